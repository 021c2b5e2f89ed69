// The toolkit's progress display: a horizontal bar with a frame, a scale of six ticks under it,
// optional labels at the scale's ends and an optional text inside. It shows two values, each with
// its own range, one over the other. Owners set the values and ranges directly, then call
// UpdateScale and Redraw.
#pragma once

#include "platform/ui/afxwin.h"
#include "ui/toolkit/kivcontrol.h"

class CKivProgressBar : public CWnd, public CKivControl {
public:
    CKivProgressBar();
    ~CKivProgressBar() override;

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
    // Takes the place of a "msctls_progress32" item.
    bool SubclassDlgItem(UINT id, CWnd* parent) override;
    void DoPropExchange(CPropExchange* px) override;
    // Recomputes the bar's values per pixel; returns upper - lower of that bar.
    int UpdateScale(int bar);
    // 0 none, 1 "0%" and "100%", 2 the range's ends; other values are ignored.
    void SetDisplayMaxMinValues(int mode);
    // 0 none, 1 percentage, 2 absolute value; other values are ignored.
    void SetDisplayProgressValue(int mode);
    // Only 1 (horizontal) is a layout.
    void SetOrientation(int orientation);
    void SetBarWidth(int v);
    void SetBarSpace(int v);
    void Redraw() override;
    RECT BarRect() const;
    // The bar's paint into a context over the client area: what WM_PAINT shows.
    void PaintInto(CDC& dc, const CRect& client);

    int m_minimum[2] = {0, 0};
    float m_barLength = 0;
    float m_scale[2] = {1.0f, 1.0f};
    int m_value[2] = {0, 0};
    int m_lower[2] = {0, 0};
    int m_upper[2] = {0, 0};
    int m_displayMaxMinValues = 0;
    int m_displayProgressValue = 0;
    int m_barWidth = 20;
    int m_orientation = 1;
    int m_barSpace = 15;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    void UpdateScales();
    bool m_inRedraw = false;
};
