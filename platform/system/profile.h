// Private-profile (INI) files in the shape of the Win32 calls, and the batch form they are built on.
//
// File format (what Windows writes for a Unicode profile): UTF-16LE with the byte-order mark
// FF FE, "[section]" header lines, "key=value" lines, CR LF line ends. Reading also accepts a
// UTF-16BE or UTF-8 mark, and a file without mark as UTF-8 when it is valid UTF-8, else in the
// ANSI code page; whatever was read is written back as UTF-16LE with its mark.
//
// As on Windows: lines are trimmed of blanks; the key is the text before the first "=" and the
// value the text after it, both trimmed; lines beginning with ";" are comments; a header names
// the text between "[" and the last "]" (so "[http://[::1]:80]" names "http://[::1]:80").
// Unlike Windows, section and key names match exactly (case-sensitive), as the callers' caches
// do. Of a section written twice the first one is read and written; deleting a section or a key
// removes every copy. Setting a key keeps its line in place (or adds it after the section's last
// entry) and drops repeated lines of the same key.
//
// Writing never leaves a half-written file: every change reads the file again when another
// process changed it, applies the edits and replaces the file by a complete new one (temporary
// file in the same folder, fsync, rename, fsync of the folder), under an flock on
// ".<name>.lock" beside it. Everything the file held besides the edited lines (comments, blank
// lines, spacing, order) is kept byte for byte. A write that changes nothing does not touch the
// file. A symbolic link is followed and its target replaced. A file without the owner's write
// permission counts as read-only: writes fail with ERROR_ACCESS_DENIED. The parsed file is kept
// in memory and reused while the file's identity (device, inode, size, times) is unchanged.
//
// Names and values are refused (ERROR_INVALID_PARAMETER) when they would not read back as the
// same entry: any CR or LF; a key that is empty, holds "=", begins with "[" or ";" or has blanks
// at either end; a section name with blanks at either end. Blanks at either end of a value are
// dropped when it is read, as Windows does.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "platform/base/hresult.h"
#include "platform/base/types.h"

// The section's entries into the buffer: "key=value" (or the bare line of an entry without "="),
// each followed by a zero, then one more zero. Returns the characters copied without the final
// zero; when the buffer is too small the last entry is cut, two zeros end the buffer and the
// result is size - 2. 0 for a missing file or section (ERROR_FILE_NOT_FOUND for a missing file),
// and on failure with the last error set (ERROR_INVALID_PARAMETER for a null or relative name).
DWORD GetPrivateProfileSection(LPCWSTR appName, LPWSTR returnedString, DWORD size, LPCWSTR fileName);

// Sets a key (creating the file and the section when missing); a null string deletes the key, a
// null key the whole section. All three null asks to flush, which is always done already: TRUE.
// FALSE with the last error on failure.
BOOL WritePrivateProfileString(LPCWSTR appName, LPCWSTR keyName, LPCWSTR string, LPCWSTR fileName);

// Replaces the section's entries by the zero-separated, double-zero-ended list; a null list
// deletes the section.
BOOL WritePrivateProfileSection(LPCWSTR appName, LPCWSTR string, LPCWSTR fileName);

namespace vt {

struct ProfileEdit {
    enum class Kind {
        SetValue, // section, key, value
        DeleteKey, // section, key
        DeleteSection, // section
        ReplaceSection, // section, entries ("key=value" lines)
        RemoveAll, // every section and line: the file holds its mark only
    };
    Kind kind = Kind::SetValue;
    QString section;
    QString key;
    QString value;
    QStringList entries;

    static ProfileEdit Set(QString section, QString key, QString value)
    {
        return {Kind::SetValue, std::move(section), std::move(key), std::move(value), {}};
    }
    static ProfileEdit Delete(QString section, QString key)
    {
        return {Kind::DeleteKey, std::move(section), std::move(key), {}, {}};
    }
    static ProfileEdit DeleteWholeSection(QString section)
    {
        return {Kind::DeleteSection, std::move(section), {}, {}, {}};
    }
    static ProfileEdit Replace(QString section, QStringList entries)
    {
        return {Kind::ReplaceSection, std::move(section), {}, {}, std::move(entries)};
    }
    static ProfileEdit Clear() { return {Kind::RemoveAll, {}, {}, {}, {}}; }
};

// ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for names or values the file cannot hold (above).
DWORD CheckProfileEdit(const ProfileEdit& edit);

// Applies the edits in order as one replacement of the file: all of them reach the file or none
// does. ERROR_SUCCESS (also when nothing changed); ERROR_INVALID_PARAMETER (a bad edit or a
// relative file name), ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND (no folder), ERROR_DISK_FULL,
// ERROR_INVALID_DATA (a file too large to be a profile), ERROR_WRITE_FAULT. A missing file is
// created unless the edits only delete.
DWORD ApplyProfileEdits(const QString& file, std::span<const ProfileEdit> edits);

struct ProfileEntry {
    QString key;
    QString value;
    bool hasValue = false; // false for a line without "=" (its text is the key)
};

// The entries of a section, in file order; empty for a missing file or section
// (ERROR_FILE_NOT_FOUND for a missing file).
DWORD ReadProfileSection(const QString& file, const QString& section, std::vector<ProfileEntry>* entries);

// The same rules on text in memory (the file's content after its byte-order mark), for checks
// of the format.
QString DecodeProfileBytes(QByteArrayView bytes);
QString EditProfileText(const QString& text, std::span<const ProfileEdit> edits, bool* changed = nullptr);
std::vector<ProfileEntry> ProfileTextSection(const QString& text, const QString& section);
QStringList ProfileTextSectionNames(const QString& text);

// Replaces (or creates) a file by the bytes in one step: temporary file beside it, fsync,
// rename, fsync of the folder. A new file gets `mode`, an existing one keeps its own.
DWORD WriteFileAtomically(const std::filesystem::path& file, QByteArrayView bytes, mode_t mode = 0600);

} // namespace vt
