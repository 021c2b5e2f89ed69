// Owning wrappers of the automation types: CComBSTR, CComVariant, CComSafeArray<T>.
#pragma once

#include <cassert>
#include <cstddef>
#include <type_traits>
#include <utility>

#include <QString>

#include "platform/com/comerror.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace vt {
// The variant type that stores a C++ value type. Note the Linux data model: LONG is 32-bit
// (VT_I4) but plain `long` is 64-bit (VT_I8); VARIANT_BOOL is a SHORT and maps to VT_I2, DATE is a
// double and maps to VT_R8 (say VT_BOOL / VT_DATE explicitly where the distinction matters).
template <class T> constexpr VARTYPE VarTypeOf()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, char> || std::is_same_v<U, signed char>)
        return VT_I1;
    else if constexpr (std::is_same_v<U, unsigned char>)
        return VT_UI1;
    else if constexpr (std::is_same_v<U, short>)
        return VT_I2;
    else if constexpr (std::is_same_v<U, unsigned short>)
        return VT_UI2;
    else if constexpr (std::is_same_v<U, int>)
        return VT_I4;
    else if constexpr (std::is_same_v<U, unsigned int>)
        return VT_UI4;
    else if constexpr (std::is_same_v<U, long> || std::is_same_v<U, long long>)
        return VT_I8;
    else if constexpr (std::is_same_v<U, unsigned long> || std::is_same_v<U, unsigned long long>)
        return VT_UI8;
    else if constexpr (std::is_same_v<U, float>)
        return VT_R4;
    else if constexpr (std::is_same_v<U, double>)
        return VT_R8;
    else if constexpr (std::is_same_v<U, BSTR>)
        return VT_BSTR;
    else if constexpr (std::is_same_v<U, VARIANT>)
        return VT_VARIANT;
    else if constexpr (std::is_same_v<U, IDispatch*>)
        return VT_DISPATCH;
    else if constexpr (std::is_same_v<U, IUnknown*>)
        return VT_UNKNOWN;
    else
        static_assert(sizeof(T) == 0, "no variant type for this C++ type");
}
} // namespace vt

// ---- CComBSTR ------------------------------------------------------------------------------

// Owns one BSTR. Null and empty stay different values (Length is 0 for both); comparison treats
// them as equal text, `== nullptr` asks for null.
class CComBSTR {
public:
    CComBSTR() noexcept = default;
    CComBSTR(std::nullptr_t) noexcept {}
    CComBSTR(const OLECHAR* text); // copies up to the terminating 0; null stays null
    CComBSTR(UINT length, const OLECHAR* text); // copies length characters (zeros included)
    explicit CComBSTR(const QString& text); // an empty QString gives an empty BSTR
    CComBSTR(const CComBSTR& other);
    CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
    ~CComBSTR() { ::SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& other);
    CComBSTR& operator=(CComBSTR&& other) noexcept;
    CComBSTR& operator=(const OLECHAR* text);
    CComBSTR& operator=(const QString& text);

    operator BSTR() const noexcept { return m_str; }
    // For out parameters: must be empty, or the string would leak.
    BSTR* operator&() noexcept
    {
        assert(m_str == nullptr);
        return &m_str;
    }
    bool operator!() const noexcept { return m_str == nullptr; }

    UINT Length() const noexcept { return ::SysStringLen(m_str); }
    UINT ByteLength() const noexcept { return ::SysStringByteLen(m_str); }
    void Attach(BSTR s) noexcept;
    [[nodiscard]] BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
    void Empty() noexcept;
    // A new BSTR with the same content (null for null); the caller owns it.
    [[nodiscard]] BSTR Copy() const;
    HRESULT CopyTo(BSTR* out) const;

    // E_OUTOFMEMORY when the longer string cannot be made; the content is then unchanged.
    HRESULT Append(const OLECHAR* text);
    HRESULT Append(const OLECHAR* text, UINT length);
    HRESULT Append(const CComBSTR& other);
    HRESULT Append(OLECHAR ch);
    HRESULT Append(const QString& text);
    HRESULT AppendBSTR(BSTR s);
    CComBSTR& operator+=(const CComBSTR& other);
    CComBSTR& operator+=(const OLECHAR* text);

    bool operator==(const CComBSTR& other) const noexcept;
    bool operator==(const OLECHAR* text) const noexcept;
    bool operator==(std::nullptr_t) const noexcept { return m_str == nullptr; }

    QString ToQString() const { return vt::FromBstr(m_str); }

    BSTR m_str = nullptr;
};

// ---- CComVariant ---------------------------------------------------------------------------

// Owns one VARIANT. Constructors pick the type from the C++ type (see vt::VarTypeOf); a failed
// allocation or a bad explicit type leaves VT_ERROR with E_OUTOFMEMORY / E_INVALIDARG in scode.
class CComVariant : public tagVARIANT {
public:
    CComVariant() noexcept { ::VariantInit(this); }
    ~CComVariant() { ::VariantClear(this); }
    CComVariant(const CComVariant& other);
    CComVariant(CComVariant&& other) noexcept;
    CComVariant(const VARIANT& other);
    CComVariant(const OLECHAR* text); // VT_BSTR (null text gives a null BSTR)
    CComVariant(const CComBSTR& text);
    explicit CComVariant(const QString& text);
    CComVariant(bool value) noexcept;
    CComVariant(char value) noexcept;
    CComVariant(signed char value) noexcept;
    CComVariant(BYTE value) noexcept;
    CComVariant(short value) noexcept;
    CComVariant(unsigned short value) noexcept;
    // VT_I4 (default), VT_INT or VT_ERROR.
    CComVariant(int value, VARTYPE type = VT_I4) noexcept;
    // VT_UI4 (default) or VT_UINT.
    CComVariant(unsigned int value, VARTYPE type = VT_UI4) noexcept;
    // Plain `long` is 64-bit here, so `CComVariant(100L)` would make a VT_I8 where the value is
    // meant as a LONG: a `long` (also LONGLONG, ULONGLONG) says its type, VT_I8 or VT_UI8.
    CComVariant(long) = delete;
    CComVariant(unsigned long) = delete;
    CComVariant(long value, VARTYPE type) noexcept;
    CComVariant(unsigned long value, VARTYPE type) noexcept;
    CComVariant(long long value) noexcept;
    CComVariant(unsigned long long value) noexcept;
    CComVariant(float value) noexcept;
    // VT_R8 (default) or VT_DATE.
    CComVariant(double value, VARTYPE type = VT_R8) noexcept;
    CComVariant(IDispatch* value) noexcept; // AddRef'd; null stays a null VT_DISPATCH
    CComVariant(IUnknown* value) noexcept; // AddRef'd; null stays a null VT_UNKNOWN
    CComVariant(const SAFEARRAY* value); // VT_ARRAY | element type, a copy of the array

    CComVariant& operator=(const CComVariant& other);
    CComVariant& operator=(CComVariant&& other) noexcept;
    CComVariant& operator=(const VARIANT& other);
    template <class T>
    requires std::is_constructible_v<CComVariant, T> &&(!std::is_base_of_v<VARIANT, std::remove_cvref_t<T>>)CComVariant&
    operator=(T&& value)
    {
        CComVariant tmp(std::forward<T>(value));
        return *this = std::move(tmp);
    }

    HRESULT Clear() { return ::VariantClear(this); }
    HRESULT Copy(const VARIANT* src) { return ::VariantCopy(this, src); }
    // Converts in place, or converts src into this when given.
    HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr);
    // Takes over the content of src (src is left VT_EMPTY).
    HRESULT Attach(VARIANT* src);
    // Moves the content into dest (cleared first); this is left VT_EMPTY.
    HRESULT Detach(VARIANT* dest);

    bool operator==(const VARIANT& other) const { return vt::VariantEqual(*this, other); }
    bool operator!=(const VARIANT& other) const { return !vt::VariantEqual(*this, other); }

private:
    void SetError(HRESULT hr) noexcept;
};
static_assert(sizeof(CComVariant) == sizeof(VARIANT));

// ---- CComSafeArray -------------------------------------------------------------------------

namespace vt {
// Raises the failed result of a wrapper's creating constructor.
inline void CheckCreate(HRESULT hr)
{
    if (FAILED(hr))
        _com_issue_error(hr);
}
} // namespace vt

// Owns one one-dimensional SAFEARRAY of T (BYTE, SHORT, USHORT, LONG, ULONG, LONGLONG, float,
// double, BSTR, VARIANT, IUnknown*, IDispatch*). Indexes are absolute (they include the lower
// bound). GetAt on a bad index raises _com_error(DISP_E_BADINDEX); SetAt answers it.
template <class T> class CComSafeArray {
public:
    static constexpr VARTYPE kVarType = vt::VarTypeOf<T>();

    CComSafeArray() noexcept = default;
    explicit CComSafeArray(ULONG count, LONG lowerBound = 0) { vt::CheckCreate(Create(count, lowerBound)); }
    CComSafeArray(const CComSafeArray& other)
    {
        if (other.m_psa)
            vt::CheckCreate(::SafeArrayCopy(other.m_psa, &m_psa));
    }
    CComSafeArray(CComSafeArray&& other) noexcept : m_psa(std::exchange(other.m_psa, nullptr)) {}
    ~CComSafeArray() { Destroy(); }
    CComSafeArray& operator=(const CComSafeArray& other)
    {
        if (this != &other) {
            CComSafeArray tmp(other);
            *this = std::move(tmp);
        }
        return *this;
    }
    CComSafeArray& operator=(CComSafeArray&& other) noexcept
    {
        if (this != &other) {
            Destroy();
            m_psa = std::exchange(other.m_psa, nullptr);
        }
        return *this;
    }

    // Replaces any held array with a new one of count zeroed elements.
    HRESULT Create(ULONG count = 0, LONG lowerBound = 0)
    {
        SAFEARRAY* psa = ::SafeArrayCreateVector(kVarType, lowerBound, count);
        if (!psa)
            return E_OUTOFMEMORY;
        Destroy();
        m_psa = psa;
        return S_OK;
    }
    HRESULT Destroy()
    {
        if (!m_psa)
            return S_OK;
        const HRESULT hr = ::SafeArrayDestroy(m_psa);
        if (SUCCEEDED(hr))
            m_psa = nullptr;
        return hr;
    }
    // Takes ownership of a one-dimensional array of this element type (E_INVALIDARG otherwise).
    HRESULT Attach(SAFEARRAY* psa)
    {
        if (!psa)
            return E_INVALIDARG;
        VARTYPE type = VT_EMPTY;
        if (::SafeArrayGetDim(psa) != 1 || FAILED(::SafeArrayGetVartype(psa, &type)) || !SameType(type))
            return E_INVALIDARG;
        if (psa != m_psa)
            Destroy();
        m_psa = psa;
        return S_OK;
    }
    [[nodiscard]] SAFEARRAY* Detach() noexcept { return std::exchange(m_psa, nullptr); }

    ULONG GetCount() const noexcept { return m_psa ? m_psa->rgsabound[0].cElements : 0; }
    LONG GetLowerBound() const noexcept { return m_psa ? m_psa->rgsabound[0].lLbound : 0; }
    LONG GetUpperBound() const noexcept
    {
        return m_psa ? static_cast<LONG>(m_psa->rgsabound[0].lLbound + static_cast<LONGLONG>(GetCount()) - 1) : -1;
    }

    // The element in place (still owned by the array).
    T& GetAt(LONG index) const
    {
        const ULONG i = Offset(index);
        if (i == kBad)
            _com_issue_error(DISP_E_BADINDEX);
        return static_cast<T*>(m_psa->pvData)[i];
    }
    T& operator[](LONG index) const { return GetAt(index); }

    // Stores value (copied, or taken over when copy is false) and frees the previous element.
    HRESULT SetAt(LONG index, const T& value, bool copy = true)
    {
        const ULONG i = Offset(index);
        if (i == kBad)
            return DISP_E_BADINDEX;
        return Store(static_cast<T*>(m_psa->pvData)[i], value, copy);
    }
    // Appends one element (creating the array when there is none).
    HRESULT Add(const T& value, bool copy = true)
    {
        if (!m_psa) {
            const HRESULT hr = Create();
            if (FAILED(hr))
                return hr;
        }
        const LONG lower = GetLowerBound();
        const HRESULT hr = Resize(GetCount() + 1, lower);
        if (FAILED(hr))
            return hr;
        return SetAt(GetUpperBound(), value, copy);
    }
    HRESULT Resize(ULONG count, LONG lowerBound = 0)
    {
        if (!m_psa)
            return Create(count, lowerBound);
        SAFEARRAYBOUND bound{count, lowerBound};
        return ::SafeArrayRedim(m_psa, &bound);
    }

    operator SAFEARRAY*() const noexcept { return m_psa; }
    // For out parameters: the wrapper must be empty; it then owns what is written there.
    SAFEARRAY** GetSafeArrayPtr() noexcept
    {
        assert(m_psa == nullptr);
        return &m_psa;
    }

    SAFEARRAY* m_psa = nullptr;

private:
    static constexpr ULONG kBad = 0xFFFFFFFFu;

    static constexpr bool SameType(VARTYPE type)
    {
        if (type == kVarType)
            return true;
        // Arrays of these share a storage type with the default mapping.
        if constexpr (kVarType == VT_I2)
            return type == VT_BOOL;
        else if constexpr (kVarType == VT_I4)
            return type == VT_INT || type == VT_ERROR;
        else if constexpr (kVarType == VT_UI4)
            return type == VT_UINT;
        else if constexpr (kVarType == VT_R8)
            return type == VT_DATE;
        else
            return false;
    }
    ULONG Offset(LONG index) const noexcept
    {
        if (!m_psa)
            return kBad;
        const LONGLONG i = static_cast<LONGLONG>(index) - m_psa->rgsabound[0].lLbound;
        return (i < 0 || i >= static_cast<LONGLONG>(m_psa->rgsabound[0].cElements)) ? kBad : static_cast<ULONG>(i);
    }
    static HRESULT Store(T& slot, const T& value, bool copy)
    {
        if constexpr (std::is_same_v<T, BSTR>) {
            BSTR s = value;
            if (copy && value) {
                s = ::SysAllocStringLen(value, ::SysStringLen(value));
                if (!s)
                    return E_OUTOFMEMORY;
            }
            ::SysFreeString(std::exchange(slot, s));
            return S_OK;
        } else if constexpr (std::is_same_v<T, VARIANT>) {
            if (copy)
                return ::VariantCopy(&slot, &value);
            const HRESULT hr = ::VariantClear(&slot);
            if (SUCCEEDED(hr))
                slot = value;
            return hr;
        } else if constexpr (std::is_pointer_v<T>) {
            if (copy && value)
                value->AddRef();
            if (T old = std::exchange(slot, value))
                old->Release();
            return S_OK;
        } else {
            (void)copy;
            slot = value;
            return S_OK;
        }
    }
};
