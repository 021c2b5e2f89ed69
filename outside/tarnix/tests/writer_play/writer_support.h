// What the media-file writer's tests share: a writer with a sink of its events, the source
// clips' frames as libavformat lists them, an export's streams and times, and a live stream made
// of a recorded one that holds back after a number of items.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "../mp4/mp4_support.h"
#include "../stream_stubs.h"
#include "items/items.h"
#include "platform/base/bstr.h"
#include "tarnix/enums.h"
#include "tarnix/media.h"
#include "tarnix/writer.h"
#include "testsupport/decodeddigests.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace WriterTest {

using namespace Mp4Test;
using vt::testing::DecodedDigests;

// The writer's events as a client sees them, with the thread each came on.
class WriterSink final : public EventSinkOf<TNX::_IMediaFileWriterEvents> {
public:
    // One Progress event. The current time is a UTC DATE and stays 0 when the event carried no
    // time object.
    struct ProgressEvent {
        LONG total, elapsed, kilobytes, errors;
        DATE current;
    };
    std::vector<LONG> stops;
    std::vector<ProgressEvent> progress;
    QStringList files;
    // Gets one entry for each call, even for an event that none of the branches below recognises,
    // so its length need not match the other lists.
    std::vector<DWORD> threads;

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        threads.push_back(GetCurrentThreadId());
        // Arguments arrive last first.
        if (id == TNX::_IMediaFileWriterEvents::Dispid::RecordingStopped && p->cArgs == 1 && p->rgvarg[0].vt == VT_I4)
            stops.push_back(p->rgvarg[0].lVal);
        if (id == TNX::_IMediaFileWriterEvents::Dispid::NewFileCreated && p->cArgs == 1 && p->rgvarg[0].vt == VT_BSTR)
            files << vt::FromBstr(p->rgvarg[0].bstrVal);
        if (id == TNX::_IMediaFileWriterEvents::Dispid::Progress && p->cArgs == 5) {
            // Undoing the reversed order: total is rgvarg[4], elapsed 3, kilobytes 2, the current
            // time 1 and errors 0. The time is an object and is read separately, so it starts at 0
            // here.
            ProgressEvent e{p->rgvarg[4].lVal, p->rgvarg[3].lVal, p->rgvarg[2].lVal, p->rgvarg[0].lVal, 0};
            // The time arrives as IUnknown. The event is recorded even if it is missing or does
            // not answer ITime64.
            CComPtr<TNX::ITime64> t;
            if (p->rgvarg[1].vt == VT_UNKNOWN && p->rgvarg[1].punkVal)
                p->rgvarg[1].punkVal->QueryInterface(&t);
            if (t)
                t->get_UTC(&e.current);
            progress.push_back(e);
        }
        return S_OK;
    }
};

// Returns null if the class cannot be created; nothing is reported here, so the call that receives
// the null has to show it.
inline CComPtr<TNX::ITime64> TimeOf(DATE utc)
{
    CComPtr<TNX::ITime64> t;
    CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                     reinterpret_cast<void**>(&t.p));
    if (t)
        t->put_UTC(utc);
    return t;
}

// A writer created by its class id, its events sunk.
struct Writer {
    CComPtr<TNX::IMediaFileWriter> writer;
    CComPtr<WriterSink> sink;
    DWORD cookie = 0;

    // Must succeed before the other methods are used, since they call through writer and sink
    // without a check. On failure of the creation the sink stays null.
    HRESULT Create()
    {
        HRESULT hr = CoCreateInstance(TNX::CLSID_MediaFileWriter, nullptr, CLSCTX_ALL,
                                      vt::uuidof<TNX::IMediaFileWriter>(), reinterpret_cast<void**>(&writer.p));
        if (FAILED(hr))
            return hr;
        // The sink is kept here as well as advised, so a test can read the recorded events while
        // the writer is still sending.
        sink.Attach(new WriterSink);
        return AtlAdvise(writer, static_cast<IDispatch*>(sink.p), vt::uuidof<TNX::_IMediaFileWriterEvents>(), &cookie);
    }
    ~Writer()
    {
        // Disconnects before the members are released. A zero cookie means that the connection was
        // never made.
        if (writer && cookie)
            AtlUnadvise(writer, vt::uuidof<TNX::_IMediaFileWriterEvents>(), cookie);
    }
    // Sets the start first and leaves the end untouched if that fails, returning the first error.
    HRESULT Range(DATE from, DATE to)
    {
        HRESULT hr = writer->put_RecordingStartTime(TimeOf(from));
        return SUCCEEDED(hr) ? writer->put_RecordingEndTime(TimeOf(to)) : hr;
    }
    // The strings are held in local variables so that they outlive the call.
    HRESULT Add(TNX::IDataStream* stream, TNX::MediaTypeEnum type, const QString& name = QStringLiteral("Cam 1"))
    {
        CComBSTR n(name);
        CComBSTR url(QStringLiteral("file:///clip?aspect=0"));
        return writer->AddStream(stream, type, 1, n, url, 1);
    }
    HRESULT Start(const QString& file)
    {
        CComBSTR name(file);
        return writer->StartRecording(name, 0);
    }
    // Retrieves messages while waiting, as events may be delivered through them. The recorded
    // stops are not cleared here, so a second wait on the same writer returns at once.
    bool WaitStopped(int seconds = 60)
    {
        return PumpUntil([&] { return !sink->stops.empty(); }, seconds);
    }
};

// A video stream's pictures in presentation order: times in seconds from the first, key flags.
struct SourceFrame {
    double time;
    bool key;
};

// Lists the source pictures to compare an export with. The result is empty when the file cannot be
// opened or has no video stream, so a test should check that before it compares.
inline std::vector<SourceFrame> SourceFrames(const QString& path)
{
    std::vector<SourceFrame> frames;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return frames;
    avformat_find_stream_info(ctx, nullptr);
    const int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* p = av_packet_alloc();
    std::vector<std::pair<std::int64_t, bool>> pts;
    // Without a video stream v is negative and nothing is read, but the packet and the context
    // below are still freed.
    while (v >= 0 && av_read_frame(ctx, p) >= 0) {
        // Pictures without a presentation time cannot be placed in order and are left out.
        if (p->stream_index == v && p->pts != AV_NOPTS_VALUE)
            pts.emplace_back(p->pts, (p->flags & AV_PKT_FLAG_KEY) != 0);
        // Every successful read leaves a reference in the packet, which must be dropped before the
        // next one.
        av_packet_unref(p);
    }
    // Packets come in decoding order, which differs from presentation order when pictures are
    // predicted from later ones: times read as 0, 3, 1, 2 become 0, 1, 2, 3. The key flag travels
    // with its time.
    std::sort(pts.begin(), pts.end());
    // Times are counted from the earliest picture and turned into seconds by the stream's time
    // base: with 1/12800, a picture 512 ticks after the first is at 0.04.
    if (!pts.empty())
        for (const auto& [t, key] : pts)
            frames.push_back({static_cast<double>(t - pts.front().first) * av_q2d(ctx->streams[v]->time_base), key});
    av_packet_free(&p);
    avformat_close_input(&ctx);
    return frames;
}

// An export's streams as libavformat reads them.
struct Probe {
    // Tells a file that could not be read from one that has no streams; the other fields keep
    // their defaults if this is false.
    bool opened = false;
    std::vector<std::string> codecs; // in stream order
    double duration = 0;
    std::string creationTime;
    double firstVideoTime = 0; // seconds of the first picture's presentation time
    int videoPackets = 0;
};

// Reads the headers first and then every packet, so the picture count comes from the data and not
// from what the container claims.
inline Probe ProbeFile(const QString& path)
{
    Probe out;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return out;
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        avformat_close_input(&ctx);
        return out;
    }
    out.opened = true;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        out.codecs.push_back(avcodec_get_name(ctx->streams[i]->codecpar->codec_id));
    // libavformat counts the duration in microseconds, so 2500000 becomes 2.5. An unknown duration
    // is negative and is given as 0.
    out.duration = ctx->duration > 0 ? ctx->duration / double(AV_TIME_BASE) : 0;
    if (const AVDictionaryEntry* e = av_dict_get(ctx->metadata, "creation_time", nullptr, 0))
        out.creationTime = e->value;
    AVPacket* p = av_packet_alloc();
    // Holds the smallest time seen so far, as the first packet in the file need not be the first
    // picture shown. AV_NOPTS_VALUE means none yet.
    std::int64_t first = AV_NOPTS_VALUE;
    while (av_read_frame(ctx, p) >= 0) {
        if (ctx->streams[p->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++out.videoPackets;
            if (p->pts != AV_NOPTS_VALUE && (first == AV_NOPTS_VALUE || p->pts < first)) {
                first = p->pts;
                out.firstVideoTime = p->pts * av_q2d(ctx->streams[p->stream_index]->time_base);
            }
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&ctx);
    return out;
}

// A recorded data stream made into a live one: it hands out the first `limit` items of the
// recording and then has nothing more, as a camera between two pictures.
class HeldStream final : public vt::UnknownImpl<TNX::IOpenReplayStream> {
public:
    HeldStream(CComPtr<TNX::IOpenReplayStream> inner, int limit) : m_inner(std::move(inner)), m_limit(limit) {}
    HRESULT StartStreaming() override { return m_inner->StartStreaming(); }
    HRESULT StopStreaming() override { return m_inner->StopStreaming(); }
    HRESULT get_LogicalType(GUID* p) override { return m_inner->get_LogicalType(p); }
    HRESULT get_StreamURL(BSTR* p) override { return m_inner->get_StreamURL(p); }
    HRESULT get_SourceID(BSTR* p) override { return m_inner->get_SourceID(p); }
    HRESULT put_PlaybackTime(DATE v) override { return m_inner->put_PlaybackTime(v); }
    HRESULT put_PlaybackRate(LONG v) override { return m_inner->put_PlaybackRate(v); }
    HRESULT put_PlaybackMode(TNX::PlaybackModeEnum v) override { return m_inner->put_PlaybackMode(v); }
    HRESULT MoveTo(ULONGLONG id) override { return m_inner->MoveTo(id); }
    // Hands out items until the limit is reached, then succeeds with an empty collection and
    // leaves flags and id untouched. With a limit of 0 the recording is not read at all.
    HRESULT Next(LONG count, TNX::IOpenStreamItems** pp, LONG* flags, ULONGLONG* id) override
    {
        if (m_given.load() >= m_limit)
            return TNX::Items::CreateStreamItems(pp);
        // Asks for one item whatever the caller wanted, so that a large request cannot run past
        // the limit.
        HRESULT hr = m_inner->Next(1, pp, flags, id);
        LONG n = 0;
        if (SUCCEEDED(hr) && *pp)
            (*pp)->get_Count(&n);
        // Counts what was really delivered; an empty or failed read does not use up the limit.
        m_given += n;
        (void)count;
        return hr;
    }
    HRESULT get_PlaybackController(TNX::IPlaybackController** pp) override
    {
        return m_inner->get_PlaybackController(pp);
    }
    HRESULT Invalidate(DATE* a, DATE* b) override { return m_inner->Invalidate(a, b); }
    int Given() const { return m_given.load(); }

private:
    CComPtr<TNX::IOpenReplayStream> m_inner;
    const int m_limit;
    // Atomic so that a test can watch Given on its own thread while another one calls Next.
    std::atomic<int> m_given{0};
};

// Wraps a replay stream as a data stream without time limits of its own. Paired with HeldStream it
// looks like a camera that has stopped sending for the moment.
class LiveStream final : public DataStreamStub<vt::UnknownImpl<TNX::IDataStream, TNX::IOpenDataStream3>> {
public:
    explicit LiveStream(CComPtr<TNX::IOpenReplayStream> replay) : m_replay(std::move(replay)) {}
    HRESULT GetStream(LONG index, IUnknown** pp) override
    {
        *pp = nullptr;
        // Only index 0 holds a stream. Any other index, or a missing replay, still succeeds but
        // gives null, so callers must test the pointer. The reference added here belongs to the
        // caller.
        if (index == 0 && m_replay) {
            *pp = m_replay;
            (*pp)->AddRef();
        }
        return S_OK;
    }
    HRESULT EnableEvents() override { return S_OK; }
    HRESULT DisableEvents() override { return S_OK; }
    HRESULT get_MediaType(TNX::MediaTypeEnum* p) override { return *p = TNX::mteVideo, S_OK; }

private:
    CComPtr<TNX::IOpenReplayStream> m_replay;
};

// The replay stream behind a data stream of the SDK.
inline CComPtr<TNX::IOpenReplayStream> ReplayOf(TNX::IDataStream* stream)
{
    // Takes the stream at index 0 and asks it for the replay interface. The result is null if any
    // step fails, including a GetStream that succeeds without giving a stream.
    CComPtr<TNX::IOpenDataStream3> open;
    CComPtr<IUnknown> unk;
    CComPtr<TNX::IOpenReplayStream> replay;
    if (SUCCEEDED(stream->QueryInterface(&open)) && open && SUCCEEDED(open->GetStream(0, &unk.p)) && unk)
        unk->QueryInterface(&replay);
    return replay;
}

} // namespace WriterTest
