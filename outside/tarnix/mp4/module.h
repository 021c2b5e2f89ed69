// The .mp4 device proxy library's module object: every object of the library holds it.
#pragma once

#include "platform/com/module.h"

namespace TNX::Mp4 {
extern vt::ComModule g_module;
using Counted = vt::ModuleHooks<g_module>;
} // namespace TNX::Mp4
