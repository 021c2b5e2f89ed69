/*
 * Keeps the program's settings in an ini-style file behind a cache of sections. A section is read
 * on first use, and every change goes into the cache and, as an edit, into a queue that is written
 * in one go unless an update bracket is open. A failed write leaves the queue as it is, so the
 * program runs on with its values and the next flush tries again. Before the first read or write
 * the file is checked, and one that holds no settings is set aside or left alone. Troubles are
 * told once per kind to a listener, and clearing requires a backup first.
 */
#include "model/attributestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <QStringList>

#include "common/appfolders.h"
#include "common/trace.h"
#include "platform/text/format.h"

namespace {

constexpr const char16_t* kSetPlace = u"CPrivateProfileBufferedAttributeStore::Set";
constexpr const char16_t* kGetPlace = u"CPrivateProfileBufferedAttributeStore::Get";
constexpr const char16_t* kDeletePlace = u"CPrivateProfileBufferedAttributeStore::Delete";
constexpr const char16_t* kLoadPlace = u"CPrivateProfileBufferedAttributeStore::__getCached";
constexpr const char16_t* kWritePlace = u"CPrivateProfileBufferedAttributeStore::Write";
constexpr const char16_t* kClearPlace = u"CPrivateProfileBufferedAttributeStore::Clear";

std::filesystem::path ToFsPath(const QString& path)
{
    return std::filesystem::path(path.toStdString());
}

// lstat does not follow links, so a dangling symbolic link also counts as a name that is taken.
bool Exists(const QString& path)
{
    struct stat st;
    return ::lstat(path.toStdString().c_str(), &st) == 0;
}

// False when the file cannot be opened; an empty file gives true and no bytes.
bool ReadBytes(const QString& path, std::string* bytes)
{
    std::ifstream in(ToFsPath(path), std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Guards the listener, both flags and the list of untold texts below.
std::mutex g_troubleLock;
SettingsTroubleListener g_troubleListener;
// One flag for each kind of trouble, so that it is told once and not again at every failing write.
// Removing the listener resets both.
bool g_toldUnreadable = false;
bool g_toldUnsaved = false;
QStringList g_untold; // told before anyone listened

// Every call is traced, but only the first for a given flag reaches the listener. Without a
// listener the text waits in g_untold.
void TellTrouble(bool& told, const QString& text)
{
    VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, kLoadPlace, u"%s", text);
    SettingsTroubleListener listener;
    {
        std::lock_guard guard(g_troubleLock);
        // The flag is tested and set under the lock, so of two threads only one goes on to tell.
        if (std::exchange(told, true))
            return;
        listener = g_troubleListener;
        if (!listener)
            g_untold << text;
    }
    // Called outside the lock: a listener that calls SetSettingsTroubleListener would otherwise
    // wait for the mutex its own thread holds.
    if (listener)
        listener(text);
}

// The text completes the sentence "Settings cannot be saved in ...: ", hence no capital and no
// full stop.
QString WriteErrorText(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("the file or its folder is read-only");
    case ERROR_DISK_FULL:
        return QStringLiteral("the disk is full");
    case ERROR_INVALID_DATA:
        return QStringLiteral("the file is larger than 64 MiB");
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return QStringLiteral("its folder cannot be made");
    default:
        return QStringLiteral("error %1").arg(error);
    }
}

// checkFile refuses only sizes above this limit; a file of exactly 64 MiB is still read.
constexpr qint64 kMaxSettingsBytes = 64 * 1024 * 1024;

} // namespace

// A new listener at once gets what was told before it came. A null listener forgets the backlog
// and both flags, so the next trouble is told anew.
void SetSettingsTroubleListener(SettingsTroubleListener listener)
{
    QStringList untold;
    {
        std::lock_guard guard(g_troubleLock);
        g_troubleListener = listener;
        if (!listener) {
            g_toldUnreadable = false;
            g_toldUnsaved = false;
            g_untold.clear();
            return;
        }
        // The swap empties the shared list under the lock, so no text is told twice, and the calls
        // below run without the lock.
        untold.swap(g_untold);
    }
    for (const QString& text : untold)
        listener(text);
}

// Looks for characters that no settings text has: control characters other than tab, line feed,
// carriage return and form feed, then DEL and two noncharacters. Empty text counts as readable.
bool IsUnreadableSettingsText(QByteArrayView bytes)
{
    // Decoding comes first, because in UTF-16 a plain "A" takes the bytes 41 00, and the zero byte
    // alone would look like a control character.
    const QString text = vt::DecodeProfileBytes(bytes);
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f') || u == 0x7F || u == 0xFFFE ||
               u == 0xFFFF;
    });
}

// The path is kept once it is known. While there is no user data folder the result is empty, and
// the next call tries again.
QString GetAttributeStorePath()
{
    static std::mutex lock;
    static QString path;
    std::lock_guard guard(lock);
    if (path.isEmpty()) {
        const QString folder = GetUserDataFolder();
        if (!folder.isEmpty()) {
            // Joined without a separator, so the folder has to end with its own slash.
            path = folder + QStringLiteral("session.ini");
            // In no-write mode the path is still returned, but no file is made.
            if (!g_bNoWrite.load()) {
                // CREATE_NEW: an existing file is never touched here. The mark makes every
                // later write keep the file in UTF-16.
                const int fd = ::open(path.toStdString().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    const unsigned char bom[2] = {0xFF, 0xFE};
                    [[maybe_unused]] const ssize_t written = ::write(fd, bom, sizeof bom);
                    ::close(fd);
                }
            }
        }
    }
    return path;
}

// The caller owns the store. An exception in the constructor becomes a null result, which the
// caller has to check.
IAttributeStore* CreateAttributeStore()
{
    try {
        return new CPrivateProfileBufferedAttributeStore();
    } catch (...) {
        return nullptr;
    }
}

CPrivateProfileBufferedAttributeStore::CPrivateProfileBufferedAttributeStore() : m_strFilePath(GetAttributeStorePath())
{
}

CPrivateProfileBufferedAttributeStore::CPrivateProfileBufferedAttributeStore(QString filePath)
    : m_strFilePath(std::move(filePath))
{
}

// The last chance to write what is pending; edits that cannot be written now are lost.
CPrivateProfileBufferedAttributeStore::~CPrivateProfileBufferedAttributeStore()
{
    try {
        // An update bracket left open would make flush return without writing. The try block keeps
        // exceptions inside, since one that left a destructor would end the program.
        m_nUpdateDepth = 0;
        flush();
    } catch (...) {
    }
}

// Looks only at the owner's write bit: mode 0444 is read-only, 0644 is not. A missing file is not
// read-only, since it can still be made.
bool CPrivateProfileBufferedAttributeStore::IsReadOnly()
{
    struct stat st;
    return ::stat(m_strFilePath.toStdString().c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

// Fills a section from the file and then replays the pending edits over it, so that a reader sees
// changes that have not been written yet.
void CPrivateProfileBufferedAttributeStore::load(const QString& section, Section& into)
{
    try {
        std::vector<vt::ProfileEntry> entries;
        // An unusable file is not read, but the pending edits below still count.
        if (!m_bUnusable)
            vt::ReadProfileSection(m_strFilePath, section, &entries);
        for (vt::ProfileEntry& e : entries) {
            // A line without a value is kept under the empty key with its text as the value, so of
            // several such lines the last one stays.
            if (e.hasValue)
                into[e.key] = Value{std::move(e.value), true};
            else
                into[QString()] = Value{std::move(e.key), true};
        }
        // What is still on its way to the file counts over what the file holds.
        using K = vt::ProfileEdit::Kind;
        // The order of the queue matters: a value set before its section was deleted is gone,
        // while one set afterwards survives.
        for (const Pending& pending : m_pending) {
            if (!pending.live)
                continue;
            const vt::ProfileEdit& e = pending.edit;
            if (e.kind == K::RemoveAll || (e.kind == K::DeleteSection && e.section == section)) {
                into.clear();
            } else if (e.section != section) {
                continue;
            } else if (e.kind == K::DeleteKey) {
                into.erase(e.key);
            } else if (e.kind == K::SetValue) {
                into[e.key] = Value{e.value, false};
            }
        }
    } catch (...) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, kLoadPlace, u"Unexpected exception caught");
    }
}

// Decides once, before the first read or write, whether the file can be used. A missing file needs
// no check. One that is too large, or that cannot be set aside, makes the store unusable, and then
// nothing is written to it.
void CPrivateProfileBufferedAttributeStore::checkFile()
{
    if (std::exchange(m_bChecked, true) || m_strFilePath.isEmpty())
        return;
    struct stat st;
    if (::stat(m_strFilePath.toStdString().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (st.st_size > kMaxSettingsBytes) {
        m_bUnusable = true;
        TellTrouble(g_toldUnreadable, QStringLiteral("The settings file %1 cannot be read: it is larger than 64 MiB. "
                                                     "It is left as it is, the program starts from its defaults, "
                                                     "and settings are not saved.")
                                          .arg(m_strFilePath));
        return;
    }
    std::string bytes;
    if (!ReadBytes(m_strFilePath, &bytes) ||
        !IsUnreadableSettingsText(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))))
        return;
    // Kept for a person to look at, under a name no later start reads, and the settings start
    // anew; nothing is ever added to bytes that are no settings.
    const qsizetype slash = m_strFilePath.lastIndexOf(u'/');
    const qsizetype dot = m_strFilePath.lastIndexOf(u'.');
    const QString base = dot > slash ? m_strFilePath.left(dot) : m_strFilePath;
    QString aside = base + QStringLiteral(".unreadable");
    // For session.ini the names tried are session.unreadable, session.unreadable01,
    // session.unreadable02 and so on. If all of them are taken, the link below fails on the
    // existing name.
    for (int counter = 1; Exists(aside) && counter < 1000; ++counter)
        aside = base + vt::FormatW(u".unreadable%02d", counter);
    const QByteArray from = m_strFilePath.toUtf8(), to = aside.toUtf8();
    // A link and an unlink instead of a rename: link refuses a name that exists, where a rename
    // would silently replace a file kept earlier.
    bool moved = ::link(from.constData(), to.constData()) == 0 && ::unlink(from.constData()) == 0;
    int fd = -1;
    if (moved) {
        // The settings start anew with a file that holds just the UTF-16 mark. O_EXCL leaves alone
        // a file that someone else made in between.
        fd = ::open(from.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const unsigned char bom[2] = {0xFF, 0xFE};
        moved = fd >= 0 && ::write(fd, bom, sizeof bom) == 2;
        if (fd >= 0)
            ::close(fd);
    }
    if (!moved) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        m_bUnusable = true;
        TellTrouble(g_toldUnreadable, QStringLiteral("The settings file %1 cannot be read: it holds no settings, and "
                                                     "it cannot be set aside (%2). It is left as it is, the program "
                                                     "starts from its defaults, and settings are not saved.")
                                          .arg(m_strFilePath, why));
        return;
    }
    TellTrouble(g_toldUnreadable, QStringLiteral("The settings file %1 could not be read: it holds no settings. It "
                                                 "was kept as %2, and the program starts from its defaults.")
                                      .arg(m_strFilePath, aside));
}

// An empty cached section counts as not loaded, so it is read again at each call until it has a
// key.
CPrivateProfileBufferedAttributeStore::Section& CPrivateProfileBufferedAttributeStore::getCached(const QString& section)
{
    checkFile();
    Section& s = m_cache[section];
    if (s.empty())
        load(section, s);
    return s;
}

// True means that nothing failed, not that something was written: it is also the answer inside an
// open update bracket and with an empty queue.
bool CPrivateProfileBufferedAttributeStore::flush()
{
    if (m_nUpdateDepth > 0 || m_nLivePending == 0)
        return true;
    checkFile();
    if (m_bUnusable)
        return false;
    // All live edits go out together in the order they were queued, so a bracket of many changes
    // costs one write of the file.
    std::vector<vt::ProfileEdit> edits;
    edits.reserve(static_cast<std::size_t>(m_nLivePending));
    for (const Pending& p : m_pending)
        if (p.live)
            edits.push_back(p.edit);
    const DWORD err = vt::ApplyProfileEdits(m_strFilePath, edits);
    if (err != ERROR_SUCCESS) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, kWritePlace, u"%d changes not stored in %s: error %u",
                        m_nLivePending, m_strFilePath, err);
        TellTrouble(g_toldUnsaved,
                    m_strFilePath.isEmpty()
                        ? QStringLiteral("Settings cannot be saved: their folder cannot be made. The program goes on "
                                         "with them, and they are lost when it ends.")
                        : QStringLiteral("Settings cannot be saved in %1: %2. The program goes on with them, and they "
                                         "are lost when it ends.")
                              .arg(m_strFilePath, WriteErrorText(err)));
        // The queue is kept, so the next flush tries the same edits again.
        return false;
    }
    // The written values are marked as stored, which lets setOne skip a later call with the same
    // text. A section or key that has left the cache is passed over.
    for (const vt::ProfileEdit& e : edits) {
        if (e.kind != vt::ProfileEdit::Kind::SetValue)
            continue;
        const auto s = m_cache.find(e.section);
        if (s == m_cache.end())
            continue;
        if (const auto v = s->second.find(e.key); v != s->second.end())
            v->second.stored = true;
    }
    m_pending.clear();
    m_pendingKeys.clear();
    m_nLivePending = 0;
    return true;
}

// Appends an edit after cancelling those it makes pointless, then tries to write. Cancelled edits
// are only marked, not erased, because m_pendingKeys holds positions in m_pending.
bool CPrivateProfileBufferedAttributeStore::queue(vt::ProfileEdit edit)
{
    using K = vt::ProfileEdit::Kind;
    auto drop = [&](Pending& p) {
        if (p.live) {
            p.live = false;
            --m_nLivePending;
        }
    };
    switch (edit.kind) {
    case K::RemoveAll:
        // Nothing queued before a complete clearing can still matter, so the queue starts over
        // with that one edit.
        m_pending.clear();
        m_pendingKeys.clear();
        m_nLivePending = 0;
        break;
    case K::DeleteSection:
    case K::ReplaceSection:
        // An edit of the whole section outdates every earlier edit within it, but not an earlier
        // clearing of the entire file.
        for (Pending& p : m_pending)
            if (p.edit.kind != K::RemoveAll && p.edit.section == edit.section) {
                drop(p);
                m_pendingKeys.remove({p.edit.section, p.edit.key});
            }
        break;
    case K::SetValue:
    case K::DeleteKey:
        // The older edit for the same key is cancelled and the new one goes to the end, so it
        // keeps its place after any section deletion queued in between.
        if (const auto it = m_pendingKeys.find({edit.section, edit.key}); it != m_pendingKeys.end())
            drop(m_pending[*it]);
        // The size before the push is the position the new edit is about to take.
        m_pendingKeys.insert({edit.section, edit.key}, m_pending.size());
        break;
    }
    m_pending.push_back(Pending{std::move(edit), true});
    ++m_nLivePending;
    // While writes keep failing, superseded edits must not pile up.
    if (m_pending.size() > 2 * static_cast<std::size_t>(m_nLivePending) + 64) {
        // With one live edit the limit is 66, so the 67th entry shrinks the queue back to 1.
        // Erasing shifts the positions, so the key index has to be rebuilt from what is left.
        std::erase_if(m_pending, [](const Pending& p) { return !p.live; });
        m_pendingKeys.clear();
        for (std::size_t i = 0; i < m_pending.size(); ++i)
            if (m_pending[i].edit.kind == K::SetValue || m_pending[i].edit.kind == K::DeleteKey)
                m_pendingKeys.insert({m_pending[i].edit.section, m_pending[i].edit.key}, i);
    }
    return flush();
}

bool CPrivateProfileBufferedAttributeStore::setOne(const QString& section, const KeyValuePair& pair)
{
    Section& s = getCached(section);
    Value& v = s[pair.key];
    // Equal text alone is not enough: a value that has not reached the file is queued again, which
    // also retries a failed write.
    if (v.stored && v.text == pair.value)
        return true;
    vt::ProfileEdit edit = vt::ProfileEdit::Set(section, pair.key, pair.value);
    // Checked before the cached text changes, so a refused value does not replace the old one.
    if (vt::CheckProfileEdit(edit) != ERROR_SUCCESS) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, kSetPlace, u"[%s] %s: the file cannot hold this value",
                        section, pair.key);
        return false;
    }
    v.text = pair.value;
    v.stored = false;
    return queue(std::move(edit));
}

bool CPrivateProfileBufferedAttributeStore::Set(const QString& section, const KeyValuePair& pair)
{
    try {
        return setOne(section, pair);
    } catch (...) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, kSetPlace, u"Unexpected Exception Caught");
        return false;
    }
}

bool CPrivateProfileBufferedAttributeStore::Set(const QString& section, const KeyValueList& pairs)
{
    // Only the pairs that differ are written, all in one replacement of the file; the section's
    // other keys stay where they are.
    bool ok = true;
    try {
        // Holds back the flush in each setOne, so that the pairs are written together by
        // EndUpdate.
        BeginUpdate();
        Section& s = getCached(section);
        for (const KeyValuePair& pair : pairs) {
            const auto it = s.find(pair.key);
            if (it == s.end() || !it->second.stored || it->second.text != pair.value)
                m_workingList.push_back(pair);
        }
        for (const KeyValuePair& pair : m_workingList)
            ok = setOne(section, pair) && ok;
    } catch (...) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, kSetPlace, u"Unexpected exception caught");
    }
    // Cleared after an exception as well, or the leftover pairs would be written into the section
    // of the next call.
    m_workingList.clear();
    // EndUpdate stands first so that it runs even when ok is false; otherwise the bracket would
    // stay open and later writes would be held back.
    return EndUpdate() && ok;
}

// Adds to the list without clearing it. A section that does not exist adds nothing and still gives
// true.
bool CPrivateProfileBufferedAttributeStore::Get(const QString& section, KeyValueList& pairs)
{
    try {
        for (const auto& [key, value] : getCached(section))
            pairs.emplace_back(key, value.text);
    } catch (...) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, kGetPlace, u"Unexpected exception caught");
    }
    return true;
}

bool CPrivateProfileBufferedAttributeStore::Get(const QString& section, KeyValuePair& pair)
{
    try {
        const Section& s = getCached(section);
        const auto it = s.find(pair.key);
        // A missing key leaves pair.value as it was, so a default the caller put there survives.
        if (it == s.end())
            return false;
        pair.value = it->second.text;
        return true;
    } catch (...) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, kGetPlace, u"Unexpected Exception Caught");
        return false;
    }
}

bool CPrivateProfileBufferedAttributeStore::Delete(const QString& section, const QString& key)
{
    try {
        vt::ProfileEdit edit = vt::ProfileEdit::Delete(section, key);
        if (vt::CheckProfileEdit(edit) != ERROR_SUCCESS)
            return false;
        // Only a cached section needs the erase. The edit is queued either way, because the file
        // may hold a key that was never loaded.
        if (const auto s = m_cache.find(section); s != m_cache.end())
            s->second.erase(key);
        return queue(std::move(edit));
    } catch (...) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, kDeletePlace, u"Unexpected Exception Caught");
        return false;
    }
}

bool CPrivateProfileBufferedAttributeStore::DeleteSection(const QString& section)
{
    vt::ProfileEdit edit = vt::ProfileEdit::DeleteWholeSection(section);
    if (vt::CheckProfileEdit(edit) != ERROR_SUCCESS)
        return false;
    // The next access loads the section again, and the queued deletion then hides whatever the
    // file still holds.
    m_cache.erase(section);
    return queue(std::move(edit));
}

bool CPrivateProfileBufferedAttributeStore::HoldsSettings()
{
    // Writes first, so that the file read below is as current as it can be; edits that could not
    // be written count through m_nLivePending.
    flush();
    std::string bytes;
    if (!ReadBytes(m_strFilePath, &bytes))
        return m_nLivePending > 0;
    const QString text = vt::DecodeProfileBytes(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    const QStringList sections = vt::ProfileTextSectionNames(text);
    // A section name with nothing under it is no setting; at least one section must have an entry.
    return m_nLivePending > 0 || std::any_of(sections.begin(), sections.end(), [&](const QString& section) {
               return !vt::ProfileTextSection(text, section).empty();
           });
}

void CPrivateProfileBufferedAttributeStore::Backup()
{
    flush();
    std::string bytes;
    if (!ReadBytes(m_strFilePath, &bytes))
        return;
    // Nothing to keep: a file with no settings, or one already kept as it is now (a start that
    // saved nothing since the last backup).
    if (!HoldsSettings())
        return;
    // The extension is the last "." of the file name, not of a folder.
    const qsizetype slash = m_strFilePath.lastIndexOf(u'/');
    const qsizetype dot = m_strFilePath.lastIndexOf(u'.');
    const QString base = dot > slash ? m_strFilePath.left(dot) : m_strFilePath;
    QString newest;
    QString target = base + QStringLiteral(".bak");
    // For session.ini the names are session.bak, session.bak01, session.bak02 and so on. The loop
    // stops at the first free name and leaves the last one taken in newest.
    for (int counter = 1; Exists(target) && counter < 0x7FFFFFFF; ++counter) {
        newest = target;
        target = base + vt::FormatW(u".bak%02d", counter);
    }
    std::string kept;
    // The newest backup already holds these very bytes, so it counts as the backup and no second
    // copy is made.
    if (!newest.isEmpty() && ReadBytes(newest, &kept) && kept == bytes) {
        m_bBackedUp = true;
        return;
    }
    // The flag is set only when the whole file was written, since Clear relies on it before
    // discarding settings.
    if (vt::WriteFileAtomically(ToFsPath(target), QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))) ==
        ERROR_SUCCESS)
        m_bBackedUp = true;
}

void CPrivateProfileBufferedAttributeStore::Clear()
{
    // Clearing discards the user's settings: only once they are safe in a backup.
    struct stat st;
    // Two bytes are the UTF-16 mark alone, so a file has to be larger than that to hold anything
    // worth keeping.
    const bool holdsSettings = ::stat(m_strFilePath.toStdString().c_str(), &st) == 0 && st.st_size > 2;
    if (holdsSettings && !m_bBackedUp)
        Backup();
    // Tested again after the attempt: if Backup could not set the flag, the settings stay
    // untouched.
    if (holdsSettings && !m_bBackedUp) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, kClearPlace, u"no backup of %s could be made: kept as it is",
                        m_strFilePath);
        return;
    }
    // The cached keys stay with empty text instead of being erased, so Get still finds them and
    // returns an empty value.
    for (auto& [name, section] : m_cache)
        for (auto& [key, value] : section)
            value = Value{QString(), true};
    queue(vt::ProfileEdit::Clear());
}

// Brackets may be nested; each call needs its own EndUpdate, or nothing is written until the store
// is destroyed.
void CPrivateProfileBufferedAttributeStore::BeginUpdate()
{
    ++m_nUpdateDepth;
}

// Only the outermost call writes: going from 2 to 1 flush returns at once, from 1 to 0 it writes.
// A surplus call does not push the depth below zero.
bool CPrivateProfileBufferedAttributeStore::EndUpdate()
{
    if (m_nUpdateDepth > 0)
        --m_nUpdateDepth;
    return flush();
}
