/*
 * Gives toolkit windows hover and press tracking, linked movement, anchoring to the parent's edges
 * and tooltips. InstallComponentHooks sets the calling thread's message hooks, and these drive the
 * rest: mouse messages update the hovered and pressed component, and handled move, size, show and
 * activation messages refresh the hover or reanchor. Both tracked components are raw process-wide
 * pointers, which the destructor clears. Links between components are mutual, so a move spreads
 * through the whole linked group.
 */
#include "ui/toolkit/component.h"

#include <algorithm>

#include "common/beeper.h"
#include "platform/thread/thread.h"

namespace {

// Process-wide state of the hooks (user-interface thread only).
CComponent* g_pressed = nullptr;
CComponent* g_hovered = nullptr;
INotifySystemMenu* g_onInitMenuPopup = nullptr;
INotifySystemMenu* g_onUninitMenuPopup = nullptr;
// Hooks belong to a thread, so each thread keeps its own handles, which CallNextHookEx gets back.
thread_local HHOOK t_getMessageHook = nullptr;
thread_local HHOOK t_callWndProcHook = nullptr;
thread_local HHOOK t_callWndProcRetHook = nullptr;

// The window under the point and its parents, up to the first that is a component.
CComponent* ComponentAtOrAbove(HWND hwnd)
{
    for (HWND h = hwnd; h; h = ::GetParent(h))
        if (CComponent* c = CComponent::FromWindow(h))
            return c;
    return nullptr;
}

void UpdateHover(POINT pt)
{
    CComponent* now = ComponentAtOrAbove(::WindowFromPoint(pt));
    if (now == g_hovered)
        return;
    CComponent* old = g_hovered;
    // Stored before the callbacks run, so GetHoveredComponent already gives the new component
    // inside OnMouseLeave.
    g_hovered = now;
    if (old)
        old->OnMouseLeave();
    // OnMouseLeave may move or destroy windows. If that changed the hover, or the destructor of
    // the new component cleared it, the enter call must be dropped, as the pointer may be dead.
    if (now && g_hovered == now)
        now->OnMouseEnter();
}

POINT CursorNow()
{
    POINT pt{};
    ::GetCursorPos(&pt);
    return pt;
}

// A child inside a hidden parent is under the cursor neither before nor after its own move, size
// or show: what the cursor is over stays as it was. The windows a hidden frame creates are many,
// and each look at the cursor and the window under it is a round trip to the display server.
bool InsideHiddenParent(HWND hwnd)
{
    if (!(::GetWindowLong(hwnd, GWL_STYLE) & WS_CHILD))
        return false;
    const HWND parent = ::GetParent(hwnd);
    // IsWindowVisible also checks the ancestors, so a visible parent inside a hidden frame counts
    // as hidden.
    return parent && !::IsWindowVisible(parent);
}

LRESULT GetMessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    // Windows requires a hook to pass negative codes on without acting on them.
    if (code >= 0 && lParam) {
        const MSG* msg = reinterpret_cast<const MSG*>(lParam);
        // The cursor as it was when the message was made.
        switch (msg->message) {
        case WM_MOUSEMOVE:
            UpdateHover(msg->pt);
            break;
        case WM_LBUTTONDOWN:
            // Unlike hovering, a press looks at the window itself and not at its parents; pressing
            // a window that is no component sets this to null.
            g_pressed = CComponent::FromWindow(::WindowFromPoint(msg->pt));
            break;
        case WM_LBUTTONUP: {
            CComponent* under = CComponent::FromWindow(::WindowFromPoint(msg->pt));
            // Cleared before the callback and before the window receives the message, so
            // GetPressedComponent gives null in both. Pressing one component and releasing over
            // another notifies the first; releasing over the same one does not.
            CComponent* pressed = std::exchange(g_pressed, nullptr);
            if (pressed && pressed != under && pressed->m_pOnReleasedElsewhere)
                pressed->m_pOnReleasedElsewhere->Notify(nullptr);
            break;
        }
        default:
            break;
        }
    }
    return ::CallNextHookEx(t_getMessageHook, code, wParam, lParam);
}

LRESULT CallWndProcHook(int code, WPARAM wParam, LPARAM lParam)
{
    return ::CallNextHookEx(t_callWndProcHook, code, wParam, lParam);
}

// Runs after the window procedure has handled the message, so the new position and size are
// already in force.
LRESULT CallWndProcRetHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code >= 0 && lParam) {
        const auto* r = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        switch (r->message) {
        case WM_MOVE:
        case WM_SHOWWINDOW:
            // A window can move or appear under a resting cursor, so the hover is checked without
            // waiting for a mouse message.
            if (!InsideHiddenParent(r->hwnd))
                UpdateHover(CursorNow());
            break;
        case WM_SIZE:
            // Reanchoring comes before the hover check, because it may move other windows under
            // the cursor.
            if (CComponent* c = CComponent::FromWindow(r->hwnd))
                c->Reanchor(true);
            if (!InsideHiddenParent(r->hwnd))
                UpdateHover(CursorNow());
            break;
        case WM_ACTIVATE:
            // The high word of wParam holds the minimised state, so the low word alone tells
            // activation from deactivation.
            if (LOWORD(r->wParam) == WA_INACTIVE) {
                if (CComponent* old = std::exchange(g_hovered, nullptr))
                    old->OnMouseLeave();
            } else if (CComponent* c = ComponentAtOrAbove(::WindowFromPoint(CursorNow())); c && c != g_hovered) {
                g_hovered = c;
                c->OnMouseEnter();
            }
            break;
        case WM_INITMENUPOPUP:
        case WM_UNINITMENUPOPUP: {
            INotifySystemMenu* handler = r->message == WM_INITMENUPOPUP ? g_onInitMenuPopup : g_onUninitMenuPopup;
            if (handler)
                handler->Notify(nullptr, CMenu::FromHandlePermanent(reinterpret_cast<HMENU>(r->wParam)),
                                LOWORD(static_cast<std::uintptr_t>(r->lParam)),
                                HIWORD(static_cast<std::uintptr_t>(r->lParam)) != 0);
            break;
        }
        default:
            break;
        }
    }
    return ::CallNextHookEx(t_callWndProcRetHook, code, wParam, lParam);
}

BOOL ReanchorChild(HWND hwnd, LPARAM)
{
    if (CComponent* c = CComponent::FromWindow(hwnd))
        c->Reanchor(false);
    return TRUE;
}

// The owner's rectangle in its parent's client coordinates.
CRect RectInParent(CWnd* owner)
{
    CRect r;
    owner->GetWindowRect(&r);
    // GetParent returns the owner for a pop-up window, so the style is checked too; windows that
    // are not children keep screen coordinates.
    if (CWnd* parent = owner->GetParent(); parent && (owner->GetStyle() & WS_CHILD))
        parent->ScreenToClient(&r);
    return r;
}

} // namespace

CComponent::CComponent(CWnd* owner) : m_pOwner(owner), m_tooltip(owner)
{
}

// The hooks and the linked components hold raw pointers to this object. As links are mutual,
// walking its own list reaches the components that point back.
CComponent::~CComponent()
{
    if (g_pressed == this)
        g_pressed = nullptr;
    if (g_hovered == this)
        g_hovered = nullptr;
    // Linked components must not keep a pointer to this one.
    for (CComponent* other : m_linked)
        std::erase(other->m_linked, this);
    m_linked.clear();
}

void CComponent::OnMouseEnter()
{
    if (m_pOnMouseEnter)
        m_pOnMouseEnter->Notify(m_pOwner);
}

void CComponent::OnMouseLeave()
{
    if (m_pOnMouseLeave)
        m_pOnMouseLeave->Notify(m_pOwner);
}

CComponent* CComponent::FromWindow(HWND hwnd)
{
    // FromHandlePermanent finds just windows attached to a lasting C++ object. The cast then
    // crosses from CWnd to CComponent, which works for classes derived from both and gives null
    // for others.
    return hwnd ? dynamic_cast<CComponent*>(CWnd::FromHandlePermanent(hwnd)) : nullptr;
}

// Each side lists the other once, so repeating a link has no effect. Null and self are ignored.
void CComponent::LinkComponent(CComponent* other)
{
    if (!other || other == this)
        return;
    if (std::find(m_linked.begin(), m_linked.end(), other) == m_linked.end())
        m_linked.push_back(other);
    if (std::find(other->m_linked.begin(), other->m_linked.end(), this) == other->m_linked.end())
        other->m_linked.push_back(this);
}

void CComponent::MoveTo(POINT point)
{
    const CRect r = RectInParent(m_pOwner);
    // A component at (10, 20) sent to (30, 25) moves by (20, 5), and so does its linked group,
    // which keeps its arrangement.
    MoveBy(point.x - r.left, point.y - r.top, true);
}

void CComponent::MoveBy(int dx, int dy, bool firstMover)
{
    // Links may form a ring. In A, B, C and back to A, the flag stops the second visit, so each
    // moves once. The flags stay set until the first mover clears them.
    if (m_bMoving)
        return;
    CRect r = RectInParent(m_pOwner);
    r.OffsetRect(dx, dy);
    m_pOwner->MoveWindow(&r, TRUE);
    m_bMoving = true;
    // A copy: a move may link or unlink.
    const std::vector<CComponent*> linked = m_linked;
    for (CComponent* other : linked)
        other->MoveBy(dx, dy, false);
    if (firstMover)
        ClearMoving();
}

void CComponent::ClearMoving()
{
    // Its own flag goes first, and just the still flagged neighbours are followed, so the walk
    // ends even in a ring.
    m_bMoving = false;
    for (CComponent* other : m_linked)
        if (other->m_bMoving)
            other->ClearMoving();
}

// Records the parent's present size as the base for the next resize, so the window and its parent
// must exist by then. Without a parent the base is an empty rectangle.
void CComponent::SetAnchor(DWORD flags)
{
    m_dwAnchor = flags;
    m_rcParent = RECT{0, 0, 0, 0};
    if (HWND parent = ::GetParent(m_pOwner->m_hWnd))
        ::GetWindowRect(parent, &m_rcParent);
}

void CComponent::Reanchor(bool withChildren)
{
    if (m_dwAnchor != 0 && m_pOwner->m_hWnd) {
        HWND parent = ::GetParent(m_pOwner->m_hWnd);
        CRect now;
        if (parent)
            ::GetWindowRect(parent, &now);
        const CRect before = RectInParent(m_pOwner);
        CRect r = before;
        // Just the change in size counts; moving the parent leaves the component alone. If the
        // parent grows from 400 to 500 wide, dw is 100: a component at 10 to 110 goes to 110 to
        // 210 with the right anchor, and to 10 to 210 with left and right.
        const int dw = now.Width() - (m_rcParent.right - m_rcParent.left);
        const int dh = now.Height() - (m_rcParent.bottom - m_rcParent.top);
        if (m_dwAnchor & ANCHOR_RIGHT) {
            r.right += dw;
            if (!(m_dwAnchor & ANCHOR_LEFT))
                r.left += dw;
        }
        if (m_dwAnchor & ANCHOR_BOTTOM) {
            r.bottom += dh;
            if (!(m_dwAnchor & ANCHOR_TOP))
                r.top += dh;
        }
        // Must be stored before MoveWindow. That call can send WM_SIZE, whose hook calls Reanchor
        // again, and an old base would apply the same change twice.
        m_rcParent = now;
        if (r != before)
            m_pOwner->MoveWindow(&r, TRUE);
    }
    // Children are visited even when this component has no anchor, since theirs are independent of
    // it.
    if (withChildren && m_pOwner->m_hWnd)
        ::EnumChildWindows(m_pOwner->m_hWnd, &ReanchorChild, 0);
}

void CComponent::ShowTooltip(const QString& text, int x, int y)
{
    m_tooltip.SetText(text);
    // An empty text just hides the tooltip, without the beep.
    if (m_tooltip.GetText().isEmpty()) {
        m_tooltip.Hide();
        return;
    }
    PlayWarningBeep();
    m_tooltip.Hide();
    m_tooltip.Show(CPoint(x, y), true, 0, 1000);
}

void InstallComponentHooks()
{
    // A second call on the same thread does nothing, so messages are not handled twice.
    if (t_getMessageHook)
        return;
    const DWORD thread = GetCurrentThreadId();
    t_getMessageHook = ::SetWindowsHookEx(WH_GETMESSAGE, &GetMessageHook, nullptr, thread);
    t_callWndProcHook = ::SetWindowsHookEx(WH_CALLWNDPROC, &CallWndProcHook, nullptr, thread);
    t_callWndProcRetHook = ::SetWindowsHookEx(WH_CALLWNDPROCRET, &CallWndProcRetHook, nullptr, thread);
}

CComponent* GetPressedComponent()
{
    return g_pressed;
}
CComponent* GetHoveredComponent()
{
    return g_hovered;
}

// Each call replaces both handlers, and null switches one off. They are not owned here and must
// outlive their use by the hook.
void SetMenuPopupHandlers(INotifySystemMenu* onInit, INotifySystemMenu* onUninit)
{
    g_onInitMenuPopup = onInit;
    g_onUninitMenuPopup = onUninit;
}
