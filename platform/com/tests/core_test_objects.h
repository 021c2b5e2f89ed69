// Small COM objects for the core tests: two plain interfaces on one object, with counters that
// show construction, FinalConstruct/FinalRelease and destruction.
#pragma once

#include <atomic>

#include "platform/com/comobject.h"
#include "platform/com/ptr.h"

struct IAlpha : IUnknown {
    virtual LONG Refs() = 0; // the reference count as the object sees it
    virtual LONG Tag() = 0;
};
VT_DEFINE_IID(IAlpha, "{6A0B6C1E-0F7D-4F5B-9B1E-2C51A0D3E001}");

struct IBeta : IUnknown {
    virtual LONG Twice(LONG v) = 0;
};
VT_DEFINE_IID(IBeta, "{6A0B6C1E-0F7D-4F5B-9B1E-2C51A0D3E002}");

// An interface no test object implements.
struct IOther : IUnknown {};
VT_DEFINE_IID(IOther, "{6A0B6C1E-0F7D-4F5B-9B1E-2C51A0D3E0FF}");

struct LifeCounters {
    std::atomic<int> constructed{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> finalConstructs{0};
    std::atomic<int> finalReleases{0};
    HRESULT finalConstructResult = S_OK;

    void Reset()
    {
        constructed = destroyed = finalConstructs = finalReleases = 0;
        finalConstructResult = S_OK;
    }
    int Alive() const { return constructed - destroyed; }
};

inline LifeCounters& Life()
{
    static LifeCounters c;
    return c;
}

class CTwoFaced : public CComObjectRootEx<CComMultiThreadModel>, public IAlpha, public IBeta {
public:
    using ComInterfaces = vt::InterfaceMap<IAlpha, IBeta>;

    CTwoFaced() { ++Life().constructed; }
    ~CTwoFaced() { ++Life().destroyed; }

    HRESULT FinalConstruct()
    {
        ++Life().finalConstructs;
        return Life().finalConstructResult;
    }
    void FinalRelease()
    {
        ++Life().finalReleases;
        // A reference taken and dropped while going away must not destroy the object again.
        static_cast<IAlpha*>(this)->AddRef();
        static_cast<IAlpha*>(this)->Release();
    }

    LONG Refs() override { return static_cast<LONG>(m_dwRef.load()); }
    LONG Tag() override { return 7; }
    LONG Twice(LONG v) override { return 2 * v; }
};

// Creates a CTwoFaced and returns it with one reference.
inline CComPtr<IAlpha> NewTwoFaced()
{
    CComPtr<IAlpha> p;
    if (FAILED(vt::CreateComInstance<CTwoFaced>(nullptr, vt::uuidof<IAlpha>(), reinterpret_cast<void**>(&p))))
        return nullptr;
    return p;
}
