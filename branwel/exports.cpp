// The library's entry points as an in-process server.
#include "branwel/module.h"

namespace {
vt::ComModule& g_module = branwel::Module();
}

VT_COM_SERVER_EXPORTS(g_module)
