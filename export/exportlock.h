// The lock file of a camera's export ("<name>.lck" beside its files) and how a lock whose
// writer is gone is known. The writer creates the lock exclusively, takes flock on it and keeps
// it open until it is done with the camera, so the kernel lets go of the lock however the
// writer ends (killed, crashed). The file names its writer (a heading line, the process, the
// host and the boot), which tells a lock of this kind from an older empty one, and from one a
// writer on another host holds, where no flock of its could be seen from here.
#pragma once

#include <QString>

namespace exportlock {

// The lock's first line; what follows is informative.
inline constexpr char kHeading[] = "Vantrel export lock 1";

// Creates the lock where nothing has its name (never through a link), takes it and writes its
// text. The descriptor stays open while the export holds the name; -1 with *error (errno:
// EEXIST or ELOOP when the name was taken meanwhile) when it could not be made.
int Claim(const QString& lockPath, int* error);

// Lets go of a lock this process made: removes the file, then closes the descriptor.
void Release(const QString& lockPath, int fd);

// True when the lock is of this kind, was made on this host and no process holds it: the
// export that made it ended without finishing. An empty lock, an unreadable one or one of
// another host is never abandoned.
bool IsAbandoned(const QString& lockPath);

// What an abandoned lock claimed, removed: the files of its name with an export's extensions
// (".mp4", ".m3u", ".asf", ".asx", ".qzt", ".ind", a split recording's "-2.mp4" ..., a native
// set's ".001.qzd" ...), then the lock. Nothing is removed when the lock was taken again or
// replaced meanwhile; false then.
bool RemoveAbandoned(const QString& folder, const QString& lockName);

} // namespace exportlock
