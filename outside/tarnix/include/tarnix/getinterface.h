// What IDeviceProxy::GetInterface answers for a proxy object, shared by the SDK's proxies and
// the plug-ins': the object queried for the interface whose id is the braced text; E_FAIL when
// the text is no GUID or the object lacks the interface.
#pragma once

#include "platform/com/activation.h"
#include "tarnix/ids.h"

namespace TNX {

inline HRESULT GetInterfaceByText(IUnknown* object, BSTR uuid, IUnknown** ppInterface)
{
    if (!ppInterface)
        return E_POINTER;
    *ppInterface = nullptr;
    IID iid{};
    if (FAILED(IIDFromString(uuid, &iid)))
        return E_FAIL;
    return SUCCEEDED(object->QueryInterface(iid, reinterpret_cast<void**>(ppInterface))) ? S_OK : E_FAIL;
}

} // namespace TNX
