/*
 * Loads a plug-in library and calls its registration entry point, passing on the HRESULT that call
 * returns.
 */
#include "testsupport/plugins.h"

#include "platform/system/module.h"

namespace vt::testing {

HRESULT RegisterServer(const QString& library)
{
    // The cast relies on WCHAR being 16 bits wide, like QString's units.
    HMODULE m = LoadLibrary(reinterpret_cast<LPCWSTR>(library.utf16()));
    if (!m)
        return E_FAIL;
    auto fn = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(m, "DllRegisterServer")));
    return fn ? fn() : E_NOTIMPL;
}

} // namespace vt::testing
