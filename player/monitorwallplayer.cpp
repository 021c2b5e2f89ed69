/*
 * Draws one video output as a grid of cells and turns menu choices and drops into views set on
 * that output. AssignCell and Drop change the output through SetView; in monitor mode the output
 * answers with OnViewChanged, which leads to SetDisplayMode, where the cells are rebuilt and
 * repainted. The cameras are not stored in the window: painting, snapshot updates and the drag
 * tooltip ask the output for its current view. A layout of 0 means a blank window. The mode has to
 * be set before the output, because SetVideoOutput attaches the observers in monitor mode only.
 */
#include "player/monitorwallplayer.h"

#include <algorithm>

#include "model/uri.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/picture.h"
#include "player/cameodrag.h"
#include "player/layoutnames.h"
#include "player/monitorwallenv.h"
#include "player/playerstrings.h"
#include "ui/toolkit/language.h"
#include "view/sdkview.h"
#include "view/tnxview.h"

namespace {

constexpr COLORREF kGridBackground = RGB(56, 62, 82);
// The cells' frames and the window's background.
constexpr COLORREF kCellFrame = RGB(46, 50, 66);
// The monitor frame of a window the current user may not operate.
constexpr COLORREF kNotPermitted = RGB(223, 0, 36);
// Delay between the pointer entering the window and the owner's hover notification; OnHoverTimer
// stops the timer at its first tick, so one entry gives at most one notification.
constexpr int kHoverMs = 200;
// The one device state in which the layout is shown; OnConnectionStateChanged blanks the window
// for other values.
constexpr int kStateConnected = 7;
// A decoder of this type shows no 16:9 camera.
constexpr int kDecoderWithout16x9 = 3;

// The window draws its cells itself: its player makes no video tiles.
DisplayTileFactory NoTiles()
{
    return
        [](CWnd*, UINT, CTNXPlaybackController*, const CameoColourScheme&) { return std::unique_ptr<IDisplayTile>(); };
}

// A 2-pixel pen drawn one pixel inside the rectangle covers its two outermost pixels.
void Outline(CDC& dc, const CRect& r, COLORREF colour)
{
    // Right and bottom are exclusive: for left 10 and right 50 the side bars cover columns 10 to
    // 11 and 48 to 49.
    if (r.IsRectEmpty())
        return;
    dc.FillSolidRect(r.left, r.top, r.Width(), 2, colour);
    dc.FillSolidRect(r.left, r.bottom - 2, r.Width(), 2, colour);
    dc.FillSolidRect(r.left, r.top, 2, r.Height(), colour);
    dc.FillSolidRect(r.right - 2, r.top, 2, r.Height(), colour);
}

CRect Grown(CRect r)
{
    // An empty rectangle has to stay empty: inflating one at the origin would give a 4 by 4
    // rectangle, and "no cell" would then be painted and invalidated.
    if (!r.IsRectEmpty())
        r.InflateRect(2, 2);
    return r;
}

CaptureSource SourceOf(const CameraId& camera)
{
    // Used both to ask for a snapshot and to match an update against the cells, so the two sides
    // are built alike and can compare equal.
    return {CUri(camera.DeviceText()), static_cast<UINT>(camera.GetNumber())};
}

bool IsCameraKind(std::int32_t kind)
{
    return kind == kDragCamera || kind == kDragCamera5 || kind == kDragCamera8;
}

} // namespace

CTNXMonitorWallPlayerWnd::CTNXMonitorWallPlayerWnd(const CameoColourScheme& colours, int tileCount,
                                                   IMonitorWallEnvironment* environment, ICaptureServer* captures)
    : CTNXPlayerWnd(colours, 0, tileCount, nullptr, NoTiles()), CComponent(this),
      m_env(environment ? environment : GetSystemMonitorWallEnvironment()),
      m_pCaptures(captures ? captures : GetCaptureServer()), m_colours(colours)
{
    // Attached from construction on, so updates can come before there is a window; Repaint then
    // does nothing because it tests the handle.
    if (m_pCaptures)
        m_pCaptures->AttachObserver(this);
}

CTNXMonitorWallPlayerWnd::~CTNXMonitorWallPlayerWnd()
{
    // Nothing that outlives the window may keep it: the capture server, the output, its device.
    if (m_pCaptures)
        m_pCaptures->DetachObserver(this);
    StopObservingOutput();
    m_hoverTimer.Stop();
    // Destroyed while the object is still of this class, so that messages sent during the
    // destruction reach its own overrides and members that still exist.
    if (GetSafeHwnd())
        DestroyWindow();
    ClearMenus();
}

BOOL CTNXMonitorWallPlayerWnd::Create(const RECT& rect, CWnd* parent, UINT id)
{
    // The toolkit's hover tracking raises the enter and leave notifications.
    InstallComponentHooks();
    return CreateEx(0, nullptr, u"MonitorWallPlayer", WS_CHILD | WS_VISIBLE, rect, parent, id);
}

ISDKPlayer* CreateMonitorWallPlayerWindow(const WindowPlacement& where, const PlayerColours& colours, int value,
                                          bool monitorMode)
{
    const CameoColourScheme scheme{colours.colours[0], colours.colours[1], colours.colours[2], colours.colours[3],
                                   colours.fifth};
    // Uses the system's environment and the process's capture server. The caller receives the bare
    // pointer; it is deleted here only when the window cannot be made.
    auto* player = new CTNXMonitorWallPlayerWnd(scheme, value);
    player->SetMonitorMode(monitorMode);
    if (!player->Create(where.rect, CWnd::FromHandle(where.parent), where.controlId)) {
        delete player;
        return nullptr;
    }
    return player;
}

// ---- the monitor and its output ----

void CTNXMonitorWallPlayerWnd::SetSelected(bool on)
{
    // The exchange stores the new value in any case and yields the old one, so the repaint happens
    // only on a real change.
    if (std::exchange(m_bSelected, on) != on && GetSafeHwnd())
        Invalidate();
}

void CTNXMonitorWallPlayerWnd::SetUnrestricted(bool on)
{
    // OnPaint picks the monitor frame's colour from this flag, hence the repaint.
    if (std::exchange(m_bUnrestricted, on) != on && GetSafeHwnd())
        Invalidate();
}

void CTNXMonitorWallPlayerWnd::SetVideoOutput(ISDKVideoOutput* output)
{
    // Setting the same output again must not detach and attach the observers.
    if (output == m_pOutput)
        return;
    // Another output: the one before hears of the window no more, nor does its device.
    StopObservingOutput();
    m_pOutput = output;
    // In cell mode nothing is observed, so the grid does not follow the output by itself; the
    // layout has to come through SetDisplayMode.
    if (m_bMonitorMode && output)
        ObserveOutput(output);
    // The cells show what the new output shows.
    if (GetSafeHwnd())
        Invalidate();
}

void CTNXMonitorWallPlayerWnd::ObserveOutput(ISDKVideoOutput* output)
{
    output->AttachObserver(this);
    m_pObservedOutput = output;
    if (ISDKDeviceProxy* device = output->GetDevice()) {
        device->AttachObserver(this);
        m_pObservedDevice = device;
    }
}

void CTNXMonitorWallPlayerWnd::StopObservingOutput()
{
    // The members are cleared as they are read, so a second call, such as the destructor's after
    // SetVideoOutput(nullptr), detaches nothing twice.
    if (ISDKVideoOutput* output = std::exchange(m_pObservedOutput, nullptr))
        output->DetachObserver(this);
    if (ISDKDeviceProxy* device = std::exchange(m_pObservedDevice, nullptr))
        device->DetachObserver(this);
}

void CTNXMonitorWallPlayerWnd::OnViewChanged(ISDKView* view)
{
    // SetDisplayMode repaints the whole grid even for an unchanged layout, so a view that differs
    // only in its cameras is redrawn too. A null view leaves the window as it is.
    if (view)
        SetDisplayMode(view->GetLayout(), false);
}

void CTNXMonitorWallPlayerWnd::OnConnectionStateChanged(ISDKDeviceProxy* device, int state)
{
    if (device != m_pObservedDevice)
        return;
    if (state != kStateConnected) {
        // Lost, or on the way to a connection: nothing to show until the device is back, but the
        // output stays, so that the window shows it again then.
        SetDisplayMode(0, false);
        return;
    }
    if (!m_pOutput)
        return;
    // Back online: the window takes the output's layout again, then AssignCell with cell 0 puts
    // the output's view back on it without changing a camera.
    const int layout = m_pOutput->GetCurrentDisplayMode();
    SetDisplayMode(layout, false);
    AssignCell(layout, CameraId(), 0);
}

bool CTNXMonitorWallPlayerWnd::MayOperate()
{
    // The right is asked for at each call, so a change of user or rights counts from the next
    // action on.
    return m_bUnrestricted || m_env->HasMonitorRight();
}

// ---- cells ----

void CTNXMonitorWallPlayerWnd::SetDisplayMode(int mode, bool)
{
    // Taken before m_nLayout changes, since the cell count, and with it the old grid's extent,
    // depends on it.
    const CRect before = BoundingFrame();
    m_nLayout = mode;
    // Cell numbers belong to the old grid and would highlight the wrong cell in the new one.
    m_nHoveredCell = m_nPreviousHoveredCell = 0;
    CRect inner;
    if (GetSafeHwnd())
        GetClientRect(&inner);
    inner.DeflateRect(1, 1);
    m_cells.SetLayout(mode, inner);
    // Told after the cells are rebuilt, so the owner can already query the new grid. This also
    // happens when the mode is the same as before.
    if (m_bMonitorMode && m_pOnLayout)
        m_pOnLayout->Notify(this);
    // The grid drawn before goes as well, so that a window left without a layout is blank.
    Repaint(before);
    Repaint(BoundingFrame());
}

int CTNXMonitorWallPlayerWnd::GetCellCount() const
{
    // The cell layout keeps its last grid for a code without one; a blank window has no cells.
    if (m_nLayout == 0)
        return 0;
    const CLayout* layout = m_cells.GetCurrentLayout();
    return layout ? layout->GetTileCount() : 0;
}

CRect CTNXMonitorWallPlayerWnd::GetCellRect(int cell) const
{
    // The range check also guards the next line: a count above 0 means that there is a current
    // layout.
    if (cell < 1 || cell > GetCellCount())
        return {};
    return m_cells.GetCurrentLayout()->GetTileRect(cell);
}

int CTNXMonitorWallPlayerWnd::CellAt(CPoint point) const
{
    const CLayout* layout = m_cells.GetCurrentLayout();
    return layout ? layout->HitTest(point) : 0;
}

CRect CTNXMonitorWallPlayerWnd::CellFrame(int cell) const
{
    return Grown(GetCellRect(cell));
}

CRect CTNXMonitorWallPlayerWnd::BoundingFrame() const
{
    CRect bounds;
    // The first cell that is not empty starts the bounds; starting from the empty rectangle would
    // pull the left and top edges to 0. Cells (1,1,50,50) and (52,1,101,50) give (1,1,101,50),
    // grown once at the end to (-1,-1,103,52).
    for (int cell = 1, count = GetCellCount(); cell <= count; ++cell) {
        const CRect r = GetCellRect(cell);
        if (r.IsRectEmpty())
            continue;
        if (bounds.IsRectEmpty()) {
            bounds = r;
            continue;
        }
        bounds = CRect(std::min(bounds.left, r.left), std::min(bounds.top, r.top), std::max(bounds.right, r.right),
                       std::max(bounds.bottom, r.bottom));
    }
    return Grown(bounds);
}

void CTNXMonitorWallPlayerWnd::Repaint(const CRect& rect)
{
    if (GetSafeHwnd() && !rect.IsRectEmpty())
        InvalidateRect(&rect, TRUE);
}

void CTNXMonitorWallPlayerWnd::AssignCell(int layout, const CameraId& camera, int cell)
{
    if (!m_pOutput)
        return;
    // A view local to this call. It starts from the output's current view if that is a CTNXView,
    // otherwise from a new view of the layout; SetLayout follows the copy so that the requested
    // layout wins over the copied one.
    CTNXView view(layout);
    if (const auto* current = dynamic_cast<const CTNXView*>(m_pOutput->GetView())) {
        view.CopyFrom(current);
        view.SetLayout(layout);
    }
    // Cell 0 means "layout only" and keeps the cameras. A default CameraId on a positive cell is
    // how the menu clears that cell.
    if (cell > 0)
        view.SetCamera(cell, camera);
    m_pOutput->SetView(&view, true);
    if (cell > 0)
        Repaint(CellFrame(cell));
}

bool CTNXMonitorWallPlayerWnd::CanShowCamera(const CameraId& camera)
{
    const QString& device = camera.DeviceText();
    if (m_env->IsRecordingDevice(device))
        return false;
    // Without an output or a device only the recorder test counts. The input's aspect is asked for
    // only on a decoder of type 3: there a 16:9 camera is refused and one of another aspect
    // accepted.
    ISDKDeviceProxy* decoder = m_pOutput ? m_pOutput->GetDevice() : nullptr;
    return !decoder || decoder->GetType() != kDecoderWithout16x9 ||
           m_env->GetInputType(device, camera.GetNumber()) != kAspect16x9;
}

QString CTNXMonitorWallPlayerWnd::CameraNameOf(const CameraId& camera)
{
    const QString name = m_env->GetCameraName(camera.DeviceText(), camera.GetNumber());
    // Camera 2 of a device with key "X" reads "X/2" when the device gives no name.
    return name.isEmpty() ? QStringLiteral("%1/%2").arg(camera.DeviceText()).arg(camera.GetNumber()) : name;
}

// ---- painting ----

BOOL CTNXMonitorWallPlayerWnd::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    // The whole client area gets the frame colour, which is all that a window without a layout
    // shows. TRUE tells Windows that the background is done.
    dc->FillSolidRect(&client, kCellFrame);
    return TRUE;
}

void CTNXMonitorWallPlayerWnd::OnPaint()
{
    // Made before the early return: its BeginPaint and EndPaint validate the update region,
    // without which Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    if (m_nLayout == 0)
        return;
    const CRect bounds = BoundingFrame();
    dc.FillSolidRect(&bounds, kGridBackground);
    if (m_bMonitorMode)
        Outline(dc, bounds, m_colours.InactiveBorderColor);
    for (int cell = 1, count = GetCellCount(); cell <= count; ++cell) {
        // The frame lies just outside the cell, so the snapshot does not cover it: a cell
        // (10,10,50,50) has the frame (8,8,52,52), with bars in columns 8 to 9 and 50 to 51, while
        // the picture fills 10 to 49.
        Outline(dc, CellFrame(cell), kCellFrame);
        DrawCellSnapshot(dc, cell);
    }
    if (m_bMonitorMode) {
        CRect client;
        GetClientRect(&client);
        COLORREF frame = kNotPermitted;
        if (m_bUnrestricted)
            frame = m_bSelected ? m_colours.ActiveColor : kCellFrame;
        else if (m_bSelected && m_env->HasMonitorRight())
            frame = m_colours.ActiveColor;
        // Drawn after the cells, whose grown frames can reach the window's edge and would
        // otherwise cover it.
        Outline(dc, client, frame);
        return;
    }
    // The old highlight is removed before the new one is drawn, because frames of neighbouring
    // cells can overlap and the current cell's has to stay on top.
    if (m_nPreviousHoveredCell) {
        Outline(dc, CellFrame(m_nPreviousHoveredCell), kCellFrame);
        m_nPreviousHoveredCell = 0;
    }
    if (m_nHoveredCell)
        Outline(dc, CellFrame(m_nHoveredCell), m_colours.ActiveColor);
}

// The latest snapshot of the camera the output shows on the cell, stretched into the cell; a
// snapshot not fetched yet is asked for and drawn when it comes.
void CTNXMonitorWallPlayerWnd::DrawCellSnapshot(CDC& dc, int cell)
{
    ISDKView* view = m_pOutput ? m_pOutput->GetView() : nullptr;
    // The window's layout may have more cells than the view has cameos: with 9 cells and 4 cameos,
    // cells 5 to 9 keep the plain background.
    if (!view || !m_pCaptures || cell > view->GetCameoCount())
        return;
    const CameraId camera = view->GetCamera(cell);
    if (!camera.IsValid())
        return;
    HBITMAP bitmap = m_pCaptures->GetCapture(SourceOf(camera));
    if (const QImage* pixels = bitmap ? vt::ui::BitmapPixels(bitmap) : nullptr)
        vt::ui::PaintImage(dc.GetSafeHdc(), GetCellRect(cell), *pixels);
}

void CTNXMonitorWallPlayerWnd::OnCaptureUpdated(const CaptureSource& source)
{
    ISDKView* view = m_pOutput && m_nLayout ? m_pOutput->GetView() : nullptr;
    if (!view)
        return;
    // The smaller count keeps the number valid for both the view and the grid. The loop does not
    // stop at a match, as one camera can be on several cells.
    const int count = std::min(view->GetCameoCount(), GetCellCount());
    for (int tile = 1; tile <= count; ++tile)
        if (SourceOf(view->GetCamera(tile)) == source)
            Repaint(CellFrame(tile));
}

// ---- mouse ----

BOOL CTNXMonitorWallPlayerWnd::OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result)
{
    // The menu code gets the message first; what it handles does not reach the player.
    if (RouteKivMenuMessage(this, message, w, l, result))
        return TRUE;
    return CTNXPlayerWnd::OnWndMsg(message, w, l, result);
}

void CTNXMonitorWallPlayerWnd::OnMouseMove(UINT flags, CPoint point)
{
    // Calls CWnd directly and so passes over the handling in CTNXPlayerWnd; the double click below
    // does the same.
    CWnd::OnMouseMove(flags, point);
}

void CTNXMonitorWallPlayerWnd::OnLButtonDblClk(UINT flags, CPoint point)
{
    CWnd::OnLButtonDblClk(flags, point);
}

void CTNXMonitorWallPlayerWnd::OnLButtonUp(UINT, CPoint)
{
    // The release anywhere in the window counts as the click on the monitor, whichever cell is
    // under it; cell mode ignores it.
    if (m_bMonitorMode && m_nLayout && MayOperate() && m_pOnClick)
        m_pOnClick->Notify(this);
}

bool CTNXMonitorWallPlayerWnd::HoverCounts()
{
    return !m_bSelected && m_nLayout && MayOperate();
}

void CTNXMonitorWallPlayerWnd::OnMouseEnter()
{
    CComponent::OnMouseEnter();
    m_bHovering = true;
    if (!m_bMonitorMode)
        return;
    if (HoverCounts())
        m_hoverTimer.Start(kHoverMs, &m_onHoverTimer);
    // The name is shown whatever the selection, the layout or the user's rights; those limit only
    // the hover timer.
    if (m_pOutput) {
        CTooltip& tooltip = GetTooltip();
        tooltip.SetText(m_pOutput->GetName());
        if (!tooltip.GetText().isEmpty())
            tooltip.ShowAtCursor(this, false);
    }
}

void CTNXMonitorWallPlayerWnd::OnMouseLeave()
{
    CComponent::OnMouseLeave();
    m_bHovering = false;
    // If the window was selected since the pointer entered, the timer is not stopped here; its
    // next tick stops it and, with m_bHovering now false, notifies nobody.
    if (m_bMonitorMode && HoverCounts())
        m_hoverTimer.Stop();
    GetTooltip().Hide();
    if (GetSafeHwnd())
        Invalidate();
}

void CTNXMonitorWallPlayerWnd::OnHoverTimer()
{
    m_hoverTimer.Stop();
    if (m_bHovering && m_pOnHover)
        m_pOnHover->Notify(this);
}

// ---- menus ----

void CTNXMonitorWallPlayerWnd::ClearMenus()
{
    // The sub-menu first: the pop-up's handle takes the sub-menu's with it.
    m_subMenu.DeleteItems();
    m_menu.DeleteItems();
}

UINT CTNXMonitorWallPlayerWnd::TrackMenu(CPoint point)
{
    // An empty menu offers nothing to choose.
    if (::GetMenuItemCount(m_menu.m_hMenu) <= 0)
        return 0;
    POINT screen = point;
    ClientToScreen(&screen);
    // TPM_RETURNCMD makes the call wait until the menu closes and return the chosen command, or 0
    // when it is dismissed.
    return static_cast<UINT>(
        ::TrackPopupMenu(m_menu.m_hMenu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, m_hWnd, nullptr));
}

void CTNXMonitorWallPlayerWnd::OnRButtonUp(UINT, CPoint point)
{
    if (m_nLayout == 0)
        return;
    // The menus of the last click are kept until the next one, so GetMenu and GetSubMenu still
    // give them after the menu has closed.
    ClearMenus();
    m_menu.Attach(::CreatePopupMenu());
    m_subMenu.Attach(::CreatePopupMenu());
    if (m_bMonitorMode)
        RunLayoutMenu(point);
    else
        RunCellMenu(point);
    // The list gives the camera commands their meaning, so the next menu has to start again from
    // an empty one.
    m_offeredCameras.clear();
}

void CTNXMonitorWallPlayerWnd::RunLayoutMenu(CPoint point)
{
    std::vector<int> layouts;
    if (m_pOutput && MayOperate()) {
        layouts = m_pOutput->GetDisplayModes();
        // The command carries the index: the third layout gets 1102, and 1102 - 1100 gives index 2
        // again below.
        for (std::size_t i = 0; i < layouts.size(); ++i)
            m_subMenu.AppendMenu(GetLayoutName(layouts[i]), MF_STRING, kCommandFirstLayout + i);
        m_menu.AppendMenu(LoadKivString(IDS_WALL_SELECT_LAYOUT), MF_POPUP,
                          reinterpret_cast<UINT_PTR>(m_subMenu.m_hMenu));
    }
    const UINT command = TrackMenu(point);
    // The lower bound is tested first because the subtraction is unsigned: a dismissed menu's 0
    // would wrap to a huge number.
    if (command < kCommandFirstLayout || command - kCommandFirstLayout >= layouts.size())
        return;
    const int layout = layouts[command - kCommandFirstLayout];
    SetDisplayMode(layout, false);
    AssignCell(layout, CameraId(), 0);
}

void CTNXMonitorWallPlayerWnd::RunCellMenu(CPoint point)
{
    if (m_env->HasCurrentUser())
        for (const CameraId& camera : m_env->GetVisibleCameras()) {
            if (!CanShowCamera(camera))
                continue;
            // The size is read before the camera is added, so it equals the camera's index: the
            // first offered camera gets 1200, the second 1201. Skipped cameras use up no number.
            m_subMenu.AppendMenu(m_env->GetCameraName(camera.DeviceText(), camera.GetNumber()), MF_STRING,
                                 kCommandFirstCamera + m_offeredCameras.size());
            m_offeredCameras.push_back(camera);
        }
    m_menu.AppendMenu(LoadKivString(IDS_WALL_SELECT_VIDEO_INPUT), MF_POPUP,
                      reinterpret_cast<UINT_PTR>(m_subMenu.m_hMenu));
    m_menu.AppendMenu(LoadKivString(IDS_WALL_CLEAR_CAMEO), MF_STRING, kCommandClearCameo);
    // Without a sequencer the entry stays available and stops nothing.
    const bool stopped = m_pSequencer && !m_pSequencer->IsSequenceRunning();
    m_menu.AppendMenu(LoadKivString(IDS_WALL_STOP_SEQUENCING), MF_STRING | (stopped ? MF_GRAYED : 0),
                      kCommandStopSequencing);
    const UINT command = TrackMenu(point);
    // The cell is the one that was right-clicked, wherever the pointer went in the menu. Outside
    // the cells the menu still opens, but no choice has an effect.
    const int cell = CellAt(point);
    if (!cell)
        return;
    if (command == kCommandClearCameo) {
        AssignCell(m_nLayout, CameraId(), cell);
    } else if (command == kCommandStopSequencing) {
        if (m_pSequencer)
            m_pSequencer->StopSequence();
    } else if (command >= kCommandFirstCamera && command - kCommandFirstCamera < m_offeredCameras.size()) {
        const CameraId& offered = m_offeredCameras[command - kCommandFirstCamera];
        const QString& device = offered.DeviceText();
        const ULONG number = offered.GetNumber();
        // The device is checked again, since the model may have changed while the menu was open.
        // The stream is read from the device because the offered entries carry stream 0.
        if (m_env->IsDeviceKnown(device))
            AssignCell(m_nLayout, CameraId(device, number, CameraId::typeVideo, m_env->GetCameraStream(device, number)),
                       cell);
    }
}

// ---- drag and drop ----

void CTNXMonitorWallPlayerWnd::TrackHoveredCell(CPoint point)
{
    const int cell = CellAt(point);
    // Drag moves within one cell end here, which spares the repaints and keeps the tooltip from
    // being hidden and shown again.
    if (cell == m_nHoveredCell)
        return;
    m_nPreviousHoveredCell = m_nHoveredCell;
    m_nHoveredCell = cell;
    // Cell 0, meaning none, has an empty frame, which Repaint ignores.
    Repaint(CellFrame(m_nPreviousHoveredCell));
    Repaint(CellFrame(m_nHoveredCell));
    CTooltip& tooltip = GetTooltip();
    // Cleared before the checks below, so that moving on to a cell without a camera does not leave
    // the last camera's name standing.
    tooltip.Hide();
    tooltip.SetText(QString());
    ISDKView* view = m_pOutput ? m_pOutput->GetView() : nullptr;
    if (!cell || !view || cell > view->GetCameoCount())
        return;
    const CameraId camera = view->GetCamera(cell);
    if (!camera.IsValid())
        return;
    tooltip.SetText(CameraNameOf(camera));
    if (!tooltip.GetText().isEmpty())
        tooltip.Show(point, true);
}

DWORD CTNXMonitorWallPlayerWnd::DragOver(CPoint point)
{
    // Comes before the checks, so the highlight follows the pointer even when the dragged object
    // is refused.
    if (!m_bMonitorMode)
        TrackHoveredCell(point);
    const CCameoDragData* data = GetDropData();
    if (!CellAt(point) || !data || !GetDropTargetEnabled())
        return kDropEffectNone;
    // One stored view or sequence that the output can show is enough, unless a camera item decides
    // later: a showable view followed by a disabled camera gives no drop, while an enabled,
    // showable camera in first place gives a copy at once.
    bool allowed = false;
    for (const CameoDragItem& item : data->Items()) {
        if (item.kind == kDragStoredView) {
            const ISDKView* view = m_env->FindStoredView(item.text1);
            allowed = allowed || (view && m_env->CanOutputShowView(m_pOutput, view));
        } else if (item.kind == kDragSequence) {
            const ISequence* sequence = m_env->FindStoredSequence(item.text1);
            allowed = allowed || (sequence && m_env->CanOutputShowSequence(m_pOutput, sequence));
        } else if (IsCameraKind(item.kind) && m_env->IsDeviceKnown(item.text3) &&
                   !m_env->IsRecordingDevice(item.text3)) {
            // The first camera the output could take decides alone, whatever came before it.
            const auto number = static_cast<ULONG>(item.a);
            const bool shows = m_env->IsCameraEnabled(item.text3, number) &&
                               CanShowCamera(CameraId(item.text3, number, CameraId::typeVideo, 0));
            return shows ? kDropEffectCopy : kDropEffectNone;
        }
    }
    return allowed ? kDropEffectCopy : kDropEffectNone;
}

void CTNXMonitorWallPlayerWnd::DragLeave()
{
    CTNXPlayerWnd::DragLeave();
    if (m_nHoveredCell) {
        // The old cell is passed on as the previous one, so that the next paint gives it the plain
        // frame again.
        m_nPreviousHoveredCell = std::exchange(m_nHoveredCell, 0);
        Repaint(CellFrame(m_nPreviousHoveredCell));
    }
    if (GetSafeHwnd())
        GetTooltip().Hide();
}

void CTNXMonitorWallPlayerWnd::Drop(CPoint point)
{
    const CCameoDragData* held = GetDropData();
    if (!held)
        return;
    // Copied before DragLeave ends the drag, so that the loop below does not depend on the drag
    // data lasting beyond that call.
    const std::vector<CameoDragItem> items = held->Items();
    DragLeave();
    const int cell = CellAt(point);
    if (!cell || !GetDropTargetEnabled())
        return;
    // Any drop on a cell of an enabled target stops the sequencer, even if none of the items can
    // be used afterwards.
    if (m_pSequencer)
        m_pSequencer->StopSequence();
    // At most one item takes effect. Items that do not apply are passed over: a stored view
    // without a current profile followed by a known device's camera assigns the camera.
    for (const CameoDragItem& item : items) {
        if (item.kind == kDragStoredView) {
            if (!m_env->HasCurrentProfile())
                continue;
            // A stored view replaces the output's whole view; the cell under the pointer only had
            // to exist. A name that is not found still ends the drop.
            if (ISDKView* view = m_env->FindStoredView(item.text1); view && m_pOutput)
                m_pOutput->SetView(view, true);
            return;
        }
        if (item.kind == kDragSequence) {
            if (!m_env->HasCurrentProfile() || !m_pSequencer)
                continue;
            if (ISequence* sequence = m_env->FindStoredSequence(item.text1)) {
                // The list is emptied first so that only the dropped sequence runs. If the
                // sequence is not found, the old list remains, stopped.
                m_pSequencer->ClearSequenceList();
                m_pSequencer->LoadSequence(sequence);
                m_pSequencer->StartSequence();
            }
            return;
        }
        if (!IsCameraKind(item.kind))
            continue;
        // A camera of an unknown device, a recorder or a recording server changes nothing.
        if (!m_env->IsDeviceKnown(item.text3) || m_env->IsRecordingDevice(item.text3))
            return;
        const auto number = static_cast<ULONG>(item.a);
        // A stream given by the item wins: b = 2 gives 2, while b = 0 takes the value the device
        // keeps for the camera.
        const LONG stream = item.b ? item.b : m_env->GetCameraStream(item.text3, number);
        AssignCell(m_nLayout, CameraId(item.text3, number, CameraId::typeVideo, stream), cell);
        return;
    }
}
