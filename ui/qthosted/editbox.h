// The toolkit's single-line text field: a Qt line edit hosted in a dialog. It tells its parent
// what the user does with window messages carrying the text (valid during the call), refuses
// characters of a per-control list (the previous text comes back, a warning tooltip and a beep
// explain it), and is skinned like every toolkit control.
#pragma once

#include <QLineEdit>
#include <QPalette>
#include <QString>

#include "ui/qthosted/qtcontrol.h"
#include "ui/toolkit/component.h"

// Sent to the parent: wParam the control id, lParam the zero-terminated text.
constexpr UINT WM_KIVEDIT_CHANGE = WM_USER + 10; // an accepted change: the new text
constexpr UINT WM_KIVEDIT_RETURN = WM_USER + 11; // Return pressed: the current text
constexpr UINT WM_KIVEDIT_SELCHANGE = WM_USER + 12; // the selection changed: the selected text
constexpr UINT WM_KIVEDIT_MODIFIED = WM_USER + 13; // focus lost after an accepted change
constexpr UINT WM_KIVEDIT_KILLFOCUS = WM_USER + 14; // focus lost

class CKivEditBox : public CKivQTControl, public QLineEdit, public CComponent {
public:
    CKivEditBox();
    ~CKivEditBox() override;

    // An empty list refuses nothing.
    void SetInvalidChars(const QString& chars);
    const QString& GetInvalidChars() const { return m_invalidChars; }
    // The palette the line edit's context menu ("qt_edit_menu") is shown with.
    const QPalette& GetMenuPalette() const { return m_menuPalette; }

    QWidget* GetWidget() const override { return const_cast<CKivEditBox*>(this); }
    bool SubclassDlgItem(UINT id, CWnd* parent) override;
    bool AdjustStyles(DWORD* style, DWORD* exStyle) override;
    // Shows the text with every invalid character as "_" and keeps it unchanged as the control's
    // text; tells the parent nothing.
    void SetText(const QString& text) override;
    // Inactive means read-only here.
    void SetInactive(bool on) override;
    int GetFittingText(QString& full, QString& fitting, int margin) override;
    void BuildPalette() override;

protected:
    void OnKillFocus(CWnd* newWnd) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnTextChanged(const QString& text);
    void OnReturnPressed();
    void OnSelectionChanged();
    void SendText(UINT message, const QString& text);

    bool m_bModified = false;
    QPalette m_menuPalette;
    bool m_bSettingText = false;
    QString m_invalidChars;
};
