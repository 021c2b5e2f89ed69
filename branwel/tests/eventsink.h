// The event sink of the control's tests and of the test host: it records each event with its
// argument types and the texts of the nodes it carries, and answers the transcoder's group.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "branwel/branwel.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"

namespace branwel::testing {

struct Fired {
    DISPID dispid;
    std::vector<VARTYPE> types;
    QString firstText; // the Text of a node passed first, or a string passed second
    short flag = 0;
    QString firstArgText; // the Text of the first argument when it is a node
};

class Sink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    using ComInterfaces = vt::InterfaceMap<IDispatch>;
    std::vector<Fired> fired;
    // What the sink answers when asked for a transcoder's group.
    QString transcoderGroup;
    // Called with each event as it arrives.
    std::function<void(const Fired&)> onEvent;

    // The event interface is a dispatch interface: the sink answers its id with IDispatch.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv)
    {
        if (ppv && riid == DIID__IBranwelCtrlEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return ComInterfaces::Query(this, riid, ppv);
    }

    HRESULT GetTypeInfoCount(UINT* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        Fired f{id, {}, {}, 0, {}};
        // The arguments arrive last first.
        for (UINT i = params ? params->cArgs : 0; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            f.types.push_back(v.vt);
            if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && f.firstText.isEmpty() && v.punkVal) {
                CComPtr<ITreeNode> node;
                if (SUCCEEDED(v.punkVal->QueryInterface(&node.p))) {
                    CComBSTR text;
                    node->get_Text(&text);
                    f.firstText = text.ToQString();
                    if (i + 1 == params->cArgs)
                        f.firstArgText = f.firstText;
                }
            } else if (v.vt == VT_BSTR) {
                f.firstText += u'|' + vt::FromBstr(v.bstrVal);
            } else if (v.vt == (VT_BSTR | VT_BYREF) && v.pbstrVal && id == 32) {
                *v.pbstrVal = vt::ToBstr(transcoderGroup);
            } else if (v.vt == VT_I2 || v.vt == VT_BOOL) {
                f.flag = v.iVal;
            }
        }
        fired.push_back(f);
        if (onEvent)
            onEvent(f);
        return S_OK;
    }
    int Count(DISPID id) const
    {
        int n = 0;
        for (const auto& f : fired)
            n += f.dispid == id;
        return n;
    }
    std::vector<DISPID> Ids() const
    {
        std::vector<DISPID> ids;
        for (const auto& f : fired)
            ids.push_back(f.dispid);
        return ids;
    }
};

} // namespace branwel::testing
