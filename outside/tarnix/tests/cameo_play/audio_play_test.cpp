// Two G.711 tracks of a generated archive played through the export-archive proxy and the
// engine into an audio receiver whose output is a capture: what it captures equals the tracks'
// decoded samples summed at their volumes (50 as decoded, 20 at 0.4), sample for sample.
#include "../mp4/mp4_support.h"
#include "../stream_stubs.h"

#include "audio/receiver.h"
#include "qztgen.h"
#include "testsupport/audiocapture.h"
#include "testsupport/generatedarchives.h"

using namespace Mp4Test;

namespace {

using Capture = vt::testing::AudioCapture;

// Answers IDataStream and nothing of a session: the receiver cannot play it.
using NotASessionStream = DataStreamStub<vt::UnknownImpl<TNX::IDataStream>>;

// Plays one generated archive of two tracks, made once for the suite. Each test connects to it
// anew, opens both tracks' audio streams on one controller and gets a receiver that writes into
// m_capture.
class AudioPlay : public vt::testing::ArchiveSuite<> {
protected:
    static constexpr int kSeconds = 2;
    // Also handed to GeneratorTone, so the expected tone is computed for the same GOV length the
    // archive was written with.
    static constexpr int kGop = 25;

    static void SetUpTestSuite()
    {
        // The base goes first, because Archives() is used right after it.
        ArchiveSuite::SetUpTestSuite();
        qztgen::Options o = Archives().Options(QStringLiteral("two.qzt"));
        o.tracks = 2;
        o.duration = kSeconds;
        o.width = 96;
        o.height = 64;
        o.gop = kGop;
        o.audio = true;
        o.baseFlags = 0x1;
        Archives().Generate(o);
    }
    static void TearDownTestSuite() { ArchiveSuite::TearDownTestSuite(); }

    void SetUp() override
    {
        ASSERT_TRUE(Archives().Made());
        ASSERT_EQ(m_device.ConnectArchive(Archives().Path(QStringLiteral("two.qzt"))), S_OK);
        auto tracks = m_device.Tracks();
        ASSERT_EQ(tracks.size(), 2u);
        m_start = StartOf(tracks[0]);
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL,
                                   vt::uuidof<TNX::IPlaybackController>(), reinterpret_cast<void**>(&m_controller.p)),
                  S_OK);
        // Both sessions are opened on the same controller, so a single Seek and Play move both
        // tracks together.
        for (auto& track : tracks) {
            LONG id = 0;
            track->get_TrackID(&id);
            CComPtr<TNX::IMediaSession> session;
            ASSERT_EQ(m_device.database->GetMediaSession(id, m_controller, &session.p), S_OK);
            CComPtr<TNX::IDataStream> audio;
            ASSERT_EQ(session->GetAudioStream(&audio.p), S_OK);
            ASSERT_TRUE(audio);
            m_sessions.push_back(session);
            m_audio.push_back(audio);
        }
        // Shared with the receiver: the test's own reference keeps the samples readable after the
        // receiver is released.
        m_capture = std::make_shared<Capture>();
        ASSERT_EQ(TNX::Audio::CreateAudioReceiver(m_capture, &m_receiver.p), S_OK);
    }
    // Runs after a failed SetUp too, hence the checks for null. The receiver goes before the
    // sessions whose streams it plays.
    void TearDown() override
    {
        m_receiver.Release();
        CComPtr<TNX::IMediaSessions> sessions;
        if (m_controller)
            m_controller->get_MediaSessions(&sessions.p);
        for (auto& s : m_sessions)
            if (sessions)
                sessions->Remove(s);
        PumpUntil([] { return true; });
    }

    Device m_device;
    DATE m_start = 0;
    CComPtr<TNX::IPlaybackController> m_controller;
    std::vector<CComPtr<TNX::IMediaSession>> m_sessions;
    std::vector<CComPtr<TNX::IDataStream>> m_audio;
    std::shared_ptr<Capture> m_capture;
    CComPtr<TNX::IAudioReceiver> m_receiver;
};

TEST_F(AudioPlay, MixesTwoStreamsAtTheirVolumesIntoTheExpectedSamples)
{
    ASSERT_EQ(m_audio[0]->put_Volume(50), S_OK);
    ASSERT_EQ(m_audio[1]->put_Volume(20), S_OK);
    ASSERT_EQ(m_receiver->AddStream(m_audio[0]), S_OK);
    ASSERT_EQ(m_receiver->AddStream(m_audio[1]), S_OK);
    CComPtr<TNX::ITime64> time;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                               reinterpret_cast<void**>(&time.p)),
              S_OK);
    time->put_UTC(m_start);
    ASSERT_EQ(m_controller->Seek(time), S_OK);
    ASSERT_EQ(m_controller->Play(100), S_OK);
    // Played through (2 s at 1x), then the receiver goes and hands out the rest.
    std::size_t seen = 0;
    // Settled means more than 8000 samples, one second at G.711's 8 kHz, and no growth since the
    // previous poll. The threshold keeps a slow start from passing for the end, and the sleep puts
    // at least 300 ms between two polls.
    ASSERT_TRUE(PumpUntil(
        [&] {
            const std::size_t now = m_capture->Samples().size();
            const bool settled = now > 8000 && now == seen;
            seen = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return settled;
        },
        30));
    m_controller->Play(0);
    m_receiver.Release();

    // Read only after the release above, since the receiver hands out its remaining samples as it
    // goes.
    const std::vector<std::int16_t> got = m_capture->Samples();
    // One tone serves for both tracks: the expected sample is computed from it twice, at full
    // volume and at 0.4.
    const std::vector<int> tone = vt::testing::GeneratorTone(kSeconds, kGop, 25);
    // The first frames of a start may be passed over: the capture begins on a frame boundary.
    bool matched = false;
    // 320 samples are 40 ms at 8 kHz, the length of one picture at 25 per second. The offsets
    // looked at are 0, 320, 640 and 960.
    for (std::size_t skip = 0; skip <= 3 * 320 && !matched; skip += 320) {
        // The end may fall short by the last frame or two the engine hands out after the video.
        if (skip + got.size() > tone.size() || skip + got.size() + 640 < tone.size())
            continue;
        matched = true;
        for (std::size_t i = 0; i < got.size() && matched; ++i) {
            const int x = tone[skip + i];
            // The quieter track is rounded by itself before the sum, and the sum is clamped last:
            // 1001 gives 1001 + 400 = 1401, while 30000 gives 42000 and so 32767.
            const int expected = std::clamp(x + static_cast<int>(std::lround(x * 0.4)), -32768, 32767);
            if (got[i] != expected) {
                ADD_FAILURE() << "sample " << i << " after " << skip << ": " << got[i] << " != " << expected;
                matched = false;
            }
        }
    }
    // Also fails when no offset fits the captured length, which is why both sizes are printed.
    EXPECT_TRUE(matched) << got.size() << " samples of " << tone.size();
}

TEST_F(AudioPlay, RefusedStreamsLeaveNothingAndUnknownOnesCannotBeRemoved)
{
    CComPtr<TNX::IDataStream> stranger;
    // Attach takes over the new object's reference without adding one, so the smart pointer's
    // release is the last.
    stranger.Attach(new NotASessionStream);
    EXPECT_EQ(m_receiver->AddStream(stranger), E_NOINTERFACE);
    // The refused AddStream must not have left an entry behind; if it had, this removal would
    // succeed.
    EXPECT_EQ(m_receiver->RemoveStream(stranger), E_INVALIDARG);
    EXPECT_EQ(m_receiver->RemoveStream(m_audio[0]), E_INVALIDARG);
    EXPECT_EQ(m_receiver->AddStream(m_audio[0]), S_OK);
    EXPECT_EQ(m_receiver->RemoveStream(m_audio[0]), S_OK);
    // The first removal took the entry out, so the same stream is unknown again.
    EXPECT_EQ(m_receiver->RemoveStream(m_audio[0]), E_INVALIDARG);
    EXPECT_EQ(m_receiver->AddStream(nullptr), E_POINTER);
}

// Which branch runs depends on the machine. In both, the two classes have to agree with
// HasAudioOutput(), and a refused creation has to leave the pointer null.
TEST(AudioReceiverClass, IsCreatedOnlyWhereThereIsAnAudioOutput)
{
    CComPtr<TNX::IAudioReceiver> receiver;
    const HRESULT hr = CoCreateInstance(TNX::CLSID_AudioReceiver, nullptr, CLSCTX_ALL,
                                        vt::uuidof<TNX::IAudioReceiver>(), reinterpret_cast<void**>(&receiver.p));
    CComPtr<IUnknown> probe;
    const HRESULT probed = CoCreateInstance(vt::GuidLiteral("{79376820-07D0-11CF-A24D-0020AFD79767}"), nullptr,
                                            CLSCTX_INPROC, IID_IUnknown, reinterpret_cast<void**>(&probe.p));
    if (TNX::Audio::HasAudioOutput()) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(probed, S_OK);
    } else {
        EXPECT_EQ(hr, TNX::Audio::kNoAudioOutput);
        EXPECT_FALSE(receiver);
        EXPECT_EQ(probed, TNX::Audio::kNoAudioOutput);
        EXPECT_FALSE(probe);
    }
}

} // namespace
