// The rules of manual recordings in their folder: names, the finished and the total size, and
// deleting the oldest recording this program wrote.
#pragma once

#include <cstdint>

#include <QString>

#include "platform/base/types.h"

struct RecorderEnvironment;

namespace manualrecording {

// The quota of the settings (GiB) in kilobytes; 0 or less counts as 1 GiB.
std::int64_t QuotaKilobytes(int quota);

// The folder, one "/" and "YYYYMMDDThhmmss-<camera>-<device>-<number>" with every character a
// file name may not hold replaced by "_" (the folder is kept as it is).
QString FileName(const QString& folder, const SYSTEMTIME& utc, const QString& camera, const QString& device,
                 ULONG number);
// "YYYYMMDDThhmmss-<camera>", as it stands.
QString DisplayName(const SYSTEMTIME& utc, const QString& camera);

// A recording: extension exactly ".mp4" or ".qzt".
bool IsRecording(const QString& fileName);
// A recording named the way this program names them: the name above, the job's camera mark
// and a container extension.
bool IsOwnRecording(const QString& fileName);
// The recording's lock file exists: it is still being written.
bool IsLocked(const QString& path);

// Kilobytes of the recordings in the folder; only those without a lock file when onlyFinished.
std::int64_t ScanKilobytes(const QString& folder, bool onlyFinished);

// Deletes the recording this program wrote with the earliest creation time that is finished and
// writable (and the ".ind" beside an ".mp4"); false when there is none or it stays.
// deletedKilobytes receives its size.
bool DeleteOldest(const QString& folder, RecorderEnvironment& env, std::int64_t& deletedKilobytes);

} // namespace manualrecording
