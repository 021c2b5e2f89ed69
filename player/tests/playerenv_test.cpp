// The system's player environment over the process's own model: which live cameras a user may
// see, and the recorder family that makes playback start at half speed.
#include <gtest/gtest.h>

#include "model/device.h"
#include "model/system.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "player/sdkplayer.h"

namespace {

// Puts the environment's three questions to a real system model with one device and one operator,
// both made anew before each test. The tests change rights, switches, accounts and markers in that
// model and then ask the environment, which answers from the model's present state. The setup and
// the current user are shared by the whole process, so each test ends by destroying the setup;
// leftovers could change the next test's answers.
class SystemEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        system = GetSystemSetup();
        ASSERT_NE(system, nullptr);
        device = system->AddDevice(CUri(QStringLiteral("tcp://10.4.0.1")), QStringLiteral("cam-1"),
                                   QStringLiteral("Gate"), QString(), 5);
        ASSERT_NE(device, nullptr);
        user = system->AddUser(77, QStringLiteral("operator"), QStringLiteral("pw"), 1 << 4);
        ASSERT_NE(user, nullptr);
        // The environment judges the current user, so the account has to be made current before a
        // question is asked.
        GetUserSetup()->SetCurrentUser(user, false);
    }
    void TearDown() override { DestroySystemSetup(); }
    CameraId Input(int number) const
    {
        return CameraId(device->GetKey(), static_cast<ULONG>(number), CameraId::typeVideo, 0);
    }

    ISystem* system = nullptr;
    IDevice* device = nullptr;
    IUser* user = nullptr;
    IPlayerEnvironment* environment = GetSystemPlayerEnvironment();
};

TEST_F(SystemEnvironment, ALiveCameraNeedsTheUsersRightAndTheDevicesFlagUnlessTheModelDoesNotKnowItsDevice)
{
    user->SetRights(kItemVideoInput, CDeviceItem(device->GetKey(), 1, 0), kRightView);
    user->SetRights(kItemVideoInput, CDeviceItem(device->GetKey(), 2, 0), kRightView);
    device->Links().cameras[2] = false;
    // Input 3 is switched on in the device, so its refusal can come from the missing right alone.
    device->Links().cameras[3] = true;
    EXPECT_TRUE(environment->MayShowLive(Input(1)));
    EXPECT_FALSE(environment->MayShowLive(Input(2))); // the device has the input switched off
    EXPECT_FALSE(environment->MayShowLive(Input(3))); // no right
    EXPECT_TRUE(environment->MayShowLive(CameraId(u"tcp://10.9.0.1", 1, CameraId::typeVideo, 0)));

    GetUserSetup()->ClearCurrentUser();
    // Without a current user the same camera is refused, so the exception for unknown devices
    // still needs a user.
    EXPECT_FALSE(environment->MayShowLive(CameraId(u"tcp://10.9.0.1", 1, CameraId::typeVideo, 0)));
}

TEST_F(SystemEnvironment, RecordingFromATileIsTheAccountsRight)
{
    EXPECT_FALSE(environment->MayRecord());
    IUser* recording = system->AddUser(78, QStringLiteral("recording"), QStringLiteral("pw"), 1 << 3);
    ASSERT_NE(recording, nullptr);
    GetUserSetup()->SetCurrentUser(recording, false);
    EXPECT_TRUE(environment->MayRecord());
    GetUserSetup()->ClearCurrentUser();
    EXPECT_FALSE(environment->MayRecord());
}

TEST_F(SystemEnvironment, AMarkedRecorderOfTheFamilyThatStartsAtHalfSpeedIsFound)
{
    EXPECT_FALSE(environment->HasFlaggedTavikEDevice());
    IDevice* recorder = system->AddDevice(CUri(QStringLiteral("tcp://10.4.0.2")), QStringLiteral("rec-1"),
                                          QStringLiteral("Recorder"), QString(), 0x604);
    ASSERT_NE(recorder, nullptr);
    // The type 0x604 alone is not enough; the marker set below has to join it.
    EXPECT_FALSE(environment->HasFlaggedTavikEDevice());
    recorder->SetMarker(true);
    EXPECT_TRUE(environment->HasFlaggedTavikEDevice());
}

} // namespace
