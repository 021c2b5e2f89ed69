// What the export-folder watcher lists of a folder, and how paths on a medium are recognised.
#pragma once

#include <functional>
#include <optional>
#include <set>

#include <QString>

namespace exportwatch {

// The folder and the name joined with one "/".
QString JoinPath(const QString& folder, const QString& name);

// The extensions a kind lists, dot included: kind 0 ".bmp", ".jpg", ".png"; kind 1 ".mp4",
// ".qzt"; none for other kinds. Compared without regard to case, as everywhere the program
// chooses by extension.
bool HasListedExtension(int kind, const QString& name);

// Whether some process has the file open for writing (a lease cannot be had on it); nothing
// when the file cannot be probed (not ours, a file system without leases). What is no regular
// file (gone, a link, a FIFO) is not being written.
std::optional<bool> ProbeOpenForWriting(const QString& path);
// The probe, a file that cannot be probed counting as not being written.
bool IsOpenForWriting(const QString& path);

using BeingWritten = std::function<bool(const QString& path)>;

// The listed entries of the folders of a kind, ordered by code unit:
// - a folder that already is a block-format URL, as it stands;
// - for kind 1, "blockformat://" + folder + "/" + name for every sub-folder but hidden ones;
// - every file of the kind's extensions, unless a ".lck" of its base name lies beside it or
//   writing tells it is still being written.
// A folder that cannot be read is skipped and clears complete.
std::set<QString> ScanFolders(int kind, const std::set<QString>& folders, bool& complete,
                              const BeingWritten& writing = IsOpenForWriting);

// After a kind-1 scan every watched export folder is listed as "blockformat://" + folder too.
void AddFolderEntries(int kind, const std::set<QString>& folders, std::set<QString>& files);

// True when the path is the root itself or lies below it, compared by whole path components
// ("/media/u/STICK" holds "/media/u/STICK/a" but not "/media/u/STICK2"); a "blockformat://"
// path is compared by the folder it names.
bool IsOnMedium(const QString& path, const QString& root);

} // namespace exportwatch
