// Overlays over windows and tiles on the offscreen platform, driven by real mouse input: the
// layer's colour key and opacity as composited over what lies below, click-through, the hover
// tooltip, close forwarding, the view title's showing, and a tile's texts, buttons, drag point
// and fade.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QFontMetrics>

#include "platform/ui/dc.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/msgmap.h"
#include "platform/ui/picture.h"
#include "platform/ui/resource.h"
#include "player/cameooverlays.h"
#include "player/cameowindow.h"
#include "player/overlay.h"
#include "testsupport/guidriver.h"

namespace {

constexpr COLORREF kBlue = RGB(0, 0, 200);
constexpr COLORREF kRed = RGB(255, 0, 0);
// The first value equals RGB(37, 41, 54), with red in the lowest byte: 0x25 = 37, 0x29 = 41, 0x36
// = 54. The title bar test expects that colour in the bar's row 17, so a change here has to be
// carried over there.
const CameoColourScheme kScheme{0x362925, 0xFFFFFF, 0x523E38, 0xFF8C00, 0x523E38};

// A window that paints itself blue and keeps the mouse messages and closes it receives.
class Recorder : public CWnd {
public:
    struct Message {
        UINT message;
        int x, y;
    };
    // Kept in order of arrival and never cleared by the host, so a test can read the first press
    // from the front.
    std::vector<Message> messages;
    int closes = 0;

protected:
    // Button messages are noted and still go on to the base class. WM_CLOSE stops here: it is
    // counted and reported as handled, because the default handling would destroy the host in the
    // middle of a test.
    BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override
    {
        // The GET_X/Y macros sign-extend, so a position left of or above the client area would
        // stay negative instead of turning into a large number.
        if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_LBUTTONDBLCLK)
            messages.push_back({message, GET_X_LPARAM(l), GET_Y_LPARAM(l)});
        if (message == WM_CLOSE) {
            ++closes;
            *result = 0;
            return TRUE;
        }
        return CWnd::OnWndMsg(message, w, l, result);
    }
    void OnPaint() override
    {
        CPaintDC dc(this);
        RECT c{};
        GetClientRect(&c);
        dc.FillSolidRect(&c, kBlue);
    }
    // Claims the background as erased, so no default brush shows before OnPaint fills the whole
    // client area.
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
};

// Magenta all over but for a red square at (5, 5)-(15, 15).
class Square : public COverlay {
protected:
    void OnPaint() override
    {
        // The fill covers offsets 5 to 14 in both directions. With the overlay at (20, 20) in the
        // host, that is host pixels 25 to 34.
        PaintClient([](QPainter& p, const QSize&) { p.fillRect(5, 5, 10, 10, QColor(255, 0, 0)); });
    }
};

// The sources of tiles without a system: no media files, no devices.
struct NoSources final : ICameoSources {
    ::ISDKMediaDatabase* FindMediaFile(const QString&) override { return nullptr; }
    int GetPlayerKind(CWnd*) override { return 1; }
};

// Keeps a copy of each new assignment. Clearing a tile is expected to arrive as an id whose
// IsValid() is false, not as a null pointer, since now is dereferenced directly.
struct Observer : ISDKCameoEvents {
    std::vector<CameraId> assigned;
    void OnCameoAssignmentChanged(UINT, const CameraId* now, const CameraId*) override { assigned.push_back(*now); }
};

// Builds an id of the track type from a path. The tile takes its title from the last part of that
// path: "/exports/gate.qzt" shows as "gate.qzt".
CameraId Track(const char16_t* path)
{
    return CameraId(path, 1, CameraId::typeTrack, 0);
}

// What the window system shows of an overlay's pixels at a rectangle of a picture of what lies
// below: the key colour leaves the picture below, the rest replaces it.
QImage Composite(QImage below, const QRect& at, const QImage& overlay)
{
    // The loop runs over the overlay's own size and takes just the top left corner from the
    // rectangle, so the overlay placed there has to fit inside the picture below. The picture is a
    // by-value parameter, so the caller's copy stays as it was. The mask leaves the alpha bits out
    // of the comparison with the key.
    for (int y = 0; y < overlay.height(); ++y)
        for (int x = 0; x < overlay.width(); ++x)
            if ((overlay.pixel(x, y) & RGB_MASK) != (vt::ui::ToPixel(kOverlayKey) & RGB_MASK))
                below.setPixel(at.x() + x, at.y() + y, overlay.pixel(x, y));
    return below;
}

// Gives each test a fresh 400 x 200 host window and, through AddTile, tiles inside it. Mouse input
// and grabbed pictures use the host's client coordinates, so positions inside a tile go through
// InHost first.
class Overlays : public ::testing::Test {
protected:
    static void SetUpTestSuite() { guitest::EnsureApplication(); }
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no test runs without a
        // host. A popup without border or caption has a client area as large as the window.
        ASSERT_TRUE(host.CreateEx(0, nullptr, u"Host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr));
        ASSERT_TRUE(guitest::Show(host.GetSafeHwnd()));
    }
    void TearDown() override
    {
        // The tiles were built with a pointer to the host, so they go first. The handle is checked
        // because TearDown also runs when SetUp failed before the window existed.
        tiles.clear();
        if (host.GetSafeHwnd())
            host.DestroyWindow();
    }
    CTNXCameoWindow& AddTile(const RECT& r)
    {
        // Ids count from 1 in order of creation. The vector holds pointers, so the references
        // handed out earlier stay valid when it grows; the tests with a left and a right tile
        // depend on that.
        tiles.push_back(
            std::make_unique<CTNXCameoWindow>(&host, static_cast<UINT>(tiles.size() + 1), nullptr, kScheme, &sources));
        CTNXCameoWindow& tile = *tiles.back();
        tile.MoveWindow(r);
        tile.ShowWindow(SW_SHOW);
        // All tiles report to the same observer, and it is attached before a test sets a camera.
        // The test's own SetCamera may therefore be recorded too, which is why tests clear the
        // list before the action they want to observe.
        tile.AttachObserver(&observer);
        return tile;
    }
    // A tile's client rectangle in the host's client coordinates.
    QRect InHost(CTNXCameoWindow& tile, const RECT& r)
    {
        // One corner is mapped and the size is taken over from the rectangle. For a borderless
        // tile at x = 200, a left edge of 4 becomes 204.
        POINT corner{r.left, r.top};
        ::MapWindowPoints(tile.GetSafeHwnd(), host.GetSafeHwnd(), &corner, 1);
        return QRect(corner.x, corner.y, r.right - r.left, r.bottom - r.top);
    }

    Recorder host;
    NoSources sources;
    Observer observer;
    // Declared last and so destroyed first, while the host, sources and observer the tiles point
    // to still exist.
    std::vector<std::unique_ptr<CTNXCameoWindow>> tiles;
};

// ---- the layer ----

struct AlphaCase {
    // The bounds and the level are percentages and the alpha runs from 0 to 255. The level picks a
    // point between the bounds: 40 to 70 at level 50 gives 40 + 30 * 50 / 100 = 55 %, and 55 * 255
    // / 100 = 140 after cutting the fraction. Level 0 gives the lower bound, 40 % or 102, not 0.
    int min, max;
    int level;
    int alpha;
};
class OverlayAlphaTable : public ::testing::TestWithParam<AlphaCase> {};
TEST_P(OverlayAlphaTable, MapsTheLevelIntoTheRange)
{
    const AlphaCase c = GetParam();
    EXPECT_EQ(OverlayAlpha(static_cast<BYTE>(c.min), static_cast<BYTE>(c.max), c.level), c.alpha);
}
INSTANTIATE_TEST_SUITE_P(Levels, OverlayAlphaTable,
                         ::testing::Values(AlphaCase{0, 100, 50, 127}, AlphaCase{40, 70, 50, 140},
                                           AlphaCase{0, 100, 100, 255}, AlphaCase{0, 100, 0, 0},
                                           AlphaCase{40, 70, 0, 102}),
                         [](const ::testing::TestParamInfo<AlphaCase>& param) {
                             // Yields names such as Range40To70Level50. The framework accepts
                             // letters, digits and underscores here and needs each name to be
                             // unique, so a new case must differ in its bounds or level.
                             const AlphaCase& c = param.param;
                             return "Range" + std::to_string(c.min) + "To" + std::to_string(c.max) + "Level" +
                                    std::to_string(c.level);
                         });

TEST_F(Overlays, TheKeyColourShowsWhatLiesBelowAndTheRestIsDrawnAtItsOpacity)
{
    Square square;
    ASSERT_TRUE(square.Create(&host, RECT{20, 20, 40, 40}));
    square.ShowOverlay(true);
    QImage shown = guitest::Grab(host.GetSafeHwnd());
    // Host pixel (22, 22) is (2, 2) in the overlay, outside the red square; (30, 30) is (10, 10),
    // inside it.
    EXPECT_EQ(guitest::ColourAt(shown, 22, 22), kBlue); // key
    EXPECT_EQ(guitest::ColourAt(shown, 30, 30), kRed);

    square.SetOpacity(50);
    shown = guitest::Grab(host.GetSafeHwnd());
    const QRgb half = shown.pixel(30, 30);
    // Opacity 50 gives alpha 127. Red becomes 255 * 127 / 255 = 127, and the host's blue keeps the
    // remaining 128 parts: 200 * 128 / 255 = 100. The tolerance of 2 allows for rounding in the
    // blending.
    EXPECT_NEAR(qRed(half), 127, 2);
    EXPECT_NEAR(qBlue(half), 200 * 128 / 255, 2);
    // The key stays fully transparent at partial opacity, so the host's blue is unchanged here.
    EXPECT_EQ(guitest::ColourAt(shown, 22, 22), kBlue);

    square.SetOpacity(0);
    shown = guitest::Grab(host.GetSafeHwnd());
    EXPECT_EQ(guitest::ColourAt(shown, 30, 30), kBlue);
    // Narrowing the range and applying the level again.
    square.m_nMinOpacity = 40;
    square.m_nMaxOpacity = 70;
    square.SetOpacity(square.GetOpacity());
    // The level is still 0 from the step above, but it now means the bottom of the range: 40 * 255
    // / 100 = 102.
    EXPECT_EQ(square.GetAlpha(), 102);
}

TEST_F(Overlays, AClickThroughOverlayLetsTheClickReachTheWindowBelow)
{
    struct Clicked : COverlay {
        int presses = 0;
        void OnLButtonDown(UINT, CPoint) override { ++presses; }
    } overlay;
    ASSERT_TRUE(overlay.Create(&host, RECT{50, 50, 150, 100}));
    overlay.ShowOverlay(true);
    // The point is the centre of the overlay, which spans x 50 to 150 and y 50 to 100. The same
    // point is clicked again below, so the click-through setting alone decides who receives it.
    guitest::Click(host.GetSafeHwnd(), QPoint(100, 75));
    ASSERT_TRUE(guitest::WaitFor([&] { return overlay.presses == 1; }));
    EXPECT_TRUE(host.messages.empty());

    overlay.SetClickThrough(true);
    guitest::Click(host.GetSafeHwnd(), QPoint(100, 75));
    ASSERT_TRUE(guitest::WaitFor([&] { return !host.messages.empty(); }));
    EXPECT_EQ(host.messages.front().message, static_cast<UINT>(WM_LBUTTONDOWN));
    // The press arrives in the host's coordinates: x is 100, where the overlay's own coordinates
    // would give 50.
    EXPECT_EQ(host.messages.front().x, 100);
    // The count from the first click is unchanged, so the second press did not reach both windows.
    EXPECT_EQ(overlay.presses, 1);
}

TEST_F(Overlays, HoveringShowsTheTooltipOnlyWhenItHasAText)
{
    Square quiet, talking;
    ASSERT_TRUE(quiet.Create(&host, RECT{10, 10, 60, 60}));
    ASSERT_TRUE(talking.Create(&host, RECT{100, 10, 150, 60}));
    quiet.ShowOverlay(true);
    talking.ShowOverlay(true);
    talking.GetTooltip().SetText(QStringLiteral("Camera 4"));

    guitest::Move(host.GetSafeHwnd(), QPoint(30, 30));
    guitest::Move(host.GetSafeHwnd(), QPoint(31, 31));
    // The condition is never true, so this keeps waiting for the full 400 ms. Without it the check
    // below would pass before a delayed tooltip had its chance to appear.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_FALSE(quiet.GetTooltip().IsActive());

    guitest::Move(host.GetSafeHwnd(), QPoint(120, 30));
    guitest::Move(host.GetSafeHwnd(), QPoint(121, 31));
    ASSERT_TRUE(guitest::WaitFor([&] {
        // The handle is tested first because the tooltip may have no window yet while the wait is
        // polling.
        const HWND tip = talking.GetTooltip().GetSafeHwnd();
        return tip && ::IsWindowVisible(tip);
    }));
    // Leaving hides it again.
    guitest::Move(host.GetSafeHwnd(), QPoint(300, 150));
    guitest::Move(host.GetSafeHwnd(), QPoint(301, 151));
    EXPECT_TRUE(guitest::WaitFor([&] { return !talking.GetTooltip().IsActive(); }));
}

TEST_F(Overlays, CloseOnAnOverlayClosesTheWindowItFloatsIn)
{
    Square square;
    ASSERT_TRUE(square.Create(&host, RECT{20, 20, 40, 40}));
    // The system command goes to the overlay, yet the host is the one that must count a WM_CLOSE.
    // The host swallows it, so both windows survive and the overlay's handle can be checked
    // afterwards.
    square.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(guitest::WaitFor([&] { return host.closes == 1; }));
    EXPECT_TRUE(::IsWindow(square.GetSafeHwnd()));
}

TEST_F(Overlays, AShortViewTitleShowsAtOnceAndALongOneFadesInAndOut)
{
    CPlayerViewTitleOverlay title;
    ASSERT_TRUE(title.Create(&host, RECT{100, 8, 200, 40}));
    title.m_strText = QStringLiteral("Entrance");
    // The width is that of the text in the title's own font plus 8 pixels, so a change of font in
    // the overlay must be repeated here.
    EXPECT_EQ(title.GetTextSize().cx, QFontMetrics(OverlayFont(20, 700, true)).horizontalAdvance(title.m_strText) + 8);

    // With 300 the title is at full opacity as soon as Show returns, so there is no wait before
    // the picture is grabbed. With 2000 further down it is visible at once but starts at opacity
    // 0.
    title.Show(300);
    EXPECT_TRUE(title.IsWindowVisible());
    EXPECT_EQ(title.GetOpacity(), 100);
    // The title's colours over the host's blue.
    const QImage shown = guitest::Grab(host.GetSafeHwnd());
    // The overlay's corner is at (100, 8), so the two samples are its pixels (0, 0) and (2, 30).
    // They must show two different colours.
    EXPECT_EQ(guitest::ColourAt(shown, 100, 8), RGB(37, 41, 54));
    EXPECT_EQ(guitest::ColourAt(shown, 102, 38), RGB(73, 83, 108));
    EXPECT_TRUE(guitest::WaitFor([&] { return !title.IsWindowVisible(); }, std::chrono::seconds(2)));

    title.Show(2000);
    EXPECT_TRUE(title.IsWindowVisible());
    EXPECT_EQ(title.GetOpacity(), 0);
    ASSERT_TRUE(guitest::WaitFor([&] { return title.GetOpacity() == 100; }, std::chrono::seconds(2)));
    // A new showing cuts the running one off and starts from the hidden state.
    title.Show(2000);
    // The opacity had just reached 100, so reading 0 here shows that the second call began the
    // fade anew instead of continuing.
    EXPECT_EQ(title.GetOpacity(), 0);
    ASSERT_TRUE(guitest::WaitFor([&] { return title.GetOpacity() == 100; }, std::chrono::seconds(2)));
    EXPECT_TRUE(guitest::WaitFor([&] { return !title.IsWindowVisible(); }, std::chrono::seconds(4)));
    // Hiding leaves the opacity at 0, the state from which the next fade starts.
    EXPECT_EQ(title.GetOpacity(), 0);
}

// ---- a tile's overlays ----

TEST_F(Overlays, TheTitleIsDrawnOverTheTileThatShowsTheSource)
{
    CTNXCameoWindow& left = AddTile(RECT{0, 0, 200, 150});
    CTNXCameoWindow& right = AddTile(RECT{200, 0, 400, 150});
    const QImage before = guitest::Grab(host.GetSafeHwnd());
    right.SetCamera(Track(u"/exports/gate.qzt"));
    EXPECT_EQ(right.GetTitle(), QStringLiteral("gate.qzt"));

    RECT c{};
    ::GetClientRect(right.GetSafeHwnd(), &c);
    // Both tiles are 200 x 150, so this client rectangle also serves for the left tile further
    // down.
    const RECT title = CameoOverlayRects::Title(c, false);
    // The expected title is drawn separately on a key-coloured picture, then laid over the grab
    // taken before the source was set. Key pixels drop out in Composite, which leaves the outlined
    // text on the old background.
    QImage expected(title.right - title.left, title.bottom - title.top, QImage::Format_RGB32);
    expected.fill(vt::ui::ToPixel(kOverlayKey));
    {
        // The inner block ends the painter before the picture is read, so no painting is still
        // active on it.
        QPainter p(&expected);
        p.setFont(OverlayFont(12, 700, false));
        DrawOutlinedText(p, expected.size(), QStringLiteral("gate.qzt"));
    }
    const QRect at = InHost(right, title);
    const QImage shown = guitest::Grab(host.GetSafeHwnd());
    const QImage want = Composite(before, at, expected);
    // An exact comparison of the whole title rectangle, so font, outline and position must all
    // match the overlay's own drawing.
    EXPECT_EQ(shown.copy(at), want.copy(at));
    // Nothing over the tile without a source.
    const RECT otherTitle = CameoOverlayRects::Title(c, false);
    const QRect leftAt = InHost(left, otherTitle);
    EXPECT_EQ(shown.copy(leftAt), before.copy(leftAt));
}

TEST_F(Overlays, TheMessageIsCentredOverItsTileWithTheWarningSign)
{
    AddTile(RECT{0, 0, 200, 150});
    CTNXCameoWindow& right = AddTile(RECT{200, 0, 400, 150});
    right.SetCamera(CameraId(u"tcp://10.0.0.9", 1, CameraId::typeVideo, 0));
    const QString text = right.GetMessageText();
    ASSERT_FALSE(text.isEmpty());
    CCameoMessagesOverlay& messages = right.GetOverlays()->messages;
    ASSERT_TRUE(guitest::WaitFor([&] { return messages.IsWindowVisible(); }));

    // Placement works from the tile's client size and returns tile coordinates, while
    // GetWindowRect reports screen coordinates. The corner is therefore converted before the two
    // are compared.
    const RECT placed = CCameoMessagesOverlay::Placement(200, 150, text);
    RECT r{};
    ::GetWindowRect(messages.GetSafeHwnd(), &r);
    POINT corner{r.left, r.top};
    ::ScreenToClient(right.GetSafeHwnd(), &corner);
    EXPECT_EQ(corner.x, placed.left);
    EXPECT_EQ(corner.y, placed.top);
    EXPECT_EQ(r.right - r.left, placed.right - placed.left);

    // The sign at the overlay's left edge, in its own colours.
    const QImage sign = vt::LoadResourceBitmap(1185);
    ASSERT_FALSE(sign.isNull());
    const QImage shown = guitest::Grab(host.GetSafeHwnd());
    const QPoint origin = InHost(right, placed).topLeft();
    // The same offset is used in the window and in the bitmap, so the sign must be drawn unscaled
    // from the overlay's top left corner.
    EXPECT_EQ(shown.pixel(origin + QPoint(25, 30)), sign.pixel(25, 30));
    // Text in the message colour somewhere after the sign.
    bool text155 = false;
    // The search begins 50 pixels in, past the sign, and stops at the first exact match. Smoothed
    // glyph edges have mixed colours, so one solid pixel is enough and no fixed position is
    // assumed.
    for (int x = origin.x() + 50; x < origin.x() + (placed.right - placed.left) && !text155; ++x)
        for (int y = origin.y(); y < origin.y() + 50 && !text155; ++y)
            text155 = guitest::ColourAt(shown, x, y) == RGB(155, 158, 165);
    EXPECT_TRUE(text155);
    // Setting the same text again changes nothing; a new one is shown.
    messages.SetText(text);
    EXPECT_EQ(messages.GetText(), text);
}

TEST_F(Overlays, AMessageCutToFitHasItsWholeTextAsTooltip)
{
    CTNXCameoWindow& narrow = AddTile(RECT{0, 0, 120, 100});
    narrow.SetCamera(CameraId(u"tcp://10.0.0.9", 1, CameraId::typeVideo, 0));
    CCameoMessagesOverlay& messages = narrow.GetOverlays()->messages;
    ASSERT_TRUE(guitest::WaitFor([&] { return messages.IsWindowVisible(); }));
    // Runs a pending paint at once, so the tooltip's text is read after the message has been drawn
    // at its narrow width.
    messages.UpdateWindow();
    EXPECT_EQ(messages.GetTooltip().GetText(), narrow.GetMessageText());

    RECT r{};
    ::GetWindowRect(messages.GetSafeHwnd(), &r);
    // The middle of the overlay, taken from screen coordinates and converted for the host, which
    // the mouse driver works with.
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ::ScreenToClient(host.GetSafeHwnd(), &p);
    guitest::Move(host.GetSafeHwnd(), QPoint(p.x, p.y));
    guitest::Move(host.GetSafeHwnd(), QPoint(p.x + 1, p.y));
    EXPECT_TRUE(guitest::WaitFor([&] {
        const HWND tip = messages.GetTooltip().GetSafeHwnd();
        return tip && ::IsWindowVisible(tip);
    }));
}

TEST_F(Overlays, TheCloseActionClearsTheTile)
{
    CTNXCameoWindow& tile = AddTile(RECT{0, 0, 200, 150});
    tile.SetCamera(Track(u"/exports/gate.qzt"));
    CCameoActions& actions = *tile.GetOverlays()->actions;
    ASSERT_TRUE(actions.m_close.IsWindowVisible());
    EXPECT_FALSE(actions.m_window.IsWindowVisible()); // no window flag

    // Pressed on it and released elsewhere: nothing.
    const QPoint close = InHost(tile, CCameoActions::CloseRect(CameoOverlayRects::Actions({0, 0, 200, 150}))).center();
    // The press lands on the button and the release at (100, 100) in the middle of the tile. The
    // queue is drained before the checks, so a clear that was still pending would be noticed.
    guitest::Press(host.GetSafeHwnd(), close);
    guitest::Release(host.GetSafeHwnd(), QPoint(100, 100));
    guitest::Drain();
    EXPECT_FALSE(actions.m_close.IsPressed());
    EXPECT_TRUE(tile.HasCamera());

    // Drops what the earlier SetCamera reported. Otherwise the wait below could end at once on
    // that valid id instead of on the one sent by the click.
    observer.assigned.clear();
    guitest::Click(host.GetSafeHwnd(), close);
    ASSERT_TRUE(guitest::WaitFor([&] { return !observer.assigned.empty(); }));
    EXPECT_FALSE(observer.assigned.back().IsValid());
    EXPECT_TRUE(guitest::WaitFor([&] { return !actions.m_close.IsWindowVisible(); }));
}

TEST_F(Overlays, TheWindowActionIsADoubleClickOnTheTileForThePlayer)
{
    CTNXCameoWindow& tile = AddTile(RECT{0, 0, 200, 150});
    tile.SetActionFlags(kActionFlagClose | kActionFlagFour);
    tile.SetCamera(Track(u"/exports/gate.qzt"));
    CCameoActions& actions = *tile.GetOverlays()->actions;
    ASSERT_TRUE(actions.m_window.IsWindowVisible());
    // The picture depends on the flags: close with four gives 1169, single with four gives 1166.
    // The second set lacks the close flag, so the close button must vanish as well.
    EXPECT_EQ(actions.m_window.GetNormalId(), 1169u);
    tile.SetActionFlags(kActionFlagSingle | kActionFlagFour);
    EXPECT_EQ(actions.m_window.GetNormalId(), 1166u);
    EXPECT_FALSE(actions.m_close.IsWindowVisible());

    guitest::Click(host.GetSafeHwnd(),
                   InHost(tile, CCameoActions::WindowRect(CameoOverlayRects::Actions({0, 0, 200, 150}))).center());
    // One click on the button must give the host a press, a release and a double click. Waiting
    // for all three makes the indexed reads below valid.
    ASSERT_TRUE(guitest::WaitFor([&] { return host.messages.size() >= 3; }));
    EXPECT_EQ(host.messages[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(host.messages[1].message, static_cast<UINT>(WM_LBUTTONUP));
    EXPECT_EQ(host.messages[2].message, static_cast<UINT>(WM_LBUTTONDBLCLK));
    EXPECT_TRUE(tile.HasCamera());
}

TEST_F(Overlays, APressOnTheDragPointReachesThePlayerAtThatPoint)
{
    CTNXCameoWindow& tile = AddTile(RECT{200, 0, 400, 150});
    tile.SetCamera(Track(u"/exports/gate.qzt"));
    CDragPointOverlay& drag = *tile.GetOverlays()->dragPoint;
    ASSERT_TRUE(drag.IsWindowVisible());
    EXPECT_EQ(drag.GetNormalId(), kPictureTrack);
    // Inside the film strip's shape.
    const QPoint at(200 + 4 + 10, 1 + 7);
    // The same spot in the tile's own coordinates: the host point is (200 + 4 + 10, 1 + 7) = (214,
    // 8), and the tile begins at x = 200, which gives (14, 8).
    EXPECT_TRUE(tile.IsDragHandle(POINT{14, 8}));
    guitest::Press(host.GetSafeHwnd(), at);
    ASSERT_TRUE(guitest::WaitFor([&] { return !host.messages.empty(); }));
    EXPECT_EQ(host.messages.front().message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(host.messages.front().x, at.x());
    EXPECT_EQ(host.messages.front().y, at.y());
    // Pairs the press, so no mouse button is left down when the test ends.
    guitest::Release(host.GetSafeHwnd(), at);
}

TEST(DragPointShape, OtherPicturesKeepThePictureAndDropTheShape)
{
    EXPECT_EQ(CDragPointOverlay::ShapeOf(kPictureBox).size(), 7u);
    // A picture without a shape gives an empty list rather than an error.
    EXPECT_TRUE(CDragPointOverlay::ShapeOf(1174).empty());
    EXPECT_EQ(AlarmStatePicture(5), 1179u);
    EXPECT_EQ(AlarmStatePicture(0), kPictureNoAlarm);
}

TEST_F(Overlays, AFadeEndsAtItsBound)
{
    CTNXCameoWindow& tile = AddTile(RECT{0, 0, 200, 150});
    tile.SetCamera(Track(u"/exports/gate.qzt"));
    CCameoAction& close = tile.GetOverlays()->actions->m_close;
    const QPoint at = InHost(tile, CCameoActions::CloseRect(CameoOverlayRects::Actions({0, 0, 200, 150}))).center();
    // Taken with the source set but before any fade, as the reference for how the button's spot
    // looks while the button is transparent.
    const QImage hidden = guitest::Grab(host.GetSafeHwnd());

    tile.StartFade(10);
    EXPECT_EQ(tile.GetFadeOpacity(), 10); // the first step at once
    // The step drops to 0 when a fade reaches its bound, so it doubles as the sign that the fade
    // is over.
    ASSERT_TRUE(guitest::WaitFor([&] { return tile.GetFadeStep() == 0; }));
    EXPECT_EQ(tile.GetFadeOpacity(), 100);
    EXPECT_EQ(close.GetAlpha(), 255);
    const QImage picture = vt::LoadResourceBitmap(1163);
    const QImage shown = guitest::Grab(host.GetSafeHwnd());
    // The click point is the centre of the button's rectangle and has to show pixel (6, 6) of the
    // button's picture, unblended at alpha 255.
    EXPECT_EQ(shown.pixel(at), picture.pixel(6, 6));

    tile.StartFade(-10);
    ASSERT_TRUE(guitest::WaitFor([&] { return tile.GetFadeStep() == 0; }));
    EXPECT_EQ(tile.GetFadeOpacity(), 0);
    EXPECT_EQ(guitest::Grab(host.GetSafeHwnd()).pixel(at), hidden.pixel(at));

    // Opacities off the tens: a fade out from 95 % ends transparent, a fade in from 95 % opaque.
    tile.StartFade(95);
    // From 95 the steps run 85, 75 and so on down to 5. The next one would be -5, so it must stop
    // at 0 and end the fade there.
    tile.StartFade(-10);
    ASSERT_TRUE(guitest::WaitFor([&] { return tile.GetFadeStep() == 0; }));
    EXPECT_EQ(tile.GetFadeOpacity(), 0);
    tile.StartFade(95);
    // The first step is applied at once: 95 + 10 passes 100, so the opacity is held at 100 and the
    // fade is over without any wait.
    tile.StartFade(10);
    EXPECT_EQ(tile.GetFadeStep(), 0);
    EXPECT_EQ(tile.GetFadeOpacity(), 100);

    // Hides in one go, so opacity and button alpha are checked without waiting.
    tile.HideCameo();
    EXPECT_EQ(tile.GetFadeOpacity(), 0);
    EXPECT_EQ(close.GetAlpha(), 0);
}

TEST_F(Overlays, FrozenTilesHideTheirDecorationUntilTheyGoOn)
{
    CTNXCameoWindow& tile = AddTile(RECT{0, 0, 200, 150});
    tile.SetCamera(Track(u"/exports/gate.qzt"));
    CCameoOverlaySet& o = *tile.GetOverlays();
    ASSERT_TRUE(o.title.IsWindowVisible());
    // The checks follow directly, without a wait, so the overlays have to be hidden and shown
    // again within the call itself.
    tile.FreezeVideo(true);
    EXPECT_FALSE(o.title.IsWindowVisible());
    EXPECT_FALSE(o.dragPoint->IsWindowVisible());
    EXPECT_FALSE(o.actions->m_close.IsWindowVisible());
    tile.FreezeVideo(false);
    EXPECT_TRUE(o.title.IsWindowVisible());
    EXPECT_TRUE(o.dragPoint->IsWindowVisible());
}

TEST_F(Overlays, TheTitleBarShowsTheTitleAndItsCloseButtonClearsTheTile)
{
    CTNXCameoWindow& tile = AddTile(RECT{0, 0, 200, 150});
    // In this mode the bar takes the place of the floating title and the drag point, which must
    // both stay hidden although a source is set.
    tile.SetDecorationMode(1);
    tile.SetCamera(Track(u"/exports/gate.qzt"));
    CCameoOverlaySet& o = *tile.GetOverlays();
    ASSERT_TRUE(o.titleBar->IsWindowVisible());
    EXPECT_FALSE(o.title.IsWindowVisible());
    EXPECT_FALSE(o.dragPoint->IsWindowVisible());
    EXPECT_EQ(o.titleBar->GetText(), QStringLiteral("gate.qzt"));
    const QImage shown = guitest::Grab(host.GetSafeHwnd());
    EXPECT_EQ(guitest::ColourAt(shown, 100, 0), RGB(196, 199, 183));
    EXPECT_EQ(guitest::ColourAt(shown, 100, 17), RGB(37, 41, 54));
    bool white = false;
    // The bar's rectangle is used directly as host coordinates. That holds because the tile sits
    // at the host's origin; for a tile elsewhere it would need converting.
    const RECT text = o.titleBar->TextRect();
    for (int x = text.left; x < text.right && !white; ++x)
        for (int y = text.top; y < text.bottom && !white; ++y)
            white = guitest::ColourAt(shown, x, y) == RGB(255, 255, 255);
    EXPECT_TRUE(white);

    ASSERT_TRUE(o.titleBar->m_btnClose.IsWindowVisible());
    observer.assigned.clear();
    // The middle of the close button: x = 200 - 17 + 6 = 189 and y = (18 - 13) / 2 + 6 = 8, the
    // division cutting 2.5 to 2.
    guitest::Click(host.GetSafeHwnd(), QPoint(200 - 17 + 6, (18 - 13) / 2 + 6));
    ASSERT_TRUE(guitest::WaitFor([&] { return !observer.assigned.empty(); }));
    EXPECT_FALSE(observer.assigned.back().IsValid());
    EXPECT_TRUE(o.titleBar->GetText().isEmpty());
}

} // namespace
