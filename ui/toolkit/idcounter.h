// The process-wide id counter shared by CTimer ids and the control ids of child windows that
// the toolkit's windows create at run time.
#pragma once

#include "platform/base/types.h"

namespace vt {

constexpr DWORD kFirstGeneratedId = 0x9400;

// The current value; the counter advances by one and restarts at kFirstGeneratedId instead of
// wrapping below it.
DWORD TakeGeneratedId();
// For tests: the value the next TakeGeneratedId returns.
void SetNextGeneratedId(DWORD next);

} // namespace vt
