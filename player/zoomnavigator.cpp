/*
 * Turns presses, drags and wheel notches on a small overlay into a viewport: the fraction of the
 * picture that is visible and its centre, also in fractions. Mouse input ends in SetZoom, which
 * clamps the values, repaints and tells the sink. CCameoDigitalZoom owns the window, is that sink,
 * passes the viewport on to its own sink, and decides when the window shows. The cursor functions
 * stand apart and map a point's angle to an id and a drawn arrow.
 */
#include "player/zoomnavigator.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include "platform/ui/dc.h"
#include "player/sdkcameo.h"

namespace {

// Just inside 16 and 1, so that a scale that has drifted a little over several wheel steps still
// counts as having reached the end.
constexpr float kMostMagnified = 15.99f, kLeastMagnified = 1.01f;
constexpr COLORREF kPictureColour = RGB(64, 64, 64), kVisibleColour = RGB(192, 192, 192);

} // namespace

ZoomViewport ClampViewport(float scale, float cx, float cy)
{
    // Written as !(scale > 0) so that NaN is caught together with zero and negative scales; they
    // all become the greatest magnification.
    if (!(scale > 0) || !std::isfinite(scale) || 1 / scale > kMostMagnified)
        scale = 0.0625f;
    else if (1 / scale < kLeastMagnified)
        scale = 1.0f;
    // The scale is at most 1 here, so half is at most 0.5 and the lower limit of the clamp never
    // passes the upper one.
    const float half = scale * 0.5f;
    // A centre that is no number keeps the middle.
    const auto edge = [&](float c) { return std::clamp(std::isfinite(c) ? c : 0.5f, half, 1 - half); };
    return {scale, edge(cx), edge(cy)};
}

RECT ViewportRect(const ZoomViewport& v, int width, int height)
{
    const int w = static_cast<int>(v.scale * width), h = static_cast<int>(v.scale * height);
    const int left = static_cast<int>(v.cx * width) - static_cast<int>(w * 0.5);
    const int top = static_cast<int>(v.cy * height) - static_cast<int>(h * 0.5);
    return {left, top, left + w, top + h};
}

float WheelScale(float scale, int notches)
{
    // The limit is tested before each step, so surplus notches are dropped. The result may be
    // slightly off the end value; ClampViewport then sets it exactly.
    for (; notches > 0 && 1 / scale < kMostMagnified; --notches)
        scale /= kZoomStep;
    for (; notches < 0 && 1 / scale > kLeastMagnified; ++notches)
        scale *= kZoomStep;
    return scale;
}

// ---- navigator window ----

BOOL CZoomWindow::Create(CWnd* tile, const RECT& rect, IOnViewPortChange* sink)
{
    m_pViewPortSink = sink;
    if (!COverlay::Create(tile, rect))
        return FALSE;
    m_nMinOpacity = 0;
    m_nMaxOpacity = 70;
    SetOpacity(m_nOpacity);
    return TRUE;
}

void CZoomWindow::SetZoom(float scale, float cx, float cy)
{
    const ZoomViewport old = GetViewport();
    const ZoomViewport now = ClampViewport(scale, cx, cy);
    m_fScale = now.scale;
    m_fCenterX = now.cx;
    m_fCenterY = now.cy;
    // Only a changed viewport is repainted, but the sink below is told on every call.
    if (!(now == old) && m_hWnd)
        Invalidate(FALSE);
    if (m_pViewPortSink)
        m_pViewPortSink->OnViewPortChange(m_fScale, m_fCenterX, m_fCenterY);
    // Scale 0 asks for the navigator that may fade out altogether.
    m_nMinOpacity = scale == 0.0f ? 0 : 40;
    m_nMaxOpacity = 70;
    // The same opacity is applied again because the range it is mapped into may just have changed.
    SetOpacity(m_nOpacity);
}

void CZoomWindow::OnPaint()
{
    CPaintDC dc(this);
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    dc.FillSolidRect(&c, kPictureColour);
    const RECT v = ViewportRect(GetViewport(), c.right, c.bottom);
    dc.FillSolidRect(&v, kVisibleColour);
}

void CZoomWindow::SetCursorShape(Qt::CursorShape shape)
{
    if (QWidget* widget = vt::ui::WidgetOf(m_hWnd))
        widget->setCursor(shape);
}

void CZoomWindow::DragTo(CPoint point)
{
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    if (c.right <= 0 || c.bottom <= 0)
        return;
    // The point becomes the new centre: (6, 9) in 24 by 18 gives 0.25 and 0.5. A captured drag
    // outside the window gives fractions beyond 0 to 1, which SetZoom clamps.
    SetZoom(m_fScale, static_cast<float>(point.x) / c.right, static_cast<float>(point.y) / c.bottom);
}

void CZoomWindow::OnLButtonDown(UINT flags, CPoint point)
{
    // A press on an inactive tile's navigator activates the tile first.
    auto* cameo = dynamic_cast<ISDKCameo*>(m_pOwner);
    if (cameo && !cameo->GetActive())
        ForwardToOwner(WM_LBUTTONDOWN, flags, point);
    // A pressed pop-up would be activated: the navigator takes the focus, and with it the wheel.
    SetFocus();
    m_bDragging = true;
    // Keeps the moves coming when the pointer leaves the small window; OnLButtonUp ignores a
    // release without this capture.
    SetCapture();
    SetCursorShape(Qt::PointingHandCursor);
    DragTo(point);
}

void CZoomWindow::OnMouseMove(UINT flags, CPoint point)
{
    if ((flags & MK_LBUTTON) && m_bDragging)
        DragTo(point);
    else
        SetCursorShape(Qt::ArrowCursor);
}

void CZoomWindow::OnLButtonUp(UINT, CPoint)
{
    if (::GetCapture() != m_hWnd)
        return;
    ::ReleaseCapture();
    auto* cameo = dynamic_cast<ISDKCameo*>(m_pOwner);
    if (!cameo || cameo->GetActive()) {
        m_bDragging = false;
        SetCursorShape(Qt::ArrowCursor);
    }
}

BOOL CZoomWindow::OnMouseWheel(UINT, short delta, CPoint)
{
    // One notch is 120, so a delta of 240 makes two steps and takes scale 1 to 0.5.
    const float scale = WheelScale(m_fScale, delta / 120);
    // At either end the scale comes back unchanged; calling SetZoom then would still tell the
    // sink.
    if (scale != m_fScale)
        SetZoom(scale, m_fCenterX, m_fCenterY);
    return TRUE;
}

// ---- the tile's controller ----

void CCameoDigitalZoom::Create(CWnd* tile, const RECT& rect)
{
    m_pTile = tile;
    m_rcTarget = rect;
    m_zoomWindow.Create(tile, rect, this);
    if (m_zoomWindow.GetSafeHwnd())
        ::SetWindowText(m_zoomWindow.GetSafeHwnd(), u"Zoom window");
    m_nOffsetX = rect.left;
    m_nOffsetY = rect.top;
}

void CCameoDigitalZoom::OnViewPortChange(float scale, float cx, float cy)
{
    if (m_pViewPortSink)
        m_pViewPortSink->OnViewPortChange(scale, cx, cy);
}

bool CCameoDigitalZoom::IsVisible() const
{
    return m_zoomWindow.GetSafeHwnd() && m_zoomWindow.IsWindowVisible();
}

void CCameoDigitalZoom::UpdateVisibility()
{
    if (!m_zoomWindow.GetSafeHwnd())
        return;
    // The exact comparison works because ClampViewport sets a scale near the whole picture to 1.0f
    // itself.
    const bool show = m_bEnabled && m_nState == kMayShow && m_zoomWindow.GetViewport().scale != 1.0f;
    // Focus goes back to the tile before the navigator is hidden, so that it does not stay on an
    // invisible window.
    if (!show && IsVisible() && ::GetFocus() == m_zoomWindow.GetSafeHwnd() && m_pTile)
        m_pTile->SetFocus();
    if (show)
        Reposition();
    m_zoomWindow.ShowOverlay(show);
}

void CCameoDigitalZoom::Reposition()
{
    if (!m_zoomWindow.GetSafeHwnd())
        return;
    RECT r{};
    ::GetWindowRect(m_zoomWindow.GetSafeHwnd(), &r);
    // Only the position comes from the offsets; the size is the window's present one.
    m_zoomWindow.MoveToRect({m_nOffsetX, m_nOffsetY, m_nOffsetX + r.right - r.left, m_nOffsetY + r.bottom - r.top});
    m_zoomWindow.Invalidate(FALSE);
}

void CCameoDigitalZoom::SetTargetRect(const RECT& rect)
{
    m_rcTarget = rect;
    m_nOffsetX = rect.left;
    m_nOffsetY = rect.top;
    // A hidden navigator stays where it is; the stored offsets place it when it is next shown.
    if (IsVisible())
        m_zoomWindow.MoveToRect(rect);
}

void CCameoDigitalZoom::OnEvent()
{
    Reposition();
    m_zoomWindow.ShowOverlay(true);
    m_zoomWindow.SetZoom(1 / kZoomStep, 0.5f, 0.5f);
}

// ---- direction cursors ----

int DirectionCursorId(POINT point, SIZE client)
{
    static constexpr int kBySector[16] = {10009, 10011, 10014, 10016, 10012, 10015, 10013, 10008,
                                          10006, 10007, 10004, 10002, 10000, 10003, 10005, 10010};
    const double dx = point.x - client.cx / 2.0, dy = client.cy / 2.0 - point.y;
    double degrees = (dx == 0 && dy == 0) ? 90 : std::atan2(dy, dx) * 180 / std::numbers::pi;
    if (degrees < 0)
        degrees += 360;
    // Adding 0.5 centres each sector on its angle. For 354 degrees, 15.73 + 0.5 floors to 16, and
    // the remainder brings it round to sector 0.
    return kBySector[static_cast<int>(std::floor(degrees / 22.5 + 0.5)) % 16];
}

QCursor CameoMoveCursor()
{
    static const QCursor cursor = [] {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is made into a cursor.
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(16, 16);
            painter.setPen(QPen(Qt::black, 1.5));
            painter.setBrush(Qt::white);
            // Four arrows from the middle, one for each way the picture can be moved.
            for (int quarter = 0; quarter < 4; ++quarter) {
                const QPointF arrow[] = {{14, 0}, {8, -6}, {8, -2}, {2, -2}, {2, 2}, {8, 2}, {8, 6}};
                painter.drawPolygon(arrow, 7);
                painter.rotate(90);
            }
        }
        return QCursor(pixmap, 16, 16);
    }();
    return cursor;
}

QCursor DirectionCursor(int id)
{
    static std::map<int, QCursor> cursors;
    if (auto it = cursors.find(id); it != cursors.end())
        return it->second;
    // The sector's angle from the id, by the same table read backwards.
    int sector = 0;
    // Probes a point 90 pixels from the middle of a 200 by 200 area for each sector. An id that is
    // not in the table leaves sector 0, the arrow to the right.
    for (int s = 0; s < 16; ++s) {
        const double a = s * 22.5 * std::numbers::pi / 180;
        const POINT p{static_cast<LONG>(std::lround(100 + 90 * std::cos(a))),
                      static_cast<LONG>(std::lround(100 - 90 * std::sin(a)))};
        if (DirectionCursorId(p, {200, 200}) == id)
            sector = s;
    }
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(16, 16);
        // Positive rotation is clockwise on the screen while sectors count anticlockwise, hence
        // the minus: sector 4 turns by -90 and points up.
        painter.rotate(-sector * 22.5);
        const QPointF arrow[] = {{14, 0}, {2, -9}, {2, -4}, {-12, -4}, {-12, 4}, {2, 4}, {2, 9}};
        painter.setPen(QPen(Qt::black, 1.5));
        painter.setBrush(Qt::white);
        painter.drawPolygon(arrow, 7);
    }
    return cursors.emplace(id, QCursor(pixmap, 16, 16)).first->second;
}
