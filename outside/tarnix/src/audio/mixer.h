// The audio receiver's mixer: decoded audio of several streams, each at its own gain, summed by
// device time into one mono 16-bit signal at the output's rate (libswresample converts each
// stream). Samples are handed out once every stream still delivering has reached them; a stream
// more than half a second behind the others no longer holds them back.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/base/types.h"

extern "C" {
struct AVFrame;
struct SwrContext;
}

namespace TNX::Audio {

class Mixer {
public:
    explicit Mixer(int rate);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    int Rate() const { return m_rate; }
    int AddStream();
    void RemoveStream(int id);
    // Audio of stream id starting at its device time (UTC DATE), scaled by gain (1: as decoded).
    // Frames that the stream cannot convert are skipped.
    void Add(int id, const AVFrame* frame, DATE time, double gain);
    // The samples ready now (all buffered ones with flush), removed from the mixer.
    std::vector<std::int16_t> Take(bool flush = false);

private:
    struct Stream {
        SwrContext* swr = nullptr;
        int inRate = 0;
        int inFormat = -1;
        std::uint64_t inLayout = 0;
        std::int64_t end = -1; // sample index after its last one; -1 before the first
    };
    std::int64_t IndexOf(DATE time) const;
    bool Convert(Stream& s, const AVFrame* frame, std::vector<std::int16_t>* out);

    const int m_rate;
    int m_nextId = 1;
    std::map<int, Stream> m_streams;
    bool m_anchored = false;
    DATE m_anchor = 0; // device time of sample index m_anchorIndex
    std::int64_t m_anchorIndex = 0;
    std::int64_t m_base = 0; // index of m_sum.front()
    std::deque<std::int32_t> m_sum;
};

// Where mixed samples go: Qt Multimedia's sink in the program, a capture in tests.
class Output {
public:
    virtual ~Output() = default;
    virtual int Rate() const = 0;
    // Called from the engine threads, one call at a time.
    virtual void Write(std::vector<std::int16_t> samples) = 0;
};

// The default audio output device through QAudioSink; null when the machine has none.
std::shared_ptr<Output> OpenDefaultOutput();
// Whether the machine has an audio output device.
bool HasAudioOutput();

} // namespace TNX::Audio
