// Devices reached through a transcoder: adding them below their parent, what becomes of the
// link when the parent goes, the cameras they are adopted with, the keys of older settings that
// follow them, and the site they join.
#include <gtest/gtest.h>

#include "model/systemitems.h"
#include "model/systemsite.h"
#include "model/userprofile.h"
#include "model/videoinputsettings.h"
#include "system_fixture.h"

namespace model_test {
namespace {

// Known in older settings by its address, as the device layer's records of streams are.
class StreamDevice : public TestDevice {
public:
    using TestDevice::TestDevice;
    QString GetLegacyKey() const override { return HasParent() ? GetAddressRecord().m_strAuthority : GetMacAddress(); }
};

class StreamLayer : public FakeDeviceLayer {
public:
    IDevice* CreateDevice(IAttributeStore* store, const CUri& url, const QString& identifier, const QString& name,
                          const QString& mac, int typeCode, bool) override
    {
        return new StreamDevice(store, url, identifier, name, mac, typeCode);
    }
};

class ChildDeviceTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        SetDeviceLayer(&streams_);
    }
    IDevice* Child(const char* url, IDevice* parent, const char* name = "stream")
    {
        return System().AddChildDevice(CUri(QString::fromUtf8(url)), QString::fromUtf8(name), parent);
    }
    StreamLayer streams_;
};

TEST_F(ChildDeviceTest, AStreamBecomesADeviceOfUnknownTypeBelowItsParent)
{
    IDevice* transcoder = Add("rtsp://operator:pw@10.0.0.5:554", "", "00:aa", 78);
    IDevice* child = Child("rtsp://10.0.0.77:554/s1", transcoder, "Lobby");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetParent(), transcoder);
    EXPECT_EQ(child->GetPath(), u"rtsp://10.0.0.77:554/s1"_s);
    EXPECT_EQ(System().FindDevice(u"rtsp://10.0.0.77:554/s1"_s), child);
    EXPECT_EQ(System().FindDeviceByHost(u"10.0.0.77"_s), child);
    EXPECT_EQ(child->GetName(), u"Lobby"_s);
    EXPECT_EQ(child->GetTypeCode(), 0);
    // No log-in name is made up for a stream that brought none.
    EXPECT_TRUE(child->GetAddressRecord().m_strUser.isEmpty());
    EXPECT_FALSE(transcoder->HasParent());
}

TEST_F(ChildDeviceTest, AKnownStreamOrAMissingParentAddsNothing)
{
    IDevice* transcoder = Add("rtsp://10.0.0.5", "", "", 78);
    IDevice* known = Add("rtsp://10.0.0.77:554", "", "", 1);
    const int count = System().GetDeviceCount();
    EXPECT_EQ(Child("rtsp://x:y@10.0.0.77:554", transcoder), known);
    EXPECT_FALSE(known->HasParent()); // a device reached directly stays so
    EXPECT_EQ(known->GetAddressRecord().m_strUser, u"user"_s); // not the stream's "x"
    EXPECT_EQ(Child("rtsp://10.0.0.78:554", nullptr), nullptr);
    EXPECT_EQ(System().GetDeviceCount(), count);
}

TEST_F(ChildDeviceTest, RemovingTheParentLeavesItsStreamsReachedDirectly)
{
    IDevice* transcoder = Add("rtsp://10.0.0.5", "", "", 78);
    IDevice* other = Add("rtsp://10.0.0.6", "", "", 78);
    IDevice* a = Child("rtsp://10.0.0.77", transcoder);
    IDevice* b = Child("rtsp://10.0.0.78", other);
    System().RemoveDevice(u"rtsp://10.0.0.5"_s, 0, true);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(b->GetParent(), other);
}

struct AdoptCase {
    const char* label;
    std::map<int, VideoInputRecord> cameras;
    std::map<int, QString> inputs; // the device's video inputs afterwards
};

class Adopt : public ChildDeviceTest, public ::testing::WithParamInterface<AdoptCase> {};

TEST_P(Adopt, TheCamerasOfTheTracksBecomeNamedVideoInputs)
{
    IDevice* transcoder = Add("rtsp://10.0.0.5", "", "", 78);
    IDevice* child = Child("rtsp://10.0.0.77", transcoder);
    System().AdoptDiscoveredDevice(child, GetParam().cameras);
    std::map<int, QString> inputs;
    for (const auto& [number, item] : child->Links().items[kItemVideoInput])
        inputs[number] = item->GetName();
    EXPECT_EQ(inputs, GetParam().inputs);
    for (const auto& [number, name] : GetParam().inputs)
        EXPECT_NE(System().FindItem(kItemVideoInput, child->GetPath(), number), nullptr) << number;
}

INSTANTIATE_TEST_SUITE_P(Cameras, Adopt,
                         ::testing::Values(AdoptCase{"none", {}, {}},
                                           AdoptCase{"two",
                                                     {{1, {u"Lobby"_s, {}, 0}}, {3, {u"Gate"_s, {}, 0}}},
                                                     {{1, u"Lobby"_s}, {3, u"Gate"_s}}},
                                           AdoptCase{"preferredName", {{2, {u"T2"_s, u"Yard"_s, 0}}}, {{2, u"Yard"_s}}},
                                           // Items count from 1: a track without a camera brings no input.
                                           AdoptCase{"noCamera", {{0, {u"T0"_s, {}, 0}}, {-1, {u"T"_s, {}, 0}}}, {}}),
                         [](const ::testing::TestParamInfo<AdoptCase>& p) { return std::string(p.param.label); });

TEST_F(ChildDeviceTest, ADeviceTheModelDoesNotHoldIsNotAdopted)
{
    StreamDevice stray(nullptr, CUri(u"rtsp://10.0.0.99"_s), {}, {}, {}, 0);
    System().AdoptDiscoveredDevice(&stray, {{1, {u"Lobby"_s, {}, 0}}});
    System().AdoptDiscoveredDevice(nullptr, {{1, {u"Lobby"_s, {}, 0}}});
    EXPECT_TRUE(stray.Links().items[kItemVideoInput].empty());
    EXPECT_FALSE(System().HasItems(kItemVideoInput));
}

// Settings of older versions keep a stream's image settings under its address; they follow the
// stream to its path only while the system retargets.
TEST_F(ChildDeviceTest, OlderSettingsFollowANewStreamToItsPathOnlyWhileRetargeting)
{
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older);
        WriteSettings(settings_,
                      older ? "[SystemApplication]\nVersion=1.6.0\n" : "[SystemApplication]\nVersion=1.7.2\n");
        EXPECT_EQ(System().GetRetargetFlag(), older);
        IUser* user = System().AddUser(2, u"op"_s, u"pw"_s, 1 << 4);
        GetUserSetup()->SetCurrentUser(user, older);
        IUserProfile* profile = GetUserSetup()->GetCurrentProfile();
        ASSERT_NE(profile, nullptr);
        profile->GetVideoInputSettings(CDeviceItem(u"10.0.0.77:554"_s, 1, 0), u"10.0.0.77:554"_s, false);
        IDevice* transcoder = Add("rtsp://10.0.0.5", "", "", 78);
        IDevice* child = Child("rtsp://10.0.0.77:554", transcoder);
        EXPECT_EQ(profile->FindVideoInputSettings(CDeviceItem(child->GetPath(), 1, 0)) != nullptr, older);
        EXPECT_EQ(profile->FindVideoInputSettings(CDeviceItem(u"10.0.0.77:554"_s, 1, 0)) != nullptr, !older);
        // Saving ends the migration.
        System().Save();
        EXPECT_FALSE(System().GetRetargetFlag());
        DestroySystemSetup();
    }
}

TEST_F(ChildDeviceTest, TheCurrentSiteIsTheActiveOneAndAddingToASiteListsTheDevice)
{
    auto* north = static_cast<CSystemSite*>(System().GetOrCreateSite(u"north"_s, false));
    auto* south = static_cast<CSystemSite*>(System().GetOrCreateSite(u"south"_s, false));
    ISite* site = north;
    EXPECT_FALSE(site->IsCurrentSite());
    north->Activate();
    EXPECT_TRUE(site->IsCurrentSite());
    EXPECT_FALSE(static_cast<ISite*>(south)->IsCurrentSite());
    south->Activate();
    EXPECT_FALSE(site->IsCurrentSite());

    IDevice* transcoder = Add("rtsp://10.0.0.5", "", "", 78);
    IDevice* child = Child("rtsp://10.0.0.77", transcoder);
    site->AddDevice(child);
    EXPECT_EQ(child->GetSite(), north);
    EXPECT_TRUE(north->HasDevice(child->GetPath()));
    south->Deactivate();
}

} // namespace
} // namespace model_test
