// Qt-backed windows: the messages Qt's events become, geometry, painting, focus, capture,
// hooks and subclassing.
#include <functional>
#include <memory>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QPaintEvent>
#include <QThread>
#include <QWindow>

#include "platform/base/hresult.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/nonclient.h"
#include "testsupport/uitest.h"

using namespace uitest;
using vt::ui::ToPixel;

namespace {

// The variable exists so that its initialiser runs before main starts the tests. gtest owns the
// environment and sets it up ahead of the first test.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Keeps the tests apart although they share the log, the thread's message filter and the thread's
// windows. Windows made through top() are destroyed for the test, and others must go with a
// parent, be added to made or be destroyed by the test itself.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { TheLog() = Log{}; }
    void TearDown() override
    {
        // Goes in the order of creation. A window that went with an earlier one fails IsWindow and
        // is skipped, and so does a null handle from a failed creation.
        for (HWND h : made)
            if (IsWindow(h))
                DestroyWindow(h);
        // Destroying the windows sends messages too, so the log is reset again after the loop.
        // This also drops the test's answer callback, which may have captured handles of windows
        // now gone.
        TheLog() = Log{};
        vt::SetThreadMessageFilter(nullptr);
    }
    HWND top(int x, int y, int w, int h, DWORD style = WS_POPUP | WS_VISIBLE, const char16_t* name = u"")
    {
        HWND hwnd = MakeTop(x, y, w, h, style, name);
        made.push_back(hwnd);
        return hwnd;
    }
    std::vector<HWND> made;
};

// Win32 hook procedures are plain functions without a context argument, so the record has to be
// static. It isn't cleared by the fixture: a test clears it before it installs its hooks.
struct HookLog {
    static inline std::vector<std::pair<int, UINT>> seen; // (hook kind, message)
    static LRESULT GetMsg(int code, WPARAM w, LPARAM l)
    {
        // What lParam points to depends on the hook kind: MSG for retrieved messages, CWPSTRUCT
        // before a sent message is handled and CWPRETSTRUCT after it. Casting to the wrong one
        // would read another field as the message.
        seen.push_back({WH_GETMESSAGE, reinterpret_cast<MSG*>(l)->message});
        // Passing the call on lets other hooks in the chain see the message as well.
        return CallNextHookEx(nullptr, code, w, l);
    }
    static LRESULT CallWnd(int code, WPARAM w, LPARAM l)
    {
        seen.push_back({WH_CALLWNDPROC, reinterpret_cast<CWPSTRUCT*>(l)->message});
        return CallNextHookEx(nullptr, code, w, l);
    }
    static LRESULT CallWndRet(int code, WPARAM w, LPARAM l)
    {
        seen.push_back({WH_CALLWNDPROCRET, reinterpret_cast<CWPRETSTRUCT*>(l)->message});
        return CallNextHookEx(nullptr, code, w, l);
    }
    static bool Saw(int kind, UINT message)
    {
        return std::find(seen.begin(), seen.end(), std::make_pair(kind, message)) != seen.end();
    }
};

TEST_F(WindowTest, CreationSendsTheWin32SequenceAndTheTextNamesTheWidget)
{
    HWND h = top(50, 60, 120, 80, WS_POPUP | WS_VISIBLE, u"CPnlBrowser.btnView1x1");
    ASSERT_TRUE(h);
    // messagesOf picks the listed messages in the order they arrived, so other messages in between
    // don't disturb the comparison.
    EXPECT_EQ(TheLog().messagesOf(h, {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}),
              (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
    const Seen* size = TheLog().last(h, WM_SIZE);
    // WM_SIZE carries the client width in the low word and the height in the high word. A plain
    // pop-up has no frame, so these equal the size asked for.
    EXPECT_EQ(LOWORD(size->lParam), 120);
    EXPECT_EQ(HIWORD(size->lParam), 80);
    EXPECT_EQ(W(h)->objectName(), QStringLiteral("CPnlBrowser.btnView1x1"));
    EXPECT_TRUE(IsWindowVisible(h));
    char16_t buffer[64];
    // The return value counts the characters without the terminator.
    EXPECT_EQ(GetWindowText(h, buffer, 64), 22);
    EXPECT_EQ(std::u16string(buffer), u"CPnlBrowser.btnView1x1");
    // The widget's name must follow later changes of the text too, not just the text given at
    // creation.
    SetWindowText(h, u"Archive.ctlLocation");
    EXPECT_EQ(W(h)->objectName(), QStringLiteral("Archive.ctlLocation"));
}

TEST_F(WindowTest, MessageOnlyWindowsStayWithoutQt)
{
    HWND h = CreateWindowEx(0, RecorderClass(), u"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
    made.push_back(h);
    ASSERT_TRUE(h);
    EXPECT_EQ(W(h), nullptr);
    // Starts with ones so that the zero read afterwards proves the call filled the rectangle. The
    // 10 by 10 asked for at creation isn't reported.
    RECT rc{1, 1, 1, 1};
    EXPECT_TRUE(GetClientRect(h, &rc));
    EXPECT_EQ(rc.right, 0);
}

TEST_F(WindowTest, GeometryInClientAndScreenCoordinates)
{
    HWND parent = top(100, 100, 300, 200);
    HWND child = MakeChild(parent, 7, 10, 20, 50, 40);
    ASSERT_TRUE(child);
    RECT wr{};
    GetWindowRect(child, &wr);
    // The parent's client area starts at 100,100 and the child sits at 10,20 in it, which gives
    // 110,120. Adding the size of 50 by 40 puts both right and bottom at 160.
    EXPECT_EQ(wr.left, 110);
    EXPECT_EQ(wr.top, 120);
    EXPECT_EQ(wr.right, 160);
    EXPECT_EQ(wr.bottom, 160);
    POINT p{5, 6};
    ClientToScreen(child, &p);
    EXPECT_EQ(p.x, 115);
    EXPECT_EQ(p.y, 126);
    // p now holds the screen point 115,126. Seen from the parent's origin that is 15,26, the
    // child's offset plus the starting 5,6.
    ScreenToClient(parent, &p);
    EXPECT_EQ(p.x, 15);
    EXPECT_EQ(p.y, 26);
    EXPECT_EQ(GetDlgItem(parent, 7), child);
    EXPECT_EQ(GetDlgCtrlID(child), 7);
    EXPECT_EQ(GetParent(child), parent);

    // Cleared so that last() can't return the WM_SIZE or WM_MOVE from the creation.
    TheLog().seen.clear();
    MoveWindow(child, 30, 40, 70, 60, TRUE);
    const Seen* size = TheLog().last(child, WM_SIZE);
    const Seen* move = TheLog().last(child, WM_MOVE);
    // last() gives null when no such message was logged, so both pointers are checked before use.
    ASSERT_TRUE(size && move);
    EXPECT_EQ(LOWORD(size->lParam), 70);
    EXPECT_EQ(HIWORD(size->lParam), 60);
    EXPECT_EQ(GET_X_LPARAM(move->lParam), 30); // parent's client coordinates
    EXPECT_EQ(GET_Y_LPARAM(move->lParam), 40);
    // Moving to the same place tells nothing.
    TheLog().seen.clear();
    SetWindowPos(child, nullptr, 30, 40, 70, 60, SWP_NOZORDER);
    EXPECT_EQ(TheLog().count(child, WM_SIZE) + TheLog().count(child, WM_MOVE), 0);
}

TEST_F(WindowTest, WindowFromPointFindsTheDeepestVisibleWindow)
{
    HWND parent = top(100, 100, 300, 200);
    HWND child = MakeChild(parent, 1, 10, 10, 100, 100);
    HWND grand = MakeChild(child, 2, 20, 20, 30, 30);
    // On the screen the grandchild covers 130 to 160 and the child 110 to 210 in both directions.
    // So 135 lies in all three windows and 115 in the child but not the grandchild, while 350,250
    // is left to the parent.
    EXPECT_EQ(WindowFromPoint(POINT{135, 135}), grand);
    EXPECT_EQ(WindowFromPoint(POINT{115, 115}), child);
    EXPECT_EQ(WindowFromPoint(POINT{350, 250}), parent);
    ShowWindow(grand, SW_HIDE);
    // A hidden window is passed over, and the point falls to the visible one beneath it.
    EXPECT_EQ(WindowFromPoint(POINT{135, 135}), child);
    EXPECT_EQ(WindowFromPoint(POINT{700, 500}), nullptr);
}

TEST_F(WindowTest, MouseInputIsDeliveredAsRetrievedMessages)
{
    HWND parent = top(100, 100, 300, 200);
    HWND child = MakeChild(parent, 1, 10, 10, 100, 100);
    HookLog::seen.clear();
    // Bound to this thread with a null module, as is usual for a hook procedure that lives in the
    // program itself.
    HHOOK hook = SetWindowsHookEx(WH_GETMESSAGE, &HookLog::GetMsg, nullptr, GetCurrentThreadId());
    TheLog().seen.clear();
    Mouse(child, QEvent::MouseButtonPress, 5, 7, Qt::LeftButton, Qt::LeftButton);
    UnhookWindowsHookEx(hook);
    const Seen* down = TheLog().last(child, WM_LBUTTONDOWN);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->wParam & MK_LBUTTON, MK_LBUTTON);
    EXPECT_EQ(GET_X_LPARAM(down->lParam), 5);
    EXPECT_EQ(GET_Y_LPARAM(down->lParam), 7);
    // A message sent directly to the window procedure wouldn't pass this hook. Seeing it here
    // shows that the input takes the retrieval path.
    EXPECT_TRUE(HookLog::Saw(WH_GETMESSAGE, WM_LBUTTONDOWN));
    // The position is in screen coordinates: 100 + 10 + 5 and 100 + 10 + 7.
    EXPECT_EQ(GetMessagePos(), MAKELONG(115, 117));
}

TEST_F(WindowTest, ReleaseGoesToTheWindowUnderTheCursorUnlessCaptured)
{
    HWND parent = top(100, 100, 300, 200);
    HWND a = MakeChild(parent, 1, 0, 0, 100, 100);
    HWND b = MakeChild(parent, 2, 150, 0, 100, 100);
    // Qt keeps sending to the pressed widget; the message goes where the cursor is.
    Mouse(b, QEvent::MouseButtonRelease, 10, 10, Qt::LeftButton, Qt::NoButton, W(a));
    EXPECT_EQ(TheLog().count(b, WM_LBUTTONUP), 1);
    EXPECT_EQ(TheLog().count(a, WM_LBUTTONUP), 0);
    const Seen* up = TheLog().last(b, WM_LBUTTONUP);
    EXPECT_EQ(GET_X_LPARAM(up->lParam), 10);

    // With the capture set, the same release over b must go to a.
    SetCapture(a);
    EXPECT_EQ(GetCapture(), a);
    Mouse(b, QEvent::MouseButtonRelease, 10, 10, Qt::LeftButton, Qt::NoButton, W(a));
    ASSERT_EQ(TheLog().count(a, WM_LBUTTONUP), 1);
    // b starts 150 to the right of a, so x = 10 in b is 160 in a, outside its width of 100.
    // Captured input has to keep such coordinates without clipping them.
    EXPECT_EQ(GET_X_LPARAM(TheLog().last(a, WM_LBUTTONUP)->lParam), 160); // a's client coordinates
    ReleaseCapture();
    // The window that loses the capture is told so, also when it is released on purpose.
    EXPECT_EQ(TheLog().count(a, WM_CAPTURECHANGED), 1);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowTest, DoubleClicksOnlyForClassesThatAskForThem)
{
    HWND parent = top(100, 100, 300, 200);
    HWND with = MakeChild(parent, 1, 0, 0, 100, 100);
    // Win32 sends double-click messages only to classes with the CS_DBLCLKS style. A window of
    // another class gets the second press as an ordinary WM_LBUTTONDOWN, which the last check
    // counts.
    HWND without = CreateWindowEx(0, RecorderClass(0), u"", WS_CHILD | WS_VISIBLE, 150, 0, 100, 100, parent, nullptr,
                                  nullptr, nullptr);
    Mouse(with, QEvent::MouseButtonDblClick, 5, 5, Qt::LeftButton, Qt::LeftButton);
    Mouse(without, QEvent::MouseButtonDblClick, 5, 5, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(TheLog().count(with, WM_LBUTTONDBLCLK), 1);
    EXPECT_EQ(TheLog().count(without, WM_LBUTTONDBLCLK), 0);
    EXPECT_EQ(TheLog().count(without, WM_LBUTTONDOWN), 1);
}

// Returning true tells the message loop that the message is dealt with and must not be dispatched.
// Only the press is matched, so the release of the same key still gets through.
bool ConsumeEscape(MSG* msg)
{
    return msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE;
}

TEST_F(WindowTest, KeysBecomeKeyDownAndCharUnlessPreTranslationConsumesThem)
{
    HWND h = top(100, 100, 100, 100);
    SetFocus(h);
    // Key messages follow the focus, so the rest would be meaningless if the window hadn't got it.
    ASSERT_EQ(GetFocus(), h);
    Key(W(h), Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(TheLog().messagesOf(h, {WM_KEYDOWN, WM_CHAR}), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR}));
    // WM_KEYDOWN carries the virtual key code, which is the capital letter whatever the shift
    // state. WM_CHAR carries the character typed, here a small "a".
    EXPECT_EQ(TheLog().last(h, WM_KEYDOWN)->wParam, static_cast<WPARAM>('A'));
    EXPECT_EQ(TheLog().last(h, WM_CHAR)->wParam, static_cast<WPARAM>('a'));

    TheLog().seen.clear();
    // The filter belongs to the thread, not to the window. TearDown takes it away, even if the
    // test ends early.
    vt::SetThreadMessageFilter(&ConsumeEscape);
    Key(W(h), Qt::Key_Escape, QStringLiteral("\x1b"));
    EXPECT_EQ(TheLog().count(h, WM_KEYDOWN), 0);
    // WM_CHAR results from translating the key press, so a consumed press must leave none.
    EXPECT_EQ(TheLog().count(h, WM_CHAR), 0);
    Key(W(h), Qt::Key_Escape, QStringLiteral("\x1b"), false);
    EXPECT_EQ(TheLog().count(h, WM_KEYUP), 1);
}

TEST_F(WindowTest, FocusMessagesNameTheOtherWindow)
{
    HWND parent = top(100, 100, 300, 200);
    HWND a = MakeChild(parent, 1, 0, 0, 100, 100);
    HWND b = MakeChild(parent, 2, 150, 0, 100, 100);
    SetFocus(a);
    TheLog().seen.clear();
    // SetFocus returns the window that had the focus before.
    EXPECT_EQ(SetFocus(b), a);
    ASSERT_TRUE(TheLog().last(a, WM_KILLFOCUS));
    ASSERT_TRUE(TheLog().last(b, WM_SETFOCUS));
    // wParam names the other side: the window losing the focus learns who gets it, and the one
    // gaining it learns who had it.
    EXPECT_EQ(reinterpret_cast<HWND>(TheLog().last(a, WM_KILLFOCUS)->wParam), b);
    EXPECT_EQ(reinterpret_cast<HWND>(TheLog().last(b, WM_SETFOCUS)->wParam), a);
    EXPECT_EQ(GetFocus(), b);
}

TEST_F(WindowTest, SentMessagesPassTheCallHooksPaintPassesTheGetMessageHook)
{
    HWND h = top(100, 100, 100, 100);
    HookLog::seen.clear();
    const DWORD me = GetCurrentThreadId();
    HHOOK h1 = SetWindowsHookEx(WH_CALLWNDPROC, &HookLog::CallWnd, nullptr, me);
    HHOOK h2 = SetWindowsHookEx(WH_CALLWNDPROCRET, &HookLog::CallWndRet, nullptr, me);
    HHOOK h3 = SetWindowsHookEx(WH_GETMESSAGE, &HookLog::GetMsg, nullptr, me);
    // Only the width changes, from 100 to 120, which is enough to send a WM_SIZE past both call
    // hooks.
    MoveWindow(h, 100, 100, 120, 100, TRUE);
    Drain(); // Qt paints the exposed window: WM_PAINT as if retrieved
    // This has to be worked out before UpdateWindow. That call sends a WM_PAINT through the call
    // hook, and since the record only grows, the second half of the condition would then be false.
    const bool queuedPaint = HookLog::Saw(WH_GETMESSAGE, WM_PAINT) && !HookLog::Saw(WH_CALLWNDPROC, WM_PAINT);
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h); // sent at once, as UpdateWindow does
    UnhookWindowsHookEx(h1);
    UnhookWindowsHookEx(h2);
    UnhookWindowsHookEx(h3);
    EXPECT_TRUE(HookLog::Saw(WH_CALLWNDPROC, WM_SIZE));
    EXPECT_TRUE(HookLog::Saw(WH_CALLWNDPROCRET, WM_SIZE));
    EXPECT_TRUE(queuedPaint);
    EXPECT_TRUE(HookLog::Saw(WH_CALLWNDPROC, WM_PAINT));
}

TEST_F(WindowTest, PaintingShowsWhatWmPaintDrewAndErasesWithTheClassBrush)
{
    // The static initialiser registers the class once per process, even when the test is run
    // repeatedly.
    static const char16_t* cls = [] {
        WNDCLASSEX wc;
        wc.lpfnWndProc = &RecorderProc;
        wc.lpszClassName = u"uitest.Brushed";
        // A COLORREF holds blue, green and red from the high byte down, so 0x523E38 has red 0x38
        // and blue 0x52. ToPixel turns it into the order of a QImage pixel for the comparisons.
        wc.hbrBackground = CreateSolidBrush(0x523E38);
        vt::RegisterWindowClass(wc, nullptr);
        return u"uitest.Brushed";
    }();
    // The callback returns true when it has answered a message and set the result. Everything but
    // WM_PAINT is declined, so WM_ERASEBKGND reaches the default handling that fills with the
    // class brush.
    TheLog().answer = [](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_PAINT)
            return false;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        CDC::FromHandle(dc)->FillSolidRect(10, 10, 20, 20, 0x6C5349);
        EndPaint(h, &ps);
        *r = 0;
        return true;
    };
    HWND h = CreateWindowEx(0, cls, u"", WS_POPUP | WS_VISIBLE, 100, 100, 60, 50, nullptr, nullptr, nullptr, nullptr);
    made.push_back(h);
    const QImage shown = W(h)->grab().toImage();
    // The pixel at 0,0 lies outside the drawn square, which covers 10 to 29 in both directions, so
    // it shows the brush. The mask drops the alpha byte, which is of no interest here.
    EXPECT_EQ(shown.pixel(0, 0) & 0xFFFFFF, ToPixel(0x523E38) & 0xFFFFFF); // erased
    EXPECT_EQ(shown.pixel(15, 15) & 0xFFFFFF, ToPixel(0x6C5349) & 0xFFFFFF); // painted
    EXPECT_EQ(TheLog().count(h, WM_ERASEBKGND), 1);
    // An invalidation without erase paints again without erasing.
    TheLog().seen.clear();
    // With FALSE for the erase flag, the BeginPaint that follows must not ask for the background
    // again.
    InvalidateRect(h, nullptr, FALSE);
    UpdateWindow(h);
    EXPECT_EQ(TheLog().count(h, WM_PAINT), 1);
    EXPECT_EQ(TheLog().count(h, WM_ERASEBKGND), 0);
    // Drawing through GetDC shows without a WM_PAINT.
    TheLog().seen.clear();
    HDC dc = GetDC(h);
    CDC::FromHandle(dc)->FillSolidRect(40, 0, 10, 10, 0x362925);
    ReleaseDC(h, dc);
    // No WM_PAINT may be sent for this grab, so the pixels have to come from what the window kept
    // of the drawing through GetDC.
    const QImage again = W(h)->grab().toImage();
    EXPECT_EQ(again.pixel(45, 5) & 0xFFFFFF, ToPixel(0x362925) & 0xFFFFFF);
    EXPECT_EQ(TheLog().count(h, WM_PAINT), 0);
}

// The Qt paint events a widget receives, with their regions.
class PaintCounter : public QObject {
public:
    // The destructor takes the filter off again through the stored pointer, so the counter must go
    // before the widget does.
    explicit PaintCounter(QWidget* w) : m_widget(w) { w->installEventFilter(this); }
    ~PaintCounter() override { m_widget->removeEventFilter(this); }
    // Returns false for every event, so the widget still handles its paints and the counting
    // changes nothing.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(e)->region());
        return false;
    }
    std::vector<QRegion> regions;

private:
    QWidget* m_widget;
};

// Until Qt has nothing more to paint for a while.
void Settle()
{
    // One paint can ask for another, so a single pass isn't enough. The sleeps alone add up to at
    // least 50 ms, which leaves room for events that arrive late.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

TEST_F(WindowTest, ADcReleasedInsideAPaintShowsOnlyWhatThatPaintDoesNotCover)
{
    // A control that measures its text through GetDC in every paint, and draws beside the
    // area painted through it.
    TheLog().answer = [](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_PAINT)
            return false;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        CDC::FromHandle(dc)->FillSolidRect(0, 0, 10, 10, 0x6C5349);
        // A second DC taken while BeginPaint is still in force. Its square covers x from 40 to 49,
        // clear of the painted square at 0 to 9.
        HDC measure = GetDC(h);
        CDC::FromHandle(measure)->FillSolidRect(40, 0, 10, 10, 0x362925);
        ReleaseDC(h, measure);
        EndPaint(h, &ps);
        *r = 0;
        return true;
    };
    HWND h = top(100, 100, 60, 50);
    // Lets the paints caused by creating and showing the window pass first, so they aren't counted
    // in the cases below.
    Settle();
    struct Case {
        // The first rectangle covers the whole 60 by 50 window and so includes the square drawn
        // through GetDC: one paint shows both. The second ends at 10, so that square lies outside
        // the paint and needs a second one.
        RECT invalid;
        int paints; // Qt paint events that follow the invalidation
    };
    // The whole window: its paint shows all. A part: the rest, drawn through GetDC, is asked
    // for once more.
    for (const Case& c : {Case{{0, 0, 60, 50}, 1}, Case{{0, 0, 10, 10}, 2}}) {
        SCOPED_TRACE(c.invalid.right);
        // Created anew for each case, so the regions start empty and the filter is gone before the
        // next round.
        PaintCounter counter(W(h));
        TheLog().seen.clear();
        InvalidateRect(h, &c.invalid, FALSE);
        Settle();
        // Stays at one even when Qt paints twice. If the second Qt paint sent WM_PAINT again, the
        // control would draw through GetDC again and ask for yet another paint, without end.
        EXPECT_EQ(TheLog().count(h, WM_PAINT), 1);
        EXPECT_EQ(static_cast<int>(counter.regions.size()), c.paints);
        // The two squares may be shown by different paint events, so the regions are joined before
        // the points are looked up.
        QRegion shown;
        for (const QRegion& r : counter.regions)
            shown |= r;
        EXPECT_TRUE(shown.contains(QPoint(5, 5)));
        EXPECT_TRUE(shown.contains(QPoint(45, 5)));
    }
    EXPECT_EQ(W(h)->grab().toImage().pixel(45, 5) & 0xFFFFFF, ToPixel(0x362925) & 0xFFFFFF);
}

LRESULT g_lastSubclassed = 0;
// Subclass passes messages on through this pointer, and it still does so while TearDown destroys
// the window. It therefore has to outlive the test body and can't be a local variable.
WNDPROC g_previous = nullptr;
LRESULT Subclass(HWND h, UINT m, WPARAM w, LPARAM l)
{
    // Answered without calling the previous procedure, so this message must be missing from the
    // recorder's log while WM_USER + 6 appears in it.
    if (m == WM_USER + 5)
        return 42;
    g_lastSubclassed = m;
    return CallWindowProc(g_previous, h, m, w, l);
}

TEST_F(WindowTest, SubclassingChainsProcedures)
{
    HWND h = top(100, 100, 50, 50);
    // SetWindowLongPtr returns the procedure it replaces. It is stored before any message is sent,
    // since Subclass would otherwise call a null pointer.
    g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
    EXPECT_EQ(g_previous, &RecorderProc);
    EXPECT_EQ(SendMessage(h, WM_USER + 5, 0, 0), 42);
    EXPECT_EQ(TheLog().count(h, WM_USER + 5), 0);
    SendMessage(h, WM_USER + 6, 0, 0);
    EXPECT_EQ(g_lastSubclassed, static_cast<LRESULT>(WM_USER + 6));
    EXPECT_EQ(TheLog().count(h, WM_USER + 6), 1);
}

TEST_F(WindowTest, QtCloseBecomesSysCommandThenCloseWhoseDefaultDestroys)
{
    // Made without top() because the window is expected to be gone by the end of the test.
    HWND h = MakeTop(100, 100, 50, 50, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE);
    QCloseEvent close;
    // sendEvent returns only after the event has been handled, so the whole chain has run by the
    // next line: the default for WM_SYSCOMMAND leads to WM_CLOSE, and the default for that
    // destroys the window.
    QApplication::sendEvent(W(h), &close);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(TheLog().messagesOf(h, {WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}),
              (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
}

// The window manager minimises, maximises and restores through Qt, with no system command:
// each change reaches the window as WM_SIZE of its kind, also when the size stays, and a
// window being minimised is left by the cursor, frame and client alike.
TEST_F(WindowTest, StateChangesFromOutsideBecomeSizeMessagesOfTheirKind)
{
    HWND h = top(100, 100, 200, 150, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_TRUE(h);
    // Gives the window a frame of its own with a 26 pixel strip on top, which the cursor position
    // below relies on.
    RECT margins{4, 26, 4, 4};
    ASSERT_TRUE(vt::ui::SetNonClientMargins(h, margins));
    QCoreApplication::processEvents();
    struct Step {
        Qt::WindowStates state;
        WPARAM kind;
    };
    // The second step carries both flags, and minimised must win. The third leaves that state for
    // maximised, not for the normal size, so it has to report SIZE_MAXIMIZED rather than
    // SIZE_RESTORED.
    const Step steps[] = {
        {Qt::WindowMaximized, SIZE_MAXIMIZED}, {Qt::WindowMinimized | Qt::WindowMaximized, SIZE_MINIMIZED},
        {Qt::WindowMaximized, SIZE_MAXIMIZED}, {Qt::WindowNoState, SIZE_RESTORED},
        {Qt::WindowMinimized, SIZE_MINIMIZED}, {Qt::WindowNoState, SIZE_RESTORED},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.state));
        // The log runs on through all steps, so each step compares with the counts taken at its
        // start.
        const int sizes = TheLog().count(h, WM_SIZE);
        const int leaves = TheLog().count(h, WM_NCMOUSELEAVE);
        if (step.kind == SIZE_MINIMIZED) {
            // The cursor on the frame, which waits for its leave.
            RECT r{};
            GetWindowRect(h, &r);
            // 10 below the window's top edge is inside the 26 pixel strip, so the cursor is on the
            // frame and not over the client area.
            QCursor::setPos(QPoint(r.left + 60, r.top + 10));
            TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE | TME_NONCLIENT, h, 0};
            ASSERT_TRUE(TrackMouseEvent(&track));
            Drain();
            ASSERT_EQ(TheLog().count(h, WM_NCMOUSELEAVE), leaves) << "no leave while on the frame";
        }
        W(h)->windowHandle()->setWindowStates(step.state);
        QCoreApplication::processEvents();
        Drain();
        // Without a new WM_SIZE, last() would return the message of an earlier step, and its kind
        // might match by chance.
        ASSERT_GT(TheLog().count(h, WM_SIZE), sizes);
        EXPECT_EQ(TheLog().last(h, WM_SIZE)->wParam, step.kind);
        // A tracking request is used up by its leave message, so one is asked for before each
        // minimising and exactly one must follow. The other steps must add none.
        EXPECT_EQ(TheLog().count(h, WM_NCMOUSELEAVE) - leaves, step.kind == SIZE_MINIMIZED ? 1 : 0);
    }
}

// Tracking with TME_NONCLIENT waits for the cursor to leave the window's frame: moves on the
// frame keep it, and going into the client area or off the window gives WM_NCMOUSELEAVE (once),
// never the client's WM_MOUSELEAVE; asked while the cursor is elsewhere, it comes at once.
struct FrameLeaveCase {
    const char* name;
    // Where the cursor stands when tracking is asked for: true for the top strip, false for the
    // client area.
    bool trackedOnTheFrame;
    // What happens after the request and should lead to the leave message. It is empty where the
    // request alone must be enough.
    std::function<void(HWND)> then;
};

// Joins the fixture's set-up and clean-up with gtest's parameters, so that GetParam works inside a
// window test.
class FrameLeave : public WindowTest, public ::testing::WithParamInterface<FrameLeaveCase> {};

TEST_P(FrameLeave, ComesAsNonClientLeaveOnce)
{
    HWND h = top(100, 100, 200, 150, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_TRUE(h);
    RECT margins{4, 26, 4, 4};
    ASSERT_TRUE(vt::ui::SetNonClientMargins(h, margins));
    Drain();
    // Client coordinates turned into screen ones. With a top margin of 26, y = -10 is still on the
    // frame, while 30 is inside the client area.
    QCursor::setPos(GetParam().trackedOnTheFrame ? Global(h, 30, -10) : Global(h, 30, 30));
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE | TME_NONCLIENT, h, 0};
    ASSERT_TRUE(TrackMouseEvent(&track));
    Mouse(h, QEvent::MouseMove, 60, -12); // along the caption
    Drain();
    // In the case asked for from elsewhere the leave may already have come by now, so the check
    // for none applies only to requests made on the frame.
    if (GetParam().trackedOnTheFrame) {
        ASSERT_EQ(TheLog().count(h, WM_NCMOUSELEAVE), 0);
    }
    GetParam().then(h);
    Drain();
    // Counts over the whole run, so a leave sent twice fails just as a missing one does.
    EXPECT_EQ(TheLog().count(h, WM_NCMOUSELEAVE), 1);
    EXPECT_EQ(TheLog().count(h, WM_MOUSELEAVE), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, FrameLeave,
                         ::testing::Values(FrameLeaveCase{"IntoTheClientArea", true,
                                                          [](HWND h) {
                                                              Mouse(h, QEvent::MouseMove, 40, 40);
                                                              // The second move within the client area must not
                                                              // bring another leave, since the first one ended the
                                                              // tracking.
                                                              Mouse(h, QEvent::MouseMove, 50, 40);
                                                          }},
                                           FrameLeaveCase{"OffTheWindow", true,
                                                          [](HWND h) {
                                                              // 200 above the client area is far beyond the 26
                                                              // pixel margin. The Leave event is sent by hand
                                                              // because moving the cursor alone needn't make Qt
                                                              // deliver one.
                                                              QCursor::setPos(Global(h, 30, -200));
                                                              QEvent leave(QEvent::Leave);
                                                              QApplication::sendEvent(W(h), &leave);
                                                          }},
                                           FrameLeaveCase{"AskedWhileElsewhere", false, [](HWND) {}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(WindowTest, DestroyingAWindowInsideItsOwnInputIsSafe)
{
    HWND parent = top(100, 100, 300, 200);
    HWND child = MakeChild(parent, 1, 0, 0, 100, 100);
    // The windows are destroyed while Qt is still delivering the mouse press to the child's
    // widget, so deleting that widget at once would pull it from under its own event handler.
    // Returning false also lets the normal handling go on for a window that no longer exists.
    TheLog().answer = [parent](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m == WM_LBUTTONDOWN)
            DestroyWindow(parent); // takes the pressed child with it
        return false;
    };
    // A QPointer turns null when its object is deleted, which makes the deletion visible without
    // touching freed memory.
    QPointer<QWidget> widget = W(child);
    Mouse(child, QEvent::MouseButtonPress, 5, 5, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(parent));
    // Deferred deletions normally wait for the event loop, which the test doesn't enter, so they
    // are carried out explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(widget.isNull());
}

// A window that goes before the control whose widget it hosts (as when the process exits with
// windows open) must not delete that widget: its owner does.
TEST_F(WindowTest, AWindowGoingFirstLeavesTheWidgetItsOwnerHostedInIt)
{
    HWND parent = top(100, 100, 300, 200);
    HWND child = MakeChild(parent, 1, 0, 0, 100, 100);
    auto owned = std::make_unique<QWidget>();
    ASSERT_TRUE(vt::ui::HostOwnedWidget(child, owned.get()));
    EXPECT_EQ(owned->parentWidget(), W(child));
    // The two inner widgets differ only in their parent. inner hangs below the owned widget and
    // must survive, while made hangs below the window's widget and must be deleted with it.
    QPointer<QWidget> inner = new QWidget(owned.get()); // goes with its owner
    QPointer<QWidget> made = new QWidget(W(child)); // the window's own, goes with it
    owned->show();
    DestroyWindow(parent);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(made.isNull());
    // The widget has to be detached before its host goes. Qt deletes children along with their
    // parent, and the unique_ptr would then delete the same widget a second time.
    EXPECT_EQ(owned->parentWidget(), nullptr);
    EXPECT_FALSE(owned->isVisible());
    EXPECT_FALSE(inner.isNull());
    EXPECT_FALSE(vt::ui::HostOwnedWidget(child, owned.get())) << "a window that is gone hosts nothing";
}

TEST_F(WindowTest, EnablingAndShowingFollowTheStyleBits)
{
    HWND h = top(100, 100, 50, 50, WS_POPUP);
    EXPECT_FALSE(IsWindowVisible(h));
    // ShowWindow returns whether the window was visible before, hence false although it now
    // succeeds in showing it.
    EXPECT_FALSE(ShowWindow(h, SW_SHOWNA));
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(GetWindowLongPtr(h, GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(TheLog().count(h, WM_SHOWWINDOW), 1);
    // EnableWindow returns whether the window was disabled before: false for this first call, true
    // for the one that enables it again.
    EXPECT_FALSE(EnableWindow(h, FALSE));
    EXPECT_FALSE(W(h)->isEnabled());
    EXPECT_EQ(TheLog().last(h, WM_ENABLE)->wParam, static_cast<WPARAM>(FALSE));
    EXPECT_TRUE(EnableWindow(h, TRUE));
    EXPECT_TRUE(W(h)->isEnabled());
}

// A child that moves away uncovers part of its parent: the parent paints there again (its
// background, and what it draws around its children), unless the move is told not to redraw.
TEST_F(WindowTest, MovingAChildMakesTheParentRepaintWhereItWasUnlessNoRedraw)
{
    HWND parent = top(100, 100, 200, 150);
    HWND child = MakeChild(parent, 1, 10, 20, 100, 80);
    // Lets the first paints finish, so that whatever is pending afterwards comes from the move.
    Drain();
    RECT pending{};
    EXPECT_FALSE(GetUpdateRect(parent, &pending, FALSE)) << "all painted before the move";

    SetWindowPos(child, nullptr, 50, 40, 60, 50, SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(GetUpdateRect(parent, &pending, FALSE));
    // The child covered 10 to 110 across and 20 to 100 down. The update rectangle must take in at
    // least that area, and the comparisons allow it to be larger.
    EXPECT_LE(pending.left, 10);
    EXPECT_LE(pending.top, 20);
    EXPECT_GE(pending.right, 110);
    EXPECT_GE(pending.bottom, 100);
    TheLog().seen.clear();
    Drain();
    EXPECT_EQ(TheLog().count(parent, WM_PAINT), 1);
    EXPECT_FALSE(GetUpdateRect(parent, &pending, FALSE));

    // The child really moves here, so something is uncovered, and only SWP_NOREDRAW keeps the
    // parent's update region empty.
    SetWindowPos(child, nullptr, 0, 0, 40, 40, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    EXPECT_FALSE(GetUpdateRect(parent, &pending, FALSE)) << "no redraw asked";
    // Where the child stays in place, nothing of the parent is uncovered.
    SetWindowPos(child, nullptr, 0, 0, 40, 40, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_FALSE(GetUpdateRect(parent, &pending, FALSE));
}

TEST_F(WindowTest, ADisabledOwnerLeavesItsOwnedWindowsAsTheyWere)
{
    HWND owner = top(100, 100, 200, 150, WS_POPUP | WS_VISIBLE);
    // For a pop-up style the parent argument names an owner, not a parent. Qt disables child
    // widgets along with their parent, and this must not happen to a window that is merely owned.
    HWND owned = CreateWindowEx(0, RecorderClass(0), u"", WS_POPUP | WS_VISIBLE, 120, 120, 100, 80, owner, nullptr,
                                nullptr, nullptr);
    HWND control =
        CreateWindowEx(0, RecorderClass(0), u"", WS_CHILD | WS_VISIBLE, 5, 5, 40, 20, owned, nullptr, nullptr, nullptr);
    // Disabled by its own style, so enabling the owner again must not enable it as well.
    HWND disabled = CreateWindowEx(0, RecorderClass(0), u"", WS_POPUP | WS_VISIBLE | WS_DISABLED, 130, 130, 50, 40,
                                   owner, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owned && control && disabled);
    // Placed before the owner so that TearDown destroys the owned windows first. control needs no
    // entry, as it goes with its parent.
    made.insert(made.begin(), {disabled, owned});
    // A modal dialog's owner is disabled while the dialog takes input.
    EnableWindow(owner, FALSE);
    EXPECT_FALSE(W(owner)->isEnabled());
    EXPECT_TRUE(W(owned)->isEnabled());
    EXPECT_TRUE(W(control)->isEnabled());
    EXPECT_FALSE(W(disabled)->isEnabled());
    EnableWindow(owner, TRUE);
    EXPECT_TRUE(W(owner)->isEnabled());
    EXPECT_TRUE(W(control)->isEnabled());
    EXPECT_FALSE(W(disabled)->isEnabled());
}

// The kinds of window that X window managers are told belong to another (WM_TRANSIENT_FOR) and
// keep in front of it.
bool TransientKind(Qt::WindowType type)
{
    switch (type) {
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
    case Qt::SplashScreen:
    case Qt::ToolTip:
    case Qt::Drawer:
    case Qt::Popup:
        return true;
    // An ordinary top-level window falls in here, which is what the test expects of a pop-up
    // without an owner.
    default:
        return false;
    }
}

TEST_F(WindowTest, AnOwnedPopupIsKeptInFrontOfItsOwnersTopLevelWindow)
{
    HWND owner = top(100, 100, 300, 200, WS_POPUP | WS_VISIBLE);
    // A child window, so it has no top-level window of its own that a dialog could be tied to.
    HWND pane = CreateWindowEx(0, RecorderClass(0), u"", WS_CHILD | WS_VISIBLE, 150, 10, 140, 180, owner, nullptr,
                               nullptr, nullptr);
    // Owned by a window of the frame, as a dialog that a pane opens.
    HWND dialog = CreateWindowEx(0, RecorderClass(0), u"", WS_POPUP | WS_VISIBLE, 200, 120, 120, 60, pane, nullptr,
                                 nullptr, nullptr);
    HWND alone = top(500, 100, 80, 60, WS_POPUP | WS_VISIBLE);
    ASSERT_TRUE(pane && dialog && alone);
    made.insert(made.begin(), dialog);
    // windowHandle() is null as long as a widget has no native window, so all three are checked
    // before they are used.
    ASSERT_TRUE(W(dialog)->windowHandle() && W(owner)->windowHandle() && W(alone)->windowHandle());
    EXPECT_TRUE(TransientKind(W(dialog)->windowHandle()->type()));
    // The dialog was given the pane as owner, but the link must lead to the top-level window that
    // contains the pane.
    EXPECT_EQ(W(dialog)->windowHandle()->transientParent(), W(owner)->windowHandle());
    // A pop-up of its own belongs to no window.
    EXPECT_EQ(W(alone)->windowHandle()->transientParent(), nullptr);
    EXPECT_FALSE(TransientKind(W(alone)->windowHandle()->type()));
    EXPECT_FALSE(W(pane)->isWindow());
}

BOOL Collect(HWND h, LPARAM l)
{
    // The LPARAM of EnumChildWindows carries the address of the caller's vector. Returning TRUE
    // keeps the enumeration going, while FALSE would end it after the first window.
    reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
    return TRUE;
}

TEST_F(WindowTest, ChildEnumerationIsDepthFirstInCreationOrder)
{
    HWND parent = top(100, 100, 300, 200);
    HWND a = MakeChild(parent, 1, 0, 0, 100, 100);
    HWND a1 = MakeChild(a, 2, 0, 0, 10, 10);
    HWND b = MakeChild(parent, 3, 150, 0, 100, 100);
    std::vector<HWND> all;
    EnumChildWindows(parent, &Collect, reinterpret_cast<LPARAM>(&all));
    // Going level by level would give a, b, a1. Having a1 before b shows that a window's
    // descendants come ahead of its next sibling.
    EXPECT_EQ(all, (std::vector<HWND>{a, a1, b}));
    EXPECT_EQ(GetWindow(parent, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    // IsChild accepts descendants at any depth, so a grandchild counts, but a sibling doesn't.
    EXPECT_TRUE(IsChild(parent, a1));
    EXPECT_FALSE(IsChild(a, b));
}

} // namespace
