// An archive taken from a clip with B-frames, with a text record before every second GOV, played
// through the export-archive proxy and the SDK's playback engine, one track or four on one
// controller: every picture of every track comes, in order, as ffmpeg decodes the clip. The
// replay streams parse ten seconds ahead of the time they were moved to; past it a text record
// read with nothing queued must not end a track.
#include "../mp4/mp4_support.h"

#include <cmath>

using namespace Mp4Test;

namespace {

// The media fixture's textclip set: make_media.sh takes it from a clip of these.
constexpr int kFps = 8;
constexpr int kFrames = 16 * kFps;
constexpr int kTracks = 4;

struct Rate {
    const char* what;
    LONG rate;
    int tracks;
};
void PrintTo(const Rate& r, std::ostream* os)
{
    *os << r.what;
}

class ArchiveText : public ::testing::TestWithParam<Rate> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(MediaPath("textclip.qzt")));
        ASSERT_EQ(m_device.ConnectArchive(MediaPath("textclip.qzt")), S_OK);
        m_tracks = m_device.Tracks();
        ASSERT_EQ(m_tracks.size(), static_cast<std::size_t>(kTracks));
        m_start = StartOf(m_tracks[0]);
        QString error;
        for (const auto& l : FrameMd5Of(MediaPath("textclip.mp4"), &error))
            m_reference.push_back(l.md5);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_EQ(m_reference.size(), static_cast<std::size_t>(kFrames));
    }

    Device m_device;
    std::vector<CComPtr<TNX::ITrack>> m_tracks;
    DATE m_start = 0;
    std::vector<std::string> m_reference;
};

TEST_P(ArchiveText, EveryPictureOfEveryTrackComesPastTheTexts)
{
    const Rate& run = GetParam();
    CComPtr<TNX::IPlaybackController> controller;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL,
                               vt::uuidof<TNX::IPlaybackController>(), reinterpret_cast<void**>(&controller.p)),
              S_OK);
    CComPtr<TNX::IPlaybackEngine> engine;
    ASSERT_EQ(controller->QueryInterface(&engine.p), S_OK);
    std::vector<CComPtr<TNX::IMediaSession>> sessions(static_cast<std::size_t>(run.tracks));
    std::vector<CComPtr<TNX::IDataStream>> videos(sessions.size());
    std::vector<TNX::HeadlessConsumer> consumers(sessions.size());
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        LONG id = 0;
        ASSERT_EQ(m_tracks[i]->get_TrackID(&id), S_OK);
        ASSERT_EQ(m_device.database->GetMediaSession(id, controller, &sessions[i].p), S_OK);
        ASSERT_EQ(sessions[i]->GetVideoStream(&videos[i].p), S_OK);
        ASSERT_EQ(engine->AttachConsumer(videos[i], &consumers[i]), S_OK);
    }
    engine->SetUnpaced(true);
    const bool forward = run.rate > 0;
    // Reverse from the last picture: that one is the seek's, the run shows the others.
    const DATE from = forward ? m_start : m_start + (kFrames - 1) / double(kFps) / 86400.0;
    CComPtr<TNX::ITime64> time;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                               reinterpret_cast<void**>(&time.p)),
              S_OK);
    time->put_UTC(from);
    ASSERT_EQ(controller->Seek(time), S_OK);
    ASSERT_EQ(engine->WaitIdle(20000), S_OK);
    for (auto& c : consumers) {
        ASSERT_TRUE(c.WaitForFrames(1, 20000));
        if (!forward)
            c.Clear();
    }
    ASSERT_EQ(controller->Play(run.rate), S_OK);
    const std::vector<std::string> expected =
        forward ? m_reference : std::vector<std::string>(m_reference.rbegin() + 1, m_reference.rend());
    for (std::size_t i = 0; i < consumers.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_TRUE(consumers[i].WaitForFrames(expected.size(), 30000)) << consumers[i].FrameCount() << " shown";
    }
    ASSERT_EQ(engine->WaitIdle(20000), S_OK);
    for (std::size_t i = 0; i < consumers.size(); ++i) {
        SCOPED_TRACE(i + 1);
        std::vector<std::string> shown;
        for (const auto& f : consumers[i].Frames())
            shown.push_back(f.md5);
        EXPECT_EQ(shown, expected);
        const auto frames = consumers[i].Frames();
        ASSERT_FALSE(frames.empty());
        const int last = static_cast<int>(std::lround((frames.back().time - m_start) * 86400.0 * kFps));
        EXPECT_EQ(last, forward ? kFrames - 1 : 0) << "on the last picture's own time";
    }
    for (auto& v : videos)
        engine->DetachConsumer(v);
    ASSERT_EQ(controller->Play(0), S_OK);
    CComPtr<TNX::IMediaSessions> all;
    ASSERT_EQ(controller->get_MediaSessions(&all.p), S_OK);
    for (auto& session : sessions)
        all->Remove(session);
    all.Release();
    videos.clear();
    sessions.clear();
    engine.Release();
    // As the mp4 tests' player ends: the streams hold the controller until the engine has retired
    // them on this thread's turn.
    EXPECT_TRUE(PumpUntil([&] {
        controller.p->AddRef();
        return controller.p->Release() == 1;
    })) << "the controller's streams were not retired";
}

INSTANTIATE_TEST_SUITE_P(Rates, ArchiveText,
                         ::testing::Values(Rate{"forward", 100, 1}, Rate{"reverse", -100, 1}, Rate{"fourfold", 400, 1},
                                           Rate{"four_tracks_forward", 100, kTracks},
                                           Rate{"four_tracks_reverse", -100, kTracks}),
                         [](const ::testing::TestParamInfo<Rate>& param) { return std::string(param.param.what); });

} // namespace
