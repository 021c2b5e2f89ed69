// IDispatch made from a table, IProvideClassInfo2, and calling a dispatch interface.
//
// A class declares its dispatch members once, in its .cpp:
//
//   const vt::DispMember<CFoo> kFooMembers[] = {
//       {1, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&IFoo::get_Name>},
//       {1, u"Name", DISPATCH_PROPERTYPUT, vt::DispFn<&IFoo::put_Name>},
//       {2, u"Enabled", DISPATCH_PROPERTYGET, vt::DispFn<&IFoo::get_Enabled, VT_BOOL>},
//       {3, u"Open", DISPATCH_METHOD, vt::DispFn<&IFoo::Open>},
//   };
//   const vt::DispName kFooNames[] = {{u"get_Name", 1}, {u"pValue", 0}};
//   const vt::DispatchTable<CFoo> CFoo::kDispatchTable{kFooMembers, kFooNames, u"Vantrel.Foo"};
//
// and derives from vt::DispatchImpl<CFoo, IFoo> (IFoo: a dual interface deriving from IDispatch).
// vt::DispFn converts the arguments to the member's parameter types: numbers, BSTR, VARIANT
// (by value, const VARIANT& or const VARIANT*), interface pointers (queried for the parameter's
// interface) as inputs; pointers to those as outputs. A trailing output is the result when the
// caller passes one argument less, otherwise it is a by-reference argument like the others.
// Members return HRESULT or nothing. Hand-written handlers take (CFoo&, vt::DispInvocation&).
//
// There are no type libraries: GetTypeInfoCount gives 0 and GetTypeInfo / GetClassInfo answer
// E_NOTIMPL with a null out.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/com/comerror.h"
#include "platform/com/ptr.h"
#include "platform/com/variant.h"

// ---- IProvideClassInfo(2) ------------------------------------------------------------------

struct IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;

protected:
    ~IProvideClassInfo() = default;
};
VT_DEFINE_IID(IProvideClassInfo, "{B196B283-BAB4-101A-B69C-00AA00341D07}");

inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo2 : IProvideClassInfo {
    virtual HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;

protected:
    ~IProvideClassInfo2() = default;
};
VT_DEFINE_IID(IProvideClassInfo2, "{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");

namespace vt {

// ---- The dispatch table --------------------------------------------------------------------

class DispInvocation;

template <class T> using DispHandler = HRESULT (*)(T& self, DispInvocation& call);

template <class T> struct DispMember {
    DISPID id;
    const char16_t* name; // matched by GetIDsOfNames; may be null
    WORD flags; // the invocation kinds served: DISPATCH_METHOD, _PROPERTYGET, ...
    DispHandler<T> handler;
};

// A further name for GetIDsOfNames (parameter names, "get_"/"put_" forms, aliases).
struct DispName {
    const char16_t* name;
    DISPID id;
};

template <class T> struct DispatchTable {
    std::span<const DispMember<T>> members;
    std::span<const DispName> names = {};
    const char16_t* source = nullptr; // EXCEPINFO source of failures (a ProgID or class name)
    HRESULT nullParams = E_INVALIDARG; // the answer to Invoke without a parameter block
};

// Names compare without regard to case (Unicode case folding).
bool DispNameMatches(const char16_t* known, const OLECHAR* asked);

// One Invoke call as a member handler sees it.
class DispInvocation {
public:
    DispInvocation(WORD flags, DISPPARAMS& params, VARIANT* result, UINT* argErr) noexcept
        : m_flags(flags), m_params(params), m_result(result), m_argErr(argErr)
    {
    }

    WORD Flags() const noexcept { return m_flags; }
    UINT ArgCount() const noexcept { return m_params.cArgs; }
    const DISPPARAMS& Params() const noexcept { return m_params; }
    // Where the member's value goes; null when the caller wants none.
    VARIANT* Result() const noexcept { return m_result; }

    // Maps the arguments onto `count` parameters: positional ones first, named ones by their
    // parameter number (0-based), DISPID_PROPERTYPUT onto the last parameter of a put.
    // DISP_E_BADPARAMCOUNT when the count differs, DISP_E_PARAMNOTFOUND for a named argument
    // that names no parameter (or one already given), DISP_E_PARAMNOTOPTIONAL for a gap.
    HRESULT Bind(UINT count);
    // After Bind: the argument of parameter `position` as passed (perhaps by reference).
    VARIANT& Arg(UINT position) noexcept { return m_params.rgvarg[m_map[position]]; }
    // Its index in rgvarg, as *puArgErr reports it.
    UINT ArgIndex(UINT position) const noexcept { return m_map[position]; }
    // After Bind: a converted copy of the argument (dereferenced). A missing optional argument
    // gives DISP_E_PARAMNOTOPTIONAL; one that cannot be converted DISP_E_TYPEMISMATCH, or
    // DISP_E_OVERFLOW when out of range; each with *puArgErr set.
    HRESULT ArgAs(UINT position, VARTYPE type, VARIANT& out);
    // The argument with VT_BYREF|VT_VARIANT resolved; null for a null reference.
    const VARIANT* ArgValue(UINT position) noexcept;

    // A failure of the call itself (not of the member): returned to the caller as it is.
    HRESULT Reject(HRESULT hr) noexcept
    {
        m_rejected = true;
        return hr;
    }
    HRESULT RejectArg(HRESULT hr, UINT position) noexcept
    {
        if (m_argErr)
            *m_argErr = ArgIndex(position);
        return Reject(hr);
    }
    bool Rejected() const noexcept { return m_rejected; }

    // Checks done before any member is looked up.
    static HRESULT Precheck(REFIID riid, const DISPPARAMS* params, HRESULT nullParams) noexcept;
    // What Invoke answers for the handler's result: a rejection as it is; a member failure as
    // DISP_E_EXCEPTION with the EXCEPINFO filled when the caller gave one, else the failure.
    HRESULT Finish(HRESULT hr, EXCEPINFO* excep, const char16_t* source, const QString& description);

private:
    WORD m_flags;
    DISPPARAMS& m_params;
    VARIANT* m_result;
    UINT* m_argErr;
    bool m_rejected = false;
    std::vector<UINT> m_map;
};

template <class T>
HRESULT DispatchGetIDsOfNames(const DispatchTable<T>& table, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (count == 0)
        return S_OK;
    if (!names || !ids)
        return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        bool found = false;
        for (const auto& m : table.members)
            if (m.name && DispNameMatches(m.name, names[i])) {
                ids[i] = m.id;
                found = true;
                break;
            }
        if (!found)
            for (const auto& n : table.names)
                if (DispNameMatches(n.name, names[i])) {
                    ids[i] = n.id;
                    found = true;
                    break;
                }
        if (!found)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// Invoke through a table. pVarResult is an out value: it is overwritten, not cleared.
// Exceptions of a member become its failure: _com_error its code and description,
// std::bad_alloc E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <class T>
HRESULT DispatchInvoke(T& self, const DispatchTable<T>& table, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, UINT* argErr)
{
    if (const HRESULT hr = DispInvocation::Precheck(riid, params, table.nullParams); hr != S_OK)
        return hr;
    const DispMember<T>* member = nullptr;
    for (const auto& m : table.members)
        if (m.id == id && (m.flags & flags) != 0 && m.handler) {
            member = &m;
            break;
        }
    if (!member)
        return DISP_E_MEMBERNOTFOUND;
    if (result && (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) == 0)
        ::VariantInit(result);
    DispInvocation call(flags, *params, (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? nullptr : result,
                        argErr);
    HRESULT hr;
    QString description;
    try {
        hr = member->handler(self, call);
    } catch (const _com_error& e) {
        hr = e.Error();
        description = e.Description();
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    return call.Finish(hr, excep, table.source, description);
}

// ---- The typed adapter ---------------------------------------------------------------------

namespace disp_detail {
template <class F> struct MemberFn;
template <class C, class R, class... A> struct MemberFn<R (C::*)(A...)> {
    using Class = C;
    using Ret = R;
    using Args = std::tuple<A...>;
};
template <class C, class R, class... A> struct MemberFn<R (C::*)(A...) noexcept> : MemberFn<R (C::*)(A...)> {
};
template <class C, class R, class... A> struct MemberFn<R (C::*)(A...) const> : MemberFn<R (C::*)(A...)> {
};
template <class C, class R, class... A> struct MemberFn<R (C::*)(A...) const noexcept> : MemberFn<R (C::*)(A...)> {
};

template <class P>
concept InterfacePtr = std::is_pointer_v<P> && std::is_base_of_v<IUnknown, std::remove_pointer_t<P>>;

template <class X>
concept Number = std::is_arithmetic_v<X> && !std::is_same_v<X, bool> && !std::is_same_v<X, char16_t> &&
                 !std::is_same_v<X, char32_t> && !std::is_same_v<X, wchar_t> && !std::is_same_v<X, char8_t>;

template <class X>
concept OutValue =
    (Number<X> && !std::is_same_v<X, char>) || std::is_same_v<X, BSTR> || std::is_same_v<X, VARIANT> || InterfacePtr<X>;

template <class P>
concept OutParam =
    std::is_pointer_v<P> && !std::is_const_v<std::remove_pointer_t<P>> && OutValue<std::remove_pointer_t<P>>;

// The by-reference types whose storage fits X.
template <class X> constexpr bool ByrefFits(VARTYPE base)
{
    constexpr VARTYPE own = VarTypeOf<X>();
    if (base == own)
        return true;
    switch (own) {
    case VT_I2:
        return base == VT_BOOL;
    case VT_I4:
        return base == VT_INT || base == VT_ERROR;
    case VT_UI4:
        return base == VT_UINT;
    case VT_R8:
        return base == VT_DATE;
    default:
        return false;
    }
}

// Reads a number of the converted variant's own type.
template <class X> X ReadNumber(const VARIANT& v)
{
    X out;
    static_assert(sizeof(X) <= sizeof(v.ullVal));
    std::memcpy(&out, &v.ullVal, sizeof(X));
    return out;
}

template <class X> void StoreValue(VARIANT& v, X value)
{
    if constexpr (std::is_same_v<X, BSTR>) {
        v.vt = VT_BSTR;
        v.bstrVal = value;
    } else if constexpr (std::is_same_v<X, VARIANT>) {
        v = value;
    } else if constexpr (InterfacePtr<X>) {
        if constexpr (std::is_base_of_v<IDispatch, std::remove_pointer_t<X>>) {
            v.vt = VT_DISPATCH;
            v.pdispVal = static_cast<IDispatch*>(value);
        } else {
            v.vt = VT_UNKNOWN;
            v.punkVal = static_cast<IUnknown*>(value);
        }
    } else {
        v.vt = VarTypeOf<X>();
        v.ullVal = 0;
        std::memcpy(&v.ullVal, &value, sizeof(X));
    }
}

template <class X> void DropValue(X& value)
{
    if constexpr (std::is_same_v<X, BSTR>)
        ::SysFreeString(std::exchange(value, nullptr));
    else if constexpr (std::is_same_v<X, VARIANT>)
        ::VariantClear(&value);
    else if constexpr (InterfacePtr<X>) {
        if (value)
            std::exchange(value, nullptr)->Release();
    }
}

template <class P> struct InterfaceOfT {
    using type = IUnknown;
};
template <InterfacePtr P> struct InterfaceOfT<P> {
    using type = std::remove_pointer_t<P>;
};
template <class P> using InterfaceOf = typename InterfaceOfT<P>::type;

// An input parameter: converted on Load, handed over by Get, freed afterwards.
template <class P> struct InSlot {
    using Plain = std::remove_cvref_t<P>;
    static_assert(!std::is_same_v<Plain, bool>, "use VARIANT_BOOL, not bool, in dispatch members");

    HRESULT Load(DispInvocation& call, UINT position)
    {
        if constexpr (Number<Plain>) {
            CComVariant v;
            const HRESULT hr = call.ArgAs(position, VarTypeOf<Plain>(), v);
            if (SUCCEEDED(hr))
                value = ReadNumber<Plain>(v);
            return hr;
        } else if constexpr (std::is_same_v<Plain, BSTR> || std::is_same_v<Plain, const OLECHAR*>) {
            return call.ArgAs(position, VT_BSTR, text);
        } else if constexpr (std::is_same_v<Plain, VARIANT> || std::is_same_v<Plain, const VARIANT*>) {
            ref = call.ArgValue(position);
            return ref ? S_OK : call.RejectArg(DISP_E_TYPEMISMATCH, position);
        } else if constexpr (InterfacePtr<Plain>) {
            using I = std::remove_pointer_t<Plain>;
            const VARIANT* a = call.ArgValue(position);
            IUnknown* unk = nullptr;
            if (a && (a->vt == VT_UNKNOWN || a->vt == VT_DISPATCH))
                unk = a->vt == VT_UNKNOWN ? a->punkVal : static_cast<IUnknown*>(a->pdispVal);
            else if (a && (a->vt == (VT_BYREF | VT_UNKNOWN) || a->vt == (VT_BYREF | VT_DISPATCH)) && a->byref)
                unk = a->vt == (VT_BYREF | VT_UNKNOWN) ? *a->ppunkVal : static_cast<IUnknown*>(*a->ppdispVal);
            else if (a && a->vt == VT_ERROR && a->scode == DISP_E_PARAMNOTFOUND)
                return call.RejectArg(DISP_E_PARAMNOTOPTIONAL, position);
            else
                return call.RejectArg(DISP_E_TYPEMISMATCH, position);
            if (!unk)
                return S_OK;
            if constexpr (std::is_same_v<I, IUnknown>) {
                object = unk;
            } else if constexpr (std::is_same_v<I, IDispatch>) {
                if (a->vt == VT_DISPATCH)
                    object = a->pdispVal;
                else if (a->vt == (VT_BYREF | VT_DISPATCH))
                    object = *a->ppdispVal;
                else if (FAILED(unk->QueryInterface(vt::uuidof<I>(), reinterpret_cast<void**>(&object.p))))
                    return call.RejectArg(DISP_E_TYPEMISMATCH, position);
            } else if (FAILED(unk->QueryInterface(vt::uuidof<I>(), reinterpret_cast<void**>(&object.p)))) {
                return call.RejectArg(DISP_E_TYPEMISMATCH, position);
            }
            return S_OK;
        } else {
            static_assert(sizeof(P) == 0, "unsupported dispatch parameter type");
        }
    }

    P Get()
    {
        if constexpr (Number<Plain>)
            return value;
        else if constexpr (std::is_same_v<Plain, BSTR> || std::is_same_v<Plain, const OLECHAR*>)
            return text.bstrVal;
        else if constexpr (std::is_same_v<Plain, VARIANT>)
            return *ref;
        else if constexpr (std::is_same_v<Plain, const VARIANT*>)
            return ref;
        else
            return object.p;
    }

    std::conditional_t<Number<Plain>, Plain, int> value{};
    CComVariant text;
    const VARIANT* ref = nullptr;
    CComPtr<InterfaceOf<Plain>> object;
};

// An output parameter: either the caller's by-reference argument or the call's result.
template <class P> struct OutSlot {
    using X = std::remove_pointer_t<P>;

    OutSlot() noexcept
    {
        if constexpr (std::is_same_v<X, VARIANT>)
            ::VariantInit(&local);
    }
    ~OutSlot()
    {
        if (owned)
            DropValue(local);
    }
    OutSlot(const OutSlot&) = delete;
    OutSlot& operator=(const OutSlot&) = delete;

    HRESULT LoadResult() noexcept
    {
        asResult = true;
        target = &local;
        return S_OK;
    }
    HRESULT Load(DispInvocation& call, UINT position) noexcept
    {
        VARIANT& a = call.Arg(position);
        if ((a.vt & VT_BYREF) == 0 || !a.byref)
            return call.RejectArg(DISP_E_TYPEMISMATCH, position);
        const VARTYPE base = static_cast<VARTYPE>(a.vt & ~VT_BYREF);
        if constexpr (InterfacePtr<X>) {
            // Written back after the call, in the storage the caller gave.
            if (base == VT_UNKNOWN)
                refUnknown = a.ppunkVal;
            else if (base == VT_DISPATCH && std::is_base_of_v<IDispatch, std::remove_pointer_t<X>>)
                refDispatch = a.ppdispVal;
            else
                return call.RejectArg(DISP_E_TYPEMISMATCH, position);
            target = &local;
        } else if constexpr (std::is_same_v<X, VARIANT>) {
            if (base != VT_VARIANT)
                return call.RejectArg(DISP_E_TYPEMISMATCH, position);
            target = a.pvarVal;
        } else {
            if (!ByrefFits<X>(base))
                return call.RejectArg(DISP_E_TYPEMISMATCH, position);
            target = static_cast<X*>(a.byref);
        }
        return S_OK;
    }
    P Get() noexcept { return target; }

    // After the member succeeded.
    HRESULT Commit(DispInvocation& call, VARTYPE resultType)
    {
        if (asResult) {
            VARIANT* out = call.Result();
            if (!out) {
                owned = true;
                return S_OK;
            }
            ::VariantInit(out);
            StoreValue(*out, local);
            if (resultType != VT_EMPTY && out->vt != resultType) {
                const HRESULT hr = ::VariantChangeType(out, out, 0, resultType);
                if (FAILED(hr)) {
                    ::VariantClear(out);
                    return call.Reject(hr);
                }
            }
            return S_OK;
        }
        if constexpr (InterfacePtr<X>) {
            if (refUnknown)
                *refUnknown = static_cast<IUnknown*>(local);
            else if constexpr (std::is_base_of_v<IDispatch, std::remove_pointer_t<X>>)
                *refDispatch = static_cast<IDispatch*>(local);
        }
        return S_OK;
    }

    X local{};
    X* target = nullptr;
    bool asResult = false;
    bool owned = false;
    IUnknown** refUnknown = nullptr;
    IDispatch** refDispatch = nullptr;
};

template <class P> using Slot = std::conditional_t<OutParam<P>, OutSlot<P>, InSlot<P>>;

template <auto F, VARTYPE ResultType> struct Thunk {
    using Fn = MemberFn<decltype(F)>;
    using Args = typename Fn::Args;
    static constexpr std::size_t N = std::tuple_size_v<Args>;
    static_assert(std::is_same_v<typename Fn::Ret, HRESULT> || std::is_same_v<typename Fn::Ret, void>,
                  "dispatch members return HRESULT or nothing");

    template <std::size_t... I>
    static HRESULT Run(typename Fn::Class& self, DispInvocation& call, std::index_sequence<I...>)
    {
        constexpr bool lastOut = [] {
            if constexpr (N == 0)
                return false;
            else
                return OutParam<std::tuple_element_t<N - 1, Args>>;
        }();
        const bool asResult = lastOut && call.ArgCount() + 1 == N;
        HRESULT hr = call.Bind(asResult ? static_cast<UINT>(N - 1) : static_cast<UINT>(N));
        if (FAILED(hr))
            return hr;
        std::tuple<Slot<std::tuple_element_t<I, Args>>...> params;
        auto load = [&](auto& slot, std::size_t index) -> HRESULT {
            if constexpr (requires { slot.LoadResult(); })
                if (asResult && index == N - 1)
                    return slot.LoadResult();
            return slot.Load(call, static_cast<UINT>(index));
        };
        (void)load;
        hr = S_OK;
        ((SUCCEEDED(hr) ? (hr = load(std::get<I>(params), I)) : hr), ...);
        if (FAILED(hr))
            return hr;
        if constexpr (std::is_same_v<typename Fn::Ret, void>) {
            std::invoke(F, self, std::get<I>(params).Get()...);
            hr = S_OK;
        } else {
            hr = std::invoke(F, self, std::get<I>(params).Get()...);
        }
        if (FAILED(hr))
            return hr;
        auto commit = [&](auto& slot) -> HRESULT {
            if constexpr (requires { slot.Commit(call, ResultType); })
                return slot.Commit(call, ResultType);
            else
                return S_OK;
        };
        (void)commit;
        HRESULT committed = S_OK;
        ((SUCCEEDED(committed) ? (committed = commit(std::get<I>(params))) : committed), ...);
        return FAILED(committed) ? committed : hr;
    }

    template <class T> static HRESULT Call(T& self, DispInvocation& call)
    {
        return Run(self, call, std::make_index_sequence<N>{});
    }

    template <class T> constexpr operator DispHandler<T>() const noexcept { return &Call<T>; }
};
} // namespace disp_detail

// A table handler calling member F with converted arguments; ResultType, when given, is the
// variant type of the result (VT_BOOL for a VARIANT_BOOL, VT_DATE for a DATE).
template <auto F, VARTYPE ResultType = VT_EMPTY> inline constexpr disp_detail::Thunk<F, ResultType> DispFn{};

// The four IDispatch members from T::kDispatchTable (a `static const vt::DispatchTable<T>`).
template <class T, class Base = IDispatch> class DispatchImpl : public Base {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        return DispatchGetIDsOfNames(T::kDispatchTable, riid, rgszNames, cNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        return DispatchInvoke(static_cast<T&>(*this), T::kDispatchTable, dispIdMember, riid, wFlags, pDispParams,
                              pVarResult, pExcepInfo, puArgErr);
    }

protected:
    ~DispatchImpl() = default;
};

// GetGUID for the default source: the source's id; other kinds E_INVALIDARG with GUID_NULL.
HRESULT ProvideDefaultSourceGuid(DWORD kind, GUID* out, REFIID source);

template <class SourceInterface, class Base = IProvideClassInfo2> class ProvideClassInfo2Impl : public Base {
public:
    HRESULT GetClassInfo(ITypeInfo** ppTI) override
    {
        if (!ppTI)
            return E_POINTER;
        *ppTI = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override
    {
        return ProvideDefaultSourceGuid(dwGuidKind, pGUID, vt::uuidof<SourceInterface>());
    }

protected:
    ~ProvideClassInfo2Impl() = default;
};

// ---- Calling a dispatch interface ----------------------------------------------------------

struct InvokeOptions {
    WORD flags = DISPATCH_METHOD;
    VARIANT* result = nullptr; // initialised by the caller; cleared before the call
    EXCEPINFO* excepInfo = nullptr;
    UINT* argErr = nullptr;
    LCID lcid = LOCALE_USER_DEFAULT;
};

// Arguments in their natural order (they are reversed for DISPPARAMS). For a property put the
// last argument is passed as the named DISPID_PROPERTYPUT argument. Null target: E_POINTER.
HRESULT InvokeByDispid(IDispatch* target, DISPID id, std::span<const VARIANT> args, const InvokeOptions& options = {});
HRESULT InvokeByDispid(IDispatch* target, DISPID id, std::initializer_list<CComVariant> args = {},
                       const InvokeOptions& options = {});
// Looks the name up with GetIDsOfNames first (its failure is returned).
HRESULT InvokeByName(IDispatch* target, const OLECHAR* name, std::span<const VARIANT> args,
                     const InvokeOptions& options = {});
HRESULT InvokeByName(IDispatch* target, const OLECHAR* name, std::initializer_list<CComVariant> args = {},
                     const InvokeOptions& options = {});

} // namespace vt
