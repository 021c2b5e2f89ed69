// A tile showing a live camera of a simulated encoder: the device is connected through the
// device manager by "Yra.Hesk.DeviceProxy", the tile takes the camera's live stream from the
// encoder's own video input, and that stream plays the media fixture's clip.qzt in a loop with
// live times. Every picture shown is one of ffmpeg's decode of the clip; a lost connection
// turns the tile into its lost state and the stream goes.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <set>
#include <thread>

#include "audio/receiver.h"
#include "cameotest.h"
#include "common/trace.h"
#include "core/time64.h"
#include "export/recorder.h"
#include "export/recorderenv.h"
#include "netdevice/netdevice.h"
#include "playback/consumer.h"
#include "player/audioplayer.h"
#include "player/cameocontrols.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/systemdevice.h"
#include "sdkaccess/videoinput.h"
#include "tarnix/io.h"
#include "tarnix/playback.h"
#include "testsupport/audiocapture.h"
#include "testsupport/fakelog.h"
#include "testsupport/generatedarchives.h"
#include "testsupport/program.h"

// This program's own copy of the test player's message map (each tile test program has one).
BEGIN_MESSAGE_MAP(cameotest::Player, CWnd)
ON_MESSAGE(WM_CAMEO_PAINTED, OnPainted)
END_MESSAGE_MAP()

namespace {

using namespace cameotest;

const QString kHost = QStringLiteral("10.8.0.1");
constexpr LONG kEncoderType = 22;
constexpr int kClipPictures = 50; // 2 s at 25 Hz
// How far a live picture's time may be from the moment it is looked at, in seconds.
constexpr double kLiveSlack = 5.0;

DATE Now()
{
    return 25569.0 + static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0;
}

class LiveEncoderTile : public ::testing::Test, protected TileWindow {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        s_frames = new std::vector<QImage>(
            vt::testing::FixtureFrames(QStringLiteral(TARNIX_TEST_MEDIA), QStringLiteral("clip.mp4"), 0,
                                       QStringLiteral("null"), QSize(kWidth, kHeight), &s_error));
    }
    static void TearDownTestSuite()
    {
        delete s_frames;
        s_frames = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
        ASSERT_EQ(s_frames->size(), static_cast<std::size_t>(kClipPictures));
        ASSERT_TRUE(QFile::exists(Media("clip.qzt")));
        encoder.Open(sources);
        camera = encoder.Camera();
        ASSERT_NO_FATAL_FAILURE(OpenTile(0, sources));
    }
    void TearDown() override
    {
        CloseTile();
        sources.input.Release();
        encoder.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    int State() { return encoder.State(); }
    HWND Site() const { return AtlAxGetSite(tile->GetHostWindow()); }

    // The clip's picture the tile shows now (the one nearest within the tolerance), or -1.
    int ShownPicture()
    {
        const QImage shown = guitest::Grab(Site()).convertToFormat(QImage::Format_RGB32);
        if (shown.size() != QSize(kWidth, kHeight))
            return -1;
        for (int n = 0; n < kClipPictures; ++n)
            if (MaxDifference(shown, (*s_frames)[static_cast<std::size_t>(n)]) <= kTolerance)
                return n;
        return -1;
    }

    static std::vector<QImage>* s_frames;
    static QString s_error;
    SimulatedEncoder encoder{kHost};
    EncoderSources sources;
    CameraId camera;
};
std::vector<QImage>* LiveEncoderTile::s_frames = nullptr;
QString LiveEncoderTile::s_error;

TEST_F(LiveEncoderTile, ShowsTheArchivesPicturesLiveInALoopUntilTheConnectionIsLost)
{
    tile->SetCamera(camera);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == TNX::creInitialized; }, 20));
    EXPECT_EQ(TNX::Net::ConnectCount(kHost), 1);
    ASSERT_TRUE(guitest::WaitFor([&] { return ShownTime(*tile) > 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(::IsWindowVisible(tile->GetHostWindow()));
    EXPECT_EQ(TNX::Net::OpenLiveStreams(kHost, 1), 1);

    // Live times: the picture on display is of the moment, not of the recording (2002); the
    // seconds allowed cover a loaded machine's connection and decoder start.
    const DATE first = ShownTime(*tile);
    EXPECT_LT(std::abs(first - Now()) * 86400.0, kLiveSlack);

    // Every picture shown is one of the clip's (ffmpeg's decode, within kTolerance = 2 levels
    // per channel, as the other tile tests), they
    // change as the clip plays, and the clip starts again after its 2 s: the times go on past
    // the length of the archive.
    std::set<int> seen;
    int grabs = 0, matched = 0;
    ASSERT_TRUE(guitest::WaitFor(
        [&] {
            const int n = ShownPicture();
            ++grabs;
            if (n >= 0) {
                ++matched;
                seen.insert(n);
            }
            return (ShownTime(*tile) - first) * 86400.0 > 3.0 && seen.size() >= 5;
        },
        std::chrono::seconds(30)));
    // A grab may meet the control between two pictures' paints; nearly all must match.
    EXPECT_GE(matched * 10, grabs * 9) << matched << " of " << grabs << " grabs showed a picture of the clip";
    EXPECT_LT(std::abs(ShownTime(*tile) - Now()) * 86400.0, kLiveSlack);
    EXPECT_TRUE(tile->IsPlaying());

    // Lost: the tile says so and lets the stream go.
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, TNX::creConnectionLost));
    EXPECT_EQ(State(), TNX::creConnectionLost);
    EXPECT_FALSE(tile->IsPlaying());
    EXPECT_FALSE(::IsWindowVisible(tile->GetHostWindow()));
    EXPECT_EQ(tile->GetMessageText(), QStringLiteral("Connection to Gate was lost"));
    sources.input.Release();
    EXPECT_TRUE(vt::testing::PumpUntil([&] { return TNX::Net::OpenLiveStreams(kHost, 1) == 0; }, 10));
}

// The program's own road to a live camera: no look-ups of the test's. The device manager and
// the device layer are installed as the program installs them, the connected device makes the
// system's video-input objects, and the tile and its playback controller find the camera's
// input through the facade; the test only places the encoder on the simulated network.
class SystemLiveTile : public LiveEncoderTile {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
        ASSERT_EQ(s_frames->size(), static_cast<std::size_t>(kClipPictures));
        m_savedIo = GetDeviceIoMakers();
        DeviceIoMakers io = m_savedIo;
        io.videoInput = &MakeVideoInput;
        SetDeviceIoMakers(io);
        m_savedLayer = GetDeviceLayer();
        SetDeviceLayer(&m_layer);
        // The device trace, as a user who turned it on reads it.
        m_tracer = std::make_unique<CTracer>(QStringLiteral("Vantrel"), QStringLiteral("/logs"), &m_log);
        g_pTracer.store(m_tracer.get());
        g_traceFlagsSystem = TRACE_CATEGORY_DEVICE | TRACE_BIT_ERROR;
        encoder.Open(sources);
        camera = encoder.Camera();
        // No sources of the test's: the program's own.
        ASSERT_NO_FATAL_FAILURE(OpenTile(0));
    }
    void TearDown() override
    {
        LiveEncoderTile::TearDown();
        g_traceFlagsSystem = 0;
        g_pTracer.store(nullptr);
        m_tracer.reset();
        SetDeviceLayer(m_savedLayer);
        SetDeviceIoMakers(m_savedIo);
    }
    // The encoder placed again, answering connections with `result`; garbled: it tells nothing
    // of itself (its information cannot be read).
    void PlaceAnswering(TNX::ConnectResultEnum result, bool garbled = false)
    {
        TNX::Net::DeviceSpec spec;
        spec.type = SimulatedEncoder::kType;
        spec.name = QStringLiteral("Encoder");
        spec.videoInputs = 1;
        spec.inputs = {SimulatedEncoder::Gate()};
        spec.connectResult = result;
        spec.reportsInfo = !garbled;
        TNX::Net::AddDevice(kHost, spec);
    }
    // The device trace's lines about the encoder's connection ending, in order.
    QStringList EndsInTheLog() const
    {
        QStringList out;
        for (const vt::testing::Line& line : m_log.lines)
            if (line.method == u"SetConnectionResult" && line.message.contains(u"(10.8.0.1)"))
                out << line.message;
        return out;
    }

    CDeviceLayer m_layer;
    vt::testing::FakeLog m_log;
    std::unique_ptr<CTracer> m_tracer;
    IDeviceLayer* m_savedLayer = nullptr;
    DeviceIoMakers m_savedIo;
};

TEST_F(SystemLiveTile, TheProgramsLookUpGivesTheTileTheCamerasLiveStreamUntilTheDeviceIsLost)
{
    tile->SetCamera(camera);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == TNX::creInitialized; }, 20));
    // The camera's input, as the facade finds it on the connected device.
    ISDKVideoInput* input = GetFacade()->FindCamera(camera);
    ASSERT_NE(input, nullptr);
    CComPtr<IUnknown> sdkInput;
    sdkInput.Attach(input->GetIUnknown());
    EXPECT_TRUE(sdkInput);

    ASSERT_TRUE(guitest::WaitFor([&] { return ShownTime(*tile) > 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(tile->IsPlaying());
    EXPECT_EQ(TNX::Net::OpenLiveStreams(kHost, 1), 1);
    EXPECT_LT(std::abs(ShownTime(*tile) - Now()) * 86400.0, kLiveSlack);
    std::set<int> seen;
    ASSERT_TRUE(guitest::WaitFor(
        [&] {
            if (const int n = ShownPicture(); n >= 0)
                seen.insert(n);
            return seen.size() >= 3;
        },
        std::chrono::seconds(30)));

    // Lost in the middle of the stream: the tile says so and lets the stream go, at once; the
    // trace tells it too.
    EXPECT_TRUE(EndsInTheLog().isEmpty());
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, TNX::creConnectionLost));
    EXPECT_FALSE(tile->IsPlaying());
    EXPECT_FALSE(::IsWindowVisible(tile->GetHostWindow()));
    EXPECT_EQ(tile->GetMessageText(), QStringLiteral("Connection to Gate was lost"));
    EXPECT_EQ(EndsInTheLog(), QStringList{QStringLiteral("Connection to Encoder (10.8.0.1) ended: connection lost")});
    sdkInput.Release();
    EXPECT_TRUE(vt::testing::PumpUntil([&] { return TNX::Net::OpenLiveStreams(kHost, 1) == 0; }, 10));
}

// The program's association of audio with a live camera: the same input of the camera's own
// device, for a device the manager holds; nothing for other devices and other sources.
TEST_F(SystemLiveTile, ALiveCamerasAudioIsTheSameNumberedInputOfItsDevice)
{
    ICameoSources* system = GetSystemCameoSources();
    const CameraId audio = system->GetAssociatedAudio(CameraId(camera, 2));
    EXPECT_EQ(audio.GetType(), CameraId::typeVideo);
    EXPECT_EQ(audio.DeviceText(), camera.DeviceText());
    EXPECT_EQ(audio.GetNumber(), camera.GetNumber());
    EXPECT_EQ(audio.GetStream(), 0);
    const CameraId none[] = {
        CameraId(u"tcp://10.9.9.9", 1, CameraId::typeVideo, 0),
        CameraId(camera.DeviceText(), 1, CameraId::typeSource, 0),
        CameraId(u"/exports/gate.qzt", 1, CameraId::typeTrack, 0),
    };
    for (const CameraId& c : none)
        EXPECT_EQ(system->GetAssociatedAudio(c).GetType(), CameraId::typeNone) << c.DeviceText().toStdString();
}

// The heard samples, from their first sound on, are the generator's decoded tone (one-second
// GOVs, so a one-second period) at the gain, from some phase on: one microphone heard, not a
// mix of two.
bool IsTone(const std::vector<std::int16_t>& got, double gain)
{
    auto first = std::find_if(got.begin(), got.end(), [](std::int16_t s) { return s != 0; });
    const std::vector<std::int16_t> heard(first, got.end());
    if (heard.size() < 8000)
        return false;
    static const std::vector<int> tone = vt::testing::GeneratorTone(1, 25, 25);
    for (std::size_t skip = 0; skip < tone.size(); ++skip) {
        bool same = true;
        for (std::size_t i = 0; i < heard.size() && same; ++i)
            same = heard[i] ==
                   std::clamp(static_cast<int>(std::lround(tone[(skip + i) % tone.size()] * gain)), -32768, 32767);
        if (same)
            return true;
    }
    return false;
}

// The audio player the facade makes: its receiver writes to the test's capture.
struct AudioServices final : IFacadeServices {
    std::shared_ptr<vt::testing::AudioCapture> capture = std::make_shared<vt::testing::AudioCapture>();
    CTNXAudioPlayer* made = nullptr;
    IMediaDatabaseManager* CreateMediaDatabaseManager(int) override { return nullptr; }
    IFileManager* CreateFileManager() override { return nullptr; }
    ICommentator* CreateCommentator() override { return nullptr; }
    ISDKAudioPlayer* CreateAudioPlayer() override
    {
        CComPtr<TNX::IAudioReceiver> receiver;
        if (FAILED(TNX::Audio::CreateAudioReceiver(capture, &receiver.p)))
            return nullptr;
        made = new CTNXAudioPlayer(receiver);
        return made;
    }
};

CComPtr<IUnknown> Identity(IUnknown* p)
{
    CComPtr<IUnknown> identity;
    if (p)
        p->QueryInterface(&identity.p);
    return identity;
}

// A live camera's audio on the program's own road: the encoder's two cameras each have the
// audio input of their number, whose microphone sends a generated archive's G.711 tone. Two
// tiles play the two cameras; the facade's audio player gets both microphones' streams, and
// what reaches the audio output is the active tile's microphone alone, sample for sample.
class SystemLiveAudio : public vt::testing::ArchiveSuite<SystemLiveTile> {
protected:
    static void SetUpTestSuite()
    {
        SystemLiveTile::SetUpTestSuite();
        ArchiveSuite::SetUpTestSuite();
        Archives().Generate(vt::testing::SoundSet(Archives().Options(QStringLiteral("tone.qzt")), 1, 3));
    }
    static void TearDownTestSuite()
    {
        ArchiveSuite::TearDownTestSuite();
        SystemLiveTile::TearDownTestSuite();
    }
    void SetUp() override
    {
        ASSERT_TRUE(Archives().Made());
        // The facade is made anew, with the test's audio player.
        if (FindFacade())
            DeleteFacade();
        SetFacadeServices(&services);
        ASSERT_NO_FATAL_FAILURE(SystemLiveTile::SetUp());
        TNX::Net::DeviceSpec spec;
        spec.type = SimulatedEncoder::kType;
        spec.name = QStringLiteral("Encoder");
        spec.audio = true;
        spec.videoInputs = 2;
        spec.inputs = {SimulatedEncoder::Gate(), SimulatedEncoder::Gate()};
        const QString tone = Archives().Path(QStringLiteral("tone.qzt"));
        spec.audioInputs = {{QStringLiteral("Gate microphone"), tone}, {QStringLiteral("Yard microphone"), tone}};
        TNX::Net::AddDevice(kHost, spec);
        encoder.record.SetItemCount(kKindVideoInput, 2);
        second = std::make_unique<CTNXCameoWindow>(&player, 2, controller.get(), kScheme);
        second->MoveWindow(RECT{40 + kWidth, 10, 40 + 2 * kWidth, 10 + kHeight});
        second->ShowWindow(SW_SHOW);
    }
    void TearDown() override
    {
        second.reset();
        SystemLiveTile::TearDown();
        DeleteFacade();
        SetFacadeServices(nullptr);
    }
    // What the output got in a while of listening, after the audio settled for a second.
    std::vector<std::int16_t> Listen(int seconds)
    {
        vt::testing::PumpFor(std::chrono::seconds(1));
        services.capture->Take();
        vt::testing::PumpFor(std::chrono::seconds(seconds));
        return services.capture->Take();
    }
    // The shared stream of the device's audio input, as the SDK hands it out.
    CComPtr<IUnknown> MicrophoneStream(LONG number)
    {
        ISDKDeviceProxy* device = GetFacade()->GetDevice(camera.DeviceText());
        CComPtr<TNX::IDeviceProxy> proxy;
        proxy.Attach(QuerySdkDeviceProxy(device));
        CComPtr<TNX::IAudioInputs> inputs;
        CComPtr<TNX::IAudioInput> input;
        CComPtr<TNX::IDataStream> stream;
        if (proxy && SUCCEEDED(proxy->get_AudioInputs(&inputs.p)) &&
            SUCCEEDED(inputs->get_Item(CComVariant(number), &input.p)))
            input->get_Stream(&stream.p);
        return Identity(stream);
    }

    AudioServices services;
    std::unique_ptr<CTNXCameoWindow> second;
};

TEST_F(SystemLiveAudio, TheActiveTileIsHeardWithItsCamerasMicrophone)
{
    tile->SetCamera(camera);
    second->SetCamera(CameraId(camera.DeviceText(), 2, CameraId::typeVideo, 0));
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == TNX::creInitialized; }, 20));
    ASSERT_TRUE(
        guitest::WaitFor([&] { return ShownTime(*tile) > 0 && ShownTime(*second) > 0; }, std::chrono::seconds(20)));
    tile->SetActive(true);
    ASSERT_TRUE(tile->GetActive());
    CTNXAudioPlayer* audio = services.made;
    ASSERT_NE(audio, nullptr);
    const CComPtr<IUnknown> gate = MicrophoneStream(1), yard = MicrophoneStream(2);
    ASSERT_TRUE(gate && yard);
    EXPECT_NE(gate.p, yard.p);
    EXPECT_EQ(TNX::Net::OpenLiveAudioStreams(kHost, 1), 1);
    EXPECT_EQ(TNX::Net::OpenLiveAudioStreams(kHost, 2), 1);
    // Both tiles' microphones are the player's; the active tile's is heard.
    EXPECT_TRUE(audio->IsRegistered(gate));
    EXPECT_TRUE(audio->IsRegistered(yard));
    EXPECT_EQ(Identity(audio->GetActiveAudioStream()).p, gate.p);
    EXPECT_TRUE(IsTone(Listen(3), 1.0)) << "the gate's microphone at its level, not both";

    audio->SetVolume(100);
    EXPECT_TRUE(IsTone(Listen(2), 2.0)) << "louder";
    second->SetActive(true);
    tile->SetActive(false);
    EXPECT_EQ(Identity(audio->GetActiveAudioStream()).p, yard.p);
    EXPECT_TRUE(IsTone(Listen(2), 2.0)) << "the yard's microphone alone";
    audio->SetMute(true);
    const std::vector<std::int16_t> muted = Listen(1);
    EXPECT_FALSE(muted.empty());
    EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](std::int16_t s) { return s == 0; }));
    audio->SetMute(false);

    // A tile that leaves its camera lets its microphone go; the device lost, so does the other.
    tile->SetCamera(CameraId());
    EXPECT_FALSE(audio->IsRegistered(gate));
    EXPECT_TRUE(audio->IsRegistered(yard));
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, TNX::creConnectionLost));
    EXPECT_FALSE(audio->IsRegistered(yard));
    const std::vector<std::int16_t> lost = Listen(1);
    EXPECT_TRUE(std::all_of(lost.begin(), lost.end(), [](std::int16_t s) { return s == 0; }));
}

// A device that refuses the connection, or answers without telling what it is, leaves the tile
// without video and with the reason, and the trace with the device's end.
TEST_F(SystemLiveTile, ADeviceThatRefusesIsReportedInTheTileWithoutAStream)
{
    const struct {
        TNX::ConnectResultEnum result;
        bool garbled;
        TNX::ConnectResultEnum state;
        const char* text;
        const char* logged;
    } cases[] = {
        {TNX::creConnectionFailure, false, TNX::creConnectionFailure, "Connecting to Gate failed",
         "connection failure"},
        {TNX::creInvalidCredentials, false, TNX::creInvalidCredentials,
         "Connecting to Gate failed due to invalid access data", "invalid credentials"},
        {TNX::creTimedOut, false, TNX::creTimedOut, "Connecting to Gate timed out", "timed out"},
        {TNX::creInitialized, true, TNX::creIncompatibleDevice,
         "Connecting to Gate failed as it is an incompatible device", "incompatible device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        tile->SetCamera(CameraId());
        PlaceAnswering(c.result, c.garbled);
        m_log.lines.clear();
        tile->SetCamera(camera);
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == c.state; }, 20));
        vt::testing::PumpFor(std::chrono::milliseconds(200));
        EXPECT_EQ(tile->GetMessageText(), QString::fromLatin1(c.text));
        EXPECT_FALSE(tile->IsPlaying());
        EXPECT_EQ(TNX::Net::OpenLiveStreams(kHost, 1), 0);
        EXPECT_EQ(EndsInTheLog(), QStringList{QStringLiteral("Connection to Encoder (10.8.0.1) ended: ") +
                                              QString::fromLatin1(c.logged)});
    }
}

// The program's recorder behind the tile's record button: its own settings answer where to
// record, everything else (the camera's media database among it) is the program's.
struct RecordingSettings final : RecorderEnvironment {
    QString folder;
    QString RecordingFolder() override { return folder; }
    int RecordingQuota() override { return 1; }
    bool DeleteOldestRecordings() override { return false; }
    bool IsRemovableVolume(const QString&) override { return false; }
    void ReleaseMediaFile(const QString&) override {}
};

struct RecorderServices final : IFacadeServices {
    IMediaDatabaseManager* CreateMediaDatabaseManager(int) override { return nullptr; }
    IFileManager* CreateFileManager() override { return nullptr; }
    ICommentator* CreateCommentator() override { return nullptr; }
    IRecorder* CreateRecorder() override { return ::CreateRecorder(); }
};

// The tile takes the facade's recorder when it is made: the recorder comes first.
class RecordingLiveTile : public SystemLiveTile {
protected:
    void SetUp() override
    {
        DeleteFacade();
        SetFacadeServices(&services);
        GetFacade()->CreateRecorder();
        ASSERT_TRUE(GetFacade()->GetRecorder());
        env.folder = dir.filePath(QStringLiteral("recordings"));
        ASSERT_TRUE(QDir().mkpath(env.folder));
        SetRecorderEnvironment(&env);
        SystemLiveTile::SetUp();
    }
    void TearDown() override
    {
        SystemLiveTile::TearDown();
        DeleteFacade();
        SetFacadeServices(nullptr);
        SetRecorderEnvironment(nullptr);
    }
    QStringList Files(const QString& pattern) const { return QDir(env.folder).entryList({pattern}, QDir::Files); }
    void ClickRecord()
    {
        const HWND button = guitest::FindByText(tile->GetSafeHwnd(), QStringLiteral("Record"));
        ASSERT_TRUE(button && ::IsWindowVisible(button));
        guitest::Click(button, QPoint(11, 11));
        guitest::Drain();
    }

    QTemporaryDir dir;
    RecordingSettings env;
    RecorderServices services;
};

// A simulated encoder that gives no media database (the plain adapter has none, as an encoder
// has for a user who may not replay): its camera's recording is its live stream, written from
// the click on the record button to the second click.
TEST_F(RecordingLiveTile, TheRecordButtonWritesTheLiveCameraIntoAFileFfprobeReads)
{
    tile->SetCamera(camera);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == TNX::creInitialized; }, 20));
    ASSERT_EQ(GetFacade()->GetCameraMediaDatabase(camera), nullptr);
    ASSERT_TRUE(guitest::WaitFor([&] { return ShownTime(*tile) > 0; }, std::chrono::seconds(20)));
    ASSERT_TRUE(guitest::WaitFor([&] { return tile->GetRecordState() == kRecordReady; }, std::chrono::seconds(5)))
        << tile->GetRecordState();

    ASSERT_NO_FATAL_FAILURE(ClickRecord());
    EXPECT_TRUE(tile->GetManualRecording());
    ISDKMediaFileWriter* job = tile->GetRecordingJob();
    ASSERT_TRUE(job);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return Files(QStringLiteral("*.mp4")).size() == 1; }, 20))
        << QDir(env.folder).entryList().join(u' ').toStdString() << " status " << job->GetStatus();
    EXPECT_EQ(job->GetStatus(), 1);
    EXPECT_EQ(Files(QStringLiteral("*.lck")).size(), 1u) << "locked while it is written";
    // Three seconds of the camera's pictures.
    vt::testing::PumpFor(std::chrono::seconds(3));
    EXPECT_EQ(job->GetStatus(), 1);

    ASSERT_NO_FATAL_FAILURE(ClickRecord());
    EXPECT_FALSE(tile->GetManualRecording());
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return Files(QStringLiteral("*.lck")).isEmpty(); }, 20));
    const QStringList written = Files(QStringLiteral("*.mp4"));
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}T\\d{6}-Gate-tcp___10\\.8\\.0\\.1-1_%T1\\.mp4$"))
                    .match(written.front())
                    .hasMatch())
        << written.front().toStdString();

    const vt::testing::ProgramRun probe = vt::testing::RunProgram(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
         QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_name,nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
         env.folder + u'/' + written.front()});
    ASSERT_EQ(probe.exitCode, 0) << probe.output.toStdString();
    const QStringList fields = QString::fromLatin1(probe.output).trimmed().split(u',');
    ASSERT_EQ(fields.size(), 2) << probe.output.toStdString();
    EXPECT_EQ(fields[0], QStringLiteral("h264"));
    // At 25 pictures a second, at least two of the three seconds.
    EXPECT_GE(fields[1].toInt(), 50) << probe.output.toStdString();
}

} // namespace

namespace {

// ffmpeg's digests of the clip's pictures, in order.
std::vector<std::string> ClipDigests()
{
    std::vector<std::string> out;
    QFile in(Media("clip.mp4.v0.framemd5"));
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    while (!in.atEnd()) {
        const QString line = QString::fromLatin1(in.readLine()).trimmed();
        if (!line.isEmpty() && !line.startsWith(u'#'))
            out.push_back(line.section(u',', -1).trimmed().toStdString());
    }
    return out;
}

// Records the stream's connection states.
class StreamListener final : public vt::UnknownImpl<IDispatch> {
public:
    std::vector<LONG> states;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == vt::uuidof<TNX::_IDataStreamEvents>()) {
            AddRef();
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return vt::UnknownImpl<IDispatch>::QueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Arguments arrive last first: the state is at index 0.
        if (id == TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged && params && params->cArgs == 2 &&
            params->rgvarg[0].vt == VT_I4)
            states.push_back(params->rgvarg[0].lVal);
        return S_OK;
    }
};

// The controller of a stream, as the tile's video control reaches it.
CComPtr<TNX::IPlaybackController> ControllerOf(TNX::IDataStream* stream)
{
    CComPtr<TNX::IOpenDataStream3> open;
    CComPtr<IUnknown> unk;
    CComPtr<TNX::IOpenReplayStream> replay;
    CComPtr<TNX::IPlaybackController> controller;
    if (SUCCEEDED(stream->QueryInterface(&open.p)) && SUCCEEDED(open->GetStream(0, &unk.p)) && unk &&
        SUCCEEDED(unk->QueryInterface(&replay.p)))
        replay->get_PlaybackController(&controller.p);
    return controller;
}

CComPtr<TNX::IPlaybackEngine> EngineOf(TNX::IDataStream* stream)
{
    CComPtr<TNX::IPlaybackEngine> engine;
    if (CComPtr<TNX::IPlaybackController> controller = ControllerOf(stream))
        controller->QueryInterface(&engine.p);
    return engine;
}

// The simulated encoder at kHost with clip.qzt on its input, and that input.
CComPtr<TNX::IVideoInput> PlaceEncoder(CComPtr<TNX::IDeviceProxy>& proxy)
{
    TNX::Net::DeviceSpec spec;
    spec.type = kEncoderType;
    spec.videoInputs = 1;
    spec.inputs.resize(1);
    spec.inputs[0].archive = Media("clip.qzt");
    TNX::Net::AddDevice(kHost, spec);
    CComPtr<TNX::IDeviceConnector> connector;
    CComPtr<TNX::IVideoInputs> inputs;
    CComPtr<TNX::IVideoInput> input;
    EXPECT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                               reinterpret_cast<void**>(&connector.p)),
              S_OK);
    if (connector &&
        SUCCEEDED(connector->Connect(CComBSTR(QStringLiteral("tcp://") + kHost), CComBSTR(u"Yra.Hesk.DeviceProxy"),
                                     &proxy.p)) &&
        SUCCEEDED(proxy->get_VideoInputs(&inputs.p)))
        inputs->get_Item(CComVariant(short{1}), &input.p);
    return input;
}

// The input's streams straight from the SDK: every picture in the clip's order, frame for frame
// (the engine unpaced, so none is dropped as late), round the loop with times that go on.
TEST(LiveEncoderStream, PlaysTheClipFrameForFrameInALoopAndEndsWhenTheConnectionIsLost)
{
    const std::vector<std::string> digests = ClipDigests();
    ASSERT_EQ(digests.size(), static_cast<std::size_t>(kClipPictures));
    CComPtr<TNX::IDeviceProxy> proxy;
    CComPtr<TNX::IVideoInput> input = PlaceEncoder(proxy);
    ASSERT_TRUE(input);

    // The shared stream is one; a stream of one's own is another.
    CComPtr<TNX::IDataStream> shared, again, own;
    ASSERT_EQ(input->get_Stream(&shared.p), S_OK);
    ASSERT_EQ(input->get_Stream(&again.p), S_OK);
    EXPECT_EQ(shared.p, again.p);
    ASSERT_EQ(input->CreateStream(&own.p), S_OK);
    EXPECT_NE(own.p, shared.p);
    EXPECT_EQ(TNX::Net::OpenLiveStreams(kHost, 1), 2);
    again.Release();
    shared.Release(); // the input keeps its shared stream

    const DATE made = Now();
    CComPtr<TNX::IPlaybackEngine> engine = EngineOf(own);
    ASSERT_TRUE(engine);
    TNX::HeadlessConsumer consumer;
    ASSERT_EQ(engine->SetUnpaced(true), S_OK);
    ASSERT_EQ(engine->AttachConsumer(own, &consumer), S_OK);
    CComPtr<StreamListener> listener;
    listener.Attach(new StreamListener);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(own->QueryInterface(&container.p), S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(vt::uuidof<TNX::_IDataStreamEvents>(), &point.p), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(listener.p), &cookie), S_OK);

    constexpr std::size_t kShown = 2 * kClipPictures + 20;
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return consumer.FrameCount() >= kShown; }, 60));
    const auto frames = consumer.Frames();
    // The first picture is the clip's first, at the moment the stream was made.
    EXPECT_EQ(frames[0].md5, digests[0]);
    EXPECT_LT(std::abs(frames[0].time - made) * 86400.0, kLiveSlack);
    for (std::size_t i = 0; i < kShown; ++i) {
        ASSERT_EQ(frames[i].md5, digests[i % digests.size()]) << "picture " << i;
        EXPECT_NEAR((frames[i].time - frames[0].time) * 86400.0, 0.04 * static_cast<double>(i), 0.0005)
            << "picture " << i;
    }

    // Lost: the stream tells so and shows no more pictures.
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, TNX::creConnectionLost));
    EXPECT_EQ(listener->states, std::vector<LONG>{TNX::creConnectionLost});
    engine->WaitIdle(2000);
    const std::size_t after = consumer.FrameCount();
    vt::testing::PumpFor(std::chrono::milliseconds(300));
    EXPECT_LE(consumer.FrameCount(), after + 8); // at most what was decoded before
    const std::size_t settled = consumer.FrameCount();
    vt::testing::PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(consumer.FrameCount(), settled);

    point->Unadvise(cookie);
    point.Release();
    container.Release();
    engine->DetachConsumer(own);
    engine.Release();
    own.Release();
    // The lost connection let the input's shared stream go too; the next one is new.
    EXPECT_EQ(TNX::Net::OpenLiveStreams(kHost, 1), 0);
    ASSERT_EQ(input->get_Stream(&shared.p), S_OK);
    EXPECT_EQ(TNX::Net::OpenLiveStreams(kHost, 1), 1);
    shared.Release();
    input.Release();
    proxy->Disconnect();
    proxy.Release();
    TNX::Net::ClearDevices();
    EXPECT_TRUE(vt::testing::PumpUntil([&] { return TNX::Net::OpenLiveStreams(kHost, 1) == 0; }, 10));
}

// A live stream is a recording without end: a position before its start shows the first
// picture, one in a later round of the loop that round's picture at its own time, and reverse
// play from there ends at once (a live stream has nothing to read backwards) until the next
// position.
TEST(LiveEncoderStream, APositionInALaterRoundShowsThatRoundsPicture)
{
    const std::vector<std::string> digests = ClipDigests();
    ASSERT_EQ(digests.size(), static_cast<std::size_t>(kClipPictures));
    CComPtr<TNX::IDeviceProxy> proxy;
    CComPtr<TNX::IVideoInput> input = PlaceEncoder(proxy);
    ASSERT_TRUE(input);
    CComPtr<TNX::IDataStream> stream;
    ASSERT_EQ(input->CreateStream(&stream.p), S_OK);
    CComPtr<TNX::IPlaybackController> controller = ControllerOf(stream);
    CComPtr<TNX::IPlaybackEngine> engine = EngineOf(stream);
    ASSERT_TRUE(controller && engine);
    TNX::HeadlessConsumer consumer;
    ASSERT_EQ(engine->AttachConsumer(stream, &consumer), S_OK);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return consumer.FrameCount() >= 1; }, 30));
    const DATE start = consumer.Frames().front().time;
    controller->Play(0);

    // Pictures decoded before the pause may still come; none after the engine is idle.
    EXPECT_EQ(engine->WaitIdle(5000), S_OK);
    vt::testing::PumpPending();
    const auto showAt = [&](DATE t) {
        CComPtr<TNX::ITime64> time;
        EXPECT_EQ(TNX::Core::NewTime64(t, &time.p), S_OK);
        consumer.Clear();
        EXPECT_EQ(controller->Seek(time), S_OK);
        EXPECT_TRUE(vt::testing::PumpUntil([&] { return consumer.FrameCount() >= 1; }, 30));
        EXPECT_EQ(engine->WaitIdle(5000), S_OK);
        EXPECT_EQ(consumer.FrameCount(), 1u); // paused: the sought picture alone
        return consumer.FrameCount() ? consumer.Frames().back() : TNX::HeadlessConsumer::Shown{};
    };
    constexpr double kRound = 2.0, kPicture = 0.04; // the clip's length and picture spacing
    // Picture n of round r, a little after its time (a picture on display is not shown twice,
    // so each position differs from the one before).
    const auto check = [&](int round, int n) {
        const TNX::HeadlessConsumer::Shown shown = showAt(start + (round * kRound + n * kPicture + 0.01) * kSecond);
        EXPECT_EQ(shown.md5, digests[static_cast<std::size_t>(n)]) << "round " << round << " picture " << n;
        EXPECT_NEAR((shown.time - start) * 86400.0, round * kRound + n * kPicture, 0.0005)
            << "round " << round << " picture " << n;
    };
    check(3, 17);
    const TNX::HeadlessConsumer::Shown before = showAt(start - 10 * kSecond);
    EXPECT_EQ(before.md5, digests[0]);
    EXPECT_NEAR((before.time - start) * 86400.0, 0.0, 0.0005);
    check(1, 40);

    consumer.Clear();
    controller->Play(-100);
    vt::testing::PumpFor(std::chrono::milliseconds(500));
    EXPECT_EQ(consumer.FrameCount(), 0u);
    // After the reverse play ended, a position forward shows its picture again.
    controller->Play(0);
    EXPECT_EQ(engine->WaitIdle(5000), S_OK);
    check(2, 5);

    engine->DetachConsumer(stream);
    engine.Release();
    controller.Release();
    stream.Release();
    input.Release();
    proxy->Disconnect();
    proxy.Release();
    TNX::Net::ClearDevices();
    EXPECT_TRUE(vt::testing::PumpUntil([&] { return TNX::Net::OpenLiveStreams(kHost, 1) == 0; }, 10));
}

} // namespace
