/*
 * Indexes a media file with libavformat and reads single streams back from it. File::Open picks
 * the playable streams, then goes through the packets once and stores each unit's time and key
 * flag, plus a TimeMap between stream timestamps and ticks of 100 ns since the start of 2000 UTC.
 * A Cursor opens the file a second time for one Medium, seeks by the index's key list and returns
 * units timed by the same TimeMap. It keeps a pointer to that Medium, so the File must outlive it
 * unchanged, and its Open must succeed before SeekKey and Read are of use.
 */
#include "mp4/mp4file.h"

#include <algorithm>

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include "decode/decoder.h"
#include "platform/base/nativepath.h"
#include "tarnix/media.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace TNX::Mp4 {

namespace {
// The tick as a time base, so that av_rescale_q converts directly between ticks and stream units.
constexpr AVRational kTicks{1, 10'000'000};
const QDateTime kEpoch2000(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);

// *created: the origin is the file's creation time, from which its presentation times count.
Ticks OriginOf(const QString& path, AVFormatContext* format, bool* created)
{
    *created = false;
    if (const AVDictionaryEntry* e = av_dict_get(format->metadata, "creation_time", nullptr, 0)) {
        const QDateTime t = QDateTime::fromString(QString::fromUtf8(e->value), Qt::ISODateWithMs);
        if (t.isValid()) {
            *created = true;
            // A millisecond is 10,000 ticks, so a creation time one second into 2000 gives
            // 10,000,000.
            return kEpoch2000.msecsTo(t) * 10'000;
        }
    }
    // Without a usable creation time, the last write is taken as the end of the recording. The
    // duration is in microseconds: modified at 12:00:00 with 600,000,000 gives an origin of
    // 11:50:00.
    QDateTime modified = QFileInfo(path).lastModified();
    if (format->duration > 0)
        modified = modified.addMSecs(-format->duration / 1000);
    return kEpoch2000.msecsTo(modified) * 10'000;
}

// An .mp4 keeps H.264 units with length prefixes and the parameter sets apart from the pictures;
// the first filter turns that into start codes with the sets inline. The second puts the MPEG-4
// headers back in front of packets. A null result means packets pass unchanged.
const char* FilterFor(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_H264:
        return "h264_mp4toannexb";
    case AV_CODEC_ID_MPEG4:
        return "dump_extra";
    default:
        return nullptr;
    }
}

// A track's name: its title, else its handler's name (where an .mp4 keeps the camera's), else
// its number; the names muxers give every handler ("VideoHandler") name no camera.
QString TrackName(const AVDictionary* metadata, int id)
{
    for (const char* key : {"title", "handler_name"}) {
        const AVDictionaryEntry* e = av_dict_get(metadata, key, nullptr, 0);
        const QString text = e ? QString::fromUtf8(e->value).trimmed() : QString();
        if (!text.isEmpty() && text != u"VideoHandler" && text != u"SoundHandler")
            return text;
    }
    return QStringLiteral("Track %1").arg(id);
}

} // namespace

// With a time base of 1/90000 and firstPts 0, a pts of 180000 is 2 seconds, so the result is
// origin + 20,000,000.
Ticks TimeMap::ToTicks(std::int64_t pts) const
{
    return origin + av_rescale_q(pts - firstPts, timeBase, kTicks);
}

// The inverse of ToTicks. Both round to the nearest value, so a pts survives the round trip as
// long as the stream's unit is coarser than a tick; SeekKey relies on that.
std::int64_t TimeMap::ToPts(Ticks t) const
{
    return firstPts + av_rescale_q(t - origin, kTicks, timeBase);
}

// Decides which streams File::Open takes at all: a codec without a coding here is passed over.
std::optional<GUID> CodingOf(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_H264:
        return CodingTypeH264Video;
    case AV_CODEC_ID_MJPEG:
        return CodingTypeJpegVideo;
    case AV_CODEC_ID_MPEG4:
        return Decode::kCodingTypeMpeg4Video;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
        return CodingTypeMpegAudio;
    case AV_CODEC_ID_PCM_MULAW:
        return CodingTypeG711Unit12;
    default:
        return std::nullopt;
    }
}

// Walks the H.264 configuration record and checks that each parameter set lies within the data;
// the sets' contents are not examined. Empty data passes, as the sets may come within the stream,
// and so does data that already begins with a start code.
bool IsUsableAvcConfig(const std::uint8_t* data, std::size_t size)
{
    if (!data || size == 0)
        return true;
    if (size >= 3 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (size >= 4 && data[2] == 0 && data[3] == 1)))
        return true;
    // Seven bytes are five of header and the two counts. The first byte is the version; the low
    // two bits of the fifth hold the prefix length minus one, and 2 would mean three-byte
    // prefixes, which the format does not have.
    if (size < 7 || data[0] != 1 || (data[4] & 0x03) == 2)
        return false;
    std::size_t at = 5;
    // The sequence parameter sets (a count of five bits), then the picture parameter sets.
    for (const std::uint8_t mask : {std::uint8_t(0x1F), std::uint8_t(0xFF)}) {
        if (at >= size)
            return false;
        // The top three bits of the first count byte are reserved, so 0xE1 means one sequence set;
        // the picture set count uses all eight bits.
        const unsigned count = data[at++] & mask;
        for (unsigned i = 0; i < count; ++i) {
            // This cannot wrap around: at never passes size, because each advance is checked
            // against the bytes left.
            if (size - at < 2)
                return false;
            const std::size_t length = (std::size_t(data[at]) << 8) | data[at + 1];
            at += 2;
            if (length == 0 || length > size - at)
                return false;
            at += length;
        }
    }
    // Bytes after the picture sets are accepted, since higher profiles append further fields
    // there.
    return true;
}

// The tracks are filled step by step, so the object's contents count only after a true result; a
// failure can leave some of them behind. The format context is needed only during this call.
bool File::Open(const QString& path, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    m_path = path;
    m_tracks.clear();
    AVFormatContext* format = nullptr;
    const QByteArray name = vt::NativePath(path);
    if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0)
        return fail(QStringLiteral("the file cannot be opened as a media file"));
    // The guard starts after a successful open, because avformat_open_input frees the context
    // itself when it fails. From here on every return closes the file.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(format, nullptr) < 0)
        return fail(QStringLiteral("the file's streams cannot be read"));
    bool created = false;
    const Ticks origin = OriginOf(path, format, &created);
    m_aspectQuery.clear();
    if (const AVDictionaryEntry* e = av_dict_get(format->metadata, "comment", nullptr, 0)) {
        // The text goes into a track's source URL, so only the exact form is taken: "?aspect=-12"
        // is kept, while "?aspect=1&x=2" or an ordinary comment leaves the query empty.
        static const QRegularExpression kAspect(QStringLiteral("^\\?aspect=-?[0-9]{1,9}$"));
        const QString comment = QString::fromUtf8(e->value);
        if (kAspect.match(comment).hasMatch())
            m_aspectQuery = comment;
    }

    std::vector<Medium*> byStream(format->nb_streams, nullptr);
    int firstAudio = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        const auto coding = CodingOf(par->codec_id);
        if (!coding)
            continue;
        // Cover art also appears as a video stream, marked as an attached picture; it must not
        // become a track.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            // Nothing could be decoded: a file that opens without one picture and without a word.
            if (par->codec_id == AV_CODEC_ID_H264 &&
                !IsUsableAvcConfig(par->extradata, par->extradata_size > 0 ? std::size_t(par->extradata_size) : 0))
                return fail(QStringLiteral("the file's H.264 configuration is damaged"));
            Track t;
            t.id = static_cast<int>(m_tracks.size()) + 1;
            t.name = TrackName(format->streams[i]->metadata, t.id);
            t.video.stream = static_cast<int>(i);
            t.video.codec = par->codec_id;
            t.video.coding = *coding;
            t.width = par->width;
            t.height = par->height;
            m_tracks.push_back(std::move(t));
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && firstAudio < 0) {
            firstAudio = static_cast<int>(i);
        }
    }
    if (m_tracks.empty())
        return fail(QStringLiteral("the file holds no video that can be played"));
    // Only the first audio stream with a known coding is used, and it goes to the first track.
    // CodingOf cannot be empty here, as the loop above has already tested it.
    if (firstAudio >= 0) {
        Medium& a = m_tracks.front().audio;
        a.stream = firstAudio;
        a.codec = format->streams[firstAudio]->codecpar->codec_id;
        a.coding = *CodingOf(a.codec);
    }
    // The pointers are taken only now that the track list has stopped growing; an earlier
    // push_back could have moved the tracks and left them dangling.
    for (Track& t : m_tracks) {
        byStream[static_cast<std::size_t>(t.video.stream)] = &t.video;
        if (t.audio.stream >= 0)
            byStream[static_cast<std::size_t>(t.audio.stream)] = &t.audio;
    }

    // One pass over the packets: times and key flags of every unit of every medium.
    std::vector<std::vector<std::int64_t>> pts(format->nb_streams);
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return fail(QStringLiteral("out of memory"));
    while (av_read_frame(format, packet) >= 0) {
        const auto s = static_cast<std::size_t>(packet->stream_index);
        if (s < byStream.size() && byStream[s]) {
            // A packet without a pts is timed by its dts, and one with neither is left out of both
            // lists. That keeps pts[s] and units the same length, so one index serves both; the 0
            // stored as time is replaced below.
            const std::int64_t p = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (p != AV_NOPTS_VALUE) {
                pts[s].push_back(p);
                byStream[s]->units.push_back({0, (packet->flags & AV_PKT_FLAG_KEY) != 0});
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);

    for (std::size_t s = 0; s < byStream.size(); ++s) {
        Medium* m = byStream[s];
        if (!m)
            continue;
        // A stream of -1 marks the medium as absent: audio is then no longer offered, and a video
        // track is removed after this loop.
        if (m->units.empty()) {
            m->stream = -1;
            continue;
        }
        m->map.origin = origin;
        m->map.timeBase = format->streams[s]->time_base;
        // A picture was recorded at the creation time plus its time in the file (an export
        // begins with the key picture at or before its range, seldom on a whole second). A file
        // without one starts its pictures at the origin its length gives.
        m->map.firstPts = created ? 0 : *std::min_element(pts[s].begin(), pts[s].end());
        // Units stay in file order, which with B-frames is not time order, so start, end and the
        // frame length come from a sorted copy.
        std::vector<Ticks> sorted;
        sorted.reserve(pts[s].size());
        for (std::size_t i = 0; i < m->units.size(); ++i) {
            m->units[i].time = m->map.ToTicks(pts[s][i]);
            sorted.push_back(m->units[i].time);
            if (m->units[i].key)
                m->keys.push_back(i);
        }
        std::sort(sorted.begin(), sorted.end());
        m->start = sorted.front();
        m->end = sorted.back();
        if (sorted.size() > 1) {
            std::vector<Ticks> deltas;
            for (std::size_t i = 1; i < sorted.size(); ++i)
                deltas.push_back(sorted[i] - sorted[i - 1]);
            // The median step is the frame length, so a single gap does not distort it: times 0,
            // 40, 80 and 1080 ms give steps 40, 40 and 1000, hence 40. The minimum of 1 covers
            // units with equal times.
            std::nth_element(deltas.begin(), deltas.begin() + static_cast<std::ptrdiff_t>(deltas.size() / 2),
                             deltas.end());
            m->frame = std::max<Ticks>(1, deltas[deltas.size() / 2]);
        }
        // A stream whose first unit is no key unit starts playing at its first key unit.
        if (m->keys.empty() || m->keys.front() != 0) {
            // Afterwards keys is in ascending order and begins with unit 0, so key index 0 exists
            // for each medium that holds units.
            if (m->keys.empty())
                m->keys.push_back(0);
            else
                m->keys.insert(m->keys.begin(), 0);
        }
    }
    m_tracks.erase(std::remove_if(m_tracks.begin(), m_tracks.end(), [](const Track& t) { return t.video.stream < 0; }),
                   m_tracks.end());
    if (m_tracks.empty())
        return fail(QStringLiteral("the file's video holds no frames"));
    // Removal may have left gaps, so the ids are dealt out again as 1, 2, 3 in list order.
    for (std::size_t i = 0; i < m_tracks.size(); ++i)
        m_tracks[i].id = static_cast<int>(i) + 1;
    return true;
}

// The result points into the track list and is valid until the next Open or the end of the File;
// null means no such id.
const Track* File::FindTrack(int id) const
{
    for (const Track& t : m_tracks)
        if (t.id == id)
            return &t;
    return nullptr;
}

// Only video counts here, not audio; without tracks the result is 0.
Ticks File::Start() const
{
    Ticks s = m_tracks.empty() ? 0 : m_tracks.front().video.start;
    for (const Track& t : m_tracks)
        s = std::min(s, t.video.start);
    return s;
}

// This is the time of the latest picture, without its frame length.
Ticks File::End() const
{
    Ticks e = m_tracks.empty() ? 0 : m_tracks.front().video.end;
    for (const Track& t : m_tracks)
        e = std::max(e, t.video.end);
    return e;
}

// ---- Cursor -------------------------------------------------------------------------------------

Cursor::~Cursor()
{
    // Each of these calls accepts a null member, so a cursor whose Open failed halfway is cleaned
    // up here too.
    av_bsf_free(&m_filter);
    av_packet_free(&m_packet);
    av_packet_free(&m_out);
    avformat_close_input(&m_format);
}

// Each cursor has its own format context and so its own read position, independent of other
// cursors on the same file.
bool Cursor::Open(const QString& path, const Medium& medium)
{
    m_medium = &medium;
    m_stream = medium.stream;
    const QByteArray name = vt::NativePath(path);
    if (avformat_open_input(&m_format, name.constData(), nullptr, nullptr) < 0)
        return false;
    if (m_stream < 0 || static_cast<unsigned>(m_stream) >= m_format->nb_streams)
        return false;
    // Only this stream's packets are wanted; the demuxer skips the others' data.
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        m_format->streams[i]->discard = static_cast<int>(i) == m_stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    m_packet = av_packet_alloc();
    m_out = av_packet_alloc();
    if (!m_packet || !m_out)
        return false;
    const AVStream* st = m_format->streams[m_stream];
    if (const char* filterName = FilterFor(st->codecpar->codec_id)) {
        const AVBitStreamFilter* f = av_bsf_get_by_name(filterName);
        if (!f || av_bsf_alloc(f, &m_filter) < 0)
            return false;
        // Parameters, time base and options must be in place before av_bsf_init. Passing on the
        // stream's own time base keeps timestamps in the units that the TimeMap expects.
        avcodec_parameters_copy(m_filter->par_in, st->codecpar);
        m_filter->time_base_in = st->time_base;
        if (st->codecpar->codec_id == AV_CODEC_ID_MPEG4)
            av_opt_set(m_filter->priv_data, "freq", "keyframe", 0);
        if (av_bsf_init(m_filter) < 0)
            return false;
    }
    return true;
}

// keyIndex counts within the medium's key list, not its units: with keys 0, 25 and 50, index 2
// seeks to unit 50.
bool Cursor::SeekKey(std::size_t keyIndex)
{
    if (!m_format || keyIndex >= m_medium->keys.size())
        return false;
    const std::size_t unit = m_medium->keys[keyIndex];
    // Seeking lands on the key unit at or before the time, so the key unit's own presentation
    // time finds it (a B-frame stream presents the key unit before its followers' times).
    const std::int64_t target = m_medium->map.ToPts(m_medium->units[unit].time);
    // Both resets are needed: the filter could still hold packets from before the seek, and after
    // an end of file it would take no new ones until flushed.
    m_eof = false;
    if (m_filter)
        av_bsf_flush(m_filter);
    if (av_seek_frame(m_format, m_stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    return true;
}

// Returns the next unit in file order, or false at the end or on an error. The unit's data belongs
// to m_out and is valid only until the next Read or the cursor's end.
bool Cursor::Read(Unit* out)
{
    if (!m_format || !out)
        return false;
    for (;;) {
        av_packet_unref(m_out);
        // The filter is emptied before it is fed, as it may still hold output. EAGAIN asks for
        // another packet; any other error, or EAGAIN once the input has ended, finishes the
        // reading.
        if (m_filter) {
            const int rc = av_bsf_receive_packet(m_filter, m_out);
            if (rc == 0)
                break;
            if (rc != AVERROR(EAGAIN) || m_eof)
                return false;
        }
        av_packet_unref(m_packet);
        const int rc = av_read_frame(m_format, m_packet);
        if (rc < 0) {
            // A read error counts as the end of the file. The null packet makes the filter give up
            // what it still holds, which the next rounds return.
            m_eof = true;
            if (!m_filter)
                return false;
            av_bsf_send_packet(m_filter, nullptr);
            continue;
        }
        if (m_packet->stream_index != m_stream)
            continue;
        if (m_filter) {
            if (av_bsf_send_packet(m_filter, m_packet) < 0)
                continue; // a broken packet: the next one may do
        } else {
            av_packet_move_ref(m_out, m_packet);
            break;
        }
    }
    const std::int64_t p = m_out->pts != AV_NOPTS_VALUE ? m_out->pts : m_out->dts;
    // Skips a unit without any time, just as File::Open leaves such packets out of the index.
    if (p == AV_NOPTS_VALUE)
        return Read(out);
    out->data = m_out->data;
    out->size = static_cast<std::size_t>(m_out->size);
    out->time = m_medium->map.ToTicks(p);
    out->key = (m_out->flags & AV_PKT_FLAG_KEY) != 0;
    return true;
}

} // namespace TNX::Mp4
