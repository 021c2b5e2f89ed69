// A tile showing a live camera of a simulated encoder: the device is connected through the
// device manager by "Yra.Hesk.DeviceProxy", the tile takes the camera's live stream from the
// encoder's own video input, and that stream plays the media fixture's clip.qzt in a loop with
// live times. Every picture shown is one of ffmpeg's decode of the clip; a lost connection
// turns the tile into its lost state and the stream goes.
#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <set>

#include "cameotest.h"
#include "netdevice/netdevice.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/systemdevice.h"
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

DATE Now()
{
    return 25569.0 + static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0;
}

// The tile's sources: the camera's live stream comes from the connected encoder's own input.
struct EncoderSources final : ICameoSources, IPlaybackSources {
    CDeviceManager* manager = nullptr;
    CSystemDevice* record = nullptr;
    CComPtr<TNX::IVideoInput> input;

    ::ISDKMediaDatabase* FindMediaFile(const QString&) override { return nullptr; }
    ISDKDeviceProxy* FindDeviceProxy(const QString& device) override { return manager->FindDevice(device); }
    IDevice* FindSystemDevice(const QString& device) override
    {
        return record && device == record->GetPath() ? record : nullptr;
    }
    QString GetCameraName(const CameraId&) override { return {}; }
    void AttachDeviceConnectionObserver(IDeviceConnectionEvents* o) override { manager->AttachObserver(o); }
    void DetachDeviceConnectionObserver(IDeviceConnectionEvents* o) override { manager->DetachObserver(o); }
    IPlaybackSources* GetPlaybackSources() override { return this; }
    int GetPlayerKind(CWnd*) override { return 1; }

    bool HasMediaDatabase(const CameraId&) override { return false; }
    TNX::IMediaSession* GetMediaSession(const CameraId&, TNX::IPlaybackController*) override { return nullptr; }
    // The SDK input of the camera, as the device's video input object holds it.
    IUnknown* GetVideoInput(const CameraId& camera) override
    {
        input.Release();
        ISDKDeviceProxy* device = manager->FindDevice(camera.DeviceText());
        if (!device || device->GetConnectionState() != TNX::creInitialized)
            return nullptr;
        CComPtr<IUnknown> unk;
        unk.Attach(device->GetIUnknown());
        CComPtr<TNX::IDeviceProxy> proxy;
        CComPtr<TNX::IVideoInputs> inputs;
        if (!unk || FAILED(unk->QueryInterface(vt::uuidof<TNX::IDeviceProxy>(), reinterpret_cast<void**>(&proxy.p))) ||
            FAILED(proxy->get_VideoInputs(&inputs.p)))
            return nullptr;
        inputs->get_Item(CComVariant(static_cast<short>(camera.GetNumber())), &input.p);
        return input ? static_cast<IUnknown*>(static_cast<IDispatch*>(input.p)) : nullptr;
    }
    IUnknown* GetAudioInput(const CameraId&) override { return nullptr; }
    int GetDeviceTypeCode(const CameraId&) override { return kEncoderType; }
};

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

    LiveEncoderTile()
        : record(nullptr, CUri(QStringLiteral("tcp://") + kHost), {}, QStringLiteral("Encoder"), {}, kEncoderType)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
        ASSERT_EQ(s_frames->size(), static_cast<std::size_t>(kClipPictures));
        ASSERT_TRUE(QFile::exists(Media("clip.qzt")));

        // The encoder family's adapter is not what this test is about: without one installed,
        // the plain adapter serves the encoder.
        m_makers = GetDeviceAdapterMakers();
        if (!m_makers.hesk) {
            DeviceAdapterMakers makers = m_makers;
            makers.hesk = [](IDevice*, TNX::IDeviceProxy* proxy, ISDKDeviceProxy*) -> IDeviceProxy* {
                return new CDeviceProxy(proxy);
            };
            SetDeviceAdapterMakers(makers);
        }

        TNX::Net::DeviceSpec spec;
        spec.type = kEncoderType;
        spec.name = QStringLiteral("Encoder");
        spec.videoInputs = 1;
        spec.inputs.resize(1);
        spec.inputs[0].name = QStringLiteral("Gate");
        spec.inputs[0].archive = Media("clip.qzt");
        TNX::Net::AddDevice(kHost, spec);

        record.SetItemCount(kKindVideoInput, 1);
        record.SetItemName(kKindVideoInput, 1, QStringLiteral("Gate"));
        DeviceManagerModel model;
        model.devices = [this] { return std::vector<IDevice*>{&record}; };
        model.hasCurrentUser = [] { return true; };
        model.userMayUseDevice = [](const QString&) { return true; };
        manager = std::make_unique<CDeviceManager>(model);
        SetDeviceManager(manager.get());
        manager->CreateDevices();
        sources.manager = manager.get();
        sources.record = &record;
        camera = CameraId(record.GetPath(), 1, CameraId::typeVideo, 0);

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
        manager.reset();
        DeleteDeviceConnector();
        sources.input.Release();
        TNX::Net::ClearDevices();
        SetDeviceAdapterMakers(m_makers);
        guitest::Drain();
        vt::testing::PumpPending();
    }

    int State() { return manager->FindDevice(record.GetPath())->GetConnectionState(); }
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
    DeviceAdapterMakers m_makers;
    CSystemDevice record;
    std::unique_ptr<CDeviceManager> manager;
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

    // Live times: the picture on display is of the moment (a second allows for a slow machine's
    // decoder start and the grab).
    const DATE first = ShownTime(*tile);
    EXPECT_LT(std::abs(first - Now()) * 86400.0, 1.5);

    // Every picture shown is one of the clip's (ffmpeg's decode within the tolerance), they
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
    EXPECT_LT(std::abs(ShownTime(*tile) - Now()) * 86400.0, 1.5);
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

} // namespace
