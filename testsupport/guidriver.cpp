/*
 * Drives the program's windows from a test with mouse, wheel and key input, and finds windows and
 * compares their pictures. Mouse input turns a client point into a point of the top-level QWindow
 * and goes through QTest, while keys go to whichever widget has the focus, not to a given window.
 * Delivered input is followed by Drain, so its immediate effects are in place when the call
 * returns. EnsureApplication has to run before windows are made or driven.
 */
#include "testsupport/guidriver.h"

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/thread/thread.h"
#include "platform/ui/nonclient.h"
#include "platform/ui/winuser.h"
#include "platform/win32/message.h"
#include "platform/win32/window.h"
#include "testsupport/pump.h"

namespace guitest {
namespace {

// A missing widget is recorded as a test failure but does not end the test, so callers still have
// to check for null.
QWidget* WidgetFor(HWND hwnd)
{
    QWidget* w = vt::ui::WidgetOf(hwnd);
    EXPECT_NE(w, nullptr) << "no widget for the window";
    return w;
}

QPoint Screen(HWND hwnd, QPoint client)
{
    POINT p{client.x(), client.y()};
    ::ClientToScreen(hwnd, &p);
    return QPoint(p.x, p.y);
}

// The top-level QWindow of hwnd and the client point in its coordinates (a client point may lie
// outside the client area, on a window's own frame).
QWindow* WindowAt(HWND hwnd, QPoint client, QPoint* inWindow)
{
    // The point travels by way of the screen, which takes in a child's offset and frame. With a
    // child's client origin at screen (110, 70) and the top-level widget at (100, 50), client
    // point (10, 5) is (120, 75) on the screen and (20, 25) in the window.
    QWidget* w = WidgetFor(hwnd);
    if (!w)
        return nullptr;
    QWidget* top = w->window();
    if (!top->windowHandle())
        top->winId(); // makes the native window
    *inWindow = top->mapFromGlobal(Screen(hwnd, client));
    return top->windowHandle();
}

void Mouse(QTest::MouseAction action, HWND hwnd, QPoint client, Qt::MouseButton button, Qt::KeyboardModifiers mods)
{
    QPoint at;
    QWindow* window = WindowAt(hwnd, client, &at);
    if (!window)
        return;
    // The cursor is where the user's would be: the window layer and hover tracking read it.
    QCursor::setPos(Screen(hwnd, client));
    switch (action) {
    case QTest::MousePress:
        QTest::mousePress(window, button, mods, at);
        break;
    case QTest::MouseRelease:
        QTest::mouseRelease(window, button, mods, at);
        break;
    case QTest::MouseClick:
        QTest::mouseClick(window, button, mods, at);
        break;
    case QTest::MouseDClick:
        QTest::mouseDClick(window, button, mods, at);
        break;
    case QTest::MouseMove:
        // Takes no button: QTest itself remembers what is held, so a move between a press and a
        // release arrives as a drag.
        QTest::mouseMove(window, at);
        break;
    }
    Drain();
}

// The widget of the window that has the focus, or the Qt widget with Qt's focus inside it: keys
// go to it as Qt delivers a key to the focus widget (also while its window is not the active one).
QWidget* FocusWidget()
{
    // An open Qt pop-up (a combo box's list) takes the keys before any window.
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    // The window layer's focus is asked before Qt's own, which serves only when no window has the
    // focus or that window has no widget.
    if (HWND focus = ::GetFocus())
        if (QWidget* w = vt::ui::WidgetOf(focus)) {
            // A Qt widget hosted inside the focus window holds Qt's focus and takes the keys.
            QWidget* qtFocus = QApplication::focusWidget();
            // Qt's focus counts only when it lies inside the focus window; a Qt focus left in
            // another window must not draw the keys there.
            return qtFocus && w->isAncestorOf(qtFocus) ? qtFocus : w;
        }
    return QApplication::focusWidget();
}

void KeyAction(QTest::KeyAction action, int key, Qt::KeyboardModifiers mods)
{
    QWidget* widget = FocusWidget();
    EXPECT_NE(widget, nullptr) << "no window has the focus";
    if (!widget)
        return;
    switch (action) {
    case QTest::Press:
        QTest::keyPress(widget, static_cast<Qt::Key>(key), mods);
        break;
    case QTest::Release:
        QTest::keyRelease(widget, static_cast<Qt::Key>(key), mods);
        break;
    // Click, the only other action passed in, is a press and a release together.
    default:
        QTest::keyClick(widget, static_cast<Qt::Key>(key), mods);
        break;
    }
    Drain();
}

} // namespace

void EnsureApplication()
{
    // Later calls find the instance and make no second one, so each test may call this.
    if (!QCoreApplication::instance()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps references to argc and argv for its whole life, so they have to be
        // static and not locals of this call.
        static int argc = 1;
        static char name[] = "vantrel_gui_tests";
        static char* argv[] = {name, nullptr};
        // Not deleted here: the application lives on for all later tests of the process.
        new QApplication(argc, argv);
    }
    vt::EnsureMessageQueue();
}

bool Show(HWND hwnd, std::chrono::milliseconds timeout)
{
    QWidget* w = WidgetFor(hwnd);
    if (!w)
        return false;
    // The root is shown because a child window cannot appear while its top-level window is hidden.
    HWND top = ::GetAncestor(hwnd, GA_ROOT);
    if (!::IsWindowVisible(top))
        ::ShowWindow(top, SW_SHOW);
    QWidget* topWidget = w->window();
    // Being shown is not enough: the window can be painted and take input once it is exposed. The
    // handle is tested first because it may not exist yet. A timeout gives false and leaves the
    // judgement to the caller.
    const bool exposed =
        WaitFor([&] { return topWidget->windowHandle() && topWidget->windowHandle()->isExposed(); }, timeout);
    Drain();
    return exposed;
}

HWND Find(HWND parent, const std::function<bool(HWND)>& match)
{
    // Without a parent the search covers the application's top-level windows, and a widget counts
    // only if its window maps back to that same widget. Each root's descendants are searched
    // before the next root, and the first match wins.
    std::vector<HWND> roots;
    if (parent)
        roots.push_back(parent);
    else
        for (QWidget* w : QApplication::topLevelWidgets())
            if (HWND h = vt::ui::WindowOfWidget(w); h && vt::ui::WidgetOf(h) == w)
                roots.push_back(h);
    for (HWND root : roots) {
        // A given parent is not tested itself, only its descendants; top-level roots are tested
        // too.
        if (!parent && match(root))
            return root;
        for (HWND h : vt::DescendantWindows(root))
            if (match(h))
                return h;
    }
    return nullptr;
}

HWND FindById(HWND parent, int id)
{
    // The style is checked first because a control id has a meaning only for a child window.
    return Find(parent, [id](HWND h) { return (::GetWindowLong(h, GWL_STYLE) & WS_CHILD) && ::GetDlgCtrlID(h) == id; });
}

HWND FindByClass(HWND parent, const QString& className)
{
    return Find(parent, [&](HWND h) {
        char16_t buffer[256];
        const int n = ::GetClassName(h, buffer, 256);
        // The comparison is exact, including case.
        return QString::fromUtf16(buffer, n) == className;
    });
}

HWND FindByText(HWND parent, const QString& text)
{
    return Find(parent, [&](HWND h) {
        const int n = ::GetWindowTextLength(h);
        // One more than the length, for the terminating null: "OK" has n = 2 and needs 3
        // characters. The string is then built from the count really copied, as the reported
        // length may be larger.
        std::u16string buffer(static_cast<std::size_t>(n) + 1, u'\0');
        const int got = ::GetWindowText(h, buffer.data(), n + 1);
        return QString::fromUtf16(buffer.data(), got) == text;
    });
}

// The button stays held for QTest until a Release or ReleaseHeld follows.
void Press(HWND hwnd, QPoint client, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    Mouse(QTest::MousePress, hwnd, client, button, modifiers);
}

void Release(HWND hwnd, QPoint client, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    Mouse(QTest::MouseRelease, hwnd, client, button, modifiers);
}

void ReleaseHeld(Qt::MouseButton button)
{
    // The release is addressed to a throwaway window, so it needs no HWND and works even after the
    // pressed window is gone.
    QWindow scratch;
    scratch.setFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    scratch.setGeometry(0, 0, 8, 8);
    scratch.show();
    QTest::mouseRelease(&scratch, button, Qt::NoModifier, QPoint(4, 4));
    // Has to come while the scratch window still exists, as it is destroyed on return.
    Drain();
}

void Move(HWND hwnd, QPoint client)
{
    Mouse(QTest::MouseMove, hwnd, client, Qt::NoButton, Qt::NoModifier);
}

void Click(HWND hwnd, QPoint client, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    Mouse(QTest::MouseClick, hwnd, client, button, modifiers);
}

void DoubleClick(HWND hwnd, QPoint client, Qt::MouseButton button)
{
    Mouse(QTest::MouseDClick, hwnd, client, button, Qt::NoModifier);
}

void Drag(HWND hwnd, QPoint from, QPoint to, int steps)
{
    // The path lies on the screen, as the user's hand moves: a window that moves or sizes under
    // it does not carry the path along.
    const QPoint start = Screen(hwnd, from);
    const QPoint end = Screen(hwnd, to);
    // Converted afresh at each step, since the window may have moved meanwhile. Screen point (150,
    // 120) is client (50, 20) while the client origin is at (100, 100), but (40, 20) once the
    // window has moved 10 to the right.
    auto here = [&](QPoint global) {
        POINT p{global.x(), global.y()};
        ::ScreenToClient(hwnd, &p);
        return QPoint(p.x, p.y);
    };
    Press(hwnd, from);
    // Multiplying before dividing rounds each point once, so errors do not add up: 10 pixels in 4
    // steps give offsets 3, 5, 8 and 10. The last step lands exactly on the end; with 0 steps
    // there is a press and a release but no move.
    for (int i = 1; i <= steps; ++i)
        Move(hwnd, here(start + (end - start) * i / steps));
    Release(hwnd, here(end));
}

void Wheel(HWND hwnd, QPoint client, int delta)
{
    const QPoint global = Screen(hwnd, client);
    QCursor::setPos(global);
    // The wheel goes to the window under the cursor, which may be a child of hwnd or something
    // covering it; hwnd itself is used only when there is none.
    HWND under = ::WindowFromPoint(POINT{global.x(), global.y()});
    QWidget* target = vt::ui::WidgetOf(under ? under : hwnd);
    if (!target)
        return;
    // The delta is a vertical angle in eighths of a degree, so one notch of a common mouse wheel
    // is 120. The pixel delta stays empty.
    QWheelEvent e(QPointF(target->mapFromGlobal(global)), QPointF(global), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
    Drain();
}

void Key(int key, Qt::KeyboardModifiers modifiers)
{
    KeyAction(QTest::Click, key, modifiers);
}
void KeyPress(int key, Qt::KeyboardModifiers modifiers)
{
    KeyAction(QTest::Press, key, modifiers);
}
void KeyRelease(int key, Qt::KeyboardModifiers modifiers)
{
    KeyAction(QTest::Release, key, modifiers);
}

void Type(const QString& text)
{
    // Looked up once, so the whole text goes to this widget even if one of its characters moves
    // the focus.
    QWidget* widget = FocusWidget();
    EXPECT_NE(widget, nullptr) << "no window has the focus";
    if (!widget)
        return;
    QTest::keyClicks(widget, text);
    Drain();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // A condition that already holds returns true without any event being processed.
    return condition() || vt::testing::PumpUntil(condition, timeout, vt::testing::Deliver::QtEvents);
}

// Several passes let events caused by one pass be handled in the next, and the fixed number keeps
// a window that goes on posting from holding the test forever. It does not wait for timers that
// are not yet due; WaitFor is for those.
void Drain()
{
    // The window queue of this thread is served by Qt's event processing.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QImage Grab(HWND hwnd)
{
    QWidget* w = WidgetFor(hwnd);
    if (!w)
        return {};
    Drain();
    const RECT m = vt::ui::GetNonClientMargins(hwnd);
    // Cuts the frame off the widget's area: a widget of 200 x 100 with margins of 4 left, 24 top,
    // 4 right and 4 bottom leaves 192 x 72 starting at (4, 24).
    const QRect client = QRect(QPoint(0, 0), w->size()).adjusted(m.left, m.top, -m.right, -m.bottom);
    // The same format as Canvas makes, so the two can be compared pixel by pixel.
    return w->grab(client).toImage().convertToFormat(QImage::Format_RGB32);
}

// Unlike Grab, keeps the non-client frame in the picture.
QImage GrabWindow(HWND hwnd)
{
    QWidget* w = WidgetFor(hwnd);
    if (!w)
        return {};
    Drain();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRgb Pixel(COLORREF colour)
{
    // The two types order their bytes differently: red is 0x0000FF as a COLORREF and 0xFFFF0000 as
    // a QRgb, so a plain cast would swap red and blue.
    return qRgb(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

QImage Canvas(int width, int height, COLORREF fill)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Pixel(fill));
    return image;
}

COLORREF ColourAt(const QImage& image, int x, int y)
{
    // The point has to lie inside the image.
    const QRgb p = image.pixel(x, y);
    return RGB(static_cast<BYTE>(qRed(p)), static_cast<BYTE>(qGreen(p)), static_cast<BYTE>(qBlue(p)));
}

::testing::AssertionResult SameImage(const QImage& actual, const QImage& expected, int tolerance)
{
    // Checked first because the loop reads both images at the coordinates of the actual one.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << ", expected "
                                             << expected.width() << "x" << expected.height();
    int differing = 0;
    std::ostringstream first;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            // Each channel is judged alone and alpha is ignored. With a tolerance of 2, red 100
            // matches 102 but not 103; a tolerance of 0 asks for equal colours.
            const bool same = std::abs(qRed(a) - qRed(e)) <= tolerance &&
                              std::abs(qGreen(a) - qGreen(e)) <= tolerance &&
                              std::abs(qBlue(a) - qBlue(e)) <= tolerance;
            // The count goes up only for a differing pixel, and its old value of 0 picks out the
            // first one, in row order, for the message.
            if (!same && differing++ == 0)
                first << std::hex << "first at (" << std::dec << x << ", " << y << "): 0x" << std::hex
                      << ColourAt(actual, x, y) << ", expected 0x" << ColourAt(expected, x, y) << " (COLORREF)";
        }
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ by more than " << tolerance << "; "
                                         << first.str();
}

} // namespace guitest
