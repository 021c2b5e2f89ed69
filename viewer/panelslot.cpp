/*
 * Paints the window's whole client area in one back colour, then draws a thin frame over its edge.
 */
#include "viewer/panelslot.h"

BOOL CPanelSlot::Create(LPCWSTR name, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, name, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, rect, parent, id);
}

void CPanelSlot::OnPaint()
{
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kPanelBackColour);
    CBrush frame(kPanelFrameColour);
    dc.FrameRect(&client, &frame);
}
