// IUnknown and the interface-id trait every COM-shaped interface of the system uses.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/hresult.h"

namespace vt {
// Specialised once per interface or class with VT_DEFINE_IID / VT_DEFINE_CLSID; asking for the
// id of an interface that has none is a compile error.
template <class T> struct IidOf;

template <class T> constexpr const IID& uuidof()
{
    return IidOf<T>::value;
}
} // namespace vt

// At global scope: VT_DEFINE_IID(TNX::IDeviceProxy, "{6334CB61-79B5-4F92-A98F-30C017804F2D}")
#define VT_DEFINE_IID(Iface, text)                            \
    template <> struct vt::IidOf<Iface> {                     \
        static constexpr IID value = ::vt::GuidLiteral(text); \
    }

// Interfaces have no virtual destructor: objects go through Release, and the vtable keeps
// the slot order of the interface as declared.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    template <class Q> HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(vt::uuidof<Q>(), reinterpret_cast<void**>(pp));
    }

protected:
    ~IUnknown() = default;
};
VT_DEFINE_IID(IUnknown, "{00000000-0000-0000-C000-000000000046}");

using LPUNKNOWN = IUnknown*;

inline constexpr IID IID_NULL{};
inline constexpr const IID& IID_IUnknown = vt::uuidof<IUnknown>();
