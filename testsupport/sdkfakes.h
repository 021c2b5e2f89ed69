// What scripted SDK objects of several test folders share: dispatch members a fake does not
// serve, and a time object made from a DATE.
#pragma once

#include "platform/com/activation.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/time64.h"

// Fakes are called through their vtables only; late binding is refused.
#define VT_FAKE_NO_DISPATCH                                                                       \
    HRESULT GetTypeInfoCount(UINT*) override                                                      \
    {                                                                                             \
        return E_NOTIMPL;                                                                         \
    }                                                                                             \
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override                                         \
    {                                                                                             \
        return E_NOTIMPL;                                                                         \
    }                                                                                             \
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override                        \
    {                                                                                             \
        return E_NOTIMPL;                                                                         \
    }                                                                                             \
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override \
    {                                                                                             \
        return E_NOTIMPL;                                                                         \
    }

namespace sdkfake {

// Makes a real Time64 object through its registered class and sets its time from the DATE as UTC,
// so a fake can hand out a time the way the SDK would. The caller owns the returned reference. The
// result is null when the object can't be created, and that is the only sign of failure, so a test
// that needs the time has to check the pointer.
inline CComPtr<TNX::ITime64> Time(DATE value)
{
    CComPtr<TNX::ITime64> t;
    // The address of the raw member is passed, so the new reference goes straight into t without a
    // further AddRef. This is right only because t is still empty here: a pointer already held
    // would be overwritten without a Release.
    CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                     reinterpret_cast<void**>(&t.p));
    // CoCreateInstance leaves the pointer null on failure, so this test stands in for checking its
    // HRESULT.
    if (t)
        t->put_UTC(value);
    return t;
}

} // namespace sdkfake
