// One-dimensional SAFEARRAYs of numbers, BSTRs, VARIANTs and interface pointers. The array owns
// its elements: destroying it frees the BSTRs, clears the VARIANTs and releases the interfaces.
#pragma once

#include "platform/com/variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

// Element types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8,
// VT_R4, VT_R8, VT_BOOL, VT_DATE, VT_ERROR, VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH.
// Only one dimension is supported: other counts, other types, a range whose upper bound does not
// fit a LONG or a failed allocation give null. Elements start zeroed (0, null, VT_EMPTY).
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Null is S_OK; a locked array gives DISP_E_ARRAYISLOCKED and stays.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// nDim counts from 1; another dimension gives DISP_E_BADINDEX.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
// Copies the element out: a new BSTR into *(BSTR*)pv, an AddRef'd pointer into *(IUnknown**)pv,
// a VariantCopy into *(VARIANT*)pv (which is overwritten, not cleared: pass it empty).
// An index outside the bounds gives DISP_E_BADINDEX.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
// Stores a copy: for VT_BSTR pv is the BSTR itself, for VT_UNKNOWN/VT_DISPATCH the interface
// pointer itself, for VT_VARIANT a VARIANT*, otherwise a pointer to the value. The element's
// previous content is freed.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
// Lock counting: a locked array cannot be destroyed or resized. Unlock without lock gives
// E_UNEXPECTED.
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Lock plus the address of the first element.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// A deep copy (null copies to null with S_OK).
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// New count and lower bound of the one dimension; dropped elements are freed, new ones zeroed.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);

namespace vt {
// Number of live SAFEARRAYs of this process; lets tests see ownership leaks.
long LiveSafeArrayCount();
} // namespace vt
