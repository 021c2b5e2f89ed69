// The library's entry points as an in-process server.
#include "quendar/module.h"

VT_COM_SERVER_EXPORTS(Quendar::g_module)
