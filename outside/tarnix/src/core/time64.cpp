// Time64: one UTC DATE, shared by reference between its holders.
#include <atomic>

#include "core/time64.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/time64.h"

namespace TNX {
namespace {

// Holders share the object, so a value put by one is what the others read next. The single atomic
// takes the place of a lock: a reader gets the old or the new DATE, never a mix.
class CTime64 : public CComObjectRootEx<CComMultiThreadModel>, public vt::DispatchImpl<CTime64, ITime64> {
public:
    using ComInterfaces = vt::InterfaceMap<ITime64, vt::Via<IDispatch, ITime64>>;
    static const vt::DispatchTable<CTime64> kDispatchTable;

    HRESULT get_UTC(DATE* pValue) override
    {
        if (!pValue)
            return E_POINTER;
        *pValue = m_utc.load(std::memory_order_relaxed);
        return S_OK;
    }
    HRESULT put_UTC(DATE value) override
    {
        // Relaxed order is enough because no other data is published along with the value.
        m_utc.store(value, std::memory_order_relaxed);
        return S_OK;
    }

private:
    // As a DATE, 0 is midnight on 30 December 1899, which is what a new object reports until
    // put_UTC is called.
    std::atomic<DATE> m_utc{0};
};

// VT_DATE is named because DATE is a plain double in C++, so the type alone would not mark the
// result as a date.
const vt::DispMember<CTime64> kTime64Members[] = {
    {ITime64::Dispid::UTC, u"UTC", DISPATCH_PROPERTYGET, vt::DispFn<&ITime64::get_UTC, VT_DATE>},
    {ITime64::Dispid::UTC, u"UTC", DISPATCH_PROPERTYPUT, vt::DispFn<&ITime64::put_UTC>},
};
const vt::DispatchTable<CTime64> CTime64::kDispatchTable{kTime64Members, {}, u"Tnx.Time64"};

const vt::ClassRegistration g_time64Class(CLSID_Time64,
                                          [](REFIID riid, void** ppv) {
                                              return vt::CreateComInstance<CTime64>(nullptr, riid, ppv);
                                          },
                                          {QStringLiteral("Tnx.Time64.1"), QStringLiteral("Tnx.Time64")});

} // namespace

HRESULT Core::NewTime64(DATE utc, ITime64** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    CComPtr<ITime64> time;
    HRESULT hr =
        CoCreateInstance(CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<ITime64>(), reinterpret_cast<void**>(&time.p));
    if (FAILED(hr))
        return hr;
    if (!time)
        return E_FAIL;
    // The caller's pointer is set only after this succeeds; on failure the smart pointer releases
    // the new object and *out stays null.
    if (FAILED(hr = time->put_UTC(utc)))
        return hr;
    *out = time.Detach();
    return S_OK;
}

} // namespace TNX
