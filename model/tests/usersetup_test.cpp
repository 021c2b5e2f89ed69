// The user setup: current and active user, one profile per user, log-on and log-off events.
#include <gtest/gtest.h>

#include "model/user.h"
#include "model/userprofile.h"
#include "system_fixture.h"

namespace {
using namespace model_test;

// Records log-on and log-off events as pairs of a word and a profile pointer, so a test can
// compare their order and the identity of the profile in one step. The tests drive the user setup
// in two stages: SetCurrentUser selects a user and makes the profile available, while Activate and
// Deactivate log that user on and off. Removing the active user also logs it off. The last test
// leaves events aside and checks what selecting a user does to unsaved image settings.
struct Events : IUserEvents {
    void OnUserLoggedOn(IUserProfile* p) override { log.push_back({"on", p}); }
    void OnUserLoggedOff(IUserProfile* p) override { log.push_back({"off", p}); }
    std::vector<std::pair<std::string, IUserProfile*>> log;
};

TEST_F(SystemTest, ActivationIsAnnouncedOncePerUserAndProfilesStayForTheRun)
{
    IUserSetup* setup = GetUserSetup();
    Events events;
    setup->AttachObserver(&events);
    setup->Activate();
    EXPECT_TRUE(events.log.empty()) << "nobody is current";

    IUser* one = System().AddUser(1, u"a"_s, {}, -1);
    IUser* ten = System().AddUser(10, u"b"_s, {}, -1);
    // Adding a user creates no profile; it exists once the user has been made current.
    EXPECT_EQ(FindUserProfile(one), nullptr);
    setup->SetCurrentUser(one, false);
    IUserProfile* first = setup->GetCurrentProfile();
    ASSERT_NE(first, nullptr);
    // The path is the user number as decimal text, which is also the name of the section looked
    // for in the saved file below.
    EXPECT_EQ(first->GetPath(), u"1"_s);
    EXPECT_EQ(FindUserProfile(one), first);
    setup->Activate();
    setup->Activate();
    // Three Activate calls leave one event: the first had no current user and the third found the
    // user already active.
    EXPECT_EQ(events.log.size(), 1u);

    setup->SetCurrentUser(nullptr, false);
    EXPECT_EQ(setup->GetCurrentProfile(), nullptr);
    EXPECT_EQ(GetUserProfile(), nullptr);
    setup->Save(false); // nothing current: nothing to save
    setup->SetCurrentUser(ten, false);
    EXPECT_EQ(setup->GetCurrentProfile()->GetPath(), u"10"_s);
    setup->SetCurrentUser(one, false);
    EXPECT_EQ(setup->GetCurrentProfile(), first) << "the same object, not a reloaded one";

    one->SetAttachedValue(7);
    setup->Deactivate();
    setup->Deactivate();
    EXPECT_EQ(one->GetAttachedValue(), 0u);
    // Switching to nobody, to user 10 and back added no events, so the current user can change
    // while the log stays as it was.
    EXPECT_EQ(events.log, (std::vector<std::pair<std::string, IUserProfile*>>{{"on", first}, {"off", first}}));
    EXPECT_EQ(setup->GetCurrentUser(), one) << "log-off keeps the current user";

    setup->Save(true);
    const std::string text = ReadSettings(settings_);
    EXPECT_NE(text.find("[1]\n"), std::string::npos);
    // User 10 is no longer current here, but its section is in the file as well.
    EXPECT_NE(text.find("[10]\n"), std::string::npos);
    // The setup outlives this local observer, so it has to be detached before the test ends.
    setup->DetachObserver(&events);
}

TEST_F(SystemTest, RemovingTheCurrentAndActiveUserLogsOffAndLeavesNoCurrentUser)
{
    IUserSetup* setup = GetUserSetup();
    Events events;
    setup->AttachObserver(&events);
    IUser* one = System().AddUser(1, u"a"_s, {}, -1);
    IUser* two = System().AddUser(2, u"b"_s, {}, -1);
    setup->SetCurrentUser(one, false);
    IUserProfile* profile = setup->GetCurrentProfile();
    setup->Activate();

    System().RemoveUser(2); // neither current nor active: nothing changes
    EXPECT_EQ(setup->GetCurrentUser(), one);
    EXPECT_EQ(events.log.size(), 1u);

    System().RemoveUser(1);
    EXPECT_EQ(setup->GetCurrentUser(), nullptr);
    EXPECT_EQ(setup->GetCurrentProfile(), nullptr);
    // The profile pointer is only compared by address here, not followed, since its user has been
    // removed.
    EXPECT_EQ(events.log, (std::vector<std::pair<std::string, IUserProfile*>>{{"on", profile}, {"off", profile}}));
    setup->Deactivate(); // the removed user is not reached again
    setup->Activate();
    EXPECT_EQ(events.log.size(), 2u);
    (void)two;
    setup->DetachObserver(&events);
}

TEST_F(SystemTest, ChangingTheCurrentUserRevertsUncommittedImageSettings)
{
    IUserSetup* setup = GetUserSetup();
    IUser* user = System().AddUser(1, u"a"_s, {}, -1);
    setup->SetCurrentUser(user, false);
    IVideoInputSettings* settings =
        setup->GetCurrentProfile()->GetVideoInputSettings(CDeviceItem(u"cam", 1, 0), u"cam"_s, false);
    settings->SetSharpness(2);
    // Selecting the same user again is enough to drop the uncommitted 2; no other user is needed.
    setup->SetCurrentUser(user, false);
    // Starts at a value that differs from the expected 0.0, so a getter that writes nothing would
    // fail the test.
    double sharpness = -1;
    settings->GetSharpness(sharpness);
    EXPECT_EQ(sharpness, 0.0);
}

} // namespace
