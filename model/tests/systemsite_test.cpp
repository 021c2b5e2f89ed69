/*
 * Checks how sites behave inside a system: activation, device membership, announcement, child
 * devices and item numbering. A recording observer and a recording device manager turn the calls
 * they receive into lists of text, and the tests compare whole lists, so the order of calls counts
 * as much as the calls. The fixture owns the manager and installs it once the system is set up.
 * Sites come from the system by key, except where a test has to see them destroyed.
 */
#include <gtest/gtest.h>

#include "model/systemsite.h"
#include "system_fixture.h"

namespace model_test {
namespace {

struct SiteLog : ISiteEvents {
    // The log is registered for exactly its own lifetime, so a test has to declare it before the
    // sites whose calls it should record.
    SiteLog() { AttachSiteObserver(this); }
    ~SiteLog() override { DetachSiteObserver(this); }
    void OnSiteActivated(ISite* site) override { calls << u"+"_s + site->GetName(); }
    void OnSiteDeactivated(ISite* site) override { calls << u"-"_s + site->GetName(); }
    void OnSiteAnnounced(ISite* site, int value) override
    {
        calls << u"!"_s + site->GetName() + QString::number(value);
    }
    void OnSiteRemoved(ISite* site) override { calls << u"x"_s + site->GetName(); }
    QStringList calls;
};

struct Manager : ISiteDeviceManager {
    bool ConnectRecordingManager(const QString& path) override
    {
        log << u"sorv "_s + path;
        return true;
    }
    void ConnectSiteDevices(ISite* site) override { log << u"connect "_s + site->GetName(); }
    void ReleaseSiteDevices(ISite* site) override { log << u"release "_s + site->GetName(); }
    void DropSiteDevices(ISite* site) override { log << u"drop "_s + site->GetName(); }
    void ConnectDevices(ISite*, ISite*) override {}
    // A path without an entry reads as 0; asking count() first keeps operator[] from inserting
    // one.
    int ConnectionState(const QString& path) override { return states.count(path) ? states[path] : 0; }
    void ConnectChildDevices(const std::vector<IDevice*>& devices) override
    {
        QStringList keys;
        for (IDevice* device : devices)
            keys << device->GetKey();
        log << u"children "_s + keys.join(u',');
    }
    QStringList log;
    std::map<QString, int> states;
};

class SiteTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        SetSiteDeviceManager(&manager_);
    }
    void TearDown() override
    {
        // The system goes first, while the manager is still installed, because sites may call it
        // until they are gone.
        SystemTest::TearDown();
        SetSiteDeviceManager(nullptr);
    }
    CSystemSite* Site(const char* key)
    {
        return static_cast<CSystemSite*>(System().GetOrCreateSite(QString::fromUtf8(key), false));
    }
    Manager manager_;
};

TEST_F(SiteTest, ActivatingASecondSiteDeactivatesTheFirstBeforeItsOwnActivation)
{
    SiteLog log;
    CSystemSite* north = Site("north");
    CSystemSite* south = Site("south");
    south->AddDevice(Add("vorpp://m", "", "", 248));
    south->AddDevice(Add("vorpp://cam"));
    north->Activate();
    south->ActivateWithMode();
    // North reports its end before south reports its start, so listeners do not see two active
    // sites at once.
    EXPECT_EQ(log.calls, (QStringList{u"+north"_s, u"-north"_s, u"+south"_s}));
    // Of south's two devices only the one added with 248 is passed to ConnectRecordingManager, and
    // that happens before the site's devices are connected.
    EXPECT_EQ(manager_.log,
              (QStringList{u"connect north"_s, u"release north"_s, u"sorv vorpp://m"_s, u"connect south"_s}));
    EXPECT_FALSE(north->IsActive());
    EXPECT_TRUE(south->IsActive());
    EXPECT_TRUE(south->GetActiveMode());
    EXPECT_TRUE(south->IsActiveAndSettled());
    // Until here both paths had state 0, which counts as settled; one device in state 3 is enough
    // to unsettle the site.
    manager_.states[u"vorpp://cam"_s] = 3;
    EXPECT_FALSE(south->IsActiveAndSettled());
    south->Deactivate();
    EXPECT_EQ(GetActiveSite(), nullptr);
    EXPECT_EQ(System().GetDeviceCount(), 2) << "without start option 1 the devices stay";
}

TEST_F(SiteTest, DeactivatingWithStartOption1TakesTheSiteDevicesOutOfTheSystem)
{
    // The argument is a mask: 2 is 1 << 1, the bit for option 1.
    System().GetApplication()->SetStartOptions(2);
    CSystemSite* site = Site("s");
    site->AddDevice(Add("vorpp://a"));
    site->AddDevice(Add("vorpp://b"));
    Add("vorpp://other");
    site->Activate();
    site->Deactivate();
    EXPECT_EQ(site->GetDeviceCount(), 0);
    EXPECT_EQ(System().GetDeviceCount(), 1);
    EXPECT_NE(System().FindDevice(u"vorpp://other"_s), nullptr);
}

TEST_F(SiteTest, IterationAndTheSpecialDeviceFlagFollowTheDevices)
{
    CSystemSite* site = Site("s");
    EXPECT_EQ(site->GetFirstDevice(), nullptr);
    // Asking again past the end, here on an empty site, keeps giving null instead of starting
    // over.
    EXPECT_EQ(site->GetNextDevice(), nullptr);
    EXPECT_EQ(site->GetNextDevice(), nullptr);
    IDevice* special = Add("vorpp://sp", "", "", 784);
    IDevice* plain = Add("vorpp://pl");
    site->AddDevice(special);
    site->AddDevice(plain);
    EXPECT_EQ(special->GetSite(), site);
    EXPECT_TRUE(site->HasSpecialDevice());
    EXPECT_EQ(site->GetFirstDevice(), special);
    EXPECT_EQ(site->GetNextDevice(), plain);
    EXPECT_EQ(site->GetNextDevice(), nullptr);
    site->RemoveDevice(special->GetKey());
    EXPECT_FALSE(site->HasSpecialDevice());
    EXPECT_FALSE(site->HasDevice(special->GetKey()));
    EXPECT_TRUE(site->HasDevice(plain->GetKey()));
}

TEST_F(SiteTest, OnlyAnAnnouncedSiteTellsOfItsRemoval)
{
    SiteLog log;
    {
        // These sites are locals so that the end of the block destroys them, told before quiet.
        // Quiet was not announced and therefore leaves no "x" entry.
        CSystemSite quiet(u"quiet"_s, false, &System());
        CSystemSite told(u"told"_s, true, &System());
        told.Announce(3);
        EXPECT_TRUE(told.IsAnnounced());
        EXPECT_TRUE(told.GetConstructionFlag());
    }
    EXPECT_EQ(log.calls, (QStringList{u"!told3"_s, u"xtold"_s}));
}

TEST_F(SiteTest, AManagersChildDevicesOfTheSiteAreHandedToTheDeviceManager)
{
    CSystemSite* north = Site("North");
    IDevice* sorv = Add("vorpp://sorv", "s", "", 248);
    IDevice* managed = Add("vorpp://managed");
    managed->SetManagingDevice(sorv->GetKey());
    IDevice* stream = Add("vorpp://stream");
    stream->SetParent(sorv);
    IDevice* plain = Add("vorpp://plain");
    // Away has the same manager as managed but belongs to South, so it must be missing from the
    // list. Managed qualifies by its managing key, stream by its parent, and plain by neither.
    IDevice* away = Add("vorpp://away");
    away->SetManagingDevice(sorv->GetKey());
    for (IDevice* device : {sorv, managed, stream, plain})
        north->AddDevice(device);
    Site("South")->AddDevice(away);
    north->ConnectChildDevices(sorv);
    EXPECT_EQ(manager_.log, QStringList{u"children vorpp://managed,vorpp://stream"_s});
    stream->SetParent(nullptr);
}

TEST_F(SiteTest, TheKeyboardSiteNumbersEachKindOfItemOnItsOwn)
{
    ISite* site = System().GetOrCreateSite(u"Keys"_s, false);
    ASSERT_NE(dynamic_cast<CKpdSystemSite*>(site), nullptr) << "the root makes keyboard sites";
    // Kinds 0 to 3 count separately from 1, so kind 2 goes on to 3 after the others were asked. A
    // kind outside that range gets 0, which is no valid number.
    EXPECT_EQ(site->GetNextItemNumber(2), 1);
    EXPECT_EQ(site->GetNextItemNumber(2), 2);
    EXPECT_EQ(site->GetNextItemNumber(0), 1);
    EXPECT_EQ(site->GetNextItemNumber(3), 1);
    EXPECT_EQ(site->GetNextItemNumber(2), 3);
    EXPECT_EQ(site->GetNextItemNumber(4), 0) << "four counters";
    EXPECT_EQ(site->GetNextItemNumber(-1), 0);
}

} // namespace
} // namespace model_test
