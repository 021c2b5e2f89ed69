// The toolkit's owner-drawn button: one of eight pictures by state (normal, hovered, pressed,
// checked, checked and pressed, intermediate, disabled, disabled and checked), or a bevelled
// frame with an optional centred picture. Push button, check box (also with its text beside
// the picture), press-and-hold button and hover button in one. It tells of clicks, check
// changes, presses, releases and hovering through callback objects or, where none is set,
// through messages to its parent (wParam its id).
#pragma once

#include <array>

#include "platform/ui/afxwin.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/drawframe.h"
#include "ui/toolkit/kivcontrol.h"
#include "ui/toolkit/notify.h"

constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr DWORD BS_OWNERDRAW = 0x0000000B;
// To the parent without a callback object: lParam 0; 1 down / 0 up; the check state.
constexpr UINT WM_KIVBUTTON_CLICKED = WM_USER + 20;
constexpr UINT WM_KIVBUTTON_PUSHED = WM_USER + 21;
constexpr UINT WM_KIVBUTTON_CHECKED = WM_USER + 22;
// To the check listener window, besides: lParam the check state.
constexpr UINT WM_KIVBUTTON_CHECKLISTENER = WM_USER + 23;
// The placeholder picture of buttons that have none of their own, 16 x 16.
constexpr UINT kKivPlaceholderPicture = 2009;

class CKivBitmapButton : public CWnd, public CComponent, public CKivControl {
public:
    CKivBitmapButton();
    ~CKivBitmapButton() override;

    using CKivControl::SetFont;
    using CWnd::GetClientRect;
    using CWnd::GetWindowRect;
    using CWnd::IsWindow;
    using CWnd::MoveWindow;
    using CWnd::ShowWindow;
    using CWnd::SubclassDlgItem;
    // The window "KivBitmapButton", visible tab stop.
    bool Create(UINT id, const RECT& rect, CWnd* parent) override;
    BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // The class name is ignored: the window is always a button.
    BOOL Create(LPCWSTR className, LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                LPVOID param = nullptr) override;
    bool SubclassDlgItem(UINT id, CWnd* parent) override;
    void PreSubclassWindow() override;

    void SetPictureUp(UINT id);
    void SetPictureDown(UINT id);
    void SetPictureSelected(UINT id);
    void SetPictureDownAndSelected(UINT id);
    void SetPictureIntermediate(UINT id);
    void SetPictureRollover(UINT id);
    void SetPictureDisabled(UINT id);
    void SetPictureDisabledAndSelected(UINT id);
    void SetPictureFrame(UINT id);
    void SetUseDrawFrame(BOOL on);
    void SetUseAllButtonRegions(BOOL on);
    void SetButtonStyle(int style);
    void SetShiftText(int pixels);
    // 0 unchecked, 1 checked, 2 intermediate; nothing is notified.
    void SetCheck(int state);
    int GetCheck() const { return m_check; }
    bool IsPressed() const;
    BOOL EnableWindow(BOOL enable);
    void EnableWindow(bool enable) override;

    void Redraw() override;
    void SetKeyingColor(COLORREF colour) override;
    void DoPropExchange(CPropExchange* px) override;

    void UpdateLayout();
    void UpdateRegions();
    // The text rectangle just before the text is drawn; unchanged here.
    virtual void AdjustTextRect(RECT* rect);
    virtual void DrawItem(LPDRAWITEMSTRUCT dis);

    int GetButtonStyle() const { return m_buttonStyle; }
    BOOL GetUseDrawFrame() const { return m_bUseDrawFrame; }
    int GetPictureIndex() const { return m_pictureIndex; }
    const RECT& GetTextRect() const { return m_textRect; }
    UINT GetPicture(int index) const;

    INotifyEvent* m_pOnClick = nullptr;
    INotifyBooleanEvent* m_pOnPush = nullptr;
    INotifyCheckedStateEvent* m_pOnCheck = nullptr;
    INotifyEvent* m_pOnHover = nullptr;
    INotifyEvent* m_pOnPress = nullptr;
    INotifyEvent* m_pOnRelease = nullptr;
    HWND m_hCheckListener = nullptr;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool IsCheckStyle() const { return m_buttonStyle == 1 || m_buttonStyle == 3 || m_buttonStyle == 4; }
    bool IsTextBesideStyle() const { return m_buttonStyle == 3 || m_buttonStyle == 4; }
    bool ShownPressed() const { return (m_bMousePressed && m_bMouseInside) || m_bKeyPressed; }
    bool HitTest(POINT p) const;
    void Press(POINT p);
    void Release(POINT p);
    void MouseMove(POINT p, WPARAM flags);
    void SpaceUp();
    void Toggle();
    void NotifyAfterRelease();
    void NotifyCheck();
    void NotifyPush(bool down);
    void StartTracking();
    void ReleaseTracking();
    void ReleaseCaptureIfHeld();
    void MouseMoveAtCursor();
    void RepaintNow();
    void FocusPaint();
    void SetPictureMember(UINT& member, UINT id, bool region, bool regionOnlyWithAll);
    void GiveKeyColour();
    void PaintContent(CDC& dc, const CRect& client);
    void PaintFrameLook(CDC& dc, const CRect& client);
    UINT StatePicture();
    void SendToParent(UINT message, LPARAM lParam);

    std::array<CKivDrawFrame, 5> m_frames{CKivDrawFrame(1), CKivDrawFrame(1), CKivDrawFrame(0), CKivDrawFrame(1),
                                          CKivDrawFrame(0)};
    int m_check = 0;
    RECT m_textRect{};
    CRect m_layoutRect;
    BOOL m_bMousePressed = FALSE;
    bool m_bHoverRequested = false;
    bool m_bMouseInside = false;
    BOOL m_bKeyPressed = FALSE;
    int m_pushState = 0;
    BOOL m_bUseAllButtonRegions = FALSE;
    BOOL m_bUseDrawFrame = TRUE;
    BOOL m_bCreatedByCreate = FALSE;
    int m_buttonStyle = 0;
    UINT m_pictureDisabled = kKivPlaceholderPicture;
    UINT m_pictureDown = 0;
    UINT m_pictureDownAndSelected = 0;
    UINT m_pictureIntermediate = 0;
    UINT m_pictureSelected = kKivPlaceholderPicture;
    UINT m_pictureDisabledAndSelected = kKivPlaceholderPicture;
    UINT m_pictureUp = kKivPlaceholderPicture;
    UINT m_pictureRollover = 0;
    UINT m_pictureFrame = 0;
    int m_shiftText = 5;
    int m_pictureIndex = 0;
    // The paint after a focus change draws for the focus; the others draw entire.
    UINT m_nextAction = ODA_DRAWENTIRE;
    POINT m_hoverAnchor{-1, -1};
};
