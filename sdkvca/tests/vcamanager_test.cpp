// The VCA manager over a scripted player: modes and their set-up, the player's events, attaching
// to and detaching from players, the active tile's operations, and preset files with their byte
// layout and hostile lengths.
#include <gtest/gtest.h>

#include <QFile>

#include "platform/com/activation.h"
#include "sdkvca/vcamanager.h"
#include "tarnix/classes.h"
#include "testsupport/files.h"
#include "testsupport/pump.h"
#include "vca_fakes.h"

using namespace vcafakes;
using vca::CVcaConfig;
using vca::CVcaManager;

namespace {

const CameraId kCam1(u"file:///x/a.qzt", 1, CameraId::typeTrack, 0);
const CameraId kCam3(u"file:///x/a.qzt", 3, CameraId::typeTrack, 0);

class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        vca::VcaServices& s = vca::GetVcaServices();
        s = {};
        manager = std::make_unique<CVcaManager>();
        player.AddTile(1, kCam1);
        player.AddTile(2, CameraId());
        player.AddTile(3, kCam3);
        // This tile has a camera number but no device text. Like tile 2 it counts as having no
        // camera, so the tests expect configurations for tiles 1 and 3 only.
        player.AddTile(4, CameraId(u"", 4, CameraId::typeTrack, 0));
        // The manager learns of players through the static observers, so it has to exist before
        // the player is announced. The other way round it would miss the event and stay without a
        // player.
        FirePlayerActivated(&player);
    }
    void TearDown() override
    {
        manager.reset();
        vca::ResetVcaServices();
    }
    std::vector<UINT> Tiles() const
    {
        std::vector<UINT> out;
        for (UINT t = 1; t <= 4; ++t)
            if (manager->FindConfig(t))
                out.push_back(t);
        return out;
    }
    // Overlay on, tile 1 active and its plug-in operational.
    void OperationalTile1(CComPtr<FakeConfigData> shown = nullptr)
    {
        // The configuration is put into the object before the mode is set, so it is there whenever
        // the tile first reads it.
        player.Tile(1).Vca().current = shown;
        // The plug-in takes configurations of its own processor.
        player.Tile(1).Vca().options[QStringLiteral("canConvertFrom")] = QStringLiteral("0x000F0001|0x00120010");
        manager->SetMode(1);
        manager->ActiveCameoChange(&player, nullptr);
        // The fake reports nothing by itself. Both reports are needed, in this order, before the
        // tile counts as operational and presets can be stored from it.
        player.Tile(1).Vca().Fire(TNX::vcsInitialized);
        player.Tile(1).Vca().Fire(TNX::vcsAttached);
        ASSERT_EQ(manager->FindConfig(1)->GetState(), CVcaConfig::kAttached);
    }

    FakePlayer player{1, 2}; // a view of four tiles
    std::unique_ptr<CVcaManager> manager;
};

TEST_F(Manager, IsTheCurrentOneAndAttachesToTheMainPlayer)
{
    EXPECT_EQ(CurrentVcaManager(), manager.get());
    EXPECT_EQ(manager->GetPlayer(), &player);
    ASSERT_EQ(player.observers.size(), 1u);
    // The address is taken as the interface the observer list holds, and before the manager goes.
    // Afterwards it is only compared, never followed.
    ISDKPlayerStaticEvents* raw = manager.get();
    EXPECT_TRUE(PlayerStaticObservers().contains(raw));
    manager.reset();
    EXPECT_EQ(CurrentVcaManager(), nullptr);
    EXPECT_TRUE(player.observers.empty());
    EXPECT_FALSE(PlayerStaticObservers().contains(raw));
}

TEST_F(Manager, OverlayGivesTilesWithCamerasTheDefaultPlugin)
{
    manager->SetMode(1);
    EXPECT_EQ(manager->GetMode(), 1);
    EXPECT_EQ(Tiles(), (std::vector<UINT>{1, 3}));
    for (UINT t : {1u, 3u}) {
        EXPECT_EQ(player.Tile(t).Vca().calls, QStringList{QStringLiteral("Initialize")});
        // The default plug-in is requested along with the mode, but attached only after this
        // report. It is therefore the second call, after Initialize.
        player.Tile(t).Vca().Fire(TNX::vcsInitialized);
        EXPECT_EQ(player.Tile(t).Vca().calls.value(1), QStringLiteral("AttachPlugin(f0001,0,2)"));
    }
    EXPECT_TRUE(player.Tile(2).Vca().calls.isEmpty());
}

struct ModeCase {
    const char* name;
    std::vector<int> modes;
    bool attached;
    int mode;
    std::size_t configs;
};
class Modes : public Manager, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, EndWhereTheyShould)
{
    // Switching the player off first leaves the manager without one. Setting a mode then has no
    // effect: it stays 0 and no tile gets a configuration.
    if (!GetParam().attached)
        FirePlayerDeactivated(&player);
    for (int m : GetParam().modes)
        manager->SetMode(m);
    EXPECT_EQ(manager->GetMode(), GetParam().mode);
    EXPECT_EQ(Tiles().size(), GetParam().configs);
}
// Repeating a mode does not add configurations: tiles 1 and 3 keep one each. A value other than 0
// and 1 ends as mode 2, as the 5 shows.
INSTANTIATE_TEST_SUITE_P(Sequences, Modes,
                         ::testing::Values(ModeCase{"OverlayTwice", {1, 1}, true, 1, 2},
                                           ModeCase{"OverlayThenConfiguration", {1, 2}, true, 2, 2},
                                           ModeCase{"AnyOtherValueConfigures", {5}, true, 2, 2},
                                           ModeCase{"Off", {1, 0}, true, 0, 0},
                                           ModeCase{"WithoutAPlayer", {1}, false, 0, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Manager, OverlayToConfigurationTearsDownFirst)
{
    manager->SetMode(1);
    FakeVcaConfig& vca = player.Tile(1).Vca();
    vca.Take();
    // Changing between the two modes does not carry configurations over. The old one must release
    // the object before the new one initialises it, since both use the same SDK object of the
    // tile.
    manager->SetMode(2);
    // The overlay's object was left (uninitialised), and a new configuration initialises it.
    EXPECT_EQ(vca.calls, (QStringList{QStringLiteral("Uninitialize"), QStringLiteral("Initialize")}));
    EXPECT_NE(manager->GetCache(), nullptr);
    EXPECT_NE(manager->GetCache()->FindCamera(kCam1), nullptr);
}

TEST_F(Manager, ALayoutOfOneTileDropsTheOthers)
{
    manager->SetMode(1);
    // The player has its new layout before the event is sent, so the view and the event's value
    // agree.
    player.view = std::make_unique<CTNXView>(1);
    manager->DisplayModeChange(&player, 1);
    EXPECT_EQ(Tiles(), std::vector<UINT>{1});
    // The view still has one tile here, so it is the event's 0 that empties the tiles. The mode
    // itself is not switched off by it.
    manager->DisplayModeChange(&player, 0);
    EXPECT_TRUE(Tiles().empty());
    EXPECT_EQ(manager->GetMode(), 1);
}

TEST_F(Manager, AnAssignmentKeepsOrDropsTheTilesConfiguration)
{
    manager->SetMode(1);
    const CameraId none;
    // The event carries the old and the new camera. Going from one camera to another keeps the
    // configuration, and going to none drops it.
    manager->CameoAssignmentChanging(&player, 1, &kCam1, &kCam3);
    EXPECT_NE(manager->FindConfig(1), nullptr);
    manager->CameoAssignmentChanging(&player, 1, &kCam3, &none);
    EXPECT_EQ(manager->FindConfig(1), nullptr);
    // The fake player's tile 2 still has no camera at this point. The configuration is made from
    // the event's new camera, not from what the tile shows.
    manager->CameoAssignmentChanging(&player, 2, &none, &kCam1);
    EXPECT_NE(manager->FindConfig(2), nullptr);
}

TEST_F(Manager, RecordedVcaOnATileStartsItsOverlayWhileOff)
{
    player.Tile(3).vcaState = 2;
    // Tile 1's state was not changed, so the same event for it starts nothing. The mode is off
    // throughout: the overlay of tile 3 comes from its state alone.
    manager->CameoVcaStateChanged(&player, 1);
    EXPECT_EQ(manager->FindConfig(1), nullptr);
    manager->CameoVcaStateChanged(&player, 3);
    ASSERT_NE(manager->FindConfig(3), nullptr);
    EXPECT_EQ(player.Tile(3).Vca().calls, QStringList{QStringLiteral("Initialize")});
    // The player's permission decides as well. Tile 1 now has the same state that started tile 3,
    // and still gets no configuration.
    player.overlayAllowed = false;
    player.Tile(1).vcaState = 2;
    manager->CameoVcaStateChanged(&player, 1);
    EXPECT_EQ(manager->FindConfig(1), nullptr);
}

// No mode was set, so there is no configuration to ask. Each question has its own empty answer,
// and storing a preset reports failure.
TEST_F(Manager, WithoutAnActiveTileConfigurationTheAnswersAreEmpty)
{
    EXPECT_EQ(manager->GetVcaConfigData(), nullptr);
    EXPECT_TRUE(manager->GetSearchMethodName().isEmpty());
    EXPECT_EQ(manager->GetViProcId(), 0u);
    EXPECT_TRUE(manager->GetTabNames().isEmpty());
    EXPECT_FALSE(manager->StorePreset(0, QStringLiteral("x")));
}

TEST_F(Manager, OnlyTheAttachedPlayerSwitchedOffDetaches)
{
    manager->SetMode(1);
    FakePlayer other(0);
    // This player was never the manager's. The manager has to compare it with its own before
    // detaching, or any player going off would end the mode.
    FirePlayerDeactivated(&other);
    EXPECT_EQ(manager->GetPlayer(), &player);
    EXPECT_EQ(manager->GetMode(), 1);
    FirePlayerDeactivated(&player);
    EXPECT_EQ(manager->GetPlayer(), nullptr);
    EXPECT_EQ(manager->GetMode(), 0);
    EXPECT_TRUE(player.observers.empty());
}

TEST_F(Manager, AnotherPlayerSwitchedOnTakesItOverAndModeGoesOff)
{
    manager->SetMode(1);
    FakePlayer second(0);
    // Taking over a player first leaves the old one: its observer is removed and its tiles'
    // configurations go, so the mode starts again from 0.
    FirePlayerActivated(&second);
    EXPECT_EQ(manager->GetPlayer(), &second);
    EXPECT_EQ(manager->GetMode(), 0);
    EXPECT_TRUE(Tiles().empty());
    EXPECT_TRUE(player.observers.empty());
    ASSERT_EQ(second.observers.size(), 1u);
    // A player made with 3 is not taken up, unlike those made with 0 and 1, and the manager keeps
    // the one it has.
    FakePlayer wall(3);
    FirePlayerActivated(&wall);
    EXPECT_EQ(manager->GetPlayer(), &second);
    // This player is local to the test, while the manager lives until TearDown. Detaching here
    // keeps the manager from holding a pointer to a destroyed player.
    FirePlayerDeactivated(&second);
}

// ---- presets

class Presets : public Manager {
protected:
    void SetUp() override
    {
        Manager::SetUp();
        // Presets are files on disk and stay between tests and runs. Without this, a file left
        // from before would answer where a test expects none.
        QFile::remove(vca::CVcaPresets::FileName(2));
    }
    // Reading a preset needs a new configuration object, created by its class id. QueryInterface
    // adds the caller's reference before the local one is released. If the interface is not
    // supported, the object is freed and the error returned.
    vt::ClassRegistration registration{TNX::CLSID_VcaConfigData, [](REFIID riid, void** ppv) {
                                           CComPtr<FakeConfigData> d = MakeData(0);
                                           return d->QueryInterface(riid, ppv);
                                       }};
};

// The id comes first, in little-endian order: 0x00120010 is stored as 10 00 12 00. With the five
// letters after it, that makes 9 bytes.
QByteArray ConfigBytes(quint32 id)
{
    QByteArray b(4, '\0');
    qToLittleEndian(id, b.data());
    return b + QByteArray("zones");
}

TEST_F(Presets, AStoredPresetHasItsLayoutAndReadsBack)
{
    OperationalTile1(MakeData(0x00120010, ConfigBytes(0x00120010)));
    ASSERT_TRUE(manager->StorePreset(2, QStringLiteral("Entrance")));
    const QString path = vca::CVcaPresets::FileName(2);
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Orvane/VCA presets/preset2")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file is two records, each with a 4-byte type, a 4-byte length and its data. The name is
    // type 0: "Entrance" has 8 characters of 2 bytes, so its length is 16 and it has no
    // terminator. The configuration is type 1 with 9 bytes. Its header starts at 8 + 16 = 24 and
    // its data at 32, 41 bytes in all.
    ASSERT_EQ(bytes.size(), 8 + 16 + 8 + 9);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData()), 0u);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 4), 16u);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 8), 8), u"Entrance");
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 24), 1u);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 28), 9u);
    EXPECT_EQ(bytes.mid(32), ConfigBytes(0x00120010));

    QString name;
    ULONG id = 0;
    ASSERT_TRUE(manager->GetPreset(2, name, id));
    EXPECT_EQ(name, QStringLiteral("Entrance"));
    // The object created for reading starts with id 0. The id returned here can come only from the
    // first bytes of the stored configuration.
    EXPECT_EQ(id, 0x00120010u);
}

TEST_F(Presets, AConfigurationWithoutBytesIsNotStored)
{
    OperationalTile1(MakeData(0x00120010));
    // The configuration has an id but no bytes. Storing has to fail before the file is created,
    // because a file without a configuration would still exist as a preset.
    EXPECT_FALSE(manager->StorePreset(2, QStringLiteral("Empty")));
    EXPECT_FALSE(QFile::exists(vca::CVcaPresets::FileName(2)));
}

TEST_F(Presets, AMissingPresetAppliesNothing)
{
    // The tile is fully operational, so the failure can come only from the missing file and not
    // from a tile that could take nothing.
    OperationalTile1();
    player.Tile(1).Vca().Take();
    EXPECT_FALSE(manager->ApplyPreset(2));
    EXPECT_TRUE(player.Tile(1).Vca().calls.isEmpty());
}

TEST_F(Presets, AnAppliedPresetGoesToTheActiveTile)
{
    // The stored id is that of the attached default processor. With another one the plug-in would
    // have to be detached and attached again before the configuration could be put.
    OperationalTile1(MakeData(0x000F0001, ConfigBytes(0x000F0001)));
    ASSERT_TRUE(manager->StorePreset(2, QStringLiteral("Same")));
    player.Tile(1).Vca().Take();
    ASSERT_TRUE(manager->ApplyPreset(2));
    // Same processor: the stored configuration is put at once.
    EXPECT_EQ(player.Tile(1).Vca().calls, QStringList{QStringLiteral("put_Configuration(f0001)")});
}

struct HostileCase {
    const char* name;
    QByteArray bytes;
};
class HostilePresets : public Presets, public ::testing::WithParamInterface<HostileCase> {};

// Builds the type and length fields of a preset record by hand, in the same byte order as a stored
// file.
QByteArray U32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

TEST_P(HostilePresets, ReadAsMissing)
{
    const QString path = vca::CVcaPresets::FileName(2);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().bytes);
    file.close();
    // Both outputs start with recognisable values. A failed read must leave the caller's name as
    // it was and not half filled.
    QString name = QStringLiteral("unchanged");
    ULONG id = 7;
    EXPECT_FALSE(manager->GetPreset(2, name, id));
    EXPECT_EQ(name, QStringLiteral("unchanged"));
    EXPECT_FALSE(manager->ApplyPreset(2));
}
// Each file ends before its lengths are satisfied or before a configuration comes. 0xFFFFFFF0
// would be -16 as a signed number, so it must be refused both as too long and as negative. The
// record announcing 100 bytes has 3. The cut header has 2 of its 4 length bytes, and its size is
// passed explicitly because the zero byte would otherwise end the text.
INSTANTIATE_TEST_SUITE_P(
    Files, HostilePresets,
    ::testing::Values(HostileCase{"Empty", {}}, HostileCase{"NameBeyondTheEnd", U32(0) + U32(0xFFFFFFF0) + "ab"},
                      HostileCase{"NoConfigurationRecord", U32(0) + U32(2) + "ab"},
                      HostileCase{"ConfigurationBeyondTheEnd", U32(0) + U32(2) + "ab" + U32(1) + U32(100) + "xyz"},
                      HostileCase{"HeaderCut", U32(0) + QByteArray("\x02\x00", 2)}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace

namespace {

class ConfigurationMode : public Manager {
protected:
    void SetUp() override
    {
        // The base set-up clears the services, so it has to run before the database hook is set.
        // The mode is set last, because that is when the tiles ask for their configurations and
        // need the hook, the time and the active tile.
        Manager::SetUp();
        db.first = 45000.0;
        db.last = 45001.0;
        vca::GetVcaServices().cameraDatabase = [this](const CameraId&) -> ::ISDKMediaDatabase* { return &db; };
        player.time = 45000.5;
        player.active = 1;
        manager->ActiveCameoChange(&player, nullptr);
        manager->SetMode(2);
    }
    // This member is destroyed before the base class's own, the manager among them. That works
    // because the base TearDown has released the manager, with its cache and searches, before any
    // member goes.
    FakeDatabase db;
};

TEST_F(ConfigurationMode, EachTileIsGivenItsOwnCamerasConfiguration)
{
    // Both tiles' requests wait, each for its own camera's search.
    ASSERT_EQ(manager->GetCache()->GetPendingRequestCount(), 2u);
    // The cameras share the database, which runs one configuration search at a time: tile 1's
    // camera first (a search of type 9 and one of type 6), then, once it ended, tile 3's.
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return db.searches.size() >= 2; }, 10));
    // The loop above may stop as soon as the second search appears. Handling what is still queued
    // gives tile 3's search the chance to start too early, so the count of 2 shows that it really
    // waits.
    vt::testing::PumpPending();
    ASSERT_EQ(db.searches.size(), 2u);
    // Tile 3's camera asked while tile 1's searched: it did not cancel that search.
    EXPECT_EQ(db.cancels, 0);
    db.Finish(false);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return db.searches.size() >= 4; }, 10));
    // The running search is now that of tile 3's camera. The result spans 0.1 days on each side of
    // the player's time, 45000.5, so it covers the moment asked for.
    db.Report(45000.4, 45000.6, MakeData(0x00120010));
    player.Tile(1).Vca().Fire(TNX::vcsInitialized);
    player.Tile(3).Vca().Fire(TNX::vcsInitialized);
    EXPECT_TRUE(player.Tile(3).Vca().calls.contains(QStringLiteral("AttachPlugin(120010,0,2)")));
    // Tile 1's search found nothing. In this mode no default plug-in stands in for it, so its
    // object is initialised and nothing is attached.
    EXPECT_FALSE(player.Tile(1).Vca().calls.join(u' ').contains(QStringLiteral("AttachPlugin")));
}

TEST_F(ConfigurationMode, ATileThatGoesTakesItsWaitingRequestAlong)
{
    ASSERT_EQ(manager->GetCache()->GetPendingRequestCount(), 2u);
    const CameraId none;
    // A waiting request points back to the tile's configuration, so it has to be withdrawn before
    // that configuration is freed. The count goes from 2 to 1.
    manager->CameoAssignmentChanging(&player, 3, &kCam3, &none);
    ASSERT_EQ(manager->FindConfig(3), nullptr);
    // The search's end reaches no freed tile; tile 1 keeps waiting.
    EXPECT_EQ(manager->GetCache()->GetPendingRequestCount(), 1u);
}

} // namespace
