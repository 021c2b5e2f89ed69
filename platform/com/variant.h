// Automation core types: VARIANT and its functions, IDispatch with its parameter records,
// dispatch ids and invocation kinds.
#pragma once

#include "platform/base/bstr.h"
#include "platform/com/unknwn.h"

using VARTYPE = std::uint16_t;
using DISPID = LONG;
using MEMBERID = DISPID;

inline constexpr LCID LOCALE_NEUTRAL = 0x0000;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// Variant types (the standard numbers). Others (currency, decimal, records) are not supported
// by this layer: the functions below answer DISP_E_BADVARTYPE for them.
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct IDispatch;
struct SAFEARRAY;

// The layout of the automation VARIANT: the type, three reserved words, then the value.
// Which member is meaningful is decided by vt alone.
struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        char cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        tagVARIANT* pvarVal;
        void* byref;
        char* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
};
using VARIANT = tagVARIANT;
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

// Flags of VariantChangeType(Ex).
inline constexpr WORD VARIANT_NOVALUEPROP = 0x01;
inline constexpr WORD VARIANT_ALPHABOOL = 0x02; // VT_BOOL -> "True"/"False" instead of "-1"/"0"
inline constexpr WORD VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr WORD VARIANT_LOCALBOOL = 0x10; // treated like VARIANT_ALPHABOOL

// Sets vt to VT_EMPTY; the previous content is not looked at.
void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, interface reference, SAFEARRAY) and leaves VT_EMPTY.
// A by-reference variant owns nothing. DISP_E_BADVARTYPE for an unknown type,
// DISP_E_ARRAYISLOCKED for a locked array (the variant is then left as it was).
HRESULT VariantClear(VARIANT* v);
// Clears dest, then makes it a deep copy of src (new BSTR, AddRef, copied array). A by-reference
// source is copied as the same reference. dest == src is a no-op.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a by-reference source is copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src (a by-reference source is dereferenced) to type vt into dest; dest may be src.
// On failure dest is left unchanged. Numbers convert between each other with rounding half to
// even and DISP_E_OVERFLOW when out of range; text uses the invariant locale ("." decimals,
// "True"/"False", dates as "MM/dd/yyyy HH:mm:ss" and parsed also as ISO "yyyy-MM-dd[ HH:mm:ss]");
// VT_UNKNOWN <-> VT_DISPATCH go through QueryInterface (objects are not asked for a value
// property). Anything else: DISP_E_TYPEMISMATCH; a target type this layer lacks or a
// by-reference target: DISP_E_BADVARTYPE.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, WORD flags, VARTYPE vt);
// The locale is accepted and not used: conversions are always invariant.
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, WORD flags, VARTYPE vt);

namespace vt {
// Value equality: same type and same value; BSTRs by content (null equals empty), interfaces and
// arrays and references by pointer.
bool VariantEqual(const VARIANT& a, const VARIANT& b);
} // namespace vt

// ---- IDispatch and its records -------------------------------------------------------------

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
    VARIANTARG* rgvarg; // arguments in reverse order; named ones first
    DISPID* rgdispidNamedArgs; // dispids of the first cNamedArgs entries of rgvarg
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Type information is not built in this system (there are no type libraries); the interface
// exists so that the dispatch signatures keep their shape. Nothing hands one out.
struct ITypeInfo : IUnknown {};
VT_DEFINE_IID(ITypeInfo, "{00020401-0000-0000-C000-000000000046}");

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};
VT_DEFINE_IID(IDispatch, "{00020400-0000-0000-C000-000000000046}");

using LPDISPATCH = IDispatch*;
inline constexpr const IID& IID_IDispatch = vt::uuidof<IDispatch>();

namespace vt {
// Fills an EXCEPINFO from a failed result: scode, the source (none when empty) and the
// description (the result's text when none is given). It is an out record: what it held before
// is overwritten, not freed. Null info is ignored.
void FillExcepInfo(EXCEPINFO* info, HRESULT hr, const QString& source, const QString& description = QString());
// Frees the BSTRs of an EXCEPINFO and zeroes it.
void ClearExcepInfo(EXCEPINFO* info);
} // namespace vt
