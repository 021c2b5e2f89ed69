/*
 * Checks where writable files go, with the state folder variable set and without it. The second
 * test changes the environment of the whole process and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/base/locations.h"

namespace {
TEST(Locations, StateDirMovesEveryWritableLocation)
{
    const char* root = std::getenv(vt::kStateDirVariable);
    ASSERT_NE(root, nullptr) << "the test main sets it";
    ASSERT_TRUE(vt::StateDirOverridden());
    for (auto kind : {vt::Writable::Config, vt::Writable::Data, vt::Writable::Cache, vt::Writable::Logs,
                      vt::Writable::MachineRegistry}) {
        auto p = vt::WritableLocation(kind);
        // A search from the back limited to position 0 can match only at the start, so this tests
        // for a prefix.
        EXPECT_EQ(p.string().rfind(root, 0), 0u) << p;
        EXPECT_TRUE(std::filesystem::is_directory(p)) << p;
    }
}

TEST(Locations, WithoutOverrideFollowsXdgAndLeavesMachineRegistryToTheStageTree)
{
    // Copied into a string before unsetenv, since the pointer from getenv need not outlive a
    // change to the environment.
    std::string saved = std::getenv(vt::kStateDirVariable);
    const auto xdg = std::filesystem::path(saved) / "xdgconfig";
    ::unsetenv(vt::kStateDirVariable);
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    EXPECT_EQ(vt::WritableLocation(vt::Writable::Config), xdg / "Vantrel");
    EXPECT_TRUE(vt::WritableLocation(vt::Writable::MachineRegistry).empty());
    ::setenv(vt::kStateDirVariable, saved.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
}
} // namespace
