// DATE values handed to the SDK as its time objects.
#pragma once

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "tarnix/time64.h"

namespace Quendar {

// A new SDK Time64 whose UTC is `date`. E_POINTER for a null out; a failure to create or set
// the object is returned and nothing is handed out.
HRESULT DateToTime64(DATE date, TNX::ITime64** out);

} // namespace Quendar
