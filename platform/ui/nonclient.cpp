/*
 * Keeps margins around a top-level window's client area and plays the part of the system's frame
 * there. The setters store frame margins and menu bar height apart, and ApplyMargins adds them
 * into the non-client area in force. NonClientMouse turns a mouse event over a margin into a hit
 * code and a WM_NC message; NonClientDefault then acts on it, and a press on the caption or a
 * border fills t_drag. While t_drag names a window, NonClientMouse sends later events to DragTo
 * instead of hit-testing.
 */
#include "platform/ui/nonclient.h"

#include "platform/ui/menu.h"

#include <QEvent>
#include <QWidget>

#include "platform/time/systime.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/qtwindow.h"

namespace vt::ui {
namespace {

// Packs a point as two signed 16-bit halves, so that a screen left of or above the primary one
// survives: x = -5 travels as 0xFFFB and Unpack reads it back as -5.
DWORD PackScreen(QPoint p)
{
    return MAKELONG(static_cast<WORD>(static_cast<SHORT>(p.x())), static_cast<WORD>(static_cast<SHORT>(p.y())));
}

QPoint Unpack(LPARAM lParam)
{
    return QPoint(static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam))),
                  static_cast<SHORT>(HIWORD(static_cast<DWORD>(lParam))));
}

// A move or size the default processing of a press on the caption or a border started.
struct Drag {
    // Non-null means a move or size is running; clearing it ends the drag.
    HWND hwnd = nullptr;
    LRESULT hit = 0;
    // Screen position of the press. DragTo measures from here and from startRect, not from the
    // last event, so rounding or limits applied on one step do not pile up on the next.
    QPoint start;
    QRect startRect;
};
thread_local Drag t_drag;

// Relies on the eight border codes being contiguous, 10 to 17. DragTo relies on their order too,
// as it maps them to WM_SIZING's edges by subtraction: HTBOTTOMRIGHT gives 17 - 10 + 1 = 8,
// WMSZ_BOTTOMRIGHT.
bool IsSizingCode(LRESULT hit)
{
    return hit >= HTLEFT && hit <= HTBOTTOMRIGHT;
}

void DragTo(QPoint global)
{
    const QPoint d = global - t_drag.start;
    RECT r = ToRect(t_drag.startRect);
    if (t_drag.hit == HTCAPTION) {
        MoveWindow(t_drag.hwnd, r.left + d.x(), r.top + d.y(), r.right - r.left, r.bottom - r.top, TRUE);
        return;
    }
    const LRESULT h = t_drag.hit;
    // A corner code matches one horizontal and one vertical test, so it moves two edges; a side
    // moves one.
    if (h == HTLEFT || h == HTTOPLEFT || h == HTBOTTOMLEFT)
        r.left += d.x();
    if (h == HTRIGHT || h == HTTOPRIGHT || h == HTBOTTOMRIGHT)
        r.right += d.x();
    if (h == HTTOP || h == HTTOPLEFT || h == HTTOPRIGHT)
        r.top += d.y();
    if (h == HTBOTTOM || h == HTBOTTOMLEFT || h == HTBOTTOMRIGHT)
        r.bottom += d.y();
    // The window may hold the rectangle to its limits, as with the system's frame.
    SendMessage(t_drag.hwnd, WM_SIZING, static_cast<WPARAM>(h - HTLEFT + WMSZ_LEFT), reinterpret_cast<LPARAM>(&r));
    // Never smaller than its own margins.
    const RECT m = GetNonClientMargins(t_drag.hwnd);
    // Checked after WM_SIZING, because the handler may have changed the rectangle. The dragged
    // edge gives way and the opposite one stays: with margins of 4 and 4, a left edge pulled to
    // 350 past a right edge at 300 ends at 292.
    const LONG minW = m.left + m.right;
    const LONG minH = m.top + m.bottom;
    if (r.right - r.left < minW) {
        if (h == HTLEFT || h == HTTOPLEFT || h == HTBOTTOMLEFT)
            r.left = r.right - minW;
        else
            r.right = r.left + minW;
    }
    if (r.bottom - r.top < minH) {
        if (h == HTTOP || h == HTTOPLEFT || h == HTTOPRIGHT)
            r.top = r.bottom - minH;
        else
            r.bottom = r.top + minH;
    }
    MoveWindow(t_drag.hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

} // namespace

namespace {
// Recomputes the margins in force, for example a frame top of 30 and a bar of 20 give a top of 50.
// When nothing changed it returns early, without a geometry report or repaint.
BOOL ApplyMargins(HWND hwnd, const std::shared_ptr<QtWindow>& w)
{
    const QMargins m = w->frameMargins + QMargins(0, w->menuBarHeight, 0, 0);
    if (m == w->nonClient)
        return TRUE;
    w->nonClient = m;
    // The children keep their client coordinates: they move with the client area.
    for (HWND c : vt::ChildControls(hwnd))
        if (auto cw = FindQtWindow(c); cw && cw->widget()) {
            RECT r{};
            GetWindowRect(c, &r);
            POINT p{r.left, r.top};
            ScreenToClient(hwnd, &p);
            cw->widget()->move(QPoint(p.x, p.y) + w->clientOffset());
        }
    w->reportGeometry();
    w->invalidate(QRegion(QRect(QPoint(0, 0), w->clientSize())), true);
    w->widget()->update();
    return TRUE;
}
} // namespace

// Negative margins count as 0. The values go to frameMargins, not nonClient, so that a later
// change of the menu bar's height can be added to them afresh.
BOOL SetNonClientMargins(HWND hwnd, const RECT& margins)
{
    auto w = FindQtWindow(hwnd);
    if (!w || w->isChild() || !w->widget())
        return FALSE;
    w->frameMargins = QMargins(std::max<int>(margins.left, 0), std::max<int>(margins.top, 0),
                               std::max<int>(margins.right, 0), std::max<int>(margins.bottom, 0));
    return ApplyMargins(hwnd, w);
}

void SetMenuBarBand(HWND hwnd, int height)
{
    auto w = FindQtWindow(hwnd);
    if (!w || w->isChild() || !w->widget())
        return;
    w->menuBarHeight = std::max(height, 0);
    // Without a band the old picture has no place to show, so it is dropped.
    if (w->menuBarHeight == 0)
        w->menuBarImage = QImage();
    ApplyMargins(hwnd, w);
}

void SetMenuBarImage(HWND hwnd, const QImage& picture)
{
    auto w = FindQtWindow(hwnd);
    if (!w || !w->widget())
        return;
    w->menuBarImage = picture;
    w->widget()->update(w->menuBarRect());
}

RECT MenuBarBand(HWND hwnd)
{
    auto w = FindQtWindow(hwnd);
    if (!w || w->menuBarHeight <= 0)
        return RECT{};
    return ToRect(w->menuBarRect());
}

RECT GetNonClientMargins(HWND hwnd)
{
    auto w = FindQtWindow(hwnd);
    if (!w)
        return RECT{};
    return RECT{w->nonClient.left(), w->nonClient.top(), w->nonClient.right(), w->nonClient.bottom()};
}

BOOL SetNonClientImage(HWND hwnd, const QImage& picture)
{
    auto w = FindQtWindow(hwnd);
    if (!w || !w->widget())
        return FALSE;
    w->nonClientImage = picture;
    // Repaints the margins only; the client area is cut out of the region because the picture does
    // not show there.
    w->widget()->update(QRegion(w->widget()->rect()).subtracted(QRect(w->clientOffset(), w->clientSize())));
    return TRUE;
}

QImage GetNonClientImage(HWND hwnd)
{
    auto w = FindQtWindow(hwnd);
    return w ? w->nonClientImage : QImage();
}

// Order matters here: a running drag takes the event first, then another window's capture, and
// only then is the point hit-tested.
bool NonClientMouse(HWND widgetWindow, int eventType, int button, QPoint global)
{
    const auto type = static_cast<QEvent::Type>(eventType);
    if (t_drag.hwnd) {
        // The window can be destroyed in the middle of a drag; the event then goes back to the
        // caller as an ordinary one.
        if (!IsWindow(t_drag.hwnd)) {
            t_drag = Drag{};
            return false;
        }
        if (type == QEvent::MouseMove)
            DragTo(global);
        if (type == QEvent::MouseButtonRelease) {
            DragTo(global);
            // The drag is cleared before the capture is released, so that code run by the capture
            // change finds no drag in progress. The capture is released only if this window still
            // holds it.
            const HWND h = t_drag.hwnd;
            t_drag = Drag{};
            if (GetCapture() == h)
                ReleaseCapture();
        }
        return true;
    }
    if (GetCapture())
        return false; // the capture takes it as a client message
    // The widget under the mouse may belong to a child, while the margins belong to its root
    // window.
    const HWND top = GetAncestor(widgetWindow, GA_ROOT);
    auto w = FindQtWindow(top);
    if (!w || w->nonClient.isNull() || !w->widget())
        return false;
    const QPoint inWindow = global - w->windowRect().topLeft();
    // The menu bar is the layer's own: the frame's hit test does not know it.
    const bool overBar = w->menuBarHeight > 0 && w->menuBarRect().contains(inWindow);
    if (!overBar)
        MenuBarMouseAway(top);
    if (QRect(w->clientOrigin(), w->clientSize()).contains(global) || !w->windowRect().contains(global))
        return false;
    const LRESULT hit = overBar ? HTMENU : SendMessage(top, WM_NCHITTEST, 0, static_cast<LPARAM>(PackScreen(global)));
    // The window may claim a margin point as client area; the event is then left to the client
    // path.
    if (hit == HTCLIENT)
        return false;
    // Stays 0 for other buttons and event types: those are swallowed over the margin, with no
    // message delivered.
    UINT message = 0;
    switch (type) {
    case QEvent::MouseMove:
        message = WM_NCMOUSEMOVE;
        break;
    case QEvent::MouseButtonPress:
        message = button == Qt::LeftButton ? WM_NCLBUTTONDOWN : 0;
        break;
    case QEvent::MouseButtonRelease:
        message = button == Qt::LeftButton ? WM_NCLBUTTONUP : 0;
        break;
    case QEvent::MouseButtonDblClick:
        message = button == Qt::LeftButton ? WM_NCLBUTTONDBLCLK : 0;
        break;
    default:
        break;
    }
    if (message) {
        MSG msg{top,
                message,
                static_cast<WPARAM>(hit),
                static_cast<LPARAM>(PackScreen(global)),
                GetTickCount(),
                POINT{global.x(), global.y()}};
        DeliverQueued(&msg);
    }
    return true;
}

// Positions in lParam are screen coordinates, as packed by NonClientMouse, and wParam is the hit
// code.
bool NonClientDefault(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto hit = static_cast<LRESULT>(wParam);
    switch (message) {
    case WM_NCLBUTTONDOWN:
        *result = 0;
        if (hit == HTMENU) {
            TrackMenuBarAt(hwnd, POINT{Unpack(lParam).x(), Unpack(lParam).y()});
            return true;
        }
        if (hit == HTSYSMENU) {
            // The system menu drops from the caption's icon, below the caption.
            RECT r{};
            GetWindowRect(hwnd, &r);
            ShowSystemMenu(hwnd, POINT{r.left, r.top + GetNonClientMargins(hwnd).top});
            return true;
        }
        // A maximized window cannot be dragged by its caption. A border press on a window without
        // WS_THICKFRAME is consumed but starts nothing.
        if ((hit == HTCAPTION && !IsZoomed(hwnd)) || IsSizingCode(hit)) {
            if (hit != HTCAPTION && !(GetWindowLong(hwnd, GWL_STYLE) & WS_THICKFRAME))
                return true;
            RECT r{};
            GetWindowRect(hwnd, &r);
            // From here on NonClientMouse feeds DragTo until the button is released.
            t_drag = Drag{hwnd, hit, Unpack(lParam), FromRect(r)};
            SetCapture(hwnd);
        }
        return true;
    case WM_NCLBUTTONDBLCLK:
        *result = 0;
        if (hit == HTCAPTION && (GetWindowLong(hwnd, GWL_STYLE) & WS_MAXIMIZEBOX))
            SendMessage(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lParam);
        return true;
    case WM_NCMOUSEMOVE:
        *result = 0;
        if (hit == HTMENU)
            MenuBarHover(hwnd, POINT{Unpack(lParam).x(), Unpack(lParam).y()});
        return true;
    // Nothing to do by default, but they count as handled, with a result of 0.
    case WM_NCLBUTTONUP:
    case WM_NCPAINT:
    case WM_NCMOUSELEAVE:
        *result = 0;
        return true;
    default:
        return false;
    }
}

} // namespace vt::ui

// False for a child or a handle without a widget, as only windows of their own have this state.
BOOL IsZoomed(HWND hwnd)
{
    QWidget* w = vt::ui::WidgetOf(hwnd);
    return w && w->isWindow() && w->isMaximized();
}

BOOL IsIconic(HWND hwnd)
{
    QWidget* w = vt::ui::WidgetOf(hwnd);
    return w && w->isWindow() && w->isMinimized();
}
