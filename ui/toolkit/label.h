// The toolkit's text label: paints its text itself, double-buffered, in the control's font and
// colours, aligned, word-wrapped or shortened when it does not fit, with an optional sunken frame
// and an optional caption line (an etched line interrupted by the text). It is transparent for
// the mouse: clicks reach what lies below it. It also measures texts for dialogs that size
// themselves to them.
#pragma once

#include "platform/ui/afxwin.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/kivcontrol.h"

class CKivLabel : public CWnd, public CComponent, public CKivControl {
public:
    CKivLabel();
    ~CKivLabel() override;

    using CKivControl::SetFont;
    using CWnd::Create;
    using CWnd::EnableWindow;
    using CWnd::GetClientRect;
    using CWnd::GetWindowRect;
    using CWnd::IsWindow;
    using CWnd::MoveWindow;
    using CWnd::ShowWindow;
    using CWnd::SubclassDlgItem;
    bool Create(UINT id, const RECT& rect, CWnd* parent) override;
    // The item's own window text is not taken over.
    bool SubclassDlgItem(UINT id, CWnd* parent) override;
    void Redraw() override;
    int SetNumDigits(int digits) override;
    void DoPropExchange(CPropExchange* px) override;

    // 0 left / top, 1 centre, 2 right / bottom; other values are stored as given.
    void SetHorAlignment(int alignment);
    void SetVerAlignment(int alignment);
    int GetHorAlignment() const { return m_horAlignment; }
    int GetVerAlignment() const { return m_verAlignment; }
    // The size of the text block: lines split at line feeds, wrapped to maxWidth when that is
    // 1 or more; 2 x 2 without a window.
    SIZE GetTextSize(const QString& text, int maxWidth);

    BOOL m_bUseDigitSeparator = TRUE;
    BOOL m_bUseLine = FALSE;
    BOOL m_bUseSunkenFrame = FALSE;
    BOOL m_bUseLocale = TRUE;
    int m_nLineIndent = 0;
    int m_nLineSpacing = 0;
    int m_nTruncateStyle = 1;
    int m_nSignificantDigits = 2;

    // The label's paint into a context: what WM_PAINT shows, for owner-drawn statics too.
    void PaintInto(CDC& dc, const CRect& client);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;

private:
    void DrawCaptionLine(CDC& dc, const RECT& rect, const QString& text);
    void BecomeMouseTransparent();

    int m_horAlignment = 0;
    int m_verAlignment = 0;
};
