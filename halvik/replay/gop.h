// The playback cursor's work on a pipeline's video queue, apart from its locks and waits: when
// the queue holds a whole group of pictures, how the group is taken out (with the reverse
// reordering and the made-up gap item), the repairs of its time stamps, whether a group found
// after a seek is the one asked for, and the audio that goes with it. Every message names the
// medium with "%s" as "Video".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mediaitem.h"

namespace Kelta {

struct MediaQueue;

namespace gop {

constexpr std::size_t kMaxGop = 256;
constexpr double kMinSpacing = 0.01;
constexpr double kMaxShift = 2.0;

// One line of the cursor's debug trace.
using Trace = std::function<void(const std::string&)>;
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What the cursor keeps between two groups.
struct History {
    double previousFirst = -1.0;
    double previousLast = -1.0;
};

// Whether the queue holds enough key items for a group in `direction` (1, -1); `reorder` tells
// that reverse-delivered groups came out of order and must be sorted first.
bool Ready(const MediaQueue& queue, int direction, bool* reorder);

// Sorts a reverse-delivered queue into groups, latest first (see docs/halvik.md).
void Reorder(MediaQueue& queue);

// Takes the next group out of a ready queue. `owner` makes the made-up gap item of the reverse
// direction. The next key time is -1 when none is known.
std::vector<MediaItem*> Take(MediaQueue& queue, int direction, MediaItemOwner* owner, double* nextKeyTime,
                             const Trace& trace);

// Spacing inside the group and against the previous one; false (the group released) when the
// group lies more than 2 s on the wrong side of the previous one.
bool Repair(std::vector<MediaItem*>& items, bool isMove, int direction, History& history, const Trace& trace);

enum class Verdict { Accept, Discard, Fail };
// Whether the group found after a seek to `seekTime` is the one to return.
Verdict Judge(std::vector<MediaItem*>& items, double nextKeyTime, double seekTime, int direction, bool lenient,
              History& history, const Trace& trace);

// Audio items up to `upTo` seconds, at most 256; gap starts are dropped.
std::vector<MediaItem*> TakeAudio(MediaQueue& queue, double upTo);

// Takes `item` out of a queue's byte total.
void TakeBytes(MediaQueue& queue, const MediaItem* item);

} // namespace gop
} // namespace Kelta
