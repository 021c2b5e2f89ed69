/*
 * Paints a control's fill, outline and the band along its inside edge. Create turns the rectangle
 * into a closed clockwise path of five points: point 0 is just the start, and points 1 to 4 carry
 * the side code and line colours of the segment ending there. Draw walks that path, laying down
 * the straight sides first and then overpainting the corner squares through DrawCorner.
 */
#include "ui/toolkit/drawframe.h"

#include <algorithm>

#include "ui/toolkit/bitmaputil.h"

namespace {

struct Step {
    int dx;
    int dy;
};
// Inward step by side code: bottom edge, top edge, right edge, left edge.
constexpr Step kInward[4] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};

bool IsHorizontal(int side)
{
    return side == 0 || side == 1;
}

} // namespace

CKivDrawFrame::CKivDrawFrame(int bandWidth) : m_bandWidth(bandWidth)
{
}

CKivDrawFrame::~CKivDrawFrame() = default;

COLORREF CKivDrawFrame::BandColour(int kind)
{
    return kind == 0 || kind == 1 || kind == 3 ? RGB(0x25, 0x29, 0x36) : RGB(0, 0, 0);
}

void CKivDrawFrame::AddCorner(int x, int y, int side, const std::vector<COLORREF>& colours)
{
    ++m_cornerCount;
    PathPoint& p = m_path[static_cast<std::size_t>(m_cornerCount)];
    p.colours = colours;
    p.x = x;
    p.y = y;
    p.side = side;
}

void CKivDrawFrame::Create(COLORREF fillColour, const RECT* rect, COLORREF outlineColour, BOOL outline, int kind,
                           BOOL fill)
{
    m_fillColour = fillColour;
    m_rect = *rect;
    m_outlineColour = outlineColour;
    m_outline = outline;
    m_fill = fill;
    m_created = TRUE;
    if (m_bandWidth <= 0)
        return;
    m_path.assign(5, PathPoint{});
    m_cornerCount = 0;
    m_lastCorner = 4;
    m_pathStarted = TRUE;
    m_path[0].x = rect->left;
    m_path[0].y = rect->top;
    const std::vector<COLORREF> colours(static_cast<std::size_t>(m_bandWidth), BandColour(kind));
    // A RECT excludes its right and bottom edges, hence the minus 1: the rectangle 0, 0, 100, 20
    // gives the corners (99, 0), (99, 19), (0, 19) and (0, 0), the last closing the path.
    AddCorner(rect->right - 1, rect->top, 1, colours);
    AddCorner(rect->right - 1, rect->bottom - 1, 2, colours);
    AddCorner(rect->left, rect->bottom - 1, 0, colours);
    AddCorner(rect->left, rect->top, 3, colours);
}

void CKivDrawFrame::Draw(CDC* dc)
{
    if (m_created && m_fill)
        dc->FillSolidRect(&m_rect, m_fillColour);
    if (m_created && m_outline) {
        CBrush brush(m_outlineColour);
        dc->FrameRect(&m_rect, &brush);
    }
    if (m_bandWidth <= 0 || !m_pathStarted)
        return;
    for (int s = 1; s <= m_cornerCount; ++s) {
        const PathPoint& from = m_path[static_cast<std::size_t>(s - 1)];
        const PathPoint& to = m_path[static_cast<std::size_t>(s)];
        const Step in = kInward[to.side];
        // Line j lies j pixels inward. The lines run the side's full length, so they overlap in
        // the corner squares, and LineTo leaves out its end pixel; the corners drawn afterwards
        // cover both.
        for (int j = 0; j < m_bandWidth; ++j) {
            CPen pen(PS_SOLID, 1, to.colours[static_cast<std::size_t>(j)]);
            CPen* old = dc->SelectObject(&pen);
            dc->MoveTo(from.x + j * in.dx, from.y + j * in.dy);
            dc->LineTo(to.x + j * in.dx, to.y + j * in.dy);
            dc->SelectObject(old);
        }
    }
    for (int c = 1; c < m_cornerCount; ++c)
        DrawCorner(dc, c, c + 1);
    const PathPoint& last = m_path[static_cast<std::size_t>(m_cornerCount)];
    if (m_cornerCount > 0 && last.x == m_path[0].x && last.y == m_path[0].y)
        DrawCorner(dc, m_cornerCount, 1);
}

// The corner at point a, between segment a (ending there) and segment b (starting there).
void CKivDrawFrame::DrawCorner(CDC* dc, int a, int b) const
{
    const int w = m_bandWidth;
    const PathPoint& p = m_path[static_cast<std::size_t>(a)];
    const PathPoint& prev = m_path[static_cast<std::size_t>(a - 1)];
    // Past the last corner the next point is 1, not 0, because point 0 has the same position as
    // the last corner.
    const PathPoint& next = m_path[static_cast<std::size_t>(a + 1 > m_lastCorner ? 1 : a + 1)];
    const PathPoint& segA = m_path[static_cast<std::size_t>(a)];
    const PathPoint& segB = m_path[static_cast<std::size_t>(b)];

    // Where the band's inner corner lies, seen from each side; they agree on a regular corner.
    auto estimate = [&](int side) {
        int x = p.x + w * kInward[side].dx;
        int y = p.y + w * kInward[side].dy;
        if (IsHorizontal(side))
            x += prev.x < x || next.x < x ? -w : w;
        else
            y += prev.y < y || next.y < y ? -w : w;
        return POINT{x, y};
    };
    const POINT first = estimate(segA.side);
    const POINT second = estimate(segB.side);
    // With a band of 2, the corner (99, 0) gives (97, 2) from the top side and from the right
    // side, so it is regular. A rectangle one pixel wide or high makes the two disagree.
    const bool regular = first.x == second.x && first.y == second.y;

    const PathPoint& vertical = IsHorizontal(segA.side) ? segB : segA;
    const PathPoint& horizontal = IsHorizontal(segA.side) ? segA : segB;
    int dx = kInward[vertical.side].dx;
    int dy = kInward[horizontal.side].dy;
    int x0 = 0;
    int y0 = 0;
    // An irregular corner is walked from the far end of the square back towards p; index reverses
    // the colours too, so line k's colour still falls k pixels from p.
    if (!regular) {
        x0 = (w - 1) * dx;
        y0 = (w - 1) * dy;
        dx = -dx;
        dy = -dy;
    }
    auto index = [&](int i) { return static_cast<std::size_t>(regular ? i : w - 1 - i); };
    for (int i = 0; i < w; ++i) {
        const std::size_t k = index(i);
        const COLORREF diagonal = BlendColours(segA.colours[k], 1, segB.colours[k], 1, 2);
        // This half of the square continues the vertical side's lines, the loop below the
        // horizontal side's. With w = 4 and i = 0, pixel j = 1 weighs diagonal to side 3 to 1 and
        // j = 3 weighs them 1 to 3.
        for (int j = i; j < w; ++j) {
            const COLORREF c = j == i ? diagonal : BlendColours(diagonal, w - j, vertical.colours[k], j, w);
            dc->SetPixel(p.x + x0 + i * dx, p.y + y0 + j * dy, c);
        }
        for (int j = i; j < w; ++j) {
            const COLORREF c = j == i ? diagonal : BlendColours(diagonal, w - j, horizontal.colours[k], j, w);
            dc->SetPixel(p.x + x0 + j * dx, p.y + y0 + i * dy, c);
        }
    }
}
