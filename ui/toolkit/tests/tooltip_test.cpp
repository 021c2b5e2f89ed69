// CTooltip: its states, delays, placement on the work area and painting. The timer's steps are
// taken by calling its callback, as the timer would.
#include <QGuiApplication>
#include <QScreen>

#include "ui/toolkit/tests/toolkit_env.h"
#include "ui/toolkit/tooltip.h"

using namespace tktest;

namespace {

class Owner : public CWnd {
public:
    Owner(int x, int y, int w = 200, int h = 100)
    {
        CreateEx(0, nullptr, u"owner", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr);
    }
};

class Tooltip : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        MONITORINFO mi;
        GetMonitorInfo(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
        work = mi.rcWork;
    }
    // What the running timer would do when it fires.
    static void Step(CTooltip& tip)
    {
        INotifyEvent* cb = tip.GetTimer().GetCallback();
        ASSERT_TRUE(cb);
        cb->Notify(&tip.GetTimer());
    }
    static CRect WindowRect(CTooltip& tip)
    {
        CRect r;
        tip.GetWindowRect(&r);
        return r;
    }
    static CSize TextSize(CTooltip& tip)
    {
        CClientDC dc(nullptr);
        ::SelectObject(dc, tip.GetFontHandle());
        CRect rc(0, 0, 0, 0);
        dc.DrawText(tip.GetText(), &rc, DT_CALCRECT | DT_EXPANDTABS);
        return rc.Size();
    }
    CRect work;
};

TEST_F(Tooltip, EmptyOrBlankTextShowsNothing)
{
    Owner owner(100, 100);
    CTooltip tip(&owner);
    tip.Show(CPoint(10, 10), true);
    EXPECT_FALSE(tip.IsActive());
    EXPECT_EQ(tip.GetTimer().GetCallback(), nullptr);
    tip.SetText(QStringLiteral("   \t "));
    EXPECT_TRUE(tip.GetText().isEmpty());
    tip.Show(CPoint(10, 10), true);
    EXPECT_FALSE(tip.IsActive());
    tip.SetText(QStringLiteral("Export  "));
    EXPECT_EQ(tip.GetText(), QStringLiteral("Export"));
}

TEST_F(Tooltip, AutoHideShowsAfter250AndHidesAfter5000ThenDestroysItsWindow)
{
    Owner owner(100, 100);
    CTooltip tip(&owner);
    tip.SetText(QStringLiteral("Recording"));
    tip.Show(CPoint(10, 20), true);
    EXPECT_TRUE(tip.IsActive());
    EXPECT_EQ(tip.GetTimer().GetElapse(), 250);
    EXPECT_EQ(tip.m_hWnd, nullptr); // pending
    tip.Show(CPoint(50, 50), true); // ignored while active

    Step(tip); // the show delay expired
    ASSERT_TRUE(tip.m_hWnd);
    EXPECT_TRUE(tip.IsWindowVisible());
    EXPECT_EQ(tip.GetTimer().GetElapse(), 5000);
    const CSize text = TextSize(tip);
    const CRect r = WindowRect(tip);
    EXPECT_EQ(r.TopLeft(), CPoint(100 + 10 + 1, 100 + 20 + 21 + 1));
    EXPECT_EQ(r.Size(), CSize(text.cx + 7, text.cy + 2));

    Step(tip); // the hide delay expired
    EXPECT_FALSE(tip.IsActive());
    EXPECT_EQ(tip.GetTimer().GetElapse(), 5);
    ASSERT_TRUE(tip.m_hWnd);
    Step(tip); // and 5 ms later the window goes
    EXPECT_EQ(tip.m_hWnd, nullptr);
    EXPECT_EQ(tip.GetTimer().GetCallback(), nullptr);
}

TEST_F(Tooltip, WithoutAutoHideItStaysUntilHidden)
{
    Owner owner(100, 100);
    CTooltip tip(&owner);
    tip.SetText(QStringLiteral("Screenshots"));
    tip.Show(CPoint(0, 0), false, 40, 1234);
    EXPECT_EQ(tip.GetTimer().GetElapse(), 40);
    Step(tip);
    EXPECT_TRUE(tip.IsWindowVisible());
    EXPECT_EQ(tip.GetTimer().GetCallback(), nullptr); // no hide timer
    tip.Hide();
    EXPECT_FALSE(tip.IsActive());
    Step(tip);
    EXPECT_EQ(tip.m_hWnd, nullptr);
}

TEST_F(Tooltip, NearTheRightEdgeItShiftsLeftAndNearTheBottomItGoesAbove)
{
    Owner owner(work.right - 40, work.bottom - 30, 40, 30);
    CTooltip tip(&owner);
    tip.SetText(QStringLiteral("A long enough tooltip text"));
    tip.Show(CPoint(20, 5), true, 0, -1);
    Step(tip);
    const CSize text = TextSize(tip);
    const CRect r = WindowRect(tip);
    // The box ends at the work area's right edge: the text 7 pixels inside it.
    EXPECT_EQ(r.left, work.right - text.cx - 7 + 1);
    EXPECT_EQ(r.right, work.right + 1);
    // Above the point: the box ends 4 pixels above it.
    const int pointY = work.bottom - 30 + 5;
    EXPECT_EQ(r.top, pointY - text.cy - 27 + 21 + 1);
    EXPECT_LT(r.bottom, pointY);
}

TEST_F(Tooltip, AtTheCursorOfAnotherWindow)
{
    Owner owner(100, 100);
    Owner other(300, 200);
    CTooltip tip(&owner);
    tip.SetText(QStringLiteral("Export"));
    QCursor::setPos(320, 230);
    tip.ShowAtCursor(&other, true);
    Step(tip);
    EXPECT_EQ(WindowRect(tip).TopLeft(), CPoint(320 + 1, 230 + 21 + 1));
}

// A tooltip at the cursor that the owner hides on the cursor's leave goes by itself once the
// cursor has left the window, in case that leave is never told; it stays while the cursor rests.
TEST_F(Tooltip, AtTheCursorWithoutAutoHideItGoesOnceTheCursorHasLeftItsWindow)
{
    Owner owner(100, 100);
    Owner slider(300, 200, 48, 30);
    CTooltip tip(&owner);
    tip.SetText(QStringLiteral("Change volume"));
    QCursor::setPos(320, 210);
    tip.ShowAtCursor(&slider, false);
    Step(tip);
    ASSERT_TRUE(tip.m_hWnd);
    EXPECT_TRUE(tip.IsWindowVisible());
    Step(tip); // the cursor is still over the window
    EXPECT_TRUE(tip.IsActive());
    EXPECT_TRUE(tip.IsWindowVisible());

    QCursor::setPos(400, 210);
    Step(tip);
    EXPECT_FALSE(tip.IsActive());
    Step(tip);
    EXPECT_EQ(tip.m_hWnd, nullptr);
}

TEST_F(Tooltip, PaintsTheFramedBoxInItsColours)
{
    Owner owner(100, 100);
    CTooltip tip(&owner);
    tip.SetText(QStringLiteral("i"));
    tip.Show(CPoint(0, 0), false, 0, 0);
    Step(tip);
    QWidget* w = vt::ui::WidgetOf(tip.m_hWnd);
    ASSERT_TRUE(w);
    const QImage shown = w->grab().toImage();
    const QRgb frame = shown.pixel(0, 0) & 0xFFFFFF;
    const QRgb inside = shown.pixel(shown.width() - 2, shown.height() - 2) & 0xFFFFFF;
    EXPECT_EQ(frame, 0x000000u);
    EXPECT_EQ(inside, qRgb(222, 231, 254) & 0xFFFFFF);
    // Painting while not active hides it.
    tip.Hide();
    EXPECT_FALSE(tip.IsActive());
}

} // namespace
