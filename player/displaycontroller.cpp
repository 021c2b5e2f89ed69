/*
 * Runs a set of numbered tiles as one display. The current layout says how many tiles show and
 * where, a tile map owns the windows, and one playback controller is shared by them. Cameras go to
 * the tiles first; the aspect codes they return then go into the layout, and the tiles are moved
 * only if the layout reports a change. Layout work covers the tiles numbered up to the layout's
 * count, while display options go to hidden tiles as well.
 */
#include "player/displaycontroller.h"

#include "view/tnxview.h"

namespace {

// The decoration mode that gives every layout row its title band.
constexpr int kDecorationTitled = 1;
constexpr int kTitleBandHeight = 18;

// Adapts one cameo window, which it owns, to the tile interface, so the controller needs no
// knowledge of the window class.
class CVideoTile : public IDisplayTile {
public:
    explicit CVideoTile(std::unique_ptr<CTNXCameoWindow> window) : m_window(std::move(window)) {}
    ISDKCameo* Cameo() override { return m_window.get(); }
    HWND Window() override { return m_window->GetSafeHwnd(); }
    void ShowWindow(bool show) override { m_window->ShowWindow(show ? SW_SHOW : SW_HIDE); }
    // The CWnd:: qualifier picks the plain window move over the cameo's own MoveWindow, and FALSE
    // leaves out the repaint.
    void PlaceWindow(const RECT& rect) override { m_window->CWnd::MoveWindow(&rect, FALSE); }
    bool PlaysTranscodedStreamOf(const CameraId& camera) override { return m_window->IsTranscodedStreamOf(camera); }
    void ReplaceDevice(const QString& from, const QString& to) override { m_window->ReplaceDevice(from, to); }

private:
    std::unique_ptr<CTNXCameoWindow> m_window;
};

} // namespace

// The returned factory keeps the bare sources pointer, so the sources must outlive the factory's
// use.
DisplayTileFactory VideoTileFactory(ICameoSources* sources)
{
    return [sources](CWnd* parent, UINT number, CTNXPlaybackController* controller, const CameoColourScheme& colours) {
        return std::make_unique<CVideoTile>(
            std::make_unique<CTNXCameoWindow>(parent, number, controller, colours, sources));
    };
}

CTNXDisplayController::CTNXDisplayController(CWnd* parent, const CameoColourScheme& colours, int tileCount,
                                             const DisplayTileFactory& factory, IPlaybackSources* sources)
    : m_pPlayback(std::make_unique<CTNXPlaybackController>(this, 0, sources))
{
    // Numbers start at 1, which leaves 0 free to mean "no tile". A factory that returns null
    // leaves a gap, so tiles must be looked up by number and not by position.
    for (int number = 1; number <= tileCount; ++number) {
        if (auto tile = factory(parent, static_cast<UINT>(number), m_pPlayback.get(), colours))
            m_tiles.emplace(number, std::move(tile));
    }
    // Has to follow the loop, since it passes the mode to the tiles that exist by then.
    SetCameoDecoration(2);
}

CTNXDisplayController::~CTNXDisplayController()
{
    // The tiles hand their streams back to the playback controller as they go.
    m_tiles.clear();
    m_pPlayback.reset();
}

// Relies on the map's ascending order: the first number above the layout's count ends the walk.
template <class Fn> void CTNXDisplayController::ForLayoutTiles(Fn fn) const
{
    const int count = GetCurrentLayout().GetTileCount();
    for (const auto& [number, tile] : m_tiles) {
        if (number > count)
            break;
        fn(number, *tile);
    }
}

// Selects the layout before anything reads its count. Going from nine tiles to four hides tiles 5
// to 9 and takes away their cameras, then places and shows 1 to 4.
void CTNXDisplayController::SetDisplayMode(int code, const CRect& rect)
{
    m_layouts.SetLayout(code, rect);
    const CLayout& layout = GetCurrentLayout();
    const int count = layout.GetTileCount();
    for (const auto& [number, tile] : m_tiles) {
        if (number <= count)
            continue;
        tile->ShowWindow(false);
        if (tile->Cameo()->HasCamera())
            tile->Cameo()->SetCamera(CameraId());
    }
    m_nDisplayMode = code;
    ForLayoutTiles([&](int number, IDisplayTile& tile) {
        tile.PlaceWindow(layout.GetTileRect(number));
        tile.ShowWindow(true);
        tile.Cameo()->SetDecorationMode(m_nDecoration);
    });
}

void CTNXDisplayController::Resize(const CRect& rect)
{
    m_layouts.SetBounds(rect);
    const CLayout& layout = GetCurrentLayout();
    ForLayoutTiles([&](int number, IDisplayTile& tile) { tile.Cameo()->MoveWindow(layout.GetTileRect(number)); });
}

// A tile the map doesn't name keeps its camera. An invalid camera empties a tile that has one and
// is skipped for a tile already empty; a skipped or missing tile reports aspect 0.
void CTNXDisplayController::SetView(const std::map<int, CameraId>& cameras)
{
    const int count = GetCurrentLayout().GetTileCount();
    std::map<int, int> aspects;
    for (const auto& [number, camera] : cameras) {
        if (number > count)
            break;
        ISDKCameo* cameo = GetCameo(number);
        if (!cameo)
            aspects[number] = 0;
        else if (cameo->HasCamera() || camera.IsValid())
            aspects[number] = cameo->SetCamera(camera);
        else
            aspects[number] = 0;
    }
    PlaceByAspects(aspects);
}

void CTNXDisplayController::UpdateView()
{
    std::map<int, int> aspects;
    ForLayoutTiles([&](int number, IDisplayTile& tile) {
        aspects[number] = tile.Cameo()->HasCamera() ? tile.Cameo()->GetAspectCode() : 0;
    });
    PlaceByAspects(aspects);
}

void CTNXDisplayController::SetViewFixed(bool fixed)
{
    CLayout& layout = GetCurrentLayout();
    if (layout.IsViewFixed() == fixed)
        return;
    layout.SetViewFixed(fixed);
    // The column units and the rectangles are recomputed before the tiles read them below.
    layout.ComputeColumnUnits();
    layout.Recalculate();
    ForLayoutTiles([&](int number, IDisplayTile& tile) {
        tile.Cameo()->MoveWindow(layout.GetTileRect(number));
        tile.Cameo()->Redraw();
    });
}

void CTNXDisplayController::PlaceByAspects(const std::map<int, int>& aspects)
{
    CLayout& layout = GetCurrentLayout();
    if (!layout.ApplyTileAspects(aspects))
        return;
    ForLayoutTiles([&](int number, IDisplayTile& tile) {
        tile.Cameo()->MoveWindow(layout.GetTileRect(number));
        tile.Cameo()->Redraw();
    });
}

// Tells whether a tile's picture no longer matches its cell. Code 0 is ignored, and a fixed view
// never needs an update.
bool CTNXDisplayController::UpdateViewNeeded()
{
    const CLayout& layout = GetCurrentLayout();
    if (layout.IsViewFixed())
        return false;
    bool needed = false;
    ForLayoutTiles([&](int number, IDisplayTile& tile) {
        const int code = tile.Cameo()->GetAspectCode();
        // The fixed flag is masked out of the cell's value so that only the aspect itself is
        // compared.
        if (code != 0 && code != (layout.GetTileCellAspect(number) & ~kAspectFixed))
            needed = true;
    });
    return needed;
}

ISDKCameo* CTNXDisplayController::GetCameo(int number) const
{
    const auto it = m_tiles.find(number);
    return it == m_tiles.end() ? nullptr : it->second->Cameo();
}

// The lowest-numbered active tile of the layout, or 0 if none is active; GetCameo turns that 0
// into null.
int CTNXDisplayController::GetActiveCameoNumber() const
{
    int active = 0;
    ForLayoutTiles([&](int number, IDisplayTile& tile) {
        if (active == 0 && tile.Cameo()->GetActive())
            active = number;
    });
    return active;
}

ISDKCameo* CTNXDisplayController::GetActivePlaybackCameo()
{
    return GetCameo(GetActiveCameoNumber());
}

// For each listed camera, empties the first other tile already showing it, even one outside the
// layout. With camera A listed for tile 2 and shown in tile 5, tile 5 is emptied.
void CTNXDisplayController::RemoveDuplicateCameras(const std::map<int, CameraId>& cameras)
{
    const int count = GetCurrentLayout().GetTileCount();
    for (const auto& [number, camera] : cameras) {
        if (number > count || (camera.DeviceText().isEmpty() && camera.GetType() == CameraId::typeNone))
            continue;
        for (const auto& [other, tile] : m_tiles) {
            if (other == number)
                continue;
            CameraId shown;
            tile->Cameo()->GetCamera(&shown);
            if (shown == camera) {
                tile->Cameo()->SetCamera(CameraId());
                break;
            }
        }
    }
}

HWND CTNXDisplayController::GetCameoWindow(const ISDKCameo* cameo) const
{
    for (const auto& entry : m_tiles) {
        if (entry.second->Cameo() == cameo)
            return entry.second->Window();
    }
    return nullptr;
}

void CTNXDisplayController::HideCameos()
{
    ForLayoutTiles([](int, IDisplayTile& tile) { tile.Cameo()->HideCameo(); });
}

// Reveals the tiles together: while one of them is still unpainted nothing is shown, and the
// caller has to ask again.
void CTNXDisplayController::ShowCameosWhenPainted()
{
    bool painted = true;
    ForLayoutTiles([&](int, IDisplayTile& tile) { painted = painted && tile.Cameo()->HasPainted(); });
    if (painted)
        ForLayoutTiles([](int, IDisplayTile& tile) { tile.Cameo()->ShowCameo(); });
}

void CTNXDisplayController::ShowDeviceTimeOverlay(bool on)
{
    for (const auto& entry : m_tiles)
        entry.second->Cameo()->ShowDeviceTimeOverlay(on);
}

void CTNXDisplayController::ShowWatermark(bool on)
{
    for (const auto& entry : m_tiles)
        entry.second->Cameo()->ShowWatermark(on);
}

void CTNXDisplayController::SetCameoDecoration(int mode)
{
    m_nDecoration = mode;
    for (const auto& entry : m_tiles)
        entry.second->Cameo()->SetDecorationMode(mode);
    // Only mode 1 reserves a band; in other modes the height is 0 and the rows lose no space to
    // it.
    const int band = mode == kDecorationTitled ? kTitleBandHeight : 0;
    m_layouts.SetTitleBandHeight(band);
    GetCurrentLayout().SetTitleBandHeight(band);
}

// A tile whose camera isn't in the map keeps its current stream.
void CTNXDisplayController::SetCameoStreams(const std::map<CameraId, int>& streams)
{
    for (const auto& entry : m_tiles) {
        ISDKCameo* cameo = entry.second->Cameo();
        CameraId shown;
        cameo->GetCamera(&shown);
        const auto it = streams.find(shown);
        if (it != streams.end())
            cameo->SetStream(it->second);
    }
}

void CTNXDisplayController::ReplaceDevice(const QString& from, const QString& to)
{
    for (const auto& entry : m_tiles)
        entry.second->ReplaceDevice(from, to);
}

// The search includes tile "from" itself, so to continue, pass the last result plus one. If tiles
// 2 and 5 match, 3 gives 5 and 6 gives 0.
int CTNXDisplayController::FindCameoPlayingBack(int from, const CameraId& camera) const
{
    for (auto it = m_tiles.lower_bound(from); it != m_tiles.end(); ++it) {
        if (it->second->Cameo()->HasCamera() && it->second->PlaysTranscodedStreamOf(camera))
            return it->first;
    }
    return 0;
}

// Creates the view for a code on first request and returns the same one afterwards; the settings
// keep ownership.
ISDKView* CCameraViewSettings::GetView(int code)
{
    auto& view = m_views[code];
    if (!view)
        view = std::make_unique<CTNXView>(code);
    // Runs on each request, so a caller still holding this view loses its object too.
    view->SetObject(nullptr);
    return view.get();
}
