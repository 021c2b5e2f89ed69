// The toolkit's drop-down list: a Qt combo box hosted in a dialog, holding its own list of items
// (a text and an integer data value each) in step with Qt's. The parent works with data values
// and indices and hears selections and edits as window messages; it may replace Qt's pop-up list
// by its own (the file browser's path combo does).
#pragma once

#include <QComboBox>
#include <QPalette>
#include <QString>

#include <vector>

#include "ui/qthosted/qtcontrol.h"
#include "ui/toolkit/component.h"

// Sent to the parent with wParam = the control id.
constexpr UINT WM_KIVCOMBO_LEAVEEDIT = WM_USER + 80; // left after typing: lParam the text; answer returned
constexpr UINT WM_KIVCOMBO_SELCHANGE = WM_USER + 81; // lParam the new index
constexpr UINT WM_KIVCOMBO_DROPDOWN = WM_USER + 82; // the user opened the drop-down
constexpr UINT WM_KIVCOMBO_EDITCHANGE = WM_USER + 83; // the field's text changed: lParam the text

constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr LRESULT CB_ERR = -1;

class CKivComboBox : public CKivQTControl, public CComponent, public QComboBox {
public:
    // -1, 0 or 1 for a before, equal to or after b.
    using CompareFunction = int (*)(const QString* a, const QString* b);
    struct Item {
        QString text;
        int data;
    };

    CKivComboBox();
    ~CKivComboBox() override;

    // Inserts at index (insertion order; out of range appends) or in sorted order; a text already
    // listed is not inserted again. A data value now held by exactly one item selects it.
    void InsertItem(const QString& text, int data, int index);
    BOOL SelectByData(int data);
    int GetSelectedData() const;
    void SortItems();
    // 0 read-only, 1 editable; other values do nothing.
    void SetEditable(int mode);
    // 0 ascending, 1 descending, 2 insertion order.
    void SetSortMode(int mode) { m_nSortMode = mode; }
    int GetSortMode() const { return m_nSortMode; }
    // Off: opening the drop-down only tells the parent, which shows its own list.
    void SetUseQtPopup(BOOL on) { m_bUseQtPopup = on; }
    const std::vector<Item>& GetItems() const { return m_items; }
    int GetCurSel() const { return m_items.empty() ? -1 : m_nCurSel; }
    const QPalette& GetEditPalette() const { return m_editPalette; }

    virtual void SetCompareFunction(CompareFunction compare) { m_pfnCompare = compare; }
    // Visible rows of the pop-up.
    virtual void SetSizeLimit(int rows);
    // One less than given.
    virtual void SetMaxCount(int count);

    QWidget* GetWidget() const override { return const_cast<CKivComboBox*>(this); }
    UINT GetDlgCode() override { return DLGC_WANTARROWS; }
    void BuildPalette() override;
    bool SubclassDlgItem(UINT id, CWnd* parent) override;
    bool AdjustStyles(DWORD* style, DWORD* exStyle) override;
    void SetText(const QString& text) override;
    void SetUseFocus(int policy) override;
    int GetFittingText(QString& full, QString& fitting, int margin) override;

    void showPopup() override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Qt's combo box changed by the control itself: its signals are ignored meanwhile.
    class Programmatic;
    void OnActivated(int index);
    void OnTextChanged(const QString& text);
    LRESULT OnLeave(bool* handled);
    void ReportSelection();
    void SetCurrent(int index);
    void ConnectField();
    void Send(UINT message, LPARAM lParam);

    BOOL m_bEdited = FALSE;
    BOOL m_bProgrammatic = FALSE;
    int m_nSortMode = 0;
    std::vector<Item> m_items;
    BOOL m_bUseQtPopup = TRUE;
    BOOL m_bSkipQtInsert = FALSE;
    CompareFunction m_pfnCompare = nullptr;
    int m_nCurSel = -1;
    QPalette m_editPalette;
    QLineEdit* m_connectedField = nullptr;
};
