// Users: rights by item, their synchronisation with the system's devices, and the account flags.
#include <gtest/gtest.h>

#include "model/user.h"
#include "system_fixture.h"

namespace {
using namespace model_test;

// Builds the key under which rights are stored: device text and item number, with the last
// argument left at 0.
CDeviceItem Item(const char16_t* device, int number)
{
    return CDeviceItem(device, static_cast<ULONG>(number), 0);
}

TEST_F(SystemTest, RightsFollowTheBitsGivenPerKindAndItem)
{
    CSystemUser user(3, u"op"_s, u"pw"_s, 0, &System());
    const CDeviceItem camera = Item(u"cam7", 3);
    // A user starts without rights, so an item that was not mentioned is denied.
    EXPECT_FALSE(user.CanViewVideoInput(camera));
    user.SetRights(kItemVideoInput, camera, kRightView | kRightPosition);
    EXPECT_TRUE(user.CanViewVideoInput(camera));
    EXPECT_FALSE(user.CanControlVideoInput(camera));
    EXPECT_TRUE(user.CanPositionVideoInput(camera));
    // An entry covers exactly one number; rights for item 3 say nothing about item 4 of the same
    // device.
    EXPECT_FALSE(user.CanViewVideoInput(Item(u"cam7", 4)));
    EXPECT_FALSE(user.CanViewVideoInput(Item(u"Cam7", 3))) << "device texts compare exactly";

    user.SetRights(kItemRelay, Item(u"b", 2), kRightControl);
    user.SetRights(kItemContact, Item(u"b", 2), kRightView | kRightPosition);
    // Kind 7 is given every bit for the same device and number, yet the checks below still find
    // the relay without view and the contact without control.
    user.SetRights(7, Item(u"b", 2), -1);
    EXPECT_FALSE(user.CanViewRelay(Item(u"b", 2)));
    EXPECT_TRUE(user.CanControlRelay(Item(u"b", 2)));
    EXPECT_TRUE(user.CanViewContact(Item(u"b", 2)));
    EXPECT_FALSE(user.CanControlContact(Item(u"b", 2)));

    // Moving needs the old key; an entry already under the new key is replaced.
    user.SetRights(kItemRelay, Item(u"a", 2), kRightView);
    // There is no entry under "x", so the move does nothing and "b" keeps its control right.
    user.MoveRights(kItemRelay, u"x"_s, u"b"_s, 2);
    EXPECT_TRUE(user.CanControlRelay(Item(u"b", 2)));
    // The view right from "a" replaces the control right under "b"; the two are not combined.
    user.MoveRights(kItemRelay, u"a"_s, u"b"_s, 2);
    EXPECT_TRUE(user.CanViewRelay(Item(u"b", 2)));
    EXPECT_FALSE(user.CanControlRelay(Item(u"b", 2)));
    EXPECT_FALSE(user.CanViewRelay(Item(u"a", 2)));
}

TEST_F(SystemTest, SyncingRightsAllowsEveryItemButKeepsWhatWasDeniedWhileTheDeviceExists)
{
    TestDevice* device = Test(Add("http://cam"));
    device->SetItemCount(kItemVideoInput, 4);
    device->SetItemCount(kItemRelay, 2);
    IUser* user = System().AddUser(3, u"op"_s, u"pw"_s, 0);
    // An explicit 0 is a stored denial and differs from having no entry, which syncing fills with
    // rights.
    user->SetRights(kItemVideoInput, Item(u"http://cam", 2), 0);
    user->SetRights(kItemVideoInput, Item(u"http://cam", 9), kRightView);
    user->SetRights(kItemVideoInput, Item(u"http://gone", 1), kRightView);
    user->SyncRights();
    // The device has four inputs: 1, 3 and 4 are granted by the sync, 2 keeps its denial, and 5
    // lies beyond the count and gets nothing.
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(user->CanViewVideoInput(Item(u"http://cam", n)), n != 2 && n != 5) << n;
    EXPECT_TRUE(user->CanViewVideoInput(Item(u"http://cam", 9))) << "entries beyond the count stay";
    EXPECT_FALSE(user->CanViewVideoInput(Item(u"http://gone", 1)));
    EXPECT_TRUE(user->CanControlRelay(Item(u"http://cam", 2)));
    EXPECT_FALSE(user->CanControlRelay(Item(u"http://cam", 3)));

    System().RemoveDevice(u"http://cam"_s, 0, true);
    // This sync runs while the device is missing and drops its entries. Without it they would meet
    // the new device under the same key, and the entry for input 9 would stay.
    user->SyncRights();
    Add("http://cam");
    user->SyncRights();
    EXPECT_FALSE(user->CanViewVideoInput(Item(u"http://cam", 2))) << "the new device has no inputs";
    EXPECT_FALSE(user->CanViewVideoInput(Item(u"http://cam", 9))) << "dropped with the old device";
}

TEST_F(SystemTest, RestrictionWithholdsFlagsZeroAndOne)
{
    struct Case {
        int flags;
        bool restricted;
        bool flag0;
        bool flag1;
    };
    // Under restriction flag 1 is withheld whatever the bits say. Flag 0 survives if bit 2 is set
    // as well: 0b101 keeps it and 0b001 loses it. Without restriction bits 0 and 1 count as they
    // are.
    const Case cases[] = {
        {0b101, true, true, false},  {0b001, true, false, false}, {0b011, false, true, true},
        {0b010, true, false, false}, {-1, true, true, false},     {-1, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        System().SetRestrictionFlag(c.restricted);
        System().RefreshRestrictionFlag();
        CSystemUser user(1, u"u"_s, {}, c.flags, &System());
        EXPECT_EQ(user.HasFlag0(), c.flag0);
        EXPECT_EQ(user.HasFlag1(), c.flag1);
    }
    // -1 has every bit set, so each of these rights must be granted even with the restriction flag
    // as the last case left it.
    CSystemUser all(1, u"administrator"_s, {}, -1, &System());
    for (bool value : {all.HasConfigurationRight(), all.HasPlaybackRight(), all.HasExportRight(), all.HasDeleteRight(),
                       all.HasViewTextRight(), all.HasFlag3(), all.HasFlag8(), all.HasFlag9(), all.HasFlag10(),
                       all.HasProtectRight(), all.HasUnprotectRight(), all.HasFlag13(), all.HasFlag14(),
                       all.HasRestrictRight(), all.HasReleaseRight()})
        EXPECT_TRUE(value);
    // Rights that sound paired sit on separate bits: bit 11 gives protecting without unprotecting,
    // bit 16 releasing without restricting.
    CSystemUser some(1, u"u"_s, {}, (1 << 11) | (1 << 16), &System());
    EXPECT_TRUE(some.HasProtectRight());
    EXPECT_FALSE(some.HasUnprotectRight());
    EXPECT_TRUE(some.HasReleaseRight());
    EXPECT_FALSE(some.HasRestrictRight());
}

} // namespace
