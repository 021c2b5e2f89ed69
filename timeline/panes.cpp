/*
 * Provides the panes a timeline window is put together from: a data window stacking scale strip,
 * ruler and rows, an information column labelling the rows, and a splitter between two panes. The
 * data window owns the hairline and the selection that ruler and rows share, lending them out on
 * creation and taking them back on destruction. The information column walks the cache's lines and
 * places them by row height and scroll offset. The splitter only borrows its two panes; when a
 * drag ends it moves them first and then informs its parent.
 */
#include "timeline/panes.h"

#include <algorithm>
#include <string_view>

#include "common/trace.h"
#include "platform/ui/winuser.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/menutheme.h"

namespace timeline {

// Climbs the given number of parents, so a direct child of the timeline passes 1. The focus is
// left alone when the timeline has it already, which avoids needless focus messages.
void FocusTimeline(HWND pane, int levels)
{
    HWND timeline = pane;
    for (int i = 0; i < levels && timeline; ++i)
        timeline = ::GetParent(timeline);
    if (timeline && ::GetFocus() != timeline)
        ::SetFocus(timeline);
}

// Data window

CTNXTimelineDataWnd::CTNXTimelineDataWnd(CTNXTimelineCache* cache)
    : m_scaleWnd(cache), m_marks(cache, &m_scale), m_ruler(cache, &m_scale), m_hairline(cache), m_selection(cache)
{
}

CTNXTimelineDataWnd::~CTNXTimelineDataWnd() = default;

BOOL CTNXTimelineDataWnd::Create(const QString& name, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, WindowName(name), WS_CHILD | WS_VISIBLE, rect, parent, id);
}

int CTNXTimelineDataWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineDataWnd::OnCreate", u"Failed to create main controls window");
        return -1;
    }
    const QString name = GetWindowText();
    const int w = cs->cx, h = cs->cy;
    // The children are made in order and the first failure stops the rest; returning -1 then makes
    // the creation of this window fail too. The max keeps the rows' rectangle from turning upside
    // down when the window is created shorter than kRowsTop.
    if (!m_scaleWnd.Create(name + QStringLiteral(".TNXTimelineScaleWnd"), CRect(0, 0, w, kScaleStripHeight), this,
                           1026) ||
        !m_ruler.CWnd::Create(nullptr, WindowName(name + QStringLiteral(".TNXTimelineRulerWnd")), WS_CHILD | WS_VISIBLE,
                              CRect(0, kScaleStripHeight, w, kRowsTop), this, 1026) ||
        !m_marks.Create(name + QStringLiteral(".TNXTimelineMarksWnd"), CRect(0, kRowsTop, w, std::max(kRowsTop, h)),
                        this, 1024)) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineDataWnd::OnCreate", u"failed to create timeline child window");
        return -1;
    }
    // The real heights come with OnSize, once the window has its size.
    m_hairline.SetHeight(0);
    m_selection.SetHeight(0);
    // Ruler and rows get the same hairline and selection objects. The ruler also gets the rows as
    // its menu provider, so a right click on either ends in the rows' ShowContextMenu.
    m_ruler.SetHairline(&m_hairline);
    m_ruler.SetContextMenuProvider(&m_marks);
    m_ruler.SetSelection(&m_selection);
    m_marks.SetHairline(&m_hairline);
    m_marks.SetSelection(&m_selection);
    m_marks.SetBottomMargin(kBottomBand);
    if (IUserSetup* users = GetUserSetup())
        users->AttachObserver(this);
    return 0;
}

void CTNXTimelineDataWnd::OnDestroy()
{
    // Never makes the user setup again while the program ends.
    if (IUserSetup* users = GetExistingUserSetup())
        users->DetachObserver(this);
    // Passing the profile being watched meets the equality test in OnUserLoggedOff, so it is
    // detached; with no profile the call returns at once.
    OnUserLoggedOff(m_profile);
    // The child windows outlive this message, since Windows destroys a parent's children after the
    // parent's WM_DESTROY. The borrowed pointers are therefore cleared here first.
    m_ruler.SetHairline(nullptr);
    m_ruler.SetContextMenuProvider(nullptr);
    m_ruler.SetSelection(nullptr);
    m_marks.SetHairline(nullptr);
    m_marks.SetSelection(nullptr);
    CWnd::OnDestroy();
}

// One profile is watched at a time: the former one is detached before the new one is taken. A
// repeated log-on of the same profile is ignored, so the observer is not attached twice.
void CTNXTimelineDataWnd::OnUserLoggedOn(IUserProfile* profile)
{
    if (!profile || profile == m_profile)
        return;
    if (m_profile)
        m_profile->DetachObserver(this);
    m_profile = profile;
    m_profile->AttachObserver(this);
}

// The log-off of a profile other than the watched one changes nothing.
void CTNXTimelineDataWnd::OnUserLoggedOff(IUserProfile* profile)
{
    if (!profile || profile != m_profile)
        return;
    m_profile->DetachObserver(this);
    m_profile = nullptr;
}

void CTNXTimelineDataWnd::OnShowDeviceTimeChanged(bool)
{
    if (m_ruler.GetSafeHwnd())
        m_ruler.Invalidate(FALSE);
}

// From top to bottom: strip, ruler, rows. A window shorter than kRowsTop leaves the rows a height
// of 0 rather than a negative one. Hairline and selection span everything below the strip, so
// their height is that of the window less the strip.
void CTNXTimelineDataWnd::OnSize(UINT type, int cx, int cy)
{
    RECT c{};
    GetClientRect(&c);
    const int w = c.right - c.left, h = c.bottom - c.top;
    m_marks.MoveWindow(c.left, c.top + kRowsTop, w, std::max(0, h - kRowsTop), TRUE);
    m_ruler.MoveWindow(c.left, c.top + kScaleStripHeight, w, kRulerHeight, TRUE);
    m_scaleWnd.MoveWindow(c.left, c.top, w, kScaleStripHeight, TRUE);
    m_hairline.SetHeight(h - kScaleStripHeight);
    m_selection.SetHeight(h - kScaleStripHeight);
    CWnd::OnSize(type, cx, cy);
}

// Fills just the strip's band; ruler and rows cover the area below with their own windows.
void CTNXTimelineDataWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT c{};
    GetClientRect(&c);
    dc.FillSolidRect(c.left, c.top, c.right - c.left, kScaleStripHeight, kTimelineBackground);
}

void CTNXTimelineDataWnd::SetHasData(bool on)
{
    m_ruler.SetHasData(on);
    m_marks.SetHasData(on);
    m_scaleWnd.SetHasData(on);
    m_scaleWnd.EnableControls();
    if (m_ruler.GetSafeHwnd())
        m_ruler.Invalidate(FALSE);
}

// Information column

namespace {
// The indicator font's height; its glyphs are squares of that size.
constexpr int kIndicatorGlyphSize = 11;
} // namespace

CTNXTimelineInfoWnd::CTNXTimelineInfoWnd(CTNXTimelineCache* cache) : m_cache(cache)
{
    LOGFONTW lf;
    FillArialFont(lf, -12, FW_MEDIUM);
    lf.lfQuality = CLEARTYPE_QUALITY;
    m_rowFont = GetCachedFont(lf);
    // The structure starts zeroed, so the face name copied below without a terminator still ends
    // in a null.
    LOGFONTW marlett{};
    marlett.lfHeight = -kIndicatorGlyphSize;
    marlett.lfWeight = FW_NORMAL;
    marlett.lfQuality = DEFAULT_QUALITY;
    const std::u16string_view face = u"Marlett";
    std::copy(face.begin(), face.end(), marlett.lfFaceName);
    m_indicatorFont = GetCachedFont(marlett);
    for (int code : {105, 105, 104, 110, 104, 105, 105, 104, 110})
        m_indicator += QChar(code);
}

// The cache must not keep an observer pointer to a dead object. OnDestroy detaches as well, while
// the window still exists.
CTNXTimelineInfoWnd::~CTNXTimelineInfoWnd()
{
    if (m_cache)
        m_cache->DetachObserver(this);
}

BOOL CTNXTimelineInfoWnd::Create(const QString& name, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, WindowName(name), WS_CHILD | WS_VISIBLE, rect, parent, id);
}

int CTNXTimelineInfoWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineInfoWnd::OnCreate", u"Failed to create main controls window");
        return -1;
    }
    GetClientRect(&m_client);
    if (m_cache)
        m_cache->AttachObserver(this);
    return 0;
}

void CTNXTimelineInfoWnd::OnDestroy()
{
    KillTimer(kBusyTimer);
    if (m_cache)
        m_cache->DetachObserver(this);
    CWnd::OnDestroy();
}

void CTNXTimelineInfoWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    GetClientRect(&m_client);
}

// Measures with the font that Draw uses, as DT_CALCRECT only computes the rectangle and draws
// nothing. A widest label of 100 pixels gives 127, an empty cache gives 27, and without a window
// there is no device context to measure with, so the result is 0.
int CTNXTimelineInfoWnd::GetPreferredWidth()
{
    if (!m_hWnd)
        return 0;
    CClientDC dc(this);
    HGDIOBJ old = dc.SelectObject(m_rowFont);
    int widest = 0;
    if (m_cache)
        for (const auto& [line, camera] : *m_cache) {
            RECT rc{0, 0, 0, 0};
            dc.DrawText(m_cache->GetLineLabel(line), &rc, DT_CALCRECT | DT_SINGLELINE);
            widest = std::max(widest, static_cast<int>(rc.right - rc.left));
        }
    dc.SelectObject(old);
    return widest + 27;
}

void CTNXTimelineInfoWnd::SetFirstPixelOffset(int offset)
{
    m_offset = std::max(0, offset);
    Repaint();
}

void CTNXTimelineInfoWnd::Repaint()
{
    if (m_hWnd)
        Invalidate(FALSE);
}

// Busy is a flag and not a count: further starts are ignored, so the timer is not restarted, and a
// single completion ends the indicator however many starts came before.
void CTNXTimelineInfoWnd::OnSearchStarted()
{
    if (m_busy)
        return;
    m_busy = true;
    if (m_hWnd)
        SetTimer(kBusyTimer, kBusyMs);
    Repaint();
}

void CTNXTimelineInfoWnd::OnSearchCompleted()
{
    m_busy = false;
    if (m_hWnd)
        KillTimer(kBusyTimer);
    Repaint();
}

void CTNXTimelineInfoWnd::OnTimer(UINT_PTR id)
{
    if (id != kBusyTimer) {
        CWnd::OnTimer(id);
        return;
    }
    // Runs 4, 3, 2, 1, 0 and then 4 again, one step per timer tick.
    if (--m_animation < 0)
        m_animation = 4;
    Repaint();
}

void CTNXTimelineInfoWnd::OnLButtonUp(UINT, CPoint)
{
    FocusTimeline(m_hWnd, 1);
}

void CTNXTimelineInfoWnd::OnPaint()
{
    CPaintDC paint(this);
    PaintBuffered(paint, m_client, [this](CDC& dc) { Draw(dc); });
}

void CTNXTimelineInfoWnd::Draw(CDC& dc)
{
    const RECT& c = m_client;
    dc.FillSolidRect(c.left, kRowsTop, c.right - c.left, c.bottom - kRowsTop, kTimelineBackground);
    HGDIOBJ oldFont = dc.SelectObject(m_rowFont);
    dc.SetBkMode(OPAQUE);
    dc.SetBkColor(kTimelineBackground);
    const int b = c.bottom - m_bottomMargin;
    if (m_cache)
        for (const auto& [line, camera] : *m_cache) {
            const int y = static_cast<int>(line) * kRowHeight - m_offset;
            if (y + kRowsTop >= b)
                continue;
            // A row that reaches the bottom margin is cut one pixel above it: with b at 200, a row
            // from 190 to 210 ends at 199.
            RECT row{c.left + 4, y + kRowsTop, c.right, std::min(y + kRowsTop + kRowHeight, b - 1)};
            if (y + kRowsTop + kRowHeight < b)
                row.bottom = y + kRowsTop + kRowHeight;
            // Every line has its icon place; a camera of unknown kind leaves it empty.
            row.left = c.left + kIconLeft + kIconWidth;
            // The height passed is that of the cut row, so a picture taller than what is left of
            // the last row is not drawn at all.
            DrawIcon(dc, PictureOf(m_cache->GetCamID(line)), c.left + kIconLeft, y + kRowsTop,
                     static_cast<int>(row.bottom) - (y + kRowsTop));
            dc.SetTextColor(m_cache->IsLineActive(m_cache->GetCamID(line)) ? RGB(255, 255, 255) : kInactiveLabel);
            // A label cut at the column's edge would read as another name ("Camera 4" for
            // "Camera 42"): one that does not fit ends in an ellipsis.
            dc.DrawText(m_cache->GetLineLabel(line), &row, DT_SINGLELINE | DT_END_ELLIPSIS);
        }
    dc.FillSolidRect(c.left, c.top, c.right - c.left, kRowsTop - c.top, kTimelineBackground);
    if (m_busy) {
        // No symbol font exists here, so the toolkit draws its glyphs: each in a square of the
        // font's height, side by side as the font sets them, centred in the 25-pixel band.
        dc.SetTextColor(RGB(255, 255, 255));
        const int size = kIndicatorGlyphSize;
        // With a size of 11 the top is (25 - 11) / 2 = 7, and the glyphs start 4, 15, 26 pixels
        // and so on from the left edge. The first cell below spans 2 to 17, which leaves 11 pixels
        // once the 2 on each side are taken off.
        const int top = (25 - size) / 2;
        const QString glyphs = GetIndicator();
        for (int i = 0; i < glyphs.size(); ++i) {
            const int left = c.left + 4 + i * size;
            // The glyphs after this one lie further right, so none of them would fit either.
            if (left + size > c.right)
                break;
            // The glyph routine keeps 2 pixels clear on every side of the rectangle it is given.
            const RECT cell{left - 2, top - 2, left + size + 2, top + size + 2};
            kivmenu::DrawMarlettGlyph(&dc, cell, glyphs[i].unicode(), false);
        }
    }
    dc.SelectObject(oldFont);
}

// Gives the resource id of a line's picture, or 0 for none. A track needs no device lookup; the
// two other accepted types are looked up in the user system set on this pane, or in the program's
// when none is set.
UINT CTNXTimelineInfoWnd::PictureOf(const CameraId& camera)
{
    if (camera.GetType() == CameraId::typeTrack)
        return kTrackPicture;
    if (camera.GetType() != CameraId::typeVideo && camera.GetType() != CameraId::typeSource)
        return 0;
    ITimelineUserSystem* users = m_users ? m_users : GetSystemTimelineUserSystem();
    const SelectionDevice device = users ? users->FindDevice(camera) : SelectionDevice{};
    // Without its device, or a source without its camera, the line shows no picture.
    if (!device.exists || !device.controllable)
        return 0;
    // The check above asks whether controllable holds a value; this reads the value itself.
    return *device.controllable ? kDomePicture : kCameraPicture;
}

void CTNXTimelineInfoWnd::DrawIcon(CDC& dc, UINT picture, int x, int y, int height)
{
    if (picture == 0)
        return;
    // Pictures are loaded on first use and kept by id. A failed load leaves an empty entry, so the
    // next painting tries again.
    CBitmap& bitmap = m_pictures[picture];
    if (!bitmap.m_hObject && !bitmap.LoadBitmap(picture))
        return;
    BITMAP bm{};
    // A picture too large for its place is left out, neither scaled nor clipped.
    if (!bitmap.GetBitmap(&bm) || bm.bmWidth > kIconWidth || bm.bmHeight > height)
        return;
    CDC source;
    source.CreateCompatibleDC(&dc);
    CBitmap* old = source.SelectObject(&bitmap);
    // Centres the picture: one 4 pixels narrower than the icon place gets 2 on each side. Pixels
    // in the key colour let the background through.
    dc.TransparentBlt(x + (kIconWidth - bm.bmWidth) / 2, y + (height - bm.bmHeight) / 2, bm.bmWidth, bm.bmHeight,
                      &source, 0, 0, bm.bmWidth, bm.bmHeight, kTransparentKey);
    // A bitmap can be selected into only one device context at a time, so it is released here for
    // the next row that uses it.
    source.SelectObject(old);
}

// Splitter

BOOL CTNXTimelineSplitterWnd::Create(const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, u"", WS_CHILD | WS_VISIBLE, rect, parent, id);
}

RECT CTNXTimelineSplitterWnd::ParentRect() const
{
    RECT rc{};
    if (CWnd* parent = GetParent())
        parent->GetClientRect(&rc);
    return rc;
}

int CTNXTimelineSplitterWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    // The kept rectangle is in the parent's client coordinates, as MoveWindow expects for a child.
    GetWindowRect(&m_kept);
    if (CWnd* parent = GetParent())
        parent->ScreenToClient(&m_kept);
    BringWindowToTop();
    const RECT p = ParentRect();
    m_minX = p.left + kMinimumLeft;
    m_maxX = (p.right - p.left) / 2;
    return 0;
}

// May be called with null panes, which are stored and leave the splitter where it is. Otherwise
// the bar is centred on the left pane's right edge: with that edge at 150 and a frame of 2 it runs
// from 148 to 152, and a greater kWidth extends it to the right only.
void CTNXTimelineSplitterWnd::SetPanes(CWnd* left, CWnd* right)
{
    m_left = left;
    m_right = right;
    if (!m_left || !m_right || !GetParent())
        return;
    RECT l{}, r{};
    m_left->GetWindowRect(&l);
    GetParent()->ScreenToClient(&l);
    const int frame = ::GetSystemMetrics(SM_CYFRAME) / 2;
    m_kept = {l.right - frame, l.top, l.right + frame, l.bottom};
    // The kept rectangle is at least as wide as the bar the panes leave between them.
    if (m_kept.right - m_kept.left < kWidth)
        m_kept.right = m_kept.left + kWidth;
    MoveWindow(&m_kept, TRUE);
    // Relayout reads the splitter's current position, so the splitter has to be moved first. The
    // right pane is measured afterwards, at its new width.
    Relayout();
    m_minX = l.left + kMinimumLeft;
    m_right->GetWindowRect(&r);
    m_maxX = (r.right - r.left) / 2;
}

void CTNXTimelineSplitterWnd::Relayout()
{
    if (!m_left || !m_right || !GetParent())
        return;
    RECT s{}, l{}, r{};
    GetWindowRect(&s);
    GetParent()->ScreenToClient(&s);
    m_left->GetWindowRect(&l);
    GetParent()->ScreenToClient(&l);
    m_right->GetWindowRect(&r);
    GetParent()->ScreenToClient(&r);
    const int border = ::GetSystemMetrics(SM_CYBORDER);
    // Only the inner edges move, and each pane reaches one border width under the bar. With a
    // border of 1 and a bar from 148 to 154, the left pane ends at 149 and the right one begins at
    // 153. Because of this overlap the splitter is brought to the top again.
    l.right = s.left + border;
    r.left = s.right - border;
    m_left->MoveWindow(&l, TRUE);
    m_right->MoveWindow(&r, TRUE);
    BringWindowToTop();
    Invalidate(FALSE);
}

// std::clamp needs a lower bound no greater than the upper, which a narrow parent can break. With
// limits 100 and 80 the upper becomes 100, so each position gives 100.
int CTNXTimelineSplitterWnd::Clamp(int parentX) const
{
    return std::clamp(parentX, m_minX, std::max(m_minX, m_maxX));
}

void CTNXTimelineSplitterWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT c{};
    GetClientRect(&c);
    dc.FillSolidRect(&c, kTimelineBackground);
}

void CTNXTimelineSplitterWnd::CDragBar::OnPaint()
{
    CPaintDC dc(this);
    RECT c{};
    GetClientRect(&c);
    // A half-tone of light and dark pixels reads like the inverted bar over any background.
    for (int y = c.top; y < c.bottom; ++y)
        for (int x = c.left; x < c.right; ++x)
            dc.SetPixel(x, y, (x + y) % 2 ? RGB(255, 255, 255) : RGB(0, 0, 0));
}

// In the parent's client coordinates; an empty rectangle while no bar is visible.
RECT CTNXTimelineSplitterWnd::GetDragBarRect() const
{
    RECT r{};
    if (m_bar.GetSafeHwnd() && ::IsWindowVisible(m_bar.GetSafeHwnd()) && GetParent()) {
        m_bar.GetWindowRect(&r);
        GetParent()->ScreenToClient(&r);
    }
    return r;
}

// Takes a point in the splitter's client coordinates and gives an x in the parent's, held within
// the limits. Callers must have checked that there is a parent.
int CTNXTimelineSplitterWnd::DragX(CPoint point)
{
    POINT at = point;
    ClientToScreen(&at);
    GetParent()->ScreenToClient(&at);
    return Clamp(at.x);
}

// The bar is made hidden on the first drag, as a child of the parent so that it can travel over
// both panes, and is reused by later drags. The kept drag rectangle is in screen coordinates,
// hence the conversion.
void CTNXTimelineSplitterWnd::ShowDragBar(int x)
{
    CWnd* parent = GetParent();
    if (!parent)
        return;
    RECT d = m_dragRect;
    parent->ScreenToClient(&d);
    if (!m_bar.GetSafeHwnd() &&
        !m_bar.CWnd::Create(nullptr, u"", WS_CHILD, CRect(x, d.top, x + 2, d.bottom), parent, 0))
        return;
    ::SetWindowPos(m_bar.GetSafeHwnd(), HWND_TOP, x, d.top, 2, d.bottom - d.top, SWP_SHOWWINDOW);
    m_bar.Invalidate(FALSE);
}

void CTNXTimelineSplitterWnd::OnLButtonDown(UINT, CPoint point)
{
    if (!GetParent())
        return;
    // The parent may have been resized since the last drag, so the limits are worked out anew.
    const RECT p = ParentRect();
    m_minX = p.left + kMinimumLeft;
    m_maxX = (p.right - p.left) / 2;
    // With the capture, moves and the release still arrive here when the pointer leaves the narrow
    // splitter.
    SetCapture();
    m_dragging = true;
    GetWindowRect(&m_dragRect);
    ShowDragBar(DragX(point));
}

void CTNXTimelineSplitterWnd::OnMouseMove(UINT flags, CPoint point)
{
    ::SetCursor(::LoadCursor(nullptr, IDC_SIZEWE));
    if (!m_dragging || !(flags & MK_LBUTTON) || !GetParent())
        return;
    ShowDragBar(DragX(point));
}

void CTNXTimelineSplitterWnd::OnLButtonUp(UINT, CPoint point)
{
    if (m_dragging && GetParent()) {
        if (m_bar.GetSafeHwnd())
            m_bar.ShowWindow(SW_HIDE);
        // Has to come before MoveWindow: the point is relative to the splitter, so moving the
        // splitter first would shift the result.
        const int left = DragX(point);
        RECT d = m_dragRect;
        GetParent()->ScreenToClient(&d);
        m_kept = {left, d.top, left + (d.right - d.left), d.bottom};
        m_placedByUser = true;
        MoveWindow(&m_kept, TRUE);
        ::ReleaseCapture();
        m_dragging = false;
        // The splitter has reached its new place, so the panes can follow it; the parent is told
        // last and finds all three already laid out.
        Relayout();
        GetParent()->SendMessage(kMovedMessage, 0, 0);
    }
    FocusTimeline(m_hWnd, 1);
}

void CTNXTimelineSplitterWnd::OnDestroy()
{
    // The bar is the parent's child and not the splitter's, so Windows would not destroy it along
    // with this window.
    if (m_bar.GetSafeHwnd())
        m_bar.DestroyWindow();
    CWnd::OnDestroy();
}

} // namespace timeline
