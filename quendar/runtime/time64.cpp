/*
 * Wraps a DATE in a newly created SDK time object, handing it out only once its UTC has been set.
 */
#include "quendar/runtime/time64.h"

#include "platform/com/activation.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"

namespace Quendar {

HRESULT DateToTime64(DATE date, TNX::ITime64** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    CComPtr<TNX::ITime64> time;
    HRESULT hr = CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                                  reinterpret_cast<void**>(&time.p));
    if (FAILED(hr))
        return hr;
    // Creation that reports success but leaves no object is a failure too, since the next call
    // needs one.
    if (!time)
        return E_FAIL;
    hr = time->put_UTC(date);
    if (FAILED(hr))
        return hr;
    *out = time.Detach();
    return S_OK;
}

} // namespace Quendar
