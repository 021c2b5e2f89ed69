// Media items and captured traces for the tests of items, cursors and the monitor.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halvik/replay/mediaitem.h"
#include "kelta/log.h"

namespace replaytest {

// Collects the log lines that a TraceSink writes and a test reads. The lock is taken on both
// sides, so lines may arrive from other threads.
struct Traces {
    struct Line {
        std::string method, category, message;
        int level;
    };
    std::mutex lock;
    std::vector<Line> lines;

    // Looks for `part` anywhere in a message; method and category are not searched.
    bool has(const std::string& part)
    {
        std::lock_guard g(lock);
        for (const auto& l : lines)
            if (l.message.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Counts lines, not occurrences: a message that holds `part` twice still adds 1.
    int count(const std::string& part)
    {
        std::lock_guard g(lock);
        int n = 0;
        for (const auto& l : lines)
            n += l.message.find(part) != std::string::npos;
        return n;
    }
    void clear()
    {
        std::lock_guard g(lock);
        lines.clear();
    }
};

// Writes to a Traces it does not own, which has to outlive the sink. The first argument of a log
// call is dropped.
struct TraceSink : Kelta::ILogSink {
    Traces* traces;
    explicit TraceSink(Traces* t) : traces(t) {}
    void LogMessage(const std::string&, const std::string& method, const std::string& category, int level,
                    const std::string& message) override
    {
        std::lock_guard g(traces->lock);
        traces->lines.push_back({method, category, message, level});
    }
};

// Routes the module log into `traces` for the life of the object.
class CaptureLog {
public:
    explicit CaptureLog(Traces* traces)
    {
        Kelta::ModuleLog::release();
        // The factory keeps only the pointer, so `traces` must live at least as long as this
        // object.
        Kelta::ModuleLog::setSinkFactory([traces] { return std::make_unique<TraceSink>(traces); });
    }
    ~CaptureLog()
    {
        // The log is released before the factory is cleared, in the same order as in the
        // constructor.
        Kelta::ModuleLog::release();
        Kelta::ModuleLog::setSinkFactory(nullptr);
    }
};

// A frame of `size` bytes, byte i holding (i + seed) & 0xFF.
inline qenmm::rtp::FramePtr MakeFrame(std::uint32_t coding, std::uint32_t kind, std::uint64_t size,
                                      std::uint8_t seed = 0)
{
    auto frame = std::make_unique<qenmm::rtp::Frame>();
    frame->coding = coding;
    frame->kind = kind;
    std::vector<std::uint8_t> bytes(4096);
    // Fills the frame in pieces of at most 4096 bytes: a size of 10000 is appended as 4096, 4096
    // and 1808. Adding `done` carries the pattern on across the pieces. A size of 0 appends
    // nothing.
    for (std::uint64_t done = 0; done < size;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes.size(), size - done));
        for (std::uint32_t i = 0; i < n; ++i)
            bytes[i] = static_cast<std::uint8_t>(done + i + seed);
        qenlib::MemoryBlockPool::instance().append(frame->data, bytes.data(), n);
        done += n;
    }
    return frame;
}

// A video item at `time` seconds (an H.264 frame; key when `key`).
inline Kelta::MediaItem* VideoItem(Kelta::MediaItemOwner* owner, double time, bool key, std::uint64_t size = 100)
{
    Kelta::MediaItem* item = Kelta::MediaItem::create(owner);
    item->frame = MakeFrame(2, key ? qenmm::rtp::kKindIntra : qenmm::rtp::kKindPredicted, size,
                            static_cast<std::uint8_t>(time * 100));
    // Milliseconds; adding 0.5 before the cut rounds to the nearest one, so 20.04 s gives 20040
    // even if the product falls just below it.
    item->frame->timestamp = static_cast<std::uint64_t>(time * 1000 + 0.5);
    item->time = time;
    return item;
}

} // namespace replaytest
