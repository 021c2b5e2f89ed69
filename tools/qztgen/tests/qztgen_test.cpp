// The generator: its sets open, their records are genuine GOVs of decodable H.264, and the
// options show in what was written.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "archive/qzt_archive.h"
#include "qztgen.h"
#include "records/bytes.h"
#include "records/govrecord.h"
#include "records/payload.h"
#include "records/timevalues.h"

namespace {

// What Walk finds in one track. Text GOVs are counted apart from govs, yet their times stand in
// the same list. frames counts the coded pictures handed to the decoder and decoded those that
// came out, so the two agree only if the stream decodes completely.
struct Walked {
    int govs = 0, textGovs = 0, flagged = 0, frames = 0, audioUnits = 0, decoded = 0;
    bool allGenuine = true;
    std::vector<std::int64_t> times;
    std::vector<int> textSources; // of every text unit
};

// Reads every sample of a track, checks each record and decodes its H.264 frames.
Walked Walk(const QString& path, std::uint32_t track, std::uint32_t eventMask)
{
    Walked w;
    // EXPECT is used throughout this function because gtest's ASSERT macros return without a
    // value, which a function returning Walked does not allow.
    TNX::Qzt::Reader r;
    EXPECT_EQ(r.Open(path), S_OK);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    // One decoder serves the whole track, so the GOVs must reach it in the order they are read.
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    EXPECT_EQ(avcodec_open2(dec, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    TNX::Qzt::Sample s;
    // Any result but S_OK ends the walk, the end of the track included; a track that stops early
    // shows in the counts the callers compare.
    while (r.NextSample(track, &s) == S_OK) {
        w.times.push_back(s.time);
        const auto check = Quendar::CheckGovRecord(s.payload.data(), s.payload.size());
        // Stays false after the first record that fails, whatever the later ones give.
        w.allGenuine = w.allGenuine && check.result == S_OK && check.genuine;
        const std::uint32_t flags = Quendar::Bytes::LoadLe32(s.payload.data() + Quendar::Format::kGovOffFlags);
        if (flags & Quendar::Format::kGovFlagText) {
            ++w.textGovs;
            Quendar::UnitWalker texts(s.payload.data() + Quendar::Format::kGovHeaderLength,
                                      s.payload.size() - Quendar::Format::kGovHeaderLength);
            Quendar::UnitView u;
            while (texts.Next(&u) == S_OK)
                w.textSources.push_back(u.textSource);
            // Keeps a text GOV out of the video counts and away from the decoder.
            continue;
        }
        ++w.govs;
        // Every bit of the mask has to be set. Without the first test a mask of 0 would match
        // every GOV, since flags & 0 equals 0.
        if (eventMask && (flags & eventMask) == eventMask)
            ++w.flagged;
        Quendar::UnitWalker walker(s.payload.data() + Quendar::Format::kGovHeaderLength,
                                   s.payload.size() - Quendar::Format::kGovHeaderLength);
        Quendar::UnitView u;
        while (walker.Next(&u) == S_OK) {
            if (u.type == static_cast<std::uint8_t>(Quendar::Format::UnitType::G711Whole)) {
                ++w.audioUnits;
                continue;
            }
            Quendar::CodedData coded;
            // Units that carry no coded picture are passed over, not counted as errors.
            if (Quendar::GetCodedData(u, &coded) != S_OK)
                continue;
            ++w.frames;
            // The frame is copied because libavcodec wants padding bytes after the data, which
            // av_new_packet allocates and the record's own memory does not promise.
            av_new_packet(pkt, static_cast<int>(coded.length));
            std::memcpy(pkt->data, coded.data, coded.length);
            // The decoder is emptied after each packet: it may give no picture or several, and it
            // refuses further input while finished pictures wait.
            if (avcodec_send_packet(dec, pkt) == 0)
                while (avcodec_receive_frame(dec, frame) == 0)
                    ++w.decoded;
            av_packet_unref(pkt);
        }
    }
    // A null packet starts the flush. Pictures the decoder still holds back for reordering come
    // out only now; without this step decoded would fall short of frames.
    avcodec_send_packet(dec, nullptr);
    while (avcodec_receive_frame(dec, frame) == 0)
        ++w.decoded;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    return w;
}

// Eight seconds at 10 frames a second and 10 frames per GOV give GOVs 0 to 7 of one second each.
// The gap removes two from both tracks, as it names no track, which leaves 6 GOVs with 60 frames.
// The set is then made a second time from its own MP4, to test the path from a media file.
TEST(QztGen, SyntheticSetCarriesTheOptions)
{
    QTemporaryDir dir;
    qztgen::Options o;
    o.output = dir.filePath(QStringLiteral("s.qzt")).toStdString();
    o.mp4 = dir.filePath(QStringLiteral("s.mp4")).toStdString();
    o.tracks = 2;
    o.duration = 8;
    o.width = 160;
    o.height = 120;
    o.fps = 10;
    o.gop = 10;
    o.gaps = {{3, 2}}; // GOVs 3 and 4 left out
    o.eventFlags = 0x4;
    // GOV 4 would be flagged as well but lies in the gap. GOVs keep their numbers across a gap, so
    // the next one flagged is 6, not 5.
    o.eventEvery = 2; // GOVs 0, 2, 6
    // GOV 3 is due for text too, but the gap takes its text GOV away with it.
    o.textEvery = 3; // before GOVs 0 and 6
    o.audio = true;
    o.start = 1'000'000'000;
    ASSERT_EQ(qztgen::Generate(o), 0);
    for (std::uint32_t track : {1u, 2u}) {
        const Walked w = Walk(QString::fromStdString(o.output), track, 0x4);
        EXPECT_TRUE(w.allGenuine);
        EXPECT_EQ(w.govs, 6);
        EXPECT_EQ(w.textGovs, 2);
        EXPECT_EQ(w.flagged, 3);
        EXPECT_EQ(w.frames, 60);
        EXPECT_EQ(w.decoded, 60);
        EXPECT_EQ(w.audioUnits, 60);
        ASSERT_FALSE(w.times.empty());
        EXPECT_EQ(w.times.front(), 1'000'000'000);
        // The last GOV is number 7 and starts 7 s after the start, in units of 100 ns; the gap
        // does not move later GOVs forward.
        EXPECT_EQ(w.times.back(), 1'000'000'000 + 7 * 10'000'000);
        // The replay delivers a text unit to the track its source names.
        EXPECT_EQ(w.textSources, std::vector<int>(2, static_cast<int>(track)));
    }
    // The MP4 holds the same video; made into a set it gives the same GOVs.
    qztgen::Options f;
    // The options for the GOV length stay at their defaults here. By the default of 25 frames the
    // 60 frames would make 3 GOVs; the 6 expected below show that the division comes from the clip
    // itself.
    f.input = o.mp4;
    f.output = dir.filePath(QStringLiteral("f.qzt")).toStdString();
    ASSERT_EQ(qztgen::Generate(f), 0);
    const Walked w = Walk(QString::fromStdString(f.output), 1, 0);
    EXPECT_TRUE(w.allGenuine);
    EXPECT_EQ(w.govs, 6);
    EXPECT_EQ(w.decoded, 60);
}

// The flags of every video GOV of a track, in order.
std::vector<std::uint32_t> VideoGovFlags(const QString& path, std::uint32_t track)
{
    std::vector<std::uint32_t> flags;
    TNX::Qzt::Reader r;
    EXPECT_EQ(r.Open(path), S_OK);
    TNX::Qzt::Sample s;
    while (r.NextSample(track, &s) == S_OK) {
        // The whole flags word is kept, so that the comparisons in the tests also catch a bit that
        // nobody asked for.
        const std::uint32_t f = Quendar::Bytes::LoadLe32(s.payload.data() + Quendar::Format::kGovOffFlags);
        if (!(f & Quendar::Format::kGovFlagText))
            flags.push_back(f);
    }
    return flags;
}

// An event value reads mask:first:count, with an optional track at the end. 0x10:1:2 marks GOVs 1
// and 2 of every track, 0x40:3:3:2 marks GOVs 3 to 5 of track 2 only, and the base flag 0x1 is
// OR'ed into all of them.
TEST(QztGen, EventSpansAndBaseFlagsMarkTheirGovs)
{
    QTemporaryDir dir;
    qztgen::Options o;
    // Has to be set before the parse: a span that names track 2 is refused while there is only one
    // track. The parser leaves alone the options that the command line does not mention.
    o.tracks = 2;
    o.duration = 6;
    o.width = 64;
    o.height = 48;
    o.fps = 5;
    o.gop = 5;
    o.gaps = {{4, 1}}; // GOV 4 left out
    o.textEvery = 2;
    const char* args[] = {"qztgen", "--flags", "0x1", "--event", "0x10:1:2", "--event", "0x40:3:3:2", "x.qzt"};
    ASSERT_TRUE(qztgen::ParseArguments(8, const_cast<char**>(args), &o));
    // Replaces the "x.qzt" of the command line, which would otherwise be written to the working
    // directory.
    o.output = dir.filePath(QStringLiteral("e.qzt")).toStdString();
    ASSERT_EQ(qztgen::Generate(o), 0);
    // GOV 4 is in the gap, so the video GOVs are 0, 1, 2, 3, 5.
    EXPECT_EQ(VideoGovFlags(QString::fromStdString(o.output), 1),
              (std::vector<std::uint32_t>{0x1, 0x11, 0x11, 0x1, 0x1}));
    // On track 2 GOVs 3 and 5 carry 0x41, which is 0x1 | 0x40. GOV 4 belongs to the span as well
    // but was never written, so it has no entry.
    EXPECT_EQ(VideoGovFlags(QString::fromStdString(o.output), 2),
              (std::vector<std::uint32_t>{0x1, 0x11, 0x11, 0x41, 0x41}));
}

// Tracks numbered by their own ids, as a re-export of some cameras keeps them: each id's track
// holds its GOVs under that id, named after it, with the event spans and text of that id, and no
// track 1..N appears beside them.
TEST(QztGen, TrackIdsNumberTheTracks)
{
    QTemporaryDir dir;
    qztgen::Options o;
    o.duration = 4;
    o.width = 64;
    o.height = 48;
    o.fps = 5;
    o.gop = 5;
    o.textEvery = 2;
    const char* args[] = {"qztgen", "--track-ids", "7,3", "--event", "0x10:1:2:3", "x.qzt"};
    ASSERT_TRUE(qztgen::ParseArguments(6, const_cast<char**>(args), &o));
    // The command line gives no --tracks; the number of tracks follows from the number of ids.
    EXPECT_EQ(o.tracks, 2);
    o.output = dir.filePath(QStringLiteral("ids.qzt")).toStdString();
    ASSERT_EQ(qztgen::Generate(o), 0);
    const QString path = QString::fromStdString(o.output);
    {
        // The reader has a block of its own, so it is destroyed before Walk opens the same set
        // again.
        TNX::Qzt::Reader r;
        ASSERT_EQ(r.Open(path), S_OK);
        std::vector<std::uint32_t> ids;
        ASSERT_EQ(r.TrackIds(&ids), S_OK);
        std::vector<std::pair<std::uint32_t, QString>> tracks;
        for (std::uint32_t id : ids) {
            TNX::Qzt::TrackInfo t;
            ASSERT_EQ(r.Track(id, &t), S_OK);
            tracks.emplace_back(t.id, t.name);
        }
        // The tracks come back in the order given, 7 before 3, not sorted by id.
        EXPECT_EQ(tracks, (std::vector<std::pair<std::uint32_t, QString>>{{7, QStringLiteral("Camera 7")},
                                                                          {3, QStringLiteral("Camera 3")}}));
    }
    for (std::uint32_t id : {7u, 3u}) {
        const Walked w = Walk(path, id, 0);
        EXPECT_TRUE(w.allGenuine);
        // 4 s at 5 frames a second with 5 frames per GOV make 4 GOVs and 20 pictures. Text stands
        // before GOVs 0 and 2, hence two text units.
        EXPECT_EQ(w.govs, 4) << id;
        EXPECT_EQ(w.decoded, 20) << id;
        EXPECT_EQ(w.textSources, std::vector<int>(2, static_cast<int>(id)));
    }
    // The last field of the event, 3, is an id and not a position, so the second track written
    // gets the flags and the first stays at 0.
    EXPECT_EQ(VideoGovFlags(path, 3), (std::vector<std::uint32_t>{0, 0x10, 0x10, 0}));
    EXPECT_EQ(VideoGovFlags(path, 7), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    // The set opens, but track 1 has no samples to give.
    EXPECT_EQ(Walk(path, 1, 0).govs, 0);
}

// Ids that cannot number a set's tracks, or that disagree with the other options, are refused
// naming the option.
TEST(QztGen, RefusesTrackIdsThatCannotNumberTheTracks)
{
    struct Case {
        std::vector<const char*> args;
        const char* named;
    };
    // Repeated ids, 0, 256, an empty entry and a wrong separator fail in the list itself. The two
    // --tracks cases give a count that differs from the number of ids, in either order of the
    // options, so the result must not depend on which comes first. The last one names track 2,
    // which is within the count of two tracks but not one of the ids 3 and 7.
    const std::vector<Case> cases = {
        {{"--track-ids", "3,3"}, "--track-ids"},
        {{"--track-ids", "0,2"}, "--track-ids"},
        {{"--track-ids", "256"}, "--track-ids"},
        {{"--track-ids", "3,"}, "--track-ids"},
        {{"--track-ids", ""}, "--track-ids"},
        {{"--track-ids", "3;7"}, "--track-ids"},
        {{"--tracks", "3", "--track-ids", "3,7"}, "--tracks"},
        {{"--track-ids", "3,7", "--tracks", "1"}, "--tracks"},
        {{"--track-ids", "3,7", "--event", "1:0:2:2"}, "--event"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args{"qztgen"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("a.qzt");
        qztgen::Options o;
        // Capturing has to end with GetCapturedStderr before the next case starts it again, so
        // nothing may leave the loop between the two calls.
        testing::internal::CaptureStderr();
        // The vector has no null pointer after its last entry, unlike main's argv, so the parser
        // must go by the count alone. Nor may it write to the strings, which are literals behind
        // the cast.
        const bool ok = qztgen::ParseArguments(static_cast<int>(args.size()), const_cast<char**>(args.data()), &o);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.args[0] << " " << c.args[1];
        // Only the first line of the message counts, so an option name further down cannot satisfy
        // the check. Without a line break find gives npos and substr keeps the whole text.
        EXPECT_NE(message.substr(0, message.find('\n')).find(c.named), std::string::npos) << message;
    }
    qztgen::Options o;
    // The counterpart of the refused cases: --tracks equals the number of ids, and the event's
    // track 7 is valid as an id although there are only two tracks.
    const char* good[] = {"qztgen", "--tracks", "2", "--track-ids", "3,7", "--event", "1:0:2:7", "a.qzt"};
    ASSERT_TRUE(qztgen::ParseArguments(8, const_cast<char**>(good), &o));
    EXPECT_EQ(o.trackIds, (std::vector<std::uint32_t>{3, 7}));
}

TEST(QztGen, RefusesBadArguments)
{
    // Among these are a command line without an output and one with two, an odd width, an event
    // span without a count and one with a count of 0, an option that lacks its value, and --mp4
    // together with --input. The flag 0x80 is refused by --events, --event and --flags alike, even
    // when joined with the permitted 0x1.
    const std::vector<std::vector<const char*>> bad = {
        {"qztgen"},
        {"qztgen", "--size", "17x16", "a.qzt"},
        {"qztgen", "--fps", "0", "a.qzt"},
        {"qztgen", "--events", "0x80:2", "a.qzt"},
        {"qztgen", "--event", "0x81:0:2", "a.qzt"},
        {"qztgen", "--event", "0x1:0", "a.qzt"},
        {"qztgen", "--event", "0x1:0:0", "a.qzt"},
        {"qztgen", "--flags", "0x80", "a.qzt"},
        {"qztgen", "--gap", "3", "a.qzt"},
        {"qztgen", "--tracks"},
        {"qztgen", "--input", "x.mp4", "--mp4", "y.mp4", "a.qzt"},
        {"qztgen", "a.qzt", "b.qzt"},
    };
    for (auto args : bad) {
        qztgen::Options o;
        EXPECT_FALSE(qztgen::ParseArguments(static_cast<int>(args.size()), const_cast<char**>(args.data()), &o))
            << args.size();
    }
    qztgen::Options o;
    // --audio takes no value, so the word after it is the output and not its argument.
    const char* good[] = {"qztgen", "--tracks", "3", "--size", "64x48", "--events", "0x404:5", "--audio", "out.qzt"};
    ASSERT_TRUE(qztgen::ParseArguments(9, const_cast<char**>(good), &o));
    EXPECT_EQ(o.tracks, 3);
    EXPECT_EQ(o.width, 64);
    EXPECT_EQ(o.eventFlags, 0x404u);
    EXPECT_EQ(o.eventEvery, 5);
    EXPECT_TRUE(o.audio);
    EXPECT_EQ(o.output, "out.qzt");
}

// Each malformed or out-of-range value is refused with a message that names its option.
TEST(QztGen, RefusesMalformedValuesNamingTheOption)
{
    struct Case {
        std::vector<const char*> args;
        const char* named;
    };
    // Several values would slip through a simple conversion. First 1 plus a count of 2^63 - 1
    // passes the signed 64-bit range, and 0x100000000 needs 33 bits where the mask has 32. NaN
    // compares false with every limit, and 1e400 is beyond a double. "2x", "10s" and "352x288junk"
    // begin with a valid number, and " 2" has a leading space that the C conversion functions
    // skip. After --bitrate the next word is "a.qzt", so that option gets no number.
    const std::vector<Case> cases = {
        {{"--event", "1:1:9223372036854775807"}, "--event"},
        {{"--event", "1:-1:2"}, "--event"},
        {{"--event", "1:0:2:3"}, "--event"}, // track 3 of 1
        {{"--event", "0x100000000:0:2"}, "--event"},
        {{"--size", "352x288junk"}, "--size"},
        {{"--size", "352"}, "--size"},
        {{"--gap", "nan:nan"}, "--gap"},
        {{"--gap", "0:inf"}, "--gap"},
        {{"--gap", "1:2:3"}, "--gap"},
        {{"--gap", "-1:2"}, "--gap"},
        {{"--duration", "nan"}, "--duration"},
        {{"--duration", "10s"}, "--duration"},
        {{"--duration", "1e400"}, "--duration"},
        {{"--tracks", "2x"}, "--tracks"},
        {{"--tracks", " 2"}, "--tracks"},
        {{"--fps", "99999999999999999999"}, "--fps"},
        {{"--events", "1:2:3"}, "--events"},
        {{"--max-file-kb", "0"}, "--max-file-kb"},
        {{"--start", "-5"}, "--start"},
        {{"--bitrate"}, "--bitrate"},
        {{"--colour", "red"}, "--colour"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args{"qztgen"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("a.qzt");
        qztgen::Options o;
        testing::internal::CaptureStderr();
        const bool ok = qztgen::ParseArguments(static_cast<int>(args.size()), const_cast<char**>(args.data()), &o);
        const std::string message = testing::internal::GetCapturedStderr();
        // The --bitrate case has one argument only, so the second is read only where it exists.
        EXPECT_FALSE(ok) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_NE(message.substr(0, message.find('\n')).find(c.named), std::string::npos) << message;
    }
}

// A set that cannot be finished leaves nothing behind, and the result code comes with its text.
TEST(QztGen, AFailedRunRemovesWhatItWroteAndExplainsTheCode)
{
    QTemporaryDir dir;
    const QString keep = dir.filePath(QStringLiteral("other.txt"));
    {
        // The block's end closes the file, so its content is written before Generate runs in the
        // same directory.
        QFile f(keep);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("untouched");
    }
    qztgen::Options o;
    o.output = dir.filePath(QStringLiteral("small.qzt")).toStdString();
    o.mp4 = dir.filePath(QStringLiteral("small.mp4")).toStdString();
    o.duration = 4;
    // A limit of 1 KB is too small for the video of this set, so the run fails after it has begun
    // and there is something to clear away.
    o.maxFileKb = 1;
    testing::internal::CaptureStderr();
    EXPECT_NE(qztgen::Generate(o), 0);
    const std::string message = testing::internal::GetCapturedStderr();
    // The opening bracket shows that a text follows the code; the next check makes sure that it is
    // a real description and not the fallback for unknown codes.
    EXPECT_NE(message.find("0x8004F00A ("), std::string::npos) << message;
    EXPECT_EQ(message.find("0x8004F00A (Unknown"), std::string::npos) << message;
    // Compares the complete list of files: catalogue, data files and MP4 have to be gone, while a
    // file that the generator did not create stays.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("other.txt")});

    // Starts again from the defaults, otherwise the 1 KB limit would remain and the run could fail
    // for that reason instead of the gap.
    o = qztgen::Options();
    o.output = dir.filePath(QStringLiteral("gap.qzt")).toStdString();
    o.duration = 2;
    o.gaps.push_back({0, 5});
    EXPECT_NE(qztgen::Generate(o), 0); // every GOV in the gap: no empty set
    EXPECT_FALSE(QFile::exists(QString::fromStdString(o.output)));
}

// The latest presentation time of a file's first video stream, in 100 ns after its first packet's.
std::int64_t LastPictureAfterFirstPacket(const QString& path)
{
    AVFormatContext* ctx = nullptr;
    // On failure avformat_open_input leaves nothing to free, so returning at once is enough. The
    // caller requires a result above 0, which makes -1 a test failure.
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(ctx, nullptr);
    const int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* p = av_packet_alloc();
    std::int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
    while (v >= 0 && av_read_frame(ctx, p) >= 0) {
        if (p->stream_index == v && p->pts != AV_NOPTS_VALUE) {
            // The first packet in file order sets the origin, while the end is the largest time
            // seen: with B-frames the last packet read need not be the last picture shown.
            if (first == AV_NOPTS_VALUE)
                first = p->pts;
            last = last == AV_NOPTS_VALUE ? p->pts : std::max(last, p->pts);
        }
        av_packet_unref(p);
    }
    // With no video stream v is negative, but then first was never set and the stream is not
    // looked up. Otherwise the difference is converted from the stream's time base: 6400 ticks of
    // 1/12800 s are half a second, or 5,000,000.
    const std::int64_t out =
        first == AV_NOPTS_VALUE ? -1 : av_rescale_q(last - first, ctx->streams[v]->time_base, {1, 10'000'000});
    av_packet_free(&p);
    avformat_close_input(&ctx);
    return out;
}

// A GOV's last-frame stamp is the time of the last picture it shows: with B-frames that is not
// the last frame in decoding order. The track's last GOV so ends at the clip's last picture.
TEST(QztGen, AGovOfAClipWithBFramesEndsAtItsLastPictureShown)
{
    // TARNIX_TEST_MEDIA has to be a string literal from the build, as it is joined to the file
    // name at compile time.
    const QString clip = QStringLiteral(TARNIX_TEST_MEDIA "/h264.mp4");
    ASSERT_TRUE(QFile::exists(clip));
    QTemporaryDir dir;
    qztgen::Options o;
    o.input = clip.toStdString();
    o.output = dir.filePath(QStringLiteral("b.qzt")).toStdString();
    ASSERT_EQ(qztgen::Generate(o), 0);

    TNX::Qzt::Reader r;
    ASSERT_EQ(r.Open(QString::fromStdString(o.output)), S_OK);
    TNX::Qzt::Sample s;
    int govs = 0, reordered = 0;
    std::uint64_t firstStamp = 0, lastEnd = 0;
    while (r.NextSample(1, &s) == S_OK) {
        const TNX::Qzt::RecordHead head = TNX::Qzt::HeadOfRecord(s.payload.data(), s.payload.size());
        ASSERT_TRUE(head.isGov);
        if (head.flags & Quendar::Format::kGovFlagText)
            continue;
        Quendar::UnitWalker walker(s.payload.data() + Quendar::Format::kGovHeaderLength,
                                   s.payload.size() - Quendar::Format::kGovHeaderLength);
        Quendar::UnitView u;
        std::uint64_t latest = 0, lastDecoded = 0;
        while (walker.Next(&u) == S_OK) {
            if (u.type != static_cast<std::uint8_t>(Quendar::Format::UnitType::H264))
                continue;
            const std::uint64_t ticks = Quendar::StampTicks(u.stamp);
            // Taken once, from the first picture of the whole track, with 0 standing for not yet
            // set. It matches the origin that LastPictureAfterFirstPacket uses, the first packet
            // in decoding order.
            if (firstStamp == 0)
                firstStamp = u.stamp;
            // The units come in decoding order. For pictures shown at 0, 80 and 40 ms latest ends
            // at 80 and lastDecoded at 40; the GOV's stamp has to be the 80.
            latest = std::max(latest, ticks);
            lastDecoded = ticks;
        }
        // A video GOV without any H.264 unit would leave this at 0.
        ASSERT_NE(latest, 0u);
        // Adds the GOV's number to the message of a check that fails below.
        SCOPED_TRACE(govs);
        EXPECT_EQ(Quendar::StampTicks(head.lastFrameStamp), latest);
        reordered += lastDecoded < latest ? 1 : 0;
        lastEnd = head.lastFrameStamp;
        ++govs;
    }
    ASSERT_GT(govs, 1);
    // Without a reordered GOV both ways of choosing the last frame give the same stamp, and the
    // test would pass without proving anything.
    ASSERT_GT(reordered, 0) << "the clip has no B-frames";
    const std::int64_t expected = LastPictureAfterFirstPacket(clip);
    ASSERT_GT(expected, 0);
    const auto end =
        static_cast<std::int64_t>(Quendar::StampToFileTime(lastEnd) - Quendar::StampToFileTime(firstStamp));
    // 200 units are 20 microseconds, room for rounding in the time conversions. One picture at 25
    // frames a second lasts 400,000 units, so an end that is one picture off still fails.
    EXPECT_NEAR(static_cast<double>(end), static_cast<double>(expected), 200.0) << "100 ns";
}

TEST(QztGen, MissingOrForeignInputFails)
{
    QTemporaryDir dir;
    qztgen::Options o;
    // Nothing creates this file in the new directory, so opening the input has to fail and
    // Generate must report it by its result.
    o.input = dir.filePath(QStringLiteral("none.mp4")).toStdString();
    o.output = dir.filePath(QStringLiteral("o.qzt")).toStdString();
    EXPECT_NE(qztgen::Generate(o), 0);
}

} // namespace
