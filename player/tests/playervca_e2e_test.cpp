// The VCA manager attached to a player of the viewer's kind (index 1, twelve tiles) whose real
// tiles play a generated archive with metadata tracks: the manager follows the player's
// activation, tiles, layout and active tile through the player's events, and in configuration
// mode each tile's camera is searched for the configuration recorded at the playback time.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "cameotest.h"
#include "mediadb/devicemediadb.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/connpoint.h"
#include "platform/com/safearray.h"
#include "platform/ui/atlhost.h"
#include "player/cameowindow.h"
#include "player/playerwnd.h"
#include "qztgen.h"
#include "sdkvca/vcaconfigcache.h"
#include "sdkvca/vcamanager.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/vca.h"
#include "testsupport/guidriver.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "view/tnxview.h"

namespace {

constexpr int kFps = 5;
constexpr double kDuration = 32;
constexpr double kConfigEvery = 10;
constexpr int kFourTiles = 2, kOneTile = 1;
using cameotest::ArchiveSources;
using cameotest::kScheme;
using cameotest::kSecond;
const CRect kPlayerRect(10, 10, 350, 270);

using Environment = cameotest::ArchiveEnvironment;
constexpr ULONG kDefaultPlugin = 0x000F0001;
// The format of the generator's configurations, which is their processor.
constexpr ULONG kRecordedProcessor = 0x04000001;
constexpr int kAttachedState = 4;

// What the manager passes on of its tiles' configurations.
class ConfigEvents final : public ::IVcaConfigEvents {
public:
    std::vector<UINT> operational;
    std::map<int, bool> presets;
    void OnPluginOperational(UINT tile) override { operational.push_back(tile); }
    void OnVcaConfigOff(UINT) override {}
    void OnPropertyPanelSizeChanged(UINT, int, int) override {}
    void OnSearchMethodsChanged(UINT) override {}
    void OnTabNamesChanged(UINT) override {}
    void OnPresetCompatibility(UINT, int preset, bool compatible) override { presets[preset] = compatible; }
    void OnConfigDataRequestDone(UINT) override {}
};

CComPtr<TNX::IVcaConfigData> Take(IUnknown* unknown)
{
    CComPtr<IUnknown> held;
    held.Attach(unknown);
    CComPtr<TNX::IVcaConfigData> data;
    if (held)
        held->QueryInterface(&data.p);
    return data;
}

// The number of the generated configuration ("Configuration N", UTF-16 big-endian) the data
// carries; 0 for none.
int ConfigurationNumber(TNX::IVcaConfigData* data)
{
    SAFEARRAY* array = nullptr;
    if (!data || FAILED(data->get_Buffer(&array)) || !array)
        return 0;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(array, 1, &lo);
    SafeArrayGetUBound(array, 1, &hi);
    void* p = nullptr;
    SafeArrayAccessData(array, &p);
    const QByteArray bytes(static_cast<const char*>(p), hi - lo + 1);
    SafeArrayUnaccessData(array);
    SafeArrayDestroy(array);
    for (int n = 1; n < 10; ++n) {
        QByteArray wide;
        for (char c : QStringLiteral("Configuration %1").arg(n).toLatin1())
            wide.append('\0').append(c);
        if (bytes.contains(wide))
            return n;
    }
    return 0;
}

// What the tile's control tells the tile: an event on the control's _ICameoEvents point,
// delivered to the sinks advised there, as the control itself delivers it.
HRESULT FireControlEvent(IUnknown* control, DISPID id, LONG value)
{
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    CComPtr<IEnumConnections> connections;
    if (!control || FAILED(control->QueryInterface(&container.p)) ||
        FAILED(container->FindConnectionPoint(vt::uuidof<TNX::_ICameoEvents>(), &point.p)) ||
        FAILED(point->EnumConnections(&connections.p)))
        return E_FAIL;
    HRESULT result = S_FALSE;
    CONNECTDATA data;
    while (connections->Next(1, &data, nullptr) == S_OK) {
        CComPtr<IUnknown> sink;
        sink.Attach(data.pUnk);
        CComPtr<IDispatch> dispatch;
        if (FAILED(sink->QueryInterface(&dispatch.p)))
            continue;
        CComVariant arg(value);
        DISPPARAMS params{&arg, nullptr, 1, 0};
        result = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }
    return result;
}

class PlayerVca : public vt::testing::PluginArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        PluginArchiveSuite::SetUpTestSuite();
        qztgen::Options o = Archives().Options(QStringLiteral("vca.qzt"));
        o.tracks = 3;
        o.duration = kDuration;
        o.fps = kFps;
        o.gop = kFps;
        o.distinctGops = 2;
        o.vcaObjects = 1;
        o.vcaConfigEvery = kConfigEvery;
        Archives().Generate(o);
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }

    void SetUp() override
    {
        ASSERT_TRUE(Archives().Made());
        ASSERT_EQ(s_registered, S_OK);
        const QString path = Archives().Path(QStringLiteral("vca.qzt"));
        ASSERT_NO_FATAL_FAILURE(archive.Open(path, 3));
        database = archive.db.get();
        sources.database = database;
        start = database->GetTrackStart(1);
        environment.first = start;
        environment.last = database->GetTrackEnd(1);
        vca::GetVcaServices().cameraDatabase = [this](const CameraId&) -> ::ISDKMediaDatabase* { return database; };
        vca::GetVcaServices().cameraDevice = [](const CameraId&) -> ISDKDeviceProxy* { return nullptr; };

        // As the viewer does it: the manager exists before the player is switched active.
        manager.reset(dynamic_cast<vca::CVcaManager*>(vca::CreateVcaManager()));
        ASSERT_TRUE(manager);
        ASSERT_NO_FATAL_FAILURE(host.Open(environment, sources, kPlayerRect, true));

        // Tracks on tiles 1 and 3 of four; tile 2 shows track 2 only when a test gives it.
        CTNXView view(kFourTiles);
        view.SetCamera(1, Track(1));
        view.SetCamera(3, Track(3));
        player->SetView(&view, true);
        player->SetPlaybackTime(start + 15 * kSecond);
    }
    void TearDown() override
    {
        host.Close();
        if (manager)
            manager->SetMode(0);
        manager.reset();
        vca::ResetVcaServices();
        database = nullptr;
        archive.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    // The tile's configuration reports its plug-in operational (the SDK's state 4).
    bool WaitAttached(UINT tile) const
    {
        return vt::testing::PumpUntil(
            [&] { return manager->FindConfig(tile) && manager->FindConfig(tile)->GetState() == kAttachedState; }, 60);
    }
    CameraId Track(int t) const { return CameraId(database->GetUrl(), static_cast<ULONG>(t), CameraId::typeTrack, 0); }
    CTNXCameoWindow* Tile(int n) const { return dynamic_cast<CTNXCameoWindow*>(player->GetCameo(n)); }
    ISDKPlayer* AsSdk() const { return player; }
    std::vector<UINT> Configured() const
    {
        std::vector<UINT> tiles;
        for (UINT n = 1; n <= 12; ++n)
            if (manager->FindConfig(n))
                tiles.push_back(n);
        return tiles;
    }

    cameotest::OpenedArchive archive;
    ::ISDKMediaDatabase* database = nullptr;
    ArchiveSources sources;
    Environment environment;
    DATE start = 0;
    std::unique_ptr<vca::CVcaManager> manager;
    cameotest::HostedPlayer host;
    CTNXPlayerWnd*& player = host.player;
};

TEST_F(PlayerVca, ThePlayerAnswersWithItsIndexAndItsRealTiles)
{
    ASSERT_EQ(manager->GetPlayer(), AsSdk());
    EXPECT_EQ(AsSdk()->GetPlayerIndex(), 1);
    ISDKCameoInfo* third = AsSdk()->GetCameo(3u);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third, static_cast<ISDKCameoInfo*>(Tile(3)));
    EXPECT_EQ(third->GetCameoNumber(), 3u);
    EXPECT_EQ(third->GetCameraId(), Track(3));
    EXPECT_TRUE(third->HasValidCamera());
    EXPECT_EQ(third->GetVcaState(), 1);
    EXPECT_FALSE(AsSdk()->GetCameo(2u)->HasValidCamera());
    // Created, but outside the four-tile layout; and no tile 0.
    EXPECT_EQ(AsSdk()->GetCameo(5u), nullptr);
    EXPECT_EQ(AsSdk()->GetCameo(0u), nullptr);
    CComPtr<IUnknown> control;
    control.Attach(third->GetControl());
    CComPtr<TNX::ICameo> cameo;
    EXPECT_EQ(control->QueryInterface(&cameo.p), S_OK);
}

// The overlay switch of the player drives the manager: the tiles with a camera get a VCA
// configuration, which attaches the default plug-in through the tile control's VCA object; a
// click on a tile makes it the manager's active tile; a smaller layout takes the configurations
// beyond it away.
TEST_F(PlayerVca, TheOverlayFollowsTheTilesTheActiveTileAndTheLayout)
{
    player->ShowVcaOverlay(true);
    EXPECT_EQ(manager->GetMode(), 1);
    EXPECT_EQ(Configured(), (std::vector<UINT>{1, 3}));
    for (UINT tile : {1u, 3u}) {
        EXPECT_TRUE(WaitAttached(tile)) << tile;
        EXPECT_EQ(manager->FindConfig(tile)->GetViProcId(), kDefaultPlugin) << tile;
    }

    guitest::Click(AtlAxGetSite(Tile(3)->GetHostWindow()), QPoint(30, 30));
    ASSERT_TRUE(guitest::WaitFor([&] { return manager->GetActiveTile() == 3; }));
    EXPECT_EQ(AsSdk()->GetActiveCameo(), static_cast<ISDKCameoInfo*>(Tile(3)));

    // A new camera on tile 2 while the overlay is on: the tile joins.
    player->ActivateCameo(2);
    ASSERT_TRUE(player->AssignCamera(Track(2)));
    EXPECT_NE(manager->FindConfig(2), nullptr);

    player->SetDisplayMode(kOneTile, false);
    EXPECT_EQ(Configured(), (std::vector<UINT>{1}));

    player->ShowVcaOverlay(false);
    EXPECT_EQ(manager->GetMode(), 0);
    EXPECT_TRUE(Configured().empty());
}

// Without the overlay, a tile whose control reports recorded VCA gets the overlay of its own.
TEST_F(PlayerVca, ATileReportingRecordedVcaGetsItsOverlay)
{
    CComPtr<IUnknown> control;
    control.Attach(Tile(3)->GetControl());
    ASSERT_EQ(FireControlEvent(control, kCameoVcaStateChanged, 2), S_OK);
    EXPECT_EQ(Tile(3)->GetVcaState(), 2);
    EXPECT_EQ(Configured(), (std::vector<UINT>{3}));

    ASSERT_EQ(FireControlEvent(control, kCameoVcaStateChanged, 0), S_OK);
    EXPECT_EQ(Tile(3)->GetVcaState(), 1);
}

// Configuration mode: each tile's camera is searched in the archive for the configuration in
// force at the playback time (the generator changes it every 10 s: at 15 s the second).
TEST_F(PlayerVca, ConfigurationModeFindsTheConfigurationRecordedAtThePlaybackTime)
{
    guitest::Click(AtlAxGetSite(Tile(1)->GetHostWindow()), QPoint(30, 30));
    ASSERT_TRUE(guitest::WaitFor([&] { return manager->GetActiveTile() == 1; }));
    manager->SetMode(2);
    EXPECT_EQ(manager->GetMode(), 2);
    EXPECT_EQ(Configured(), (std::vector<UINT>{1, 3}));
    vca::CVcaConfigDataCache* cache = manager->GetCache();
    ASSERT_NE(cache, nullptr);
    vca::CVcaConfigCameraInfo* infos[] = {cache->FindCamera(Track(1)), cache->FindCamera(Track(3))};
    ASSERT_NE(infos[0], nullptr);
    ASSERT_NE(infos[1], nullptr);
    // Both cameras are in one archive, whose searches run one after the other.
    ASSERT_TRUE(vt::testing::PumpUntil(
        [&] { return infos[0]->HasFound() && infos[1]->HasFound() && cache->GetPendingRequestCount() == 0; }, 60));
    for (int track : {1, 3}) {
        vca::CVcaConfigCameraInfo* info = cache->FindCamera(Track(track));
        bool pending = false;
        TNX::IVcaConfigData* data = info->GetConfigAt(player->GetPlaybackTime(), pending, false);
        EXPECT_FALSE(pending) << track;
        EXPECT_EQ(ConfigurationNumber(data), 2) << track;
    }
    // The overlay switch leaves a configuration in progress alone.
    player->ShowVcaOverlay(false);
    EXPECT_EQ(manager->GetMode(), 2);
}

// Configuration mode through the tiles' own controls: each tile's VCA object attaches the
// processor of the configuration recorded with its camera at the playback time and holds that
// configuration; a preset stored from it is handed back to the control when applied.
TEST_F(PlayerVca, ConfigurationModeAttachesTheRecordedConfigurationToEachTile)
{
    ConfigEvents events;
    manager->AttachObserver(&events);
    const auto detach = qScopeGuard([&] { manager->DetachObserver(&events); });
    guitest::Click(AtlAxGetSite(Tile(1)->GetHostWindow()), QPoint(30, 30));
    ASSERT_TRUE(guitest::WaitFor([&] { return manager->GetActiveTile() == 1; }));
    manager->SetMode(2);
    for (UINT tile : {1u, 3u}) {
        ASSERT_TRUE(WaitAttached(tile)) << tile;
        EXPECT_EQ(manager->FindConfig(tile)->GetViProcId(), kRecordedProcessor) << tile;
        CComPtr<TNX::IVcaConfigData> data = Take(manager->FindConfig(tile)->GetVcaConfigData());
        EXPECT_EQ(ConfigurationNumber(data), 2) << tile;
    }
    EXPECT_EQ(std::set<UINT>(events.operational.begin(), events.operational.end()), (std::set<UINT>{1, 3}));
    EXPECT_EQ(manager->GetViProcId(), kRecordedProcessor);

    // The active tile's configuration as a preset, and back after the tile was given another.
    ::IVcaPresets* presets = manager->GetPresets();
    ASSERT_TRUE(presets->StorePreset(0, QStringLiteral("Second")));
    QString name;
    ULONG id = 0;
    ASSERT_TRUE(presets->GetPreset(0, name, id));
    EXPECT_EQ(name, QStringLiteral("Second"));
    EXPECT_EQ(id, kRecordedProcessor);

    CComPtr<TNX::IVcaConfigData> bare;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_VcaConfigData, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IVcaConfigData>(),
                               reinterpret_cast<void**>(&bare.p)),
              S_OK);
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 4);
    std::uint8_t* p = nullptr;
    SafeArrayAccessData(bytes, reinterpret_cast<void**>(&p));
    p[0] = 0x04, p[1] = 0x00, p[2] = 0x00, p[3] = 0x01;
    SafeArrayUnaccessData(bytes);
    ASSERT_EQ(bare->put_Buffer(bytes), S_OK);
    SafeArrayDestroy(bytes);
    manager->SetVcaConfigData(bare);
    EXPECT_EQ(ConfigurationNumber(Take(manager->GetVcaConfigData())), 0);

    events.presets.clear();
    ASSERT_TRUE(presets->ApplyPreset(0));
    EXPECT_EQ(ConfigurationNumber(Take(manager->GetVcaConfigData())), 2);
    EXPECT_EQ(events.presets, (std::map<int, bool>{{0, true}}));
    EXPECT_EQ(manager->FindConfig(1)->GetState(), kAttachedState);
}

// The player switched inactive, or destroyed while shown, lets the manager go.
TEST_F(PlayerVca, DeactivationAndDestructionDetachTheManager)
{
    player->ShowVcaOverlay(true);
    player->SetVideoVisible(false);
    EXPECT_EQ(manager->GetPlayer(), nullptr);
    EXPECT_EQ(manager->GetMode(), 0);
    player->SetVideoVisible(true);
    ASSERT_EQ(manager->GetPlayer(), AsSdk());

    player->Destroy();
    player = nullptr;
    EXPECT_EQ(manager->GetPlayer(), nullptr);
}

} // namespace
