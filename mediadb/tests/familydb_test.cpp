// The encoder, transcoder and recording-server databases: what each family changes of the device
// database (capabilities, refused and replaced searches), how the recording server and the
// transcoder make their track records, and to whom a transcoder lends its credentials.
#include <gtest/gtest.h>

#include <memory>

#include "mediadb/familydb.h"
#include "model/device.h"
#include "model/site.h"
#include "platform/com/comerror.h"
#include "recorders.h"
#include "sdkaccess/systemdevice.h"
#include "testsupport/mediadb/sdkfakes.h"

using namespace mediadb;

namespace {

constexpr DATE kDay = 42000.0;
constexpr DATE kHour = 1.0 / 24;

std::unique_ptr<CSystemDevice> MakeDevice(const QString& url, int type)
{
    return std::make_unique<CSystemDevice>(nullptr, CUri(url), QString(), QStringLiteral("dev"), QString(), type);
}

class Family : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk.Attach(new mdbfakes::Database);
        proxy.Attach(new mdbfakes::Proxy(sdk));
    }
    void Deliver(CTNXDeviceMediaDB& db, LONG id, LONG camera, const QString& name, DATE start, DATE end,
                 const QString& url)
    {
        CComPtr<mdbfakes::Track> track;
        track.Attach(new mdbfakes::Track(id, camera, name, start, end, url));
        CTNXSearchResultTrack result(track, true);
        db.OnSearchTrackResultAvailable(&result);
    }
    CComPtr<mdbfakes::Database> sdk;
    CComPtr<mdbfakes::Proxy> proxy;
};

// ---- the replacement table ----

struct TableCase {
    const char* family; // "hesk", "hesk file", "hesk wrapping", "transcoder", "fenwo"
    int kind;
    bool dataSize; // what QueueDataSizeSearch answers
};

class ReplacementTable : public Family, public ::testing::WithParamInterface<TableCase> {
protected:
    std::unique_ptr<CTNXDeviceMediaDB> Make()
    {
        const std::string family = GetParam().family;
        if (family == "hesk")
            return std::make_unique<Hesk::CMediaDatabase>(device.get(), proxy);
        if (family == "hesk file")
            return std::make_unique<Hesk::CMediaDatabase>(QStringLiteral("/exports/a.mp4"), proxy);
        if (family == "hesk wrapping")
            return std::make_unique<Hesk::CMediaDatabase>(static_cast<TNX::IMediaDatabase*>(sdk));
        if (family == "transcoder")
            return std::make_unique<Transcoder::CMediaDatabase>(device.get(), proxy);
        return std::make_unique<Fenwo::CMediaDatabase>(device.get(), proxy);
    }
    std::unique_ptr<CSystemDevice> device = MakeDevice(QStringLiteral("rtsp://10.0.0.5"), 78);
};

TEST_P(ReplacementTable, KindCameraNumbersTextAndDataSize)
{
    std::unique_ptr<CTNXDeviceMediaDB> db = Make();
    EXPECT_EQ(db->GetFamilyKind(), GetParam().kind);
    for (int n : {0, 1, 7})
        EXPECT_EQ(db->MapCameraNumber(n), n);

    mdbtest::Callback callback;
    const std::size_t before = sdk->sessions.size();
    EXPECT_FALSE(db->QueueTextSearch(&callback, kDay, kDay + 1, {}, QStringLiteral("plate"), false));
    EXPECT_EQ(sdk->sessions.size(), before); // nothing was started for it
    EXPECT_EQ(db->GetQueuedSearchCount(), 0);

    EXPECT_EQ(db->QueueDataSizeSearch(&callback, kDay, kDay + 1, {}), GetParam().dataSize);
    if (!GetParam().dataSize)
        EXPECT_EQ(sdk->sessions.size(), before);
    else
        EXPECT_EQ(sdk->Last()->type, kTypeDataSize);
}

INSTANTIATE_TEST_SUITE_P(Families, ReplacementTable,
                         ::testing::Values(TableCase{"hesk", 5, true}, TableCase{"hesk file", 9, true},
                                           TableCase{"hesk wrapping", 5, true}, TableCase{"transcoder", 5, true},
                                           TableCase{"fenwo", 6, false}));

struct DataSizeCase {
    const char* url;
    int type;
    bool can;
};
class DataSizeCapability : public Family, public ::testing::WithParamInterface<DataSizeCase> {};

TEST_P(DataSizeCapability, OverHttpOnlyRecordingManagersAndType784)
{
    const auto device = MakeDevice(QString::fromLatin1(GetParam().url), GetParam().type);
    Hesk::CMediaDatabase db(device.get(), proxy);
    EXPECT_EQ(db.CanSearchDataSize(), GetParam().can);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DataSizeCapability,
    ::testing::Values(DataSizeCase{"http://10.0.0.1", 248, true}, DataSizeCase{"HTTPS://10.0.0.1", 249, true},
                      DataSizeCase{"http://10.0.0.1", 252, true}, DataSizeCase{"https://10.0.0.1", 784, true},
                      DataSizeCase{"http://10.0.0.1", 1, false}, DataSizeCase{"http://10.0.0.1", 78, false},
                      DataSizeCase{"rtsp://10.0.0.1", 1, true}, DataSizeCase{"httpx://10.0.0.1", 1, true}));

TEST_F(Family, AnExportFileKeepsItsDataSizeCapability)
{
    Hesk::CMediaDatabase db(QStringLiteral("http://host/a.mp4"), proxy);
    EXPECT_TRUE(db.CanSearchDataSize());
}

TEST_F(Family, FactoriesQueueTheTrackSearchAndRefuseAProxyWithoutDatabase)
{
    const auto device = MakeDevice(QStringLiteral("rtsp://10.0.0.5"), 1);
    std::unique_ptr<::ISDKMediaDatabase> db(CreateHeskMediaDatabase(device.get(), proxy));
    ASSERT_NE(dynamic_cast<Hesk::CMediaDatabase*>(db.get()), nullptr);
    ASSERT_FALSE(sdk->sessions.empty());
    EXPECT_EQ(sdk->sessions.front()->type, kTypeTrack);
    std::unique_ptr<::ISDKMediaDatabase> transcoder(CreateTranscoderMediaDatabase(device.get(), proxy));
    EXPECT_NE(dynamic_cast<Transcoder::CMediaDatabase*>(transcoder.get()), nullptr);

    CComPtr<mdbfakes::Proxy> refusing;
    refusing.Attach(new mdbfakes::Proxy(nullptr, E_FAIL));
    EXPECT_EQ(CreateHeskMediaDatabase(device.get(), refusing), nullptr);
    EXPECT_EQ(CreateFenwoMediaDatabase(device.get(), refusing), nullptr);
    EXPECT_EQ(CreateHeskWrappingDatabase(nullptr), nullptr);
    std::unique_ptr<::ISDKMediaDatabase> wrapped(CreateHeskWrappingDatabase(static_cast<TNX::IMediaDatabase*>(sdk)));
    EXPECT_NE(dynamic_cast<Hesk::CMediaDatabase*>(wrapped.get()), nullptr);
}

TEST_F(Family, EveryExportFileButAnArchiveGetsTheEncoderFileDatabase)
{
    std::unique_ptr<::ISDKMediaDatabase> mp4(CreateFileMediaDatabase(QStringLiteral("/e/a.mp4"), proxy));
    ASSERT_NE(dynamic_cast<Hesk::CMediaDatabase*>(mp4.get()), nullptr);
    EXPECT_EQ(mp4->GetFamilyKind(), 9);
    std::unique_ptr<::ISDKMediaDatabase> qzt(CreateFileMediaDatabase(QStringLiteral("/e/a.QZT"), proxy));
    ASSERT_NE(qzt, nullptr);
    EXPECT_EQ(dynamic_cast<Hesk::CMediaDatabase*>(qzt.get()), nullptr);
    EXPECT_EQ(qzt->GetFamilyKind(), 7);
}

// ---- recording servers ----

struct ServerDevice : mdbtest::Device {
    int GetVideoInputCount() const override { return static_cast<int>(inputs.size()); }
};

class Server : public Family {
protected:
    void SetUp() override
    {
        Family::SetUp();
        camera.path = QStringLiteral("rtsp://10.0.0.9:554");
        camera.address = QStringLiteral("10.0.0.9:554");
        camera.inputs = {{1, QStringLiteral("Gate")}, {2, QStringLiteral("Yard")}, {3, QStringLiteral("Dock")}};
        directory.devices[camera.path] = &camera;
        db = std::make_unique<Fenwo::CMediaDatabase>(server.get(), proxy);
        db->AttachObserver(&observer);
    }
    std::unique_ptr<CSystemDevice> server = MakeDevice(QStringLiteral("fenwo://10.0.0.2"), 0x300);
    mdbtest::Directory directory;
    ServerDevice camera;
    std::unique_ptr<Fenwo::CMediaDatabase> db;
    mdbtest::Observer observer;
};

TEST_F(Server, ItsTrackSearchIsATrackWithRecordingSearchWhoseEndKnowsTheTracks)
{
    mdbtest::Callback callback;
    db->QueueTrackSearch(&callback, kDay, kDay + 1);
    mdbfakes::Session* session = sdk->Last();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->type, kTypeTrackWithRecording);
    EXPECT_TRUE(session->tracks.empty());
    EXPECT_TRUE(session->eventTypes.empty());
    EXPECT_FALSE(session->firstAndLast);

    EXPECT_FALSE(db->AreTracksKnown());
    db->OnSearchFinished(db.get(), kKindTrackWithRecording, true);
    EXPECT_TRUE(db->AreTracksKnown());
    EXPECT_EQ(observer.tracksKnown, 1);
}

TEST_F(Server, TheContinuousTimelineAlwaysAsksForRecordedVideo)
{
    mdbtest::Callback callback;
    db->StartContinuousTimelineSearch(&callback, kDay, kDay + 1, {}, {1, 2, 3}, 60);
    ASSERT_NE(sdk->Last(), nullptr);
    EXPECT_EQ(sdk->Last()->type, kTypeContinuousTimeline);
    EXPECT_EQ(sdk->Last()->eventTypes, std::vector<LONG>{6});
}

struct NameCase {
    const char* name;
    LONG resultCamera;
    int camera;
};
class ServerTrackNames : public Server, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ServerTrackNames, TheCameraIsTheVideoInputOfExactlyThatName)
{
    Deliver(*db, 7, GetParam().resultCamera, QString::fromLatin1(GetParam().name), kDay, kDay + kHour,
            QStringLiteral("rtsp://10.0.0.9:554/track7"));
    EXPECT_EQ(db->GetTrackCameraNumber(7), GetParam().camera);
    QString path;
    db->GetTrackDevicePath(path, 7);
    EXPECT_EQ(path, camera.path);
    EXPECT_EQ(observer.trackRanges, std::vector<int>{7});
}

INSTANTIATE_TEST_SUITE_P(Names, ServerTrackNames,
                         ::testing::Values(NameCase{"Dock", 9, 3}, NameCase{"Gate", 9, 1}, NameCase{"dock", 9, 9},
                                           NameCase{"Dock ", 5, 5}, NameCase{"", 4, 4}));

TEST_F(Server, ATrackOfAnUnknownDeviceKeepsItsCameraAndNoKey)
{
    Deliver(*db, 3, 2, QStringLiteral("Dock"), kDay, kDay + kHour, QStringLiteral("rtsp://10.9.9.9:554/x"));
    EXPECT_EQ(db->GetTrackCameraNumber(3), 2);
    CameraId id;
    db->GetTrackCameraId(id, 3);
    EXPECT_TRUE(id.DeviceText().isEmpty());
}

TEST_F(Server, AKnownTrackTakesTheNewTimesAsTheyCome)
{
    const QString url = QStringLiteral("rtsp://10.0.0.9:554/t");
    Deliver(*db, 1, 1, QStringLiteral("Gate"), kDay + 2 * kHour, kDay + 5 * kHour, url);
    Deliver(*db, 1, 1, QStringLiteral("Gate"), kDay + 3 * kHour, kDay + 4 * kHour, url); // narrower: replaces
    EXPECT_DOUBLE_EQ(db->GetTrackStart(1), kDay + 3 * kHour);
    EXPECT_DOUBLE_EQ(db->GetTrackEnd(1), kDay + 4 * kHour);
    Deliver(*db, 1, 1, QStringLiteral("Gate"), kDay + 3 * kHour, kDay + 4 * kHour, url); // unchanged: silent
    EXPECT_EQ(observer.trackRanges, (std::vector<int>{1, 1}));
    Deliver(*db, 2, 2, QStringLiteral("Yard"), kDay + kHour, kDay + 3 * kHour, url);
    // The published range spans every track that was reported.
    db->OnSearchFinished(db.get(), kKindTrackWithRecording, true);
    ASSERT_EQ(observer.ranges.size(), 1u);
    EXPECT_DOUBLE_EQ(observer.ranges[0].first, kDay + kHour);
    EXPECT_DOUBLE_EQ(observer.ranges[0].second, kDay + 5 * kHour);
}

// ---- transcoders ----

struct KeyCase {
    const char* url;
    const char* key; // empty: no key, the record is not resolved
};
class TranscoderKeys : public Family, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TranscoderKeys, AStreamIsFiledUnderItsOwnBaseUrl)
{
    const auto device = MakeDevice(QStringLiteral("rtsp://10.0.0.5"), 78);
    Transcoder::CMediaDatabase db(device.get(), proxy);
    CTrackSearchRecord record(CUri(QString::fromLatin1(GetParam().url)), 1, 1, QStringLiteral("n"), 0, 0, 0,
                              QStringLiteral("old"), QString());
    EXPECT_EQ(db.ResolveTrackKey(record), *GetParam().key != 0);
    EXPECT_EQ(record.key, QString::fromLatin1(GetParam().key));
}

INSTANTIATE_TEST_SUITE_P(Urls, TranscoderKeys,
                         ::testing::Values(KeyCase{"rtsp://admin:secret@10.0.0.7:554", "rtsp://10.0.0.7:554"},
                                           KeyCase{"quarm://10.0.0.8?x=1", "quarm://10.0.0.8"},
                                           KeyCase{"10.0.0.9", "10.0.0.9"}, KeyCase{"", ""}));

struct BorrowCase {
    const char* track;
    const char* transcoder;
    bool borrow;
};
class Credentials : public ::testing::TestWithParam<BorrowCase> {};

TEST_P(Credentials, OnlyTheTranscodersOwnHostGetsThem)
{
    EXPECT_EQ(Transcoder::MayBorrowCredentials(CUri(QString::fromLatin1(GetParam().track)),
                                               CUri(QString::fromLatin1(GetParam().transcoder))),
              GetParam().borrow);
}

INSTANTIATE_TEST_SUITE_P(Hosts, Credentials,
                         ::testing::Values(BorrowCase{"rtsp://10.0.0.5:8554/s1", "rtsp://u:p@10.0.0.5", true},
                                           BorrowCase{"rtsp://TC.example:554", "http://u:p@tc.example:80", true},
                                           BorrowCase{"rtsp://x:y@10.0.0.5/s", "rtsp://10.0.0.5:554", true},
                                           BorrowCase{"rtsp://10.0.0.6:554", "rtsp://u:p@10.0.0.5", false},
                                           BorrowCase{"rtsp://10.0.0.55", "rtsp://10.0.0.5", false},
                                           BorrowCase{"rtsp://10.0.0.5.evil.example", "rtsp://10.0.0.5", false},
                                           BorrowCase{"rtsp://evil@10.0.0.6", "rtsp://10.0.0.5", false},
                                           BorrowCase{"quarm://10.0.0.5", "rtsp://10.0.0.5", false},
                                           BorrowCase{"rtsp://[fe80::1]:554", "rtsp://[FE80::1]", true},
                                           BorrowCase{"rtsp://[fe80::2]:554", "rtsp://[fe80::1]", false},
                                           BorrowCase{"", "", false}));

// Records what the discovery does with the system model, the device manager and the facade.
struct DiscoveryHost : Transcoder::IDiscoveryHost {
    DiscoveryHost() { Transcoder::SetDiscoveryHost(this); }
    ~DiscoveryHost() { Transcoder::SetDiscoveryHost(nullptr); }
    DiscoveryHost(const DiscoveryHost&) = delete;
    DiscoveryHost& operator=(const DiscoveryHost&) = delete;

    bool IsCurrentSite(ISite* site) override { return site == currentSite; }
    IDevice* FindDevice(const QString& baseUrl) override
    {
        for (auto& d : devices)
            if (d->GetPath() == baseUrl)
                return d.get();
        return nullptr;
    }
    IDevice* AddChildDevice(const CUri& url, const QString& name, IDevice* parent) override
    {
        devices.push_back(
            std::make_unique<CSystemDevice>(nullptr, url, QString(), name, QString(), parent->GetTypeCode()));
        urls.push_back(url);
        return devices.back().get();
    }
    void AddDeviceToSite(ISite* site, IDevice* device) override { device->SetSite(site); }
    void AdoptDiscoveredDevice(IDevice* device, const std::vector<CTrackSearchRecord>& records) override
    {
        adopted.emplace_back(device->GetPath(), records.size());
    }
    void AddDevice(IDevice* device, bool connect) override { managed.emplace_back(device->GetPath(), connect); }
    bool GetRetargetFlag() override { return retarget; }
    void ReplaceCameraDevice(const QString& from, const QString& to) override { replaced.emplace_back(from, to); }

    ISite* currentSite = nullptr;
    bool retarget = false;
    std::vector<std::unique_ptr<CSystemDevice>> devices;
    std::vector<CUri> urls;
    std::vector<std::pair<QString, std::size_t>> adopted;
    std::vector<std::pair<QString, bool>> managed;
    std::vector<std::pair<QString, QString>> replaced;
};

struct FakeSite : ISite {
    const QString& GetName() const override { return name; }
    bool HasDevice(const QString&) const override { return false; }
    void RemoveDevice(const QString&) override {}
    IDevice* GetFirstDevice() override { return nullptr; }
    IDevice* GetNextDevice() override { return nullptr; }
    bool IsActive() const override { return true; }
    void Release() override {}
    bool GetFlagC() const override { return false; }
    void SetFlagC(bool) override {}
    QString name = QStringLiteral("site");
};

class Discovery : public Family {
protected:
    void SetUp() override
    {
        Family::SetUp();
        transcoder->SetGroupPath(QStringLiteral("North|Gateways"));
        db = std::make_unique<Transcoder::CMediaDatabase>(transcoder.get(), proxy);
        db->AttachObserver(&observer);
    }
    void Track(LONG id, const QString& url) { Deliver(*db, id, 1, QStringLiteral("T%1").arg(id), 0, 0, url); }

    std::unique_ptr<CSystemDevice> transcoder = MakeDevice(QStringLiteral("rtsp://operator:s3cret@10.0.0.5:554"), 78);
    DiscoveryHost host;
    std::unique_ptr<Transcoder::CMediaDatabase> db;
    mdbtest::Observer observer;
};

TEST_F(Discovery, StreamsBecomeChildDevicesAndOnlyTheOwnHostGetsTheCredentials)
{
    Track(1, QStringLiteral("rtsp://10.0.0.5:8554/a"));
    Track(2, QStringLiteral("rtsp://10.0.0.5:8554/a")); // the same stream address: one device
    Track(3, QStringLiteral("rtsp://cam:own@10.0.0.77:554"));
    Track(4, QStringLiteral("quarm://rec:pw@10.0.0.88"));
    db->OnSearchFinished(db.get(), kKindTrack, true);

    ASSERT_EQ(host.urls.size(), 3u);
    std::map<QString, CUri> byHost;
    for (const CUri& u : host.urls)
        byHost[Transcoder::HostOf(u)] = u;
    EXPECT_EQ(byHost[QStringLiteral("10.0.0.5")].m_strUser, QStringLiteral("operator"));
    EXPECT_EQ(byHost[QStringLiteral("10.0.0.5")].m_strPassword, QStringLiteral("s3cret"));
    EXPECT_TRUE(byHost[QStringLiteral("10.0.0.77")].m_strUser.isEmpty()); // neither ours nor the stream's
    EXPECT_TRUE(byHost[QStringLiteral("10.0.0.77")].m_strPassword.isEmpty());
    EXPECT_EQ(byHost[QStringLiteral("10.0.0.88")].m_strUser, QStringLiteral("rec")); // "quarm" keeps its own
    EXPECT_EQ(byHost[QStringLiteral("10.0.0.88")].m_strPassword, QStringLiteral("pw"));

    std::map<QString, bool> connects(host.managed.begin(), host.managed.end());
    EXPECT_TRUE(connects.at(QStringLiteral("rtsp://10.0.0.5:8554/a")));
    EXPECT_FALSE(connects.at(QStringLiteral("rtsp://10.0.0.77:554")));
    EXPECT_TRUE(connects.at(QStringLiteral("quarm://10.0.0.88")));
    std::map<QString, std::size_t> adopted(host.adopted.begin(), host.adopted.end());
    EXPECT_EQ(adopted.at(QStringLiteral("rtsp://10.0.0.5:8554/a")), 2u);
    for (const auto& d : host.devices)
        EXPECT_EQ(d->GetGroupPath(), QStringLiteral("North|Gateways"));
    EXPECT_TRUE(host.replaced.empty());
    EXPECT_EQ(observer.tracksKnown, 1); // the base's end of the track search follows
}

TEST_F(Discovery, AKnownStreamDeviceIsNotAddedAgainAndRetargetingFollowsTheFlag)
{
    host.retarget = true;
    host.devices.push_back(MakeDevice(QStringLiteral("rtsp://10.0.0.5:8554/a"), 1));
    Track(1, QStringLiteral("rtsp://10.0.0.5:8554/a"));
    Track(2, QStringLiteral("rtsp://10.0.0.5:8554/b"));
    db->OnSearchFinished(db.get(), kKindTrack, true);
    ASSERT_EQ(host.urls.size(), 1u);
    EXPECT_EQ(host.managed, (std::vector<std::pair<QString, bool>>{{QStringLiteral("rtsp://10.0.0.5:8554/b"), true}}));
    ASSERT_EQ(host.replaced.size(), 1u);
    EXPECT_EQ(host.replaced[0].second, QStringLiteral("rtsp://10.0.0.5:8554/b"));
}

TEST_F(Discovery, OnlyATrackSearchDiscovers)
{
    Track(1, QStringLiteral("rtsp://10.0.0.5:8554/a"));
    db->OnSearchFinished(db.get(), kKindEvent, true);
    EXPECT_TRUE(host.urls.empty());
}

TEST_F(Discovery, ATranscoderOfAnotherSiteIsLeftAlone)
{
    FakeSite site, other;
    transcoder->SetSite(&site);
    host.currentSite = &other;
    Track(1, QStringLiteral("rtsp://10.0.0.5:8554/a"));
    db->OnSearchFinished(db.get(), kKindTrack, true);
    EXPECT_TRUE(host.urls.empty());
    EXPECT_FALSE(db->AreTracksKnown()); // not even the base's handling ran

    host.currentSite = &site;
    db->OnSearchFinished(db.get(), kKindTrack, true);
    ASSERT_EQ(host.devices.size(), 1u);
    EXPECT_EQ(host.devices[0]->GetSite(), &site);
    EXPECT_TRUE(db->AreTracksKnown());
}

} // namespace
