/*
 * Reads and edits INI-style text files through a model that keeps the raw text and line end of the
 * lines it parsed, so an edit changes the lines it concerns and leaves the rest as they were. File
 * bytes are decoded, cut into lines, classified and grouped into blocks by header; parsed files
 * sit in a cache whose mutex callers hold while they use it. Edits are checked first, then applied
 * to a copy of the cached model, which is serialized, put in place of the file and cached after
 * the write succeeded. The Win32-shaped functions at the end translate buffers and null arguments
 * into that batch form, and the text functions run the same steps on strings alone.
 */
#include "platform/system/profile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <QHash>
#include <QSet>

#include "platform/system/filereplace.h"
#include "platform/text/codepage.h"

namespace fs = std::filesystem;

namespace vt {
namespace {

// Larger files are refused rather than read into memory: no settings file comes near it.
constexpr off_t kMaxProfileBytes = 64 * 1024 * 1024;

// Trimming and the check for outer blanks share this set, so what is refused as blank is what
// reading would drop. Other spaces such as U+00A0 count as text.
bool IsBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\v' || u == u'\f';
}

// The result is a view into the caller's text and lives no longer than that. For a line of blanks
// alone the first loop runs b up to e, and the result is empty.
QStringView Trimmed(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// A lone CR counts as well, since Parse ends a line at it.
bool HasLineBreak(QStringView s)
{
    return s.contains(u'\r') || s.contains(u'\n');
}

// front() and back() need a non-empty view, so the length is tested first; an empty string passes
// as having no outer blanks.
bool HasOuterBlanks(QStringView s)
{
    return !s.isEmpty() && (IsBlank(s.front()) || IsBlank(s.back()));
}

// The fallback names the phase that failed: load passes ERROR_CANTREAD, a write passes
// ERROR_WRITE_FAULT.
DWORD FromErrno(int err, DWORD otherwise)
{
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return otherwise;
    }
}

using vt::detail::Fd;
using vt::detail::FileId;
using vt::detail::IdOf;

// One line of the file as read, with what it means.
struct Line {
    // Other is a line that begins with "[" but has no closing bracket. It yields no entry, yet
    // ReplaceSection removes it together with the entries.
    enum class Kind { Blank, Comment, Header, Entry, Other };
    // Serialize writes raw and ending and ignores the fields below, which Classify derives from
    // raw. Code that changes raw has to classify the line again.
    QString raw; // without its line end
    QString ending; // "\r\n", "\n", "\r" or "" (the last line)
    Kind kind = Kind::Blank;
    QString name; // section of a header, key of an entry
    QString value; // value of an entry
    // Tells "key" from "key=", which both have an empty value.
    bool hasValue = false;
};

// Clears the derived fields first, because SetValue runs it again on a line whose raw text
// changed. " a = b=c " gives the name "a" and the value "b=c"; raw itself stays untrimmed.
void Classify(Line& line)
{
    const QStringView t = Trimmed(line.raw);
    line.name.clear();
    line.value.clear();
    line.hasValue = false;
    if (t.isEmpty()) {
        line.kind = Line::Kind::Blank;
    } else if (t.front() == u';') {
        line.kind = Line::Kind::Comment;
    } else if (t.front() == u'[') {
        // Text after the last bracket is ignored, so "[a] x" names "a". The name is not trimmed:
        // "[ a ]" names " a ", blanks included.
        const qsizetype close = t.lastIndexOf(u']');
        if (close < 1) {
            line.kind = Line::Kind::Other;
        } else {
            line.kind = Line::Kind::Header;
            line.name = t.mid(1, close - 1).toString();
        }
    } else {
        line.kind = Line::Kind::Entry;
        const qsizetype eq = t.indexOf(u'=');
        if (eq < 0) {
            // A line without "=" is still an entry, with the whole trimmed line as its key.
            line.name = t.toString();
        } else {
            line.name = Trimmed(t.left(eq)).toString();
            line.value = Trimmed(t.mid(eq + 1)).toString();
            line.hasValue = true;
        }
    }
}

// A header line and the lines up to the next header; the first block holds the lines before
// any header and has none.
struct Block {
    // Empty for blocks[0] alone; later blocks are created with a header, which is why loops that
    // start at 1 dereference it unchecked.
    std::optional<Line> header;
    std::vector<Line> body;
};

// The file as blocks, with the first block of every section name indexed.
struct Model {
    // One headerless block is there from the start, so Parse can append lines to blocks.back()
    // before it has met a header.
    std::vector<Block> blocks = std::vector<Block>(1);
    QString newline = QStringLiteral("\r\n");
    // Holds positions in blocks. Appending a block leaves them right, but removing one shifts
    // those behind it and calls for reindex().
    QHash<QString, qsizetype> first;

    // The earliest block of a name wins: for sections A, B, A the index holds A at 1 and B at 2.
    void reindex()
    {
        first.clear();
        for (qsizetype b = 1; b < static_cast<qsizetype>(blocks.size()); ++b)
            if (!first.contains(blocks[b].header->name))
                first.insert(blocks[b].header->name, b);
    }

    qsizetype find(const QString& section) const { return first.value(section, -1); }
};

// The marks are tested before the content is judged, since they settle the encoding; bytes without
// a mark are tried as UTF-8 and otherwise taken as ANSI.
QString Decode(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return FromUtf16Le(bytes.sliced(2));
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        // Works on a copy, since the input is a view. 00 41 becomes 41 00, and an odd last byte
        // stays where it is because the loop needs a full pair.
        QByteArray swapped = bytes.sliced(2).toByteArray();
        for (qsizetype i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        return FromUtf16Le(swapped);
    }
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return FromUtf8(bytes.sliced(3));
    // The Win32 conversion call treats a zero length as an error, so empty input is answered
    // before it would fall through to the ANSI branch.
    if (n == 0)
        return {};
    // With no output buffer the call just measures, and the flag makes it return 0 on an
    // ill-formed sequence. A positive result therefore means that the whole input is valid UTF-8.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.constData(), static_cast<int>(n), nullptr, 0) > 0)
        return FromUtf8(bytes);
    return FromAnsi(bytes);
}

// Joining raw and ending of the lines in order gives the text back. "a\r\n" is one line, with no
// empty line after it; "a\r\nb" is two, the second with an empty ending.
Model Parse(const QString& text)
{
    Model m;
    bool sawEnding = false;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype i = start;
        while (i < n && text[i] != u'\r' && text[i] != u'\n')
            ++i;
        Line line;
        line.raw = text.mid(start, i - start);
        if (i < n) {
            // CR LF is one line end, while LF CR is two and yields an empty line between them.
            const qsizetype len = (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
            line.ending = text.mid(i, len);
            // The first line end met becomes the one for added lines, so an LF file gets LF. In a
            // file with mixed ends the existing lines keep their own.
            if (!sawEnding) {
                m.newline = line.ending;
                sawEnding = true;
            }
            i += len;
        }
        Classify(line);
        if (line.kind == Line::Kind::Header)
            m.blocks.push_back(Block{std::move(line), {}});
        else
            m.blocks.back().body.push_back(std::move(line));
        start = i;
    }
    m.reindex();
    return m;
}

// Walks the lines twice, first to add up the length and then to append, so the text is allocated
// once even for a large file.
QByteArray Serialize(const Model& m)
{
    QString text;
    qsizetype size = 0;
    auto each = [&](auto&& f) {
        for (const Block& b : m.blocks) {
            if (b.header)
                f(*b.header);
            for (const Line& l : b.body)
                f(l);
        }
    };
    each([&](const Line& l) { size += l.raw.size() + l.ending.size(); });
    text.reserve(size);
    each([&](const Line& l) {
        text += l.raw;
        text += l.ending;
    });
    QByteArray bytes("\xFF\xFE", 2);
    bytes += ToUtf16Le(text);
    return bytes;
}

// Classify decides the kind, so "k=v" becomes an entry and "[s]" a header. raw must hold no line
// break, or the line would read back as two.
Line MakeLine(const Model& m, QString raw)
{
    Line l;
    l.raw = std::move(raw);
    l.ending = m.newline;
    Classify(l);
    return l;
}

// Only the file's last line can lack its end; a line that gets a successor needs one.
void EndLine(Model& m, Line* line)
{
    // Null is allowed: a line put at the very top of the headerless block has nothing before it.
    if (line && line->ending.isEmpty())
        line->ending = m.newline;
}

// `at` may run from 0 to body.size(). For "[a]\r\nx=1" without a final line end, inserting y=2 at
// 1 first gives x=1 its end; otherwise both would run together as "x=1y=2".
void InsertInto(Model& m, qsizetype b, qsizetype at, Line line)
{
    Block& block = m.blocks[b];
    EndLine(m, at > 0 ? &block.body[at - 1] : (block.header ? &*block.header : nullptr));
    block.body.insert(block.body.begin() + at, std::move(line));
}

// Where a new entry of a section goes: after its last non-blank line.
qsizetype EntryInsertPoint(const Block& block)
{
    qsizetype end = static_cast<qsizetype>(block.body.size());
    // For x=1 followed by two blank lines the result is 1, so a new entry joins the others and the
    // blank lines still separate the section from the next. An empty body gives 0.
    while (end > 0 && block.body[end - 1].kind == Line::Kind::Blank)
        --end;
    return end;
}

// Looks backwards for the last line of the file, which may be a header without body, and ends it
// so that the new header starts on its own line. The returned index is the new, last block.
qsizetype AppendSection(Model& m, const QString& section)
{
    for (auto b = m.blocks.rbegin(); b != m.blocks.rend(); ++b) {
        if (!b->body.empty() || b->header) {
            EndLine(m, !b->body.empty() ? &b->body.back() : &*b->header);
            break;
        }
    }
    m.blocks.push_back(Block{MakeLine(m, u'[' + section + u']'), {}});
    const qsizetype b = static_cast<qsizetype>(m.blocks.size()) - 1;
    if (!m.first.contains(section))
        m.first.insert(section, b);
    return b;
}

// A bare line without "=" matches too, so setting that key turns "k" into "k=v" in place.
bool IsEntryOf(const Line& l, const QString& key)
{
    return l.kind == Line::Kind::Entry && l.name == key;
}

// Each edit keeps the index valid; returns whether the file changed.
bool Apply(Model& m, const ProfileEdit& e)
{
    using K = ProfileEdit::Kind;
    switch (e.kind) {
    case K::SetValue: {
        const QString raw = e.key + u'=' + e.value;
        qsizetype b = m.find(e.section);
        if (b < 0) {
            b = AppendSection(m, e.section);
            InsertInto(m, b, 0, MakeLine(m, raw));
            return true;
        }
        std::vector<Line>& body = m.blocks[b].body;
        qsizetype first = -1;
        bool changed = false;
        // Runs backwards so that an erase moves no line still to be visited. For k=1, x, k=2, k=3
        // it drops index 3, then index 2, and ends with first = 0: the earliest line stays and is
        // then given the new value.
        for (qsizetype i = static_cast<qsizetype>(body.size()) - 1; i >= 0; --i) {
            if (!IsEntryOf(body[i], e.key))
                continue;
            if (first >= 0) {
                // a later repeat of the key
                body.erase(body.begin() + first);
                changed = true;
            }
            first = i;
        }
        if (first >= 0) {
            Line& l = body[first];
            // A line that already reads back as this value keeps its spacing.
            if (!(l.hasValue && l.value == e.value)) {
                l.raw = raw;
                // name, value and hasValue still describe the old text until this runs.
                Classify(l);
                changed = true;
            }
            return changed;
        }
        InsertInto(m, b, EntryInsertPoint(m.blocks[b]), MakeLine(m, raw));
        return true;
    }
    case K::DeleteKey: {
        bool changed = false;
        // Goes through every block with the name, where SetValue touches the first one alone;
        // otherwise a key could stay behind in a later copy of the section.
        for (qsizetype b = 1; b < static_cast<qsizetype>(m.blocks.size()); ++b) {
            if (m.blocks[b].header->name != e.section)
                continue;
            // The erase stands left of the ||, so it runs even when an earlier block already set
            // `changed`.
            changed =
                std::erase_if(m.blocks[b].body, [&](const Line& l) { return IsEntryOf(l, e.key); }) > 0 || changed;
        }
        return changed;
    }
    case K::DeleteSection: {
        // Takes the header with its whole body, comments included. Comments written just above a
        // header belong to the block before it and stay.
        const auto removed =
            std::erase_if(m.blocks, [&](const Block& b) { return b.header && b.header->name == e.section; });
        if (removed)
            m.reindex();
        return removed > 0;
    }
    case K::ReplaceSection: {
        qsizetype b = m.find(e.section);
        if (b < 0)
            b = AppendSection(m, e.section);
        // The entries go where the first old one stood; comments and blank lines stay.
        std::vector<Line>& body = m.blocks[b].body;
        // Ends up as the lowest index removed. For ";c", "a=1", blank, "b=2" the loop erases 3 and
        // then 1, so the new entries go in at 1, between the comment and the blank line.
        qsizetype at = -1;
        for (qsizetype i = static_cast<qsizetype>(body.size()) - 1; i >= 0; --i)
            if (body[i].kind == Line::Kind::Entry || body[i].kind == Line::Kind::Other) {
                body.erase(body.begin() + i);
                at = i;
            }
        if (at < 0)
            at = EntryInsertPoint(m.blocks[b]);
        // Stepping `at` with each insert keeps the entries in the caller's order.
        for (const QString& entry : e.entries)
            InsertInto(m, b, at++, MakeLine(m, entry));
        // Reported as a change without comparing, so the file is rewritten even when the entries
        // were the same.
        return true;
    }
    case K::RemoveAll:
        // Always rewritten, so the file ends up holding exactly its mark.
        m.blocks.assign(1, Block{});
        // The old positions would point past the single block that is left.
        m.first.clear();
        return true;
    }
    return false;
}

// Repeated keys are listed as often as they occur; a later block with the same section name is not
// looked at.
std::vector<ProfileEntry> SectionEntries(const Model& m, const QString& section)
{
    std::vector<ProfileEntry> entries;
    const qsizetype b = m.find(section);
    if (b >= 0)
        for (const Line& l : m.blocks[b].body)
            if (l.kind == Line::Kind::Entry)
                entries.push_back({l.name, l.value, l.hasValue});
    return entries;
}

// RemoveAll does not count as a delete here, so on a missing file it creates one that holds just
// the mark.
bool OnlyDeletes(std::span<const ProfileEdit> edits)
{
    return std::all_of(edits.begin(), edits.end(), [](const ProfileEdit& e) {
        return e.kind == ProfileEdit::Kind::DeleteKey || e.kind == ProfileEdit::Kind::DeleteSection;
    });
}

// The file a write replaces: a symbolic link's target, so the link itself stays.
fs::path WriteTarget(const fs::path& file)
{
    // A relative target is taken from the link's own folder: /a/l pointing to ../b/f gives
    // /a/../b/f. For a dangling link the result is the missing target, which the write then
    // creates.
    fs::path p = file;
    for (int depth = 0; depth < 16; ++depth) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            return p;
        fs::path target = fs::read_symlink(p, ec);
        if (ec)
            return p;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    // Sixteen steps bound a loop of links; the path reached by then is returned as it is.
    return p;
}

// Handed out as shared and const, so an edit has to copy the model before changing it. A
// default-made one stands for a missing file.
struct Cached {
    FileId id;
    Model model;
};

// Parsed files by path, reused while the file is the same one.
class ProfileCache {
public:
    static ProfileCache& instance()
    {
        static ProfileCache* cache = new ProfileCache; // used until the very end of the process
        return *cache;
    }

    // Callers lock this before load, remember or forget, which do not lock by themselves. An edit
    // holds it until its write is done, so readers in this process wait for it.
    std::mutex mutex;

    // The current model of the file; its id is not present when the file does not exist.
    DWORD load(const fs::path& file, std::shared_ptr<const Cached>* out)
    {
        struct stat st;
        if (::stat(file.c_str(), &st) < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                files_.erase(file.string());
                *out = std::make_shared<Cached>();
                return ERROR_SUCCESS;
            }
            return FromErrno(errno, ERROR_CANTREAD);
        }
        // Taken before the file is opened. If the file is replaced in between, the entry carries
        // the older identity, and the next load finds a mismatch and reads again.
        const FileId id = IdOf(st);
        if (auto it = files_.find(file.string()); it != files_.end() && it->second->id == id) {
            *out = it->second;
            return ERROR_SUCCESS;
        }
        // Checked before the open, because opening a FIFO for reading waits for a writer.
        if (!S_ISREG(st.st_mode))
            return ERROR_ACCESS_DENIED;
        if (st.st_size > kMaxProfileBytes)
            return ERROR_INVALID_DATA;
        Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0)
            return FromErrno(errno, ERROR_CANTREAD);
        std::string bytes;
        // The limit is passed again because the file can grow after the stat. That EFBIG means a
        // file too large to be a profile, whereas FromErrno would report a full disk.
        if (const int err = vt::detail::ReadWholeFile(fd.get(), static_cast<std::size_t>(st.st_size),
                                                      static_cast<std::size_t>(kMaxProfileBytes), &bytes))
            return err == EFBIG ? ERROR_INVALID_DATA : FromErrno(err, ERROR_CANTREAD);
        auto entry = std::make_shared<Cached>();
        entry->id = id;
        entry->model = Parse(Decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))));
        remember(file, entry);
        *out = entry;
        return ERROR_SUCCESS;
    }

    void remember(const fs::path& file, std::shared_ptr<const Cached> entry)
    {
        // With 16 files held, a further one empties the whole map instead of tracking use. Callers
        // that still hold an entry keep it alive through their shared pointer.
        if (files_.size() >= 16 && !files_.count(file.string()))
            files_.clear();
        files_[file.string()] = std::move(entry);
    }

    void forget(const fs::path& file) { files_.erase(file.string()); }

private:
    std::unordered_map<std::string, std::shared_ptr<const Cached>> files_;
};

// Writing and cleaning up both take the prefix from here; if they differed, temporary files left
// behind would not be found.
std::string TempPrefix(const fs::path& file)
{
    return vt::detail::DotName(file, ".tmp.");
}

void RemoveStaleTemps(const fs::path& file)
{
    vt::detail::RemoveStaleTemps(file, TempPrefix(file));
}

// The file gets exactly that mode.
DWORD WriteReplacing(const fs::path& file, QByteArrayView bytes, mode_t mode)
{
    const int err = vt::detail::ReplaceFileContents(file, TempPrefix(file), bytes.data(),
                                                    static_cast<std::size_t>(bytes.size()), mode, true);
    return err ? FromErrno(err, ERROR_WRITE_FAULT) : ERROR_SUCCESS;
}

// A replaced file keeps its permissions; a new one gets `newMode`.
mode_t ModeFor(const fs::path& file, mode_t newMode)
{
    struct stat st;
    // The mask strips the file-type bits and keeps the permissions with setuid, setgid and sticky.
    return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : newMode;
}

// Normalizing is done on the text alone, so "/a/./b" and "/a/b" share one cache entry without a
// look at the disk. *out is left alone on failure.
bool ToPath(const QString& file, fs::path* out)
{
    if (file.isEmpty())
        return false;
    fs::path p(file.toStdString());
    if (!p.is_absolute())
        return false;
    *out = p.lexically_normal();
    return true;
}

QString FromW(LPCWSTR s)
{
    return s ? QString::fromUtf16(s) : QString();
}

} // namespace

// Accepts names that Classify would read back unchanged. An empty section name is allowed and is
// written as "[]".
DWORD CheckProfileEdit(const ProfileEdit& e)
{
    using K = ProfileEdit::Kind;
    if (e.kind == K::RemoveAll)
        return ERROR_SUCCESS;
    if (HasLineBreak(e.section) || HasOuterBlanks(e.section))
        return ERROR_INVALID_PARAMETER;
    // Each test stands for a misreading: "=" would cut the key short, a leading "[" would make a
    // header and a leading ";" a comment. Emptiness comes first, as front() needs a character.
    auto badKey = [](const QString& key) {
        return key.isEmpty() || HasLineBreak(key) || HasOuterBlanks(key) || key.contains(u'=') || key.front() == u'[' ||
               key.front() == u';';
    };
    switch (e.kind) {
    case K::SetValue:
        return badKey(e.key) || HasLineBreak(e.value) ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    case K::DeleteKey:
        return badKey(e.key) ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    case K::DeleteSection:
        return ERROR_SUCCESS;
    case K::ReplaceSection:
        // The part before the first "=" has to be a proper key, so "a=1=2" passes, while "a =1", a
        // comment line or an empty string refuses the whole edit.
        for (const QString& entry : e.entries) {
            const qsizetype eq = entry.indexOf(u'=');
            if (HasLineBreak(entry) || badKey(eq < 0 ? entry : entry.left(eq)))
                return ERROR_INVALID_PARAMETER;
        }
        return ERROR_SUCCESS;
    case K::RemoveAll:
        break;
    }
    return ERROR_SUCCESS;
}

// The output is cleared first, so it is empty on failure. A section that is missing from an
// existing file is a success with no entries.
DWORD ReadProfileSection(const QString& file, const QString& section, std::vector<ProfileEntry>* entries)
{
    entries->clear();
    fs::path path;
    if (!ToPath(file, &path))
        return ERROR_INVALID_PARAMETER;
    ProfileCache& cache = ProfileCache::instance();
    std::lock_guard guard(cache.mutex);
    std::shared_ptr<const Cached> c;
    if (const DWORD err = cache.load(path, &c); err != ERROR_SUCCESS)
        return err;
    if (!c->id.present)
        return ERROR_FILE_NOT_FOUND;
    *entries = SectionEntries(c->model, section);
    return ERROR_SUCCESS;
}

DWORD ApplyProfileEdits(const QString& file, std::span<const ProfileEdit> edits)
{
    fs::path named;
    if (!ToPath(file, &named))
        return ERROR_INVALID_PARAMETER;
    // The whole batch is checked before a lock is taken or a file touched, so one bad edit leaves
    // nothing half done.
    for (const ProfileEdit& e : edits)
        if (const DWORD err = CheckProfileEdit(e); err != ERROR_SUCCESS)
            return err;
    if (edits.empty())
        return ERROR_SUCCESS;
    // Lock, temporary files and cache entry all go by the resolved path, so writers that come
    // through a link and through the target meet at the same lock.
    const fs::path path = WriteTarget(named);

    ProfileCache& cache = ProfileCache::instance();
    std::lock_guard guard(cache.mutex);

    // Other processes write under the same lock; without one (a folder we may not write) the
    // write below fails anyway.
    const fs::path lockPath = path.parent_path() / vt::detail::DotName(path, ".lock");
    const Fd lock(vt::detail::LockFile(lockPath, 0, 0600));
    // Under the lock no other writer is at work: a temporary file left is a crashed writer's.
    if (lock.get() >= 0)
        RemoveStaleTemps(path);

    std::shared_ptr<const Cached> current;
    // Loading comes after the lock: the edits then build on what the last writer left, not on a
    // copy from before it.
    if (const DWORD err = cache.load(path, &current); err != ERROR_SUCCESS)
        return err;
    // Replacing by rename needs write permission on the folder rather than on the file, so without
    // this test a read-only file would be replaced.
    if (current->id.present && !(current->id.mode & S_IWUSR))
        return ERROR_ACCESS_DENIED;
    if (!current->id.present && OnlyDeletes(edits))
        return ERROR_SUCCESS;

    auto next = std::make_shared<Cached>();
    // The cached model stays untouched, so an edit whose write fails leaves nothing behind in it.
    next->model = current->model;
    // A missing file counts as changed, so it is created even when the edits themselves alter
    // nothing.
    bool changed = !current->id.present;
    for (const ProfileEdit& e : edits)
        changed = Apply(next->model, e) || changed;
    if (!changed)
        return ERROR_SUCCESS;

    const mode_t mode = current->id.present ? (current->id.mode & 07777) : 0600;
    if (const DWORD err = WriteReplacing(path, Serialize(next->model), mode); err != ERROR_SUCCESS) {
        // After a failure it is not known here how far the replacement got, so the next load reads
        // the file anew.
        cache.forget(path);
        return err;
    }
    struct stat st;
    // The replacement is a new file with a new identity. Storing that with the model lets the next
    // load reuse it instead of parsing what was just written.
    if (::stat(path.c_str(), &st) == 0) {
        next->id = IdOf(st);
        cache.remember(path, std::move(next));
    } else {
        cache.forget(path);
    }
    return ERROR_SUCCESS;
}

QString DecodeProfileBytes(QByteArrayView bytes)
{
    return Decode(bytes);
}

// Applies the edits as they are, without CheckProfileEdit, so their names and values should
// already obey its rules. The result goes through the file's byte form and back, less the mark.
QString EditProfileText(const QString& text, std::span<const ProfileEdit> edits, bool* changed)
{
    Model m = Parse(text);
    bool any = false;
    for (const ProfileEdit& e : edits)
        any = Apply(m, e) || any;
    if (changed)
        *changed = any;
    const QByteArray bytes = Serialize(m);
    return FromUtf16Le(QByteArrayView(bytes).sliced(2));
}

std::vector<ProfileEntry> ProfileTextSection(const QString& text, const QString& section)
{
    return SectionEntries(Parse(text), section);
}

// Lists names in order of first appearance, so sections A, B, A give A, B.
QStringList ProfileTextSectionNames(const QString& text)
{
    const Model m = Parse(text);
    QStringList names;
    QSet<QString> seen;
    for (std::size_t b = 1; b < m.blocks.size(); ++b)
        if (!seen.contains(m.blocks[b].header->name)) {
            seen.insert(m.blocks[b].header->name);
            names.append(m.blocks[b].header->name);
        }
    return names;
}

// Works outside the profile lock and the cache. A cached model of the same file is noticed as
// outdated at the next load through the changed identity.
DWORD WriteFileAtomically(const std::filesystem::path& file, QByteArrayView bytes, mode_t mode)
{
    if (!file.is_absolute())
        return ERROR_INVALID_PARAMETER;
    const fs::path target = WriteTarget(file);
    return WriteReplacing(target, bytes, ModeFor(target, mode));
}

} // namespace vt

DWORD GetPrivateProfileSection(LPCWSTR appName, LPWSTR returnedString, DWORD size, LPCWSTR fileName)
{
    if (!returnedString || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The buffer becomes an empty list before the other checks, so a caller that ignores the
    // result still finds terminated text.
    returnedString[0] = 0;
    if (size >= 2)
        returnedString[1] = 0;
    if (!appName || !fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<vt::ProfileEntry> entries;
    const DWORD err = vt::ReadProfileSection(QString::fromUtf16(fileName), QString::fromUtf16(appName), &entries);
    SetLastError(err);
    if (err != ERROR_SUCCESS || size < 2)
        return 0;
    QString all;
    for (const vt::ProfileEntry& e : entries) {
        all += e.key;
        if (e.hasValue)
            all += u'=' + e.value;
        all += QChar(0);
    }
    // total already counts the zero after each entry. Entries a=1 and b give 4 + 2 = 6 characters
    // and need a size of 7. With size 6, four characters are copied, two zeros follow and the
    // result is 4.
    const auto total = static_cast<DWORD>(all.size());
    if (total + 1 <= size) {
        std::memcpy(returnedString, all.utf16(), total * sizeof(char16_t));
        returnedString[total] = 0;
        return total;
    }
    std::memcpy(returnedString, all.utf16(), (size - 2) * sizeof(char16_t));
    returnedString[size - 2] = 0;
    returnedString[size - 1] = 0;
    return size - 2;
}

BOOL WritePrivateProfileString(LPCWSTR appName, LPCWSTR keyName, LPCWSTR string, LPCWSTR fileName)
{
    if (!appName) {
        // The flush request: every write already reached the file.
        if (!keyName && !string) {
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const QString section = QString::fromUtf16(appName);
    // The null key is tested first, so a null key deletes the section even when a string is given.
    vt::ProfileEdit edit = !keyName  ? vt::ProfileEdit::DeleteWholeSection(section)
                           : !string ? vt::ProfileEdit::Delete(section, vt::FromW(keyName))
                                     : vt::ProfileEdit::Set(section, vt::FromW(keyName), vt::FromW(string));
    const DWORD err = vt::ApplyProfileEdits(QString::fromUtf16(fileName), std::span(&edit, 1));
    SetLastError(err);
    return err == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL WritePrivateProfileSection(LPCWSTR appName, LPCWSTR string, LPCWSTR fileName)
{
    if (!appName || !fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const QString section = QString::fromUtf16(appName);
    vt::ProfileEdit edit;
    if (!string) {
        edit = vt::ProfileEdit::DeleteWholeSection(section);
    } else {
        QStringList entries;
        // For "a=1\0b=2\0\0" p moves from 0 to 4 to 8, where the zero ends the list. A list that
        // is empty at once gives no entries, which empties the section but keeps its header,
        // unlike a null list.
        for (LPCWSTR p = string; *p; p += std::char_traits<char16_t>::length(p) + 1)
            entries.append(QString::fromUtf16(p));
        edit = vt::ProfileEdit::Replace(section, std::move(entries));
    }
    const DWORD err = vt::ApplyProfileEdits(QString::fromUtf16(fileName), std::span(&edit, 1));
    SetLastError(err);
    return err == ERROR_SUCCESS ? TRUE : FALSE;
}
