// The playback controller turns play modes and speeds into the SDK's calls, keeps one table
// entry per tile stream with the media session it came from, relays the sessions' playback
// times to the process-wide observers, and leaves no event handler advised behind it.
#include <gtest/gtest.h>

#include <map>

#include "fakecameo.h"
#include "netdevice/netdevice.h"
#include "player/playbackcontroller.h"
#include "player/playmode.h"
#include "sdkaccess/device.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/systemdevice.h"
#include "sdkfakes.h"
#include "tarnix/device.h"
#include "tarnix/mediadb.h"
#include "tarnix/plugin.h"

using playerfakes::Controller;
using playerfakes::Session;
using playerfakes::Stream;

namespace {

// Both track ids share this file and differ only in the track number, so a lookup by camera has to
// tell them apart by that number.
const QString kFile = QStringLiteral("/exports/four.qzt");
const CameraId kTrack1(kFile, 1, CameraId::typeTrack, 0);
const CameraId kTrack2(kFile, 2, CameraId::typeTrack, 0);

// Answers the controller's lookups from plain maps that a test fills in, and records each camera
// it is told to release.
class Sources final : public IPlaybackSources {
public:
    // An entry in databases alone makes this true while GetMediaSession still returns null, which
    // is how a test gets a database that has no session of the track.
    bool HasMediaDatabase(const CameraId& c) override { return sessions.count(c) || databases.count(c); }
    TNX::IMediaSession* GetMediaSession(const CameraId& c, TNX::IPlaybackController*) override
    {
        auto it = sessions.find(c);
        if (it == sessions.end())
            return nullptr;
        // The map keeps its own reference, so the caller is given one more to release. Without it,
        // the caller's release would free a session that the map still points to.
        it->second.p->AddRef();
        return it->second;
    }
    IUnknown* GetVideoInput(const CameraId&) override
    {
        if (videoInput)
            videoInput->AddRef();
        return videoInput;
    }
    IUnknown* GetAudioInput(const CameraId&) override { return nullptr; }
    int GetDeviceTypeCode(const CameraId&) override { return typeCode; }
    void ReleaseCamera(const CameraId& c) override
    {
        // The record is made whether or not the call is forwarded, so a test can count releases
        // either way.
        released.push_back(c);
        if (systemRelease)
            GetSystemPlaybackSources()->ReleaseCamera(c);
    }

    std::map<CameraId, CComPtr<Session>> sessions;
    std::map<CameraId, bool> databases; // a database without a session of the camera
    // Not owned: the test that sets it holds the object for as long as it fetches streams. Null
    // means that there is no live input.
    IUnknown* videoInput = nullptr;
    int typeCode = -1;
    std::vector<CameraId> released;
    bool systemRelease = false; // the program's release follows the record of it
};

// Names the active tile for step commands. A null active stands for an owner without an active
// tile.
class Owner final : public IPlaybackOwner {
public:
    ISDKCameo* GetActivePlaybackCameo() override { return active; }
    ISDKCameo* active = nullptr;
};

// The observer list is process-wide, so attaching lasts exactly as long as the object. An observer
// left attached would be called by a later test after its own death.
struct TimeObserver final : IPlaybackEvents {
    TimeObserver() { AttachPlaybackObserver(this); }
    ~TimeObserver() { DetachPlaybackObserver(this); }
    void OnPlaybackTime(const CameraId& camera, DATE time) override { seen.emplace_back(camera, time); }
    std::vector<std::pair<CameraId, DATE>> seen;
};

// A live input whose CreateStream fails, so that its Stream is taken.
class VideoInput final : public vt::UnknownImpl<TNX::IVideoInput, vt::Via<IDispatch, TNX::IVideoInput>> {
public:
    // Attach takes over the reference the new object starts with. Plain assignment would add a
    // second one and leak the stream.
    VideoInput() { stream.Attach(new Stream); }
    VT_FAKE_NO_DISPATCH
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    // The comma expression stores the pointer, adds the caller's reference and then yields S_OK,
    // in that order.
    HRESULT get_Stream(TNX::IDataStream** pp) override { return *pp = stream, stream.p->AddRef(), S_OK; }
    HRESULT CreateStream(TNX::IDataStream** pp) override { return *pp = nullptr, E_NOTIMPL; }
    HRESULT get_CameraController(TNX::ICameraController**) override { return E_NOTIMPL; }
    HRESULT GetSignalState(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetMotionState(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetAlarmState(VARIANT_BOOL*) override { return E_NOTIMPL; }
    CComPtr<Stream> stream;
};

// Builds a controller with owner, sources and a fake SDK class around it. The controller is made
// in the constructor body, when the other members already exist.
class PlaybackController : public ::testing::Test {
protected:
    PlaybackController() { controller = std::make_unique<CTNXPlaybackController>(&owner, 1, &sources); }
    // Gives the SDK object created last. A test that builds a second controller gets that one's
    // object from then on.
    Controller& Sdk() { return *cls.last; }
    // Enters the session both in the sources, where the controller looks it up, and in the SDK's
    // own list, where its removal can be seen. The returned pointer keeps it alive after both have
    // dropped it.
    CComPtr<Session> AddSession(const CameraId& camera, bool withAudio = true)
    {
        CComPtr<Session> s;
        s.Attach(new Session(withAudio));
        sources.sessions[camera] = s;
        Sdk().sessions->list.emplace_back(s.p);
        return s;
    }
    // Fetches both streams into video_ and audio_. They are released first because the call writes
    // to the raw pointers: an old reference would leak, and an old pointer could pass for a new
    // result.
    TNX::IMediaSession* Get(ISDKCameo* cameo, const CameraId& video, const CameraId& audio)
    {
        video_.Release();
        audio_.Release();
        return controller->GetStreams(cameo, video, audio, &video_.p, &audio_.p);
    }

    // The controller is declared after cls, sources and owner, so it is destroyed before them and
    // can still use them while it takes its handlers off.
    playerfakes::ControllerClass cls;
    Sources sources;
    Owner owner;
    std::unique_ptr<CTNXPlaybackController> controller;
    CComPtr<TNX::IDataStream> video_, audio_;
};

// The rate mode, speed and play mode go in; rate is the single value that Play must then receive.
struct RateCase {
    int modeRate, speed, mode;
    LONG rate;
};
class PlayRates : public PlaybackController, public ::testing::WithParamInterface<RateCase> {};

TEST_P(PlayRates, PlayGetsTheTruncatedRateOfTheSpeedTable)
{
    const RateCase c = GetParam();
    controller->SetPlaybackModeRate(c.modeRate);
    controller->SetPlaybackSpeed(c.speed);
    // SetPlaybackSpeed may call Play by itself, as it does when paused or playing, so the record
    // is emptied to leave only the call made by SetPlayMode.
    Sdk().plays.clear();
    controller->SetPlayMode(c.mode);
    EXPECT_EQ(Sdk().plays, (std::vector<LONG>{c.rate}));
    EXPECT_EQ(controller->GetPlaybackMode(), c.mode);
}

// Mode 5 gives a positive rate and mode 6 a negative one, while 2 and -1 send 0. In rate mode 1
// speed 1 gives 100, 5 gives 1600 and 7 gives 6400; in rate mode 2 the same speed 1 gives 4 and 7
// gives 100. Speeds 0 and 8 lie outside the table and fall back to 100, and rate mode 3 gives 800
// for speed 4, not the 12 of rate mode 2.
INSTANTIATE_TEST_SUITE_P(Table, PlayRates,
                         ::testing::Values(RateCase{2, 4, 5, 12}, RateCase{2, 4, 6, -12}, RateCase{2, 1, 6, -4},
                                           RateCase{2, 1, 5, 4}, RateCase{2, 3, 5, 9}, RateCase{2, 7, 6, -100},
                                           RateCase{1, 1, 5, 100}, RateCase{1, 7, 5, 6400}, RateCase{1, 5, 6, -1600},
                                           RateCase{1, 0, 5, 100}, RateCase{1, 8, 6, -100}, RateCase{2, 8, 5, 100},
                                           RateCase{3, 4, 5, 800}, RateCase{1, 4, 2, 0}, RateCase{2, 4, -1, 0}));

TEST_F(PlaybackController, PauseIsSentAgainAndASpeedChangeTakesEffectAtOnce)
{
    controller->SetPlayMode(PlayModePause);
    controller->SetPlayMode(PlayModePause);
    controller->SetPlaybackSpeed(3); // paused: pause again
    controller->SetPlayMode(PlayModeForward);
    controller->SetPlaybackSpeed(2); // playing forward: the new rate at once
    controller->SetPlaybackModeRate(2); // stored only
    controller->SetPlayMode(PlayModeReverse);
    controller->SetPlayMode(PlayModeNone); // no call
    controller->SetPlayMode(PlayModeShuttleForward);
    // The two pauses and the speed change while paused give the three zeros. Forward at speed 3
    // gives 400, speed 2 gives 200, and reverse in rate mode 2 gives -6. The none and shuttle
    // modes add nothing.
    EXPECT_EQ(Sdk().plays, (std::vector<LONG>{0, 0, 0, 400, 200, -6}));
    EXPECT_EQ(controller->GetPlaybackSpeed(), 2);
}

TEST_F(PlaybackController, StepsInTheActiveTilesVideoStreamOrWithNone)
{
    AddSession(kTrack1);
    playerfakes::Cameo tile(kTrack1), other(kTrack2);
    // Fetching the streams enters them in the table under this tile, and that entry is where a
    // step later finds its video stream.
    Get(&tile, kTrack1, kTrack1);
    ASSERT_TRUE(video_);

    controller->SetPlayMode(PlayModeStepForward); // no active tile
    owner.active = &tile;
    controller->SetPlayMode(PlayModeStepBackward);
    owner.active = &other; // its camera has no video entry
    controller->SetPlayMode(PlayModeStepForward);
    // Only the middle step names a stream, because only then does the active tile have a video
    // entry. The other two still step, with a null stream, by 1 for forward and -1 for backward.
    const std::vector<std::pair<TNX::IDataStream*, LONG>> expected{{nullptr, 1}, {video_.p, -1}, {nullptr, 1}};
    EXPECT_EQ(Sdk().steps, expected);

    // A null owner is allowed and counts as having no active tile. This controller has its own SDK
    // object, which is now cls.last.
    CTNXPlaybackController ownerless(nullptr, 1, &sources);
    ownerless.SetPlayMode(PlayModeStepForward);
    EXPECT_EQ(cls.last->steps, (std::vector<std::pair<TNX::IDataStream*, LONG>>{{nullptr, 1}}));
}

TEST_F(PlaybackController, OneTrackGivesTwoEntriesSharingItsSessionUntilBothAreCleaned)
{
    CComPtr<Session> session = AddSession(kTrack1);
    playerfakes::Cameo tile(kTrack1);
    controller->SetEnableKeyFrameModeOnly(true);
    EXPECT_EQ(Get(&tile, kTrack1, kTrack1), session.p);
    EXPECT_EQ(video_.p, session->video.p);
    EXPECT_EQ(audio_.p, session->audio.p);
    // Key frame mode is set once, on the video stream, although two entries were made.
    EXPECT_EQ(session->video->keyFrameModes, (std::vector<LONG>{1}));
    EXPECT_EQ(controller->GetStreamEntryCount(), 2u);
    EXPECT_EQ(session->SinkCount(), 1u); // only the video entry watches the time

    // The audio entry still uses the session, so the session stays in the SDK's list. The time
    // handler belongs to the video entry and goes at once.
    controller->CleanMediaSession(&tile, video_);
    EXPECT_EQ(Sdk().sessions->list.size(), 1u);
    EXPECT_EQ(session->SinkCount(), 0u);
    // With the last entry of the session gone, it leaves the SDK's list and the camera is
    // released, once for both entries.
    controller->CleanMediaSession(&tile, audio_);
    EXPECT_TRUE(Sdk().sessions->list.empty());
    EXPECT_EQ(controller->GetStreamEntryCount(), 0u);
    EXPECT_EQ(sources.released, (std::vector<CameraId>{kTrack1}));
    controller->CleanMediaSession(&tile, audio_); // nothing left: nothing happens
}

TEST_F(PlaybackController, VideoAndAudioOfDifferentTracksComeFromTheirOwnSessions)
{
    CComPtr<Session> first = AddSession(kTrack1), second = AddSession(kTrack2);
    playerfakes::Cameo tile(kTrack1);
    EXPECT_EQ(Get(&tile, kTrack1, kTrack2), first.p);
    EXPECT_EQ(video_.p, first->video.p);
    EXPECT_EQ(audio_.p, second->audio.p);
    EXPECT_EQ(first->SinkCount(), 1u);
    // The second session supplied only audio, and an audio entry advises no time handler.
    EXPECT_EQ(second->SinkCount(), 0u);

    // Without a database for the video the audio still comes, and nothing is returned.
    sources.sessions.erase(kTrack1);
    // A new tile has no entries of its own yet, so its result cannot come from what the first tile
    // fetched.
    playerfakes::Cameo next(kTrack1);
    EXPECT_EQ(Get(&next, kTrack1, kTrack2), nullptr);
    EXPECT_FALSE(video_);
    EXPECT_EQ(audio_.p, second->audio.p);

    // A database that has no session of the track gives nothing for the same track.
    sources.databases[kTrack1] = true;
    // Video and audio name the same track, so both depend on the one missing session and the audio
    // is lost as well.
    EXPECT_EQ(Get(&next, kTrack1, kTrack1), nullptr);
    EXPECT_FALSE(video_);
    EXPECT_FALSE(audio_);
}

TEST_F(PlaybackController, SessionTimesReachEveryObserverWithTheEntrysCamera)
{
    CComPtr<Session> session = AddSession(kTrack1);
    playerfakes::Cameo tile(kTrack1);
    TimeObserver a, b;
    Get(&tile, kTrack1, kTrack1);
    session->FireTime(45000.5);
    // Changes the camera that the video entry reports from now on to stream 3 of the same track.
    // The time fired earlier keeps the plain camera id, as the first item seen shows.
    controller->SetEventStreamTranscoded(&tile, video_);
    session->FireTime(45000.75);
    const CameraId transcoded(kTrack1, 3);
    for (const TimeObserver* o : {&a, &b}) {
        ASSERT_EQ(o->seen.size(), 2u);
        EXPECT_EQ(o->seen[0], std::make_pair(kTrack1, 45000.5));
        EXPECT_EQ(o->seen[1].first, transcoded);
        EXPECT_EQ(o->seen[1].first.GetStream(), 3);
    }
}

TEST_F(PlaybackController, DestroyingTheControllerTakesEveryHandlerOffItsSession)
{
    CComPtr<Session> session = AddSession(kTrack1);
    playerfakes::Cameo tile(kTrack1);
    TimeObserver observer;
    Get(&tile, kTrack1, kTrack1);
    ASSERT_EQ(session->SinkCount(), 1u);
    // The test still holds the session, so its sinks can be counted after the controller is gone.
    controller.reset();
    EXPECT_EQ(session->SinkCount(), 0u);
    session->FireTime(45001.0); // would reach a deleted handler
    EXPECT_TRUE(observer.seen.empty());
}

TEST_F(PlaybackController, AnOverwrittenEntryTakesItsOldHandlerOffTheSession)
{
    CComPtr<Session> session = AddSession(kTrack1);
    playerfakes::Cameo tile(kTrack1);
    TimeObserver observer;
    Get(&tile, kTrack1, kTrack1);
    // The second fetch meets the same keys and replaces both entries. If the replaced handler
    // stayed advised, there would be two sinks and each time would be reported twice.
    Get(&tile, kTrack1, kTrack1); // the same tile and streams again
    EXPECT_EQ(controller->GetStreamEntryCount(), 2u);
    EXPECT_EQ(session->SinkCount(), 1u);
    session->FireTime(45002.0);
    EXPECT_EQ(observer.seen.size(), 1u); // one handler, one report
}

TEST_F(PlaybackController, LiveModeEntersNothingAndSetsTheEncoderByStream)
{
    // Source mode 0 is live: streams come from the camera's video input instead of a media
    // session.
    controller->SetAVSourceMode(0);
    CComPtr<VideoInput> input;
    input.Attach(new VideoInput);
    sources.videoInput = static_cast<TNX::IVideoInput*>(input.p);
    // The camera's stream number and the device's type code go in; encoder and coding are what
    // must be set on the stream, with -1 for left alone.
    struct Case {
        LONG stream;
        int typeCode;
        LONG encoder, coding;
    };
    // Streams 0 and 1 choose encoder 1, stream 2 chooses encoder 2, stream 4 asks for JPEG coding,
    // and 3 and 7 set nothing. Type codes 768 and 769 suppress the choice that streams 2 and 0
    // would otherwise make.
    const Case cases[] = {{0, -1, 1, -1},  {1, 5, 1, -1},   {2, -1, 2, -1},   {4, -1, -1, TNX::ceJPEG},
                          {3, -1, -1, -1}, {7, -1, -1, -1}, {2, 768, -1, -1}, {0, 769, -1, -1}};
    playerfakes::Cameo tile;
    for (const Case& c : cases) {
        // One stream object serves every case, so both values are reset first. Otherwise a case
        // that sets nothing would show the value of the case before it.
        input->stream->encoder = input->stream->coding = -1;
        sources.typeCode = c.typeCode;
        const CameraId live(QStringLiteral("tcp://10.0.0.5"), 2, CameraId::typeVideo, c.stream);
        // A live stream has no session, so null is the normal result here, and success shows in
        // video_ alone.
        EXPECT_EQ(Get(&tile, live, live), nullptr);
        EXPECT_EQ(video_.p, input->stream.p);
        EXPECT_EQ(input->stream->encoder, c.encoder) << c.stream << " " << c.typeCode;
        EXPECT_EQ(input->stream->coding, c.coding) << c.stream << " " << c.typeCode;
    }
    EXPECT_EQ(controller->GetStreamEntryCount(), 0u);
    EXPECT_TRUE(input->stream->keyFrameModes.empty());

    controller->SetAVSourceMode(2); // unknown: no streams
    const CameraId live(QStringLiteral("tcp://10.0.0.5"), 2, CameraId::typeVideo, 0);
    EXPECT_EQ(Get(&tile, live, live), nullptr);
    EXPECT_FALSE(video_);
}

TEST_F(PlaybackController, LiveTimingFailuresStayInsideTheController)
{
    controller->SetAVSourceMode(0);
    CComPtr<VideoInput> input;
    input.Attach(new VideoInput);
    sources.videoInput = static_cast<TNX::IVideoInput*>(input.p);
    // The switch is static and so outlives this controller. It is turned off again at the end so
    // that later tests run without live timing.
    CTNXPlaybackController::SetLiveTimingEnabled(true);
    playerfakes::Cameo tile;
    const CameraId live(QStringLiteral("tcp://10.0.0.5"), 1, CameraId::typeVideo, 0);
    for (HRESULT query : {E_FAIL, S_OK, E_NOINTERFACE}) {
        input->stream->liveQuery = query; // S_OK: its timing receiver then fails
        // Whatever the timing query returns, the failure must not escape as an exception or cost
        // the tile its video stream.
        EXPECT_NO_THROW(Get(&tile, live, live));
        EXPECT_EQ(video_.p, input->stream.p);
    }
    CTNXPlaybackController::SetLiveTimingEnabled(false);
}

TEST_F(PlaybackController, TimeIsZeroWhenTheSdkCannotTellIt)
{
    EXPECT_EQ(controller->GetPlaybackTime(), 0.0); // no picture yet
    Sdk().displayTime = 45003.25;
    EXPECT_EQ(controller->GetPlaybackTime(), 45003.25);
    // The display time is still set, so the zero comes from the failed result and not from an
    // empty time.
    Sdk().displayResult = E_FAIL;
    EXPECT_EQ(controller->GetPlaybackTime(), 0.0);

    controller->SetPlaybackTime(45004.5);
    EXPECT_EQ(Sdk().seeks, (std::vector<DATE>{45004.5}));
    TNX::IPlaybackController* sdk = controller->GetPlaybackController();
    EXPECT_EQ(sdk, static_cast<TNX::IPlaybackController*>(cls.last.p));
    // The getter hands out a reference of its own, which the caller has to release.
    sdk->Release();
}

// The play mode and current time go in; plays and seeks are the exact calls expected, empty where
// the guard must stay quiet.
struct RangeCase {
    int mode;
    DATE time;
    std::vector<LONG> plays;
    std::vector<DATE> seeks;
};
class RangeGuard : public PlaybackController, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeGuard, HoldsPlayInsideTheRecordingAndLeavesAnUnknownTimeAlone)
{
    const RangeCase c = GetParam();
    controller->SetPlayMode(c.mode);
    // SetPlayMode has already called Play, and only the guard's own calls are to be compared.
    Sdk().plays.clear();
    controller->KeepInRange(c.time, 45000.0, 45001.0);
    EXPECT_EQ(Sdk().plays, c.plays);
    EXPECT_EQ(Sdk().seeks, c.seeks);
}

// A time of 0.0 means unknown and causes no call. At 44999.5, before the start, reverse play is
// paused and set to 45000.0, while forward play is only set there because it moves into the
// recording by itself. Past the end the roles are swapped: at 45001.5 forward play is paused and
// reverse play is only moved to 45001.0.
INSTANTIATE_TEST_SUITE_P(Table, RangeGuard,
                         ::testing::Values(RangeCase{6, 0.0, {}, {}}, RangeCase{5, 0.0, {}, {}},
                                           RangeCase{6, 44999.5, {0}, {45000.0}}, RangeCase{5, 44999.5, {}, {45000.0}},
                                           RangeCase{5, 45001.5, {0}, {45001.0}}, RangeCase{6, 45001.5, {}, {45001.0}},
                                           RangeCase{5, 45000.5, {}, {}}));

TEST_F(PlaybackController, RangeGuardDoesNothingWithoutARange)
{
    controller->SetPlayMode(PlayModeReverse);
    Sdk().plays.clear();
    // Start and end are equal, which counts as no range. With a real range, reverse play at a time
    // before the start would be paused and moved.
    controller->KeepInRange(44000.0, 45000.0, 45000.0);
    EXPECT_TRUE(Sdk().plays.empty());
    EXPECT_TRUE(Sdk().seeks.empty());
}

TEST_F(PlaybackController, CleaningAllSessionsEmptiesTheSdkListButKeepsTheTable)
{
    AddSession(kTrack1);
    AddSession(kTrack2);
    playerfakes::Cameo tile(kTrack1);
    Get(&tile, kTrack1, kTrack1);
    controller->CleanMediaSessions();
    EXPECT_TRUE(Sdk().sessions->list.empty());
    // The two entries are the tile's video and audio. The second session was never fetched, so it
    // was only in the SDK's list.
    EXPECT_EQ(controller->GetStreamEntryCount(), 2u);
}

// The last session of a camera going: the camera's connected device lets go, at the simulated
// recording device, of the media database it held for the camera's number since before its
// connection, when that recording device keeps cameras for the viewer (an intermediate device,
// or a recording manager over HTTP or HTTPS).
TEST_F(PlaybackController, TheLastSessionOfACameraReleasesItAtARecordingDeviceThatKeepsIt)
{
    const QString recorderHost = QStringLiteral("10.8.0.9"), cameraHost = QStringLiteral("10.8.0.1");
    // Type 784 releases over tcp, while 248, 249 and 252 do so only over HTTP or HTTPS, with the
    // scheme's case ignored. Types 1536 and 22 never do in this table. In the last row camera 2 is
    // played, so the database held under number 1 must stay.
    const struct {
        int type;
        const char* scheme;
        int number; // of the camera played; the device holds its object under 1
        bool released;
    } cases[] = {
        {784, "tcp", 1, true},    {248, "http", 1, true}, {249, "HTTPS", 1, true},
        {252, "http", 1, true},   {248, "tcp", 1, false}, {252, "rtsp", 1, false},
        {1536, "http", 1, false}, {22, "http", 1, false}, {248, "http", 2, false},
    };
    // Passes the release on to the program's own sources, which reach the camera's device through
    // the global device manager.
    sources.systemRelease = true;
    CDeviceLayer layer;
    // The device layer is global and the new one is a local object, so the old one is kept and put
    // back before this one goes.
    IDeviceLayer* savedLayer = GetDeviceLayer();
    SetDeviceLayer(&layer);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.scheme << " camera " << c.number);
        TNX::Net::DeviceSpec spec;
        spec.type = c.type;
        spec.mediaDatabase = true;
        TNX::Net::AddDevice(recorderHost, spec);
        const QString recorderUrl = QString::fromLatin1(c.scheme) + QStringLiteral("://") + recorderHost;
        CSystemDevice recorder(nullptr, CUri(recorderUrl), {}, QStringLiteral("Recorder"), {}, c.type);
        CSystemDevice camera(nullptr, CUri(QStringLiteral("tcp://") + cameraHost), {}, QStringLiteral("Encoder"), {},
                             22);
        // Links the camera to the recorder by key. The device made for the camera later resolves
        // this to its recording device, which the assertion below confirms before the real check
        // starts.
        camera.SetManagingDevice(recorder.GetKey());
        DeviceManagerModel model;
        // The lambda hands out pointers to locals of this round, so the manager must be destroyed
        // before the round ends.
        model.devices = [&] { return std::vector<IDevice*>{&camera, &recorder}; };
        model.hasCurrentUser = [] { return true; };
        model.userMayUseDevice = [](const QString&) { return true; };
        auto manager = std::make_unique<CDeviceManager>(model);
        SetDeviceManager(manager.get());
        manager->CreateDevices();
        auto* device = dynamic_cast<CDevice*>(manager->FindDevice(camera.GetPath()));
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->GetRecordingDevice(), &recorder);

        // The recording device's database, held by the camera's device alone.
        CComPtr<TNX::IOpenDeviceConnect> connect;
        ASSERT_EQ(TNX::Net::CreateEncoderProxy(&connect.p), S_OK);
        CComPtr<TNX::IDeviceProxy> proxy;
        TNX::ConnectResultEnum result = TNX::creConnectionFailure;
        ASSERT_EQ(connect->Connect(CComBSTR(recorderUrl), 1000, &result, &proxy.p), S_OK);
        CComPtr<TNX::IMediaDatabase> database;
        ASSERT_EQ(proxy->get_MediaDatabase(&database.p), S_OK);
        ASSERT_TRUE(database);
        // The device takes its own hold on the database. The local references are then dropped and
        // the proxy disconnected, so the count of 1 below can only come from the device.
        device->AttachTrackDatabase(1, database);
        database.Release();
        proxy->Disconnect();
        proxy.Release();
        connect.Release();
        ASSERT_EQ(TNX::Net::HeldMediaDatabases(recorderHost), 1);

        const CameraId played(camera.GetPath(), c.number, CameraId::typeVideo, 0);
        // Without audio the tile has just a video entry, so a single clean is already the last one
        // for the camera.
        AddSession(played, false);
        playerfakes::Cameo tile(played);
        Get(&tile, played, played);
        controller->CleanMediaSession(&tile, video_);
        EXPECT_EQ(TNX::Net::HeldMediaDatabases(recorderHost), c.released ? 0 : 1);
        // The device's own view has to match the recorder's count: the database is pending exactly
        // as long as it is still held.
        EXPECT_EQ(device->HasPendingTrackDatabase(), !c.released);

        // Destroying the manager ends the device's hold in the cases without a release too, so no
        // database carries over into the next round.
        manager.reset();
        EXPECT_EQ(TNX::Net::HeldMediaDatabases(recorderHost), 0);
        sources.sessions.clear();
        TNX::Net::ClearDevices();
    }
    SetDeviceLayer(savedLayer);
    DeleteFacade();
}

TEST(PlaybackControllerWithoutSdk, EveryOperationDoesNothing)
{
    playerfakes::ControllerClass cls;
    // Set before the controller is built, because the controller asks for its SDK object during
    // construction.
    cls.fail = true;
    Sources sources;
    CTNXPlaybackController controller(nullptr, 1, &sources);
    controller.SetPlayMode(PlayModeForward);
    controller.SetPlaybackSpeed(3);
    controller.SetPlaybackTime(45000.0);
    controller.CleanMediaSessions();
    EXPECT_EQ(controller.GetPlaybackTime(), 0.0);
    EXPECT_EQ(controller.GetPlaybackController(), nullptr);
    // The speed is kept in the controller itself, so it is stored even though there is no SDK
    // object to send it to.
    EXPECT_EQ(controller.GetPlaybackSpeed(), 3);
}

} // namespace
