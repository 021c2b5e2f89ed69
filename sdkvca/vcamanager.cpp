/*
 * Keeps VCA configurations by player tile, connects them to the tiles' controls and stores or
 * loads configuration data as numbered preset files. The player's events drive it: activation
 * attaches a player, and changes of camera, view or display create, reconnect or erase a tile's
 * configuration. m_mode decides how tiles are connected: 1 as overlay, 2 for configuration with
 * recorded data requested from the cache, 0 when no mode is set up. Calls from outside go to all
 * configurations or to that of the active tile. During operation a configuration leaves through
 * Erase, because the cache holds plain pointers to its requesters.
 */
#include "sdkvca/vcamanager.h"

#include <cstring>
#include <vector>

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include "common/appfolders.h"
#include "common/trace.h"
#include "model/device.h"
#include "outside/walpa2/walpa2.h"
#include "platform/com/activation.h"
#include "platform/com/safearray.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/classes.h"
#include "ui/toolkit/language.h"
#include "view/sdkview.h"

namespace vca {

namespace {

// A language module's text only: no table of the program holds it.
constexpr UINT IDS_VCA_PRESETS = 1190;
constexpr quint32 kNameRecord = 0;
constexpr quint32 kConfigRecord = 1;

bool ValidCamera(const CameraId* camera)
{
    return camera && camera->IsValid();
}

bool ReadU32(QFile& file, quint32* value)
{
    uchar bytes[4];
    // A short read is a failure and leaves value untouched, so a file cut off inside a number is
    // rejected. The bytes are little-endian in the file, whatever the machine's own order is.
    if (file.read(reinterpret_cast<char*>(bytes), 4) != 4)
        return false;
    *value = qFromLittleEndian<quint32>(bytes);
    return true;
}

void AppendU32(QByteArray& out, quint32 value)
{
    uchar bytes[4];
    qToLittleEndian(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

// The control of a tile, counted for as long as the call needs it.
CComPtr<IUnknown> ControlOf(ISDKCameoInfo& tile)
{
    CComPtr<IUnknown> control;
    // Attach takes over the reference that GetControl returns without adding another. Constructing
    // the CComPtr from the pointer would add one that nobody releases.
    control.Attach(tile.GetControl());
    return control;
}

} // namespace

// ---- presets

QString CVcaPresets::Folder()
{
    QString name;
    if (!LoadKivString(IDS_VCA_PRESETS, &name) || name.isEmpty())
        name = QStringLiteral("VCA presets");
    return GetDataSubFolder(name);
}

QString CVcaPresets::FileName(int number)
{
    return Folder() + QStringLiteral("preset%1").arg(number);
}

bool CVcaPresets::SetPreset(int number, TNX::IVcaConfigData* piVcaConfigData, const QString& name)
{
    if (!piVcaConfigData)
        return false;
    LONG nBufferSize = 0;
    if (FAILED(VT_SDK_CALL(u"vca::CVcaPresets::SetPreset", piVcaConfigData->get_BufferSize(&nBufferSize))))
        nBufferSize = 0;
    if (nBufferSize <= 0)
        return false;
    SAFEARRAY* pSafeArray = nullptr;
    if (FAILED(VT_SDK_CALL(u"vca::CVcaPresets::SetPreset", piVcaConfigData->get_Buffer(&pSafeArray))) || !pSafeArray)
        return false;
    LONG lower = 0, upper = -1;
    void* bytes = nullptr;
    QByteArray buffer;
    if (SUCCEEDED(SafeArrayGetLBound(pSafeArray, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(pSafeArray, 1, &upper)) &&
        SUCCEEDED(SafeArrayAccessData(pSafeArray, &bytes))) {
        // The length comes from the array's bounds, not from get_BufferSize: bounds 0 and 9 give
        // 10 bytes, and an upper bound below the lower one gives none. QByteArray copies the
        // bytes, so the array can be destroyed afterwards.
        buffer = QByteArray(static_cast<const char*>(bytes), upper >= lower ? upper - lower + 1 : 0);
        SafeArrayUnaccessData(pSafeArray);
    }
    SafeArrayDestroy(pSafeArray);
    if (buffer.isEmpty())
        return false;

    QByteArray out;
    // Two records follow each other, each with a number, a byte length and its data; the name is
    // stored as little-endian UTF-16. The name AB with 10 bytes of configuration takes 12 + 18 =
    // 30 bytes. GetPreset relies on the name coming first.
    AppendU32(out, kNameRecord);
    AppendU32(out, static_cast<quint32>(name.size() * 2));
    for (const QChar c : name) {
        uchar unit[2];
        qToLittleEndian(c.unicode(), unit);
        out.append(reinterpret_cast<const char*>(unit), 2);
    }
    AppendU32(out, kConfigRecord);
    AppendU32(out, static_cast<quint32>(buffer.size()));
    out.append(buffer);
    VT_TRACE(TRACE_INFO, u"vca::CVcaPresets::SetPreset", u"Preset: %d - %s", number, name);
    // A new file replaces the old one whole: a preset is either the old or the new one.
    QSaveFile file(FileName(number));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
        return false;
    return file.commit();
}

bool CVcaPresets::GetPreset(int number, CComPtr<TNX::IVcaConfigData>& data, QString& name)
{
    QFile file(FileName(number));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    quint32 record = 0, length = 0;
    if (!ReadU32(file, &record) || !ReadU32(file, &length))
        return false;
    // Lengths come from the file: none may reach past its end.
    if (length > static_cast<quint64>(file.size() - file.pos()))
        return false;
    const QByteArray bytes = file.read(length);
    if (bytes.size() != static_cast<qsizetype>(length))
        return false;
    // Two bytes make one character and an odd last byte is dropped: a length of 5 gives 2
    // characters.
    QString text(static_cast<qsizetype>(length / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + 2 * i));
    CComPtr<TNX::IVcaConfigData> read = ReadVcaConfigData(file);
    if (!read)
        return false;
    // The outputs are set last, so a failed read leaves the caller's name and data as they were.
    name = text;
    data = read;
    return true;
}

// Reads one record from the file's current position, so in a preset the name record must have been
// read before. The result is null if the record is cut off, claims more bytes than the file has
// left, or is refused by the new object. A record of length 0 passes an empty buffer on.
CComPtr<TNX::IVcaConfigData> ReadVcaConfigData(QFile& file)
{
    CComPtr<TNX::IVcaConfigData> piVcaConfigData;
    quint32 record = 0, length = 0;
    if (!ReadU32(file, &record) || !ReadU32(file, &length))
        return piVcaConfigData;
    if (length > static_cast<quint64>(file.size() - file.pos()))
        return piVcaConfigData;
    SAFEARRAY* saPayload = SafeArrayCreateVector(VT_UI1, 0, length);
    if (!saPayload) {
        TraceHResult(u"vca::ReadVcaConfigData HRESULT(SafeArrayCreate)", E_OUTOFMEMORY);
        return piVcaConfigData;
    }
    void* bytes = nullptr;
    bool complete = false;
    if (SUCCEEDED(SafeArrayAccessData(saPayload, &bytes))) {
        complete = length == 0 || file.read(static_cast<char*>(bytes), length) == static_cast<qint64>(length);
        SafeArrayUnaccessData(saPayload);
    }
    if (complete &&
        SUCCEEDED(
            VT_SDK_CALL(u"vca::ReadVcaConfigData", CoCreateInstance(TNX::CLSID_VcaConfigData, nullptr, CLSCTX_ALL,
                                                                    vt::uuidof<TNX::IVcaConfigData>(),
                                                                    reinterpret_cast<void**>(&piVcaConfigData.p)))) &&
        piVcaConfigData) {
        if (FAILED(VT_SDK_CALL(u"vca::ReadVcaConfigData", piVcaConfigData->put_Buffer(saPayload))))
            piVcaConfigData = nullptr;
    }
    SafeArrayDestroy(saPayload);
    return piVcaConfigData;
}

// ---- the manager

QString CVcaManager::PluginFolder()
{
    return GetSdkCoreFolder() + QStringLiteral("vca_plugins/");
}

CVcaManager::CVcaManager()
{
    SetCurrentVcaManager(this);
    const QByteArray folder = PluginFolder().toLocal8Bit();
    KERT_setPluginDirectory(folder.constData());
    PlayerStaticObservers().insert(this);
}

CVcaManager::~CVcaManager()
{
    // The newest manager is the current one. The entry is cleared just when it still names this
    // object, so an older manager that is destroyed later does not remove its successor.
    if (CurrentVcaManager() == this)
        SetCurrentVcaManager(nullptr);
    PlayerStaticObservers().erase(this);
    // The player would otherwise keep telling a freed observer.
    if (m_pPlayer)
        m_pPlayer->DetachObserver(this);
    // Requests still in the cache keep plain pointers to these configurations. The cache is
    // destroyed right after them, and its destructor detaches from the cameras and answers no
    // request.
    m_configs.clear();
    m_cache.reset();
    m_observers.clear();
}

template <class F> void CVcaManager::ForEachConfig(F&& call)
{
    // Collects the tile numbers first and looks each one up again, because the call may erase a
    // configuration, as the one in DisplayModeChange does. An iterator to the erased entry would
    // no longer be valid.
    std::vector<UINT> tiles;
    for (const auto& [tile, config] : m_configs)
        tiles.push_back(tile);
    for (UINT tile : tiles)
        if (CVcaConfig* config = FindConfig(tile))
            call(tile, *config);
}

template <class F> void CVcaManager::ForEachObserver(F&& call)
{
    // The copy lets an observer detach itself or another one inside its call; one that is gone
    // from m_observers is skipped, since it may already be destroyed.
    const std::vector<IVcaConfigEvents*> copy(m_observers.begin(), m_observers.end());
    for (IVcaConfigEvents* o : copy)
        if (m_observers.contains(o))
            call(o);
}

CVcaConfig* CVcaManager::FindConfig(UINT tile) const
{
    const auto it = m_configs.find(tile);
    return it == m_configs.end() ? nullptr : it->second.get();
}

// Tiles are numbered from 1, so a value of 0 or less stands for no active tile. An active tile
// without a configuration gives null as well; the methods that use this then do nothing or return
// an empty value, 0, null or false.
CVcaConfig* CVcaManager::ActiveConfig() const
{
    return m_activeTile > 0 ? FindConfig(static_cast<UINT>(m_activeTile)) : nullptr;
}

CVcaConfigDataCache& CVcaManager::Cache()
{
    if (!m_cache)
        m_cache = std::make_unique<CVcaConfigDataCache>();
    return *m_cache;
}

void CVcaManager::Erase(UINT tile)
{
    const auto it = m_configs.find(tile);
    if (it == m_configs.end())
        return;
    // Moved out of the map before it is destroyed at the end of this method, so a lookup made in
    // the meantime no longer finds it.
    std::unique_ptr<CVcaConfig> config = std::move(it->second);
    m_configs.erase(it);
    // Its requests must not be answered once it is gone.
    if (m_cache)
        m_cache->ForgetRequester(config.get());
}

void CVcaManager::Store(UINT tile, std::unique_ptr<CVcaConfig> config)
{
    Erase(tile);
    m_configs.emplace(tile, std::move(config));
}

void CVcaManager::TearDown()
{
    ForEachConfig([](UINT, CVcaConfig& config) {
        config.SetCameo(nullptr, false);
        config.RefreshPlugin();
    });
    // Uses Erase instead of clearing the map, so that each configuration's requests leave the
    // cache before it is destroyed. The number is passed by value and stays usable when its map
    // entry goes.
    while (!m_configs.empty())
        Erase(m_configs.begin()->first);
}

void CVcaManager::Reset()
{
    // Comes first, because Erase still needs the cache to forget the requesters. The next call of
    // Cache() creates an empty one, which has to search again for times the old one had covered.
    TearDown();
    m_cache.reset();
    m_mode = 0;
}

void CVcaManager::Attach(ISDKPlayer* player)
{
    // Also true when the attached player is activated again: its tiles are torn down and m_mode
    // returns to 0, so SetMode has to be called anew. A first attach leaves m_mode alone.
    if (m_pPlayer) {
        Reset();
        m_pPlayer->DetachObserver(this);
    }
    m_pPlayer = player;
    m_pPlayer->AttachObserver(this);
}

void CVcaManager::Detach()
{
    Reset();
    m_pPlayer->DetachObserver(this);
    m_pPlayer = nullptr;
}

void CVcaManager::OnPlayerActivated(ISDKPlayer* player)
{
    if (player && (player->GetPlayerIndex() == 0 || player->GetPlayerIndex() == 1))
        Attach(player);
}

void CVcaManager::OnPlayerDeactivated(ISDKPlayer* player)
{
    // Another player switched off leaves the attached one alone.
    if (player && player == m_pPlayer && (player->GetPlayerIndex() == 0 || player->GetPlayerIndex() == 1))
        Detach();
}

void CVcaManager::SetMode(int mode)
{
    if (mode == m_mode)
        return;
    // A change between two modes goes through Reset, because the set-up methods return at once
    // unless m_mode is 0. Any value other than 0 and 1 sets up configuration and is kept as 2.
    // Without a player or a view the overlay set-up leaves m_mode at 0, so the same call can be
    // repeated later.
    if (m_mode != 0)
        Reset();
    if (mode == 0)
        return;
    if (mode == 1)
        SetUpOverlay();
    else
        SetUpConfiguration();
}

void CVcaManager::SetUpOverlay()
{
    if (m_mode != 0 || !m_pPlayer)
        return;
    ISDKView* view = m_pPlayer->GetCurrentView();
    if (!view)
        return;
    const int count = view->GetCameoCount();
    for (int i = 1; i <= count; ++i) {
        ISDKCameoInfo* tile = m_pPlayer->GetCameo(static_cast<UINT>(i));
        if (!tile || !tile->HasValidCamera())
            continue;
        auto config = std::make_unique<CVcaConfig>(static_cast<UINT>(i));
        CVcaConfig& stored = *config;
        Store(static_cast<UINT>(i), std::move(config));
        OverlayAttach(stored, *tile);
    }
    m_mode = 1;
}

void CVcaManager::SetUpConfiguration()
{
    if (m_mode != 0 || !m_pPlayer)
        return;
    if (ISDKView* view = m_pPlayer->GetCurrentView()) {
        const int count = view->GetCameoCount();
        for (int i = 1; i <= count; ++i) {
            ISDKCameoInfo* tile = m_pPlayer->GetCameo(static_cast<UINT>(i));
            if (!tile || !ValidCamera(&tile->GetCameraId()))
                continue;
            auto config = std::make_unique<CVcaConfig>(static_cast<UINT>(i));
            CVcaConfig& stored = *config;
            Store(static_cast<UINT>(i), std::move(config));
            ConfigurationAttach(stored, *tile);
        }
    }
    // Set even without a current view, so that CameoAssignmentChanging and ViewTypeChanged can
    // create and connect the tiles that get a camera later.
    m_mode = 2;
}

void CVcaManager::OverlayAttach(CVcaConfig& config, ISDKCameoInfo& tile)
{
    config.SetCameo(ControlOf(tile), false);
    config.RequestDefaultPlugin();
    config.SetDisplayMode(1);
}

void CVcaManager::ConfigurationAttach(CVcaConfig& config, ISDKCameoInfo& tile)
{
    const CameraId camera = tile.GetCameraId();
    bool recorder = false;
    VcaServices& services = GetVcaServices();
    if (ISDKDeviceProxy* device = services.cameraDevice ? services.cameraDevice(camera) : nullptr)
        if (IDevice* model = device->GetDevice())
            recorder = devicefamily::IsTavikRecorder(model->GetTypeCode());
    config.SetCameo(ControlOf(tile), recorder);
    config.SetDisplayMode(3);
    CVcaConfigDataCache& cache = Cache();
    // The camera has to be added first, because RequestConfigData ignores one the cache does not
    // know. A time already searched is answered inside the request itself; by then the control and
    // the display mode are set.
    cache.AddCamera(camera);
    // The tile being attached asks for its own camera's configuration.
    cache.RequestConfigData(&config, camera, false, m_pPlayer ? m_pPlayer->GetPlaybackTime() : 0);
}

void CVcaManager::SynchronizeConfigData(const CameraId& camera, double time, int flag)
{
    // Just the active tile asks, even if other tiles show the same camera. The camera is not added
    // here, so one the cache does not know gets no answer. A flag other than 0 lets the
    // information fetch a database if it has none.
    if (CVcaConfig* config = ActiveConfig())
        Cache().RequestConfigData(config, camera, flag != 0, time);
}

// ---- the operations on every configuration or the active one

void CVcaManager::SetPropertyPanelValue(int value)
{
    m_propertyPanelValue = value;
    ForEachConfig([&](UINT, CVcaConfig& c) { c.SetPropertyPanelValue(value); });
}

void CVcaManager::SetDisplayMode(int mode)
{
    m_displayMode = mode;
    ForEachConfig([&](UINT, CVcaConfig& c) { c.SetDisplayMode(mode); });
}

void CVcaManager::SelectSearchMethod(const QString& name)
{
    ForEachConfig([&](UINT, CVcaConfig& c) { c.SelectSearchMethod(name); });
}

void CVcaManager::RequestDefaultPlugin()
{
    ForEachConfig([](UINT, CVcaConfig& c) { c.RequestDefaultPlugin(); });
}

void CVcaManager::RefreshPlugin()
{
    ForEachConfig([](UINT, CVcaConfig& c) { c.RefreshPlugin(); });
}

void CVcaManager::SetTabPage(const QString& name)
{
    ForEachConfig([&](UINT, CVcaConfig& c) { c.SetTabPage(name); });
}

VcaSearchMethods CVcaManager::GetSearchMethods()
{
    const CVcaConfig* config = ActiveConfig();
    return config ? config->GetSearchMethods() : VcaSearchMethods{};
}

QStringList CVcaManager::GetTabNames()
{
    const CVcaConfig* config = ActiveConfig();
    return config ? config->GetTabNames() : QStringList{};
}

ULONG CVcaManager::GetViProcId()
{
    const CVcaConfig* config = ActiveConfig();
    return config ? config->GetViProcId() : 0;
}

QString CVcaManager::GetSearchMethodName()
{
    const CVcaConfig* config = ActiveConfig();
    return config ? config->GetSearchMethodName() : QString();
}

// The pointer carries a reference that the caller has to release; StorePreset puts it into a
// CComPtr with Attach for that reason.
IUnknown* CVcaManager::GetVcaConfigData()
{
    CVcaConfig* config = ActiveConfig();
    return config ? config->GetVcaConfigData() : nullptr;
}

void CVcaManager::SetVcaConfigData(IUnknown* data)
{
    if (CVcaConfig* config = ActiveConfig())
        config->SetVcaConfigData(data);
}

// ---- presets

bool CVcaManager::GetPreset(int number, QString& name, ULONG& viProcId)
{
    CComPtr<TNX::IVcaConfigData> pVcaConfigData;
    if (!m_presets.GetPreset(number, pVcaConfigData, name))
        return false;
    ULONG nViprocId = 0;
    VT_SDK_CALL(u"vca::CVcaManager::GetPreset", pVcaConfigData->get_ID(&nViprocId));
    viProcId = nViprocId;
    return true;
}

bool CVcaManager::ApplyPreset(int number)
{
    CComPtr<TNX::IVcaConfigData> data;
    QString name;
    if (!m_presets.GetPreset(number, data, name))
        return false;
    CVcaConfig* config = ActiveConfig();
    if (!config)
        return false;
    config->SetVcaConfigData(data);
    return true;
}

bool CVcaManager::StorePreset(int number, const QString& name)
{
    CVcaConfig* config = ActiveConfig();
    if (!config)
        return false;
    CComPtr<IUnknown> unknown;
    unknown.Attach(config->GetVcaConfigData());
    CComPtr<TNX::IVcaConfigData> data;
    if (unknown)
        unknown->QueryInterface(&data.p);
    // Only a preset that reached its file counts as stored.
    return data && m_presets.SetPreset(number, data, name);
}

// ---- the player's events

void CVcaManager::DisplayModeChange(ISDKPlayer* player, int mode)
{
    if (!player || m_mode == 0)
        return;
    if (mode == 0) {
        // Removes the configurations but keeps m_mode and the cache. CameoAssignmentChanging can
        // therefore create a new configuration, and ViewTypeChanged connects it in the mode that
        // was set before.
        TearDown();
        return;
    }
    ISDKView* view = m_pPlayer ? m_pPlayer->GetCurrentView() : nullptr;
    if (!view)
        return;
    // A negative count would become a huge unsigned number and let every tile pass the comparison
    // below, so it is raised to 0. When the view goes from 9 tiles to 4, tiles 5 to 9 fail that
    // comparison and are erased.
    const UINT count = static_cast<UINT>(std::max(0, view->GetCameoCount()));
    ForEachConfig([&](UINT tile, CVcaConfig& config) {
        ISDKCameoInfo* cameo = m_pPlayer->GetCameo(tile);
        if (tile <= count && cameo && cameo->HasValidCamera())
            return;
        config.SetCameo(nullptr, false);
        config.SetDisplayMode(0);
        config.RefreshPlugin();
        Erase(tile);
    });
}

void CVcaManager::ActiveCameoChange(ISDKPlayer* player, const CameraId*)
{
    if (!player)
        return;
    if (ISDKCameoInfo* tile = player->GetActiveCameo())
        m_activeTile = static_cast<int>(tile->GetCameoNumber());
}

void CVcaManager::CameoAssignmentChanging(ISDKPlayer* player, int number, const CameraId*, const CameraId* next)
{
    const UINT tile = static_cast<UINT>(number);
    if (!player)
        return;
    // With a mode set and a valid camera to follow, the tile keeps its configuration, or gets an
    // empty one, and ViewTypeChanged connects it later. In mode 0 an existing one is erased even
    // if a valid camera follows; CameoVcaStateChanged can then create a new one.
    const bool keep = ValidCamera(next) && m_mode != 0;
    if (CVcaConfig* config = FindConfig(tile)) {
        config->SetCameo(nullptr, false);
        config->SetDisplayMode(0);
        config->RefreshPlugin();
        if (!keep)
            Erase(tile);
        return;
    }
    if (keep)
        Store(tile, std::make_unique<CVcaConfig>(tile));
}

void CVcaManager::ViewTypeChanged(ISDKPlayer* player, int number)
{
    const UINT tile = static_cast<UINT>(number);
    if (!player || m_mode == 0)
        return;
    ISDKCameoInfo* cameo = player->GetCameo(tile);
    CVcaConfig* config = FindConfig(tile);
    if (!cameo || !config)
        return;
    // View type 0 disconnects the configuration but keeps it in the map, so that a later change of
    // the view type finds it and connects it again.
    if (cameo->GetViewType() == 0) {
        config->RefreshPlugin();
        config->SetCameo(nullptr, false);
        config->SetDisplayMode(0);
    } else if (m_mode == 1) {
        OverlayAttach(*config, *cameo);
    } else {
        ConfigurationAttach(*config, *cameo);
    }
}

void CVcaManager::CameoVcaStateChanged(ISDKPlayer* player, int number)
{
    const UINT tile = static_cast<UINT>(number);
    // Works just while no mode is set; in modes 1 and 2 the set-up and assignment methods create
    // the configurations. The tile is connected as an overlay while m_mode stays 0, so the next
    // camera change erases it again. A tile that has a configuration is left as it is.
    if (!player || m_mode != 0 || !player->IsVcaOverlayAllowed() || FindConfig(tile))
        return;
    ISDKCameoInfo* cameo = player->GetCameo(tile);
    if (!cameo || !cameo->HasValidCamera() || cameo->GetVcaState() != 2)
        return;
    auto config = std::make_unique<CVcaConfig>(tile);
    OverlayAttach(*config, *cameo);
    Store(tile, std::move(config));
}

// ---- the configurations' events, passed on

void CVcaManager::OnPluginOperational(UINT tile)
{
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnPluginOperational(tile); });
}

void CVcaManager::OnVcaConfigOff(UINT tile)
{
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnVcaConfigOff(tile); });
}

void CVcaManager::OnPropertyPanelSizeChanged(UINT tile, int width, int height)
{
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnPropertyPanelSizeChanged(tile, width, height); });
}

void CVcaManager::OnSearchMethodsChanged(UINT tile)
{
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnSearchMethodsChanged(tile); });
}

void CVcaManager::OnTabNamesChanged(UINT tile)
{
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnTabNamesChanged(tile); });
}

void CVcaManager::OnPresetCompatibility(UINT tile, int preset, bool compatible)
{
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnPresetCompatibility(tile, preset, compatible); });
}

// The end of a request does not mean that a configuration was delivered: the cache also ends
// requests that were superseded or found nothing.
void CVcaManager::OnConfigDataRequestDone(UINT tile)
{
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnConfigDataRequestDone(tile); });
}

IVcaManager* CreateVcaManager()
{
    // The caller owns the object. Its constructor has already made it the current manager and
    // entered it among the player observers.
    return new CVcaManager;
}

} // namespace vca
