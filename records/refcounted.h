// Reference counting and the empty tracking base that the library's small records derive from.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace Quendar {

namespace ObjectTracker {
class CTrackedObject {
public:
    CTrackedObject() = default;
    CTrackedObject(const CTrackedObject&) = default;
    CTrackedObject& operator=(const CTrackedObject&) = default;
    virtual ~CTrackedObject() = default;
};
} // namespace ObjectTracker

// Born with one reference, owned by whoever created it; the last Release deletes it.
class CRL_RefCounted {
public:
    CRL_RefCounted() = default;
    CRL_RefCounted(const CRL_RefCounted&) = delete;
    CRL_RefCounted& operator=(const CRL_RefCounted&) = delete;

    std::uint32_t AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release()
    {
        const std::uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~CRL_RefCounted() = default;

private:
    std::atomic<std::uint32_t> m_refs{1};
};

// Holds one reference of a CRL_RefCounted object.
template <class T> class RefPtr {
public:
    RefPtr() = default;
    // Takes over the reference the caller holds (as a freshly created object has one).
    static RefPtr Adopt(T* p)
    {
        RefPtr r;
        r.m_p = p;
        return r;
    }
    // Adds a reference of its own.
    explicit RefPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    RefPtr(const RefPtr& o) : RefPtr(o.m_p) {}
    RefPtr(RefPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    RefPtr& operator=(RefPtr o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~RefPtr()
    {
        if (m_p)
            m_p->Release();
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(m_p, nullptr); }

private:
    T* m_p = nullptr;
};

template <class T, class... Args> RefPtr<T> MakeRef(Args&&... args)
{
    return RefPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

} // namespace Quendar
