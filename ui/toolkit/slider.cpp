/*
 * Implements a slider control that turns mouse, wheel, key and scroll bar messages into a position
 * and reports it to an event sink or the parent window. The position is held relative to the
 * range's minimum, and the minimum is added back in whatever leaves the control. Layout copies the
 * slider's state into the thumb and background helpers, which hit testing and painting read, so it
 * has to run after every change of state. While dragging the flow reverses: the thumb tracks the
 * mouse and its value is copied back. In click mode 2 a click or key only proposes a position, and
 * the slider moves when SetPos is called.
 */
#include "ui/toolkit/slider.h"

#include <algorithm>

#include "platform/ui/controlmsg.h"
#include "ui/toolkit/ambient.h"
#include "ui/toolkit/bitmaputil.h"
#include "ui/toolkit/drawing.h"
#include "ui/toolkit/propexchange.h"

namespace {

constexpr UINT kVerticalThumbs[3] = {2026, 2027, 2028}; // enabled, disabled, selected
// Same order as the vertical set, which is why 2031 stands last: SetOrientation picks the pictures
// by index.
constexpr UINT kHorizontalThumbs[3] = {2032, 2033, 2031};

} // namespace

CKivSlider::CKivSlider() : CKivControl(this), CComponent(this)
{
    SetColors({0xB9A092});
    m_ambientBackColor = 0x523E38;
    m_ambientForeColor = 0xFFFFFF;
    for (UINT id : kVerticalThumbs)
        SetControlBitmap(id);
}

CKivSlider::~CKivSlider()
{
    // The window is destroyed while this class is still whole, so messages sent during destruction
    // reach its own handlers.
    if (m_hWnd)
        DestroyWindow();
}

bool CKivSlider::Create(UINT id, const RECT& rect, CWnd* parent)
{
    if (!CreateEx(0, AfxRegisterWndClass(CS_DBLCLKS), u"KivSlider", WS_CHILD | WS_VISIBLE | 0x0000000B, rect, parent,
                  id))
        return false;
    RegisterThumbs();
    Redraw();
    return true;
}

void CKivSlider::DoPropExchange(CPropExchange* px)
{
    CKivControl::DoPropExchange(px);
    const auto key = [](const char* name) { return QString::fromLatin1(name); };
    // A key a load does not find takes the slider's default, as a save leaves those out.
    const auto flag = [&](const char* name, BOOL& member, BOOL preset) {
        BOOL v = member;
        if (PX_Bool(px, key(name), v, preset))
            member = v ? TRUE : FALSE;
    };
    auto store = [&](const char* name, int& member, int preset) {
        // Goes through a LONG because PX_Long needs a reference to one; the member takes the
        // result only after a successful exchange.
        LONG v = member;
        if (PX_Long(px, key(name), v, preset))
            member = static_cast<int>(v);
    };
    flag("UseTickMarks", m_useTickMarks, FALSE);
    flag("UseAutoTicks", m_useAutoTicks, FALSE);
    store("LineSize", m_lineSize, 0);
    store("ChannelWidth", m_channelWidth, 4);
    {
        // Must come before the thumb pictures: on a load SetOrientation resets all three to the
        // orientation's own set, and the picture keys read afterwards then replace them. A
        // horizontal slider's 2032 differs from the preset 2026, so a save does write it.
        LONG v = m_orientation;
        if (PX_Long(px, key("Orientation"), v, 0) && px->IsLoading())
            SetOrientation(static_cast<int>(v));
    }
    store("PageSize", m_pageSize, 0);
    store("TickFrequency", m_tickFrequency, 0);
    {
        LONG v = static_cast<LONG>(m_thumbEnabled);
        if (PX_Long(px, key("PictureThumbEnabled"), v, 2026) && px->IsLoading())
            SetPictureThumbEnabled(static_cast<UINT>(v));
    }
    auto picture = [&](const char* name, UINT& member, UINT preset) {
        LONG v = static_cast<LONG>(member);
        if (PX_Long(px, key(name), v, static_cast<LONG>(preset)))
            member = static_cast<UINT>(v);
    };
    picture("PictureThumbDisabled", m_thumbDisabled, 2027);
    picture("PictureThumbSelected", m_thumbSelected, 2028);
    store("ShiftChannel", m_shiftChannel, 0);
    store("ShiftTickMarks", m_shiftTickMarks, 10);
    store("TickMarkStyle", m_tickMarkStyle, 0);
    store("ChannelLeftBottomPos", m_channelLeftBottomPos, 25);
    m_channelLeftBottomPos = std::max(m_channelLeftBottomPos, 0); // as its setter holds it
    // Most values above went straight into members; this carries them into the thumb and the
    // background.
    Redraw();
}

bool CKivSlider::SubclassDlgItem(UINT id, CWnd* parent)
{
    if (!SubclassDlgItemOfClass(id, parent, u"Button"))
        return false;
    RegisterThumbs();
    Redraw();
    return true;
}

DWORD CKivSlider::StyleWord() const
{
    DWORD style = 0;
    // Indexed by tick mark style; a style outside 0 to 2 adds no tick side. Style 0 on a vertical
    // slider without tick marks or auto ticks gives KSS_TICKS_NEAR, KSS_VERTICAL and KSS_NOTICKS.
    static constexpr DWORD kTicks[3] = {KSS_TICKS_NEAR, KSS_TICKS_FAR, KSS_TICKS_BOTH};
    if (m_tickMarkStyle >= 0 && m_tickMarkStyle <= 2)
        style |= kTicks[m_tickMarkStyle];
    if (m_orientation == 0)
        style |= KSS_VERTICAL;
    if (m_useAutoTicks)
        style |= KSS_AUTOTICKS;
    if (!m_useTickMarks)
        style |= KSS_NOTICKS;
    // The enabled state can be asked only of an existing window, so before creation the slider
    // counts as enabled.
    if (m_hWnd && !IsWindowEnabled())
        style |= KSS_DISABLED;
    return style;
}

void CKivSlider::RegisterThumbs()
{
    SetControlBitmap(m_thumbEnabled);
    // Only the enabled picture gets a region, since Layout takes the thumb's shape from that one
    // whatever picture is drawn.
    if (HasBitmap(m_thumbEnabled))
        UpdateBitmapRegion(m_thumbEnabled, FALSE);
    SetControlBitmap(m_thumbDisabled);
    SetControlBitmap(m_thumbSelected);
}

void CKivSlider::Layout()
{
    // There is no client area to measure without a window; Create and SubclassDlgItem call Redraw
    // once there is one.
    if (!m_hWnd)
        return;
    CRect client;
    GetClientRect(&client);
    const DWORD style = StyleWord();
    const COLORREF back = GetColor(-1);
    m_background.m_backColour = back;
    m_frameColour = ColorFromPalette(0, GetRValue(back), GetGValue(back), GetBValue(back));
    m_background.m_frameColour = m_frameColour;
    m_background.m_textColour = GetColor(-2);
    m_background.m_channelColour = m_channelColour;
    m_background.m_style = style;
    m_background.m_controlHeight = client.Height();

    m_thumb.m_controlHeight = client.Height();
    m_thumb.m_style = style;
    if (HasBitmap(m_thumbEnabled)) {
        CRgn shape;
        if (GetBitmapRegion(m_thumbEnabled, &shape) != ERROR)
            m_thumb.SetShape(&shape);
    }

    // With no channel shift this is 14, or 18 when tick marks are shown. Thumb and background must
    // get the same value to stay aligned.
    const int cross = m_shiftChannel + 14 + (m_useTickMarks ? 4 : 0);
    m_thumb.m_channelWidth = m_background.m_channelWidth = m_channelWidth;
    m_thumb.m_start = m_thumb.m_startAgain = m_background.m_start = m_channelLeftBottomPos;
    m_thumb.m_crossPosition = m_background.m_crossPosition = cross;
    m_background.m_farTickOffset = m_channelWidth + m_shiftTickMarks;
    m_background.m_nearTickGap = m_background.m_tickShift = m_shiftTickMarks;

    // The margin comes off both ends: a height of 200 with a margin of 25 leaves 150 pixels. A
    // range of 100 is then about 0.667 values per pixel, and a tick frequency of 10 puts ticks 15
    // pixels apart.
    const int trackLength = (m_orientation == 0 ? client.Height() : client.Width()) - 2 * m_channelLeftBottomPos;
    m_thumb.m_value = m_position;
    m_thumb.m_lower = m_lower;
    m_thumb.m_upper = m_upper;
    m_thumb.m_trackLength = trackLength;
    if (trackLength != 0) {
        m_valuesPerPixel = static_cast<float>(m_upper - m_lower) / static_cast<float>(trackLength);
        // An empty range gives 0 values per pixel; the test avoids dividing by it, and the tick
        // spacing keeps its former value.
        if (m_valuesPerPixel > 0)
            m_background.m_tickSpacing = static_cast<float>(m_tickFrequency) / m_valuesPerPixel;
    }
}

void CKivSlider::Redraw()
{
    // Ends a nested call, should laying out or invalidating lead back here.
    if (m_inRedraw)
        return;
    m_inRedraw = true;
    Layout();
    if (m_hWnd)
        Invalidate(TRUE);
    m_inRedraw = false;
    CKivControl::Redraw();
}

BOOL CKivSlider::SetPos(int value)
{
    // With a range of 10 to 50, SetPos(60) gives 50 relative to the minimum and is held to 40: the
    // thumb goes to the end, but the result is FALSE. No notification is sent from here.
    const int relative = value - m_rangeMin;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    m_position = std::clamp(relative, m_lower, std::max(m_lower, m_upper));
    Redraw();
    return m_position == relative;
}

BOOL CKivSlider::SetRange(int minimum, int maximum)
{
    if (maximum < minimum)
        return FALSE;
    // The absolute position survives a change of range where it can. At 30 in 0 to 100, a new
    // range of 20 to 60 stores 10, which is still 30; a range of 50 to 60 stores 0, which is 50.
    const int absolute = m_rangeMin + m_position;
    m_position = std::clamp(absolute - minimum, 0, maximum - minimum);
    m_rangeMin = minimum;
    m_lower = 0;
    m_upper = maximum - minimum;
    Redraw();
    return TRUE;
}

void CKivSlider::SetOrientation(int orientation)
{
    m_orientation = orientation;
    // An orientation other than 0 or 1 is stored but leaves the thumb pictures as they are.
    const UINT* ids = orientation == 0 ? kVerticalThumbs : orientation == 1 ? kHorizontalThumbs : nullptr;
    if (ids) {
        m_thumbEnabled = ids[0];
        m_thumbDisabled = ids[1];
        m_thumbSelected = ids[2];
        RegisterThumbs();
    }
    Redraw();
}

void CKivSlider::SetPictureThumbEnabled(UINT id)
{
    m_thumbEnabled = id;
    SetControlBitmap(id);
    if (HasBitmap(id))
        UpdateBitmapRegion(id, FALSE);
    Redraw();
}

void CKivSlider::SetTickLabels(const QStringList& labels)
{
    m_background.m_labels = labels;
    Redraw();
}

void CKivSlider::Notify()
{
    const HWND parent = ::GetParent(m_hWnd);
    const WPARAM id = static_cast<WPARAM>(GetDlgCtrlID());
    // The drag flag decides between the "changing" and the "changed" report, so it must be cleared
    // before the final call. Either way the sink, if set, replaces the message to the parent.
    if (m_thumb.m_dragging) {
        const LONG value = m_rangeMin + m_position;
        if (m_pOnPositionChanging)
            m_pOnPositionChanging->Notify(this, value);
        else
            ::SendMessage(parent, WM_KIVSLIDER_CHANGING, id, value);
        return;
    }
    // In click mode 2 the proposed value is reported, as m_position has not moved yet.
    const LONG value = m_rangeMin + (m_clickMode == 2 ? m_settled : m_position);
    if (m_pOnPositionChanged)
        m_pOnPositionChanged->Notify(this, value);
    else
        ::SendMessage(parent, WM_KIVSLIDER_CHANGED, id, value);
}

bool CKivSlider::Step(int d)
{
    // Cuts the step to what is left of the range: at 95 of 100, a step of 10 becomes 5. At the end
    // it becomes 0 and the result is false.
    d = std::clamp(d, m_lower - m_position, std::max(m_lower, m_upper) - m_position);
    if (m_clickMode == 2)
        m_settled = m_position + d;
    else
        m_position += d;
    // Layout and not Redraw, so that a caller can repaint just the area between the thumb's old
    // and new place.
    Layout();
    return d != 0;
}

RECT CKivSlider::TrackArea() const
{
    CRect c;
    GetClientRect(&c);
    if (m_orientation == 0)
        return RECT{c.left + m_shiftChannel, c.top + m_channelLeftBottomPos, c.right - m_shiftChannel,
                    c.bottom - m_channelLeftBottomPos};
    return RECT{c.left + m_channelLeftBottomPos, c.top + m_shiftChannel, c.right - m_channelLeftBottomPos,
                c.bottom - m_shiftChannel};
}

void CKivSlider::Press(CPoint point)
{
    if (!IsWindowEnabled())
        return;
    // Compared on release, so that a press that changes nothing reports nothing.
    m_positionAtPress = m_position;
    m_buttonDown = TRUE;
    m_notifyOnRelease = FALSE;
    if (m_thumb.HitTest(point)) {
        m_thumb.m_dragging = 1;
        m_notifyOnRelease = TRUE;
        // Capture keeps the moves and the release coming when the cursor leaves the slider during
        // a drag.
        SetCapture();
        return;
    }
    const CRect area = TrackArea();
    if (!area.PtInRect(point))
        return;
    if (m_clickMode == 1) {
        const RECT before = m_thumb.GetRect();
        const POINT centre = m_thumb.GetCenter();
        // A click above the thumb, or left of it on a horizontal slider, takes a page off and one
        // on the other side adds a page. The report waits for the button's release.
        const bool ahead = m_orientation == 0 ? point.y < centre.y : point.x < centre.x;
        Step(ahead ? -m_pageSize : m_pageSize);
        if (m_pageSize != 0)
            m_notifyOnRelease = TRUE;
        m_thumb.InvalidateMove(this, before);
    } else if (m_clickMode == 2) {
        const int extent = m_orientation == 0 ? area.Height() : area.Width();
        if (extent <= 0)
            return;
        const int distance = m_orientation == 0 ? point.y - area.top : point.x - area.left;
        // Scales the click's distance along the track to the range and drops the fraction: 37 of
        // 150 pixels in a range of 100 is 24. This is reported at once, and m_notifyOnRelease
        // stays FALSE so that the release does not report it again.
        m_settled = m_lower + static_cast<int>((m_upper - m_lower) * (static_cast<double>(distance) / extent));
        Notify();
    }
}

void CKivSlider::OnLButtonDown(UINT, CPoint point)
{
    Press(point);
}
void CKivSlider::OnLButtonDblClk(UINT, CPoint point)
{
    // The window class asks for double clicks, so the second of two quick clicks arrives here and
    // has to count as a press too.
    Press(point);
}

void CKivSlider::OnMouseMove(UINT, CPoint point)
{
    if (!IsWindowEnabled() || !m_thumb.m_dragging)
        return;
    const int before = m_position;
    m_thumb.Track(this, point);
    m_position = m_thumb.m_value;
    // Moves that do not change the value are not reported.
    if (m_position != before)
        Notify();
}

void CKivSlider::OnLButtonUp(UINT, CPoint point)
{
    if (!IsWindowEnabled())
        return;
    m_buttonDown = FALSE;
    if (m_thumb.m_dragging) {
        // Cleared before Notify, so that the release is reported as the final change; m_settled
        // takes the dragged position because click mode 2 reports that field.
        m_thumb.m_dragging = 0;
        ReleaseCapture();
        m_settled = m_position;
    }
    if (m_notifyOnRelease && m_position != m_positionAtPress) {
        m_notifyOnRelease = FALSE;
        Notify();
    }
    m_thumb.Track(this, point);
}

BOOL CKivSlider::OnMouseWheel(UINT, short delta, CPoint)
{
    const RECT before = m_thumb.GetRect();
    // One wheel notch is 120: a delta of 240 with a page size of 5 asks for a step of 10. The
    // division drops fractions, so a smaller delta gives 0.
    Step(delta / 120 * m_pageSize);
    m_thumb.InvalidateMove(this, before);
    Notify();
    return TRUE;
}

void CKivSlider::OnKeyDown(UINT key, UINT, UINT)
{
    if (!IsWindowEnabled())
        return;
    int d = 0;
    switch (key) {
    case VK_PRIOR:
        d = m_pageSize;
        break;
    case VK_NEXT:
        d = -m_pageSize;
        break;
    case VK_END:
        // The whole range is a step long enough to reach the end from anywhere; Step cuts it, so
        // from 30 of 100 it moves 70. Home does the same downwards.
        d = m_upper;
        break;
    case VK_HOME:
        d = -m_upper;
        break;
    case VK_UP:
    case VK_RIGHT:
        d = m_lineSize;
        break;
    case VK_LEFT:
    case VK_DOWN:
        d = -m_lineSize;
        break;
    default:
        return;
    }
    // Taken before Step, which lays the thumb out anew and so loses the old rectangle.
    const RECT before = m_thumb.GetRect();
    if (!Step(d))
        return;
    if (m_clickMode == 1)
        m_thumb.InvalidateMove(this, before);
    Notify();
}

void CKivSlider::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // The track length comes from the client size, so the layout has to follow each resize.
    RegisterThumbs();
    Redraw();
}

void CKivSlider::OnSetFocus(CWnd* oldWnd)
{
    CWnd::OnSetFocus(oldWnd);
    if (IsWindowEnabled())
        Invalidate(FALSE); // the focus cue
}

void CKivSlider::OnKillFocus(CWnd* newWnd)
{
    CWnd::OnKillFocus(newWnd);
    Invalidate(FALSE);
}

BOOL CKivSlider::OnEraseBkgnd(CDC*)
{
    // Reported as erased because OnPaint draws the background itself through a buffer; a separate
    // erase would flicker.
    return TRUE;
}

UINT CKivSlider::OnGetDlgCode()
{
    // Without this a dialog would use the arrow keys to move between its controls, and OnKeyDown
    // would not see them.
    return static_cast<UINT>(DLGC_WANTARROWS);
}

LRESULT CKivSlider::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT filtered = 0;
    FilterMessage(message, wParam, lParam, &filtered);
    if (message == SBM_GETPOS)
        return m_rangeMin + m_position;
    if (message == SBM_SETPOS) {
        // A position outside the range is still held to the nearest end by SetPos, but it is
        // answered with 0 and not reported.
        if (!SetPos(static_cast<int>(wParam)))
            return 0;
        Notify();
        return -1;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void CKivSlider::OnPaint()
{
    CBufferedPaint painting(this, GetColor(-1));
    if (painting.Empty())
        return;
    CDC& mem = painting.Dc();
    const CRect& client = painting.Client();
    const BOOL enabled = IsWindowEnabled();
    const POINT centre = m_thumb.GetCenter();
    m_background.DrawChannel(&mem, client, m_fillToThumb && centre.x >= 1 ? centre.x : 0);
    if (m_useTickMarks) {
        m_background.DrawEndTicks(&mem, client, enabled);
        if (m_useAutoTicks)
            m_background.DrawTicks(&mem, client, enabled);
    }
    // The disabled picture wins even over a drag in progress.
    const UINT picture = !enabled ? m_thumbDisabled : m_thumb.m_dragging ? m_thumbSelected : m_thumbEnabled;
    if (CBitmap* bitmap = GetControlBitmap(picture)) {
        const RECT at = CenterRectOnPoint(*bitmap, centre);
        COLORREF key = GetKeyingColor();
        DrawBitmapEx(mem, at.left, at.top, at.right - at.left, at.bottom - at.top, *bitmap, 0, 0, &key, nullptr,
                     nullptr, nullptr);
    }
    // The cue is drawn last, over channel and thumb, and only while enabled.
    if (::GetFocus() == m_hWnd && enabled) {
        CRect cue = client;
        cue.DeflateRect(1, 1);
        DrawDottedFrame(&mem, &cue, TRUE, GetColor(-2));
    }
}
