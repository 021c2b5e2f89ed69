// Owning interface pointers: CComPtr<T> holds one reference, CComQIPtr<T> also acquires by
// QueryInterface from a pointer of another interface.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/com/unknwn.h"

// Implemented by the activation layer (platform/com/activation.h); declared here so the smart
// pointer can create objects without depending on it.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv);

namespace vt {
// COM identity: both pointers answer the same IUnknown. Two nulls are the same; null and an
// object are not.
inline bool IsSameObject(IUnknown* a, IUnknown* b)
{
    // Equal pointers, two nulls included, are settled without a call on the object.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    IUnknown* ua = nullptr;
    IUnknown* ub = nullptr;
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
    // The test of ua keeps two unanswered queries, null and null, from counting as the same
    // object.
    const bool same = ua && ua == ub;
    if (ua)
        ua->Release();
    if (ub)
        ub->Release();
    return same;
}

// The CLSCTX_ALL value, so the default below needs no activation header.
inline constexpr DWORD kClsctxAll = 0x17;
} // namespace vt

// p is either null or carries exactly one reference owned by this object. Construction or
// assignment from a T* adds a reference, so the caller keeps its own; Attach and the address
// operator instead take over a reference that is already counted.
template <class T> class CComPtr {
public:
    using Interface = T;

    CComPtr() noexcept = default;
    CComPtr(std::nullptr_t) noexcept {}
    CComPtr(T* other) noexcept : p(other)
    {
        if (p)
            p->AddRef();
    }
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    template <class U>
    requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>) CComPtr(const CComPtr<U>& other)
    noexcept : CComPtr(static_cast<T*>(other.p)) {}
    ~CComPtr()
    {
        if (p)
            p->Release();
    }

    // The new pointer is counted before the old one is let go. Assigning an object to the pointer
    // that holds its last reference thus takes the count 1, 2, 1; releasing first would reach 0
    // and destroy it.
    CComPtr& operator=(T* other) noexcept
    {
        if (other)
            other->AddRef();
        // p already holds the new value when the old object is released, so a destructor that
        // leads back to this pointer finds no dying object in it.
        T* old = std::exchange(p, other);
        if (old)
            old->Release();
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        // std::addressof is needed because operator& is overloaded: it would assert on a full
        // pointer and yields a T** instead of the address of other.
        if (this != std::addressof(other)) {
            T* old = std::exchange(p, std::exchange(other.p, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }
    CComPtr& operator=(std::nullptr_t) noexcept
    {
        Release();
        return *this;
    }

    operator T*() const noexcept { return p; }
    T& operator*() const noexcept
    {
        assert(p);
        return *p;
    }
    T* operator->() const noexcept
    {
        assert(p);
        return p;
    }
    bool operator!() const noexcept { return p == nullptr; }

    // For out parameters: the pointer must be empty, or its reference would leak.
    T** operator&() noexcept
    {
        assert(p == nullptr);
        return &p;
    }

    // Takes over a reference the caller owns.
    void Attach(T* other) noexcept
    {
        T* old = std::exchange(p, other);
        if (old)
            old->Release();
    }
    // Gives up the reference without releasing it.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p, nullptr); }
    void Release() noexcept
    {
        // With p emptied before the call, a nested Release from the object's destructor finds null
        // and does nothing.
        if (T* old = std::exchange(p, nullptr))
            old->Release();
    }
    HRESULT CopyTo(T** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = p;
        if (p)
            p->AddRef();
        return S_OK;
    }
    template <class Q> HRESULT QueryInterface(Q** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!p)
            return E_POINTER;
        return p->QueryInterface(vt::uuidof<Q>(), reinterpret_cast<void**>(out));
    }
    bool IsEqualObject(IUnknown* other) const { return vt::IsSameObject(p, other); }

    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD clsctx = vt::kClsctxAll) noexcept
    {
        assert(p == nullptr);
        // The leading :: picks the global function; without it the name would find this member.
        return ::CoCreateInstance(clsid, outer, clsctx, vt::uuidof<T>(), reinterpret_cast<void**>(&p));
    }

    T* p = nullptr;
};

template <class T> class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(std::nullptr_t) noexcept {}
    CComQIPtr(T* other) noexcept : CComPtr<T>(other) {}
    CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
    CComQIPtr(CComQIPtr&& other) noexcept : CComPtr<T>(std::move(other)) {}
    // Only for interfaces that do not convert to T*; a derived interface goes to the T*
    // constructor, which just counts, with no query.
    template <class U>
    requires(!std::is_convertible_v<U*, T*>) CComQIPtr(U* other)
    noexcept { Acquire(other); }
    template <class U> CComQIPtr(const CComPtr<U>& other) noexcept
    {
        if constexpr (std::is_convertible_v<U*, T*>)
            CComPtr<T>::operator=(static_cast<T*>(other.p));
        else
            Acquire(other.p);
    }

    CComQIPtr& operator=(T* other) noexcept
    {
        CComPtr<T>::operator=(other);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& other) noexcept
    {
        CComPtr<T>::operator=(other.p);
        return *this;
    }
    CComQIPtr& operator=(CComQIPtr&& other) noexcept
    {
        CComPtr<T>::operator=(std::move(other));
        return *this;
    }
    template <class U>
    requires(!std::is_convertible_v<U*, T*>) CComQIPtr& operator=(U* other) noexcept
    {
        // Acquire overwrites p without releasing it, so the old reference has to go first.
        CComPtr<T>::Release();
        Acquire(other);
        return *this;
    }

private:
    // p must be empty on entry. The reference that QueryInterface adds becomes this pointer's own,
    // with no further AddRef. The result code is dropped, so callers learn of a refused interface
    // by testing the pointer.
    template <class U> void Acquire(U* other) noexcept
    {
        if (other)
            other->QueryInterface(vt::uuidof<T>(), reinterpret_cast<void**>(&this->p));
    }
};
