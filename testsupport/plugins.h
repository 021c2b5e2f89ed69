// Plug-in libraries in tests: loaded and registered as the registration tool does.
#pragma once

#include <QString>

#include "platform/base/hresult.h"

namespace vt::testing {

// Loads the library (kept loaded, as the registered classes are created from it) and calls its
// DllRegisterServer. E_FAIL when it cannot be loaded, E_NOTIMPL without the entry point.
HRESULT RegisterServer(const QString& library);

} // namespace vt::testing
