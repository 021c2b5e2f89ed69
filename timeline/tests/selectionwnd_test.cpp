// The selection in the main timeline as a user and the host meet it: its knobs dragged on the
// ruler with the mouse, and its commands through the window's messages, which the user's
// rights still govern.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "testsupport/guidriver.h"
#include "testsupport/timeline/fakes.h"
#include "timeline/timelinewnd.h"
#include "timelinehost.h"

using namespace timeline;
using namespace timeline::testing;

namespace {

constexpr DATE kT0 = 46000.0;
// DATE values count days, so one second is 1/86400 of a day.
constexpr DATE kSec = 1.0 / 86400.0;
constexpr int kWidth = 700, kHeight = 200;

// A test changes `rights` between two commands. GetCurrentRights hands out whatever stands there
// when it is asked, so nothing has to be attached again after a change.
class Rights : public ITimelineUserSystem {
public:
    SelectionRights rights;
    SelectionRights GetCurrentRights() override { return rights; }
    SelectionDevice FindDevice(const CameraId&) override { return {}; }
    bool HasTavikRecorder() override { return false; }
    bool GetInstantPlaybackTime(int&) override { return false; }
};

// Unprotecting is possible and succeeds here, so the count stays at zero only if the command never
// reaches the database.
class Protecting : public FakeDatabase {
public:
    int unprotected = 0;
    bool CanUnprotect() override { return true; }
    bool Unprotect(DATE, DATE, const CameraList&) override { return ++unprotected, true; }
};

struct Events : ISDKTimelineEvents {
    std::vector<int> values;
    void OnSelectionEvent(int value) override { values.push_back(value); }
};

class SelectionInTimeline : public ::testing::Test, protected TimelineHost<CTNXTimelineWnd, Protecting> {
protected:
    static void SetUpTestSuite() { guitest::EnsureApplication(); }
    void SetUp() override
    {
        // The database is filled before Open because the window is constructed over `system`.
        Record(1, kT0);
        // An ASSERT inside Open returns only from Open. Without this wrapper SetUp would go on and
        // use a `wnd` that may still be null.
        ASSERT_NO_FATAL_FAILURE(Open(kWidth, kHeight, QStringLiteral("TNXTimelineWnd"), WS_CHILD | WS_VISIBLE));
        wnd->GetDataWnd().GetSelection().SetUserSystem(&users);
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
        wnd->SetCameras({Track()}, false);
        Cache().SetCenterViewRange(kT0, true);
        guitest::Drain();
    }
    void TearDown() override { Close(); }
    // This hides the host's Track(ULONG), hence the qualified call.
    CameraId Track() const { return TimelineHost::Track(1); }
    CTNXTimelineRulerWnd& Ruler() { return wnd->GetDataWnd().GetRuler(); }
    // A range in the middle third of the view.
    void SelectMiddle()
    {
        // The ends lie at one and two thirds of the view: a view from 0 to 9 gives a selection
        // from 3 to 6. That leaves a third free on either side for the knobs to be dragged into.
        const DATE b = Cache().GetBeginViewRange(), span = Cache().GetEndViewRange() - b;
        Cache().SetSelectionRange(b + span / 3, b + 2 * span / 3);
        guitest::Drain();
    }
    // The drag starts on the pixel of `from` and stays at one height. A negative `dx` drags to the
    // left.
    void Drag(DATE from, int dx)
    {
        const int x = Ruler().XOf(from);
        guitest::Drag(Ruler().GetSafeHwnd(), QPoint(x, 21), QPoint(x + dx, 21), 6);
        guitest::Drain();
    }
    double Pixel() const { return wnd->GetDataWnd().GetRuler().GetDaysPerPixel(); }

    Rights users;
};

TEST_F(SelectionInTimeline, TheRulerShowsBothKnobs)
{
    SelectMiddle();
    const QImage ruler = guitest::Grab(Ruler().GetSafeHwnd());
    for (DATE t : {Cache().GetBeginSelectionRange(), Cache().GetEndSelectionRange()})
        EXPECT_EQ(guitest::ColourAt(ruler, Ruler().XOf(t), 20), kSelectionColour) << Ruler().XOf(t);
}

TEST_F(SelectionInTimeline, DraggingTheEndKnobMovesTheEnd)
{
    SelectMiddle();
    const DATE begin = Cache().GetBeginSelectionRange(), end = Cache().GetEndSelectionRange();
    Drag(end, 60);
    // The end that was not dragged must keep its value exactly, so no tolerance is given.
    EXPECT_EQ(Cache().GetBeginSelectionRange(), begin);
    // Time passes through whole pixels at the grab and at the drop, which the pixel and a half
    // allows for.
    EXPECT_NEAR(Cache().GetEndSelectionRange(), end + 60 * Pixel(), 1.5 * Pixel());
}

TEST_F(SelectionInTimeline, DraggingTheBeginPastTheEndTurnsIntoAnEndDrag)
{
    SelectMiddle();
    const DATE begin = Cache().GetBeginSelectionRange(), end = Cache().GetEndSelectionRange();
    // With knobs at x 200 and 400 the width is 200 and the drag is 240 pixels long, so it ends at
    // 440, 40 pixels past the old end.
    const int width = Ruler().XOf(end) - Ruler().XOf(begin);
    Drag(begin, width + 40);
    // Once the knobs cross, the old end becomes the begin unchanged, and the dragged side is the
    // new end, measured from where the drag began.
    EXPECT_EQ(Cache().GetBeginSelectionRange(), end);
    EXPECT_NEAR(Cache().GetEndSelectionRange(), begin + (width + 40) * Pixel(), 1.5 * Pixel());
}

TEST_F(SelectionInTimeline, ReleasingBothEndsOnOnePixelClearsTheSelection)
{
    SelectMiddle();
    const DATE begin = Cache().GetBeginSelectionRange(), end = Cache().GetEndSelectionRange();
    // The distance is negative: from an end at x 400 to a begin at x 200 it is -200, which drops
    // one knob on the other's pixel.
    Drag(end, Ruler().XOf(begin) - Ruler().XOf(end));
    EXPECT_FALSE(Cache().IsRangeSelected());
}

TEST_F(SelectionInTimeline, TheNotifyingCommandReachesTheTimelinesObservers)
{
    Events events;
    wnd->AttachObserver(&events);
    SelectMiddle();
    ::SendMessage(wnd->GetSafeHwnd(), kSelectionCommandMessage, 0, kCmdNotifyObservers);
    // Comparing the whole list also catches a further event from SelectMiddle, which runs after
    // the observer is attached.
    EXPECT_EQ(events.values, std::vector<int>{0});
    // `events` lives on this function's stack, so it is detached before it goes out of scope.
    wnd->DetachObserver(&events);
}

// The command message runs a selection command only for a user who may.
TEST_F(SelectionInTimeline, ACommandMessageNeedsTheUsersRight)
{
    SelectMiddle();
    ::SendMessage(wnd->GetSafeHwnd(), kTimelineCommandMessage, 2, kCmdUnprotect);
    guitest::Drain();
    EXPECT_EQ(db.unprotected, 0);
    users.rights.user = users.rights.mayUnprotect = true;
    ::SendMessage(wnd->GetSafeHwnd(), kTimelineCommandMessage, 2, kCmdUnprotect);
    guitest::Drain();
    // Exactly one call also shows that the refused command was not kept and run later.
    EXPECT_EQ(db.unprotected, 1);
}

TEST_F(SelectionInTimeline, TheMenuIsListedWithItsGreyedItems)
{
    users.rights.user = users.rights.mayUnprotect = true;
    SelectMiddle();
    ::SendMessage(wnd->GetSafeHwnd(), kTimelineCommandMessage, 1, 0);
    // SendMessage returns only after the window has handled the message, so the clipboard is read
    // without draining first. The comparison fixes the items' order, their numbers and the {0} of
    // the greyed ones.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Center at playback time{1}, 1007\nUnprotect{0}, 1006\n"
                             "Show event search results{0}, 1008\nShow VCA search results{0}, 1009\n"
                             "Clear selection{1}, 1005\n"));
}

} // namespace
