// A test sink of one dispatch event interface, shared by the SDK stand-in's tests.
#pragma once

#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"

// A sink of one dispatch event interface: the part every test sink shares; each says what it
// does with the events it is sent.
template <class Events> class EventSinkOf : public vt::UnknownImpl<IDispatch> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == vt::uuidof<Events>()) {
            AddRef();
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return vt::UnknownImpl<IDispatch>::QueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
};
