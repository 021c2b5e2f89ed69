/*
 * Keeps what a player shows as per-tile values in maps and answers questions about the cameras'
 * devices through one process-wide source. Reading a tile that was never set gives a default and
 * adds no entry, so setters may fill tiles in any order, even beyond the layout. The layout code
 * gives the tile count, which bounds comparing, the aspect summary and the search for a
 * connection. The source must be installed before the device questions can find anything; without
 * it they give an empty summary or null. Only the held object is reference counted; the other
 * values are copied.
 */
#include "view/tnxview.h"

#include <atomic>

namespace {

// Not owned. The atomic covers the pointer itself, not the lifetime of what it points to, so
// whoever installs a source must clear it before destroying it.
std::atomic<IViewDeviceSource*> g_pViewDeviceSource{nullptr};

// The recorder family reports its cameras as tracks; they do not count as ordinary cameras.
bool IsRecorderFamily(int typeCode)
{
    // Both ends belong to the range: 1536 and 1541 count as recorders, 1535 and 1542 do not.
    return typeCode >= 1536 && typeCode <= 1541;
}

// Returns by value because the fallback is often a temporary that ends with the caller's
// expression. The lookup uses find, so reading does not insert an entry.
template <class Map, class Value> Value ValueOr(const Map& map, int tile, const Value& fallback)
{
    const auto it = map.find(tile);
    return it == map.end() ? fallback : it->second;
}

} // namespace

void SetViewDeviceSource(IViewDeviceSource* source)
{
    g_pViewDeviceSource.store(source);
}

IViewDeviceSource* GetViewDeviceSource()
{
    return g_pViewDeviceSource.load();
}

CTNXView::CTNXView(int layout) : m_nLayout(layout)
{
}

CTNXView::~CTNXView()
{
    if (m_pObject)
        m_pObject->Release();
}

int CTNXView::TileCountOf(int layout)
{
    // Clears the mirror and flip bits only: 0x305 becomes 5 and has six tiles. Other high bits
    // stay, so such a code ends in the default.
    switch (layout & ~0x300) {
    case 1:
    case 15:
        return 1;
    case 39:
        return 2;
    case 18:
    case 22:
        return 3;
    case 2:
    case 16:
    case 23:
        return 4;
    case 17:
    case 24:
        return 5;
    case 5:
    case 12:
    case 25:
    case 40:
        return 6;
    case 6:
    case 41:
        return 8;
    case 3:
    case 11:
    case 32:
        return 9;
    case 9:
    case 21:
        return 10;
    case 10:
    case 14:
    case 26:
    case 29:
    case 33:
        return 12;
    case 7:
    case 8:
        return 13;
    case 27:
        return 14;
    case 34:
    case 42:
        return 15;
    case 4:
    case 28:
        return 16;
    case 43:
        return 18;
    case 13:
    case 30:
        return 20;
    case 36:
    case 44:
        return 24;
    case 19:
    case 48:
        return 25;
    case 37:
        return 28;
    case 20:
    case 31:
        return 30;
    case 38:
    case 45:
        return 32;
    case 49:
        return 36;
    case 46:
    case 50:
        return 40;
    case 51:
        return 42;
    case 52:
        return 54;
    case 47:
        return 55;
    case 53:
        return 56;
    case 54:
        return 70;
    case 55:
        return 88;
    default:
        // With a count of 0 the tile loops do not run, and SetActiveCameo turns a positive number
        // into 1.
        return 0;
    }
}

CameraId CTNXView::GetCamera(int tile) const
{
    const auto it = m_cameras.find(tile);
    return it == m_cameras.end() ? CameraId() : it->second;
}

void CTNXView::SetCamera(int tile, const CameraId& camera)
{
    // Setting the empty id keeps an entry in the map, but GetCamera then answers just as it does
    // for a tile without one.
    if (const auto it = m_cameras.find(tile); it != m_cameras.end())
        it->second = camera;
    else
        m_cameras.emplace(tile, camera);
}

int CTNXView::GetCameoAspect(int tile) const
{
    return ValueOr(m_aspects, tile, kAspect4x3);
}

SDKDigitalZoom CTNXView::GetDigitalZoom(int tile) const
{
    return ValueOr(m_zooms, tile, SDKDigitalZoom{});
}

int CTNXView::GetPosition(int tile) const
{
    return ValueOr(m_positions, tile, -1);
}

void CTNXView::SetDewarpedView(int tile, double pan, double tilt, double zoom)
{
    m_dewarpedViews[tile] = SDKDewarpedView{pan, tilt, zoom};
}

void CTNXView::GetDewarpedView(int tile, double& pan, double& tilt, double& zoom) const
{
    const SDKDewarpedView v = ValueOr(m_dewarpedViews, tile, SDKDewarpedView{});
    pan = v.pan;
    tilt = v.tilt;
    zoom = v.zoom;
}

void CTNXView::SetActiveCameo(int tile)
{
    m_nActiveCameo = (tile == 0 || tile > GetCameoCount()) ? 1 : tile;
}

int CTNXView::GetAspectSummary(SDKAspectSummary& summary) const
{
    summary = SDKAspectSummary{};
    if (IViewDeviceSource* source = GetViewDeviceSource()) {
        // Goes from the last tile down, which decides which cameras are counted when the walk
        // stops early.
        for (int tile = GetCameoCount(); tile >= 1; --tile) {
            const CameraId camera = GetCamera(tile);
            if (!camera.IsValid())
                continue;
            int typeCode = 0;
            int aspect = kAspect4x3;
            if (!source->GetDeviceAspect(camera.DeviceText(), camera.GetNumber(), typeCode, aspect))
                continue;
            if (!IsRecorderFamily(typeCode))
                ++summary.ordinaryCameras;
            // A camera with another aspect code sets neither flag, though it may already have been
            // counted above.
            if (aspect == kAspect4x3)
                summary.has4x3 = true;
            else if (aspect == kAspect16x9)
                summary.has16x9 = true;
            // From here on further tiles could only raise the count, so ordinaryCameras is at
            // least the number found, not a total. Four ordinary cameras with aspects 12, 16, 12,
            // 16 give 2.
            if (summary.has4x3 && summary.has16x9 && summary.ordinaryCameras > 0)
                break;
        }
    }
    summary.layout = m_nLayout;
    return m_nLayout;
}

void CTNXView::SetObject(IUnknown* object)
{
    // The new reference comes first: if the same object is set again, releasing first could
    // destroy it before it is taken back.
    if (object)
        object->AddRef();
    if (m_pObject)
        m_pObject->Release();
    m_pObject = object;
}

IUnknown* CTNXView::GetObject() const
{
    if (m_pObject)
        m_pObject->AddRef();
    return m_pObject;
}

void CTNXView::ReplaceDevice(const QString& oldDevice, const QString& newDevice)
{
    // Only the values change, not the tile keys, so the map can be altered while it is walked.
    for (auto& [tile, camera] : m_cameras)
        if (camera.DeviceText() == oldDevice)
            camera = CameraId(camera, newDevice);
}

void CTNXView::CopyFrom(const ISDKView* other)
{
    const auto* source = dynamic_cast<const CTNXView*>(other);
    // The cast gives null for a null pointer or another kind of view. Copying onto itself must
    // leave here, since clearing m_cameras below would empty the source too.
    if (!source || source == this)
        return;
    m_nLayout = source->m_nLayout;
    m_strName = source->m_strName;
    m_cameras.clear();
    for (const auto& [tile, camera] : source->m_cameras)
        m_cameras.emplace(tile, camera);
    // Goes through SetObject so that this view takes its own reference and releases the object it
    // held before.
    SetObject(source->m_pObject);
    // A view the player writes back into keeps the aspects the player gives it.
    m_nAspectMode = m_bSyncWithPlayer ? 0 : source->m_nAspectMode;
    m_aspects = source->m_aspects;
    m_zooms = source->m_zooms;
    m_positions = source->m_positions;
    m_dewarpedViews = source->m_dewarpedViews;
    // Needs no range check, because the layout it belongs to was copied along with it.
    m_nActiveCameo = source->m_nActiveCameo;
    m_bIsMonitorWall = source->m_bIsMonitorWall;
    m_bHighBandwidthMode = source->m_bHighBandwidthMode;
}

bool CTNXView::IsEqual(const ISDKView* other) const
{
    if (!other)
        return false;
    if (m_strName != other->GetName() || m_nLayout != other->GetLayout() || m_nActiveCameo != other->GetActiveCameo() ||
        m_nAspectMode != other->GetAspectMode())
        return false;
    // The layouts are equal by now, so one tile count serves both views. Values kept for tiles
    // beyond it do not matter.
    for (int tile = 1; tile <= GetCameoCount(); ++tile) {
        double a[3];
        double b[3];
        GetDewarpedView(tile, a[0], a[1], a[2]);
        other->GetDewarpedView(tile, b[0], b[1], b[2]);
        if (GetCamera(tile) != other->GetCamera(tile) || !(GetDigitalZoom(tile) == other->GetDigitalZoom(tile)) ||
            GetPosition(tile) != other->GetPosition(tile) || a[0] != b[0] || a[1] != b[1] || a[2] != b[2] ||
            GetCameoAspect(tile) != other->GetCameoAspect(tile))
            return false;
    }
    return true;
}

ISDKDeviceProxy* CTNXView::GetConnectedDevice() const
{
    // Fetched once, so both walks ask the same source even if another is installed meanwhile.
    IViewDeviceSource* source = GetViewDeviceSource();
    if (!source)
        return nullptr;
    const int tiles = GetCameoCount();
    // Direct connections are tried on all tiles first: one on tile 4 wins over a replacement for
    // tile 1.
    for (int tile = 1; tile <= tiles; ++tile) {
        const CameraId camera = GetCamera(tile);
        if (camera.IsValid())
            if (ISDKDeviceProxy* connection = source->GetDeviceConnection(camera.DeviceText()))
                return connection;
    }
    // A camera whose device the model does not know may be reached through the device that
    // the user's stored view names for it.
    for (int tile = 1; tile <= tiles; ++tile) {
        const CameraId camera = GetCamera(tile);
        if (!camera.IsValid())
            continue;
        QString replacement;
        // False means that no profile is current, which holds for the remaining cameras as well,
        // so the walk ends. An empty replacement concerns this camera alone.
        if (!source->GetViewReplacementDevice(*this, camera.DeviceText(), replacement))
            break;
        if (!replacement.isEmpty())
            if (ISDKDeviceProxy* connection = source->GetDeviceConnection(replacement))
                return connection;
    }
    return nullptr;
}
