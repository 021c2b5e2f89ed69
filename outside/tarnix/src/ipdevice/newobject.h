// A new object of the SDK stand-in's device proxies, handed out only once it is set up.
#pragma once

#include "platform/com/comobject.h"
#include "platform/com/ptr.h"

namespace TNX {

// A new S as its interface I for the caller, once init(S&) has set it up; *pp stays as it was
// when either fails (the object is gone again).
template <class S, class I, class Init> HRESULT NewObject(I** pp, Init&& init)
{
    CComObject<S>* s = nullptr;
    HRESULT hr = CComObject<S>::CreateInstance(&s);
    if (FAILED(hr))
        return hr;
    CComPtr<I> keep(static_cast<I*>(s));
    if (FAILED(hr = init(*s)))
        return hr;
    *pp = keep.Detach();
    return S_OK;
}

} // namespace TNX
