// A transcoder connected through the SDK to a simulated intermediate device, in the running
// program's system model and device manager: the devices behind its tracks join the model below
// it, in its site and group, with their cameras, and only the streams on its own host borrow
// its credentials and are connected.
//
// The simulated device's media database searches nothing, so its track results are delivered
// to the connected device's own transcoder database as the SDK's search would.
#include <gtest/gtest.h>

#include "connector/plugins.h"
#include "mediadb/familydb.h"
#include "mediadb/results.h"
#include "model/system.h"
#include "model/systemitems.h"
#include "model/systemsite.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "netdevice/netdevice.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/systemdevice.h"
#include "sdkfamilies/families.h"
#include "sdkfamilies/transcoderdiscovery.h"
#include "testsupport/mediadb/sdkfakes.h"
#include "testsupport/pump.h"

using namespace Qt::StringLiterals;

namespace {

struct SdkLoaded : ::testing::Environment {
    void TearDown() override { TNX::ShutdownPluginCores(); }
};
[[maybe_unused]] ::testing::Environment* const g_sdk = ::testing::AddGlobalTestEnvironment(new SdkLoaded);

constexpr int kPlayback = 1 << 4;

class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDeviceLayer(&layer);
        InstallDeviceFamilies();
        user = std::make_unique<CSystemUser>(7, u"operator"_s, QString(), kPlayback);
        GetUserSetup()->SetCurrentUser(user.get(), false);

        TNX::Net::DeviceSpec gateway;
        gateway.type = 78;
        gateway.name = u"Gateway"_s;
        gateway.videoInputs = 0;
        gateway.mediaDatabase = true;
        gateway.transcoder.present = true;
        gateway.password = u"s3cret"_s;
        TNX::Net::AddDevice(u"10.0.0.5"_s, gateway);
        // The stream on the transcoder's own host asks for the transcoder's password.
        TNX::Net::DeviceSpec stream;
        stream.type = 1;
        stream.videoInputs = 2;
        stream.password = u"s3cret"_s;
        TNX::Net::AddDevice(u"10.0.0.5:8554/a"_s, stream);
        stream.password = u"own"_s;
        TNX::Net::AddDevice(u"10.0.0.77:554"_s, stream);

        system = GetSystemSetup();
        ASSERT_NE(system, nullptr);
        DeviceManagerModel model;
        model.devices = [this] {
            std::vector<IDevice*> all;
            for (IDevice* d = system->GetFirstDevice(); d; d = system->GetNextDevice())
                all.push_back(d);
            return all;
        };
        model.hasCurrentUser = [] { return true; };
        model.userMayUseDevice = [](const QString&) { return true; };
        model.logOnDevices = model.devices;
        model.connectionSuppressed = [] { return false; };
        model.comment = [](const QString&) {};
        manager = std::make_unique<CDeviceManager>(model);
        SetDeviceManager(manager.get());

        site = static_cast<CSystemSite*>(system->GetOrCreateSite(u"north"_s, false));
        other = static_cast<CSystemSite*>(system->GetOrCreateSite(u"south"_s, false));
        transcoder = system->AddDevice(CUri(u"rtsp://operator:s3cret@10.0.0.5"_s), QString(), u"Gateway"_s,
                                       u"00:11:22:33:44:55"_s, 78);
        ASSERT_NE(transcoder, nullptr);
        transcoder->SetGroupPath(u"North|Gateways"_s);
    }
    void TearDown() override
    {
        Transcoder::SetDiscoveryHost(nullptr);
        manager.reset();
        SetDeviceManager(nullptr);
        DeleteDeviceConnector();
        DestroySystemSetup();
        SetDeviceLayer(nullptr);
        SetDeviceAdapterMakers({});
        TNX::Net::ClearDevices();
    }

    ISDKDeviceProxy* Connected(const QString& path) { return manager->FindDevice(path); }
    bool Settled(const QString& path)
    {
        return vt::testing::PumpUntil([&] {
            ISDKDeviceProxy* d = Connected(path);
            return d && d->GetConnectionState() != kDeviceConnecting;
        });
    }
    // The transcoder's database once it is connected; null when it does not connect.
    Transcoder::CMediaDatabase* Connect()
    {
        manager->AddDevice(transcoder, true);
        if (!Settled(transcoder->GetPath()) || Connected(transcoder->GetPath())->GetConnectionState() != 7)
            return nullptr;
        return dynamic_cast<Transcoder::CMediaDatabase*>(Connected(transcoder->GetPath())->GetMediaDatabase());
    }
    // Answers the database's track search with the tracks (number, camera, name, source URL).
    static void Answer(Transcoder::CMediaDatabase& db,
                       const std::vector<std::tuple<LONG, LONG, QString, QString>>& tracks)
    {
        for (const auto& [id, camera, name, url] : tracks) {
            CComPtr<mdbfakes::Track> track;
            track.Attach(new mdbfakes::Track(id, camera, name, 0, 0, url));
            mediadb::CTNXSearchResultTrack result(track, true);
            db.OnSearchTrackResultAvailable(&result);
        }
        db.OnSearchFinished(&db, mediadb::kKindTrack, true);
    }

    CDeviceLayer layer;
    std::unique_ptr<CSystemUser> user;
    ISystem* system = nullptr;
    std::unique_ptr<CDeviceManager> manager;
    CSystemSite* site = nullptr;
    CSystemSite* other = nullptr;
    IDevice* transcoder = nullptr;
};

TEST_F(Discovery, TheStreamsOfATranscoderOfTheCurrentSiteJoinTheModelBelowIt)
{
    site->Activate();
    site->AddDevice(transcoder);
    const int before = system->GetDeviceCount();
    Transcoder::CMediaDatabase* db = Connect();
    ASSERT_NE(db, nullptr);
    Answer(*db, {{1, 1, u"Lobby"_s, u"rtsp://10.0.0.5:8554/a"_s},
                 {2, 2, u"Yard"_s, u"rtsp://10.0.0.5:8554/a"_s},
                 {3, 1, u"Gate"_s, u"rtsp://cam:own@10.0.0.77:554"_s}});
    EXPECT_EQ(system->GetDeviceCount(), before + 2);

    IDevice* own = system->FindDevice(u"rtsp://10.0.0.5:8554/a"_s);
    IDevice* foreign = system->FindDevice(u"rtsp://10.0.0.77:554"_s);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(foreign, nullptr);
    for (IDevice* d : {own, foreign}) {
        EXPECT_EQ(d->GetParent(), transcoder);
        EXPECT_EQ(d->GetSite(), site);
        EXPECT_TRUE(site->HasDevice(d->GetPath()));
        EXPECT_EQ(d->GetGroupPath(), u"North|Gateways"_s);
    }
    EXPECT_EQ(own->GetName(), u"Lobby"_s);

    // The transcoder's credentials go to its own host only; a stream elsewhere brings none of
    // them, nor its own.
    EXPECT_EQ(own->GetAddressRecord().m_strUser, u"operator"_s);
    EXPECT_EQ(own->GetAddressRecord().m_strPassword, u"s3cret"_s);
    EXPECT_TRUE(foreign->GetAddressRecord().m_strUser.isEmpty());
    EXPECT_TRUE(foreign->GetAddressRecord().m_strPassword.isEmpty());

    // Both tracks of the stream became its cameras.
    ASSERT_NE(system->FindItem(kItemVideoInput, own->GetPath(), 1), nullptr);
    ASSERT_NE(system->FindItem(kItemVideoInput, own->GetPath(), 2), nullptr);
    EXPECT_EQ(system->FindItem(kItemVideoInput, own->GetPath(), 2)->GetName(), u"Yard"_s);
    EXPECT_NE(system->FindItem(kItemVideoInput, foreign->GetPath(), 1), nullptr);

    // Only the stream on the transcoder's host is connected, with the transcoder's password.
    ASSERT_TRUE(Settled(own->GetPath()));
    EXPECT_EQ(Connected(own->GetPath())->GetConnectionState(), 7);
    ASSERT_NE(Connected(foreign->GetPath()), nullptr);
    EXPECT_EQ(Connected(foreign->GetPath())->GetConnectionState(), kDeviceNotWanted);
    EXPECT_EQ(TNX::Net::ConnectCount(u"10.0.0.77:554"_s), 0);
    site->Deactivate();
}

TEST_F(Discovery, ATranscoderOfAnotherSiteDiscoversNothing)
{
    site->Activate();
    Transcoder::CMediaDatabase* db = Connect();
    ASSERT_NE(db, nullptr);
    other->AddDevice(transcoder); // a site that is not the current one
    const int before = system->GetDeviceCount();
    Answer(*db, {{1, 1, u"Lobby"_s, u"rtsp://10.0.0.5:8554/a"_s}});
    EXPECT_EQ(system->GetDeviceCount(), before);
    EXPECT_EQ(system->FindDevice(u"rtsp://10.0.0.5:8554/a"_s), nullptr);
    site->Deactivate();
}

TEST_F(Discovery, AKnownStreamIsNotAddedAgain)
{
    IDevice* known = system->AddDevice(CUri(u"rtsp://10.0.0.5:8554/a"_s), QString(), u"Known"_s, QString(), 1);
    const int before = system->GetDeviceCount();
    Transcoder::CMediaDatabase* db = Connect();
    ASSERT_NE(db, nullptr);
    Answer(*db, {{1, 1, u"Lobby"_s, u"rtsp://10.0.0.5:8554/a"_s}});
    EXPECT_EQ(system->GetDeviceCount(), before);
    EXPECT_EQ(system->FindDevice(u"rtsp://10.0.0.5:8554/a"_s), known);
    EXPECT_FALSE(known->HasParent());
}

} // namespace
