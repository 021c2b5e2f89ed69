// The time ruler as a user meets it: its labelled ticks sit on the multiples of the zoom level's
// label spacing and follow the wheel's zoom, a press on the playback marker's head drags the
// playback time, a press elsewhere pans the view, and a view without width draws nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/timeutils.h"
#include "testsupport/guidriver.h"
#include "testsupport/timeline/fakes.h"
#include "timeline/ruler.h"
#include "timelineui.h"

using namespace timeline;
using namespace timeline::testing;

namespace {

constexpr int kWidth = 1000;
constexpr DATE kT0 = 46000.0;
constexpr double kSec = 1.0 / 86400.0;

// Label spacing per zoom level, in seconds.
constexpr double kLabelSeconds[] = {36,   60,    120,   240,   600,   1200,   1800,
                                    3600, 10800, 21600, 43200, 86400, 172800, 604800};

class Ruler : public ::testing::Test {
protected:
    static void SetUpTestSuite() { guitest::EnsureApplication(); }
    void SetUp() override
    {
        db.tracks[1] = {CameraId(db.url, 1, CameraId::typeTrack, 0), QStringLiteral("One"), QString()};
        db.first = kT0 - 100;
        db.last = kT0 + 100;
        system.manager = &db;
        system.databases = {&db};
        cache = std::make_unique<CTNXTimelineCache>(&player, 0, &system);
        cache->SetCameras({CameraId(db.url, 1, CameraId::typeTrack, 0)});
        cache->SetCenterViewRange(kT0 + 0.5, true);
        player.time = kT0 + 0.5;
        cache->Update();
        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP, 0, 0, kWidth, 80, nullptr, nullptr));
        ruler = std::make_unique<CTNXTimelineRulerWnd>(cache.get(), &scale);
        ASSERT_TRUE(ruler->Create(CRect(0, 0, kWidth, kRulerHeight), &main, 10));
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
        // The wheel goes to the focus window; the window hosting a timeline passes the focus on.
        ::SetFocus(Hwnd());
    }
    void TearDown() override
    {
        if (ruler->GetSafeHwnd())
            ruler->DestroyWindow();
        ruler.reset();
        main.DestroyWindow();
    }
    HWND Hwnd() const { return ruler->GetSafeHwnd(); }
    QImage Picture()
    {
        guitest::Drain();
        return guitest::Grab(Hwnd());
    }
    // Each expected column found within a pixel (the view's begin is no whole pixel), and no other.
    static ::testing::AssertionResult SameColumns(const std::set<int>& got, const std::set<int>& want)
    {
        if (got.size() != want.size())
            return ::testing::AssertionFailure() << got.size() << " label ticks, expected " << want.size();
        auto g = got.begin();
        for (int w : want) {
            if (std::abs(*g - w) > 1)
                return ::testing::AssertionFailure() << "a label tick at " << *g << ", expected at " << w;
            ++g;
        }
        return ::testing::AssertionSuccess();
    }
    // Where the multiples of the level's label spacing fall in the view.
    std::set<int> ExpectedLabelColumns(int level) const
    {
        const double interval = kLabelSeconds[level] * kSec;
        const DATE begin = cache->GetBeginViewRange(), end = cache->GetEndViewRange();
        const double dpp = (end - begin) / kWidth;
        std::set<int> out;
        for (double k = std::floor(begin / interval); k * interval < end; ++k) {
            const int x = static_cast<int>((k * interval - begin) / dpp);
            if (x > 0 && x < kWidth - 1)
                out.insert(x);
        }
        return out;
    }

    FakeDatabase db;
    FakeSystem system;
    FakePlayer player;
    std::unique_ptr<CTNXTimelineCache> cache;
    CTNXTimelineScaleInfo scale;
    CWnd main;
    std::unique_ptr<CTNXTimelineRulerWnd> ruler;
};

TEST_F(Ruler, LabelledTicksFollowTheWheelsZoom)
{
    const QPoint pointer(kWidth / 2, 12);
    for (int level = 0; level <= 9; ++level) {
        if (level > 0)
            guitest::Wheel(Hwnd(), pointer, -120);
        ASSERT_TRUE(guitest::WaitFor([&] { return cache->GetZoomLevel() == level; })) << level;
        const std::set<int> expected = ExpectedLabelColumns(level);
        ASSERT_GE(expected.size(), 2u) << level;
        EXPECT_TRUE(SameColumns(LabelColumns(Picture()), expected)) << "level " << level;
    }
    // Two notches towards the user zoom back in two levels.
    guitest::Wheel(Hwnd(), pointer, 240);
    ASSERT_TRUE(guitest::WaitFor([&] { return cache->GetZoomLevel() == 7; }));
    EXPECT_TRUE(SameColumns(LabelColumns(Picture()), ExpectedLabelColumns(7)));
}

TEST_F(Ruler, WheelZoomKeepsTheTimeUnderThePointer)
{
    const DATE under = ruler->TimeOf(250);
    guitest::Wheel(Hwnd(), QPoint(250, 12), -120);
    ASSERT_TRUE(guitest::WaitFor([&] { return cache->GetZoomLevel() == 1; }));
    EXPECT_NEAR(ruler->TimeOf(250), under, 2 * ruler->GetDaysPerPixel());
}

TEST_F(Ruler, AtTheWholeRecordingTheWheelOutDoesNothing)
{
    cache->SetZoomLevelViewRange(kWholeRecording, kT0);
    guitest::Wheel(Hwnd(), QPoint(100, 12), -120);
    guitest::Drain();
    EXPECT_EQ(cache->GetZoomLevel(), kWholeRecording);
}

TEST_F(Ruler, ThePlaybackMarkersHeadDragsThePlaybackTime)
{
    CTNXTimelineHairline hairline(cache.get());
    hairline.SetHeight(60);
    ruler->SetHairline(&hairline);
    ruler->Invalidate(FALSE);
    const int x = ruler->XOf(cache->GetPlaybackTime());
    EXPECT_EQ(guitest::ColourAt(Picture(), x, 19), kHairlineColour);

    guitest::Drag(Hwnd(), QPoint(x, 20), QPoint(x + 200, 20));
    ASSERT_TRUE(guitest::WaitFor([&] { return ruler->GetDragMode() == CTNXTimelineRulerWnd::kDragNone; }));
    ASSERT_FALSE(player.set.empty());
    EXPECT_NEAR(player.set.back(), ruler->TimeOf(x + 200), ruler->GetDaysPerPixel());
    EXPECT_EQ(cache->GetPlaybackTime(), player.set.back());
    EXPECT_TRUE(cache->GetUpdateState());
    EXPECT_EQ(guitest::ColourAt(Picture(), ruler->XOf(cache->GetPlaybackTime()), 19), kHairlineColour);
}

TEST_F(Ruler, APressElsewherePansTheView)
{
    const DATE centre = cache->GetCenterViewRange();
    const double dpp = ruler->GetDaysPerPixel();
    guitest::Drag(Hwnd(), QPoint(300, 10), QPoint(400, 10));
    ASSERT_TRUE(guitest::WaitFor([&] { return ruler->GetDragMode() == CTNXTimelineRulerWnd::kDragNone; }));
    EXPECT_NEAR(cache->GetCenterViewRange(), centre - 100 * dpp, 1e-9);
    EXPECT_TRUE(player.set.empty());
}

TEST_F(Ruler, ThePointerRestingShowsTheTimeUnderIt)
{
    guitest::Move(Hwnd(), QPoint(400, 12));
    ASSERT_TRUE(guitest::WaitFor([&] { return ruler->GetTooltip().IsActive(); }));
    const COleDateTime shown = CTimeUtils::Gmt2DisplayTime(COleDateTime(ruler->TimeOf(400)));
    EXPECT_EQ(ruler->GetTooltip().GetText(), CTimeUtils::ConvertToLocalSettingsFormattedDateTime(shown));
    guitest::Move(Hwnd(), QPoint(420, 12));
    EXPECT_FALSE(ruler->GetTooltip().IsActive());
}

TEST_F(Ruler, AViewOrARulerWithoutWidthDrawsOnlyTheBackground)
{
    cache->SetBeginViewRange(kT0);
    cache->SetEndViewRange(kT0 + 1); // the span stays the level's
    CTNXTimelineCache empty(nullptr, 0, &system);
    empty.SetCameras({CameraId(db.url, 1, CameraId::typeTrack, 0)});
    CTNXTimelineScaleInfo emptyScale;
    CTNXTimelineRulerWnd flat(&empty, &emptyScale);
    ASSERT_TRUE(flat.Create(CRect(0, 40, kWidth, 40 + kRulerHeight), &main, 11));
    EXPECT_EQ(flat.GetDaysPerPixel(), 0);
    guitest::Drain();
    const QImage picture = guitest::Grab(flat.GetSafeHwnd());
    EXPECT_TRUE(guitest::SameImage(picture, guitest::Canvas(kWidth, kRulerHeight, kRulerBackground)));

    ruler->MoveWindow(0, 0, 0, kRulerHeight);
    guitest::Drain();
    EXPECT_EQ(ruler->GetDaysPerPixel(), 0);
    EXPECT_EQ(ruler->XOf(kT0), 0);
    flat.DestroyWindow();
}

// The columns between from and to (not included) where a label's text shows: below the ticks.
std::set<int> TextColumns(const QImage& image, int from, int to)
{
    std::set<int> out;
    for (int x = std::max(0, from); x < std::min(image.width(), to); ++x)
        for (int y = 13; y < 21; ++y)
            if (guitest::ColourAt(image, x, y) != kRulerBackground)
                out.insert(x);
    return out;
}

// A label is shown whole or not at all: cut at an edge of the ruler it would show another time.
// A label whose tick lies just beyond the left edge but whose text fits is still shown.
TEST_F(Ruler, LabelsAtTheEdgesShowWholeOrNotAtAll)
{
    ASSERT_EQ(cache->GetZoomLevel(), 0);
    const double span = cache->GetTimeSpanViewRange(), dpp = span / kWidth;
    ASSERT_NEAR(kLabelSeconds[0] * kSec / dpp, 200, 1) << "labelled ticks 200 pixels apart";
    // Labelled ticks at -20, 180, ..., 980: the first label's text would start left of the
    // ruler, the last one's would run past its right edge.
    cache->SetCenterViewRange(kT0 + 20 * dpp + span / 2, true);
    QImage picture = Picture();
    EXPECT_TRUE(TextColumns(picture, 0, 180).empty()) << "text of the label left of the edge";
    EXPECT_TRUE(TextColumns(picture, 981, kWidth).empty()) << "text of the label cut at the right edge";
    EXPECT_FALSE(TextColumns(picture, 183, 260).empty()) << "the label of the tick at 180";
    // Ticks at -2, 198, ...: the first label's text starts at 1 and fits.
    cache->SetCenterViewRange(kT0 + 2 * dpp + span / 2, true);
    picture = Picture();
    const std::set<int> first = TextColumns(picture, 0, 190);
    ASSERT_FALSE(first.empty()) << "the label of the tick beyond the left edge";
    EXPECT_LE(*first.begin(), 3);
}

TEST(RulerLabels, StepIsTheSmallestMultipleWideEnough)
{
    EXPECT_DOUBLE_EQ(CTNXTimelineRulerWnd::LabelStep(36 * kSec, 60, kSec), 72 * kSec);
    EXPECT_DOUBLE_EQ(CTNXTimelineRulerWnd::LabelStep(36 * kSec, 30, kSec), 36 * kSec);
    EXPECT_EQ(CTNXTimelineRulerWnd::LabelStep(36 * kSec, 60, 0), 0);
    EXPECT_EQ(CTNXTimelineRulerWnd::LabelStep(0, 60, kSec), 0);
}

struct WholeScaleCase {
    double seconds;
    double small, label; // seconds
    int format;
};
class WholeRecordingScale : public ::testing::TestWithParam<WholeScaleCase> {};

TEST_P(WholeRecordingScale, SpacingsAreHalvedUntilTheSpanHoldsMoreThanFourLabels)
{
    const WholeScaleCase c = GetParam();
    FakeDatabase db;
    db.first = kT0;
    db.last = kT0 + c.seconds * kSec;
    FakeSystem system;
    system.manager = &db;
    CTNXTimelineCache cache(nullptr, kWholeRecording, &system);
    CTNXTimelineScaleInfo scale;
    scale.SetCache(&cache);
    EXPECT_NEAR(scale.GetSmallTickInterval() / kSec, c.small, 1e-6);
    EXPECT_NEAR(scale.GetLabelTickInterval() / kSec, c.label, 1e-6);
    EXPECT_EQ(scale.GetLabelFormat(), c.format);
    scale.SetCache(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeRecordingScale,
                         ::testing::Values(WholeScaleCase{7200, 225, 1350, kLabelDateTime},
                                           // 10 minutes: from 1 day and 7 days, halved 12 times.
                                           WholeScaleCase{600, 86400.0 / 4096, 604800.0 / 4096, kLabelTime},
                                           WholeScaleCase{0, 86400, 604800, kLabelTime},
                                           WholeScaleCase{30 * 86400, 86400, 604800, kLabelDate},
                                           WholeScaleCase{60 * 86400, 86400, 864000, kLabelDate}));

TEST(HairlineHits, ButtonsOnlyWhileEnabled)
{
    CTNXTimelineHairline hairline(nullptr);
    hairline.SetHeight(60);
    EXPECT_EQ(hairline.HitTest(12, 20), CTNXTimelineHairline::kHitHead);
    EXPECT_EQ(hairline.HitTest(3, 55), CTNXTimelineHairline::kHitLeft);
    EXPECT_EQ(hairline.HitTest(20, 55), CTNXTimelineHairline::kHitRight);
    EXPECT_EQ(hairline.HitTest(12, 30), CTNXTimelineHairline::kHitLine);
    EXPECT_EQ(hairline.HitTest(2, 30), CTNXTimelineHairline::kHitNone);
    hairline.m_bButtonsEnabled = false;
    EXPECT_EQ(hairline.HitTest(12, 55), CTNXTimelineHairline::kHitLine);
    EXPECT_EQ(hairline.HitTest(3, 55), CTNXTimelineHairline::kHitNone);
}

} // namespace
