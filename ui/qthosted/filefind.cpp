/*
 * Walks a list of directory entries or of browsable folders, one entry per FindNextFile call.
 * FindFile or FindChildFolders fills the list and selects the mode; FindNextFile then makes an
 * entry current, and the getters answer for that entry. In both modes the return value of
 * FindNextFile says whether another entry follows, so the entry made current by a call that
 * returns false still has to be handled. The desktop, documents and volume folder settings are
 * globals shared by all finders.
 */
#include "ui/qthosted/filefind.h"

#include <QDir>
#include <QStandardPaths>
#include <QStorageInfo>

#include "platform/base/nativepath.h"

#include <algorithm>

namespace {

QString g_desktopOverride;
QString g_documentsOverride;
QStringList g_volumeFolders = {QStringLiteral("/media/"), QStringLiteral("/mnt/"), QStringLiteral("/run/media/")};

bool HasWildcard(const QString& s)
{
    return s.contains(u'*') || s.contains(u'?');
}

// Glob with * and ?; case folded as Windows' listings compare.
bool Glob(const QChar* n, const QChar* nEnd, const QChar* p, const QChar* pEnd)
{
    while (p != pEnd) {
        if (*p == u'*') {
            while (p != pEnd && *p == u'*')
                ++p;
            if (p == pEnd)
                return true;
            // Tries the rest of the pattern at each position, the end included, because * may
            // stand for nothing: with "clip.mp4" and "*.mp4", four starts fail and the fifth, at
            // the dot, matches.
            for (const QChar* at = n; at <= nEnd; ++at)
                if (Glob(at, nEnd, p, pEnd))
                    return true;
            return false;
        }
        if (n == nEnd)
            return false;
        if (*p != u'?' && p->toCaseFolded() != n->toCaseFolded())
            return false;
        ++p;
        ++n;
    }
    return n == nEnd;
}

bool ListableDir(const vt::PathStatus& info)
{
    // Listing a folder needs read permission and entering it execute permission; links are left
    // out even when they lead to a folder.
    return info.isDir && !info.isLink && info.readable && info.executable;
}

QString Joined(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// A folder's names as the file system holds them, "." and ".." included, in name order without
// regard to case. Qt's own listings leave out names that are not UTF-8.
std::vector<QString> SortedNames(const QString& folder)
{
    std::vector<QString> names;
    if (!vt::ListFolder(folder, names))
        return {};
    names.push_back(QStringLiteral("."));
    names.push_back(QStringLiteral(".."));
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // Names equal but for case are ordered by their exact characters, so "A" comes before "a"
        // whatever order the file system gives.
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

// The folders a user browses: real, listable directories whose names do not hide them.
QStringList BrowsableSubfolders(const QString& path)
{
    QStringList out;
    const QString folder = vt::AbsolutePath(path);
    for (const QString& name : SortedNames(folder)) {
        if (name.startsWith(u'.'))
            continue;
        const QString child = Joined(folder, name);
        if (ListableDir(vt::StatPath(child)))
            out << child;
    }
    return out;
}

} // namespace

bool KivMatchesPattern(const QString& name, const QString& pattern)
{
    // Glob would ask for a dot in "*.*", but the pattern has to match "README" as well.
    if (pattern == u"*" || pattern == u"*.*")
        return true;
    QString p = pattern;
    if (p.size() > 1 && p.endsWith(u'.')) {
        // "name." asks for names without an extension.
        if (name.contains(u'.'))
            return false;
        // With no dot in the name, "*." is matched as "*", so "README" passes, while "a.txt" has
        // been refused above.
        p.chop(1);
    }
    return Glob(name.constData(), name.constData() + name.size(), p.constData(), p.constData() + p.size());
}

CKivFileFind::~CKivFileFind()
{
    Close();
}

QString CKivFileFind::DesktopPath()
{
    if (!g_desktopOverride.isEmpty())
        return g_desktopOverride;
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString CKivFileFind::DocumentsPath()
{
    if (!g_documentsOverride.isEmpty())
        return g_documentsOverride;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QStringList CKivFileFind::BrowsableVolumes()
{
    QStringList out{QStringLiteral("/")};
    QStringList mounts;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady())
            continue;
        const QString root = v.rootPath();
        // The added slash makes whole folder names compare: "/mnt2/" does not start with "/mnt/".
        // A volume mounted at "/mnt" itself becomes "/mnt/", equals the parent and is left out.
        const QString withSlash = root.endsWith(u'/') ? root : root + u'/';
        const bool userMount = std::any_of(g_volumeFolders.begin(), g_volumeFolders.end(), [&](const QString& parent) {
            return withSlash.startsWith(parent) && withSlash != parent;
        });
        if (userMount && ListableDir(vt::StatPath(root)) && !mounts.contains(root))
            mounts << root;
    }
    mounts.sort();
    return out + mounts;
}

void CKivFileFind::SetVolumeFolders(const QStringList& mountParents)
{
    // Each entry needs its trailing slash, as BrowsableVolumes compares them as prefixes.
    g_volumeFolders = mountParents;
}

void KivSetSpecialFolderPaths(const QString& desktop, const QString& documents)
{
    g_desktopOverride = desktop;
    g_documentsOverride = documents;
}

QString CKivFileFind::GetFileName() const
{
    if (m_shellMode)
        return m_displayName;
    if (m_current < 0 || m_current >= int(m_entries.size()))
        return {};
    return m_entries[size_t(m_current)].name;
}

QString CKivFileFind::GetFilePath() const
{
    if (m_shellMode || m_current < 0 || m_current >= int(m_entries.size()))
        return {};
    const QString& name = m_entries[size_t(m_current)].name;
    return m_root.isEmpty() ? name : m_root + name;
}

bool CKivFileFind::IsDots() const
{
    if (m_shellMode || m_current < 0 || m_current >= int(m_entries.size()))
        return false;
    const Entry& e = m_entries[size_t(m_current)];
    return e.dots && e.info.isDir;
}

bool CKivFileFind::IsDirectory() const
{
    // Without a current entry the mode decides: shell items count as folders, a listing that has
    // not been started does not.
    if (m_shellMode || m_current < 0 || m_current >= int(m_entries.size()))
        return m_shellMode != 0;
    return m_entries[size_t(m_current)].info.isDir;
}

bool CKivFileFind::IsHidden() const
{
    if (m_shellMode || m_current < 0 || m_current >= int(m_entries.size()))
        return false;
    const Entry& e = m_entries[size_t(m_current)];
    return !e.dots && e.name.startsWith(u'.');
}

bool CKivFileFind::IsBrowsableFolder() const
{
    if (m_shellMode)
        return true;
    if (m_current < 0 || m_current >= int(m_entries.size()))
        return false;
    const Entry& e = m_entries[size_t(m_current)];
    return !e.dots && !e.name.startsWith(u'.') && ListableDir(e.info);
}

void CKivFileFind::ReleaseShell()
{
    m_children.clear();
    m_lookahead = -1;
    m_hasCurrentId = false;
    m_hasLookaheadId = false;
    m_itemFolder.reset();
    m_parentFolder.reset();
    m_endReached = 0;
}

void CKivFileFind::Close()
{
    if (m_shellMode) {
        ReleaseShell();
        return;
    }
    m_entries.clear();
    m_current = -1;
    m_next = 0;
    m_root.clear();
}

void CKivFileFind::TakeNames(const CKivItemId& id)
{
    m_displayName.clear();
    switch (id.kind) {
    case CKivItemId::Computer:
        m_displayName = QStringLiteral("Computer");
        return; // not in the file system: no parsing path
    case CKivItemId::Desktop:
        m_displayName = QStringLiteral("Desktop");
        break;
    case CKivItemId::Volume:
        // "/" has no last component to show, so it stands for itself; "/media/usb" shows as "usb".
        m_displayName = id.path == u"/" ? id.path : QFileInfo(id.path).fileName();
        break;
    default:
        m_displayName = QFileInfo(id.path).fileName();
        break;
    }
    // A name that starts with a dot gives neither a display name nor a parsing path.
    if (m_displayName.startsWith(u'.')) {
        m_displayName.clear();
        return;
    }
    m_parsingPath = id.path;
}

bool CKivFileFind::FindFile(const QString& name, int kind)
{
    if (kind == FileSystem) {
        m_shellMode = 0;
        m_entries.clear();
        m_current = -1;
        m_next = 0;
        QString path = name;
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        const int slash = path.lastIndexOf(u'/');
        const QString last = slash < 0 ? path : path.mid(slash + 1);
        m_root = slash < 0 ? QString() : path.left(slash + 1);
        if (path.isEmpty())
            return false;
        if (!HasWildcard(last)) {
            const vt::PathStatus info = vt::StatPath(path);
            // A link whose target is missing still counts as found.
            if (!info.exists && !info.isLink)
                return false;
            m_entries.push_back({path == u"/" ? path : last, info, last == u"." || last == u".."});
            // Keeps GetFilePath from giving "//" for the root folder.
            if (path == u"/")
                m_root.clear();
            return true;
        }
        // A bare pattern lists the working directory, while m_root stays empty and GetFilePath
        // gives bare names.
        const QString folder = m_root.isEmpty() ? QStringLiteral(".") : m_root;
        if (!vt::StatPath(folder).isDir)
            return false;
        for (const QString& n : SortedNames(folder)) {
            if (KivMatchesPattern(n, last))
                m_entries.push_back({n, vt::StatPath(Joined(folder, n)), n == u"." || n == u".."});
        }
        return !m_entries.empty();
    }

    m_shellMode = 1;
    ReleaseShell();
    m_displayName.clear();
    m_parsingPath.clear();
    CKivItemId id;
    if (kind == Desktop) {
        id = {CKivItemId::Desktop, DesktopPath()};
    } else if (kind == Documents) {
        id = {CKivItemId::Documents, DocumentsPath()};
        if (id.path.isEmpty() || !QFileInfo(id.path).isDir())
            return false;
    } else {
        id = {CKivItemId::Computer, {}};
    }
    // The special folder itself is kept as the lookahead, with no children to walk. GetItemIDList
    // gives null until FindNextFile has set m_endReached, then this identifier; that call also
    // clears the parsing path, so the path has to be read first.
    m_lookaheadId = id;
    m_hasLookaheadId = true;
    m_itemFolder = std::make_shared<CKivShellFolder>(CKivShellFolder{id});
    TakeNames(id);
    return true;
}

std::vector<CKivItemId> CKivFileFind::ChildrenOf(const CKivShellFolder& folder) const
{
    std::vector<CKivItemId> out;
    // The computer has an empty path, so its children come from the mounted volumes and not from a
    // directory.
    if (folder.id.kind == CKivItemId::Computer) {
        for (const QString& v : BrowsableVolumes())
            out.push_back({CKivItemId::Volume, v});
        return out;
    }
    for (const QString& p : BrowsableSubfolders(folder.id.path))
        out.push_back({CKivItemId::Folder, p});
    return out;
}

bool CKivFileFind::FindChildFolders(const std::shared_ptr<CKivShellFolder>& folder)
{
    m_shellMode = 1;
    // Runs before the null check, so a failed call also ends the previous enumeration.
    ReleaseShell();
    if (!folder)
        return false;
    m_children = ChildrenOf(*folder);
    if (m_children.empty())
        return false;
    m_lookahead = 0;
    m_lookaheadId = m_children.front();
    m_hasLookaheadId = true;
    m_parentFolder = folder;
    return true;
}

bool CKivFileFind::FindNextFile()
{
    m_parsingPath.clear();
    if (!m_shellMode) {
        if (m_next >= int(m_entries.size()))
            return false;
        // With three entries the calls return true, true and false, and the third entry is current
        // after the last. A further call returns false and leaves it current.
        m_current = m_next++;
        m_parsingPath = m_entries[size_t(m_current)].name;
        return m_next < int(m_entries.size());
    }
    m_hasCurrentId = false;
    // No children are being walked, as when FindFile has prepared a single special folder or
    // FindChildFolders has found nothing.
    if (!m_parentFolder || m_lookahead < 0) {
        m_endReached = 1;
        return false;
    }
    // Past the last child the current identifier is already dropped, so GetItemIDList gives null.
    if (!m_hasLookaheadId)
        return false;
    m_currentId = m_lookaheadId;
    m_hasCurrentId = true;
    m_itemFolder = std::make_shared<CKivShellFolder>(CKivShellFolder{m_currentId});
    TakeNames(m_currentId);
    // Volumes below the user-mount folders are removable media; "/" is not.
    m_removable = m_currentId.kind == CKivItemId::Volume && m_currentId.path != u"/" ? 1 : 0;
    ++m_lookahead;
    // The last child has nothing ahead of it, so the call returns false although its names and
    // identifier are set.
    m_hasLookaheadId = m_lookahead < int(m_children.size());
    if (!m_hasLookaheadId)
        return false;
    m_lookaheadId = m_children[size_t(m_lookahead)];
    return true;
}

const CKivItemId* CKivFileFind::GetItemIDList() const
{
    if (m_endReached)
        return m_hasLookaheadId ? &m_lookaheadId : nullptr;
    return m_hasCurrentId ? &m_currentId : nullptr;
}
