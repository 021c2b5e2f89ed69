// Receiving an SDK object's dispatch events: a CDispatchSink advises one listener object on a
// source's connection point for one event interface and hands every Invoke to its owner as
// (dispid, arguments in call order).
//
// The listener is a COM object of its own, so the source may hold it after the owner is gone:
// the owner is cut off before the sink unadvises, and an event that reaches the listener later
// is answered without calling anyone. Events arrive on the thread the source fires them on
// (the SDK's objects fire on their owner thread, the viewer's user-interface thread).
#pragma once

#include <vector>

#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "platform/com/variant.h"

struct IDispatchEventHandler {
    // S_OK when the event was handled; DISP_E_MEMBERNOTFOUND for an event the owner does not
    // know (the source sees it as refused).
    virtual HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) = 0;

protected:
    ~IDispatchEventHandler() = default;
};

class CDispatchSink {
public:
    // owner (not owned) receives the events of the interface events.
    CDispatchSink(IDispatchEventHandler* owner, REFIID events);
    // Unadvises when still advised.
    ~CDispatchSink();
    CDispatchSink(const CDispatchSink&) = delete;
    CDispatchSink& operator=(const CDispatchSink&) = delete;

    // Connects to source, first leaving an earlier source. The source is kept even when the
    // advise fails, so that the failure can be told from "never advised".
    HRESULT Advise(IUnknown* source);
    // Leaves the source; S_FALSE when not advised.
    HRESULT Unadvise();

    bool IsAdvised() const { return m_cookie != 0; }
    IUnknown* Source() const { return m_source; }

private:
    class Listener;
    Listener* m_listener; // one reference
    IID m_events;
    CComPtr<IUnknown> m_source;
    DWORD m_cookie = 0;
};

// The argument at index as a number (VT_I4 and the other integer kinds); fallback otherwise.
LONG DispatchArgLong(const std::vector<CComVariant>& args, std::size_t index, LONG fallback = 0);
// The argument at index as the interface Q, or null.
template <class Q> CComPtr<Q> DispatchArgObject(const std::vector<CComVariant>& args, std::size_t index)
{
    CComPtr<Q> out;
    if (index < args.size()) {
        const VARIANT& v = args[index];
        IUnknown* unk =
            (v.vt == VT_DISPATCH) ? static_cast<IUnknown*>(v.pdispVal) : (v.vt == VT_UNKNOWN ? v.punkVal : nullptr);
        if (unk)
            unk->QueryInterface(&out.p);
    }
    return out;
}
