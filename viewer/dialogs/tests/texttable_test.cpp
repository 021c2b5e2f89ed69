// The text table measures every cell by its first characters plus one more width of the last,
// sizes columns by their normal cells and rows by all cells (a heading 8 pixels taller), places
// cells 4 pixels apart with the row gap between rows, and draws text where it placed it, a
// heading as a title between two rules. The property table adds ":" only before a value.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <ostream>
#include <vector>

#include "platform/ui/dc.h"
#include "testsupport/guidriver.h"
#include "ui/toolkit/fontcache.h"
#include "viewer/dialogs/texttable.h"

namespace {

// Ink counts a pixel as drawn when it differs from this colour, so the fill, the text background
// and that comparison all have to use the same value.
constexpr COLORREF kBack = 0x000000;
constexpr COLORREF kInk = 0xFFFFFF;

// A memory context over a bitmap, black, white text on it.
class Canvas {
public:
    // The former bitmap is remembered here because the destructor has to select it back.
    Canvas(int width, int height)
    {
        dc.CreateCompatibleDC(nullptr);
        bitmap.CreateBitmap(width, height, 1, 32, nullptr);
        old = dc.SelectObject(&bitmap);
        dc.FillSolidRect(0, 0, width, height, kBack);
        dc.SetTextColor(kInk);
        dc.SetBkColor(kBack);
        this->width = width;
        this->height = height;
    }
    // Members are destroyed in reverse order, bitmap before dc, so the bitmap has to leave the
    // context here, while both still exist.
    ~Canvas() { dc.SelectObject(old); }
    COLORREF At(int x, int y) { return dc.GetPixel(x, y); }
    // The bounding box of every pixel that is not the background inside area, empty when none.
    CRect Ink(const CRect& area)
    {
        // An empty box doubles as the sign that no ink has been found yet.
        CRect box(0, 0, 0, 0);
        // The area is clamped to the bitmap, so a caller may pass a rectangle that reaches past
        // its edges.
        for (int y = std::max(0, int(area.top)); y < std::min(height, int(area.bottom)); ++y)
            for (int x = std::max(0, int(area.left)); x < std::min(width, int(area.right)); ++x)
                if (At(x, y) != kBack) {
                    // The first pixel replaces the box, since growing from (0,0,0,0) would pin
                    // left and top at 0. With ink at (7,2) and (3,5) the scan meets (7,2) first
                    // and makes (7,2,8,3), then (3,5) widens it to (3,2,8,6).
                    if (box.IsRectEmpty())
                        box = CRect(x, y, x + 1, y + 1);
                    box.left = std::min<LONG>(box.left, x);
                    box.top = std::min<LONG>(box.top, y);
                    box.right = std::max<LONG>(box.right, x + 1);
                    box.bottom = std::max<LONG>(box.bottom, y + 1);
                }
        return box;
    }
    CDC dc;
    CBitmap bitmap;
    CBitmap* old = nullptr;
    int width = 0;
    int height = 0;
};

// Two fonts that differ in weight alone. Tables keep only the handles, so a Fonts object has to
// outlive the tables that use it.
class Fonts {
public:
    Fonts()
    {
        LOGFONTW lf;
        FillArialFont(lf, 16, FW_NORMAL);
        normal.CreateFontIndirect(&lf);
        lf.lfWeight = FW_BOLD;
        bold.CreateFontIndirect(&lf);
    }
    CFont normal;
    CFont bold;
};

// What the context's font gives a text alone, independent of the table's own measuring.
int Advance(CDC& dc, HFONT font, const QString& text)
{
    const HGDIOBJ old = dc.SelectObject(font);
    const int w = dc.GetTextExtent(text).cx;
    dc.SelectObject(old);
    return w;
}
// One letter stands for every text, the empty one included: a row whose cells are all empty is
// still expected to be a full line high.
int LineHeight(CDC& dc, HFONT font)
{
    const HGDIOBJ old = dc.SelectObject(font);
    const int h = dc.GetTextExtent(QStringLiteral("X")).cy;
    dc.SelectObject(old);
    return h;
}
// The width a cell's text is given: its first maxChars characters and its last one once more.
int Expected(CDC& dc, HFONT font, const QString& text, int maxChars)
{
    // The extra width belongs to the last character that survives the cut, not to the last of the
    // whole text. "0123456789abcdefghijklmnopqrstuvwxyz-tail" cut at 32 ends in "v", so "v" is
    // counted twice. An empty text gets no width.
    const QString cut = text.left(maxChars);
    return cut.isEmpty() ? 0 : Advance(dc, font, cut) + Advance(dc, font, cut.right(1));
}

// Every row needs as many entries as the first one, because the test takes the column count from
// rows[0] and indexes the others by it.
struct LayoutCase {
    const char* name;
    std::vector<std::vector<QString>> rows; // "--" starts a heading (column 0 only)
    int rowGap;
    int maxChars;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class TableLayout : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override { guitest::EnsureApplication(); }
};

// Works out the whole grid a second time from Expected and LineHeight, then demands exactly the
// same rectangles from the table. A change to a margin, gap or padding in the table has to be made
// in these numbers too.
TEST_P(TableLayout, ColumnsRowsAndPlacesFollowTheMeasures)
{
    const LayoutCase& c = GetParam();
    Fonts fonts;
    // Eight pixels square is enough, since Layout only measures and nothing is drawn in this test.
    Canvas canvas(8, 8);
    CDC& dc = canvas.dc;
    const auto rows = static_cast<UINT>(c.rows.size());
    const auto columns = static_cast<UINT>(c.rows[0].size());
    CTextTable table(rows, c.rowGap, columns, c.maxChars);
    for (UINT col = 0; col < columns; ++col)
        table.SetColumnFont(col, col == 0 ? fonts.bold : fonts.normal);
    for (UINT r = 0; r < rows; ++r)
        for (UINT col = 0; col < columns; ++col) {
            // SetHeading puts the two hyphens on itself, so they are taken off the case's text
            // first.
            const QString& t = c.rows[r][col];
            if (t.startsWith(QStringLiteral("--")))
                table.SetHeading(r, t.mid(2));
            else
                table.SetText(r, col, t);
        }
    const HGDIOBJ before = ::GetCurrentObject(dc, OBJ_FONT);
    table.Layout(&dc);
    EXPECT_EQ(::GetCurrentObject(dc, OBJ_FONT), before) << "the caller's font is selected again";

    std::vector<int> widths(columns, 0);
    std::vector<int> heights(rows, 0);
    for (UINT r = 0; r < rows; ++r)
        for (UINT col = 0; col < columns; ++col) {
            const HFONT font = col == 0 ? fonts.bold : fonts.normal;
            const QString& t = c.rows[r][col];
            const bool heading = t.startsWith(QStringLiteral("--"));
            if (!heading)
                widths[col] = std::max(widths[col], Expected(dc, font, t, c.maxChars));
            // The 8 is the heading's padding, 4 above and 4 below. The tallest cell decides for
            // the whole row, so a heading in column 0 also makes the cells beside it taller.
            heights[r] = std::max(heights[r], LineHeight(dc, font) + (heading ? 8 : 0));
        }
    // The expected places are walked from the margin of 4. Columns 30 and 12 wide lie at 4 to 34
    // and 38 to 50, as 4 pixels separate them.
    int top = 4;
    for (UINT r = 0; r < rows; ++r) {
        int left = 4;
        for (UINT col = 0; col < columns; ++col) {
            EXPECT_EQ(table.Cell(r, col).rect, CRect(left, top, left + widths[col], top + heights[r]))
                << c.name << " cell " << r << "," << col;
            left += widths[col] + 4;
        }
        top += heights[r] + c.rowGap;
    }
    const CRect last = table.Cell(rows - 1, 0).rect;
    // The size is lopsided: the width stops at the right edge of the last column, while the height
    // includes a margin of 4 below the last row.
    EXPECT_EQ(table.GetSize(), CSize(table.Cell(0, columns - 1).rect.right, last.bottom + 4)) << c.name;
}

// The long heading comes with a limit of 1024 so that it isn't cut: were it counted, column 0
// would grow far beyond "Name" and the case would fail.
const LayoutCase kLayoutCases[] = {
    {"two letters count the second twice", {{"ab", "c"}}, 4, 32},
    {"long text cut to the first characters",
     {{"Unique ID", "0123456789abcdefghijklmnopqrstuvwxyz-tail"}, {"x", "short"}},
     4,
     32},
    {"heading widens no column and is 8 taller",
     {{"--A heading far wider than every other cell", ""}, {"Name", "v"}},
     2,
     1024},
    {"last row a heading", {{"Camera", "north gate"}, {"--Image", ""}}, 4, 32},
    {"empty cells", {{"", ""}, {"Label", ""}}, 3, 32},
    {"two pairs side by side", {{"A", ":", "1", "Bee", ":", "22"}, {"Cc", "", "", "D", ":", "4444"}}, 2, 1024},
};

// An entry added to the array becomes a test of its own without further code.
INSTANTIATE_TEST_SUITE_P(Cases, TableLayout, ::testing::ValuesIn(kLayoutCases));

class TableDrawing : public ::testing::Test {
protected:
    void SetUp() override { guitest::EnsureApplication(); }
    Fonts fonts;
};

// Draws the same table twice on separate canvases, first complete and then with the value column
// hidden, and compares the pixels with the laid out rectangles.
TEST_F(TableDrawing, TextLandsInItsCellsAndHiddenColumnsKeepTheirPlace)
{
    CTextTable table(2, 4, 3, 32);
    table.SetColumnFont(0, fonts.bold);
    table.SetColumnFont(1, fonts.bold);
    table.SetColumnFont(2, fonts.normal);
    table.SetText(0, 0, QStringLiteral("Camera"));
    table.SetText(0, 1, QStringLiteral(":"));
    // Wide letters, more of them than the limit of 32, so that text running past the cut would
    // show clearly to the right of the cell.
    table.SetText(0, 2, QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"));
    table.SetText(1, 0, QStringLiteral("Size"));
    table.SetText(1, 2, QStringLiteral("704 x 576"));
    Canvas canvas(900, 120);
    table.Layout(&canvas.dc);
    // The two offsets are unequal and not zero, so swapping or forgetting one would move the ink
    // out of the expected cells.
    const int x = 10;
    const int y = 7;
    table.Draw(&canvas.dc, x, y);

    for (UINT r = 0; r < 2; ++r)
        for (UINT col = 0; col < 3; ++col) {
            // Cell rectangles are relative to the table, so the drawing offset has to be added
            // before looking for pixels.
            CRect cell = table.Cell(r, col).rect;
            cell.OffsetRect(x, y);
            const CRect ink = canvas.Ink(cell);
            // Cell (1,1) was never given a text and takes this branch: it must stay blank, and the
            // checks on where ink starts would mean nothing for it.
            if (table.Cell(r, col).text.isEmpty()) {
                EXPECT_TRUE(ink.IsRectEmpty()) << r << "," << col;
                continue;
            }
            ASSERT_FALSE(ink.IsRectEmpty()) << r << "," << col;
            // A glyph seldom begins exactly at its cell's edge, hence a few pixels of tolerance to
            // the left and above.
            EXPECT_LE(ink.left - cell.left, 3) << "text starts at the cell's left " << r << "," << col;
            EXPECT_LE(ink.top - cell.top, 6) << r << "," << col;
        }
    // Nothing outside the cells: the table draws no background, and the long value stops at its
    // 32nd character.
    CRect value = table.Cell(0, 2).rect;
    value.OffsetRect(x, y);
    EXPECT_TRUE(canvas.Ink(CRect(value.right, 0, 900, 120)).IsRectEmpty());
    // This is the plain width of 32 letters, without the extra one the cell has. Ink reaching
    // within 4 pixels of it shows that the text wasn't cut too early.
    const int cut = Advance(canvas.dc, fonts.normal, QString(32, u'W'));
    EXPECT_GE(canvas.Ink(value).right, value.left + cut - 4);

    // Hidden: its pixels go, the layout stays.
    Canvas again(900, 120);
    table.HideColumn(2);
    // Layout runs again after the hiding, so the equal rectangle below proves that a hidden column
    // is still measured.
    table.Layout(&again.dc);
    CRect kept = table.Cell(0, 2).rect;
    kept.OffsetRect(x, y);
    EXPECT_EQ(kept, value);
    table.Draw(&again.dc, x, y);
    EXPECT_TRUE(again.Ink(value).IsRectEmpty());
    CRect label = table.Cell(0, 0).rect;
    label.OffsetRect(x, y);
    // The label must still be there: otherwise a drawing that failed altogether would pass the
    // check for the missing value.
    EXPECT_FALSE(again.Ink(label).IsRectEmpty());
}

// Probes single pixels at the ends of each rule, then the boxes of ink between and before them.
// The second row exists to make the table wide enough for a right-hand rule.
TEST_F(TableDrawing, HeadingIsATitleBetweenTwoDoubleRules)
{
    CTextTable table(2, 4, 2, 32);
    table.SetColumnFont(0, fonts.bold);
    table.SetColumnFont(1, fonts.normal);
    table.SetHeading(0, QStringLiteral("Image"));
    table.SetText(1, 0, QStringLiteral("Compression"));
    table.SetText(1, 1, QStringLiteral("a value wide enough for rules"));
    Canvas canvas(600, 100);
    table.Layout(&canvas.dc);
    const int x = 5;
    const int y = 3;
    table.Draw(&canvas.dc, x, y);

    CRect cell = table.Cell(0, 0).rect;
    cell.OffsetRect(x, y);
    const int middle = cell.top + cell.Height() / 2;
    const int width = table.GetSize().cx;
    // The right rule starts after the measured width of the title, which includes its last letter
    // once more, so Expected is used and not Advance.
    const int title = Expected(canvas.dc, fonts.bold, QStringLiteral("Image"), 32);
    for (const int line : {middle, middle + 1}) {
        for (const int px : {x + 4, x + 12, x + 19})
            EXPECT_EQ(canvas.At(px, line), CTextTable::kRuleColour) << px << "," << line;
        EXPECT_EQ(canvas.At(x + 20, line), kBack) << "the line leaves out its end";
        // The right rule's first and last pixels. It runs up to x + width - 4, which is left out,
        // so x + width - 5 is the last one coloured.
        for (const int px : {x + title + 28, x + width - 5})
            EXPECT_EQ(canvas.At(px, line), CTextTable::kRuleColour) << px << "," << line;
        EXPECT_EQ(canvas.At(x + width - 4, line), kBack);
    }
    // Blank rows directly above and below show that the rule is exactly two pixels thick.
    EXPECT_EQ(canvas.At(x + 12, middle - 1), kBack);
    EXPECT_EQ(canvas.At(x + 12, middle + 2), kBack);
    // The title without its hyphens, between the rules, 4 below the cell's top.
    const CRect ink = canvas.Ink(CRect(x + 21, cell.top, x + title + 27, cell.bottom));
    ASSERT_FALSE(ink.IsRectEmpty());
    EXPECT_LE(ink.left - (cell.left + 20), 3);
    EXPECT_GE(ink.top, cell.top + 4);
    EXPECT_TRUE(canvas.Ink(CRect(x + 20, cell.top, x + 23, cell.bottom)).IsRectEmpty() ||
                canvas.Ink(CRect(x + 20, cell.top, x + 23, cell.bottom)).left >= cell.left + 20);
    // Column 0 begins at x + 4, so this strip covers x + 4 to x + 20, just the left rule's extent.
    // Its ink must be that rule alone, two rows high.
    EXPECT_EQ(canvas.Ink(CRect(cell.left, cell.top, cell.left + 16, cell.bottom)),
              CRect(x + 4, middle, x + 20, middle + 2))
        << "no hyphens drawn before the title";
}

TEST(PropertyTable, SeparatorOnlyBeforeAValueAndFontsByColumn)
{
    guitest::EnsureApplication();
    CTextPropertyTable props;
    // Three rows of two pairs with a gap of 2 and a limit of 1024. Each pair takes three columns,
    // which gives the 6 checked below.
    props.Initialise(3, 2, 2, 1024);
    props.SetProperty(0, 0, QStringLiteral("Device"), QStringLiteral("Recorder 7"));
    props.SetProperty(0, 1, QStringLiteral("MAC"), QString());
    CTextTable& t = *props.GetTable();
    ASSERT_EQ(t.GetColumns(), 6u);
    EXPECT_EQ(t.GetRowGap(), 2);
    EXPECT_EQ(t.GetMaxChars(), 1024);
    EXPECT_EQ(t.Cell(0, 0).text, QStringLiteral("Device"));
    EXPECT_EQ(t.Cell(0, 1).text, QStringLiteral(":"));
    EXPECT_EQ(t.Cell(0, 2).text, QStringLiteral("Recorder 7"));
    EXPECT_EQ(t.Cell(0, 3).text, QStringLiteral("MAC"));
    // "MAC" was given an empty value, so its separator has to be missing as well.
    EXPECT_TRUE(t.Cell(0, 4).text.isEmpty());
    EXPECT_TRUE(t.Cell(0, 5).text.isEmpty());
    // Labels and separators bold, values normal, all Arial 16.
    for (UINT col = 0; col < 6; ++col) {
        LOGFONTW lf{};
        // Row 1 never received a property, so finding the fonts there shows that they are set for
        // whole columns at initialisation.
        ASSERT_TRUE(CFont::FromHandle(t.Cell(1, col).font)->GetLogFont(&lf));
        EXPECT_EQ(lf.lfWeight, col % 3 == 2 ? FW_NORMAL : FW_BOLD) << col;
        EXPECT_EQ(lf.lfHeight, 16);
        EXPECT_EQ(QString::fromUtf16(lf.lfFaceName), QStringLiteral("Arial"));
    }

    // The constructor that takes only a row count makes a single pair, with its own gap of 4 and
    // limit of 32.
    CTextPropertyTable dialogForm(4);
    EXPECT_EQ(dialogForm.GetTable()->GetColumns(), 3u);
    EXPECT_EQ(dialogForm.GetTable()->GetRows(), 4u);
    EXPECT_EQ(dialogForm.GetTable()->GetRowGap(), 4);
    EXPECT_EQ(dialogForm.GetTable()->GetMaxChars(), 32);
}

} // namespace
