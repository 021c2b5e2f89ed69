/*
 * Runs a button that shows either a picture for its state or a drawn frame with a picture, plus
 * text. Messages enter through WindowProc, change the press, check, push and hover state, repaint
 * at once and then notify a callback or, for push, check and click without one, the parent window.
 * Painting leaves m_pictureIndex and m_textRect behind for HitTest, so the clickable area follows
 * the last paint. Handlers may destroy the window, so the release paths keep its handle and test
 * it before going on.
 */
#include "ui/toolkit/bitmapbutton.h"

#include <QGuiApplication>

#include "ui/toolkit/bitmaputil.h"
#include "ui/toolkit/drawing.h"
#include "ui/toolkit/propexchange.h"

namespace {

constexpr DWORD kButtonStyle = 0x5001000B; // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW
constexpr UINT_PTR kHoverTimer = 0x4B48;
// Milliseconds the cursor has to rest before the hover is reported.
constexpr UINT kHoverTime = 250;
// The hover rectangle's half size, as the system's default.
constexpr int kHoverSlack = 2;
constexpr COLORREF kFlatColour = 0x362925;

// Indexes into m_frames; UpdateLayout builds the frames and PaintFrameLook picks one.
enum Frame { kNormal, kChecked, kDisabled, kPressed, kDisabledChecked };

bool LeftButtonDown()
{
    return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
}

} // namespace

CKivBitmapButton::CKivBitmapButton() : CComponent(this), CKivControl(this)
{
    m_ambientBackColor = 0x6C5349;
    m_ambientForeColor = 0xFFFFFF;
    SetColors({0x362925, 0x6C5349, 0xA59E9B, 0x362925, 0x6C5349});
    for (UINT id : {m_pictureDisabled, m_pictureSelected, m_pictureDisabledAndSelected, m_pictureUp})
        SetControlBitmap(id);
}

CKivBitmapButton::~CKivBitmapButton() = default;

bool CKivBitmapButton::Create(UINT id, const RECT& rect, CWnd* parent)
{
    return Create(u"KivBitmapButton", kButtonStyle, rect, parent, id) != FALSE;
}

BOOL CKivBitmapButton::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // PreSubclassWindow reads this flag and the rectangle, so both are set before the window is
    // created.
    m_bCreatedByCreate = TRUE;
    m_layoutRect = rect;
    RegisterKivControlClasses();
    return CWnd::Create(u"Button", text, style, rect, parent, id);
}

BOOL CKivBitmapButton::Create(LPCWSTR, LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id, LPVOID)
{
    return Create(text, style, rect, parent, id);
}

bool CKivBitmapButton::SubclassDlgItem(UINT id, CWnd* parent)
{
    if (!SubclassDlgItemOfClass(id, parent, u"Button"))
        return false;
    // The dialog template's own style bits are kept and the owner-draw button bits are added to
    // them.
    DWORD style = GetStyle() | kButtonStyle;
    DWORD exStyle = GetExStyle();
    SetStyles(&style, &exStyle);
    return true;
}

void CKivBitmapButton::PreSubclassWindow()
{
    // A control taken over from a dialog has no rectangle from Create, so its present client area
    // becomes the layout size.
    if (!m_bCreatedByCreate)
        CWnd::GetClientRect(&m_layoutRect);
    UpdateLayout();
}

// ---------------------------------------------------------------------------------------------
// Properties

void CKivBitmapButton::SetPictureMember(UINT& member, UINT id, bool region, bool regionOnlyWithAll)
{
    if (member == id)
        return;
    member = id;
    // When bitmaps cannot be registered yet, only the id is stored.
    if (CanRegisterBitmaps()) {
        SetControlBitmap(id);
        // A region is built here only if HitTest can use it: not for a framed button, and for
        // pictures other than the up picture only when all button regions are on. SetPictureDown,
        // for example, builds none while m_bUseAllButtonRegions is off.
        const bool build = region && !m_bUseDrawFrame && (!regionOnlyWithAll || m_bUseAllButtonRegions);
        if (build && HasBitmap(id))
            UpdateBitmapRegion(id, FALSE);
    }
    if (CKivControl::IsWindow())
        Redraw();
}

void CKivBitmapButton::SetPictureUp(UINT id)
{
    // Compared before SetPictureMember overwrites the old id. The up picture can set the window's
    // size, so a new one needs a new layout and not just a repaint.
    const bool changed = id != m_pictureUp;
    SetPictureMember(m_pictureUp, id, true, false);
    if (changed)
        UpdateLayout();
}

void CKivBitmapButton::SetPictureDown(UINT id)
{
    SetPictureMember(m_pictureDown, id, true, true);
}

void CKivBitmapButton::SetPictureSelected(UINT id)
{
    SetPictureMember(m_pictureSelected, id, true, true);
}

void CKivBitmapButton::SetPictureDownAndSelected(UINT id)
{
    SetPictureMember(m_pictureDownAndSelected, id, true, true);
}

void CKivBitmapButton::SetPictureIntermediate(UINT id)
{
    SetPictureMember(m_pictureIntermediate, id, true, true);
}

void CKivBitmapButton::SetPictureRollover(UINT id)
{
    SetPictureMember(m_pictureRollover, id, false, false);
}

void CKivBitmapButton::SetPictureDisabled(UINT id)
{
    SetPictureMember(m_pictureDisabled, id, false, false);
}

void CKivBitmapButton::SetPictureDisabledAndSelected(UINT id)
{
    SetPictureMember(m_pictureDisabledAndSelected, id, false, false);
}

void CKivBitmapButton::SetPictureFrame(UINT id)
{
    if (id == m_pictureFrame)
        return;
    m_pictureFrame = id;
    SetControlBitmap(id);
    UpdateLayout();
    Redraw();
}

void CKivBitmapButton::SetUseDrawFrame(BOOL on)
{
    m_bUseDrawFrame = on;
    UpdateLayout();
    Redraw();
}

void CKivBitmapButton::SetUseAllButtonRegions(BOOL on)
{
    m_bUseAllButtonRegions = on;
    UpdateRegions();
    Redraw();
}

void CKivBitmapButton::SetButtonStyle(int style)
{
    m_buttonStyle = style;
    UpdateLayout();
    Redraw();
}

void CKivBitmapButton::SetShiftText(int pixels)
{
    m_shiftText = pixels;
    Redraw();
}

void CKivBitmapButton::SetCheck(int state)
{
    // Changes and shows the state without notifying anyone; BM_SETCHECK and the user's clicks call
    // NotifyCheck themselves.
    if (state == m_check)
        return;
    m_check = state;
    Redraw();
}

bool CKivBitmapButton::IsPressed() const
{
    // Style 2 answers with the push state it last reported, which drops to 0 when the cursor is
    // dragged off the button.
    if (m_buttonStyle == 2)
        return m_pushState != 0;
    return ShownPressed();
}

BOOL CKivBitmapButton::EnableWindow(BOOL enable)
{
    const BOOL result = CWnd::EnableWindow(enable);
    // The control's own enabled state follows the window's and is set only where the two differ.
    if (IsEnabled() != (enable != FALSE))
        SetEnabled(enable != FALSE);
    return result;
}

void CKivBitmapButton::EnableWindow(bool enable)
{
    CKivControl::EnableWindow(enable);
}

void CKivBitmapButton::Redraw()
{
    // Repaints before returning, unless a layout or another redraw scope is under way.
    if (CKivControl::IsWindow() && RedrawDepth() == 0)
        RepaintNow();
    CKivControl::Redraw();
}

void CKivBitmapButton::SetKeyingColor(COLORREF colour)
{
    CKivControl::SetKeyingColor(colour);
    // The pictures get the new key colour before their regions are rebuilt; UpdateLayout keeps the
    // same order.
    GiveKeyColour();
    UpdateRegions();
}

void CKivBitmapButton::GiveKeyColour()
{
    for (UINT id : {m_pictureUp, m_pictureDown, m_pictureSelected, m_pictureDownAndSelected, m_pictureIntermediate})
        if (HasBitmap(id))
            SetBitmapKeyColor(id, GetKeyingColor());
}

void CKivBitmapButton::DoPropExchange(CPropExchange* px)
{
    CKivControl::DoPropExchange(px);
    const auto key = [](const char* name) { return QString::fromLatin1(name); };
    const auto picture = [&](const char* name, UINT current) {
        return static_cast<UINT>(PX_LongOf(px, key(name), static_cast<LONG>(current)));
    };
    // The two region switches come before the pictures because SetPictureMember reads them to
    // decide whether to build a region. Each current value is passed along as the default, and the
    // results go through the setters so that layout and painting follow.
    SetUseAllButtonRegions(PX_BoolOf(px, key("UseAllButtonRegions"), m_bUseAllButtonRegions != FALSE));
    SetUseDrawFrame(PX_BoolOf(px, key("UseDrawFrame"), m_bUseDrawFrame != FALSE));
    SetButtonStyle(PX_LongOf(px, key("ButtonStyle"), m_buttonStyle));
    SetPictureDisabled(picture("PictureDisabled", m_pictureDisabled));
    SetPictureSelected(picture("PictureSelected", m_pictureSelected));
    SetPictureUp(picture("PictureUp", m_pictureUp));
    SetPictureDown(picture("PictureDown", m_pictureDown));
    SetPictureRollover(picture("PictureRollover", m_pictureRollover));
    SetPictureDisabledAndSelected(picture("PictureDisabledAndSelected", m_pictureDisabledAndSelected));
    SetPictureDownAndSelected(picture("PictureDownAndSelected", m_pictureDownAndSelected));
    SetPictureIntermediate(picture("PictureIntermediate", m_pictureIntermediate));
    SetPictureFrame(picture("PictureFrame", m_pictureFrame));
    SetShiftText(PX_LongOf(px, key("ShiftText"), m_shiftText));
}

UINT CKivBitmapButton::GetPicture(int index) const
{
    // These numbers are the values m_pictureIndex can hold, so they must agree with the indexes
    // StatePicture assigns. An unknown index gives picture 0, meaning none.
    switch (index) {
    case 0:
        return m_pictureUp;
    case 1:
        return m_pictureDown;
    case 2:
        return m_pictureSelected;
    case 3:
        return m_pictureRollover;
    case 4:
        return m_pictureDisabled;
    case 5:
        return m_pictureDisabledAndSelected;
    case 6:
        return m_pictureDownAndSelected;
    case 7:
        return m_pictureIntermediate;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Layout

void CKivBitmapButton::UpdateLayout()
{
    if (!CKivControl::IsWindow() || RedrawDepth() != 0)
        return;
    // SetWindowPos causes a WM_SIZE, whose handler calls Redraw. The scope keeps that from
    // repainting a half-finished layout and keeps UpdateLayout from entering itself.
    CKivRedrawScope scope(RedrawDepth());
    constexpr UINT kSizeOnly = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
    if (m_bUseDrawFrame) {
        // The window is sized first because all five frames are created for the client area that
        // results.
        SetWindowPos(nullptr, 0, 0, m_layoutRect.Width(), m_layoutRect.Height(), kSizeOnly);
        CRect client;
        CWnd::GetClientRect(&client);
        const COLORREF outline = GetColor(0);
        m_frames[kNormal].Create(GetColor(-1), &client, outline, TRUE, 0, TRUE);
        m_frames[kChecked].Create(GetColor(1), &client, outline, TRUE, 1, TRUE);
        m_frames[kDisabled].Create(GetColor(-1), &client, outline, TRUE, 2, TRUE);
        m_frames[kPressed].Create(GetColor(-1), &client, 0, TRUE, 3, TRUE);
        m_frames[kDisabledChecked].Create(GetColor(1), &client, outline, TRUE, 2, TRUE);
    } else if (!IsTextBesideStyle()) {
        SIZE size{};
        // A button without text beside it takes the size of its up picture; without a usable
        // picture it keeps its present size.
        if (GetBitmapSize(m_pictureUp, &size))
            SetWindowPos(nullptr, 0, 0, size.cx, size.cy, kSizeOnly);
    } else {
        SetWindowPos(nullptr, 0, 0, m_layoutRect.Width(), m_layoutRect.Height(), kSizeOnly);
    }
    GiveKeyColour();
    UpdateRegions();
}

void CKivBitmapButton::UpdateRegions()
{
    // A framed button is hit anywhere in its client area, so it needs no regions.
    if (m_bUseDrawFrame)
        return;
    const auto build = [this](UINT id) {
        if (HasBitmap(id))
            UpdateBitmapRegion(id, FALSE);
    };
    build(m_pictureUp);
    if (m_bUseAllButtonRegions)
        for (UINT id : {m_pictureDown, m_pictureSelected, m_pictureDownAndSelected, m_pictureIntermediate})
            build(id);
}

// ---------------------------------------------------------------------------------------------
// Input

bool CKivBitmapButton::HitTest(POINT p) const
{
    if (m_bUseDrawFrame) {
        CRect client;
        CWnd::GetClientRect(&client);
        return client.PtInRect(p) != FALSE;
    }
    // The index comes from the last StatePicture call. It stays 0, the up picture, unless all
    // button regions are in use.
    const UINT picture = GetPicture(m_pictureIndex);
    if (HasBitmap(picture) && HitTestBitmap(picture, &p))
        return true;
    CRect text(m_textRect);
    if (text.IsRectEmpty())
        return false;
    // Closes the gap between picture and text. With the picture ending at 16 and a shift of 4 the
    // text starts at 20, and the hit area starts at 16 again.
    text.left -= m_shiftText;
    return text.PtInRect(p) != FALSE;
}

void CKivBitmapButton::FocusPaint()
{
    // As a system button does: drawn for the focus at once, while a press that brought the
    // focus still counts as one.
    m_nextAction = ODA_FOCUS;
    RepaintNow();
}

void CKivBitmapButton::RepaintNow()
{
    RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

void CKivBitmapButton::StartTracking()
{
    // Holding the capture lets the button see the cursor leave, since moves outside the window
    // would otherwise go elsewhere.
    if (CWnd::GetCapture() != this && ::GetCapture() != m_hWnd)
        SetCapture();
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ScreenToClient(&cursor);
    // The wait is started once per request. The flag stays set after the hover has been reported
    // and is cleared in WM_CAPTURECHANGED when the cursor is off the button.
    if (!m_bHoverRequested && HitTest(cursor)) {
        m_bHoverRequested = true;
        m_hoverAnchor = cursor;
        SetTimer(kHoverTimer, kHoverTime);
    }
}

void CKivBitmapButton::ReleaseCaptureIfHeld()
{
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
}

void CKivBitmapButton::ReleaseTracking()
{
    // A button with a rollover picture keeps the capture while the cursor is on it, because it
    // must notice the cursor leaving to drop that picture.
    if (!(m_bMouseInside && m_pictureRollover != 0))
        ReleaseCaptureIfHeld();
}

void CKivBitmapButton::SendToParent(UINT message, LPARAM lParam)
{
    if (const HWND parent = ::GetParent(m_hWnd))
        ::SendMessage(parent, message, static_cast<WPARAM>(GetDlgCtrlID()), lParam);
}

void CKivBitmapButton::NotifyPush(bool down)
{
    if (m_pOnPush)
        m_pOnPush->Notify(this, down);
    else
        SendToParent(WM_KIVBUTTON_PUSHED, down ? 1 : 0);
}

void CKivBitmapButton::NotifyCheck()
{
    // A disabled button reports no check changes, neither to the callback or parent nor to the
    // listener.
    if (!IsEnabled())
        return;
    if (m_pOnCheck)
        m_pOnCheck->Notify(this, m_check);
    else
        SendToParent(WM_KIVBUTTON_CHECKED, m_check);
    // The listener window is told in addition to the callback or parent, not instead of them.
    if (m_hCheckListener)
        ::SendMessage(m_hCheckListener, WM_KIVBUTTON_CHECKLISTENER, static_cast<WPARAM>(GetDlgCtrlID()), m_check);
}

void CKivBitmapButton::NotifyAfterRelease()
{
    if (IsCheckStyle()) {
        NotifyCheck();
    } else if (m_buttonStyle == 2) {
        // The push state is cleared before the notification, so a handler that asks IsPressed
        // already gets false.
        m_pushState = 0;
        NotifyPush(false);
    } else if (IsEnabled()) {
        // A system button's own click reaches dialogs as a command as well.
        const HWND self = m_hWnd;
        if (m_pOnClick)
            m_pOnClick->Notify(this);
        else
            SendToParent(WM_KIVBUTTON_CLICKED, 0);
        // The click handler may have closed the window, so the command is sent only if the handle
        // is still valid.
        if (::IsWindow(self))
            SendToParent(WM_COMMAND, reinterpret_cast<LPARAM>(self));
    }
}

void CKivBitmapButton::Toggle()
{
    // States 0 and 2 both become 1, and 1 becomes 0, so a click never leads to the intermediate
    // state 2.
    m_check = m_check == 1 ? 0 : 1;
}

void CKivBitmapButton::Press(POINT p)
{
    if (!HitTest(p))
        return;
    // Set before the focus is taken at the end, so that the focus paint knows the mouse press
    // caused it. It also lets WM_CAPTURECHANGED take back a capture lost during the press.
    m_bMousePressed = TRUE;
    StartTracking();
    if (m_buttonStyle == 2) {
        m_pushState = 1;
        NotifyPush(true);
    }
    if (m_pOnPress)
        m_pOnPress->Notify(this);
    RepaintNow();
    // What a system button does: it takes the focus.
    if (::GetFocus() != m_hWnd)
        CWnd::SetFocus();
}

void CKivBitmapButton::Release(POINT p)
{
    const bool wasPressed = m_bMousePressed != FALSE;
    const bool on = HitTest(p);
    // Toggled before the repaint, so that the released button already appears in its new check
    // state.
    if (wasPressed && on && IsCheckStyle())
        Toggle();
    if (wasPressed) {
        // Must be cleared before the capture is released: giving it up raises WM_CAPTURECHANGED,
        // which may recapture while a press is recorded.
        m_bMousePressed = FALSE;
        RepaintNow();
        ReleaseTracking();
    }
    // Letting go outside the button cancels the click. A style 2 button has already reported its
    // release in MouseMove when the cursor left.
    if (!(wasPressed && on))
        return;
    const HWND self = m_hWnd;
    NotifyAfterRelease();
    if (!::IsWindow(self))
        return;
    if (m_pOnRelease)
        m_pOnRelease->Notify(this);
    // The handlers may have moved or changed the button, so the hover state is worked out again
    // from the real cursor position.
    if (::IsWindow(self))
        MouseMoveAtCursor();
}

void CKivBitmapButton::MouseMoveAtCursor()
{
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ScreenToClient(&cursor);
    MouseMove(cursor, 0);
}

void CKivBitmapButton::MouseMove(POINT p, WPARAM flags)
{
    // Entering or leaving changes the look only during a press or with a rollover picture;
    // otherwise the repaint is saved.
    const bool repaint = m_bMousePressed || m_pictureRollover != 0;
    if (HitTest(p)) {
        if (!m_bMouseInside) {
            m_bMouseInside = true;
            if (repaint)
                RepaintNow();
            // During a held press, style 2 reports each crossing of the edge: pushed on the way in
            // and released on the way out.
            if (m_buttonStyle == 2 && m_bMousePressed) {
                m_pushState = 1;
                NotifyPush(true);
            }
        }
        if (m_pictureRollover != 0)
            StartTracking();
        // The hover comes once the cursor rests: movement beyond the slack starts the wait anew.
        if (m_bHoverRequested && m_hoverAnchor.x >= 0 &&
            (std::abs(p.x - m_hoverAnchor.x) > kHoverSlack || std::abs(p.y - m_hoverAnchor.y) > kHoverSlack)) {
            // With the anchor at (10,10), a move to (12,10) is within the slack and lets the timer
            // run on; (13,10) becomes the new anchor and starts the 250 milliseconds over.
            m_hoverAnchor = p;
            SetTimer(kHoverTimer, kHoverTime);
        }
    } else {
        if (m_bMouseInside) {
            m_bMouseInside = false;
            if (repaint)
                RepaintNow();
            if (m_buttonStyle == 2 && m_bMousePressed) {
                m_pushState = 0;
                NotifyPush(false);
            }
        }
        if (m_pictureRollover != 0) {
            StartTracking();
            // With the left button down the capture is kept, so that a return to the button or the
            // release outside it is still seen. MouseMoveAtCursor passes no flags and so lets it
            // go.
            if (!(flags & MK_LBUTTON))
                ReleaseCaptureIfHeld();
        }
    }
}

void CKivBitmapButton::SpaceUp()
{
    if (IsCheckStyle())
        Toggle();
    RepaintNow();
    m_bKeyPressed = FALSE;
    // The notification may destroy the window, so the cursor is looked up only if the handle
    // survived.
    const HWND self = m_hWnd;
    NotifyAfterRelease();
    if (::IsWindow(self))
        MouseMoveAtCursor();
}

LRESULT CKivBitmapButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT filtered = 0;
    FilterMessage(message, wParam, lParam, &filtered);
    const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_LBUTTONDOWN:
    // The second press of a double click counts as an ordinary press, so fast clicking loses none.
    case WM_LBUTTONDBLCLK:
        Press(at);
        return 0;
    case WM_LBUTTONUP:
        Release(at);
        return 0;
    case WM_MOUSEMOVE:
        MouseMove(at, wParam);
        return 0;
    case WM_KEYDOWN:
        // Bit 30 is set when the key was already down, so auto-repeat of a held space bar does not
        // press again.
        if (wParam == VK_SPACE && !(lParam & (LPARAM(1) << 30))) {
            if (m_buttonStyle == 2) {
                m_pushState = 1;
                NotifyPush(true);
            }
            m_bKeyPressed = TRUE;
            RepaintNow();
        }
        return CWnd::WindowProc(message, wParam, lParam);
    case WM_KEYUP:
        if (wParam == VK_SPACE)
            SpaceUp();
        return 0;
    case WM_KILLFOCUS: {
        const HWND self = m_hWnd;
        // Losing the focus with the space bar down finishes the press as if the key had been let
        // go, including its notification. The key-up would go to another window.
        if (m_bKeyPressed)
            SpaceUp();
        if (!::IsWindow(self))
            return 0;
        const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        FocusPaint();
        return r;
    }
    case WM_SETFOCUS: {
        const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        if (::GetFocus() != m_hWnd)
            CWnd::SetFocus();
        FocusPaint();
        return r;
    }
    case WM_CAPTURECHANGED: {
        // lParam is the window gaining the capture. While a mouse press is still held and the
        // focus is here, the capture is taken back so that the release is not missed.
        if (m_bMousePressed && LeftButtonDown() && HasFocus() && reinterpret_cast<HWND>(lParam) != m_hWnd) {
            SetCapture();
            return 0;
        }
        POINT cursor{};
        ::GetCursorPos(&cursor);
        ScreenToClient(&cursor);
        if (!HitTest(cursor)) {
            m_bHoverRequested = false;
            KillTimer(kHoverTimer);
        }
        return 0;
    }
    case WM_TIMER:
        if (wParam == kHoverTimer) {
            // A window timer repeats until killed, so it is stopped here to report one hover per
            // rest. The cursor is tested again because it may have left in the meantime.
            KillTimer(kHoverTimer);
            POINT cursor{};
            ::GetCursorPos(&cursor);
            ScreenToClient(&cursor);
            if (m_bHoverRequested && HitTest(cursor))
                SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(static_cast<WORD>(cursor.x), static_cast<WORD>(cursor.y)));
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    case WM_MOUSEHOVER:
        if (m_pOnHover)
            m_pOnHover->Notify(this);
        return 0;
    case WM_SHOWWINDOW:
    case WM_MOVE: {
        const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        // The button can appear or move under a still cursor, which brings no mouse move of its
        // own, so the flag is set from the hovered component.
        m_bMouseInside = GetHoveredComponent() == static_cast<CComponent*>(this);
        return r;
    }
    case WM_SIZE:
        CWnd::WindowProc(message, wParam, lParam);
        Redraw();
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as erased to avoid flicker; DrawItem fills the whole client area
        // itself.
        return TRUE;
    case WM_PAINT: {
        CBufferedPaint painting(this, GetBackColor());
        if (!painting.Empty()) {
            DRAWITEMSTRUCT dis;
            dis.CtlType = ODT_BUTTON;
            dis.CtlID = static_cast<UINT>(GetDlgCtrlID());
            // The action is used up by this paint: FocusPaint's ODA_FOCUS applies once, and later
            // paints are ODA_DRAWENTIRE again.
            dis.itemAction = std::exchange(m_nextAction, static_cast<UINT>(ODA_DRAWENTIRE));
            dis.itemState = (ShownPressed() ? ODS_SELECTED : 0) | (IsEnabled() ? 0 : ODS_DISABLED) |
                            (::GetFocus() == m_hWnd ? ODS_FOCUS : 0);
            dis.hwndItem = m_hWnd;
            dis.hDC = painting.Dc().GetSafeHdc();
            dis.rcItem = painting.Client();
            DrawItem(&dis);
        }
        return 0;
    }
    case BM_GETCHECK:
        return IsCheckStyle() ? m_check : -1;
    case BM_SETCHECK:
        if (IsCheckStyle()) {
            // Values above 2 leave the state as it is. NotifyCheck runs for any value, also when
            // the state did not change.
            if (wParam <= 2)
                SetCheck(static_cast<int>(wParam));
            NotifyCheck();
        }
        return -1;
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------------------------
// Painting

void CKivBitmapButton::AdjustTextRect(RECT*)
{
}

void CKivBitmapButton::DrawItem(LPDRAWITEMSTRUCT dis)
{
    CDC* dc = CDC::FromHandle(dis->hDC);
    const CRect client(dis->rcItem);
    if (!IsEnabled()) {
        // A button disabled during a press drops it here, so it does not look pressed when enabled
        // again.
        m_bMousePressed = FALSE;
        m_bKeyPressed = FALSE;
    }
    dc->FillSolidRect(&client, GetBackColor());
    PaintContent(*dc, client);
    // Follows PaintContent because the cue for text beside the picture is drawn around the
    // m_textRect just measured there.
    if (IsEnabled() && ShouldDrawFocus(dis->itemAction, m_bMousePressed != FALSE)) {
        if (!IsTextBesideStyle() || m_bUseDrawFrame) {
            const int smaller = std::min(client.Width(), client.Height());
            // The inset shrinks with small buttons: a smaller side of 15 gives 3, while 20 and
            // more give 4.
            const int inset = smaller <= 20 ? smaller / 5 : 4;
            CRect cue = client;
            cue.DeflateRect(inset, inset);
            DrawDottedFrame(dc, &cue, FALSE, GetColor(-2));
        } else if (!CRect(m_textRect).IsRectEmpty()) {
            DrawDottedFrame(dc, &m_textRect, TRUE, GetColor(-2));
        }
    }
}

UINT CKivBitmapButton::StatePicture()
{
    const bool pressed = ShownPressed();
    const bool check = IsCheckStyle();
    UINT picture = 0;
    int index = m_pictureIndex;
    if (IsEnabled()) {
        // The order sets the priority: checked and pressed looks come before the rollover, and the
        // rollover before the intermediate picture. A check button in state 2 under the cursor
        // therefore shows its rollover picture if it has one.
        if (check && m_check == 1 && pressed) {
            picture = m_pictureDownAndSelected ? m_pictureDownAndSelected : m_pictureSelected;
            // The picture and the index can differ on purpose: a checked button that is pressed
            // draws the down-and-selected picture but is measured and hit by the selected one.
            index = 2;
        } else if (check && m_check == 1) {
            picture = m_pictureSelected;
            index = 2;
        } else if (pressed && check) {
            picture = m_pictureDown ? m_pictureDown : m_pictureSelected;
            index = m_pictureDown ? 1 : 2;
        } else if (pressed) {
            picture = m_pictureDown;
            index = 1;
        } else if (m_pictureRollover && m_bMouseInside) {
            picture = m_pictureRollover;
            index = 0;
        } else if (check && m_check == 2) {
            picture = m_pictureIntermediate ? m_pictureIntermediate : m_pictureUp;
            index = m_pictureIntermediate ? 7 : 0;
        } else {
            picture = m_pictureUp;
            index = 0;
        }
    } else {
        // The index is left alone, so a disabled button keeps the measuring picture of its last
        // enabled state.
        picture = check && m_check == 1 ? m_pictureDisabledAndSelected : m_pictureDisabled;
    }
    m_pictureIndex = m_bUseAllButtonRegions ? index : 0;
    return picture;
}

void CKivBitmapButton::PaintContent(CDC& dc, const CRect& client)
{
    const QString& text = GetDisplayText();
    CRect textRect;
    if (m_bUseDrawFrame) {
        PaintFrameLook(dc, client);
        textRect = client;
    } else {
        // Must run before the size is read below, because it sets m_pictureIndex. The drawn
        // picture takes its width and height from the indexed one.
        const UINT picture = StatePicture();
        CRect pictureRect;
        SIZE size{};
        if (GetBitmapSize(GetPicture(m_pictureIndex), &size))
            pictureRect = CRect(client.TopLeft(), CSize(size.cx, size.cy));
        if (IsTextBesideStyle() && !text.isEmpty()) {
            pictureRect.OffsetRect(0, 2);
            dc.FillSolidRect(&client, GetColor(-1));
        }
        if (const HBITMAP bitmap = HasBitmap(picture) ? GetControlBitmap(picture)->operator HBITMAP() : nullptr) {
            const COLORREF key = GetKeyingColor();
            const COLORREF background = GetColor(-1);
            DrawBitmapEx(dc, pictureRect.left, pictureRect.top, pictureRect.Width(), pictureRect.Height(), bitmap, 0, 0,
                         &key, &background, nullptr, nullptr);
        }
        textRect = pictureRect;
    }
    if (ShownPressed() && !IsTextBesideStyle())
        textRect.OffsetRect(1, 1);
    const HGDIOBJ oldFont = GetDrawingFont() ? dc.SelectObject(GetDrawingFont()) : nullptr;
    dc.SetTextColor(GetColor(-2));
    dc.SetBkMode(TRANSPARENT);
    int horizontal = 1;
    if (!IsTextBesideStyle() || m_bUseDrawFrame) {
        // An empty rectangle tells HitTest and the focus cue that no text stands beside the
        // picture.
        m_textRect = RECT{};
    } else {
        const CSize extent = dc.GetTextExtent(text);
        const int pictureRight = textRect.right;
        textRect.left = pictureRight + m_shiftText;
        textRect.right = textRect.left + extent.cx;
        if (extent.cy > textRect.Height()) {
            // Rounds up so that the text fits: a height of 16 beside a picture of 13 grows by (16
            // - 13 + 1) / 2 = 2 on both sides, to 17.
            const int grow = (extent.cy - textRect.Height() + 1) / 2;
            textRect.top -= grow;
            textRect.bottom += grow;
        }
        horizontal = 0;
        // Stored before AdjustTextRect, so a change made there moves the drawn text but not the
        // clickable area.
        m_textRect = textRect;
    }
    if (!IsTextBesideStyle()) {
        const int grow = IsEnabled() ? 1 : 2;
        textRect.right += grow;
        textRect.bottom += grow;
    }
    AdjustTextRect(&textRect);
    KivTextLayout layout;
    layout.horizontal = horizontal;
    layout.vertical = 1;
    layout.shorten = GetElideText() ? TRUE : FALSE;
    layout.mark = FALSE;
    layout.enabled = IsEnabled() ? TRUE : FALSE;
    layout.rect = textRect;
    if (!text.isEmpty())
        DrawTextInRect(text, &dc, layout);
    // The previous font is selected again because the DC belongs to the caller.
    if (oldFont)
        dc.SelectObject(oldFont);
}

void CKivBitmapButton::PaintFrameLook(CDC& dc, const CRect& client)
{
    const bool check = IsCheckStyle();
    const bool pressed = ShownPressed();
    CKivDrawFrame* frame = nullptr;
    int offset = 0;
    COLORREF background = GetColor(-1);
    // A check button being pressed already shows the checked frame, before the release toggles it.
    if (check && (m_check == 1 || pressed)) {
        frame = &m_frames[kChecked];
        offset = 1;
        background = GetColor(1);
    } else if (pressed) {
        frame = &m_frames[kPressed];
        // Moves the picture one pixel right and down, matching the shift PaintContent gives the
        // text of a pressed button.
        offset = 1;
    } else if (!(m_pictureRollover && m_bMouseInside)) {
        // Under the cursor, an enabled button with a rollover picture set that is neither pressed
        // nor checked gets no frame at all.
        frame = &m_frames[kNormal];
    }
    const bool disabled = !IsEnabled();
    // Replaces the frame chosen above, while the offset and background picked there still apply.
    if (disabled)
        frame = &m_frames[check && m_check == 1 ? kDisabledChecked : kDisabled];
    if (frame)
        frame->Draw(&dc);
    if (!HasBitmap(m_pictureFrame))
        return;
    CBitmap* bitmap = GetControlBitmap(m_pictureFrame);
    CRect at = CenterRectInRect(*bitmap, client);
    at.OffsetRect(offset, offset);
    const COLORREF key = GetKeyingColor();
    const COLORREF flat = kFlatColour;
    DrawBitmapEx(dc, at.left, at.top, at.Width(), at.Height(), *bitmap, 0, 0, &key, &background,
                 disabled ? &flat : nullptr, disabled ? &flat : nullptr);
}
