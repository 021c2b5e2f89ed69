// How the player window reacts to the mouse, the keyboard, the focus and the joysticks over its
// tiles.
#include <cmath>

#include "platform/ui/msgmap.h"
#include "platform/win32/message.h"
#include "player/playerwnd.h"
#include "view/tnxview.h"

namespace {

constexpr UINT kNotifySetFocus = static_cast<UINT>(-7);
constexpr float kMaxZoomFactor = 15.99f;
constexpr float kMinZoomFactor = 1.01f;

} // namespace

// Windows hands out the id at run time, the same for each program that registers this string, so
// OnWndMsg has to compare it itself instead of relying on a compile-time constant.
UINT JoystickRotationMessage()
{
    static const UINT message = ::RegisterWindowMessage(u"WM_JOYSTICKROTATION");
    return message;
}

// The timer period in milliseconds for a zoom deflection. The sign is dropped, so -3 and 3 both
// give 800. For 0 and beyond 7 it returns 0, which Joystick takes as no timer to start.
UINT JoystickZoomPeriod(int axis)
{
    static const UINT periods[] = {1000, 900, 800, 700, 500, 300, 100};
    const int a = axis < 0 ? -axis : axis;
    return a >= 1 && a <= 7 ? periods[a - 1] : 0;
}

// The sixth root of two, about 1.122: three steps multiply the zoom by 1.41, six double it.
float JoystickZoomStep()
{
    static const float step = std::pow(1.4142135f, 0.33333334f);
    return step;
}

BOOL CTNXPlayerWnd::OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result)
{
    if (message == JoystickRotationMessage()) {
        *result = OnJoystickRotation(w, l);
        return TRUE;
    }
    if (message == WM_MOUSEWHEEL) {
        // The wheel only moves the focus to the window under the cursor; nothing scrolls.
        POINT p{};
        ::GetCursorPos(&p);
        HWND under = ::WindowFromPoint(p);
        if (under && under != ::GetFocus())
            ::SetFocus(under);
        *result = 0;
        return TRUE;
    }
    return CWnd::OnWndMsg(message, w, l, result);
}

void CTNXPlayerWnd::HoverUpdate(CPoint point)
{
    FadeHover(HitTest(point));
}

// The tile the pointer leaves fades its overlays out, the one it enters fades them in.
void CTNXPlayerWnd::FadeHover(int tile)
{
    if (tile != m_nHoverTile) {
        if (ISDKCameo* left = m_nHoverTile ? GetCameo(m_nHoverTile) : nullptr)
            left->StartFade(-10);
        if (ISDKCameo* entered = tile ? GetCameo(tile) : nullptr)
            entered->StartFade(10);
    }
    m_nHoverTile = tile;
}

void CTNXPlayerWnd::RefreshMouseHover()
{
    POINT p{};
    ::GetCursorPos(&p);
    ScreenToClient(&p);
    OnMouseMove(0, CPoint(p));
}

void CTNXPlayerWnd::OnMouseMove(UINT, CPoint point)
{
    HoverUpdate(point);
    // A press on a tile's drag area starts a drag at the first move over a tile.
    if (m_bDragStarting || !m_nPressedTile || !HitTest(point) || !m_bDragSource)
        return;
    // The flag holds off a second start should StartCameraDrag bring further mouse moves here
    // before it returns.
    m_bDragStarting = true;
    StartCameraDrag();
    m_bDragStarting = false;
}

void CTNXPlayerWnd::OnMouseLeave()
{
    POINT p{};
    ::GetCursorPos(&p);
    ScreenToClient(&p);
    HoverUpdate(CPoint(p));
}

void CTNXPlayerWnd::OnLButtonDown(UINT, CPoint point)
{
    const int tile = HitTest(point);
    ISDKCameo* cameo = GetCameo(tile);
    if (!cameo)
        return;
    const CRect r = GetCameoRect(tile);
    // IsDragHandle takes coordinates from the tile's own corner: with a tile at 200,100 a click at
    // 210,130 is passed as 10,30. A press elsewhere in the tile records nothing and only activates
    // it.
    if (cameo->IsDragHandle(POINT{point.x - r.left, point.y - r.top}))
        m_nPressedTile = tile;
    if (tile != GetActiveCameoNumber())
        ActivateCameo(tile);
}

void CTNXPlayerWnd::OnLButtonUp(UINT, CPoint point)
{
    if (m_nPressedTile) {
        m_nPressedTile = 0;
        ActivateCameo(HitTest(point));
    }
    SetFocus();
}

void CTNXPlayerWnd::OnLButtonDblClk(UINT, CPoint point)
{
    if (const int tile = HitTest(point))
        MaximiseOrRestore(tile);
}

// RightMouseButtonUp carries no tile number, so the press makes the tile active first and
// observers can ask for the active one.
void CTNXPlayerWnd::OnRButtonDown(UINT, CPoint point)
{
    const int tile = HitTest(point);
    if (tile && tile != GetActiveCameoNumber())
        ActivateCameo(tile);
}

void CTNXPlayerWnd::OnRButtonUp(UINT, CPoint point)
{
    if (HitTest(point))
        Fire([&](ISDKPlayerEvents* o) { o->RightMouseButtonUp(this); });
}

// Inside a dialog, Tab and the arrow keys would otherwise go to dialog navigation and not reach
// OnKeyDown.
UINT CTNXPlayerWnd::OnGetDlgCode()
{
    return static_cast<UINT>(DLGC_WANTALLKEYS);
}

void CTNXPlayerWnd::OnKeyDown(UINT key, UINT, UINT)
{
    if (!m_pDisplay)
        return;
    const CLayout& layout = m_pDisplay->GetCurrentLayout();
    const int active = GetActiveCameoNumber();
    int next = 0;
    switch (key) {
    case VK_HOME:
        next = 1;
        break;
    case VK_END:
        next = layout.GetTileCount();
        break;
    case VK_UP:
        // GetNeighbour counts its directions clockwise: 0 up, 1 right, 2 down, 3 left. A result of
        // 0 leaves the active tile as it is.
        next = layout.GetNeighbour(active, 0);
        break;
    case VK_RIGHT:
    case VK_TAB:
        next = layout.GetNeighbour(active, 1);
        break;
    case VK_DOWN:
        next = layout.GetNeighbour(active, 2);
        break;
    case VK_LEFT:
        next = layout.GetNeighbour(active, 3);
        break;
    default:
        return;
    }
    if (next)
        ActivateCameo(next);
}

void CTNXPlayerWnd::OnSetFocus(CWnd* oldWnd)
{
    CWnd::OnSetFocus(oldWnd);
    if (oldWnd == this)
        return;
    CWnd* parent = GetParent();
    if (!parent)
        return;
    NMHDR header;
    header.hwndFrom = m_hWnd;
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    header.code = kNotifySetFocus;
    // SendMessage returns only after the parent has handled the notification, so the header can
    // live on the stack; the parent must not keep the pointer.
    parent->SendMessage(WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

// Switches between display mode 1, a single tile, and the layout it came from. Both ways read zoom
// and dewarp state off the live tiles before SetView replaces the view, or it would be lost. With
// tile 3 active, maximising shows its camera as tile 1; restoring copies tile 1's zoom and dewarp
// back to tile 3 of the earlier layout.
void CTNXPlayerWnd::MaximiseOrRestore(int tile)
{
    const int mode = GetDisplayMode();
    if (mode == 1) {
        if (m_nPreviousDisplayMode == 0 || m_nPreviousDisplayMode == 1 || !m_bMaximizeEnabled)
            return;
        Fire([&](ISDKPlayerEvents* o) { o->CameoSelected(this, 0); });
        if (ISDKCameo* active = GetActiveCameo()) {
            m_nEraseTile = GetActiveCameoNumber();
            active->SetActive(false);
        }
        const int maximised = m_nMaximisedTile;
        CTNXView* saved = m_pSavedSystemView;
        m_pSavedSystemView = nullptr;
        CTNXView view(m_nPreviousDisplayMode);
        view.CopyFrom(m_views.GetView(m_nPreviousDisplayMode));
        if (ISDKCameo* shown = GetCameo(1)) {
            const CameoZoom zoom = shown->GetDigitalZoom();
            view.SetDigitalZoom(maximised, {zoom.x, zoom.y, zoom.factor});
            const CameoDewarpView d = shown->GetDewarpView();
            view.SetDewarpedView(maximised, d.pan, d.tilt, d.zoom);
        }
        view.SetActiveCameo(maximised);
        SetView(&view, true);
        ActivateCameo(maximised);
        m_pSystemView = saved;
    } else {
        Fire([&](ISDKPlayerEvents* o) { o->CameoSelected(this, 1); });
        // The active tile is maximised, while the argument only feeds the hover; on a double click
        // the first press has already activated the tile under the pointer.
        m_nMaximisedTile = GetActiveCameoNumber();
        if (m_pSystemView) {
            CopyStateInto(*m_pSystemView);
            m_pSavedSystemView = m_pSystemView;
            m_pSystemView = nullptr;
        }
        if (m_pCurrentView)
            ForLayoutTiles([&](int n, ISDKCameo& cameo) {
                const CameoZoom zoom = cameo.GetDigitalZoom();
                m_pCurrentView->SetDigitalZoom(n, {zoom.x, zoom.y, zoom.factor});
                const CameoDewarpView d = cameo.GetDewarpView();
                m_pCurrentView->SetDewarpedView(n, d.pan, d.tilt, d.zoom);
            });
        CTNXView one(1);
        one.SetCamera(1, GetCamID(m_nMaximisedTile));
        if (ISDKCameo* active = GetActiveCameo()) {
            const CameoZoom zoom = active->GetDigitalZoom();
            one.SetDigitalZoom(1, {zoom.x, zoom.y, zoom.factor});
            const CameoDewarpView d = active->GetDewarpView();
            one.SetDewarpedView(1, d.pan, d.tilt, d.zoom);
        }
        SetView(&one, true);
        m_nPreviousDisplayMode = mode;
        UpdateDecorations();
    }
    SetFocus();
    FadeHover(tile);
    POINT p{};
    ::GetCursorPos(&p);
    ScreenToClient(&p);
    // Posted, so that the hover is worked out anew against the changed layout after this handler
    // has returned.
    PostMessage(WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
}

// Zoom comes in w, pan in the low word of l and tilt in the high word, all signed: 0xFFFE in the
// low word is pan -2, and MovePTZ gets -12. A camera whose picture is digitally zoomed is not
// moved; the stick then works on the digital zoom instead.
LRESULT CTNXPlayerWnd::OnJoystickRotation(WPARAM w, LPARAM l)
{
    const int zoom = static_cast<int>(static_cast<LONG_PTR>(w));
    const int pan = static_cast<short>(LOWORD(l));
    const int tilt = static_cast<short>(HIWORD(l));
    ISDKCameo* cameo = GetActiveCameo();
    if (cameo && cameo->CanPTZ() && cameo->GetDigitalZoomFactor() == 1.0f)
        cameo->MovePTZ(pan * 6, tilt * 6, zoom * 14);
    else
        Joystick(pan, tilt, zoom);
    return 0;
}

// The axes are signed bytes of w, pan lowest, then tilt, then zoom, so 0xFE is -2; they go on
// unscaled. A nonzero l asks for PTZ where the camera has it, while view kind 3 gets MovePTZ
// whatever l is.
LRESULT CTNXPlayerWnd::OnKeypadJoystick(WPARAM w, LPARAM l)
{
    ISDKCameo* cameo = GetActiveCameo();
    if (!cameo || !cameo->HasCamera())
        return 0;
    const int pan = static_cast<signed char>(w & 0xFF);
    const int tilt = static_cast<signed char>((w >> 8) & 0xFF);
    const int zoom = static_cast<signed char>((w >> 16) & 0xFF);
    if ((l != 0 && cameo->CanPTZ()) || cameo->GetViewKind() == 3)
        cameo->MovePTZ(pan, tilt, zoom);
    else
        Joystick(pan, tilt, zoom);
    return 0;
}

void CTNXPlayerWnd::Joystick(int pan, int tilt, int zoom)
{
    // Stored before the first step because ZoomStep takes its direction from here. That step is
    // taken at once, and a timer is set with the period of the new deflection.
    m_nZoomDirection = zoom;
    if (zoom != 0) {
        ZoomStep();
        if (const UINT period = JoystickZoomPeriod(zoom))
            SetTimer(kTimerJoystickZoom, period, nullptr);
    } else {
        CWnd::KillTimer(kTimerJoystickZoom);
    }
    if (ISDKCameo* cameo = GetActiveCameo())
        cameo->PanDigitalZoom(pan, -tilt);
}

void CTNXPlayerWnd::ZoomStep()
{
    ISDKCameo* cameo = GetActiveCameo();
    if (!cameo)
        return;
    const float f = cameo->GetDigitalZoomFactor();
    const float step = JoystickZoomStep();
    if (m_nZoomDirection > 0) {
        if (f < kMaxZoomFactor && f * step > f)
            SetDigitalZoomFactor(f * step);
    } else if (f > kMinZoomFactor && f / step < f) {
        SetDigitalZoomFactor(f / step);
    }
}
