// The system root: device indexes, users and log-on, sites, saving and shutting down.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "model/user.h"
#include "model/userprofile.h"
#include "system_fixture.h"

namespace {
using namespace model_test;

// A model of what each lookup must answer, kept by brute force over the live devices.
struct Shadow {
    struct Entry {
        QString key, identifier, mac, authority, host;
        IDevice* device;
    };
    std::vector<Entry> live; // in the order added

    IDevice* FirstWith(QString Entry::*field, const QString& text) const
    {
        for (const Entry& e : live)
            if (e.*field == text)
                return e.device;
        return nullptr;
    }
};

TEST_F(SystemTest, EveryLookupAgreesWithABruteForceSearchAfterAnyAddsAndRemoves)
{
    // Few distinct texts, so that devices often share a MAC, host, authority or identifier.
    const char* hosts[] = {"cam-a", "cam-b", "10.0.0.7"};
    const char* ports[] = {"", ":80", ":8080"};
    const char* macs[] = {"00:11:22:33:44:55", "00:11:22:33:44:66", ""};
    const char* ids[] = {"", "id-1", "id-2"};
    const char* schemes[] = {"http", "quarm"};
    std::mt19937 random(20240611);
    Shadow shadow;
    for (int step = 0; step < 600; ++step) {
        const bool remove = !shadow.live.empty() && random() % 3 == 0;
        if (remove) {
            const std::size_t i = random() % shadow.live.size();
            const QString key = shadow.live[i].key;
            shadow.live.erase(shadow.live.begin() + static_cast<std::ptrdiff_t>(i));
            System().RemoveDevice(key, 0, true);
        } else {
            const QString authority = QString::fromUtf8(hosts[random() % 3]) + QString::fromUtf8(ports[random() % 3]);
            const QString url = QString::fromUtf8(schemes[random() % 2]) + QStringLiteral("://") + authority;
            const QString mac = QString::fromUtf8(macs[random() % 3]);
            const QString id = QString::fromUtf8(ids[random() % 3]);
            const QString key = CUri(url).GetBaseUrl();
            const bool known = std::any_of(shadow.live.begin(), shadow.live.end(),
                                           [&](const Shadow::Entry& e) { return e.key == key; });
            IDevice* device = System().AddDevice(CUri(url), id, QStringLiteral("n"), mac, 5);
            if (known) {
                // The known device comes back unchanged.
                ASSERT_EQ(device, System().FindDevice(key));
            } else {
                const QString host = authority.contains(u':') ? authority.left(authority.lastIndexOf(u':')) : authority;
                shadow.live.push_back({key, id, mac, authority, host, device});
            }
        }
        ASSERT_EQ(System().GetDeviceCount(), static_cast<int>(shadow.live.size())) << "step " << step;
        for (const char* h : hosts) {
            const QString host = QString::fromUtf8(h);
            ASSERT_EQ(System().FindDeviceByHost(host), shadow.FirstWith(&Shadow::Entry::host, host)) << step;
            for (const char* p : ports) {
                const QString authority = host + QString::fromUtf8(p);
                ASSERT_EQ(System().FindDeviceByAuthority(authority),
                          shadow.FirstWith(&Shadow::Entry::authority, authority))
                    << step;
                for (const char* s : schemes) {
                    const QString key = QString::fromUtf8(s) + QStringLiteral("://") + authority;
                    ASSERT_EQ(System().FindDevice(key), shadow.FirstWith(&Shadow::Entry::key, key)) << step;
                }
            }
        }
        for (const char* m : macs) {
            const QString mac = QString::fromUtf8(m);
            std::vector<IDevice*> expected;
            for (const Shadow::Entry& e : shadow.live)
                if (e.mac == mac)
                    expected.push_back(e.device);
            std::vector<IDevice*> found;
            ASSERT_EQ(System().FindDevicesByMac(found, mac), expected) << step;
        }
        for (const char* i : ids) {
            const QString id = QString::fromUtf8(i);
            if (id.isEmpty())
                continue;
            QString expected = id; // the latest device under the identifier, else the text itself
            for (const Shadow::Entry& e : shadow.live)
                if (e.identifier == id)
                    expected = e.key;
            ASSERT_EQ(System().GetDeviceKeyByIdentifier(id), expected) << step;
        }
        std::vector<IDevice*> byAddress;
        System().FindDevicesByAddress(byAddress, QStringLiteral("cam-a"));
        std::vector<IDevice*> expectedByAddress;
        if (IDevice* d = shadow.FirstWith(&Shadow::Entry::host, QStringLiteral("cam-a")))
            expectedByAddress.push_back(d);
        if (IDevice* d = shadow.FirstWith(&Shadow::Entry::authority, QStringLiteral("cam-a")))
            expectedByAddress.push_back(d);
        ASSERT_EQ(byAddress, expectedByAddress) << step;
    }
}

TEST_F(SystemTest, AddingAKnownUrlReturnsTheKnownDeviceAndChangesNoIndex)
{
    IDevice* first = Add("http://cam:80", "id-1", "00:11:22:33:44:55");
    IDevice* again = Add("http://other@cam:80?x=1", "id-2", "00:11:22:33:44:66");
    EXPECT_EQ(again, first);
    EXPECT_EQ(System().GetDeviceCount(), 1);
    EXPECT_EQ(System().GetDeviceKeyByIdentifier(u"id-2"_s), u"id-2"_s);
    std::vector<IDevice*> found;
    EXPECT_TRUE(System().FindDevicesByMac(found, u"00:11:22:33:44:66"_s).empty());
    EXPECT_EQ(layer_.created.size(), 1u);
}

TEST_F(SystemTest, DevicesWithoutAUserNameGetTheDefaultLogInName)
{
    struct Case {
        const char* url;
        int type;
        const char* user;
    };
    const Case cases[] = {
        {"http://a", 249, "srvadmin"}, {"http://b", 248, "srvadmin"}, {"http://c", 5, "user"},
        {"http://d", 300, "user"},     {"http://e", 784, "user"},     {"http://f", 600, ""},
        {"http://g", 1537, ""},        {"http://h", 0, ""},           {"http://op@i", 249, "op"},
        {"http://j", 255, ""},         {"http://k", 527, "user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        IDevice* device = Add(c.url, "", "", c.type);
        EXPECT_EQ(device->GetAddressRecord().m_strUser.toStdString(), c.user);
        EXPECT_TRUE(device->GetAddressRecord().m_strPassword.isEmpty());
    }
}

TEST_F(SystemTest, RemovingDevicesWhileWalkingVisitsEveryOtherDeviceOnce)
{
    for (const char* url : {"http://a", "http://b", "http://c", "http://d", "http://e"})
        Add(url);
    std::vector<QString> visited;
    for (IDevice* device = System().GetFirstDevice(); device;) {
        visited.push_back(device->GetKey());
        // Remove every second device, walk on past the others.
        device = visited.size() % 2 ? System().RemoveDevice(device->GetKey(), 0, true) : System().GetNextDevice();
    }
    EXPECT_EQ(visited,
              (std::vector<QString>{u"http://a"_s, u"http://b"_s, u"http://c"_s, u"http://d"_s, u"http://e"_s}));
    EXPECT_EQ(System().GetDeviceCount(), 2);
    EXPECT_EQ(layer_.forgotten, (std::vector<QString>{u"http://a"_s, u"http://c"_s, u"http://e"_s}));

    // An unknown key moves the cursor on, as GetNextDevice does.
    EXPECT_EQ(System().GetFirstDevice()->GetKey(), u"http://b"_s);
    IDevice* next = System().RemoveDevice(u"http://zzz"_s, 0, true);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetKey(), u"http://d"_s);
    EXPECT_EQ(System().RemoveDevice(u"http://zzz"_s, 0, true), nullptr);
}

TEST_F(SystemTest, LogOnNeedsTheExactNonEmptyPasswordAndALogOnRight)
{
    System().AddUser(1, u"administrator"_s, QString(), -1);
    System().AddUser(2, u"op"_s, u"s3cret"_s, 1 << 4);
    System().AddUser(3, u"viewer"_s, u"pw"_s, 1 << 10);
    System().AddUser(4, u"clerk"_s, u"pw"_s, (1 << 2) | (1 << 5));
    struct Case {
        const char* name;
        const char* password;
        bool ok;
    };
    const Case cases[] = {
        {"administrator", "", false}, // the built-in local user is never logged on by password
        {"op", "s3cret", true},       {"op", "s3cre", false}, {"op", "s3cret ", false},
        {"op", "S3CRET", false},      {"op", "", false},      {"OP", "s3cret", false},
        {"viewer", "pw", true},       {"clerk", "pw", false}, {"nobody", "pw", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password);
        GetUserSetup()->SetCurrentUser(nullptr, false);
        EXPECT_EQ(System().LogOn(QString::fromUtf8(c.name), QString::fromUtf8(c.password)), c.ok);
        IUser* current = GetUserSetup()->GetCurrentUser();
        EXPECT_EQ(current != nullptr, c.ok);
        if (current) {
            EXPECT_EQ(current->GetName().toStdString(), c.name);
        }
    }
    EXPECT_TRUE(System().LogOnWithUri(CUri(u"http://op:s3cret@host"_s)));
    EXPECT_FALSE(System().LogOnWithUri(CUri(u"http://administrator@host"_s)));
}

TEST_F(SystemTest, TheLocalUserIsNeverWrittenToTheSettingsFile)
{
    IUser* admin = System().AddUser(1, u"administrator"_s, QString(), -1);
    admin->SetPassword(u"typed-by-mistake"_s);
    GetUserSetup()->SetCurrentUser(admin, System().IsUpgrade());
    GetUserSetup()->Activate();
    System().Save();
    const std::string text = ReadSettings(settings_);
    EXPECT_EQ(text.find("administrator"), std::string::npos) << text;
    EXPECT_EQ(text.find("typed-by-mistake"), std::string::npos) << text;
    EXPECT_NE(text.find("[1]"), std::string::npos) << "the profile of user 1 is saved";
}

TEST_F(SystemTest, ItemsOfADeviceWhoseUserIsMissingAreAddedWithoutRights)
{
    struct Items : ISystemItems {
        int GetItemCount(int) override { return 0; }
        int CountItemsOfDevice(int, const QString&) override { return 0; }
        void AddVideoInput(IDevice*, int number, const QString&, bool, IUser* user, int) override
        {
            added.emplace_back(number, user);
        }
        void RemoveDeviceItems(IDevice*, int, bool) override {}
        void Clear() override {}
        std::vector<std::pair<int, IUser*>> added;
    };
    auto owned = std::make_unique<Items>();
    Items* items = owned.get();
    System().SetItems(std::move(owned));
    IUser* op = System().AddUser(7, u"op"_s, u"pw"_s, 0);
    for (const char* url : {"http://nobody@a", "http://op@b"}) {
        TestDevice* device = Test(Add(url));
        device->SetItemCount(kItemVideoInput, 2);
        device->SetItemCount(kItemContact, 1);
        device->SetItemCount(kItemRelay, 2);
        System().PopulateDeviceItems(device);
    }
    EXPECT_EQ(items->added, (std::vector<std::pair<int, IUser*>>{{1, nullptr}, {2, nullptr}, {1, op}, {2, op}}));
    EXPECT_TRUE(op->CanControlRelay(CDeviceItem(u"http://b", 2, 0)));
    EXPECT_TRUE(op->CanViewContact(CDeviceItem(u"http://b", 1, 0)));
    EXPECT_FALSE(op->CanViewContact(CDeviceItem(u"http://a", 1, 0)));
}

TEST_F(SystemTest, AServiceUserIsSetOnlyWhenItExists)
{
    struct Completion : ISystemCompletion {
        int Complete() override { return ++calls; }
        int calls = 0;
    } completion;
    struct Observer : IUserEvents {
        void OnUserLoggedOn(IUserProfile*) override { ++logons; }
        int logons = 0;
    } observer;
    GetUserSetup()->AttachObserver(&observer);

    EXPECT_EQ(System().SetServiceUser(u"svc"_s, u"pw"_s, &completion), 0);
    EXPECT_EQ(completion.calls, 0);
    EXPECT_EQ(observer.logons, 0);

    IUser* service = System().AddUser(16, u"placeholder"_s, QString(), 0);
    GetUserSetup()->SetCurrentUser(service, false);
    EXPECT_EQ(System().SetServiceUser(u"svc"_s, u"pw"_s, &completion), 1);
    EXPECT_EQ(service->GetName(), u"svc"_s);
    EXPECT_EQ(service->GetPassword(), u"pw"_s);
    EXPECT_EQ(service->GetFlags(), -1);
    EXPECT_EQ(observer.logons, 1);
    GetUserSetup()->DetachObserver(&observer);
}

// A site as the shut-down sees it: it checks that its devices still exist when it is released.
struct RecordingSite : ISite {
    RecordingSite(QString key, std::vector<std::string>& log) : name(std::move(key)), log(log) {}
    ~RecordingSite() override { log.push_back("deleted " + name.toStdString()); }
    const QString& GetName() const override { return name; }
    bool HasDevice(const QString& path) const override
    {
        return std::find(devices.begin(), devices.end(), path) != devices.end();
    }
    void RemoveDevice(const QString& path) override { std::erase(devices, path); }
    IDevice* GetFirstDevice() override
    {
        cursor = 0;
        return Current();
    }
    IDevice* GetNextDevice() override
    {
        ++cursor;
        return Current();
    }
    IDevice* Current() { return cursor < devices.size() ? GetSystemSetup()->FindDevice(devices[cursor]) : nullptr; }
    bool IsActive() const override { return active; }
    void Release() override
    {
        active = false;
        const std::vector<QString> mine = devices;
        for (const QString& path : mine) {
            IDevice* device = GetSystemSetup()->FindDevice(path);
            log.push_back("release " + path.toStdString() + (device ? " alive" : " gone"));
            if (!device)
                continue;
            device->Save();
            RemoveDevice(path);
            device->ClearSite();
            GetSystemSetup()->RemoveDevice(path, 0, true);
        }
    }
    bool GetFlagC() const override { return false; }
    void SetFlagC(bool) override {}
    void Join(IDevice* device)
    {
        device->SetSite(this);
        devices.push_back(device->GetKey());
    }

    QString name;
    std::vector<std::string>& log;
    std::vector<QString> devices;
    std::size_t cursor = 0;
    bool active = false;
};

struct RecordingSiteFactory : ISiteFactory {
    ISite* CreateSite(const QString& key, bool) override { return new RecordingSite(key, log); }
    std::vector<std::string> log;
};

TEST_F(SystemTest, ShutDownReleasesTheActiveSiteWhileItsDevicesExist)
{
    RecordingSiteFactory factory;
    System().SetSiteFactory(&factory);
    auto* active = static_cast<RecordingSite*>(System().GetOrCreateSite(u"north"_s, false));
    auto* idle = static_cast<RecordingSite*>(System().GetOrCreateSite(u"south"_s, false));
    ASSERT_TRUE(active && idle);
    active->Join(Add("http://n1"));
    active->Join(Add("http://n2"));
    idle->Join(Add("http://s1"));
    TestDevice* local = Test(Add("http://local"));
    active->active = true;
    EXPECT_TRUE(System().HasActiveSite());
    EXPECT_EQ(System().FindSiteOfDevice(System().FindDevice(u"http://s1"_s)), idle);

    DestroySystemSetup();
    EXPECT_EQ(factory.log, (std::vector<std::string>{"release http://n1 alive", "release http://n2 alive",
                                                     "deleted north", "deleted south"}));
    (void)local;
}

TEST_F(SystemTest, SaveWritesDevicesWithoutASiteOnlyAndSitesStopAt8000)
{
    RecordingSiteFactory factory;
    System().SetSiteFactory(&factory);
    auto* site = static_cast<RecordingSite*>(System().GetOrCreateSite(u"s"_s, false));
    TestDevice* inSite = Test(Add("http://in"));
    TestDevice* alone = Test(Add("http://alone"));
    site->Join(inSite);
    System().Save();
    EXPECT_EQ(inSite->saves, 0);
    EXPECT_EQ(alone->saves, 1);

    for (int i = 1; i <= 8000; ++i)
        ASSERT_NE(System().GetOrCreateSite(QString::number(i), false), nullptr) << i;
    EXPECT_EQ(System().GetSiteCount(), 8001);
    EXPECT_EQ(System().GetOrCreateSite(u"s"_s, false), nullptr) << "known keys fail too";
    EXPECT_EQ(System().GetOrCreateSite(u"new"_s, false), nullptr);
    System().RemoveSite(u"s"_s);
    EXPECT_FALSE(inSite->HasSite());
    EXPECT_EQ(System().GetSiteCount(), 8000);
    DestroySystemSetup(); // while the factory's log lives
}

TEST_F(SystemTest, WithoutAStoreNothingIsSavedAndAReadOnlyFileKeepsTheUpgradeFlag)
{
    WriteSettings(settings_, "[SystemApplication]\nVersion=1.6.0\n");
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_TRUE(System().IsReadOnly());
    EXPECT_TRUE(System().IsUpgrade());
    System().Save();
    EXPECT_TRUE(System().IsUpgrade());
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadSettings(settings_), "[SystemApplication]\nVersion=1.6.0\n");
    DestroySystemSetup();

    g_bNoWrite = true;
    EXPECT_TRUE(System().IsReadOnly());
    EXPECT_TRUE(GetUserSetup()->IsReadOnly());
    System().Save();
}

TEST_F(SystemTest, PreferredStreamsOfTranscodedAndHttpStreamsNeedTheirDevice)
{
    IDevice* plain = Add("quarm://plain");
    IDevice* managed = Add("quarm://managed");
    managed->SetManagingDevice(u"quarm://plain"_s);
    IDevice* web = Add("https://web");
    System().ApplyPreferredStreams({
        {u"quarm://plain"_s, 1, 3},
        {u"quarm://plain"_s, 2, 4},
        {u"quarm://plain"_s, 3, 2},
        {u"quarm://managed"_s, 1, 3},
        {u"https://web"_s, 1, 4},
        {u"https://web"_s, 2, 3},
        {u"quarm://unknown"_s, 1, 4},
    });
    EXPECT_EQ(plain->GetPreferredStream(1), 0);
    EXPECT_EQ(plain->GetPreferredStream(2), 0);
    EXPECT_EQ(plain->GetPreferredStream(3), 2);
    EXPECT_EQ(managed->GetPreferredStream(1), 3);
    EXPECT_EQ(web->GetPreferredStream(1), 4);
    EXPECT_EQ(web->GetPreferredStream(2), 0);
}

TEST_F(SystemTest, VideoInputsNeedAVideoSourceAndLinkRecordersToTheirManagers)
{
    EXPECT_FALSE(System().HasItems(kItemVideoInput));
    EXPECT_TRUE(System().AllRecorderDevices());
    EXPECT_FALSE(System().HasRecorderDevice());

    TestDevice* manager = Test(Add("http://mgr", "", "", 0));
    manager->manager = true;
    manager->prefix = u"site7-"_s;
    TestDevice* first = Test(Add("http://r1", "site7-a", "", 249));
    TestDevice* second = Test(Add("http://r2", "site7-b", "", 252));
    // The manager itself is a video source (type 0); one without is not enough.
    EXPECT_TRUE(System().HasItems(kItemVideoInput));
    EXPECT_EQ(first->GetManagingDeviceKey(), u"http://mgr"_s);
    EXPECT_TRUE(second->GetManagingDeviceKey().isEmpty());
    System().RemoveDevice(u"http://mgr"_s, 0, true);
    EXPECT_FALSE(System().HasItems(kItemVideoInput)) << "recording managers alone show no video";

    struct Case {
        int type;
        bool encoderOnly;
        bool source;
    };
    const Case cases[] = {{5, false, true},   {5, true, false},    {1536, false, true},
                          {768, false, true}, {600, false, false}, {784, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TestDevice* d = Test(Add("http://x", "", "", c.type));
        d->encoderOnly = c.encoderOnly;
        EXPECT_EQ(System().HasItems(kItemVideoInput), c.source);
        System().RemoveDevice(u"http://x"_s, 0, true);
    }
    EXPECT_FALSE(System().AllRecorderDevices());
}

TEST_F(SystemTest, WallOutputsFollowRightsSpotMonitorsAndWhatTheDecoderAccepts)
{
    Add("http://dec");
    Add("http://cam", "", "", 5);
    Add("http://rec", "", "", 1538);
    std::set<CWallMonitor*> monitors{new CWallMonitor({u"http://dec"_s, 1}, u"left"_s, 0, 0, false),
                                     new CWallMonitor({u"http://dec"_s, 2}, u"spot"_s, 0, 1, true)};
    System().SetWallMonitors(monitors);
    layer_.outputs[{u"http://dec"_s, 1}] = Handle<ISDKVideoOutput>(1);
    layer_.outputs[{u"http://dec"_s, 2}] = Handle<ISDKVideoOutput>(2);

    auto outputsFor = [&](const CameraId& camera) {
        WallOutputList out;
        System().GetWallOutputsForCamera(camera, out);
        std::vector<std::pair<std::uintptr_t, std::string>> plain;
        for (const auto& [output, name] : out)
            plain.emplace_back(reinterpret_cast<std::uintptr_t>(output) / 16, name.toStdString());
        return plain;
    };
    using Outputs = std::vector<std::pair<std::uintptr_t, std::string>>;
    const CameraId camera(u"http://cam", 1, CameraId::typeVideo, 0);
    IUser* clerk = System().AddUser(5, u"clerk"_s, u"pw"_s, 0);
    IUser* admin = System().AddUser(6, u"admin"_s, u"pw"_s, 1 << 2);
    GetUserSetup()->SetCurrentUser(clerk, false);
    EXPECT_EQ(outputsFor(camera), (Outputs{{0, "left"}, {2, "spot"}}));
    GetUserSetup()->SetCurrentUser(admin, false);
    EXPECT_EQ(outputsFor(camera), (Outputs{{1, "left"}, {2, "spot"}}));
    layer_.refusedCameras.insert(u"http://cam"_s);
    EXPECT_EQ(outputsFor(camera), (Outputs{{0, "left"}, {0, "spot"}}));
    layer_.refusedCameras.clear();

    // A view of a recorder's camera shows on no wall output; neither does a refused layout.
    IUserProfile* profile = GetUserSetup()->GetCurrentProfile();
    ASSERT_NE(profile, nullptr);
    CTNXView plainView(2);
    plainView.SetCamera(1, camera);
    CTNXView recorderView(2);
    recorderView.SetCamera(3, CameraId(u"http://rec", 1, CameraId::typeVideo, 0));
    auto viewOutputs = [&](const ISDKView& view) {
        WallOutputList out;
        System().GetWallOutputsForView(&view, out);
        return out.size() == 2 && out[0].first && out[1].first;
    };
    EXPECT_TRUE(viewOutputs(plainView));
    EXPECT_FALSE(viewOutputs(recorderView));
    layer_.refusedLayouts.insert(2);
    EXPECT_FALSE(viewOutputs(plainView));
    layer_.refusedLayouts.clear();

    // A sequence: every step must fit, its view steps looked up in the profile.
    IView* stored = profile->CreateView(u"v"_s, &recorderView);
    profile->CreateSequence(u"seq"_s,
                            {{kSequenceVideoInput, u"http://cam"_s, 1, {}}, {kSequenceView, stored->GetPath(), 0, {}}});
    WallOutputList out;
    System().GetWallOutputsForSequence(profile->GetSequence(0), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first, nullptr);
}

TEST_F(SystemTest, SmallQueriesOfTheRoot)
{
    QString name;
    System().GetStoredCameraName(CDeviceItem(u"http://cam", 3, 0), name);
    EXPECT_EQ(name, u"http://cam"_s);
    WriteSettings(settings_, "[SystemApplication]\nVersion=1.7.2\n[http://cam]\nVideoInput(3).Name=Gate\n");
    DestroySystemSetup();
    System().GetStoredCameraName(CDeviceItem(u"http://cam", 3, 0), name);
    EXPECT_EQ(name, u"Gate"_s);

    IUnknown* held = Handle<IUnknown>(3);
    EXPECT_EQ(System().GetHeldInterface(&held), nullptr);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(GetSystemSetup(), GetSystemSetup());

    System().SetProperty(u"k"_s, QString());
    EXPECT_EQ(System().GetPropertyCount(), 1);
    EXPECT_TRUE(System().GetProperty(u"absent"_s).isEmpty());
    EXPECT_EQ(System().GetPropertyCount(), 1) << "asking enters nothing";

    struct Observer : ISystemEvents {
        void OnSpotMonitorChanged(int m) override { seen.push_back(m); }
        std::vector<int> seen;
    } observer;
    System().AttachObserver(&observer);
    System().SetSpotMonitor(3);
    System().SetSpotMonitor(3);
    System().SetSpotMonitor(-1);
    EXPECT_EQ(observer.seen, (std::vector<int>{3, -1}));
    System().DetachObserver(&observer);

    // The restriction flag is cached until refreshed.
    System().SetRestrictionFlag(true);
    EXPECT_FALSE(System().GetRestrictionFlag(false));
    EXPECT_TRUE(System().GetRestrictionFlag(true));
    EXPECT_TRUE(System().RefreshRestrictionFlag());
    EXPECT_TRUE(System().GetRestrictionFlag(false));
}

TEST_F(SystemTest, LogOffClosesFinishedConnectionsAndLogsTheUserOff)
{
    Add("http://a");
    Add("http://b");
    struct Observer : IUserEvents {
        void OnUserLoggedOff(IUserProfile*) override { ++logoffs; }
        int logoffs = 0;
    } observer;
    GetUserSetup()->AttachObserver(&observer);
    IUser* user = System().AddUser(2, u"op"_s, u"pw"_s, 1 << 4);
    ASSERT_TRUE(System().LogOn(u"op"_s, u"pw"_s));
    GetUserSetup()->Activate();
    user->SetAttachedValue(42);
    System().LogOff();
    EXPECT_EQ(layer_.closed, (std::vector<QString>{u"http://a"_s, u"http://b"_s}));
    EXPECT_EQ(observer.logoffs, 1);
    EXPECT_EQ(user->GetAttachedValue(), 0u);
    GetUserSetup()->DetachObserver(&observer);
}

} // namespace
