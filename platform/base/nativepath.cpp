/*
 * Carries file names between the system's raw bytes and QString without loss, and wraps the system
 * calls that need the raw form. A byte that is not part of valid UTF-8 becomes a lone low
 * surrogate, which well-formed text does not contain, and NativePath turns it back into the byte.
 * Names therefore go out through NativePath or FsPath and come in through PathFromNative.
 * DisplayPath is for showing only, and its result does not lead back to the file.
 */
#include "platform/base/nativepath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>

namespace vt {

namespace {

// Byte 0xE9 is kept as U+DCE9. Bytes below 0x80 always decode, so escapes start at U+DC80.
constexpr char16_t kEscapeBase = 0xDC00;

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms, no surrogates, no
// code point above U+10FFFF), and its code point; 0 when none starts there.
std::size_t DecodeOne(const unsigned char* at, std::size_t left, char32_t& cp)
{
    const unsigned char c = at[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t length = 0;
    // The smallest code point that needs this length. It exposes overlong forms: C0 AF decodes to
    // 0x2F, below 0x80, and is refused.
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop, so a name cut off in mid-character is not read past its end.
    if (left < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(at[i]))
            return 0;
        cp = (cp << 6) | (at[i] & 0x3F);
    }
    // Surrogates must be refused even when well shaped: ED B3 A9 would decode to U+DCE9, which
    // NativePath would write back as the single byte E9.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

void AppendUtf8(QByteArray& out, char32_t cp)
{
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

bool IsEscapedByte(char16_t u)
{
    return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF;
}

} // namespace

QString PathFromNative(const char* bytes, std::size_t size)
{
    QString out;
    out.reserve(qsizetype(size));
    const auto* at = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size;) {
        char32_t cp = 0;
        const std::size_t length = DecodeOne(at + i, size - i, cp);
        // Only one byte is escaped and decoding resumes at the next, so the bytes E9 61 give
        // U+DCE9 followed by a plain "a".
        if (length == 0) {
            out.append(QChar(char16_t(kEscapeBase + at[i])));
            ++i;
            continue;
        }
        // U+1F600 leaves 0xF600 after the subtraction, which splits into D83D and DE00.
        if (cp >= 0x10000) {
            out.append(QChar(char16_t(0xD800 + ((cp - 0x10000) >> 10))));
            out.append(QChar(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF))));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += length;
    }
    return out;
}

QString PathFromNative(const std::string& bytes)
{
    return PathFromNative(bytes.data(), bytes.size());
}

QString PathFromNative(const QByteArray& bytes)
{
    return PathFromNative(bytes.constData(), std::size_t(bytes.size()));
}

QString PathFromNative(const std::filesystem::path& path)
{
    return PathFromNative(path.native());
}

QByteArray NativePath(const QString& path)
{
    QByteArray out;
    out.reserve(path.size());
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = path.at(i).unicode();
        // Pairs are tested before escapes, because the second half of a real character can lie in
        // the escape range: in D83D DC80 (U+1F480) it would otherwise come out as the byte 0x80.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            AppendUtf8(out, QChar::surrogateToUcs4(u, path.at(i + 1).unicode()));
            ++i;
        } else if (IsEscapedByte(u)) {
            out.append(char(u - kEscapeBase));
        } else {
            // A lone surrogate of any other kind never came from a name; it keeps its
            // three-byte form, which no decoder takes for text, rather than vanish.
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::filesystem::path FsPath(const QString& path)
{
    const QByteArray bytes = NativePath(path);
    return std::filesystem::path(std::string(bytes.constData(), std::size_t(bytes.size())));
}

// Positions outside the text and ordinary characters give nothing, so a caller can probe any
// index; U+DCE9 gives 0xE9.
std::optional<unsigned char> EscapedByteAt(const QString& text, qsizetype at)
{
    if (at < 0 || at >= text.size() || !IsEscapedByte(text.at(at).unicode()))
        return std::nullopt;
    if (at > 0 && text.at(at - 1).isHighSurrogate())
        return std::nullopt; // the second half of a character beyond the first plane
    return static_cast<unsigned char>(text.at(at).unicode() - kEscapeBase);
}

QString AbsolutePath(const QString& path)
{
    if (path.isEmpty())
        return {};
    // cleanPath folds "." and ".." as text without asking the file system, so links are not
    // resolved and the file need not exist.
    if (path.startsWith(u'/'))
        return QDir::cleanPath(path);
    std::string folder(256, '\0');
    // ERANGE means the buffer was too small, so it doubles from 256 to 512 and on. After any other
    // error the path stays relative.
    while (!::getcwd(folder.data(), folder.size())) {
        if (errno != ERANGE)
            return QDir::cleanPath(path);
        folder.resize(folder.size() * 2);
    }
    // Drops the unused tail of the buffer, which would otherwise put zeros into the path.
    folder.resize(std::strlen(folder.c_str()));
    return QDir::cleanPath(PathFromNative(folder) + u'/' + path);
}

// Escaped bytes and control characters are spelled out, so a name stays on one line: U+DCE9 shows
// as \xE9 and an escape character as \x1B. A backslash is left as it is, so the text is ambiguous
// and cannot be parsed back.
QString DisplayPath(const QString& path)
{
    QString out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        const char16_t u = c.unicode();
        // A character beyond the first plane: its second half may look like an escape.
        if (c.isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate()) {
            out += c;
            out += path.at(++i);
        } else if (IsEscapedByte(u)) {
            out += QStringLiteral("\\x") + QString::number(u - kEscapeBase, 16).toUpper();
        } else if (u == u'\n') {
            out += QStringLiteral("\\n");
        } else if (u == u'\r') {
            out += QStringLiteral("\\r");
        } else if (u == u'\t') {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7F) {
            out += QStringLiteral("\\x") + QStringLiteral("%1").arg(int(u), 2, 16, QLatin1Char('0')).toUpper();
        } else {
            out += c;
        }
    }
    return out;
}

PathStatus StatPath(const QString& path)
{
    PathStatus out;
    const QByteArray name = NativePath(path);
    struct stat st {};
    // lstat comes first because stat alone would report a dangling link as missing; here it gives
    // isLink true with exists false.
    if (::lstat(name.constData(), &st) != 0)
        return out;
    out.isLink = S_ISLNK(st.st_mode);
    // For a link this overwrites st, so the type and size below are those of the target.
    if (out.isLink && ::stat(name.constData(), &st) != 0)
        return out; // a dangling link: there, but nothing behind it
    out.exists = true;
    out.isDir = S_ISDIR(st.st_mode);
    out.isFile = S_ISREG(st.st_mode);
    out.size = std::int64_t(st.st_size);
    out.readable = ::access(name.constData(), R_OK) == 0;
    out.executable = ::access(name.constData(), X_OK) == 0;
    return out;
}

// Appends to entries without clearing them, in the order readdir gives. After a read error it
// returns false, but the entries read so far remain.
bool ListFolder(const QString& folder, std::vector<FolderEntry>& entries)
{
    const QByteArray native = NativePath(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return false;
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // must be zero before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        FolderEntry e{PathFromNative(entry->d_name, std::strlen(entry->d_name)), entry->d_type == DT_DIR};
        // Some file systems report no type, and a link counts as a folder when its target is one,
        // so both cases ask stat. A dangling link counts as no folder.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st {};
            const std::string path = native.toStdString() + '/' + entry->d_name;
            e.isDir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return ok;
}

// Names gathered before a failure are appended too, so check the result before taking the list as
// complete.
bool ListFolder(const QString& folder, std::vector<QString>& names)
{
    std::vector<FolderEntry> entries;
    const bool ok = ListFolder(folder, entries);
    for (FolderEntry& e : entries)
        names.push_back(std::move(e.name));
    return ok;
}

} // namespace vt
