// One picture of the program's resources in a window sized to it, with a transparent key colour
// and an optional background behind; it can alternate with a second picture on a timer, shows a
// tooltip while the mouse is over it and tells its parent about clicks and double clicks.
#pragma once

#include <QString>

#include "platform/ui/afxwin.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/tooltip.h"

class CKivStaticBitmap : public CWnd, public CComponent {
public:
    CKivStaticBitmap();
    ~CKivStaticBitmap() override;

    using CWnd::Create;
    BOOL Create(UINT id, const RECT& rect, CWnd* parent);
    // Loads the picture and sizes the window to it; 0 for id 0 or a picture that cannot be
    // loaded (then nothing is shown but the background, at the old size). The alternate
    // picture is dropped either way.
    BOOL SetBitmap(UINT id, UINT unused = 0);
    void SetTooltipText(const QString& text) { m_tooltip.SetText(text); }
    HBITMAP GetCurrentPicture() const { return m_hCurrent; }

    COLORREF m_keyColour = RGB(0xFF, 0x00, 0xFF);
    COLORREF m_backgroundColour = 0x8A6550;
    CBitmap m_alternate;
    UINT m_alternationTimer = 0;

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnTimer(UINT_PTR id) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseLeave() override;

private:
    void NotifyParent(UINT code);
    bool InClient(CPoint point) const;

    CTooltip m_tooltip;
    CBitmap m_picture;
    HBITMAP m_hCurrent = nullptr;
};
