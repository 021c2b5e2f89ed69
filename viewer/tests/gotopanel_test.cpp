// The go-to panel as the frame hosts it: "Unknown" until a range of some length is known, the
// range's ends as local date-time texts (a report in UTC is converted), "Unknown" again when the
// only file set is closed, white text on the panels' colour, and its registration with the
// media-file manager for its lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/timeutils.h"
#include "testsupport/guidriver.h"
#include "textview_support.h"
#include "viewer/gotopanel.h"

namespace {

// Puts a real go-to panel window inside a plain host window, feeds it ranges directly or as
// recording notices, and reads back its two label texts and its painted pixels. The manager here
// does nothing but remember which observers are attached, which is how registration is checked.
// The fixture holds the time zone at Berlin, so a UTC time and its local text differ. Expected
// texts come from CTimeUtils, so the checks don't depend on how the local settings write a date.
constexpr DATE kSecond = 1.0 / 86400.0;
constexpr DATE kJune = 37409.5; // 2002-06-02 12:00 UTC: summer time in Berlin

struct Manager final : IMediaFileManager {
    // Borrowed pointers, compared by address only; the set would hide a double attach, since a
    // second insert changes nothing.
    std::set<IMediaFileEvents*> observers;
    void AttachObserver(IMediaFileEvents* o) override { observers.insert(o); }
    void DetachObserver(IMediaFileEvents* o) override { observers.erase(o); }
    ISDKMediaDatabase* GetMediaDatabase(const QString&) override { return nullptr; }
    MediaFileSet GetFileSet(const QString&) override { return {}; }
    const MediaFileSets& GetFileSets() const override { return sets; }
    QString GetFileSetName(const QString& path) const override { return path; }
    void Init() override {}
    void SetFileFilter(const QString&) override {}
    void CloseMediaFile(const QString&) override {}
    void CloseAll() override {}
    bool OnConnectResult(int, const QString&, IUnknown*) override { return false; }
    // Stays empty in these tests, so no file set is left when a closing notice arrives.
    MediaFileSets sets;
};

// Sets status and value apart, so that even a null time carries a known number that can be
// compared afterwards.
COleDateTime With(DATE value, COleDateTime::DateTimeStatus status)
{
    COleDateTime t(value);
    t.SetStatus(status);
    return t;
}

QString Shown(const COleDateTime& t)
{
    return CTimeUtils::ConvertToLocalSettingsFormattedDateTime(t);
}

// gtest runs TearDown even after a fatal failure in SetUp, which is why it checks for a missing
// panel or window before destroying it.
class GoToPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        ASSERT_TRUE(host.CreateEx(0, nullptr, u"Frame", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
        ASSERT_TRUE(guitest::Show(host.GetSafeHwnd()));
        panel = std::make_unique<CPnlGoTo>(&manager);
        ASSERT_TRUE(panel->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 100, 173, 182), &host, 1009));
        guitest::Drain();
    }
    void TearDown() override
    {
        // The panel's window goes before its object, and both go before the host, which is the
        // window's parent.
        if (panel && panel->GetSafeHwnd())
            panel->DestroyWindow();
        panel.reset();
        if (host.GetSafeHwnd())
            host.DestroyWindow();
    }
    std::pair<QString, QString> Labels() const { return {panel->GetEarliestText(), panel->GetLatestText()}; }

    // Declared first, so the zone is set before the other members are built and put back after
    // they are gone.
    viewertest::ScopedZone zone{"Europe/Berlin"};
    Manager manager;
    CWnd host;
    std::unique_ptr<CPnlGoTo> panel;
};

const std::pair<QString, QString> kUnknown{QStringLiteral("Unknown"), QStringLiteral("Unknown")};

TEST_F(GoToPanel, ShowsUnknownUntilARangeArrivesInWhiteOnThePanelColour)
{
    EXPECT_EQ(Labels(), kUnknown);
    EXPECT_EQ(panel->GetEarliest().GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(manager.observers, std::set<IMediaFileEvents*>{panel.get()});

    // The panel is 173 by 82 pixels: (0, 40) lies on its left edge and (172, 81) is its last pixel
    // at the bottom right, while (2, 40) is already inside the frame.
    const QImage shown = guitest::Grab(panel->GetSafeHwnd());
    EXPECT_EQ(guitest::ColourAt(shown, 0, 40), CPnlGoTo::kFrameColour);
    EXPECT_EQ(guitest::ColourAt(shown, 172, 81), CPnlGoTo::kFrameColour);
    EXPECT_EQ(guitest::ColourAt(shown, 2, 40), CPnlGoTo::kBackColour);
    // Each label's row holds light text (white, softened at its edges) on the panel's colour.
    for (int top : {2, 22, 42, 62}) {
        int text = 0, brightest = 0;
        for (int y = top; y < top + 16; ++y)
            for (int x = 8; x < 169; ++x) {
                const QRgb c = shown.pixel(x, y);
                if (guitest::ColourAt(shown, x, y) == CPnlGoTo::kBackColour)
                    continue;
                ++text;
                // The smallest channel tells white from a strong colour: pure red gives 0 and
                // white 255, so passing 200 takes a nearly white pixel.
                brightest = std::max(brightest, std::min({qRed(c), qGreen(c), qBlue(c)}));
            }
        EXPECT_GT(text, 20) << top;
        EXPECT_GT(brightest, 200) << top;
    }

    // Deleting the panel must detach it from the manager; TearDown then finds no panel and
    // destroys only the host.
    panel.reset();
    EXPECT_TRUE(manager.observers.empty());
}

struct RangeCase {
    const char* name;
    COleDateTime earliest, latest;
    bool unknown;
};

// gtest needs these suffixes to be unique and made of letters, digits or underscores.
std::string CaseName(const ::testing::TestParamInfo<RangeCase>& c)
{
    return c.param.name;
}

class Ranges : public GoToPanel, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Ranges, AreShownUnlessNullOrShorterThanHalfASecond)
{
    const RangeCase& c = GetParam();
    panel->ShowRange(c.earliest, c.latest);
    if (c.unknown)
        EXPECT_EQ(Labels(), kUnknown);
    else
        EXPECT_EQ(Labels(), std::make_pair(Shown(c.earliest), Shown(c.latest)));
    // The panel keeps the latest end as given, value and status, even where the labels read
    // "Unknown".
    EXPECT_EQ(static_cast<DATE>(panel->GetLatest()), static_cast<DATE>(c.latest));
    EXPECT_EQ(panel->GetLatest().GetStatus(), c.latest.GetStatus());
}

// The limit applies in both directions: 0.6 s is shown, while 0.4 s and its reverse, -0.4 s, are
// not. In oneNull both ends hold the same number, a difference of 0, yet the texts are expected,
// so a single null end must not count as a short range.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ranges,
    ::testing::Values(RangeCase{"hour", COleDateTime(kJune), COleDateTime(kJune + 3600 * kSecond), false},
                      RangeCase{"sixTenths", COleDateTime(kJune), COleDateTime(kJune + 0.6 * kSecond), false},
                      RangeCase{"fourTenths", COleDateTime(kJune), COleDateTime(kJune + 0.4 * kSecond), true},
                      RangeCase{"reversedFourTenths", COleDateTime(kJune + 0.4 * kSecond), COleDateTime(kJune), true},
                      RangeCase{"zero", COleDateTime(0.0), COleDateTime(0.0), true},
                      RangeCase{"bothNull", With(kJune, COleDateTime::null), With(kJune, COleDateTime::null), true},
                      RangeCase{"oneNull", COleDateTime(kJune), With(kJune, COleDateTime::null), false}),
    CaseName);

TEST_F(GoToPanel, ARangeReportInUtcIsShownInLocalTime)
{
    const DATE first = kJune, last = kJune + 600 * kSecond;
    // Noon UTC goes in, so the first label must read 14:00 in Berlin.
    panel->OnRecordingRangeChanged(nullptr, first, last);
    const COleDateTime localFirst = CTimeUtils::Gmt2Local(COleDateTime(first));
    const COleDateTime localLast = CTimeUtils::Gmt2Local(COleDateTime(last));
    EXPECT_NEAR(static_cast<DATE>(localFirst) - first, 2.0 / 24, 1e-9) << "Berlin is two hours ahead in June";
    EXPECT_EQ(Labels(), std::make_pair(Shown(localFirst), Shown(localLast)));
    // Fails if the UTC time were shown unconverted.
    EXPECT_NE(panel->GetEarliestText(), Shown(COleDateTime(first)));
}

TEST_F(GoToPanel, ClosingTheOnlyFileSetShowsUnknownAgain)
{
    // A minute is well over the half-second limit, so real texts must appear first; otherwise the
    // check after closing would prove nothing.
    panel->OnRecordingRangeChanged(nullptr, kJune, kJune + 60 * kSecond);
    ASSERT_NE(Labels(), kUnknown);
    panel->OnMediaFileClosed(QStringLiteral("/exports/shop.qzt"));
    EXPECT_EQ(Labels(), kUnknown);
}

} // namespace
