/*
 * Runs one window of camera tiles. SetView copies an incoming view into the player's own view for
 * that layout, rebuilds the tiles through the display controller, assigns the cameras the user may
 * see, then applies zooms, presets and the active tile. Tiles report back through observer
 * callbacks, which update the current view and are passed on to the player's observers. The
 * display controller exists from OnCreate to OnDestroy, so most entry points test m_pDisplay or go
 * through GetCameo, which gives null without it. m_bBusy and m_nEraseTile carry state from the
 * tile changes to the painting code.
 */
#include "player/playerwnd.h"

#include <set>

#include <QObject>

#include "platform/ui/msgmap.h"
#include "player/cameodrag.h"
#include "player/overlay.h"
#include "view/tnxview.h"

namespace {

// RDW_UPDATENOW sends the erase and paint messages before RedrawWindow returns, so m_bBusy and
// m_nEraseTile must hold their intended values at the moment of the call. RDW_NOCHILDREN leaves
// the tile windows out.
constexpr UINT kRedrawFlags = RDW_INVALIDATE | RDW_ERASE | RDW_NOCHILDREN | RDW_UPDATENOW;
// A COLORREF is laid out as 0x00BBGGRR, so this is red 0x25, green 0x29, blue 0x36.
constexpr COLORREF kOuterEdge = 0x362925;
constexpr int kViewTitleMs = 1000;

} // namespace

BEGIN_MESSAGE_MAP(CTNXPlayerWnd, CWnd)
ON_MESSAGE(WM_CAMEO_PAINTED, OnCameoFramePainted)
ON_MESSAGE(WM_KEYPAD_JOYSTICK, OnKeypadJoystick)
END_MESSAGE_MAP()

CTNXPlayerWnd::CTNXPlayerWnd(const CameoColourScheme& colours, int kind, int tileCount, IPlayerEnvironment* environment,
                             DisplayTileFactory tiles, IPlaybackSources* sources)
    : m_colours(colours), m_env(environment ? environment : GetSystemPlayerEnvironment()),
      m_tileFactory(std::move(tiles)), m_sources(sources), m_nKind(kind), m_nTileCount(tileCount)
{
    m_env->AttachUserObserver(this);
}

CTNXPlayerWnd::~CTNXPlayerWnd()
{
    // The window has to go while this object is still a complete CTNXPlayerWnd. From a base class
    // destructor, virtual dispatch would no longer reach the OnDestroy below, and the tiles would
    // keep this player as observer.
    if (GetSafeHwnd())
        DestroyWindow();
    m_env->DetachUserObserver(this);
    if (m_pProfile)
        m_env->DetachProfileObserver(m_pProfile, this);
}

BOOL CTNXPlayerWnd::Create(const RECT& rect, CWnd* parent, UINT id)
{
    return CreateEx(0, nullptr, u"Player", WS_CHILD | WS_VISIBLE, rect, parent, id);
}

void CTNXPlayerWnd::Destroy()
{
    // The player must have been allocated with new, and the caller must not touch it after this
    // call.
    delete this;
}

int CTNXPlayerWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    m_pDisplay = std::make_unique<CTNXDisplayController>(this, m_colours, m_nTileCount, m_tileFactory, m_sources);
    // A source mode set before the window existed takes effect now.
    m_pDisplay->GetPlayback().SetAVSourceMode(m_playback.GetAVSourceMode());
    if (m_playback.GetAVSourceMode() == 1)
        SetTimer(kTimerRangeGuard, 500, nullptr);
    m_titleOverlay = std::make_unique<CPlayerViewTitleOverlay>();
    // The overlay pointer is set before TitleRect runs, so the rectangle is measured from the
    // overlay's text and not from the 8 by 8 fallback.
    m_titleOverlay->Create(this, TitleRect());
    m_titleOverlay->SetLayer(kOverlayKey, 0, kLayerColourKey);
    m_titleOverlay->m_nMinOpacity = 0;
    m_titleOverlay->m_nMaxOpacity = 100;
    m_titleOverlay->SetOpacity(m_titleOverlay->GetOpacity());
    RegisterDropTarget();
    return 0;
}

void CTNXPlayerWnd::OnDestroy()
{
    // A player that goes while shown is switched inactive first, so no observer (the site
    // observers and the VCA manager among them) keeps it.
    if (std::exchange(m_bVideoVisible, false)) {
        m_env->DetachSiteObserver(this);
        FirePlayerDeactivated(this);
    }
    // The tiles are detached and the media sessions cleaned through the controller, so it is
    // released last. From here on GetCameo gives null and OnTimer returns at once.
    if (m_pDisplay) {
        ForLayoutTiles([&](int, ISDKCameo& cameo) { cameo.DetachObserver(this); });
        m_pDisplay->GetPlayback().CleanMediaSessions();
        m_pDisplay.reset();
    }
    for (UINT id : {kTimerRangeGuard, kTimerStepDelay, kTimerStepRepeat, kTimerViewRefresh, kTimerJoystickZoom})
        CWnd::KillTimer(id);
    m_titleOverlay.reset();
    // With both drag flags false, RegisterDropTarget withdraws the window as a drop target. The
    // flags are then put back, so the getters keep reporting the caller's settings and a window
    // created again starts with them.
    const bool dragSource = std::exchange(m_bDragSource, false), dropTarget = std::exchange(m_bDropTarget, false);
    RegisterDropTarget();
    m_bDragSource = dragSource;
    m_bDropTarget = dropTarget;
    CWnd::OnDestroy();
}

CRect CTNXPlayerWnd::InnerRect() const
{
    CRect client;
    GetClientRect(&client);
    // Leaves the one-pixel edge that OnEraseBkgnd draws: a client area of 800 by 600 gives (1, 1)
    // to (799, 599).
    client.DeflateRect(1, 1);
    return client;
}

CRect CTNXPlayerWnd::GetCameoRect(int tile) const
{
    return m_pDisplay ? m_pDisplay->GetCurrentLayout().GetTileRect(tile) : CRect();
}

int CTNXPlayerWnd::HitTest(CPoint point) const
{
    if (!m_pDisplay)
        return 0;
    const int tile = m_pDisplay->GetCurrentLayout().HitTest(point);
    // A position the layout knows but for which no tile object exists counts as a miss, so a
    // non-zero result can be passed to GetCameo.
    return GetCameo(tile) ? tile : 0;
}

// Tiles are numbered from 1. The limit is the current layout's count, and 0, the number used for
// "no active tile", gives null, so callers can pass GetActiveCameoNumber() straight in.
ISDKCameo* CTNXPlayerWnd::GetCameo(int number) const
{
    if (!m_pDisplay || number < 1 || number > m_pDisplay->GetCurrentLayout().GetTileCount())
        return nullptr;
    return m_pDisplay->GetCameo(number);
}

int CTNXPlayerWnd::GetActiveCameoNumber() const
{
    return m_pDisplay ? m_pDisplay->GetActiveCameoNumber() : 0;
}

int CTNXPlayerWnd::GetDisplayMode() const
{
    return m_pDisplay ? m_pDisplay->GetDisplayMode() : 0;
}

CameraId CTNXPlayerWnd::GetCamID(int tile) const
{
    // A tile that does not exist yields a default CameraId, so callers test the result with
    // IsValid and not for failure.
    CameraId camera;
    if (ISDKCameo* cameo = GetCameo(tile))
        cameo->GetCamera(&camera);
    return camera;
}

CameraId* CTNXPlayerWnd::GetActiveCamera(CameraId* out)
{
    *out = GetCamID(GetActiveCameoNumber());
    return out;
}

bool CTNXPlayerWnd::IsCameraShown(const CameraId& camera) const
{
    bool shown = false;
    ForLayoutTiles([&](int n, ISDKCameo&) { shown = shown || GetCamID(n) == camera; });
    return shown;
}

bool CTNXPlayerWnd::HasAssignedCameras()
{
    bool any = false;
    ForLayoutTiles([&](int n, ISDKCameo&) { any = any || GetCamID(n).IsValid(); });
    return any;
}

void CTNXPlayerWnd::Fire_PlaybackSpeedChanged(int speed)
{
    Fire([&](ISDKPlayerEvents* o) { o->PlaybackSpeedChanged(this, speed); });
}
void CTNXPlayerWnd::Fire_PlayModeRateChanged(int rate)
{
    Fire([&](ISDKPlayerEvents* o) { o->PlayModeRateChanged(this, rate); });
}
void CTNXPlayerWnd::Fire_PlaybackTimeSet(double time)
{
    Fire([&](ISDKPlayerEvents* o) { o->PlaybackTimeSet(this, time); });
}
void CTNXPlayerWnd::Fire_PlaybackTimeChanged(double time)
{
    Fire([&](ISDKPlayerEvents* o) { o->PlaybackTimeChanged(this, time); });
}
void CTNXPlayerWnd::Fire_TrickPlayModeChange(int mode)
{
    Fire([&](ISDKPlayerEvents* o) { o->TrickPlayModeChange(this, mode); });
}

// This and the following controller methods are what m_playback calls on its host. Without a
// display the setters do nothing and the getters return neutral values, such as speed 1 and time
// 0.
void CTNXPlayerWnd::SetControllerPlayMode(int mode)
{
    if (m_pDisplay)
        m_pDisplay->SetPlayMode(mode);
}
int CTNXPlayerWnd::GetControllerPlayMode()
{
    return m_pDisplay ? m_pDisplay->GetPlaybackMode() : PlayModeNone;
}
int CTNXPlayerWnd::GetControllerSpeed()
{
    return m_pDisplay ? m_pDisplay->GetPlaybackSpeed() : 1;
}
void CTNXPlayerWnd::SetControllerSpeed(int speed)
{
    if (m_pDisplay)
        m_pDisplay->SetPlaybackSpeed(speed);
}
int CTNXPlayerWnd::GetControllerModeRate()
{
    return m_pDisplay ? m_pDisplay->GetPlaybackModeRate() : kModeRateFast;
}
void CTNXPlayerWnd::SetControllerModeRate(int rate)
{
    if (m_pDisplay)
        m_pDisplay->SetPlaybackModeRate(rate);
}
DATE CTNXPlayerWnd::GetControllerTime()
{
    return m_pDisplay ? m_pDisplay->GetPlayback().GetPlaybackTime() : 0.0;
}
void CTNXPlayerWnd::SetControllerTime(DATE time)
{
    if (m_pDisplay)
        m_pDisplay->SetPlaybackTime(time);
}
void CTNXPlayerWnd::SetControllerSourceMode(int mode)
{
    if (m_pDisplay)
        m_pDisplay->GetPlayback().SetAVSourceMode(mode);
}
void CTNXPlayerWnd::CleanMediaSessions()
{
    if (m_pDisplay)
        m_pDisplay->GetPlayback().CleanMediaSessions();
}
bool CTNXPlayerWnd::GetControllerKeyFrameOnly()
{
    return m_pDisplay && m_pDisplay->GetPlayback().GetEnableKeyFrameModeOnly();
}
void CTNXPlayerWnd::SetControllerKeyFrameOnly(bool on)
{
    if (m_pDisplay)
        m_pDisplay->GetPlayback().SetEnableKeyFrameModeOnly(on);
}
void CTNXPlayerWnd::StartTimer(UINT id, UINT milliseconds)
{
    // Timers are tied to the window handle, so a start requested before creation is dropped.
    // OnCreate starts the range guard itself when the source mode is already 1.
    if (GetSafeHwnd())
        SetTimer(id, milliseconds, nullptr);
}
void CTNXPlayerWnd::KillTimer(UINT id)
{
    if (GetSafeHwnd())
        CWnd::KillTimer(id);
}

void CTNXPlayerWnd::SetTilesKeyFrameOnly(bool on)
{
    ForLayoutTiles([&](int, ISDKCameo& cameo) { cameo.SetEnableKeyFrameModeOnly(on); });
}

bool CTNXPlayerWnd::GetRecordingRange(DATE& first, DATE& last)
{
    return m_env->GetRecordingRange(m_nKind, first, last);
}

// ---- views and tiles ----

void CTNXPlayerWnd::SetView(ISDKView* view, bool connectSites)
{
    // The steps below depend on their order: save the state of the outgoing tiles, choose and fill
    // the new view, rebuild the layout, assign cameras, then apply what acts on the assigned
    // tiles.
    if (!m_pDisplay)
        return;
    // The dewarp positions live in the tiles, so they are written to the outgoing view before the
    // rebuild replaces what the tiles show.
    if (m_pCurrentView) {
        const int count = m_pCurrentView->GetCameoCount();
        for (int n = 1; n <= count; ++n)
            if (ISDKCameo* cameo = GetCameo(n)) {
                const CameoDewarpView d = cameo->GetDewarpView();
                m_pCurrentView->SetDewarpedView(n, d.pan, d.tilt, d.zoom);
            }
    }
    // The synchronised view gets the player's final state while the old tiles can still be read.
    // The pointer is then cleared, so a later SetView does not write to it again.
    if (m_pSystemView) {
        CopyStateInto(*m_pSystemView);
        m_pSystemView = nullptr;
    }
    if (!view) {
        RebuildLayout(0);
        AssignCameras({});
        return;
    }
    // The caller's view is remembered without taking ownership. It must stay alive until the next
    // SetView, which writes the player's state back into it.
    if (view->GetSyncWithPlayer())
        m_pSystemView = dynamic_cast<CTNXView*>(view);
    const int code = view->GetLayout();
    // The player works on its own view for each layout code and copies the caller's content into
    // it. Later changes to cameras or the active tile therefore do not alter the caller's view
    // directly.
    ISDKView* current = m_views.GetView(code);
    current->CopyFrom(view);
    m_pCurrentView = current;

    const int count = current->GetCameoCount();
    const bool viewFixed = current->GetAspectMode() == 1;
    // Aspects go into the layout before RebuildLayout places the tiles. SetViewFixed is called for
    // both outcomes, so a fixed setting left by an earlier view with the same code does not
    // persist.
    if (CLayout* layout = m_pDisplay->GetViewLayout().GetLayout(code)) {
        if (viewFixed) {
            std::map<int, int> aspects;
            for (int n = 1; n <= count; ++n)
                aspects[n] = current->GetCameoAspect(n);
            layout->ApplyTileAspects(aspects);
        }
        layout->SetViewFixed(viewFixed);
    }
    // The tiles of the new layout must be in place first, because AssignCameras skips a tile
    // number that GetCameo does not know.
    RebuildLayout(code);

    std::map<int, CameraId> cameras;
    for (int n = 1; n <= count; ++n) {
        CameraId camera = current->GetCamera(n);
        // A hidden camera becomes an empty one but keeps its entry in the map. AssignCameras
        // counts that entry, so the cameras after it do not move up a tile.
        if (camera.GetType() != CameraId::typeNone && m_env->IsCameraHidden(camera))
            camera = CameraId();
        if (connectSites && camera.GetType() == CameraId::typeVideo)
            ConnectSiteOf(*current, camera);
        cameras[n] = camera;
    }
    AssignCameras(cameras);
    ApplyViewZoomsAndPresets(*current, code);
    if (m_bShowViewTitle && !current->GetName().isEmpty())
        SetTitleText(current->GetName(), kViewTitleMs);
    // Zero means the view names no active tile. ActivateCameo does nothing if the tile is already
    // active, so no second change event follows.
    if (const int active = current->GetActiveCameo())
        ActivateCameo(active);
    Invalidate();
}

void CTNXPlayerWnd::ApplyViewZoomsAndPresets(ISDKView& view, int code)
{
    const bool kindOne = m_nKind == 1;
    // Kinds other than 1 stop here if the controller is not showing the requested layout, since
    // the view's tile numbers would then not match the tiles on screen.
    if (!kindOne && GetDisplayMode() != code)
        return;
    const bool presets = !kindOne && m_env->ApplyViewPresets();
    const int count = view.GetCameoCount();
    for (int n = 1; n <= count; ++n) {
        ISDKCameo* cameo = GetCameo(n);
        if (!cameo)
            continue;
        const SDKDigitalZoom zoom = view.GetDigitalZoom(n);
        cameo->SetDigitalZoom({zoom.x, zoom.y, zoom.factor});
        // The message is posted, not sent, so the tile's window handles it after the current call
        // has returned to the message loop.
        if (kindOne && zoom.factor != 1.0f)
            ::PostMessage(m_pDisplay->GetCameoWindow(cameo), WM_CAMEO_APPLY_ZOOM, 0, 0);
        if (presets) {
            // A tile without a preset (−1) stays where its camera is.
            if (const int position = view.GetPosition(n); position > 0)
                cameo->GotoPreset(position);
            CameoDewarpView dewarp;
            view.GetDewarpedView(n, dewarp.pan, dewarp.tilt, dewarp.zoom);
            cameo->SetDewarpView(dewarp);
        }
    }
}

void CTNXPlayerWnd::RebuildLayout(int code)
{
    // The observer is removed while the old layout's tile count still applies. Tiles the new
    // layout no longer has could not be reached by this loop afterwards.
    ForLayoutTiles([&](int, ISDKCameo& cameo) { cameo.DetachObserver(this); });
    // While busy, OnEraseBkgnd paints nothing, which also covers the immediate redraw two lines
    // down. The flag must be cleared again or the background would stay unpainted.
    m_bBusy = true;
    m_pDisplay->SetDisplayMode(code, InnerRect());
    RedrawWindow(nullptr, nullptr, kRedrawFlags);
    m_bBusy = false;
    ForLayoutTiles([&](int, ISDKCameo& cameo) { cameo.AttachObserver(this); });
    // Observers hear of the new mode once the tiles are attached, but within SetView the new
    // cameras are not assigned yet.
    Fire([&](ISDKPlayerEvents* o) { o->DisplayModeChange(this, code); });
}

void CTNXPlayerWnd::AssignCameras(const std::map<int, CameraId>& cameras)
{
    // Checks each wanted camera, packs the accepted ones and hands them to the tiles. Without a
    // current user the tiles are left as they are.
    if (!m_env->HasCurrentUser())
        return;
    const int active = GetActiveCameoNumber();
    std::map<int, CameraId> packed;
    std::vector<CameraId> placed;
    bool activeTouched = false;
    for (const auto& [tile, camera] : cameras) {
        const bool named = !camera.DeviceText().isEmpty() || camera.GetType() != CameraId::typeNone;
        // Kind 1 shows a camera once: a repeated one is skipped and takes no slot. Empty entries
        // are not compared, so several tiles may stay empty.
        if (m_nKind == 1 && named && std::find(placed.begin(), placed.end(), camera) != placed.end())
            continue;
        if (!GetCameo(tile))
            continue;
        // Source mode 0 asks for the live right, from which the device type is exempt, and mode 1
        // asks for the playback right. Empty cameras skip both checks, since they clear a tile.
        if (camera.IsValid()) {
            const int mode = m_playback.GetAVSourceMode();
            if (mode == 0 && camera.GetType() != CameraId::typeDevice && !m_env->MayShowLive(camera))
                continue;
            if (mode == 1 && !m_env->MayPlayBack(camera))
                continue;
        }
        // In kind 1, stream 3 needs permission for transcoding. Without it the camera is still
        // shown, as CameraId(camera, 0).
        CameraId assigned = camera;
        if (m_nKind == 1 && camera.GetStream() == 3 && !m_env->AllowsTranscodedStream(camera))
            assigned = CameraId(camera, 0);
        // Accepted cameras close the gaps left by refused ones, counting from the first tile in
        // the map. With A, B and C for tiles 1, 2 and 3 and B refused, A gets 1 + 0 = 1 and C gets
        // 1 + 1 = 2. During a drag each camera keeps its own tile, so C would stay on 3.
        const int target = m_bDragging ? tile : cameras.begin()->first + static_cast<int>(placed.size());
        activeTouched = activeTouched || target == active;
        packed[target] = assigned;
        // The camera is stored as it came in, before any change of stream, because the duplicate
        // test above compares incoming cameras.
        placed.push_back(camera);
    }
    RefreshTiles(packed, true);
    // One event is sent after all tiles are set, and only if the active tile was among the
    // targets.
    if (activeTouched && active != 0)
        Fire_ActiveCameoChange();
}

void CTNXPlayerWnd::RefreshTiles(const std::map<int, CameraId>& cameras, bool forced)
{
    const int active = GetActiveCameoNumber();
    // The active tile is switched off and its frame marked for erasing before the tiles change.
    // RedrawAll paints at once, so the frame is handled while the tile still has its old
    // rectangle.
    if (ISDKCameo* cameo = GetCameo(active)) {
        cameo->SetActive(false);
        m_nEraseTile = active;
        RedrawAll();
    }
    if (m_nKind == 1)
        m_pDisplay->RemoveDuplicateCameras(cameras);
    m_bBusy = true;
    // A forced refresh hands the map to the controller. Otherwise the tiles are brought up to date
    // with what they already have, and the callers pass an empty map.
    if (forced)
        m_pDisplay->SetView(cameras);
    else
        m_pDisplay->UpdateView();
    if (ISDKCameo* cameo = GetCameo(active))
        cameo->SetActive(true);
    // Busy has to end before the redraw, or OnEraseBkgnd would skip the background that the tile
    // change has uncovered.
    m_bBusy = false;
    RedrawAll();
    if (!cameras.empty())
        UpdateDecorations();
}

void CTNXPlayerWnd::RedrawAll()
{
    if (GetSafeHwnd())
        RedrawWindow(nullptr, nullptr, kRedrawFlags);
}

void CTNXPlayerWnd::AssignCameraAndActivateNext(const CameraId& camera)
{
    if (!camera.IsValid() || !AssignCamera(camera) || !m_pDisplay)
        return;
    const int count = m_pDisplay->GetCurrentLayout().GetTileCount();
    if (count <= 1)
        return;
    const int active = GetActiveCameoNumber();
    // Activation wraps round: with four tiles, 2 leads to 3 and 4 leads to 1. Without an active
    // tile, 0 leads to 1.
    ActivateCameo(active >= count ? 1 : active + 1);
}

void CTNXPlayerWnd::ActivateCameo(int number)
{
    ISDKCameo* cameo = GetCameo(number);
    const int old = GetActiveCameoNumber();
    // An unknown tile or the one already active changes nothing and fires no event.
    if (!cameo || old == number)
        return;
    if (ISDKCameo* previous = GetCameo(old)) {
        previous->SetActive(false);
        // There is room for one pending tile. One already waiting for OnPaint is kept, so its old
        // frame still gets painted over.
        if (m_nEraseTile == 0)
            m_nEraseTile = old;
    }
    cameo->SetActive(true);
    if (m_pCurrentView)
        m_pCurrentView->SetActiveCameo(number);
    RedrawAll();
    Fire_ActiveCameoChange();
}

void CTNXPlayerWnd::SetDisplayMode(int mode, bool force)
{
    if (mode == GetDisplayMode() && m_pCurrentView && !force)
        return;
    CTNXView view(mode);
    // Mode 1 takes the active tile's camera along into tile 1. It is read here because SetView
    // rebuilds the tiles.
    if (mode == 1)
        view.SetCamera(1, GetCamID(GetActiveCameoNumber()));
    SetView(&view, true);
}

void CTNXPlayerWnd::SetAspectMode(int mode)
{
    if (m_pCurrentView)
        m_pCurrentView->SetAspectMode(mode);
    if (m_pDisplay)
        m_pDisplay->SetViewFixed(mode == 1);
}

void CTNXPlayerWnd::CopyStateInto(CTNXView& view)
{
    if (!m_pCurrentView)
        return;
    // The stored view supplies the base, and the live values of the tiles then replace its zooms,
    // dewarp positions and active tile.
    view.CopyFrom(m_pCurrentView);
    const int count = view.GetCameoCount();
    const int shown = m_pDisplay ? m_pDisplay->GetCurrentLayout().GetTileCount() : 0;
    // With fixed aspects, tiles on screen are marked 1 and the rest 0: a view of 16 in a layout of
    // 4 gets 1 for tiles 1 to 4 and 0 for 5 to 16.
    if (view.GetAspectMode() == 1)
        for (int n = 1; n <= count; ++n)
            view.SetCameoAspect(n, n <= shown ? 1 : 0);
    // Tiles outside the current layout give null here, so they keep the values copied from the
    // stored view.
    for (int n = 1; n <= count; ++n)
        if (ISDKCameo* cameo = GetCameo(n)) {
            const CameoZoom zoom = cameo->GetDigitalZoom();
            view.SetDigitalZoom(n, {zoom.x, zoom.y, zoom.factor});
            const CameoDewarpView d = cameo->GetDewarpView();
            view.SetDewarpedView(n, d.pan, d.tilt, d.zoom);
        }
    view.SetActiveCameo(GetActiveCameoNumber());
}

ISDKView* CTNXPlayerWnd::GetView()
{
    auto* view = new CTNXView(m_pCurrentView ? m_pCurrentView->GetLayout() : 0);
    // The cast gives null for a missing view as well as for another view type. In both cases the
    // caller gets a new view with just the layout code set.
    if (dynamic_cast<CTNXView*>(m_pCurrentView))
        CopyStateInto(*view);
    return view;
}

void CTNXPlayerWnd::UpdateDecorations()
{
    // Maximise and restore exclude each other. For kind 0 with everything allowed, mode 4 gives 4
    // + 1 + 8 + 2 = 15, and mode 1 entered from mode 4 gives 4 + 1 + 16 + 2 = 23. With decorations
    // off the mask is 4.
    int mask = kActionBase;
    if (m_bDecorationsEnabled) {
        if (m_bCloseEnabled)
            mask |= kActionClose;
        if (m_bMaximizeEnabled) {
            const int mode = GetDisplayMode();
            if (mode != 0 && mode != 1)
                mask |= kActionMaximise;
            else if (m_nPreviousDisplayMode != 0 && m_nPreviousDisplayMode != 1)
                mask |= kActionRestore;
        }
        if (m_nKind == 0 && m_env->MayRecord())
            mask |= kActionRecord;
    }
    ForLayoutTiles([&](int, ISDKCameo& cameo) { cameo.SetActionFlags(mask); });
}

void CTNXPlayerWnd::SetMaximizeEnabled(bool on)
{
    if (on == m_bMaximizeEnabled)
        return;
    m_bMaximizeEnabled = on;
    UpdateDecorations();
}

void CTNXPlayerWnd::SetCloseEnabled(bool on)
{
    m_bCloseEnabled = on;
    UpdateDecorations();
}

void CTNXPlayerWnd::SetDecorationsEnabled(bool on)
{
    if (on == m_bDecorationsEnabled)
        return;
    m_bDecorationsEnabled = on;
    UpdateDecorations();
}

void CTNXPlayerWnd::SetCameoDecoration(int mode)
{
    if (!m_pDisplay || mode == m_pDisplay->GetCameoDecoration())
        return;
    m_pDisplay->SetCameoDecoration(mode);
    RefreshTiles({}, false);
    Fire([&](ISDKPlayerEvents* o) { o->CameoDecorationChanged(this, mode); });
}

int CTNXPlayerWnd::GetCameoDecoration() const
{
    return m_pDisplay ? m_pDisplay->GetCameoDecoration() : 0;
}

void CTNXPlayerWnd::SetVideoVisible(bool on)
{
    if (on == m_bVideoVisible || !m_pDisplay)
        return;
    // The flag is set before the controller and the observers are called, so anything they
    // trigger, such as OnCameoFramePainted, already sees the new state.
    m_bVideoVisible = on;
    if (on) {
        // The timer has OnTimer ask twice a second whether the tiles need refreshing. It runs only
        // while the video is visible.
        SetTimer(kTimerViewRefresh, 500, nullptr);
        m_pDisplay->ShowCameosWhenPainted();
        m_env->AttachSiteObserver(this);
        FirePlayerActivated(this);
    } else {
        CWnd::KillTimer(kTimerViewRefresh);
        m_pDisplay->HideCameos();
        m_env->DetachSiteObserver(this);
        FirePlayerDeactivated(this);
    }
}

LRESULT CTNXPlayerWnd::OnCameoFramePainted(WPARAM, LPARAM)
{
    // A tile that paints while the player's video is hidden does not bring the others back.
    if (m_bVideoVisible && m_pDisplay)
        m_pDisplay->ShowCameosWhenPainted();
    return 0;
}

TNX::IPlaybackController* CTNXPlayerWnd::GetPlaybackController()
{
    return m_pDisplay ? m_pDisplay->GetPlaybackController() : nullptr;
}

void CTNXPlayerWnd::SetCameoAudioEnabled(int on)
{
    ForLayoutTiles([&](int, ISDKCameo& cameo) { cameo.SetAudioEnabled(on != 0); });
}

void CTNXPlayerWnd::SetPlayerPosition(const RECT& rect)
{
    // The edges become width and height here. The call also raises the window above its siblings
    // and shows it if it was hidden.
    if (GetSafeHwnd())
        ::SetWindowPos(m_hWnd, HWND_TOP, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                       SWP_SHOWWINDOW);
}

void CTNXPlayerWnd::SetAutoFocusEnabled(bool on)
{
    if (ISDKCameo* cameo = GetActiveCameo())
        cameo->SetAutoFocusEnabled(on);
}

void CTNXPlayerWnd::MoveDigitalZoom(int flags)
{
    if (ISDKCameo* cameo = GetActiveCameo()) {
        cameo->MoveDigitalZoom(flags);
        Fire([&](ISDKPlayerEvents* o) { o->CameoDigitalZoomChanged(this); });
    }
}

void CTNXPlayerWnd::SetDigitalZoomFactor(float factor)
{
    if (ISDKCameo* cameo = GetActiveCameo()) {
        cameo->SetDigitalZoomFactor(factor);
        Fire([&](ISDKPlayerEvents* o) { o->CameoDigitalZoomChanged(this); });
    }
}

void CTNXPlayerWnd::SetDigitalZoom(float x, float y, float size)
{
    ISDKCameo* cameo = GetActiveCameo();
    // A refused size gives no zoom, and then neither the tile nor the observers are touched.
    const std::optional<CameoZoom> zoom = ZoomOfVisiblePart(x, y, size);
    if (!cameo || !zoom)
        return;
    cameo->SetDigitalZoom(*zoom);
    Fire([&](ISDKPlayerEvents* o) { o->CameoDigitalZoomChanged(this); });
}

float CTNXPlayerWnd::GetDigitalZoomFactor()
{
    ISDKCameo* cameo = GetActiveCameo();
    return cameo ? cameo->GetDigitalZoomFactor() : 1.0f;
}

void CTNXPlayerWnd::GetDigitalZoom(CameoZoom* out, int tile)
{
    ISDKCameo* cameo = GetCameo(tile == -1 ? GetActiveCameoNumber() : tile);
    *out = cameo ? cameo->GetDigitalZoom() : CameoZoom{};
}

IUnknown* CTNXPlayerWnd::GetActiveCameoControl()
{
    ISDKCameo* cameo = GetActiveCameo();
    return cameo ? cameo->GetControl() : nullptr;
}

bool CTNXPlayerWnd::GetManualRecordingEnabled()
{
    ISDKCameo* cameo = GetActiveCameo();
    return cameo && cameo->GetManualRecordingEnabled();
}

bool CTNXPlayerWnd::GetManualRecording()
{
    ISDKCameo* cameo = GetActiveCameo();
    return cameo && cameo->GetManualRecording();
}

void CTNXPlayerWnd::SetManualRecording(bool on)
{
    if (ISDKCameo* cameo = GetActiveCameo())
        cameo->SetManualRecording(on);
}

void CTNXPlayerWnd::ShowVcaOverlay(bool show)
{
    // Permission is needed to show the overlay but not to hide it, so it can still be switched off
    // after the permission is withdrawn.
    if (!m_bVcaAllowed && show)
        return;
    m_bVcaShown = show;
    // Mode 2 is the manager's own configuration mode, which the overlay switch leaves alone.
    if (m_env->GetVcaMode() != 2)
        m_env->SetVcaMode(show ? 1 : 0);
}

void CTNXPlayerWnd::ShowDeviceTimeOverlay(bool on)
{
    if (on == m_bDeviceTimeOverlay)
        return;
    // The choice is kept even without a display, and OnCameoAssignmentChanged applies it again
    // whenever a tile's camera changes.
    m_bDeviceTimeOverlay = on;
    if (m_pDisplay)
        m_pDisplay->ShowDeviceTimeOverlay(on);
    Fire([&](ISDKPlayerEvents* o) { o->DeviceTimeOverlayChanged(this, on); });
}

void CTNXPlayerWnd::FreezeVideo(int on)
{
    ForLayoutTiles([&](int, ISDKCameo& cameo) { cameo.FreezeVideo(on != 0); });
}

void CTNXPlayerWnd::SetTitleText(const QString& text, int milliseconds)
{
    // The text is stored before the window test, so GetTitleText answers even when there is no
    // overlay to show it.
    m_titleText = text;
    if (!m_titleOverlay || !m_titleOverlay->GetSafeHwnd())
        return;
    m_titleOverlay->m_strText = text;
    m_titleOverlay->Invalidate();
    // TitleRect measures the overlay's text, so the new text must already be set when the box is
    // moved.
    m_titleOverlay->MoveToRect(TitleRect());
    m_titleOverlay->Show(milliseconds);
}

// Centred along the top, 8 pixels below it, as large as the title's box.
RECT CTNXPlayerWnd::TitleRect() const
{
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    const CSize size = m_titleOverlay ? m_titleOverlay->GetTextSize() : CSize(8, 8);
    // In a client area 800 wide, a title of 200 by 20 starts at (800 - 200) / 2 = 300 and occupies
    // (300, 8) to (500, 28).
    const int left = c.left + (c.right - c.left - size.cx) / 2;
    return RECT{left, c.top + 8, left + size.cx, c.top + 8 + size.cy};
}

void CTNXPlayerWnd::TakeFocus()
{
    SetFocus();
}

void CTNXPlayerWnd::SetActiveCameoStream(int stream)
{
    if (ISDKCameo* cameo = GetActiveCameo())
        cameo->SetStream(stream);
}

void CTNXPlayerWnd::SetCameoStreams(const std::map<CameraId, int>& streams)
{
    if (m_pDisplay)
        m_pDisplay->SetCameoStreams(streams);
}

bool CTNXPlayerWnd::IsPlayingBackCamera(const CameraId& camera) const
{
    return m_pDisplay && m_pDisplay->FindCameoPlayingBack(1, camera) != 0;
}

void CTNXPlayerWnd::GotoCameoPreset(int tile, int preset)
{
    if (ISDKCameo* cameo = GetCameo(tile)) {
        cameo->GotoPreset(preset);
        // The preset is also recorded in the current view, from which ApplyViewZoomsAndPresets
        // reads it when presets are applied.
        if (m_pCurrentView)
            m_pCurrentView->SetPosition(tile, preset);
    }
}

void CTNXPlayerWnd::SetCameoPreset(int tile, int preset)
{
    if (ISDKCameo* cameo = GetCameo(tile)) {
        cameo->SetPreset(preset);
        if (m_pCurrentView)
            m_pCurrentView->SetPosition(tile, preset);
    }
}

void CTNXPlayerWnd::ReplaceCameoDevice(const QString& from, const QString& to)
{
    if (m_pDisplay)
        m_pDisplay->ReplaceDevice(from, to);
}

// ---- what the tiles report ----

void CTNXPlayerWnd::OnCameoInformationChanged(UINT tile, const CameraId* camera, IUnknown* information)
{
    if (m_bShowDeviceTime && camera && camera->IsValid() && static_cast<int>(tile) == GetActiveCameoNumber())
        TakeDeviceTimeZone(information);
    Fire([&](ISDKPlayerEvents* o) { o->CameoInformationChanged(this, camera, information); });
}

void CTNXPlayerWnd::OnCameoDigitalZoomChanged(UINT tile, float)
{
    if (static_cast<int>(tile) == GetActiveCameoNumber())
        Fire([&](ISDKPlayerEvents* o) { o->CameoDigitalZoomChanged(this); });
}

void CTNXPlayerWnd::OnCameoAssignmentChanging(UINT tile, const CameraId* current, const CameraId* next)
{
    Fire([&](ISDKPlayerEvents* o) { o->CameoAssignmentChanging(this, static_cast<int>(tile), current, next); });
}

void CTNXPlayerWnd::OnCameoAssignmentChanged(UINT tile, const CameraId* now, const CameraId* old)
{
    const int n = static_cast<int>(tile);
    // The view follows the tiles, so a camera assigned by any route is part of what CopyStateInto
    // later copies. The next camera may be empty, but the pointer must not be null.
    if (m_pCurrentView) {
        m_pCurrentView->SetCamera(n, *now);
        if (now->IsValid() && now->GetType() != CameraId::typeDevice)
            if (ISite* site = m_env->GetSiteOfDevice(now->DeviceText()))
                m_pCurrentView->SetHighBandwidthMode(m_env->GetSiteHighBandwidthMode(site));
    }
    // An emptied tile gives up the aspect held for it in the layout.
    if (!now->IsValid() && m_pDisplay)
        m_pDisplay->GetCurrentLayout().ReleaseTileAspect(n);
    if (m_pDisplay)
        m_pDisplay->ShowDeviceTimeOverlay(m_bDeviceTimeOverlay);
    // The general event goes out first and the active tile's event second, both after the view and
    // the layout have been updated.
    Fire([&](ISDKPlayerEvents* o) { o->CameoAssignmentChanged(this, n, now, old); });
    if (n == GetActiveCameoNumber())
        FireActiveCameoChange(*now);
}

void CTNXPlayerWnd::OnTextMessageReceived(UINT tile, DATE time, const QString& text)
{
    const int n = static_cast<int>(tile);
    if (n != GetActiveCameoNumber())
        return;
    // Observers receive the address of this local copy, so it is valid only during the callback.
    const CameraId camera = GetCamID(n);
    Fire([&](ISDKPlayerEvents* o) { o->TextMessageReceived(this, &camera, time, text); });
}

void CTNXPlayerWnd::OnTrackModeChanged(UINT tile, int)
{
    Fire([&](ISDKPlayerEvents* o) { o->TrackModeChanged(this, static_cast<int>(tile)); });
}

void CTNXPlayerWnd::OnCameoVideoStarted(const CameraId* camera)
{
    Fire([&](ISDKPlayerEvents* o) { o->CameoVideoStarted(this, camera); });
}

void CTNXPlayerWnd::OnViewTypeChanged(UINT tile, int)
{
    Fire([&](ISDKPlayerEvents* o) { o->ViewTypeChanged(this, static_cast<int>(tile)); });
}

// ---- painting, size, timers ----

BOOL CTNXPlayerWnd::OnEraseBkgnd(CDC* dc)
{
    // Returning TRUE tells Windows the background is done, so nothing is painted over the tiles
    // while they are being rearranged.
    if (m_bBusy)
        return TRUE;
    CRect client;
    GetClientRect(&client);
    dc->Draw3dRect(&client, kOuterEdge, kOuterEdge);
    // The tile rectangles are cut out of the clip region before the fill, so the background colour
    // reaches only the gaps and the tiles do not flicker.
    ForLayoutTiles([&](int n, ISDKCameo&) {
        const CRect r = GetCameoRect(n);
        dc->ExcludeClipRect(&r);
    });
    const CRect inner = InnerRect();
    dc->FillSolidRect(&inner, m_colours.InactiveBorderColor);
    return TRUE;
}

void CTNXPlayerWnd::DrawFrame(CDC& dc, int tile, COLORREF colour)
{
    CRect r = GetCameoRect(tile);
    if (r.IsRectEmpty())
        return;
    // The frame lies outside the tile: (10, 10) to (110, 110) grows to (8, 8) to (112, 112), and
    // the two-pixel pen runs one pixel inside that, starting at (9, 9).
    r.InflateRect(2, 2);
    CPen pen(PS_SOLID, 2, colour);
    CPen* old = dc.SelectObject(&pen);
    dc.MoveTo(r.left + 1, r.top + 1);
    dc.LineTo(r.left + 1, r.bottom - 1);
    dc.LineTo(r.right - 1, r.bottom - 1);
    dc.LineTo(r.right - 1, r.top);
    dc.LineTo(r.left, r.top + 1);
    // The old pen goes back before the local one is destroyed, because GDI does not delete a pen
    // that is still selected into a device context.
    dc.SelectObject(old);
}

void CTNXPlayerWnd::OnPaint()
{
    CPaintDC dc(this);
    // The old frame is painted over first, so where neighbouring frames touch, the active colour
    // stays on top.
    if (m_nEraseTile) {
        DrawFrame(dc, m_nEraseTile, m_colours.InactiveBorderColor);
        m_nEraseTile = 0;
    }
    if (const int active = GetActiveCameoNumber())
        DrawFrame(dc, active, m_colours.ActiveColor);
}

void CTNXPlayerWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // A size message can arrive without a display, and then there is nothing to place. Otherwise
    // the tiles are fitted inside the one-pixel edge.
    if (m_pDisplay)
        m_pDisplay->Resize(InnerRect());
}

void CTNXPlayerWnd::OnTimer(UINT_PTR id)
{
    if (!m_pDisplay)
        return;
    // Playback gets each tick first and returns true for the timers it has handled. What is left
    // is the view refresh, the joystick zoom and, for unknown timers, the base class.
    if (m_playback.OnTimer(static_cast<UINT>(id)))
        return;
    if (id == kTimerViewRefresh) {
        if (m_pDisplay->UpdateViewNeeded())
            RefreshTiles({}, false);
    } else if (id == kTimerJoystickZoom) {
        ZoomStep();
    } else {
        CWnd::OnTimer(id);
    }
}
