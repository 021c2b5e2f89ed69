/*
 * Measures a grid of text cells, places and draws them, and builds on that a table of labelled
 * values which edit boxes can take over. Layout has to come before GetSize and Draw, as both read
 * the rectangles it stores; these are relative to the table, and drawing adds the offset. The
 * property table spreads each pair over label, separator and value columns. Once attached to an
 * owner it hides the value columns and keeps one box per row and pair, which its own Draw moves
 * onto the hidden cells' rectangles, while later changes of a property go to both cell and box.
 */
#include "viewer/dialogs/texttable.h"

#include <algorithm>

#include "common/invariant.h"
#include "ui/qthosted/editbox.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/idcounter.h"

namespace {

// The edit boxes' font is the values' font at this height (points in the hosted controls).
constexpr LONG kEditBoxFontHeight = 9;
constexpr int kHeadingPadding = 4;
constexpr int kRuleStart = 4;
constexpr int kRuleEnd = 20;
constexpr int kTitleGap = 4;

} // namespace

// ---- CTextTable ----

CTextTable::CTextTable(UINT rows, int rowGap, UINT columns, int maxChars)
    : m_columns(columns), m_rows(rows), m_rowGap(rowGap), m_maxChars(maxChars),
      m_cells(static_cast<std::size_t>(rows) * columns)
{
}

CTextTable::~CTextTable() = default;

CTextTable::CCell& CTextTable::Cell(UINT row, UINT column)
{
    // Cells lie row after row: with 3 columns, row 1 column 2 is cell 5. The column needs its own
    // check, since column 3 of row 0 would otherwise quietly land on the first cell of row 1.
    VT_ASSERT(row < m_rows && column < m_columns);
    return m_cells[static_cast<std::size_t>(row) * m_columns + column];
}

const CTextTable::CCell& CTextTable::Cell(UINT row, UINT column) const
{
    VT_ASSERT(row < m_rows && column < m_columns);
    return m_cells[static_cast<std::size_t>(row) * m_columns + column];
}

// Only the handle is stored in the cells, so the font's owner has to keep it alive as long as the
// table measures or draws.
void CTextTable::SetColumnFont(UINT column, HFONT font)
{
    for (UINT r = 0; r < m_rows; ++r)
        Cell(r, column).font = font;
}

void CTextTable::SetHeading(UINT row, const QString& text)
{
    // The hyphens mark the heading inside the text itself; DrawHeading removes them again.
    Cell(row, 0).text = QStringLiteral("--%1").arg(text);
}

void CTextTable::SetText(UINT row, UINT column, const QString& text)
{
    Cell(row, column).text = text;
}

// Only Draw looks at this flag. Layout still measures the column, so its neighbours don't move.
void CTextTable::HideColumn(UINT column)
{
    for (UINT r = 0; r < m_rows; ++r)
        Cell(r, column).visible = false;
}

// Uses whatever font is selected in the context, so the caller selects the cell's font first. With
// "a" 8 and "b" 9 pixels wide, "ab" measures 17 and is given 26.
CRect CTextTable::Measure(CDC* dc, const QString& text)
{
    CRect rect(0, 0, 0, 0);
    dc->DrawText(text, &rect, DT_CALCRECT);
    if (!text.isEmpty()) {
        // DrawText's measure ends a little short of the last glyph's ink: one more width of it
        // keeps the text from being cut.
        CRect last(0, 0, 0, 0);
        dc->DrawText(text.right(1), &last, DT_CALCRECT);
        rect.right += last.Width();
    }
    return rect;
}

// The first pass uses each cell's rectangle merely to hold its measured size and collects the
// largest per column and row. The second overwrites it with the final place.
void CTextTable::Layout(CDC* dc)
{
    std::vector<int> widths(m_columns, 0);
    std::vector<int> heights(m_rows, 0);
    const HGDIOBJ previous = ::GetCurrentObject(*dc, OBJ_FONT);
    for (UINT c = 0; c < m_columns; ++c) {
        for (UINT r = 0; r < m_rows; ++r) {
            CCell& cell = Cell(r, c);
            if (cell.font)
                dc->SelectObject(cell.font);
            cell.rect = Measure(dc, Shown(cell));
            // A heading is drawn across the columns, so its width is left out; counting it would
            // push the next column away.
            if (cell.IsHeading())
                cell.rect.InflateRect(0, kHeadingPadding);
            else
                widths[c] = std::max(widths[c], cell.rect.Width());
            heights[r] = std::max(heights[r], cell.rect.Height());
        }
    }
    // Each cell is placed from its left and upper neighbours, so those must be final already,
    // which this order ensures. Rows 16 and 24 high with a margin and row gap of 4 get tops 4 and
    // 24, and GetSize then reports a height of 52.
    for (UINT c = 0; c < m_columns; ++c) {
        for (UINT r = 0; r < m_rows; ++r) {
            const int left = c == 0 ? kMargin : Cell(r, c - 1).rect.right + m_columnGap;
            const int top = r == 0 ? kMargin : Cell(r - 1, c).rect.bottom + m_rowGap;
            Cell(r, c).rect = CRect(left, top, left + widths[c], top + heights[r]);
        }
    }
    dc->SelectObject(previous);
}

CSize CTextTable::GetSize() const
{
    // The counts are unsigned, so subtracting 1 from zero below would wrap round to a huge index.
    if (m_rows == 0 || m_columns == 0)
        return CSize(0, 0);
    return CSize(Cell(0, m_columns - 1).rect.right, Cell(m_rows - 1, 0).rect.bottom + kMargin);
}

void CTextTable::Draw(CDC* dc, int x, int y)
{
    const HGDIOBJ previous = ::GetCurrentObject(*dc, OBJ_FONT);
    const int tableWidth = GetSize().cx;
    for (UINT c = 0; c < m_columns; ++c) {
        for (UINT r = 0; r < m_rows; ++r) {
            const CCell& cell = Cell(r, c);
            if (!cell.visible)
                continue;
            if (cell.font)
                dc->SelectObject(cell.font);
            if (cell.IsHeading()) {
                DrawHeading(dc, cell, x, y, tableWidth);
            } else {
                // A copy is shifted, so the stored layout stays the same however often and
                // wherever the table is drawn.
                CRect rect = cell.rect;
                rect.OffsetRect(x, y);
                dc->DrawText(Shown(cell), &rect, 0);
            }
        }
    }
    dc->SelectObject(previous);
}

void CTextTable::DrawHeading(CDC* dc, const CCell& cell, int x, int y, int tableWidth)
{
    const QString title = Shown(cell).mid(2);
    // Measured again because the cell's rectangle is as wide as column 0, not as the title. Draw
    // has already selected the font.
    CRect text = Measure(dc, title);
    CRect rect = cell.rect;
    rect.OffsetRect(x, y);
    const int middle = rect.top + rect.Height() / 2;

    CPen pen(PS_SOLID, 1, kRuleColour);
    CPen* oldPen = dc->SelectObject(&pen);
    for (const int line : {middle, middle + 1}) {
        dc->MoveTo(x + kRuleStart, line);
        dc->LineTo(x + kRuleEnd, line);
        // LineTo leaves out its end point, so the left rule ends at x + 19. The title starts at x
        // + 24, the cell's margin plus kRuleEnd; one 50 wide ends at x + 74 and this rule begins
        // at x + 78, 4 pixels further on.
        dc->MoveTo(x + text.Width() + kRuleEnd + 2 * kTitleGap, line);
        dc->LineTo(x + tableWidth - kMargin, line);
    }
    // The pen is a local object and must be out of the context before it is destroyed.
    dc->SelectObject(oldPen);

    text.OffsetRect(rect.left + kRuleEnd, rect.top + kHeadingPadding);
    dc->DrawText(title, &text, 0);
}

// ---- CTextPropertyTable ----

CTextPropertyTable::CTextPropertyTable() = default;

CTextPropertyTable::CTextPropertyTable(UINT rows)
{
    Initialise(rows, 1, kDialogRowGap, kDialogMaxChars);
}

CTextPropertyTable::~CTextPropertyTable()
{
    DestroyEditBoxes();
}

void CTextPropertyTable::Initialise(UINT rows, UINT pairs, int rowGap, int maxChars)
{
    // May run only once for an object: a second call would replace the table whose cells the boxes
    // and callers refer to.
    VT_ASSERT(!m_table);
    m_maxChars = maxChars;
    m_pairs = pairs;
    FillArialFont(m_normalFont, 16, FW_NORMAL);
    m_boldFont = m_normalFont;
    m_boldFont.lfWeight = FW_BOLD;
    m_normal.CreateFontIndirect(&m_normalFont);
    m_bold.CreateFontIndirect(&m_boldFont);
    // Two pairs give six columns, with the values in columns 2 and 5.
    m_table = std::make_unique<CTextTable>(rows, rowGap, 3 * pairs, maxChars);
    for (UINT p = 0; p < pairs; ++p) {
        m_table->SetColumnFont(3 * p, m_bold);
        m_table->SetColumnFont(3 * p + 1, m_bold);
        m_table->SetColumnFont(ValueColumn(p), m_normal);
    }
}

void CTextPropertyTable::SetProperty(UINT row, UINT pair, const QString& label, const QString& value)
{
    VT_ASSERT(m_table && pair < m_pairs);
    m_table->SetText(row, 3 * pair, label);
    m_table->SetText(row, 3 * pair + 1, value.isEmpty() ? QString() : QStringLiteral(":"));
    m_table->SetText(row, ValueColumn(pair), value);
    // Before Attach there are no boxes and this yields null, so only the cells change.
    if (CKivEditBox* box = GetEditBox(row, pair)) {
        box->SetText(value);
        box->SetToolTip(value);
    }
}

CKivEditBox* CTextPropertyTable::GetEditBox(UINT row, UINT pair) const
{
    // Has to match the order in which Attach adds the boxes: with 2 pairs, row 1 pair 0 is box 2.
    const std::size_t index = static_cast<std::size_t>(row) * m_pairs + pair;
    return index < m_editBoxes.size() ? m_editBoxes[index].get() : nullptr;
}

void CTextPropertyTable::DestroyEditBoxes()
{
    // Windows go before the objects that wrap them; a box whose window is already gone is passed
    // over.
    for (auto& box : m_editBoxes)
        if (box->m_hWnd)
            box->DestroyWindow();
    m_editBoxes.clear();
}

void CTextPropertyTable::Attach(CWnd* owner)
{
    // Attaching again starts with a fresh set of boxes, and a null owner just removes them.
    DestroyEditBoxes();
    m_owner = owner;
    if (!owner || !m_table)
        return;
    LOGFONTW font = m_normalFont;
    font.lfHeight = kEditBoxFontHeight;
    for (UINT r = 0; r < m_table->GetRows(); ++r) {
        for (UINT p = 0; p < m_pairs; ++p) {
            const UINT column = ValueColumn(p);
            m_table->HideColumn(column);
            auto box = std::make_unique<CKivEditBox>();
            // Created without a size, because the cells may not be laid out yet; Draw gives the
            // box its place.
            box->Create(vt::TakeGeneratedId(), CRect(0, 0, 0, 0), owner);
            box->SetLogFont(font);
            const QString& value = m_table->Cell(r, column).text;
            box->SetText(value);
            // With the cursor at the start, a value too long for the box shows its beginning and
            // not its tail.
            box->setCursorPosition(0);
            box->SetInactive(true);
            box->SetToolTip(value);
            box->CKivQTControl::ShowWindow(SW_SHOW);
            m_editBoxes.push_back(std::move(box));
        }
    }
}

void CTextPropertyTable::Draw(CDC* dc, int x, int y)
{
    if (!m_table)
        return;
    m_table->Draw(dc, x, y);
    for (UINT r = 0; r < m_table->GetRows(); ++r) {
        for (UINT p = 0; p < m_pairs; ++p) {
            CKivEditBox* box = GetEditBox(r, p);
            if (!box || !box->m_hWnd)
                continue;
            // A heading row holds no value: its box would cover the title and the rule.
            const bool heading = m_table->Cell(r, 0).IsHeading();
            // Acts only when the state is wrong: a heading with a visible box hides it, and a
            // normal row with a hidden box shows it.
            if (heading == static_cast<bool>(box->CWnd::IsWindowVisible()))
                box->CKivQTControl::ShowWindow(heading ? SW_HIDE : SW_SHOW);
            CRect rect = m_table->Cell(r, ValueColumn(p)).rect;
            rect.OffsetRect(x, y);
            ::SetWindowPos(box->m_hWnd, nullptr, rect.left, rect.top, rect.Width(), rect.Height(),
                           SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
            // The move above suppresses repainting, so the box is repainted explicitly once it is
            // in place.
            box->Redraw();
        }
    }
}
