/*
 * Computes where the tiles of a player window go and keeps one layout object for each layout code.
 * A layout is a grid of cells holding tile numbers, and a number repeated over neighbouring cells
 * makes one spanning tile. Aspect codes stored per cell become column widths in units, and a
 * re-layout turns these and the bounds into the pixel rectangles that hit tests read. The registry
 * fills itself from a static table when constructed, then makes one layout current and passes it
 * the bounds.
 */
#include "player/layout.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/trace.h"

// A cell list of the wrong size is not patched: the grid falls back to one tile per cell. The
// class name is kept as a pointer, so the string must outlive the layout.
CLayout::CLayout(int columns, int rows, std::vector<int> cells, const char* className)
    : m_className(className), m_nColumns(std::max(columns, 0)), m_nRows(std::max(rows, 0)), m_cells(std::move(cells))
{
    const size_t count = static_cast<size_t>(m_nColumns) * static_cast<size_t>(m_nRows);
    if (m_cells.size() != count) {
        m_cells.resize(count);
        for (size_t i = 0; i < count; ++i)
            m_cells[i] = static_cast<int>(i) + 1;
    }
    m_cellAspects.assign(count, kAspect4x3);
    m_columnUnits.assign(static_cast<size_t>(m_nColumns), kAspect4x3);
    m_tileRects.assign(count, CRect());
}

int CLayout::GetTileCount() const
{
    // Counted once on demand; -1 means not yet counted. Mirroring and flipping only move cells and
    // so leave the count valid.
    if (m_nTileCount < 0)
        m_nTileCount = static_cast<int>(std::set<int>(m_cells.begin(), m_cells.end()).size());
    return m_nTileCount;
}

CRect CLayout::GetTileRect(int tile) const
{
    if (tile < 1 || tile > static_cast<int>(m_tileRects.size()))
        return CRect();
    return m_tileRects[static_cast<size_t>(tile - 1)];
}

bool CLayout::SetBounds(const CRect& bounds)
{
    const bool changed = m_bDirty || !(m_bounds == bounds);
    m_bounds = bounds;
    if (changed)
        Recalculate();
    return changed;
}

void CLayout::SetTitleBandHeight(int height)
{
    if (height != m_nTitleBand) {
        m_nTitleBand = height;
        m_bDirty = true;
    }
}

// Finds the largest unit, in pixels, that fits both height and width, then gives each tile its
// rectangle. With bounds of 1000 by 600 at the origin, no title band and a 2 by 2 grid of 12-unit
// columns, the height gives (600 - 4 - 2) / 18 = 33; the columns need 24 * 33 = 792 of 994 pixels,
// so 33 stands. The grid is then 798 wide and starts at 101, and tile 1 becomes (103, 2)-(499,
// 299).
void CLayout::Recalculate()
{
    if (m_nRows == 0 || m_nColumns == 0)
        return;
    ComputeColumnUnits();
    int units = 0;
    for (int u : m_columnUnits)
        units += u;
    const int width = m_bounds.Width();
    const int height = m_bounds.Height();
    float unit = static_cast<float>(height - (m_nTitleBand + 2) * m_nRows - 2) / static_cast<float>(9 * m_nRows);
    const float room = static_cast<float>(width - 2 * m_nColumns - 2);
    if (static_cast<float>(units) * unit > room)
        unit = room / static_cast<float>(units);

    // Bounds too small for the margins give a negative unit; the tiles then shrink to nothing
    // rather than turn inside out.
    std::vector<int> widths(static_cast<size_t>(m_nColumns));
    int gridWidth = 2 * m_nColumns + 2;
    for (int c = 0; c < m_nColumns; ++c) {
        const float w = static_cast<float>(m_columnUnits[static_cast<size_t>(c)]) * unit;
        widths[static_cast<size_t>(c)] = std::max(0, static_cast<int>(std::floor(static_cast<double>(w))));
        gridWidth += widths[static_cast<size_t>(c)];
    }
    const int rowHeight = std::max(0, static_cast<int>(std::floor(static_cast<double>(9.0f * unit))));
    const int tileHeight = rowHeight + m_nTitleBand;
    const int top0 = (height - ((tileHeight + 2) * m_nRows + 2)) / 2 + m_bounds.top;
    const int left0 = (width - gridWidth) / 2 + m_bounds.left;

    // Emptying the rectangles first matters: the null test below is what tells a tile's first cell
    // from its later ones.
    std::fill(m_tileRects.begin(), m_tileRects.end(), CRect());
    int y = top0 + 2;
    for (int r = 0; r < m_nRows; ++r, y += tileHeight + 2) {
        int x = left0 + 2;
        for (int c = 0; c < m_nColumns; ++c) {
            const int tile = GetCell(r, c);
            int right = x + widths[static_cast<size_t>(c)];
            // Moving c along with the span makes the outer loop go on after the tile; right also
            // takes in the gap between the joined columns.
            while (c + 1 < m_nColumns && GetCell(r, c + 1) == tile) {
                ++c;
                right += 2 + widths[static_cast<size_t>(c)];
            }
            int bottom = y + tileHeight;
            // Looks down the last column of the span only, so spanning tiles have to be full
            // rectangles for the result to fit.
            for (int below = r + 1; below < m_nRows && GetCell(below, c) == tile; ++below)
                bottom += tileHeight + 2;
            if (tile >= 1 && tile <= static_cast<int>(m_tileRects.size())) {
                CRect& rect = m_tileRects[static_cast<size_t>(tile - 1)];
                if (rect.IsRectNull())
                    rect = CRect(x, y, right, bottom);
            }
            x = right + 2;
        }
    }
    m_bDirty = false;
}

// Marked codes beat unmarked ones within a column, and the largest of the winning kind sets the
// width: an unmarked 16 above a marked 12 gives 12, while the same two unmarked give 16. With
// either fixed flag set the units stay as they were.
void CLayout::ComputeColumnUnits()
{
    if (m_bFixed || m_bViewFixed)
        return;
    for (int c = 0; c < m_nColumns; ++c) {
        int marked = 0;
        int unmarked = kAspect4x3;
        bool anyMarked = false;
        for (int r = 0; r < m_nRows; ++r) {
            const int code = m_cellAspects[static_cast<size_t>(Index(r, c))];
            if (code & kAspectFixed) {
                anyMarked = true;
                marked = std::max(marked, code & ~kAspectFixed);
            } else {
                unmarked = std::max(unmarked, code);
            }
        }
        m_columnUnits[static_cast<size_t>(c)] = anyMarked ? marked : unmarked;
    }
    // A spanning tile's width is set by the widest of its columns, carried by its leftmost one.
    for (int p = 0; p < m_nColumns; ++p) {
        // Columns to the right are still unraised at this point, as the pass runs left to right;
        // units of 12 and 16 under one spanning tile become 16 and 16.
        int raised = m_columnUnits[static_cast<size_t>(p)];
        for (int r = 0; r < m_nRows; ++r) {
            const int tile = GetCell(r, p);
            if (p > 0 && GetCell(r, p - 1) == tile)
                continue;
            for (int i = p + 1; i < m_nColumns && GetCell(r, i) == tile; ++i)
                raised = std::max(raised, m_columnUnits[static_cast<size_t>(i)]);
        }
        m_columnUnits[static_cast<size_t>(p)] = raised;
    }
}

// Stores the codes as imposed ones in each cell of the tile, so 16 becomes 0x90, and lays out
// again only when a cell changed. A dirty layout is just laid out, without storing the codes, and
// a fixed one ignores them.
bool CLayout::ApplyTileAspects(const std::map<int, int>& aspects)
{
    if (m_bDirty) {
        Recalculate();
        return true;
    }
    if (m_bFixed || m_bViewFixed)
        return false;
    bool changed = false;
    for (const auto& [tile, code] : aspects) {
        if (code != 0 && code != kAspect4x3 && code != kAspect16x9) {
            VT_TRACE(TRACE_ERROR, u"CLayout::ApplyTileAspects", u"Tile %d has no aspect code %d", tile, code);
            continue;
        }
        for (size_t i = 0; i < m_cells.size(); ++i) {
            if (m_cells[i] != tile)
                continue;
            int& cell = m_cellAspects[i];
            // Zero lifts the mark but keeps the width, and does not count as a change, so a call
            // with nothing but zeros moves no tile.
            if (code == 0) {
                cell &= ~kAspectFixed;
            } else if (cell != (code | kAspectFixed)) {
                cell = code | kAspectFixed;
                changed = true;
            }
        }
    }
    if (changed)
        Recalculate();
    return changed;
}

void CLayout::ReleaseTileAspect(int tile)
{
    for (size_t i = 0; i < m_cells.size(); ++i) {
        if (m_cells[i] == tile)
            m_cellAspects[i] &= ~kAspectFixed;
    }
}

int CLayout::FirstCellOf(int tile) const
{
    const auto it = std::find(m_cells.begin(), m_cells.end(), tile);
    return it == m_cells.end() ? -1 : static_cast<int>(it - m_cells.begin());
}

int CLayout::GetTileCellAspect(int tile) const
{
    const int cell = FirstCellOf(tile);
    return cell < 0 ? 0 : m_cellAspects[static_cast<size_t>(cell)];
}

// Starts from the edge of the tile that faces the direction, so a spanning tile is left in one
// step. In the grid 1 1 2 / 1 1 3 / 4 5 6, right of tile 1 is 2 and down is 4; up wraps to 4 and
// left to 2. An unknown tile or direction gives the tile itself.
int CLayout::GetNeighbour(int tile, int direction) const
{
    const int first = FirstCellOf(tile);
    if (first < 0)
        return tile;
    const int firstRow = first / m_nColumns;
    const int firstColumn = first % m_nColumns;
    switch (direction) {
    case 0:
        return GetCell((firstRow + m_nRows - 1) % m_nRows, firstColumn);
    case 3:
        return GetCell(firstRow, (firstColumn + m_nColumns - 1) % m_nColumns);
    case 1: {
        int c = m_nColumns - 1;
        while (GetCell(firstRow, c) != tile)
            --c;
        return GetCell(firstRow, (c + 1) % m_nColumns);
    }
    case 2: {
        int r = m_nRows - 1;
        int c = 0;
        for (;; --r) {
            for (c = 0; c < m_nColumns && GetCell(r, c) != tile; ++c) {}
            if (c < m_nColumns)
                break;
        }
        return GetCell((r + 1) % m_nRows, c);
    }
    default:
        return tile;
    }
}

// Relies on tiles being numbered 1 to the tile count without holes. A point in the gap between
// tiles hits none.
int CLayout::HitTest(const POINT& point) const
{
    const int count = GetTileCount();
    for (int tile = 1; tile <= count; ++tile) {
        if (GetTileRect(tile).PtInRect(point))
            return tile;
    }
    return 0;
}

// Moves only the tile numbers, not the cell aspects, so it has to run before aspects are set by
// position.
void CLayout::MirrorColumns()
{
    for (int r = 0; r < m_nRows; ++r)
        std::reverse(m_cells.begin() + Index(r, 0), m_cells.begin() + Index(r, 0) + m_nColumns);
}

void CLayout::FlipRows()
{
    for (int top = 0, bottom = m_nRows - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(m_cells.begin() + Index(top, 0), m_cells.begin() + Index(top, 0) + m_nColumns,
                         m_cells.begin() + Index(bottom, 0));
}

// Hands out numbers in reading order of first appearance. The mirrored rows 2 1 1 / 3 1 1 / 6 5 4
// become 1 2 2 / 3 2 2 / 4 5 6, so the large tile is now 2.
void CLayout::RenumberTiles()
{
    std::map<int, int> renumbered;
    for (int& cell : m_cells) {
        const auto [it, added] = renumbered.try_emplace(cell, static_cast<int>(renumbered.size()) + 1);
        cell = it->second;
    }
    m_nTileCount = -1;
}

namespace {

// How a table row treats aspects: adaptive layouts follow the video, the others are fixed, with
// 16:9 marks in all cells, in the first row only, or in none, which leaves 4:3.
enum class Aspect { adaptive, hd16, hd16FirstRow, sd4x3 };

// A tile spanning columns c0–c1 and rows r0–r1, 1-based and inclusive.
struct Span {
    int c0, c1, r0, r1;
};

// The mask is both the transform, 0x100 for mirrored columns and 0x200 for flipped rows, and the
// bits added to the base code: 5 with 0x300 is registered as 0x305.
struct Variant {
    int mask;
    const char* className;
};

struct LayoutRow {
    int code;
    const char* className;
    int columns, rows;
    std::vector<Span> spans;
    Aspect aspect;
    std::vector<Variant> variants;
};

// Spanning tiles are numbered first, the single cells on from there in reading order.
std::vector<int> BuildCells(int columns, int rows, const std::vector<Span>& spans)
{
    // Zero marks a cell that no span has taken yet. A 3 by 3 grid with the span {1, 2, 1, 2} gives
    // 1 1 2 / 1 1 3 / 4 5 6.
    std::vector<int> cells(static_cast<size_t>(columns * rows), 0);
    int next = 1;
    for (const Span& s : spans) {
        for (int r = s.r0 - 1; r < s.r1; ++r) {
            for (int c = s.c0 - 1; c < s.c1; ++c)
                cells[static_cast<size_t>(r * columns + c)] = next;
        }
        ++next;
    }
    for (int& cell : cells) {
        if (cell == 0)
            cell = next++;
    }
    return cells;
}

const std::vector<LayoutRow>& LayoutTable()
{
    using A = Aspect;
    static const std::vector<LayoutRow> table = {
        {1, "C1x1", 1, 1, {}, A::adaptive, {}},
        {2, "C2x2", 2, 2, {}, A::adaptive, {}},
        {3, "C3x3", 3, 3, {}, A::adaptive, {}},
        {4, "C4x4", 4, 4, {}, A::adaptive, {}},
        {5, "C1p5", 3, 3, {{1, 2, 1, 2}}, A::adaptive, {{0x100, "C1p5X"}, {0x200, "C1p5Y"}, {0x300, "C1p5Z"}}},
        {6, "C1p7", 4, 4, {{1, 3, 1, 3}}, A::adaptive, {{0x100, "C1p7X"}, {0x200, "C1p7Y"}, {0x300, "C1p7Z"}}},
        {7, "C1p12", 4, 4, {{1, 2, 1, 2}}, A::adaptive, {{0x100, "C1p12X"}, {0x200, "C1p12Y"}, {0x300, "C1p12Z"}}},
        {8, "C1p12c", 4, 4, {{2, 3, 2, 3}}, A::adaptive, {}},
        {9, "C2p8", 4, 4, {{1, 2, 1, 2}, {3, 4, 1, 2}}, A::adaptive, {{0x200, "C2p8Y"}}},
        {10, "C4x3", 4, 3, {}, A::adaptive, {}},
        {11, "C1p8", 4, 3, {{1, 2, 1, 2}}, A::adaptive, {{0x100, "C1p8X"}, {0x200, "C1p8Y"}, {0x300, "C1p8Z"}}},
        {12, "C2p4", 4, 3, {{1, 2, 1, 2}, {3, 4, 1, 2}}, A::adaptive, {{0x200, "C2p4Y"}}},
        {13, "C5x4", 5, 4, {}, A::adaptive, {}},
        {14, "C1p11", 6, 6, {{1, 5, 1, 5}}, A::adaptive, {{0x100, "C1p11X"}, {0x200, "C1p11Y"}, {0x300, "C1p11Z"}}},
        {15, "CHD1x1", 1, 1, {}, A::hd16, {}},
        {16, "CHD2x2", 2, 2, {}, A::hd16FirstRow, {}},
        {17, "CHD1p4", 4, 4, {{1, 4, 1, 3}}, A::sd4x3, {{0x200, "CHD1p4Y"}}},
        {18, "CHD1p2", 2, 3, {{1, 2, 1, 2}}, A::hd16, {{0x200, "CHD1p2Y"}}},
        {19, "C5x5", 5, 5, {}, A::adaptive, {}},
        {20, "C6x5", 6, 5, {}, A::adaptive, {}},
        {21, "C1p9", 5, 5, {{1, 4, 1, 4}}, A::adaptive, {}},
        {22, "CHD1p2SD", 3, 2, {{1, 2, 1, 2}}, A::sd4x3, {}},
        {23, "CHD1p3SD", 4, 3, {{1, 3, 1, 3}}, A::sd4x3, {}},
        {24, "CHD1p4SD", 5, 4, {{1, 4, 1, 4}}, A::sd4x3, {}},
        {25, "CHD1p5SD", 6, 5, {{1, 5, 1, 5}}, A::sd4x3, {}},
        {26, "C1p11", 6, 6, {{1, 5, 1, 5}}, A::adaptive, {}},
        {27, "C1p13", 7, 7, {{1, 6, 1, 6}}, A::adaptive, {}},
        {28, "C1p15", 8, 8, {{1, 7, 1, 7}}, A::adaptive, {}},
        {29, "C4x3SD", 4, 3, {}, A::sd4x3, {}},
        {30, "C5x4SD", 5, 4, {}, A::sd4x3, {}},
        {31, "C6x5SD", 6, 5, {}, A::sd4x3, {}},
        {32, "C1p8SD", 4, 3, {{1, 2, 1, 2}}, A::sd4x3, {}},
        {33, "C1p11SD", 5, 4, {{1, 3, 1, 3}}, A::sd4x3, {}},
        {34, "C1p14SD", 6, 3, {{1, 2, 1, 2}}, A::sd4x3, {}},
        {36, "C1p23SD", 8, 4, {{1, 3, 1, 3}}, A::sd4x3, {}},
        {37, "C1p27SD", 9, 7, {{1, 6, 1, 6}}, A::sd4x3, {}},
        {38, "C1p31SD", 10, 8, {{1, 7, 1, 7}}, A::sd4x3, {}},
        {39, "CLayout", 2, 1, {}, A::adaptive, {}},
        {40, "CLayout", 3, 2, {}, A::adaptive, {}},
        {41, "CLayout", 4, 2, {}, A::adaptive, {}},
        {42, "CLayout", 5, 3, {}, A::adaptive, {}},
        {43, "CLayout", 6, 3, {}, A::adaptive, {}},
        {44, "CLayout", 6, 4, {}, A::adaptive, {}},
        {45, "CLayout", 8, 4, {}, A::adaptive, {}},
        {46, "CLayout", 8, 5, {}, A::adaptive, {}},
        {47, "CLayout", 11, 5, {}, A::adaptive, {}},
        {48, "C1p24SD", 8, 5, {{1, 4, 1, 4}}, A::adaptive, {}},
        {49, "C1p35SD", 10, 6, {{1, 5, 1, 5}}, A::adaptive, {}},
        {50, "C1p39SD", 11, 5, {{1, 4, 1, 4}}, A::adaptive, {}},
        {51, "C1p41SD", 11, 7, {{1, 6, 1, 6}}, A::adaptive, {}},
        {52, "C1p53SD", 13, 6, {{1, 5, 1, 5}}, A::adaptive, {}},
        {53, "C1p55SD", 13, 8, {{1, 7, 1, 7}}, A::adaptive, {}},
        {54, "C1p69SD", 15, 7, {{1, 6, 1, 6}}, A::adaptive, {}},
        {55, "C1p87SD", 17, 8, {{1, 7, 1, 7}}, A::adaptive, {}},
    };
    return table;
}

std::unique_ptr<CLayout> MakeLayout(const LayoutRow& row, int mask, const char* className)
{
    auto layout =
        std::make_unique<CLayout>(row.columns, row.rows, BuildCells(row.columns, row.rows, row.spans), className);
    if (mask & 0x100)
        layout->MirrorColumns();
    if (mask & 0x200)
        layout->FlipRows();
    if (mask)
        layout->RenumberTiles();
    if (row.aspect == Aspect::adaptive)
        return layout;
    if (row.aspect != Aspect::sd4x3) {
        // One marked row is enough for the whole grid, since a marked code wins in its column.
        const int rows = row.aspect == Aspect::hd16FirstRow ? 1 : row.rows;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < row.columns; ++c)
                layout->SetCellAspect(r, c, kAspect16x9 | kAspectFixed);
        }
    }
    // The units have to be computed before the layout is fixed, because a fixed one no longer
    // computes them.
    layout->ComputeColumnUnits();
    layout->SetFixed(true);
    return layout;
}

} // namespace

CViewLayout::CViewLayout()
{
    CTraceScope scope(u"CViewLayout::CViewLayout");
    // The empty layout of code 0 gives the current pointer a target from the start, so callers get
    // no null before the first SetLayout.
    m_layouts[0] = std::make_unique<CLayout>(0, 0);
    for (const LayoutRow& row : LayoutTable()) {
        m_layouts[row.code] = MakeLayout(row, 0, row.className);
        for (const Variant& v : row.variants)
            m_layouts[row.code | v.mask] = MakeLayout(row, v.mask, v.className);
    }
    m_pCurrent = m_layouts[0].get();
}

CViewLayout::~CViewLayout()
{
    CTraceScope scope(u"CViewLayout::~CViewLayout");
    m_layouts.clear();
}

CLayout* CViewLayout::GetLayout(int code) const
{
    const auto it = m_layouts.find(code);
    return it == m_layouts.end() ? nullptr : it->second.get();
}

std::vector<int> CViewLayout::GetCodes() const
{
    std::vector<int> codes;
    for (const auto& entry : m_layouts)
        codes.push_back(entry.first);
    return codes;
}

bool CViewLayout::SetLayout(int code, const CRect& bounds)
{
    CLayout* layout = GetLayout(code);
    if (!layout)
        return true;
    const bool switched = layout != m_pCurrent;
    if (switched) {
        m_pCurrent = layout;
        layout->SetTitleBandHeight(m_nTitleBand);
        // A view's hold on the column widths ends with the switch; the units must be computed
        // after the flag is cleared, or the call does nothing.
        if (layout->IsViewFixed()) {
            layout->SetViewFixed(false);
            layout->ComputeColumnUnits();
        }
    }
    const bool moved = layout->SetBounds(bounds);
    // Returning to a layout with the same bounds could otherwise keep rectangles from before its
    // aspects changed.
    if (switched && !moved)
        layout->Recalculate();
    return switched || moved;
}
