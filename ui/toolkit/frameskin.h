// Window procedure hooks that chain on one window, and the hook that skins a top-level window's
// frame: its own border, caption text and caption buttons in the toolkit's dark blue, its own
// non-client hit tests, and the commands the caption buttons give.
#pragma once

#include <QString>

#include "platform/ui/afxwin.h"
#include "platform/win32/wintypes.h"

class CSubclassWnd {
public:
    CSubclassWnd() = default;
    virtual ~CSubclassWnd();
    CSubclassWnd(const CSubclassWnd&) = delete;
    CSubclassWnd& operator=(const CSubclassWnd&) = delete;

    // With a window: this hook sees its messages first (before hooks made earlier). With null:
    // unhooks; the last hook to go gives the window back the procedure it had before the first.
    BOOL HookWindow(CWnd* wnd);
    BOOL IsHooked() const { return m_pWndHooked != nullptr; }
    // Passes the message on: to the next hook, or to the window's previous procedure.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // WindowProc of the message being handled.
    LRESULT Default();

    CWnd* m_pWndHooked = nullptr;
    WNDPROC m_pOldWndProc = nullptr;
    CSubclassWnd* m_pNext = nullptr;

private:
    static LRESULT HookWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};

// The skin's colours and metrics.
namespace kivframe {
constexpr COLORREF kFace = RGB(73, 83, 108);
constexpr COLORREF kOuterTop = RGB(42, 66, 96);
constexpr COLORREF kOuterLeft = RGB(52, 56, 85);
constexpr COLORREF kOuterBottom = RGB(54, 64, 89);
constexpr COLORREF kOuterRight = RGB(50, 62, 88);
constexpr COLORREF kText = RGB(255, 255, 255);
constexpr COLORREF kTextDisabled = RGB(155, 158, 165);
constexpr COLORREF kButtonEdge = RGB(42, 66, 96);
constexpr COLORREF kCloseHot = RGB(217, 76, 74);
constexpr COLORREF kClosePressed = RGB(211, 56, 61);
constexpr COLORREF kButtonHot = RGB(161, 177, 204);
constexpr COLORREF kButtonPressed = RGB(146, 160, 185);
int BorderWidth();
int CaptionHeight();
} // namespace kivframe

class CKivStyleWindowHook : public CSubclassWnd {
public:
    CKivStyleWindowHook();
    ~CKivStyleWindowHook() override;

    // Records the window's caption bits and hooks it; the window loses the window manager's
    // frame. RefreshFrame gives it the skin's non-client area (once it is created).
    void Attach(CWnd* wnd);
    void RefreshFrame();
    // The caption style becomes (add | (caption style & ~remove)) & WS_CAPTION; the window's
    // own style loses WS_CAPTION and remove and gains add without WS_CAPTION.
    void ModifyFrameStyle(DWORD remove, DWORD add);
    BOOL LoadCaptionBitmap();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual void DrawCaptionButtons(CDC* dc);
    virtual void DrawCaptionText(RECT* textRect, CDC* dc);
    virtual void DrawCaptionSuffix(RECT* textRect, CDC* dc);
    virtual void OnNcPaint();
    virtual BOOL OnNcActivate(BOOL active);
    virtual void OnSetText(const QString& text);
    virtual int OnGetText(LPWSTR buffer, int size);
    virtual LRESULT DefaultProc();
    virtual LRESULT OnNcHitTest(int x, int y);
    virtual void OnNcMouseMove(LRESULT hit, int x, int y);
    virtual void OnNcLButtonUp(LRESULT hit, int x, int y);
    virtual void OnNcLButtonDown(LRESULT hit, int x, int y);
    virtual void GetCaptionText(QString& text) const { text = m_strCaption; }
    virtual void SetSuffix(const QString& text);
    virtual void GetSuffix(QString& text) const { text = m_strSuffix; }
    virtual int GetSuffixBuffer(LPWSTR buffer, int size) const;

    // Window coordinates.
    RECT CaptionRect() const;
    RECT CloseRect() const { return m_rcClose; }
    RECT MaximizeRect() const { return m_rcMaximize; }
    RECT MinimizeRect() const { return m_rcMinimize; }
    RECT HelpRect() const { return m_rcHelp; }
    // Where the caption icon was drawn last; -1 in all four when none was.
    RECT IconRect() const { return m_rcIcon; }
    DWORD CaptionStyle() const { return m_dwCaptionStyle; }
    LRESULT Pressed() const { return m_pressed; }
    LRESULT Hot() const { return m_hot; }

private:
    void LayoutButtons();
    // The window's small icon, or for a window that is not a dialog the window logo, which then
    // becomes its small and large icon; null when there is none.
    HICON CaptionIcon();
    void DrawCaptionIcon(CDC* dc, HICON icon, const RECT& caption);
    void Repaint();
    CSize WindowSize() const;
    bool IsFrameWindow() const;

    DWORD m_dwCaptionStyle = 0;
    bool m_bActive = false;
    LRESULT m_pressed = 0;
    LRESULT m_hot = 0;
    RECT m_rcIcon{-1, -1, -1, -1};
    RECT m_rcHelp{-1, -1, -1, -1};
    RECT m_rcMinimize{-1, -1, -1, -1};
    RECT m_rcMaximize{-1, -1, -1, -1};
    RECT m_rcClose{-1, -1, -1, -1};
    QString m_strCaption;
    QString m_strSuffix;
    HBITMAP m_hCaptionBitmap = nullptr;
    bool m_bCloseShown = true;
    bool m_bPainting = false;
    // The icons the window was given (WM_SETICON): small and big.
    HICON m_hIcons[2] = {nullptr, nullptr};
};
