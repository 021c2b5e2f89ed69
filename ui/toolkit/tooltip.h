// The toolkit's own tooltip window: shown after a delay at a point of its owner (or at the
// cursor), fitted onto the monitor's work area, hidden after a time or on request. A CTimer and
// three handler objects drive it through its states:
//   idle     no window;
//   pending  active, the show timer runs;
//   shown    active, the window is visible, with the hide timer running, or, at the cursor
//            without auto-hide, a poll that hides it once the cursor has left its window;
//   hiding   not active, a 5 ms timer runs before the window is destroyed.
#pragma once

#include <QString>

#include "platform/ui/afxwin.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/timer.h"

class CTooltip : public CWnd {
public:
    explicit CTooltip(CWnd* owner);
    ~CTooltip() override;

    // Trailing white space is removed; a shown tooltip repaints.
    void SetText(const QString& text);
    const QString& GetText() const { return m_strText; }
    // At a point in the owner's client coordinates. Does nothing with an empty text or while
    // active. A show delay of -1 means 250 ms, a hide delay of -1 5000 ms; without auto-hide
    // the tooltip stays until Hide.
    void Show(POINT anchor, bool autoHide, int showDelay = -1, int hideDelay = -1);
    // As Show, but at the cursor, with window as the anchor window.
    void ShowAtCursor(CWnd* window, bool autoHide, int showDelay = -1, int hideDelay = -1);
    void Hide();

    bool IsActive() const { return m_bActive; }
    CPoint GetPosition() const { return m_ptPosition; }
    int GetHideDelay() const { return m_nHideDelay; }
    CTimer& GetTimer() { return m_timer; }
    HFONT GetFontHandle() const { return m_hFont; }

    static constexpr COLORREF kBackground = RGB(222, 231, 254);

protected:
    void OnPaint() override;

    DECLARE_MESSAGE_MAP()

private:
    void OnShowStep();
    void OnHideAsync();
    void OnLeavePoll();
    using COnShowTooltip = CNotifyCall<CTooltip, &CTooltip::OnShowStep>;
    using COnLeavePoll = CNotifyCall<CTooltip, &CTooltip::OnLeavePoll>;
    using COnHideTooltip = CNotifyCall<CTooltip, &CTooltip::Hide>;
    using COnHideTooltipAsync = CNotifyCall<CTooltip, &CTooltip::OnHideAsync>;

    void ShowNow();
    // Places the window (and paints when dc is set).
    void LayOut(CDC* dc);
    CSize MeasureText();

    COnShowTooltip m_onShow{this};
    COnHideTooltip m_onHide{this};
    COnHideTooltipAsync m_onHideAsync{this};
    COnLeavePoll m_onLeavePoll{this};
    CTimer m_timer;
    CPoint m_ptAnchor;
    int m_nHideDelay = -1;
    QString m_strText;
    CWnd* m_pOwner;
    CPoint m_ptPosition;
    // Measured when a show starts or the text of a window changes; only those change it.
    CSize m_textSize;
    HFONT m_hFont = nullptr;
    bool m_bAtCursor = false;
    CWnd* m_pAnchorWnd = nullptr;
    bool m_bActive = false;
};
