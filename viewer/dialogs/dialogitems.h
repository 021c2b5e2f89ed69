// Building a dialog's items where a resource template would: rectangles given in dialog units
// of the dialog font (6 x 13 pixel base units), and plain items of a class that the toolkit's
// controls then adopt or replace.
#pragma once

#include "platform/ui/afxwin.h"
#include "platform/ui/nonclient.h"

namespace dialogitems {

inline CRect Units(int x, int y, int cx, int cy)
{
    const auto px = [](int u) { return (u * 6 + 2) / 4; };
    const auto py = [](int u) { return (u * 13 + 4) / 8; };
    return CRect(px(x), py(y), px(x + cx), py(y + cy));
}

inline HWND Item(CWnd* parent, const char16_t* className, UINT id, const CRect& rect, DWORD style = 0,
                 const char16_t* text = u"")
{
    return ::CreateWindowEx(0, className, text, WS_CHILD | WS_VISIBLE | style, rect.left, rect.top, rect.Width(),
                            rect.Height(), parent->m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr,
                            nullptr);
}

// Gives the dialog a client area of the rectangle's size, with its frame around it.
inline void SizeClientTo(CWnd* dialog, const CRect& client)
{
    const RECT margins = vt::ui::GetNonClientMargins(dialog->m_hWnd);
    dialog->SetWindowPos(nullptr, 0, 0, client.Width() + margins.left + margins.right,
                         client.Height() + margins.top + margins.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace dialogitems
