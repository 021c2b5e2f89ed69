// A player of the viewer's kind whose real tiles play two tracks of a generated archive with
// G.711 audio; the tiles' audio goes to the audio player, whose receiver writes to a capture.
// Only the active tile is heard: the captured samples are one track's decoded tone at its level
// (two tiles heard would sum to twice it), activating the other tile moves the level to its
// stream, and muting silences the output.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <mutex>

#include "audio/receiver.h"
#include "cameotest.h"
#include "player/audioplayer.h"
#include "player/playerwnd.h"
#include "tarnix/media.h"
#include "testsupport/audiocapture.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "view/tnxview.h"

namespace {

using cameotest::kScheme;
using cameotest::kSecond;

using Capture = vt::testing::AudioCapture;

// The samples after the leading silence are the tone at gain, from some phase on.
bool IsTone(const std::vector<std::int16_t>& got, double gain)
{
    auto first = std::find_if(got.begin(), got.end(), [](std::int16_t s) { return s != 0; });
    const std::vector<std::int16_t> heard(first, got.end());
    // An all-zero capture leaves nothing after the skip and is refused here, and so is a run too
    // short to tell the tone from a chance match.
    if (heard.size() < 2000)
        return false;
    // One second of the generator's tone: one-second GOVs.
    static const std::vector<int> tone = vt::testing::GeneratorTone(1, 25, 25);
    // Playback may begin anywhere in the tone, so each start phase is tried in turn. A zero sample
    // of the tone that directly follows the silence is skipped along with it, which only moves the
    // match to the next phase.
    for (std::size_t skip = 0; skip < tone.size(); ++skip) {
        bool same = true;
        for (std::size_t i = 0; i < heard.size() && same; ++i) {
            // The index wraps, so a capture longer than one second runs on into the next
            // repetition. Scaled samples are held to 16 bits as real output would be: 20000 at
            // gain 2.0 gives 40000 and is expected as 32767. The comparison has no tolerance.
            const int expected =
                std::clamp(static_cast<int>(std::lround(tone[(skip + i) % tone.size()] * gain)), -32768, 32767);
            same = heard[i] == expected;
        }
        if (same)
            return true;
    }
    return false;
}

// The archive's sources, with the tiles' audio going to the audio player.
struct Sources final : IPlaybackSources, ICameoSources {
    cameotest::ArchiveSources archive;
    // Borrowed from the fixture. The three audio methods below use it without a check, so it must
    // be set before a tile can hand over a stream.
    CTNXAudioPlayer* audio = nullptr;
    bool HasMediaDatabase(const CameraId& c) override { return archive.HasMediaDatabase(c); }
    TNX::IMediaSession* GetMediaSession(const CameraId& c, TNX::IPlaybackController* p) override
    {
        return archive.GetMediaSession(c, p);
    }
    // No live inputs are offered, so the tiles can only get their audio from the archive's media
    // sessions.
    IUnknown* GetVideoInput(const CameraId&) override { return nullptr; }
    IUnknown* GetAudioInput(const CameraId&) override { return nullptr; }
    int GetDeviceTypeCode(const CameraId&) override { return -1; }
    ::ISDKMediaDatabase* FindMediaFile(const QString& path) override { return archive.FindMediaFile(path); }
    void AddAudioStream(IUnknown* s) override { audio->AddAudioStream(s); }
    void RemoveAudioStream(IUnknown* s) override { audio->RemoveAudioStream(s); }
    void SetActiveAudioStream(IUnknown* s) override { audio->SetActiveAudioStream(s); }
};

// Gives -1 for a null stream or one without IDataStream, so that a missing stream is not mistaken
// for one silenced to 0.
LONG VolumeOf(IUnknown* stream)
{
    CComPtr<TNX::IDataStream> data;
    LONG volume = -1;
    if (stream && SUCCEEDED(stream->QueryInterface(&data.p)))
        data->get_Volume(&volume);
    return volume;
}

class AudioOfTheActiveTile : public vt::testing::PluginArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        PluginArchiveSuite::SetUpTestSuite();
        Archives().Generate(vt::testing::SoundSet(Archives().Options(QStringLiteral("audio.qzt")), 2, 12));
        // The result is kept because registration happens once for the suite, while SetUp asserts
        // it for every test.
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    void SetUp() override
    {
        ASSERT_TRUE(Archives().Made());
        ASSERT_EQ(s_registered, S_OK);
        const QString path = Archives().Path(QStringLiteral("audio.qzt"));
        // An ASSERT inside a helper only leaves the helper; this wrapper also ends SetUp, so that
        // nothing below runs on an archive that did not open.
        ASSERT_NO_FATAL_FAILURE(archive.Open(path, 2));
        // A plain pointer into the opened archive, valid until archive.Close().
        database = archive.db.get();
        sources.archive.database = database;
        environment.first = database->GetTrackStart(1);
        environment.last = database->GetTrackEnd(1);

        CComPtr<TNX::IAudioReceiver> receiver;
        ASSERT_EQ(TNX::Audio::CreateAudioReceiver(capture, &receiver.p), S_OK);
        // The receiver writes into the capture, which the fixture shares, so the tests can read
        // what the audio player let through.
        audio = std::make_unique<CTNXAudioPlayer>(receiver);
        sources.audio = audio.get();

        // The window comes after sources.audio is set, since its tiles forward their streams
        // there.
        ASSERT_NO_FATAL_FAILURE(host.Open(environment, sources, CRect(10, 10, 350, 270)));
        CTNXView view(2);
        view.SetCamera(1, CameraId(database->GetUrl(), 1, CameraId::typeTrack, 0));
        view.SetCamera(2, CameraId(database->GetUrl(), 2, CameraId::typeTrack, 0));
        player->SetView(&view, true);
        // Starts one second into track 1, away from the very start of the recording.
        player->SetPlaybackTime(environment.first + kSecond);
    }
    // Torn down from user to used: the tiles may still hand back streams while the host closes, so
    // the audio player outlives them, and the archive goes last because the sources point into it.
    void TearDown() override
    {
        host.Close();
        audio.reset();
        database = nullptr;
        archive.Close();
        vt::testing::PumpUntil([] { return true; });
    }
    // Plays for a while and hands out what was heard in it.
    std::vector<std::int16_t> Listen(int seconds)
    {
        // Drops what earlier playing left in the capture, so that the result holds this run only.
        capture->Take();
        player->SetPlayMode(PlayModeForward);
        // The condition is never met, so this waits for the whole time instead of ending early.
        guitest::WaitFor([] { return false; }, std::chrono::seconds(seconds));
        player->SetPlayMode(PlayModePause);
        // Samples already under way when the pause comes still arrive in this time; otherwise they
        // would turn up in the next run.
        guitest::WaitFor([] { return false; }, std::chrono::milliseconds(300));
        return capture->Take();
    }

    cameotest::OpenedArchive archive;
    ::ISDKMediaDatabase* database = nullptr;
    cameotest::ArchiveEnvironment environment;
    Sources sources;
    std::shared_ptr<Capture> capture = std::make_shared<Capture>();
    std::unique_ptr<CTNXAudioPlayer> audio;
    cameotest::HostedPlayer host;
    // A reference to the host's own pointer, so it follows what the host stores there; the host
    // must be declared before it.
    CTNXPlayerWnd*& player = host.player;
};

TEST_F(AudioOfTheActiveTile, OnlyTheActiveTileIsHeard)
{
    player->ActivateCameo(1);
    // The stream turns up some time after the activation, so it is waited for and not expected at
    // once.
    ASSERT_TRUE(guitest::WaitFor([&] { return audio->GetActiveAudioStream() != nullptr; }, std::chrono::seconds(10)));
    IUnknown* first = audio->GetActiveAudioStream();
    EXPECT_EQ(VolumeOf(first), 50);
    // Level 50 leaves the tone as generated, gain 1.0; the gain is the level divided by 50, so
    // level 100 below doubles the samples.
    EXPECT_TRUE(IsTone(Listen(3), 1.0)) << "one tile's tone at its level, not the sum of both";

    player->ActivateCameo(2);
    IUnknown* second = audio->GetActiveAudioStream();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first) << "the other tile's stream";
    // Losing the activation only silences a stream. It stays registered, so the tile can be heard
    // again without adding it anew.
    EXPECT_TRUE(audio->IsRegistered(first));
    EXPECT_EQ(VolumeOf(first), 0);
    EXPECT_EQ(VolumeOf(second), 50);
    audio->SetVolume(100);
    EXPECT_TRUE(IsTone(Listen(3), 2.0)) << "the second tile alone at the new level";

    audio->SetMute(true);
    const std::vector<std::int16_t> muted = Listen(2);
    // IsTone refuses silence, so the samples are checked for zero directly.
    EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](std::int16_t s) { return s == 0; }));
}

TEST_F(AudioOfTheActiveTile, ATileOfAPlayerThatHidesItsVideoDoesNotTakeTheAudio)
{
    player->ActivateCameo(1);
    ASSERT_TRUE(guitest::WaitFor([&] { return audio->GetActiveAudioStream() != nullptr; }, std::chrono::seconds(10)));
    IUnknown* first = audio->GetActiveAudioStream();

    // Hidden before tile 2 is activated, because it is the activation that must leave the audio
    // with the first tile's stream.
    player->SetVideoVisible(false);
    player->ActivateCameo(2);
    EXPECT_EQ(audio->GetActiveAudioStream(), first);

    player->SetVideoVisible(true);
    // Tile 2 was the last one activated, while the video was hidden. Going through tile 1 makes
    // its next activation a real change of tile.
    player->ActivateCameo(1);
    player->ActivateCameo(2);
    EXPECT_NE(audio->GetActiveAudioStream(), first);
    EXPECT_NE(audio->GetActiveAudioStream(), nullptr);
}

} // namespace
