/*
 * Carries out Win32-style calls for monitors, windows, text, painting and cursors on top of Qt
 * widgets. A handle is resolved in two ways: vt::FindWindowObject gives the window object with its
 * style and parent, and FindQtWindow gives the Qt side that has geometry and painting. An object
 * can exist without a Qt side, and several calls then report success or a neutral answer instead
 * of an error. Tree queries read the window objects, while geometry, invalidation and showing go
 * through the Qt side. Showing, moving and painting can end in a window being destroyed, so code
 * that goes on after such steps looks the handle up again.
 */
#include "platform/ui/winuser.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <functional>

#include "platform/base/hresult.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/menu.h"
#include "platform/ui/nonclient.h"
#include "platform/ui/qtwindow.h"

using vt::ui::FindQtWindow;
using vt::ui::FromRect;
using vt::ui::ToRect;

namespace {

// Lets a BOOL function record its error code and return FALSE in one statement.
bool Fail(DWORD error)
{
    SetLastError(error);
    return false;
}

QList<QScreen*> Screens()
{
    return QGuiApplication::screens();
}

// A monitor handle is the screen's position in the Qt list plus one, so screen 0 becomes handle 1
// and null stays free to mean no monitor. An index of -1 gives null. The handle is only meaningful
// while the screen list keeps its order.
HMONITOR MonitorOf(int index)
{
    return index < 0 ? nullptr : reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(index + 1));
}

// Reverses MonitorOf. A null handle becomes index -1 and, with two screens, handle 3 becomes index
// 2; both fail the range check and give null.
QScreen* ScreenOf(HMONITOR m)
{
    const auto index = static_cast<qsizetype>(reinterpret_cast<std::uintptr_t>(m)) - 1;
    const QList<QScreen*> all = Screens();
    return index >= 0 && index < all.size() ? all[index] : nullptr;
}

// If Qt's primary screen is not found in the list, the first screen stands in for it. Only an
// empty list gives -1, which MonitorOf turns into null.
int PrimaryIndex()
{
    const QList<QScreen*> all = Screens();
    const qsizetype i = all.indexOf(QGuiApplication::primaryScreen());
    return all.isEmpty() ? -1 : static_cast<int>(std::max<qsizetype>(i, 0));
}

// Chooses the screen that shares the largest area with the rectangle. A window with 30 columns on
// screen 0 and 70 on screen 1 belongs to screen 1, and on a tie the earlier screen stays because
// the comparison is strict. The flags matter only when no screen is touched at all.
HMONITOR Pick(const QRect& area, DWORD flags)
{
    const QList<QScreen*> all = Screens();
    int best = -1;
    long long bestArea = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        // An empty rectangle intersects nothing, so it is tested as the single pixel at its top
        // left corner.
        const QRect hit = all[i]->geometry().intersected(area.isEmpty() ? QRect(area.topLeft(), QSize(1, 1)) : area);
        const long long a = static_cast<long long>(hit.width()) * hit.height();
        if (!hit.isEmpty() && a > bestArea) {
            best = static_cast<int>(i);
            bestArea = a;
        }
    }
    if (best >= 0)
        return MonitorOf(best);
    if (flags == MONITOR_DEFAULTTONULL)
        return nullptr;
    if (flags == MONITOR_DEFAULTTONEAREST) {
        // Measures from the rectangle's top left corner to each screen and compares squared
        // distances, which order the same as real ones. A screen covering x 0 to 1919 is 81 away
        // from x 2000, and the distance is 0 along an axis where the corner lies within the
        // screen. The -1 marks that nothing has been measured yet, so the first screen is
        // accepted.
        long long nearest = -1;
        for (qsizetype i = 0; i < all.size(); ++i) {
            const QRect g = all[i]->geometry();
            const long long dx = std::max({0, g.left() - area.left(), area.left() - g.right()});
            const long long dy = std::max({0, g.top() - area.top(), area.top() - g.bottom()});
            if (nearest < 0 || dx * dx + dy * dy < nearest) {
                nearest = dx * dx + dy * dy;
                best = static_cast<int>(i);
            }
        }
        return MonitorOf(best);
    }
    // Reached with any flag other than the two handled above.
    return MonitorOf(PrimaryIndex());
}

// A window without a parent is reported as its own only sibling, whatever the lookup with a null
// parent returned. An unknown handle gives an empty list.
std::vector<HWND> Siblings(HWND hwnd)
{
    auto w = vt::FindWindowObject(hwnd);
    if (!w)
        return {};
    std::vector<HWND> all = vt::ChildWindows(w->parent());
    if (!w->parent())
        all = {hwnd};
    return all;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Monitors and metrics

HMONITOR MonitorFromPoint(POINT pt, DWORD flags)
{
    return Pick(QRect(pt.x, pt.y, 1, 1), flags);
}

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags)
{
    return rect ? Pick(FromRect(*rect), flags) : nullptr;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags)
{
    // When the rectangle can't be had, there is nothing to measure from, so even a request for the
    // nearest monitor gets the primary one.
    RECT rc{};
    if (!GetWindowRect(hwnd, &rc))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorOf(PrimaryIndex());
    return MonitorFromRect(&rc, flags);
}

BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info)
{
    QScreen* s = ScreenOf(monitor);
    if (!s || !info)
        return FALSE;
    info->rcMonitor = ToRect(s->geometry());
    info->rcWork = ToRect(s->availableGeometry());
    info->dwFlags = s == QGuiApplication::primaryScreen() ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}

// Screen sizes come from the primary screen, the monitor count from the screen list, and the
// remaining metrics are fixed numbers that don't follow the desktop's theme or scaling. An
// unlisted index gives 0.
int GetSystemMetrics(int index)
{
    const QScreen* s = QGuiApplication::primaryScreen();
    const QRect g = s ? s->geometry() : QRect();
    const QRect work = s ? s->availableGeometry() : QRect();
    switch (index) {
    case SM_CXSCREEN:
        return g.width();
    case SM_CYSCREEN:
        return g.height();
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return 17;
    case SM_CYCAPTION:
        return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 3;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CYMENU:
        return 20;
    case SM_CXFULLSCREEN:
        return work.width();
    case SM_CYFULLSCREEN:
        // The 23 is the caption height returned for SM_CYCAPTION, so the two must change together.
        // A work area 1040 high gives 1017.
        return work.height() - 23;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CYSMCAPTION:
        return 22;
    case SM_CMONITORS:
        return static_cast<int>(Screens().size());
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Showing, enabling, geometry

BOOL ShowWindow(HWND hwnd, int command)
{
    auto w = FindQtWindow(hwnd);
    if (!w || !w->widget())
        return FALSE;
    QWidget* widget = w->widget();
    // The result tells whether the window was visible before the call, not whether the call
    // worked, so the style has to be read before show runs.
    const BOOL wasVisible = (w->style() & WS_VISIBLE) ? TRUE : FALSE;
    switch (command) {
    case SW_HIDE:
        w->show(false, false, true);
        break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
        w->show(true, false, true);
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        w->show(true, false, true);
        // The widget is asked for again because show may have cost the window its widget, and the
        // raw pointer taken earlier would then be dangling. Only a top-level widget can be
        // minimised; a child is just shown.
        if (w->widget() && widget->isWindow())
            widget->showMinimized();
        break;
    case SW_SHOWMAXIMIZED:
        w->show(true, true, true);
        if (w->widget() && widget->isWindow())
            widget->showMaximized();
        break;
    case SW_RESTORE:
        w->show(true, true, true);
        // A window minimised from maximised is restored to maximised, as the system does.
        if (w->widget() && widget->isWindow()) {
            // Qt keeps window states as combinable flags, so a minimised window can still carry
            // the maximised one.
            if (widget->isMinimized() && (widget->windowState() & Qt::WindowMaximized))
                widget->showMaximized();
            else
                widget->showNormal();
        }
        break;
    default:
        w->show(true, true, true);
        break;
    }
    // Looked up by handle again, since the window may no longer exist after being shown or hidden.
    if (auto again = FindQtWindow(hwnd))
        again->reportGeometry();
    return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd)
{
    auto w = FindQtWindow(hwnd);
    if (!w)
        return vt::FindWindowObject(hwnd) && (vt::FindWindowObject(hwnd)->style() & WS_VISIBLE) ? TRUE : FALSE;
    // Qt counts a widget as visible only if its ancestors are shown too, so this can be false
    // while the window's own WS_VISIBLE bit is set.
    return w->widget() && w->widget()->isVisible() ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd)
{
    auto w = vt::FindWindowObject(hwnd);
    return w && !(w->style() & WS_DISABLED) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    auto w = vt::FindWindowObject(hwnd);
    if (!w)
        return FALSE;
    const DWORD style = w->style();
    const BOOL wasDisabled = (style & WS_DISABLED) ? TRUE : FALSE;
    // Nothing is changed or sent when the window is already in the wanted state. Enabling an
    // enabled window compares true with true and returns FALSE, as it was not disabled before. The
    // cast makes any nonzero value count as true.
    if (static_cast<bool>(enable) == !wasDisabled)
        return wasDisabled;
    // The style changes before WM_ENABLE goes out, so a handler that calls IsWindowEnabled sees
    // the new state.
    SetWindowLongPtr(hwnd, GWL_STYLE, static_cast<LONG_PTR>(enable ? (style & ~WS_DISABLED) : (style | WS_DISABLED)));
    // A disabled window must not keep the keyboard, and neither may a control at any depth inside
    // it, which is why IsChild is asked as well.
    if (!enable && (GetFocus() == hwnd || IsChild(hwnd, GetFocus())))
        SetFocus(nullptr);
    SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : SWP_NOREDRAW));
}

// Applies geometry first, then stacking order, then visibility, each part governed by its flags.
// An unknown handle fails with an error code, while a known window that has no widget reports
// success with nothing done.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    auto w = FindQtWindow(hwnd);
    if (!w || !w->widget())
        return vt::FindWindowObject(hwnd) ? TRUE : Fail(ERROR_INVALID_WINDOW_HANDLE);
    QWidget* widget = w->widget();
    if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
        QRect target(x, y, cx, cy);
        if (widget->isWindow()) {
            // Window rectangles include the frame; Qt places the client area.
            const QRect frame = widget->frameGeometry(), client = widget->geometry();
            // With a frame 8 wide at the left, right and bottom and 31 at the top, a request for
            // 816 by 639 at (100, 100) becomes a client area of 800 by 600 at (108, 131).
            target = QRect(x + (client.x() - frame.x()), y + (client.y() - frame.y()),
                           cx - (frame.width() - client.width()), cy - (frame.height() - client.height()));
        }
        // A visible child that moves or shrinks uncovers part of its parent, which paints it again
        // (its background and whatever it draws around its children), unless told not to redraw.
        const HWND parent = widget->isWindow() ? nullptr : GetParent(hwnd);
        RECT before{};
        const bool redraw = parent && !(flags & SWP_NOREDRAW) && widget->isVisible();
        if (redraw) {
            GetWindowRect(hwnd, &before);
            // A RECT is laid out as two points, so a count of 2 converts both corners, here from
            // screen to parent coordinates.
            MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&before), 2);
        }
        w->setGeometry(target, !(flags & SWP_NOMOVE), !(flags & SWP_NOSIZE));
        // Moving can run handlers that destroy either window, so both are checked. If the child is
        // gone, after stays all zero, differs from any real old rectangle, and the area it left is
        // still repainted.
        if (redraw && IsWindow(parent)) {
            RECT after{};
            if (IsWindow(hwnd)) {
                GetWindowRect(hwnd, &after);
                MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&after), 2);
            }
            if (before.left != after.left || before.top != after.top || before.right != after.right ||
                before.bottom != after.bottom)
                InvalidateRect(parent, &before, TRUE);
        }
        // The move itself was carried out, so losing the window during it still counts as success.
        // The pointers have to be renewed before the stacking steps use them.
        if (!(w = FindQtWindow(hwnd)) || !(widget = w->widget()))
            return TRUE;
    }
    if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
            const bool top = insertAfter == HWND_TOPMOST;
            const DWORD ex = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_EXSTYLE));
            SetWindowLongPtr(hwnd, GWL_EXSTYLE,
                             static_cast<LONG_PTR>(top ? (ex | WS_EX_TOPMOST) : (ex & ~WS_EX_TOPMOST)));
            // A tooltip stays on top anyway; changing window flags would hide the window.
            if (widget->isWindow() && widget->windowType() != Qt::ToolTip &&
                widget->testAttribute(Qt::WA_WState_Created) &&
                static_cast<bool>(widget->windowFlags() & Qt::WindowStaysOnTopHint) != top) {
                // Changing a window flag makes Qt hide the window, so its state is read first and
                // it is shown again afterwards.
                const bool visible = !widget->isHidden();
                widget->setWindowFlag(Qt::WindowStaysOnTopHint, top);
                if (visible)
                    widget->show();
            }
            widget->raise();
        } else if (insertAfter == HWND_TOP) {
            widget->raise();
        } else if (insertAfter == HWND_BOTTOM) {
            widget->lower();
        } else if (QWidget* above = vt::ui::WidgetOf(insertAfter)) {
            // insertAfter names the window that is to end up directly above this one, which
            // matches what stackUnder does. Qt expects the two widgets to be siblings.
            widget->stackUnder(above);
        }
    }
    // Showing wins if both the show and the hide flag are given.
    if (flags & SWP_SHOWWINDOW)
        w->show(true, !(flags & SWP_NOACTIVATE), false);
    else if (flags & SWP_HIDEWINDOW)
        w->show(false, false, false);
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    if (!rect)
        return FALSE;
    auto any = vt::FindWindowObject(hwnd);
    if (!any)
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    // A known window without a Qt side succeeds with an empty rectangle at the origin; only an
    // unknown handle is an error.
    auto w = FindQtWindow(hwnd);
    *rect = w ? ToRect(w->windowRect()) : RECT{0, 0, 0, 0};
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    if (!rect)
        return FALSE;
    if (!vt::FindWindowObject(hwnd))
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    auto w = FindQtWindow(hwnd);
    const QSize s = w ? w->clientSize() : QSize(0, 0);
    *rect = RECT{0, 0, s.width(), s.height()};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point)
{
    if (!point || !vt::FindWindowObject(hwnd))
        return FALSE;
    auto w = FindQtWindow(hwnd);
    // Without a Qt side the origin is (0, 0), so the point is left as it is and the call still
    // succeeds.
    const QPoint o = w ? w->clientOrigin() : QPoint();
    point->x += o.x();
    point->y += o.y();
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point)
{
    if (!point || !vt::FindWindowObject(hwnd))
        return FALSE;
    auto w = FindQtWindow(hwnd);
    const QPoint o = w ? w->clientOrigin() : QPoint();
    point->x -= o.x();
    point->y -= o.y();
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    // A null window stands for the screen, whose origin stays (0, 0). From a client origin of
    // (100, 50) to one of (30, 20) the shift is (70, 30), so point (5, 5) becomes (75, 35). The
    // shift is returned with x in the low word and y in the high word, even when there are no
    // points.
    POINT a{0, 0}, b{0, 0};
    if (from)
        ClientToScreen(from, &a);
    if (to)
        ClientToScreen(to, &b);
    const int dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

// The stored parent is a real parent for a WS_CHILD window and the owner for others. Both are
// returned alike here; GetAncestor and GetWindow use the style to tell them apart.
HWND GetParent(HWND hwnd)
{
    auto w = vt::FindWindowObject(hwnd);
    return w ? w->parent() : nullptr;
}

HWND SetParent(HWND child, HWND newParent)
{
    if (!vt::FindWindowObject(child))
        return nullptr;
    // A null result can mean either that there was no previous parent or that the change failed.
    // Only the error code tells them apart, so a leftover one has to be cleared first.
    SetLastError(0);
    const HWND previous = vt::SetWindowParent(child, newParent);
    if (!previous && GetLastError() != 0)
        return nullptr;
    // The Qt widget follows only once the window tree has accepted the new parent, which keeps the
    // two in step.
    if (auto q = FindQtWindow(child))
        q->reparent(newParent);
    return previous;
}

HWND GetAncestor(HWND hwnd, UINT flags)
{
    auto w = vt::FindWindowObject(hwnd);
    if (!w)
        return nullptr;
    if (flags == GA_PARENT)
        return (w->style() & WS_CHILD) ? w->parent() : nullptr;
    HWND h = hwnd;
    // Climbs until a window lacks WS_CHILD or has no parent, so an owner is not climbed to. Flags
    // other than GA_PARENT all end here.
    for (auto cur = w; cur && (cur->style() & WS_CHILD) && cur->parent(); cur = vt::FindWindowObject(h))
        h = cur->parent();
    return h;
}

BOOL IsChild(HWND parent, HWND hwnd)
{
    if (!parent || !hwnd)
        return FALSE;
    // The climb stops at the first window without WS_CHILD, so a dialog that is merely owned, and
    // the controls inside it, don't count as children of the owner.
    for (auto w = vt::FindWindowObject(hwnd); w && (w->style() & WS_CHILD); w = vt::FindWindowObject(w->parent()))
        if (w->parent() == parent)
            return TRUE;
    return FALSE;
}

HWND GetWindow(HWND hwnd, UINT command)
{
    auto w = vt::FindWindowObject(hwnd);
    if (!w)
        return nullptr;
    if (command == GW_CHILD) {
        const std::vector<HWND> children = vt::ChildControls(hwnd);
        return children.empty() ? nullptr : children.front();
    }
    if (command == GW_OWNER)
        return (w->style() & WS_CHILD) ? nullptr : w->parent();
    std::vector<HWND> sib = Siblings(hwnd);
    // Children and owned windows can share the same stored parent, so those of the other kind are
    // dropped before looking for neighbours.
    std::erase_if(sib, [&](HWND h) {
        auto s = vt::FindWindowObject(h);
        return !s || ((s->style() & WS_CHILD) != (w->style() & WS_CHILD));
    });
    // Must come after the removal above, which would invalidate the iterator. The cases below
    // check for the end because the window may be missing from its own list.
    const auto it = std::find(sib.begin(), sib.end(), hwnd);
    switch (command) {
    case GW_HWNDFIRST:
        return sib.empty() ? nullptr : sib.front();
    case GW_HWNDLAST:
        return sib.empty() ? nullptr : sib.back();
    case GW_HWNDNEXT:
        return it == sib.end() || it + 1 == sib.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
        return it == sib.end() || it == sib.begin() ? nullptr : *(it - 1);
    default:
        return nullptr;
    }
}

HWND GetDlgItem(HWND dialog, int id)
{
    // If several controls share an id, the first in the list is returned.
    for (HWND c : vt::ChildControls(dialog))
        if (GetWindowLongPtr(c, GWLP_ID) == id)
            return c;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd)
{
    return static_cast<int>(GetWindowLongPtr(hwnd, GWLP_ID));
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam)
{
    if (!callback)
        return FALSE;
    // The callback may destroy windows that are still to come, so each handle is checked just
    // before its turn. A callback that returns FALSE ends the walk, yet the result is still TRUE.
    for (HWND h : vt::DescendantWindows(parent))
        if (IsWindow(h) && !callback(h, lParam))
            break;
    return TRUE;
}

HWND WindowFromPoint(POINT pt)
{
    QWidget* w = QApplication::widgetAt(QPoint(pt.x, pt.y));
    return vt::ui::WindowOfWidget(w);
}

// The point is in the parent's client coordinates. Outside the client area the answer is null;
// inside it but on no child, the answer is the parent itself. Visibility is not looked at, so
// hidden children can be found, and the first match in list order wins.
HWND ChildWindowFromPoint(HWND parent, POINT pt)
{
    auto w = FindQtWindow(parent);
    if (!w || !QRect(QPoint(0, 0), w->clientSize()).contains(pt.x, pt.y))
        return nullptr;
    for (HWND c : vt::ChildWindows(parent)) {
        auto cw = FindQtWindow(c);
        if (!cw || !cw->isChild() || !cw->widget())
            continue;
        // Child geometry is relative to the parent widget, while the point is relative to the
        // client area, which may begin further in. With a client offset of (0, 20), point (5, 5)
        // is tested as (5, 25).
        if (cw->widget()->geometry().contains(QPoint(pt.x, pt.y) + w->clientOffset()))
            return c;
    }
    return parent;
}

// ---------------------------------------------------------------------------------------------
// Text

BOOL SetWindowText(HWND hwnd, LPCWSTR text)
{
    if (!vt::FindWindowObject(hwnd))
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    // Text is set and read through messages, so a window procedure that handles them decides what
    // its text is.
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, LPWSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    // Terminated beforehand so that the caller reads an empty string if no handler fills the
    // buffer.
    buffer[0] = 0;
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd)
{
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track)
{
    if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT))
        return FALSE;
    auto w = FindQtWindow(track->hwndTrack);
    if (!w)
        return FALSE;
    const bool frame = (track->dwFlags & TME_NONCLIENT) != 0;
    // Cancelling clears just one of the two leave requests, the frame's or the client area's, as
    // TME_NONCLIENT selects.
    if (track->dwFlags & TME_CANCEL) {
        if (track->dwFlags & TME_LEAVE)
            (frame ? w->trackNcLeave : w->trackLeave) = false;
        return TRUE;
    }
    if ((track->dwFlags & TME_LEAVE) && frame) {
        POINT pt{};
        GetCursorPos(&pt);
        w->trackNcLeave = true;
        // Not on the frame now: the leave comes at once.
        w->ncLeaveUnlessOver(pt);
        return TRUE;
    }
    if (track->dwFlags & TME_LEAVE) {
        POINT pt{};
        GetCursorPos(&pt);
        // The message is posted rather than sent, so it arrives after this call has returned to
        // its caller.
        if (WindowFromPoint(pt) != track->hwndTrack) {
            // Not over the window now: the leave comes at once.
            PostMessage(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
        } else {
            w->trackLeave = true;
        }
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Painting

namespace {
// A null rectangle means the whole client area. A given one is clipped to it, so callers may pass
// coordinates that reach outside.
QRegion AreaOf(const std::shared_ptr<vt::ui::QtWindow>& w, LPCRECT rect)
{
    const QRect all(QPoint(0, 0), w->clientSize());
    return rect ? QRegion(FromRect(*rect)).intersected(all) : QRegion(all);
}
} // namespace

BOOL InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase)
{
    auto w = FindQtWindow(hwnd);
    // A known window without a Qt side has nothing to paint, so this counts as success; only an
    // unknown handle fails.
    if (!w)
        return vt::FindWindowObject(hwnd) ? TRUE : FALSE;
    w->invalidate(AreaOf(w, rect), erase != FALSE);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, LPCRECT rect)
{
    auto w = FindQtWindow(hwnd);
    if (!w)
        return vt::FindWindowObject(hwnd) ? TRUE : FALSE;
    w->validate(AreaOf(w, rect));
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd)
{
    auto w = FindQtWindow(hwnd);
    if (!w)
        return vt::FindWindowObject(hwnd) ? TRUE : FALSE;
    // Paints at once, but only a visible window with a pending update region; otherwise the call
    // does nothing and still succeeds.
    if (w->widget() && w->widget()->isVisible() && !w->updateRegion().isEmpty())
        w->paintNow();
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, LPCRECT rect, HRGN region, UINT flags)
{
    auto w = FindQtWindow(hwnd);
    if (!w)
        return FALSE;
    QRegion area = AreaOf(w, rect);
    // A region that can be resolved replaces the rectangle; otherwise the area worked out from the
    // rectangle stays in force.
    if (region)
        if (auto r = vt::ui::FindGdiObjectAs<vt::ui::RegionObject>(region))
            area = r->region.intersected(QRect(QPoint(0, 0), w->clientSize()));
    std::vector<HWND> targets{hwnd};
    if (flags & RDW_ALLCHILDREN) {
        const std::vector<HWND> below = vt::DescendantWindows(hwnd);
        targets.insert(targets.end(), below.begin(), below.end());
    }
    // The frame of ours that the layer paints: the menu bar.
    if ((flags & RDW_FRAME) && (flags & RDW_INVALIDATE))
        vt::ui::RedrawMenuBar(hwnd);
    for (HWND h : targets) {
        // Painting an earlier target may have destroyed this one, so each is looked up only when
        // its turn comes.
        auto t = FindQtWindow(h);
        if (!t)
            continue;
        QRegion a = area;
        if (h != hwnd) {
            // Finds where the child's origin lies in the first window and shifts the area the
            // opposite way. For a child at (40, 30), an area starting at (50, 30) starts at (10,
            // 0) in the child, and is then clipped to the child's client size.
            POINT o{0, 0};
            MapWindowPoints(h, hwnd, &o, 1);
            a = area.translated(-o.x, -o.y).intersected(QRect(QPoint(0, 0), t->clientSize()));
        }
        if (flags & RDW_INVALIDATE)
            t->invalidate(a, (flags & RDW_ERASE) != 0);
        if (flags & RDW_VALIDATE)
            t->validate(a);
        // Comes last so that the immediate paint covers what was just invalidated and leaves out
        // what was just validated.
        if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
            UpdateWindow(h);
    }
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL)
{
    auto w = FindQtWindow(hwnd);
    if (!w)
        return FALSE;
    const QRect b = w->updateRegion().boundingRect();
    if (rect)
        *rect = vt::ui::BoxRect(b);
    // The result tells whether anything is waiting to be painted, and can be asked for without a
    // rectangle.
    return b.isEmpty() ? FALSE : TRUE;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL)
{
    auto w = FindQtWindow(hwnd);
    if (!w)
        return 0;
    // A null region removes the shape and gives back the plain window.
    if (!region) {
        w->applyShape(nullptr);
        return 1;
    }
    auto r = vt::ui::FindGdiObjectAs<vt::ui::RegionObject>(region);
    if (!r)
        return 0;
    // The shape is copied out and applied before the handle is deleted. After a result of 1 the
    // caller must not use or delete the region again; after 0 it still belongs to the caller.
    const QRegion shape = r->region;
    w->applyShape(&shape);
    DeleteObject(region); // the system owns it now
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Cursor

BOOL GetCursorPos(LPPOINT point)
{
    if (!point)
        return FALSE;
    const QPoint p = QCursor::pos();
    *point = POINT{p.x(), p.y()};
    return TRUE;
}

namespace {
// A cursor handle carries its Qt shape, plus one so that no shape is null.
HCURSOR CursorOfShape(Qt::CursorShape shape)
{
    return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(shape) + 1);
}
} // namespace

HCURSOR LoadCursor(HINSTANCE, LPCWSTR name)
{
    // The name is compared as a number and never read as text. A real string, or a number not
    // listed here, gives null.
    switch (reinterpret_cast<std::uintptr_t>(name)) {
    case 32512:
        return CursorOfShape(Qt::ArrowCursor);
    case 32644:
        return CursorOfShape(Qt::SizeHorCursor);
    case 32649:
        return CursorOfShape(Qt::PointingHandCursor);
    default:
        return nullptr;
    }
}

HCURSOR SetCursor(HCURSOR cursor)
{
    // The cursor belongs to a widget here, so one has to be found: the window that holds the mouse
    // capture, or else the one under the position of the last message.
    HWND target = GetCapture();
    if (!target) {
        const DWORD pos = GetMessagePos();
        // The casts to SHORT keep the sign, since screens left of or above the primary one have
        // negative coordinates: a low word of 0xFFF6 means x -10, not 65526.
        target = WindowFromPoint(POINT{static_cast<SHORT>(LOWORD(pos)), static_cast<SHORT>(HIWORD(pos))});
    }
    QWidget* widget = vt::ui::WidgetOf(target);
    if (!widget)
        return nullptr;
    // Read before the change, because the caller gets the old cursor back, typically to restore it
    // later.
    HCURSOR previous = CursorOfShape(widget->cursor().shape());
    // Undoes the plus one of CursorOfShape, so handle 1 is shape 0, the arrow. A null cursor means
    // no pointer at all, which Qt expresses as a blank shape.
    if (cursor)
        widget->setCursor(QCursor(static_cast<Qt::CursorShape>(reinterpret_cast<std::uintptr_t>(cursor) - 1)));
    else
        widget->setCursor(QCursor(Qt::BlankCursor));
    return previous;
}

BOOL SetCursorPos(int x, int y)
{
    QCursor::setPos(x, y);
    return TRUE;
}

BOOL MessageBeep(UINT)
{
    QApplication::beep();
    return TRUE;
}
