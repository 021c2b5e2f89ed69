// The toolkit's GUI tests run in one offscreen application.
#include "testsupport/guidriver.h"

namespace {
class Env : public ::testing::Environment {
public:
    void SetUp() override { guitest::EnsureApplication(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);
} // namespace
