/*
 * Writes a QZT file set holding H.264 video, made here from a moving pattern or taken from a media
 * file. ParseArguments fills an Options, and Generate hands it to Synthetic or FromFile. Both
 * create the set, add the tracks, gather frames into a GovPlan, let BuildGov turn that into a
 * record and store it with Put. The writer calls must come in the order Create, SetVersion,
 * AddTrack, Start, AddSample, Finish. Functions returning int give 0 on success, or 1 after Fail
 * has printed the reason. After a failure Generate removes what the run wrote.
 */
#include "qztgen.h"

#include "metadata.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <QString>

#include "archive/qzt_archive.h"
#include "archive/qzt_writer.h"
#include "platform/base/hresult.h"
#include "records/format.h"
#include "records/writer.h"
#include "tarnix/results.h"

namespace qztgen {

namespace {

using Quendar::ByteVector;

// 1601-01-01 to 2000-01-01 in 100 ns.
constexpr std::uint64_t k1601To2000 = 125'911'584'000'000'000ull;

// Moves a time from the 2000 epoch to the 1601 one and from 100 ns units to 90 kHz ticks: one
// second is 10,000,000 * 9 / 1000 = 90,000 ticks, one frame at 25 fps 3,600. Multiplying before
// dividing keeps the precision. The product fits 64 bits even at the largest --start, 2^60, where
// it is about 1.15e19.
std::uint64_t StampOf(std::int64_t time2000)
{
    const std::uint64_t fileTime = k1601To2000 + static_cast<std::uint64_t>(time2000);
    return Quendar::MakeUnitStamp(fileTime * 9 / 1000, 0, 0);
}

// av_strerror fills the buffer even for a code it does not know, so the result can go straight
// into a message.
std::string AvError(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// Returning 1 lets a caller report and leave in one statement, "return Fail(...)". The callers
// pass any nonzero value up unchanged, so a failure is printed once, where it is found.
int Fail(const std::string& what)
{
    std::fprintf(stderr, "qztgen: %s\n", what.c_str());
    return 1;
}

// "0x8004F00A (the text)": the code and what it means.
std::string ResultText(HRESULT hr)
{
    // Ten characters and the terminator are needed: "0x" and eight hex digits.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    // The writer's own limit has no text of the SDK.
    if (hr == TNX::hrFileSetSizeLimit)
        return std::string(code) + " (the file set reached its size limit: see --max-file-kb)";
    // The SDK's own table is asked first; an empty text means that it does not know the code, and
    // then the general HRESULT text is used.
    const std::u16string_view tnx = TNX::ResultText(hr);
    const QString text =
        tnx.empty() ? vt::HResultText(hr) : QString::fromUtf16(tnx.data(), static_cast<qsizetype>(tnx.size()));
    return std::string(code) + " (" + text.toStdString() + ")";
}

int Fail(const std::string& what, HRESULT hr)
{
    return Fail(what + ": " + ResultText(hr));
}

// The tests run from large to small and the first match wins, so their order matters. 1920x1088
// gives 6, 1920x800 fails the first test on its height and gives 5, 704x576 gives 2, 704x288 gives
// 1 and 352x288 gives 0.
std::uint8_t PictureSizeCode(int w, int h)
{
    if (w >= 1920 && h >= 1080)
        return 6;
    if (w >= 1280 && h >= 720)
        return 5;
    if (w >= 704)
        return h >= 480 ? 2 : 1;
    return 0;
}

// The GOV frame-rate code and video standard that name `fps`, the nearest when none does.
void FrameRateCode(int fps, std::uint8_t* code, std::uint8_t* standard)
{
    struct {
        int fps;
        std::uint8_t code, standard;
    } const table[] = {{25, 1, 0}, {30, 1, 1}, {12, 2, 0}, {15, 2, 1},  {6, 4, 0},
                       {7, 4, 1},  {3, 8, 0},  {1, 16, 0}, {50, 17, 0}, {60, 17, 1}};
    // The comparison in the loop is strict, so on a tie the earlier entry stays: 20 fps is 5 away
    // from both 25 and 15 and gets 25, code 1 and standard 0. A rate of 10 goes to 12 (2, 0), and
    // 120 to 60 (17, 1).
    int best = 0;
    for (int i = 1; i < static_cast<int>(std::size(table)); ++i)
        if (std::abs(table[i].fps - fps) < std::abs(table[best].fps - fps))
            best = i;
    *code = table[best].code;
    *standard = table[best].standard;
}

// G.711 mu-law: sign, 3-bit exponent and 4-bit mantissa, stored inverted. For 1000 the biased
// sample is 1132, whose top bit is bit 10, so the exponent is 3, the mantissa (1132 >> 6) & 15 =
// 1, and the byte ~0x31 = 0xCE. Silence gives 0xFF.
std::uint8_t MuLaw(std::int16_t pcm)
{
    // Held as int because -32768 has no positive counterpart in 16 bits.
    int sample = pcm;
    const int sign = sample < 0 ? 0x80 : 0;
    if (sample < 0)
        sample = -sample;
    // The clip keeps the biased value at 32767 or less, so bit 14 is the highest that can be set.
    // The bias of 132 makes sure that bit 7 or a higher one is set, so the search below finds a
    // leading bit for a zero sample too.
    sample = std::min(sample, 32635) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (sample >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// One coded picture as an Annex B byte stream. Its time is the moment it is shown, so within a GOV
// the times need not rise when the source has B-frames.
struct Frame {
    ByteVector annexB;
    std::int64_t time; // 100 ns since 2000
};

// The frames of one GOV in decoding order and the GOV flags. The callers fill it once per GOV;
// FromFile changes just the flags from track to track.
struct GovPlan {
    std::vector<Frame> frames;
    std::uint32_t flags = 0;
};

// Builds one GOV record of a track; with `meta`, each frame carries its VCA metadata (the frames
// numbered from `firstFrame`).
int BuildGov(const Options& o, int track, const GovPlan& plan, int width, int height, int fps, ByteVector* out,
             MetadataTrack* meta = nullptr, long firstFrame = 0)
{
    Quendar::GovFields f;
    // The track id ends the address, so the tracks of a set have different ones. It fits the byte
    // because ids given to --track-ids are limited to 255 and the numbered ones to 64.
    f.mac = {0x00, 0x1B, 0x7A, 0x51, 0x00, static_cast<std::uint8_t>(track)};
    f.owner = QStringLiteral("qztgen");
    f.name = QStringLiteral("Camera %1").arg(track);
    f.flags = plan.flags;
    f.pictureSize = PictureSizeCode(width, height);
    FrameRateCode(fps, &f.frameRate, &f.videoStandard);
    // The GOV's end is its last picture to be shown: with B-frames the last frame in decoding
    // order comes earlier.
    if (!plan.frames.empty()) {
        // Takes the largest time, not the last element. With frames decoded at 0, 120, 40 and 80
        // ms the stamp is that of 120 ms.
        std::int64_t shownLast = plan.frames.front().time;
        for (const Frame& fr : plan.frames)
            shownLast = std::max(shownLast, fr.time);
        f.lastFrameStamp = StampOf(shownLast);
    }
    Quendar::GovRecordWriter w(f);
    // The tone's phase runs on from frame to frame, so there is no click between audio units, and
    // starts at 0 in a new GOV. With 25 frames at 25 fps a GOV holds 8000 samples, 440 whole
    // cycles, so the next GOV joins on smoothly.
    double phase = 0;
    long frameNumber = firstFrame;
    // Units are added frame by frame: the picture, then its metadata, then its audio, all with the
    // same stamp.
    for (const Frame& fr : plan.frames) {
        Quendar::UnitInput u;
        u.type = static_cast<std::uint8_t>(Quendar::Format::UnitType::H264);
        u.stamp = StampOf(fr.time);
        u.payload = Quendar::VideoPayloadWithMarker(fr.annexB);
        if (const HRESULT hr = w.AddUnit(std::move(u)); FAILED(hr))
            return Fail("a frame does not fit a GOV record", hr);
        if (meta) {
            Quendar::UnitInput z;
            z.type = static_cast<std::uint8_t>(Quendar::Format::UnitType::Zlm);
            z.stamp = StampOf(fr.time);
            // The GOV start is recognised by the frame number, so just the first frame of the
            // record is passed as one. The generator keeps state between calls, which is why
            // frames must be passed in recording order.
            if (int rc = meta->Frame(frameNumber, fr.time, frameNumber == firstFrame, &z.payload))
                return rc;
            if (const HRESULT hr = w.AddUnit(std::move(z)); FAILED(hr))
                return Fail("metadata does not fit a GOV record", hr);
        }
        ++frameNumber;
        if (o.audio) {
            Quendar::UnitInput a;
            a.type = static_cast<std::uint8_t>(Quendar::Format::UnitType::G711Whole);
            a.stamp = StampOf(fr.time);
            // The samples that last one frame at 8 kHz: 320 at 25 fps. The lower bound of 1
            // matters for a media file whose average rate is below 0.5, which rounds to 0 and
            // would otherwise divide by zero.
            const int n = 8000 / std::max(1, fps);
            for (int i = 0; i < n; ++i, phase += 2 * M_PI * 440 / 8000)
                a.payload.push_back(MuLaw(static_cast<std::int16_t>(8000 * std::sin(phase))));
            if (const HRESULT hr = w.AddUnit(std::move(a)); FAILED(hr))
                return Fail("audio does not fit a GOV record", hr);
        }
    }
    const HRESULT hr = w.Build(out);
    return FAILED(hr) ? Fail("building a GOV record failed", hr) : 0;
}

// One metadata generator per track when the options ask for metadata.
std::vector<MetadataTrack> MetadataTracks(const Options& o, int width, int height, int fps)
{
    // An empty vector means no metadata, and MetadataOf turns that into the null pointer BuildGov
    // expects. Otherwise element t belongs to the track at position t. A track needs its own
    // generator because the configuration number is kept inside it.
    std::vector<MetadataTrack> tracks;
    if (o.vcaObjects <= 0)
        return tracks;
    MetadataOptions m;
    m.objects = o.vcaObjects;
    m.configEvery = o.vcaConfigEvery;
    m.width = width;
    m.height = height;
    m.fps = fps;
    m.gop = o.gop;
    for (int t = 0; t < o.tracks; ++t)
        tracks.emplace_back(m, static_cast<int>(TrackId(o, t)));
    return tracks;
}

// The metadata of the track written at `index`.
MetadataTrack* MetadataOf(std::vector<MetadataTrack>& tracks, int index)
{
    // The index is the track's position, not its id. The pointer stays valid while the vector is
    // not resized; the callers build it once before their loops.
    return tracks.empty() ? nullptr : &tracks[static_cast<std::size_t>(index)];
}

// A text record of `track`; `source` is its units' text source number (0: none).
int BuildTextGov(int track, std::int64_t time, int n, std::uint8_t source, ByteVector* out)
{
    Quendar::GovFields f;
    f.owner = QStringLiteral("qztgen");
    f.name = QStringLiteral("Camera %1").arg(track);
    // This flag marks the record as text. ParseArguments refuses masks with the same bit, so that
    // a video GOV cannot be given it from the command line.
    f.flags = Quendar::Format::kGovFlagText;
    Quendar::GovRecordWriter w(f);
    Quendar::UnitInput u;
    u.type = static_cast<std::uint8_t>(Quendar::Format::UnitType::Text);
    u.stamp = StampOf(time);
    u.textSource = source;
    u.payload = Quendar::TextPayloadDelivering(QStringLiteral("Till %1: receipt %2").arg(track).arg(n));
    HRESULT hr = w.AddUnit(std::move(u));
    if (SUCCEEDED(hr))
        hr = w.Build(out);
    return FAILED(hr) ? Fail("building a text record failed", hr) : 0;
}

// The flags of video GOV `g` of the track of id `track`.
std::uint32_t FlagsOf(const Options& o, long g, int track)
{
    // The flag sources are combined with OR, so overlapping ones add up. With --events 0x10:5,
    // GOVs 0, 5, 10 and so on get 0x10 besides the base flags; --event 0x20:10:3 adds 0x20 to GOVs
    // 10, 11 and 12.
    std::uint32_t flags = o.baseFlags;
    if (o.eventEvery > 0 && g % o.eventEvery == 0)
        flags |= o.eventFlags;
    for (const EventSpan& span : o.eventSpans)
        if ((span.track == 0 || span.track == track) && g >= span.first && g - span.first < span.count)
            flags |= span.mask;
    return flags;
}

// track 0: a gap of every track; otherwise a track id.
bool InGap(const Options& o, double seconds, int track = 0)
{
    // The start belongs to the gap and the end does not: a gap 10:5 takes out GOVs starting at 10
    // s up to just under 15 s, and one starting at exactly 15 s is written. Called with track 0,
    // this finds only gaps that hold for every track.
    for (const Gap& g : o.gaps)
        if ((g.track == 0 || g.track == track) && seconds >= g.start && seconds < g.start + g.length)
            return true;
    return false;
}

// Ingest of a media file: a GOV that starts inside a gap is left out.
bool IngestSkips(const Options& o, std::int64_t t0)
{
    // Gaps count in seconds from the start of the recording, so the start time is taken off and
    // the 100 ns units are divided out. No track is passed: the GOV is left out for the whole set
    // or for none.
    return InGap(o, static_cast<double>(t0 - o.start) / 1e7);
}

// These deleters let unique_ptr own libav objects on the early returns too. The libav functions
// take the address of a pointer in order to clear it; here that is the local parameter.
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// One track's encoder: a moving pattern, one packet per frame (no B-frames, no look-ahead).
class Encoder {
public:
    // Must succeed before Next or Context is used. With globalHeader the parameter sets also go
    // into the codec's extradata, from which Mp4Out::Open fills its streams.
    int Open(const Options& o, int track, bool globalHeader)
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            return Fail("libavcodec has no libx264 encoder");
        m_ctx.reset(avcodec_alloc_context3(codec));
        m_ctx->width = o.width;
        m_ctx->height = o.height;
        // A tick is one frame, so Next can use the plain frame number as the timestamp.
        m_ctx->time_base = {1, o.fps};
        m_ctx->framerate = {o.fps, 1};
        m_ctx->gop_size = o.gop;
        // The shortest and longest keyframe distance are the same. With scene-cut detection off,
        // this keeps the keyframes on the GOV grid that Synthetic counts by.
        m_ctx->keyint_min = o.gop;
        // Without B-frames the decoding order is the display order. Mp4Out::Write relies on this
        // when it sets pts and dts to the same value.
        m_ctx->max_b_frames = 0;
        m_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        if (o.bitrateKbps > 0)
            m_ctx->bit_rate = std::int64_t{o.bitrateKbps} * 1000;
        if (globalHeader)
            m_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(m_ctx->priv_data, "preset", "ultrafast", 0);
        // Turns off look-ahead and frame delay. Next depends on it, since it expects the packet of
        // a frame straight after sending that frame.
        av_opt_set(m_ctx->priv_data, "tune", "zerolatency", 0);
        // Keyframes exactly at GOV starts, and the parameter sets in every GOV.
        av_opt_set(m_ctx->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
        if (const int err = avcodec_open2(m_ctx.get(), codec, nullptr); err < 0)
            return Fail("opening libx264: " + AvError(err));
        m_frame.reset(av_frame_alloc());
        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = o.width;
        m_frame->height = o.height;
        if (av_frame_get_buffer(m_frame.get(), 0) < 0)
            return Fail("out of memory");
        m_packet.reset(av_packet_alloc());
        m_track = track;
        return 0;
    }

    // Encodes the next frame; its Annex B bytes in `out`.
    int Next(ByteVector* out, bool* key)
    {
        // The encoder may still hold a reference to the picture of the previous call. In that case
        // this gives the frame a new buffer, so drawing does not alter what the encoder refers to.
        av_frame_make_writable(m_frame.get());
        const int n = m_index;
        // A diagonal brightness ramp that moves by 3 per frame, shifted by 40 per track id, with a
        // checkerboard of 16-pixel squares that swaps every 8 frames. The cast wraps at 256. The
        // top left pixel of track 1 is 40 in frame 0, 43 in frame 1 and, with the board swapped,
        // 40 + 24 + 64 = 128 in frame 8.
        for (int y = 0; y < m_ctx->height; ++y)
            for (int x = 0; x < m_ctx->width; ++x)
                m_frame->data[0][y * m_frame->linesize[0] + x] =
                    static_cast<std::uint8_t>(x + y + 3 * n + 40 * m_track + ((x / 16 + y / 16 + n / 8) % 2) * 64);
        // The two colour planes have half the width and height, which is why --size takes even
        // numbers only. The remainder lies between -31 and 31, so the values stay between 97 and
        // 159, near neutral grey.
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < m_ctx->height / 2; ++y)
                for (int x = 0; x < m_ctx->width / 2; ++x)
                    m_frame->data[p][y * m_frame->linesize[p] + x] =
                        static_cast<std::uint8_t>(128 + p * (x - y + n) % 32);
        // The counter moves on after n was taken, so picture, timestamp and keyframe decision all
        // use the same number.
        m_frame->pts = m_index++;
        m_frame->pict_type = (n % m_ctx->gop_size) == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (const int err = avcodec_send_frame(m_ctx.get(), m_frame.get()); err < 0)
            return Fail("encoding: " + AvError(err));
        // "Try again" counts as a failure here too: Synthetic stores one packet per frame by
        // position, so a late packet would put the following ones at the wrong times.
        const int err = avcodec_receive_packet(m_ctx.get(), m_packet.get());
        if (err < 0)
            return Fail("the encoder held a frame back: " + AvError(err));
        // The bytes are copied because the packet gives up its buffer below.
        out->assign(m_packet->data, m_packet->data + m_packet->size);
        *key = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(m_packet.get());
        return 0;
    }

    // The encoder keeps ownership; Mp4Out::Open reads the stream parameters from it.
    AVCodecContext* Context() const { return m_ctx.get(); }

private:
    std::unique_ptr<AVCodecContext, CodecDeleter> m_ctx;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    std::unique_ptr<AVPacket, PacketDeleter> m_packet;
    // Counts the frames encoded, including those of GOVs that a gap leaves out. It stands still
    // while cached GOPs are repeated.
    int m_index = 0;
    int m_track = 0;
};

// The optional MP4 of the same packets, one stream per track.
class Mp4Out {
public:
    ~Mp4Out() { Close(); }
    // The encoders must be open already, as their parameters are copied into the streams. Stream i
    // belongs to encoder i, the index Synthetic passes to Write.
    int Open(const std::string& path, const std::vector<Encoder>& encoders, int fps)
    {
        if (avformat_alloc_output_context2(&m_fmt, nullptr, "mp4", path.c_str()) < 0)
            return Fail("cannot make an MP4 muxer");
        for (const Encoder& e : encoders) {
            AVStream* s = avformat_new_stream(m_fmt, nullptr);
            avcodec_parameters_from_context(s->codecpar, e.Context());
            // This is a wish: avformat_write_header may choose another time base. Write therefore
            // reads the stream's value again instead of assuming 1/fps.
            s->time_base = {1, fps};
        }
        if (avio_open(&m_fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            return Fail("cannot write " + path);
        if (const int err = avformat_write_header(m_fmt, nullptr); err < 0)
            return Fail("MP4 header: " + AvError(err));
        m_fps = fps;
        return 0;
    }
    int Write(int stream, const ByteVector& data, std::int64_t frameIndex, bool key)
    {
        AVPacket* p = av_packet_alloc();
        av_new_packet(p, static_cast<int>(data.size()));
        std::memcpy(p->data, data.data(), data.size());
        p->stream_index = stream;
        // Converts the frame number to the time base the muxer settled on. If that is 1/12800 at
        // 25 fps, a frame lasts 512 ticks and frame 3 gets 1536.
        p->pts = p->dts = av_rescale_q(frameIndex, {1, m_fps}, m_fmt->streams[stream]->time_base);
        p->duration = av_rescale_q(1, {1, m_fps}, m_fmt->streams[stream]->time_base);
        if (key)
            p->flags |= AV_PKT_FLAG_KEY;
        // The muxer takes over the packet's data and leaves the packet blank, so only the empty
        // packet remains to be freed.
        const int err = av_interleaved_write_frame(m_fmt, p);
        av_packet_free(&p);
        return err < 0 ? Fail("MP4 packet: " + AvError(err)) : 0;
    }
    // Can be called again, since the context pointer is cleared. If the output was never opened
    // there is no trailer to write and just the context is freed. Synthetic calls it before
    // finishing the set to learn of a failed trailer; the destructor drops the result.
    int Close()
    {
        int rc = 0;
        if (m_fmt) {
            if (m_fmt->pb) {
                rc = av_write_trailer(m_fmt) < 0 ? Fail("MP4 trailer") : 0;
                avio_closep(&m_fmt->pb);
            }
            avformat_free_context(m_fmt);
            m_fmt = nullptr;
        }
        return rc;
    }
    bool IsOpen() const { return m_fmt != nullptr; }

private:
    AVFormatContext* m_fmt = nullptr;
    int m_fps = 25;
};

// The version has to be set between Create and the adding of tracks. A formatVersion of 0 leaves
// the writer's own choice in place.
int CreateSet(TNX::Qzt::Writer& w, const Options& o)
{
    if (const HRESULT hr = w.Create(QString::fromStdString(o.output), o.maxFileKb); FAILED(hr))
        return Fail("cannot create " + o.output, hr);
    if (o.formatVersion)
        if (const HRESULT hr = w.SetVersion(static_cast<std::uint16_t>(o.formatVersion)); FAILED(hr))
            return Fail("cannot write format version " + std::to_string(o.formatVersion), hr);
    return 0;
}

// Ends with Start, so the tracks must be complete here, and samples can be put only after this has
// succeeded. With the default name, track 3 becomes "Camera 3", and its URL is urlBase followed by
// 3 and the query.
int AddTracks(TNX::Qzt::Writer& w, const Options& o, const QString& urlBase)
{
    for (int t = 0; t < o.tracks; ++t) {
        const std::uint32_t id = TrackId(o, t);
        TNX::Qzt::TrackInfo info;
        info.id = id;
        // The same number as the id. The text records carry it as their source, which is how the
        // replay finds the track.
        info.sourceNumber = static_cast<std::int32_t>(id);
        info.name = QStringLiteral("%1 %2")
                        .arg(o.trackName.empty() ? QStringLiteral("Camera") : QString::fromStdString(o.trackName))
                        .arg(id);
        info.sourceUrl = urlBase + QString::number(id) + QString::fromStdString(o.urlQuery);
        info.video = true;
        info.audio = o.audio;
        if (const HRESULT hr = w.AddTrack(info); FAILED(hr))
            return Fail("adding a track failed", hr);
    }
    const HRESULT hr = w.Start();
    return FAILED(hr) ? Fail("starting the set failed", hr) : 0;
}

// The time is the start of the record's GOV, in 100 ns since 2000; text and video records of a GOV
// are put with the same one.
int Put(TNX::Qzt::Writer& w, int track, std::int64_t time, const ByteVector& record)
{
    const HRESULT hr = w.AddSample(static_cast<std::uint32_t>(track), time, record);
    return FAILED(hr) ? Fail("writing a sample failed", hr) : 0;
}

// Encodes GOV by GOV and, inside a GOV, track by track, so the records of all tracks reach the
// writer in order of time.
int Synthetic(const Options& o)
{
    std::vector<Encoder> encoders(static_cast<std::size_t>(o.tracks));
    for (int t = 0; t < o.tracks; ++t)
        if (int rc = encoders[t].Open(o, static_cast<int>(TrackId(o, t)), !o.mp4.empty()))
            return rc;
    Mp4Out mp4;
    if (!o.mp4.empty())
        if (int rc = mp4.Open(o.mp4, encoders, o.fps))
            return rc;
    TNX::Qzt::Writer w;
    if (int rc = CreateSet(w, o))
        return rc;
    if (int rc = AddTracks(w, o, QStringLiteral("synthetic://camera/")))
        return rc;
    // Rounded to whole GOVs: 10 s at 25 fps with 60 frames per GOV is 4.17 and gives 4. 0.4 s with
    // 25 frames per GOV gives 0, which ends in the message about an empty result below.
    const long govs = std::lround(o.duration * o.fps / o.gop);
    std::vector<MetadataTrack> metadata = MetadataTracks(o, o.width, o.height, o.fps);
    // Frame and GOV times are whole multiples of this, so a GOV starts exactly one frame after the
    // last frame of the one before. At 25 fps it is 400,000, and GOV 2 of 25 frames starts
    // 20,000,000 after the recording's start.
    const std::int64_t frameTicks = 10'000'000 / o.fps;
    // With repetition, each track's first GOPs are encoded once and reused.
    std::vector<std::vector<std::vector<ByteVector>>> cache(static_cast<std::size_t>(o.tracks));
    long written = 0;
    for (long g = 0; g < govs; ++g) {
        const std::int64_t govStart = o.start + g * o.gop * frameTicks;
        const double seconds = static_cast<double>(g * o.gop) / o.fps;
        for (int t = 0; t < o.tracks; ++t) {
            const int id = static_cast<int>(TrackId(o, t));
            const bool skip = InGap(o, seconds, id);
            written += skip ? 0 : 1;
            std::vector<ByteVector> packets;
            // With --distinct-gops 3, GOVs 0 to 2 are encoded and GOV 3 takes entry 0, GOV 4 entry
            // 1. Repeating is possible because a GOP begins with a keyframe and its parameter sets
            // and so decodes on its own.
            const bool reuse = o.distinctGops > 0 && g >= o.distinctGops;
            if (reuse) {
                packets = cache[t][static_cast<std::size_t>(g % o.distinctGops)];
            } else {
                // Runs for a GOV inside a gap as well. The encoder's frame count stays in step
                // with the GOV number, and the cache gets an entry for each early GOV; otherwise
                // the index above would point to the wrong one or past the end.
                for (int k = 0; k < o.gop; ++k) {
                    ByteVector p;
                    bool key = false;
                    if (int rc = encoders[t].Next(&p, &key))
                        return rc;
                    packets.push_back(std::move(p));
                }
                // A copy is stored, since the packets are moved into the plan further down.
                if (o.distinctGops > 0)
                    cache[t].push_back(packets);
            }
            if (skip)
                continue;
            // Must come before the packets are moved into the plan. The frame index counts the
            // frames of gaps too, so a gap stays a gap in the MP4's timestamps.
            if (mp4.IsOpen())
                for (int k = 0; k < o.gop; ++k)
                    if (int rc = mp4.Write(t, packets[k], g * o.gop + k, k == 0))
                        return rc;
            // Put before the video record of the same time, so the text comes first in the set.
            if (o.textEvery > 0 && g % o.textEvery == 0) {
                ByteVector text;
                // The replay delivers a text unit to the track whose number is its source.
                if (int rc = BuildTextGov(id, govStart, static_cast<int>(g), static_cast<std::uint8_t>(id), &text))
                    return rc;
                if (int rc = Put(w, id, govStart, text))
                    return rc;
            }
            GovPlan plan;
            for (int k = 0; k < o.gop; ++k)
                plan.frames.push_back({std::move(packets[k]), govStart + k * frameTicks});
            plan.flags = FlagsOf(o, g, id);
            ByteVector record;
            // The first frame number also counts GOVs left out, so the metadata continues after a
            // gap as if time had gone on, not from where it stopped.
            if (int rc = BuildGov(o, id, plan, o.width, o.height, o.fps, &record, MetadataOf(metadata, t), g * o.gop))
                return rc;
            if (int rc = Put(w, id, govStart, record))
                return rc;
        }
    }
    // Counts GOVs per track. A set without any is reported as a failure, so Generate removes the
    // files.
    if (written == 0)
        return Fail("no GOV to write: the duration is shorter than one GOV or the gaps cover all of it");
    if (int rc = mp4.Close())
        return rc;
    const HRESULT hr = w.Finish();
    return FAILED(hr) ? Fail("finishing the set failed", hr) : 0;
}

// Ingest of a media file: the text record written before every `textEvery`-th GOV, its source
// number the track's, so that the replay of that track delivers it.
int PutIngestText(TNX::Qzt::Writer& w, const Options& o, int track, std::int64_t t0, long govIndex)
{
    // The index also counts GOVs that fall into a gap. With N = 5 and GOV 5 in a gap, its text is
    // dropped and not made up for; the next one comes with GOV 10.
    if (o.textEvery <= 0 || govIndex % o.textEvery != 0)
        return 0;
    ByteVector record;
    if (int rc = BuildTextGov(track, t0, static_cast<int>(govIndex), static_cast<std::uint8_t>(track), &record))
        return rc;
    return Put(w, track, t0, record);
}

// Copies the coded video without encoding it again: packets are read, brought to Annex B form,
// gathered until the next keyframe, and written as one GOV to each track of the set.
int FromFile(const Options& o)
{
    AVFormatContext* in = nullptr;
    if (const int err = avformat_open_input(&in, o.input.c_str(), nullptr, nullptr); err < 0)
        return Fail("cannot open " + o.input + ": " + AvError(err));
    // Takes ownership once opening has succeeded. When avformat_open_input fails it frees the
    // context itself, so the return above leaks nothing.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(
        in, [](AVFormatContext* p) { avformat_close_input(&p); });
    if (avformat_find_stream_info(in, nullptr) < 0)
        return Fail("cannot read the streams of " + o.input);
    const int vs = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs < 0 || in->streams[vs]->codecpar->codec_id != AV_CODEC_ID_H264)
        return Fail(o.input + " has no H.264 video");
    const AVStream* st = in->streams[vs];
    // MP4 and similar containers store NAL units with a length in front and the parameter sets
    // aside. This filter writes start codes and puts the parameter sets before keyframes, so a GOV
    // can be decoded alone.
    const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
    AVBSFContext* bsf = nullptr;
    if (!filter || av_bsf_alloc(filter, &bsf) < 0)
        return Fail("no H.264 Annex B filter");
    std::unique_ptr<AVBSFContext, void (*)(AVBSFContext*)> bsfGuard(bsf, [](AVBSFContext* p) { av_bsf_free(&p); });
    // Parameters and time base must be in place before av_bsf_init, which reads them.
    avcodec_parameters_copy(bsf->par_in, st->codecpar);
    bsf->time_base_in = st->time_base;
    if (av_bsf_init(bsf) < 0)
        return Fail("cannot start the Annex B filter");
    const int width = st->codecpar->width, height = st->codecpar->height;
    // A rate of 30000/1001 becomes 30, an unknown one 25. It sets the GOV's rate code, the audio
    // length and the metadata; the frame times come from the file's timestamps.
    const int fps = st->avg_frame_rate.num > 0 ? static_cast<int>(std::lround(av_q2d(st->avg_frame_rate))) : 25;

    TNX::Qzt::Writer w;
    if (int rc = CreateSet(w, o))
        return rc;
    if (int rc = AddTracks(w, o, QStringLiteral("file://") + QString::fromStdString(o.input) + QStringLiteral("#")))
        return rc;

    std::vector<MetadataTrack> metadata = MetadataTracks(o, width, height, fps);
    long framesBefore = 0;
    GovPlan plan;
    // The smallest value as lastTime lets the first GOV through the comparison in flush unchanged.
    std::int64_t firstPts = AV_NOPTS_VALUE, lastTime = INT64_MIN;
    long govIndex = 0, written = 0;
    // Writes the gathered GOV to the tracks and empties the plan. It runs when a keyframe begins
    // the next GOV, and once more at the end for the last GOV, which no keyframe follows.
    auto flush = [&]() -> int {
        if (plan.frames.empty())
            return 0;
        // Keeps the sample times from going backwards when a GOV's first frame is earlier than the
        // start of the previous GOV. Just the record's time is raised; the frames keep their own.
        const std::int64_t t0 = std::max(plan.frames.front().time, lastTime);
        lastTime = t0;
        // Taken and advanced before the gap test, so frames left out still count and the metadata
        // numbering matches the place in the file.
        const long firstFrame = framesBefore;
        framesBefore += static_cast<long>(plan.frames.size());
        if (IngestSkips(o, t0)) {
            plan = {};
            ++govIndex;
            return 0;
        }
        // The tracks share the same pictures. BuildGov leaves the plan as it is, so it serves the
        // next track with only the flags changed.
        for (int t = 0; t < o.tracks; ++t) {
            const int id = static_cast<int>(TrackId(o, t));
            if (int rc = PutIngestText(w, o, id, t0, govIndex))
                return rc;
            plan.flags = FlagsOf(o, govIndex, id);
            ByteVector record;
            if (int rc = BuildGov(o, id, plan, width, height, fps, &record, MetadataOf(metadata, t), firstFrame))
                return rc;
            if (int rc = Put(w, id, t0, record))
                return rc;
        }
        plan = {};
        ++govIndex;
        ++written;
        return 0;
    };
    AVPacket* pkt = av_packet_alloc();
    std::unique_ptr<AVPacket, PacketDeleter> pktGuard(pkt);
    bool draining = false;
    // A packet goes into the filter, then what the filter has ready is taken out. At the end of
    // the input a null packet makes it give up what it still holds, and the loop ends after that
    // last round.
    while (true) {
        if (!draining) {
            const int r = av_read_frame(in, pkt);
            if (r < 0) {
                draining = true;
                av_bsf_send_packet(bsf, nullptr);
            } else if (pkt->stream_index != vs) {
                av_packet_unref(pkt);
                continue;
            } else if (av_bsf_send_packet(bsf, pkt) < 0) {
                av_packet_unref(pkt);
                return Fail("the Annex B filter refused a packet");
            }
        }
        int r;
        // The same packet object serves for reading and receiving: a successful send moved its
        // contents into the filter and left it blank. The filter must be emptied before it is sent
        // the next packet.
        while ((r = av_bsf_receive_packet(bsf, pkt)) == 0) {
            // Falls back to the decoding time for packets without a display time.
            const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (firstPts == AV_NOPTS_VALUE)
                firstPts = ts;
            // The first packet's timestamp becomes the recording's start. In a time base of
            // 1/12800, a packet 1024 ticks later lies 0.08 s, or 800,000 units, after it.
            const std::int64_t time = o.start + av_rescale_q(ts - firstPts, st->time_base, {1, 10'000'000});
            // The keyframe belongs to the new GOV, so the old one is written before the frame is
            // added. The first keyframe finds an empty plan and writes nothing.
            if ((pkt->flags & AV_PKT_FLAG_KEY) && !plan.frames.empty())
                if (int rc = flush())
                    return rc;
            plan.frames.push_back({ByteVector(pkt->data, pkt->data + pkt->size), time});
            av_packet_unref(pkt);
        }
        if (draining) // the filter was flushed: everything has come out
            break;
    }
    if (int rc = flush())
        return rc;
    if (written == 0)
        return Fail("no GOV to write: " + o.input + " has no video frame outside the gaps");
    const HRESULT hr = w.Finish();
    return FAILED(hr) ? Fail("finishing the set failed", hr) : 0;
}

// Whole-text numbers only: no trailing characters, no NaN or infinity, within [lo, hi].
bool ToInt(std::string_view text, long long lo, long long hi, long long* out)
{
    // A string_view need not end in a zero byte, which strtoll requires; hence the copy.
    const std::string s(text);
    char* end = nullptr;
    // Cleared first because strtoll sets errno on overflow but does not reset it on success.
    errno = 0;
    // Base 0 accepts hex and octal: "0x10" is 16 and "010" is 8. The flag masks rely on the hex
    // form.
    const long long v = std::strtoll(s.c_str(), &end, 0);
    // An empty text is caught by the end pointer not having moved, trailing characters by the byte
    // it points to. Leading white space needs a test of its own because strtoll skips it.
    if (errno || end == s.c_str() || *end || std::isspace(static_cast<unsigned char>(s[0])) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Works as ToInt does, but strtod also reads "inf" and "nan", hence the finiteness test. Both
// limits are allowed values, so callers that need more than 0 test that themselves. On failure the
// output is left as it was.
bool ToReal(std::string_view text, double lo, double hi, double* out)
{
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (errno || end == s.c_str() || *end || std::isspace(static_cast<unsigned char>(s[0])) || !std::isfinite(v) ||
        v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Splits "a:b:c" (or "WxH" with sep 'x') into its fields.
std::vector<std::string_view> Fields(std::string_view text, char sep)
{
    // Empty fields are kept: "5:" gives "5" and "", and an empty text gives one empty field, which
    // the number parsers then refuse. The views point into the caller's text, which must outlive
    // them.
    std::vector<std::string_view> f;
    for (;;) {
        const std::size_t at = text.find(sep);
        f.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return f;
        text.remove_prefix(at + 1);
    }
}

// A GOV flag mask for events: not zero and without the text bit.
bool ToEventMask(std::string_view text, std::uint32_t* mask)
{
    // The wider type is needed to hold masks up to 0xFFFFFFFF and to compare them with the limits
    // without a change of sign.
    long long m = 0;
    if (!ToInt(text, 1, 0xFFFFFFFF, &m) || (m & Quendar::Format::kGovFlagText))
        return false;
    *mask = static_cast<std::uint32_t>(m);
    return true;
}

// Identity of a file, to tell later whether this run wrote it.
struct FileState {
    // When false, the other fields have no meaning; Changed looks at this one first.
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
};

// A path that cannot be examined for whatever reason counts as not present.
FileState StateOf(const std::string& path)
{
    struct stat st;
    FileState f;
    if (::stat(path.c_str(), &st) == 0) {
        f.present = true;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.mtime = st.st_mtim;
    }
    return f;
}

// True for a file that is new, was replaced (other device or inode) or was written to (other
// modification time). False when it does not exist now, so Generate does not try to remove a
// missing file.
bool Changed(const FileState& before, const FileState& now)
{
    return now.present && (!before.present || now.dev != before.dev || now.ino != before.ino ||
                           now.mtime.tv_sec != before.mtime.tv_sec || now.mtime.tv_nsec != before.mtime.tv_nsec);
}

} // namespace

// Turns a track's position, from 0, into its id: with --track-ids 5,9 position 1 is 9, without ids
// it is 2. With ids given the position must be below their number, which ParseArguments and
// Generate ensure by setting tracks from the list.
std::uint32_t TrackId(const Options& o, int index)
{
    return o.trackIds.empty() ? static_cast<std::uint32_t>(index + 1) : o.trackIds[static_cast<std::size_t>(index)];
}

// Printed after each refused command line. The defaults and limits in the text are written by hand
// and have to be kept in step with ParseArguments.
const char* Usage()
{
    return "usage: qztgen [options] OUTPUT.qzt\n"
           "  --input FILE        take the H.264 video of FILE instead of synthetic video\n"
           "  --mp4 FILE          also write the synthetic video as FILE (MP4)\n"
           "  --tracks N          tracks (1)\n"
           "  --track-ids A,B,... the tracks' ids, 1 to 255, each once (1 to N)\n"
           "  --duration S        seconds of recording (10)\n"
           "  --size WxH          picture size (352x288)\n"
           "  --fps N             frames per second (25)\n"
           "  --gop N             frames per GOV (25)\n"
           "  --distinct-gops N   encode N GOPs per track and repeat them\n"
           "  --gap S:L           no GOV from second S for L seconds (repeatable)\n"
           "  --events MASK:N     GOV flags MASK on every N-th GOV\n"
           "  --event MASK:G:N[:T]  GOV flags MASK on GOVs G to G+N-1 (of track T; repeatable)\n"
           "  --flags MASK        GOV flags of every video GOV (0x1: video recorded)\n"
           "  --text N            a text record before every N-th GOV\n"
           "  --audio             G.711 mu-law audio in every GOV\n"
           "  --max-file-kb K     limit of each data file (5242880)\n"
           "  --format-version N  1: the index of the first version, without record heads (2)\n"
           "  --start T           time of the first GOV, 100 ns since 2000-01-01\n"
           "  --bitrate K         video bit rate in kbit/s\n"
           "  --vca N             VCA metadata with N objects moving across the picture (1 to 16)\n"
           "  --vca-config-every S  seconds between changes of the metadata's configuration (60)\n";
}

// Returns false after printing the reason, and the options may then be partly filled. A repeated
// option replaces its earlier value, except --gap and --event, which add to a list. Checks that
// involve several options wait until after the loop, so the order on the command line does not
// matter.
bool ParseArguments(int argc, char** argv, Options* o)
{
    auto bad = [](const std::string& what) {
        std::fprintf(stderr, "qztgen: %s\n%s", what.c_str(), Usage());
        return false;
    };
    // Limits that keep every product of them (frames, GOV numbers, times) far from overflow.
    constexpr double kMaxSeconds = 1e7;
    constexpr long long kMaxGov = 1LL << 40;
    // Tells an explicit --tracks from the default, so that --track-ids 5,9 alone does not clash
    // with the default count.
    bool tracksGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--audio") {
            o->audio = true;
            continue;
        }
        if (!a.empty() && a[0] != '-') {
            if (!o->output.empty())
                return bad("more than one output set: " + o->output + ", " + a);
            o->output = a;
            continue;
        }
        // The options that take a value. Looking here first lets a mistyped last option be
        // reported as unknown and not as lacking a value. A new option needs an entry here and a
        // branch below.
        static const char* const kValued[] = {"--input",
                                              "--mp4",
                                              "--tracks",
                                              "--duration",
                                              "--size",
                                              "--fps",
                                              "--gop",
                                              "--distinct-gops",
                                              "--gap",
                                              "--events",
                                              "--event",
                                              "--flags",
                                              "--text",
                                              "--max-file-kb",
                                              "--start",
                                              "--bitrate",
                                              "--vca",
                                              "--vca-config-every",
                                              "--format-version",
                                              "--track-ids"};
        if (std::find(std::begin(kValued), std::end(kValued), a) == std::end(kValued))
            return bad("unknown option " + a);
        if (i + 1 >= argc)
            return bad(a + " needs a value");
        // Takes the next argument whatever it looks like, so "--start -5" is refused for its range
        // and not read as another option.
        const std::string_view v = argv[++i];
        auto refuse = [&](const char* expected) {
            return bad("bad value for " + a + ": \"" + std::string(v) + "\" (" + expected + ")");
        };
        long long n = 0;
        auto integer = [&](long long lo, long long hi) { return ToInt(v, lo, hi, &n); };
        if (a == "--input" || a == "--mp4") {
            if (v.empty())
                return refuse("a file name");
            (a == "--input" ? o->input : o->mp4) = std::string(v);
        } else if (a == "--tracks") {
            if (!integer(1, 64))
                return refuse("1 to 64");
            o->tracks = static_cast<int>(n);
            tracksGiven = true;
        } else if (a == "--track-ids") {
            o->trackIds.clear();
            for (const std::string_view field : Fields(v, ',')) {
                long long id = 0;
                // The limit of 255 comes from the single byte that holds a text record's source
                // number.
                if (!ToInt(field, 1, 255, &id) ||
                    std::find(o->trackIds.begin(), o->trackIds.end(), id) != o->trackIds.end())
                    return refuse("ids from 1 to 255, comma-separated, each once");
                o->trackIds.push_back(static_cast<std::uint32_t>(id));
            }
        } else if (a == "--duration") {
            if (!ToReal(v, 0, kMaxSeconds, &o->duration) || o->duration <= 0)
                return refuse("seconds, more than 0 and at most 10000000");
        } else if (a == "--size") {
            const auto f = Fields(v, 'x');
            long long w = 0, h = 0;
            // Even sizes are needed because the colour planes are half as wide and high.
            if (f.size() != 2 || !ToInt(f[0], 16, 4096, &w) || !ToInt(f[1], 16, 4096, &h) || w % 2 || h % 2)
                return refuse("even WxH from 16 to 4096");
            o->width = static_cast<int>(w);
            o->height = static_cast<int>(h);
        } else if (a == "--fps") {
            if (!integer(1, 120))
                return refuse("1 to 120");
            o->fps = static_cast<int>(n);
        } else if (a == "--gop") {
            if (!integer(1, 600))
                return refuse("1 to 600");
            o->gop = static_cast<int>(n);
        } else if (a == "--distinct-gops") {
            if (!integer(1, 100000))
                return refuse("1 to 100000");
            o->distinctGops = static_cast<int>(n);
        } else if (a == "--gap") {
            const auto f = Fields(v, ':');
            Gap g;
            if (f.size() != 2 || !ToReal(f[0], 0, kMaxSeconds, &g.start) || !ToReal(f[1], 0, kMaxSeconds, &g.length) ||
                g.length <= 0)
                return refuse("START:LENGTH in seconds, START from 0, LENGTH more than 0, both at most 10000000");
            o->gaps.push_back(g);
        } else if (a == "--events") {
            const auto f = Fields(v, ':');
            long long every = 0;
            if (f.size() != 2 || !ToEventMask(f[0], &o->eventFlags) || !ToInt(f[1], 1, INT_MAX, &every))
                return refuse("MASK:N, a mask without the text bit 0x80, N from 1");
            o->eventEvery = static_cast<int>(every);
        } else if (a == "--event") {
            const auto f = Fields(v, ':');
            EventSpan span;
            long long first = 0, count = 0, track = 0;
            // The track is optional and stays 0, meaning all tracks, when left out. "0x1:10:3:2"
            // marks GOVs 10, 11 and 12 of track 2.
            if ((f.size() != 3 && f.size() != 4) || !ToEventMask(f[0], &span.mask) ||
                !ToInt(f[1], 0, kMaxGov, &first) || !ToInt(f[2], 1, kMaxGov, &count) ||
                (f.size() == 4 && !ToInt(f[3], 0, 255, &track)))
                return refuse("MASK:FIRST:COUNT[:TRACK], a mask without the text bit 0x80, FIRST from 0, COUNT from 1, "
                              "both at most 2^40, TRACK a track's id or 0");
            span.first = static_cast<long>(first);
            span.count = static_cast<long>(count);
            span.track = static_cast<int>(track);
            o->eventSpans.push_back(span);
        } else if (a == "--flags") {
            if (!integer(0, 0xFFFFFFFF) || (n & Quendar::Format::kGovFlagText))
                return refuse("a mask without the text bit 0x80");
            o->baseFlags = static_cast<std::uint32_t>(n);
        } else if (a == "--text") {
            if (!integer(1, 1000000))
                return refuse("1 to 1000000");
            o->textEvery = static_cast<int>(n);
        } else if (a == "--vca") {
            if (!integer(1, 16))
                return refuse("1 to 16");
            o->vcaObjects = static_cast<int>(n);
        } else if (a == "--vca-config-every") {
            if (!ToReal(v, 0, kMaxSeconds, &o->vcaConfigEvery) || o->vcaConfigEvery <= 0)
                return refuse("seconds, more than 0 and at most 10000000");
        } else if (a == "--max-file-kb") {
            if (!integer(1, 0x500000))
                return refuse("1 to 5242880");
            o->maxFileKb = n;
        } else if (a == "--format-version") {
            if (!integer(1, 2))
                return refuse("1 or 2");
            o->formatVersion = static_cast<int>(n);
        } else if (a == "--start") {
            // Up to this start, StampOf's multiplication by 9 stays within 64 bits, with room for
            // the longest --duration.
            if (!integer(0, 1LL << 60))
                return refuse("0 to 2^60");
            o->start = n;
        } else if (a == "--bitrate") {
            if (!integer(1, 1000000))
                return refuse("1 to 1000000");
            o->bitrateKbps = static_cast<int>(n);
        }
    }
    if (o->output.empty())
        return bad("no output set");
    if (!o->input.empty() && !o->mp4.empty())
        return bad("--mp4 is for synthetic video");
    if (!o->trackIds.empty()) {
        if (tracksGiven && o->tracks != static_cast<int>(o->trackIds.size()))
            return bad("--tracks " + std::to_string(o->tracks) + " with " + std::to_string(o->trackIds.size()) +
                       " track ids");
        o->tracks = static_cast<int>(o->trackIds.size());
    }
    // Done after the ids are settled, since --event may stand before --track-ids. Without this
    // check a wrong id would match no GOV in FlagsOf and pass unnoticed.
    for (const EventSpan& span : o->eventSpans) {
        bool known = span.track == 0;
        for (int t = 0; t < o->tracks && !known; ++t)
            known = static_cast<int>(TrackId(*o, t)) == span.track;
        if (!known)
            return bad("--event names track " + std::to_string(span.track) + ", which the set does not have");
    }
    return true;
}

// On failure what this run wrote goes (the catalogue, its data files, the MP4): a partial set
// would open as a shorter recording. Files it did not touch stay.
int Generate(const Options& given)
{
    // A copy, so the track count can be set from the ids for a caller that did not go through
    // ParseArguments.
    Options o = given;
    if (!o.trackIds.empty())
        o.tracks = static_cast<int>(o.trackIds.size());
    std::vector<std::string> paths{o.output};
    if (!o.mp4.empty())
        paths.push_back(o.mp4);
    const QString catalogue = QString::fromStdString(o.output);
    // How many data files the run will make is not known yet, so the names numbered 1 to 999 are
    // all looked at.
    for (std::uint32_t n = 1; n <= 999; ++n)
        paths.push_back(TNX::Qzt::DataFileName(catalogue, n).toStdString());
    // Must be taken before the run opens its first output, as it is what the later state is
    // compared with. Entry i belongs to path i.
    std::vector<FileState> before;
    before.reserve(paths.size());
    for (const std::string& p : paths)
        before.push_back(StateOf(p));

    av_log_set_level(AV_LOG_ERROR);
    // The writer and the muxer are local to these functions, so they have been destroyed before
    // files are removed below.
    const int rc = o.input.empty() ? Synthetic(o) : FromFile(o);
    if (rc != 0) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (Changed(before[i], StateOf(paths[i])))
                std::remove(paths[i].c_str());
    }
    return rc;
}

} // namespace qztgen
