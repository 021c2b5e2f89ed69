// The toolkit's scroll bar: a Qt scroll bar hosted in a window, in the toolkit's fixed dark
// colours, that reports every scroll action to callbacks of its owner. It scrolls nothing itself:
// the owner reads the actions and moves its own content. Range and steps are set on the Qt bar.
#pragma once

#include <QPalette>
#include <QScrollBar>

#include "ui/qthosted/qtcontrol.h"
#include "ui/toolkit/notify.h"

constexpr DWORD SBS_HORZ = 0x0000;
constexpr DWORD SBS_VERT = 0x0001;

// The scroll bars' palette from the fixed colour list; the flag picks the disabled group's
// variant (the control's "UsePalette").
QPalette BuildScrollBarPalette(bool usePalette);

class CKivScrollBar : public CKivQTControl, public QScrollBar {
public:
    CKivScrollBar();
    ~CKivScrollBar() override;

    // 0 (nothing changes) outside the range; otherwise sets the value without telling and returns 1.
    BOOL SetPos(int value);
    // 0 vertical, 1 horizontal; other codes keep the orientation. Cleans the window's styles once.
    void SetOrientation(int code);
    void Move(int left, int top, int right, int bottom);
    // Across the bar's length: the placement's width (vertical) or height (horizontal).
    int GetThickness() const { return m_nThickness; }

    QWidget* GetWidget() const override { return const_cast<CKivScrollBar*>(this); }
    bool Create(UINT id, const RECT& rect, CWnd* parent) override;
    bool SubclassDlgItem(UINT id, CWnd* parent) override;
    // With the orientation taken from a placeholder's style, SBS_VERT picks vertical.
    bool AdjustStyles(DWORD* style, DWORD* exStyle) override;
    void BuildPalette() override;

    INotifyLongEvent* m_pOnValueChanged = nullptr;
    INotifyEvent* m_pOnPrevPage = nullptr;
    INotifyEvent* m_pOnNextPage = nullptr;
    INotifyEvent* m_pOnPrevLine = nullptr;
    INotifyEvent* m_pOnNextLine = nullptr;
    INotifyLongEvent* m_pOnSliderMoved = nullptr;
    INotifyEvent* m_pOnSliderPressed = nullptr;
    INotifyEvent* m_pOnSliderReleased = nullptr;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The wheel is the window's (WM_MOUSEWHEEL): it tells line steps and moves nothing.
    void wheelEvent(QWheelEvent* event) override;

private:
    void OnAction(int action);
    static void Fire(INotifyEvent* callback, void* sender);
    void SetThickness();

    RECT m_rcPlacement{0, 0, 0, 0};
    BOOL m_bStyleOrientation = TRUE;
    BOOL m_bStylesCleaned = FALSE;
    BOOL m_bSetting = FALSE;
    bool m_inKey = false;
    int m_nThickness = 0;
};
