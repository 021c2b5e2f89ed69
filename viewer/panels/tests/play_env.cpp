// The play-control tests run in one offscreen application of the program's kind, with the
// toolkit's component hooks that report a press released over another window.
#include <cstdlib>

#include "testsupport/guidriver.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/kivapp.h"

namespace {
class Env : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        static CKivApp* app = new CKivApp; // lives as long as the process, as the program's does
        (void)app;
        guitest::EnsureApplication();
        InstallComponentHooks();
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);
} // namespace
