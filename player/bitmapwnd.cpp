/*
 * Paints a still picture in a tile's child window, cut to the viewport and with background bands
 * where the picture does not reach. OnPaint asks Place for a source and a destination rectangle;
 * Place works out the visible span per axis, then fits its shape to the client area. A change of
 * viewport, size or position repaints at once through Refresh, while a new picture only
 * invalidates. Mouse input is converted to the tile's coordinates and posted to it.
 */
#include "player/bitmapwnd.h"

#include <QImageReader>

#include "platform/ui/dc.h"
#include "platform/ui/picture.h"

namespace {

constexpr UINT kStillPictureId = 119;

// One axis of the source: the visible part around the centre, kept inside the picture.
void SourceSpan(int size, double scale, double centre, int& from, int& to)
{
    // For size 1000 and scale 0.5, centre 0.5 gives 250 to 750. Centre 0.1 starts at -150 and is
    // shifted to 0 to 500; centre 0.9 ends at 1150 and is shifted to 500 to 1000.
    from = static_cast<int>(centre * size - size * 0.5 * scale);
    to = from + static_cast<int>(scale * size);
    if (from < 0) {
        from = 0;
        to = static_cast<int>(scale * size);
    }
    if (to > size) {
        from = std::max(0, from + size - to);
        to = size;
    }
}

// One axis of the destination: length of the picture's part centred in room pixels, with the
// bands on either side filled from the picture's further rows (or columns) where it has them.
void DestSpan(int room, int length, double scale, int size, int& from, int& to, int& destFrom, int& destTo)
{
    // A 400 x 400 picture at scale 1.0 in an 800 x 400 client has length 400 and lead 200. There
    // are no further columns, so from and to are clamped back to 0 and 400 and the destination
    // ends up as 200 to 600.
    const int lead = (room - length) / 2;
    destFrom = lead;
    destTo = lead + length;
    if (lead > 0) {
        from -= static_cast<int>(lead * scale);
        destFrom = 0;
        if (from < 0) {
            destFrom = static_cast<int>(-from / scale);
            from = 0;
        }
    }
    if (destTo < room) {
        to += static_cast<int>((room - destTo) * scale);
        destTo = room;
        if (to > size) {
            destTo = room - static_cast<int>((to - size) / scale);
            to = size;
        }
    }
}

} // namespace

CBitmapWnd::Placement CBitmapWnd::Place(QSize picture, QSize client, double scale, double cx, double cy)
{
    const int P = picture.width(), Q = picture.height(), W = client.width(), H = client.height();
    // Written as !(scale > 0) so that a NaN is refused too.
    if (P <= 0 || Q <= 0 || W <= 0 || H <= 0 || !(scale > 0))
        return {};
    int x0, x1, y0, y1;
    SourceSpan(P, scale, cx, x0, x1);
    SourceSpan(Q, scale, cy, y0, y1);
    // A tiny scale can truncate to no pixels at all; this also keeps the division below from
    // dividing by zero.
    if (x1 <= x0 || y1 <= y0)
        return {};
    const double a = double(x1 - x0) / (y1 - y0), b = double(W) / H;
    int left = 0, right = W, top = 0, bottom = H;
    // A source wider in shape than the client fills the width and leaves bands above and below;
    // otherwise the bands are left and right.
    if (a > b)
        DestSpan(H, static_cast<int>(W / a), scale, Q, y0, y1, top, bottom);
    else
        DestSpan(W, static_cast<int>(H * a), scale, P, x0, x1, left, right);
    // The spans exclude their end, but a QRect built from two points includes the second, hence
    // the -1.
    return {QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)), QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))};
}

BOOL CBitmapWnd::Create(CWnd* tile)
{
    m_pTile = tile;
    // Starts with no size and without WS_VISIBLE, so the tile has to place and show it.
    const RECT empty{0, 0, 0, 0};
    if (!CWnd::Create(nullptr, nullptr, WS_CHILD, empty, tile, kStillPictureId))
        return FALSE;
    ::SetWindowText(m_hWnd, u"Cameo.BitmapWnd");
    return TRUE;
}

bool CBitmapWnd::LoadImageFile(const QString& path)
{
    m_picture = QImage();
    m_strPath = path;
    if (path.isEmpty())
        return true;
    QImageReader reader(path);
    // Converting a null image gives a null image, so the check below catches a failed read.
    m_picture = reader.read().convertToFormat(QImage::Format_RGB32);
    if (m_picture.isNull())
        return false;
    if (m_hWnd)
        Invalidate(FALSE);
    return true;
}

void CBitmapWnd::SetPicture(const QImage& picture)
{
    m_picture = picture.convertToFormat(QImage::Format_RGB32);
    m_strPath.clear();
    if (m_hWnd)
        Invalidate(FALSE);
}

void CBitmapWnd::SetViewport(double scale, double cx, double cy)
{
    m_fScale = scale;
    m_fCenterX = cx;
    m_fCenterY = cy;
    Refresh();
}

void CBitmapWnd::OnDestroy()
{
    m_picture = QImage();
    CWnd::OnDestroy();
}

void CBitmapWnd::Refresh()
{
    if (m_hWnd)
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_NOCHILDREN);
}

void CBitmapWnd::OnShowWindow(BOOL show, UINT)
{
    if (show)
        Invalidate(FALSE);
}

void CBitmapWnd::OnPaint()
{
    CPaintDC dc(this);
    if (m_picture.isNull())
        return;
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    const QSize client(c.right - c.left, c.bottom - c.top);
    const Placement place = Place(m_picture.size(), client, m_fScale, m_fCenterX, m_fCenterY);
    if (place.dest.isEmpty())
        return;
    const QRect& d = place.dest;
    // The four bands surround the picture without overlapping it. Nothing else paints them, as
    // OnEraseBkgnd leaves the background alone.
    dc.FillSolidRect(0, 0, d.left(), client.height(), m_crBackground);
    dc.FillSolidRect(d.right() + 1, 0, client.width() - d.right() - 1, client.height(), m_crBackground);
    dc.FillSolidRect(d.left(), 0, d.width(), d.top(), m_crBackground);
    dc.FillSolidRect(d.left(), d.bottom() + 1, d.width(), client.height() - d.bottom() - 1, m_crBackground);
    const RECT dest{d.left(), d.top(), d.right() + 1, d.bottom() + 1};
    vt::ui::PaintImage(dc.GetSafeHdc(), dest, m_picture.copy(place.source));
}

void CBitmapWnd::ToTile(UINT message, UINT flags, POINT p)
{
    if (!m_pTile)
        return;
    ::MapWindowPoints(m_hWnd, m_pTile->GetSafeHwnd(), &p, 1);
    // Posted, so this window's handler returns before the tile reacts. Negative coordinates
    // survive as 16-bit values (-5 becomes 0xFFFB), which the tile must read as signed.
    m_pTile->PostMessage(message, flags, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}
