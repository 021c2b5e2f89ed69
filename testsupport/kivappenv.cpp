// GUI tests of the program's windows run in one offscreen application of the program's own kind:
// its message loop serves modal dialogs with the pre-translation of Escape, Enter and Tab.
#include <cstdlib>

#include "platform/win32/message.h"
#include "testsupport/guidriver.h"
#include "ui/toolkit/kivapp.h"

namespace {
class Env : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static CKivApp* app = new CKivApp; // lives as long as the process, as the program's does
        (void)app;
        guitest::EnsureApplication();
        // The pre-translation the application's loop installs while it runs; the tests drive
        // windows from outside that loop.
        vt::SetThreadMessageFilter([](MSG* msg) { return AfxGetApp()->PreTranslateMessage(msg) != FALSE; });
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);
} // namespace
