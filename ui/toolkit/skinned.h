// Skinned top-level windows: the frame skin on an MFC frame or dialog, the main frame's base with
// its minimum size, and the base of every dialog, which places itself by its parent's monitor,
// shows the build tag in its caption and announces its life to the main window.
#pragma once

#include <QString>

#include "platform/ui/afxwin.h"
#include "platform/ui/nonclient.h"
#include "ui/toolkit/frameskin.h"
#include "ui/toolkit/menu.h"

// To the main window: wParam the dialog, lParam 1 when it is created and 0 when it goes.
UINT GetDialogStackMessage();
// Sent to a dialog: ends it with the result 1195.
constexpr UINT WM_KIVDIALOG_END = WM_USER + 170;
// Posted by an activated dialog: the control that held the focus takes it again.
constexpr UINT WM_KIVDIALOG_REFOCUS = WM_USER + 171;
constexpr int kKivDialogEndResult = 1195;
// Asked of the main window for a title prefix: its length, and the text (wParam the size).
constexpr UINT WM_KIV_GETTITLEPREFIXLENGTH = 0x800E;
constexpr UINT WM_KIV_GETTITLEPREFIX = 0x800D;
constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;

// The skin's answer to WM_CTLCOLORMSGBOX ... WM_CTLCOLORSTATIC: the brush of the control kind
// (one per kind, kept until exit), with the text colours and background mode set on the context;
// null for any other message.
HBRUSH KivControlColour(UINT message, HDC dc);

template <class Base> class CKivWindowStyle : public Base {
public:
    using Base::Base;

    virtual void SetSuffix(const QString& text) { m_frameSkin.SetSuffix(text); }
    virtual void GetSuffix(QString& text) const { m_frameSkin.GetSuffix(text); }
    virtual int GetSuffixBuffer(LPWSTR buffer, int size) const { return m_frameSkin.GetSuffixBuffer(buffer, size); }
    // On: the window region becomes the part of the window on its monitor when it reaches beyond
    // it (none otherwise); off: no region.
    void ClipRegionToMonitor(bool on);
    CKivStyleWindowHook& FrameSkin() { return m_frameSkin; }
    CKivMenu& SystemMenu() { return m_sysMenu; }
    CKivMenu& MenuBar() { return m_menuBar; }
    // The owner-drawn wrapper takes the window's system menu (a different one it held goes).
    void AttachSystemMenu()
    {
        HMENU menu = ::GetSystemMenu(this->m_hWnd, FALSE);
        if (!menu || m_sysMenu.m_hMenu == menu)
            return;
        m_sysMenu.DeleteItems();
        m_sysMenu.Attach(menu);
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        switch (message) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
            m_frameSkin.OnSetText(cs && cs->lpszName ? QString::fromUtf16(cs->lpszName) : QString());
            m_frameSkin.Attach(this);
            return Base::WindowProc(message, wParam, lParam);
        }
        case WM_CREATE: {
            const LRESULT r = Base::WindowProc(message, wParam, lParam);
            m_frameSkin.RefreshFrame();
            if (r != -1)
                AttachSystemMenu();
            return r;
        }
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return reinterpret_cast<LRESULT>(KivControlColour(message, reinterpret_cast<HDC>(wParam)));
        case WM_MEASUREITEM:
        case WM_DRAWITEM:
        case WM_INITMENUPOPUP:
        case WM_MENUCHAR: {
            LRESULT r = 0;
            if (RouteKivMenuMessage(this, message, wParam, lParam, &r))
                return r;
            return Base::WindowProc(message, wParam, lParam);
        }
        case WM_ENTERMENULOOP:
            m_bInMenuLoop = true;
            if (m_pollTimer) {
                this->KillTimer(m_pollTimer);
                m_pollTimer = 0;
            }
            m_dwPendingMenuItem = static_cast<DWORD>(-1);
            return Base::WindowProc(message, wParam, lParam);
        case WM_EXITMENULOOP:
            m_bInMenuLoop = false;
            return Base::WindowProc(message, wParam, lParam);
        case WM_DESTROY:
            m_sysMenu.DeleteItems();
            if (m_menuBar.m_hMenu && ::GetMenu(this->m_hWnd) == m_menuBar.m_hMenu)
                ::SetMenu(this->m_hWnd, nullptr);
            m_menuBar.DeleteItems();
            if (m_pollTimer) {
                this->KillTimer(m_pollTimer);
                m_pollTimer = 0;
            }
            return Base::WindowProc(message, wParam, lParam);
        case WM_TIMER:
            if (m_pollTimer && wParam == m_pollTimer) {
                POINT p{};
                GetCursorPos(&p);
                this->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
                return 0;
            }
            return Base::WindowProc(message, wParam, lParam);
        case WM_SYSCOMMAND: {
            // Maximised, the window keeps to its monitor.
            const UINT command = static_cast<UINT>(wParam & 0xFFF0);
            if (command == SC_RESTORE)
                ClipRegionToMonitor(false);
            // SC_CLOSE may destroy the window and delete this object before the call returns.
            const HWND self = this->m_hWnd;
            const LRESULT r = Base::WindowProc(message, wParam, lParam);
            if (!::IsWindow(self))
                return r;
            // A frame minimised from maximised comes back maximised and keeps to its monitor again.
            if (command == SC_MAXIMIZE || (command == SC_RESTORE && IsZoomed(self)))
                ClipRegionToMonitor(true);
            m_frameSkin.RefreshFrame();
            return r;
        }
        default:
            return Base::WindowProc(message, wParam, lParam);
        }
    }

    CKivMenu m_sysMenu;
    CKivMenu m_menuBar;
    CKivStyleWindowHook m_frameSkin;
    DWORD m_dwReserved = 0;
    bool m_bInMenuLoop = false;
    UINT_PTR m_pollTimer = 0;
    DWORD m_dwPendingMenuItem = static_cast<DWORD>(-1);
};

// The part of the window's rectangle on the monitor, or none when all of it is there.
bool MonitorClip(HWND hwnd, RECT* clip);

template <class Base> void CKivWindowStyle<Base>::ClipRegionToMonitor(bool on)
{
    RECT clip{};
    if (on && MonitorClip(this->m_hWnd, &clip))
        this->SetWindowRgn(CreateRectRgnIndirect(&clip), TRUE);
    else
        this->SetWindowRgn(nullptr, TRUE);
}

class CKivFrameWnd : public CKivWindowStyle<CFrameWnd> {
public:
    CKivFrameWnd();
    // The frame with the skin; the caption shows the build tag at its right.
    BOOL Create(LPCWSTR className, LPCWSTR title, DWORD style, const RECT& rect, CWnd* parent = nullptr,
                LPCWSTR menuName = nullptr, DWORD exStyle = 0);
    // Holds a sizing rectangle to the minimum size, keeping the edge that is not dragged.
    virtual void OnSizing(UINT edge, RECT* rect);

    int m_nMinWidth = 0;
    int m_nMinHeight = 0;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CKivDialog : public CKivWindowStyle<CDialog> {
public:
    explicit CKivDialog(UINT templateId, CWnd* parent = nullptr);
    ~CKivDialog() override;

    BOOL OnInitDialog() override;
    // The title, after the main window's title prefix and " - " when it gives one.
    void SetTitle(const QString& text);
    // Sizes the dialog so that its right and bottom edges lie 4 pixels plus the border beyond
    // the button's.
    void FitToButton(CWnd* button);
    // The offset between two windows' top-left corners, and moving a child by an offset.
    static CPoint Offset(CWnd* from, CWnd* to);
    static void MoveChild(CWnd* child, CPoint by);

    BOOL m_bInitResult = FALSE;
    int m_nSavedX = -1;
    int m_nSavedY = -1;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // The control of the dialog that had the focus when the dialog was last active (or when it
    // became active), given the focus again once the activation is through.
    HWND m_hWndFocusKept = nullptr;
};
