// Test doubles for the playback controller: a clip encoded with libx264 in memory, and a media
// session whose replay stream behaves as a device proxy's does (positioning on the GOV at the
// playback time, GOVs backwards in reverse with their units in order, key units only when
// scratching, gap pairs at the ends, the transaction id of the last MoveTo on every batch).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "../pump_support.h"
#include "../stream_stubs.h"
#include "core/opencore.h"
#include "decode/decoder.h"
#include "items/items.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "playback/consumer.h"
#include "playback/engine.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "tarnix/plugin.h"
#include "tarnix/time64.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace PlaybackTest {

using TNX::Playback::Ticks;

// Supplies a playback test with its input, its expected result and a controller to drive.
// EncodeClip makes coded pictures, ReferenceDigests decodes them once in order, and Rig puts the
// same units behind a controller by way of a session, a data stream and a replay stream. The
// replay stream's setters only store values; MoveTo marks a new position and the next Next acts on
// it, filling a queue from which batches are taken. The stream is built for calls from several
// threads, so its state sits behind one mutex.
struct CodedUnit {
    std::vector<std::uint8_t> bytes;
    Ticks time = 0;
    bool key = false;
};

// 2002-05-26 00:00 UTC in the engine's time base; frames 40 ms apart.
inline constexpr Ticks kStart = 756'864'000'000'000;
// Matches the encoder's time base of 1/25: pts counts pictures, so picture 10 lies at kStart +
// 4'000'000.
inline constexpr Ticks kFrame = 400'000;

// frames pictures, a key frame every gop, each picture different (its index drawn in).
inline std::vector<CodedUnit> EncodeClip(int frames, int gop, int width = 96, int height = 64)
{
    std::vector<CodedUnit> out;
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    // Without libx264 the clip is empty. A test has to check for that before it builds a replay
    // stream, whose positioning needs at least one unit.
    if (!codec)
        return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 25};
    // Equal upper and lower limits fix the key-frame distance: with gop 10, pictures 0, 10, 20 and
    // so on are key frames and no others.
    c->gop_size = gop;
    c->keyint_min = gop;
    // Without B-frames packets leave in display order, so the units' times rise with their index.
    // FakeReplayStream::Position searches on that assumption.
    c->max_b_frames = 0;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // scenecut=0 keeps x264 from adding key frames where the content changes; repeat-headers puts
    // the parameter sets before each key frame, so decoding can start at any GOV and not just at
    // the first.
    av_opt_set(c->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    AVPacket* p = av_packet_alloc();
    // Takes whatever packets are ready; the loop ends both when the encoder wants more input and
    // when it is flushed. The bytes are copied because the packet is reused.
    auto drain = [&] {
        while (avcodec_receive_packet(c, p) == 0) {
            out.push_back({std::vector<std::uint8_t>(p->data, p->data + p->size), kStart + p->pts * kFrame,
                           (p->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(p);
        }
    };
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the buffer of the last picture; this gives the
        // frame its own copy in that case, so drawing cannot alter a picture already sent.
        av_frame_make_writable(f);
        // The luma pattern shifts by 7 per picture modulo 256, so it first repeats after 256
        // pictures. Longer clips would contain equal source pictures.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                f->data[0][y * f->linesize[0] + x] = static_cast<std::uint8_t>((x * 2 + y + i * 7) & 0xff);
        // YUV 4:2:0 has chroma planes of half the width and height. One rises from 128 to at most
        // 191, the other falls to at least 65.
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                f->data[1][y * f->linesize[1] + x] = static_cast<std::uint8_t>(128 + ((i * 5) & 63));
                f->data[2][y * f->linesize[2] + x] = static_cast<std::uint8_t>(128 - ((i * 3) & 63));
            }
        f->pts = i;
        f->pict_type = i % gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        avcodec_send_frame(c, f);
        drain();
    }
    // A null frame starts the flush; the drain after it collects packets the encoder still held
    // back.
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

// What a plain forward decode of the units shows: digest per picture, in order.
inline std::vector<std::string> ReferenceDigests(const std::vector<CodedUnit>& units)
{
    // The result is empty if the decoder cannot be opened, so its size should be compared with the
    // number of units before it is used as a reference.
    std::vector<std::string> md5;
    TNX::Decode::PacketPool pool;
    TNX::Decode::Decoder d;
    if (!d.Open(AV_CODEC_ID_H264))
        return md5;
    AVFrame* f = av_frame_alloc();
    for (const auto& u : units) {
        if (const TNX::Decode::PacketPtr unit = pool.Make(u.bytes.data(), u.bytes.size(), u.time, u.key))
            d.Send(unit.get());
        // One unit need not yield exactly one picture, since the decoder may hold some back.
        // Draining after the last unit brings those out; without it the final digests could be
        // missing.
        while (d.Receive(f))
            md5.push_back(TNX::FrameMd5(f));
    }
    d.Drain();
    while (d.Receive(f))
        md5.push_back(TNX::FrameMd5(f));
    av_frame_free(&f);
    return md5;
}

inline DATE DateOf(Ticks t)
{
    return TNX::Playback::DateFromTicks(t);
}

// ---- The replay stream ------------------------------------------------------------------------

class FakeItem final : public vt::UnknownImpl<TNX::IStreamItem> {
public:
    FakeItem(const GUID& coding, DATE time, ULONG flags, TNX::IBuffer* payload)
        : m_coding(coding), m_time(time), m_flags(flags), m_payload(payload)
    {
    }
    HRESULT get_CodingType(GUID* p) override { return *p = m_coding, S_OK; }
    HRESULT get_DeviceTime(DATE* p) override { return *p = m_time, S_OK; }
    // NaN compares unequal to every date, itself included, so a test cannot mistake it for a real
    // arrival time.
    HRESULT get_ArrivalTime(DATE* p) override { return *p = std::numeric_limits<double>::quiet_NaN(), S_OK; }
    HRESULT get_Flags(ULONG* p) override { return *p = m_flags, S_OK; }
    HRESULT get_HierarchyLevel(LONG* p) override { return *p = 1, S_OK; }
    HRESULT get_Payload(TNX::IBuffer** pp) override
    {
        *pp = m_payload;
        // The caller receives a reference of its own. Gap items carry no payload, hence the check.
        if (*pp)
            (*pp)->AddRef();
        return S_OK;
    }
    HRESULT get_SubFormat(ULONG* p) override { return *p = 0, S_OK; }

private:
    GUID m_coding;
    DATE m_time;
    ULONG m_flags;
    CComPtr<TNX::IBuffer> m_payload;
};

// Setters, MoveTo and Next each take the mutex; the private helpers run inside Next and must not
// lock, as std::mutex is not recursive. Direction, mode and time are read when Next runs, so a
// rate set between MoveTo and the first Next still decides which way that position is read.
class FakeReplayStream final : public vt::UnknownImpl<TNX::IOpenReplayStream> {
public:
    explicit FakeReplayStream(std::vector<CodedUnit> units) : m_units(std::move(units)) {}

    // Calls seen, for the checks of how the controller drives a stream.
    struct Log {
        int moves = 0;
        int stops = 0;
        int starts = 0;
        std::vector<LONG> rates;
        // Entry n of this list and of timesAtMove is what was in force at the nth MoveTo, which
        // shows whether mode and time were set before the move.
        std::vector<TNX::PlaybackModeEnum> modesAtMove;
        std::vector<DATE> timesAtMove;
        bool stale = false; // a Next on a thread other than the first
    };
    // Returns a copy, so a test can examine it while the engine goes on calling the stream.
    Log log() const
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

    HRESULT StartStreaming() override
    {
        std::lock_guard lock(m_mutex);
        ++m_log.starts;
        return S_OK;
    }
    HRESULT StopStreaming() override
    {
        std::lock_guard lock(m_mutex);
        ++m_log.stops;
        return S_OK;
    }
    HRESULT get_LogicalType(GUID* p) override { return *p = TNX::LogicalTypeVideo, S_OK; }
    HRESULT get_StreamURL(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_SourceID(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_PlaybackTime(DATE v) override
    {
        std::lock_guard lock(m_mutex);
        m_time = v;
        return S_OK;
    }
    HRESULT put_PlaybackRate(LONG v) override
    {
        std::lock_guard lock(m_mutex);
        m_rate = v;
        m_log.rates.push_back(v);
        return S_OK;
    }
    HRESULT put_PlaybackMode(TNX::PlaybackModeEnum v) override
    {
        std::lock_guard lock(m_mutex);
        m_mode = v;
        return S_OK;
    }
    HRESULT MoveTo(ULONGLONG id) override
    {
        std::lock_guard lock(m_mutex);
        ++m_log.moves;
        m_log.modesAtMove.push_back(m_mode);
        m_log.timesAtMove.push_back(m_time);
        // Later batches carry this id, empty ones included, so the reader can tell which position
        // they belong to. Clearing the queue keeps units of the old position from going out under
        // the new id.
        m_transaction = id;
        m_pending = true;
        m_ended = false;
        m_queue.clear();
        m_calls = 0;
        return S_OK;
    }
    // Next calls (counted from 1 after each MoveTo) that answer with no items, and whether as
    // S_FALSE (nothing ready yet) or as S_OK (nothing more); set before play. The answers belong
    // to a position, as a device's do: a read the engine makes for a position it then leaves
    // (a new stream taken up just before a seek) must not use up the seek's answers.
    std::vector<int> emptyAnswers;
    bool emptyAnswersNotYet = true;

    HRESULT Next(LONG count, TNX::IOpenStreamItems** pp, LONG* flags, ULONGLONG* id) override
    {
        HRESULT hr = TNX::Items::CreateStreamItems(pp);
        if (FAILED(hr))
            return hr;
        std::lock_guard lock(m_mutex);
        // An empty answer leaves before positioning and reading, so it delays items but loses
        // none. With {1, 3}, the first and third calls are empty, and the second starts at the
        // position.
        if (std::find(emptyAnswers.begin(), emptyAnswers.end(), ++m_calls) != emptyAnswers.end()) {
            *flags = 0;
            *id = m_transaction;
            return emptyAnswersNotYet ? S_FALSE : S_OK;
        }
        if (m_pending)
            Position();
        // A loop, because one Read may add nothing (a dependent unit skipped in scratching) or
        // more than asked. In reverse with GOVs of 10 and count 4, two calls leave 2 units; the
        // third reads another GOV and returns those 2 and the first 2 of the new one.
        while (!m_ended && m_queue.size() < static_cast<std::size_t>(count))
            Read();
        for (LONG i = 0; i < count && !m_queue.empty(); ++i) {
            (*pp)->AddItem(m_queue.front());
            m_queue.erase(m_queue.begin());
        }
        *flags = 0;
        *id = m_transaction;
        return S_OK;
    }
    HRESULT get_PlaybackController(TNX::IPlaybackController**) override { return E_POINTER; }
    HRESULT Invalidate(DATE*, DATE*) override { return S_FALSE; }

private:
    // Rate 0, also the initial value, counts as forward.
    bool Forward() const { return m_rate >= 0; }
    void Gap(DATE from, DATE to)
    {
        CComPtr<TNX::IStreamItem> b, e;
        b.Attach(new FakeItem(TNX::CodingTypeGapBegin, from, 0, nullptr));
        e.Attach(new FakeItem(TNX::CodingTypeGapEnd, to, 0, nullptr));
        // The edges are queued in the order play meets them: reverse play comes to the later one
        // first.
        if (Forward()) {
            m_queue.push_back(b);
            m_queue.push_back(e);
        } else {
            m_queue.push_back(e);
            m_queue.push_back(b);
        }
    }
    void Unit(std::size_t i)
    {
        // Each delivery gets a fresh buffer, so the clip itself stays untouched and can be played
        // again after another MoveTo.
        CComPtr<TNX::IBuffer> buffer;
        TNX::Core::CreateBuffer(&buffer.p);
        CComPtr<TNX::IBufferStream> s;
        buffer->GetWriteStream(&s.p);
        ULONG written = 0;
        s->Write(m_units[i].bytes.data(), static_cast<ULONG>(m_units[i].bytes.size()), &written);
        CComPtr<TNX::IStreamItem> item;
        item.Attach(new FakeItem(TNX::CodingTypeH264Video, DateOf(m_units[i].time),
                                 m_units[i].key ? TNX::StreamItemKey : TNX::StreamItemDependent, buffer));
        m_queue.push_back(item);
    }
    std::size_t GovStart(std::size_t i) const
    {
        while (i > 0 && !m_units[i].key)
            --i;
        return i;
    }
    void Position()
    {
        m_pending = false;
        const Ticks t = TNX::Playback::TicksFromDate(m_time);
        const Ticks first = m_units.front().time, last = m_units.back().time;
        Ticks target = t;
        // Before the clip, forward play passes the gap and continues with the first GOV; reverse
        // play has nothing further and ends.
        if (t < first) {
            Gap(-INFINITY, DateOf(first));
            if (!Forward()) {
                m_ended = true;
                return;
            }
            target = first;
        } else if (t > last) {
            // Past the last picture it is the other way round: forward play ends with the gap,
            // reverse play goes on from the last GOV. The gap begins one frame after the last time
            // because that picture lasts a frame.
            Gap(DateOf(last + kFrame), INFINITY);
            if (Forward()) {
                m_ended = true;
                return;
            }
            target = last;
        }
        // Finds the last unit at or before the target, then goes back to its key unit. For a
        // target between pictures 13 and 14 with gop 10 that is 13, then 10, since 13 cannot be
        // decoded without 10 to 12.
        std::size_t at = 0;
        for (std::size_t i = 0; i < m_units.size(); ++i)
            if (m_units[i].time <= target)
                at = i;
        at = GovStart(at);
        m_next = static_cast<std::ptrdiff_t>(at);
    }
    // Forward play advances by one unit, reverse play by one GOV. The closing gap sets m_ended,
    // which stops the loop in Next, so it is queued once per position.
    void Read()
    {
        if (Forward()) {
            if (m_next >= static_cast<std::ptrdiff_t>(m_units.size())) {
                Gap(DateOf(m_units.back().time + kFrame), INFINITY);
                m_ended = true;
                return;
            }
            const auto i = static_cast<std::size_t>(m_next++);
            if (m_mode != TNX::pmeScratching || m_units[i].key)
                Unit(i);
            return;
        }
        if (m_next < 0) {
            Gap(-INFINITY, DateOf(m_units.front().time));
            m_ended = true;
            return;
        }
        // One GOV, its units in order; then the one before it.
        const auto start = static_cast<std::size_t>(m_next);
        std::size_t end = start + 1;
        while (end < m_units.size() && !m_units[end].key)
            ++end;
        for (std::size_t i = start; i < end; ++i)
            if (m_mode != TNX::pmeScratching || m_units[i].key)
                Unit(i);
        // Steps to the start of the preceding GOV: from 20 to 10, then 0, then -1. The -1 marks
        // the front of the clip as passed, which is why m_next is signed.
        m_next = start == 0 ? -1 : static_cast<std::ptrdiff_t>(GovStart(start - 1));
    }

    mutable std::mutex m_mutex;
    std::vector<CodedUnit> m_units;
    std::vector<CComPtr<TNX::IStreamItem>> m_queue;
    Log m_log;
    DATE m_time = 0;
    LONG m_rate = 0;
    TNX::PlaybackModeEnum m_mode = TNX::pmeComplete;
    ULONGLONG m_transaction = 0;
    bool m_pending = false;
    bool m_ended = false;
    std::ptrdiff_t m_next = 0;
    int m_calls = 0;
};

// ---- Data stream and session --------------------------------------------------------------------

class FakeDataStream final : public vt::RefCountedObject<vt::InterfaceMap<TNX::IDataStream, TNX::IOpenDataStream3>,
                                                         DataStreamStub<TNX::IDataStream>, TNX::IOpenDataStream3> {
public:
    explicit FakeDataStream(FakeReplayStream* replay) : m_replay(replay) {}
    // Atomic, so a test can read the mode while another thread sets it.
    std::atomic<LONG> keyFrameMode{0};

    HRESULT get_KeyFrameMode(LONG* p) override { return *p = keyFrameMode.load(), S_OK; }
    HRESULT put_KeyFrameMode(LONG v) override { return keyFrameMode.store(v), S_OK; }
    HRESULT Stop(IUnknown*) override { return S_OK; }
    HRESULT get_MediaType(TNX::MediaTypeEnum* p) override { return *p = TNX::mteVideo, S_OK; }
    HRESULT GetStream(LONG index, IUnknown** pp) override
    {
        *pp = nullptr;
        // Other indexes also answer S_OK but with a null pointer, so the caller has to check the
        // pointer and not just the result.
        if (index == 0) {
            *pp = static_cast<TNX::IOpenReplayStream*>(m_replay.p);
            (*pp)->AddRef();
        }
        return S_OK;
    }
    HRESULT EnableEvents() override { return E_NOTIMPL; }
    HRESULT DisableEvents() override { return E_NOTIMPL; }

private:
    CComPtr<FakeReplayStream> m_replay;
};

class FakeSession final
    : public vt::RefCountedObject<vt::InterfaceMap<TNX::IMediaSession>, DispatchStub<TNX::IMediaSession>> {
public:
    explicit FakeSession(FakeDataStream* video) : m_video(video) {}
    HRESULT get_SessionID(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetVideoStream(TNX::IDataStream** pp) override
    {
        *pp = m_video;
        (*pp)->AddRef();
        return S_OK;
    }
    // Success with a null stream stands for a session without audio.
    HRESULT GetAudioStream(TNX::IDataStream** pp) override { return *pp = nullptr, S_OK; }
    HRESULT get_SourceURL(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_SinkURL(BSTR*) override { return E_NOTIMPL; }

private:
    CComPtr<FakeDataStream> m_video;
};

// A controller with one fake track of the clip, its consumer attached.
struct Rig {
    CComPtr<TNX::IPlaybackController> controller;
    CComPtr<TNX::IPlaybackEngine> engine;
    CComPtr<FakeReplayStream> replay;
    CComPtr<FakeDataStream> data;
    CComPtr<FakeSession> session;
    TNX::HeadlessConsumer consumer;

    explicit Rig(const std::vector<CodedUnit>& units)
    {
        // An ASSERT cannot be used in a constructor, so a failure is recorded and the check below
        // leaves the rig empty; the destructor copes with the null pointers.
        EXPECT_EQ(CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL,
                                   vt::uuidof<TNX::IPlaybackController>(), reinterpret_cast<void**>(&controller.p)),
                  S_OK);
        if (!controller)
            return;
        controller->QueryInterface(&engine.p);
        replay.Attach(new FakeReplayStream(units));
        data.Attach(new FakeDataStream(replay));
        session.Attach(new FakeSession(data));
        CComPtr<TNX::IMediaSessions> sessions;
        controller->get_MediaSessions(&sessions.p);
        CComPtr<TNX::ICollectionEditor> editor;
        sessions->QueryInterface(&editor);
        editor->Add(static_cast<TNX::IMediaSession*>(session.p));
        engine->AttachConsumer(data, &consumer);
    }
    ~Rig()
    {
        // The engine was given the address of the consumer member. Detaching in the destructor
        // body comes before members are destroyed, while that address is still valid.
        if (engine)
            engine->DetachConsumer(data);
        if (controller) {
            // The session list holds the session; emptying it lets everything go.
            CComPtr<TNX::IMediaSessions> sessions;
            controller->get_MediaSessions(&sessions.p);
            sessions->Remove(session);
        }
    }
    void Seek(Ticks t)
    {
        CComPtr<TNX::ITime64> time;
        CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                         reinterpret_cast<void**>(&time.p));
        time->put_UTC(DateOf(t));
        EXPECT_EQ(controller->Seek(time), S_OK);
    }
    // Anything but S_OK counts as not idle, success codes such as S_FALSE included.
    bool Idle() { return engine->WaitIdle(10000) == S_OK; }
    DATE DisplayTime()
    {
        CComPtr<TNX::ITime64> t;
        controller->GetCurrentDisplayTime(&t.p);
        DATE d = 0;
        t->get_UTC(&d);
        return d;
    }
    // Back in ticks, the result can be set against CodedUnit::time.
    Ticks DisplayTicks() { return TNX::Playback::TicksFromDate(DisplayTime()); }
};

using tarnixtest::PumpPending;
using tarnixtest::PumpUntil;

} // namespace PlaybackTest
