/*
 * Turns a queue of incoming video items into whole groups, each led by a key item or gap marker,
 * and hands out queued audio up to a time limit. Ready tells whether a group can be cut and
 * whether Reorder must first sort a reverse queue. Take then cuts the group, Repair makes its
 * timestamps increase and keeps it clear of the previous group, and Judge decides whether it
 * answers a seek. Repair and Judge share the History, which holds the bounds of the last group let
 * through. Items leaving a queue keep their reference: it goes to the result or is released here.
 */
#include "gop.h"

#include <cstdarg>
#include <cstdio>
#include <map>

#include "datastream.h"

namespace Kelta::gop {

std::string Format(const char* format, ...)
{
    // Longer text is cut to 511 characters; vsnprintf still terminates it.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Must run before the item is released, since it reads the item's size. The total stops at zero
// because an unsigned subtraction would wrap to a huge value.
void TakeBytes(MediaQueue& queue, const MediaItem* item)
{
    const std::uint64_t n = item->dataSize();
    queue.bytes = queue.bytes > n ? queue.bytes - n : 0;
}

// A group counts as complete once the key item after it has arrived, so two key items are needed.
// In reverse, a gap start in front raises that to three, because Take looks behind the marker for
// a second key item to place the gap's far end.
bool Ready(const MediaQueue& queue, int direction, bool* reorder)
{
    *reorder = false;
    const auto& q = queue.items;
    if (q.empty())
        return false;
    const int needed = direction < 0 && q.front()->isGapStart() ? 3 : 2;
    int counted = 0;
    double lastCounted = 1e30;
    bool marked = false;
    for (const MediaItem* item : q) {
        // A lone item at the recording's edge is ready by itself: no further key item will follow
        // it in this direction.
        if (q.size() == 1 && ((direction < 0 && item->recordingStart) || (direction > 0 && item->recordingEnd)))
            return true;
        if (!item->isKeyItem())
            continue;
        if (direction > 0) {
            ++counted;
        } else {
            // Reverse groups should arrive with falling key times. A key item that rises beyond
            // the slack isn't counted but asks for reordering: keys 10, 12, 8 count 10 and 8 and
            // set the flag for 12.
            const double slack = item->recordingStart || item->isGapStart() ? 1.01 : 0.01;
            if (counted == 0 || item->time < lastCounted + slack) {
                ++counted;
                lastCounted = item->time;
            } else {
                marked = true;
            }
        }
        if (counted >= needed) {
            *reorder = marked;
            return true;
        }
    }
    return false;
}

// Sorts the groups by descending key time but leaves the last one at the tail, so that items
// queued later still follow their own key item. Keys 10, 12, 8 come out as 12, 10, 8.
void Reorder(MediaQueue& queue)
{
    std::deque<MediaItem*> all;
    all.swap(queue.items);
    // Map nodes don't move on insertion, so the pointer to the current group stays valid while
    // others are added.
    std::map<double, std::vector<MediaItem*>> gops;
    std::vector<MediaItem*>* current = nullptr;
    double currentKey = 0;
    bool grouping = true;
    bool rise = false;
    double lastKey = 1e30;
    for (MediaItem* item : all) {
        if (grouping && item->isKeyItem()) {
            if (gops.count(item->time)) {
                // A second group with the same key time is dropped whole, as are items ahead of
                // the first key item.
                current = nullptr;
            } else {
                current = &gops[item->time];
                currentKey = item->time;
            }
            if (item->time >= lastKey + kMinSpacing) {
                rise = true;
            } else {
                lastKey = item->time;
                // The first fall after a rise ends the sorting: everything from here on stays in
                // arrival order behind this key item.
                if (rise)
                    grouping = false;
            }
        }
        if (current) {
            current->push_back(item);
        } else {
            TakeBytes(queue, item);
            item->release();
        }
    }
    for (auto it = gops.rbegin(); it != gops.rend(); ++it) {
        if (current && it->first == currentKey)
            continue;
        queue.items.insert(queue.items.end(), it->second.begin(), it->second.end());
    }
    if (current)
        queue.items.insert(queue.items.end(), current->begin(), current->end());
}

// Cuts one group from the front; the caller gets one reference per item. The next key time is -1
// when unknown and is filled in only for forward.
std::vector<MediaItem*> Take(MediaQueue& queue, int direction, MediaItemOwner* owner, double* nextKeyTime,
                             const Trace& trace)
{
    std::vector<MediaItem*> out;
    *nextKeyTime = -1.0;
    auto& q = queue.items;
    auto pop = [&] {
        MediaItem* item = q.front();
        q.pop_front();
        TakeBytes(queue, item);
        return item;
    };
    if (q.size() == 1 && ((direction > 0 && q.front()->recordingEnd) || (direction < 0 && q.front()->recordingStart))) {
        out.push_back(pop());
        // A very large next key time lets Judge treat seek times after the last item as enclosed.
        if (direction > 0)
            *nextKeyTime = 4294967295.0;
        return out;
    }
    // The last item is never taken here, so a group ends at the marker or key item behind it.
    while (q.size() > 1) {
        MediaItem* front = q.front();
        if (front->isGapStart()) {
            if (!out.empty())
                break;
            if (direction < 0) {
                // The gap's far end: just after the last item of the group queued behind the
                // gap start, that is before the second key item after it.
                double end = front->time;
                int keys = 0;
                for (std::size_t i = 1; i < q.size(); ++i) {
                    if (q[i]->isKeyItem() && ++keys == 2) {
                        end = q[i - 1]->time;
                        break;
                    }
                    end = q[i]->time;
                }
                // The made item goes ahead of the gap start, so the pair runs in ascending time.
                // It was never queued, so no bytes are subtracted for it.
                MediaItem* made = MediaItem::create(owner);
                made->keyOverride = true;
                made->eventFlags = MediaItem::kGapStart;
                made->recordingStart = front->recordingStart;
                made->recordingEnd = front->recordingEnd;
                made->timezoneOffset = front->timezoneOffset;
                made->time = end + kMinSpacing;
                out.push_back(made);
            }
            out.push_back(pop());
            break;
        }
        if (front->isKeyItem() && !out.empty())
            break;
        // Without its key item it can't start a group. This also clears the rest of a group that
        // was cut at kMaxGop.
        if (!front->isKeyItem() && out.empty()) {
            trace(Format("Video: Discarding a leading P frame with timestamp %f", front->time));
            pop()->release();
            continue;
        }
        out.push_back(pop());
        if (out.size() == kMaxGop) {
            trace(Format("Video: Maximum supported GOP length of %d reached", static_cast<int>(kMaxGop)));
            break;
        }
    }
    if (direction > 0)
        for (const MediaItem* item : q)
            if (item->isKeyItem()) {
                *nextKeyTime = item->time;
                break;
            }
    return out;
}

// Returns false only when the group was discarded; its items are then released and the history
// stays as it was, so the next group is compared with the last one kept.
bool Repair(std::vector<MediaItem*>& items, bool isMove, int direction, History& history, const Trace& trace)
{
    if (items.empty())
        return true;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const double before = items[i - 1]->time;
        // The predecessor may itself just have been raised, so a run of equal times spreads out
        // step by step. The 1e-9 keeps rounding from flagging items spaced exactly right.
        if (items[i]->time < before + kMinSpacing - 1e-9) {
            trace(Format("Video: Timing violation in GOP, media item timestamp %f is not more than %dms after "
                         "predecessor timestamp %f",
                         items[i]->time, 10, before));
            trace(Format("Video: Correcting media item timestamp from %f to %f", items[i]->time, before + kMinSpacing));
            items[i]->time = before + kMinSpacing;
        }
    }
    const double first = items.front()->time;
    const double last = items.back()->time;
    // Only moves are compared with the previous group, since a seek may land anywhere. A negative
    // history value means there is no previous group.
    if (isMove && direction > 0 && history.previousLast >= 0 && first < history.previousLast + kMinSpacing - 1e-9) {
        trace(Format("Video: Timing violation in forward direction, next GOP first media item timestamp %f is not "
                     "more than %dms after last timestamp %f of previous GOP",
                     first, 10, history.previousLast));
        // With a previous last time of 10.0 and a first time of 9.5, the whole group moves later
        // by 0.5 plus the spacing, which keeps its inner distances.
        const double shift = history.previousLast + kMinSpacing - first;
        if (shift > kMaxShift) {
            trace(Format("Video: Timing violation in forward direction, next GOP start timestamp %f is more than "
                         "2000ms before last timestamp %f of previous GOP, discarding whole GOP",
                         first, history.previousLast));
            ReleaseItems(items);
            return false;
        }
        trace(Format("Video: Correcting timing violation in forward direction by shifting the whole GOP by %fms",
                     shift * 1000.0));
        for (MediaItem* item : items)
            item->time += shift;
    } else if (isMove && direction < 0 && history.previousFirst >= 0 &&
               last > history.previousFirst - kMinSpacing + 1e-9) {
        trace(Format("Video: Timing violation in reverse direction, next GOP last media item timestamp %f is not "
                     "more than %dms before first timestamp %f of previous GOP",
                     last, 10, history.previousFirst));
        // Negative here: the group must end before the previous one began, so it moves earlier.
        const double shift = history.previousFirst - kMinSpacing - last;
        if (shift < -kMaxShift) {
            trace(Format("Video: Timing violation in reverse direction, next GOP end timestamp %f is more than "
                         "2000ms after first timestamp %f of previous GOP, discarding whole GOP",
                         last, history.previousFirst));
            ReleaseItems(items);
            return false;
        }
        trace(Format("Video: Correcting timing violation in reverse direction by shifting the whole GOP by %fms",
                     shift * 1000.0));
        for (MediaItem* item : items)
            item->time += shift;
    }
    // Read after any shift, so the history holds the times actually handed out.
    history.previousFirst = items.front()->time;
    history.previousLast = items.back()->time;
    return true;
}

// Discard means the group lies short of the target and leaves the items with the caller; Fail has
// already released them. Seeking forward to 5, a group from 4 with next key 6 is accepted, one
// from 3 with next key 4 is discarded, and one from 5.5 fails unless lenient.
Verdict Judge(std::vector<MediaItem*>& items, double nextKeyTime, double x, int direction, bool lenient,
              History& history, const Trace& trace)
{
    if (items.empty())
        return Verdict::Discard;
    if (direction > 0) {
        const double m = items.front()->time;
        const double k = nextKeyTime;
        if (m < x && x <= k) {
            trace(Format("Video: Accepting returned GOP because seek time %f is enclosed", x));
            return Verdict::Accept;
        }
        if (x > 0.1) {
            if (x < m - 0.02) {
                if (lenient) {
                    trace(Format("Video: Accepting returned GOP after a seek to %f because the start of the GOP (%f) "
                                 "is already later",
                                 x, m));
                    return Verdict::Accept;
                }
                trace(Format("Video: Failed to get correct GOP after a seek to %f because the start of the next GOP "
                             "(%f) is already later",
                             x, m));
                ReleaseItems(items);
                return Verdict::Fail;
            }
            if (x <= m) {
                trace(Format("Video: Accepting returned GOP because seek time %f is almost enclosed", x));
                return Verdict::Accept;
            }
        } else if (m < 0.1) {
            trace(Format("Video: Accepting returned GOP because seek time %f is almost enclosed", x));
            return Verdict::Accept;
        }
        return Verdict::Discard;
    }
    MediaItem* first = items.front();
    if (first->isGapStart()) {
        // The gap's end is stretched to just past the seek time, so that the seek falls inside the
        // gap. The history follows the changed time.
        const double t = x + kMinSpacing;
        if (first->recordingStart) {
            if (t > first->time) {
                trace(Format("Video: Correcting returned recording start time from %f to %f to enclose seek time %f",
                             first->time, t, x));
                first->time = t;
                history.previousLast = t;
            }
            // Nothing earlier exists, so the recording's start is accepted even for a seek before
            // it.
            return Verdict::Accept;
        }
        if (items.size() > 1 && t > items[1]->time) {
            trace(Format("Video: Correcting returned gap end time from %f to %f to enclose seek time %f",
                         items[1]->time, t, x));
            items[1]->time = t;
            history.previousLast = t;
        }
    }
    // A group starting exactly at the seek time doesn't pass; reverse wants one that starts
    // earlier.
    if (x > first->time) {
        trace(
            Format("Video: Accepting returned GOP because seek time %f is after first GOP item at %f", x, first->time));
        return Verdict::Accept;
    }
    return Verdict::Discard;
}

// Stops at the first item later than the limit, which stays queued with all behind it. Gap markers
// are released and don't count towards the kMaxGop cap.
std::vector<MediaItem*> TakeAudio(MediaQueue& queue, double upTo)
{
    std::vector<MediaItem*> out;
    auto& q = queue.items;
    while (!q.empty() && q.front()->time <= upTo && out.size() < kMaxGop) {
        MediaItem* item = q.front();
        q.pop_front();
        TakeBytes(queue, item);
        if (item->isGapStart())
            item->release();
        else
            out.push_back(item);
    }
    return out;
}

} // namespace Kelta::gop
