/*
 * Serves both ends of a late-bound IDispatch call. On the receiving end, Precheck vets the raw
 * parameter block, Bind builds the index map that the argument readers go through, and Finish
 * turns the handler's outcome into Invoke's answer. Bind must therefore succeed before an argument
 * is read. On the calling end, the InvokeByName overloads resolve a name to an id and end in the
 * span form of InvokeByDispid, which lays out the DISPPARAMS.
 */
#include "platform/com/dispatch.h"

#include <QStringView>

namespace vt {

bool DispNameMatches(const char16_t* known, const OLECHAR* asked)
{
    if (!known || !asked)
        return false;
    return QStringView(known).compare(QStringView(asked), Qt::CaseInsensitive) == 0;
}

HRESULT DispInvocation::Precheck(REFIID riid, const DISPPARAMS* params, HRESULT nullParams) noexcept
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (!params)
        return nullParams;
    // Bind relies on this: with more named than total arguments, its unsigned args - named would
    // wrap around.
    if (params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg) ||
        (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT DispInvocation::Bind(UINT count)
{
    const UINT args = m_params.cArgs;
    const UINT named = m_params.cNamedArgs;
    if (args != count)
        return Reject(DISP_E_BADPARAMCOUNT);
    constexpr UINT kFree = 0xFFFFFFFFu;
    // Maps parameter number to rgvarg index. With three arguments, one of them a put value, the
    // positional loop gives m_map[0] = 2 and m_map[1] = 1, and the named loop then gives m_map[2]
    // = 0.
    m_map.assign(count, kFree);
    // Positional arguments sit after the named ones, the last parameter first.
    for (UINT p = 0; p < args - named; ++p)
        m_map[p] = args - 1 - p;
    const bool put = (m_flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    for (UINT k = 0; k < named; ++k) {
        const DISPID d = m_params.rgdispidNamedArgs[k];
        UINT position = kFree;
        if (d == DISPID_PROPERTYPUT && put)
            position = count - 1;
        else if (d >= 0 && static_cast<UINT>(d) < count)
            position = static_cast<UINT>(d);
        // Refusing a taken slot also rules out gaps: the count matches, so distinct slots fill the
        // whole map.
        if (position == kFree || m_map[position] != kFree) {
            if (m_argErr)
                *m_argErr = k;
            return Reject(DISP_E_PARAMNOTFOUND);
        }
        m_map[position] = k;
    }
    return S_OK;
}

const VARIANT* DispInvocation::ArgValue(UINT position) noexcept
{
    VARIANT& a = Arg(position);
    // Resolves a single level; the inner variant may itself be a reference to a plain type.
    if (a.vt == (VT_BYREF | VT_VARIANT))
        return a.pvarVal;
    return &a;
}

HRESULT DispInvocation::ArgAs(UINT position, VARTYPE type, VARIANT& out)
{
    const VARIANT* a = ArgValue(position);
    if (!a)
        return RejectArg(DISP_E_TYPEMISMATCH, position);
    // COM callers mark an omitted optional argument with this error value, so it must be caught
    // before conversion.
    if (a->vt == VT_ERROR && a->scode == DISP_E_PARAMNOTFOUND)
        return RejectArg(DISP_E_PARAMNOTOPTIONAL, position);
    const HRESULT hr = ::VariantChangeType(&out, a, 0, type);
    if (SUCCEEDED(hr))
        return hr;
    // Running out of memory is no fault of the argument, so the argument index stays unset.
    if (hr == E_OUTOFMEMORY)
        return Reject(hr);
    return RejectArg(hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH, position);
}

HRESULT DispInvocation::Finish(HRESULT hr, EXCEPINFO* excep, const char16_t* source, const QString& description)
{
    // A rejection concerns the call itself, so it bypasses EXCEPINFO even when the caller supplied
    // one.
    if (m_rejected || SUCCEEDED(hr))
        return hr;
    if (!excep)
        return hr;
    FillExcepInfo(excep, hr, source ? QString::fromUtf16(source) : QString(), description);
    return DISP_E_EXCEPTION;
}

HRESULT ProvideDefaultSourceGuid(DWORD kind, GUID* out, REFIID source)
{
    if (!out)
        return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *out = GUID_NULL;
        return E_INVALIDARG;
    }
    *out = source;
    return S_OK;
}

HRESULT InvokeByDispid(IDispatch* target, DISPID id, std::span<const VARIANT> args, const InvokeOptions& options)
{
    if (!target)
        return E_POINTER;
    // Bitwise copies that own nothing: the caller's variants must outlive the call, and these are
    // not cleared.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if ((options.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !reversed.empty()) {
        // After the reversal the new value, last in args, sits at index 0, where the first named
        // argument belongs.
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    // Frees the previous value first, since the callee may overwrite the result without clearing
    // it.
    if (options.result)
        ::VariantClear(options.result);
    return target->Invoke(id, IID_NULL, options.lcid, options.flags, &params, options.result, options.excepInfo,
                          options.argErr);
}

HRESULT InvokeByDispid(IDispatch* target, DISPID id, std::initializer_list<CComVariant> args,
                       const InvokeOptions& options)
{
    // Borrowed views: the list's variants own the values until the call returns.
    std::vector<VARIANT> views(args.begin(), args.end());
    return InvokeByDispid(target, id, std::span<const VARIANT>(views), options);
}

HRESULT InvokeByName(IDispatch* target, const OLECHAR* name, std::span<const VARIANT> args,
                     const InvokeOptions& options)
{
    if (!target || !name)
        return E_POINTER;
    // GetIDsOfNames takes non-const strings, hence the cast.
    auto* names = const_cast<LPOLESTR>(name);
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = target->GetIDsOfNames(IID_NULL, &names, 1, options.lcid, &id);
    if (FAILED(hr))
        return hr;
    return InvokeByDispid(target, id, args, options);
}

HRESULT InvokeByName(IDispatch* target, const OLECHAR* name, std::initializer_list<CComVariant> args,
                     const InvokeOptions& options)
{
    std::vector<VARIANT> views(args.begin(), args.end());
    return InvokeByName(target, name, std::span<const VARIANT>(views), options);
}

} // namespace vt
