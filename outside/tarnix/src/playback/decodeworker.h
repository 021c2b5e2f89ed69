// The decoding of one track on a thread of its own, so that the engine thread that keeps the
// clock never waits for a picture being decoded and the tracks of a controller decode side by
// side. The engine reads the items, makes the units and settles targets; the worker only turns
// units into frames, in the order given.
//
// Work is tagged with a generation (the track's transaction): Restart begins a new one, drops the
// work not yet started, and frames of an older generation never come out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decode/decoder.h"

namespace TNX::Playback {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using Decode::PacketPtr;

// A decoded picture's time: the unit's pts carried through (reordered for B-frames).
inline std::int64_t FrameTicks(const AVFrame* f)
{
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

// Best effort: the calling thread's nice value becomes nice unless it is that low already or the
// process has no right to lower it.
void RaiseNice(int nice);

class DecodeWorker {
public:
    struct Output {
        enum Kind { Frame, Drained, Gov } kind = Frame;
        FramePtr frame; // Frame
        std::vector<FramePtr> frames; // Gov: the run kept, in presentation order
        bool cut = false; // Gov: earlier pictures were not kept
    };
    // Which pictures of a GOV pass are kept, by their time.
    using Keep = std::function<bool(std::int64_t)>;

    // ready runs on the worker thread whenever output is waiting (and when work ends). The
    // thread and the decoder's own threads ask for nice (0: they keep what they inherit).
    explicit DecodeWorker(std::function<void()> ready, int nice = 0);
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    void Restart(std::uint64_t generation);
    // One unit; the decoder is opened (or reopened) for codec when needed.
    void Decode(AVCodecID codec, int threads, PacketPtr unit);
    // The frames still held come out, then a Drained output.
    void Drain();
    // Decodes a whole GOV and keeps the latest maxKept pictures that keep accepts (one Gov output).
    void DecodeGov(AVCodecID codec, int threads, std::shared_ptr<const std::vector<PacketPtr>> units, Keep keep,
                   std::size_t maxKept);

    // Moves the waiting output of the current generation to out, in order.
    void Take(std::deque<Output>* out);
    // Units given and not yet decoded.
    std::size_t Outstanding() const;
    // Work queued or running, or output waiting.
    bool Busy() const;

private:
    struct Job {
        enum Kind { Unit, Drain, Gov } kind = Unit;
        std::uint64_t generation = 0;
        AVCodecID codec = AV_CODEC_ID_NONE;
        int threads = 1;
        PacketPtr unit;
        std::shared_ptr<const std::vector<PacketPtr>> gov;
        Keep keep;
        std::size_t maxKept = 0;
    };

    // Tags the job with the current generation and queues it.
    void Queue(Job job);
    void Run();
    bool Prepare(const Job& job);
    void DecodeUnit(const Job& job, std::vector<Output>* out);
    void DecodeWholeGov(const Job& job, std::vector<Output>* out);
    void ReceiveAll(std::vector<Output>* out);

    std::function<void()> m_ready;
    const int m_nice;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<Job> m_jobs;
    std::deque<Output> m_outputs;
    std::uint64_t m_generation = 0;
    std::size_t m_queuedUnits = 0;
    bool m_running = false;
    bool m_runningUnit = false;
    bool m_stop = false;

    // Worker-thread state.
    Decode::Decoder m_decoder;
    std::uint64_t m_decoderGeneration = 0;

    std::thread m_thread;
};

} // namespace TNX::Playback
