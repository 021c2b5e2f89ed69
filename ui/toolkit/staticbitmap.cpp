/*
 * Shows a resource bitmap in its own window, alternates it with a second one on a timer and
 * reports clicks to the parent through WM_NOTIFY. Painting uses m_hCurrent, a handle borrowed from
 * m_picture or m_alternate, so it has to be redirected before the bitmap behind it is deleted.
 * SetBitmap does this when it replaces the pictures, and OnTimer switches between them.
 */
#include "ui/toolkit/staticbitmap.h"

#include "platform/ui/controlmsg.h"
#include "platform/ui/resource.h"
#include "ui/toolkit/bitmaputil.h"
#include "ui/toolkit/drawing.h"

CKivStaticBitmap::CKivStaticBitmap() : CComponent(this), m_tooltip(this)
{
}

CKivStaticBitmap::~CKivStaticBitmap()
{
    // The window goes while the tooltip and bitmaps still exist, since members are destroyed after
    // this body.
    if (m_hWnd)
        DestroyWindow();
}

BOOL CKivStaticBitmap::Create(UINT id, const RECT& rect, CWnd* parent)
{
    // Without CS_DBLCLKS the window would get no double click messages.
    return CreateEx(0, AfxRegisterWndClass(CS_DBLCLKS), u"", WS_CHILD | WS_VISIBLE, rect, parent, id);
}

int CKivStaticBitmap::OnCreate(LPCREATESTRUCT cs)
{
    // Replaces the member's initial colour, so a colour set before Create is lost.
    m_backgroundColour = 0x633B15;
    return CWnd::OnCreate(cs);
}

BOOL CKivStaticBitmap::SetBitmap(UINT id, UINT)
{
    BOOL attached = FALSE;
    if (id != 0) {
        CBitmap old;
        // The former picture moves into a local and is freed at the end of this block, after
        // m_hCurrent has been given its new value.
        old.Attach(m_picture.Detach());
        attached = m_picture.Attach(::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(id))));
        if (attached && m_hWnd) {
            const SIZE size = GetBitmapSize(m_picture);
            SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        }
        m_hCurrent = attached ? static_cast<HBITMAP>(m_picture) : nullptr;
        if (m_hWnd)
            Invalidate();
    }
    // The alternate goes; a window showing it shows the picture instead of a freed handle.
    if (m_hCurrent && m_hCurrent == m_alternate.GetSafeHandle())
        m_hCurrent = static_cast<HBITMAP>(m_picture.GetSafeHandle());
    m_alternate.DeleteObject();
    return attached;
}

BOOL CKivStaticBitmap::OnEraseBkgnd(CDC*)
{
    return TRUE;
}

void CKivStaticBitmap::OnPaint()
{
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (!m_hCurrent) {
        dc.FillSolidRect(&client, m_backgroundColour);
        return;
    }
    // Choosing the key colour as background means that no background is passed on.
    const bool behind = m_backgroundColour != m_keyColour;
    DrawBitmapEx(dc, 0, 0, client.Width(), client.Height(), m_hCurrent, 0, 0, &m_keyColour,
                 behind ? &m_backgroundColour : nullptr, nullptr, nullptr);
}

void CKivStaticBitmap::OnTimer(UINT_PTR id)
{
    // 0 means that no alternation timer is set; foreign timers go to the base class.
    if (id != m_alternationTimer || id == 0) {
        CWnd::OnTimer(id);
        return;
    }
    const HBITMAP picture = static_cast<HBITMAP>(m_picture.GetSafeHandle());
    const HBITMAP alternate = static_cast<HBITMAP>(m_alternate.GetSafeHandle());
    // Without an alternate this keeps choosing the picture.
    m_hCurrent = m_hCurrent == picture && alternate ? alternate : picture;
    Invalidate();
}

bool CKivStaticBitmap::InClient(CPoint point) const
{
    CRect client;
    GetClientRect(&client);
    return client.PtInRect(point);
}

void CKivStaticBitmap::NotifyParent(UINT code)
{
    NMHDR header{m_hWnd, static_cast<UINT_PTR>(GetDlgCtrlID()), code};
    ::SendMessage(::GetParent(m_hWnd), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

void CKivStaticBitmap::OnLButtonDown(UINT, CPoint)
{
    SetCapture();
}

void CKivStaticBitmap::OnLButtonUp(UINT, CPoint point)
{
    // A release counts as a click only if the press was captured here. The second press of a
    // double click takes no capture, so its release sends no further NM_CLICK.
    if (::GetCapture() != m_hWnd)
        return;
    ::ReleaseCapture();
    if (InClient(point))
        NotifyParent(NM_CLICK);
}

void CKivStaticBitmap::OnLButtonDblClk(UINT, CPoint point)
{
    if (InClient(point))
        NotifyParent(NM_DBLCLK);
}

void CKivStaticBitmap::OnMouseMove(UINT, CPoint)
{
    // Leave tracking ends once it has fired, so every move asks for it again.
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
    ::TrackMouseEvent(&track);
    if (!m_tooltip.GetText().isEmpty() && !m_tooltip.IsActive())
        m_tooltip.ShowAtCursor(this, true, 250);
}

void CKivStaticBitmap::OnMouseLeave()
{
    m_tooltip.Hide();
}
