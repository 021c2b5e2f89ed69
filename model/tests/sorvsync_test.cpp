#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/trace.h"
#include "model/sorvsync.h"
#include "model/systemitems.h"
#include "model/user.h"
#include "outside/vorpp4/loopback/vorpserver.h"
#include "system_fixture.h"
#include "testsupport/fakelog.h"

namespace model_test {
namespace {

using vorpplus::LoopbackManager;

// Traces of the setup category while it lives.
struct TraceCapture {
    explicit TraceCapture(DWORD zones = TRACE_BIT_ERROR) : tracer(u"Vantrel"_s, dir.path(), &log)
    {
        g_pTracer.store(&tracer);
        g_traceFlagsSystem = zones | TRACE_CATEGORY_SETUP;
    }
    ~TraceCapture()
    {
        g_pTracer.store(nullptr);
        g_traceFlagsSystem = 0;
    }
    QString All() const
    {
        QString all;
        for (const auto& line : log.lines)
            all += line.method + u": "_s + line.message + u'\n';
        return all;
    }
    QTemporaryDir dir;
    vt::testing::FakeLog log;
    CTracer tracer;
};

class SorvTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        manager_.SetAccount(u"op"_s, {u"pw"_s, 0x8002});
        System().SetSorvFetchOptions({true, 300});
    }
    IDevice* Manager(const QString& user = u"op"_s, const QString& password = u"pw"_s)
    {
        IDevice* device = System().AddDevice(CUri(manager_.Address(user, password)), u"mgr"_s, u"Manager"_s,
                                             u"00:11:22:33:44:55"_s, 248);
        device->SetGroupPath(QString());
        return device;
    }
    std::optional<QString> Fetch(const QString& user = u"op"_s, const QString& password = u"pw"_s)
    {
        return Sorv::FetchSorvConfiguration(System(), manager_.Address(user, password), {u"devices"_s}, {true, 300});
    }
    // The manager counts a request once its thread has read it.
    int Requests(std::uint32_t id)
    {
        for (int i = 0; i < 500 && manager_.Requests(id) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return manager_.Requests(id);
    }
    LoopbackManager manager_;
};

TEST_F(SorvTest, CollectsOnlyTheExpectedPartInAnyCaseAndStripsItsDeclaration)
{
    manager_.SetParts({{u"cfg/users"_s, u"<users/>"_s},
                       {u"cfg/Devices"_s, u"<?xml version=\"1.0\"?><devices><device id=\"a\"/></devices>"_s}});
    const auto document = Fetch();
    ASSERT_TRUE(document);
    EXPECT_EQ(*document, u"<system><devices><device id=\"a\"/></devices></system>"_s);
    EXPECT_EQ(manager_.LastLogOn(), u"op:pw"_s);
    EXPECT_EQ(Requests(vorpplus::kConfigUnsubscribe), 1);
}

TEST_F(SorvTest, WithoutAPartTheFetchFailsAfterUnsubscribing)
{
    TraceCapture trace;
    manager_.SetSilent(true);
    EXPECT_FALSE(Fetch());
    EXPECT_EQ(Requests(vorpplus::kConfigSubscribe), 1);
    EXPECT_EQ(Requests(vorpplus::kConfigUnsubscribe), 1);
    EXPECT_TRUE(trace.All().contains(u"Failed to retrieve Sorv configuration."_s));
    IDevice* manager = Manager();
    EXPECT_FALSE(System().SyncSorv(manager, false));
    EXPECT_TRUE(trace.All().contains(u"Failed to read Sorv configuration"_s));
    EXPECT_FALSE(trace.All().contains(u":pw@"_s)) << "no password in a trace";
}

// A log-on that did not succeed, whichever way it failed, changes no user.
TEST_F(SorvTest, AFailedLogOnEndsTheFetchAndChangesNoUser)
{
    manager_.SetParts({{u"cfg/devices"_s, u"<devices/>"_s}});
    IUser* existing = System().AddUser(7, u"op"_s, u"pw"_s, -1);
    EXPECT_FALSE(Fetch(u"op"_s, u"wrong"_s)) << "refused";
    EXPECT_FALSE(Fetch(u"stranger"_s, u"x"_s));
    manager_.SetDropLogOn(true);
    EXPECT_FALSE(Fetch()) << "connection lost before the answer";
    EXPECT_EQ(existing->GetFlags(), -1);
    EXPECT_EQ(System().FindUserByName(u"stranger"_s), nullptr);
    EXPECT_EQ(manager_.Requests(vorpplus::kConfigSubscribe), 0);
}

TEST_F(SorvTest, PrivilegesOnlyTakeFlagsFromExistingUsersAndNewUsersGetTheirOwnIds)
{
    EXPECT_EQ(Sorv::TranslatePrivileges(0), 3);
    EXPECT_EQ(Sorv::TranslatePrivileges(0x8002), 0x303);
    EXPECT_EQ(Sorv::TranslatePrivileges(0x1ffffff), 0x7fff);
    IUser* old = System().AddUser(7, u"old"_s, u"pw"_s, 0x7f0f);
    Sorv::SyncSorvUser(System(), u"old"_s, u"pw"_s, 0);
    EXPECT_EQ(old->GetFlags(), 3);
    Sorv::SyncSorvUser(System(), u"a"_s, u"pa"_s, 0x8002);
    Sorv::SyncSorvUser(System(), u"b"_s, u"pb"_s, 0);
    IUser* a = System().FindUserByName(u"a"_s);
    IUser* b = System().FindUserByName(u"b"_s);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetFlags(), 0x303);
    EXPECT_EQ(b->GetFlags(), 3);
    EXPECT_NE(a->GetId(), b->GetId());
    EXPECT_NE(a->GetId(), 0);
    EXPECT_EQ(System().GetUser(a->GetId()), a);
    EXPECT_EQ(System().GetUser(b->GetId()), b);
}

TEST_F(SorvTest, TheDebugCopyShowsNoSecret)
{
    struct Case {
        QString in, out;
    } const cases[] = {
        {u"<url>vorpp://admin:s3cr:et@host:80</url>"_s, u"<url>vorpp://admin:*******@host:80</url>"_s},
        {u"<url>vorpp://host:80</url><url>admin@host</url>"_s, u"<url>vorpp://host:80</url><url>admin@host</url>"_s},
        {u"<password>abc</password><chapPw a='1'>xy</chapPw>"_s,
         u"<password>***</password><chapPw a='1'>**</chapPw>"_s},
        {u"<camera password=\"pw1\" name='n'/>"_s, u"<camera password=\"***\" name='n'/>"_s},
        {u"<parameter name='Password'>hunter2</parameter><parameter name='pan'>10</parameter>"_s,
         u"<parameter name='Password'>*******</parameter><parameter name='pan'>10</parameter>"_s},
        {u"<note>rtsp://u:p@cam/1</note>"_s, u"<note>rtsp://u:*@cam/1</note>"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorv::MaskSecrets(c.in), c.out) << c.in.toStdString();

    QTemporaryDir dir;
    CModelDevice device(nullptr, CUri(u"vorpp://m"_s), {}, {}, u"00:1A:2b:3c:4d:5e"_s, 248);
    device.SetName(u"North/Main: 1"_s);
    EXPECT_EQ(Sorv::DumpFileName(device), u"sorv-North_Main_ 1-001A2b3c4d5e.xml"_s);
    ASSERT_TRUE(Sorv::DumpSorvConfiguration(device, u"<url>vorpp://a:b@c</url>"_s, dir.path()));
    QFile file(QDir(dir.path()).filePath(Sorv::DumpFileName(device)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("<url>vorpp://a:*@c</url>"));
    EXPECT_FALSE(Sorv::DumpSorvConfiguration(device, {}, dir.path() + u"/missing"_s));
}

TEST_F(SorvTest, TheDebugCopyIsWrittenMaskedWhenInformationIsTraced)
{
    TraceCapture trace(TRACE_BIT_INFO | TRACE_BIT_ERROR);
    manager_.SetParts(
        {{u"cfg/devices"_s, u"<devices><device id=\"a\"><url>vorpp://u:secret@cam</url></device></devices>"_s}});
    ASSERT_TRUE(System().SyncSorv(Manager(), true));
    const QStringList files = QDir(trace.dir.path()).entryList({u"sorv-*.xml"_s});
    ASSERT_EQ(files, QStringList{u"sorv-Manager-001122334455.xml"_s});
    QFile file(QDir(trace.dir.path()).filePath(files[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray copy = file.readAll();
    EXPECT_TRUE(copy.contains("vorpp://u:******@cam"));
    EXPECT_FALSE(copy.contains("secret"));
}

TEST_F(SorvTest, TheLogOnAnswersPrivilegeMaskIsReadFromItsLeadingDigits)
{
    struct Case {
        const char16_t* text;
        std::uint32_t mask;
    };
    const Case cases[] = {
        {u"32770", 0x8002}, {u"32770abc", 0x8002}, {u"  2", 2}, {u"+4", 4}, {u"abc", 0}, {u"", 0}, {u"0x8002", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorv::ParsePrivilegeMask(QString::fromUtf16(c.text)), c.mask)
            << QString::fromUtf16(c.text).toStdString();

    // Through the manager's answer: the flags of a mask followed by other characters.
    manager_.SetParts({{u"cfg/devices"_s, u"<devices/>"_s}});
    manager_.SetAccount(u"op"_s, {u"pw"_s, 0, u"32770 (operator)"_s});
    ASSERT_TRUE(Fetch());
    IUser* op = System().FindUserByName(u"op"_s);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->GetFlags(), 0x303);
}

class ApplyTest : public SorvTest {
protected:
    void Apply(IDevice* requester, const QString& devices, bool quiet = false)
    {
        std::unique_ptr<Sorv::DeviceList> list;
        ASSERT_TRUE(
            Sorv::ParseConfiguration(u"<system><devices>"_s + devices + u"</devices></system>"_s, {requester, &list}));
        System().ApplySorvDevices(requester, *list, false, quiet);
        EXPECT_TRUE(list->empty());
    }
};

TEST_F(ApplyTest, NewDevicesAreAnnouncedToTheDeviceLayerUnlessQuiet)
{
    IDevice* requester = Manager();
    System().AddDevice(CUri(u"vorpp://known"_s), u"k"_s, u"Known"_s, QString(), 1);
    Apply(requester, uR"(<device id="1"><url>vorpp://cam-one</url></device>
<device id="2"><url>vorpp://known</url></device>)"_s);
    EXPECT_EQ(layer_.announced, std::vector<QString>{u"vorpp://cam-one"_s}) << "only the device the record made";
    layer_.announced.clear();
    Apply(requester, uR"(<device id="3"><url>vorpp://cam-three</url></device>)"_s, true);
    ASSERT_NE(System().FindDevice(u"vorpp://cam-three"_s), nullptr);
    EXPECT_TRUE(layer_.announced.empty());
}

TEST_F(ApplyTest, RecordsBecomeManagedDevicesWithTheirCamerasAndPaths)
{
    layer_.typeNames[u"Dome"_s] = 784;
    IDevice* requester = Manager();
    requester->SetGroupPath(u"HQ"_s);
    Apply(requester, uR"(<device id="1"><url>cam-one</url><name>One</name><type>Dome</type></device>
<device id="2"><url>vorpp://cam-two</url><group>Floor|East</group><camera id="1"><name>a</name></camera>
<camera id="2"><name>b</name><coder>2</coder></camera><camera id="3"><name>c</name><configured>0</configured>
<controller><model>PT</model><parameter n="x">1</parameter></controller></camera></device>
<device id="dup"><url>vorpp://cam-two</url><camera id="1"><name>renamed</name></camera></device>)"_s);
    IDevice* one = System().FindDevice(u"vorpp://cam-one"_s);
    ASSERT_NE(one, nullptr) << "a URL without a scheme gets vorpp";
    EXPECT_EQ(one->GetGroupPath(), u"HQ|One"_s);
    EXPECT_EQ(one->GetManagingDeviceKey(), requester->GetKey());
    EXPECT_EQ(one->GetTypeCode(), 784);
    IDevice* two = System().FindDevice(u"vorpp://cam-two"_s);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetGroupPath(), u"HQ|Floor|East"_s) << "the duplicate record keeps the path";
    EXPECT_EQ(System().GetDeviceCount(), 3);
    ASSERT_EQ(two->Links().items[kItemVideoInput].size(), 1u) << "the second record's cameras replace the first's";
    auto* a = static_cast<CVideoInput*>(System().FindItem(kItemVideoInput, two->GetKey(), 1));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetName(), u"renamed"_s);
    EXPECT_EQ(a->GetSortIndex(), 0);
    EXPECT_EQ(System().FindItem(kItemVideoInput, two->GetKey(), 2), nullptr);
}

TEST_F(ApplyTest, CamerasOfANewPathGetConsecutiveSortIndexesAndTheirControllerTexts)
{
    IDevice* requester = Manager();
    Apply(requester, uR"(<device id="2"><url>vorpp://cam-two</url><group>New</group><camera id="1"/>
<camera id="2"><coder>2</coder></camera><camera id="3"><configured>0</configured>
<controller><model>PT</model><parameter n="x">1</parameter></controller></camera></device>)"_s);
    IDevice* two = System().FindDevice(u"vorpp://cam-two"_s);
    ASSERT_NE(two, nullptr);
    for (int n = 1; n <= 3; ++n) {
        auto* input = static_cast<CVideoInput*>(System().FindItem(kItemVideoInput, two->GetKey(), n));
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->GetSortIndex(), n - 1);
        EXPECT_EQ(input->m_nPreferredStream, n == 2 ? 2 : 0);
        EXPECT_EQ(input->m_bConfigured, n != 3);
        ASSERT_NE(input->GetGroupNode(), nullptr);
        EXPECT_EQ(input->GetGroupNode()->Group().name, u"New"_s);
    }
    auto* third = static_cast<CVideoInput*>(System().FindItem(kItemVideoInput, two->GetKey(), 3));
    EXPECT_EQ(third->m_strControllerModel, u"PT"_s);
    EXPECT_EQ(third->m_strControllerConfiguration, u"<config><parameter n='x'>1</parameter></config>"_s);
    EXPECT_EQ(two->Links().controllers[3].first, u"PT"_s);
}

// The device layer names the contacts and relays of the devices it makes.
class CatalogueLayer : public FakeDeviceLayer {
public:
    IDevice* CreateDevice(IAttributeStore* store, const CUri& url, const QString& identifier, const QString& name,
                          const QString& mac, int typeCode, bool upgrade) override
    {
        IDevice* device = FakeDeviceLayer::CreateDevice(store, url, identifier, name, mac, typeCode, upgrade);
        if (typeCode == 0x600) {
            device->Links().itemNames[kItemContact] = {{1, u"door"_s}, {2, u"window"_s}};
            device->Links().itemNames[kItemRelay] = {{1, u"siren"_s}};
        }
        return device;
    }
};

QString Configuration(int devices, const std::function<QString(int)>& extra = {})
{
    QString xml = u"<devices>"_s;
    for (int n = 0; n < devices; ++n) {
        xml += QStringLiteral("<device id=\"r%1\"><url>vorpp://rec%1.site</url><name>Recorder %1</name>"
                              "<type>%2</type><group>Region %3|Block %4</group>")
                   .arg(n)
                   .arg(n % 4 == 0 ? u"NVR"_s : u"CAM"_s)
                   .arg(n % 3)
                   .arg(n % 7);
        for (int c = 1; c <= 1 + n % 3; ++c)
            xml += QStringLiteral("<camera id=\"%1\"><name>cam %2.%1</name></camera>").arg(c).arg(n);
        if (extra)
            xml += extra(n);
        xml += u"</device>"_s;
    }
    return xml + u"</devices>"_s;
}

// What the root holds of the manager's devices: key, path, site, cameras, contacts, relays.
QStringList Snapshot(CSystemSetup& system, const QString& managerKey)
{
    QStringList lines;
    for (IDevice* d = system.GetFirstDevice(); d; d = system.GetNextDevice()) {
        if (d->GetManagingDeviceKey() != managerKey)
            continue;
        QString line =
            d->GetKey() + u' ' + d->GetGroupPath() + u" @"_s + (d->GetSite() ? d->GetSite()->GetName() : QString());
        for (int kind : {kItemVideoInput, kItemContact, kItemRelay})
            for (const auto& [number, item] : d->Links().items[kind]) {
                line += QStringLiteral(" %1:%2=%3").arg(kind).arg(number).arg(item->GetName());
                if (!item->GetGroupNode() || system.FindItem(kind, d->GetKey(), number) != item)
                    line += u"(unplaced)"_s;
            }
        lines << line;
    }
    return lines;
}

TEST_F(SorvTest, AConfigurationOfHundredsOfDevicesIsAppliedAndASecondFetchChangesOnlyWhatChanged)
{
    CatalogueLayer layer;
    layer.typeNames = {{u"NVR"_s, 0x600}, {u"CAM"_s, 1}};
    SetDeviceLayer(&layer);
    System().GetOrCreateSite(u"Region 1"_s, false);
    System().GetOrCreateSite(u"Region 2"_s, false);
    constexpr int kDevices = 300;
    manager_.SetParts({{u"cfg/devices"_s, Configuration(kDevices)}});
    IDevice* manager = Manager();
    const QString managerKey = manager->GetKey();
    ASSERT_TRUE(System().SyncSorv(manager, false));
    EXPECT_EQ(System().GetDeviceCount(), kDevices + 1);
    EXPECT_EQ(System().GetItemCount(kItemContact), 2 * ((kDevices + 3) / 4));
    EXPECT_EQ(System().GetItemCount(kItemRelay), (kDevices + 3) / 4);
    IDevice* r4 = System().FindDevice(u"vorpp://rec4.site"_s);
    ASSERT_NE(r4, nullptr);
    EXPECT_EQ(r4->GetGroupPath(), u"Region 1|Block 4"_s);
    EXPECT_EQ(r4->GetSite(), System().GetSite(u"Region 1"_s));
    EXPECT_EQ(System().FindDevice(u"vorpp://rec3.site"_s)->GetSite(), nullptr) << "no site Region 0";
    CTreeLeaf* region = System().GetGroupTree(kItemVideoInput)->FindChild(true, u"Region 1"_s);
    ASSERT_NE(region, nullptr) << "the site's level is a site group";
    ASSERT_NE(region->FindChild(false, u"Block 4"_s), nullptr);
    EXPECT_EQ(System().FindItem(kItemContact, r4->GetKey(), 2)->GetName(), u"window"_s);
    EXPECT_EQ(System().FindItem(kItemVideoInput, r4->GetKey(), 2)->GetName(), u"cam 4.2"_s);
    const QStringList before = Snapshot(System(), managerKey);
    ASSERT_EQ(before.size(), kDevices);
    for (const QString& line : before)
        EXPECT_FALSE(line.contains(u"(unplaced)"_s)) << line.toStdString();

    // The second configuration renames one camera, adds a camera to another device, drops a
    // device and adds one.
    QString second = Configuration(
        kDevices + 1, [](int n) { return n == 6 ? u"<camera id=\"9\"><name>extra</name></camera>"_s : QString(); });
    second.replace(u"cam 5.2"_s, u"cam five"_s);
    second.replace(u"<url>vorpp://rec7.site</url>"_s, u"<url>vorpp://recx.site</url>"_s);
    manager_.SetParts({{u"cfg/devices"_s, second}});
    ASSERT_TRUE(System().SyncSorv(manager, false));
    const QStringList after = Snapshot(System(), managerKey);

    QStringList expected = before;
    const auto edit = [&](const char* key, const std::function<void(QString&)>& change) {
        for (QString& line : expected)
            if (line.startsWith(QString::fromUtf8(key) + u' '))
                change(line);
    };
    edit("vorpp://rec5.site", [](QString& l) { l.replace(u"=cam 5.2"_s, u"=cam five"_s); });
    edit("vorpp://rec6.site", [](QString& l) { l += u" 2:9=extra"_s; });
    expected.removeIf([](const QString& l) { return l.startsWith(u"vorpp://rec7.site "_s); });
    expected << u"vorpp://recx.site Region 1|Block 0 @Region 1 2:1=cam 7.1 2:2=cam 7.2"_s
             << u"vorpp://rec300.site Region 0|Block 6 @ 2:1=cam 300.1 0:1=door 0:2=window 1:1=siren"_s;
    std::sort(expected.begin(), expected.end());
    QStringList sortedAfter = after;
    std::sort(sortedAfter.begin(), sortedAfter.end());
    EXPECT_EQ(sortedAfter, expected);
    EXPECT_EQ(System().FindDevice(u"vorpp://rec7.site"_s), nullptr);
    SetDeviceLayer(&layer_);
    DestroySystemSetup();
}

} // namespace
} // namespace model_test
