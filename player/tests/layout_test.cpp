// Tile layouts: the grid of every layout code, the rectangles it gives in players of several
// sizes, the aspect codes that reshape it, and moving and hit-testing inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "player/layout.h"

namespace {

// Checks the tile layouts against tables of expected values and against geometric rules that hold
// for whatever code is laid out. The tests get their layouts from a CViewLayout registry, which
// hands out its own objects: a layout keeps its bounds, title band and aspects between calls, so
// tests build a fresh registry instead of sharing one. Grid tests read the cells without laying
// anything out, while rectangle tests must set bounds first. Cells are addressed by row and column
// from 0, tiles by number from 1.
struct GridCase {
    // The low byte names the base layout, 0x100 mirrors its columns and 0x200 flips its rows, so
    // 0x305 is code 5 turned both ways.
    int code;
    const char* className;
    int columns, rows, tiles;
    // Cell extent of tile 1, 1-based and inclusive; all 0 for plain grids.
    int c0, c1, r0, r1;
    bool fixed;
};

// Every code of the registry.
const GridCase kGrids[] = {
    {0, "CLayout", 0, 0, 0, 0, 0, 0, 0, false},     {1, "C1x1", 1, 1, 1, 0, 0, 0, 0, false},
    {2, "C2x2", 2, 2, 4, 0, 0, 0, 0, false},        {3, "C3x3", 3, 3, 9, 0, 0, 0, 0, false},
    {4, "C4x4", 4, 4, 16, 0, 0, 0, 0, false},       {5, "C1p5", 3, 3, 6, 1, 2, 1, 2, false},
    {0x105, "C1p5X", 3, 3, 6, 1, 1, 1, 1, false},   {0x205, "C1p5Y", 3, 3, 6, 1, 1, 1, 1, false},
    {0x305, "C1p5Z", 3, 3, 6, 1, 1, 1, 1, false},   {6, "C1p7", 4, 4, 8, 1, 3, 1, 3, false},
    {0x106, "C1p7X", 4, 4, 8, 1, 1, 1, 1, false},   {0x206, "C1p7Y", 4, 4, 8, 1, 1, 1, 1, false},
    {0x306, "C1p7Z", 4, 4, 8, 1, 1, 1, 1, false},   {7, "C1p12", 4, 4, 13, 1, 2, 1, 2, false},
    {0x107, "C1p12X", 4, 4, 13, 1, 1, 1, 1, false}, {0x207, "C1p12Y", 4, 4, 13, 1, 1, 1, 1, false},
    {0x307, "C1p12Z", 4, 4, 13, 1, 1, 1, 1, false}, {8, "C1p12c", 4, 4, 13, 2, 3, 2, 3, false},
    {9, "C2p8", 4, 4, 10, 1, 2, 1, 2, false},       {0x209, "C2p8Y", 4, 4, 10, 1, 1, 1, 1, false},
    {10, "C4x3", 4, 3, 12, 0, 0, 0, 0, false},      {11, "C1p8", 4, 3, 9, 1, 2, 1, 2, false},
    {0x10b, "C1p8X", 4, 3, 9, 1, 1, 1, 1, false},   {0x20b, "C1p8Y", 4, 3, 9, 1, 1, 1, 1, false},
    {0x30b, "C1p8Z", 4, 3, 9, 1, 1, 1, 1, false},   {12, "C2p4", 4, 3, 6, 1, 2, 1, 2, false},
    {0x20c, "C2p4Y", 4, 3, 6, 1, 1, 1, 1, false},   {13, "C5x4", 5, 4, 20, 0, 0, 0, 0, false},
    {14, "C1p11", 6, 6, 12, 1, 5, 1, 5, false},     {0x10e, "C1p11X", 6, 6, 12, 1, 1, 1, 1, false},
    {0x20e, "C1p11Y", 6, 6, 12, 1, 1, 1, 1, false}, {0x30e, "C1p11Z", 6, 6, 12, 1, 1, 1, 1, false},
    {15, "CHD1x1", 1, 1, 1, 0, 0, 0, 0, true},      {16, "CHD2x2", 2, 2, 4, 0, 0, 0, 0, true},
    {17, "CHD1p4", 4, 4, 5, 1, 4, 1, 3, true},      {0x211, "CHD1p4Y", 4, 4, 5, 1, 1, 1, 1, true},
    {18, "CHD1p2", 2, 3, 3, 1, 2, 1, 2, true},      {0x212, "CHD1p2Y", 2, 3, 3, 1, 1, 1, 1, true},
    {19, "C5x5", 5, 5, 25, 0, 0, 0, 0, false},      {20, "C6x5", 6, 5, 30, 0, 0, 0, 0, false},
    {21, "C1p9", 5, 5, 10, 1, 4, 1, 4, false},      {22, "CHD1p2SD", 3, 2, 3, 1, 2, 1, 2, true},
    {23, "CHD1p3SD", 4, 3, 4, 1, 3, 1, 3, true},    {24, "CHD1p4SD", 5, 4, 5, 1, 4, 1, 4, true},
    {25, "CHD1p5SD", 6, 5, 6, 1, 5, 1, 5, true},    {26, "C1p11", 6, 6, 12, 1, 5, 1, 5, false},
    {27, "C1p13", 7, 7, 14, 1, 6, 1, 6, false},     {28, "C1p15", 8, 8, 16, 1, 7, 1, 7, false},
    {29, "C4x3SD", 4, 3, 12, 0, 0, 0, 0, true},     {30, "C5x4SD", 5, 4, 20, 0, 0, 0, 0, true},
    {31, "C6x5SD", 6, 5, 30, 0, 0, 0, 0, true},     {32, "C1p8SD", 4, 3, 9, 1, 2, 1, 2, true},
    {33, "C1p11SD", 5, 4, 12, 1, 3, 1, 3, true},    {34, "C1p14SD", 6, 3, 15, 1, 2, 1, 2, true},
    {36, "C1p23SD", 8, 4, 24, 1, 3, 1, 3, true},    {37, "C1p27SD", 9, 7, 28, 1, 6, 1, 6, true},
    {38, "C1p31SD", 10, 8, 32, 1, 7, 1, 7, true},   {39, "CLayout", 2, 1, 2, 0, 0, 0, 0, false},
    {40, "CLayout", 3, 2, 6, 0, 0, 0, 0, false},    {41, "CLayout", 4, 2, 8, 0, 0, 0, 0, false},
    {42, "CLayout", 5, 3, 15, 0, 0, 0, 0, false},   {43, "CLayout", 6, 3, 18, 0, 0, 0, 0, false},
    {44, "CLayout", 6, 4, 24, 0, 0, 0, 0, false},   {45, "CLayout", 8, 4, 32, 0, 0, 0, 0, false},
    {46, "CLayout", 8, 5, 40, 0, 0, 0, 0, false},   {47, "CLayout", 11, 5, 55, 0, 0, 0, 0, false},
    {48, "C1p24SD", 8, 5, 25, 1, 4, 1, 4, false},   {49, "C1p35SD", 10, 6, 36, 1, 5, 1, 5, false},
    {50, "C1p39SD", 11, 5, 40, 1, 4, 1, 4, false},  {51, "C1p41SD", 11, 7, 42, 1, 6, 1, 6, false},
    {52, "C1p53SD", 13, 6, 54, 1, 5, 1, 5, false},  {53, "C1p55SD", 13, 8, 56, 1, 7, 1, 7, false},
    {54, "C1p69SD", 15, 7, 70, 1, 6, 1, 6, false},  {55, "C1p87SD", 17, 8, 88, 1, 7, 1, 7, false},
};

// The cells of tile 1 as an extent, or all 0 when it covers one cell of a plain grid.
std::vector<int> ExtentOfTile1(const CLayout& layout)
{
    // The limits start inside out, so the first cell found replaces all four.
    int c0 = 1000, c1 = -1, r0 = 1000, r1 = -1;
    int cells = 0;
    for (int r = 0; r < layout.GetRows(); ++r) {
        for (int c = 0; c < layout.GetColumns(); ++c) {
            if (layout.GetCell(r, c) == 1) {
                // GetCell counts from 0 and the table from 1, hence the + 1 on each index.
                c0 = std::min(c0, c + 1), c1 = std::max(c1, c + 1);
                r0 = std::min(r0, r + 1), r1 = std::max(r1, r + 1);
                ++cells;
            }
        }
    }
    // Code 0 has no rows or columns, so the loops find nothing and the starting limits must not
    // escape.
    if (cells == 0)
        return {0, 0, 0, 0};
    // The count equals the area of the extent only when the tile fills it: three cells in an L
    // span 2 by 2 and give 3 against 4.
    EXPECT_EQ(cells, (c1 - c0 + 1) * (r1 - r0 + 1)) << "tile 1 is not a rectangle of cells";
    return {c0, c1, r0, r1};
}

TEST(ViewLayout, EveryCodeHasItsGridAndNoOtherCodeHasOne)
{
    CViewLayout registry;
    std::set<int> listed;
    for (const GridCase& g : kGrids) {
        SCOPED_TRACE(g.code);
        listed.insert(g.code);
        const CLayout* layout = registry.GetLayout(g.code);
        // Fatal, since the checks below dereference the pointer.
        ASSERT_NE(layout, nullptr);
        EXPECT_STREQ(layout->GetClassName(), g.className);
        EXPECT_EQ(layout->GetColumns(), g.columns);
        EXPECT_EQ(layout->GetRows(), g.rows);
        EXPECT_EQ(layout->GetTileCount(), g.tiles);
        EXPECT_EQ(layout->IsFixed(), g.fixed);
        // A plain grid has zeros in the table although its tile 1 covers the top-left cell, so 1,
        // 1, 1, 1 is expected instead. Code 0 has no tiles and keeps its zeros.
        const bool plain = g.c0 == 0 && g.tiles > 0;
        const std::vector<int> want = plain ? std::vector<int>{1, 1, 1, 1} : std::vector<int>{g.c0, g.c1, g.r0, g.r1};
        EXPECT_EQ(ExtentOfTile1(*layout), want);
        // Variants number their tiles in the reading order of their top-left cells.
        int highest = 0;
        // Base layouts are left out by the empty list, as they may number otherwise: code 8 starts
        // its first row with tile 2.
        for (int tile : (g.code & 0x300) ? layout->GetCells() : std::vector<int>{}) {
            // Reading row by row, a number not seen before may only be one above the highest so
            // far. In 0x105 the cells 1, 2, 2, 3, 2, 2, 4, 5, 6 raise it one step at a time.
            EXPECT_LE(tile, highest + 1);
            highest = std::max(highest, tile);
        }
    }
    // A code listed twice would shrink the set. The 74 are codes 0 to 55 without 35, which makes
    // 55, and 19 variants.
    EXPECT_EQ(listed.size(), 74u);
    // A set iterates in ascending order, so GetCodes must return its codes sorted as well.
    EXPECT_EQ(registry.GetCodes(), std::vector<int>(listed.begin(), listed.end()));
    EXPECT_EQ(registry.GetLayout(35), nullptr);
    EXPECT_EQ(registry.GetLayout(0x405), nullptr);
}

TEST(ViewLayout, VariantsMirrorAndFlipTheirBaseAndNumberAnew)
{
    CViewLayout registry;
    // Cells are listed row by row. In 0x105 the large tile is number 2, because mirroring puts a
    // small tile in the top-left cell, where the numbering begins.
    const std::map<int, std::vector<int>> expected = {
        {0x105, {1, 2, 2, 3, 2, 2, 4, 5, 6}},
        {0x205, {1, 2, 3, 4, 4, 5, 4, 4, 6}},
        {0x305, {1, 2, 3, 4, 5, 5, 6, 5, 5}},
        {8, {2, 3, 4, 5, 6, 1, 1, 7, 8, 1, 1, 9, 10, 11, 12, 13}},
    };
    for (const auto& [code, cells] : expected)
        EXPECT_EQ(registry.GetLayout(code)->GetCells(), cells) << code;

    // Every variant holds the same tiles as its base at the mirrored or flipped cells.
    for (int code : registry.GetCodes()) {
        const int mask = code & 0x300;
        if (mask == 0)
            continue;
        SCOPED_TRACE(code);
        const CLayout& base = *registry.GetLayout(code & 0xFF);
        const CLayout& variant = *registry.GetLayout(code);
        std::map<int, int> baseOf;
        for (int r = 0; r < base.GetRows(); ++r) {
            for (int c = 0; c < base.GetColumns(); ++c) {
                // Where the base cell lands in the variant: for 0x305 on a 3 by 3 grid, cell 0,0
                // lands on 2,2, and cell 0,1 on 2,1.
                const int vr = (mask & 0x200) ? base.GetRows() - 1 - r : r;
                const int vc = (mask & 0x100) ? base.GetColumns() - 1 - c : c;
                // The first cell of a variant tile records which base tile it came from.
                // try_emplace leaves an existing entry alone, so later cells of that tile are
                // compared with the first.
                const auto [it, added] = baseOf.try_emplace(variant.GetCell(vr, vc), base.GetCell(r, c));
                EXPECT_EQ(it->second, base.GetCell(r, c)) << "cell " << r << "," << c;
            }
        }
        // The comparison above catches two base tiles merged into one variant tile; this count
        // catches one base tile split into several, which would add entries.
        EXPECT_EQ(baseOf.size(), static_cast<size_t>(base.GetTileCount()));
        EXPECT_EQ(variant.IsFixed(), base.IsFixed());
    }
}

TEST(ViewLayout, TheLargestLayoutNumbersItsBottomRowOn)
{
    CViewLayout registry;
    const CLayout& layout = *registry.GetLayout(53);
    ASSERT_EQ(layout.GetTileCount(), 56);
    // Row 7 is the last of 8, and its 13 single cells end the numbering: 44 + 12 = 56.
    for (int c = 0; c < 13; ++c)
        EXPECT_EQ(layout.GetCell(7, c), 44 + c);
}

// Wide, tall and tiny players, two of them away from the origin and one at a negative left, so
// that a layout which ignores the offset of its bounds fails.
const CRect kSizes[] = {
    {0, 0, 1000, 800}, {0, 0, 1920, 1080},   {10, 20, 650, 500},
    {0, 0, 300, 1000}, {-40, 30, 1240, 510}, {0, 0, 180, 120},
};

// What every layout must give in every size: each tile covers its cells with 2 pixels between
// neighbours and a margin of 2, the grid is centred, and it fills the player in one direction.
TEST(ViewLayout, EveryLayoutFitsItsTilesIntoEveryPlayerSize)
{
    CViewLayout registry;
    for (int band : {0, 18}) {
        registry.SetTitleBandHeight(band);
        for (const CRect& bounds : kSizes) {
            for (int code : registry.GetCodes()) {
                // Code 0 has no tiles, so the box around them would stay inside out.
                if (code == 0)
                    continue;
                SCOPED_TRACE(std::to_string(code) + " in " + std::to_string(bounds.Width()) + "x" +
                             std::to_string(bounds.Height()) + " band " + std::to_string(band));
                registry.SetLayout(code, bounds);
                const CLayout& layout = *registry.GetCurrentLayout();
                // The current layout is the registry's own object, not a copy, so changes made
                // through either pointer are seen through both.
                ASSERT_EQ(&layout, registry.GetLayout(code));
                ASSERT_EQ(layout.GetTitleBandHeight(), band);
                // Too small for the margins and title bands: the empty-tiles case below.
                if ((band + 2) * layout.GetRows() + 2 > bounds.Height())
                    continue;
                // Starts inside out so that the first tile sets all four sides.
                CRect box(100000, 100000, -100000, -100000);
                for (int tile = 1; tile <= layout.GetTileCount(); ++tile) {
                    const CRect rect = layout.GetTileRect(tile);
                    ASSERT_FALSE(rect.IsRectNull()) << tile;
                    box = CRect(std::min(box.left, rect.left), std::min(box.top, rect.top),
                                std::max(box.right, rect.right), std::max(box.bottom, rect.bottom));
                }
                // A number past the last tile yields a null rectangle.
                EXPECT_TRUE(layout.GetTileRect(layout.GetTileCount() + 1).IsRectNull());
                // The tiles stop 2 pixels short of the grid's edge, so the box grows by that
                // margin to become the whole grid.
                box.InflateRect(2, 2);
                EXPECT_GE(box.left, bounds.left);
                EXPECT_GE(box.top, bounds.top);
                EXPECT_LE(box.right, bounds.right);
                EXPECT_LE(box.bottom, bounds.bottom);
                const int spareX = bounds.Width() - box.Width();
                const int spareY = bounds.Height() - box.Height();
                // Centring halves the spare pixels and rounds down, so an odd one goes to the
                // right, or to the bottom in the check below.
                EXPECT_EQ(box.left - bounds.left, spareX / 2);
                EXPECT_EQ(box.top - bounds.top, spareY / 2);
                // Cutting sizes to whole pixels loses less than one per column or row, so the
                // direction that limits the size keeps at most that many spare. Three columns in a
                // width of 1000 become 330 each instead of 330.67, which leaves 2.
                EXPECT_TRUE(spareX <= layout.GetColumns() || spareY <= layout.GetRows()) << spareX << " " << spareY;

                // A row's pitch is its height plus the gap of 2, and the top margin is the 2 taken
                // off: a grid 752 high with 3 rows gives 750 / 3 = 250, a tile height of 248.
                const int rowPitch = (box.Height() - 2) / layout.GetRows();
                // Holds only if the division left no remainder, that is, if the rows are equally
                // high.
                EXPECT_EQ(rowPitch * layout.GetRows() + 2, box.Height());
                for (int r = 0; r < layout.GetRows(); ++r) {
                    for (int c = 0; c < layout.GetColumns(); ++c) {
                        const int tile = layout.GetCell(r, c);
                        const CRect rect = layout.GetTileRect(tile);
                        // The tile's rows are the rows of the grid it covers.
                        int top = r, bottom = r;
                        // Walks up and then down from this cell to the first and last row of its
                        // tile, so a tile spanning rows is checked from each of its cells.
                        while (top > 0 && layout.GetCell(top - 1, c) == tile)
                            --top;
                        while (bottom + 1 < layout.GetRows() && layout.GetCell(bottom + 1, c) == tile)
                            ++bottom;
                        EXPECT_EQ(rect.top, box.top + 2 + top * rowPitch);
                        // No 2 is added here, because the pitch already ends with the gap. With
                        // the box at 24 and a pitch of 250, row 0 runs from 26 to 274.
                        EXPECT_EQ(rect.bottom, box.top + (bottom + 1) * rowPitch);
                        if (c == 0) {
                            EXPECT_EQ(rect.left, box.left + 2);
                        }
                        if (c + 1 == layout.GetColumns()) {
                            EXPECT_EQ(rect.right, box.right - 2);
                        } else if (layout.GetCell(r, c + 1) != tile) {
                            // Columns can differ in width, so there is no common pitch to compare
                            // with; the gap to the next tile is checked instead.
                            EXPECT_EQ(layout.GetTileRect(layout.GetCell(r, c + 1)).left, rect.right + 2);
                        }
                    }
                }
                // Fixed layouts can have 16:9 cells, so the 4:3 rule is applied to the others.
                if (!layout.IsFixed()) {
                    // Unreshaped cells are 4:3: 12 units wide for 9 of video height.
                    const double unit = (rowPitch - 2 - band) / 9.0;
                    for (int tile = 1; tile <= layout.GetTileCount(); ++tile) {
                        const CRect rect = layout.GetTileRect(tile);
                        // Estimates how many columns the tile spans. A width of 662 at a unit of
                        // 27.56 gives 664 / 332 = 2. The floor of 1 keeps the divisor positive.
                        const int spanned = (rect.Width() + 2) / std::max(1, static_cast<int>(12 * unit) + 2);
                        // Whole-pixel columns fall a little short of the exact width, so the
                        // tolerance grows with the number of columns spanned.
                        EXPECT_NEAR(rect.Width() + 2, spanned * (12 * unit + 2), 2 * spanned) << tile;
                    }
                }
            }
        }
    }
}

TEST(ViewLayout, MirroredLayoutsGiveTheMirroredRectangles)
{
    CViewLayout registry;
    for (int code : registry.GetCodes()) {
        if ((code & 0x100) == 0)
            continue;
        SCOPED_TRACE(code);
        const CRect bounds(0, 0, 1280, 720);
        // Only the mirror bit is removed, so 0x305 is compared with 0x205, which is flipped the
        // same way, and the rows line up.
        CLayout& base = *registry.GetLayout(code & ~0x100);
        CLayout& mirrored = *registry.GetLayout(code);
        // Bounds go straight to the two layouts, as neither has to be the registry's current one.
        base.SetBounds(bounds);
        mirrored.SetBounds(bounds);
        // The grid is the same box; each tile's rectangle reflects about its middle.
        int edges = 0;
        for (int r = 0; r < base.GetRows(); ++r)
            edges = std::max(edges, base.GetTileRect(base.GetCell(r, base.GetColumns() - 1)).right);
        // The sum of the grid's outer edges is the mirror constant: x maps to edges - x. For three
        // columns in 1280 by 720 the edges are 164 and 1116, which sum to 1280, so a tile from 164
        // to 480 maps to 800 to 1116.
        edges += base.GetTileRect(base.GetCell(0, 0)).left;
        for (int r = 0; r < base.GetRows(); ++r) {
            for (int c = 0; c < base.GetColumns(); ++c) {
                const CRect a = base.GetTileRect(base.GetCell(r, c));
                const CRect b = mirrored.GetTileRect(mirrored.GetCell(r, base.GetColumns() - 1 - c));
                // Reflection swaps the sides: the old right edge becomes the new left one.
                EXPECT_EQ(CRect(edges - a.right, a.top, edges - a.left, a.bottom), b) << r << "," << c;
            }
        }
    }
}

struct RectCase {
    int code;
    CRect bounds;
    int band;
    // In tile order, so entry 0 is tile 1.
    std::vector<CRect> tiles;
};

// Worked by hand from the rules: unit = min((h − (t + 2)·rows − 2) / 9·rows, (w − 2·columns − 2) / Σu).
const RectCase kRects[] = {
    {2, {0, 0, 1000, 800}, 0, {{2, 27, 499, 399}, {501, 27, 998, 399}, {2, 401, 499, 773}, {501, 401, 998, 773}}},
    {2, {0, 0, 1000, 800}, 18, {{2, 9, 499, 399}, {501, 9, 998, 399}, {2, 401, 499, 791}, {501, 401, 998, 791}}},
    // 3×3 in 1000×800: unit = min(792 / 27, 992 / 36) = 27.56: columns 330, rows 248; the grid is
    // 998 × 752, so left0 = 1 and top0 = 24.
    {0x105,
     {0, 0, 1000, 800},
     0,
     {{3, 26, 333, 274},
      {335, 26, 997, 524},
      {3, 276, 333, 524},
      {3, 526, 333, 774},
      {335, 526, 665, 774},
      {667, 526, 997, 774}}},
    // One 16:9 cell in 1920×1080: unit = min(1076 / 9, 1916 / 16) = 119.56; 1912 × 1076, grid 1916 wide.
    {15, {0, 0, 1920, 1080}, 0, {{4, 2, 1916, 1078}}},
    // Two 16-unit columns: unit = min(1074 / 18, 1914 / 32) = 59.67; 954 × 537, grid 1914 wide.
    {16, {0, 0, 1920, 1080}, 0, {{5, 2, 959, 539}, {961, 2, 1915, 539}, {5, 541, 959, 1078}, {961, 541, 1915, 1078}}},
};

// The first case, 2 by 2 in 1000 by 800, gives unit = min(794 / 18, 994 / 24) = 41.42, hence tiles
// of 497 by 372. The grid is 750 high, so it starts at 25 and its first tile at 27. A title band
// of 18 adds to the height of each tile and leaves the width alone, since the width sets the unit
// in both cases.
TEST(ViewLayout, RectanglesOfWorkedCases)
{
    for (const RectCase& k : kRects) {
        SCOPED_TRACE(k.code);
        // A registry for each case, so that neither the bounds nor the band of the case before
        // remain in a layout.
        CViewLayout registry;
        registry.SetTitleBandHeight(k.band);
        EXPECT_TRUE(registry.SetLayout(k.code, k.bounds));
        const CLayout& layout = *registry.GetCurrentLayout();
        ASSERT_EQ(static_cast<size_t>(layout.GetTileCount()), k.tiles.size());
        for (size_t i = 0; i < k.tiles.size(); ++i)
            EXPECT_EQ(layout.GetTileRect(static_cast<int>(i) + 1), k.tiles[i]) << "tile " << i + 1;
    }
}

TEST(ViewLayout, BoundsWithNoRoomGiveEmptyTilesNeverInsideOutOnes)
{
    CViewLayout registry;
    // Too small both ways, empty, inside out, and wide but with no height for even one row.
    for (const CRect& bounds : {CRect(0, 0, 10, 10), CRect(0, 0, 0, 0), CRect(5, 5, 1, 1), CRect(0, 0, 4000, 3)}) {
        for (int code : registry.GetCodes()) {
            registry.SetLayout(code, bounds);
            const CLayout& layout = *registry.GetCurrentLayout();
            for (int tile = 1; tile <= layout.GetTileCount(); ++tile) {
                const CRect rect = layout.GetTileRect(tile);
                EXPECT_GE(rect.Width(), 0) << code << " tile " << tile;
                EXPECT_GE(rect.Height(), 0) << code << " tile " << tile;
            }
        }
    }
}

TEST(ViewLayout, SettingTheSameBoundsAgainChangesNothing)
{
    CViewLayout registry;
    const CRect bounds(0, 0, 800, 600);
    EXPECT_TRUE(registry.SetLayout(2, bounds));
    // The result tells whether a layout was computed, so a caller can skip moving its windows on
    // false.
    EXPECT_FALSE(registry.SetLayout(2, bounds));
    EXPECT_FALSE(registry.SetBounds(bounds));
    // One pixel more in height is enough to count as new bounds.
    EXPECT_TRUE(registry.SetBounds(CRect(0, 0, 800, 601)));
    // A changed title band makes the layout dirty: the same bounds lay it out again.
    registry.GetCurrentLayout()->SetTitleBandHeight(18);
    // The setter only marks the layout; its rectangles are computed again by the SetBounds that
    // follows, which also clears the mark.
    EXPECT_TRUE(registry.GetCurrentLayout()->IsDirty());
    EXPECT_TRUE(registry.SetBounds(CRect(0, 0, 800, 601)));
    EXPECT_FALSE(registry.GetCurrentLayout()->IsDirty());
}

TEST(ViewLayout, ACodeWithoutALayoutKeepsTheCurrentOne)
{
    CViewLayout registry;
    const CRect bounds(0, 0, 800, 600);
    registry.SetLayout(3, bounds);
    // Copied by value, since the layout stays current and could change in place.
    const CRect before = registry.GetCurrentLayout()->GetTileRect(9);
    for (int code : {35, 0x405, 0x105 + 0x400, 200, -1}) {
        // SetLayout returns true here although the code has no layout. The new bounds are ignored
        // along with the code: tile 9 keeps its place in 800 by 600.
        EXPECT_TRUE(registry.SetLayout(code, CRect(0, 0, 100, 100))) << code;
        EXPECT_EQ(registry.GetCurrentLayout(), registry.GetLayout(3));
        EXPECT_EQ(registry.GetCurrentLayout()->GetTileRect(9), before);
    }
}

TEST(ViewLayout, SwitchingBackLaysOutAgainAndDropsTheViewsFixedAspects)
{
    CViewLayout registry;
    const CRect bounds(0, 0, 1000, 800);
    registry.SetLayout(2, bounds);
    CLayout& quad = *registry.GetCurrentLayout();
    // Makes column 1 16 units wide, a shape that can be told from the default of 12 after the
    // switch.
    quad.ApplyTileAspects({{1, 16}});
    quad.SetViewFixed(true);
    registry.SetLayout(3, bounds);
    // Units of a view-fixed layout stay as they were until it is selected again.
    EXPECT_EQ(quad.GetColumnUnits(), (std::vector<int>{16, 12}));
    // Code 3 is current at this point; the quad shows the new band once it is selected again.
    registry.SetTitleBandHeight(18);
    EXPECT_TRUE(registry.SetLayout(2, bounds));
    EXPECT_FALSE(quad.IsViewFixed());
    EXPECT_EQ(quad.GetTitleBandHeight(), 18);
    // The title band took effect although the bounds stayed the same.
    EXPECT_EQ(quad.GetTileRect(1).Height() - 18, quad.GetTileRect(1).Width() * 9 / 16);
}

TEST(ViewLayout, VideoAspectsReshapeAdaptiveLayoutsOnly)
{
    const CRect bounds(0, 0, 1000, 800);
    {
        CViewLayout registry;
        registry.SetLayout(2, bounds);
        CLayout& quad = *registry.GetCurrentLayout();
        EXPECT_TRUE(quad.ApplyTileAspects({{1, 16}}));
        // 0x90 is 16 with the mark 0x80, which is set on cells whose aspect came from the map.
        // Cells without a video keep a bare 12.
        EXPECT_EQ(quad.GetCellAspects(), (std::vector<int>{0x90, 12, 12, 12}));
        // The marked 16 of tile 1 decides column 1 over the unmarked 12 of tile 3 below it.
        EXPECT_EQ(quad.GetColumnUnits(), (std::vector<int>{16, 12}));
        EXPECT_FALSE(quad.ApplyTileAspects({{1, 16}}));
        // Column 1 is wider: 16:12 of column 2.
        EXPECT_NEAR(quad.GetTileRect(1).Width() * 12.0 / quad.GetTileRect(2).Width(), 16.0, 0.1);
        // Width belongs to the column, so tile 3 widens with tile 1 although its own aspect did
        // not change.
        EXPECT_EQ(quad.GetTileRect(3).Width(), quad.GetTileRect(1).Width());
        // A marked 4:3 code wins over nothing: the same column goes back to 12 units.
        EXPECT_TRUE(quad.ApplyTileAspects({{1, 12}}));
        EXPECT_EQ(quad.GetColumnUnits(), (std::vector<int>{12, 12}));
        // 0 only drops the mark, which is no change.
        EXPECT_FALSE(quad.ApplyTileAspects({{1, 0}}));
        EXPECT_EQ(quad.GetCellAspects()[0], 12);
        // Codes that are no aspect are refused.
        EXPECT_FALSE(quad.ApplyTileAspects({{2, 7}, {3, 0x90}}));
    }
    {
        CViewLayout registry;
        registry.SetLayout(5, bounds);
        CLayout& big = *registry.GetCurrentLayout();
        EXPECT_TRUE(big.ApplyTileAspects({{1, 16}}));
        EXPECT_EQ(big.GetColumnUnits(), (std::vector<int>{16, 16, 12}));
        // The aspect is written to each of the four cells tile 1 covers, so both of its columns
        // become 16 units wide.
        EXPECT_EQ(big.GetCellAspects(), (std::vector<int>{0x90, 0x90, 12, 0x90, 0x90, 12, 12, 12, 12}));
        // The mark is dropped without a re-layout; the next one gives the column back.
        big.ReleaseTileAspect(1);
        EXPECT_EQ(big.GetColumnUnits(), (std::vector<int>{16, 16, 12}));
        big.Recalculate();
        // The units stay the same after the recalculation as well: the cells keep 16 without the
        // mark, and with no marked cell in the column it outweighs the unmarked 12.
        EXPECT_EQ(big.GetColumnUnits(), (std::vector<int>{16, 16, 12}));
        EXPECT_EQ(big.GetCellAspects()[0], 16);
    }
    {
        // A marked 4:3 cell wins over an unmarked 16:9 one in its column.
        CViewLayout registry;
        registry.SetLayout(2, bounds);
        CLayout& quad = *registry.GetCurrentLayout();
        quad.ApplyTileAspects({{1, 16}});
        quad.ReleaseTileAspect(1);
        EXPECT_TRUE(quad.ApplyTileAspects({{3, 12}}));
        // Tile 1 left an unmarked 16 in column 1, and the marked 12 of tile 3 overrides it.
        EXPECT_EQ(quad.GetColumnUnits(), (std::vector<int>{12, 12}));
    }
    {
        // A tile spanning columns: the widest of its columns goes to its leftmost one.
        CLayout layout(3, 2, {1, 1, 1, 2, 3, 4});
        layout.SetBounds(bounds);
        EXPECT_TRUE(layout.ApplyTileAspects({{4, 16}}));
        // Tile 4 makes column 3 16 units wide. Tile 1 spans the top row, so its widest column, 16,
        // is also given to column 1, while column 2 stays at 12.
        EXPECT_EQ(layout.GetColumnUnits(), (std::vector<int>{16, 12, 16}));
        // The wide tile also covers the two gaps between the tiles below it, hence the 4.
        EXPECT_EQ(layout.GetTileRect(1).Width(),
                  layout.GetTileRect(2).Width() + layout.GetTileRect(3).Width() + layout.GetTileRect(4).Width() + 4);
    }
    for (int code : {15, 16, 17, 29}) {
        CViewLayout registry;
        registry.SetLayout(code, bounds);
        CLayout& fixed = *registry.GetCurrentLayout();
        // A copy, so that the comparison after the call does not read the same vector twice.
        const std::vector<int> units = fixed.GetColumnUnits();
        EXPECT_FALSE(fixed.ApplyTileAspects({{1, 12}, {2, 16}})) << code;
        EXPECT_EQ(fixed.GetColumnUnits(), units);
    }
    {
        CViewLayout registry;
        EXPECT_EQ(registry.GetLayout(16)->GetColumnUnits(), (std::vector<int>{16, 16}));
        // These columns are 12 units although the layout is fixed: tile 1 spans 4 columns and 3
        // rows, and 48 by 27 units is 16:9.
        EXPECT_EQ(registry.GetLayout(17)->GetColumnUnits(), (std::vector<int>{12, 12, 12, 12}));
        EXPECT_EQ(registry.GetLayout(18)->GetColumnUnits(), (std::vector<int>{16, 16}));
        CLayout& quad = *registry.GetLayout(2);
        quad.SetViewFixed(true);
        // Marking the view as fixed makes an otherwise adaptive layout refuse aspects just as a
        // fixed one does.
        EXPECT_FALSE(quad.ApplyTileAspects({{1, 16}}));
    }
    {
        // A dirty layout is laid out first, whatever the map says.
        CViewLayout registry;
        registry.SetLayout(2, bounds);
        registry.GetCurrentLayout()->SetTitleBandHeight(18);
        // True with an empty map, because the changed band alone forces a new layout.
        EXPECT_TRUE(registry.GetCurrentLayout()->ApplyTileAspects({}));
        // 372 of video at a unit of 41.42, plus the band of 18.
        EXPECT_EQ(registry.GetCurrentLayout()->GetTileRect(1).Height(), 390);
    }
}

struct NeighbourCase {
    int code, tile, direction, expected;
};

// Directions are 0 up, 1 right, 2 down and 3 left. Leaving the grid re-enters on the opposite side
// of the same row or column: in code 3, right of tile 3 is tile 1 and above tile 2 is tile 8. A
// large tile is left from its outer edge, not into its own cells. An unknown direction, an unknown
// tile or a lone tile gives back the number passed in.
const NeighbourCase kNeighbours[] = {
    {3, 3, 1, 1},  {3, 2, 0, 8},   {3, 5, 2, 8}, {3, 7, 2, 1},  {3, 4, 3, 6},     {3, 5, 3, 4},     {5, 1, 1, 2},
    {5, 1, 2, 4},  {5, 1, 0, 4},   {5, 1, 3, 2}, {5, 2, 3, 1},  {5, 3, 3, 1},     {5, 5, 0, 1},     {5, 6, 2, 2},
    {5, 4, 3, 6},  {8, 1, 0, 3},   {8, 1, 1, 7}, {8, 1, 2, 11}, {8, 1, 3, 6},     {8, 7, 3, 1},     {3, 5, 4, 5},
    {3, 5, -1, 5}, {3, 10, 1, 10}, {1, 1, 0, 1}, {1, 1, 1, 1},  {0x105, 2, 1, 1}, {0x105, 2, 3, 1},
};

TEST(ViewLayout, NeighboursWrapAroundInsideTheGrid)
{
    CViewLayout registry;
    for (const NeighbourCase& k : kNeighbours) {
        EXPECT_EQ(registry.GetLayout(k.code)->GetNeighbour(k.tile, k.direction), k.expected)
            << k.code << " tile " << k.tile << " direction " << k.direction;
    }
}

TEST(ViewLayout, HitTestFindsTheTileUnderThePoint)
{
    CViewLayout registry;
    // Gives the tiles of the first worked case, 2 to 499 and 501 to 998 across, and 27 to 399 and
    // 401 to 773 down.
    registry.SetLayout(2, CRect(0, 0, 1000, 800));
    const CLayout& quad = *registry.GetCurrentLayout();
    // Left and top edges belong to a tile, right and bottom ones do not: x = 498 hits tile 1 and x
    // = 499 hits nothing. Gaps, margins and points outside the grid give 0, which is no tile's
    // number.
    const std::pair<POINT, int> cases[] = {
        {{2, 27}, 1},    {{498, 398}, 1}, {{499, 100}, 0}, {{500, 100}, 0}, {{501, 100}, 2}, {{100, 399}, 0},
        {{100, 401}, 3}, {{997, 772}, 4}, {{998, 772}, 0}, {{1, 30}, 0},    {{500, 10}, 0},  {{-5, -5}, 0},
    };
    for (const auto& [point, tile] : cases)
        EXPECT_EQ(quad.HitTest(point), tile) << point.x << "," << point.y;
    // A layout without tiles that was never given bounds can still be asked, and finds nothing.
    EXPECT_EQ(registry.GetLayout(0)->HitTest(POINT{0, 0}), 0);
}

} // namespace
