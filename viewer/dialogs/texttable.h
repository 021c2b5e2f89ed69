// Label/value information as a small table of text: CTextTable measures, lays out and draws a
// grid of text cells; CTextPropertyTable fills one with label ":" value triplets in fixed fonts
// and, inside a dialog, lays read-only edit boxes over the values so that they can be selected
// and copied.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "common/objecttracker.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/dc.h"

class CKivEditBox;

class CTextTable {
public:
    struct CCell {
        QString text;
        CRect rect; // table coordinates, set by Layout
        HFONT font = nullptr; // not owned
        bool visible = true;
        // "--Title": drawn as a section title between two rules.
        bool IsHeading() const { return text.startsWith(QStringLiteral("--")); }
    };

    static constexpr int kColumnGap = 4;
    static constexpr int kMargin = 4;
    // The rules of a heading.
    static constexpr COLORREF kRuleColour = 0x362925;

    CTextTable(UINT rows, int rowGap, UINT columns, int maxChars);
    virtual ~CTextTable();
    CTextTable(const CTextTable&) = delete;
    CTextTable& operator=(const CTextTable&) = delete;

    void SetColumnFont(UINT column, HFONT font);
    void SetHeading(UINT row, const QString& text);
    void SetText(UINT row, UINT column, const QString& text);
    CCell& Cell(UINT row, UINT column);
    const CCell& Cell(UINT row, UINT column) const;
    void HideColumn(UINT column);

    // Measures the cells with their fonts and places them; the context's font is kept.
    void Layout(CDC* dc);
    // Of the laid-out table.
    CSize GetSize() const;
    // The visible cells with the table's origin at (x, y), in the context's colours.
    void Draw(CDC* dc, int x, int y);

    UINT GetRows() const { return m_rows; }
    UINT GetColumns() const { return m_columns; }
    int GetRowGap() const { return m_rowGap; }
    int GetMaxChars() const { return m_maxChars; }

    // The rectangle DrawText gives the text at the origin, one more width of its last character
    // added: the measure of every cell.
    static CRect Measure(CDC* dc, const QString& text);

private:
    QString Shown(const CCell& cell) const { return cell.text.left(m_maxChars); }
    void DrawHeading(CDC* dc, const CCell& cell, int x, int y, int tableWidth);

    UINT m_columns;
    int m_columnGap = kColumnGap;
    UINT m_rows;
    int m_rowGap;
    int m_maxChars;
    std::vector<CCell> m_cells; // row-major
};

class CTextPropertyTable : public CObjectTracker {
public:
    static constexpr int kDialogRowGap = 4;
    static constexpr int kDialogMaxChars = 32;

    // No table yet: the owner calls Initialise.
    CTextPropertyTable();
    // One pair per row, the dialogs' gap and length.
    explicit CTextPropertyTable(UINT rows);
    ~CTextPropertyTable() override;
    CTextPropertyTable(const CTextPropertyTable&) = delete;
    CTextPropertyTable& operator=(const CTextPropertyTable&) = delete;

    // Once only.
    void Initialise(UINT rows, UINT pairs, int rowGap, int maxChars);
    // The separator ":" only with a value; an attached edit box takes the value too.
    void SetProperty(UINT row, UINT pair, const QString& label, const QString& value);
    // Creates the read-only edit boxes over the values as children of the owner; null only removes
    // them.
    void Attach(CWnd* owner);
    // The table at (x, y); the edit boxes follow their value cells.
    void Draw(CDC* dc, int x, int y);

    CTextTable* GetTable() const { return m_table.get(); }
    CWnd* GetOwner() const { return m_owner; }
    UINT GetPairs() const { return m_pairs; }
    // Null while no owner is attached.
    CKivEditBox* GetEditBox(UINT row, UINT pair) const;
    const LOGFONTW& GetNormalLogFont() const { return m_normalFont; }
    const LOGFONTW& GetBoldLogFont() const { return m_boldFont; }
    // The value column of a pair.
    static UINT ValueColumn(UINT pair) { return 3 * pair + 2; }

private:
    void DestroyEditBoxes();

    CWnd* m_owner = nullptr;
    std::unique_ptr<CTextTable> m_table;
    std::vector<std::unique_ptr<CKivEditBox>> m_editBoxes; // row-major, one per pair
    LOGFONTW m_normalFont{};
    LOGFONTW m_boldFont{};
    CFont m_normal;
    CFont m_bold;
    UINT m_pairs = 0;
    int m_maxChars = kDialogMaxChars;
};
