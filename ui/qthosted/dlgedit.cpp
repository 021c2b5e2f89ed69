/*
 * Puts a hosted edit box in the place of a dialog's edit item, carrying over the item's text and
 * password style, and gives a box created directly its window name as text.
 */
#include "ui/qthosted/dlgedit.h"

bool CKivEdit::SubclassDlgItem(UINT id, CWnd* parent)
{
    // The item's text is read before ReplaceDlgItem puts this control in its place; the
    // 512-character buffer keeps at most 511 characters and the terminator.
    QString text;
    if (parent)
        if (const HWND item = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) {
            WCHAR buffer[512] = {};
            const int length = ::GetWindowText(item, buffer, 512);
            text = QString::fromUtf16(buffer, length > 0 ? length : 0);
        }
    const bool replaced = ReplaceDlgItem(id, parent, u"Edit");
    if (replaced) {
        if ((GetStyle() & ES_PASSWORD) && echoMode() != QLineEdit::Password) {
            setEchoMode(QLineEdit::Password);
            Redraw();
        }
        if (!text.isEmpty())
            SetText(text);
    }
    CKivControl::SetFont(10, 400);
    return replaced;
}

void CKivEdit::PreSubclassWindow()
{
    CKivEditBox::PreSubclassWindow();
    ::SetWindowLongPtr(m_hWnd, GWL_STYLE, ::GetWindowLongPtr(m_hWnd, GWL_STYLE) | 0x0B);
}

bool CKivEdit::AdjustStyles(DWORD* style, DWORD* exStyle)
{
    // A placeholder's style replaces the window's: the bits added on subclassing stay.
    if (style)
        *style |= 0x0B;
    return CKivEditBox::AdjustStyles(style, exStyle);
}

LRESULT CKivEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        // The base class handles creation first, and its -1, which makes window creation fail, is
        // passed on before any text is set.
        const LRESULT created = CKivEditBox::WindowProc(message, wParam, lParam);
        if (created == -1)
            return -1;
        if (const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam); cs && cs->lpszName && *cs->lpszName)
            SetText(QString::fromUtf16(cs->lpszName));
        return 0;
    }
    return CKivEditBox::WindowProc(message, wParam, lParam);
}
