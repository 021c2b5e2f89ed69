/*
 * Runs one decoder on a thread of its own. Callers queue jobs under the mutex; the thread takes
 * them in order, decodes without the lock and publishes the results, which the caller collects
 * with Take after the ready callback. A generation number stamped on each job separates old
 * positions from new ones, both in the decoder and in the output.
 */
#include "playback/decodeworker.h"

#include <sys/resource.h>

#include <cerrno>
#include <utility>

namespace TNX::Playback {

void RaiseNice(int nice)
{
    // getpriority may rightly return -1, so only errno tells a failure. With nice -5, a thread at
    // 0 is changed and one at -10 is left alone.
    errno = 0;
    if (const int now = ::getpriority(PRIO_PROCESS, 0); errno == 0 && now > nice)
        ::setpriority(PRIO_PROCESS, 0, nice);
}

DecodeWorker::DecodeWorker(std::function<void()> ready, int nice) : m_ready(std::move(ready)), m_nice(nice)
{
    m_thread = std::thread([this] { Run(); });
}

DecodeWorker::~DecodeWorker()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so the worker cannot miss it between its check and its sleep. Queued
        // jobs are then abandoned, but a running one finishes and may still call ready before the
        // join returns.
        m_stop = true;
    }
    m_work.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// A job already running is not interrupted: its output is dropped when Run compares generations,
// and until then its unit still counts in Outstanding.
void DecodeWorker::Restart(std::uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    m_generation = generation;
    m_jobs.clear();
    m_outputs.clear();
    m_queuedUnits = 0;
}

void DecodeWorker::Queue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        job.generation = m_generation;
        if (job.kind == Job::Unit)
            ++m_queuedUnits;
        m_jobs.push_back(std::move(job));
    }
    m_work.notify_one();
}

void DecodeWorker::Decode(AVCodecID codec, int threads, PacketPtr unit)
{
    Job job;
    job.kind = Job::Unit;
    job.codec = codec;
    job.threads = threads;
    job.unit = std::move(unit);
    Queue(std::move(job));
}

void DecodeWorker::Drain()
{
    Job job;
    job.kind = Job::Drain;
    Queue(std::move(job));
}

void DecodeWorker::DecodeGov(AVCodecID codec, int threads, std::shared_ptr<const std::vector<PacketPtr>> units,
                             Keep keep, std::size_t maxKept)
{
    Job job;
    job.kind = Job::Gov;
    job.codec = codec;
    job.threads = threads;
    job.gov = std::move(units);
    job.keep = std::move(keep);
    job.maxKept = maxKept;
    Queue(std::move(job));
}

void DecodeWorker::Take(std::deque<Output>* out)
{
    std::lock_guard lock(m_mutex);
    for (auto& o : m_outputs)
        out->push_back(std::move(o));
    m_outputs.clear();
}

std::size_t DecodeWorker::Outstanding() const
{
    std::lock_guard lock(m_mutex);
    // A unit leaves the queue count when it is taken, so the running one is added back: three
    // queued with one taken gives 2 + 1.
    return m_queuedUnits + (m_runningUnit ? 1 : 0);
}

bool DecodeWorker::Busy() const
{
    std::lock_guard lock(m_mutex);
    return m_running || !m_jobs.empty() || !m_outputs.empty();
}

void DecodeWorker::Run()
{
    if (m_nice != 0)
        RaiseNice(m_nice);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            if (m_stop)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_running = true;
            m_runningUnit = job.kind == Job::Unit;
            if (m_runningUnit)
                --m_queuedUnits;
        }
        std::vector<Output> out;
        if (job.generation != m_decoderGeneration) {
            // A new position: nothing of the old one may come out of the decoder.
            m_decoder.Flush();
            m_decoderGeneration = job.generation;
        }
        switch (job.kind) {
        case Job::Unit:
            if (Prepare(job))
                DecodeUnit(job, &out);
            break;
        case Job::Drain: {
            m_decoder.Drain();
            ReceiveAll(&out);
            // A drained decoder accepts no further packets until it is flushed.
            m_decoder.Flush();
            Output drained;
            drained.kind = Output::Drained;
            out.push_back(std::move(drained));
            break;
        }
        case Job::Gov:
            if (Prepare(job))
                DecodeWholeGov(job, &out);
            else
                out.push_back(Output{Output::Gov, nullptr, {}, false});
            break;
        }
        job = Job{}; // units go back to their pool before the engine hears of it
        bool signal = false;
        {
            std::lock_guard lock(m_mutex);
            m_running = false;
            m_runningUnit = false;
            // If Restart moved from 4 to 5 during the decode, this job's output belongs to 4 and
            // is discarded.
            if (m_decoderGeneration == m_generation && !out.empty()) {
                for (auto& o : out)
                    m_outputs.push_back(std::move(o));
                signal = true;
            }
            // An emptied queue is signalled even without output, for instance when a unit produced
            // no picture yet.
            signal = signal || m_jobs.empty();
        }
        // Called without the lock, so the callback may itself call Take or queue work.
        if (signal && m_ready)
            m_ready();
    }
}

bool DecodeWorker::Prepare(const Job& job)
{
    // A different thread count alone does not reopen the decoder.
    if (m_decoder.IsOpen() && m_decoder.Codec() == job.codec)
        return true;
    return m_decoder.Open(job.codec, job.threads);
}

void DecodeWorker::ReceiveAll(std::vector<Output>* out)
{
    FramePtr frame(av_frame_alloc());
    while (frame && m_decoder.Receive(frame.get())) {
        Output o;
        o.kind = Output::Frame;
        o.frame = std::move(frame);
        out->push_back(std::move(o));
        // The filled frame was moved into the output, so each picture needs a new one; a failed
        // allocation ends the loop.
        frame.reset(av_frame_alloc());
    }
}

void DecodeWorker::DecodeUnit(const Job& job, std::vector<Output>* out)
{
    if (m_decoder.Send(job.unit.get()))
        ReceiveAll(out);
}

void DecodeWorker::DecodeWholeGov(const Job& job, std::vector<Output>* out)
{
    Output result;
    result.kind = Output::Gov;
    std::deque<FramePtr> kept;
    FramePtr frame(av_frame_alloc());
    auto take = [&] {
        while (frame && m_decoder.Receive(frame.get())) {
            if (!job.keep || !job.keep(FrameTicks(frame.get())))
                continue;
            // Pictures come out in presentation order: the run kept is the latest accepted.
            kept.push_back(std::move(frame));
            frame.reset(av_frame_alloc());
            // With maxKept 2 and accepted times 10, 20 and 30, the picture at 10 is dropped and
            // cut is set.
            if (kept.size() > job.maxKept) {
                kept.pop_front();
                result.cut = true;
            }
        }
    };
    // The decoder holds nothing here: a new generation was flushed by Run, the pass before in
    // this one ended flushed, and a generation decodes either units or GOVs, never both.
    for (const auto& unit : *job.gov)
        if (m_decoder.Send(unit.get()))
            take();
    // Brings out the pictures still held back for reordering, which the loop above could not
    // receive.
    m_decoder.Drain();
    take();
    m_decoder.Flush();
    for (auto& f : kept)
        result.frames.push_back(std::move(f));
    out->push_back(std::move(result));
}

} // namespace TNX::Playback
