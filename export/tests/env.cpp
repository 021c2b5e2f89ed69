// The watcher's tests run in one offscreen application: its timer is a window's.
#include <cstdlib>

#include "testsupport/guidriver.h"

namespace {
class Env : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        guitest::EnsureApplication();
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);
} // namespace
