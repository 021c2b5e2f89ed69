// The tile's window: its place, its layout, and the background painted where no video shows.
#include <cmath>

#include <QImage>

#include "platform/ui/dc.h"
#include "platform/ui/picture.h"
#include "player/cameowindow.h"

void CTNXCameoWindow::MoveWindow(const RECT& rect)
{
    CWnd::MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

// RDW_UPDATENOW has the window painted before the call returns, instead of whenever the next
// WM_PAINT is due.
void CTNXCameoWindow::Redraw()
{
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CTNXCameoWindow::HideCameo()
{
    if (m_AxWindow)
        ::ShowWindow(m_AxWindow, SW_HIDE);
    UpdateOverlays();
    // Re-arms OnPaint, which reports WM_CAMEO_PAINTED to the parent only while this flag is clear.
    m_painted = false;
    Invalidate();
    m_fadeStep = 0;
    m_fadeOpacity = 0;
    FadeStep();
}

void CTNXCameoWindow::ShowCameo()
{
    // Without a stream the control stays as it was, so a hidden one leaves the tile to the painted
    // background.
    if (m_AxWindow && m_pIVideoStream)
        ::ShowWindow(m_AxWindow, SW_SHOW);
    Layout();
    UpdateOverlays();
}

void CTNXCameoWindow::OnSize(UINT, int, int)
{
    Layout();
}

void CTNXCameoWindow::Layout()
{
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    const int top = c.top + TitleBand();
    // A client area lower than the title band would give a negative height: 10 pixels under a band
    // of 18 makes -8, taken as 0.
    const int w = std::max<int>(0, c.right - c.left), h = std::max<int>(0, c.bottom - top);
    // While the tile is frozen the control keeps its old place and size; the still picture below
    // follows the layout regardless.
    if (m_AxWindow && !m_frozen)
        ::MoveWindow(m_AxWindow, c.left, top, w, h, TRUE);
    if (m_stillPicture.GetSafeHwnd())
        ::MoveWindow(m_stillPicture.GetSafeHwnd(), c.left, top, w, h, TRUE);
    m_zoom.SetTargetRect(NavigatorRect());
    LayoutOverlays();
}

void CTNXCameoWindow::OnPaint()
{
    // Constructed even when nothing is drawn: it validates the update region, without which
    // WM_PAINT would keep coming.
    CPaintDC dc(this);
    if (!m_AxWindow || !::IsWindowVisible(m_AxWindow)) {
        RECT c{};
        ::GetClientRect(m_hWnd, &c);
        c.top += TitleBand();
        const int w = c.right - c.left, h = c.bottom - c.top;
        if (w > 0 && h > 0) {
            // Four corners, blended across the area as the two triangles of a gradient fill do.
            QImage image(w, h, QImage::Format_RGB32);
            const QColor tl(67, 86, 101), tr(55, 58, 77), br(33, 38, 58), bl(56, 61, 80);
            for (int y = 0; y < h; ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                // A single row or column would divide by zero, so it takes the weight of the top
                // or left edge.
                const double v = h > 1 ? double(y) / (h - 1) : 0;
                for (int x = 0; x < w; ++x) {
                    const double u = w > 1 ? double(x) / (w - 1) : 0;
                    // Upper-right triangle: tl, tr, br; lower-left: tl, br, bl.
                    double a, b, d, e; // weights of tl, tr, br, bl
                    // The weights sum to 1 in both triangles and agree on the diagonal, so no seam
                    // shows. At u = 0.75, v = 0.25 they are 0.25, 0.5, 0.25 and 0, giving red
                    // 16.75 + 27.5 + 8.25 = 52.5, rounded to 53.
                    if (u >= v) {
                        a = 1 - u;
                        b = u - v;
                        d = v;
                        e = 0;
                    } else {
                        a = 1 - v;
                        b = 0;
                        d = u;
                        e = v - u;
                    }
                    const auto mix = [&](int (QColor::*part)() const) {
                        return static_cast<int>(
                            std::lround(a * (tl.*part)() + b * (tr.*part)() + d * (br.*part)() + e * (bl.*part)()));
                    };
                    line[x] = qRgb(mix(&QColor::red), mix(&QColor::green), mix(&QColor::blue));
                }
            }
            vt::ui::PaintImage(dc.GetSafeHdc(), c, image);
        }
    }
    // Posted once until HideCameo clears the flag; later repaints stay silent.
    if (m_AxWindow && !m_painted) {
        m_painted = true;
        if (m_parent)
            m_parent->PostMessage(WM_CAMEO_PAINTED, m_number, 0);
    }
}
