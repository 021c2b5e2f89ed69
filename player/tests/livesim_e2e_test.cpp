// A tile showing a live camera of a simulated encoder: the device is connected through the
// device manager by "Yra.Hesk.DeviceProxy", the tile takes the camera's live stream from the
// encoder's own video input, and that stream plays the media fixture's clip.qzt in a loop with
// live times. Every picture shown is one of ffmpeg's decode of the clip; a lost connection
// turns the tile into its lost state and the stream goes.
#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <set>
#include <thread>

#include "cameotest.h"
#include "core/time64.h"
#include "netdevice/netdevice.h"
#include "playback/consumer.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/systemdevice.h"
#include "sdkaccess/videoinput.h"
#include "tarnix/io.h"
#include "tarnix/playback.h"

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

class LiveEncoderTile : public ::testing::Test {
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

        controller = std::make_unique<CTNXPlaybackController>(nullptr, 0, &sources);
        ASSERT_TRUE(player.CreateEx(0, nullptr, u"Player", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
        tile = std::make_unique<CTNXCameoWindow>(&player, 1, controller.get(), kScheme, &sources);
        tile->MoveWindow(RECT{20, 10, 20 + kWidth, 10 + kHeight});
        tile->ShowWindow(SW_SHOW);
        ASSERT_TRUE(guitest::Show(player.GetSafeHwnd()));
    }
    void TearDown() override
    {
        tile.reset();
        controller.reset();
        if (player.GetSafeHwnd())
            player.DestroyWindow();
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
    std::unique_ptr<CTNXPlaybackController> controller;
    Player player;
    std::unique_ptr<CTNXCameoWindow> tile;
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
        encoder.Open(sources);
        camera = encoder.Camera();

        controller = std::make_unique<CTNXPlaybackController>(nullptr, 0);
        ASSERT_TRUE(player.CreateEx(0, nullptr, u"Player", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
        tile = std::make_unique<CTNXCameoWindow>(&player, 1, controller.get(), kScheme);
        tile->MoveWindow(RECT{20, 10, 20 + kWidth, 10 + kHeight});
        tile->ShowWindow(SW_SHOW);
        ASSERT_TRUE(guitest::Show(player.GetSafeHwnd()));
    }
    void TearDown() override
    {
        LiveEncoderTile::TearDown();
        SetDeviceLayer(m_savedLayer);
        SetDeviceIoMakers(m_savedIo);
    }
    // The encoder placed again, answering connections with `result`.
    void PlaceAnswering(TNX::ConnectResultEnum result)
    {
        TNX::Net::DeviceSpec spec;
        spec.type = SimulatedEncoder::kType;
        spec.name = QStringLiteral("Encoder");
        spec.videoInputs = 1;
        spec.inputs = {SimulatedEncoder::Gate()};
        spec.connectResult = result;
        TNX::Net::AddDevice(kHost, spec);
    }

    CDeviceLayer m_layer;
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

    // Lost in the middle of the stream: the tile says so and lets the stream go, at once.
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, TNX::creConnectionLost));
    EXPECT_FALSE(tile->IsPlaying());
    EXPECT_FALSE(::IsWindowVisible(tile->GetHostWindow()));
    EXPECT_EQ(tile->GetMessageText(), QStringLiteral("Connection to Gate was lost"));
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

// A device that refuses the connection leaves the tile without video and with the reason.
TEST_F(SystemLiveTile, ADeviceThatRefusesIsReportedInTheTileWithoutAStream)
{
    const struct {
        TNX::ConnectResultEnum result;
        const char* text;
    } cases[] = {
        {TNX::creConnectionFailure, "Connecting to Gate failed"},
        {TNX::creInvalidCredentials, "Connecting to Gate failed due to invalid access data"},
        {TNX::creTimedOut, "Connecting to Gate timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        tile->SetCamera(CameraId());
        PlaceAnswering(c.result);
        tile->SetCamera(camera);
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return State() == c.result; }, 20));
        vt::testing::PumpFor(std::chrono::milliseconds(200));
        EXPECT_EQ(tile->GetMessageText(), QString::fromLatin1(c.text));
        EXPECT_FALSE(tile->IsPlaying());
        EXPECT_EQ(TNX::Net::OpenLiveStreams(kHost, 1), 0);
    }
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
