/*
 * Backs Win32-style window handles with Qt widgets. A QtWindow is the window object behind a
 * handle and a WindowWidget the QWidget it shows itself through. Qt events enter at
 * WindowWidget::event, where mouse and key events become messages that go through DeliverQueued,
 * the hook before dispatch. Painting gathers an update region in invalidate, lets WM_PAINT draw
 * into a backing image when Qt's paint event comes, and copies that image to the widget. Focus,
 * activation and capture live in thread-local handles shared by the event code and the global
 * functions at the end. A handler may destroy its window, so widget_ or IsWindow is tested again
 * after messages that are followed by more work.
 */
#include "platform/ui/qtwindow.h"

#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <mutex>

#include "platform/base/hresult.h"
#include "platform/thread/thread.h"
#include "platform/time/systime.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/menu.h"
#include "platform/ui/nonclient.h"
#include "platform/win32/postedcursor.h"

namespace vt::ui {
namespace {

// Focus, activation and capture as the calling thread last reported them.
thread_local HWND t_focus = nullptr;
// Set on Qt's WindowActivate and cleared on deactivation or destruction. GetActiveWindow falls
// back on it when Qt's active window is none of ours.
thread_local HWND t_active = nullptr;
thread_local HWND t_capture = nullptr;
// Screen position of the message DeliverQueued handled last, x in the low word and y in the high
// word.
thread_local DWORD t_messagePos = 0;

// Two signed 16-bit coordinates in one DWORD, x low and y high. Going through SHORT keeps the sign
// within 16 bits: (-5, 10) packs to 0x000AFFFB, and a reader must sign-extend each half to get -5
// back. Larger coordinates lose their upper bits.
DWORD PackPoint(int x, int y)
{
    return MAKELONG(static_cast<WORD>(static_cast<SHORT>(x)), static_cast<WORD>(static_cast<SHORT>(y)));
}

// An owned pop-up stays above its owner: the window manager keeps it there only for a window of a
// transient kind, which Qt marks as belonging to its owner's top-level window.
Qt::WindowFlags FlagsFor(DWORD style, DWORD exStyle, bool owned)
{
    // A child is a plain widget inside its parent; the extended styles, topmost included, play no
    // part for it.
    if (style & WS_CHILD)
        return Qt::Widget;
    Qt::WindowFlags flags = Qt::Window;
    // The tool-window pop-up is tested before the plain pop-up, since it has WS_POPUP as well and
    // would otherwise get the Dialog or Window kind.
    if ((style & WS_POPUP) && (exStyle & WS_EX_TOOLWINDOW))
        flags = Qt::ToolTip | Qt::FramelessWindowHint;
    else if (style & WS_POPUP)
        flags = (owned ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint;
    else if (exStyle & WS_EX_TOOLWINDOW)
        flags = Qt::Tool;
    // Added after the branches because they assign flags afresh; set earlier, the bit would be
    // lost.
    if (exStyle & WS_EX_TOPMOST)
        flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

// Qt disables a widget's descendants with it, the widgets of owned windows too; a window's own
// style says whether it takes input. Disabling an owner, as a modal run does, leaves the windows
// it owns usable: the modal dialog itself and its message boxes.
void KeepWindowEnabledByStyle(WindowWidget* w)
{
    // Takes null. Child widgets are left alone, so they stay disabled with their parent, and so is
    // a widget whose handle has not been attached yet, since it has no style to read.
    if (w && w->isWindow() && !w->isEnabled() && w->hwnd() && !(GetWindowLongPtr(w->hwnd(), GWL_STYLE) & WS_DISABLED))
        w->setEnabled(true);
}

// The widgets of our windows below a widget; Qt's own widgets hosted in them are not ours.
// (WindowWidget has no meta-object of its own, so findChildren<WindowWidget*> would give every
// widget.)
std::vector<WindowWidget*> WindowWidgetsBelow(QWidget* parent)
{
    // findChildren searches all levels, and an owned window is a Qt child of its owner, so the
    // result holds nested children and owned windows alike. The pointers are plain ones: use them
    // before anything can delete a widget.
    std::vector<WindowWidget*> found;
    for (QWidget* child : parent->findChildren<QWidget*>())
        if (auto* w = dynamic_cast<WindowWidget*>(child))
            found.push_back(w);
    return found;
}

void KeepOwnedWindowsEnabled(QWidget* owner)
{
    for (WindowWidget* w : WindowWidgetsBelow(owner))
        KeepWindowEnabledByStyle(w);
}

bool ClassWantsDoubleClicks(HWND hwnd)
{
    return (GetClassLongPtr(hwnd, GCL_STYLE) & CS_DBLCLKS) != 0;
}

// For a release, Qt's buttons() no longer holds the button that went up, which is also what the
// MK_ bits of a button-up message say. Buttons other than these three add no bit.
WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    WPARAM w = 0;
    if (buttons & Qt::LeftButton)
        w |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        w |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        w |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier)
        w |= MK_SHIFT;
    if (mods & Qt::ControlModifier)
        w |= MK_CONTROL;
    return w;
}

// Maps a Qt key to a virtual key; letters, digits and function keys by offset (Key_F5 is VK_F1 +
// 4), the others by table. Qt names the typed symbol, so both symbols of one key share an entry,
// as semicolon and colon do. The result 0 means no virtual key: key() then sends no key message,
// though the typed characters still follow.
UINT VirtualKey(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<UINT>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<UINT>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Clear:
        return VK_CLEAR;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Pause:
        return VK_PAUSE;
    case Qt::Key_CapsLock:
        return VK_CAPITAL;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Print:
        return VK_SNAPSHOT;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_Help:
        return VK_HELP;
    case Qt::Key_Meta:
        return VK_LWIN;
    case Qt::Key_Menu:
        return VK_APPS;
    case Qt::Key_NumLock:
        return VK_NUMLOCK;
    case Qt::Key_ScrollLock:
        return VK_SCROLL;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
        return VK_OEM_1;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return VK_OEM_PLUS;
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return VK_OEM_COMMA;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return VK_OEM_MINUS;
    case Qt::Key_Period:
    case Qt::Key_Greater:
        return VK_OEM_PERIOD;
    case Qt::Key_Slash:
    case Qt::Key_Question:
        return VK_OEM_2;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
        return VK_OEM_3;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
        return VK_OEM_4;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
        return VK_OEM_5;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
        return VK_OEM_6;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
        return VK_OEM_7;
    default:
        return 0;
    }
}

// The layer is in place once per process, before the first window is made.
void Install()
{
    vt::SetDefaultWindowFactory([](const CREATESTRUCT& cs) -> std::shared_ptr<vt::WindowBase> {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!app || QThread::currentThread() != app->thread())
            return nullptr; // widgets exist only on the application's thread
        return std::make_shared<QtWindow>(cs);
    });
    // The first character tells the two system class names apart: the dialog class gets
    // double-click messages and the button-face background, the tooltip class gets style 0 and no
    // brush from here.
    for (const char16_t* name : {u"#32770", u"tooltips_class32"}) {
        WNDCLASSEX wc;
        wc.style = name[0] == u'#' ? CS_DBLCLKS : 0u;
        wc.lpfnWndProc = &::DefWindowProc;
        wc.lpszClassName = name;
        if (name[0] == u'#')
            wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        vt::RegisterWindowClass(wc, nullptr);
    }
    // The cursor is the application thread's to read.
    ::SetPostedCursorSource([](POINT* p) {
        // Gives false on another thread, before the application object exists or when the cursor
        // cannot be read; the point is meaningful only with true.
        const QCoreApplication* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread() && GetCursorPos(p);
    });
}

// The initialiser runs Install as part of static initialisation. No QApplication is needed at that
// time, because the two lambdas look it up each time they are called.
const bool g_installed = (Install(), true);

// Sends a message from Qt's side; false when the window went away meanwhile.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The 0 for a vanished window looks the same as a handler's own 0, so callers that go on using
    // the window test widget_ or IsWindow themselves.
    return IsWindow(hwnd) ? SendMessage(hwnd, message, wParam, lParam) : 0;
}

} // namespace

// The body does no work; the call matters to the linker. With this code in a static library, a
// reference to this function is what brings in the object file and with it the initialiser of
// g_installed.
void EnsureWindowLayer()
{
    (void)g_installed;
}

// Handles a message at once, in the order a message loop would: position, preprocessing, dispatch.
// The position is stored first so that GetMessagePos answers for this message inside the handlers.
// False means preprocessing consumed it; key() relies on that to drop the characters of a consumed
// key.
bool DeliverQueued(MSG* msg)
{
    t_messagePos = PackPoint(msg->pt.x, msg->pt.y);
    if (vt::PreprocessMessage(msg))
        return false;
    DispatchMessage(msg);
    return true;
}

// Hold the returned pointer while sending messages: it keeps the QtWindow object alive even if a
// handler destroys the window. Its widget may still go, so widget() has to be tested again.
std::shared_ptr<QtWindow> FindQtWindow(HWND hwnd)
{
    return vt::FindWindowObjectAs<QtWindow>(hwnd);
}

// Null when the handle has no QtWindow or its widget is already gone. The plain pointer does not
// keep the widget alive, so look it up again after sending a message.
QWidget* WidgetOf(HWND hwnd)
{
    auto w = FindQtWindow(hwnd);
    return w ? w->widget() : nullptr;
}

namespace {
// Name of the dynamic property that marks a widget with an owner outside the window tree;
// HostOwnedWidget sets it and QtWindow::destroyed looks for it.
constexpr char kOwnedElsewhere[] = "vt-owned-elsewhere";
} // namespace

// Puts a widget into a window without giving the window its ownership. The mark is needed because
// Qt deletes children with their parent; destroyed() finds it and takes the widget out first.
// Changing the parent hides the widget, so the caller has to show it afterwards.
bool HostOwnedWidget(HWND hwnd, QWidget* widget)
{
    QWidget* host = WidgetOf(hwnd);
    if (!host || !widget)
        return false;
    widget->setProperty(kOwnedElsewhere, true);
    widget->setParent(host);
    return true;
}

// Walks up from the widget itself, so a Qt control hosted in a window gives that window. A
// WindowWidget whose handle is no longer a window is passed over and the search goes on above it;
// a null widget gives null.
HWND WindowOfWidget(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* ww = dynamic_cast<const WindowWidget*>(w))
            if (IsWindow(ww->hwnd()))
                return ww->hwnd();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// QtWindow

QtWindow::QtWindow(const CREATESTRUCT& cs)
{
    const DWORD style = static_cast<DWORD>(cs.style);
    QWidget* parent = nullptr;
    // HWND_MESSAGE is a marker and no real window, so such a window gets no parent widget.
    if (cs.hwndParent && cs.hwndParent != HWND_MESSAGE)
        parent = WidgetOf(cs.hwndParent);
    // The handle is not known yet, hence the null; attached() supplies it later. A pop-up counts
    // as owned when its parent handle led to a widget.
    widget_ = new WindowWidget(nullptr, parent, FlagsFor(style, cs.dwExStyle, parent != nullptr));
    int x = cs.x, y = cs.y, cx = cs.cx, cy = cs.cy;
    // A default x replaces y as well, whatever y holds; likewise a default cx below sets both
    // sizes.
    if (x == CW_USEDEFAULT)
        x = y = 0;
    if (cx == CW_USEDEFAULT) {
        cx = 640;
        cy = 480;
    }
    // A child's place is in its parent's client coordinates, which start inside the parent's
    // non-client margins.
    if ((style & WS_CHILD) && cs.hwndParent && cs.hwndParent != HWND_MESSAGE)
        if (const auto parentWindow = FindQtWindow(cs.hwndParent)) {
            // With a client offset of (3, 22), a child asked for at (10, 10) lies at (13, 32) in
            // the parent's widget. reportGeometry takes the same offset off again, so the child is
            // told (10, 10).
            x += parentWindow->clientOffset().x();
            y += parentWindow->clientOffset().y();
        }
    // A negative size becomes 0 here, as in setGeometry().
    widget_->setGeometry(x, y, std::max(cx, 0), std::max(cy, 0));
    // Hidden until shown: a child must not appear with its parent unless WS_VISIBLE says so.
    widget_->setVisible(false);
    // The backing picture is made when the window first paints or shows: most windows are
    // placed and sized again before that, and each picture made for nothing costs its pixels.
}

QtWindow::~QtWindow()
{
    // After destroyed() widget_ is empty and nothing is left to delete; a widget still held here
    // goes with its object.
    if (widget_)
        delete widget_.data();
}

void QtWindow::attached()
{
    // Event handling finds the QtWindow through this handle, so messages can flow from the widget
    // only once it is set.
    if (widget_)
        widget_->setHwnd(handle());
}

void QtWindow::reparent(HWND parent)
{
    if (!widget_)
        return;
    // Qt hides a widget when its parent changes and may move it, so both facts are read first and
    // restored afterwards. isHidden is used because isVisible would also be false for a shown
    // child of a hidden parent, and that child would then stay hidden.
    const bool visible = !widget_->isHidden();
    const QRect g = widget_->geometry();
    widget_->setParent(parent ? WidgetOf(parent) : nullptr, widget_->windowFlags());
    KeepWindowEnabledByStyle(widget_.data());
    widget_->setGeometry(g);
    if (visible)
        widget_->show();
}

void QtWindow::created()
{
    // The first report counts as both sized and moved, so the window hears its WM_SIZE and WM_MOVE
    // before it is shown.
    reportGeometry();
    if ((style() & WS_VISIBLE) && widget_) {
        LONG_PTR previous = 0;
        // WS_VISIBLE comes off before show() puts it back, so the style still says hidden while
        // WM_SHOWWINDOW is handled. The base class's writeLong is called because the override here
        // would act on the widget as well. A child is shown without being activated.
        WindowBase::writeLong(GWL_STYLE, static_cast<LONG_PTR>(style() & ~WS_VISIBLE), &previous);
        show(true, !(style() & WS_CHILD), true);
    }
    if ((style() & WS_DISABLED) && widget_)
        widget_->setEnabled(false);
    else
        KeepWindowEnabledByStyle(widget_.data());
}

void QtWindow::destroyed()
{
    // The thread state lets go of the handle first, without WM_KILLFOCUS or WM_CAPTURECHANGED: the
    // window is already on its way out.
    const HWND self = handle();
    if (t_focus == self)
        t_focus = nullptr;
    if (t_active == self)
        t_active = nullptr;
    if (t_capture == self) {
        t_capture = nullptr;
        if (widget_)
            widget_->releaseMouse();
    }
    if (!widget_)
        return;
    WindowWidget* w = widget_.data();
    // Cleared before hide() so that events set off from here on find a window whose widget() is
    // not this widget; WindowWidget::event then leaves them to QWidget and no message reaches the
    // dying window.
    widget_.clear();
    w->hide();
    // Widgets that others own leave first (those inside one of them stay with it).
    const auto ownedElsewhere = [](const QWidget* c) { return c->property(kOwnedElsewhere).toBool(); };
    for (QWidget* owned : w->findChildren<QWidget*>()) {
        if (!ownedElsewhere(owned))
            continue;
        // Looks for another marked widget between this one and w. If marked A contains marked B, A
        // is detached and B stays inside A; detaching both would tear A apart.
        bool inner = false;
        for (const QWidget* up = owned->parentWidget(); up && up != w && !inner; up = up->parentWidget())
            inner = ownedElsewhere(up);
        if (!inner) {
            owned->hide();
            owned->setParent(nullptr);
        }
    }
    // A widget (or one below it) that is still inside its own event handling goes later.
    bool busy = w->eventDepth > 0;
    for (WindowWidget* child : WindowWidgetsBelow(w))
        busy = busy || child->eventDepth > 0;
    // Deleting a widget whose event() is still on the call stack would leave that function running
    // on freed memory. The tree is cut loose from its parent instead, so the parent's own deletion
    // cannot take it along early.
    if (busy) {
        w->deleteWhenIdle = true;
        w->setParent(nullptr);
        // With a depth above 0 the guard in event() calls deleteLater when the outermost event
        // ends. If just a widget below is busy, no guard of w itself will run, so the deletion is
        // queued here.
        if (w->eventDepth == 0)
            w->deleteLater();
    } else {
        delete w;
    }
}

bool QtWindow::writeLong(int index, LONG_PTR value, LONG_PTR* previous)
{
    // The base class stores the value first and fills in previous, which is read below and so must
    // not be null. Changing WS_VISIBLE this way shows or hides the widget without WM_SHOWWINDOW;
    // show() is the path that sends it.
    if (!WindowBase::writeLong(index, value, previous))
        return false;
    if (index == GWL_STYLE && widget_) {
        const DWORD before = static_cast<DWORD>(*previous), now = static_cast<DWORD>(value);
        // The exclusive or leaves the bits that changed, so rewriting the same style does not
        // touch the widget. Disabling also reaches owned windows through Qt, hence the call that
        // enables again those whose own style allows input.
        if ((before ^ now) & WS_DISABLED) {
            widget_->setEnabled(!(now & WS_DISABLED));
            if (now & WS_DISABLED)
                KeepOwnedWindowsEnabled(widget_.data());
        }
        if ((before ^ now) & WS_VISIBLE)
            widget_->setVisible((now & WS_VISIBLE) != 0);
    }
    return true;
}

void QtWindow::setText(const QString& text)
{
    text_ = text;
    if (!widget_)
        return;
    widget_->setObjectName(text);
    if (widget_->isWindow())
        widget_->setWindowTitle(text);
}

QRect QtWindow::windowRect() const
{
    if (!widget_)
        return QRect();
    // A top-level window's rectangle takes in the frame the window manager adds. A child has no
    // such frame and is its widget's area in screen coordinates.
    if (widget_->isWindow())
        return widget_->frameGeometry();
    const QPoint origin = widget_->mapToGlobal(QPoint(0, 0));
    return QRect(origin, widget_->size());
}

QPoint QtWindow::clientOrigin() const
{
    return widget_ ? widget_->mapToGlobal(clientOffset()) : QPoint();
}

QSize QtWindow::clientSize() const
{
    // Margins larger than the widget give 0 and not a negative size: a widget 100 by 20 with a top
    // margin of 30 has a client area of 100 by 0.
    return widget_ ? widget_->size().shrunkBy(nonClient).expandedTo(QSize(0, 0)) : QSize();
}

namespace {
// Where a child's client coordinates start inside its parent's widget.
QPoint ParentOffset(HWND child)
{
    const auto parent = (GetWindowLong(child, GWL_STYLE) & WS_CHILD) ? FindQtWindow(GetParent(child)) : nullptr;
    return parent ? parent->clientOffset() : QPoint();
}
} // namespace

void QtWindow::setGeometry(const QRect& r, bool move, bool size)
{
    if (!widget_)
        return;
    QRect g = widget_->geometry();
    // A child's r is in its parent's client coordinates, so the parent's margins are added to
    // reach widget coordinates; a top-level window's r is used as it is.
    if (move)
        g.moveTopLeft(r.topLeft() + (isChild() ? ParentOffset(handle()) : QPoint()));
    if (size)
        g.setSize(QSize(std::max(r.width(), 0), std::max(r.height(), 0)));
    widget_->setGeometry(g);
    // Qt holds back move and resize events of a hidden widget until it is shown, so the report is
    // made here. For a visible widget the events have reported already, and this call then finds
    // no difference and sends nothing.
    reportGeometry();
}

void QtWindow::reportGeometry()
{
    if (!widget_)
        return;
    const HWND self = handle();
    QRect g = widget_->geometry();
    if (isChild())
        g.translate(-ParentOffset(self));
    // Compares the present place with the last one reported and sends messages for what differs.
    // The new values are stored before any message goes out, because a WM_SIZE handler may move
    // the window and come back in here; the inner call must compare with the current state or it
    // would report the same change again.
    const bool first = !reported_;
    const bool sized = first || g.size() != reportedGeometry_.size();
    const bool moved = first || g.topLeft() != reportedGeometry_.topLeft();
    const QSize oldSize = reported_ ? reportedGeometry_.size().shrunkBy(nonClient) : QSize(0, 0);
    reported_ = true;
    reportedGeometry_ = g;
    if (sized) {
        const QSize client = clientSize();
        const UINT cls = static_cast<UINT>(GetClassLongPtr(self, GCL_STYLE));
        // Without the redraw styles just the area gained is invalidated: growing from 100x50 to
        // 120x50 leaves a strip 20 wide at x = 100, and shrinking leaves nothing. With either
        // style the whole client area is painted again.
        QRegion fresh(QRect(QPoint(0, 0), client));
        if (!(cls & (CS_HREDRAW | CS_VREDRAW)))
            fresh -= QRegion(QRect(QPoint(0, 0), oldSize));
        if (!fresh.isEmpty())
            invalidate(fresh, true);
        sendSize();
    }
    if (moved && widget_) {
        // WM_MOVE carries the client area's origin on the screen for a top-level window, and the
        // place in the parent's client area for a child.
        const QPoint p = widget_->isWindow() ? clientOrigin() : g.topLeft();
        Send(self, WM_MOVE, 0, static_cast<LPARAM>(PackPoint(p.x(), p.y())));
    }
}

void QtWindow::sendSize()
{
    if (!widget_)
        return;
    const HWND self = handle();
    const QSize client = clientSize();
    WPARAM kind = SIZE_RESTORED;
    if (widget_->isWindow() && widget_->isMinimized())
        kind = SIZE_MINIMIZED;
    else if (widget_->isWindow() && widget_->isMaximized())
        kind = SIZE_MAXIMIZED;
    // The WM_SIZE handler may destroy the window, which is why widget_ is tested again before each
    // later step. The frame, and then the menu bar, are redrawn after it because their extent
    // depends on the new size. The 1 in WM_NCPAINT stands for the whole frame.
    Send(self, WM_SIZE, kind, static_cast<LPARAM>(PackPoint(client.width(), client.height())));
    if (!nonClient.isNull() && widget_)
        Send(self, WM_NCPAINT, 1, 0);
    if (menuBarHeight > 0 && widget_)
        RefreshMenuBar(self);
}

bool QtWindow::overNonClient(POINT screen) const
{
    // WindowFromPoint rules out a point where another window, or a child of this one, covers the
    // frame. Without margins there is no frame of ours to be over.
    if (!widget_ || nonClient.isNull() || WindowFromPoint(screen) != handle())
        return false;
    const QPoint p(screen.x, screen.y);
    return windowRect().contains(p) && !QRect(clientOrigin(), clientSize()).contains(p);
}

void QtWindow::ncLeaveUnlessOver(POINT screen)
{
    if (!trackNcLeave || overNonClient(screen))
        return;
    // The flag is cleared as the message is posted, so one request gives one leave; the window has
    // to ask again for the next.
    trackNcLeave = false;
    PostMessage(handle(), WM_NCMOUSELEAVE, 0, 0);
}

void QtWindow::reportState(Qt::WindowStates old)
{
    if (!widget_ || !widget_->isWindow())
        return;
    const Qt::WindowStates now = widget_->windowState();
    const bool minimised = now.testFlag(Qt::WindowMinimized);
    const bool maximised = now.testFlag(Qt::WindowMaximized);
    // While minimised, the maximised flag only says how it comes back.
    if (minimised == old.testFlag(Qt::WindowMinimized) && (minimised || maximised == old.testFlag(Qt::WindowMaximized)))
        return;
    const HWND self = handle();
    if (minimised) {
        // The cursor is over no part of a minimised window: the leaves it waits for come now,
        // also its frame's (a caption button under the cursor would otherwise stay lit).
        if (trackLeave) {
            trackLeave = false;
            PostMessage(self, WM_MOUSELEAVE, 0, 0);
        }
        if (trackNcLeave) {
            trackNcLeave = false;
            PostMessage(self, WM_NCMOUSELEAVE, 0, 0);
        }
    }
    // A restore to the same rectangle (maximised, minimised and back) changes no size, yet the
    // window is told of its new state all the same.
    const QSize before = reportedGeometry_.size();
    // reportGeometry sends WM_SIZE itself when the size differs or nothing had been reported
    // before. sendSize fills in for the remaining case, so a state change does not bring the
    // message twice.
    const bool wasReported = reported_;
    reportGeometry();
    if (wasReported && reportedGeometry_.size() == before)
        sendSize();
}

void QtWindow::show(bool visible, bool activate, bool notify)
{
    if (!widget_)
        return;
    const bool shown = (style() & WS_VISIBLE) != 0;
    // Style and widget must both agree with the request before it counts as done; if one lags
    // behind the other, the code below brings them together.
    if (shown == visible && widget_->isHidden() == !visible)
        return;
    const HWND self = handle();
    if (notify)
        Send(self, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    if (!widget_)
        return;
    LONG_PTR previous = 0;
    // The style is read again because the WM_SHOWWINDOW handler may have changed it. The base
    // class's writeLong stores it, since the override would show the widget before the activation
    // attribute below is set.
    const DWORD s = visible ? (style() | WS_VISIBLE) : (style() & ~WS_VISIBLE);
    WindowBase::writeLong(GWL_STYLE, static_cast<LONG_PTR>(s), &previous);
    if (visible) {
        widget_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
        widget_->show();
        // show() delivers events, and their handlers may destroy the window, hence the new test of
        // widget_.
        if (activate && widget_ && widget_->isWindow())
            widget_->activateWindow();
    } else {
        widget_->hide();
    }
}

void QtWindow::resizeBacking(QSize size)
{
    // Nothing to keep, or nothing to keep it in: a new image takes the place of the old one.
    if (backing_.isNull() || backing_.size().isEmpty() || size.isEmpty()) {
        backing_ = NewImage(size.width(), size.height());
        return;
    }
    // What the old pixels cover is copied, only the rest is cleared: a window resized while it
    // lays out at start-up would clear its whole area for every size it passes.
    QImage next(size, QImage::Format_RGB32);
    // A new QImage starts with its own default resolution, so the old one is carried over.
    next.setDotsPerMeterX(backing_.dotsPerMeterX());
    next.setDotsPerMeterY(backing_.dotsPerMeterY());
    // The part common to both sizes: from 200x100 to 300x80 it is 200x80, which leaves a strip 100
    // wide on the right to fill.
    const QRect kept = next.rect() & backing_.rect();
    QPainter p(&next);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(kept.topLeft(), backing_, kept);
    const QRegion rest = QRegion(next.rect()).subtracted(kept);
    for (const QRect& r : rest)
        p.fillRect(r, QColor::fromRgba(0xFF000000u));
    // The painter has to be finished with the image before the image is moved away.
    p.end();
    backing_ = std::move(next);
}

QImage& QtWindow::backing()
{
    // The image is brought to the client size on demand, so a series of resizes with no drawing in
    // between costs one image. A later call may replace the pixels, so do not keep pointers into
    // them across messages.
    if (const QSize s = clientSize(); backing_.size() != s)
        resizeBacking(s);
    return backing_;
}

void QtWindow::invalidate(const QRegion& region, bool erase)
{
    const QRegion r = region.intersected(QRect(QPoint(0, 0), clientSize()));
    if (r.isEmpty())
        return;
    // Three records are kept: update_ is what WM_PAINT still has to draw, erase_ stays set until
    // that is dealt with, and requested_ is what Qt was asked for, which lets paintEvent recognise
    // areas uncovered from outside.
    update_ |= r;
    erase_ = erase_ || erase;
    requested_ |= r;
    if (widget_)
        widget_->update(r.translated(clientOffset()));
}

void QtWindow::validate(const QRegion& region)
{
    // requested_ stays as it is: Qt's paint event is still on its way, and it then copies the
    // backing image without sending WM_PAINT.
    update_ -= region;
    if (update_.isEmpty())
        erase_ = false;
}

void QtWindow::showDrawn(const QRegion& region)
{
    if (!widget_ || region.isEmpty())
        return;
    // For pixels that are already in the backing image. The region goes into requested_ but not
    // into update_, so paintEvent takes it neither for uncovered area nor for something to draw
    // again.
    requested_ |= region;
    widget_->update(region.translated(clientOffset()));
}

void QtWindow::paintEvent(const QRegion& widgetRegion)
{
    const QRegion region = widgetRegion.translated(-clientOffset()).intersected(QRect(QPoint(0, 0), clientSize()));
    // What Qt asks to paint beyond what we asked for was uncovered: it needs painting and erasing.
    const QRegion exposed = region.subtracted(requested_);
    // If 0 to 50 was requested and Qt asks for 0 to 80, then 50 to 80 is exposed. The subtraction
    // comes before WM_PAINT runs, so that areas a handler invalidates meanwhile are recorded for
    // the next paint event and not struck out.
    requested_ -= region;
    if (!exposed.isEmpty()) {
        update_ |= exposed;
        erase_ = true;
    }
    if (!update_.isEmpty())
        runPaint(true);
    if (!widget_)
        return;
    // Opened after WM_PAINT has run, since the handlers draw into the backing image and may also
    // destroy the window. The client area is drawn first, then the clip changes to what lies
    // outside it for the frame and the menu bar.
    QPainter p(widget_);
    p.setClipRegion(region.translated(clientOffset()));
    p.drawImage(clientOffset(), backing());
    if (!nonClient.isNull()) {
        p.setClipRegion(widgetRegion.subtracted(QRect(clientOffset(), clientSize())));
        p.drawImage(0, 0, nonClientImage);
        if (menuBarHeight > 0 && !menuBarImage.isNull())
            p.drawImage(menuBarRect().topLeft(), menuBarImage);
    }
}

void QtWindow::runPaint(bool queued)
{
    const HWND self = handle();
    // Sets up one round of WM_PAINT: paintRegion_ keeps the region as it was at the start, and
    // painted_ begins false so that the test at the end can tell whether handling the message set
    // it. A queued paint passes through DeliverQueued and its preprocessing; a direct one is sent
    // straight to the window.
    inPaint_ = true;
    painted_ = false;
    paintRegion_ = update_;
    if (queued) {
        POINT pt{};
        GetCursorPos(&pt);
        MSG msg{self, WM_PAINT, 0, 0, GetTickCount(), pt};
        DeliverQueued(&msg);
    } else {
        Send(self, WM_PAINT, 0, 0);
    }
    inPaint_ = false;
    if (!painted_) {
        // Nobody validated: what was asked for counts as painted (no endless repainting).
        update_ = QRegion();
        erase_ = false;
    }
}

void QtWindow::paintNow()
{
    // Copied first because painting empties update_. The pixels are then in the backing image, and
    // showDrawn asks Qt to bring them to the screen with its next paint event.
    const QRegion region = update_;
    runPaint(false);
    showDrawn(region);
}

void QtWindow::applyShape(const QRegion* shape)
{
    if (!widget_)
        return;
    if (shape)
        widget_->setMask(*shape);
    else
        widget_->clearMask();
}

LRESULT QtWindow::defaultProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND self = handle();
    // The frame code gets each message first; the cases below see what it did not answer.
    if (LRESULT r = 0; NonClientDefault(self, message, wParam, lParam, &r))
        return r;
    switch (message) {
    case WM_NCCREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        if (cs && cs->lpszName)
            setText(QString::fromUtf16(cs->lpszName));
        return TRUE;
    }
    case WM_SETTEXT:
        setText(lParam ? QString::fromUtf16(reinterpret_cast<LPCWSTR>(lParam)) : QString());
        return TRUE;
    case WM_GETTEXT: {
        if (!lParam || wParam == 0)
            return 0;
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        // wParam counts the terminating zero, so a buffer of 4 receives "Hel" of "Hello" plus the
        // zero, and 3 is returned.
        const qsizetype n = std::min<qsizetype>(text_.size(), static_cast<qsizetype>(wParam) - 1);
        std::copy_n(reinterpret_cast<const char16_t*>(text_.utf16()), n, out);
        out[n] = 0;
        return n;
    }
    case WM_GETTEXTLENGTH:
        return text_.size();
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(self, &ps);
        EndPaint(self, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        // A dialog asks itself for its background, as the system's dialog procedure does.
        HBRUSH brush = nullptr;
        // A zero answer falls through to the class's background brush.
        if (className() == u"#32770")
            brush = reinterpret_cast<HBRUSH>(Send(self, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(self)));
        if (!brush)
            brush = reinterpret_cast<HBRUSH>(GetClassLongPtr(self, GCLP_HBRBACKGROUND));
        // A class may give a colour index plus one in place of a brush handle: the value 16 means
        // index 15, COLOR_BTNFACE. Small values are therefore turned into the system brush for
        // that colour. With no brush, 0 tells the sender that nothing was erased.
        const auto value = reinterpret_cast<std::uintptr_t>(brush);
        if (value > 0 && value <= 31) // (HBRUSH)(COLOR_xxx + 1)
            brush = GetSysColorBrush(static_cast<int>(value - 1));
        if (!brush)
            return 0;
        RECT rc{};
        GetClientRect(self, &rc);
        FillRect(reinterpret_cast<HDC>(wParam), &rc, brush);
        return 1;
    }
    case WM_SYSCOMMAND:
        // The low four bits of wParam are used by the system itself and have to be masked off
        // before comparing.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            Send(self, WM_CLOSE, 0, 0);
            return 0;
        case SC_MINIMIZE:
            ShowWindow(self, SW_MINIMIZE);
            return 0;
        case SC_MAXIMIZE:
            ShowWindow(self, SW_MAXIMIZE);
            return 0;
        case SC_RESTORE:
            ShowWindow(self, SW_RESTORE);
            return 0;
        case SC_KEYMENU:
            TrackMenuBarByKey(self, static_cast<UINT>(LOWORD(static_cast<DWORD>(lParam))));
            return 0;
        default:
            return 0;
        }
    case WM_SYSCHAR:
    case WM_SYSKEYDOWN: {
        // Alt+letter and F10 go to the top-level window's menu bar.
        const HWND root = GetAncestor(self, GA_ROOT);
        // Other system keys end here; a letter pressed with Alt comes again as WM_SYSCHAR, and
        // that message opens the menu.
        if (message == WM_SYSKEYDOWN && wParam != VK_F10)
            return 0;
        // The letter travels in lParam, where the SC_KEYMENU case reads it as the menu's key; F10
        // passes 0, meaning no letter.
        if (GetMenu(root))
            Send(root, WM_SYSCOMMAND, SC_KEYMENU, message == WM_SYSCHAR ? static_cast<LPARAM>(wParam) : 0);
        return 0;
    }
    case WM_ACTIVATE:
        // An activated window takes the focus unless it holds it already.
        if (LOWORD(wParam) != WA_INACTIVE && widget_ && widget_->isWindow()) {
            const HWND focus = GetFocus();
            // A focus already inside this window, on a control for instance, is left where it is.
            if (focus != self && !IsChild(self, focus))
                SetFocus(self);
        }
        return 0;
    case WM_MOUSEACTIVATE:
        return 1; // MA_ACTIVATE
    case WM_NCHITTEST:
        return 1; // HTCLIENT
    default:
        return WindowBase::defaultProc(message, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------------------------
// WindowWidget

WindowWidget::WindowWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), hwnd_(hwnd)
{
    // The window paints its area from its own images, so Qt need not fill it beforehand, which
    // would cost time and could flicker. Mouse tracking brings moves with no button down, needed
    // for WM_MOUSEMOVE, and Qt's click focus is off because SetFocus decides.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
}

bool WindowWidget::event(QEvent* e)
{
    if (e->type() == QEvent::DeferredDelete)
        return QWidget::event(e); // deletes this
    // Counts nested calls, as a handler may run a modal loop that delivers more events to this
    // widget. The guard's destructor counts down on every way out, and destroyed() reads the count
    // to see whether the widget can be deleted at once. DeferredDelete stays outside, since the
    // guard would then touch a deleted object.
    ++eventDepth;
    struct Leave {
        WindowWidget* w;
        ~Leave()
        {
            if (--w->eventDepth == 0 && w->deleteWhenIdle)
                w->deleteLater();
        }
    } leave{this};

    // The shared pointer keeps the window object valid through the handlers called below. A widget
    // its window has already let go of gets QWidget's handling alone.
    auto window = FindQtWindow(hwnd_);
    if (!window || window->widget() != this)
        return QWidget::event(e);
    const HWND self = hwnd_;

    switch (e->type()) {
    case QEvent::Paint:
        window->paintEvent(static_cast<QPaintEvent*>(e)->region());
        return true;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        mouse(e);
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        key(e);
        return true;
    case QEvent::ShortcutOverride:
        e->accept(); // keys are this window's, not Qt shortcuts'
        return true;
    case QEvent::Resize:
    case QEvent::Move:
        window->reportGeometry();
        return true;
    case QEvent::WindowStateChange:
        window->reportState(static_cast<QWindowStateChangeEvent*>(e)->oldState());
        return QWidget::event(e);
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // Focus is the thread's window that SetFocus named (WM_SETFOCUS and WM_KILLFOCUS come
        // from there); Qt's focus only follows it.
        return true;
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate: {
        if (!isWindow())
            return true;
        const bool active = e->type() == QEvent::WindowActivate;
        HWND other = nullptr;
        // On activation the other window is the one this thread had active before; on deactivation
        // it is the one Qt now has active, or null when that is none of ours. t_active changes
        // before WM_ACTIVATE is sent, so handlers see the new state.
        if (active) {
            other = t_active != self ? t_active : nullptr;
            t_active = self;
        } else {
            other = WindowOfWidget(QApplication::activeWindow());
            if (t_active == self)
                t_active = nullptr;
        }
        Send(self, WM_ACTIVATE, MAKEWPARAM(active ? WA_ACTIVE : WA_INACTIVE, isMinimized() ? 1 : 0),
             reinterpret_cast<LPARAM>(other));
        return true;
    }
    case QEvent::Leave:
        // A leave is delivered just when the window has asked for one. The flag goes down before
        // delivery so that the handler can ask again, and IsWindow is tested before the second
        // message because the first may have destroyed the window.
        if (window->trackLeave) {
            window->trackLeave = false;
            POINT pt{};
            GetCursorPos(&pt);
            MSG msg{self, WM_MOUSELEAVE, 0, 0, GetTickCount(), pt};
            DeliverQueued(&msg);
        }
        if (window->trackNcLeave && IsWindow(self)) {
            window->trackNcLeave = false;
            POINT pt{};
            GetCursorPos(&pt);
            MSG msg{self, WM_NCMOUSELEAVE, 0, 0, GetTickCount(), pt};
            DeliverQueued(&msg);
        }
        return true;
    case QEvent::Enter:
        return true;
    case QEvent::Close:
        // The window decides: WM_SYSCOMMAND, then WM_CLOSE, whose default destroys it.
        e->ignore();
        Send(self, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    default:
        return QWidget::event(e);
    }
}

void WindowWidget::mouse(QEvent* e)
{
    // QSinglePointEvent is the common base of Qt's mouse and wheel events, so this cast holds for
    // both.
    const auto* me = static_cast<const QSinglePointEvent*>(e);
    const QPoint global = me->globalPosition().toPoint();
    // From the frame into the client area (or a child) is a leave of the frame.
    if (auto top = FindQtWindow(GetAncestor(hwnd_, GA_ROOT)); top && top->trackNcLeave)
        top->ncLeaveUnlessOver(POINT{global.x(), global.y()});
    // Wheel events are kept out because they are no QMouseEvent and the cast would be wrong. True
    // means the frame has dealt with the event.
    if (e->type() != QEvent::Wheel &&
        NonClientMouse(hwnd_, e->type(), static_cast<const QMouseEvent*>(e)->button(), global))
        return;
    // Without capture a mouse message goes to the window under the cursor, also while Qt holds
    // the pressed widget as its grabber.
    HWND target = t_capture && IsWindow(t_capture) ? t_capture : nullptr;
    if (!target && me->buttons() != Qt::NoButton)
        target = WindowFromPoint(POINT{global.x(), global.y()});
    // On the release of the last button buttons() is already empty, so the test above misses it;
    // without this one the release would go to the widget that took the press, not the window
    // under the cursor.
    if (!target && e->type() == QEvent::MouseButtonRelease)
        target = WindowFromPoint(POINT{global.x(), global.y()});
    if (!target)
        target = hwnd_;
    // The position is made relative to the target, which can differ from the widget Qt sent the
    // event to.
    POINT client{global.x(), global.y()};
    ScreenToClient(target, &client);
    MSG msg{target, 0, 0, 0, GetTickCount(), POINT{global.x(), global.y()}};
    if (e->type() == QEvent::Wheel) {
        const auto* we = static_cast<const QWheelEvent*>(e);
        // Vertical movement counts first, horizontal stands in when there is none. Qt and Windows
        // both use 120 for one notch of a usual wheel, so the value passes unscaled. Unlike the
        // other mouse messages, the wheel's lParam is in screen coordinates.
        const int delta = we->angleDelta().y() ? we->angleDelta().y() : we->angleDelta().x();
        msg.message = WM_MOUSEWHEEL;
        msg.wParam = MAKEWPARAM(static_cast<WORD>(MouseKeys(we->buttons(), we->modifiers())),
                                static_cast<WORD>(static_cast<SHORT>(delta)));
        msg.lParam = static_cast<LPARAM>(PackPoint(global.x(), global.y()));
        // The wheel goes to the focus window, as on Windows.
        if (HWND focus = GetFocus())
            msg.hwnd = focus;
        DeliverQueued(&msg);
        return;
    }
    const auto* mouse = static_cast<const QMouseEvent*>(e);
    msg.wParam = MouseKeys(mouse->buttons(), mouse->modifiers());
    msg.lParam = static_cast<LPARAM>(PackPoint(client.x, client.y));
    const Qt::MouseButton b = mouse->button();
    // Index into the three tables below; -1 for other buttons, whose events are dropped.
    const int which = b == Qt::LeftButton ? 0 : b == Qt::RightButton ? 1 : b == Qt::MiddleButton ? 2 : -1;
    static constexpr UINT kDown[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
    static constexpr UINT kUp[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
    static constexpr UINT kDouble[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
    switch (e->type()) {
    case QEvent::MouseMove:
        msg.message = WM_MOUSEMOVE;
        break;
    case QEvent::MouseButtonPress:
        if (which < 0)
            return;
        msg.message = kDown[which];
        break;
    case QEvent::MouseButtonRelease:
        if (which < 0)
            return;
        msg.message = kUp[which];
        break;
    case QEvent::MouseButtonDblClick:
        if (which < 0)
            return;
        // Qt reports press, release, double-click, release. A class without CS_DBLCLKS gets the
        // third as an ordinary button-down, so that each up still has its down.
        msg.message = ClassWantsDoubleClicks(target) ? kDouble[which] : kDown[which];
        break;
    default:
        return;
    }
    DeliverQueued(&msg);
}

void WindowWidget::key(QEvent* e)
{
    const auto* ke = static_cast<const QKeyEvent*>(e);
    const bool down = e->type() == QEvent::KeyPress;
    const bool alt = (ke->modifiers() & Qt::AltModifier) != 0;
    UINT vk = VirtualKey(ke->key());
    // The keypad's operators have keys of their own.
    if (ke->modifiers() & Qt::KeypadModifier)
        switch (ke->key()) {
        case Qt::Key_Asterisk:
            vk = 0x6A;
            break; // VK_MULTIPLY
        case Qt::Key_Plus:
            vk = 0x6B;
            break; // VK_ADD
        case Qt::Key_Minus:
            vk = 0x6D;
            break; // VK_SUBTRACT
        case Qt::Key_Slash:
            vk = 0x6F;
            break; // VK_DIVIDE
        default:
            break;
        }
    // Builds the key message's lParam: repeat count 1, the scan code in bits 16 to 23, bit 29 for
    // Alt, bit 30 for a key that was already down, bit 31 for a release. Letting go of a key with
    // scan code 0x1E, without Alt, gives 0xC01E0001.
    LPARAM lp = 1 | (static_cast<LPARAM>(ke->nativeScanCode() & 0xFF) << 16);
    if (alt)
        lp |= LPARAM(1) << 29;
    if (down && ke->isAutoRepeat())
        lp |= LPARAM(1) << 30;
    if (!down)
        lp |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
    POINT pt{};
    GetCursorPos(&pt);
    HWND target = GetFocus();
    if (!target)
        target = hwnd_;
    // Alt itself and F10 count as system keys even when the event does not carry the Alt modifier.
    // A key with no virtual key skips this message and goes on to its characters.
    if (vk) {
        MSG msg{target,
                alt || vk == VK_MENU || vk == VK_F10 ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP)
                                                     : (down ? WM_KEYDOWN : WM_KEYUP),
                vk,
                lp,
                GetTickCount(),
                pt};
        if (!DeliverQueued(&msg))
            return; // consumed before translation: no character follows
        // The characters follow the handle the message holds after delivery, since preprocessing
        // works on the message itself.
        target = msg.hwnd;
    }
    // What TranslateMessage makes of a key press: the characters it types.
    if (!down || !IsWindow(target))
        return;
    // One message per UTF-16 unit: "a" gives a single one with 0x61, a character outside the basic
    // plane gives two. Keys that type nothing have an empty text and give none.
    const QString text = ke->text();
    for (QChar c : text) {
        MSG msg{target, alt ? WM_SYSCHAR : WM_CHAR, c.unicode(), lp, GetTickCount(), pt};
        DeliverQueued(&msg);
    }
}

} // namespace vt::ui

// ---------------------------------------------------------------------------------------------
// Focus, activation, capture (here for the thread state above)

using vt::ui::FindQtWindow;

HWND SetFocus(HWND hwnd)
{
    const HWND previous = GetFocus();
    if (!hwnd) {
        vt::ui::t_focus = nullptr;
        if (previous)
            SendMessage(previous, WM_KILLFOCUS, 0, 0);
        return previous;
    }
    auto w = FindQtWindow(hwnd);
    // A window without a widget or with WS_DISABLED is refused, and the focus stays where it was.
    if (!w || !w->widget() || (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_DISABLED))
        return nullptr;
    if (previous == hwnd)
        return previous;
    // Stored before any message, so that GetFocus already names the new window while the old one
    // handles WM_KILLFOCUS.
    vt::ui::t_focus = hwnd;
    if (previous)
        SendMessage(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The WM_KILLFOCUS handler may have moved the focus on or destroyed this window. The nested
    // call has then sent its own messages, and a WM_SETFOCUS from here would contradict them.
    if (vt::ui::t_focus == hwnd && IsWindow(hwnd))
        SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    // Qt's keyboard input follows: the window of the focus is the active one.
    if (QWidget* widget = vt::ui::WidgetOf(hwnd)) {
        if (QWidget* top = widget->window(); top->isVisible() && !top->isActiveWindow())
            top->activateWindow();
        // The FocusIn event this causes is swallowed by WindowWidget::event, so no second
        // WM_SETFOCUS arises.
        widget->setFocus(Qt::OtherFocusReason);
    }
    return previous;
}

HWND GetFocus()
{
    if (vt::ui::t_focus && IsWindow(vt::ui::t_focus))
        return vt::ui::t_focus;
    return nullptr;
}

HWND GetActiveWindow()
{
    // Qt's own answer comes first; the thread's record stands in when Qt's active window is absent
    // or belongs to none of ours.
    HWND h = vt::ui::WindowOfWidget(QApplication::activeWindow());
    if (!h && vt::ui::t_active && IsWindow(vt::ui::t_active))
        h = vt::ui::t_active;
    return h;
}

HWND SetActiveWindow(HWND hwnd)
{
    const HWND previous = GetActiveWindow();
    if (QWidget* w = vt::ui::WidgetOf(hwnd))
        w->window()->activateWindow();
    return previous;
}

HWND GetForegroundWindow()
{
    return GetActiveWindow();
}

BOOL SetForegroundWindow(HWND hwnd)
{
    QWidget* w = vt::ui::WidgetOf(hwnd);
    if (!w)
        return FALSE;
    w->window()->raise();
    w->window()->activateWindow();
    return TRUE;
}

HWND SetCapture(HWND hwnd)
{
    const HWND previous = vt::ui::t_capture;
    QWidget* w = vt::ui::WidgetOf(hwnd);
    if (!w)
        return previous;
    // The old holder gives up Qt's grab and is told who follows. Capturing again for the same
    // window sends nothing.
    if (previous && previous != hwnd) {
        if (QWidget* pw = vt::ui::WidgetOf(previous))
            pw->releaseMouse();
        SendMessage(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    }
    vt::ui::t_capture = hwnd;
    // Qt lets only a visible widget grab the mouse. For a hidden one t_capture alone directs the
    // messages, as mouse() looks there first.
    if (w->isVisible())
        w->grabMouse();
    return previous;
}

namespace vt::ui {
namespace {
// While a window held the capture, the cursor's leaving it was no leave (the grab kept the
// events there); once the capture is gone, a leave it asked for comes if the cursor is elsewhere.
void LeaveAfterCapture(HWND released)
{
    const auto w = FindQtWindow(released);
    if (!w)
        return;
    POINT pt{};
    GetCursorPos(&pt);
    // The frame's leave has a flag of its own and is settled first; the client area's leave below
    // depends on trackLeave.
    w->ncLeaveUnlessOver(pt);
    if (!w->trackLeave)
        return;
    if (WindowFromPoint(pt) == released)
        return;
    w->trackLeave = false;
    PostMessage(released, WM_MOUSELEAVE, 0, 0);
}

// The grab also kept the moves from the window the cursor went to; as on Windows, a move tells
// it at once that the cursor is over it (its hover and tooltip would otherwise wait for the next).
void MoveAfterCapture(HWND released)
{
    POINT pt{};
    GetCursorPos(&pt);
    const HWND under = WindowFromPoint(pt);
    // No move is made up for the window that just let go, nor for a window of another thread.
    if (!under || under == released || GetWindowThreadProcessId(under, nullptr) != GetCurrentThreadId())
        return;
    ScreenToClient(under, &pt);
    PostMessage(under, WM_MOUSEMOVE, MouseKeys(QGuiApplication::mouseButtons(), QGuiApplication::keyboardModifiers()),
                MAKELPARAM(pt.x, pt.y));
}
} // namespace
} // namespace vt::ui

BOOL ReleaseCapture()
{
    const HWND previous = vt::ui::t_capture;
    // Cleared before the messages, so a WM_CAPTURECHANGED handler finds no capture and may take a
    // new one.
    vt::ui::t_capture = nullptr;
    if (previous) {
        if (QWidget* pw = vt::ui::WidgetOf(previous))
            pw->releaseMouse();
        if (IsWindow(previous)) {
            SendMessage(previous, WM_CAPTURECHANGED, 0, 0);
            vt::ui::LeaveAfterCapture(previous);
        }
        // Runs even when the old holder is gone, since its handle is merely compared here.
        vt::ui::MoveAfterCapture(previous);
    }
    return TRUE;
}

HWND GetCapture()
{
    // A handle whose window no longer exists counts as no capture.
    return vt::ui::t_capture && IsWindow(vt::ui::t_capture) ? vt::ui::t_capture : nullptr;
}

DWORD GetMessagePos()
{
    return vt::ui::t_messagePos;
}
