// The mix-in of every interactive toolkit window: hover enter and leave, a press that ends
// elsewhere, a tooltip, anchoring to the parent's edges and linked windows that move with it.
// Windows do not track this themselves: three message hooks on the user-interface thread watch
// all messages and call the component under the mouse. The hooks also pass pop-up menus opening
// and closing to two process-wide INotifySystemMenu handlers.
//
// A component is the second base of a CWnd-derived class and names that window as its owner;
// a window counts as a component when its bound CWnd object is one.
#pragma once

#include <QString>

#include <vector>

#include "platform/ui/afxwin.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/tooltip.h"

// Anchor flags.
constexpr DWORD ANCHOR_LEFT = 1;
constexpr DWORD ANCHOR_TOP = 2;
constexpr DWORD ANCHOR_RIGHT = 4;
constexpr DWORD ANCHOR_BOTTOM = 8;

class CComponent {
public:
    explicit CComponent(CWnd* owner);
    virtual ~CComponent();
    CComponent(const CComponent&) = delete;
    CComponent& operator=(const CComponent&) = delete;

    // Call the mouse-enter and mouse-leave callbacks, if any, with the owner as sender.
    virtual void OnMouseEnter();
    virtual void OnMouseLeave();

    // Links both ways, once.
    void LinkComponent(CComponent* other);
    // Moves the owner to the point (parent's client coordinates) with its linked components.
    void MoveTo(POINT point);
    // Moves the owner within its parent and every linked component by the same amount; a ring
    // of links moves each member once.
    void MoveBy(int dx, int dy, bool firstMover = true);
    // Follows the parent's size change since the stored parent rectangle, as the anchor flags
    // say; with children, the component windows below the owner follow the owner too.
    void Reanchor(bool withChildren);
    // Sets the anchor flags and stores the parent's rectangle now, so that the next re-anchoring
    // counts only later changes.
    void SetAnchor(DWORD flags);
    // Beeps and shows the text at once at the point (owner's client coordinates) for a second;
    // an empty text only hides the tooltip.
    void ShowTooltip(const QString& text, int x, int y);

    CWnd* GetOwner() const { return m_pOwner; }
    CTooltip& GetTooltip() { return m_tooltip; }
    DWORD GetAnchor() const { return m_dwAnchor; }
    const std::vector<CComponent*>& GetLinked() const { return m_linked; }
    bool IsMoving() const { return m_bMoving; }

    // The component of a window (its bound object's), or null.
    static CComponent* FromWindow(HWND hwnd);

    INotifyEvent* m_pOnMouseEnter = nullptr;
    INotifyEvent* m_pOnMouseLeave = nullptr;
    void* m_pCallback3 = nullptr; // not fired here
    void* m_pCallback4 = nullptr; // not fired here
    // Fired with a null sender when a left-button press begun here is released over another window.
    INotifyEvent* m_pOnReleasedElsewhere = nullptr;

private:
    void ClearMoving();

    DWORD m_dwGuard1 = 0x5EBA50AA;
    CWnd* m_pOwner;
    CTooltip m_tooltip;
    DWORD m_dwAnchor = 0;
    RECT m_rcParent{0, 0, 0, 0};
    DWORD m_dwReserved[4] = {0, 0, 0, 0};
    std::vector<CComponent*> m_linked;
    DWORD m_dwGuard2 = 0xAA05EBA5;
    bool m_bMoving = false;
};

// Installs the three hooks (WH_GETMESSAGE, WH_CALLWNDPROC, WH_CALLWNDPROCRET) on the calling
// thread; they stay for the thread's life. Once per thread: later calls do nothing.
void InstallComponentHooks();

// Process-wide state of the hooks.
CComponent* GetPressedComponent();
CComponent* GetHoveredComponent();
// The handlers of WM_INITMENUPOPUP and WM_UNINITMENUPOPUP (the main frame sets them).
void SetMenuPopupHandlers(INotifySystemMenu* onInit, INotifySystemMenu* onUninit);
