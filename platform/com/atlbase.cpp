/*
 * Implements the out-of-line members that copy, move, extend and compare an owned string or
 * variant. A replacement string is allocated before the old one is freed, so a failed allocation
 * leaves the old text in place. Failures surface in three ways: string constructors, assignments
 * and += raise through _com_issue_error, Append and CopyTo return an HRESULT, and variant
 * constructors and copy assignments store the code in the variant itself. Moves transfer the raw
 * pointer or bits and then blank the source, so that one owner remains to free the content.
 */
#include "platform/com/atlbase.h"

#include <cstring>
#include <limits>
#include <memory>

namespace {
// Counts characters up to the first zero. Null counts as 0, which lets callers pass null on
// without a check of their own.
UINT TextLength(const OLECHAR* t)
{
    if (!t)
        return 0;
    std::size_t n = 0;
    while (t[n])
        ++n;
    return static_cast<UINT>(n);
}

// Keeps null as null, so a null result never means failure here; a failed allocation raises
// instead. The explicit length carries embedded zeros across.
BSTR CopyOrThrow(const OLECHAR* text, UINT length)
{
    if (!text)
        return nullptr;
    BSTR s = ::SysAllocStringLen(text, length);
    if (!s)
        _com_issue_error(E_OUTOFMEMORY);
    return s;
}

// Equal lengths are required first, so null and empty match (both 0) and memcmp is never handed a
// null pointer. Embedded zeros count: a three-character string with a zero in the middle differs
// from a literal that stops at that zero.
bool SameText(const OLECHAR* a, UINT na, const OLECHAR* b, UINT nb)
{
    return na == nb && (na == 0 || std::memcmp(a, b, na * sizeof(OLECHAR)) == 0);
}
} // namespace

// ---- CComBSTR ------------------------------------------------------------------------------

CComBSTR::CComBSTR(const OLECHAR* text) : m_str(CopyOrThrow(text, TextLength(text)))
{
}

CComBSTR::CComBSTR(UINT length, const OLECHAR* text)
{
    // Does not go through CopyOrThrow, so null text still asks for a string of the given length
    // rather than giving null.
    m_str = ::SysAllocStringLen(text, length);
    if (!m_str)
        _com_issue_error(E_OUTOFMEMORY);
}

CComBSTR::CComBSTR(const QString& text)
{
    m_str = vt::ToBstr(text);
    if (!m_str)
        _com_issue_error(E_OUTOFMEMORY);
}

CComBSTR::CComBSTR(const CComBSTR& other) : m_str(CopyOrThrow(other.m_str, other.Length()))
{
}

CComBSTR& CComBSTR::operator=(const CComBSTR& other)
{
    // std::addressof is needed because this class overloads operator& to return the inner BSTR*
    // and assert that it is null.
    if (this != std::addressof(other)) {
        BSTR s = CopyOrThrow(other.m_str, other.Length());
        ::SysFreeString(std::exchange(m_str, s));
    }
    return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept
{
    // The inner exchange empties other, the outer one installs its string and hands back the old
    // one to be freed.
    if (this != std::addressof(other))
        ::SysFreeString(std::exchange(m_str, std::exchange(other.m_str, nullptr)));
    return *this;
}

CComBSTR& CComBSTR::operator=(const OLECHAR* text)
{
    // Assigning the wrapper's own pointer is a no-op; a pointer further into the same string also
    // works, since the copy is made before the free.
    if (text != m_str) {
        BSTR s = CopyOrThrow(text, TextLength(text));
        ::SysFreeString(std::exchange(m_str, s));
    }
    return *this;
}

CComBSTR& CComBSTR::operator=(const QString& text)
{
    BSTR s = vt::ToBstr(text);
    if (!s)
        _com_issue_error(E_OUTOFMEMORY);
    ::SysFreeString(std::exchange(m_str, s));
    return *this;
}

void CComBSTR::Attach(BSTR s) noexcept
{
    // Attaching the string already held must not free it, or m_str would dangle.
    if (s != m_str)
        ::SysFreeString(std::exchange(m_str, s));
}

void CComBSTR::Empty() noexcept
{
    ::SysFreeString(std::exchange(m_str, nullptr));
}

BSTR CComBSTR::Copy() const
{
    if (!m_str)
        return nullptr;
    return ::SysAllocStringLen(m_str, Length());
}

HRESULT CComBSTR::CopyTo(BSTR* out) const
{
    if (!out)
        return E_POINTER;
    *out = Copy();
    // Copy gives null both for a null string and for a failed allocation; only a non-null source
    // makes it an error.
    return (m_str && !*out) ? E_OUTOFMEMORY : S_OK;
}

HRESULT CComBSTR::Append(const OLECHAR* text, UINT length)
{
    // Tested before the null check, so appending null text of length 0 succeeds and leaves a null
    // string null.
    if (length == 0)
        return S_OK;
    if (!text)
        return E_INVALIDARG;
    const UINT have = Length();
    // Keeps the total within 2147483647 characters, whose size in bytes still fits 32 bits. With
    // 2147483640 held, 7 more pass and 8 are refused. Subtracting instead of adding keeps the test
    // itself from wrapping.
    if (length > std::numeric_limits<UINT>::max() / 2 - have)
        return E_OUTOFMEMORY;
    // Null text reserves the space only; the two copies below fill it.
    BSTR s = ::SysAllocStringLen(nullptr, have + length);
    if (!s)
        return E_OUTOFMEMORY;
    if (have)
        std::memcpy(s, m_str, have * sizeof(OLECHAR));
    std::memcpy(s + have, text, length * sizeof(OLECHAR)); // text may be m_str itself: copied before freeing
    ::SysFreeString(std::exchange(m_str, s));
    return S_OK;
}

HRESULT CComBSTR::Append(const OLECHAR* text)
{
    return Append(text, TextLength(text));
}
HRESULT CComBSTR::Append(const CComBSTR& other)
{
    return Append(other.m_str, other.Length());
}
HRESULT CComBSTR::AppendBSTR(BSTR s)
{
    // Uses the stored length, so zeros inside s are appended too, unlike the OLECHAR* overload,
    // which stops at the first.
    return Append(s, ::SysStringLen(s));
}
HRESULT CComBSTR::Append(OLECHAR ch)
{
    return Append(&ch, 1);
}
HRESULT CComBSTR::Append(const QString& text)
{
    return Append(reinterpret_cast<const OLECHAR*>(text.utf16()), static_cast<UINT>(text.size()));
}

CComBSTR& CComBSTR::operator+=(const CComBSTR& other)
{
    if (FAILED(Append(other)))
        _com_issue_error(E_OUTOFMEMORY);
    return *this;
}

CComBSTR& CComBSTR::operator+=(const OLECHAR* text)
{
    if (FAILED(Append(text)))
        _com_issue_error(E_OUTOFMEMORY);
    return *this;
}

bool CComBSTR::operator==(const CComBSTR& other) const noexcept
{
    return SameText(m_str, Length(), other.m_str, other.Length());
}

bool CComBSTR::operator==(const OLECHAR* text) const noexcept
{
    return SameText(m_str, Length(), text, TextLength(text));
}

// ---- CComVariant ---------------------------------------------------------------------------

void CComVariant::SetError(HRESULT hr) noexcept
{
    ::VariantClear(this);
    // Set after the clear, which needs the old type to know what to release. The variant must
    // therefore already be initialised when this is called.
    vt = VT_ERROR;
    scode = hr;
}

// The cast picks the VARIANT constructor; without it this one would delegate to itself.
CComVariant::CComVariant(const CComVariant& other) : CComVariant(static_cast<const VARIANT&>(other))
{
}

// Takes the bits as they are, then resets other without releasing anything, because the content
// now belongs here.
CComVariant::CComVariant(CComVariant&& other) noexcept : tagVARIANT(other)
{
    ::VariantInit(&other);
}

CComVariant::CComVariant(const VARIANT& other)
{
    ::VariantInit(this);
    // VariantCopy clears its destination first, so the VariantInit above must come before it.
    const HRESULT hr = ::VariantCopy(this, &other);
    if (FAILED(hr))
        SetError(hr);
}

CComVariant::CComVariant(const OLECHAR* text)
{
    ::VariantInit(this);
    vt = VT_BSTR;
    bstrVal = ::SysAllocString(text);
    // Null text legitimately gives a null BSTR; only a null result for real text is a failure.
    if (text && !bstrVal)
        SetError(E_OUTOFMEMORY);
}

CComVariant::CComVariant(const CComBSTR& text)
{
    ::VariantInit(this);
    vt = VT_BSTR;
    bstrVal = text.Copy();
    if (text.m_str && !bstrVal)
        SetError(E_OUTOFMEMORY);
}

CComVariant::CComVariant(const QString& text)
{
    ::VariantInit(this);
    vt = VT_BSTR;
    bstrVal = vt::ToBstr(text);
    if (!bstrVal)
        SetError(E_OUTOFMEMORY);
}

CComVariant::CComVariant(bool value) noexcept
{
    ::VariantInit(this);
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

CComVariant::CComVariant(char value) noexcept
{
    ::VariantInit(this);
    vt = VT_I1;
    cVal = value;
}

CComVariant::CComVariant(signed char value) noexcept : CComVariant(static_cast<char>(value))
{
}

CComVariant::CComVariant(BYTE value) noexcept
{
    ::VariantInit(this);
    vt = VT_UI1;
    bVal = value;
}

CComVariant::CComVariant(short value) noexcept
{
    ::VariantInit(this);
    vt = VT_I2;
    iVal = value;
}

CComVariant::CComVariant(unsigned short value) noexcept
{
    ::VariantInit(this);
    vt = VT_UI2;
    uiVal = value;
}

CComVariant::CComVariant(int value, VARTYPE type) noexcept
{
    ::VariantInit(this);
    // These three types share the 32-bit slot written below; with VT_ERROR the value is read back
    // as scode.
    if (type != VT_I4 && type != VT_INT && type != VT_ERROR) {
        SetError(E_INVALIDARG);
        return;
    }
    vt = type;
    lVal = value;
}

CComVariant::CComVariant(unsigned int value, VARTYPE type) noexcept
{
    ::VariantInit(this);
    if (type != VT_UI4 && type != VT_UINT) {
        SetError(E_INVALIDARG);
        return;
    }
    vt = type;
    ulVal = value;
}

CComVariant::CComVariant(long value, VARTYPE type) noexcept
{
    ::VariantInit(this);
    // A 64-bit long fits only VT_I8 here: a value of 5 with VT_I4 ends as VT_ERROR holding
    // E_INVALIDARG.
    if (type != VT_I8) {
        SetError(E_INVALIDARG);
        return;
    }
    vt = VT_I8;
    llVal = value;
}

CComVariant::CComVariant(long long value) noexcept
{
    ::VariantInit(this);
    vt = VT_I8;
    llVal = value;
}

CComVariant::CComVariant(unsigned long value, VARTYPE type) noexcept
{
    ::VariantInit(this);
    if (type != VT_UI8) {
        SetError(E_INVALIDARG);
        return;
    }
    vt = VT_UI8;
    ullVal = value;
}

CComVariant::CComVariant(unsigned long long value) noexcept
{
    ::VariantInit(this);
    vt = VT_UI8;
    ullVal = value;
}

CComVariant::CComVariant(float value) noexcept
{
    ::VariantInit(this);
    vt = VT_R4;
    fltVal = value;
}

CComVariant::CComVariant(double value, VARTYPE type) noexcept
{
    ::VariantInit(this);
    if (type != VT_R8 && type != VT_DATE) {
        SetError(E_INVALIDARG);
        return;
    }
    vt = type;
    dblVal = value;
}

CComVariant::CComVariant(IDispatch* value) noexcept
{
    ::VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = value;
    // This count is given back when VariantClear releases the pointer.
    if (value)
        value->AddRef();
}

CComVariant::CComVariant(IUnknown* value) noexcept
{
    ::VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = value;
    if (value)
        value->AddRef();
}

CComVariant::CComVariant(const SAFEARRAY* value)
{
    ::VariantInit(this);
    auto* psa = const_cast<SAFEARRAY*>(value);
    VARTYPE type = VT_EMPTY;
    // The element type is read first because it becomes part of the variant's type: an array of
    // VT_I4 (3) is stored as VT_ARRAY | VT_I4, 0x2003.
    if (!psa || FAILED(::SafeArrayGetVartype(psa, &type))) {
        SetError(E_INVALIDARG);
        return;
    }
    SAFEARRAY* copy = nullptr;
    const HRESULT hr = ::SafeArrayCopy(psa, &copy);
    if (FAILED(hr)) {
        SetError(hr);
        return;
    }
    // Set only once the copy exists, so the error paths above clear an empty variant.
    vt = static_cast<VARTYPE>(VT_ARRAY | type);
    parray = copy;
}

CComVariant& CComVariant::operator=(const CComVariant& other)
{
    // The cast selects the VARIANT overload; otherwise this operator would call itself without
    // end.
    return *this = static_cast<const VARIANT&>(other);
}

CComVariant& CComVariant::operator=(const VARIANT& other)
{
    if (&other != this) {
        const HRESULT hr = ::VariantCopy(this, &other);
        // On failure the previous content is given up too, and the variant holds the error code
        // instead.
        if (FAILED(hr))
            SetError(hr);
    }
    return *this;
}

CComVariant& CComVariant::operator=(CComVariant&& other) noexcept
{
    if (&other != this) {
        ::VariantClear(this);
        static_cast<VARIANT&>(*this) = other;
        ::VariantInit(&other);
    }
    return *this;
}

HRESULT CComVariant::ChangeType(VARTYPE type, const VARIANT* src)
{
    return ::VariantChangeType(this, src ? src : this, 0, type);
}

HRESULT CComVariant::Attach(VARIANT* src)
{
    if (!src)
        return E_INVALIDARG;
    // Without this the clear below would destroy the content being attached.
    if (src == this)
        return S_OK;
    // If clearing fails, nothing has moved yet and src still owns its content.
    const HRESULT hr = ::VariantClear(this);
    if (FAILED(hr))
        return hr;
    static_cast<VARIANT&>(*this) = *src;
    ::VariantInit(src);
    return S_OK;
}

HRESULT CComVariant::Detach(VARIANT* dest)
{
    if (!dest)
        return E_INVALIDARG;
    if (dest == this)
        return S_OK;
    // dest must be an initialised VARIANT, since its old content is released here. On failure this
    // variant keeps its own content.
    const HRESULT hr = ::VariantClear(dest);
    if (FAILED(hr))
        return hr;
    *dest = *this;
    ::VariantInit(this);
    return S_OK;
}
