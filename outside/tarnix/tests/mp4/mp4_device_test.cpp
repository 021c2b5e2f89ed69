/*
 * Plays ffmpeg-made clips through the registered plug-in and compares the MD5 digest of the
 * pictures shown with those ffmpeg computed. The fixture's Open connects a Device, opens its
 * single track in a Player, notes the track's start and loads the reference digests. The tests
 * then seek, play or step through the controller and read what arrived from the player's headless
 * consumer. Pictures arrive after the call that asks for them, so a test waits for frames and for
 * the engine to be idle before it compares. Damaged and unsuitable files are written to, or named
 * in, one scratch folder shared by the suite.
 */
#include "mp4_support.h"

#include <algorithm>
#include <cmath>
#include <map>

using namespace Mp4Test;

namespace {

// The clips of the media fixture: two seconds at 25 pictures per second in each coding.
const char* const kClips[] = {"h264.mp4", "mpeg4.mp4", "mjpeg.mov", "mulaw.mov"};

class Mp4Device : public ::testing::Test {
protected:
    // Scratch files of the tests; the clips themselves come from the media fixture.
    static void SetUpTestSuite() { s_dir = new QTemporaryDir; }
    static void TearDownTestSuite()
    {
        // Destroying the QTemporaryDir also removes the folder with the files the tests wrote into
        // it.
        delete s_dir;
        s_dir = nullptr;
    }
    static QString PathOf(const char* name) { return MediaPath(name); }

    // Connects the clip and opens its first track in a player.
    void Open(const char* name, Device& device, Player& player, std::vector<std::string>* reference)
    {
        // GoogleTest's ASSERT macros need a function returning void, which is why the digests are
        // handed back through a pointer.
        ASSERT_TRUE(QFile::exists(PathOf(name))) << PathOf(name).toStdString();
        ASSERT_EQ(device.Connect(PathOf(name)), S_OK);
        auto tracks = device.Tracks();
        ASSERT_EQ(tracks.size(), 1u);
        ASSERT_EQ(player.Open(tracks[0]), S_OK);
        m_start = StartOf(tracks[0]);
        QString error;
        const auto lines = FrameMd5Of(PathOf(name), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        for (const auto& l : lines)
            reference->push_back(l.md5);
        // Two seconds at 25 pictures per second. The digests are appended, so the caller has to
        // pass an empty vector.
        ASSERT_EQ(reference->size(), 50u);
    }

    // The digests of the pictures shown so far, in the order the consumer received them.
    static std::vector<std::string> Digests(const TNX::HeadlessConsumer& c)
    {
        std::vector<std::string> out;
        for (const auto& f : c.Frames())
            out.push_back(f.md5);
        return out;
    }

    // A DATE counts days, so one second is 1/86400. Open sets this, and the tests measure their
    // seeks and picture times from it.
    DATE m_start = 0;
    static QTemporaryDir* s_dir;
};
QTemporaryDir* Mp4Device::s_dir = nullptr;

TEST_F(Mp4Device, PlaysAtNormalSpeedPictureForPictureAsFfmpegDecodes)
{
    Device device;
    // Declared after the device and so destroyed first: the player detaches its consumer and
    // removes its session while the device still holds the proxy.
    Player player;
    std::vector<std::string> reference;
    Open("h264.mp4", device, player, &reference);
    player.Seek(m_start);
    ASSERT_TRUE(player.Idle());
    // Speeds are in hundredths of normal: 100 plays forwards, -100 backwards.
    ASSERT_EQ(player.controller->Play(100), S_OK);
    // A picture come too late on a loaded machine is dropped, and counted: every picture of the
    // clip is either shown, as ffmpeg decodes the picture of its time, or counted as dropped.
    std::uint64_t presented = 0, dropped = 0;
    const auto accounted = [&] {
        player.engine->GetStatistics(&presented, &dropped, nullptr);
        return presented + dropped >= reference.size();
    };
    ASSERT_TRUE(PumpUntil(accounted, 20)) << presented << " shown, " << dropped << " dropped";
    const auto frames = player.consumer.Frames();
    // The consumer's own list has to agree with the engine's counts, for example 48 shown and 2
    // dropped for the 50 pictures.
    ASSERT_EQ(frames.size() + dropped, reference.size());
    int previous = -1;
    for (const auto& f : frames) {
        // Days to seconds, then to a picture number: 0.28 s after the start is picture 7. It is
        // rounded because a time in days does not hold such steps exactly, and cutting 6.9999 off
        // would give 6.
        const int index = static_cast<int>(std::lround((f.time - m_start) * 86400.0 / 0.04));
        // Strictly greater lets a dropped picture leave a gap but refuses a repeat, including the
        // first picture shown again after the seek.
        ASSERT_GT(index, previous) << "in order, each once";
        ASSERT_LT(index, static_cast<int>(reference.size()));
        EXPECT_EQ(f.md5, reference[static_cast<std::size_t>(index)]) << "picture " << index;
        // The rounding above would accept a time up to 20 ms off; this holds it to a tenth of a
        // millisecond.
        EXPECT_NEAR((f.time - m_start) * 86400.0, index * 0.04, 1e-4) << "on the picture's own time";
        previous = index;
    }
    // Drops are allowed along the way but not at the end: picture 49 has to be among those shown.
    EXPECT_EQ(previous, static_cast<int>(reference.size()) - 1) << "the last picture is shown";
    // Two seconds of 8 kHz audio went out with the pictures.
    EXPECT_TRUE(PumpUntil([&] { return player.consumer.AudioSamples() >= 15000; }, 5));
}

TEST_F(Mp4Device, EveryCodingDecodesAsFfmpegDoes)
{
    for (const char* clip : kClips) {
        SCOPED_TRACE(clip);
        Device device;
        Player player;
        std::vector<std::string> reference;
        Open(clip, device, player, &reference);
        player.engine->SetUnpaced(true);
        player.Seek(m_start);
        ASSERT_EQ(player.controller->Play(100), S_OK);
        ASSERT_TRUE(player.consumer.WaitForFrames(reference.size(), 20000));
        // The wait above returns as soon as 50 pictures are there. Waiting for idle as well lets a
        // surplus one arrive and spoil the comparison.
        ASSERT_TRUE(player.Idle());
        EXPECT_EQ(Digests(player.consumer), reference);
        EXPECT_GT(player.consumer.AudioSamples(), 0);
    }
}

TEST_F(Mp4Device, ReversePlayShowsTheSamePicturesBackwards)
{
    Device device;
    Player player;
    std::vector<std::string> reference;
    Open("h264.mp4", device, player, &reference);
    player.engine->SetUnpaced(true);
    player.Seek(m_start + 10.0 / 86400.0); // beyond the end: the last picture
    ASSERT_TRUE(player.consumer.WaitForFrames(1, 20000));
    ASSERT_TRUE(player.Idle());
    EXPECT_EQ(Digests(player.consumer), std::vector<std::string>{reference.back()});
    // The last picture is already on show, so it is taken out of the list before the reverse play
    // is judged.
    player.consumer.Clear();
    ASSERT_EQ(player.controller->Play(-100), S_OK);
    ASSERT_TRUE(player.consumer.WaitForFrames(reference.size() - 1, 20000));
    ASSERT_TRUE(player.Idle());
    // Starting one after rbegin() leaves out picture 49, which the seek has shown: 48 down to 0
    // are expected, 49 pictures in all.
    EXPECT_EQ(Digests(player.consumer), std::vector<std::string>(reference.rbegin() + 1, reference.rend()));
}

TEST_F(Mp4Device, SeekingShowsThePictureAtThatTimeAndStepsReachItsNeighbours)
{
    Device device;
    Player player;
    std::vector<std::string> reference;
    Open("h264.mp4", device, player, &reference);
    const double frame = 0.04 / 86400.0;
    // A time between two pictures shows the earlier one, so 23.5 gives picture 23, and a time
    // before the start gives the first.
    const struct {
        double at; // pictures after the start
        int expected;
    } seeks[] = {{0, 0}, {7, 7}, {12, 12}, {23.5, 23}, {49, 49}, {-3, 0}};
    for (const auto& s : seeks) {
        // Without this the wait for one frame would be met at once by the picture of the seek
        // before.
        player.consumer.Clear();
        player.Seek(m_start + s.at * frame);
        ASSERT_TRUE(player.consumer.WaitForFrames(1, 20000)) << s.expected;
        ASSERT_TRUE(player.Idle());
        EXPECT_EQ(Digests(player.consumer).back(), reference[static_cast<std::size_t>(s.expected)]) << s.expected;
    }
    // From picture 11, over the GOV boundary at 12 and back.
    player.Seek(m_start + 11 * frame);
    // The seek's picture has to be in before the loop counts frames, or it would pass for the
    // first step's.
    ASSERT_TRUE(player.Idle());
    // Each pair is the step and the picture it should reach, counted on from the one before: 11,
    // 12, 13, 12, 11, 10.
    for (const auto& [frames, expected] : {std::pair{1, 12}, {1, 13}, {-1, 12}, {-1, 11}, {-1, 10}}) {
        const std::size_t before = player.consumer.FrameCount();
        ASSERT_EQ(player.controller->Step(player.video, frames), S_OK);
        ASSERT_TRUE(player.consumer.WaitForFrames(before + 1, 20000)) << expected;
        ASSERT_TRUE(player.Idle());
        EXPECT_EQ(Digests(player.consumer).back(), reference[static_cast<std::size_t>(expected)]) << expected;
    }
}

TEST_F(Mp4Device, ATrackPerVideoStreamAndATimelineOfTheRecording)
{
    const QString two = PathOf("two.mp4"); // h264.mp4's video twice and its audio
    Device device;
    ASSERT_EQ(device.Connect(two), S_OK);
    auto tracks = device.Tracks();
    ASSERT_EQ(tracks.size(), 2u);
    LONG id1 = 0, id2 = 0;
    tracks[0]->get_TrackID(&id1);
    tracks[1]->get_TrackID(&id2);
    EXPECT_EQ(id1, 1);
    EXPECT_EQ(id2, 2);
    TNX::MediaTypeEnum second = TNX::mteNone;
    EXPECT_EQ(tracks[0]->get_MediaType(1, &second), S_OK);
    EXPECT_EQ(second, TNX::mteAudio) << "the file's audio goes with the first track";
    // The second track has its video only, so there is no media type at index 1.
    EXPECT_NE(tracks[1]->get_MediaType(1, &second), S_OK);

    // A one-minute grid around the two seconds recorded: the cells of those seconds only.
    const DATE start = StartOf(tracks[0]);
    CComPtr<TNX::ISearchSession> search;
    ASSERT_EQ(device.database->CreateSearchSession(TNX::steTimeline, &search.p), S_OK);
    CComPtr<TNX::ITime64> from, to;
    CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                     reinterpret_cast<void**>(&from.p));
    CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                     reinterpret_cast<void**>(&to.p));
    const double second1 = 1.0 / 86400.0;
    // From 10 s before the start to 50 s after it makes 60 cells of one second. Column c begins at
    // start + (c - 11) s, so the two recorded seconds fall in columns 11 and 12.
    from->put_UTC(start - 10 * second1);
    to->put_UTC(start + 50 * second1);
    search->put_StartTimeFilter(from);
    search->put_EndTimeFilter(to);
    search->put_TimelineGranularity(1);
    CComPtr<TrackSink> sink;
    sink.Attach(new TrackSink);
    DWORD cookie = 0;
    // Connected before Start, so that no event of the search can be missed.
    ASSERT_EQ(AtlAdvise(search, static_cast<IDispatch*>(sink.p), vt::uuidof<TNX::_ISearchSessionEvents>(), &cookie),
              S_OK);
    ASSERT_EQ(search->Start(1000), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return sink->done; }));
    ASSERT_TRUE(sink->timeline);
    LONG rows = 0, cols = 0;
    sink->timeline->get_RowCount(&rows);
    sink->timeline->get_ColCount(&cols);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 60);
    // Rows and columns of the timeline count from 1.
    for (LONG c = 1; c <= cols; ++c) {
        VARIANT_BOOL set = VARIANT_FALSE;
        sink->timeline->GetCell(1, c, &set);
        EXPECT_EQ(set == VARIANT_TRUE, c >= 11 && c <= 12) << c;
    }
    AtlUnadvise(search, vt::uuidof<TNX::_ISearchSessionEvents>(), cookie);
}

TEST_F(Mp4Device, FilesThatAreNoPlayableVideoDoNotConnect)
{
    const QString text = s_dir->filePath(QStringLiteral("not-video.mp4"));
    {
        // The inner block closes the file, so its bytes are written out before Connect reads it.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is no media file at all");
    }
    const QString audioOnly = PathOf("audio.mp4");
    ASSERT_TRUE(QFile::exists(audioOnly));
    // Three ways to fail: bytes that are no media, a media file without video, and a path where no
    // file was made.
    for (const QString& path : {text, audioOnly, s_dir->filePath(QStringLiteral("missing.mp4"))}) {
        Device device;
        EXPECT_TRUE(FAILED(device.Connect(path))) << path.toStdString();
        EXPECT_FALSE(device.proxy);
    }
}

TEST_F(Mp4Device, ACutOffFilePlaysWhatItHoldsAndEnds)
{
    // The index at the front, the data cut off after half of it.
    const QString whole = PathOf("front.mp4");
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const QString cut = s_dir->filePath(QStringLiteral("cut.mp4"));
    {
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(bytes.size() / 2));
    }
    QString error;
    std::vector<std::string> reference;
    // The digests are those of the whole file. If they cannot be read, the list stays empty and
    // the size comparison below fails.
    for (const auto& l : FrameMd5Of(whole, &error))
        reference.push_back(l.md5);
    Device device;
    ASSERT_EQ(device.Connect(cut), S_OK);
    auto tracks = device.Tracks();
    ASSERT_EQ(tracks.size(), 1u);
    Player player;
    ASSERT_EQ(player.Open(tracks[0]), S_OK);
    player.engine->SetUnpaced(true);
    player.Seek(StartOf(tracks[0]));
    ASSERT_EQ(player.controller->Play(100), S_OK);
    // At least five pictures must come out of the half file; reaching idle afterwards shows that
    // play ends at the cut instead of waiting for more data.
    ASSERT_TRUE(player.consumer.WaitForFrames(5, 20000));
    ASSERT_TRUE(player.Idle());
    // Whatever was shown is ffmpeg's pictures from the start, in order, and fewer than all.
    const auto shown = Digests(player.consumer);
    // This also keeps the range below within the reference, as it takes as many digests as were
    // shown.
    ASSERT_LT(shown.size(), reference.size());
    EXPECT_EQ(shown, std::vector<std::string>(reference.begin(),
                                              reference.begin() + static_cast<std::ptrdiff_t>(shown.size())));
}

} // namespace
