// A live camera whose stream can steer it, shown in a player's tile: the user's clicks, wheel and
// joystick reach the stream's camera controller or the digital zoom as the user's rights allow,
// presets and auxiliary commands reach the controller, a dewarped view reaches the stream's
// dewarp control and changes the picture, and the camera's image settings reach the control.
// The camera is a simulated network device whose feed is the clip held at one picture; the video
// control is the SDK's own, with the stream's controls the test gives it (ptzfakes.h).
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <QCoreApplication>
#include <QWidget>

#include "cameotest.h"
#include "connector/plugins.h"
#include "model/user.h"
#include "netdevice/inputs.h"
#include "netdevice/netdevice.h"
#include "platform/com/dispatch.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/resource.h"
#include "platform/ui/winuser.h"
#include "player/cameooverlays.h"
#include "player/playerwnd.h"
#include "player/playmode.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "testsupport/plugins.h"
#include "view/tnxview.h"

#include "fakecameo.h"
#include "ptzfakes.h"

namespace {

using namespace cameotest;
using ptzfakes::Call;
using Calls = std::vector<std::string>;

const QString kHost = QStringLiteral("10.7.4.1");
const QString kTranscoderHost = QStringLiteral("10.7.4.3");
constexpr int kFrame = 12;

struct PtzSources final : CameraSources {
    CSystemDevice* record = nullptr;
    ptzfakes::Input* videoInput = nullptr;
    IUser* user = nullptr;

    PtzSources() { playerKind = -1; }
    ISDKVideoInput* FindCamera(const CameraId& camera) override
    {
        return record && camera.DeviceText() == record->GetPath() && camera.GetNumber() == 1 ? videoInput : nullptr;
    }
    IUser* GetCurrentUser() override { return user; }
};

struct ViewKinds : ISDKCameoEvents {
    std::vector<int> kinds;
    void OnViewTypeChanged(UINT, int kind) override { kinds.push_back(kind); }
};

class PtzTile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static void TearDownTestSuite() { TNX::ShutdownPluginCores(); }

    PtzTile()
        : record(nullptr, CUri(QStringLiteral("fenwo://") + kHost), {}, QStringLiteral("Yard"), {}, 0x300),
          transcoder(nullptr, CUri(QStringLiteral("fenwo://") + kTranscoderHost), {}, QStringLiteral("Hub"), {}, 0x300),
          user(7, QStringLiteral("operator"), {}, 0),
          settings(nullptr, QStringLiteral("profile"), record.GetPath(), QStringLiteral("1"), {}, false)
    {
    }

    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_NO_FATAL_FAILURE(clip.Open());
        // The camera's feed: the clip held at one picture.
        ASSERT_NO_FATAL_FAILURE(OpenFeed(clip, archive, feedKey, feed, sdkInput));

        record.SetItemCount(kKindVideoInput, 1);
        TNX::Net::DeviceSpec spec;
        spec.type = 0x300;
        spec.videoInputs = 1;
        spec.connectResult = TNX::creInitialized;
        TNX::Net::AddDevice(kHost, spec);
        manager = ManageDevices(sources, {&record, &transcoder});
        sources.record = &record;
        sources.input = sdkInput;
        sources.videoInput = &input;
        input.settings = &settings;
        camera = CameraId(record.GetPath(), 1, CameraId::typeVideo, 0);
        Allow(kRightView | kRightControl | kRightPosition);
        sources.user = &user;
    }
    void TearDown() override
    {
        if (tile)
            tile->DetachObserver(&kinds);
        tile = nullptr;
        standalone.reset();
        sources.transcodedSession.Release();
        hosted.Close();
        if (plain.GetSafeHwnd())
            plain.DestroyWindow();
        standaloneController.reset();
        manager.reset();
        DeleteDeviceConnector();
        TNX::Net::ClearDevices();
        sdkInput.Release();
        feed.reset();
        clip.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    void Allow(int rights) { user.SetRights(kKindVideoInput, camera, rights); }

    // The camera in the player's tile, once its stream has told what it can do.
    void ShowInPlayer()
    {
        ASSERT_NO_FATAL_FAILURE(hosted.Open(environment, sources, CRect(0, 0, 320, 240)));
        hosted.player->SetAVSourceMode(0);
        ASSERT_TRUE(hosted.player->AssignCamera(camera));
        tile = dynamic_cast<CTNXCameoWindow*>(hosted.player->GetCameo(1));
        ASSERT_TRUE(tile);
        CameraId shown;
        tile->GetCamera(&shown);
        ASSERT_EQ(shown, camera);
        tile->AttachObserver(&kinds);
        ASSERT_NO_FATAL_FAILURE(WaitForStream());
    }
    // The camera in a tile of the clip's size on its own.
    void ShowAlone(const std::function<void()>& beforeStream = {})
    {
        ASSERT_TRUE(plain.CreateEx(0, nullptr, u"Player", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
        standaloneController = std::make_unique<CTNXPlaybackController>(nullptr, 0, &sources);
        standalone = std::make_unique<CTNXCameoWindow>(&plain, 1, standaloneController.get(), kScheme, &sources);
        tile = standalone.get();
        tile->AttachObserver(&kinds);
        tile->MoveWindow(RECT{20, 10, 20 + kWidth, 10 + kHeight});
        tile->ShowWindow(SW_SHOW);
        ASSERT_TRUE(guitest::Show(plain.GetSafeHwnd()));
        tile->SetCamera(camera);
        if (beforeStream)
            beforeStream();
        ASSERT_NO_FATAL_FAILURE(WaitForStream());
    }
    void WaitForStream()
    {
        ASSERT_TRUE(vt::testing::PumpUntil(
            [&] { return manager->FindDevice(record.GetPath())->GetConnectionState() == TNX::creInitialized; }, 20));
        Hold();
        ASSERT_TRUE(guitest::WaitFor([&] { return tile->GetViewKind() != 0 || !kinds.kinds.empty(); },
                                     std::chrono::seconds(20)));
        ASSERT_TRUE(guitest::WaitFor([&] { return tile->IsPlaying(); }, std::chrono::seconds(20)));
    }
    // The feed holds at one picture (12 the first time), another each time, so that whoever
    // attached since is shown one.
    void Hold()
    {
        feed->SetPlayMode(PlayModePause);
        feed->SetPlaybackTime(clip.start + (kFrame + m_holds++ % 2) * 0.04 * kSecond + 0.001 * kSecond);
    }
    int m_holds = 0;
    ptzfakes::Cameo& Control() const
    {
        CComPtr<IUnknown> unk;
        unk.Attach(tile->GetControl());
        CComPtr<TNX::ICameo> cameo;
        unk->QueryInterface(&cameo.p);
        return *dynamic_cast<ptzfakes::Cameo*>(cameo.p);
    }
    // The tile's control with the reference the tile hands out, let go of after the statement.
    CComPtr<IUnknown> ControlUnknown() const
    {
        CComPtr<IUnknown> unk;
        unk.Attach(tile->GetControl());
        return unk;
    }
    HWND Site() const { return AtlAxGetSite(tile->GetHostWindow()); }
    HWND PlayerWindow() const { return hosted.player->GetSafeHwnd(); }
    QPoint SitePoint(double fx, double fy) const
    {
        RECT r{};
        ::GetClientRect(Site(), &r);
        return QPoint(static_cast<int>(r.right * fx), static_cast<int>(r.bottom * fy));
    }
    Calls& Controls() { return controls.controls.calls; }
    void Joystick(int pan, int tilt, int zoom)
    {
        static const UINT message = ::RegisterWindowMessage(u"WM_JOYSTICKROTATION");
        ::SendMessage(
            PlayerWindow(), message, static_cast<WPARAM>(zoom),
            MAKELPARAM(static_cast<WORD>(static_cast<short>(pan)), static_cast<WORD>(static_cast<short>(tilt))));
    }

    static HRESULT s_registered;
    Clip clip;
    ArchiveSources archive;
    playerfakes::Cameo feedKey;
    std::unique_ptr<CTNXPlaybackController> feed;
    CComPtr<CameraInput> sdkInput;
    CSystemDevice record, transcoder;
    CSystemUser user;
    CSystemUserVideoInputSettings settings;
    ptzfakes::Input input;
    std::unique_ptr<CDeviceManager> manager;
    PtzSources sources;
    CameraId camera;
    ptzfakes::StreamControls controls;
    ptzfakes::CameoClass cameoClass{controls};
    ArchiveEnvironment environment;
    HostedPlayer hosted;
    CWnd plain;
    std::unique_ptr<CTNXPlaybackController> standaloneController;
    std::unique_ptr<CTNXCameoWindow> standalone;
    CTNXCameoWindow* tile = nullptr;
    ViewKinds kinds;
};
HRESULT PtzTile::s_registered = E_FAIL;

TEST_F(PtzTile, TheUsersMouseAndJoystickSteerTheCameraAndPresetsReachIt)
{
    ASSERT_NO_FATAL_FAILURE(ShowInPlayer());
    // A controller that can do everything: the tile steers the camera, shown by the dome.
    EXPECT_EQ(tile->GetViewKind(), 2);
    EXPECT_EQ(kinds.kinds, std::vector<int>{2});
    EXPECT_TRUE(tile->CanPTZ());
    EXPECT_TRUE(tile->CanPTZDirect());
    EXPECT_TRUE(tile->CanPTZExtended());
    EXPECT_EQ(tile->GetOverlays()->dragPoint->GetNormalId(), kPictureDome);
    EXPECT_EQ(tile->GetTrackMode(), 1);
    Controls().clear();

    // A click on the inactive tile's video activates it; around the press the control leaves
    // tracking, and takes it up again on the release.
    tile->SetActive(false);
    ptzfakes::Cameo& control = Control();
    control.trackModes.clear();
    guitest::Click(Site(), SitePoint(0.5, 0.5));
    ASSERT_TRUE(guitest::WaitFor([&] { return hosted.player->GetActiveCameoNumber() == 1; }));
    ASSERT_FALSE(control.trackModes.empty());
    EXPECT_EQ(control.trackModes.front(), 0);
    EXPECT_EQ(control.trackModes.back(), 1);
    tile->SetActive(true);

    // The wheel over a camera that is steered does not magnify the picture.
    guitest::Wheel(Site(), SitePoint(0.5, 0.5), 120);
    guitest::Wheel(Site(), SitePoint(0.5, 0.5), 120);
    guitest::Drain();
    EXPECT_EQ(tile->GetDigitalZoomFactor(), 1.0f);

    // The joystick moves the camera: pan and tilt by six, zoom by fourteen; the centre stops it.
    Joystick(3, -1, 2);
    Joystick(0, 0, 0);
    // The keypad's joystick moves it unscaled.
    // Bytes 0, 1 and 2 of wParam: pan 5, tilt -2, zoom 1.
    ::SendMessage(PlayerWindow(), WM_APP + 0x101, static_cast<WPARAM>(0x01FE05), 1);
    // Leaving the tile stops a moving camera.
    tile->SetActive(false);
    tile->SetActive(true);
    // Presets through the player.
    hosted.player->GotoCameoPreset(1, 4);
    hosted.player->SetCameoPreset(1, 7);
    const Calls expected{"PTZ 18 -6 28 1", "PTZ 0 0 0 1", "PTZ 5 -2 1 1", "PTZ 0 0 0 1", "GotoPreset 4", "SetPreset 7"};
    EXPECT_EQ(Controls(), expected);
    EXPECT_EQ(tile->GetDigitalZoomFactor(), 1.0f);

    // A player closed while the camera moves stops it.
    Controls().clear();
    Joystick(2, 0, 0);
    tile->DetachObserver(&kinds);
    tile = nullptr;
    hosted.Close();
    EXPECT_EQ(Controls(), (Calls{"PTZ 12 0 0 1", "PTZ 0 0 0 1"}));
    // Nor does the camera's settings object tell the tiles that are gone.
    controls.image.Clear();
    settings.SetBrightness(0.1, 0, 0);
    EXPECT_TRUE(controls.image.calls.empty());
}

// A camera the user may not steer whose input reports its extended state shows the special
// picture in the title bar; the drag point, which has no shape of it, keeps its picture without
// the outline.
TEST_F(PtzTile, AnInputInItsExtendedStateShowsTheSpecialPicture)
{
    struct Case {
        bool extended;
        UINT picture;
    };
    for (const Case& c : {Case{false, kPictureBox}, Case{true, kPictureSpecial}}) {
        SCOPED_TRACE(c.extended);
        Allow(kRightView);
        input.extended = c.extended;
        ASSERT_NO_FATAL_FAILURE(ShowInPlayer());
        ASSERT_FALSE(tile->CanPTZ());
        CCameoOverlaySet* overlays = tile->GetOverlays();
        ASSERT_TRUE(overlays);
        const QImage* shown = vt::ui::BitmapPixels(overlays->titleBar->m_camera.GetCurrentPicture());
        ASSERT_TRUE(shown);
        EXPECT_TRUE(guitest::SameImage(*shown, vt::LoadResourceBitmap(c.picture)));
        EXPECT_EQ(overlays->dragPoint->GetNormalId(), kPictureBox);
        QWidget* point = vt::ui::WidgetOf(overlays->dragPoint->GetSafeHwnd());
        ASSERT_TRUE(point);
        EXPECT_EQ(point->mask().isEmpty(), c.extended);
        tile->DetachObserver(&kinds);
        tile = nullptr;
        hosted.Close();
    }
}

TEST_F(PtzTile, TheUsersRightsDecideWhatTheTileMayDoWithTheCamera)
{
    struct Case {
        int rights;
        bool ptz, extended;
        Calls calls;
    };
    const Case cases[] = {
        {kRightView, false, false, {}},
        {kRightView | kRightControl, true, false, {"PTZ 6 0 0 1", "GotoPreset 2", "Iris 5"}},
        {kRightView | kRightControl | kRightPosition,
         true,
         true,
         {"PTZ 6 0 0 1", "GotoPreset 2", "SetPreset 3", "Iris 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rights);
        Allow(c.rights);
        ASSERT_NO_FATAL_FAILURE(ShowInPlayer());
        EXPECT_EQ(tile->CanPTZ(), c.ptz);
        EXPECT_EQ(tile->CanPTZDirect(), c.ptz);
        EXPECT_EQ(tile->CanPTZExtended(), c.extended);
        EXPECT_EQ(tile->GetOverlays()->dragPoint->GetNormalId(), c.ptz ? kPictureDome : kPictureBox);
        Controls().clear();
        Joystick(1, 0, 0);
        tile->SendPTZCommand(0, 0); // stop what the joystick started
        hosted.player->GotoCameoPreset(1, 2);
        hosted.player->SetCameoPreset(1, 3);
        tile->SendPTZCommand(0x200, 5);
        // The stop after a movement the right allowed.
        Calls expected = c.calls;
        if (c.ptz)
            expected.insert(expected.begin() + 1, "PTZ 0 0 0 1");
        EXPECT_EQ(Controls(), expected);
        // Without the right the joystick and the wheel zoom the picture instead.
        Joystick(0, 0, 0);
        if (!c.ptz) {
            guitest::Click(Site(), SitePoint(0.5, 0.5));
            guitest::Wheel(Site(), SitePoint(0.5, 0.5), 120);
            guitest::Wheel(Site(), SitePoint(0.5, 0.5), 120);
            EXPECT_TRUE(guitest::WaitFor([&] { return tile->GetDigitalZoomFactor() > 1.0f; }));
        }
        tile->DetachObserver(&kinds);
        tile = nullptr;
        hosted.Close();
        kinds.kinds.clear();
    }
}

TEST_F(PtzTile, PanTiltZoomFocusAndIrisCommandsRunOneAtATimeUntilStopped)
{
    ASSERT_NO_FATAL_FAILURE(ShowAlone());
    struct Step {
        int command, speed;
        Calls calls;
    };
    const Step steps[] = {
        {0x001, 4, {"PTZ 4 0 0 1"}},
        {0x002, 4, {}}, // a second movement waits for the stop
        {0x040, 3, {"Focus 3"}},
        {0x200, 2, {"Iris 2"}},
        {0x100, 2, {}},
        {0, 0, {"PTZ 0 0 0 1", "Iris 0", "Focus 0"}},
        {0, 0, {}}, // nothing runs
        {0x002, 4, {"PTZ -4 0 0 1"}},
        {0, 0, {"PTZ 0 0 0 1"}},
        {0x004, 7, {"PTZ 0 -7 0 1"}},
        {0, 0, {"PTZ 0 0 0 1"}},
        {0x008, 7, {"PTZ 0 7 0 1"}},
        {0, 0, {"PTZ 0 0 0 1"}},
        {0x010, 9, {"PTZ 0 0 -9 1"}},
        {0, 0, {"PTZ 0 0 0 1"}},
        {0x020, 9, {"PTZ 0 0 9 1"}},
        {0, 0, {"PTZ 0 0 0 1"}},
        {0x080, 1, {"Focus -1"}},
        {0, 0, {"Focus 0"}},
        {0x100, 6, {"Iris -6"}},
        {0, 0, {"Iris 0"}},
        {0x400, 6, {}}, // no such command
        {0x001, 0x18000, {"PTZ -32768 0 0 1"}}, // the speed is a 16-bit value
        {0x002, -32768, {}},
        {0, 0, {"PTZ 0 0 0 1"}},
        {0x002, -32768, {"PTZ 32768 0 0 1"}},
        {0, 0, {"PTZ 0 0 0 1"}},
    };
    ASSERT_TRUE(tile->CanPTZ());
    for (const Step& s : steps) {
        Controls().clear();
        tile->SendPTZCommand(s.command, s.speed);
        EXPECT_EQ(Controls(), s.calls) << std::hex << s.command << std::dec << " " << s.speed;
    }
    // MovePTZ moves and stops in one call.
    Controls().clear();
    tile->MovePTZ(1, 2, 3);
    tile->MovePTZ(0, 0, 0);
    EXPECT_EQ(Controls(), (Calls{"PTZ 1 2 3 1", "PTZ 0 0 0 1"}));
}

TEST_F(PtzTile, AuxiliaryCommandsGoThroughTheThirdVersionOrTheCommandCollection)
{
    struct Case {
        bool third;
        HRESULT send;
        QChar protocol;
        int command;
        bool on;
        Calls calls;
    };
    const Case cases[] = {
        {true, S_OK, QChar(), 5, true, {"SendCommand 5 1"}},
        {true, S_OK, QChar(), 5, false, {"SendCommand 5 0"}},
        {true, E_FAIL, QChar(), 7, true, {"SendCommand 7 1", "Item 7", "Activate 7 1"}},
        {false, S_OK, QChar(), 8, false, {"Item 8", "Activate 8 0"}},
        {true, S_OK, u'R', 150, true, {"SendCommand 350 1"}},
        {true, S_OK, u'M', 100, true, {"SendCommand 300 1"}},
        {true, S_OK, u'R', 99, true, {"SendCommand 99 1"}},
        {true, S_OK, u'P', 150, true, {"SendCommand 150 1"}},
        {false, S_OK, u'R', 32700, true, {}}, // 32900 names no 16-bit command
    };
    ASSERT_NO_FATAL_FAILURE(ShowAlone());
    for (const Case& c : cases) {
        controls.controller->third = c.third;
        controls.controller->sendResult = c.send;
        input.protocol = c.protocol;
        // The third version is looked for with the stream's controls.
        FireOnControl(ControlUnknown(), TNX::_ICameoEvents::Dispid::VideoStatus,
                      {CComVariant(0x0B), CComVariant(1), CComVariant(0)});
        Controls().clear();
        tile->Aux(c.command, c.on);
        EXPECT_EQ(Controls(), c.calls) << c.command << " " << c.third;
    }
    // No control right, no command.
    Allow(kRightView);
    FireOnControl(ControlUnknown(), TNX::_ICameoEvents::Dispid::VideoStatus,
                  {CComVariant(0x0B), CComVariant(1), CComVariant(0)});
    Controls().clear();
    tile->Aux(5, true);
    EXPECT_TRUE(Controls().empty());
}

TEST_F(PtzTile, ACameraThatCannotDoEverythingIsNotSteeredByTheTile)
{
    struct Case {
        SHORT capabilities;
        bool inputControllable, withController;
        int kind;
    };
    const Case cases[] = {
        {-1, true, true, 2},
        {0x0F, true, true, 1},
        {-1, false, true, 1}, // the input knows better than the stream
        {-1, true, false, 0}, // recorded video: no controller at all
    };
    ASSERT_NO_FATAL_FAILURE(ShowAlone());
    for (const Case& c : cases) {
        controls.controller->capabilities = c.capabilities;
        controls.withController = c.withController;
        input.controllable = c.inputControllable;
        FireOnControl(ControlUnknown(), TNX::_ICameoEvents::Dispid::VideoStatus,
                      {CComVariant(0x0B), CComVariant(1), CComVariant(0)});
        EXPECT_EQ(tile->GetViewKind(), c.kind) << c.capabilities;
        EXPECT_EQ(tile->CanPTZ(), c.kind == 2);
        Controls().clear();
        tile->SendPTZCommand(0x001, 3);
        tile->SendPTZCommand(0, 0);
        EXPECT_EQ(Controls(), c.kind == 2 ? (Calls{"PTZ 3 0 0 1", "PTZ 0 0 0 1"}) : Calls{});
    }
}

TEST_F(PtzTile, ADewarpedViewWaitsForTheDewarpControlAndChangesThePicture)
{
    QString error;
    const QImage whole = Reference(kFrame, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // Pan 0.5, tilt 1/3 and zoom 2 show the quarter of the picture around (120, 80).
    const QImage quarter = Reference(kFrame, error, QStringLiteral("crop=80:60:80:50,scale=160:120:flags=bicubic"));
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    controls.fisheye = true;
    ASSERT_NO_FATAL_FAILURE(ShowAlone());
    ASSERT_TRUE(guitest::WaitFor([&] { return MaxDifference(SettledPicture(Site()), whole) <= kTolerance; }));
    // The stream told of a zoom control only: a view asked for now waits, and is the tile's view.
    const CameoDewarpView view{0.5, 1.0 / 3.0, 2.0};
    tile->SetDewarpView(view);
    EXPECT_EQ(controls.dewarp->sets, 0);
    EXPECT_EQ(tile->GetDewarpView(), view);

    // The stream reports its dewarp control: the waiting view is put on it.
    kinds.kinds.clear();
    FireOnControl(ControlUnknown(), TNX::_ICameoEvents::Dispid::VideoStatus,
                  {CComVariant(0x0B), CComVariant(2), CComVariant(0)});
    EXPECT_EQ(tile->GetViewKind(), 3);
    EXPECT_EQ(kinds.kinds, std::vector<int>{3});
    EXPECT_EQ(controls.dewarp->sets, 1);
    EXPECT_EQ(tile->GetDewarpView(), view);
    EXPECT_TRUE(tile->CanPTZ());
    ASSERT_TRUE(guitest::WaitFor([&] { return MaxDifference(SettledPicture(Site()), quarter) <= kTolerance; }))
        << MaxDifference(SettledPicture(Site()), quarter);

    // Presets of a dewarped view are views the model keeps for the device.
    tile->SetPreset(3);
    DewarpedView stored;
    ASSERT_TRUE(record.GetDewarpedViewAt(3, stored));
    EXPECT_EQ(stored, (DewarpedView{view.pan, view.tilt, view.zoom}));
    tile->SetDewarpView({0, 0, 1.0});
    ASSERT_TRUE(guitest::WaitFor([&] { return MaxDifference(SettledPicture(Site()), whole) <= kTolerance; }));
    tile->GotoPreset(0); // kept, and nothing moves
    EXPECT_EQ(tile->GetPendingPreset(), 0);
    EXPECT_EQ(tile->GetDewarpView(), (CameoDewarpView{0, 0, 1.0}));
    tile->GotoPreset(9); // none stored under 9
    EXPECT_EQ(tile->GetDewarpView(), (CameoDewarpView{0, 0, 1.0}));
    tile->GotoPreset(3);
    EXPECT_EQ(tile->GetDewarpView(), view);
    ASSERT_TRUE(guitest::WaitFor([&] { return MaxDifference(SettledPicture(Site()), quarter) <= kTolerance; }));
    EXPECT_TRUE(Controls().empty()); // the camera itself never moved

    // A view the control refuses, and one that is no number, are refused.
    controls.dewarp->refuse = true;
    EXPECT_FALSE(tile->ApplyDewarpView({0, 0, 1.0}));
    controls.dewarp->refuse = false;
    EXPECT_FALSE(tile->ApplyDewarpView({std::nan(""), 0, 1.0}));
    EXPECT_EQ(tile->GetDewarpView(), view);

    // The player's view keeps the tile's dewarped view and gives it back.
    CTNXView saved(1);
    saved.SetDewarpedView(1, 0.25, -0.25, 1.5);
    double pan = 0, tilt = 0, zoom = 0;
    saved.GetDewarpedView(1, pan, tilt, zoom);
    tile->SetDewarpView({pan, tilt, zoom});
    EXPECT_EQ(tile->GetDewarpView(), (CameoDewarpView{0.25, -0.25, 1.5}));

    // Another stream: the dewarped view is gone with its control.
    tile->SetCamera(CameraId());
    EXPECT_EQ(tile->GetViewKind(), 0);
    EXPECT_EQ(tile->GetDewarpView(), CameoDewarpView{});
    EXPECT_EQ(kinds.kinds.back(), 0);
}

TEST_F(PtzTile, TheCamerasImageSettingsReachTheControlAndShowTheStatusIcon)
{
    struct Case {
        int groups;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {kImageGroupAdjustments | kImageGroupSharpness,
         {"Brightness 0.25 0 0", "Contrast 0 0 0", "Gamma 1 1 1", "Sharpness 0"}},
        {kImageGroupAdjustments, {"Brightness 0.25 0 0", "Contrast 0 0 0", "Gamma 1 1 1"}},
        {kImageGroupSharpness, {"Sharpness 0"}},
        {0, {}},
    };
    ASSERT_NO_FATAL_FAILURE(ShowAlone());
    ASSERT_TRUE(tile->IsPlaying());
    EXPECT_FALSE(tile->GetSettingsIndicator());
    for (const Case& c : cases) {
        input.groups = c.groups;
        controls.image.Clear();
        // The user changes the camera's brightness: the control takes the settings.
        settings.SetBrightness(0.25, 0, 0);
        EXPECT_EQ(controls.image.calls, c.calls) << c.groups;
        EXPECT_TRUE(tile->GetSettingsIndicator());
        EXPECT_TRUE(::IsWindowVisible(tile->GetOverlays()->status.GetSafeHwnd()));
        settings.SetBrightness(0, 0, 0);
        EXPECT_FALSE(tile->GetSettingsIndicator());
        EXPECT_FALSE(::IsWindowVisible(tile->GetOverlays()->status.GetSafeHwnd()));
    }
    // Settings that differ from the defaults when the stream comes show at once; a tile that
    // lets the camera go hears no more of them.
    input.groups = kImageGroupSharpness;
    settings.SetSharpness(0.5);
    tile->SetCamera(CameraId());
    EXPECT_FALSE(tile->GetSettingsIndicator());
    controls.image.Clear();
    settings.SetSharpness(0.75);
    EXPECT_TRUE(controls.image.calls.empty());
    tile->SetCamera(camera);
    Hold();
    ASSERT_TRUE(
        guitest::WaitFor([&] { return tile->IsPlaying() && tile->GetSettingsIndicator(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(controls.image.calls.empty());
    EXPECT_EQ(controls.image.calls.back(), "Sharpness 0.75");
}

TEST_F(PtzTile, ATranscodedCameraInALivePlayerIsSteeredThroughItsVideoInput)
{
    // The camera is reached through a transcoding device, whose stream cannot steer it.
    TNX::Net::DeviceSpec spec;
    spec.type = 0x300;
    spec.connectResult = TNX::creInitialized;
    TNX::Net::AddDevice(kTranscoderHost, spec);
    record.SetManagingDevice(transcoder.GetPath());
    sources.sessions = {{2, 4}};
    sources.clip = &clip;
    sources.playerKind = 0;
    input.protocol = u'R';
    input.handledMode = 1; // the input handles the main stream itself

    ASSERT_TRUE(plain.CreateEx(0, nullptr, u"Player", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
    standaloneController = std::make_unique<CTNXPlaybackController>(nullptr, 0, &sources);
    standalone = std::make_unique<CTNXCameoWindow>(&plain, 1, standaloneController.get(), kScheme, &sources);
    tile = standalone.get();
    tile->MoveWindow(RECT{20, 10, 20 + kWidth, 10 + kHeight});
    tile->ShowWindow(SW_SHOW);
    ASSERT_TRUE(guitest::Show(plain.GetSafeHwnd()));
    tile->SetCamera(CameraId(camera, 3));
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return sources.transcodedSession != nullptr; }, 20));
    ASSERT_TRUE(tile->GetTranscodingController());
    CTNXPlaybackController& own = *tile->GetTranscodingController();
    own.SetPlayMode(PlayModePause);
    own.SetPlaybackTime(clip.start + kFrame * 0.04 * kSecond + 0.001 * kSecond);
    ASSERT_TRUE(
        guitest::WaitFor([&] { return tile->GetViewKind() == 2 && tile->IsPlaying(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(tile->IsControlledThroughInput());
    EXPECT_TRUE(tile->CanPTZ());
    EXPECT_FALSE(tile->CanPTZDirect());
    EXPECT_TRUE(tile->CanPTZExtended());

    tile->SetActive(true);
    tile->SendPTZCommand(0x001, 4);
    tile->SendPTZCommand(0, 0);
    tile->MovePTZ(1, -2, 3);
    tile->GotoPreset(5);
    tile->SetPreset(6);
    tile->Aux(150, true);
    tile->SetActive(false);
    const Calls expected{"ExecutePtzCommand 1 4",
                         "ExecutePtzCommand 0 0",
                         "MovePtz 1 -2 3",
                         "ActivatePreset 5",
                         "SetPreposition 6",
                         "Aux 350 1",
                         "StopPtz"};
    EXPECT_EQ(input.calls, expected);
    EXPECT_TRUE(Controls().empty()); // the stream's controller is not the camera's

    // Without the right to control the camera, the input hears of nothing but a stop.
    Allow(kRightView);
    FireOnControl(ControlUnknown(), TNX::_ICameoEvents::Dispid::VideoStatus,
                  {CComVariant(0x0B), CComVariant(1), CComVariant(0)});
    input.calls.clear();
    tile->SendPTZCommand(0x001, 4);
    tile->MovePTZ(1, 1, 1);
    tile->GotoPreset(5);
    tile->SetPreset(6);
    tile->Aux(3, true);
    tile->SendPTZCommand(0, 0);
    EXPECT_EQ(input.calls, Calls{"ExecutePtzCommand 0 0"});
}

TEST_F(PtzTile, ClosingTheCameraReturnsItToItsSavedImageSettings)
{
    ASSERT_NO_FATAL_FAILURE(ShowInPlayer());
    settings.SetBrightness(0.25, 0, 0);
    settings.Commit(); // saved
    settings.SetBrightness(0.5, 0.5, 0.5); // tried, not saved
    ASSERT_TRUE(tile->GetSettingsIndicator());
    // The user closes the tile with its close action.
    HWND close = guitest::FindByText(tile->GetSafeHwnd(), QStringLiteral("CloseAction"));
    ASSERT_TRUE(close);
    // The pointer comes into the tile from outside the player: its actions fade in.
    guitest::Move(hosted.main.GetSafeHwnd(), QPoint(340, 260));
    guitest::Move(Site(), SitePoint(0.5, 0.5));
    ASSERT_TRUE(guitest::WaitFor([&] { return ::IsWindowVisible(close) && tile->GetFadeOpacity() == 100; }));
    guitest::Click(close, QPoint(6, 6));
    ASSERT_TRUE(guitest::WaitFor([&] { return !tile->HasCamera(); }));
    double a = 0, b = 0, c = 0;
    settings.GetBrightness(a, b, c);
    EXPECT_EQ(std::vector<double>({a, b, c}), std::vector<double>({0.25, 0, 0}));
}

TEST_F(PtzTile, APresetAskedForBeforeTheStreamIsReadyIsReachedWhenItIs)
{
    ASSERT_NO_FATAL_FAILURE(ShowAlone([&] {
        EXPECT_EQ(tile->GetViewKind(), 0);
        tile->GotoPreset(4);
        EXPECT_TRUE(Controls().empty());
    }));
    EXPECT_EQ(Controls(), Calls{"GotoPreset 4"});
    // A new camera forgets it.
    tile->SetCamera(CameraId());
    EXPECT_EQ(tile->GetPendingPreset(), -1);
}

// ---- the mouse on a simulated encoder's live camera ----

const QString kEncoderHost = QStringLiteral("10.7.4.9");

// The speeds of a recorded PTZ call, or nothing for another call.
struct Ptz {
    int pan, tilt, zoom;
    bool operator==(const Ptz&) const = default;
};
std::vector<Ptz> PtzCalls(const QStringList& calls)
{
    static const std::regex ptz(R"(PTZ\((-?\d+), (-?\d+), (-?\d+), 1\))");
    std::vector<Ptz> out;
    for (const QString& call : calls) {
        std::smatch m;
        const std::string text = call.toStdString();
        if (std::regex_match(text, m, ptz))
            out.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])});
    }
    return out;
}

// A tile showing the live camera of a simulated encoder whose input has a camera controller:
// the video control is the SDK's own, and the camera is steered through what its stream tells.
class SteeredLiveCamera : public ::testing::Test {
protected:
    struct Sources final : EncoderSources {
        IUser* user = nullptr;
        IUser* GetCurrentUser() override { return user; }
    };

    static void SetUpTestSuite() { guitest::EnsureApplication(); }

    SteeredLiveCamera() : user(8, QStringLiteral("operator"), {}, 0) {}

    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(Media("clip.qzt")));
        encoder.Open(sources);
        sources.user = &user;
        camera = encoder.Camera();
        ASSERT_NO_FATAL_FAILURE(hosted.Open(environment, sources, CRect(0, 0, 320, 240)));
        hosted.player->SetAVSourceMode(0);
    }
    void TearDown() override
    {
        guitest::ReleaseHeld();
        tile = nullptr;
        hosted.Close();
        sources.input.Release();
        encoder.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    // The camera plays in the player's tile, as the user's rights allow it to be steered; the
    // user's click made the tile active.
    void Show(int rights)
    {
        user.SetRights(kKindVideoInput, camera, rights);
        ASSERT_TRUE(hosted.player->AssignCamera(camera));
        tile = dynamic_cast<CTNXCameoWindow*>(hosted.player->GetCameo(1));
        ASSERT_TRUE(tile);
        ASSERT_TRUE(guitest::WaitFor([&] { return ShownTime(*tile) > 0; }, std::chrono::seconds(20)));
        ASSERT_NO_FATAL_FAILURE(Activate());
    }
    void Activate()
    {
        tile->SetActive(false);
        guitest::Click(Site(), At(0, 0));
        ASSERT_TRUE(guitest::WaitFor([&] { return hosted.player->GetActiveCameoNumber() == 1 && tile->GetActive(); }));
        TNX::Net::ClearControllerCalls(kEncoderHost, 1);
    }
    HWND Site() const { return AtlAxGetSite(tile->GetHostWindow()); }
    // A point of the picture, from its centre in fractions of its half sizes (right and up).
    QPoint At(double right, double up) const
    {
        RECT r{};
        ::GetClientRect(Site(), &r);
        return QPoint(static_cast<int>(r.right / 2.0 * (1 + right)), static_cast<int>(r.bottom / 2.0 * (1 - up)));
    }
    QStringList Calls() const { return TNX::Net::ControllerCalls(kEncoderHost, 1); }
    std::vector<Ptz> Moves() const { return PtzCalls(Calls()); }

    SimulatedEncoder encoder{kEncoderHost};
    CSystemUser user;
    Sources sources;
    CameraId camera;
    ArchiveEnvironment environment;
    HostedPlayer hosted;
    CTNXCameoWindow* tile = nullptr;
};

TEST_F(SteeredLiveCamera, AHeldPressSteersTheCameraTowardsThePointerFasterFurtherOutAndTheReleaseStopsIt)
{
    ASSERT_NO_FATAL_FAILURE(Show(kRightView | kRightControl));
    // The encoder's stream told of its input's controller, which can do everything.
    EXPECT_EQ(tile->GetViewKind(), 2);
    ASSERT_TRUE(tile->CanPTZ());
    EXPECT_EQ(tile->GetTrackMode(), 1);

    // Pressed right of and above the centre: pan right, tilt up (negative), no zoom.
    guitest::Press(Site(), At(0.3, 0.2));
    ASSERT_TRUE(guitest::WaitFor([&] { return Moves().size() == 1; })) << Calls().join(u' ').toStdString();
    const Ptz first = Moves()[0];
    EXPECT_GT(first.pan, 0);
    EXPECT_LT(first.tilt, 0);
    EXPECT_EQ(first.zoom, 0);
    EXPECT_GT(first.pan, -first.tilt); // further right than up
    // Over a picture the mouse steers, the control's own cursor shows the way.
    EXPECT_EQ(vt::ui::WidgetOf(Site())->cursor().shape(), Qt::BitmapCursor);
    // Dragged further out the same way: faster; beyond the picture's edge: full speed.
    guitest::Move(Site(), At(0.6, 0.4));
    guitest::Move(Site(), At(1.1, 0.4));
    ASSERT_TRUE(guitest::WaitFor([&] { return Moves().size() == 3; })) << Calls().join(u' ').toStdString();
    const Ptz second = Moves()[1], edge = Moves()[2];
    EXPECT_GT(second.pan, first.pan);
    EXPECT_LT(second.tilt, first.tilt);
    EXPECT_EQ(edge.pan, 100);
    EXPECT_EQ(edge.tilt, second.tilt);
    // The pointer held still sends nothing more; the release, even outside the picture, stops.
    guitest::Move(Site(), At(1.1, 0.4));
    guitest::Release(Site(), At(1.1, 0.4));
    ASSERT_TRUE(guitest::WaitFor([&] { return Moves().size() == 4; })) << Calls().join(u' ').toStdString();
    EXPECT_EQ(Moves().back(), (Ptz{0, 0, 0}));
    // The press never reached the player as a click to handle: the control kept it.
    EXPECT_TRUE(tile->CanPTZ());

    // Left and below: pan left, tilt down.
    TNX::Net::ClearControllerCalls(kEncoderHost, 1);
    guitest::Drag(Site(), At(-0.5, -0.5), At(-0.5, -0.5), 1);
    ASSERT_TRUE(guitest::WaitFor([&] { return Moves().size() == 2; })) << Calls().join(u' ').toStdString();
    EXPECT_EQ(Moves()[0], (Ptz{-50, 50, 0}));
    EXPECT_EQ(Moves()[1], (Ptz{0, 0, 0}));
}

TEST_F(SteeredLiveCamera, TheWheelZoomsTheCameraInAndOutForAWhileANotch)
{
    ASSERT_NO_FATAL_FAILURE(Show(kRightView | kRightControl));
    struct Case {
        int delta;
        int zoom;
    };
    const Case cases[] = {{120, 50}, {-120, -50}, {240, 50}};
    // The player gives the focus to the tile on the first turn, which goes no further.
    guitest::Wheel(Site(), At(0.1, 0.1), 120);
    guitest::Drain();
    EXPECT_TRUE(Moves().empty()) << Calls().join(u' ').toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        TNX::Net::ClearControllerCalls(kEncoderHost, 1);
        guitest::Wheel(Site(), At(0.1, 0.1), c.delta);
        ASSERT_TRUE(guitest::WaitFor([&] { return Moves().size() == 2; })) << Calls().join(u' ').toStdString();
        EXPECT_EQ(Moves()[0], (Ptz{0, 0, c.zoom}));
        EXPECT_EQ(Moves()[1], (Ptz{0, 0, 0}));
    }
    // A camera that is steered is not magnified in the picture.
    EXPECT_EQ(tile->GetDigitalZoomFactor(), 1.0f);
}

TEST_F(SteeredLiveCamera, WithoutTheRightToControlTheCameraTheMouseMovesNothingAndTheWheelZoomsThePicture)
{
    ASSERT_NO_FATAL_FAILURE(Show(kRightView));
    EXPECT_FALSE(tile->CanPTZ());
    EXPECT_EQ(tile->GetTrackMode(), 0);
    guitest::Drag(Site(), At(0.2, 0.2), At(0.8, 0.8));
    guitest::Wheel(Site(), At(0.1, 0.1), 120);
    guitest::Wheel(Site(), At(0.1, 0.1), 120);
    EXPECT_TRUE(guitest::WaitFor([&] { return tile->GetDigitalZoomFactor() > 1.0f; }));
    vt::testing::PumpFor(std::chrono::milliseconds(300)); // longer than a wheel notch's zoom
    EXPECT_TRUE(Moves().empty()) << Calls().join(u' ').toStdString();
    // Nor does the control show a cursor of its own: the tile's shows.
    EXPECT_FALSE(vt::ui::WidgetOf(Site())->testAttribute(Qt::WA_SetCursor));
}

TEST_F(SteeredLiveCamera, APressThatActivatesTheTileOnlySelectsIt)
{
    ASSERT_NO_FATAL_FAILURE(Show(kRightView | kRightControl));
    // The click that made the tile active (Show) moved nothing, nor does one held and dragged.
    tile->SetActive(false);
    guitest::Press(Site(), At(0.5, 0.5));
    guitest::Move(Site(), At(0.7, 0.7));
    guitest::Release(Site(), At(0.7, 0.7));
    ASSERT_TRUE(guitest::WaitFor([&] { return tile->GetActive(); }));
    guitest::Drain();
    EXPECT_TRUE(Moves().empty()) << Calls().join(u' ').toStdString();
    // Active, the next press steers.
    guitest::Drag(Site(), At(0.5, 0), At(0.5, 0), 1);
    ASSERT_TRUE(guitest::WaitFor([&] { return Moves().size() == 2; })) << Calls().join(u' ').toStdString();
    EXPECT_EQ(Moves()[0], (Ptz{50, 0, 0}));
    EXPECT_EQ(Moves()[1], (Ptz{0, 0, 0}));
}

TEST_F(SteeredLiveCamera, ACameraWithoutAControllerKeepsTheDigitalZoom)
{
    // The encoder's input has no controller: its stream tells none.
    TNX::Net::ClearDevices();
    TNX::Net::VideoInputSpec gate = SimulatedEncoder::Gate();
    gate.controller = E_NOTIMPL;
    encoder.Place(gate);
    ASSERT_NO_FATAL_FAILURE(Show(kRightView | kRightControl));
    EXPECT_EQ(tile->GetViewKind(), 0);
    EXPECT_FALSE(tile->CanPTZ());
    guitest::Drag(Site(), At(0.2, 0.2), At(0.8, 0.8));
    guitest::Wheel(Site(), At(0.1, 0.1), 120);
    guitest::Wheel(Site(), At(0.1, 0.1), 120);
    EXPECT_TRUE(guitest::WaitFor([&] { return tile->GetDigitalZoomFactor() > 1.0f; }));
    EXPECT_TRUE(Calls().isEmpty()) << Calls().join(u' ').toStdString();
}

TEST_F(SteeredLiveCamera, ACameraMovingUnderTheMouseStopsWhenTheTileLetsItGo)
{
    struct Case {
        const char* what;
        std::function<void(CTNXCameoWindow&)> letGo;
    };
    const Case cases[] = {
        {"another tile is made active", [](CTNXCameoWindow& t) { t.SetActive(false); }},
        {"the tile's camera is taken away", [](CTNXCameoWindow& t) { t.SetCamera(CameraId()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Show(kRightView | kRightControl));
        guitest::Press(Site(), At(-0.4, 0));
        ASSERT_TRUE(guitest::WaitFor([&] { return Moves().size() == 1; })) << Calls().join(u' ').toStdString();
        c.letGo(*tile);
        EXPECT_EQ(Moves(), (std::vector<Ptz>{{-40, 0, 0}, {0, 0, 0}})) << Calls().join(u' ').toStdString();
        // The release that follows has nothing more to stop.
        guitest::Release(Site(), At(-0.4, 0));
        guitest::Drain();
        EXPECT_EQ(Moves().size(), 2u) << Calls().join(u' ').toStdString();
    }
}

} // namespace
