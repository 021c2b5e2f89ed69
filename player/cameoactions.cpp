/*
 * Provides a tile's controls in two forms: overlay buttons placed over the tile, and a title bar
 * child window with camera, alarm and status pictures, a text and two buttons. Both forms take the
 * same action flags and report to the tile with WM_CAMEO_CLOSE and WM_CAMEO_WINDOW_ACTION.
 * Visibility is worked out from stored state, so flags can be set before there is video to act on.
 * Mouse input that a control does not use itself is passed on to the tile, which lets the tile
 * handle dragging across them.
 */
#include "player/cameoactions.h"

#include "common/trace.h"
#include "platform/ui/dc.h"
#include "platform/ui/msgmap.h"
#include "platform/ui/picture.h"
#include "platform/ui/resource.h"
#include "player/cameowindow.h"

namespace {

// OnPaint fills the bar with the same colour as a QColor; the two must be changed together or the
// children show as patches.
constexpr COLORREF kBarColour = RGB(122, 128, 143);
// Shared by the three pictures, which need no id of their own; only the two buttons appear in the
// message map.
constexpr UINT kStaticId = 0xFFFF;
constexpr int kButton = 13;

// The title bar's children, in its client area of width W and height h.
RECT CameraRect(int h)
{
    const int top = (h - 13) / 2;
    return RECT{4, top, 4 + 24, top + 15};
}
RECT StatusRect(int h)
{
    const RECT camera = CameraRect(h);
    const int top = (h - 16) / 2;
    return RECT{camera.right + 2, top, camera.right + 21, top + 16};
}
RECT ButtonRect(int W, int h, int fromRight)
{
    const int top = (h - kButton) / 2;
    // With W = 300, the window button (30) spans 270 to 283 and the close button (17) spans 283 to
    // 296, so they touch and leave 4 pixels at the edge.
    return RECT{W - fromRight, top, W - fromRight + kButton, top + kButton};
}

void SetPictures(CKivBitmapButton& button, UINT up, UINT rollover, UINT down, UINT selected)
{
    button.SetPictureUp(up);
    button.SetPictureRollover(rollover);
    button.SetPictureDown(down);
    button.SetPictureSelected(selected);
}

void TraceCreateFailure(const char16_t* text)
{
    TraceIn(TraceGroup::Player, TRACE_INFO, u"CCameoTitleBar::OnCreate", reinterpret_cast<LPCWSTR>(text));
}

} // namespace

UINT AlarmStatePicture(int state)
{
    // Indexed by state, as the ids do not follow its order: state 0 gives 1178, state 6 gives
    // 1182. A state outside 0 to 7, such as -1 or 8, gives kPictureNoAlarm.
    static constexpr UINT kPictures[] = {1178, 1174, 1175, 1176, 1177, 1179, 1182, 1183};
    return state >= 0 && state < 8 ? kPictures[state] : kPictureNoAlarm;
}

// ---- one button ----

CCameoAction::CCameoAction() = default;

// Creates the overlay and loads its three pictures. A message of 0 means the button has no action
// of its own, and OnLButtonDown then hands presses to the owner unless an event is set.
BOOL CCameoAction::CreateAction(CWnd* owner, const RECT& rect, UINT normal, UINT hover, UINT pressed, UINT message)
{
    if (!Create(owner, rect))
        return FALSE;
    m_bmpNormal = vt::LoadResourceBitmap(static_cast<WORD>(normal));
    m_bmpHover = vt::LoadResourceBitmap(static_cast<WORD>(hover));
    m_bmpPressed = vt::LoadResourceBitmap(static_cast<WORD>(pressed));
    m_pOnReleasedElsewhere = &m_onMouseUpOutside;
    SetLayer(kOverlayKey, 0, kLayerColourKey);
    m_nMessage = message;
    return TRUE;
}

void CCameoAction::SetBitmaps(UINT normal, UINT hover, UINT pressed)
{
    bool changed = false;
    // Loads only the pictures whose id differs from the stored one, so repeated calls with the
    // same ids cost no reload and no repaint.
    const auto update = [&](UINT& stored, QImage& picture, UINT id) {
        if (stored == id)
            return;
        stored = id;
        picture = vt::LoadResourceBitmap(static_cast<WORD>(id));
        changed = true;
    };
    update(m_nNormalId, m_bmpNormal, normal);
    update(m_nHoverId, m_bmpHover, hover);
    update(m_nPressedId, m_bmpPressed, pressed);
    if (changed && m_hWnd)
        Invalidate();
}

void CCameoAction::OnMouseEnter()
{
    COverlay::OnMouseEnter();
    if (m_hWnd)
        Invalidate();
}

void CCameoAction::OnMouseLeave()
{
    COverlay::OnMouseLeave();
    if (m_hWnd)
        Invalidate();
}

void CCameoAction::OnReleasedOutside()
{
    // Ends the press without running the action. If the flag stayed set, the button would look
    // pressed on the next hover, and a later release over it would count as a click.
    m_bPressed = false;
    if (m_hWnd)
        Invalidate();
}

const QImage& CCameoAction::ShownPicture() const
{
    const bool hovered = GetHoveredComponent() == this;
    // The pressed picture needs the hover as well: with the button held, moving off shows the
    // normal picture and moving back shows the pressed one.
    return !hovered ? m_bmpNormal : m_bPressed ? m_bmpPressed : m_bmpHover;
}

void CCameoAction::OnPaint()
{
    const QImage& picture = ShownPicture();
    PaintClient([&](QPainter& p, const QSize& size) {
        // The picture is stretched to the client area; a picture that did not load leaves nothing
        // drawn.
        if (!picture.isNull())
            p.drawImage(QRect(QPoint(0, 0), size), picture);
    });
}

void CCameoAction::OnLButtonDown(UINT flags, CPoint p)
{
    Default();
    m_bPressed = true;
    Invalidate();
    if (!m_pEvent && !m_nMessage)
        ForwardToOwner(WM_LBUTTONDOWN, flags, p);
}

void CCameoAction::OnLButtonUp(UINT flags, CPoint p)
{
    Default();
    // Reads and clears the flag in one step, so a release counts only if the press began on this
    // button. The state is already reset when EndPress runs the action.
    const bool pressed = std::exchange(m_bPressed, false);
    Invalidate();
    if (!pressed)
        return;
    EndPress(m_pEvent, m_nMessage, 0, flags, p);
}

void CCameoAction::OnMouseMove(UINT flags, CPoint p)
{
    ForwardToOwner(WM_MOUSEMOVE, flags, p);
}

// ---- the pair ----

RECT CCameoActions::WindowRect(const RECT& a)
{
    const int w = a.right - a.left, h = a.bottom - a.top;
    // The area is split into two halves and the button is centred in the left one. For an area 40
    // wide and 20 high at the origin this gives 3, 3, 16, 16.
    const int left = a.left + (w / 2 - kButton) / 2, top = a.top + (h - kButton) / 2;
    return RECT{left, top, left + kButton, top + kButton};
}

RECT CCameoActions::CloseRect(const RECT& a)
{
    RECT r = WindowRect(a);
    // The same rectangle moved by half the area's width: in the 40 x 20 example, 23, 3, 36, 16.
    const int half = (a.right - a.left) / 2;
    r.left += half;
    r.right += half;
    return r;
}

CCameoActions::CCameoActions(CWnd* tile, const RECT& area) : m_rcArea(area)
{
    m_close.CreateAction(tile, CloseRect(area), 1163, 1164, 1165, WM_CAMEO_CLOSE);
    m_close.SetWindowText(QStringLiteral("CloseAction"));
    m_window.CreateAction(tile, WindowRect(area), 1166, 1167, 1168, WM_CAMEO_WINDOW_ACTION);
    m_window.SetWindowText(QStringLiteral("WindowAction"));
}

void CCameoActions::SetFlags(int flags)
{
    m_nFlags = flags;
    // If both flags are set, the single pictures win because they are applied last. With neither,
    // the old pictures stay and UpdateVisibility hides the button.
    if (flags & kActionFlagFour)
        m_window.SetBitmaps(1169, 1170, 1171);
    if (flags & kActionFlagSingle)
        m_window.SetBitmaps(1166, 1167, 1168);
    UpdateVisibility();
}

void CCameoActions::UpdateVisibility()
{
    const bool may = m_nState == 5 && m_bEnabled;
    // Moved before being shown, so that a button does not appear at a stale place first.
    if (may) {
        m_close.MoveToRect(CloseRect(m_rcArea));
        m_window.MoveToRect(WindowRect(m_rcArea));
    }
    m_close.ShowOverlay(may && (m_nFlags & kActionFlagClose));
    m_window.ShowOverlay(may && (m_nFlags & (kActionFlagSingle | kActionFlagFour)));
}

void CCameoActions::Reposition()
{
    // A hidden button can be skipped here, because UpdateVisibility places it again before showing
    // it.
    if (m_close.IsWindowVisible())
        m_close.MoveToRect(CloseRect(m_rcArea));
    if (m_window.IsWindowVisible())
        m_window.MoveToRect(WindowRect(m_rcArea));
}

void CCameoActions::SetOpacity(int level)
{
    m_close.SetOpacity(level);
    m_window.SetOpacity(level);
}

void CCameoActions::SetMouseEnter(INotifyEvent* callback)
{
    m_close.m_pOnMouseEnter = callback;
    m_window.m_pOnMouseEnter = callback;
}

// ---- drag point ----

std::vector<RECT> CDragPointOverlay::ShapeOf(UINT id)
{
    // Gives the picture's outline as rectangles whose right and bottom edges are excluded: {1, 0,
    // 22, 8} covers columns 1 to 21 of rows 0 to 7. Gaps are deliberate parts of the shape, such
    // as column 6 in rows 2 and 11 of kPictureBox. An id without a shape returns an empty list.
    switch (id) {
    case kPictureDome:
        return {{1, 0, 22, 8},   {4, 8, 19, 10},  {4, 10, 18, 11}, {5, 11, 18, 12},
                {6, 12, 17, 13}, {7, 13, 16, 14}, {8, 14, 15, 15}};
    case kPictureBox:
        return {{8, 1, 23, 2},  {0, 2, 6, 3},    {7, 2, 23, 3},  {0, 3, 23, 11},
                {0, 11, 6, 12}, {7, 11, 23, 12}, {8, 12, 23, 13}};
    case kPictureStill:
        return {{2, 0, 22, 15}};
    case kPictureTrack:
        return {{2, 0, 21, 15}};
    default:
        return {};
    }
}

CDragPointOverlay::CDragPointOverlay(CWnd* tile, const RECT& rect) : m_pTile(tile)
{
    // Message 0 leaves the drag point without an action, so its presses can go on to the tile.
    CreateAction(tile, rect, kPictureBox, kPictureBox, kPictureBox, 0);
    SetIcon(kPictureBox);
}

void CDragPointOverlay::SetIcon(UINT id)
{
    const std::vector<RECT> shape = ShapeOf(id);
    // An id without a shape removes the region, making the full rectangle visible again, and keeps
    // the current pictures.
    if (shape.empty()) {
        if (m_hWnd)
            SetWindowRgn(nullptr, TRUE);
        return;
    }
    SetBitmaps(id, id, id);
    if (!m_hWnd)
        return;
    // CombineRgn needs an existing region as its target, so the union starts from an empty one.
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    for (const RECT& r : shape) {
        HRGN part = ::CreateRectRgnIndirect(&r);
        ::CombineRgn(region, region, part, RGN_OR);
        ::DeleteObject(part);
    }
    // The system owns the region after this call, so unlike the parts it must not be deleted here.
    SetWindowRgn(region, TRUE);
}

// ---- title bar ----

BEGIN_MESSAGE_MAP(CCameoTitleBar, CWnd)
ON_COMMAND(CCameoTitleBar::kCloseButton, OnClose)
ON_COMMAND(CCameoTitleBar::kWindowButton, OnWindow)
END_MESSAGE_MAP()

CCameoTitleBar::CCameoTitleBar(CWnd* tile, const RECT& rect) : m_pTile(tile)
{
    // Created hidden. If OnCreate returns -1 the window is destroyed again and m_hWnd stays null,
    // which is why the other methods test it.
    CreateEx(0, nullptr, nullptr, WS_CHILD, rect, tile, 1);
}

CCameoTitleBar::~CCameoTitleBar()
{
    // Destroyed here, while the child controls are still intact; they are members and go after
    // this body.
    if (m_hWnd)
        DestroyWindow();
}

int CCameoTitleBar::OnCreate(LPCREATESTRUCT cs)
{
    // The window has its final size only in the create struct at this point, so the children are
    // laid out from it; later sizes go through Place. They start hidden until video is shown.
    const int h = cs->cy, W = cs->cx;
    if (!m_camera.Create(kStaticId, CameraRect(h), this)) {
        TraceCreateFailure(u"Failed to create Camera Bitmap");
        return -1;
    }
    m_camera.m_backgroundColour = kBarColour;
    // Takes the same rectangle as the camera picture, so SetAlarmState has to raise it above the
    // camera.
    if (!m_alarm.Create(kStaticId, CameraRect(h), this)) {
        TraceCreateFailure(u"Failed to create Alarm Bitmap");
        return -1;
    }
    m_alarm.m_keyColour = kOverlayKey;
    m_alarm.m_backgroundColour = kOverlayKey;
    m_alarm.SetBitmap(1133);
    m_alarm.ShowWindow(SW_HIDE);
    if (!m_status.Create(kStaticId, StatusRect(h), this)) {
        TraceCreateFailure(u"");
        return -1;
    }
    m_status.m_backgroundColour = kBarColour;
    m_status.SetBitmap(kPictureStatus);
    if (!m_btnWindow.Create(kWindowButton, ButtonRect(W, h, 30), this)) {
        TraceCreateFailure(u"");
        return -1;
    }
    m_btnWindow.SetBackColor(kBarColour);
    m_btnWindow.SetUseDrawFrame(FALSE);
    // One picture serves for the four button states until SetActionFlags chooses a full set.
    SetPictures(m_btnWindow, 1145, 1145, 1145, 1145);
    m_btnWindow.ShowWindow(SW_HIDE);
    if (!m_btnClose.Create(kCloseButton, ButtonRect(W, h, 17), this)) {
        TraceCreateFailure(u"Failed to create close button");
        return -1;
    }
    m_btnClose.SetBackColor(kBarColour);
    m_btnClose.SetUseDrawFrame(FALSE);
    SetPictures(m_btnClose, 1142, 1143, 1144, 1144);
    m_btnClose.ShowWindow(SW_HIDE);
    m_camera.ShowWindow(SW_HIDE);
    m_status.ShowWindow(SW_HIDE);
    return 0;
}

void CCameoTitleBar::Place()
{
    RECT c{};
    GetClientRect(&c);
    const int W = c.right, h = c.bottom;
    const auto move = [](CWnd& w, const RECT& r) {
        // A size message can arrive while some children do not exist yet, so those without a
        // window are skipped.
        if (w.GetSafeHwnd())
            w.MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    };
    move(m_camera, CameraRect(h));
    move(m_alarm, CameraRect(h));
    move(m_status, StatusRect(h));
    move(m_btnWindow, ButtonRect(W, h, 30));
    move(m_btnClose, ButtonRect(W, h, 17));
}

void CCameoTitleBar::OnSize(UINT, int, int)
{
    Place();
}

RECT CCameoTitleBar::TextRect() const
{
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    // The text starts after the last picture in use and stops at the window button's place,
    // whether or not that button is shown. In a bar 300 wide it runs from 28 to 270, or from 49
    // with the status icon.
    const int left = m_bStatusIcon ? StatusRect(c.bottom).right : CameraRect(c.bottom).right;
    return RECT{left, c.top + 1, ButtonRect(c.right, c.bottom, 30).left, c.bottom - 1};
}

void CCameoTitleBar::OnPaint()
{
    CPaintDC dc(this);
    RECT c{};
    GetClientRect(&c);
    const int W = c.right - c.left, h = c.bottom - c.top;
    if (W <= 0 || h <= 0)
        return;
    // Drawn into an image first and copied to the screen in one go, which avoids flicker. The
    // inner block ends the painter before the image is used.
    QImage image(W, h, QImage::Format_RGB32);
    image.fill(QColor(122, 128, 143));
    {
        QPainter p(&image);
        p.setPen(QColor(196, 199, 183));
        p.drawLine(0, 0, W - 1, 0);
        p.drawLine(0, 0, 0, h - 1);
        p.setPen(QColor(37, 41, 54));
        p.drawLine(0, h - 1, W - 1, h - 1);
        p.drawLine(W - 1, 0, W - 1, h - 1);
        const RECT t = TextRect();
        if (!m_strText.isEmpty() && t.right > t.left) {
            const QFont font = OverlayFont(12, 700, true);
            const QFontMetrics metrics(font);
            // Text that is too long is cut off here instead of running under the buttons.
            p.setClipRect(QRect(t.left, t.top, t.right - t.left, t.bottom - t.top));
            p.setFont(font);
            p.setPen(Qt::white);
            // Counts up from the bottom of the text area. With a bottom of 18, a font height of 15
            // and a descent of 3, the baseline is 18 - 1 - 3 = 14.
            const int baseline = t.bottom - (metrics.height() - 12) / 2 - metrics.descent();
            p.drawText(t.left + 4, baseline, m_strText);
        }
    }
    vt::ui::PaintImage(dc.GetSafeHdc(), c, image);
}

void CCameoTitleBar::SetText(const QString& text)
{
    if (text == m_strText)
        return;
    m_strText = text;
    if (m_hWnd) {
        // Only the text area is repainted, so frequent text changes leave the rest of the bar
        // alone.
        const RECT t = TextRect();
        InvalidateRect(&t);
    }
}

void CCameoTitleBar::SetVideoShown(bool shown)
{
    if (m_hWnd) {
        // A button needs both video and its flag; SetActionFlags applies the same rule when the
        // flags change later.
        m_btnWindow.ShowWindow(shown && (m_nFlags & (kActionFlagSingle | kActionFlagFour)) ? SW_SHOW : SW_HIDE);
        m_btnClose.ShowWindow(shown && (m_nFlags & kActionFlagClose) ? SW_SHOW : SW_HIDE);
        m_camera.ShowWindow(shown ? SW_SHOW : SW_HIDE);
        m_status.ShowWindow(shown && m_bStatusIcon ? SW_SHOW : SW_HIDE);
        // The pictures and the text belong to the video that has gone, so they are cleared instead
        // of reappearing with the next one.
        if (!shown) {
            m_alarm.ShowWindow(SW_HIDE);
            m_camera.SetBitmap(0);
        }
    }
    if (!shown)
        SetText(QString());
    m_bVideoShown = shown;
}

void CCameoTitleBar::ShowBar(bool show)
{
    if (!m_hWnd)
        return;
    ShowWindow(show ? SW_SHOW : SW_HIDE);
    if (m_bVideoShown) {
        m_camera.ShowWindow(SW_SHOW);
        m_status.ShowWindow(show && m_bStatusIcon ? SW_SHOW : SW_HIDE);
    }
}

void CCameoTitleBar::SetActionFlags(int flags)
{
    m_nFlags = flags;
    if (!m_hWnd)
        return;
    // The flags were stored above, so a button that cannot appear yet for lack of video is shown
    // by SetVideoShown.
    if (!(flags & kActionFlagClose))
        m_btnClose.ShowWindow(SW_HIDE);
    else if (m_bVideoShown && !m_btnClose.IsWindowVisible())
        m_btnClose.ShowWindow(SW_SHOW);
    if (!(flags & (kActionFlagSingle | kActionFlagFour))) {
        m_btnWindow.ShowWindow(SW_HIDE);
        return;
    }
    // Three consecutive ids per set, with the last used for both down and selected: 1145, 1146,
    // 1147, 1147 or 1148, 1149, 1150, 1150. Single wins over four, as in CCameoActions::SetFlags.
    const UINT first = (flags & kActionFlagSingle) ? 1145 : 1148;
    SetPictures(m_btnWindow, first, first + 1, first + 2, first + 2);
    if (m_bVideoShown && !m_btnWindow.IsWindowVisible())
        m_btnWindow.ShowWindow(SW_SHOW);
}

void CCameoTitleBar::SetAlarmState(int state)
{
    if (state == m_nAlarmState)
        return;
    m_nAlarmState = state;
    if (m_bVideoShown && m_hWnd) {
        // State 0 means no picture over the camera; other values are looked up in
        // AlarmStatePicture.
        if (state == 0) {
            m_alarm.ShowWindow(SW_HIDE);
        } else {
            m_alarm.SetBitmap(AlarmStatePicture(state));
            ::SetWindowPos(m_alarm.GetSafeHwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            m_alarm.ShowWindow(SW_SHOW);
        }
        // The camera lies beneath the alarm picture and must be redrawn when that one changes or
        // disappears.
        m_camera.Invalidate();
    }
}

void CCameoTitleBar::SetStatusIcon(bool on)
{
    // Kept even without video, so that SetVideoShown can apply it later.
    m_bStatusIcon = on;
    if (m_hWnd)
        m_status.ShowWindow(on && m_bVideoShown ? SW_SHOW : SW_HIDE);
}

void CCameoTitleBar::SetCameraPicture(UINT id)
{
    if (m_hWnd)
        m_camera.SetBitmap(id);
}

void CCameoTitleBar::OnClose()
{
    if (CWnd* parent = GetParent())
        parent->SendMessage(WM_CAMEO_CLOSE, 0, 0);
}

void CCameoTitleBar::OnWindow()
{
    if (CWnd* parent = GetParent())
        parent->SendMessage(WM_CAMEO_WINDOW_ACTION, 0, 0);
}

void CCameoTitleBar::ToTile(UINT message, UINT flags, POINT p, bool send)
{
    if (!m_pTile || !m_pTile->GetSafeHwnd())
        return;
    ::MapWindowPoints(m_hWnd, m_pTile->GetSafeHwnd(), &p, 1);
    const LPARAM l = MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
    // A sent message is handled before this returns; a posted one waits in the queue. The
    // coordinates are already the tile's own, packed as signed 16-bit values.
    if (send)
        m_pTile->SendMessage(message, flags, l);
    else
        m_pTile->PostMessage(message, flags, l);
}

void CCameoTitleBar::OnLButtonDown(UINT flags, CPoint p)
{
    // Sent, unlike the other mouse messages, so the tile has dealt with the press before later
    // moves or the release are posted.
    ToTile(WM_LBUTTONDOWN, flags, p, true);
}
void CCameoTitleBar::OnLButtonUp(UINT flags, CPoint p)
{
    ToTile(WM_LBUTTONUP, flags, p, false);
}
void CCameoTitleBar::OnLButtonDblClk(UINT flags, CPoint p)
{
    ToTile(WM_LBUTTONDBLCLK, flags, p, false);
}
void CCameoTitleBar::OnMouseMove(UINT flags, CPoint p)
{
    // Posted like the release, so the tile receives moves and release in the order they happened.
    ToTile(WM_MOUSEMOVE, flags, p, false);
}
