/*
 * Implements one-dimensional SAFEARRAYs whose elements sit in a separate heap buffer owned by the
 * descriptor. SafeArrayCreate allocates a Block, which pairs the descriptor with its element type,
 * and other functions cast the SAFEARRAY pointer back to that Block, so they need an array made
 * here. The type decides how elements are copied and freed: strings are duplicated, interfaces
 * counted, variants passed to the variant functions, numbers copied as bytes. A lock count in the
 * descriptor makes Destroy and Redim refuse while a caller holds the data pointer.
 */
#include "platform/com/safearray.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace {
// Arrays created and not yet destroyed. No other data is ordered by this count, so relaxed access
// is enough.
std::atomic<long> g_live{0};

constexpr ULONG kMaxLocks = 0xFFFF;

// The descriptor handed out is the first member, so the element type travels with it.
struct Block {
    SAFEARRAY sa;
    VARTYPE vt;
};
// BlockOf casts the address of sa to that of its Block, which works only while sa is the first
// member of a standard-layout type.
static_assert(std::is_standard_layout_v<Block>);

Block* BlockOf(SAFEARRAY* psa)
{
    return reinterpret_cast<Block*>(psa);
}

// 0 marks a type that cannot be stored, and SafeArrayCreate refuses it. A type added here that
// owns memory also needs its case in ReleaseElements, CopyElement and SafeArrayPutElement, which
// otherwise treat it as plain bytes.
ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
        return 8;
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(IUnknown*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

USHORT FeaturesOf(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR:
        return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN:
        return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
        return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT:
        return FADF_HAVEVARTYPE | FADF_VARIANT;
    default:
        return FADF_HAVEVARTYPE;
    }
}

bool BoundFits(const SAFEARRAYBOUND& b)
{
    // Computed in 64 bits, as the last index may pass the LONG range: lower bound 2147483647 fits
    // with one element, but with two it would end at 2147483648.
    return static_cast<LONGLONG>(b.lLbound) + static_cast<LONGLONG>(b.cElements) - 1 <=
           std::numeric_limits<LONG>::max();
}

// The byte size of count elements, or 0 when it is too large to allocate.
std::size_t DataBytes(ULONG count, ULONG elemSize)
{
    const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / 2;
    // Dividing keeps the check itself from overflowing. A count of 0 also gives 0, so callers test
    // count != 0 before they take 0 as too large.
    if (count != 0 && elemSize > limit / count)
        return 0;
    return static_cast<std::size_t>(count) * elemSize;
}

std::atomic_ref<ULONG> Locks(SAFEARRAY* psa)
{
    return std::atomic_ref<ULONG>(psa->cLocks);
}

// Frees the owned content of elements [from, to).
void ReleaseElements(SAFEARRAY* psa, ULONG from, ULONG to)
{
    const VARTYPE vt = BlockOf(psa)->vt;
    // Numbers hold nothing to free: no walk over (perhaps megabytes of) their elements.
    if (vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH && vt != VT_VARIANT)
        return;
    auto* base = static_cast<unsigned char*>(psa->pvData);
    for (ULONG i = from; i < to; ++i) {
        void* e = base + static_cast<std::size_t>(i) * psa->cbElements;
        switch (vt) {
        case VT_BSTR: {
            BSTR& s = *static_cast<BSTR*>(e);
            SysFreeString(s);
            // The cleared slot matters when SafeArrayRedim fails after releasing the tail: the
            // tail is still part of the array and is released again later, then as null.
            s = nullptr;
            break;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown*& p = *static_cast<IUnknown**>(e);
            if (p)
                p->Release();
            p = nullptr;
            break;
        }
        case VT_VARIANT: {
            auto* v = static_cast<VARIANT*>(e);
            VariantClear(v);
            VariantInit(v);
            break;
        }
        default:
            break;
        }
    }
}

// The element at the one index, or null when outside the bounds.
void* ElementAt(SAFEARRAY* psa, const LONG* rgIndices)
{
    // With lower bound -5, index 2 is offset 7. The difference of two LONGs can overflow 32 bits,
    // hence the wider type.
    const LONGLONG i = static_cast<LONGLONG>(rgIndices[0]) - psa->rgsabound[0].lLbound;
    if (i < 0 || i >= static_cast<LONGLONG>(psa->rgsabound[0].cElements))
        return nullptr;
    return static_cast<unsigned char*>(psa->pvData) + static_cast<std::size_t>(i) * psa->cbElements;
}

bool Valid(SAFEARRAY* psa)
{
    return psa && psa->cDims == 1;
}

// Copies one element value from src into the uninitialised dest slot.
HRESULT CopyElement(VARTYPE vt, ULONG size, void* dest, const void* src)
{
    switch (vt) {
    case VT_BSTR: {
        BSTR s = *static_cast<const BSTR*>(src);
        BSTR copy = nullptr;
        // The stored length, not a search for a null, sets the size, so embedded nulls survive the
        // copy.
        if (s && !(copy = SysAllocStringLen(s, SysStringLen(s))))
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(dest) = copy;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* p = *static_cast<IUnknown* const*>(src);
        if (p)
            p->AddRef();
        *static_cast<IUnknown**>(dest) = p;
        return S_OK;
    }
    case VT_VARIANT: {
        auto* d = static_cast<VARIANT*>(dest);
        // VariantCopy clears its destination first, so the uninitialised slot must become an empty
        // variant before the call.
        VariantInit(d);
        return VariantCopy(d, static_cast<const VARIANT*>(src));
    }
    default:
        std::memcpy(dest, src, size);
        return S_OK;
    }
}
} // namespace

// Returns null for a dimension count other than one, an unsupported type, bounds past the LONG
// range or lack of memory. An empty array is allowed and has a null pvData.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    if (cDims != 1 || !rgsabound)
        return nullptr;
    const ULONG size = ElementSize(vt);
    if (size == 0 || !BoundFits(rgsabound[0]))
        return nullptr;
    const ULONG count = rgsabound[0].cElements;
    const std::size_t bytes = DataBytes(count, size);
    if (count != 0 && bytes == 0)
        return nullptr;
    auto* block = new (std::nothrow) Block{};
    if (!block)
        return nullptr;
    // calloc: numbers 0, null pointers and VT_EMPTY variants are all-zero bytes.
    void* data = count ? std::calloc(count, size) : nullptr;
    if (count && !data) {
        delete block;
        return nullptr;
    }
    block->vt = vt;
    SAFEARRAY& sa = block->sa;
    sa.cDims = 1;
    sa.fFeatures = FeaturesOf(vt);
    sa.cbElements = size;
    sa.cLocks = 0;
    sa.pvData = data;
    sa.rgsabound[0] = rgsabound[0];
    g_live.fetch_add(1, std::memory_order_relaxed);
    return &sa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    if (!Valid(psa))
        return E_INVALIDARG;
    if (Locks(psa).load() != 0)
        return DISP_E_ARRAYISLOCKED;
    ReleaseElements(psa, 0, psa->rgsabound[0].cElements);
    std::free(psa->pvData);
    delete BlockOf(psa);
    g_live.fetch_sub(1, std::memory_order_relaxed);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!Valid(psa) || !pvt)
        return E_INVALIDARG;
    *pvt = BlockOf(psa)->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!Valid(psa) || !plLbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

// For an empty array the result is one below the lower bound: lower bound 0 with 0 elements gives
// -1, so a loop from lower to upper runs zero times.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!Valid(psa) || !plUbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    *plUbound = static_cast<LONG>(static_cast<LONGLONG>(psa->rgsabound[0].lLbound) + psa->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!Valid(psa) || !rgIndices || !pv)
        return E_INVALIDARG;
    void* e = ElementAt(psa, rgIndices);
    if (!e)
        return DISP_E_BADINDEX;
    return CopyElement(BlockOf(psa)->vt, psa->cbElements, pv, e);
}

// What pv means depends on the type: for strings and interfaces it is the pointer itself, and null
// is stored as null; for variants and numbers it is the address of the value and must not be null.
// The array keeps its own copy or reference.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!Valid(psa) || !rgIndices)
        return E_INVALIDARG;
    const VARTYPE vt = BlockOf(psa)->vt;
    void* e = ElementAt(psa, rgIndices);
    if (!e)
        return DISP_E_BADINDEX;
    switch (vt) {
    case VT_BSTR: {
        auto s = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        // Copied before the old string is freed, so running out of memory leaves the element
        // unchanged, and an element's own string can be stored back into it.
        if (s && !(copy = SysAllocStringLen(s, SysStringLen(s))))
            return E_OUTOFMEMORY;
        SysFreeString(*static_cast<BSTR*>(e));
        *static_cast<BSTR*>(e) = copy;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        auto* p = static_cast<IUnknown*>(pv);
        if (vt == VT_DISPATCH && pv)
            p = static_cast<IUnknown*>(static_cast<IDispatch*>(pv));
        // The new object is counted before the old one is released, in case they are the same. The
        // slot is switched before Release, which may run the object's destructor.
        if (p)
            p->AddRef();
        IUnknown*& slot = *static_cast<IUnknown**>(e);
        IUnknown* old = slot;
        slot = p;
        if (old)
            old->Release();
        return S_OK;
    }
    case VT_VARIANT:
        if (!pv)
            return E_INVALIDARG;
        return VariantCopy(static_cast<VARIANT*>(e), static_cast<const VARIANT*>(pv));
    default:
        if (!pv)
            return E_INVALIDARG;
        std::memcpy(e, pv, psa->cbElements);
        return S_OK;
    }
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (!Valid(psa))
        return E_INVALIDARG;
    auto locks = Locks(psa);
    // A failed exchange reloads n and the limit is checked again, so threads racing at the limit
    // cannot push the count past it, as a plain increment could.
    ULONG n = locks.load();
    do {
        if (n >= kMaxLocks)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(n, n + 1));
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!Valid(psa))
        return E_INVALIDARG;
    auto locks = Locks(psa);
    ULONG n = locks.load();
    do {
        if (n == 0)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(n, n - 1));
    return S_OK;
}

// Each success must be paired with one SafeArrayUnaccessData; until then Destroy and Redim answer
// DISP_E_ARRAYISLOCKED. The pointer handed out is null for an empty array.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!Valid(psa) || !ppvData)
        return E_INVALIDARG;
    const HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    return SafeArrayUnlock(psa);
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    if (!Valid(psa))
        return E_INVALIDARG;
    const VARTYPE vt = BlockOf(psa)->vt;
    SAFEARRAY* copy = SafeArrayCreate(vt, 1, psa->rgsabound);
    if (!copy)
        return E_OUTOFMEMORY;
    const ULONG count = psa->rgsabound[0].cElements;
    for (ULONG i = 0; i < count; ++i) {
        const std::size_t off = static_cast<std::size_t>(i) * psa->cbElements;
        const HRESULT hr = CopyElement(vt, psa->cbElements, static_cast<unsigned char*>(copy->pvData) + off,
                                       static_cast<const unsigned char*>(psa->pvData) + off);
        if (FAILED(hr)) {
            // Slots not yet reached are still zero from calloc, so destroying the partial copy
            // frees just what was copied.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

// Elements are kept by position, not by index: moving the lower bound from 0 to 1 with the same
// count touches no data, and the former element 0 is now element 1.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew)
{
    if (!Valid(psa) || !psaboundNew || !BoundFits(*psaboundNew))
        return E_INVALIDARG;
    if (Locks(psa).load() != 0)
        return DISP_E_ARRAYISLOCKED;
    const ULONG oldCount = psa->rgsabound[0].cElements;
    const ULONG newCount = psaboundNew->cElements;
    const std::size_t bytes = DataBytes(newCount, psa->cbElements);
    if (newCount != 0 && bytes == 0)
        return E_OUTOFMEMORY;
    // The dropped elements must be released before realloc cuts off the pointers they hold.
    if (newCount < oldCount)
        ReleaseElements(psa, newCount, oldCount);
    if (newCount != oldCount) {
        if (newCount == 0) {
            std::free(psa->pvData);
            psa->pvData = nullptr;
        } else {
            void* data = std::realloc(psa->pvData, bytes);
            if (!data)
                return E_OUTOFMEMORY; // the old size stays; a dropped tail is left zeroed
            // realloc leaves added bytes undefined, so they are zeroed to read as 0, null or
            // VT_EMPTY. Growing 4-byte elements from 3 to 5 clears 20 - 12 = 8 bytes at offset 12.
            if (newCount > oldCount)
                std::memset(static_cast<unsigned char*>(data) + static_cast<std::size_t>(oldCount) * psa->cbElements, 0,
                            bytes - static_cast<std::size_t>(oldCount) * psa->cbElements);
            psa->pvData = data;
        }
    }
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}

namespace vt {
long LiveSafeArrayCount()
{
    return g_live.load(std::memory_order_relaxed);
}
} // namespace vt
