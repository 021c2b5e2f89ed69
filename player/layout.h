// Tile layouts: a grid of equal rows whose column widths follow the aspect ratio of the video in
// them, and the registry of every layout by its layout code.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "common/objecttracker.h"
#include "platform/ui/atltypes.h"
#include "view/sdkview.h"

// Aspect codes of a cell (kAspect4x3, kAspect16x9) give its width in units: 12 or 16 for a
// height of 9. A code that was imposed (by a view, a fixed layout or the tile's video) wins in its column.
constexpr int kAspectFixed = 0x80;

class CLayout : public CObjectTracker {
public:
    // Without cells the grid is numbered 1 to rows × columns in reading order; cells, when given,
    // hold rows × columns tile numbers in reading order.
    CLayout(int columns, int rows, std::vector<int> cells = {}, const char* className = "CLayout");
    CLayout(const CLayout&) = delete;
    CLayout& operator=(const CLayout&) = delete;

    // The layout object's type name ("C1p5X", "CHD2x2", ...).
    const char* GetClassName() const { return m_className; }

    int GetTileCount() const;
    // The rectangle of the last re-layout; all zero for numbers outside 1 to rows × columns.
    CRect GetTileRect(int tile) const;
    // True, and a re-layout, when the layout is dirty or the rectangle differs from the stored one.
    bool SetBounds(const CRect& bounds);
    const CRect& GetBounds() const { return m_bounds; }
    void Recalculate();
    void ComputeColumnUnits();
    // tile → 0, 12 or 16. True when a re-layout was done.
    bool ApplyTileAspects(const std::map<int, int>& aspects);
    // Drops the fixed mark from every cell of the tile; the next re-layout shows it.
    void ReleaseTileAspect(int tile);
    // Direction 0 up, 1 right, 2 down, 3 left; wraps around inside the grid.
    int GetNeighbour(int tile, int direction) const;
    // The tile under the point or 0.
    int HitTest(const POINT& point) const;

    // The variant transforms; the registry applies them while it builds its table.
    void MirrorColumns();
    void FlipRows();
    void RenumberTiles();

    int GetColumns() const { return m_nColumns; }
    int GetRows() const { return m_nRows; }
    // The tile of cell (row, column), both from 0.
    int GetCell(int row, int column) const { return m_cells[Index(row, column)]; }
    const std::vector<int>& GetCells() const { return m_cells; }
    // The aspect code of the first cell of the tile in reading order, or 0 outside the grid.
    int GetTileCellAspect(int tile) const;
    const std::vector<int>& GetCellAspects() const { return m_cellAspects; }
    void SetCellAspect(int row, int column, int code) { m_cellAspects[Index(row, column)] = code; }
    const std::vector<int>& GetColumnUnits() const { return m_columnUnits; }

    int GetTitleBandHeight() const { return m_nTitleBand; }
    // A different height marks the layout for re-layout.
    void SetTitleBandHeight(int height);
    bool IsFixed() const { return m_bFixed; }
    void SetFixed(bool fixed) { m_bFixed = fixed; }
    bool IsViewFixed() const { return m_bViewFixed; }
    void SetViewFixed(bool fixed) { m_bViewFixed = fixed; }
    bool IsDirty() const { return m_bDirty; }

private:
    int Index(int row, int column) const { return row * m_nColumns + column; }
    int FirstCellOf(int tile) const;

    const char* m_className;
    int m_nColumns;
    int m_nRows;
    std::vector<int> m_cells;
    std::vector<int> m_cellAspects;
    std::vector<int> m_columnUnits;
    std::vector<CRect> m_tileRects;
    mutable int m_nTileCount = -1;
    CRect m_bounds;
    int m_nTitleBand = 0;
    bool m_bFixed = false;
    bool m_bViewFixed = false;
    bool m_bDirty = false;
};

class CViewLayout : public CObjectTracker {
public:
    CViewLayout();
    ~CViewLayout();
    CViewLayout(const CViewLayout&) = delete;
    CViewLayout& operator=(const CViewLayout&) = delete;

    // Whether anything changed; a code without a layout keeps the current one and gives true.
    bool SetLayout(int code, const CRect& bounds);
    bool SetBounds(const CRect& bounds) { return m_pCurrent->SetBounds(bounds); }

    CLayout* GetCurrentLayout() const { return m_pCurrent; }
    // The layout of a code, or null when the code has none.
    CLayout* GetLayout(int code) const;
    // The codes that have a layout, in order.
    std::vector<int> GetCodes() const;

    int GetTitleBandHeight() const { return m_nTitleBand; }
    // Taken by every layout when it becomes current.
    void SetTitleBandHeight(int height) { m_nTitleBand = height; }

private:
    std::map<int, std::unique_ptr<CLayout>> m_layouts;
    CLayout* m_pCurrent = nullptr;
    int m_nTitleBand = 0;
};
