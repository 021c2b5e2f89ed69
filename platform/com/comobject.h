// COM objects: the object root with its reference count and lock, the interface map,
// CComObject<T> creation, and vt::UnknownImpl for small objects that need no root. A class
// looks like
//
//   class CFoo : public CComObjectRootEx<CComMultiThreadModel>,
//                public vt::DispatchImpl<CFoo, IFoo>,
//                public vt::ProvideClassInfo2Impl<_IFooEvents> {
//   public:
//       using ComInterfaces = vt::InterfaceMap<IFoo, vt::Via<IDispatch, IFoo>, IProvideClassInfo2,
//                                              vt::Via<IProvideClassInfo, IProvideClassInfo2>>;
//       HRESULT FinalConstruct();   // optional
//       void FinalRelease();        // optional
//   };
//
// and is created by CComObject<CFoo>::CreateInstance or vt::CreateComInstance<CFoo>. A class that
// needs more than a fixed map defines `HRESULT InternalQueryInterface(REFIID, void**)` instead
// (it may call ComInterfaces::Query for the fixed part).
#pragma once

#include <atomic>
#include <climits>
#include <concepts>
#include <mutex>
#include <new>
#include <type_traits>

#include "platform/com/comerror.h"
#include "platform/com/unknwn.h"

namespace vt {
// The process-wide count of live COM objects and server locks (DllCanUnloadNow of the
// activation layer reads it). Every CComObject counts itself here for its lifetime.
void ComModuleLock();
void ComModuleUnlock();
long ComModuleLockCount();
} // namespace vt

// ---- Thread models -------------------------------------------------------------------------

// Objects used from several threads: atomic counts and a recursive critical section.
struct CComMultiThreadModel {
    using RefCount = std::atomic<long>;
    static long Increment(RefCount& c) noexcept { return c.fetch_add(1, std::memory_order_relaxed) + 1; }
    static long Decrement(RefCount& c) noexcept { return c.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    class CriticalSection {
    public:
        void Lock() { m_mutex.lock(); }
        void Unlock() { m_mutex.unlock(); }

    private:
        std::recursive_mutex m_mutex;
    };
};

// Objects confined to one thread: plain counts and no lock.
struct CComSingleThreadModel {
    using RefCount = long;
    static long Increment(RefCount& c) noexcept { return ++c; }
    static long Decrement(RefCount& c) noexcept { return --c; }
    class CriticalSection {
    public:
        void Lock() noexcept {}
        void Unlock() noexcept {}
    };
};

// ---- The object root -----------------------------------------------------------------------

template <class ThreadModel> class CComObjectRootEx {
public:
    using ThreadModelType = ThreadModel;

    CComObjectRootEx() = default;
    CComObjectRootEx(const CComObjectRootEx&) = delete;
    CComObjectRootEx& operator=(const CComObjectRootEx&) = delete;

    ULONG InternalAddRef() noexcept { return static_cast<ULONG>(ThreadModel::Increment(m_dwRef)); }
    ULONG InternalRelease() noexcept { return static_cast<ULONG>(ThreadModel::Decrement(m_dwRef)); }

    // The object's own critical section (recursive in the multi-threaded model).
    void Lock() { m_critsec.Lock(); }
    void Unlock() { m_critsec.Unlock(); }

    // Holds the object's lock for a scope.
    class ObjectLock {
    public:
        explicit ObjectLock(CComObjectRootEx* owner) : m_owner(owner) { m_owner->Lock(); }
        ~ObjectLock() { m_owner->Unlock(); }
        ObjectLock(const ObjectLock&) = delete;
        ObjectLock& operator=(const ObjectLock&) = delete;

    private:
        CComObjectRootEx* m_owner;
    };

    // Hooks a class may hide with its own.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

protected:
    ~CComObjectRootEx() = default;

    typename ThreadModel::RefCount m_dwRef{0};

private:
    typename ThreadModel::CriticalSection m_critsec;
};

using CComObjectRoot = CComObjectRootEx<CComMultiThreadModel>;

// ---- The interface map ---------------------------------------------------------------------

namespace vt {
// An interface reached through one of the class's interfaces (for a base interface such as
// IDispatch that several of them share).
template <class I, class Through> struct Via {
};

namespace qi_detail {
template <class E> struct Entry {
    using Interface = E;
    template <class Self> static E* Cast(Self* self) noexcept { return static_cast<E*>(self); }
};
template <class I, class Through> struct Entry<Via<I, Through>> {
    using Interface = I;
    template <class Self> static I* Cast(Self* self) noexcept { return static_cast<I*>(static_cast<Through*>(self)); }
};

template <class E, class... Rest> struct First {
    using type = E;
};
} // namespace qi_detail

// Answers the listed interfaces; IUnknown is answered through the first one, so every
// interface of the object gives the same IUnknown.
template <class... Entries> struct InterfaceMap {
    static_assert(sizeof...(Entries) > 0, "an object answers at least one interface");

    template <class Self> static IUnknown* Identity(Self* self) noexcept
    {
        using E = qi_detail::Entry<typename qi_detail::First<Entries...>::type>;
        return static_cast<IUnknown*>(E::Cast(self));
    }

    template <class Self> static HRESULT Query(Self* self, REFIID riid, void** ppv) noexcept
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            IUnknown* unk = Identity(self);
            unk->AddRef();
            *ppv = unk;
            return S_OK;
        }
        const bool found = (TryOne<Entries>(self, riid, ppv) || ...);
        return found ? S_OK : E_NOINTERFACE;
    }

private:
    template <class E, class Self> static bool TryOne(Self* self, REFIID riid, void** ppv) noexcept
    {
        using Entry = qi_detail::Entry<E>;
        if (riid != vt::uuidof<typename Entry::Interface>())
            return false;
        auto* p = Entry::Cast(self);
        p->AddRef();
        *ppv = p;
        return true;
    }
};

namespace qi_detail {
template <class T>
concept HasInternalQi = requires(T& t, REFIID riid, void** ppv)
{
    {
        t.InternalQueryInterface(riid, ppv)
        } -> std::same_as<HRESULT>;
};
template <class T>
concept HasModuleHook = requires
{
    T::ModuleLock();
    T::ModuleUnlock();
};
} // namespace qi_detail
} // namespace vt

// ---- Plain heap objects --------------------------------------------------------------------

namespace vt {
// A small heap object that needs no object root: it answers the interfaces of Map (an
// InterfaceMap) through its Bases, starts with one reference (the creator's) and deletes itself
// when the count reaches zero. It does not count itself in the module. UnknownImpl is the common
// form, whose bases are the interfaces themselves.
template <class Map, class... Bases> class RefCountedObject : public Bases... {
public:
    RefCountedObject(const RefCountedObject&) = delete;
    RefCountedObject& operator=(const RefCountedObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Map::Query(this, riid, ppv); }
    template <class Q> HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(vt::uuidof<Q>(), reinterpret_cast<void**>(pp));
    }
    ULONG AddRef() override { return static_cast<ULONG>(CComMultiThreadModel::Increment(refs_)); }
    ULONG Release() override
    {
        const ULONG n = ReleaseRef();
        if (n == 0)
            delete this;
        return n;
    }

protected:
    RefCountedObject() = default;
    virtual ~RefCountedObject() = default;

    // Drops one reference without deleting, for a class that must act on the count under a lock
    // of its own before it deletes itself.
    ULONG ReleaseRef() noexcept { return static_cast<ULONG>(CComMultiThreadModel::Decrement(refs_)); }

private:
    CComMultiThreadModel::RefCount refs_{1};
};

template <class... Interfaces> using UnknownImpl = RefCountedObject<InterfaceMap<Interfaces...>, Interfaces...>;
} // namespace vt

// ---- Creation ------------------------------------------------------------------------------

// The most derived class of a COM object: implements IUnknown over Base's root and map, keeps
// the module counted while alive (vt::ComModuleLock, and Base's static ModuleLock/ModuleUnlock
// when it has them, for a per-library count).
template <class Base> class CComObject final : public Base {
public:
    // The new object has a reference count of 0: the caller takes the first reference with
    // AddRef (or through QueryInterface). FinalConstruct runs under a temporary reference; its
    // failure destroys the object (without FinalRelease) and is returned. Exceptions of Base's
    // constructor: _com_error gives its code, std::bad_alloc E_OUTOFMEMORY.
    static HRESULT CreateInstance(CComObject** pp)
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        CComObject* p = nullptr;
        try {
            p = new CComObject();
        } catch (const _com_error& e) {
            return e.Error();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        p->InternalAddRef();
        const HRESULT hr = p->Base::FinalConstruct();
        p->InternalRelease();
        if (FAILED(hr)) {
            p->m_constructed = false;
            delete p;
            return hr;
        }
        *pp = p;
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if constexpr (vt::qi_detail::HasInternalQi<Base>)
            return Base::InternalQueryInterface(riid, ppv);
        else
            return Base::ComInterfaces::Query(static_cast<Base*>(this), riid, ppv);
    }
    template <class Q> HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(vt::uuidof<Q>(), reinterpret_cast<void**>(pp));
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        const ULONG n = this->InternalRelease();
        if (n == 0)
            delete this;
        return n;
    }

private:
    CComObject()
    {
        vt::ComModuleLock();
        if constexpr (vt::qi_detail::HasModuleHook<Base>)
            Base::ModuleLock();
    }
    ~CComObject()
    {
        // Far from zero, so that references taken and dropped in FinalRelease cannot destroy
        // the object a second time.
        this->m_dwRef = LONG_MAX / 2;
        if (m_constructed)
            this->Base::FinalRelease();
        if constexpr (vt::qi_detail::HasModuleHook<Base>)
            Base::ModuleUnlock();
        vt::ComModuleUnlock();
    }

    bool m_constructed = true;
};

namespace vt {
// The class-factory form: refuses aggregation (CLASS_E_NOAGGREGATION), creates the object and
// returns the interface riid of it (the object is destroyed again when it has none).
template <class T> HRESULT CreateComInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    CComObject<T>* p = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&p);
    if (FAILED(hr))
        return hr;
    p->AddRef();
    hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
}
} // namespace vt
