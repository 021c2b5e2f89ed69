#include "writer/recording.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryFile>

#include "decode/decoder.h"
#include "items/items.h"
#include "tarnix/plugin.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace TNX::Writer {

namespace {

constexpr AVRational kTickBase{1, 10'000'000};
constexpr Ticks kSecond = 10'000'000;
constexpr Ticks kOriginMargin = 50; // 5 µs
constexpr LONG kItemsPerNext = 16;
constexpr auto kProgressEvery = std::chrono::milliseconds(500);
// What the container adds per sample and once per file, for the size limit: a file is closed
// before the GOV that would take it over the limit.
constexpr std::int64_t kSampleOverhead = 48;
constexpr std::int64_t kFileOverhead = 8192;
const QDateTime kEpoch2000(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);

// A coded unit in a reference-counted, padded buffer: the muxer takes it without a copy.
struct Unit {
    std::shared_ptr<AVBufferRef> buffer;
    std::size_t size = 0;
    Ticks time = 0;
    bool key = false;
};

std::shared_ptr<AVBufferRef> BufferOf(const BYTE* data, std::size_t size)
{
    AVBufferRef* b = av_buffer_alloc(size + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!b)
        return nullptr;
    std::memcpy(b->data, data, size);
    std::memset(b->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return std::shared_ptr<AVBufferRef>(b, [](AVBufferRef* r) { av_buffer_unref(&r); });
}

struct Gov {
    std::vector<Unit> units; // decode order, a key unit first
    Ticks next = kNoEnd; // the time of the key unit after it
    bool last = false;
};

QDateTime DateTimeOf(Ticks t)
{
    return kEpoch2000.addMSecs(t / 10'000);
}

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketHolder = std::unique_ptr<AVPacket, PacketFree>;

PacketHolder PacketOf(const Unit& u)
{
    PacketHolder p(av_packet_alloc());
    if (!p || !u.buffer || !(p->buf = av_buffer_ref(u.buffer.get())))
        return nullptr;
    p->data = p->buf->data;
    p->size = static_cast<int>(u.size);
    if (u.key)
        p->flags |= AV_PKT_FLAG_KEY;
    return p;
}

// The parameters a container needs of a stream, learnt from its first unit: a decoder opened on
// it gives sizes and sample formats; in-band parameter sets become the stream's configuration.
bool Describe(AVCodecID codec, const Unit& first, AVCodecParameters* par)
{
    const AVCodec* decoder = avcodec_find_decoder(codec);
    if (!decoder)
        return false;
    AVCodecContext* ctx = avcodec_alloc_context3(decoder);
    if (!ctx)
        return false;
    if (codec == AV_CODEC_ID_PCM_MULAW || codec == AV_CODEC_ID_PCM_ALAW) {
        ctx->sample_rate = 8000;
        av_channel_layout_default(&ctx->ch_layout, 1);
    }
    bool ok = avcodec_open2(ctx, decoder, nullptr) >= 0;
    PacketHolder packet = PacketOf(first);
    AVFrame* frame = av_frame_alloc();
    if (ok && packet && frame) {
        avcodec_send_packet(ctx, packet.get());
        avcodec_send_packet(ctx, nullptr);
        while (avcodec_receive_frame(ctx, frame) >= 0)
            av_frame_unref(frame);
        ok = avcodec_parameters_from_context(par, ctx) >= 0;
    }
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (!ok || !packet)
        return false;
    par->codec_tag = 0;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width <= 0 || par->height <= 0))
        return false;
    if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_MPEG4) {
        const AVBitStreamFilter* filter = av_bsf_get_by_name("extract_extradata");
        AVBSFContext* bsf = nullptr;
        if (filter && av_bsf_alloc(filter, &bsf) >= 0) {
            avcodec_parameters_copy(bsf->par_in, par);
            PacketHolder out(av_packet_alloc());
            if (av_bsf_init(bsf) >= 0 && out && av_bsf_send_packet(bsf, packet.get()) >= 0 &&
                av_bsf_receive_packet(bsf, out.get()) >= 0) {
                std::size_t size = 0;
                const std::uint8_t* data = av_packet_get_side_data(out.get(), AV_PKT_DATA_NEW_EXTRADATA, &size);
                if (data && size > 0) {
                    av_freep(&par->extradata);
                    par->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
                    if (par->extradata) {
                        std::memcpy(par->extradata, data, size);
                        par->extradata_size = static_cast<int>(size);
                    }
                }
            }
            av_bsf_free(&bsf);
        }
    }
    return true;
}

// How many units of a GOV come before a picture they are shown after, at most: the delay of
// decode times behind presentation times.
int ReorderDepth(const std::vector<Unit>& units)
{
    int depth = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        int earlier = 0;
        for (std::size_t j = i + 1; j < units.size(); ++j)
            if (units[j].time < units[i].time)
                ++earlier;
        depth = std::max(depth, earlier);
    }
    return std::min(depth, 16);
}

Ticks FrameSpacing(const std::vector<Unit>& units)
{
    std::vector<Ticks> times;
    for (const Unit& u : units)
        times.push_back(u.time);
    std::sort(times.begin(), times.end());
    std::vector<Ticks> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] > times[i - 1])
            gaps.push_back(times[i] - times[i - 1]);
    if (gaps.empty())
        return 400'000;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

// The units of the GOV to write so that the pictures before `end` are all there and the
// pictures written follow each other without a hole: a picture at or after the end stays when
// one before it depends on it, and so do the pictures up to it.
std::vector<Unit> CutAt(std::vector<Unit> units, Ticks end)
{
    std::ptrdiff_t need = -1;
    for (std::size_t i = 0; i < units.size(); ++i)
        if (units[i].time < end)
            need = static_cast<std::ptrdiff_t>(i);
    if (need < 0)
        return {};
    for (;;) {
        Ticks high = kNoStart;
        for (std::ptrdiff_t i = 0; i <= need; ++i)
            high = std::max(high, units[static_cast<std::size_t>(i)].time);
        std::ptrdiff_t widened = need;
        for (std::size_t i = static_cast<std::size_t>(need) + 1; i < units.size(); ++i)
            if (units[i].time <= high)
                widened = static_cast<std::ptrdiff_t>(i);
        if (widened == need)
            break;
        need = widened;
    }
    units.resize(static_cast<std::size_t>(need) + 1);
    return units;
}

// The aspect code a video's source URL carries ("?aspect=16"), kept as the file's comment in the
// same form so that the file, opened again, tells it; the rest of the URL (an address, perhaps
// with a user's name) stays out of the file. Empty when the URL carries none.
QString AspectComment(const QString& sourceUrl)
{
    static const QString kKey = QStringLiteral("?aspect=");
    const qsizetype at = sourceUrl.indexOf(kKey);
    if (at < 0)
        return {};
    qsizetype end = at + kKey.size();
    if (end < sourceUrl.size() && sourceUrl[end] == u'-')
        ++end;
    while (end < sourceUrl.size() && sourceUrl[end].isDigit() && sourceUrl[end].unicode() < 128 &&
           end - at - kKey.size() < 10)
        ++end;
    const QString value = sourceUrl.mid(at + kKey.size(), end - at - kKey.size());
    bool ok = false;
    value.toInt(&ok);
    return ok ? kKey + value : QString();
}

// The bytes of a file opened by this writer alone: created where nothing (file, link, folder)
// has the name, never through a link, so no earlier file is overwritten or truncated.
class ExclusiveOutput {
public:
    ~ExclusiveOutput() { Close(); }

    int Open(const QByteArray& name)
    {
        m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (m_fd < 0)
            return AVERROR(errno);
        constexpr int kBufferBytes = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
        if (buffer)
            m_pb = avio_alloc_context(buffer, kBufferBytes, 1, this, nullptr, &Write, &Seek);
        if (!m_pb) {
            av_free(buffer);
            return AVERROR(ENOMEM);
        }
        m_pb->seekable = AVIO_SEEKABLE_NORMAL;
        return 0;
    }
    AVIOContext* Context() const { return m_pb; }

    // Flushes and closes; the first failure of writing or closing.
    int Close()
    {
        int ret = 0;
        if (m_pb) {
            avio_flush(m_pb);
            ret = m_pb->error;
            av_freep(&m_pb->buffer);
            avio_context_free(&m_pb);
        }
        if (m_fd >= 0) {
            if (::close(m_fd) < 0 && ret >= 0)
                ret = AVERROR(errno);
            m_fd = -1;
        }
        return ret;
    }

private:
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int Write(void* opaque, const uint8_t* data, int size)
#else
    static int Write(void* opaque, uint8_t* data, int size)
#endif
    {
        auto* self = static_cast<ExclusiveOutput*>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(self->m_fd, data + done, static_cast<std::size_t>(size - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return AVERROR(errno);
            }
            done += static_cast<int>(n);
        }
        return done;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<ExclusiveOutput*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat st;
            return ::fstat(self->m_fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
        }
        const off_t at = ::lseek(self->m_fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }

    int m_fd = -1;
    AVIOContext* m_pb = nullptr;
};

// One file being written.
class OutFile {
public:
    ~OutFile() { Close(false); }

    // streams: the parameters of each stream in file order.
    // comment: the file's comment, empty for none.
    int Open(const QString& path, LONG format, const std::vector<const AVCodecParameters*>& streams,
             const std::vector<QString>& titles, Ticks origin, const QString& comment)
    {
        const QByteArray name = QFile::encodeName(path);
        int ret = avformat_alloc_output_context2(&m_ctx, nullptr, format == mffASF ? "asf" : "mp4", name.constData());
        if (ret < 0)
            return ret;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            AVStream* st = avformat_new_stream(m_ctx, nullptr);
            if (!st)
                return AVERROR(ENOMEM);
            if ((ret = avcodec_parameters_copy(st->codecpar, streams[i])) < 0)
                return ret;
            st->time_base = AVRational{1, 90000};
            if (!titles[i].isEmpty()) {
                av_dict_set(&st->metadata, "title", titles[i].toUtf8().constData(), 0);
                // An .mp4 keeps no track title: its handler's name carries the camera's.
                av_dict_set(&st->metadata, "handler_name", titles[i].toUtf8().constData(), 0);
            }
        }
        // MP4 keeps early decode times in its edit list; ASF has no room for them.
        if (format == mffASF)
            m_ctx->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_NON_NEGATIVE;
        const QByteArray created = DateTimeOf(origin).toString(Qt::ISODateWithMs).toUtf8();
        av_dict_set(&m_ctx->metadata, "creation_time", created.constData(), 0);
        if (!comment.isEmpty())
            av_dict_set(&m_ctx->metadata, "comment", comment.toUtf8().constData(), 0);
        if ((ret = m_out.Open(name)) < 0)
            return ret;
        m_path = name;
        m_ctx->pb = m_out.Context();
        if ((ret = avformat_write_header(m_ctx, nullptr)) < 0)
            return ret;
        m_lastDts.assign(streams.size(), AV_NOPTS_VALUE);
        m_samples = 0;
        return 0;
    }

    // Times in ticks from the file's origin. AVERROR(EINVAL) for a unit the container refuses
    // (the file goes on); other failures end the file.
    int Write(int stream, const Unit& u, Ticks pts, Ticks dts, Ticks duration)
    {
        AVStream* st = m_ctx->streams[stream];
        std::int64_t rpts = av_rescale_q(pts, kTickBase, st->time_base);
        std::int64_t rdts = av_rescale_q(dts, kTickBase, st->time_base);
        std::int64_t& last = m_lastDts[static_cast<std::size_t>(stream)];
        if (last != AV_NOPTS_VALUE && rdts <= last)
            rdts = last + 1;
        if (rdts > rpts)
            return AVERROR(EINVAL);
        PacketHolder p = PacketOf(u);
        if (!p)
            return AVERROR(ENOMEM);
        p->stream_index = stream;
        p->pts = rpts;
        p->dts = rdts;
        p->duration = std::max<std::int64_t>(1, av_rescale_q(duration, kTickBase, st->time_base));
        last = rdts;
        ++m_samples;
        const int ret = av_interleaved_write_frame(m_ctx, p.get());
        if (m_ctx->pb && m_ctx->pb->error < 0)
            return m_ctx->pb->error;
        return ret;
    }

    // What the file will hold once what is handed over and `more` bytes in `samples` more units
    // are written, trailer included.
    std::int64_t Projected(std::int64_t more, std::int64_t samples)
    {
        av_interleaved_write_frame(m_ctx, nullptr);
        avio_flush(m_ctx->pb);
        return avio_tell(m_ctx->pb) + more + (m_samples + samples) * kSampleOverhead + kFileOverhead;
    }

    std::int64_t Bytes() const { return m_ctx && m_ctx->pb ? avio_tell(m_ctx->pb) : 0; }
    bool IsOpen() const { return m_ctx != nullptr; }

    // Writes the trailer when asked; the result of writing and closing. *bytes: the file's size.
    int Close(bool trailer, std::int64_t* bytes = nullptr)
    {
        if (!m_ctx)
            return 0;
        int ret = 0;
        if (trailer && m_ctx->pb)
            ret = av_write_trailer(m_ctx);
        if (bytes && m_ctx->pb) {
            avio_flush(m_ctx->pb);
            *bytes = std::max<std::int64_t>(avio_tell(m_ctx->pb), avio_size(m_ctx->pb));
        }
        if (m_ctx->pb) {
            if (m_ctx->pb->error < 0 && ret >= 0)
                ret = m_ctx->pb->error;
            m_ctx->pb = nullptr; // the output's own, freed by it
        }
        const int closed = m_out.Close();
        if (closed < 0 && ret >= 0)
            ret = closed;
        avformat_free_context(m_ctx);
        m_ctx = nullptr;
        return ret;
    }

    // A file that could not be finished does not read back: what this file created goes.
    void Discard()
    {
        Close(false);
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
        m_path.clear();
    }
    // The name this file was created under; empty once it was closed well or discarded, and
    // when the name was another's.
    void Kept() { m_path.clear(); }

private:
    ExclusiveOutput m_out;
    QByteArray m_path;
    AVFormatContext* m_ctx = nullptr;
    std::vector<std::int64_t> m_lastDts;
    std::int64_t m_samples = 0;
};

struct Source {
    Input input;
    std::optional<AVCodecID> codec;
    GUID coding{};
    bool ended = false;
    bool failed = false;
    bool dropped = false; // not in the file: the container cannot take it, or it came too late
    Ticks frontier = kNoStart;
    int index = -1; // in the file
    AVCodecParameters* par = nullptr;
    std::deque<Unit> audio;
    std::vector<Unit> gov;
    bool seenKey = false;

    ~Source() { avcodec_parameters_free(&par); }
};

struct Part {
    QString path;
    Ticks start = 0;
    Ticks end = 0;
};

class Run {
public:
    Run(const Settings& settings, const std::vector<Input>& inputs, const Callbacks& callbacks,
        const std::atomic<bool>& stop)
        : m_s(settings), m_cb(callbacks), m_stop(stop)
    {
        for (const Input& in : inputs) {
            Source& src = in.video ? m_video : m_audio;
            src.input = in;
        }
        m_hasAudio = m_audio.input.replay != nullptr;
        if (!m_hasAudio)
            m_audio.ended = true;
    }

    LONG Go()
    {
        for (;;) {
            if (m_stop.load())
                return Finish(rseClientStoppedRecording);
            while (!m_ready.empty() && AudioReady(m_ready.front().next)) {
                Gov gov = std::move(m_ready.front());
                m_ready.pop_front();
                const bool last = gov.last;
                if (const auto reason = Process(std::move(gov)))
                    return Finish(*reason);
                if (last)
                    return Finish(EndReason());
            }
            if (!m_ready.empty()) {
                Pull(m_audio);
                continue;
            }
            if (m_video.ended) {
                Gov last;
                last.units = CutAt(std::move(m_video.gov), m_s.end);
                last.last = true;
                if (last.units.empty()) {
                    if (!m_file.IsOpen()) // nothing of the range was there
                        return Finish(m_stop.load() ? rseClientStoppedRecording : rseStreamDisconnected);
                    last.next = m_videoEnd;
                } else {
                    Ticks high = kNoStart;
                    for (const Unit& u : last.units)
                        high = std::max(high, u.time);
                    last.next = high + (m_spacing > 0 ? m_spacing : FrameSpacing(last.units));
                }
                m_ready.push_back(std::move(last));
                continue;
            }
            Pull(m_video);
        }
    }

private:
    LONG EndReason() const
    {
        if (m_video.failed)
            return rseStreamDisconnected;
        return m_s.end != kNoEnd || m_endReached ? rseEndTimeReached : rseStreamDisconnected;
    }

    bool AudioReady(Ticks until) const
    {
        return !m_hasAudio || m_audio.dropped || m_audio.ended || m_audio.frontier >= until;
    }

    // Reads one batch of the source.
    void Pull(Source& src)
    {
        CComPtr<IOpenStreamItems> batch;
        LONG flags = 0;
        ULONGLONG transaction = 0;
        const HRESULT hr = src.input.replay->Next(kItemsPerNext, &batch.p, &flags, &transaction);
        if (FAILED(hr) || !batch) {
            src.ended = src.failed = true;
            return;
        }
        const auto items = Items::ItemsOf(batch);
        if (items.empty()) {
            const bool recorded = m_s.end != kNoEnd || m_s.start != kNoStart;
            // S_FALSE is "nothing ready yet", not the end: an archive holds back on a text record
            // read ahead of its playback time and reads on at the next call. The caller's loop
            // checks the stop request between calls.
            if (recorded && hr == S_FALSE)
                return;
            // A recorded stream has come to its end; a live one has nothing yet.
            if (recorded) {
                src.ended = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
        }
        for (const auto& item : items) {
            if (src.ended)
                break;
            GUID coding{};
            DATE time = 0;
            ULONG itemFlags = 0;
            item->get_CodingType(&coding);
            item->get_DeviceTime(&time);
            item->get_Flags(&itemFlags);
            if (coding == CodingTypeGapBegin || coding == CodingTypeGapEnd) {
                if (std::isinf(time) && time > 0)
                    src.ended = true;
                continue;
            }
            if (!std::isfinite(time))
                continue;
            auto codec = Decode::CodecForCodingType(coding);
            if (!codec)
                continue; // information, metadata: not recorded into the file
            CComPtr<IBuffer> payload;
            const BYTE* data = nullptr;
            ULONG size = 0;
            if (FAILED(item->get_Payload(&payload.p)) || !payload || FAILED(payload->GetData(&data)) ||
                FAILED(payload->get_Size(&size)) || !data || size == 0)
                continue;
            if (!src.codec) {
                src.codec = Decode::RefineCodec(*codec, data, size);
                src.coding = coding;
            } else if (!(coding == src.coding)) {
                ++m_errors; // a change of coding cannot go on in the same stream
                continue;
            }
            if (size > static_cast<ULONG>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
                continue;
            Unit u;
            u.buffer = BufferOf(data, size);
            if (!u.buffer)
                continue;
            u.size = size;
            u.time = Core::TicksFromDate(time);
            u.key = (itemFlags & StreamItemKey) != 0 || !src.input.video;
            src.frontier = std::max(src.frontier, u.time);
            if (src.input.video)
                TakeVideo(std::move(u));
            else if (!src.dropped)
                src.audio.push_back(std::move(u));
        }
    }

    void TakeVideo(Unit u)
    {
        if (!m_video.seenKey) {
            if (!u.key)
                return;
            m_video.seenKey = true;
        }
        if (u.key && m_lastGov) {
            m_video.ended = true; // the GOV at the end is complete
            return;
        }
        if (u.key && !m_video.gov.empty()) {
            Gov gov;
            gov.units = std::move(m_video.gov);
            gov.next = u.time;
            m_ready.push_back(std::move(gov));
            m_video.gov.clear();
        }
        // The GOV of the first key picture at or after the end is the last one read: pictures
        // before the end may still follow its key picture (an open GOV).
        if (u.key && u.time >= m_s.end) {
            m_lastGov = true;
            m_endReached = true;
        }
        m_video.gov.push_back(std::move(u));
    }

    // Writes one GOV and the audio up to the next; a stop reason when the recording must end.
    std::optional<LONG> Process(Gov gov)
    {
        if (gov.units.empty())
            return std::nullopt;
        const Ticks keyTime = gov.units.front().time;
        // A stream may begin further back than the key picture the range needs.
        if (m_s.start != kNoStart && gov.next <= m_s.start)
            return std::nullopt;
        gov.units = CutAt(std::move(gov.units), m_s.end);
        if (gov.units.empty())
            return std::nullopt;
        std::int64_t bytes = 0;
        std::int64_t samples = static_cast<std::int64_t>(gov.units.size());
        for (const Unit& u : gov.units)
            bytes += static_cast<std::int64_t>(u.size);
        for (const Unit& a : m_audio.audio)
            if (a.time < gov.next) {
                bytes += static_cast<std::int64_t>(a.size);
                ++samples;
            }
        bool fresh = false;
        if (!m_file.IsOpen()) {
            if (const auto failed = OpenFile(gov, keyTime))
                return failed;
            fresh = true;
        } else if (m_s.limitBytes > 0 && m_file.Projected(bytes, samples) > m_s.limitBytes) {
            if (const auto failed = CloseFile())
                return failed;
            if (m_s.maxFiles > 0 && static_cast<LONG>(m_parts.size()) >= m_s.maxFiles)
                return rseSizeLimitReached;
            if (const auto failed = OpenFile(gov, keyTime))
                return failed;
            fresh = true;
        }
        // A file's first GOV: pictures shown before its key picture depend on a GOV the file
        // does not hold.
        if (fresh)
            std::erase_if(gov.units, [&](const Unit& u) { return u.time < keyTime; });
        Part& part = m_parts.back();
        for (const Unit& u : gov.units) {
            const Ticks pts = u.time - m_origin;
            m_ptsBuffer[0] = pts;
            for (std::size_t i = 1; i < m_ptsBuffer.size(); ++i)
                if (m_ptsBuffer[i] == kNoStart)
                    m_ptsBuffer[i] = pts + (static_cast<Ticks>(i) - static_cast<Ticks>(m_ptsBuffer.size())) * m_spacing;
            for (std::size_t i = 0; i + 1 < m_ptsBuffer.size() && m_ptsBuffer[i] > m_ptsBuffer[i + 1]; ++i)
                std::swap(m_ptsBuffer[i], m_ptsBuffer[i + 1]);
            const Ticks dts = std::min(m_ptsBuffer[0], pts);
            if (const auto failed = Check(m_file.Write(m_video.index, u, pts, dts, m_spacing)))
                return failed;
            part.end = std::max(part.end, u.time + m_spacing);
            m_current = std::max(m_current, u.time);
        }
        m_videoEnd = part.end;
        if (const auto failed = WriteAudio(gov.next))
            return failed;
        Report(false);
        return std::nullopt;
    }

    std::optional<LONG> WriteAudio(Ticks until)
    {
        while (!m_audio.audio.empty() && m_audio.audio.front().time < until) {
            Unit a = std::move(m_audio.audio.front());
            m_audio.audio.pop_front();
            if (m_audio.index < 0 || a.time < m_parts.back().start)
                continue;
            const Ticks pts = a.time - m_origin;
            if (const auto failed = Check(m_file.Write(m_audio.index, a, pts, pts, AudioDuration(a))))
                return failed;
        }
        return std::nullopt;
    }

    Ticks AudioDuration(const Unit& a) const
    {
        const AVCodecParameters* p = m_audio.par;
        if (!p || p->sample_rate <= 0)
            return 0;
        std::int64_t samples = p->frame_size;
        if (p->codec_id == AV_CODEC_ID_PCM_MULAW || p->codec_id == AV_CODEC_ID_PCM_ALAW)
            samples = static_cast<std::int64_t>(a.size) / std::max(1, p->ch_layout.nb_channels);
        return av_rescale(samples, kSecond, p->sample_rate);
    }

    // A refused unit counts as an error and is left out; any other failure ends the recording.
    std::optional<LONG> Check(int ret)
    {
        if (ret >= 0)
            return std::nullopt;
        if (ret == AVERROR(EINVAL)) {
            ++m_errors;
            return std::nullopt;
        }
        m_writeFailed = true;
        return rseWritingError;
    }

    std::optional<LONG> OpenFile(const Gov& gov, Ticks keyTime)
    {
        if (m_parts.empty()) {
            m_video.par = avcodec_parameters_alloc();
            if (!m_video.par || !m_video.codec || !Describe(*m_video.codec, gov.units.front(), m_video.par))
                return rseWritingError;
            m_spacing = FrameSpacing(gov.units);
            m_ptsBuffer.assign(static_cast<std::size_t>(ReorderDepth(gov.units)) + 1, kNoStart);
            m_video.par->video_delay = static_cast<int>(m_ptsBuffer.size()) - 1;
            if (m_hasAudio) {
                std::erase_if(m_audio.audio, [&](const Unit& a) { return a.time < keyTime; });
                const AVOutputFormat* container =
                    av_guess_format(m_s.format == mffASF ? "asf" : "mp4", nullptr, nullptr);
                if (m_audio.audio.empty() || !m_audio.codec) {
                    // Nothing to learn the audio's format from: it cannot join the file later.
                    if (!m_audio.ended)
                        ++m_errors;
                    m_audio.dropped = true;
                } else if (!container || avformat_query_codec(container, *m_audio.codec, FF_COMPLIANCE_NORMAL) != 1 ||
                           !(m_audio.par = avcodec_parameters_alloc()) ||
                           !Describe(*m_audio.codec, m_audio.audio.front(), m_audio.par)) {
                    ++m_errors;
                    m_audio.dropped = true;
                }
                if (m_audio.dropped)
                    m_audio.audio.clear();
            }
        } else {
            std::fill(m_ptsBuffer.begin(), m_ptsBuffer.end(), kNoStart);
        }
        std::vector<const AVCodecParameters*> streams{m_video.par};
        std::vector<QString> titles{m_video.input.name};
        m_video.index = 0;
        if (m_hasAudio && !m_audio.dropped) {
            m_audio.index = 1;
            streams.push_back(m_audio.par);
            titles.push_back(m_audio.input.name);
        }
        Part part;
        part.path = PartPath(static_cast<int>(m_parts.size()));
        part.start = keyTime;
        part.end = keyTime;
        // Whole seconds of origin, as the containers keep the creation time; the times of the
        // units inside stay those of the recording. A picture a few ticks short of a whole
        // second is on it: the stream's times pass through DATE values, whose rounding puts a
        // picture at 10 s to 9.9999998 s, and the file would begin a second early with its
        // first picture at 1 s. The margin is below half a unit of the file's time base, so the
        // picture's time in the file is 0, not less.
        const Ticks onSecond = keyTime + kOriginMargin;
        m_origin = onSecond - ((onSecond % kSecond) + kSecond) % kSecond;
        m_parts.push_back(part);
        if (m_file.Open(part.path, m_s.format, streams, titles, m_origin, AspectComment(m_video.input.sourceUrl)) < 0) {
            m_file.Discard();
            m_parts.pop_back();
            m_writeFailed = true;
            return rseWritingError;
        }
        if (m_cb.newFile)
            m_cb.newFile(part.path);
        return std::nullopt;
    }

    // A file whose trailer could not be written (a full disk) holds no index to play it by: it is
    // removed and leaves the list of files, so that no unreadable file stays as an export.
    std::optional<LONG> CloseFile()
    {
        std::int64_t bytes = 0;
        const int ret = m_file.Close(true, &bytes);
        if (ret < 0) {
            m_file.Discard();
            if (!m_parts.empty())
                m_parts.pop_back();
            m_writeFailed = true;
            return rseWritingError;
        }
        m_file.Kept();
        m_doneBytes += bytes;
        return std::nullopt;
    }

    // The first file takes the name given; later ones "-2", "-3", ... before the extension.
    QString PartPath(int index) const
    {
        if (index == 0)
            return m_s.path;
        const QFileInfo info(m_s.path);
        const QString suffix = info.suffix();
        QString stem = m_s.path;
        if (!suffix.isEmpty())
            stem.chop(suffix.size() + 1);
        return stem + QStringLiteral("-%1").arg(index + 1) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    }

    LONG Finish(LONG reason)
    {
        if (m_file.IsOpen()) {
            if (!m_writeFailed)
                WriteAudio(m_videoEnd);
            // Even after a write failure the trailer is tried, so that what was written plays;
            // a file the disk takes no trailer for is removed.
            const bool failedBefore = m_writeFailed;
            if (CloseFile() && !failedBefore)
                reason = rseWritingError;
        }
        if (!m_parts.empty() && !WriteSideFile() && reason != rseWritingError)
            ++m_errors;
        Report(true);
        return reason;
    }

    bool WriteSideFile() const
    {
        const QFileInfo first(m_s.path);
        QString side = m_s.path;
        if (!first.suffix().isEmpty())
            side.chop(first.suffix().size() + 1);
        side += SideExtension(m_s.format);
        QString text;
        const QString title = m_video.input.name.isEmpty() ? first.completeBaseName() : m_video.input.name;
        if (m_s.format == mffASF) {
            text = QStringLiteral("<asx version=\"3.0\">\r\n  <title>%1</title>\r\n").arg(title.toHtmlEscaped());
            for (const Part& p : m_parts)
                text += QStringLiteral("  <entry>\r\n    <title>%1</title>\r\n    <ref href=\"%2\"/>\r\n"
                                       "    <duration value=\"%3\"/>\r\n  </entry>\r\n")
                            .arg(title.toHtmlEscaped(), QFileInfo(p.path).fileName().toHtmlEscaped(),
                                 QTime(0, 0)
                                     .addMSecs(static_cast<int>((p.end - p.start) / 10'000))
                                     .toString(QStringLiteral("HH:mm:ss.zzz")));
            text += QStringLiteral("</asx>\r\n");
        } else if (m_s.format == mffMP4) {
            text = QStringLiteral("#EXTM3U\n");
            for (const Part& p : m_parts)
                text += QStringLiteral("#EXTINF:%1,%2\n%3\n")
                            .arg((p.end - p.start + kSecond - 1) / kSecond)
                            .arg(title, QFileInfo(p.path).fileName());
        } else {
            text = QStringLiteral("# file\tstart (UTC)\tend (UTC)\n");
            for (const Part& p : m_parts)
                text += QStringLiteral("%1\t%2\t%3\n")
                            .arg(QFileInfo(p.path).fileName(), DateTimeOf(p.start).toString(Qt::ISODateWithMs),
                                 DateTimeOf(p.end).toString(Qt::ISODateWithMs));
        }
        // Written whole under a temporary name, then put in place: the first time only where
        // nothing has the name, later over the writer's own earlier list.
        QTemporaryFile out(side + QStringLiteral(".XXXXXX"));
        if (!out.open())
            return false;
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                           QFileDevice::ReadOther);
        const QByteArray bytes = text.toUtf8();
        if (out.write(bytes) != bytes.size() || !out.flush() || ::fsync(out.handle()) != 0)
            return false;
        const QByteArray from = QFile::encodeName(out.fileName()), to = QFile::encodeName(side);
        const int moved = m_sideWritten
                              ? ::rename(from.constData(), to.constData())
                              : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (moved != 0)
            return false;
        out.setAutoRemove(false);
        m_sideWritten = true;
        return true;
    }

    void Report(bool final)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!final && now - m_lastReport < kProgressEvery)
            return;
        m_lastReport = now;
        if (!m_cb.progress)
            return;
        Progress p;
        const Ticks from = m_s.start != kNoStart ? m_s.start : (m_parts.empty() ? m_current : m_parts.front().start);
        if (m_s.start != kNoStart && m_s.end != kNoEnd)
            p.totalSeconds = static_cast<LONG>((m_s.end - m_s.start) / kSecond);
        p.current = m_current;
        // Recorded up to the end of the last picture.
        const Ticks done = m_current + m_spacing;
        p.elapsedSeconds = done > from ? static_cast<LONG>((done - from) / kSecond) : 0;
        if (p.totalSeconds > 0)
            p.elapsedSeconds = std::min(p.elapsedSeconds, p.totalSeconds);
        if (final && m_endReached)
            p.elapsedSeconds = p.totalSeconds;
        p.kilobytes = static_cast<LONG>(std::min<std::int64_t>((m_doneBytes + m_file.Bytes()) / 1024, LONG_MAX));
        p.errors = m_errors;
        m_cb.progress(p);
    }

    Settings m_s;
    Callbacks m_cb;
    const std::atomic<bool>& m_stop;
    Source m_video;
    Source m_audio;
    bool m_hasAudio = false;
    std::deque<Gov> m_ready;
    OutFile m_file;
    std::vector<Part> m_parts;
    std::vector<Ticks> m_ptsBuffer;
    Ticks m_origin = 0;
    Ticks m_spacing = 0;
    Ticks m_current = 0;
    Ticks m_videoEnd = 0;
    std::int64_t m_doneBytes = 0;
    LONG m_errors = 0;
    bool m_endReached = false;
    bool m_lastGov = false;
    bool m_writeFailed = false;
    mutable bool m_sideWritten = false;
    std::chrono::steady_clock::time_point m_lastReport{};
};

} // namespace

QString SideExtension(LONG format)
{
    switch (format) {
    case mffASF:
        return QStringLiteral(".asx");
    case mffMP4:
        return QStringLiteral(".m3u");
    default:
        return QStringLiteral(".ind");
    }
}

LONG Record(const Settings& settings, const std::vector<Input>& inputs, const Callbacks& callbacks,
            const std::atomic<bool>& stop)
{
    Run run(settings, inputs, callbacks, stop);
    return run.Go();
}

} // namespace TNX::Writer
