// The program's message box: a skinned dialog that takes the message box style flags and
// answers the pressed button's id. The caption is a string id; texts come from the language
// module first. The message is shown as the plain text it is: file and track names in it are
// never read as markup or mnemonics.
#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>

#include "ui/toolkit/skinned.h"
#include "ui/toolkit/toolkitstrings.h" // the captions callers name: IDS_KIV_WARNING, IDS_KIV_ERROR

class CKivButton;
class CKivLabel;

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONMASK = 0xF0;

class CKivMsgBox : public CKivDialog {
public:
    CKivMsgBox(const QString& text, const QString& caption, UINT style, CWnd* parent = nullptr);
    ~CKivMsgBox() override;

    BOOL OnInitDialog() override;
    // The icon bitmap's id for the style, 0 for none.
    static UINT IconFor(UINT style);

    static constexpr UINT kTemplate = 501;
    static constexpr int kLabelId = 502;
    static constexpr int kNoId = 7;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;

private:
    QString m_strText;
    QString m_strCaption;
    UINT m_nStyle;
    UINT m_yesText = IDS_KIV_YES;
    UINT m_noText = IDS_KIV_NO;
    UINT m_cancelText = IDS_KIV_CANCEL;
    int m_firstResult = IDOK;
    int m_cancelResult = IDCANCEL;
    int m_noResult = IDNO;
    HBITMAP m_hIcon = nullptr;
    CKivLabel* m_pLabel = nullptr;
    CKivButton* m_pButtons[3] = {nullptr, nullptr, nullptr};
};

// Shows the box modally and gives the focus back to the window that had it; the pressed
// button's id (IDOK, IDYES, IDNO or IDCANCEL).
int KivMessageBox(const QString& text, UINT captionId, UINT style);
// The format text (a string id) with each %s, %d, %u, %i or %ls replaced by the next argument as
// it stands ("%%" is a percent sign); caption 51111 adds the exclamation icon, 51113 the error icon.
int KivMessageBoxFormat(UINT formatId, UINT captionId, UINT style, std::initializer_list<QString> arguments);
QString KivFormat(const QString& format, std::initializer_list<QString> arguments);
