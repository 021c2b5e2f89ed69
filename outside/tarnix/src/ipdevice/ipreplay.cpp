// The replay side of a recorder's track: the media session a playback controller plays, its
// video and audio data streams, the replay stream that reads the recording group by group through
// the replay plug-in (ReplaySource) and hands the items to the engine as stream items, and the
// audio replay stream that hands out the audio this reading receives.
#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include "core/ownerthread.h"
#include "decode/decoder.h"
#include "ipdevice/ipdevice.h"
#include "ipdevice/newobject.h"
#include "ipdevice/recordedreplay.h"
#include "ipdevice/recordedsession.h"
#include "ipdevice/recordedstream.h"
#include "ipdevice/replaysource.h"
#include "items/items.h"
#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "tarnix/device.h"
#include "tarnix/media.h"
#include "tarnix/plugin.h"

namespace TNX::Kelta {
namespace {

constexpr DATE kPlusInf = std::numeric_limits<double>::infinity();
constexpr DATE kMinusInf = -std::numeric_limits<double>::infinity();
constexpr DATE kMillisecond = 0.001 / 86400.0;
constexpr DATE kSecond = 1.0 / 86400.0;
constexpr DATE kFrame = 0.04 / 86400.0; // a gap's end after the last picture
// How long one group may take to arrive: the recorder streams in real time.
constexpr LONG kGroupWaitMs = 10000;
// Within this span of a recording's end a group that does not come is taken for the end: no
// key frame follows the last group, and the recorders here send no end of their own in time.
constexpr DATE kEndSpan = 2.0 / 86400.0;
constexpr LONG kEndWaitMs = 3000;
// The plug-in's audio MoveTo at this time hands out all the audio its replay has read.
constexpr DATE kAllAudio = 36526.0; // 2000-01-01, the plug-in's time 0
// Audio kept for the engine's audio stream: G.711 packets of the recorders come 20-130 ms apart.
constexpr std::size_t kMostAudioItems = 2000;

// The stream item coding of an item's coding (MediaItemCodingEnum); none for what the SDK does
// not decode.
const GUID* CodingOfItem(LONG coding)
{
    switch (coding) {
    case ceH264:
        return &CodingTypeH264Video;
    case ceJPEG:
        return &CodingTypeJpegVideo;
    case 0x100:
        return &Decode::kCodingTypeMpeg4Video;
    default:
        return nullptr;
    }
}

const GUID* AudioCodingOfItem(LONG coding)
{
    switch (coding) {
    case ceG711:
        return &CodingTypeG711Unit12;
    case 7:
        return &CodingTypeMpegAudio;
    default:
        return nullptr;
    }
}

// The recorder's track a replay stream reads, and what the stream tells of it.
class TrackOrigin {
public:
    QString StreamURL() const { return TrackURL(*m_recorder, m_track); }
    QString SourceID() const { return QString::number(m_track.id); }

protected:
    std::shared_ptr<Recorder> m_recorder;
    RecordedTrack m_track;
};

// The recording's audio as the video reading receives it: the plug-in hands audio out only with
// its video moves, and forgets it at every video MoveTo, so it is kept here by time for the audio
// stream to read at its own position: across the video's moves within one replay, and across the
// audio's own moves. A new replay starts it anew: the server times each replay's first audio
// packet only to within a packet, so audio of two replays would overlap or leave holes.
struct AudioFeed {
    std::mutex lock;
    std::map<DATE, CComPtr<IStreamItem>> items;
    // Nothing comes after what is kept: the video read forward to the track's end, failed or
    // stopped, and has not been moved since.
    bool ended = false;
    // The video was moved and has not yet read at its new position: what is kept may belong to
    // a replay about to be replaced.
    bool moving = false;

    void Restart()
    {
        std::lock_guard guard(lock);
        items.clear();
    }
    void Add(const std::vector<ReplayItem>& run)
    {
        std::vector<std::pair<DATE, CComPtr<IStreamItem>>> made;
        for (const ReplayItem& r : run) {
            const GUID* coding = AudioCodingOfItem(r.coding);
            if (!coding || r.gap || r.data.empty())
                continue;
            if (auto item = Items::NewCodedItem(*coding, r.time, true, r.data.data(), r.data.size()))
                made.emplace_back(r.time, item);
        }
        if (made.empty())
            return;
        std::lock_guard guard(lock);
        items.erase(items.lower_bound(made.front().first - kMillisecond),
                    items.upper_bound(made.back().first + kMillisecond));
        for (auto& [time, item] : made)
            items[time] = std::move(item);
        while (items.size() > kMostAudioItems)
            items.erase(items.begin());
    }
    void SetEnded(bool value)
    {
        std::lock_guard guard(lock);
        ended = value;
        moving = !value && moving;
    }
    void SetMoving(bool value)
    {
        std::lock_guard guard(lock);
        moving = value;
        if (value)
            ended = false;
    }
};

// ---- Replay stream --------------------------------------------------------------------------

class CReplayStream : public RecordedReplayStream<CReplayStream>, public TrackOrigin {
public:
    void Init(std::shared_ptr<Recorder> recorder, const RecordedTrack& track, IPlaybackController* controller,
              IUnknown* session)
    {
        m_recorder = std::move(recorder);
        m_track = track;
        m_controller = controller;
        m_session = session;
    }

    // The position is kept under the state lock: a read waits for groups under the fetch lock.
    std::lock_guard<std::mutex> Guard() { return std::lock_guard<std::mutex>(m_stateLock); }
    GUID LogicalType() const { return LogicalTypeVideo; }
    void Moved()
    {
        m_pending = true;
        m_ended = false;
        m_queue.clear();
        if (m_audio)
            m_audio->SetMoving(true);
    }

    // The plug-in's stream holds the session, which holds the data stream and so this stream:
    // kept past the stop, it would keep the replay's connection, the session and the controller
    // alive for good. Both are released after the locks, since either release may end the data
    // stream, which stops this stream again, or the controller, whose engine stops it too.
    HRESULT StopStreaming() override
    {
        Cancel();
        CComPtr<IDataStream> plugin;
        CComPtr<IPlaybackController> controller;
        {
            std::lock_guard fetch(m_fetch);
            m_audioSource.close();
            m_source.close();
            if (m_audio)
                m_audio->SetEnded(true);
            std::lock_guard lock(m_stateLock);
            m_stopped = true;
            m_queue.clear();
            plugin.Attach(m_plugin.Detach());
            controller.Attach(m_controller.Detach());
        }
        return S_OK;
    }
    // Ends a group wait of another thread at once (the plug-in cancels its pending cursor calls).
    void Cancel()
    {
        CComPtr<IDataStream> plugin;
        {
            std::lock_guard lock(m_stateLock);
            m_stopped = true;
            plugin = m_plugin;
        }
        if (plugin)
            plugin->Stop(nullptr);
    }
    // The audio of the groups this stream reads goes to the feed from now on.
    void FeedAudio(std::shared_ptr<AudioFeed> feed)
    {
        std::lock_guard fetch(m_fetch);
        std::lock_guard lock(m_stateLock);
        m_audio = std::move(feed);
    }
    // Blocks while a group arrives (the engine reads on its own thread); a failed read of the
    // recording is a failure, which ends the track.
    HRESULT Next(LONG count, IOpenStreamItems** ppItems, LONG* pFlags, ULONGLONG* pTransactionId) override
    {
        HRESULT hr = NewItems(ppItems);
        if (FAILED(hr))
            return hr;
        std::lock_guard fetch(m_fetch);
        HandleMessages();
        const HRESULT read = Prepare(count);
        HandleMessages();
        if (FAILED(read) && m_audio)
            m_audio->SetEnded(true);
        std::lock_guard lock(m_stateLock);
        Hand(m_queue, count, *ppItems);
        Tell(pFlags, pTransactionId);
        LONG got = 0;
        (*ppItems)->get_Count(&got);
        if (got == 0 && FAILED(read)) {
            (*ppItems)->Release();
            *ppItems = nullptr;
            return read;
        }
        return S_OK;
    }

private:
    struct Position {
        DATE time;
        bool forward, keyOnly;
        ULONGLONG transaction;
    };

    void ReportLost()
    {
        if (m_lostReported.exchange(true))
            return;
        if (m_onLost)
            m_onLost();
        m_recorder->ReportLost();
    }

public:
    std::function<void()> m_onLost; // set by the data stream before the first read

private:
    // The reading thread bound the plug-in's stream, whose events come through its messages.
    static void HandleMessages()
    {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
    }

    HRESULT Open()
    {
        if (m_source.stream())
            return S_OK;
        CComPtr<IKeltaDeviceProxy> proxy;
        HRESULT hr = CreateDeviceProxy(m_recorder->address, m_recorder->preferTcp, &proxy.p);
        if (FAILED(hr))
            return hr;
        // The plug-in's word on its connection: a failed or ended one is a lost replay.
        m_source.onConnectionState = [this](ConnectResultEnum state) {
            if ((state == creConnectionFailure || state == creConnectionTerminated || state == creConnectionLost) &&
                !Stopped())
                ReportLost();
        };
        if (FAILED(hr = m_source.open(proxy, mteVideo, m_track.id, m_session)))
            return hr;
        CComPtr<IDataStream> plugin;
        m_source.stream()->QueryInterface(&plugin);
        std::lock_guard lock(m_stateLock);
        m_plugin = plugin;
        return m_stopped ? E_ABORT : S_OK;
    }

    // The audio side of the replay just opened, bound to the same session (so the plug-in serves
    // both from one pipeline) and moved to all it has handed out; then whatever it holds.
    void OpenAudio()
    {
        if (!m_audio || !m_source.stream())
            return;
        CComPtr<IKeltaDeviceProxy> proxy;
        std::vector<ReplayItem> items;
        if (FAILED(CreateDeviceProxy(m_recorder->address, m_recorder->preferTcp, &proxy)) ||
            FAILED(m_audioSource.open(proxy, mteAudio, m_track.id, m_session)) ||
            FAILED(m_audioSource.seek(kAllAudio, 0, &items))) {
            m_audioSource.close();
            return;
        }
        m_audio->Restart();
        m_audio->Add(items);
        TakeAudio();
    }
    // The audio handed out with the video read so far.
    void TakeAudio()
    {
        if (!m_audio || !m_audioSource.stream())
            return;
        std::vector<ReplayItem> items;
        while (SUCCEEDED(m_audioSource.next(0, &items)) && !items.empty())
            m_audio->Add(items);
    }

    // Lets go of all that holds the plug-in's pipeline, so that the next Open starts a replay of
    // its own: both sides, or the audio would keep it, and the stream kept for Cancel, whose
    // release is the last one (outside the lock: it waits for the replay's connection to end).
    void CloseReplay()
    {
        CComPtr<IDataStream> plugin;
        {
            std::lock_guard lock(m_stateLock);
            plugin.Attach(m_plugin.Detach());
        }
        m_audioSource.close();
        m_source.close();
    }

    bool Stopped()
    {
        std::lock_guard lock(m_stateLock);
        return m_stopped;
    }

    // Items of a group into the queue unless the position moved meanwhile; false then.
    bool Queue(const Position& at, const std::vector<ReplayItem>& items, DATE after)
    {
        std::lock_guard lock(m_stateLock);
        if (m_transaction != at.transaction || m_pending)
            return false;
        for (const ReplayItem& r : items) {
            const GUID* coding = CodingOfItem(r.coding);
            if (!coding || r.gap || r.data.empty() || r.time <= after || (at.keyOnly && !r.key))
                continue;
            if (auto item = Items::NewCodedItem(*coding, r.time, r.key, r.data.data(), r.data.size()))
                m_queue.push_back(item);
        }
        return true;
    }

    void QueueGap(const Position& at, DATE from, DATE to)
    {
        std::lock_guard lock(m_stateLock);
        if (m_transaction != at.transaction || m_pending)
            return;
        Items::QueueGap(m_queue, from, to, at.forward);
        m_ended = true;
        if (m_audio && at.forward && to == kPlusInf)
            m_audio->SetEnded(true);
    }

    HRESULT Failed(HRESULT hr)
    {
        if (!Stopped() && hr != E_ABORT)
            ReportLost();
        return hr;
    }

    // The group at or before the time, from a replay of its own: after a repositioning within
    // one replay the recorder's packet times can be off by more than a picture, while the first
    // position of a replay is exact. A group found after the time is followed by a search
    // further back.
    // A recording's last group never completes (no key frame follows it), so a position in it
    // is looked for a second at a time further back.
    // A time before the track's start is sought at the start: the recorder's replay there fails
    // only after its wait (the engine's first read asks for time 0), and the gap before the
    // start answers for that time.
    HRESULT SeekAnew(DATE time, std::vector<ReplayItem>* items)
    {
        // The session is the key the new replay opens with, and the old replay's plug-in stream
        // holds it: its other holder (the player) may let go while the new one opens, so it is
        // held till then, and forgotten if that was its last hold.
        IUnknown* session = m_source.stream() ? m_session : nullptr;
        if (session)
            session->AddRef();
        const HRESULT hr = SeekAnewHeld(std::max(time, m_track.start), items);
        if (session && session->Release() == 0)
            m_session = nullptr;
        return hr;
    }
    HRESULT SeekAnewHeld(DATE time, std::vector<ReplayItem>* items)
    {
        DATE target = time;
        for (int attempt = 0;; ++attempt) {
            CloseReplay();
            HRESULT hr = Open();
            if (SUCCEEDED(hr))
                hr = m_source.seek(target, WaitAt(target), items);
            if (SUCCEEDED(hr))
                OpenAudio();
            m_cache = SUCCEEDED(hr) ? *items : std::vector<ReplayItem>();
            if (attempt == 3 || target <= m_track.start || Stopped())
                return hr;
            if (FAILED(hr) && hr != E_ABORT && NearEnd(target))
                target -= kSecond;
            else if (SUCCEEDED(hr) && !items->empty() && items->front().time > target + kMillisecond / 10)
                target -= items->front().time - target + kSecond;
            else
                return hr;
        }
    }
    bool NearEnd(DATE t) const { return t >= m_track.end - kEndSpan; }
    LONG WaitAt(DATE t) const { return NearEnd(t) ? kEndWaitMs : kGroupWaitMs; }

    // Reads groups until the queue holds `count` items or the track ends in this direction.
    // Forward, the groups come one after another; backwards, each earlier group is sought
    // before the first picture of the one read last (the recorders here replay forward only).
    HRESULT Prepare(LONG count)
    {
        HRESULT hr = Open();
        if (FAILED(hr))
            return Failed(hr);
        for (;;) {
            Position at{};
            bool pending;
            {
                std::lock_guard lock(m_stateLock);
                if (m_stopped)
                    return E_ABORT;
                if (m_ended || m_queue.size() >= static_cast<std::size_t>(std::max<LONG>(count, 1)))
                    return S_OK;
                at = {m_time, Forward(), KeyOnly(), m_transaction};
                pending = m_pending;
                m_pending = false;
            }
            std::vector<ReplayItem> items;
            if (pending && Cached(at.time)) {
                // The group the replay stands at: read again with the times it had, so that a
                // step or a seek nearby sees the pictures on the clock it has shown them on.
                items = m_cache;
                m_last = kMinusInf;
                m_groupStart = items.front().time;
                Queue(at, items, m_last);
                if (m_audio)
                    m_audio->SetMoving(false);
            } else if (pending) {
                hr = SeekAnew(at.time, &items);
                if (FAILED(hr) && hr != E_ABORT && at.forward && NearEnd(at.time)) {
                    QueueGap(at, at.time, kPlusInf);
                    continue;
                }
                if (FAILED(hr))
                    return Failed(hr);
                const DATE first = items.empty() ? m_track.start : items.front().time;
                if (!at.forward && first > at.time + kMillisecond) {
                    QueueGap(at, kMinusInf, first);
                    continue;
                }
                if (at.forward && first > at.time + kMillisecond / 10)
                    QueueGap(at, kMinusInf, first);
                m_last = kMinusInf;
                m_groupStart = first;
                if (!Queue(at, items, m_last))
                    continue;
                if (m_audio)
                    m_audio->SetMoving(false);
                std::lock_guard lock(m_stateLock);
                m_ended = false; // the gap before the start is followed by the recording
            } else if (at.forward) {
                hr = m_source.next(WaitAt(m_last), &items);
                if (SUCCEEDED(hr))
                    TakeAudio();
                if (SUCCEEDED(hr) && !items.empty())
                    m_cache = items;
                if (FAILED(hr) && hr != E_ABORT && NearEnd(m_last)) {
                    QueueGap(at, m_last + kFrame, kPlusInf);
                    continue;
                }
                if (FAILED(hr))
                    return Failed(hr);
                // A recording's last group comes again at its end.
                if (items.empty() || items.back().time <= m_last) {
                    QueueGap(at, m_last + kFrame, kPlusInf);
                    continue;
                }
                Queue(at, items, m_last);
            } else {
                if (m_groupStart <= m_track.start + kMillisecond) {
                    QueueGap(at, kMinusInf, m_groupStart);
                    continue;
                }
                hr = SeekAnew(m_groupStart - kMillisecond, &items);
                if (FAILED(hr))
                    return Failed(hr);
                if (items.empty() || items.front().time >= m_groupStart) {
                    QueueGap(at, kMinusInf, m_groupStart);
                    continue;
                }
                const DATE start = items.front().time;
                // Only what lies before the group read last.
                std::erase_if(items, [&](const ReplayItem& r) { return r.time >= m_groupStart; });
                m_groupStart = start;
                Queue(at, items, kMinusInf);
                continue;
            }
            if (!items.empty())
                m_last = std::max(m_last, items.back().time);
        }
    }

    // The time lies in the group read last, or right after it where the next group follows on
    // the same replay.
    bool Cached(DATE t) const
    {
        return !m_cache.empty() && m_cache.front().time <= t + kMillisecond / 10 && t < m_cache.back().time + kFrame;
    }

    IUnknown* m_session = nullptr; // the plug-in's key; the session outlives its streams
    std::mutex m_fetch; // the sources, m_last, m_groupStart, m_audio: one reader at a time
    ReplaySource m_source;
    ReplaySource m_audioSource; // open while m_audio is set and the video replay is
    std::shared_ptr<AudioFeed> m_audio; // set under both locks
    DATE m_last = kMinusInf;
    DATE m_groupStart = 0;
    std::vector<ReplayItem> m_cache; // the group the replay stands at
    std::atomic<bool> m_lostReported{false};

    std::mutex m_stateLock; // the position, the queue and what Cancel needs
    CComPtr<IDataStream> m_plugin;
    std::deque<CComPtr<IStreamItem>> m_queue;
    bool m_pending = false;
    bool m_ended = false;
    bool m_stopped = false;
};

// ---- Audio replay stream -------------------------------------------------------------------

// Reads the feed from its own position: the engine moves the audio apart from the video (a
// pause, a resume), and the video's reading fills the feed.
class CAudioReplayStream : public RecordedReplayStream<CAudioReplayStream>, public TrackOrigin {
public:
    void Init(std::shared_ptr<AudioFeed> feed, std::shared_ptr<Recorder> recorder, const RecordedTrack& track,
              IPlaybackController* controller)
    {
        m_feed = std::move(feed);
        m_recorder = std::move(recorder);
        m_track = track;
        m_controller = controller;
    }

    GUID LogicalType() const { return LogicalTypeAudio; }
    void Moved()
    {
        m_next = m_time;
        m_inclusive = true;
        m_endGiven = false;
    }

    // Let go of the controller as the video stream does: its engine holds this stream.
    HRESULT StopStreaming() override
    {
        CComPtr<IPlaybackController> controller;
        ObjectLock lock(this);
        controller.Attach(m_controller.Detach());
        return S_OK;
    }
    HRESULT put_PlaybackRate(LONG) override { return S_OK; }
    HRESULT put_PlaybackMode(PlaybackModeEnum) override { return S_OK; }
    // Never waits: S_FALSE with no items while the video has not yet read the audio that comes
    // next; the end of the track as a gap to +inf once it has read to the end.
    HRESULT Next(LONG count, IOpenStreamItems** ppItems, LONG* pFlags, ULONGLONG* pTransactionId) override
    {
        HRESULT hr = NewItems(ppItems);
        if (FAILED(hr))
            return hr;
        ObjectLock lock(this);
        Tell(pFlags, pTransactionId);
        if (m_endGiven)
            return S_OK;
        std::lock_guard feed(m_feed->lock);
        if (m_feed->moving)
            return S_FALSE;
        auto it = m_inclusive ? m_feed->items.lower_bound(m_next) : m_feed->items.upper_bound(m_next);
        LONG moved = 0;
        for (; moved < count && it != m_feed->items.end(); ++moved, ++it) {
            (*ppItems)->AddItem(it->second);
            m_next = it->first;
            m_inclusive = false;
        }
        if (moved > 0)
            return S_OK;
        if (!m_feed->ended)
            return S_FALSE;
        std::deque<CComPtr<IStreamItem>> end;
        Items::QueueGap(end, m_next, kPlusInf, true);
        for (auto& item : end)
            (*ppItems)->AddItem(item);
        m_endGiven = true;
        return S_OK;
    }

private:
    std::shared_ptr<AudioFeed> m_feed;
    DATE m_next = 0; // items from here on (after it once one is given)
    bool m_inclusive = true;
    bool m_endGiven = false;
};

// ---- Data stream ----------------------------------------------------------------------------

class CRecordedStream : public CComObjectRootEx<CComMultiThreadModel>, public RecordedDataStream<CRecordedStream> {
public:
    using ComInterfaces =
        vt::InterfaceMap<IDataStream, vt::Via<IDispatch, IDataStream>, IOpenDataStream3, IConnectionPointContainer>;
    static const vt::DispatchTable<CRecordedStream> kDispatchTable;

    void FinalRelease()
    {
        if (m_replay)
            m_replay->StopStreaming();
        m_events.UnadviseAll();
    }

    // The audio side: its replay stream reads what the video stream's reading feeds.
    HRESULT InitAudio(std::shared_ptr<AudioFeed> feed, std::shared_ptr<Recorder> recorder, const RecordedTrack& track,
                      IPlaybackController* controller)
    {
        HRESULT hr = NewObject<CAudioReplayStream>(&m_replay.p, [&](CAudioReplayStream& replay) {
            replay.Init(std::move(feed), std::move(recorder), track, controller);
            return S_OK;
        });
        if (SUCCEEDED(hr))
            m_video = false;
        return hr;
    }
    // The video stream's reading also feeds the audio.
    void FeedAudio(std::shared_ptr<AudioFeed> feed)
    {
        if (m_videoReplay)
            m_videoReplay->FeedAudio(std::move(feed));
    }

    HRESULT Init(std::shared_ptr<Recorder> recorder, const RecordedTrack& track, IPlaybackController* controller,
                 IUnknown* session)
    {
        return NewObject<CReplayStream>(&m_replay.p, [&](CReplayStream& replay) {
            replay.Init(std::move(recorder), track, controller, session);
            // The tile hears of the lost connection on its own thread, where it made the stream.
            EnsureOwnerThread();
            const DWORD owner = GetCurrentThreadId();
            IDataStream* self = static_cast<IDataStream*>(this);
            replay.m_onLost = [owner, self] {
                CComPtr<IDataStream> alive(self);
                PostToOwnerThread(owner, [alive] {
                    auto* stream = static_cast<CRecordedStream*>(alive.p);
                    vt::FireDispatchEvent(
                        stream->m_events, _IDataStreamEvents::Dispid::ConnectionStateChanged,
                        {CComVariant(static_cast<IDispatch*>(alive.p)), CComVariant(LONG{creConnectionLost})});
                });
            };
            m_videoReplay = &replay;
            return S_OK;
        });
    }

    LONG Coding() const { return m_video ? ceH264 : ceG711; }
    // The pictures have no volume to set.
    HRESULT put_Volume(LONG v) override { return m_video ? E_NOTIMPL : RecordedDataStream::put_Volume(v); }

private:
    CReplayStream* m_videoReplay = nullptr; // video only
};

using D = IDataStream;
const vt::DispMember<CRecordedStream> kStreamMembers[] = {
    {D::Dispid::Coding, u"Coding", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_Coding>},
    {D::Dispid::KeyFrameMode, u"KeyFrameMode", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_KeyFrameMode>},
    {D::Dispid::KeyFrameMode, u"KeyFrameMode", DISPATCH_PROPERTYPUT, vt::DispFn<&D::put_KeyFrameMode>},
};
const vt::DispatchTable<CRecordedStream> CRecordedStream::kDispatchTable{kStreamMembers, {}, u"Yra.Kelta.DataStream"};

// ---- Media session --------------------------------------------------------------------------

class CRecordedSession : public RecordedMediaSession<CRecordedSession> {
public:
    static const vt::DispatchTable<CRecordedSession> kDispatchTable;

    HRESULT Init(std::shared_ptr<Recorder> recorder, const RecordedTrack& track, IPlaybackController* controller)
    {
        m_recorder = std::move(recorder);
        m_track = track;
        return Join(controller);
    }

    HRESULT GetVideoStream(IDataStream** pp) override
    {
        return Give(pp, m_video, [&] { return MakeVideo(); });
    }
    // The plug-in hands audio out only with forward video moves: the audio plays while the
    // video is read forward (the engine plays audio at normal speed forward only).
    HRESULT GetAudioStream(IDataStream** pp) override
    {
        return Give(pp, m_audio, [&] {
            HRESULT hr = MakeVideo();
            if (FAILED(hr))
                return hr;
            return MakeStream<CRecordedStream>(m_audio, [&](CRecordedStream& s) {
                auto feed = std::make_shared<AudioFeed>();
                HRESULT init = s.InitAudio(feed, m_recorder, m_track, m_controller);
                if (SUCCEEDED(init))
                    static_cast<CRecordedStream*>(m_video.p)->FeedAudio(feed);
                return init;
            });
        });
    }
    HRESULT get_SourceURL(BSTR* p) override
    {
        return p ? (*p = vt::ToBstr(TrackURL(*m_recorder, m_track)), S_OK) : E_INVALIDARG;
    }

private:
    // The stream of `slot`, once make() has made what it needs under the object lock.
    template <class Make> HRESULT Give(IDataStream** pp, CComPtr<IDataStream>& slot, Make&& make)
    {
        if (!pp)
            return E_INVALIDARG;
        *pp = nullptr;
        ObjectLock lock(this);
        HRESULT hr = make();
        if (FAILED(hr))
            return hr;
        *pp = slot;
        (*pp)->AddRef();
        return S_OK;
    }
    HRESULT MakeVideo()
    {
        return MakeStream<CRecordedStream>(m_video, [&](CRecordedStream& s) {
            return s.Init(m_recorder, m_track, m_controller, static_cast<IMediaSession*>(this));
        });
    }

    std::shared_ptr<Recorder> m_recorder;
    RecordedTrack m_track;
};

const vt::DispatchTable<CRecordedSession> CRecordedSession::kDispatchTable{
    kSessionMembers, {}, u"Yra.Kelta.MediaSession"};

} // namespace

HRESULT CreateRecordedSession(std::shared_ptr<Recorder> recorder, const RecordedTrack& track,
                              IPlaybackController* controller, IMediaSession** ppSession)
{
    if (!ppSession)
        return E_INVALIDARG;
    *ppSession = nullptr;
    if (!controller || !recorder)
        return E_INVALIDARG;
    return NewObject<CRecordedSession>(
        ppSession, [&](CRecordedSession& s) { return s.Init(std::move(recorder), track, controller); });
}

} // namespace TNX::Kelta
