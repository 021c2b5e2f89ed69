// What the SDK's tests share: the calling thread's messages retrieved while a test waits for
// something posted to it, and a plug-in library registered as the registration tool does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QString>

#include "platform/base/hresult.h"
#include "platform/system/module.h"
#include "platform/win32/message.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"

namespace tarnixtest {

using vt::testing::PumpPending;
using vt::testing::PumpUntil;
using vt::testing::RegisterServer;

} // namespace tarnixtest
