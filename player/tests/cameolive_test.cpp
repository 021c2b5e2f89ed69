// A tile showing a live camera of a simulated network device through the device manager: it
// waits for the device's connection, shows the camera's pictures once the device is
// initialised, tells of a lost connection and lets the stream go, and shows pictures again when
// the device comes back. The simulated device serves no camera objects, so the test's video
// input stands for the camera: its live stream is the clip played by a controller of its own,
// held at one picture, whose pixels are compared with ffmpeg's decode of that picture.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include <arpa/inet.h>

#include "cameotest.h"
#include "netdevice/netdevice.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "player/playmode.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/systemdevice.h"
#include "sdkaccess/videoinput.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "testsupport/sdkfakes.h"

#include "fedtile.h"
#include "sdkfakes.h"

namespace {

using namespace cameotest;

const QString kHost = QStringLiteral("10.7.0.1");
const QString kMicrophoneHost = QStringLiteral("10.7.0.2");
const QString kTranscoderHost = QStringLiteral("10.7.0.3");

// The device manager and the model's record of the device, for the tile and its controller.
struct LiveSources final : CameraSources {
    CSystemDevice* record = nullptr;
    // A device of the model that the manager does not hold.
    CSystemDevice* other = nullptr;
    CameraId audio;
    ArchiveSources* archive = nullptr;

    IDevice* FindSystemDevice(const QString& device) override
    {
        for (CSystemDevice* r : {record, other})
            if (r && device == r->GetPath())
                return r;
        return nullptr;
    }
    CameraId GetAssociatedAudio(const CameraId&) override { return audio; }
    QString GetCameraName(const CameraId& camera) override
    {
        return QStringLiteral("model name of %1").arg(camera.GetNumber());
    }
    ISDKVideoInput* FindCamera(const CameraId& camera) override
    {
        ISDKDeviceProxy* device = manager->FindDevice(camera.DeviceText());
        return device ? device->GetVideoInput(static_cast<int>(camera.GetNumber())) : nullptr;
    }
    int GetDeviceTypeCode(const CameraId&) override { return 0x300; }
};

class LiveTile : public FedTile<LiveSources> {
protected:
    static void SetUpTestSuite()
    {
        FedTile::SetUpTestSuite();
        s_reference = new QImage(Reference(12, s_referenceError));
    }
    static void TearDownTestSuite()
    {
        FedTile::TearDownTestSuite();
        delete s_reference;
        s_reference = nullptr;
    }

    LiveTile()
        : record(nullptr, CUri(QStringLiteral("fenwo://") + kHost), {}, QStringLiteral("Yard"), {}, 0x300),
          microphone(nullptr, CUri(QStringLiteral("fenwo://") + kMicrophoneHost), {}, {}, {}, 0x300),
          transcoder(nullptr, CUri(QStringLiteral("fenwo://") + kTranscoderHost), {}, QStringLiteral("Hub"), {}, 0x300)
    {
        tileObserver = &observer;
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_reference->isNull()) << s_referenceError.toStdString();
        ASSERT_TRUE(s_referenceError.isEmpty()) << s_referenceError.toStdString();
        ASSERT_EQ(s_registered, S_OK);
        // The camera's feed: the clip held at picture 12.
        ASSERT_NO_FATAL_FAILURE(OpenFeed());

        record.SetItemCount(kKindVideoInput, 1);
        record.SetItemName(kKindVideoInput, 1, QStringLiteral("Gate"));
        record.SetInputType(1, 16);
        PlaceDevice(TNX::creInitialized);
        manager = ManageDevices(sources, {&record, &microphone, &transcoder});
        sources.record = &record;
        sources.input = input;
        camera = CameraId(record.GetPath(), 1, CameraId::typeVideo, 0);
        ASSERT_NO_FATAL_FAILURE(OpenTile());
    }
    // The camera is reached through the transcoding device, which has sessions to give.
    void PlaceTranscoder()
    {
        TNX::Net::DeviceSpec spec;
        spec.type = 0x300;
        TNX::Net::AddDevice(kTranscoderHost, spec);
        record.SetManagingDevice(transcoder.GetPath());
        sources.sessions = std::make_pair(2, 4);
        sources.clip = &clip;
    }
    ISDKDeviceProxy* Transcoder() { return manager->FindDevice(transcoder.GetPath()); }
    CComPtr<TNX::IDataStream> TranscodedStream()
    {
        CComPtr<TNX::IDataStream> stream;
        if (sources.transcodedSession)
            sources.transcodedSession->GetVideoStream(&stream.p);
        return stream;
    }

    void PlaceDevice(TNX::ConnectResultEnum result, const QString& password = {})
    {
        TNX::Net::DeviceSpec spec;
        spec.type = 0x300;
        spec.videoInputs = 1;
        spec.connectResult = result;
        spec.password = password;
        TNX::Net::AddDevice(kHost, spec);
    }
    int State() { return manager->FindDevice(record.GetPath())->GetConnectionState(); }
    void AskDevice() { dynamic_cast<CDevice*>(manager->FindDevice(record.GetPath()))->Connect(); }
    void HoldFeedAt(int n)
    {
        feed->SetPlayMode(PlayModePause);
        feed->SetPlaybackTime(Frame(n) + 0.001 * kSecond);
    }
    HWND Site() const { return AtlAxGetSite(tile->GetHostWindow()); }

    static QImage* s_reference;
    static QString s_referenceError;
    CSystemDevice record, microphone, transcoder;
    Observer observer;
};
QImage* LiveTile::s_reference = nullptr;
QString LiveTile::s_referenceError;

TEST_F(LiveTile, ConnectsTheDeviceShowsItsCameraAndComesBackAfterALostConnection)
{
    // The device is not connected yet: the tile asks for the connection and waits for it.
    EXPECT_EQ(tile->SetCamera(camera), 16); // the aspect the model keeps for the input
    EXPECT_EQ(tile->GetTitle(), QStringLiteral("Gate"));
    EXPECT_EQ(tile->GetMessageText(), QStringLiteral("Gate is connecting"));
    EXPECT_FALSE(::IsWindowVisible(tile->GetHostWindow()));
    ASSERT_EQ(observer.changed.size(), 1u);
    EXPECT_EQ(observer.changed[0], std::make_pair(camera, CameraId()));

    // Initialised: the camera's stream reaches the control and its pictures are shown.
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == TNX::creInitialized; }, 20));
    EXPECT_EQ(input->made, 1);
    EXPECT_TRUE(tile->GetMessageText().isEmpty());
    HoldFeedAt(12);
    ASSERT_TRUE(guitest::WaitFor([&] { return Shows(12); }, std::chrono::seconds(20)));
    EXPECT_TRUE(::IsWindowVisible(tile->GetHostWindow()));
    const QImage shown = SettledPicture(Site());
    ASSERT_EQ(shown.size(), QSize(kWidth, kHeight));
    EXPECT_LE(MaxDifference(shown, *s_reference), kTolerance);
    // The video's own format (160 × 120) replaces the kept aspect, in the tile and the model.
    ASSERT_TRUE(guitest::WaitFor([&] { return tile->GetAspectCode() == 12; }));
    EXPECT_EQ(record.GetInputType(1), 12);
    EXPECT_TRUE(guitest::WaitFor([&] { return tile->IsPlaying(); }));

    // Lost: the stream goes and the tile says so.
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, TNX::creConnectionLost));
    EXPECT_EQ(State(), TNX::creConnectionLost);
    EXPECT_FALSE(tile->IsPlaying());
    EXPECT_FALSE(::IsWindowVisible(tile->GetHostWindow()));
    EXPECT_EQ(tile->GetMessageText(), QStringLiteral("Connection to Gate was lost"));
    EXPECT_TRUE(tile->HasCamera());

    // Back: the camera's stream again, and its pictures.
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, TNX::creInitialized));
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == TNX::creInitialized; }, 20));
    EXPECT_EQ(input->made, 2);
    EXPECT_TRUE(tile->GetMessageText().isEmpty());
    HoldFeedAt(20);
    EXPECT_TRUE(guitest::WaitFor([&] { return Shows(20); }, std::chrono::seconds(20)));
    EXPECT_TRUE(::IsWindowVisible(tile->GetHostWindow()));
    // A repeated report of the same state does not start the stream again.
    TNX::Net::FireConnectionState(kHost, TNX::creInitialized);
    EXPECT_EQ(input->made, 2);
    EXPECT_EQ(observer.changed.size(), 1u);
}

TEST_F(LiveTile, ADeviceThatRefusesTheConnectionIsToldInTheTile)
{
    struct Case {
        TNX::ConnectResultEnum result;
        QString password;
        const char* message;
    };
    const Case cases[] = {
        {TNX::creInitialized, QStringLiteral("not given"), "Connecting to Gate failed due to invalid access data"},
        {TNX::creTimedOut, {}, "Connecting to Gate timed out"},
        {TNX::creIncompatibleDevice, {}, "Connecting to Gate failed as it is an incompatible device"},
    };
    for (const Case& c : cases) {
        tile->SetCamera(CameraId());
        manager->FindDevice(record.GetPath())->Logout();
        PlaceDevice(c.result, c.password);
        tile->SetCamera(camera);
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() != kDeviceConnecting; }, 20)) << c.message;
        EXPECT_EQ(tile->GetMessageText(), QString::fromLatin1(c.message));
        EXPECT_FALSE(tile->IsPlaying());
        EXPECT_EQ(input->made, 0) << c.message;
    }
}

TEST_F(LiveTile, ACameraWhoseDeviceTheManagerDoesNotHoldBelongsToAnUnconnectedSite)
{
    const CameraId elsewhere(QStringLiteral("fenwo://10.7.0.99"), 2, CameraId::typeVideo, 0);
    tile->SetCamera(elsewhere);
    EXPECT_EQ(tile->GetMessageText(), QStringLiteral("Device 'model name of 2' belongs to unconnected site"));
    EXPECT_TRUE(tile->HasCamera());
    EXPECT_FALSE(::IsWindowVisible(tile->GetHostWindow()));

    // The model's record names the camera and, for a device that dewarps, gives its kept view.
    struct Case {
        int typeCode;
        CameoDewarpView view;
    };
    const Case cases[] = {{133, {0.25, -0.5, 2.0}}, {134, {0.25, -0.5, 2.0}}, {0x300, {}}};
    for (const Case& c : cases) {
        CSystemDevice fisheye(nullptr, CUri(QStringLiteral("http://10.7.0.50")), {}, {}, {}, c.typeCode);
        fisheye.SetItemName(kKindVideoInput, 1, QStringLiteral("Lobby"));
        fisheye.SetDewarpedView({0.25, -0.5, 2.0});
        sources.other = &fisheye;
        tile->SetDewarpView({});
        tile->SetCamera(CameraId(fisheye.GetPath(), 1, CameraId::typeVideo, 0));
        EXPECT_EQ(tile->GetTitle(), QStringLiteral("Lobby"));
        EXPECT_EQ(tile->GetMessageText(), QStringLiteral("Device 'Lobby' belongs to unconnected site"));
        EXPECT_EQ(tile->GetDewarpView(), c.view) << c.typeCode;
        tile->SetCamera(CameraId());
        sources.other = nullptr;
    }
}

TEST_F(LiveTile, ALivePlayersTileLeavesItsDewarpedViewWithADeviceThatDewarps)
{
    struct Case {
        int kind, typeCode;
        bool kept;
    };
    const Case cases[] = {{0, 133, true}, {3, 134, true}, {1, 133, false}, {0, 0x300, false}};
    const DewarpedView stored{0.25, -0.5, 2.0};
    for (const Case& c : cases) {
        CSystemDevice fisheye(nullptr, CUri(QStringLiteral("http://10.7.0.50")), {}, {}, {}, c.typeCode);
        fisheye.SetDewarpedView(stored);
        sources.other = &fisheye;
        MakeTile(c.kind);
        tile->SetCamera(CameraId(fisheye.GetPath(), 1, CameraId::typeVideo, 0));
        tile->SetDewarpView({0.5, 0.125, 3.0});
        tile->SetCamera(CameraId());
        const DewarpedView shown{0.5, 0.125, 3.0};
        EXPECT_EQ(fisheye.GetDewarpedView(), c.kept ? shown : stored) << c.kind << " " << c.typeCode;
        tile.reset();
        sources.other = nullptr;
    }
}

TEST_F(LiveTile, ATranscodedCameraWithoutATranscoderSessionShowsItsPreviewStream)
{
    ASSERT_TRUE(vt::testing::PumpUntil(
        [&] {
            AskDevice();
            return State() == TNX::creInitialized;
        },
        20));
    const CameraId transcoded(camera, 3);
    tile->SetCamera(transcoded);
    EXPECT_EQ(tile->GetSelector(), 2);
    EXPECT_EQ(tile->GetStream(), 3); // still the camera asked for
    ASSERT_EQ(observer.changing.size(), 1u);
    ASSERT_EQ(observer.changed.size(), 1u);
    EXPECT_EQ(observer.changed[0], std::make_pair(transcoded, CameraId()));
    // The preview's stream reaches the control.
    EXPECT_EQ(input->made, 1);
    HoldFeedAt(12);
    EXPECT_TRUE(guitest::WaitFor([&] { return Shows(12); }, std::chrono::seconds(20)));

    // Another camera leaves the preview without a word about it.
    tile->SetCamera(camera);
    EXPECT_EQ(tile->GetSelector(), 1);
    ASSERT_EQ(observer.changed.size(), 2u);
    EXPECT_EQ(observer.changed[1].first, camera);
}

TEST_F(LiveTile, TheVideoOfACameraDoesNotWaitForItsMicrophonesDevice)
{
    TNX::Net::DeviceSpec spec;
    spec.type = 0x300;
    TNX::Net::AddDevice(kMicrophoneHost, spec);
    sources.audio = CameraId(microphone.GetPath(), 1, CameraId::typeVideo, 0);
    tile->SetCamera(camera);
    const auto microphoneState = [&] { return manager->FindDevice(microphone.GetPath())->GetConnectionState(); };
    // Both devices are asked for; the camera's pictures come when its own device is there.
    ASSERT_TRUE(vt::testing::PumpUntil(
        [&] { return State() == TNX::creInitialized && microphoneState() == TNX::creInitialized; }, 20));
    EXPECT_EQ(input->made, 1);
    HoldFeedAt(12);
    ASSERT_TRUE(guitest::WaitFor([&] { return Shows(12); }, std::chrono::seconds(20)));

    // The microphone's device goes, then the camera's comes back: the pictures come back with it.
    ASSERT_TRUE(TNX::Net::FireConnectionState(kMicrophoneHost, TNX::creConnectionLost));
    EXPECT_TRUE(::IsWindowVisible(tile->GetHostWindow()));
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, TNX::creConnectionLost));
    EXPECT_FALSE(::IsWindowVisible(tile->GetHostWindow()));
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, TNX::creInitialized));
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == TNX::creInitialized; }, 20));
    EXPECT_EQ(input->made, 2);
    EXPECT_TRUE(::IsWindowVisible(tile->GetHostWindow()));
}

TEST_F(LiveTile, ATranscodedCameraShowsTheTranscodingDevicesStreamWhileItHasSessions)
{
    MakeTile(0);
    PlaceTranscoder();
    const CameraId transcoded(camera, 3);
    tile->SetCamera(transcoded);
    EXPECT_EQ(tile->GetSelector(), 1);
    // The transcoding device is asked for, and once there it gives the stream.
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return TranscodedStream() != nullptr; }, 20));
    EXPECT_EQ(Transcoder()->GetConnectionState(), TNX::creInitialized);
    EXPECT_EQ(input->made, 0); // the camera's own stream is not used
    // The stream comes from the tile's own controller, not from the player's.
    ASSERT_TRUE(tile->GetTranscodingController());
    ASSERT_EQ(sources.transcodingControllers.size(), 1u);
    CComPtr<TNX::IPlaybackController> players;
    players.Attach(controller->GetPlaybackController());
    CComPtr<TNX::IPlaybackController> own;
    own.Attach(tile->GetTranscodingController()->GetPlaybackController());
    EXPECT_EQ(sources.transcodingControllers[0], own.p);
    EXPECT_NE(own.p, players.p);
    EXPECT_EQ(tile->GetTranscodingController()->GetStreamEntryCount(), 1u);

    CTNXPlaybackController& tiles = *tile->GetTranscodingController();
    tiles.SetPlayMode(PlayModePause);
    tiles.SetPlaybackTime(Frame(12) + 0.001 * kSecond);
    ASSERT_TRUE(guitest::WaitFor([&] { return Shows(12); }, std::chrono::seconds(20)));
    EXPECT_LE(MaxDifference(SettledPicture(Site()), *s_reference), kTolerance);
    EXPECT_EQ(tile->GetStream(), 3);

    // The sessions run out while the transcoding device reconnects: the preview takes over, from
    // the camera's own device.
    sources.sessions = std::make_pair(0, 4);
    ASSERT_TRUE(TNX::Net::FireConnectionState(kTranscoderHost, TNX::creConnectionLost));
    ASSERT_TRUE(TNX::Net::FireConnectionState(kTranscoderHost, TNX::creInitialized));
    EXPECT_EQ(tile->GetSelector(), 2);
    EXPECT_EQ(tile->GetTranscodingController()->GetStreamEntryCount(), 0u);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return input->made == 1; }, 20));
    HoldFeedAt(20);
    ASSERT_TRUE(guitest::WaitFor([&] { return Shows(20); }, std::chrono::seconds(20)));

    // A session again: the transcoded stream comes back, and the player heard of one camera.
    sources.sessions = std::make_pair(1, 4);
    dynamic_cast<CDevice*>(Transcoder())->NotifyTranscoderSessions(1);
    EXPECT_EQ(tile->GetSelector(), 1);
    EXPECT_EQ(tile->GetTranscodingController()->GetStreamEntryCount(), 1u);
    tiles.SetPlaybackTime(Frame(12) + 0.001 * kSecond);
    ASSERT_TRUE(guitest::WaitFor([&] { return Shows(12); }, std::chrono::seconds(20)));
    EXPECT_EQ(observer.changing.size(), 1u);
    ASSERT_EQ(observer.changed.size(), 1u);
    EXPECT_EQ(observer.changed[0].first.GetStream(), 3);
}

TEST_F(LiveTile, ATranscodedStreamLostBeforeItConnectedFallsBackUnlessItComesBack)
{
    struct Case {
        int kind;
        bool comesBack;
        int selector;
    };
    const Case cases[] = {{0, true, 1}, {0, false, 2}, {3, false, 2}, {1, false, 1}};
    PlaceTranscoder();
    ASSERT_TRUE(vt::testing::PumpUntil(
        [&] {
            dynamic_cast<CDevice*>(Transcoder())->Connect();
            return Transcoder()->GetConnectionState() == TNX::creInitialized;
        },
        20));
    for (const Case& c : cases) {
        MakeTile(c.kind);
        sources.transcodedSession.Release();
        tile->SetCamera(CameraId(camera, 3));
        // In a player of kind 1 the stream comes from the player's live controller.
        CComPtr<TNX::IDataStream> stream = TranscodedStream();
        if (c.kind == 1) {
            EXPECT_FALSE(stream);
            EXPECT_FALSE(tile->GetTranscodingController());
            continue;
        }
        ASSERT_TRUE(stream) << c.kind;
        FireOnStream(stream, TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged,
                     {CComVariant(static_cast<IDispatch*>(stream.p)), CComVariant(LONG{TNX::creConnectionLost})});
        EXPECT_TRUE(tile->IsFallbackArmed()) << c.kind;
        if (c.comesBack)
            FireOnStream(stream, TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged,
                         {CComVariant(static_cast<IDispatch*>(stream.p)), CComVariant(LONG{TNX::creInitialized})});
        else
            tile->SendMessage(WM_TIMER, kCameoFallbackTimer);
        EXPECT_FALSE(tile->IsFallbackArmed());
        EXPECT_EQ(tile->GetSelector(), c.selector) << c.kind << c.comesBack;
    }
}

TEST_F(LiveTile, TheAlarmIconFollowsTheCamerasInputInALivePlayer)
{
    // Device events: type 8 video loss, 4 motion; the last value marks an alarm.
    struct Step {
        LONG type, state, alarm;
        int picture, alarmState;
    };
    const Step steps[] = {
        {8, 1, 0, 1179, 5}, // no signal
        {4, 1, 1, 1175, 2}, // motion with alarm comes before the lost signal
        {4, 0, 1, 1179, 5}, // the alarm and the motion end
        {8, 0, 0, 1178, 0}, {4, 1, 0, 1178, 0}, // motion alone shows nothing in a live player
    };
    for (int kind : {0, 1}) {
        MakeTile(kind);
        tile->SetCamera(camera);
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == TNX::creInitialized && input->made > 0; }, 20));
        input->made = 0;
        for (const Step& s : steps) {
            ASSERT_TRUE(TNX::Net::FireDeviceEvent(kHost, s.type, 1, s.state, s.alarm));
            EXPECT_EQ(tile->GetAlarmPicture(), kind == 0 ? s.picture : 1178) << kind << " " << s.type << s.state;
            EXPECT_EQ(tile->GetAlarmState(), kind == 0 ? s.alarmState : 0) << kind << " " << s.type << s.state;
        }
        // An input that lost its signal no longer shows once the tile lets its video go.
        ASSERT_TRUE(TNX::Net::FireDeviceEvent(kHost, 4, 1, 0, 0));
        ASSERT_TRUE(TNX::Net::FireDeviceEvent(kHost, 8, 1, 1, 0));
        tile->SetCamera(CameraId());
        EXPECT_EQ(tile->GetAlarmPicture(), 1178);
        ASSERT_TRUE(TNX::Net::FireDeviceEvent(kHost, 8, 1, 0, 0));
        EXPECT_EQ(tile->GetAlarmPicture(), 1178);
    }
}

// The camera's input of the program (bound to the device's SDK input) tells its state bits; in a
// live player either extended state shows the alarm icon of picture 1176, behind only the
// stream's own first flag, and the icon goes when the state does.
TEST_F(LiveTile, TheInputsExtendedStatesReachTheAlarmIconInALivePlayer)
{
    const DeviceIoMakers saved = GetDeviceIoMakers();
    DeviceIoMakers io = saved;
    io.videoInput = &MakeVideoInput;
    SetDeviceIoMakers(io);
    struct Step {
        LONG state;
        int picture, alarmState;
    };
    const Step steps[] = {
        {TNX::visExtendedState1, 1176, 3},
        {0, 1178, 0},
        {TNX::visExtendedState2, 1176, 3},
        {TNX::visExtendedState2 | TNX::visAlarm, 1176, 3}, // before the alarm's 1177
        {TNX::visAlarm, 1177, 4},
        {TNX::visExtendedState1 | TNX::visVideoLoss, 1176, 3}, // before the lost signal's 1179
        {TNX::visVideoLoss, 1179, 5},
        {0, 1178, 0},
    };
    for (int kind : {0, 1}) {
        MakeTile(kind);
        tile->SetCamera(camera);
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == TNX::creInitialized && input->made > 0; }, 20));
        ASSERT_GT(TNX::Net::StateSinkCount(kHost, 1), 0);
        for (const Step& s : steps) {
            ASSERT_TRUE(TNX::Net::FireVideoInputState(kHost, 1, s.state));
            EXPECT_EQ(tile->GetAlarmPicture(), kind == 0 ? s.picture : 1178) << kind << " " << s.state;
            EXPECT_EQ(tile->GetAlarmState(), kind == 0 ? s.alarmState : 0) << kind << " " << s.state;
        }
        tile->SetCamera(CameraId());
    }
    tile.reset();
    SetDeviceIoMakers(saved);
}

// An associated source in the viewer's player (kind 1) picks its streams' protocol: the
// transcoded one for stream 3, and for stream 0 where a transcoding device takes it (the tile's
// camera then runs on stream 3); TCP otherwise. Players of other kinds leave the protocol alone.
TEST_F(LiveTile, AnAssociatedSourceInTheViewersPlayerChoosesItsStreamsProtocol)
{
    struct Case {
        const char* name;
        int kind;
        LONG stream;
        bool transcoder;
        HRESULT answer; // what the stream answers a protocol
        std::vector<LONG> protocols;
        LONG shownStream;
    };
    const Case cases[] = {
        {"stream 3", 1, 3, false, S_OK, {TNX::speTCPTranscoded}, 3},
        {"stream 0 through a transcoder", 1, 0, true, S_OK, {TNX::speTCPTranscoded}, 3},
        {"stream 0 through a transcoder that refuses",
         1,
         0,
         true,
         E_INVALIDARG,
         {TNX::speTCPTranscoded, TNX::speTCP},
         0},
        {"stream 0 reached directly", 1, 0, false, S_OK, {TNX::speTCP}, 0},
        {"another kind of player", 0, 0, true, S_OK, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.transcoder) {
            PlaceTranscoder();
            sources.sessions.reset();
            sources.clip = nullptr;
            ASSERT_TRUE(vt::testing::PumpUntil(
                [&] {
                    dynamic_cast<CDevice*>(Transcoder())->Connect();
                    return Transcoder()->GetConnectionState() == TNX::creInitialized;
                },
                20));
        } else {
            record.SetManagingDevice(QString());
        }
        CComPtr<playerfakes::Stream> stream;
        stream.Attach(new playerfakes::Stream);
        stream->protocolResult = c.answer;
        input->stream = static_cast<TNX::IDataStream*>(stream.p);
        MakeTile(c.kind);
        const CameraId source(record.GetPath(), 1, CameraId::typeSource, c.stream);
        tile->SetCamera(source);
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == TNX::creInitialized && input->made > 0; }, 20));
        EXPECT_EQ(stream->protocols, c.protocols);
        // The control takes no stream of the test's, so the tile lets the source go again: the
        // camera it lets go runs on the stream the choice moved it to.
        ASSERT_FALSE(observer.changing.empty());
        EXPECT_EQ(observer.changing.back().first.GetStream(), c.shownStream);
        observer.changing.clear();
        tile.reset();
    }
}

TEST_F(LiveTile, AnswersQuestionsAboutItsCameraAndDevice)
{
    tile->SetCamera(camera);
    struct Case {
        WPARAM what;
        LRESULT answer;
    };
    const Case cases[] = {
        {0, static_cast<LRESULT>(::inet_addr("10.7.0.1"))}, {1, 80}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(tile->SendMessage(WM_CAMEO_QUERY, c.what), c.answer) << c.what;
    tile->SetActive(true);
    EXPECT_EQ(tile->SendMessage(WM_CAMEO_QUERY, 3), 1);
}

} // namespace
