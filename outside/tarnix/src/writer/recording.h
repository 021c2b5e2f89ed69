// One run of the media-file writer: the coded units of its replay streams copied, without
// re-encoding, into .mp4 or .asf files with libavformat, on a thread of the caller's.
//
// Video is handled a GOV at a time: a file begins with a key unit, so that each file of a split
// recording plays on its own, and the end of a range is cut where every picture before it has
// been written (see docs/media-file-writer.md).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/ticks.h"
#include "platform/com/ptr.h"
#include "tarnix/enums.h"
#include "tarnix/media.h"

namespace TNX::Writer {

using Core::Ticks;

inline constexpr Ticks kNoStart = std::numeric_limits<Ticks>::min();
inline constexpr Ticks kNoEnd = std::numeric_limits<Ticks>::max();

struct Settings {
    LONG format = mffMP4; // MediaFileFormatEnum
    QString path; // the first file, with the format's extension
    Ticks start = kNoStart;
    Ticks end = kNoEnd;
    std::int64_t limitBytes = 0; // 0: no limit
    LONG maxFiles = 0; // 0: no limit
};

struct Input {
    CComPtr<IOpenReplayStream> replay;
    bool video = true;
    QString name;
    QString sourceUrl;
};

struct Progress {
    LONG totalSeconds = 0; // 0 without both ends of a range
    LONG elapsedSeconds = 0;
    LONG kilobytes = 0;
    Ticks current = 0;
    LONG errors = 0;
};

struct Callbacks {
    std::function<void(const Progress&)> progress;
    std::function<void(const QString&)> newFile;
};

// The extension of the side file the format writes beside its media files.
QString SideExtension(LONG format);

// Records the inputs (at most one video and one audio, video first) until the end, a stop
// request, a limit or a failure; returns the RecordingStoppedEnum reason. Progress comes about
// twice a second of work and once more at the end.
LONG Record(const Settings& settings, const std::vector<Input>& inputs, const Callbacks& callbacks,
            const std::atomic<bool>& stop);

} // namespace TNX::Writer
