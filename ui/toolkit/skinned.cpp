/*
 * Gives frames and dialogs their skin colours, size limits, captions and placement. Messages reach
 * the class's own WindowProc first, which takes the few it needs and passes the rest to the shared
 * window style, where the colour brushes and the monitor clipping defined here are used. A dialog
 * reports itself to the main window from constructor to destructor, and places itself while it
 * initialises: centred on its parent first, then at a saved position if there is one.
 */
#include "ui/toolkit/skinned.h"

#include "platform/ui/nonclient.h"
#include "ui/toolkit/version.h"

UINT GetDialogStackMessage()
{
    // Registering the same text gives the same number for the whole session, so sender and
    // receiver agree without a shared constant. The function static lets other static initialisers
    // call this early.
    static const UINT message = RegisterWindowMessage(u"WM_DIALOGSTACK");
    return message;
}

HBRUSH KivControlColour(UINT message, HDC dc)
{
    constexpr COLORREF kFrame = RGB(73, 83, 108);
    constexpr COLORREF kButton = RGB(120, 139, 169);
    constexpr COLORREF kDialog = RGB(56, 62, 82);
    // The brushes are created on the first call and shared by all windows, so a caller must not
    // delete the one it gets.
    static const HBRUSH frame = CreateSolidBrush(kFrame);
    static const HBRUSH button = CreateSolidBrush(kButton);
    static const HBRUSH dialog = CreateSolidBrush(kDialog);
    switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
        if (dc)
            SetBkMode(dc, TRANSPARENT);
        return frame;
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
        return frame;
    case WM_CTLCOLORBTN:
        if (dc) {
            SetTextColor(dc, RGB(0, 0, 0));
            SetBkColor(dc, kButton);
            SetBkMode(dc, TRANSPARENT);
        }
        return button;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        if (dc) {
            SetTextColor(dc, RGB(255, 255, 255));
            SetBkMode(dc, TRANSPARENT);
        }
        return dialog;
    default:
        return nullptr;
    }
}

namespace {
// Registered while the program starts, as the main window expects it from the first dialog on.
const UINT g_dialogStack = GetDialogStackMessage();

RECT MonitorRect(HMONITOR monitor)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfo(monitor, &info);
    return info.rcMonitor;
}

RECT DesktopRect()
{
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

void Announce(CWnd* dialog, bool alive)
{
    // Without a live main window nothing is sent. The message number is registered on the spot if
    // a dialog is built during static initialisation, before g_dialogStack has its value.
    if (CWnd* main = AfxGetMainWnd(); main && main->m_hWnd)
        main->SendMessage(g_dialogStack ? g_dialogStack : GetDialogStackMessage(), reinterpret_cast<WPARAM>(dialog),
                          alive ? 1 : 0);
}
} // namespace

bool MonitorClip(HWND hwnd, RECT* clip)
{
    RECT window{};
    GetWindowRect(hwnd, &window);
    // Example: a window from 1800,100 to 2200,500 on a monitor of 1920 by 1080 gives the clip
    // 0,0,120,400. When the window fits, clip is left unwritten and the result is false.
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY);
    const RECT m = MonitorRect(monitor);
    if (window.left >= m.left && window.top >= m.top && window.right <= m.right && window.bottom <= m.bottom)
        return false;
    // In window coordinates.
    *clip = RECT{std::max(window.left, m.left) - window.left, std::max(window.top, m.top) - window.top,
                 std::min(window.right, m.right) - window.left, std::min(window.bottom, m.bottom) - window.top};
    return true;
}

// ---------------------------------------------------------------------------------------------

CKivFrameWnd::CKivFrameWnd() = default;

BOOL CKivFrameWnd::Create(LPCWSTR className, LPCWSTR title, DWORD style, const RECT& rect, CWnd* parent,
                          LPCWSTR menuName, DWORD exStyle)
{
    // The menu is loaded before the window exists, so on failure no window destruction will follow
    // to release the frame. PostNcDestroy is called by hand for that, and as it may delete the
    // object, a caller must not use the frame after this FALSE.
    if (menuName && !m_menuBar.LoadMenu(menuName)) {
        PostNcDestroy();
        return FALSE;
    }
    if (!CFrameWnd::Create(className, title, style, rect, parent, nullptr, exStyle))
        return FALSE;
    // The menu is set here and not passed to the base Create, so that m_menuBar keeps the handle;
    // the style's WM_DESTROY takes it off the window before deleting its items.
    if (m_menuBar.m_hMenu)
        ::SetMenu(m_hWnd, m_menuBar.m_hMenu);
    SetSuffix(GetBuildTag());
    return TRUE;
}

void CKivFrameWnd::OnSizing(UINT edge, RECT* r)
{
    const bool left = edge == static_cast<UINT>(WMSZ_LEFT) || edge == static_cast<UINT>(WMSZ_TOPLEFT) ||
                      edge == static_cast<UINT>(WMSZ_BOTTOMLEFT);
    const bool right = edge == static_cast<UINT>(WMSZ_RIGHT) || edge == static_cast<UINT>(WMSZ_TOPRIGHT) ||
                       edge == static_cast<UINT>(WMSZ_BOTTOMRIGHT);
    const bool top = edge == static_cast<UINT>(WMSZ_TOP) || edge == static_cast<UINT>(WMSZ_TOPLEFT) ||
                     edge == static_cast<UINT>(WMSZ_TOPRIGHT);
    const bool bottom = edge == static_cast<UINT>(WMSZ_BOTTOM) || edge == static_cast<UINT>(WMSZ_BOTTOMLEFT) ||
                        edge == static_cast<UINT>(WMSZ_BOTTOMRIGHT);
    // The dragged edge gives way and the opposite one stays. With a minimum of 300, dragging the
    // left edge to 500 while the right is at 700 puts left back to 400. A corner sets one
    // horizontal and one vertical flag, so both sizes are held; a purely vertical drag never
    // alters the width.
    if (r->right - r->left < m_nMinWidth) {
        if (left)
            r->left = r->right - m_nMinWidth;
        else if (right)
            r->right = r->left + m_nMinWidth;
    }
    if (r->bottom - r->top < m_nMinHeight) {
        if (top)
            r->top = r->bottom - m_nMinHeight;
        else if (bottom)
            r->bottom = r->top + m_nMinHeight;
    }
}

LRESULT CKivFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SIZING) {
        // The rectangle is changed in place, and TRUE tells the system to use the changed one.
        OnSizing(static_cast<UINT>(wParam), reinterpret_cast<RECT*>(lParam));
        return TRUE;
    }
    return CKivWindowStyle<CFrameWnd>::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------

CKivDialog::CKivDialog(UINT templateId, CWnd* parent) : CKivWindowStyle<CDialog>(templateId, parent)
{
    m_bCenter = false; // placed by OnInitDialog
    // Sent before any derived constructor has run and before the window exists, so the main window
    // can take the pointer as an identity only.
    Announce(this, true);
}

CKivDialog::~CKivDialog()
{
    // The derived parts are already gone at this point; here too the pointer serves only to tell
    // which dialog it was.
    Announce(this, false);
}

BOOL CKivDialog::OnInitDialog()
{
    // A control that holds the mouse while the cursor is over it (a button that opened this
    // dialog) would take the dialog's first click and keep its tooltip up: as the disabling of
    // a modal run's owner does on Windows, the capture ends here.
    if (const HWND capture = ::GetCapture(); capture && capture != m_hWnd && !::IsChild(m_hWnd, capture))
        ::ReleaseCapture();
    // Kept in a member as well, because the placement below must run before the result is
    // returned.
    m_bInitResult = CDialog::OnInitDialog();
    AttachSystemMenu();
    // A bar the dialog was given becomes owner-drawn.
    if (HMENU bar = ::GetMenu(m_hWnd); bar && m_menuBar.m_hMenu != bar) {
        // The wrapper lets go of what it held before it takes the new handle.
        m_menuBar.DeleteItems();
        if (m_menuBar.Attach(bar))
            ::DrawMenuBar(m_hWnd);
    }
    CRect reference;
    CRect bounds;
    CWnd* parent = m_pParentWnd ? m_pParentWnd : GetParent();
    if (parent && parent->m_hWnd) {
        // A minimised parent has no useful rectangle to centre on, so it is restored before its
        // position is read.
        if (IsIconic(parent->m_hWnd))
            parent->ShowWindow(SW_RESTORE);
        parent->GetWindowRect(&reference);
        if (dynamic_cast<CKivDialog*>(CWnd::FromHandlePermanent(parent->m_hWnd)))
            reference.OffsetRect(30, 30); // stacked dialogs cascade
        bounds = MonitorRect(MonitorFromRect(&reference, MONITOR_DEFAULTTONEAREST));
    } else {
        reference = bounds = DesktopRect();
    }
    CRect window;
    GetWindowRect(&window);
    // Example: a parent from 100 to 900 and a dialog 400 wide give x = 100 + (800 - 400) / 2 =
    // 300.
    int x = reference.left + (reference.Width() - window.Width()) / 2;
    int y = reference.top + (reference.Height() - window.Height()) / 2;
    // Right and bottom are held first, left and top last. The later test wins for a dialog larger
    // than the monitor, so its top-left corner and caption stay in view.
    if (x + window.Width() > bounds.right)
        x = bounds.right - window.Width();
    if (y + window.Height() > bounds.bottom)
        y = bounds.bottom - window.Height();
    if (x < bounds.left)
        x = bounds.left;
    if (y < bounds.top)
        y = bounds.top;
    SetSuffix(GetBuildTag());
    SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A value of -1 in either coordinate means that no position was saved, and the centred place
    // stands.
    if (m_nSavedX != -1 && m_nSavedY != -1) {
        CRect client;
        GetClientRect(&client);
        const CRect desk = DesktopRect();
        const POINT saved{m_nSavedX, m_nSavedY};
        const CRect monitor = MonitorRect(MonitorFromPoint(saved, MONITOR_DEFAULTTONEAREST));
        // The desktop's monitor covers the desktop.
        const CRect limits = (monitor.left <= desk.left && monitor.top <= desk.top && monitor.right >= desk.right &&
                              monitor.bottom >= desk.bottom)
                                 ? desk
                                 : CRect(0, 0, monitor.Width(), monitor.Height());
        int sx = std::min(m_nSavedX, static_cast<int>(limits.right) - client.Width());
        int sy = std::min(m_nSavedY, static_cast<int>(limits.bottom) - client.Height());
        sx = std::max(sx, static_cast<int>(limits.left));
        sy = std::max(sy, static_cast<int>(limits.top));
        UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
        // With either coordinate at 0 the move is dropped and the dialog stays where the centring
        // put it.
        if (sx == 0 || sy == 0)
            flags |= SWP_NOMOVE;
        SetWindowPos(nullptr, sx, sy, window.Width(), window.Height(), flags);
    }
    return m_bInitResult;
}

void CKivDialog::SetTitle(const QString& text)
{
    QString title = text;
    // The main window must not be asked for a prefix while it is this dialog itself, and without
    // one the title is set as given.
    if (CWnd* main = AfxGetMainWnd(); main && main->m_hWnd && main != this) {
        const auto length = static_cast<int>(main->SendMessage(WM_KIV_GETTITLEPREFIXLENGTH));
        if (length > 0) {
            // One more character than the reported length, for the terminating zero at which the
            // conversion stops.
            std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
            main->SendMessage(WM_KIV_GETTITLEPREFIX, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
            const QString prefix = QString::fromUtf16(buffer.c_str());
            // Both texts go into one arg call, so a "%1" or "%2" inside the prefix is not replaced
            // in a second pass.
            if (!prefix.isEmpty())
                title = QStringLiteral("%1 - %2").arg(prefix, text);
        }
    }
    SetWindowText(title);
}

void CKivDialog::FitToButton(CWnd* button)
{
    CRect b;
    button->GetWindowRect(&b);
    CRect w;
    GetWindowRect(&w);
    // Distances are taken in screen coordinates from the dialog's own corner. A button ending at
    // 500 in a dialog starting at 100, with a border of 3, gives a width of 500 + 3 + 4 - 100 =
    // 407.
    const int border = kivframe::BorderWidth();
    SetWindowPos(nullptr, 0, 0, b.right + border + 4 - w.left, b.bottom + border + 4 - w.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CPoint CKivDialog::Offset(CWnd* from, CWnd* to)
{
    CRect a;
    CRect b;
    from->GetWindowRect(&a);
    to->GetWindowRect(&b);
    return CPoint(b.left - a.left, b.top - a.top);
}

void CKivDialog::MoveChild(CWnd* child, CPoint by)
{
    CRect r;
    child->GetWindowRect(&r);
    // SetWindowPos takes a child's position relative to its parent's client area, while
    // GetWindowRect reports screen coordinates.
    child->GetParent()->ScreenToClient(&r);
    child->SetWindowPos(nullptr, r.left + by.x, r.top + by.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CKivDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KIVDIALOG_END) {
        EndDialog(kKivDialogEndResult);
        return 0;
    }
    if (message == WM_ACTIVATE) {
        // As the dialog manager does: a dialog comes back to the control that had the focus. The
        // toolkit's activation gives Qt's focus to the window's first control after this message,
        // which took the first typed keys away from the control the dialog had chosen.
        const HWND focus = ::GetFocus();
        if (focus && ::IsChild(m_hWnd, focus))
            m_hWndFocusKept = focus;
        // Posted, not sent, so that it arrives after the toolkit has finished moving the focus for
        // this activation.
        if (LOWORD(wParam) != WA_INACTIVE && m_hWndFocusKept)
            PostMessage(WM_KIVDIALOG_REFOCUS);
    }
    if (message == WM_KIVDIALOG_REFOCUS) {
        const HWND kept = m_hWndFocusKept;
        // Time passes between the post and its arrival: the control may have been destroyed,
        // hidden or disabled, or another window activated. In those cases the focus stays where it
        // is.
        if (kept && ::IsWindow(kept) && ::IsChild(m_hWnd, kept) && ::IsWindowVisible(kept) && ::IsWindowEnabled(kept) &&
            ::GetActiveWindow() == m_hWnd && ::GetFocus() != kept)
            ::SetFocus(kept);
        return 0;
    }
    return CKivWindowStyle<CDialog>::WindowProc(message, wParam, lParam);
}
