// The library's entry points as an in-process server.
#include "mp4/module.h"

VT_COM_SERVER_EXPORTS(TNX::Mp4::g_module)
