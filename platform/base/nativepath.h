// File names as the file system holds them: any byte string but "/" and NUL, UTF-8 by
// convention only. A name that is not valid UTF-8 (written by another system, another locale)
// must still be listed, shown and opened, so paths travel as QString with each byte that does
// not decode kept as the lone surrogate U+DC00 + byte. The mapping is lossless both ways;
// QFile::encodeName and QString::toUtf8 are not, and Qt's own listings leave such names out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

namespace vt {

// The bytes of a name as text: UTF-8 decoded, each undecodable byte kept as U+DC80..U+DCFF.
QString PathFromNative(const char* bytes, std::size_t size);
QString PathFromNative(const std::string& bytes);
QString PathFromNative(const QByteArray& bytes);
QString PathFromNative(const std::filesystem::path& path);

// The real bytes of a name given as text; the inverse of PathFromNative.
QByteArray NativePath(const QString& path);
std::filesystem::path FsPath(const QString& path);

// The byte a name's character at `at` keeps because it is no text; nothing for a character.
std::optional<unsigned char> EscapedByteAt(const QString& text, qsizetype at);

// The path made absolute against the working folder and cleaned, as QFileInfo's
// absoluteFilePath does; unlike it, a relative name keeps bytes that are no text.
QString AbsolutePath(const QString& path);

// The name as a person reads it, on one line: each byte that is no text shown as "\xE9", a
// line break or tab as "\n", "\r", "\t", another control character as "\x01".
QString DisplayPath(const QString& path);

// What lies at a path, by its real bytes; a link is followed for everything but isLink.
struct PathStatus {
    bool exists = false;
    bool isDir = false;
    bool isFile = false;
    bool isLink = false;
    bool readable = false;
    bool executable = false;
    std::int64_t size = 0;
};
PathStatus StatPath(const QString& path);

// The names in a folder (no "." or ".."), as the file system returns them, in no order.
// False when the folder cannot be listed; what was read before an error is kept.
bool ListFolder(const QString& folder, std::vector<QString>& names);
// The same with whether each entry is a folder (a link followed), told by the listing itself
// where the file system says, so that a large folder costs no look at each entry.
struct FolderEntry {
    QString name;
    bool isDir = false;
};
bool ListFolder(const QString& folder, std::vector<FolderEntry>& entries);

} // namespace vt
