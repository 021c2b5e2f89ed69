// A tile over a generated archive (the media fixture's clip.qzt, whose encoded pictures ffmpeg
// also has as clip.mp4), on the offscreen platform: what its video control shows at the time the
// player's playback controller is at matches ffmpeg's decode of that picture (every channel of
// every pixel within 2: both scale through libswscale's bicubic path; the slack is for SIMD
// rounding between builds), and real mouse input over the video reaches the player.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include <QFile>

#include "cameotest.h"
#include "common/timeutils.h"
#include "connector/plugins.h"
#include "mediadb/devicemediadb.h"
#include "platform/com/activation.h"
#include "platform/ui/atlhost.h"
#include "platform/ui/msgmap.h"
#include "platform/ui/winuser.h"

#include "player/cameooverlays.h"
#include "player/cameowindow.h"
#include "player/playbackcontroller.h"
#include "player/playmode.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include <QWidget>

BEGIN_MESSAGE_MAP(cameotest::Player, CWnd)
ON_MESSAGE(WM_CAMEO_PAINTED, OnPainted)
END_MESSAGE_MAP()

namespace {

using namespace cameotest;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class Tile : public ::testing::Test, protected TileWindow {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        s_reference = new QImage(Reference(12, s_referenceError));
        // The part a zoom of 2 about (0.75, 2/3) shows: 80 x 60 from (80, 50), magnified back.
        QString error;
        s_zoomed = new QImage(Reference(12, error, QStringLiteral("crop=80:60:80:50,scale=160:120:flags=bicubic")));
        s_referenceError += error;
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static void TearDownTestSuite()
    {
        TNX::ShutdownPluginCores();
        delete s_reference;
        s_reference = nullptr;
        delete s_zoomed;
        s_zoomed = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_reference->isNull()) << s_referenceError.toStdString();
        ASSERT_TRUE(s_referenceError.isEmpty()) << s_referenceError.toStdString();
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_NO_FATAL_FAILURE(clip.Open());
        sources.database = clip.database;
        track = clip.track;
        start = clip.start;

        tileObserver = &observer;
        ASSERT_NO_FATAL_FAILURE(OpenTile(1, sources));
    }
    void TearDown() override
    {
        CloseTile();
        clip.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    DATE Frame(int n) const { return start + n * 0.04 * kSecond; }
    bool IsShown(int n) const { return std::abs(ShownTime(*tile) - Frame(n)) / kSecond < 0.0005; }
    HWND Site() const { return AtlAxGetSite(tile->GetHostWindow()); }
    QImage Settled() { return SettledPicture(Site()); }
    void ShowTrack()
    {
        tile->SetCamera(track);
        controller->SetPlayMode(PlayModePause);
        controller->SetPlaybackTime(Frame(12) + 0.001 * kSecond);
        ASSERT_TRUE(guitest::WaitFor([&] { return IsShown(12); }, std::chrono::seconds(20)));
    }

    HWND Navigator() { return tile->GetZoomNavigator().Window().GetSafeHwnd(); }
    bool NavigatorShown() { return tile->SendMessage(WM_CAMEO_QUERY, 5) == 1; }

    static QImage* s_reference;
    static QString s_referenceError;
    static QImage* s_zoomed;
    static HRESULT s_registered;
    Clip clip;
    ArchiveSources sources;
    CameraId track;
    DATE start = 0;
    Observer observer;
};
QImage* Tile::s_reference = nullptr;
QString Tile::s_referenceError;
QImage* Tile::s_zoomed = nullptr;
HRESULT Tile::s_registered = E_FAIL;

TEST_F(Tile, ShowsFfmpegsPictureAtThePlaybackTime)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    EXPECT_TRUE(tile->HasCamera());
    EXPECT_EQ(tile->GetTitle(), clip.database->GetTrackName(1));
    EXPECT_EQ(controller->GetStreamEntryCount(), 1u); // the archive's track has no audio
    const QImage shown = Settled();
    ASSERT_EQ(shown.size(), QSize(kWidth, kHeight));
    EXPECT_LE(MaxDifference(shown, *s_reference), kTolerance);
    // The clock reaches the picture shown a moment after it, on the engine's next report.
    EXPECT_TRUE(
        guitest::WaitFor([&] { return std::abs(controller->GetPlaybackTime() - Frame(12)) <= 0.0005 * kSecond; },
                         std::chrono::seconds(5)))
        << (controller->GetPlaybackTime() - Frame(12)) / kSecond << " s from picture 12";

    // Step forward one picture: the next one is on display.
    controller->SetPlayMode(PlayModeStepForward);
    EXPECT_TRUE(guitest::WaitFor([&] { return IsShown(13); }, std::chrono::seconds(20)));
}

TEST_F(Tile, TellsObserversOfTheAssignmentAndTheStartedVideo)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    ASSERT_EQ(observer.changing.size(), 1u);
    EXPECT_EQ(observer.changing[0], std::make_pair(CameraId(), track));
    ASSERT_EQ(observer.changed.size(), 1u);
    EXPECT_EQ(observer.changed[0], std::make_pair(track, CameraId()));
    EXPECT_TRUE(guitest::WaitFor([&] { return !observer.started.empty(); }));
    EXPECT_EQ(observer.started.front(), track);
    EXPECT_TRUE(tile->IsPlaying());
    EXPECT_EQ(tile->GetAspectCode(), 12); // 160 × 120

    // The same camera again changes nothing.
    tile->SetCamera(track);
    EXPECT_EQ(observer.changed.size(), 1u);

    // The close action empties the tile and gives its media session back.
    tile->SendMessage(WM_CAMEO_CLOSE);
    ASSERT_EQ(observer.changed.size(), 2u);
    EXPECT_EQ(observer.changed[1], std::make_pair(CameraId(), track));
    EXPECT_FALSE(tile->HasCamera());
    EXPECT_EQ(controller->GetStreamEntryCount(), 0u);
    EXPECT_FALSE(::IsWindowVisible(tile->GetHostWindow()));
}

// The title overlay shows only where the main frame's view shows the player: a player that the
// view cuts off at the top shows no title over its tiles' upper edge.
TEST_F(Tile, TheTitleShowsOnlyWhereTheMainFramesViewShowsThePlayer)
{
    struct Case {
        int playerTop; // in the view
        bool shown;
    };
    for (const Case& c : {Case{0, true}, Case{-30, false}}) {
        SCOPED_TRACE(c.playerTop);
        CloseTile();
        CWnd frame, view;
        ASSERT_TRUE(frame.CreateEx(0, nullptr, u"Frame", WS_POPUP | WS_VISIBLE, 0, 0, 420, 380, nullptr, nullptr));
        ASSERT_TRUE(view.CreateEx(0, nullptr, u"View", WS_CHILD | WS_VISIBLE, 0, 40, 420, 340, frame.m_hWnd, nullptr));
        CWinApp app; // the program's, whose main window the frame is
        ASSERT_EQ(AfxGetApp(), &app);
        app.m_pMainWnd = &frame;
        controller = std::make_unique<CTNXPlaybackController>(nullptr, 1, &sources);
        ASSERT_TRUE(player.CreateEx(0, nullptr, u"Player", WS_CHILD | WS_VISIBLE, 0, c.playerTop, 400, 300, view.m_hWnd,
                                    nullptr));
        MakeTile(&sources);
        ASSERT_TRUE(guitest::Show(frame.m_hWnd));
        tile->SetCamera(track);
        guitest::Drain();
        const HWND title = tile->GetOverlays()->title.GetSafeHwnd();
        ASSERT_TRUE(title);
        EXPECT_EQ(bool(::IsWindowVisible(title)), c.shown);
        // The drag point beside it is not held to the view.
        EXPECT_TRUE(::IsWindowVisible(tile->GetOverlays()->dragPoint->GetSafeHwnd()));
        CloseTile();
        app.m_pMainWnd = nullptr;
        view.DestroyWindow();
        frame.DestroyWindow();
    }
}

TEST_F(Tile, MouseInputOverTheVideoReachesThePlayerInItsCoordinates)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    guitest::Drain();
    guitest::Click(Site(), QPoint(50, 40));
    guitest::DoubleClick(Site(), QPoint(30, 20));
    guitest::Click(Site(), QPoint(70, 60), Qt::RightButton);
    ASSERT_TRUE(guitest::WaitFor([&] { return player.messages.size() >= 6; }));
    const auto has = [&](UINT message, int x, int y) {
        return std::any_of(player.messages.begin(), player.messages.end(),
                           [&](const Player::Message& m) { return m.message == message && m.x == x && m.y == y; });
    };
    // The tile lies at (20, 10) in the player.
    EXPECT_TRUE(has(WM_LBUTTONDOWN, 70, 50));
    EXPECT_TRUE(has(WM_LBUTTONUP, 70, 50));
    EXPECT_TRUE(has(WM_LBUTTONDBLCLK, 50, 30));
    EXPECT_TRUE(has(WM_RBUTTONDOWN, 90, 70));
    EXPECT_TRUE(has(WM_RBUTTONUP, 90, 70));
}

// The pointer over the video of an active tile in track mode 2 shows the move cursor, except
// over the actions and the record button; another non-zero mode leaves the cursor to the
// control; elsewhere the arrow shows.
TEST_F(Tile, ThePointerShowsTheMoveCursorOverTheVideoOfAnActiveTileInTrackModeTwo)
{
    enum Shown { Move, Arrow, Left };
    struct Case {
        bool active;
        LONG mode;
        QPoint at;
        Shown shown;
    };
    const Case cases[] = {
        {true, 2, {80, 60}, Move},
        {true, 2, {kWidth - 17, 8}, Arrow}, // the actions
        {true, 2, {16, kHeight - 16}, Arrow}, // the record button's place
        {true, 1, {80, 60}, Left},
        {true, 0, {80, 60}, Arrow},
        {false, 2, {80, 60}, Arrow},
    };
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    CComPtr<IUnknown> unk;
    unk.Attach(tile->GetControl());
    CComPtr<TNX::ICameo> control;
    ASSERT_TRUE(unk && SUCCEEDED(unk->QueryInterface(&control.p)));
    QWidget* widget = vt::ui::WidgetOf(tile->GetSafeHwnd());
    ASSERT_TRUE(widget);
    const QImage move = CameoMoveCursor().pixmap().toImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.active << " " << c.mode << " " << c.at.x() << "," << c.at.y());
        tile->SetActive(c.active);
        ASSERT_EQ(control->put_TrackMode(c.mode), S_OK);
        widget->setCursor(Qt::CrossCursor);
        tile->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(c.at.x(), c.at.y()));
        const QCursor now = widget->cursor();
        switch (c.shown) {
        case Move:
            EXPECT_EQ(now.shape(), Qt::BitmapCursor);
            EXPECT_EQ(now.pixmap().toImage(), move);
            break;
        case Arrow:
            EXPECT_EQ(now.shape(), Qt::ArrowCursor);
            break;
        case Left:
            EXPECT_EQ(now.shape(), Qt::CrossCursor);
            break;
        }
    }
}

TEST_F(Tile, PaintsTheGradientWithoutVideoAndTellsThePlayerOnceOfItsFirstPaint)
{
    guitest::Drain();
    ASSERT_TRUE(guitest::WaitFor([&] { return !player.painted.empty(); }));
    const QImage empty = guitest::Grab(tile->GetSafeHwnd());
    ASSERT_EQ(empty.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(guitest::ColourAt(empty, 0, 0), RGB(67, 86, 101));
    EXPECT_EQ(guitest::ColourAt(empty, kWidth - 1, 0), RGB(55, 58, 77));
    EXPECT_EQ(guitest::ColourAt(empty, kWidth - 1, kHeight - 1), RGB(33, 38, 58));
    EXPECT_EQ(guitest::ColourAt(empty, 0, kHeight - 1), RGB(56, 61, 80));
    tile->Redraw();
    guitest::Drain();
    EXPECT_EQ(player.painted, (std::vector<UINT>{1}));

    tile->HideCameo(); // re-arms the notice
    tile->ShowCameo(); // no stream: the host stays hidden
    EXPECT_FALSE(::IsWindowVisible(tile->GetHostWindow()));
    tile->Redraw();
    ASSERT_TRUE(guitest::WaitFor([&] { return player.painted.size() == 2; }));
}

TEST_F(Tile, DigitalZoomIsClampedIntoThePictureAndAZeroFactorIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    struct Case {
        CameoZoom asked, inForce;
    };
    const Case cases[] = {{{-5, 100, 2.0f}, {0, 100, 2.0f}},    {{700, 700, 2.0f}, {500, 500, 2.0f}},
                          {{250, 250, 4.0f}, {250, 250, 4.0f}}, {{10, 10, 0.0f}, {250, 250, 4.0f}},
                          {{10, 10, -2.0f}, {250, 250, 4.0f}},  {{10, 10, kNaN}, {250, 250, 4.0f}},
                          {{10, 10, kInf}, {250, 250, 4.0f}}};
    for (const Case& c : cases) {
        const std::size_t told = observer.zooms.size();
        tile->SetDigitalZoom(c.asked);
        EXPECT_EQ(tile->GetDigitalZoom(), c.inForce) << c.asked.x << " " << c.asked.factor;
        // A refused zoom tells nobody.
        EXPECT_EQ(observer.zooms.size(), told + (IsZoomFactor(c.asked.factor) ? 1 : 0)) << c.asked.factor;
    }
    tile->MoveDigitalZoom(0x1 | 0x8); // 50 / 4 = 12 right, 12 up
    EXPECT_EQ(tile->GetDigitalZoom(), (CameoZoom{262, 238, 4.0f}));

    // The factor alone, and the player's re-apply message, refuse the same factors.
    for (const float factor : {0.0f, -1.0f, kNaN, kInf, -kInf}) {
        const std::size_t told = observer.zooms.size();
        tile->SetDigitalZoomFactor(factor);
        tile->SendMessage(WM_CAMEO_APPLY_ZOOM);
        EXPECT_EQ(tile->GetDigitalZoom(), (CameoZoom{262, 238, 4.0f})) << factor;
        EXPECT_EQ(observer.zooms.size(), told + 1) << factor; // the re-apply only
    }
    guitest::Move(player.GetSafeHwnd(), QPoint(390, 290)); // the cursor off the tile
    tile->SetDigitalZoomFactor(2.0f); // about the centre: 125 − 250 moves the corner back
    EXPECT_EQ(tile->GetDigitalZoom(), (CameoZoom{137, 113, 2.0f}));
}

// The navigator sits in the tile's top left corner, 15 % of its size, while the tile is zoomed
// in; dragging on it moves the magnified part, and the video shows ffmpeg's crop of the picture
// magnified back to the tile (both bicubic through libswscale, so within the same 2).
TEST_F(Tile, DraggingTheNavigatorMovesTheMagnifiedPartAndTheVideoFollows)
{
    ASSERT_FALSE(s_zoomed->isNull());
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    EXPECT_FALSE(NavigatorShown());
    tile->SetDigitalZoom({250, 250, 2.0f});
    ASSERT_TRUE(NavigatorShown());
    RECT r{};
    ::GetWindowRect(Navigator(), &r);
    POINT corner{r.left, r.top};
    ::ScreenToClient(tile->GetSafeHwnd(), &corner);
    EXPECT_EQ(corner.x, 4);
    EXPECT_EQ(corner.y, 22);
    EXPECT_EQ(r.right - r.left, 24); // int(160 × 0.15)
    EXPECT_EQ(r.bottom - r.top, 18); // int(120 × 0.15)

    // The whole picture dark, the magnified part light.
    QImage expected = guitest::Canvas(24, 18, RGB(64, 64, 64));
    for (int y = 5; y < 14; ++y)
        for (int x = 6; x < 18; ++x)
            expected.setPixel(x, y, guitest::Pixel(RGB(192, 192, 192)));
    // Its own pixels (the layer's rounding aside), and over the video at 70 % opacity.
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(Navigator()), expected, 1));
    // The video and the composed tile are grabbed apart: a picture or overlay that changes in
    // between is waited out.
    const double alpha = 178 / 255.0;
    const QPoint points[] = {QPoint(0, 0), QPoint(10, 7), QPoint(23, 17)};
    QImage video, both;
    auto blended = [&](QPoint at, int (*channel)(QRgb)) {
        const QRgb over = expected.pixel(at), under = video.pixel(at + QPoint(4, 22)),
                   shown = both.pixel(at + QPoint(4, 22));
        return std::abs(channel(shown) - (alpha * channel(over) + (1 - alpha) * channel(under))) <= 2;
    };
    guitest::WaitFor([&] {
        video = Settled();
        both = guitest::Grab(tile->GetSafeHwnd());
        for (const QPoint at : points)
            if (!blended(at, qRed) || !blended(at, qBlue))
                return false;
        return true;
    });
    for (const QPoint at : points) {
        EXPECT_TRUE(blended(at, qRed)) << at.x() << "," << at.y();
        EXPECT_TRUE(blended(at, qBlue)) << at.x() << "," << at.y();
    }

    const std::size_t told = observer.zooms.size();
    guitest::Drag(Navigator(), QPoint(12, 9), QPoint(18, 12));
    EXPECT_EQ(tile->GetDigitalZoom(), (CameoZoom{500, 417, 2.0f}));
    EXPECT_EQ(observer.zooms.size(), told) << "the factor did not change";
    EXPECT_TRUE(guitest::WaitFor([&] { return MaxDifference(Settled(), *s_zoomed) <= kTolerance; }))
        << MaxDifference(Settled(), *s_zoomed);

    // A drag past the navigator's edge keeps the magnified part inside the picture.
    guitest::Drag(Navigator(), QPoint(12, 9), QPoint(40, -30));
    EXPECT_EQ(tile->GetDigitalZoom(), (CameoZoom{500, 0, 2.0f}));
}

TEST_F(Tile, TheWheelOnTheNavigatorMagnifiesAboutTheSameCentre)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    tile->SetDigitalZoom({250, 250, 2.0f});
    ASSERT_TRUE(NavigatorShown());
    // The wheel goes to the focus, which a click on the navigator gives it.
    guitest::Click(Navigator(), QPoint(12, 9));
    guitest::Wheel(Navigator(), QPoint(5, 5), 2 * 120);
    ASSERT_TRUE(guitest::WaitFor([&] { return tile->GetDigitalZoomFactor() > 3.9f; }));
    EXPECT_NEAR(tile->GetDigitalZoomFactor(), 4.0f, 1e-3);
    EXPECT_EQ(tile->GetDigitalZoom().x, 375);
    EXPECT_EQ(tile->GetDigitalZoom().y, 375);
    ASSERT_FALSE(observer.zooms.empty());
    EXPECT_NEAR(observer.zooms.back(), 4.0f, 1e-3);

    // Back to the whole picture, which hides the navigator.
    guitest::Wheel(Navigator(), QPoint(5, 5), -5 * 120);
    ASSERT_TRUE(guitest::WaitFor([&] { return tile->GetDigitalZoomFactor() == 1.0f; }));
    EXPECT_FALSE(NavigatorShown());
    EXPECT_EQ(tile->GetDigitalZoom(), (CameoZoom{0, 0, 1.0f}));
}

// With the cursor over the tile, a new factor centres the picture point under it and the cursor
// moves with that point; a factor above 16 is 16, where the navigator's wheel stops.
TEST_F(Tile, ANewFactorKeepsThePicturePointUnderTheCursor)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    tile->SetDigitalZoom({250, 250, 2.0f});
    guitest::Move(tile->GetSafeHwnd(), QPoint(120, 90)); // picture point (625, 625)
    tile->SetDigitalZoomFactor(4.0f);
    EXPECT_EQ(tile->GetDigitalZoom(), (CameoZoom{500, 500, 4.0f})); // 625 − 125
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(tile->GetSafeHwnd(), &cursor);
    EXPECT_EQ(cursor.x, 80);
    EXPECT_EQ(cursor.y, 60);

    tile->SetDigitalZoom({0, 0, 20.0f});
    EXPECT_EQ(tile->GetDigitalZoomFactor(), 16.0f);
    guitest::Click(Navigator(), QPoint(12, 9));
    guitest::Wheel(Navigator(), QPoint(12, 9), 120);
    EXPECT_EQ(tile->GetDigitalZoomFactor(), 16.0f);
}

// In an active, zoomed-in tile the left button over the video pans towards the pointer until
// it is released, and the player does not see the press.
TEST_F(Tile, PressingOnTheVideoOfAnActiveZoomedTilePansTowardsThePointer)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    tile->SetActive(true);
    tile->SetDigitalZoom({250, 250, 2.0f});
    ASSERT_TRUE(NavigatorShown());
    player.messages.clear();
    guitest::Press(Site(), QPoint(150, 60)); // right of the middle: 43 a step, 21 at factor 2
    EXPECT_TRUE(guitest::WaitFor([&] { return tile->GetDigitalZoom().x == 500; }));
    EXPECT_TRUE(tile->IsPanning());
    guitest::Release(Site(), QPoint(150, 60));
    EXPECT_TRUE(guitest::WaitFor([&] { return !tile->IsPanning(); }));
    EXPECT_EQ(tile->GetDigitalZoom(), (CameoZoom{500, 250, 2.0f}));
    guitest::Drain();
    for (const Player::Message& m : player.messages)
        EXPECT_NE(m.message, WM_LBUTTONDOWN);
}

TEST_F(Tile, AContinuousPanStepsEveryFortyMillisecondsUntilItIsStopped)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    tile->PanDigitalZoom(2, 0); // not zoomed in: nothing to pan
    EXPECT_FALSE(tile->IsPanning());
    tile->SetDigitalZoom({250, 250, 2.0f});
    tile->PanDigitalZoom(2, -2); // (10, −10) a step, 5 at factor 2, the first at once
    EXPECT_EQ(tile->GetDigitalZoom(), (CameoZoom{255, 245, 2.0f}));
    EXPECT_TRUE(guitest::WaitFor([&] { return tile->GetDigitalZoom().x >= 270; }));
    tile->PanDigitalZoom(0, 0);
    EXPECT_FALSE(tile->IsPanning());
    const CameoZoom stopped = tile->GetDigitalZoom();
    EXPECT_EQ(stopped.x - 250, 250 - stopped.y);
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(tile->GetDigitalZoom(), stopped);
}

TEST_F(Tile, TheDeviceTimeFollowsThePictureOnDisplayWhileVideoIsConnected)
{
    EXPECT_FALSE(tile->IsDeviceTimeRunning());
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    EXPECT_TRUE(tile->IsDeviceTimeRunning());
    CComPtr<IUnknown> unk;
    unk.Attach(tile->GetControl());
    CComPtr<TNX::ICameo> cameo;
    ASSERT_EQ(unk->QueryInterface(&cameo.p), S_OK);
    CComPtr<TNX::ICameoDisplayTime> time;
    ASSERT_EQ(cameo->get_CurrentDisplayTime(&time.p), S_OK);
    DATE gmt = 0;
    LONG offset = 0;
    ASSERT_EQ(time->get_GmtTime(&gmt), S_OK);
    ASSERT_EQ(time->get_UtcOffset(&offset), S_OK);
    const QString expected =
        CTimeUtils::ConvertToLocalSettingsFormattedDateTime(CTimeUtils::Gmt2DeviceLocal(COleDateTime(gmt), offset));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_TRUE(guitest::WaitFor([&] { return tile->GetDeviceTimeText() == expected; }));

    // Without video the timer stops.
    tile->SendMessage(WM_CAMEO_CLOSE);
    EXPECT_FALSE(tile->IsDeviceTimeRunning());
}

TEST_F(Tile, ADeviceSourceShowsItsStillPictureAndAPictureThatDoesNotLoadChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    // Four quadrants at the tile's size, so that the window shows them unscaled.
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    picture.fill(qRgb(200, 30, 40));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if ((x < kWidth / 2) != (y < kHeight / 2))
                picture.setPixel(x, y, qRgb(20, 180, 90));
    const QString path = QString::fromStdString((vt::testing::FreshFolder() / "still.png").string());
    ASSERT_TRUE(picture.save(path));

    const CameraId broken(path + QStringLiteral(".missing"));
    tile->SetCamera(broken);
    EXPECT_TRUE(::IsWindowVisible(tile->GetHostWindow()));
    EXPECT_FALSE(tile->GetStillPicture().IsWindowVisible());
    EXPECT_EQ(tile->GetTitle(), clip.database->GetTrackName(1));

    const CameraId device(path);
    tile->SetCamera(device);
    EXPECT_TRUE(tile->HasCamera());
    EXPECT_EQ(tile->GetTitle(), path);
    EXPECT_EQ(tile->GetAspectCode(), 0);
    EXPECT_FALSE(::IsWindowVisible(tile->GetHostWindow()));
    EXPECT_EQ(controller->GetStreamEntryCount(), 0u); // the track's session went with its video
    ASSERT_TRUE(tile->GetStillPicture().IsWindowVisible());
    const QImage shown = SettledPicture(tile->GetStillPicture().GetSafeHwnd());
    ASSERT_EQ(shown.size(), picture.size());
    EXPECT_EQ(MaxDifference(shown, picture), 0);
    ASSERT_FALSE(observer.changed.empty());
    EXPECT_EQ(observer.changed.back(), std::make_pair(device, track));

    // Back to video: the still picture goes.
    tile->SetCamera(track);
    EXPECT_FALSE(tile->GetStillPicture().IsWindowVisible());
    EXPECT_TRUE(::IsWindowVisible(tile->GetHostWindow()));
}

// A still picture of 8 × 6 blocks of 20 pixels, each its own colour: zoomed in twice through the
// navigator, every block the viewport holds whole shows its colour over 40 × 40 window pixels,
// at the place the viewport puts it.
TEST_F(Tile, TheStillPictureShowsThePartTheNavigatorChooses)
{
    const auto colour = [](int bx, int by) { return qRgb(30 * bx, 40 * by, 200 - 20 * bx); };
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture.setPixel(x, y, colour(x / 20, y / 20));
    const QString path = QString::fromStdString((vt::testing::FreshFolder() / "blocks.png").string());
    ASSERT_TRUE(picture.save(path));
    tile->SetCamera(CameraId(path));
    ASSERT_TRUE(tile->GetStillPicture().IsWindowVisible());
    const HWND still = tile->GetStillPicture().GetSafeHwnd();
    EXPECT_EQ(MaxDifference(SettledPicture(still), picture), 0);

    tile->SetDigitalZoom({250, 250, 2.0f});
    ASSERT_TRUE(NavigatorShown());
    guitest::Drag(Navigator(), QPoint(12, 9), QPoint(18, 12));
    EXPECT_EQ(tile->GetDigitalZoom(), (CameoZoom{500, 417, 2.0f}));
    // The viewport holds picture columns 80..160 and rows 50..110: picture point (px, py) lands
    // at ((px − 80) × 2, (py − 50) × 2).
    const QImage shown = SettledPicture(still);
    ASSERT_EQ(shown.size(), QSize(kWidth, kHeight));
    for (int by = 3; by <= 4; ++by)
        for (int bx = 4; bx <= 7; ++bx) {
            const int x = (bx * 20 + 10 - 80) * 2, y = (by * 20 + 10 - 50) * 2;
            EXPECT_EQ(shown.pixel(x, y), colour(bx, by)) << bx << "," << by;
        }

    // A new source shows the whole picture again, without the navigator.
    tile->SetCamera(track);
    EXPECT_FALSE(NavigatorShown());
    EXPECT_EQ(tile->GetDigitalZoom(), (CameoZoom{0, 0, 1.0f}));
}

TEST_F(Tile, ClosingTheFileEmptiesEveryTileThatShowsItsTrack)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    CTNXCameoWindow second(&player, 2, controller.get(), kScheme, &sources);
    second.SetCamera(track);
    EXPECT_EQ(controller->GetStreamEntryCount(), 2u);
    sources.CloseFile(QStringLiteral("/elsewhere/other.qzt"));
    EXPECT_TRUE(tile->HasCamera());
    sources.CloseFile(clip.database->GetUrl());
    EXPECT_FALSE(tile->HasCamera());
    EXPECT_FALSE(second.HasCamera());
    EXPECT_EQ(controller->GetStreamEntryCount(), 0u);
}

} // namespace

// Freezing keeps the picture on display in the still-picture window while the stream goes on;
// going on shows the video again. The watermark is the control's to draw over the picture.
TEST_F(Tile, AFrozenTileKeepsItsPictureWhileTheStreamGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    tile->FreezeVideo(true);
    EXPECT_TRUE(tile->IsFrozen());
    EXPECT_FALSE(::IsWindowVisible(tile->GetHostWindow()));
    ASSERT_TRUE(tile->GetStillPicture().IsWindowVisible());
    EXPECT_LE(MaxDifference(guitest::Grab(tile->GetStillPicture().GetSafeHwnd()), *s_reference), kTolerance);

    controller->SetPlayMode(PlayModeStepForward);
    ASSERT_TRUE(guitest::WaitFor([&] { return IsShown(13); }, std::chrono::seconds(20)));
    tile->FreezeVideo(true); // again: nothing changes
    EXPECT_LE(MaxDifference(guitest::Grab(tile->GetStillPicture().GetSafeHwnd()), *s_reference), kTolerance);

    tile->FreezeVideo(false);
    EXPECT_FALSE(tile->GetStillPicture().IsWindowVisible());
    EXPECT_TRUE(::IsWindowVisible(tile->GetHostWindow()));
}

TEST_F(Tile, TheWatermarkIsDrawnOverThePictureUntilItIsSwitchedOff)
{
    ASSERT_NO_FATAL_FAILURE(ShowTrack());
    tile->ShowWatermark(true);
    EXPECT_GT(MaxDifference(Settled(), *s_reference), kTolerance);
    tile->ShowWatermark(false);
    EXPECT_LE(MaxDifference(Settled(), *s_reference), kTolerance);
}
