#include "playback/engine.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "decode/decoder.h"
#include "platform/com/activation.h"
#include "playback/decodeworker.h"
#include "tarnix/plugin.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace TNX::Playback {

namespace {
constexpr Ticks kNoTicks = std::numeric_limits<Ticks>::min();

// How far ahead a track decodes (pictures waiting plus units given to its decoding thread):
// enough to keep the decoder's frame threads busy and hide a slow picture, little enough to
// stay small. Each picture held is a whole decoded frame (3 MB at 1080p).
constexpr std::size_t kVideoAhead = 6;
constexpr std::size_t kAudioAhead = 24;
constexpr LONG kItemsPerNext = 8;
// A stream with nothing ready yet (S_FALSE and no items) is asked again after this.
constexpr auto kNotYetRetry = std::chrono::milliseconds(20);
// Reverse play keeps at most this many pictures of a GOV at once; a longer GOV is decoded in
// several passes, each keeping the next earlier run.
constexpr std::size_t kMaxGovFrames = 32;
// Reverse play reads the next earlier GOV while the one before it is decoded.
constexpr std::size_t kGovsAhead = 2;
// Play starts once every video track has this many pictures decoded (or all it will give), or
// after kAnchorWait with some.
constexpr std::size_t kPreroll = 4;
constexpr auto kAnchorWait = std::chrono::milliseconds(500);
// Libavcodec threads per picture stream, besides the track's own decoding thread. Each frame
// thread keeps a picture in flight and a decoder context of its own; two keep a 1080p25 stream
// well ahead of the clock, and four tracks at once still fit the machine.
constexpr int kDecodeThreads = 2;
// The engine thread keeps the pictures' clock: on a machine busy with other programs a late
// wake-up drops a picture. A nice value orders threads only within the process's scheduling
// group, and a wake-up 80 ms late was seen with four tracks 300 ms ahead of the clock; so the
// thread asks for the lowest real-time round-robin priority (it sleeps between pictures and
// costs no more CPU), else for the priority the program's user-interface thread asks for.
constexpr int kEngineRealTime = 1;
constexpr int kEngineNice = -5;

enum TargetKind { kNone, kAtOrBefore, kFirstAfter, kLastBefore };
// A time given as DATE is good to about a microsecond; a picture this close to a target time
// is the picture at that time.
constexpr Ticks kSameTime = 1'000;
// A picture waits for at most this many batches of its information stream: a stream that gives
// little (a damaged stretch) must not hold the pictures up.
constexpr int kInformationBatches = 16;

} // namespace

// What a video track reads beside its pictures (a stream of media information or of VCA
// metadata): its items by time, read a little ahead of the pictures; what the pictures still to
// come cannot need is let go once a picture is shown.
struct Engine::SideItems {
    const GUID* coding;
    std::map<Ticks, CComPtr<IBuffer>> items;
    bool ended = true;
    Ticks high = kNoTicks; // forward: the latest time read
    // Reverse: GOVs come latest first, the items of each in their own order; everything from
    // settled on has been read, govLow is the earliest time of the GOV being read.
    Ticks settled = kNoTicks;
    Ticks govLow = kNoTicks;
    Ticks shown = kNoTicks; // the item last handed to the consumer
};

struct Engine::Track {
    StreamSource source;
    Decode::PacketPool units;
    std::unique_ptr<DecodeWorker> worker; // ends first: it may still hold units
    GUID coding{};
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::deque<FramePtr> ready; // in presentation order
    FramePtr candidate; // the best picture so far for an open target
    int targetKind = kNone;
    Ticks target = 0;
    bool presentPending = false;
    bool ended = false;
    bool active = false; // audio: pulled only while playing forward at normal speed
    bool notYet = false; // the stream had nothing ready the last time it was asked
    bool reverse = false; // reading backwards since the last reposition
    bool fellBack = false; // this position already turned round to find a picture
    bool fresh = false; // nothing presented since the last reposition
    bool located = false; // the last reposition looks for the picture at or before a time
    bool shownEarly = false; // that picture was shown before the clock started
    bool sent = false; // units given to the decoder since the last reposition
    bool draining = false; // at the end forward: waiting for the decoder's last pictures
    bool passing = false; // reverse: the first complete GOV is being decoded
    std::uint64_t transaction = 0;
    Ticks lastShown = kNoTicks;

    // Reverse play: the GOV being collected, and complete GOVs waiting for their passes.
    struct Gov {
        std::shared_ptr<const std::vector<PacketPtr>> units;
        Ticks limit = std::numeric_limits<Ticks>::max(); // the next pass keeps pictures before it
    };
    std::vector<PacketPtr> collecting;
    std::deque<Gov> complete;

    // Video: the media information and the VCA metadata, each by its time.
    SideItems info{&CodingTypeMediaItemInfo};
    SideItems metadata{&CodingTypeZlmMetadata};
};

void StopStreaming(const StreamSource& source)
{
    if (source.replay)
        source.replay->StopStreaming();
    if (source.information)
        source.information->StopStreaming();
    if (source.metadata)
        source.metadata->StopStreaming();
}

struct Engine::Command {
    enum Kind { Streams, Play, Seek, Step, Unpaced } kind;
    std::vector<StreamSource> streams;
    LONG rate = 0;
    Ticks time = 0;
    CComPtr<IUnknown> key;
};

Engine::Engine(std::function<void(DATE)> onDisplayTime, std::function<void(std::vector<StreamSource>)> onRetired)
    : m_onDisplayTime(std::move(onDisplayTime)), m_onRetired(std::move(onRetired))
{
    m_thread = std::thread([this] { Run(); });
}

Engine::~Engine()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    for (auto& t : m_tracks)
        StopStreaming(t->source);
    m_tracks.clear(); // the decoding threads end while the engine can still hear from them
}

void Engine::Signal()
{
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    m_wake.notify_all();
}

void Engine::Give(std::unique_ptr<Command> command)
{
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
        ++m_commandsGiven;
        m_idle = false;
    }
    m_wake.notify_all();
}

void Engine::SetStreams(std::vector<StreamSource> streams)
{
    auto c = std::make_unique<Command>();
    c->kind = Command::Streams;
    c->streams = std::move(streams);
    Give(std::move(c));
}

void Engine::Play(LONG rate)
{
    auto c = std::make_unique<Command>();
    c->kind = Command::Play;
    c->rate = rate;
    Give(std::move(c));
}

void Engine::Seek(DATE time)
{
    const Ticks t = TicksFromDate(time);
    // The target is what the display time reads until its picture arrives: a video replay
    // stream positions on the earlier (forward) or later (reverse) of its playback time and
    // the controller's display time, so both must name the target.
    {
        std::lock_guard display(m_displayMutex);
        m_displayTicks.store(t);
        m_displayKnown.store(true);
        ++m_seeksGiven;
    }
    auto c = std::make_unique<Command>();
    c->kind = Command::Seek;
    c->time = t;
    Give(std::move(c));
}

void Engine::Step(IUnknown* streamKey, LONG frames)
{
    auto c = std::make_unique<Command>();
    c->kind = Command::Step;
    c->key = streamKey;
    c->rate = frames;
    Give(std::move(c));
}

void Engine::SetUnpaced(bool unpaced)
{
    auto c = std::make_unique<Command>();
    c->kind = Command::Unpaced;
    c->rate = unpaced ? 1 : 0;
    Give(std::move(c));
}

DATE Engine::DisplayTime() const
{
    return m_displayKnown.load() ? DateFromTicks(m_displayTicks.load()) : 0.0;
}

void Engine::Attach(IUnknown* streamKey, IFrameConsumer* consumer)
{
    std::lock_guard presenting(m_consumerMutex);
    m_consumers[streamKey] = consumer;
}

void Engine::Detach(IUnknown* streamKey)
{
    std::lock_guard presenting(m_consumerMutex);
    m_consumers.erase(streamKey);
}

IFrameConsumer* Engine::ConsumerOf(const Track& t) const
{
    const auto it = m_consumers.find(t.source.key.p);
    return it == m_consumers.end() ? nullptr : it->second;
}

void Engine::Statistics(std::uint64_t* presented, std::uint64_t* dropped, bool* keyOnly) const
{
    if (presented)
        *presented = m_presented.load();
    if (dropped)
        *dropped = m_dropped.load();
    if (keyOnly)
        *keyOnly = m_keyOnlyShown.load();
}

bool Engine::WaitIdle(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_idleChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_idle && m_commandsDone == m_commandsGiven; });
}

// ---- The thread --------------------------------------------------------------------------------

// Best effort: without the right to either, the thread keeps its priority; a higher nice value
// already given stays. The threads this one starts do not inherit the real-time class (decoding
// must not starve the rest of the machine); they ask for the nice value themselves.
void Engine::RaisePriority()
{
    sched_param param{};
    param.sched_priority = kEngineRealTime;
    if (::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
        return;
    RaiseNice(kEngineNice);
}

void Engine::Run()
{
    RaisePriority();
    Clock::time_point wake = Clock::time_point::max();
    bool more = false;
    bool decoding = false;
    for (;;) {
        std::deque<std::unique_ptr<Command>> commands;
        {
            std::unique_lock lock(m_mutex);
            if (!more && m_commands.empty() && !m_stop && !m_signalled) {
                if (!decoding) {
                    m_idle = true;
                    m_idleChanged.notify_all();
                }
                const auto woken = [&] { return m_stop || !m_commands.empty() || m_signalled; };
                if (wake == Clock::time_point::max())
                    m_wake.wait(lock, woken);
                else
                    m_wake.wait_until(lock, wake, woken);
            }
            if (m_stop)
                break;
            commands.swap(m_commands);
            m_signalled = false;
            m_idle = false;
        }
        for (auto& c : commands)
            Apply(*c);
        if (!commands.empty()) {
            std::lock_guard lock(m_mutex);
            m_commandsDone += commands.size();
        }
        more = Work(&wake, &decoding);
    }
    std::lock_guard lock(m_mutex);
    m_idle = true;
    m_idleChanged.notify_all();
}

Engine::Track* Engine::Master()
{
    for (auto& t : m_tracks)
        if (t->source.video)
            return t.get();
    return nullptr;
}

Ticks Engine::ClockNow(Clock::time_point now) const
{
    const double elapsed = std::chrono::duration<double>(now - m_anchorWall).count() * 1e7;
    return m_anchorTicks + static_cast<Ticks>(elapsed * m_rate.load() / 100.0);
}

Engine::Clock::time_point Engine::DueAt(Ticks at) const
{
    const double seconds = static_cast<double>(at - m_anchorTicks) / 1e7 * 100.0 / m_rate.load();
    return m_anchorWall + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Ticks Engine::ShownTicks() const
{
    return m_displayKnown.load() ? m_displayTicks.load() : TicksFromDate(0.0);
}

void Engine::Apply(Command& c)
{
    const Ticks shown = ShownTicks();
    switch (c.kind) {
    case Command::Streams: {
        std::vector<std::unique_ptr<Track>> kept;
        for (auto& s : c.streams) {
            auto same = std::find_if(m_tracks.begin(), m_tracks.end(),
                                     [&](const std::unique_ptr<Track>& t) { return t && t->source.key.p == s.key.p; });
            if (same != m_tracks.end()) {
                kept.push_back(std::move(*same));
                continue;
            }
            auto t = std::make_unique<Track>();
            t->source = std::move(s);
            t->worker = std::make_unique<DecodeWorker>([this] { Signal(); }, kEngineNice);
            kept.push_back(std::move(t));
            Track& n = *kept.back();
            if (n.source.video) {
                Reposition(n, shown, kAtOrBefore, Reverse());
                n.presentPending = m_rate.load() == 0 && m_displayKnown.load();
            } else if (m_rate.load() == 100) {
                n.active = true;
                Reposition(n, shown, kAtOrBefore, false);
            }
        }
        std::vector<StreamSource> retired;
        for (auto& old : m_tracks)
            if (old)
                retired.push_back(std::move(old->source));
        m_tracks = std::move(kept);
        c.streams.clear();
        if (!retired.empty() && m_onRetired)
            m_onRetired(std::move(retired));
        if (!m_displayKnown.load()) {
            m_anchorPending = true;
            m_anchorWall = Clock::now();
        }
        break;
    }
    case Command::Play: {
        const bool reverse = c.rate < 0;
        m_rate.store(c.rate);
        m_anchorTicks = shown;
        m_anchorWall = Clock::now();
        // The clock starts with the first picture to show: the one a seek still looks for, or
        // the first the decoder gives after a pause or a turn, so that the decoder's start-up
        // (its frame threads fill before the first picture comes out) makes none late.
        m_anchorPending = !m_displayKnown.load() || Seeking() || Master() != nullptr;
        m_decision.Reset(Seconds(m_anchorWall));
        UpdateKeyOnly(m_anchorWall);
        for (auto& t : m_tracks) {
            if (t->source.video) {
                // A track reading the other way (after a change of direction, or a paused
                // search backwards for the last picture) turns round where it stands.
                if (c.rate != 0 && reverse != t->reverse)
                    Resume(*t, reverse);
            } else {
                const bool active = c.rate == 100;
                if (active && !t->active)
                    Reposition(*t, shown, kAtOrBefore, false);
                t->active = active;
            }
        }
        break;
    }
    case Command::Seek: {
        {
            std::lock_guard display(m_displayMutex);
            ++m_seeksApplied;
        }
        m_anchorTicks = c.time;
        m_anchorWall = Clock::now();
        m_anchorPending = m_rate.load() != 0;
        m_decision.Restart(Seconds(m_anchorWall));
        for (auto& t : m_tracks) {
            if (!t->source.video && !t->active)
                continue;
            Reposition(*t, c.time, kAtOrBefore, t->source.video && Reverse());
            t->presentPending = t->source.video;
        }
        break;
    }
    case Command::Step: {
        if (m_rate.load() != 0) {
            m_rate.store(0);
            for (auto& t : m_tracks)
                if (!t->source.video)
                    t->active = false;
        }
        Track* track = nullptr;
        for (auto& t : m_tracks)
            if (t->source.video && (!c.key || t->source.key.p == c.key.p)) {
                track = t.get();
                break;
            }
        if (!track)
            break;
        const Ticks from = track->lastShown != kNoTicks ? track->lastShown : shown;
        Collect(*track); // the next picture may be decoded and waiting
        if (c.rate > 0) {
            // The next picture is usually decoded already; otherwise decode on from there.
            while (!track->ready.empty() && FrameTicks(track->ready.front().get()) <= from)
                track->ready.pop_front();
            if (track->ready.empty() && track->targetKind == kNone)
                Reposition(*track, from, kFirstAfter, false);
        } else if (c.rate < 0) {
            Reposition(*track, from, kLastBefore, false);
        }
        track->presentPending = c.rate != 0;
        break;
    }
    case Command::Unpaced:
        m_unpaced.store(c.rate != 0);
        break;
    }
}

double Engine::Seconds(Clock::time_point at) const
{
    return std::chrono::duration<double>(at - m_epoch).count();
}

void Engine::UpdateKeyOnly(Clock::time_point now)
{
    const LONG rate = m_rate.load();
    bool keyOnly = false;
    if (rate != 0) {
        // Without the clock no picture is late: only the stream's own mode counts.
        keyOnly = !m_unpaced.load() && m_decision.Decide(Seconds(now));
        for (auto& t : m_tracks) {
            LONG forced = 0;
            if (t->source.video && t->source.dataStream && SUCCEEDED(t->source.dataStream->get_KeyFrameMode(&forced)) &&
                forced == 1)
                keyOnly = true;
        }
    }
    if (keyOnly == m_keyOnly)
        return;
    m_keyOnly = keyOnly;
    m_keyOnlyShown.store(keyOnly);
    const Ticks clock = m_anchorPending ? ShownTicks() : ClockNow(now);
    for (auto& t : m_tracks) {
        if (!t->source.video)
            continue;
        // Going key-only, the units already read are not decoded any more: the track reads
        // again from where it stands. Coming back, the picture the clock has reached is looked
        // for, so that no run of pictures already past their time is decoded only to be dropped.
        if (keyOnly || rate == 0 || t->targetKind == kAtOrBefore)
            Resume(*t, Reverse());
        else
            Reposition(*t, clock, kAtOrBefore, Reverse());
    }
}

bool Engine::Seeking() const
{
    for (const auto& t : m_tracks)
        if (t->source.video && t->targetKind == kAtOrBefore)
            return true;
    return false;
}

void Engine::Resume(Track& t, bool reverse)
{
    if (t.targetKind == kAtOrBefore) // a position whose picture is not found yet
        Reposition(t, t.target, kAtOrBefore, reverse);
    else if (t.lastShown != kNoTicks)
        Reposition(t, t.lastShown, reverse ? kLastBefore : kFirstAfter, reverse);
    else
        Reposition(t, ShownTicks(), kAtOrBefore, reverse);
}

void Engine::Reposition(Track& t, Ticks at, int targetKind, bool reverse)
{
    IOpenReplayStream* replay = t.source.replay;
    if (!replay)
        return;
    t.transaction = m_nextTransaction++;
    t.ready.clear();
    t.candidate.reset();
    t.collecting.clear();
    t.complete.clear();
    t.worker->Restart(t.transaction);
    t.sent = false;
    t.draining = false;
    t.passing = false;
    t.ended = false;
    t.targetKind = targetKind;
    t.target = at;
    t.reverse = reverse;
    t.fellBack = false;
    t.fresh = true;
    t.located = targetKind == kAtOrBefore;
    t.shownEarly = false;
    // A step back positions just before the picture on display, so that the GOV holding the
    // previous picture is read when the shown one starts its GOV. A millisecond: DATE values
    // carry about a microsecond here, and pictures are further apart than a millisecond.
    constexpr Ticks kJustBefore = 10'000;
    const Ticks moveAt = targetKind == kLastBefore && !reverse ? at - kJustBefore : at;
    replay->put_PlaybackTime(DateFromTicks(moveAt));
    const LONG rate = m_rate.load();
    const LONG signedRate = reverse ? (rate < 0 ? rate : -100) : (rate > 0 ? rate : 100);
    const PlaybackModeEnum mode = t.source.video && m_keyOnly ? pmeScratching : pmeComplete;
    replay->put_PlaybackRate(signedRate);
    replay->put_PlaybackMode(mode);
    replay->MoveTo(t.transaction);

    for (SideItems* side : {&t.info, &t.metadata}) {
        side->items.clear();
        side->high = side->settled = side->govLow = side->shown = kNoTicks;
        IOpenReplayStream* stream = SideStream(t, *side);
        side->ended = !stream;
        if (stream) {
            stream->put_PlaybackTime(DateFromTicks(moveAt));
            stream->put_PlaybackRate(signedRate);
            // These items are not key items: scratching would leave none; key-only pictures
            // take theirs from the complete stream.
            stream->put_PlaybackMode(pmeComplete);
            stream->MoveTo(t.transaction);
        }
    }
}

IOpenReplayStream* Engine::SideStream(const Track& t, const SideItems& side)
{
    return &side == &t.info ? t.source.information.p : t.source.metadata.p;
}

void Engine::ReadSides(Track& t, Ticks at)
{
    ReadSide(t, t.info, at);
    ReadSide(t, t.metadata, at);
}

void Engine::ReadSide(Track& t, SideItems& side, Ticks at)
{
    IOpenReplayStream* stream = SideStream(t, side);
    for (int batch = 0; stream && !side.ended && batch < kInformationBatches; ++batch) {
        const bool covered = t.reverse ? side.settled != kNoTicks && side.settled <= at
                                       : side.high != kNoTicks && side.high >= at - kSameTime;
        if (covered)
            return;
        CComPtr<IOpenStreamItems> items;
        LONG flags = 0;
        ULONGLONG transaction = 0;
        LONG count = 0;
        const HRESULT hr = stream->Next(kItemsPerNext, &items.p, &flags, &transaction);
        if (FAILED(hr) || !items || (transaction == t.transaction && FAILED(items->get_Count(&count)))) {
            side.ended = true;
            return;
        }
        if (transaction != t.transaction)
            continue; // a batch of an earlier position
        if (count == 0) {
            // Nothing ready yet is asked again for a later picture; an empty batch is the end.
            side.ended = hr != S_FALSE;
            return;
        }
        for (LONG i = 0; i < count; ++i) {
            CComPtr<IStreamItem> item;
            if (FAILED(items->get_Item(i, &item.p)) || !item)
                continue;
            GUID coding{};
            DATE time = 0;
            item->get_CodingType(&coding);
            item->get_DeviceTime(&time);
            if (coding == CodingTypeGapBegin || coding == CodingTypeGapEnd) {
                if (std::isinf(time) && ((time > 0) != t.reverse))
                    side.ended = true;
                continue;
            }
            CComPtr<IBuffer> payload;
            if (!(coding == *side.coding) || !std::isfinite(time) || FAILED(item->get_Payload(&payload.p)))
                continue;
            const Ticks when = TicksFromDate(time);
            side.items[when] = payload;
            if (!t.reverse) {
                side.high = side.high == kNoTicks ? when : std::max(side.high, when);
            } else if (side.govLow == kNoTicks || when < side.govLow) {
                // Earlier than every item of the GOV being read: that GOV is whole.
                if (side.govLow != kNoTicks)
                    side.settled = side.govLow;
                side.govLow = when;
            }
        }
    }
}

void Engine::PresentSides(Track& t, IFrameConsumer* consumer, Ticks at)
{
    PresentSide(t, t.info, consumer, at);
    PresentSide(t, t.metadata, consumer, at);
}

void Engine::PresentSide(Track& t, SideItems& side, IFrameConsumer* consumer, Ticks at)
{
    auto inForce = side.items.upper_bound(at + kSameTime);
    if (inForce == side.items.begin())
        return; // nothing read goes back as far
    --inForce;
    if (inForce->first != side.shown && consumer) {
        if (&side == &t.info)
            consumer->OnMediaInformation(inForce->second, DateFromTicks(inForce->first));
        else
            consumer->OnMetadata(inForce->second, DateFromTicks(inForce->first));
        side.shown = inForce->first;
    }
    if (t.reverse)
        side.items.erase(side.items.upper_bound(at + kSameTime), side.items.end());
    else
        side.items.erase(side.items.begin(), inForce);
}

bool Engine::Collect(Track& t)
{
    std::deque<DecodeWorker::Output> outputs;
    t.worker->Take(&outputs);
    const std::uint64_t transaction = t.transaction;
    for (auto& o : outputs) {
        if (t.transaction != transaction)
            break; // a new position began with what came before: the rest belongs to the old one
        if (!t.source.video && !t.active)
            continue;
        switch (o.kind) {
        case DecodeWorker::Output::Frame:
            Deliver(t, std::move(o.frame));
            break;
        case DecodeWorker::Output::Drained:
            if (t.draining) {
                t.draining = false;
                EndOfStream(t, false);
            }
            break;
        case DecodeWorker::Output::Gov:
            GovDone(t, o);
            break;
        }
    }
    return !outputs.empty();
}

bool Engine::Work(Clock::time_point* wake, bool* decoding)
{
    *wake = Clock::time_point::max();
    const LONG rate = m_rate.load();
    const bool reverse = rate < 0;
    bool more = false;

    for (auto& tp : m_tracks) {
        if (Collect(*tp))
            more = true;
        // What goes with the pictures decoded is read before they fall due.
        if (tp->source.video && !tp->ready.empty())
            ReadSides(*tp, FrameTicks(tp->ready.back().get()));
    }

    // What is due is shown before the tracks read on: the reads of four tracks on a busy machine
    // must not make the pictures of all of them late.
    if (rate != 0 && !m_anchorPending && !m_unpaced.load()) {
        const Clock::time_point early = Clock::now();
        for (auto& tp : m_tracks)
            PresentDue(*tp, early, reverse);
    }

    for (auto& tp : m_tracks) {
        Track& t = *tp;
        if (!t.source.video && !t.active)
            continue;
        const std::size_t ahead = t.source.video ? kVideoAhead : kAudioAhead;
        if (t.source.video && t.reverse) {
            const bool wanted = rate != 0 ? t.ready.size() < ahead : (t.presentPending && t.ready.empty());
            if (wanted && (!t.ended || !t.complete.empty()) && Fill(t, true))
                more = true;
            continue;
        }
        // Units given to the decoding thread count as pictures to come.
        const std::size_t coming = t.worker->Outstanding();
        const bool wanted =
            rate != 0 ? t.ready.size() + coming < ahead : (t.presentPending && t.ready.empty() && coming < ahead);
        t.notYet = false;
        if (wanted && !t.ended && Fill(t, false))
            more = true;
    }

    const Clock::time_point now = Clock::now();
    for (auto& t : m_tracks)
        if (t->notYet)
            *wake = std::min(*wake, now + kNotYetRetry);
    if (m_anchorPending && rate != 0) {
        // A few pictures of every video track (a cushion against the stalls of a busy machine
        // while the decoders get going), or what came within a moment: a track that is slow to
        // start must not hold the others for long.
        bool any = false, all = true;
        for (auto& t : m_tracks)
            if (t->source.video) {
                if (!t->ready.empty() || t->shownEarly)
                    any = true;
                if (t->ready.size() < kPreroll && !t->ended && t->worker->Outstanding() > 0)
                    all = false;
            }
        if (any && (all || now - m_anchorWall > kAnchorWait)) {
            m_anchorPending = false;
            m_anchorWall = now;
            m_decision.Restart(Seconds(now));
        }
    }

    for (auto& tp : m_tracks) {
        Track& t = *tp;
        if (t.ready.empty())
            continue;
        if (rate == 0 || m_unpaced.load()) {
            if (t.presentPending || (rate != 0 && m_unpaced.load())) {
                FramePtr f = std::move(t.ready.front());
                t.ready.pop_front();
                const bool stepped = t.presentPending && rate == 0;
                t.presentPending = false;
                Present(t, f.get());
                if (stepped && t.source.video && &t == Master())
                    Follow(FrameTicks(f.get()), t);
                more = more || !t.ready.empty();
            }
            continue;
        }
        if (m_anchorPending) {
            // The picture of a new position shows as soon as it is found: only the pictures
            // after it wait for the cushion the clock starts with.
            if (t.source.video && t.fresh && t.located && t.targetKind == kNone) {
                FramePtr f = std::move(t.ready.front());
                t.ready.pop_front();
                t.shownEarly = true;
                Present(t, f.get());
            }
            continue;
        }
        PresentDue(t, now, reverse);
        if (!t.ready.empty())
            *wake = std::min(*wake, DueAt(FrameTicks(t.ready.front().get())));
    }
    if (rate != 0 && !m_anchorPending) {
        UpdateKeyOnly(now);
        // A decision waits for its window even when no picture comes (key-only's hold).
        if (!m_unpaced.load())
            *wake = std::min(*wake, now + std::chrono::milliseconds(250));
    }

    *decoding = false;
    for (auto& tp : m_tracks)
        if (tp->worker->Busy())
            *decoding = true;
    return more;
}

void Engine::PresentDue(Track& t, Clock::time_point now, bool reverse)
{
    const Ticks clock = ClockNow(now);
    auto due = [&](const AVFrame* f) { return reverse ? FrameTicks(f) >= clock : FrameTicks(f) <= clock; };
    FramePtr show;
    while (!t.ready.empty() && due(t.ready.front().get())) {
        if (show && t.source.video) {
            m_dropped.fetch_add(1);
            m_decision.Dropped(Seconds(now));
        } else if (show) {
            Present(t, show.get()); // late audio is still heard, never skipped
        }
        show = std::move(t.ready.front());
        t.ready.pop_front();
    }
    if (show) {
        if (t.source.video)
            m_decision.Presented(Seconds(now), Seconds(now) - Seconds(DueAt(FrameTicks(show.get()))));
        Present(t, show.get());
    }
}

bool Engine::Fill(Track& t, bool reverse)
{
    // Reverse: the next pass of a complete GOV is decoded while the GOV before it is read.
    if (reverse && !t.complete.empty() && !t.passing)
        StartGovPass(t);
    if (t.ended || (reverse && t.complete.size() >= kGovsAhead))
        return false;
    CComPtr<IOpenStreamItems> items;
    LONG flags = 0;
    ULONGLONG transaction = 0;
    const HRESULT hr = t.source.replay->Next(kItemsPerNext, &items.p, &flags, &transaction);
    if (FAILED(hr) || !items) {
        Ended(t, reverse);
        return true;
    }
    if (transaction != t.transaction)
        return true; // a batch of an earlier position
    LONG count = 0;
    items->get_Count(&count);
    if (count == 0 && hr == S_FALSE) {
        t.notYet = true; // asked again shortly
        return false;
    }
    if (count == 0) {
        // An empty batch after the end, or a stream that has nothing yet: nothing to wait for.
        Ended(t, reverse);
        return true;
    }
    Consume(t, items, reverse);
    return true;
}

void Engine::Ended(Track& t, bool reverse)
{
    t.ended = true;
    if (reverse) {
        CompleteGov(t);
        // The target stays open until every pass of the GOVs read has been decoded.
        if (t.complete.empty())
            EndOfStream(t, true);
        return;
    }
    if (t.sent) {
        if (!t.draining) {
            t.draining = true;
            t.worker->Drain();
        }
        return; // the end is handled once the decoder's last pictures are out
    }
    EndOfStream(t, false);
}

void Engine::Consume(Track& t, IOpenStreamItems* items, bool reverse)
{
    LONG count = 0;
    items->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IStreamItem> item;
        if (FAILED(items->get_Item(i, &item.p)) || !item)
            continue;
        GUID coding{};
        DATE time = 0;
        ULONG flags = 0;
        item->get_CodingType(&coding);
        item->get_DeviceTime(&time);
        item->get_Flags(&flags);
        if (coding == CodingTypeGapBegin || coding == CodingTypeGapEnd) {
            // An open end in the playing direction is the end of the track.
            if (std::isinf(time) && ((time > 0) != reverse)) {
                Ended(t, reverse);
                return;
            }
            continue;
        }
        if (coding == CodingTypeMediaItemInfo) {
            CComPtr<IBuffer> payload;
            item->get_Payload(&payload.p);
            if (t.source.video) {
                // Handed over with the picture it belongs to.
                if (std::isfinite(time) && payload)
                    t.info.items[TicksFromDate(time)] = payload;
                continue;
            }
            std::lock_guard presenting(m_consumerMutex);
            if (IFrameConsumer* consumer = ConsumerOf(t))
                consumer->OnMediaInformation(payload, time);
            continue;
        }
        if (!std::isfinite(time))
            continue;
        HandleMedia(t, item, coding, TicksFromDate(time), (flags & StreamItemKey) != 0, reverse);
    }
}

void Engine::HandleMedia(Track& t, IStreamItem* item, const GUID& coding, Ticks time, bool key, bool reverse)
{
    const auto codec = Decode::CodecForCodingType(coding);
    if (!codec)
        return; // metadata and unknown codings are not shown
    CComPtr<IBuffer> payload;
    if (FAILED(item->get_Payload(&payload.p)) || !payload)
        return;
    const BYTE* data = nullptr;
    ULONG size = 0;
    if (FAILED(payload->GetData(&data)) || FAILED(payload->get_Size(&size)) || !data || size == 0)
        return;
    if (t.codec == AV_CODEC_ID_NONE || !(t.coding == coding)) {
        t.codec = Decode::RefineCodec(*codec, data, size);
        t.coding = coding;
    }
    if (reverse && t.collecting.empty() && !key)
        return; // the tail of a GOV whose key frame lies behind the position
    PacketPtr unit = t.units.Make(data, size, time, key);
    if (!unit)
        return;
    if (reverse) {
        if (key)
            CompleteGov(t);
        t.collecting.push_back(std::move(unit));
        return;
    }
    t.sent = true;
    t.worker->Decode(t.codec, t.source.video ? kDecodeThreads : 1, std::move(unit));
}

void Engine::CompleteGov(Track& t)
{
    if (t.collecting.empty())
        return;
    Track::Gov gov;
    gov.units = std::make_shared<const std::vector<PacketPtr>>(std::move(t.collecting));
    t.collecting.clear();
    t.complete.push_back(std::move(gov));
}

void Engine::Deliver(Track& t, FramePtr frame)
{
    const Ticks at = FrameTicks(frame.get());
    switch (t.targetKind) {
    case kNone:
        t.ready.push_back(std::move(frame));
        return;
    case kAtOrBefore:
        if (at <= t.target + kSameTime) {
            t.candidate = std::move(frame);
            return;
        }
        break;
    case kFirstAfter:
        if (at <= t.target + kSameTime)
            return;
        break;
    case kLastBefore:
        if (at < t.target - kSameTime) {
            t.candidate = std::move(frame);
            return;
        }
        break;
    }
    // The target is settled by the first picture beyond it.
    FinishTarget(t);
    t.ready.push_back(std::move(frame));
}

void Engine::EndOfStream(Track& t, bool reverse)
{
    // A time past the last picture: reading forward finds nothing, so the picture at or before
    // it is looked for backwards, once.
    if (!reverse && t.source.video && t.targetKind == kAtOrBefore && !t.candidate && !t.fellBack) {
        const Ticks at = t.target;
        Reposition(t, at, kAtOrBefore, true);
        t.fellBack = true;
        return;
    }
    FinishTarget(t);
}

void Engine::FinishTarget(Track& t)
{
    if (t.targetKind == kNone)
        return;
    t.targetKind = kNone;
    if (t.candidate)
        t.ready.push_back(std::move(t.candidate));
}

void Engine::StartGovPass(Track& t)
{
    const Track::Gov& gov = t.complete.front();
    auto keep = [limit = gov.limit, kind = t.targetKind, target = t.target](Ticks at) {
        if (at >= limit)
            return false;
        if (kind == kAtOrBefore && at > target + kSameTime)
            return false;
        if (kind == kLastBefore && at >= target - kSameTime)
            return false;
        return true;
    };
    t.passing = true;
    t.worker->DecodeGov(t.codec, kDecodeThreads, gov.units, keep, kMaxGovFrames);
}

void Engine::GovDone(Track& t, DecodeWorker::Output& result)
{
    t.passing = false;
    if (t.complete.empty())
        return;
    Track::Gov& gov = t.complete.front();
    const bool found = t.targetKind != kNone && !result.frames.empty();
    if (!result.frames.empty())
        t.targetKind = kNone; // the position's GOV is done; earlier GOVs are wholly before it
    for (auto it = result.frames.rbegin(); it != result.frames.rend(); ++it)
        t.ready.push_back(std::move(*it));
    if (found && t.fellBack && m_rate.load() > 0) {
        // A position past the pictures that can be read, found backwards while playing forward:
        // playing goes on forward from the picture found, not backwards from it. Read forward,
        // the picture is found again and shown first.
        Reposition(t, FrameTicks(t.ready.front().get()), kAtOrBefore, false);
        return;
    }
    if (result.cut && !t.ready.empty())
        gov.limit = FrameTicks(t.ready.back().get());
    else
        t.complete.pop_front();
    if (t.ended && t.complete.empty())
        FinishTarget(t); // every GOV read was decoded: nothing of the target was found
}

void Engine::Present(Track& t, AVFrame* frame)
{
    const Ticks at = FrameTicks(frame);
    // The picture on display found again by a new position (a seek racing the stream's start,
    // a step back at the first picture, a turn of direction) is not shown twice.
    const bool again = t.fresh && t.source.video && at == t.lastShown;
    t.fresh = false;
    if (again)
        return;
    if (t.source.video)
        ReadSides(t, at);
    {
        std::lock_guard presenting(m_consumerMutex);
        IFrameConsumer* consumer = ConsumerOf(t);
        if (t.source.video)
            PresentSides(t, consumer, at);
        if (consumer) {
            if (t.source.video)
                consumer->OnVideoFrame(frame, DateFromTicks(at));
            else
                consumer->OnAudioFrame(frame, DateFromTicks(at));
        }
    }
    if (!t.source.video)
        return;
    t.lastShown = at;
    m_presented.fetch_add(1);
    if (&t == Master()) {
        {
            std::lock_guard display(m_displayMutex);
            if (m_seeksApplied != m_seeksGiven)
                return; // a seek not yet taken up has named the display time
            m_displayTicks.store(at);
            m_displayKnown.store(true);
        }
        if (m_onDisplayTime)
            m_onDisplayTime(DateFromTicks(at));
    }
}

void Engine::Follow(Ticks shown, const Track& leader)
{
    for (auto& tp : m_tracks) {
        Track& t = *tp;
        if (&t == &leader || !t.source.video)
            continue;
        FramePtr show;
        if (t.reverse) {
            // Read backwards, the pictures wait latest first, each before the one on display: a
            // track showing a picture after the leader's shows the first not after it, and those
            // before it stay for playing on backwards.
            while ((t.lastShown == kNoTicks || t.lastShown > shown) && !t.ready.empty() &&
                   FrameTicks(t.ready.front().get()) > shown)
                t.ready.pop_front();
            if ((t.lastShown == kNoTicks || t.lastShown > shown) && !t.ready.empty()) {
                show = std::move(t.ready.front());
                t.ready.pop_front();
            }
        } else {
            while (!t.ready.empty() && FrameTicks(t.ready.front().get()) <= shown) {
                show = std::move(t.ready.front());
                t.ready.pop_front();
            }
        }
        if (show) {
            // Shown now: a presentation still pending for the track would show the next one.
            t.presentPending = false;
            Present(t, show.get());
        } else if (t.lastShown == kNoTicks || t.lastShown > shown || t.ready.empty()) {
            Reposition(t, shown, kAtOrBefore, false);
            t.presentPending = true;
        }
    }
}

} // namespace TNX::Playback
