/*
 * Puts fixed skin defaults on a button, a label and a progress bar as their windows are attached,
 * so a dialog need not style its items. The label and the progress bar answer owner-draw requests
 * through PaintInto, while the button turns the window's text messages into its control text.
 */
#include "ui/toolkit/dlgadapters.h"

#include <algorithm>

namespace {

constexpr DWORD SS_OWNERDRAW = 0x0000000D;

QString CreationText(LPARAM lParam)
{
    const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
    return cs && cs->lpszName ? QString::fromUtf16(cs->lpszName) : QString();
}

} // namespace

void CKivButton::PreSubclassWindow()
{
    CKivBitmapButton::PreSubclassWindow();
    ModifyStyle(0, BS_OWNERDRAW);
    SetFont(16, 700);
    SetForeColor(0xFFFFFF);
    SetUseFocus(0);
    SetUseDrawFrame(TRUE);
    UpdateLayout();
    Redraw();
}

LRESULT CKivButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        // The base class handles creation first, so that the text goes to a created control; its
        // -1 refuses the window and has to reach the caller.
        if (CKivBitmapButton::WindowProc(message, wParam, lParam) == -1)
            return -1;
        SetText(CreationText(lParam));
        return 0;
    }
    case WM_SETTEXT:
        SetText(lParam ? QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam)) : QString());
        return TRUE;
    default:
        return CKivBitmapButton::WindowProc(message, wParam, lParam);
    }
}

void CKivStatic::PreSubclassWindow()
{
    CKivLabel::PreSubclassWindow();
    ModifyStyle(0, SS_OWNERDRAW);
    SetFont(16, 500);
    SetVerAlignment(1);
    Redraw();
    SetAmbientBackColor(0xCCB1A1);
}

void CKivStatic::DrawItem(LPDRAWITEMSTRUCT dis)
{
    if (dis && dis->hDC)
        PaintInto(*CDC::FromHandle(dis->hDC), CRect(dis->rcItem));
}

void CKivProgressCtrl::PreSubclassWindow()
{
    CKivProgressBar::PreSubclassWindow();
    ModifyStyle(0, 0x0B);
    m_barWidth = 13;
    UpdateScale(0);
    UpdateScale(1);
    Redraw();
    // Both limits are set before the clamp, which needs lower <= upper; with 0 and 0 the first
    // value ends at 0 whatever it was.
    m_lower[0] = 0;
    m_upper[0] = 0;
    m_value[0] = std::clamp(m_value[0], m_lower[0], m_upper[0]);
    UpdateScale(0);
    Redraw();
    m_lower[1] = 0;
    m_upper[1] = 100;
    m_value[1] = std::clamp(m_value[1], 0, 100);
    UpdateScale(1);
    Redraw();
    m_displayMaxMinValues = 1;
    UpdateScale(0);
    UpdateScale(1);
    Redraw();
}

void CKivProgressCtrl::DrawItem(LPDRAWITEMSTRUCT dis)
{
    if (dis && dis->hDC)
        PaintInto(*CDC::FromHandle(dis->hDC), CRect(dis->rcItem));
}
