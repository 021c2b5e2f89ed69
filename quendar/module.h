// The library as an in-process server: its module object, which every COM object of the
// library holds while it lives (DllCanUnloadNow), and its object map and registry scripts.
#pragma once

#include "platform/com/module.h"

namespace Quendar {

extern vt::ComModule g_module;

// The base every COM class of the library carries so that the module counts it.
using ModuleCounted = vt::ModuleHooks<g_module>;

} // namespace Quendar
