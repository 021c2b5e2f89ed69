// A live stream is three parts. Its playback controller plays a media session whose data stream
// reads the archive (the feed); the stream handed out is another object, which holds the
// controller and answers for the feed: the controller's engine holds the feed's data stream,
// so a handed-out stream that was also the session's would keep its own controller alive for
// good. Releasing the handed-out stream lets the controller, and with it the feed, go.
#include "netdevice/live.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "archive/qzt_archive.h"
#include "core/time64.h"
#include "items/items.h"
#include "netdevice/simobject.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "playback/consumer.h"
#include "records/payload.h"
#include "records/timevalues.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "tarnix/results.h"

namespace TNX::Net::Live {
namespace {

constexpr DATE kPlusInf = std::numeric_limits<double>::infinity();
constexpr DATE kMinusInf = -std::numeric_limits<double>::infinity();
constexpr double kTicksPerDay = 90000.0 * 86400.0;

DATE Now()
{
    return 25569.0 + static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0;
}

// One picture (or one audio unit) of the archive: its coded data, whether it begins its group,
// and its time from the start of the recording (90 kHz ticks).
struct Picture {
    GUID coding{};
    std::vector<std::uint8_t> data;
    bool key = false;
    std::uint64_t offset = 0;
};

// A media header's run of elements (big-endian length, bytes) as Annex B start codes.
std::vector<std::uint8_t> StartCodes(const std::uint8_t* p, std::uint32_t n)
{
    std::vector<std::uint8_t> out;
    std::uint32_t at = 0;
    while (at + 4 <= n) {
        const std::uint32_t len = (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
                                  (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
        at += 4;
        if (len > n - at)
            break;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), p + at, p + at + len);
        at += len;
    }
    return out;
}

// The pictures (audio: the audio units) of one sample's GOV record; `first` is the recording's
// first stamp of that kind (0: this record's first sets it).
HRESULT PicturesOf(const Qzt::Sample& sample, std::uint64_t* first, std::vector<Picture>* out, bool audio = false)
{
    out->clear();
    Quendar::RefPtr<Quendar::CGovHeader> gov = Quendar::RefPtr<Quendar::CGovHeader>::Adopt(new Quendar::CGovHeader());
    bool key = true;
    const Quendar::StreamKind kind = audio ? Quendar::StreamKind::Audio : Quendar::StreamKind::Video;
    const HRESULT hr = Quendar::ParseGovRecord(
        sample.payload.data(), sample.payload.size(), *gov, 1, [&](const Quendar::RefPtr<Quendar::CUnitHeader>& unit) {
            const std::uint8_t type = unit->Type();
            const std::optional<GUID> coding = Quendar::CodingTypeOf(type);
            if (Quendar::StreamKindOf(type) != kind || !coding)
                return S_OK;
            Quendar::CodedData coded;
            if (FAILED(Quendar::GetCodedData(unit->View(), &coded)) || !coded.data || !coded.length)
                return S_OK;
            Picture picture;
            picture.coding = *coding;
            picture.data = coded.elements ? StartCodes(coded.data, coded.length)
                                          : std::vector<std::uint8_t>(coded.data, coded.data + coded.length);
            const std::uint64_t ticks = Quendar::StampTicks(unit->Stamp());
            if (*first == 0)
                *first = ticks;
            picture.offset = ticks >= *first ? ticks - *first : 0;
            // Every audio unit stands alone.
            picture.key = std::exchange(key, audio);
            out->push_back(std::move(picture));
            return S_OK;
        });
    if (gov->HeaderLength() == 0)
        return FAILED(hr) ? hr : hrCorruptedData;
    return S_OK;
}

// ---- The feed's replay stream: the archive read in a loop ---------------------------------

class CFeedReplay final : public vt::RefCountedObject<vt::InterfaceMap<IOpenReplayStream>, IOpenReplayStream> {
public:
    // paced: a reader of the camera's pictures as they are taken (a recording): it begins at
    // the moment it is positioned and is given no picture before its time has come. The
    // engine's feed is paced by the engine's own clock. audio: the feed of a microphone, the
    // audio units of the archive's first track with audio.
    CFeedReplay(QString archive, DATE start, bool paced = false, bool audio = false)
        : m_archive(std::move(archive)), m_start(start), m_paced(paced), m_audio(audio)
    {
    }

    // Opens the archive and measures one loop: from the first picture to one picture past the
    // last (audio: to the end of the last unit).
    HRESULT Open()
    {
        HRESULT hr = m_reader.Open(m_archive);
        if (FAILED(hr))
            return hr;
        std::vector<std::uint32_t> ids;
        m_reader.TrackIds(&ids);
        for (std::uint32_t id : ids) {
            Qzt::TrackInfo info;
            if (SUCCEEDED(m_reader.Track(id, &info)) && (m_audio ? info.audio : info.video)) {
                m_track = id;
                break;
            }
        }
        if (m_track == 0)
            return E_FAIL;
        std::int64_t firstTime = 0, lastTime = 0;
        Qzt::Sample sample;
        std::vector<Picture> pictures;
        if (FAILED(hr = m_reader.FirstTime(m_track, &firstTime)) ||
            FAILED(hr = m_reader.LastTime(m_track, &lastTime)) ||
            FAILED(hr = m_reader.SampleAt(m_track, firstTime, &sample)) ||
            FAILED(hr = PicturesOf(sample, &m_first, &pictures, m_audio)))
            return hr;
        if (pictures.empty())
            return E_FAIL;
        m_firstSample = firstTime;
        if (FAILED(hr = m_reader.SampleAt(m_track, lastTime, &sample)) ||
            FAILED(hr = PicturesOf(sample, &m_first, &pictures, m_audio)))
            return hr;
        std::uint64_t last = pictures.empty() ? 0 : pictures.back().offset;
        std::uint64_t frame = 3600; // 25 Hz
        if (m_audio && !pictures.empty() && pictures.back().coding != CodingTypeMpegAudio)
            frame = pictures.back().data.size() * 90000 / 8000; // G.711: one byte a sample at 8 kHz
        else if (pictures.size() >= 2 && pictures.back().offset > pictures[pictures.size() - 2].offset)
            frame = pictures.back().offset - pictures[pictures.size() - 2].offset;
        m_loopTicks = last + frame;
        return S_OK;
    }

    // The feed's end: a lost connection or the stream let go.
    void End(bool lost)
    {
        std::lock_guard lock(m_lock);
        (lost ? m_lost : m_stopped) = true;
        m_queue.clear();
    }
    bool Stopped()
    {
        std::lock_guard lock(m_lock);
        return m_stopped && !m_lost;
    }

    HRESULT StartStreaming() override { return S_OK; }
    HRESULT StopStreaming() override
    {
        End(false);
        return S_OK;
    }
    HRESULT get_LogicalType(GUID* p) override
    {
        return p ? (*p = m_audio ? LogicalTypeAudio : LogicalTypeVideo, S_OK) : E_POINTER;
    }
    HRESULT get_StreamURL(BSTR* p) override { return p ? (*p = vt::ToBstr(m_archive), S_OK) : E_POINTER; }
    HRESULT get_SourceID(BSTR* p) override { return p ? (*p = vt::ToBstr(QStringLiteral("1")), S_OK) : E_POINTER; }
    HRESULT put_PlaybackTime(DATE value) override
    {
        std::lock_guard lock(m_lock);
        m_time = value;
        return S_OK;
    }
    HRESULT put_PlaybackRate(LONG value) override
    {
        std::lock_guard lock(m_lock);
        m_rate = value;
        return S_OK;
    }
    HRESULT put_PlaybackMode(PlaybackModeEnum value) override
    {
        std::lock_guard lock(m_lock);
        m_keyOnly = value == pmeScratching;
        return S_OK;
    }
    HRESULT MoveTo(ULONGLONG transactionId) override
    {
        std::lock_guard lock(m_lock);
        m_transaction = transactionId;
        m_pending = true;
        // An end met reading backwards holds only until the next position.
        m_ended = false;
        m_queue.clear();
        return S_OK;
    }
    // A lost feed fails, which ends the track; a stopped one gives nothing more.
    HRESULT Next(LONG count, IOpenStreamItems** ppItems, LONG* pFlags, ULONGLONG* pTransactionId) override
    {
        if (!ppItems)
            return E_POINTER;
        *ppItems = nullptr;
        CComPtr<IOpenStreamItems> items;
        HRESULT hr = Items::CreateStreamItems(&items.p);
        if (FAILED(hr))
            return hr;
        std::lock_guard fetch(m_fetch);
        hr = Prepare(std::max<LONG>(count, 1));
        std::lock_guard lock(m_lock);
        if (m_lost)
            return E_FAIL;
        const DATE now = m_paced ? Now() : kPlusInf;
        for (LONG moved = 0; moved < count && !m_queue.empty(); ++moved) {
            DATE due = 0;
            if (m_paced && SUCCEEDED(m_queue.front()->get_DeviceTime(&due)) && std::isfinite(due) && due > now)
                break;
            items->AddItem(m_queue.front());
            m_queue.pop_front();
        }
        if (pFlags)
            *pFlags = 0;
        if (pTransactionId)
            *pTransactionId = m_transaction;
        LONG got = 0;
        items->get_Count(&got);
        if (got == 0 && FAILED(hr))
            return hr;
        *ppItems = items.Detach();
        return S_OK;
    }
    // The tile reaches the controller through the handed-out stream's own replay stream.
    HRESULT get_PlaybackController(IPlaybackController** pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT Invalidate(DATE*, DATE*) override { return S_FALSE; }

private:
    // The live time of a picture of loop `loop`.
    DATE TimeOf(std::int64_t loop, std::uint64_t offset) const
    {
        const double ticks = static_cast<double>(loop) * static_cast<double>(m_loopTicks) + static_cast<double>(offset);
        return m_start + ticks / kTicksPerDay;
    }

    // Reads records until the queue holds `count` items. A live stream has nothing before its
    // start and nothing to read backwards: those positions end at once.
    HRESULT Prepare(LONG count)
    {
        for (;;) {
            DATE time = 0;
            bool forward = true, keyOnly = false, pending = false;
            {
                std::lock_guard lock(m_lock);
                if (m_stopped || m_lost)
                    return E_ABORT;
                if (m_ended || m_queue.size() >= static_cast<std::size_t>(count))
                    return S_OK;
                time = m_time;
                forward = m_rate >= 0;
                keyOnly = m_keyOnly;
                pending = std::exchange(m_pending, false);
            }
            // What a camera sends begins with the picture of the moment, whatever was asked.
            if (pending && m_paced)
                time = std::max(time, Now());
            Qzt::Sample sample;
            HRESULT hr = S_OK;
            if (pending) {
                std::lock_guard lock(m_lock);
                if (!forward) {
                    Items::QueueGap(m_queue, kMinusInf, std::max(time, m_start), false);
                    m_ended = true;
                    continue;
                }
                m_ended = false;
            }
            if (pending) {
                // The record at or before the time in its loop; before the start, the first.
                std::int64_t loop = 0;
                std::int64_t at = m_firstSample;
                if (time > m_start) {
                    const double ticks = (time - m_start) * kTicksPerDay;
                    loop = static_cast<std::int64_t>(std::floor(ticks / static_cast<double>(m_loopTicks)));
                    const double within = ticks - static_cast<double>(loop) * static_cast<double>(m_loopTicks);
                    // 90 kHz ticks to the container's 100 ns units.
                    at = m_firstSample + static_cast<std::int64_t>(within / 9.0 * 1000.0);
                } else {
                    std::lock_guard lock(m_lock);
                    Items::QueueGap(m_queue, kMinusInf, m_start, true);
                }
                m_loop = loop;
                hr = m_reader.SampleAt(m_track, at, &sample);
            } else {
                hr = m_reader.NextSample(m_track, &sample);
                if (hr == Qzt::kEndOfTrack) {
                    ++m_loop;
                    hr = m_reader.SampleAt(m_track, m_firstSample, &sample);
                }
            }
            if (FAILED(hr)) {
                // A record that cannot be read is passed over; the reader has moved onto it.
                if (hr == hrCorruptedData || hr == hrFileOpenFailure)
                    continue;
                return hr;
            }
            std::vector<Picture> pictures;
            if (FAILED(PicturesOf(sample, &m_first, &pictures, m_audio)))
                continue;
            std::lock_guard lock(m_lock);
            if (m_pending || m_stopped || m_lost)
                continue;
            for (Picture& p : pictures) {
                if (keyOnly && !p.key)
                    continue;
                if (auto item =
                        Items::NewCodedItem(p.coding, TimeOf(m_loop, p.offset), p.key, p.data.data(), p.data.size()))
                    m_queue.push_back(item);
            }
        }
    }

    const QString m_archive;
    const DATE m_start;
    const bool m_paced;
    const bool m_audio;
    // Read on the engine's thread only (m_fetch).
    std::mutex m_fetch;
    Qzt::Reader m_reader;
    std::uint32_t m_track = 0;
    std::uint64_t m_first = 0; // the recording's first picture stamp
    std::int64_t m_firstSample = 0;
    std::uint64_t m_loopTicks = 1;
    std::int64_t m_loop = 0;

    std::mutex m_lock;
    std::deque<CComPtr<IStreamItem>> m_queue;
    DATE m_time = 0;
    LONG m_rate = 100;
    bool m_keyOnly = false;
    ULONGLONG m_transaction = 0;
    bool m_pending = false;
    bool m_ended = false;
    bool m_stopped = false;
    bool m_lost = false;
};

// ---- Data streams ---------------------------------------------------------------------------

// What both data streams answer alike: a video stream of H.264 over TCP, of encoder 1 or 2, or
// an audio stream of G.711 whose volume the listener sets.
template <class Self, class Map>
class DataStreamBase
    : public vt::RefCountedObject<Map, NoDispatch<IDataStream>, IOpenDataStream3, vt::ConnectionPointContainerImpl> {
public:
    explicit DataStreamBase(bool audio = false) : m_audio(audio) { this->AddConnectionPoint(m_events); }
    ~DataStreamBase() override { m_events.UnadviseAll(); }

    HRESULT get_Multicast(VARIANT_BOOL* p) override { return p ? (*p = VARIANT_FALSE, S_OK) : E_POINTER; }
    HRESULT put_Multicast(VARIANT_BOOL v) override { return v == VARIANT_FALSE ? S_OK : E_NOTIMPL; }
    HRESULT get_Encoder(LONG* p) override { return p ? (*p = m_encoder.load(), S_OK) : E_POINTER; }
    HRESULT put_Encoder(LONG v) override
    {
        if (v != 1 && v != 2)
            return E_INVALIDARG;
        m_encoder.store(v);
        return S_OK;
    }
    HRESULT get_Coding(LONG* p) override { return p ? (*p = Coding(), S_OK) : E_POINTER; }
    HRESULT put_Coding(LONG v) override { return v == Coding() ? S_OK : E_INVALIDARG; }
    HRESULT get_Filter(IUnknown** pp) override { return pp ? (*pp = nullptr, S_OK) : E_POINTER; }
    HRESULT put_Filter(IUnknown*) override { return E_NOTIMPL; }
    // A video stream has no volume (S_FALSE).
    HRESULT get_Volume(LONG* p) override
    {
        if (!p)
            return E_POINTER;
        if (!m_audio)
            return S_FALSE;
        *p = m_volume.load();
        return S_OK;
    }
    HRESULT put_Volume(LONG v) override
    {
        if (!m_audio)
            return E_NOTIMPL;
        if (v < 0 || v > 100)
            return E_INVALIDARG;
        m_volume.store(v);
        vt::FireDispatchEvent(m_events, _IDataStreamEvents::Dispid::VolumeChanged,
                              {CComVariant(static_cast<IDispatch*>(static_cast<IDataStream*>(this))), CComVariant(v)});
        return S_OK;
    }
    HRESULT get_MetaDataFilter(IUnknown**) override { return E_NOTIMPL; }
    HRESULT put_MetaDataFilter(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_EnableLipSync(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_EnableLipSync(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Protocol(LONG* p) override { return p ? (*p = speTCP, S_OK) : E_POINTER; }
    HRESULT put_Protocol(LONG v) override { return v == speTCP ? S_OK : E_INVALIDARG; }
    HRESULT get_KeyFrameMode(LONG* p) override { return p ? (*p = m_keyFrameMode.load(), S_OK) : E_POINTER; }
    HRESULT put_KeyFrameMode(LONG v) override
    {
        if (v == 0 || v == 1)
            m_keyFrameMode.store(v);
        return S_OK;
    }
    HRESULT get_MediaType(MediaTypeEnum* p) override
    {
        return p ? (*p = m_audio ? mteAudio : mteVideo, S_OK) : E_POINTER;
    }
    HRESULT EnableEvents() override { return E_NOTIMPL; }
    HRESULT DisableEvents() override { return E_NOTIMPL; }

protected:
    vt::ConnectionPoint<IDispatch> m_events{static_cast<IDataStream*>(this), vt::uuidof<_IDataStreamEvents>()};
    const bool m_audio;

private:
    LONG Coding() const { return m_audio ? ceG711 : ceH264; }

    std::atomic<LONG> m_encoder{1};
    std::atomic<LONG> m_keyFrameMode{0};
    std::atomic<LONG> m_volume{50};
};

using StreamMap =
    vt::InterfaceMap<IDataStream, vt::Via<IDispatch, IDataStream>, IOpenDataStream3, IConnectionPointContainer>;

// The session's data stream, which the engine plays.
class CFeedStream final : public DataStreamBase<CFeedStream, StreamMap> {
public:
    CFeedStream(CComPtr<CFeedReplay> replay, bool audio) : DataStreamBase(audio), m_replay(std::move(replay)) {}
    ~CFeedStream() override { m_replay->End(false); }
    HRESULT Stop(IUnknown*) override { return m_replay->StopStreaming(); }
    HRESULT GetStream(LONG index, IUnknown** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        return index == 0 ? m_replay->QueryInterface(pp) : S_OK;
    }

private:
    CComPtr<CFeedReplay> m_replay;
};

class CFeedSession final
    : public vt::RefCountedObject<vt::InterfaceMap<IMediaSession, vt::Via<IDispatch, IMediaSession>>,
                                  NoDispatch<IMediaSession>> {
public:
    // The session of one feed: the video stream of a camera or the audio stream of a microphone.
    CFeedSession(CComPtr<IDataStream> feed, bool audio) : m_feed(std::move(feed)), m_audio(audio) {}
    HRESULT get_SessionID(BSTR* p) override { return p ? (*p = nullptr, S_OK) : E_POINTER; }
    HRESULT GetVideoStream(IDataStream** pp) override { return Give(!m_audio, pp); }
    HRESULT GetAudioStream(IDataStream** pp) override { return Give(m_audio, pp); }
    HRESULT get_SourceURL(BSTR* p) override { return p ? (*p = nullptr, S_OK) : E_POINTER; }
    HRESULT get_SinkURL(BSTR* p) override { return p ? (*p = nullptr, S_OK) : E_POINTER; }

private:
    HRESULT Give(bool mine, IDataStream** pp)
    {
        if (!pp)
            return E_POINTER;
        *pp = mine ? m_feed.p : nullptr;
        if (*pp)
            (*pp)->AddRef();
        return S_OK;
    }

    CComPtr<IDataStream> m_feed;
    const bool m_audio;
};

// The controller as the handed-out stream's users see it: consumers of the handed-out stream
// are consumers of the feed.
class CEngineView final
    : public vt::RefCountedObject<
          vt::InterfaceMap<IPlaybackController, vt::Via<IDispatch, IPlaybackController>, IPlaybackEngine>,
          NoDispatch<IPlaybackController>, IPlaybackEngine> {
public:
    CEngineView(CComPtr<IPlaybackController> controller, CComPtr<IDataStream> feed, IUnknown* shown)
        : m_controller(std::move(controller)), m_feed(std::move(feed)), m_shown(shown)
    {
        m_controller->QueryInterface(&m_engine.p);
    }

    HRESULT Play(LONG rate) override { return m_controller->Play(rate); }
    HRESULT Seek(ITime64* pTime) override { return m_controller->Seek(pTime); }
    HRESULT Step(IDataStream* pStream, LONG frames) override { return m_controller->Step(Feed(pStream), frames); }
    HRESULT GetCurrentDisplayTime(ITime64** pp) override { return m_controller->GetCurrentDisplayTime(pp); }
    HRESULT get_MediaSessions(IMediaSessions** pp) override { return m_controller->get_MediaSessions(pp); }

    HRESULT AttachConsumer(IDataStream* pStream, IFrameConsumer* consumer) override
    {
        return m_engine ? m_engine->AttachConsumer(Feed(pStream), consumer) : E_NOINTERFACE;
    }
    HRESULT DetachConsumer(IDataStream* pStream) override
    {
        return m_engine ? m_engine->DetachConsumer(Feed(pStream)) : E_NOINTERFACE;
    }
    HRESULT GetStatistics(std::uint64_t* a, std::uint64_t* b, bool* c) override
    {
        return m_engine ? m_engine->GetStatistics(a, b, c) : E_NOINTERFACE;
    }
    HRESULT SetUnpaced(bool unpaced) override { return m_engine ? m_engine->SetUnpaced(unpaced) : E_NOINTERFACE; }
    HRESULT WaitIdle(LONG ms) override { return m_engine ? m_engine->WaitIdle(ms) : E_NOINTERFACE; }

private:
    IDataStream* Feed(IDataStream* stream) const
    {
        if (!stream)
            return nullptr;
        CComPtr<IUnknown> identity;
        stream->QueryInterface(&identity);
        return identity.p == m_shown ? m_feed.p : stream;
    }

    CComPtr<IPlaybackController> m_controller;
    CComPtr<IPlaybackEngine> m_engine;
    CComPtr<IDataStream> m_feed;
    IUnknown* m_shown; // the handed-out stream's identity, compared only
};

// The readers of a live stream's pictures besides its engine (recordings), each with a cursor
// of its own; a lost connection ends them all.
struct Readers {
    std::mutex lock;
    bool lost = false;
    std::vector<CFeedReplay*> open; // each removed by its owner
};

// The handed-out stream's replay stream: the way to its controller, and a reader of the
// camera's pictures as they come (what a media-file writer records). Every GetStream gives a
// replay stream of its own, so that two readers never share a cursor; the reader's archive is
// opened only when it is first positioned or read.
class CShownReplay final : public vt::RefCountedObject<vt::InterfaceMap<IOpenReplayStream>, IOpenReplayStream> {
public:
    CShownReplay(CComPtr<IPlaybackController> view, QString archive, DATE start, std::shared_ptr<Readers> readers,
                 bool audio)
        : m_view(std::move(view)), m_archive(std::move(archive)), m_start(start), m_readers(std::move(readers)),
          m_audio(audio)
    {
    }
    ~CShownReplay() override { Drop(); }

    // A reader stopped by an earlier recording gives way to a new one.
    HRESULT StartStreaming() override
    {
        {
            std::lock_guard lock(m_own);
            if (m_reader && m_reader->Stopped())
                DropLocked();
        }
        return Reader() ? S_OK : m_openResult.load();
    }
    HRESULT StopStreaming() override
    {
        std::lock_guard lock(m_own);
        if (m_reader)
            m_reader->End(false);
        return S_OK;
    }
    HRESULT get_LogicalType(GUID* p) override
    {
        return p ? (*p = m_audio ? LogicalTypeAudio : LogicalTypeVideo, S_OK) : E_POINTER;
    }
    HRESULT get_StreamURL(BSTR* p) override { return p ? (*p = vt::ToBstr(m_archive), S_OK) : E_POINTER; }
    HRESULT get_SourceID(BSTR* p) override { return p ? (*p = vt::ToBstr(QStringLiteral("1")), S_OK) : E_POINTER; }
    HRESULT put_PlaybackTime(DATE value) override
    {
        CComPtr<CFeedReplay> r = Reader();
        return r ? r->put_PlaybackTime(value) : m_openResult.load();
    }
    HRESULT put_PlaybackRate(LONG value) override
    {
        CComPtr<CFeedReplay> r = Reader();
        return r ? r->put_PlaybackRate(value) : m_openResult.load();
    }
    HRESULT put_PlaybackMode(PlaybackModeEnum value) override
    {
        CComPtr<CFeedReplay> r = Reader();
        return r ? r->put_PlaybackMode(value) : m_openResult.load();
    }
    HRESULT MoveTo(ULONGLONG transactionId) override
    {
        CComPtr<CFeedReplay> r = Reader();
        return r ? r->MoveTo(transactionId) : m_openResult.load();
    }
    HRESULT Next(LONG count, IOpenStreamItems** pp, LONG* pFlags, ULONGLONG* pTransactionId) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        CComPtr<CFeedReplay> r = Reader();
        return r ? r->Next(count, pp, pFlags, pTransactionId) : m_openResult.load();
    }
    HRESULT get_PlaybackController(IPlaybackController** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = m_view;
        (*pp)->AddRef();
        return S_OK;
    }
    HRESULT Invalidate(DATE*, DATE*) override { return S_FALSE; }

private:
    CComPtr<CFeedReplay> Reader()
    {
        std::lock_guard lock(m_own);
        if (m_reader)
            return m_reader;
        if (FAILED(m_openResult))
            return {};
        CComPtr<CFeedReplay> reader;
        reader.Attach(new CFeedReplay(m_archive, m_start, true, m_audio));
        m_openResult = reader->Open();
        if (FAILED(m_openResult))
            return {};
        {
            std::lock_guard held(m_readers->lock);
            if (m_readers->lost)
                reader->End(true);
            m_readers->open.push_back(reader.p);
        }
        m_reader = reader;
        return m_reader;
    }
    void Drop()
    {
        std::lock_guard lock(m_own);
        DropLocked();
    }
    void DropLocked()
    {
        if (!m_reader)
            return;
        m_reader->End(false);
        {
            std::lock_guard held(m_readers->lock);
            std::erase(m_readers->open, m_reader.p);
        }
        m_reader.Release();
    }

    CComPtr<IPlaybackController> m_view;
    const QString m_archive;
    const DATE m_start;
    const std::shared_ptr<Readers> m_readers;
    const bool m_audio;
    std::mutex m_own;
    CComPtr<CFeedReplay> m_reader;
    std::atomic<HRESULT> m_openResult{S_OK};
};

class CLiveStream;

// The open streams of each host.
HostRegistry<std::vector<CLiveStream*>>& Reg()
{
    static HostRegistry<std::vector<CLiveStream*>> registry;
    return registry;
}

// The stream handed out. It holds the controller, the session and the feed; going, it takes
// the session out of the controller and ends the feed, which lets the engine retire it.
class CLiveStream final : public DataStreamBase<CLiveStream, StreamMap>, public ICameraStream {
public:
    // audio: a microphone's stream, which has no camera to steer.
    CLiveStream(QString host, LONG input, ControllerOfInput controller, bool audio = false)
        : DataStreamBase(audio), m_host(std::move(host)), m_input(input), m_controllerOfInput(std::move(controller))
    {
    }
    ~CLiveStream() override
    {
        if (m_replay)
            m_replay->End(false);
        if (m_sessions && m_session)
            m_sessions->Remove(m_session);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && riid == vt::uuidof<ICameraStream>() && !m_audio) {
            AddRef();
            *ppv = static_cast<ICameraStream*>(this);
            return S_OK;
        }
        return DataStreamBase::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return DataStreamBase::AddRef(); }
    HRESULT get_CameraController(ICameraController** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        // An input without a controller (E_NOTIMPL) has a camera that cannot be steered.
        const HRESULT hr = m_controllerOfInput ? m_controllerOfInput(pp) : E_NOTIMPL;
        return hr == E_NOTIMPL ? S_OK : hr;
    }

    // Registered under the network's lock in Release, so that a lookup never revives a stream
    // already on its way out.
    ULONG Release() override
    {
        const ULONG n = Reg().With([this](auto& hosts) {
            const ULONG left = ReleaseRef();
            if (left == 0)
                std::erase(hosts[m_host], this);
            return left;
        });
        if (n == 0)
            delete this;
        return n;
    }

    HRESULT Start(const QString& archive)
    {
        const DATE start = Now();
        CComPtr<CFeedReplay> replay;
        replay.Attach(new CFeedReplay(archive, start, false, m_audio));
        HRESULT hr = replay->Open();
        if (FAILED(hr))
            return hr;
        CComPtr<IDataStream> feed;
        feed.Attach(static_cast<IDataStream*>(new CFeedStream(replay, m_audio)));
        if (FAILED(hr = CoCreateInstance(CLSID_PlaybackController, nullptr, CLSCTX_ALL,
                                         vt::uuidof<IPlaybackController>(), reinterpret_cast<void**>(&m_controller.p))))
            return hr;
        if (FAILED(hr = m_controller->get_MediaSessions(&m_sessions.p)) || !m_sessions)
            return FAILED(hr) ? hr : E_UNEXPECTED;
        CComPtr<ICollectionEditor> editor;
        if (FAILED(hr = m_sessions->QueryInterface(&editor)))
            return hr;
        m_session.Attach(static_cast<IMediaSession*>(new CFeedSession(feed, m_audio)));
        if (FAILED(hr = editor->Add(m_session)))
            return hr;
        CComPtr<IPlaybackController> view;
        view.Attach(static_cast<IPlaybackController*>(
            new CEngineView(m_controller, feed, static_cast<IUnknown*>(static_cast<IDataStream*>(this)))));
        m_view = view;
        m_archive = archive;
        m_start = start;
        m_replay = replay;
        // Live from now on.
        CComPtr<ITime64> at;
        if (FAILED(hr = Core::NewTime64(start, &at.p)) || FAILED(hr = m_controller->Seek(at)))
            return hr;
        return m_controller->Play(100);
    }

    HRESULT Stop(IUnknown*) override
    {
        if (m_replay)
            m_replay->End(false);
        return S_OK;
    }
    HRESULT GetStream(LONG index, IUnknown** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        if (index != 0 || !m_view)
            return S_OK;
        *pp = static_cast<IUnknown*>(
            static_cast<IOpenReplayStream*>(new CShownReplay(m_view, m_archive, m_start, m_readers, m_audio)));
        return S_OK;
    }

    void FireState(ConnectResultEnum state)
    {
        if (state == creConnectionLost || state == creConnectionTerminated || state == creConnectionFailure) {
            m_replay->End(true);
            std::lock_guard held(m_readers->lock);
            m_readers->lost = true;
            for (CFeedReplay* reader : m_readers->open)
                reader->End(true);
        }
        CComPtr<IDispatch> self(static_cast<IDispatch*>(static_cast<IDataStream*>(this)));
        vt::FireDispatchEvent(m_events, _IDataStreamEvents::Dispid::ConnectionStateChanged,
                              {CComVariant(self.p), CComVariant(LONG{state})});
    }

    bool IsAudio() const { return m_audio; }
    const QString m_host;
    const LONG m_input;

private:
    CComPtr<IPlaybackController> m_controller;
    CComPtr<IMediaSessions> m_sessions;
    CComPtr<IMediaSession> m_session;
    CComPtr<IPlaybackController> m_view;
    QString m_archive;
    DATE m_start = 0;
    const std::shared_ptr<Readers> m_readers = std::make_shared<Readers>();
    CComPtr<CFeedReplay> m_replay;
    const ControllerOfInput m_controllerOfInput;
};

} // namespace

namespace {

HRESULT MakeStream(const QString& host, LONG input, const QString& archive, ControllerOfInput controller, bool audio,
                   IDataStream** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    CComPtr<IDataStream> stream;
    auto* live = new CLiveStream(host, input, std::move(controller), audio);
    stream.Attach(static_cast<IDataStream*>(live));
    const HRESULT hr = live->Start(archive);
    if (FAILED(hr))
        return hr;
    Reg().Change(host, [live](auto& open) { open.push_back(live); });
    *pp = stream.Detach();
    return S_OK;
}

int CountOpen(const QString& host, LONG input, bool audio)
{
    return Reg().Change(host, [input, audio](const auto& open) {
        return static_cast<int>(std::count_if(open.begin(), open.end(), [input, audio](const CLiveStream* live) {
            return live->m_input == input && live->IsAudio() == audio;
        }));
    });
}

} // namespace

HRESULT CreateStream(const QString& host, LONG input, const QString& archive, ControllerOfInput controller,
                     IDataStream** pp)
{
    return MakeStream(host, input, archive, std::move(controller), false, pp);
}

HRESULT CreateAudioStream(const QString& host, LONG input, const QString& archive, IDataStream** pp)
{
    return MakeStream(host, input, archive, {}, true, pp);
}

void ConnectionState(const QString& host, ConnectResultEnum state)
{
    std::vector<CComPtr<IDataStream>> streams;
    Reg().Change(host, [&](const auto& open) {
        for (CLiveStream* live : open)
            streams.emplace_back(static_cast<IDataStream*>(live));
    });
    for (const auto& s : streams)
        static_cast<CLiveStream*>(s.p)->FireState(state);
}

int OpenStreams(const QString& host, LONG input)
{
    return CountOpen(host, input, false);
}

int OpenAudioStreams(const QString& host, LONG input)
{
    return CountOpen(host, input, true);
}

} // namespace TNX::Net::Live
