// The browser's folder tree: lazy filling, paths of items, the search for a path, icons and the
// folder watch.
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>

#include "platform/base/nativepath.h"
#include "ui/qthosted/browser.h"
#include "ui/toolkit/drawing.h"

namespace {

// Avoids a double separator below the root folder: "/" and "usr" give "/usr", while "/home" and
// "docs" give "/home/docs".
QString Joined(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The part after the last slash, so "/home/docs" gives "docs"; a path ending with a slash gives an
// empty name.
QString NameOf(const QString& path)
{
    const int slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// The browsable folders of a listing, in listing order.
QStringList BrowsableFolders(const QString& path, int limit)
{
    QStringList out;
    CKivFileFind find;
    bool more = find.FindFile(Joined(path, QStringLiteral("*")));
    // A negative limit lists everything. FindNextFile loads the entry tested below and tells
    // whether another follows, so it must run before the test, and the last entry is still handled
    // when it returns false.
    while (more && (limit < 0 || out.size() < limit)) {
        more = find.FindNextFile();
        if (find.IsBrowsableFolder())
            out << find.GetFilePath();
    }
    return out;
}

} // namespace

void CKivBrowser::OnTreeExpanded(CKivListItem* item)
{
    if (!item)
        return;
    CKivWaitCursor wait;
    if (CKivListItem* first = m_tree.GetFirstChild(item); first && first->text(0) == kPlaceholder)
        ResolvePlaceholder(item, first);
    if (PathExists(GetItemPath(item))) {
        RefreshItem(item);
    } else {
        // Gone since it was shown: it stays closed.
        item->m_bNoOpen = true;
        item->SetOpen(false);
    }
}

void CKivBrowser::AddFolderWatch(const QString& path)
{
    m_watch->AddFolder(path);
}

// Empties the tree, then builds either a special root with its child folders or a single folder
// root. It returns 0 only for a folder root that does not exist; a special root that cannot be
// looked up gives 1 and an empty tree.
int CKivBrowser::FillTree(bool setCurrentFolder)
{
    CKivWaitCursor wait;
    ClearAll();
    if (m_rootKind != RootPath) {
        m_rootParentPath.clear();
        CKivFileFind find;
        if (!find.FindFile({}, m_rootKind))
            return 1;
        find.FindNextFile(); // a lookup: its identifier is the special folder's
        CKivListItem* root = m_tree.InsertChild(nullptr, nullptr);
        SetItem(root, find.GetDisplayName(), find.GetItemIDList());
        if (setCurrentFolder)
            SetCurrentFolder(find.GetDisplayName());
        const auto folder = find.GetShellFolder();
        // The computer root is not watched itself; its children that have a path are watched one
        // by one below.
        if (folder && folder->id.kind != CKivItemId::Computer)
            AddFolderWatch(folder->id.path);
        CKivFileFind children;
        bool more = children.FindChildFolders(folder);
        CKivListItem* last = nullptr;
        while (more) {
            more = children.FindNextFile();
            if (children.GetDisplayName().isEmpty())
                continue;
            last = m_tree.InsertChild(root, last);
            const QString path = children.GetParsingPath();
            if (!path.isEmpty()) {
                // A stored path that starts with a slash ends the climb in GetItemPath, so the
                // root's display name never gets into the path.
                last->m_strStored = path;
                AddFolderWatch(path);
            }
            // Folders of the desktop and documents roots are shown like volumes: named, with
            // their icons and an expand mark until opened.
            SetItem(last, children.GetDisplayName(), children.GetItemIDList());
            // The placeholder gives the row its expand mark without listing the folder.
            // ResolvePlaceholder later turns it into the first subfolder or deletes it.
            CKivListItem* placeholder = m_tree.InsertChild(last, nullptr);
            placeholder->setText(0, kPlaceholder);
        }
        root->SetOpen(true);
        return 1;
    }
    // Set before the check, so the current folder holds the requested path even when 0 is
    // returned.
    if (setCurrentFolder)
        SetCurrentFolder(m_rootPathArg);
    if (!PathExists(m_rootPathArg)) {
        // With no root path and this root kind, IsSelectableFolder refuses every folder.
        m_rootPath.clear();
        return 0;
    }
    m_rootPath = m_rootPathArg;
    // For "/home/user/docs" the row shows "docs" and the parent path becomes "/home/user/", which
    // GetItemPath puts back in front of the relative paths below this root.
    const int slash = m_rootPathArg.lastIndexOf(u'/');
    QString display = slash < 0 ? m_rootPathArg : m_rootPathArg.mid(slash + 1);
    m_rootParentPath = slash < 0 ? QString() : m_rootPathArg.left(slash + 1);
    if (display.isEmpty()) { // the root folder itself
        display = QStringLiteral("/");
        m_rootParentPath.clear();
    }
    CKivListItem* root = m_tree.InsertChild(nullptr, nullptr);
    SetItem(root, display, nullptr);
    // Adds only the first subfolder, which is enough for an expand mark; ExpandItem brings the
    // others.
    ResolvePlaceholder(root, nullptr);
    AddFolderWatch(m_rootPathArg);
    return 1;
}

// Joins the stored names upwards until one starts with a slash. Below a folder root "docs" with
// parent path "/home/user/", the item "a" gives "docs/a" and then "/home/user/docs/a". Under a
// special root the result can stay without a leading slash, and callers test for that.
QString CKivBrowser::GetItemPath(CKivListItem* item) const
{
    if (!item)
        return {};
    QString path = item->GetStoredString();
    bool reachedVolume = path.startsWith(u'/');
    for (auto* parent = static_cast<CKivListItem*>(item->parent()); parent && !reachedVolume;
         parent = static_cast<CKivListItem*>(parent->parent())) {
        path = Joined(parent->GetStoredString(), path);
        reachedVolume = path.startsWith(u'/');
    }
    if (m_rootKind == RootPath && !path.startsWith(u'/'))
        path = m_rootParentPath + path;
    return path;
}

bool CKivBrowser::PathExists(const QString& path)
{
    // An entry of a special root that has no real path counts as existing; there is nothing on
    // disk to test.
    if (!path.startsWith(u'/'))
        return !path.isEmpty() && m_rootKind != RootPath;
    QString volume;
    // A volume's root only has to be a directory; it need not pass the browsable test that other
    // folders must.
    if (GetDriveRoot(path, volume) && volume == path)
        return vt::StatPath(path).isDir;
    CKivFileFind find;
    if (!find.FindFile(path))
        return false;
    find.FindNextFile();
    return find.IsBrowsableFolder();
}

bool CKivBrowser::GetDriveRoot(const QString& path, QString& out) const
{
    if (!path.startsWith(u'/'))
        return false;
    // Only the volume's root itself matches, not a folder inside it, and out is left alone when
    // nothing matches.
    for (const QString& volume : CKivFileFind::BrowsableVolumes())
        if (path == volume) {
            out = volume;
            return true;
        }
    return false;
}

bool CKivBrowser::HasSubfolders(const QString& path)
{
    // The limit of 1 ends the listing at the first browsable folder.
    return PathExists(path) && !BrowsableFolders(path, 1).isEmpty();
}

QString CKivBrowser::GetFirstSubfolder(const QString& path)
{
    const QStringList first = BrowsableFolders(path, 1);
    return first.isEmpty() ? QString() : first.front();
}

// The sibling after this folder in listing order, or empty for the last one. For "/usr" the slash
// is at 0, so the parent is "/" rather than an empty string.
QString CKivBrowser::GetNextFolder(const QString& path)
{
    if (!PathExists(path))
        return {};
    const int slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    const QString parent = slash == 0 ? QStringLiteral("/") : path.left(slash);
    const QStringList all = BrowsableFolders(parent, -1);
    const int at = all.indexOf(path);
    return at >= 0 && at + 1 < all.size() ? all[at + 1] : QString();
}

// Gives an item its first subfolder as its only child. A placeholder passed in is reused for it or
// deleted if there is none, so the caller must not touch it afterwards. Without one, an item that
// already has children is refused, which keeps repeated calls from adding duplicates.
bool CKivBrowser::ResolvePlaceholder(CKivListItem* item, CKivListItem* placeholder)
{
    if (!item || (item->childCount() && !placeholder))
        return false;
    const QString folder = GetItemPath(item);
    const QString first = GetFirstSubfolder(folder);
    // Watched even when it has no subfolder yet, so that one created later marks the tree dirty.
    if (folder.startsWith(u'/'))
        AddFolderWatch(folder);
    if (!first.isEmpty()) {
        CKivListItem* child = placeholder ? placeholder : m_tree.InsertChild(item, nullptr);
        // Stored before SetItem, because choosing the icon calls GetItemPath, which needs the real
        // name; the display text may differ from it.
        child->m_strStored = NameOf(first);
        SetItem(child, vt::DisplayPath(NameOf(first)), nullptr);
    } else if (placeholder) {
        delete placeholder;
    }
    return true;
}

// Adds the subfolders after the first. False means a null item or one that already has several
// children; true is also the answer when there was nothing to add.
bool CKivBrowser::ExpandItem(CKivListItem* item)
{
    if (!item)
        return false;
    if (CKivListItem* first = static_cast<CKivListItem*>(item->child(0)); first && first->text(0) == kPlaceholder)
        ResolvePlaceholder(item, first);
    const QString path = GetItemPath(item);
    if (!HasSubfolders(path))
        return true;
    if (item->childCount() > 1)
        return false;
    // The loop below continues from an existing first child, so a childless item must go through
    // ResolvePlaceholder first.
    if (item->childCount() == 0)
        return true;
    AddFolderWatch(path);
    const QStringList folders = BrowsableFolders(path, -1);
    auto* last = static_cast<CKivListItem*>(item->child(0));
    // Child 0 already stands for folders[0]: with a, b and c on disk, only b and c are added.
    for (int i = 1; i < folders.size(); ++i) {
        last = m_tree.InsertChild(item, last);
        last->m_strStored = NameOf(folders[i]);
        SetItem(last, vt::DisplayPath(NameOf(folders[i])), nullptr);
    }
    return true;
}

// Fills the item, then looks one level deeper so that each child with subfolders gets an expand
// mark. The item must not be null.
void CKivBrowser::RefreshItem(CKivListItem* item)
{
    ExpandItem(item);
    for (int i = 0; i < item->childCount(); ++i) {
        auto* child = static_cast<CKivListItem*>(item->child(i));
        if (child->GetClosedPicture().isNull() || child->GetOpenPicture().isNull())
            SetItemIcons(child, nullptr);
        ResolvePlaceholder(child, nullptr);
    }
}

void CKivBrowser::SetItem(CKivListItem* item, const QString& text, const CKivItemId* id)
{
    m_tree.SetItemText(item, text);
    SetItemIcons(item, id);
}

// Rows with the same picture share one pixmap. The size is compared first, which spares converting
// cached pictures that cannot match.
QPixmap CKivBrowser::Cached(const QPixmap& picture)
{
    if (picture.isNull())
        return picture;
    const QImage pixels = picture.toImage();
    for (const QPixmap& cached : m_iconCache)
        if (cached.size() == picture.size() && cached.toImage() == pixels)
            return cached;
    m_iconCache.push_back(picture);
    return picture;
}

void CKivBrowser::SetItemIcons(CKivListItem* item, const CKivItemId* id)
{
    static const QFileIconProvider provider;
    QAbstractFileIconProvider::IconType type = QAbstractFileIconProvider::Folder;
    if (id) {
        if (id->kind == CKivItemId::Computer)
            type = QAbstractFileIconProvider::Computer;
        else if (id->kind == CKivItemId::Volume)
            type = QAbstractFileIconProvider::Drive;
        else if (id->kind == CKivItemId::Desktop)
            type = QAbstractFileIconProvider::Desktop;
    } else {
        // Without an identifier the path decides: a volume's root gets the drive icon, anything
        // else the folder icon.
        QString volume;
        if (GetDriveRoot(GetItemPath(item), volume))
            type = QAbstractFileIconProvider::Drive;
    }
    const QIcon icon = provider.icon(type);
    const QPixmap closed = icon.pixmap(16, 16, QIcon::Normal, QIcon::Off);
    const QPixmap open = icon.pixmap(16, 16, QIcon::Normal, QIcon::On);
    // The item keeps the pictures it had; if it had none, RefreshItem tries again.
    if (closed.isNull() || open.isNull())
        return;
    item->SetOpenPicture(Cached(open));
    item->SetClosedPicture(Cached(closed));
}

bool CKivBrowser::IsSelectableFolder(const QString& path)
{
    QString volume;
    const bool isVolume = GetDriveRoot(path, volume) && volume == path;
    CKivFileFind find;
    if (!find.FindFile(path))
        return false;
    find.FindNextFile();
    if (!find.IsBrowsableFolder() && !isVolume)
        return false;
    // The root is matched as the shell matches paths, whatever the letter case.
    if (!m_rootPath.isEmpty())
        return FindNoCase(path, m_rootPath) == 0;
    return m_rootKind == RootDesktop || m_rootKind == RootComputer || m_rootKind == RootDocuments;
}

bool CKivBrowser::FindPathFrom(CKivListItem* item, const QString& target)
{
    if (!item)
        return false;
    // "/home/docs/" is searched as "/home/docs", but "/" stays whole.
    const QString bare = target.size() > 1 && target.endsWith(u'/') ? target.chopped(1) : target;
    bool expanded = false;
    for (int i = 0;; ++i) {
        // Past the last child the item is expanded once, which may bring the rest.
        if (i >= item->childCount() && !expanded) {
            expanded = true;
            ExpandItem(item);
        }
        if (i >= item->childCount())
            break;
        auto* child = static_cast<CKivListItem*>(item->child(i));
        const QString path = GetItemPath(child);
        // An entry without a real path cannot be compared with the target, so its own children are
        // searched.
        if (!path.startsWith(u'/')) {
            if (FindPathFrom(child, target))
                return true;
            continue;
        }
        if (path == target || path == bare) {
            // Raised before the selection calls, so that code run by the selection change already
            // sees it.
            m_reselect = 1;
            m_tree.EnsureItemVisible(child);
            m_tree.setCurrentItem(child);
            m_tree.SetSelected(child, TRUE);
            return true;
        }
        // The added slash keeps "/home/doc" from matching "/home/docs". A path that already ends
        // with one, such as "/", gets no second. If the descent fails the loop goes on, since
        // another volume may be mounted below this one.
        if (bare.startsWith(path.endsWith(u'/') ? path : path + u'/') && SelectPathBelow(child, bare))
            return true;
    }
    // The root's own path (a folder root) is the target itself.
    if (!item->parent() && GetItemPath(item) == bare && m_rootKind == RootPath) {
        m_reselect = 1;
        return true;
    }
    return false;
}

// Walks down from an item whose path is a proper prefix of the target, opening each folder on the
// way; these stay open even if the target is not found.
bool CKivBrowser::SelectPathBelow(CKivListItem* item, const QString& target)
{
    // A childless item needs its first subfolder before ExpandItem can add the rest. With one
    // child only the rest may be lacking; with more, the item is already filled.
    if (item->childCount() == 0) {
        ResolvePlaceholder(item, nullptr);
        ExpandItem(item);
    } else if (item->childCount() == 1) {
        ExpandItem(item);
    }
    item->SetOpen(true);
    for (int i = 0; i < item->childCount(); ++i) {
        auto* child = static_cast<CKivListItem*>(item->child(i));
        const QString path = GetItemPath(child);
        if (target == path) {
            m_reselect = 1;
            m_tree.EnsureItemVisible(child);
            m_tree.setCurrentItem(child);
            m_tree.SetSelected(child, TRUE);
            return true;
        }
        // Going from "/home" to "/home/docs/a", the child "/home/docs" matches and the search
        // continues there. Its answer is final, as no sibling can hold the target.
        if (target.startsWith(path + u'/'))
            return SelectPathBelow(child, target);
    }
    return false;
}
