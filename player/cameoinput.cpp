// Pointer input on the tile and on its control: what the tile handles itself (pans, the wheel's
// zoom, the cursor) and what it forwards to its player.
#include <QWidget>

#include "player/cameooverlays.h"
#include "player/cameowindow.h"

namespace {

constexpr int kTitleBand = 18;

bool Inside(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

} // namespace

bool CTNXCameoWindow::IsDragHandle(POINT point)
{
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    if (m_decorationMode == 1 && point.y >= client.top && point.y < client.top + kTitleBand) {
        const RECT actions{client.right - 30, 2, client.right - 4, 15};
        return !Inside(actions, point);
    }
    const RECT dragPoint{client.left + 4, client.top + 1, client.left + 4 + 23, client.top + 1 + 15};
    return Inside(dragPoint, point);
}

// Mouse input on the tile itself (the control takes it over the video) goes to the player.
void CTNXCameoWindow::ForwardToParent(UINT message, WPARAM keys, POINT p)
{
    if (!m_parent)
        return;
    ::MapWindowPoints(m_hWnd, m_parent->GetSafeHwnd(), &p, 1);
    m_parent->SendMessage(message, keys, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}

void CTNXCameoWindow::OnLButtonDown(UINT flags, CPoint p)
{
    if (m_currentCamera.GetType() == CameraId::typeDevice && IsNavigatorShown())
        StartPointerPan(p);
    ForwardToParent(WM_LBUTTONDOWN, flags, p);
}
void CTNXCameoWindow::OnLButtonUp(UINT flags, CPoint p)
{
    if (m_currentCamera.GetType() == CameraId::typeDevice && m_stillPicture.GetSafeHwnd())
        m_stillPicture.SetFocus();
    StopPointerPan();
    ForwardToParent(WM_LBUTTONUP, flags, p);
}
// A double click on an empty tile would maximise nothing.
void CTNXCameoWindow::OnLButtonDblClk(UINT flags, CPoint p)
{
    if (m_currentCamera.IsValid())
        ForwardToParent(WM_LBUTTONDBLCLK, flags, p);
}
void CTNXCameoWindow::OnRButtonDown(UINT flags, CPoint p)
{
    ForwardToParent(WM_RBUTTONDOWN, flags, p);
}
// Also from the still picture, which gives the tile no press: the player activates the tile by a
// left click first, so that its menu is the clicked tile's.
void CTNXCameoWindow::OnRButtonUp(UINT flags, CPoint p)
{
    ForwardToParent(WM_LBUTTONDOWN, flags | MK_LBUTTON, p);
    ForwardToParent(WM_LBUTTONUP, flags, p);
    ForwardToParent(WM_RBUTTONUP, flags, p);
}
void CTNXCameoWindow::OnMouseMove(UINT flags, CPoint p)
{
    ForwardToParent(WM_MOUSEMOVE, flags, p);
    if (IsNavigatorShown()) {
        FollowPointerPan(flags, p);
    } else if (!(flags & MK_LBUTTON)) {
        if (m_currentCamera.IsValid() && IsDragHandle(p)) {
            SetTileCursor(QCursor(Qt::PointingHandCursor));
            return;
        }
        // Track mode 2: the picture is the control's to move; other modes the control points.
        const int mode = GetActive() ? GetTrackMode() : 0;
        RECT c{};
        ::GetClientRect(m_hWnd, &c);
        if (mode == 2 && !Inside(CameoOverlayRects::Record(c), p) && !Inside(CameoOverlayRects::Actions(c), p))
            SetTileCursor(CameoMoveCursor());
        else if (mode == 0 || mode == 2)
            SetTileCursor(QCursor(Qt::ArrowCursor));
    }
}

BOOL CTNXCameoWindow::OnMouseWheel(UINT, short delta, CPoint screen)
{
    POINT p = screen;
    ::ScreenToClient(m_hWnd, &p);
    if (m_currentCamera.GetType() == CameraId::typeDevice) {
        RECT c{};
        ::GetClientRect(m_hWnd, &c);
        if (!GetActive() || !Inside(c, p))
            return TRUE;
        WheelZoom(delta);
    }
    if (m_parent) {
        ::MapWindowPoints(m_hWnd, m_parent->GetSafeHwnd(), &p, 1);
        m_parent->PostMessage(WM_MOUSEWHEEL, 0, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
    }
    return TRUE;
}

LRESULT CTNXCameoWindow::OnCloseAction(WPARAM, LPARAM)
{
    const CameraId old = m_currentCamera;
    SetCamera(CameraId());
    RestoreImageSettings(old);
    return 0;
}

LRESULT CTNXCameoWindow::OnWindowAction(WPARAM, LPARAM l)
{
    const POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
    ForwardToParent(WM_LBUTTONDOWN, MK_LBUTTON, p);
    ForwardToParent(WM_LBUTTONUP, 0, p);
    ForwardToParent(WM_LBUTTONDBLCLK, MK_LBUTTON, p);
    return 0;
}

void CTNXCameoWindow::OnMouseAction(LONG action, LONG keys, LONG point)
{
    static constexpr UINT kMessages[] = {WM_LBUTTONDOWN, WM_LBUTTONUP,     WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
                                         WM_RBUTTONUP,   WM_RBUTTONDBLCLK, WM_MOUSEMOVE,     WM_MOUSEWHEEL,
                                         WM_MBUTTONDOWN, WM_MBUTTONUP,     WM_MBUTTONDBLCLK};
    if (action < 0 || action > 10)
        return;
    POINT p{static_cast<short>(point & 0xFFFF), static_cast<short>((point >> 16) & 0xFFFF)};
    p.y += TitleBand();
    const bool active = GetActive();
    // In an active tile that is zoomed in, the left button pans the magnified part.
    if (action == 0 && active && IsNavigatorShown()) {
        StartPointerPan(p);
        return;
    }
    if (action == 0 && active && !IsDragHandle(p) && CanPTZ())
        return; // the control moves the camera itself
    if (action == 0 && !active)
        TrackModeForPress(true);
    if (action == 1) {
        const bool panned = active && IsNavigatorShown();
        StopPointerPan();
        TrackModeForPress(false);
        if (panned)
            return;
    }
    ForwardToParent(kMessages[action], static_cast<WPARAM>(static_cast<ULONG>(keys)), p);
    if (action == 6 && IsNavigatorShown())
        FollowPointerPan(static_cast<UINT>(keys) & 0xFFFF, p);
    if (action == 7) {
        m_wheelFlag = !m_wheelFlag;
        if (m_wheelFlag)
            WheelZoom(static_cast<short>((static_cast<ULONG>(keys) >> 16) & 0xFFFF));
    }
}

void CTNXCameoWindow::SetTileCursor(const QCursor& cursor)
{
    // The video and the still picture show the tile's cursor: they set none of their own.
    if (QWidget* widget = m_hWnd ? vt::ui::WidgetOf(m_hWnd) : nullptr)
        widget->setCursor(cursor);
}
