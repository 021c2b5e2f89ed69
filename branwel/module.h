// The library's module object: its class map, its registry script and its lock count.
#pragma once

#include "platform/com/module.h"

namespace branwel {
vt::ComModule& Module();
} // namespace branwel
