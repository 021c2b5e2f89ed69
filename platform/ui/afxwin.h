// MFC-shaped window classes on the window layer: CWnd (permanent objects bound to handles, the
// window procedure, subclassing, message handlers), CDialog (modal and modeless, IDOK/IDCANCEL,
// EndDialog), CFrameWnd, CMenu's handle map and CWinApp with MFC's message loop.
//
// Messages reach a window's handlers through its class's message map (msgmap.h): a class
// declares entries for the messages, registered messages, commands and notifications it handles.
// CWnd's own map routes the common messages to virtual handlers named as MFC's entries (OnPaint,
// OnSize, OnLButtonDown, ...), so a class may override those instead; their defaults do the
// window's default processing (Default). WindowProc and OnWndMsg stay overridable.
//
// A CWnd is bound when its window is made through it (CreateEx: bound before WM_NCCREATE, as
// MFC's creation hook does) or by Attach/SubclassWindow. Destroying the window unbinds it and
// calls PostNcDestroy (CFrameWnd deletes itself there, so frames are made with new). Destroying
// a bound CWnd object destroys its window.
#pragma once

#include <QString>

#include <functional>

#include "platform/base/types.h"
#include "platform/ui/atltypes.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/msgmap.h"
#include "platform/ui/winuser.h"
#include "platform/win32/message.h"
#include "platform/win32/window.h"

class CWnd;
class CWinApp;

// Menus exist here only as far as windows and hooks pass them: the handle map.
class CMenu {
public:
    CMenu() = default;
    virtual ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;
    HMENU m_hMenu = nullptr;
    operator HMENU() const { return m_hMenu; }
    HMENU GetSafeHmenu() const { return m_hMenu; }
    BOOL Attach(HMENU menu);
    HMENU Detach();
    // The object attached to the handle, or null.
    static CMenu* FromHandlePermanent(HMENU menu);
    // The attached object or a temporary one that owns nothing.
    static CMenu* FromHandle(HMENU menu);
};

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }
    bool operator==(const CWnd& other) const { return m_hWnd == other.m_hWnd; }

    // The object bound to the handle, else a temporary one that owns nothing (valid until the
    // window goes); null for a null handle.
    static CWnd* FromHandle(HWND hwnd);
    static CWnd* FromHandlePermanent(HWND hwnd);
    BOOL Attach(HWND hwnd);
    HWND Detach();
    // Binds and routes the window's messages through this object first; the previous
    // procedure does the default processing.
    BOOL SubclassWindow(HWND hwnd);
    // Called once the object is bound, before it handles any message of the window: by
    // SubclassWindow, and so also for windows made through CreateEx.
    virtual void PreSubclassWindow();
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    // Creation. A null class name takes a plain class of ours ("AfxWnd", double clicks).
    virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
    BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id, LPVOID param = nullptr);
    virtual BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                        LPVOID param = nullptr);
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual BOOL DestroyWindow();

    // Messages.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The message map's handler for the message (WM_COMMAND and WM_NOTIFY through OnCommand and
    // OnNotify); FALSE when none took it.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The class's message map; DECLARE_MESSAGE_MAP overrides it.
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default processing of the message being handled.
    LRESULT Default();
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual void PostNcDestroy();
    // The map's WM_COMMAND entry for the command id and notification code.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // The map's WM_NOTIFY entry for the NMHDR's idFrom and code.
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // A notification of this control that its parent passes back to it first.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Walks from the message's window up to stop (inclusive), asking each bound object.
    static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);

    // Handlers.
    virtual int OnCreate(LPCREATESTRUCT cs);
    virtual void OnDestroy();
    virtual void OnNcDestroy();
    virtual void OnPaint();
    virtual BOOL OnEraseBkgnd(CDC* dc);
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnMove(int x, int y);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnClose();
    virtual void OnShowWindow(BOOL show, UINT status);
    virtual void OnSetFocus(CWnd* oldWnd);
    virtual void OnKillFocus(CWnd* newWnd);
    virtual void OnActivate(UINT state, CWnd* other, BOOL minimized);
    virtual void OnEnable(BOOL enable);
    virtual void OnMouseMove(UINT flags, CPoint point);
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnLButtonUp(UINT flags, CPoint point);
    virtual void OnLButtonDblClk(UINT flags, CPoint point);
    virtual void OnRButtonDown(UINT flags, CPoint point);
    virtual void OnRButtonUp(UINT flags, CPoint point);
    virtual void OnRButtonDblClk(UINT flags, CPoint point);
    virtual void OnMButtonDown(UINT flags, CPoint point);
    virtual void OnMButtonUp(UINT flags, CPoint point);
    virtual BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
    virtual void OnMouseLeave();
    virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
    virtual void OnKeyUp(UINT key, UINT repeat, UINT flags);
    virtual void OnChar(UINT ch, UINT repeat, UINT flags);
    virtual void OnSysKeyDown(UINT key, UINT repeat, UINT flags);
    virtual void OnCaptureChanged(CWnd* wnd);
    virtual void OnSysCommand(UINT id, LPARAM lParam);
    virtual UINT OnGetDlgCode();

    // Wrappers of the window functions.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessage(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::PostMessage(m_hWnd, message, wParam, lParam);
    }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    int SetDlgCtrlID(int id) { return static_cast<int>(SetWindowLongPtr(m_hWnd, GWLP_ID, id)); }
    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd* SetParent(CWnd* parent) { return FromHandle(::SetParent(m_hWnd, parent ? parent->m_hWnd : nullptr)); }
    CWnd* GetTopLevelParent() const { return FromHandle(::GetAncestor(m_hWnd, GA_ROOT)); }
    CWnd* GetWindow(UINT command) const { return FromHandle(::GetWindow(m_hWnd, command)); }
    BOOL IsChild(const CWnd* wnd) const { return ::IsChild(m_hWnd, wnd ? wnd->m_hWnd : nullptr); }
    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
    static CWnd* GetCapture() { return FromHandle(::GetCapture()); }
    static CWnd* GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
    static CWnd* WindowFromPoint(POINT pt) { return FromHandle(::WindowFromPoint(pt)); }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
    void ValidateRect(LPCRECT rect) { ::ValidateRect(m_hWnd, rect); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    BOOL RedrawWindow(LPCRECT rect = nullptr, CRgn* rgn = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE)
    {
        return ::RedrawWindow(m_hWnd, rect, rgn ? static_cast<HRGN>(*rgn) : nullptr, flags);
    }
    void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
    void MoveWindow(LPCRECT rc, BOOL repaint = TRUE)
    {
        MoveWindow(rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, repaint);
    }
    BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags);
    void GetWindowRect(LPRECT rc) const { ::GetWindowRect(m_hWnd, rc); }
    void GetClientRect(LPRECT rc) const { ::GetClientRect(m_hWnd, rc); }
    void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
    void ClientToScreen(LPRECT rc) const;
    void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
    void ScreenToClient(LPRECT rc) const;
    void MapWindowPoints(CWnd* to, LPPOINT points, UINT count) const
    {
        ::MapWindowPoints(m_hWnd, to ? to->m_hWnd : nullptr, points, count);
    }
    void MapWindowPoints(CWnd* to, LPRECT rc) const
    {
        ::MapWindowPoints(m_hWnd, to ? to->m_hWnd : nullptr, reinterpret_cast<LPPOINT>(rc), 2);
    }
    void CenterWindow(CWnd* alternateOwner = nullptr);
    void BringWindowToTop() { ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }
    int SetWindowRgn(HRGN region, BOOL redraw) { return ::SetWindowRgn(m_hWnd, region, redraw); }
    void SetWindowText(LPCWSTR text) { ::SetWindowText(m_hWnd, text); }
    void SetWindowText(const QString& text) { ::SetWindowText(m_hWnd, reinterpret_cast<LPCWSTR>(text.utf16())); }
    void GetWindowText(QString& text) const;
    QString GetWindowText() const;
    int GetWindowTextLength() const { return ::GetWindowTextLength(m_hWnd); }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr)
    {
        return ::SetTimer(m_hWnd, id, elapse, proc);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    DWORD GetStyle() const { return static_cast<DWORD>(GetWindowLongPtr(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(GetWindowLongPtr(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
    CDC* GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
    int ReleaseDC(CDC* dc) { return dc ? ::ReleaseDC(m_hWnd, dc->m_hDC) : 0; }
    void SetFont(CFont* font, BOOL redraw = TRUE)
    {
        SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
    }
    CFont* GetFont() const { return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT))); }
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }

    // The procedure that subclassing replaced (default processing goes there).
    WNDPROC m_pfnSuper = nullptr;

protected:
    friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend class CWinApp;
    bool m_temporary = false;

private:
    // Walks the map chain from the most derived class; the first entry that takes the message
    // handles it.
    BOOL DispatchToMessageMap(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

// The window procedure of bound windows.
LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The message being handled by the calling thread's bound window.
const MSG* AfxGetCurrentMessage();
// A class name for windows of that class style, cursor, background and icon (registered once).
LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                            HICON icon = nullptr);

// Dialogs. There are no dialog templates: the template id names the dialog (its help id), and
// the window's caption, style and rectangle come from the members below, set before creation;
// the dialog makes its controls in OnInitDialog.
class CDialog : public CWnd {
public:
    CDialog();
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    // Modeless.
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL CreateIndirect(CWnd* parent = nullptr);
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    BOOL PreTranslateMessage(MSG* msg) override;
    // Keyboard navigation: Escape and Enter as IDCANCEL and the default button (IDOK), Tab to
    // the next tab stop; true when the message was for the dialog and handled.
    BOOL IsDialogMessage(MSG* msg);
    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd* control);
    CWnd* GetNextDlgTabItem(CWnd* control, BOOL previous = FALSE) const;
    void SetDefID(UINT id) { m_nDefID = id; }
    DWORD GetDefID() const { return MAKELONG(static_cast<WORD>(m_nDefID), DC_HASDEFID); }
    bool IsModal() const { return m_bModal; }

    UINT m_nIDHelp = 0;
    CWnd* m_pParentWnd = nullptr;
    QString m_strCaption;
    DWORD m_dwStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    DWORD m_dwExStyle = WS_EX_DLGMODALFRAME;
    CRect m_rcDialog{0, 0, 300, 200}; // position is ignored when centred
    bool m_bCenter = true;

protected:
    int m_nModalResult = -1;
    bool m_bModal = false;
    bool m_bContinueModal = false;
    UINT m_nDefID = IDOK;
    class QEventLoop* m_loop = nullptr;

private:
    BOOL CreateDialogWindow(CWnd* parent);
    LRESULT HandleInitDialog(WPARAM, LPARAM);
    LRESULT HandleGetDefID(WPARAM, LPARAM);
    LRESULT HandleSetDefID(WPARAM, LPARAM);
    LRESULT HandleClose(WPARAM, LPARAM);

    DECLARE_MESSAGE_MAP()
};

class CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;
    static const CRect rectDefault; // CW_USEDEFAULT
    // A null class takes "AfxFrameOrView" (redraw on size, window background).
    BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style = WS_OVERLAPPEDWINDOW,
                const RECT& rect = rectDefault, CWnd* parent = nullptr, LPCWSTR menuName = nullptr, DWORD exStyle = 0);
    void PostNcDestroy() override; // deletes the frame
    void OnClose() override;
    void ActivateFrame(int command = -1);
};

// MFC's application and its message loop on the calling (user-interface) thread.
class CWinApp {
public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    // Idle phase while no message waits (OnIdle with a rising count until FALSE), then pump
    // phase until the queue is empty; ends with ExitInstance's result when PumpMessage is FALSE.
    virtual int Run();
    // GetMessage into the current message; FALSE on WM_QUIT; otherwise pre-translation, then
    // TranslateMessage and DispatchMessage.
    virtual BOOL PumpMessage();
    virtual BOOL OnIdle(LONG count);
    virtual BOOL IsIdleMessage(MSG* msg);
    // The exit code of the WM_QUIT that ended the loop.
    virtual int ExitInstance();
    // The message's window chain up to the main window, then the main window.
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual CWnd* GetMainWnd() { return m_pMainWnd; }

    CWnd* m_pMainWnd = nullptr;
    LPCWSTR m_pszAppName = nullptr;
    HINSTANCE m_hInstance = nullptr;
    // The thread's current message: what the loop retrieved last.
    MSG m_msgCur{};

protected:
    POINT m_ptCursorLast{-1, -1};
    UINT m_nMsgLast = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
void AfxPostQuitMessage(int exitCode);
// One step of the application's message pump (its PumpMessage); FALSE on WM_QUIT.
BOOL AfxPumpMessage();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// InitInstance, then Run (or, when it fails, the main window goes and ExitInstance answers).
int AfxWinMain();
