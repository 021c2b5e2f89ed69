/*
 * Turns timed polls of the cursor into enter and leave notifications for a rectangle in the
 * parent's client coordinates. Create starts the timer, its ticks run Poll, and a handler is
 * called only when the cursor has crossed the edge.
 */
#include "viewer/sensitivearea.h"

#include "platform/ui/winuser.h"
#include "ui/toolkit/idcounter.h"

CSensitiveArea::CSensitiveArea() = default;

CSensitiveArea::~CSensitiveArea()
{
    // Destroyed here because OnDestroy, which stops the timer, is no longer reached as an override
    // from the base destructor.
    if (m_hWnd)
        DestroyWindow();
}

BOOL CSensitiveArea::Create(const QString& name, CWnd* parent, const RECT& rect)
{
    m_strName = name;
    m_pParent = parent;
    const UINT id = static_cast<UINT>(vt::TakeGeneratedId());
    if (!CWnd::Create(nullptr, reinterpret_cast<LPCWSTR>(name.utf16()), WS_CHILD, CRect(0, 0, 0, 0), parent, id))
        return FALSE;
    m_rcSensitive = rect;
    m_nTimerId = vt::TakeGeneratedId();
    m_bTimerRunning = SetTimer(m_nTimerId, kPollMs) != 0;
    return TRUE;
}

void CSensitiveArea::SetArea(const RECT& rect)
{
    // The strip itself stays invisible; only its rectangle matters to the poll.
    m_rcSensitive = rect;
}

void CSensitiveArea::Poll()
{
    if (!m_pParent || !m_pParent->GetSafeHwnd())
        return;
    POINT cursor{};
    GetCursorPos(&cursor);
    m_pParent->ScreenToClient(&cursor);
    // Right and bottom edges are outside: with left 0 and right 10, x 9 is in, 10 out.
    const bool inside = m_rcSensitive.PtInRect(cursor) != FALSE;
    if (inside == m_bInside)
        return;
    // Stored before the call, so a handler that polls again finds no change.
    m_bInside = inside;
    if (INotifyEvent* handler = inside ? m_pOnEnter : m_pOnLeave)
        handler->Notify(this);
}

void CSensitiveArea::OnTimer(UINT_PTR id)
{
    if (id == m_nTimerId)
        Poll();
    else
        CWnd::OnTimer(id);
}

void CSensitiveArea::OnDestroy()
{
    if (m_bTimerRunning) {
        KillTimer(m_nTimerId);
        m_bTimerRunning = false;
    }
    CWnd::OnDestroy();
}
