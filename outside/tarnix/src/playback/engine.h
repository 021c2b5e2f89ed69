// The playback engine behind a playback controller: one thread that drives the replay streams of
// the controller's sessions (time, rate, mode, MoveTo, Next) and presents the frames on a
// monotonic clock to the consumers attached to their data streams; each stream decodes on a
// thread of its own (DecodeWorker).
//
// Times inside the engine are 100 ns counts since 2000-01-01 (the replay streams' DATE values
// converted once), so that frame times compare exactly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ticks.h"
#include "platform/com/ptr.h"
#include "playback/consumer.h"
#include "playback/decodeworker.h"
#include "playback/keyframedecision.h"
#include "tarnix/media.h"

namespace TNX::Playback {

using Core::DateFromTicks;
using Core::Ticks;
using Core::TicksFromDate;

// One replay stream the engine is to drive: the data stream it came from identifies it.
struct StreamSource {
    CComPtr<IUnknown> key; // the data stream's IUnknown
    CComPtr<IDataStream> dataStream;
    CComPtr<IOpenReplayStream> replay;
    // Video: the media information that goes with the pictures (the data stream's stream 1),
    // when the device has one.
    CComPtr<IOpenReplayStream> information;
    // Video: the VCA metadata recorded with the pictures (stream 2), when the device has it.
    CComPtr<IOpenReplayStream> metadata;
    bool video = true;
};

// Stops a source's replay streams.
void StopStreaming(const StreamSource& source);

class Engine {
public:
    // onDisplayTime runs on the engine thread whenever the picture on display changes.
    // onRetired receives the streams the engine no longer drives: the owner stops and releases
    // them on its own thread, since a replay stream may hold the last reference to the
    // controller that owns this engine.
    Engine(std::function<void(DATE)> onDisplayTime, std::function<void(std::vector<StreamSource>)> onRetired);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The streams to drive from now on; streams no longer listed are stopped (StopStreaming),
    // new ones start at the current display time.
    void SetStreams(std::vector<StreamSource> streams);
    // Signed rate in percent of real time; 0 pauses on the picture on display.
    void Play(LONG rate);
    void Seek(DATE time);
    // One picture forward (> 0) or back (< 0) on the stream (null: the first video stream);
    // pauses first.
    void Step(IUnknown* streamKey, LONG frames);
    // The time of the picture on display; the seek target until its picture is shown; 0 before
    // anything is known.
    DATE DisplayTime() const;
    LONG Rate() const { return m_rate.load(); }

    void Attach(IUnknown* streamKey, IFrameConsumer* consumer);
    void Detach(IUnknown* streamKey);
    // Every picture as soon as it is decoded, without the clock (benchmarks, frame-exact checks).
    void SetUnpaced(bool unpaced);
    void Statistics(std::uint64_t* presented, std::uint64_t* dropped, bool* keyOnly) const;
    // Waits until the engine has handled every command given so far and has nothing left to
    // decode for a paused picture (tests).
    bool WaitIdle(int timeoutMs);

private:
    struct SideItems;
    struct Track;
    struct Command;
    using Clock = std::chrono::steady_clock;

    void Give(std::unique_ptr<Command> command);
    void Run();
    // The calling thread's priority for keeping the clock.
    static void RaisePriority();
    // A decoding thread has output or finished its work.
    void Signal();
    void Apply(Command& command);
    // Reads items, hands them to the decoding threads and presents; returns true when there is
    // more to do right now. wake is the next time a frame falls due (Clock::time_point::max()
    // for none); decoding says whether a decoding thread still has work.
    bool Work(Clock::time_point* wake, bool* decoding);

    void Reposition(Track& track, Ticks at, int targetKind, bool reverse);
    // Reads again in the direction given from where the track stands: the position whose
    // picture is still looked for, else the picture shown.
    void Resume(Track& track, bool reverse);
    // A video track still looks for the picture of its position.
    bool Seeking() const;
    // Takes the track's decoded output; true when there was any.
    bool Collect(Track& track);
    // Playing on the clock: presents the latest of the track's pictures due at `now`; the earlier
    // ones due are dropped (video) or presented (audio).
    void PresentDue(Track& track, Clock::time_point now, bool reverse);
    bool Fill(Track& track, bool reverse);
    void Ended(Track& track, bool reverse);
    void Consume(Track& track, IOpenStreamItems* items, bool reverse);
    void HandleMedia(Track& track, IStreamItem* item, const GUID& coding, Ticks time, bool key, bool reverse);
    void CompleteGov(Track& track);
    void Deliver(Track& track, FramePtr frame);
    void FinishTarget(Track& track);
    void EndOfStream(Track& track, bool reverse);
    void StartGovPass(Track& track);
    void GovDone(Track& track, DecodeWorker::Output& result);
    void Present(Track& track, AVFrame* frame);
    // Reads the track's information and metadata streams until they hold what is in force at `at`.
    void ReadSides(Track& track, Ticks at);
    void ReadSide(Track& track, SideItems& side, Ticks at);
    // Hands the consumer the information and metadata in force for a picture at `at`, when
    // they changed.
    void PresentSides(Track& track, IFrameConsumer* consumer, Ticks at);
    void PresentSide(Track& track, SideItems& side, IFrameConsumer* consumer, Ticks at);
    static IOpenReplayStream* SideStream(const Track& track, const SideItems& side);
    void Follow(Ticks shown, const Track& leader);
    Ticks ClockNow(Clock::time_point now) const;
    // When a picture of that time falls due on the clock (playing).
    Clock::time_point DueAt(Ticks at) const;
    // Seconds since the engine began, for the key-frame decision.
    double Seconds(Clock::time_point at) const;
    // DisplayTime in ticks (DATE 0 before anything is known).
    Ticks ShownTicks() const;
    Track* Master();
    void UpdateKeyOnly(Clock::time_point now);
    bool Reverse() const { return m_rate.load() < 0; }
    // Under m_consumerMutex.
    IFrameConsumer* ConsumerOf(const Track& track) const;

    std::function<void(DATE)> m_onDisplayTime;
    std::function<void(std::vector<StreamSource>)> m_onRetired;

    mutable std::mutex m_mutex; // commands, consumers, idle state
    std::condition_variable m_wake;
    std::condition_variable m_idleChanged;
    std::deque<std::unique_ptr<Command>> m_commands;
    bool m_stop = false;
    bool m_signalled = false;
    bool m_idle = true;
    std::uint64_t m_commandsGiven = 0;
    std::uint64_t m_commandsDone = 0;

    // Engine-thread state.
    std::vector<std::unique_ptr<Track>> m_tracks;
    std::atomic<LONG> m_rate{0};
    Ticks m_anchorTicks = 0;
    Clock::time_point m_anchorWall{};
    bool m_anchorPending = true;
    bool m_keyOnly = false;
    KeyFrameDecision m_decision;
    const Clock::time_point m_epoch = Clock::now();
    std::uint64_t m_nextTransaction = 1;

    std::atomic<Ticks> m_displayTicks{0};
    std::atomic<bool> m_displayKnown{false};
    // A seek names the display time at once; a picture of an earlier position that the engine
    // thread shows before it takes the seek up must not overwrite it. Guards the counts and
    // each write of the display time.
    std::mutex m_displayMutex;
    std::uint64_t m_seeksGiven = 0;
    std::uint64_t m_seeksApplied = 0;
    std::atomic<bool> m_unpaced{false};
    std::atomic<std::uint64_t> m_presented{0};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<bool> m_keyOnlyShown{false};

    // Held while a consumer is called, so that Detach can promise no further call once it
    // returns. The engine's own: the engines of other tiles never wait for it.
    std::mutex m_consumerMutex;
    std::map<IUnknown*, IFrameConsumer*> m_consumers; // under m_consumerMutex

    std::thread m_thread;
};

} // namespace TNX::Playback
