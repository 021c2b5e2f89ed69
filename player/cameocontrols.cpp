/*
 * Paints and drives the controls laid over a tile's video: a dark band, the record and
 * bandwidth-check buttons, and a slider for the bandwidth. The slider works with indexes into a
 * fixed ladder of rates and sends the owner the index, not the rate. Its see-through pixels would
 * let the mouse fall past it, so a faint sheet of the same size lies beneath and hands presses,
 * moves and releases back to it. The sheet therefore has to follow each move, resize, show and
 * hide of the slider.
 */
#include "player/cameocontrols.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/dc.h"
#include "platform/ui/resource.h"
#include "player/playerstrings.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/language.h"

namespace {

constexpr int kEnd = 30; // the pictures at both ends of the slider
constexpr RECT kSliderRect{0, 0, 190, 30};
const QColor kTrack(251, 176, 59);

// An empty text counts as missing too, so a control does not end up with a blank tooltip.
QString Text(UINT id, const char* english)
{
    QString text;
    if (!LoadKivString(id, &text) || text.isEmpty())
        text = QString::fromLatin1(english);
    return text;
}

// The union of the rectangles; no rectangles give an empty region. The caller owns the result, and
// here it goes to SetWindowRgn, which takes it over, so it is not deleted afterwards.
HRGN RegionFrom(const std::vector<RECT>& rects)
{
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    for (const RECT& r : rects) {
        HRGN part = ::CreateRectRgnIndirect(&r);
        ::CombineRgn(region, region, part, RGN_OR);
        ::DeleteObject(part);
    }
    return region;
}

} // namespace

// Thirteen rates in kbps from 40 up, each the square root of 2 times the one before, so two steps
// double the rate: 40, about 56.6, 80, about 113.1, and about 2560 at index 12. Built once, on the
// first call.
const std::array<double, 13>& BandwidthLadder()
{
    static const std::array<double, 13> kLadder = [] {
        std::array<double, 13> ladder{};
        double value = 40.0;
        for (double& step : ladder) {
            step = value;
            value *= std::sqrt(2.0);
        }
        return ladder;
    }();
    return kLadder;
}

// Rates beyond the ladder give its first or last index. Between two steps the nearer wins and a
// tie takes the lower: 100 lies 20 above 80 but about 13 below 113.1 and gives 3, while 90 gives
// 2.
int NearestBandwidthStep(double kbps)
{
    const auto& ladder = BandwidthLadder();
    const auto it = std::lower_bound(ladder.begin(), ladder.end(), kbps);
    if (it == ladder.begin())
        return 0;
    if (it == ladder.end())
        return static_cast<int>(ladder.size()) - 1;
    const int at = static_cast<int>(it - ladder.begin());
    return (kbps - *(it - 1)) > (*it - kbps) ? at : at - 1;
}

QString RecordStateText(int state)
{
    switch (state) {
    case kRecordRecording:
        return Text(IDS_RECORD_STOP, "Stop workstation recording");
    case kRecordReady:
        return Text(IDS_RECORD_START, "Start workstation recording");
    case kRecordFolderFull:
        return Text(IDS_RECORD_SIZE_LIMIT, "Directory size limit reached");
    case kRecordTooManyJobs:
        return Text(IDS_RECORD_TOO_MANY_JOBS, "Maximum number of jobs active");
    default:
        return Text(IDS_RECORD_NOT_AVAILABLE, "Workstation recording not available");
    }
}

// ---- band ----

BOOL CCameoBottomPanelOverlay::CreatePanel(CWnd* tile)
{
    if (!Create(tile, RECT{0, 0, 30, 30}))
        return FALSE;
    // The band is mere background, so the mouse must reach the tile through it.
    SetClickThrough(true);
    m_nMinOpacity = 0;
    m_nMaxOpacity = 40;
    // Sets the present level again so that the new limits take effect at once.
    SetOpacity(m_nOpacity);
    return TRUE;
}

void CCameoBottomPanelOverlay::OnPaint()
{
    PaintClient([](QPainter& p, const QSize& size) { p.fillRect(QRect(QPoint(0, 0), size), Qt::black); });
}

// ---- record button ----

std::vector<RECT> CRecordOverlay::RegionOf(int state)
{
    // A round button, described row by row from top to bottom.
    if (state == kRecordRecording || state == kRecordReady)
        return {{7, 1, 16, 2},   {5, 2, 18, 3},   {4, 3, 19, 4},   {3, 4, 20, 5},   {2, 5, 21, 7},  {1, 7, 22, 16},
                {2, 16, 21, 18}, {3, 18, 20, 19}, {4, 19, 19, 20}, {5, 20, 18, 21}, {7, 21, 16, 22}};
    // The other states have the same upper part, but the lower right widens to x 23 and y 23, so
    // their pictures are not cut off there.
    return {{7, 1, 16, 2},   {5, 2, 18, 3},   {4, 3, 19, 4},   {3, 4, 20, 5},   {2, 5, 21, 7},  {1, 7, 22, 16},
            {2, 16, 21, 18}, {3, 18, 22, 19}, {4, 19, 22, 20}, {5, 20, 23, 21}, {7, 21, 23, 23}};
}

BOOL CRecordOverlay::CreateRecord(CWnd* tile, const RECT& rect)
{
    m_pTile = tile;
    if (!CreateAction(tile, rect, 1154, 1155, 1156, WM_CAMEO_RECORD))
        return FALSE;
    SetBitmaps(1154, 1155, 1156);
    SetWindowRgn(RegionFrom(RegionOf(kRecordReady)), TRUE);
    GetTooltip().SetText(RecordStateText(kRecordReady));
    return TRUE;
}

void CRecordOverlay::SetRecordState(int state)
{
    // Before the window exists nothing is kept, not even the state, so the call has to come after
    // CreateRecord.
    if (!m_hWnd)
        return;
    // A state outside the known range is stored but leaves shape, pictures and tooltip as they
    // were.
    if (state >= kRecordRecording && state <= kRecordTooManyJobs) {
        SetWindowRgn(RegionFrom(RegionOf(state)), TRUE);
        // While recording the button stays visible when the tile fades its controls out.
        m_nMinOpacity = state == kRecordRecording ? 50 : 0;
        m_nMaxOpacity = 80;
        SetOpacity(m_nOpacity);
        if (state == kRecordRecording)
            SetBitmaps(1151, 1152, 1153);
        else if (state == kRecordReady)
            SetBitmaps(1154, 1155, 1156);
        else
            SetBitmaps(1435, 1436, 1437);
        GetTooltip().SetText(RecordStateText(state));
    }
    m_nRecordState = state;
}

void CRecordOverlay::OnPaint()
{
    const QImage& picture = ShownPicture();
    PaintClient([&](QPainter& p, const QSize&) {
        if (!picture.isNull())
            p.drawImage(0, 0, picture);
    });
}

// ---- bandwidth check ----

BOOL CCameoBandwidthCheckOverlay::CreateCheck(CWnd* tile, const RECT& rect)
{
    m_pTile = tile;
    if (!CreateAction(tile, rect, 1186, 1187, 1188, WM_CAMEO_BANDWIDTH_CHECK))
        return FALSE;
    SetBitmaps(1186, 1187, 1188);
    return TRUE;
}

// ---- slider ----

void CSheetEventHandler::Hand(UINT message, UINT flags, CPoint p)
{
    // The point goes over unchanged because the sheet covers the same rectangle as the slider. The
    // cast to WORD keeps negative coordinates of a drag in 16-bit form: -5 becomes 0xFFFB.
    if (m_pTarget && m_pTarget->GetSafeHwnd())
        m_pTarget->SendMessage(message, flags & 0xFFFF, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}

void CSheetEventHandler::OnPaint()
{
    PaintClient([](QPainter& p, const QSize& size) { p.fillRect(QRect(QPoint(0, 0), size), Qt::black); });
}

void CSheetEventHandler::OnLButtonDown(UINT flags, CPoint p)
{
    Hand(WM_LBUTTONDOWN, flags, p);
}

void CSheetEventHandler::OnLButtonUp(UINT flags, CPoint p)
{
    Hand(WM_LBUTTONUP, flags, p);
}

void CSheetEventHandler::OnMouseMove(UINT flags, CPoint p)
{
    Hand(WM_MOUSEMOVE, flags, p);
}

BOOL CCameoBandwidthSliderOverlay::CreateSlider(CWnd* tile)
{
    m_bmpThumbNormal = vt::LoadResourceBitmap(1191);
    m_bmpThumbHover = vt::LoadResourceBitmap(1192);
    m_bmpThumbPressed = vt::LoadResourceBitmap(1193);
    m_bmpLow = vt::LoadResourceBitmap(1189);
    m_bmpHigh = vt::LoadResourceBitmap(1190);
    m_nThumbWidth = m_bmpThumbNormal.width();
    m_nThumbHeight = m_bmpThumbNormal.height();
    // The slider can do without the sheet: when this fails, creation goes on, and the other
    // methods test for the sheet's window before moving or hiding it.
    if (m_sheet.Create(tile, kSliderRect)) {
        m_sheet.m_pTarget = this;
        m_sheet.SetOpacity(100);
    }
    if (!Create(tile, kSliderRect))
        return FALSE;
    // Pixels of the key colour are not drawn and do not take the mouse; the sheet beneath catches
    // it there.
    SetLayer(kOverlayKey, 255, kLayerColourKey | kLayerAlpha);
    m_pOnReleasedElsewhere = &m_onMouseUpOutside;
    m_nMessage = WM_CAMEO_BANDWIDTH_STEP;
    m_nMin = 0;
    m_nMax = static_cast<int>(BandwidthLadder().size()) - 1;
    Invalidate();
    return TRUE;
}

void CCameoBandwidthSliderOverlay::OnDestroy()
{
    // The sheet is a window of the tile, not a child of the slider, so it would outlive the slider
    // if it were not destroyed here.
    if (m_sheet.GetSafeHwnd())
        m_sheet.DestroyWindow();
    COverlay::OnDestroy();
}

// The sheet only catches the mouse: it stays at the faintest level whatever the slider shows.
void CCameoBandwidthSliderOverlay::OnOpacityChanging(int)
{
    m_sheet.SetOpacity(1);
}

double CCameoBandwidthSliderOverlay::GetValue() const
{
    const auto& ladder = BandwidthLadder();
    return ladder[static_cast<std::size_t>(std::clamp(m_nIndex, 0, static_cast<int>(ladder.size()) - 1))];
}

void CCameoBandwidthSliderOverlay::SetIndex(int index)
{
    // The inner max keeps the bounds in order for clamp, whose result is undefined when the upper
    // one is below the lower.
    m_nIndex = std::clamp(index, m_nMin, std::max(m_nMin, m_nMax));
    UpdateText();
    if (m_hWnd)
        Invalidate();
}

void CCameoBandwidthSliderOverlay::SetValue(double kbps)
{
    SetIndex(NearestBandwidthStep(kbps));
}

void CCameoBandwidthSliderOverlay::UpdateText()
{
    // The number is put in place of the literal "%.3f": index 0 reads "0.040 Mbps", index 12
    // "2.560 Mbps". Both windows get the text, as the pointer may rest on either.
    const QString text = Text(IDS_BANDWIDTH_MBPS, "%.3f Mbps")
                             .replace(QStringLiteral("%.3f"), QString::number(GetValue() * 0.001, 'f', 3));
    GetTooltip().SetText(text);
    m_sheet.GetTooltip().SetText(text);
}

QPoint CCameoBandwidthSliderOverlay::ThumbPosition(const QSize& client) const
{
    const int range = m_nMax - m_nMin;
    // Multiplied before dividing, so the integer division loses less. At width 190 with a thumb 11
    // wide the travel is 120, and index 6 of 12 puts the thumb at 120 * 6 / 12 + 30 = 90.
    const int x = range > 0 ? (client.width() - 59 - m_nThumbWidth) * m_nIndex / range + kEnd : kEnd;
    return QPoint(x, client.height() / 2 - m_nThumbHeight / 2);
}

void CCameoBandwidthSliderOverlay::OnPaint()
{
    const bool hovered = GetHoveredComponent() == this;
    // The pressed picture needs the pointer over the slider; a drag that has left it shows the
    // normal one.
    const QImage& thumb = !hovered ? m_bmpThumbNormal : m_bPressed ? m_bmpThumbPressed : m_bmpThumbHover;
    PaintClient([&](QPainter& p, const QSize& size) {
        const int W = size.width();
        p.drawImage(0, 0, m_bmpLow);
        p.drawImage(W - kEnd, 0, m_bmpHigh);
        // The track as a GDI rectangle of (30, 14)-(W - 30, 17): a black frame round the colour.
        if (W - 2 * kEnd > 0) {
            p.fillRect(QRect(kEnd, 14, W - 2 * kEnd, 3), Qt::black);
            if (W - 2 * kEnd > 2)
                p.fillRect(QRect(kEnd + 1, 15, W - 2 * kEnd - 2, 1), kTrack);
        }
        // Drawn last so that the thumb lies over the track and the end pictures.
        p.drawImage(ThumbPosition(size), thumb);
    });
}

void CCameoBandwidthSliderOverlay::StepFromPoint(POINT p)
{
    if (!m_bPressed)
        return;
    RECT c{};
    GetClientRect(&c);
    const int span = c.right - c.left - 2 * kEnd;
    if (span <= 0)
        return;
    // Splits the track evenly among the steps. At width 190 the span is 130, so each of the 13
    // steps takes 10 pixels: x 95 gives 6. At x 160 the result is 13, which the clamp below brings
    // back to 12; points far left of the track come out negative and end at 0.
    const int index = (m_nMax - m_nMin + 1) * (p.x - kEnd) / span;
    if (index == m_nIndex)
        return;
    m_nIndex = std::clamp(index, m_nMin, m_nMax);
    UpdateText();
    Invalidate();
}

void CCameoBandwidthSliderOverlay::OnLButtonDown(UINT flags, CPoint p)
{
    Default();
    // Must be set before StepFromPoint, which ignores points while nothing is pressed. A press on
    // the track thus moves the thumb there at once.
    m_bPressed = true;
    StepFromPoint(p);
    Invalidate();
    if (!m_pEvent && !m_nMessage)
        ForwardToOwner(WM_LBUTTONDOWN, flags, p);
}

void CCameoBandwidthSliderOverlay::OnMouseMove(UINT flags, CPoint p)
{
    StepFromPoint(p);
    // During a drag the owner gets the index with each move, even when it has not changed. Moves
    // without a press are passed on as plain mouse moves.
    if (m_bPressed && m_nMessage && m_pOwner)
        m_pOwner->SendMessage(m_nMessage, static_cast<WPARAM>(m_nIndex), 0);
    else
        ForwardToOwner(WM_MOUSEMOVE, flags, p);
}

void CCameoBandwidthSliderOverlay::OnLButtonUp(UINT flags, CPoint p)
{
    Default();
    // Cleared before the owner is told, so that whatever the message sets off finds the drag
    // ended. A release without a press of its own tells nothing.
    const bool pressed = std::exchange(m_bPressed, false);
    Invalidate();
    if (!pressed)
        return;
    EndPress(m_pEvent, m_nMessage, static_cast<WPARAM>(m_nIndex), flags, p);
}

// Ends the drag without a message; the owner keeps the index it got from the last move.
void CCameoBandwidthSliderOverlay::OnReleasedOutside()
{
    m_bPressed = false;
    if (m_hWnd)
        Invalidate();
}

void CCameoBandwidthSliderOverlay::FollowWithSheet()
{
    // Size and move messages can arrive while the slider is being set up or without a sheet, so
    // each window is checked first.
    if (!m_sheet.GetSafeHwnd() || !m_pOwner || !m_pOwner->GetSafeHwnd())
        return;
    RECT r{};
    ::GetWindowRect(m_hWnd, &r);
    ::MapWindowPoints(nullptr, m_pOwner->GetSafeHwnd(), reinterpret_cast<POINT*>(&r), 2);
    m_sheet.MoveToRect(r);
}

void CCameoBandwidthSliderOverlay::OnSize(UINT type, int cx, int cy)
{
    COverlay::OnSize(type, cx, cy);
    FollowWithSheet();
}

void CCameoBandwidthSliderOverlay::OnMove(int x, int y)
{
    COverlay::OnMove(x, y);
    FollowWithSheet();
}

void CCameoBandwidthSliderOverlay::OnShowWindow(BOOL show, UINT status)
{
    COverlay::OnShowWindow(show, status);
    if (!m_sheet.GetSafeHwnd())
        return;
    // The sheet is placed before it is shown, and the slider is then raised above it; otherwise
    // the sheet could cover the slider and take its hover.
    if (show) {
        // Shown just below the slider, whose colour-keyed pixels it lies under.
        FollowWithSheet();
        m_sheet.ShowOverlay(true);
        ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    } else {
        m_sheet.ShowWindow(SW_HIDE);
    }
}
