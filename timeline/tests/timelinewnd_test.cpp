// The main timeline as a user and its host meet it: its panes and rows follow the cache, the
// scroll bar appears only when the rows do not fit, the splitter stops at its limits, the keys
// and characters drive the player, the command message answers in 64-bit seconds, and the
// facade makes it for kind 0 (and the instant-playback timeline for kind 1) only.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "export/dialogs/archivedlg.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "msgboxes.h"
#include "platform/ui/resource.h"
#include "testsupport/dialogui.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/language.h"

#include "sdkaccess/facade.h"
#include "testsupport/guidriver.h"
#include "testsupport/timeline/fakes.h"
#include "timeline/instantwnd.h"
#include "timeline/timelinewnd.h"
#include "timelinehost.h"
#include "timelineui.h"

using namespace timeline;
using namespace timeline::testing;

namespace {

// DATE counts days as a floating-point number, so times in these tests are kT0 plus or minus a
// number of days: kT0 + 1 is the same time one day later.
constexpr DATE kT0 = 46000.0; // 2025-12-09
// One second as a fraction of a day, so 40 * kSec is forty seconds in DATE units. Multiplying a
// DATE difference by 86400 goes the other way.
constexpr DATE kSec = 1.0 / 86400.0;
// Six rows of 21 pixels make 126, which fits a window of the default height and overflows a lower
// one. The scroll bar test builds on both sides of that.
constexpr int kTracks = 6;
constexpr int kWidth = 600, kHeight = 220;
// A recorded span is drawn with a fill and an outline of another colour. IsVideo() takes either as
// recorded video, so the tests need not know which pixels belong to the outline.
constexpr COLORREF kVideo = RGB(139, 157, 179), kVideoPen = RGB(80, 107, 137);

// Common ground of the tests below: each case gets a freshly opened timeline over the fake
// database, player and user system of the host base class. Derived fixtures add parameters or
// change one condition before this SetUp() runs.
class Timeline : public ::testing::Test, protected TimelineHost<CTNXTimelineWnd> {
protected:
    static void SetUpTestSuite() { guitest::EnsureApplication(); }
    void SetUp() override
    {
        // The recordings are in place before the window opens, so a timeline that asks for them
        // while it is made already finds them.
        Record(kTracks, kT0);
        // A fatal assertion inside Open() returns from Open() alone. The wrapper ends SetUp() too,
        // so that no test goes on with a window that is missing.
        ASSERT_NO_FATAL_FAILURE(Open(kWidth, kHeight, QStringLiteral("TNXTimelineWnd"), WS_CHILD | WS_VISIBLE));
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
    }
    void TearDown() override { Close(); }
    HWND Hwnd() { return wnd->GetSafeHwnd(); }
    // Answers the last search with recorded video per track.
    void Deliver(const std::vector<FakeTimelineResult::Row>& rows)
    {
        // Without an earlier search, back() on the empty list would be undefined. The assertion
        // returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_FALSE(db.timelineSearches.empty());
        // The result carries the very range the cache last asked for, so it matches the request
        // whatever margin the cache added around the view.
        const TimelineRequest& r = db.timelineSearches.back();
        FakeTimelineResult result(&db, r.start, r.end, rows);
        Cache().OnSearchTimelineResultAvailable(&db, &result);
    }
    QImage RowsPicture()
    {
        // Pending messages are worked off first; otherwise the picture could show the rows as they
        // were before the last change.
        guitest::Drain();
        return guitest::Grab(Rows().GetSafeHwnd());
    }
    static bool IsVideo(COLORREF c) { return c == kVideo || c == kVideoPen; }
    LRESULT Command(WPARAM command, LPARAM argument)
    {
        return ::SendMessage(Hwnd(), kTimelineCommandMessage, command, argument);
    }
};

TEST_F(Timeline, EachRowShowsItsTracksRecordedSpansAtTheirColumns)
{
    wnd->SetCameras(Tracks(3), false);
    // The view has to be set before the two updates: they lead to the search that Deliver()
    // answers, and its range depends on the view.
    Cache().SetCenterViewRange(kT0, true);
    Cache().Update();
    Cache().UpdateCache();
    // Expected span for each line, in days. The third is {0, 0}: track 3 gets no row in the
    // result, and the test e > b below then counts no column of it as recorded.
    const std::pair<DATE, DATE> spans[] = {
        {kT0 - 40 * kSec, kT0 + 10 * kSec}, {kT0 + 20 * kSec, kT0 + 50 * kSec}, {0, 0}};
    ASSERT_NO_FATAL_FAILURE(Deliver({{6, 1, {spans[0]}}, {6, 2, {spans[1]}}}));
    const QImage image = RowsPicture();
    ASSERT_GT(image.width(), 100);
    // The marker is drawn over the rows and hides the video beneath it, so its columns are left
    // out of the comparison and checked separately at the end.
    const int playback = Rows().XOf(Cache().GetPlaybackTime());
    for (int line = 0; line < 3; ++line) {
        // Samples five pixels below the top of each row: y = 5, 26 and 47 for rows 21 pixels high.
        const int y = line * kRowHeight + 5;
        int video = 0;
        for (int x = 1; x < image.width() - 1; ++x) {
            if (std::abs(x - playback) <= CTNXTimelineHairline::kWidth / 2)
                continue;
            const auto [b, e] = spans[line];
            // Expected edges come from the same time-to-pixel mapping the rows use, so the test
            // checks the drawing and not a second copy of the scale. One column to each side of an
            // edge is skipped, where rounding or the outline may decide the colour.
            const int left = Rows().XOf(b), right = Rows().XOf(e);
            if (std::abs(x - left) <= 1 || std::abs(x - right) <= 1)
                continue;
            const bool inside = e > b && x > left && x < right;
            EXPECT_EQ(IsVideo(guitest::ColourAt(image, x, y)), inside) << "line " << line << " x " << x;
            video += inside;
        }
        // Guards against an empty pass: if both spans lay outside the view, each column would
        // correctly be "not video" and the loop would prove nothing.
        EXPECT_EQ(video > 0, line < 2) << line;
    }
    // The playback marker stands over the rows at the playback time.
    EXPECT_EQ(guitest::ColourAt(image, playback, 2 * kRowHeight + 5), kHairlineColour);
}

// A view without span (none set yet) maps no time to a pixel: only the background is drawn.
TEST_F(Timeline, RowsWithoutAViewDrawOnlyTheBackground)
{
    // A separate cache, because the fixture's own belongs to an opened window. This one is given
    // cameras, recordings and a playback time, but no view range, so begin and end stay 0.
    CTNXTimelineCache cache(&player, 2, &system);
    cache.SetCameras(Tracks(2));
    cache.SetLineActive(Track(1), true);
    ASSERT_EQ(cache.GetBeginViewRange(), 0);
    ASSERT_EQ(cache.GetEndViewRange(), 0);
    // Half a day of video to each side of kT0. With a usable view it would be drawn, so a plain
    // background below shows that the missing span stops the drawing, not a lack of data.
    FakeTimelineResult result(&db, kT0 - 1, kT0 + 1, {{6, 1, {{kT0 - 0.5, kT0 + 0.5}}}});
    cache.OnSearchTimelineResultAvailable(&db, &result);
    cache.OnPlaybackTime(Track(1), kT0);
    CTNXTimelineScaleInfo scale;
    scale.SetCache(&cache);
    CTNXTimelineHairline hairline(&cache);
    hairline.SetHeight(120);
    // The rows keep working with the cache, scale and hairline handed to them. Declared last, they
    // are destructed first, while the other three still exist.
    CTNXTimelineMarksWnd rows(&cache, &scale);
    rows.SetHairline(&hairline);
    rows.SetBottomMargin(kBottomBand);
    // The new rows window is a child of the same parent and starts at its top left corner. The
    // fixture's timeline is hidden so that the two do not overlap in the picture.
    wnd->ShowWindow(SW_HIDE);
    ASSERT_TRUE(rows.Create(QStringLiteral("Rows"), CRect(0, 0, 400, 120), &main, 8));
    // Zero days per pixel means that turning a time into a column would divide by zero, so the
    // drawing has to leave out whatever needs a column.
    EXPECT_EQ(rows.GetDaysPerPixel(), 0);
    guitest::Drain();
    const QImage image = guitest::Grab(rows.GetSafeHwnd());
    ASSERT_EQ(image.width(), 400);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const COLORREF c = guitest::ColourAt(image, x, y);
            // Two backgrounds are allowed, that of the rows and that of the timeline around them.
            // Either the video colours or the hairline colour would end the test here.
            ASSERT_TRUE(c == kRowsBackground || c == kTimelineBackground) << x << "," << y;
        }
    rows.DestroyWindow();
}

TEST_F(Timeline, TheScrollBarAppearsWhenTheRowsDoNotFitAndKeepsTheOffsetInRange)
{
    wnd->SetCameras(Tracks(kTracks), false);
    guitest::Drain();
    EXPECT_FALSE(wnd->GetScrollBar().IsWindowVisible()); // 6 × 21 ≤ 220 − 80
    wnd->MoveWindow(0, 0, kWidth, 150, TRUE); // 70 visible: 56 to scroll
    guitest::Drain();
    ASSERT_TRUE(wnd->GetScrollBar().IsWindowVisible());
    // 150 − 80 leaves 70 pixels for rows that need 6 × 21 = 126, so the maximum offset is 56.
    EXPECT_EQ(wnd->GetScrollMaximum(), kTracks * kRowHeight - 70);
    const HWND bar = wnd->GetScrollBar().GetSafeHwnd();
    RECT r{};
    ::GetClientRect(bar, &r);
    guitest::Click(bar, QPoint(r.right / 2, r.bottom - 20)); // a page down, held at the end
    ASSERT_TRUE(guitest::WaitFor([&] { return Rows().GetFirstPixelOffset() == 56; }));
    // Labels and rows are separate windows, so both must take the same offset; otherwise a name
    // would stand beside another camera's recordings.
    EXPECT_EQ(wnd->GetInfoWnd().GetFirstPixelOffset(), 56);
    wnd->MoveWindow(0, 0, kWidth, 200, TRUE); // 120 visible: 6 to scroll
    guitest::Drain();
    // With 200 − 80 = 120 pixels visible the maximum falls to 126 − 120 = 6. The old offset of 56
    // is now out of range and must be pulled back to 6 in both panes, or empty space would show
    // below the last row.
    EXPECT_EQ(wnd->GetScrollMaximum(), 6);
    EXPECT_EQ(Rows().GetFirstPixelOffset(), 6);
    EXPECT_EQ(wnd->GetInfoWnd().GetFirstPixelOffset(), 6);
}

TEST_F(Timeline, TheSplitterStopsAtItsLimitsAndThePanesMeetIt)
{
    wnd->SetCameras(Tracks(2), false);
    guitest::Drain();
    CTNXTimelineSplitterWnd& splitter = wnd->GetSplitter();
    const HWND h = splitter.GetSafeHwnd();
    // The target lies far outside the window on the left, so the position reached is the limit and
    // not where the pointer stopped.
    guitest::Drag(h, QPoint(1, 50), QPoint(-300, 50));
    guitest::Drain();
    EXPECT_EQ(splitter.GetKeptRect().left, CTNXTimelineSplitterWnd::kMinimumLeft);
    RECT info{}, data{};
    wnd->GetInfoWnd().GetWindowRect(&info);
    // Window rectangles are in screen coordinates, while the splitter's kept rectangle is compared
    // in those of the timeline, so both panes are converted first.
    wnd->ScreenToClient(&info);
    wnd->GetDataWnd().GetWindowRect(&data);
    wnd->ScreenToClient(&data);
    // Each pane reaches one border width under the splitter, so the borders coincide instead of
    // leaving a gap: the left pane ends at left + border, the right one begins at right − border.
    const int border = ::GetSystemMetrics(SM_CYBORDER);
    EXPECT_EQ(info.right, splitter.GetKeptRect().left + border);
    EXPECT_EQ(data.left, splitter.GetKeptRect().right - border);
    guitest::Drag(h, QPoint(1, 50), QPoint(kWidth, 50));
    guitest::Drain();
    // To the right the splitter stops at half the window's width, 300 of 600 pixels, although the
    // pointer went further.
    EXPECT_EQ(splitter.GetKeptRect().left, kWidth / 2);
}

// A label as the information column draws it where nothing cuts it: white on the background in
// the column's font, in a picture of its own width and one row high.
QImage WholeLabel(const QString& text)
{
    LOGFONTW lf;
    // Font, weight and quality must be those of the information column. The pictures are compared
    // pixel by pixel, so even another smoothing mode would make equal text differ.
    FillArialFont(lf, -12, FW_MEDIUM);
    lf.lfQuality = CLEARTYPE_QUALITY;
    CDC screen;
    // The screen DC comes from GetDC(), so it has to go back through ReleaseDC(). Detach() takes
    // it out of the wrapper again before the wrapper's destructor could delete it.
    screen.Attach(::GetDC(nullptr));
    CDC mem;
    mem.CreateCompatibleDC(&screen);
    HGDIOBJ oldFont = mem.SelectObject(GetCachedFont(lf));
    // DT_CALCRECT measures the text and draws nothing. The measured width becomes the width of the
    // picture, which is how the tests below learn how much room a name needs.
    RECT extent{0, 0, 0, 0};
    mem.DrawText(text, &extent, DT_CALCRECT | DT_SINGLELINE);
    const int width = extent.right - extent.left, height = 21;
    CBitmap bitmap;
    // The bitmap is made compatible with the screen, not with the memory DC: a new memory DC holds
    // a monochrome bitmap, and one compatible with it would lose the colours.
    bitmap.CreateCompatibleBitmap(&screen, width, height);
    ::ReleaseDC(nullptr, screen.Detach());
    CBitmap* oldBitmap = mem.SelectObject(&bitmap);
    mem.FillSolidRect(0, 0, width, height, kTimelineBackground);
    // Opaque text on the known background gives the smoothed edges of the letters the same mix of
    // colours as in the column.
    mem.SetBkMode(OPAQUE);
    mem.SetBkColor(kTimelineBackground);
    mem.SetTextColor(RGB(255, 255, 255));
    RECT rc{0, 0, width, height};
    mem.DrawText(text, &rc, DT_SINGLELINE);
    // Pixels are copied one at a time through guitest::Pixel(), because a COLORREF keeps red in
    // its lowest byte while this image format keeps blue there.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, guitest::Pixel(mem.GetPixel(x, y)));
    // The bitmap is destructed before the DC, and GDI does not delete a bitmap that is still
    // selected. Putting the old objects back first lets both be freed.
    mem.SelectObject(oldBitmap);
    mem.SelectObject(oldFont);
    return image;
}

// Names longer than the narrowest column are shown whole: "Camera 42" is not cut to "Camera 4",
// nor "Camera 200" to "Camera 2".
TEST_F(Timeline, TheLabelsShowTheWholeNames)
{
    // Three names of growing length. The longer ones begin like shorter ones, so a cut name would
    // still look plausible to a reader; hence the comparison by picture.
    const QStringList names{QStringLiteral("Camera 7"), QStringLiteral("Camera 42"), QStringLiteral("Camera 200")};
    for (int i = 0; i < names.size(); ++i)
        db.tracks[static_cast<ULONG>(i + 1)].name = names[i];
    wnd->SetCameras(Tracks(3), false);
    guitest::Drain();
    const QImage column = guitest::Grab(wnd->GetInfoWnd().GetSafeHwnd());
    for (int i = 0; i < names.size(); ++i) {
        const QImage expected = WholeLabel(names[i]);
        // Checked before the crop below: QImage::copy() fills the area outside the source, and the
        // comparison would then fail without saying that the column was too narrow.
        ASSERT_LE(CTNXTimelineInfoWnd::kIconLeft + CTNXTimelineInfoWnd::kIconWidth + expected.width(), column.width())
            << names[i].toStdString() << " fits in the column";
        // The label begins right of the icon. Row i begins at kRowsTop + i * kRowHeight, so the
        // second name is looked for 21 pixels below the first.
        const QImage shown = column.copy(CTNXTimelineInfoWnd::kIconLeft + CTNXTimelineInfoWnd::kIconWidth,
                                         kRowsTop + i * kRowHeight, expected.width(), expected.height());
        EXPECT_TRUE(guitest::SameImage(shown, expected)) << names[i].toStdString();
    }
}

// A name about as wide as the narrowest column leaves is shown whole too.
TEST_F(Timeline, ANameThatNearlyFitsTheNarrowestColumnIsShownWhole)
{
    // What a column of 80 pixels leaves for text once the icon and the space before it are taken
    // off.
    const int room = 80 - (CTNXTimelineInfoWnd::kIconLeft + CTNXTimelineInfoWnd::kIconWidth);
    QString name;
    // Text widths depend on the installed font, so the name is picked at run time: it must fit the
    // room with fewer than 4 pixels to spare. If the room were 60, widths 57 to 60 would do. When
    // several candidates match, the last one is used.
    for (const QString& candidate : {QStringLiteral("Camera 7"), QStringLiteral("Camera 77"), QStringLiteral("Gate 7A"),
                                     QStringLiteral("Camera 9"), QStringLiteral("Yard 12")})
        if (const int w = WholeLabel(candidate).width(); w <= room && w > room - 4)
            name = candidate;
    // Skipped rather than failed: without a name of the right width the borderline case cannot be
    // set up on this machine.
    if (name.isEmpty())
        GTEST_SKIP() << "no name of the width wanted in this font";
    db.tracks[1].name = name;
    wnd->SetCameras(Tracks(1), false);
    guitest::Drain();
    const QImage column = guitest::Grab(wnd->GetInfoWnd().GetSafeHwnd());
    const QImage expected = WholeLabel(name);
    const int left = CTNXTimelineInfoWnd::kIconLeft + CTNXTimelineInfoWnd::kIconWidth;
    ASSERT_LE(left + expected.width(), column.width());
    EXPECT_TRUE(guitest::SameImage(column.copy(left, kRowsTop, expected.width(), expected.height()), expected));
}

// Where the user has made the column narrower than a name, the name ends in an ellipsis.
TEST_F(Timeline, ALabelTooLongForTheColumnEndsInAnEllipsis)
{
    db.tracks[1].name = QStringLiteral("Camera 200 at the north gate of the yard");
    wnd->SetCameras(Tracks(1), false);
    guitest::Drain();
    CTNXTimelineSplitterWnd& splitter = wnd->GetSplitter();
    // The splitter's position in the timeline's coordinates. The drag below takes points relative
    // to the splitter, so 1 − s.left is a point one pixel from the timeline's left edge.
    RECT s{};
    splitter.GetWindowRect(&s);
    wnd->ScreenToClient(&s);
    // Dragged all the way left: the column keeps its minimum.
    guitest::Drag(splitter.GetSafeHwnd(), QPoint(1, 40), QPoint(1 - s.left, 40));
    guitest::Drain();
    const QImage column = guitest::Grab(wnd->GetInfoWnd().GetSafeHwnd());
    const QString name = db.tracks[1].name;
    // Makes sure that the name really is too long here; otherwise it would be shown whole and
    // there would be no ellipsis to look for.
    ASSERT_LT(column.width(), WholeLabel(name).width());
    // The row shows the start of the name and "...", as far as they fit.
    const int left = CTNXTimelineInfoWnd::kIconLeft + CTNXTimelineInfoWnd::kIconWidth;
    const QImage row = column.copy(left, kRowsTop, column.width() - left, kRowHeight);
    bool found = false;
    // Tries each shortened name from the longest down, for example "Camera 2..." at n = 8, and
    // stops at the first one whose picture matches the start of the row. Versions wider than the
    // row are passed over before any comparison. The exact place of the cut is left open, since it
    // depends on the font.
    for (qsizetype n = name.size() - 1; n > 0 && !found; --n) {
        const QImage cut = WholeLabel(name.left(n) + QStringLiteral("..."));
        found = cut.width() <= row.width() && guitest::SameImage(row.copy(0, 0, cut.width(), cut.height()), cut);
    }
    EXPECT_TRUE(found) << "no start of the name with an ellipsis in the label's row";
}

// The ruler's labels show display time: when the current profile switches between the device's
// time and the computer's, the ruler is drawn again.
TEST_F(Timeline, ASwitchOfTheShownTimeRedrawsTheRuler)
{
    // Static, so the address given to the user setup stays valid after this test has ended.
    static CSystemUser user(7, QStringLiteral("operator"), QString(), 0);
    IUserSetup* setup = GetUserSetup();
    // The user is set before the setup is activated, and LogOff undoes the two steps in reverse
    // order. As a destructor it also runs when an assertion leaves the test early.
    setup->SetCurrentUser(&user, false);
    setup->Activate();
    // The next cases meet no current user.
    struct LogOff {
        IUserSetup* setup;
        ~LogOff()
        {
            setup->Deactivate();
            setup->SetCurrentUser(nullptr, false);
        }
    } logOff{setup};
    IUserProfile* profile = setup->GetCurrentProfile();
    ASSERT_NE(profile, nullptr);
    wnd->SetCameras(Tracks(1), false);
    guitest::Drain();
    const HWND ruler = wnd->GetDataWnd().GetRuler().GetSafeHwnd();
    // Some of the ruler waits to be drawn.
    const auto pending = [ruler] {
        RECT update{}, client{};
        ::GetUpdateRect(ruler, &update, FALSE);
        ::GetClientRect(ruler, &client);
        return std::max(update.left, client.left) < std::min(update.right, client.right) &&
               std::max(update.top, client.top) < std::min(update.bottom, client.bottom);
    };
    const bool was = profile->GetShowDeviceTime();
    ::ValidateRect(ruler, nullptr);
    // Starts from a ruler with nothing to draw, so that the update seen afterwards can only stem
    // from the switch.
    ASSERT_FALSE(pending());
    // No messages are worked off between the switch and the check: a paint would empty the update
    // region, and the request to draw would no longer be visible.
    profile->SetShowDeviceTime(!was);
    EXPECT_TRUE(pending()) << "the ruler is to be drawn again";
    // Logged off, the timeline no longer hears of the profile.
    setup->Deactivate();
    ::ValidateRect(ruler, nullptr);
    // Does two jobs: it gives the profile its former setting back, and it is the change that the
    // logged-off timeline must not react to.
    profile->SetShowDeviceTime(was);
    EXPECT_FALSE(pending());
}

// A host finds the data window's children by their control ids.
TEST_F(Timeline, TheDataWindowsChildrenHaveTheirControlIds)
{
    CTNXTimelineDataWnd& data = wnd->GetDataWnd();
    EXPECT_EQ(::GetDlgCtrlID(data.GetMarksWnd().GetSafeHwnd()), 1024);
    EXPECT_EQ(::GetDlgCtrlID(data.GetRuler().GetSafeHwnd()), 1026);
    // The ruler and the scale strip share the id 1026, so a host that needs to tell them apart
    // cannot go by the id alone.
    EXPECT_EQ(::GetDlgCtrlID(data.GetScaleWnd().GetSafeHwnd()), 1026);
}

TEST_F(Timeline, SetCamerasDropsRepeatsAndClearsTheSelectionWithoutRecordings)
{
    // Track 2 comes twice. The first occurrence keeps its place and the later one is dropped, so
    // the lines are 2, 1, 3 in the order given, not sorted.
    wnd->SetCameras({Track(2), Track(1), Track(2), Track(3)}, false);
    ASSERT_EQ(Cache().size(), 3u);
    EXPECT_EQ(Cache().GetCamID(0), Track(2));
    EXPECT_EQ(Cache().GetCamID(1), Track(1));
    EXPECT_EQ(Cache().GetCamID(2), Track(3));
    EXPECT_TRUE(Rows().GetHasData());

    // Camera inputs nobody records: no data, no selection.
    Cache().SetSelectionRange(kT0 - 0.5, kT0 + 0.5);
    // A camera of a recorder the fake database does not know, so the timeline finds no recorded
    // track for it.
    const CameraId input(QStringLiteral("recorder://nowhere"), 1, CameraId::typeVideo, 0);
    wnd->SetCameras({input}, false);
    EXPECT_FALSE(Rows().GetHasData());
    EXPECT_FALSE(Cache().IsRangeSelected());
    EXPECT_FALSE(Cache().IsLineActive(input));
}

TEST_F(Timeline, PositioningAnEmptyTimelineJumpsBeforeTheEndAndPlays)
{
    player.mode = 2;
    // The second argument asks the timeline to position itself. It goes to five seconds before the
    // last recording and starts the player there, so that there is something left to play.
    wnd->SetCameras(Tracks(1), true);
    EXPECT_TRUE(wnd->IsPositioned());
    // The tolerance is in days: 1e-9 of a day is less than a tenth of a millisecond, enough for
    // rounding in the floating-point arithmetic.
    EXPECT_NEAR(Cache().GetPlaybackTime(), db.last - 5 * kSec, 1e-9);
    EXPECT_NEAR(player.time, db.last - 5 * kSec, 1e-9);
    // The whole list is compared, so the order counts as well: first the mode, then the speed, and
    // no other recorded call.
    EXPECT_EQ(player.calls, (std::vector<std::string>{"mode 5", "speed 1"}));
}

// The viewer makes its timeline and hides it at once: the first show leaves the player where it
// plays, and only a time the timeline followed is brought back after a hide.
TEST_F(Timeline, ShowingAgainReturnsOnlyToATimeTheTimelineFollowed)
{
    CTNXTimelineWnd* hidden = new CTNXTimelineWnd(&player, &system);
    ASSERT_TRUE(
        hidden->Create(QStringLiteral("Hidden"), WS_CHILD | WS_VISIBLE, CRect(0, 0, kWidth, kHeight), &main, 8));
    hidden->ShowWindow(SW_HIDE);
    // Changes the time behind the timeline's back, as playback would. player.set lists the times
    // the player was told to go to, so it stays empty unless the timeline moves the player.
    player.time = kT0 + 60 * kSec;
    hidden->GetCache().Update(); // the window's timer, which runs while it is hidden
    hidden->ShowWindow(SW_SHOW);
    EXPECT_TRUE(player.set.empty()) << "the first show moved the player";
    EXPECT_EQ(player.time, kT0 + 60 * kSec);

    hidden->ShowWindow(SW_HIDE);
    // While the timeline was shown it followed kT0 + 60 s; hidden, the player runs on to 90 s. The
    // next show must bring back 60 s, so the update that runs while hidden must not replace the
    // remembered time.
    player.time = kT0 + 90 * kSec;
    hidden->GetCache().Update(); // the window's timer, which runs while it is hidden
    hidden->ShowWindow(SW_SHOW);
    EXPECT_EQ(player.set, std::vector<DATE>{kT0 + 60 * kSec});
    hidden->Destroy();
}

TEST_F(Timeline, ShowingOneSearchResultKindHidesTheOtherTwo)
{
    wnd->SetCameras(Tracks(2), false);
    // Each call replaces the one before: 30 gives way to 31, and 31 to 32. The call after the loop
    // goes back to 31, so the rule is tested in both directions and not just for the newest kind.
    for (int kind : {30, 31, 32})
        wnd->SetKindShown(kind, true);
    wnd->SetKindShown(31, true);
    for (unsigned line = 0; line < 2; ++line) {
        EXPECT_FALSE(Cache().GetLine(line)->IsShown(30));
        EXPECT_TRUE(Cache().GetLine(line)->IsShown(31));
        EXPECT_FALSE(Cache().GetLine(line)->IsShown(32));
    }
    wnd->SetKindShown(31, false);
    EXPECT_FALSE(Cache().GetLine(0)->IsShown(31));
}

// One key event and the calls it must cause. The mode is the state the player is in beforehand,
// since the same key does different things in different modes.
struct KeyCase {
    int key;
    bool release;
    int mode;
    std::vector<std::string> calls;
};

class TimelineKeys : public Timeline, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TimelineKeys, DriveThePlayer)
{
    const KeyCase& c = GetParam();
    player.mode = c.mode;
    ::SetFocus(Hwnd());
    // Press and release are sent apart, because the arrow keys act on both: the press steps, the
    // release may stop. A full keystroke would mix the two results.
    if (c.release)
        guitest::KeyRelease(c.key);
    else
        guitest::KeyPress(c.key);
    guitest::Drain();
    // An exact comparison, so the cases with an empty list prove that the key left the player
    // alone.
    EXPECT_EQ(player.calls, c.calls);
}

// The releases come in pairs: letting go of Left stops the player in mode 4 but not in mode 3, and
// Right the other way round. Space starts from mode 2 and stops from mode 5.
INSTANTIATE_TEST_SUITE_P(
    Keys, TimelineKeys,
    ::testing::Values(KeyCase{Qt::Key_Left, false, 2, {"step back"}},
                      KeyCase{Qt::Key_Right, false, 2, {"step forward"}}, KeyCase{Qt::Key_Left, true, 4, {"mode 2"}},
                      KeyCase{Qt::Key_Left, true, 3, {}}, KeyCase{Qt::Key_Right, true, 3, {"mode 2"}},
                      KeyCase{Qt::Key_Right, true, 4, {}}, KeyCase{Qt::Key_Space, false, 2, {"forward"}},
                      KeyCase{Qt::Key_Space, false, 5, {"mode 2"}},
                      KeyCase{Qt::Key_Plus, false, 5, {"shuttle forward"}},
                      KeyCase{Qt::Key_Minus, false, 5, {"shuttle backward"}}));

TEST_F(Timeline, PageKeysZoomAtThePlaybackTime)
{
    wnd->SetCameras(Tracks(1), false);
    ::SetFocus(Hwnd());
    // A smaller level shows a shorter time. From 2, Page Up leads to 1, and two Page Downs lead
    // over 2 to 3.
    ASSERT_EQ(Cache().GetZoomLevel(), 2);
    guitest::Key(Qt::Key_PageUp);
    EXPECT_EQ(Cache().GetZoomLevel(), 1);
    guitest::Key(Qt::Key_PageDown);
    guitest::Key(Qt::Key_PageDown);
    EXPECT_EQ(Cache().GetZoomLevel(), 3);
}

// A user clicks into the timeline, then types: the keys reach the timeline whichever pane the
// click went to, not the window that hosts it.
struct ClickThenKeyCase {
    const char* name;
    // A function instead of a handle, because the cases are built before any test has opened a
    // window. It is called with the timeline of the running test.
    std::function<HWND(CTNXTimelineWnd&)> pane;
    QPoint at;
    int key;
    // Judges the result from the player or from the cache, as some keys drive playback and others
    // just change the view. It returns an AssertionResult so that a failure can say what was
    // found.
    std::function<::testing::AssertionResult(const FakePlayer&, const CTNXTimelineCache&)> done;
};

// GoogleTest finds this function through the namespace of its argument type and uses it to print
// the parameter. Without it the bytes of the struct would be shown.
void PrintTo(const ClickThenKeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClickThenKey : public Timeline, public ::testing::WithParamInterface<ClickThenKeyCase> {};

TEST_P(ClickThenKey, TheKeyActsOnTheTimeline)
{
    const ClickThenKeyCase& c = GetParam();
    wnd->SetCameras(Tracks(2), false);
    Cache().SetCenterViewRange(kT0, true);
    player.mode = 2;
    guitest::Drain();
    const HWND pane = c.pane(*wnd);
    ASSERT_NE(pane, nullptr);
    guitest::Click(pane, c.at);
    guitest::Drain();
    // The click may itself reach the player. What it caused is thrown away, so that the check sees
    // the effect of the key alone.
    player.calls.clear();
    guitest::Key(c.key);
    guitest::Drain();
    EXPECT_TRUE(c.done(player, Cache()));
}

::testing::AssertionResult Called(const FakePlayer& player, const std::string& call)
{
    if (std::find(player.calls.begin(), player.calls.end(), call) != player.calls.end())
        return ::testing::AssertionSuccess();
    // Lists the calls that were made, so that a failure shows which action the key led to instead.
    auto failure = ::testing::AssertionFailure() << "no \"" << call << "\" among:";
    for (const std::string& made : player.calls)
        failure << " \"" << made << "\"";
    return failure;
}

INSTANTIATE_TEST_SUITE_P(
    Panes, ClickThenKey,
    ::testing::Values(
        ClickThenKeyCase{"RightOnARowStepsForward",
                         [](CTNXTimelineWnd& w) { return w.GetDataWnd().GetMarksWnd().GetSafeHwnd(); },
                         {200, 10},
                         Qt::Key_Right,
                         [](const FakePlayer& p, const CTNXTimelineCache&) { return Called(p, "step forward"); }},
        ClickThenKeyCase{"SpaceOnARowPlays",
                         [](CTNXTimelineWnd& w) { return w.GetDataWnd().GetMarksWnd().GetSafeHwnd(); },
                         {150, 30},
                         Qt::Key_Space,
                         [](const FakePlayer& p, const CTNXTimelineCache&) { return Called(p, "forward"); }},
        ClickThenKeyCase{"PageUpOnTheRulerZoomsIn",
                         [](CTNXTimelineWnd& w) { return w.GetDataWnd().GetRuler().GetSafeHwnd(); },
                         {200, 12},
                         Qt::Key_PageUp,
                         [](const FakePlayer&, const CTNXTimelineCache& cache) {
                             // The zoom starts at level 2, so level 1 means that one Page Up has
                             // arrived.
                             return cache.GetZoomLevel() == 1
                                        ? ::testing::AssertionSuccess()
                                        : ::testing::AssertionFailure() << "zoom level " << cache.GetZoomLevel();
                         }},
        ClickThenKeyCase{"EndOnTheLabelsGoesToTheLastRecording",
                         [](CTNXTimelineWnd& w) { return w.GetInfoWnd().GetSafeHwnd(); },
                         {30, 65},
                         Qt::Key_End,
                         [](const FakePlayer& p, const CTNXTimelineCache&) {
                             // The recordings end one day after kT0. The click on the labels gives
                             // no time of its own, so reaching that moment shows that the End key
                             // worked.
                             return std::abs(p.time - (kT0 + 1)) < 1e-9
                                        ? ::testing::AssertionSuccess()
                                        : ::testing::AssertionFailure() << "playback at " << p.time;
                         }},
        ClickThenKeyCase{"LeftOnTheScaleStripStepsBack",
                         [](CTNXTimelineWnd& w) { return w.GetDataWnd().GetScaleWnd().GetSafeHwnd(); },
                         {100, 15},
                         Qt::Key_Left,
                         [](const FakePlayer& p, const CTNXTimelineCache&) { return Called(p, "step back"); }}),
    [](const auto& p) { return std::string(p.param.name); });

// A timeline that follows no player leaves every key alone, also those that would only move its
// view or its playback time.
class TimelineWithoutPlayer : public Timeline {
protected:
    void SetUp() override
    {
        // Has to be set before the base SetUp(), which opens the window and would otherwise give
        // it a player.
        withoutPlayer = true;
        Timeline::SetUp();
    }
};

TEST_F(TimelineWithoutPlayer, TheKeysChangeNothing)
{
    wnd->SetCameras(Tracks(1), false);
    Cache().SetCenterViewRange(kT0, true);
    // Taken after the cameras and the view are set, so that the comparison covers the effect of
    // the keys alone.
    const DATE time = Cache().GetPlaybackTime(), begin = Cache().GetBeginViewRange();
    ::SetFocus(Hwnd());
    // These four keys act on the view or the playback time, where a timeline could react even
    // without a player. Zoom, time and view are compared after each one, so a failure names the
    // key.
    for (int key : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End}) {
        guitest::Key(key);
        guitest::Drain();
        EXPECT_EQ(Cache().GetZoomLevel(), 2) << "key " << key;
        EXPECT_EQ(Cache().GetPlaybackTime(), time) << "key " << key;
        EXPECT_EQ(Cache().GetBeginViewRange(), begin) << "key " << key;
    }
}

// After a click the wheel still zooms around the time under the pointer, over the rows as over
// the ruler.
TEST_F(Timeline, AfterAClickTheWheelZoomsOverTheRowsAndTheRuler)
{
    wnd->SetCameras(Tracks(2), false);
    Cache().SetCenterViewRange(kT0, true);
    guitest::Drain();
    const HWND rows = Rows().GetSafeHwnd(), ruler = wnd->GetDataWnd().GetRuler().GetSafeHwnd();
    guitest::Click(rows, QPoint(200, 10));
    guitest::Drain();
    ASSERT_EQ(Cache().GetZoomLevel(), 2);
    // One wheel notch is 120. A negative turn zooms out, from level 2 to 3, and the positive turn
    // over the ruler zooms in by one level.
    guitest::Wheel(rows, QPoint(200, 10), -120);
    guitest::Drain();
    EXPECT_EQ(Cache().GetZoomLevel(), 3) << "over the rows";
    guitest::Click(ruler, QPoint(150, 12));
    guitest::Drain();
    // Read again after the click instead of assumed, so that the second half holds on its own even
    // if the first one failed.
    const int level = Cache().GetZoomLevel();
    guitest::Wheel(ruler, QPoint(150, 12), 120);
    guitest::Drain();
    EXPECT_EQ(Cache().GetZoomLevel(), level - 1) << "over the ruler";
}

// Seconds since 1970 of a time after 2038 do not fit in 32 bits.
TEST_F(Timeline, TheCommandMessageAnswersIn64BitSeconds)
{
    // Above 2147483647, the largest signed 32-bit number, so a value cut to 32 bits on its way
    // through the message would come back wrong.
    constexpr LPARAM k2100 = 4'102'444'800; // 2100-01-01
    wnd->SetCameras(Tracks(2), false);
    // 25569 is 1970-01-01 as a DATE, and k2100 / 86400 is 47482 days, which makes 73051. The
    // recordings are made to end one day later, at 73052, so that the time set next lies within
    // them.
    db.last = 25569.0 + k2100 / 86400.0 + 1;
    // Command 3 sets the playback time and command 5 reads it back. The player is checked as well,
    // so the time must have arrived there and not just in the timeline.
    EXPECT_EQ(Command(3, k2100), 0);
    EXPECT_EQ(Command(5, 0), k2100);
    EXPECT_NEAR(player.time, 25569.0 + k2100 / 86400.0, 1e-9);
    // A selection from the playback time to one minute later.
    EXPECT_EQ(Command(4, k2100 + 60), 0);
    // Command 4 takes the end of the selection, and 6 and 7 read its begin and end. It answered 0
    // while the requested end stood. Further down three days are asked for where one is recorded,
    // and it answers with the end it cut to, k2100 + 86400.
    EXPECT_EQ(Command(6, 0), k2100);
    EXPECT_EQ(Command(7, 0), k2100 + 60);
    // Past the recordings the selection is cut at their end.
    EXPECT_EQ(Command(4, k2100 + 3 * 86400), k2100 + 86400);
    // The view keeps its zoom's span and ends where it was asked to.
    wnd->SetViewRange(25569.0 + k2100 / 86400.0, 25569.0 + k2100 / 86400.0 + 1);
    // Commands 8 and 9 read the begin and end of the view. A one-day range was asked for, but just
    // its end is kept; the begin follows from the span of the current zoom level.
    EXPECT_EQ(Command(9, 0), k2100 + 86400);
    // The span is a fraction of a day, and times 86400 it may miss a whole second by a rounding
    // error, hence llround().
    EXPECT_EQ(Command(9, 0) - Command(8, 0), std::llround(Cache().GetTimeSpanViewRange() * 86400));
    // A command the timeline does not know is answered with -1, which sets it apart from the 0 of
    // a command carried out.
    EXPECT_EQ(Command(42, 0), -1);
}

TEST_F(Timeline, TheFirstCommandCopiesTheLabels)
{
    wnd->SetCameras(Tracks(2), false);
    EXPECT_EQ(Command(0, 0), 0);
    // One name per line in the order of the rows, with a line break after the last one too.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Track 1\nTrack 2\n"));
}

TEST_F(Timeline, ViewRangesWithoutSpanAreRefused)
{
    wnd->SetCameras(Tracks(1), false);
    wnd->SetViewRange(kT0, kT0 + 0.1);
    DATE b = 0, e = 0;
    // Reads back what the timeline made of the range rather than the numbers passed in, since the
    // view may keep its zoom's span.
    ASSERT_TRUE(wnd->GetViewRange(&b, &e));
    // Begin and end are equal, which would leave no time per pixel. The call must change nothing,
    // so the old limits are compared exactly and without tolerance.
    wnd->SetViewRange(kT0 + 1, kT0 + 1);
    DATE b2 = 0, e2 = 0;
    wnd->GetViewRange(&b2, &e2);
    EXPECT_EQ(b2, b);
    EXPECT_EQ(e2, e);
}

TEST_F(Timeline, TheInformationColumnAnimatesWhileASearchRuns)
{
    CTNXTimelineInfoWnd& info = wnd->GetInfoWnd();
    info.OnSearchStarted();
    ASSERT_TRUE(info.IsBusy());
    // Begins with the position right after the start, so the sequence checked includes the first
    // frame, 4.
    std::vector<int> seen{info.GetAnimationPosition()};
    ASSERT_TRUE(guitest::WaitFor(
        [&] {
            // The position is looked at more often than it changes, so just the changes are noted.
            // Seven entries cover one full round, 4 to 0, and the jump back to 4.
            if (info.GetAnimationPosition() != seen.back())
                seen.push_back(info.GetAnimationPosition());
            return seen.size() >= 7;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(seen, (std::vector<int>{4, 3, 2, 1, 0, 4, 3}));
    EXPECT_EQ(info.GetIndicator().size(), CTNXTimelineInfoWnd::kIndicatorChars);
    info.OnSearchCompleted();
    EXPECT_FALSE(info.IsBusy());
}

namespace {
// A lit blob of the busy indicator's band: its pixel count and bounding box.
struct Blob {
    int area = 0;
    // Null until the first pixel is added; the fill below uses that to start the box with the
    // pixel itself instead of uniting it with an empty rectangle.
    QRect box;
};

// The 4-connected groups of pixels clearly brighter than the background in the band.
std::vector<Blob> LitBlobs(const QImage& band)
{
    const int w = band.width(), h = band.height();
    // The threshold leaves out the background and the faint smoothed rims of the dots, so that
    // neighbouring dots do not run together into one group.
    auto lit = [&](int x, int y) { return qRed(band.pixel(x, y)) > 155; };
    // Holds char and not bool, because the fill takes a reference to a single element, which a
    // std::vector<bool> cannot give as a plain bool&.
    std::vector<char> seen(static_cast<size_t>(w * h), 0);
    std::vector<Blob> blobs;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (seen[static_cast<size_t>(y * w + x)] || !lit(x, y))
                continue;
            Blob blob;
            // A flood fill with its own stack. A pixel is marked when it is pushed, not when it is
            // taken off, so it enters the stack once and is counted once in the area.
            std::vector<QPoint> todo{QPoint(x, y)};
            seen[static_cast<size_t>(y * w + x)] = 1;
            while (!todo.empty()) {
                const QPoint p = todo.back();
                todo.pop_back();
                ++blob.area;
                blob.box = blob.box.isNull() ? QRect(p, QSize(1, 1)) : blob.box.united(QRect(p, QSize(1, 1)));
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    // Comes before the index is formed: a point left of the image would otherwise
                    // address the end of the row above, or lie outside the vector.
                    if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h)
                        continue;
                    char& mark = seen[static_cast<size_t>(q.y() * w + q.x())];
                    if (!mark && lit(q.x(), q.y())) {
                        mark = 1;
                        todo.push_back(q);
                    }
                }
            }
            blobs.push_back(blob);
        }
    // The scan goes row by row and so finds the dot with the highest top first. Sorting by the
    // left edge makes blob i belong to character i of the indicator.
    std::sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) { return a.box.left() < b.box.left(); });
    return blobs;
}
} // namespace

// While a search runs the column's top band shows five round dots, one in each 11-pixel glyph
// square from x = 4, vertically centred: code 105 the smallest, 104 larger, 110 the largest.
// No letters: the symbol font does not exist here.
TEST_F(Timeline, TheBusyIndicatorShowsDotsOfThreeSizes)
{
    // Sizes in pixels as the test expects them, written out here and not taken from the window, so
    // that a changed layout is noticed.
    constexpr int kGlyph = 11, kBand = 25, kLeft = 4;
    CTNXTimelineInfoWnd& info = wnd->GetInfoWnd();
    info.OnSearchStarted();
    ASSERT_TRUE(info.IsBusy());
    std::vector<int> positions;
    // Looks for two different animation frames. The number of attempts is limited, because grabs
    // that a timer tick falls into are thrown away and could otherwise go on without end.
    for (int attempt = 0; attempt < 40 && positions.size() < 2; ++attempt) {
        // Position and text are read before the grab, and the position again after it. If it is
        // the same, the picture and the text belong to one frame.
        const int before = info.GetAnimationPosition();
        const QString shown = info.GetIndicator();
        const QImage column = guitest::Grab(info.GetSafeHwnd());
        if (info.GetAnimationPosition() != before)
            continue; // the timer ticked during the grab
        // This frame has been checked already, so the test waits for the next one instead of using
        // up its attempts on the same picture.
        if (!positions.empty() && positions.back() == before) {
            guitest::WaitFor([&] { return info.GetAnimationPosition() != before; }, std::chrono::seconds(2));
            continue;
        }
        positions.push_back(before);
        SCOPED_TRACE(before);
        ASSERT_GE(column.width(), kLeft + 5 * kGlyph);
        const std::vector<Blob> blobs = LitBlobs(column.copy(0, 0, column.width(), kBand));
        ASSERT_EQ(blobs.size(), 5u) << "one shape per glyph, nothing else lit in the band";
        // Area seen for each character code in this frame. It allows the check that equal codes
        // look equal and, after the loop, that the sizes rank as intended.
        std::map<ushort, int> areaOf;
        for (int i = 0; i < 5; ++i) {
            const Blob& b = blobs[static_cast<size_t>(i)];
            // QRectF keeps the half pixel that the centre of an integer QRect would drop. The
            // third dot, i = 2, is expected at 4 + 22 + 5.5 = 31.5.
            const QPointF centre = QRectF(b.box).center();
            EXPECT_NEAR(centre.x(), kLeft + i * kGlyph + kGlyph / 2.0, 1.5) << "glyph " << i;
            EXPECT_NEAR(centre.y(), kBand / 2.0, 1.5) << "glyph " << i;
            EXPECT_LE(std::abs(b.box.width() - b.box.height()), 1) << "glyph " << i << " is round";
            // A filled disc covers about pi/4 of its box; a letter's strokes far less.
            EXPECT_GE(b.area * 100, b.box.width() * b.box.height() * 60) << "glyph " << i << " is filled";
            const ushort code = shown[i].unicode();
            if (areaOf.count(code)) {
                EXPECT_EQ(areaOf[code], b.area) << "the same code, the same dot";
            }
            areaOf[code] = b.area;
        }
        // Five characters, but three different codes. With fewer, the look-ups below would insert
        // an area of 0 for a missing code and compare that.
        ASSERT_EQ(areaOf.size(), 3u) << shown.toStdString();
        EXPECT_LT(areaOf[105], areaOf[104]);
        EXPECT_LT(areaOf[104], areaOf[110]);
        EXPECT_LE(areaOf[110], kGlyph * kGlyph);
    }
    // Fails if the attempts ran out before a second frame was caught; otherwise the checks in the
    // loop might have run once or not at all.
    EXPECT_EQ(positions.size(), 2u) << "two animation frames checked";
    info.OnSearchCompleted();
}

// Home and End move the playback time to the selection's ends, without a selection to the first
// and last moment recorded; the view follows, so the playback marker stays in sight.
struct HomeEndCase {
    const char* name;
    int key;
    bool selected;
    // Where both the player and the marker must be afterwards, as a DATE.
    DATE expected;
};

class HomeEnd : public Timeline, public ::testing::WithParamInterface<HomeEndCase> {};

TEST_P(HomeEnd, MoveThePlaybackTimeToAnEnd)
{
    const HomeEndCase& c = GetParam();
    wnd->SetCameras(Tracks(2), false);
    // The view around the player's time, inside the recordings, as the user left it.
    Cache().SetCenterViewRange(kT0, true);
    if (c.selected)
        wnd->SetInterval(kT0 - 60 * kSec, kT0 + 90 * kSec);
    ASSERT_EQ(Cache().IsRangeSelected(), c.selected);
    ::SetFocus(Hwnd());
    guitest::Key(c.key);
    guitest::Drain();
    // The player and the cache are checked separately: the key has to move playback and the marker
    // together, without waiting for the next update.
    EXPECT_NEAR(player.time, c.expected, 1e-9);
    EXPECT_NEAR(Cache().GetPlaybackTime(), c.expected, 1e-9);
    // The view was centred at kT0, while some targets lie a whole day away. The marker can be
    // inside only if the view moved along with it.
    DATE b = 0, e = 0;
    ASSERT_TRUE(wnd->GetViewRange(&b, &e));
    EXPECT_TRUE(b <= c.expected && c.expected <= e)
        << "the marker is in the view: " << (b - c.expected) * 86400 << " to " << (e - c.expected) * 86400 << " s";
}

INSTANTIATE_TEST_SUITE_P(Keys, HomeEnd,
                         ::testing::Values(HomeEndCase{"HomeToTheSelectionsBegin", Qt::Key_Home, true, kT0 - 60 * kSec},
                                           HomeEndCase{"EndToTheSelectionsEnd", Qt::Key_End, true, kT0 + 90 * kSec},
                                           HomeEndCase{"HomeToTheFirstRecording", Qt::Key_Home, false, kT0 - 1},
                                           HomeEndCase{"EndToTheLastRecording", Qt::Key_End, false, kT0 + 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// The current user's rights as the selection's commands read them.
class ExportUsers : public ITimelineUserSystem {
public:
    // By default the user may export. The case without the right switches off mayExport alone, so
    // nothing else can explain its result.
    SelectionRights rights{true, false, true, false, false, false, false};
    SelectionRights GetCurrentRights() override { return rights; }
    SelectionDevice FindDevice(const CameraId&) override { return {}; }
    bool HasTavikRecorder() override { return false; }
    bool GetInstantPlaybackTime(int&) override { return false; }
};

// Export is offered, and opens the export dialog, only over a selection with recorded cameras
// and for a user with the export right.
struct ExportCase {
    const char* name;
    // Brings the timeline and the user into the state of the case. It runs inside the test because
    // the window does not exist yet when the cases are listed.
    std::function<void(CTNXTimelineWnd&, const FakeDatabase&, ExportUsers&)> arrange;
    bool available;
};

class TimelineExport : public Timeline, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(TimelineExport, IsOfferedAndOpensTheDialogOnlyWithSomethingToExport)
{
    ExportUsers users;
    // The window keeps a pointer to this local object, so it is taken back at the end of the test,
    // before the object goes out of scope and the window is closed.
    wnd->SetUserSystem(&users);
    GetParam().arrange(*wnd, db, users);
    EXPECT_EQ(wnd->IsExportAvailable(), GetParam().available);

    // The dialog, when it opens, is cancelled as a user would.
    bool dialogShown = false;
    // Export() does not return while its dialog is open, so the cancelling has to come from a
    // timer that runs in the dialog's own message loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CDlgArchive* dialog = guitest::Shown<CDlgArchive>();
        // The timer may fire again while the dialog is closing. The flag keeps it to a single
        // click and also records that the dialog did appear.
        if (!dialog || dialogShown)
            return;
        dialogShown = true;
        const HWND cancel = dialog->CancelButton().m_hWnd;
        guitest::Click(cancel, guitest::Centre(cancel));
    });
    poll.start(30);
    // False in each case, so this value alone does not tell a cancelled dialog from one that was
    // not opened; the flag checked below does.
    EXPECT_FALSE(wnd->Export()) << "nothing is exported: the dialog was cancelled or never opened";
    poll.stop();
    EXPECT_EQ(dialogShown, GetParam().available);
    wnd->SetUserSystem(nullptr);
}

const auto kSelectTwoMinutes = [](CTNXTimelineWnd& w) { w.SetInterval(kT0 - 60 * kSec, kT0 + 60 * kSec); };

// Each refused case lacks one thing: the selection, the cameras, their recordings or the right.
// The last case has them all and is the one that opens the dialog.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimelineExport,
    ::testing::Values(
        ExportCase{"NoSelection",
                   [](CTNXTimelineWnd& w, const FakeDatabase& d, ExportUsers&) { w.SetCameras(d.Tracks(2), false); },
                   false},
        ExportCase{"SelectionWithoutCameras",
                   [](CTNXTimelineWnd& w, const FakeDatabase&, ExportUsers&) { kSelectTwoMinutes(w); }, false},
        ExportCase{"SelectionOverCamerasWithoutRecordings",
                   [](CTNXTimelineWnd& w, const FakeDatabase&, ExportUsers&) {
                       // A recorder missing from the fake database, so the line is there but has
                       // nothing recorded to export.
                       w.SetCameras({CameraId(QStringLiteral("recorder-9"), 1, CameraId::typeVideo, 0)}, false);
                       kSelectTwoMinutes(w);
                   },
                   false},
        ExportCase{"SelectionOverRecordedTracksWithoutTheRight",
                   [](CTNXTimelineWnd& w, const FakeDatabase& d, ExportUsers& u) {
                       u.rights.mayExport = false;
                       w.SetCameras(d.Tracks(2), false);
                       kSelectTwoMinutes(w);
                   },
                   false},
        ExportCase{"SelectionOverRecordedTracks",
                   [](CTNXTimelineWnd& w, const FakeDatabase& d, ExportUsers&) {
                       w.SetCameras(d.Tracks(2), false);
                       kSelectTwoMinutes(w);
                   },
                   true}),
    [](const auto& p) { return std::string(p.param.name); });

struct FactoryCase {
    int kind;
    // Window text the timeline must have; null means that no timeline is made for this kind.
    const char16_t* name;
    bool tabStop;
};

class Factory : public Timeline, public ::testing::WithParamInterface<FactoryCase> {};

TEST_P(Factory, MakesTheTimelineOfAKind)
{
    TimelineServices services;
    services.system = &system;
    CTNXFacade facade(&services);
    WindowPlacement where;
    where.rect = CRect(0, 0, 400, 150);
    where.parent = main.GetSafeHwnd();
    where.controlId = 9;
    ISDKTimeline* made = facade.CreateTimeline(where, GetParam().kind, nullptr);
    if (!GetParam().name) {
        EXPECT_EQ(made, nullptr);
        return;
    }
    // The facade hands out the interface, and the window behind it is reached by a cast across the
    // class hierarchy. It gives null if the object is not a window at all.
    auto* timeline = dynamic_cast<CWnd*>(made);
    ASSERT_NE(timeline, nullptr);
    // Kind 1 is the compact instant-playback timeline, kind 0 the main one with its panes.
    EXPECT_EQ(dynamic_cast<CTNXInstantPlayTimelineWnd*>(made) != nullptr, GetParam().kind == 1);
    EXPECT_EQ(dynamic_cast<CTNXTimelineWnd*>(made) != nullptr, GetParam().kind == 0);
    // Kept as a plain handle, because after DestroyTimeline() the object must not be touched,
    // while IsWindow() can still be asked about the handle.
    const HWND h = timeline->GetSafeHwnd();
    EXPECT_EQ(timeline->GetWindowText(), QString::fromUtf16(GetParam().name));
    EXPECT_EQ(::GetParent(h), main.GetSafeHwnd());
    EXPECT_EQ(::GetDlgCtrlID(h), 9);
    EXPECT_EQ((::GetWindowLong(h, GWL_STYLE) & WS_TABSTOP) != 0, GetParam().tabStop);
    // The data pane is found by its text, which is the timeline's own name plus a suffix. The
    // compact timeline has no such pane, so the search must come back empty for kind 1.
    EXPECT_EQ(guitest::FindByText(h, QString::fromUtf16(GetParam().name) + QStringLiteral(".TNXTimelineDataWnd")) !=
                  nullptr,
              GetParam().kind == 0);
    // The facade remembers the timeline by its kind and gives out the same object until it is
    // destroyed, then null.
    EXPECT_EQ(facade.GetTimeline(GetParam().kind), made);
    facade.DestroyTimeline(GetParam().kind);
    EXPECT_FALSE(::IsWindow(h));
    EXPECT_EQ(facade.GetTimeline(GetParam().kind), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Factory,
                         ::testing::Values(FactoryCase{0, u"TNXTimelineWnd", false},
                                           FactoryCase{1, u"Instant Playback Timeline", true},
                                           FactoryCase{2, nullptr, false}));

struct FailureCase {
    int operation;
    const char* english;
    const char* translated;
};

class FailedOperation : public Timeline, public ::testing::WithParamInterface<FailureCase> {
protected:
    void TearDown() override
    {
        // The module is taken out of use before it is freed, so that no text is looked up in freed
        // memory, and the window closes after that. m_module is still null if the test stopped
        // before loading it.
        SetLanguageModule(nullptr);
        if (m_module)
            FreeResourceModule(m_module);
        Timeline::TearDown();
    }
    // A language module with the three failure texts of its own.
    void UseLanguageModule()
    {
        ASSERT_TRUE(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("XX.strings")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Writes one "number=text" line per operation, such as 1956=Loeschen fehlgeschlagen. for
        // deleting. The number selects the text that the module replaces.
        for (const FailureCase& c : Cases())
            file.write(QByteArray::number(c.operation == mediadb::kOpDelete    ? 1956
                                          : c.operation == mediadb::kOpProtect ? 1963
                                                                               : 1994) +
                       '=' + c.translated + '\n');
        // Closing writes out what is still buffered; the module is loaded from the file on disk
        // right afterwards.
        file.close();
        // The pointer from utf16() belongs to the temporary string of fileName(). That string
        // lives until the end of the whole expression, which covers the call.
        m_module = LoadResourceModule(reinterpret_cast<LPCWSTR>(file.fileName().utf16()));
        ASSERT_NE(m_module, nullptr);
        SetLanguageModule(m_module);
    }

public:
    // Static and public, because the list is used twice: by the instantiation outside the class
    // and for writing the language file.
    static std::vector<FailureCase> Cases()
    {
        return {{mediadb::kOpDelete, "Deleting recording failed.", "Loeschen fehlgeschlagen."},
                {mediadb::kOpProtect, "Protecting recording failed.", "Schuetzen fehlgeschlagen."},
                {mediadb::kOpUnprotect, "Unprotecting recording failed.", "Freigeben fehlgeschlagen."}};
    }

private:
    // Removes the directory when the fixture is destructed, which happens after TearDown() has
    // freed the module loaded from it.
    QTemporaryDir m_dir;
    HINSTANCE m_module = nullptr;
};

TEST_P(FailedOperation, IsReportedInTheLanguageOfTheModule)
{
    const FailureCase& c = GetParam();
    // The same failure is reported twice by the same window, first without and then with a module.
    // The second text must change, so it has to be looked up at the time of the report and not
    // stored when the window is made.
    EXPECT_EQ(AnswerBox([&] { wnd->OnOperationFinished(&db, c.operation, 1); }), QString::fromLatin1(c.english));
    ASSERT_NO_FATAL_FAILURE(UseLanguageModule());
    EXPECT_EQ(AnswerBox([&] { wnd->OnOperationFinished(&db, c.operation, 1); }), QString::fromLatin1(c.translated));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailedOperation, ::testing::ValuesIn(FailedOperation::Cases()),
                         [](const auto& p) { return std::to_string(p.param.operation); });

} // namespace
