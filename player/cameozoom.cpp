// The tile's digital zoom: the part of the picture it magnifies, the navigator that shows it,
// and the pan that moves it.
#include <cmath>

#include "common/trace.h"
#include "player/cameooverlays.h"
#include "player/cameowindow.h"
#include "player/playerwnd.h"
#include "tarnix/cameo.h"

LRESULT CTNXCameoWindow::OnApplyZoom(WPARAM, LPARAM)
{
    ApplyZoom(m_currentZoom);
    return 0;
}

// ---- digital zoom ----

void CTNXCameoWindow::SetDigitalZoom(const CameoZoom& zoom)
{
    // A factor of zero or less names no part of the picture (and would divide by zero below).
    if (!IsZoomFactor(zoom.factor))
        return;
    m_requestedZoom = zoom;
    if (m_pIVideoStream || m_currentCamera.GetType() == CameraId::typeDevice)
        ApplyZoom(zoom);
}

void CTNXCameoWindow::ApplyZoom(const CameoZoom& zoom)
{
    m_zoom.m_bEnabled = CanShowZoomNavigator();
    const float factor = std::max(1.0f, zoom.factor);
    const int limit = 1000 - static_cast<int>(1000 / factor);
    m_currentZoom = {std::clamp(zoom.x, 0, std::max(0, limit)), std::clamp(zoom.y, 0, std::max(0, limit)), factor};
    // The navigator clamps the viewport and hands it back through OnViewPortChange, which puts it
    // in force on the video or the still picture.
    const CameoZoom& z = m_currentZoom;
    CZoomWindow& navigator = m_zoom.Window();
    navigator.SetZoom(1 / z.factor, (z.x + 500 / z.factor) / 1000, (z.y + 500 / z.factor) / 1000);
    navigator.EndDrag();
    m_zoom.UpdateVisibility();
    if (m_currentZoom.factor != 1.0f) {
        navigator.MoveToRect(NavigatorRect());
        m_zoom.m_nState = CCameoDigitalZoom::kMayShow;
        m_zoom.UpdateVisibility();
    }
    Notify([&](ISDKCameoEvents* o) { o->OnCameoDigitalZoomChanged(m_number, m_currentZoom.factor); });
}

void CTNXCameoWindow::OnViewPortChange(float scale, float cx, float cy)
{
    const float factor = 1 / scale;
    const int limit = 1000 - static_cast<int>(scale * 1000);
    const auto corner = [&](float centre) {
        return std::clamp(static_cast<int>(std::floor(centre * 1000 - scale * 500 + 0.5)), 0, std::max(0, limit));
    };
    const bool changed = factor != m_currentZoom.factor;
    m_currentZoom = {corner(cx), corner(cy), factor};
    const int type = m_currentCamera.GetType();
    if (type == CameraId::typeVideo || type == CameraId::typeTrack || type == CameraId::typeSource) {
        if (m_view) {
            CComPtr<TNX::IZoomControl> control;
            if (SUCCEEDED(m_view->get_ZoomControl(&control)) && control)
                VT_SDK_OK(u"CTNXCameoWindow::OnViewPortChange", control->SetZoom(cx, cy, factor));
        }
    }
    // A frozen picture is the still window's, so it follows the viewport too.
    if (type == CameraId::typeDevice || !m_currentCamera.IsValid() || m_frozen)
        m_stillPicture.SetViewport(scale, cx, cy);
    if (!changed)
        return;
    // Back at the whole picture (the navigator's wheel can get there) there is nothing to navigate.
    if (factor == 1.0f)
        m_zoom.UpdateVisibility();
    Notify([&](ISDKCameoEvents* o) { o->OnCameoDigitalZoomChanged(m_number, m_currentZoom.factor); });
}

RECT CTNXCameoWindow::NavigatorRect() const
{
    RECT c{};
    if (m_hWnd)
        ::GetClientRect(m_hWnd, &c);
    const int t = c.top + TitleBand();
    const bool deviceTime =
        m_deviceTimeShown && m_currentCamera.IsValid() && m_currentCamera.GetType() != CameraId::typeDevice;
    const int left = c.left + 4;
    const int top = (m_decorationMode == 1 ? t + 4 : c.top + 22) + (deviceTime ? 18 : 0);
    const int width = static_cast<int>((c.right - c.left) * 0.15f);
    const int height = static_cast<int>((c.bottom - t) * 0.15f);
    return {left, top, left + std::max(0, width), top + std::max(0, height)};
}

// The navigator may show while the tile shows a source it can magnify.
bool CTNXCameoWindow::CanShowZoomNavigator() const
{
    if (!m_currentCamera.IsValid() || !(m_actionFlags & 0x04) || m_frozen)
        return false;
    const int type = m_currentCamera.GetType();
    if (type == CameraId::typeVideo || type == CameraId::typeSource)
        return m_sources->FindDeviceProxy(m_currentCamera.DeviceText()) != nullptr ||
               m_sources->FindTranscodingProxy(m_currentCamera.DeviceText()) != nullptr;
    return true;
}

void CTNXCameoWindow::UpdateZoomNavigator()
{
    m_zoom.m_bEnabled = CanShowZoomNavigator();
    m_zoom.UpdateVisibility();
}

void CTNXCameoWindow::ResetZoomNavigator()
{
    StopPanTimer();
    m_zoom.Window().SetZoom(1.0f, 0.5f, 0.5f);
    UpdateZoomNavigator();
}

void CTNXCameoWindow::MoveDigitalZoom(int flags)
{
    const int step = static_cast<int>(50 / m_currentZoom.factor);
    CameoZoom z = m_currentZoom;
    if (flags & 0x1)
        z.x += step;
    else if (flags & 0x2)
        z.x -= step;
    if (flags & 0x4)
        z.y += step;
    else if (flags & 0x8)
        z.y -= step;
    SetDigitalZoom(z);
}

void CTNXCameoWindow::SetDigitalZoomFactor(float factor)
{
    if (factor == m_currentZoom.factor || !IsZoomFactor(factor))
        return;
    const CameoZoom z = m_currentZoom;
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(m_hWnd, &cursor);
    const int width = c.right - c.left, height = c.bottom - c.top;
    if (!CRect(c).PtInRect(cursor) || width <= 0 || height <= 0) {
        const int d = static_cast<short>(500 / z.factor) - static_cast<short>(500 / factor);
        SetDigitalZoom({z.x + d, z.y + d, factor});
        return;
    }
    // The picture point under the cursor becomes the centre; the cursor follows it there.
    const double px = double(cursor.x) / width * 1000, py = double(cursor.y) / height * 1000;
    const int nx = static_cast<int>(px / z.factor + z.x - static_cast<short>(500 / factor));
    const int ny = static_cast<int>(py / z.factor + z.y - static_cast<short>(500 / factor));
    SetDigitalZoom({nx, ny, factor});
    const CameoZoom& in = m_currentZoom;
    POINT to{static_cast<LONG>(static_cast<int>((nx - in.x) / 1000.0 * width) * factor + width / 2),
             static_cast<LONG>(static_cast<int>((ny - in.y) / 1000.0 * height) * factor + height / 2)};
    ::ClientToScreen(m_hWnd, &to);
    ::SetCursorPos(to.x, to.y); // a platform may refuse to move the pointer: nothing else depends on it
}

void CTNXCameoWindow::WheelZoom(short delta)
{
    if (!IsNavigatorShown()) {
        if (HasValidCamera() && !CanPTZ() && delta > 0)
            if (auto* player = dynamic_cast<CTNXPlayerWnd*>(m_parent))
                player->SetDigitalZoomFactor(kZoomStep);
    } else {
        for (int notches = delta / 120; notches > 0 && m_currentZoom.factor < 15.99f; --notches)
            SetDigitalZoomFactor(m_currentZoom.factor * kZoomStep);
        for (int notches = delta / 120; notches < 0 && m_currentZoom.factor > 1.01f; ++notches)
            SetDigitalZoomFactor(m_currentZoom.factor / kZoomStep);
    }
    SetCursorAfterPan();
    if (m_currentZoom.factor != 1.0f) {
        m_zoom.Window().MoveToRect(NavigatorRect());
        m_zoom.m_nState = CCameoDigitalZoom::kMayShow;
        m_zoom.UpdateVisibility();
    }
}

// ---- panning ----

void CTNXCameoWindow::PanDigitalZoom(int dx, int dy)
{
    if (!IsNavigatorShown())
        return;
    if (dx == 0 && dy == 0) {
        StopPanTimer();
        return;
    }
    m_panX = 5 * dx;
    m_panY = 5 * dy;
    m_panning = SetTimer(kCameoPanTimer, kCameoPanPeriod) != 0;
    PanStep();
}

void CTNXCameoWindow::PanStep()
{
    const CameoZoom& z = m_currentZoom;
    ApplyZoom({z.x + static_cast<short>(m_panX / z.factor), z.y + static_cast<short>(m_panY / z.factor), z.factor});
}

void CTNXCameoWindow::StopPanTimer()
{
    if (m_panning && m_hWnd)
        KillTimer(kCameoPanTimer);
    m_panning = false;
}

// The video area outside the title band, the drag point and the navigator. A press on the
// navigator reaches the tile too (to activate it) and must not start a pan that no release ends.
bool CTNXCameoWindow::IsPannable(POINT p)
{
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    c.top += TitleBand();
    RECT navigator{};
    if (IsNavigatorShown()) {
        ::GetWindowRect(m_zoom.Window().GetSafeHwnd(), &navigator);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&navigator), 2);
    }
    RECT record{};
    if (m_overlays && m_overlays->record && m_overlays->record->IsWindowVisible()) {
        ::GetWindowRect(m_overlays->record->GetSafeHwnd(), &record);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&record), 2);
    }
    return CRect(c).PtInRect(p) && !IsDragHandle(p) && !CRect(navigator).PtInRect(p) && !CRect(record).PtInRect(p);
}

void CTNXCameoWindow::StartPointerPan(POINT p)
{
    if (!IsPannable(p))
        return;
    FollowPointerPan(MK_LBUTTON, p);
    m_panning = SetTimer(kCameoPanTimer, kCameoPanPeriod) != 0;
    PanStep();
}

void CTNXCameoWindow::FollowPointerPan(UINT keys, POINT p)
{
    if (!((keys & MK_LBUTTON) && m_panning) && !IsPannable(p)) {
        StopPanTimer();
        SetTileCursor(QCursor(IsDragHandle(p) ? Qt::PointingHandCursor : Qt::ArrowCursor));
        return;
    }
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    const int w = c.right - c.left, h = c.bottom - c.top;
    if (w < 2 || h < 2)
        return;
    // The further from the middle, the faster: 50 thousandths a step at the edges.
    m_panX = (p.x - w / 2) * 50 / (w / 2);
    m_panY = (p.y - h / 2) * 50 / (h / 2);
    SetTileCursor(GetActive() ? DirectionCursor(DirectionCursorId(p, {w, h})) : QCursor(Qt::ArrowCursor));
}

void CTNXCameoWindow::StopPointerPan()
{
    StopPanTimer();
    SetCursorAfterPan();
}

void CTNXCameoWindow::SetCursorAfterPan()
{
    if (m_currentZoom.factor <= 1.01f) {
        if (!CanPTZ())
            SetTileCursor(QCursor(Qt::ArrowCursor));
        return;
    }
    POINT p{};
    ::GetCursorPos(&p);
    ::ScreenToClient(m_hWnd, &p);
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    SetTileCursor(GetActive() ? DirectionCursor(DirectionCursorId(p, {c.right - c.left, c.bottom - c.top}))
                              : QCursor(Qt::ArrowCursor));
}
