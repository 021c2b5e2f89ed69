// What the tests of the control share: a control made by class, nodes made from a few fields,
// and an event sink that records what it receives.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <map>
#include <vector>

#include "branwel/branwel.h"
#include "branwel/control.h"
#include "eventsink.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"

namespace branwel::testing {

// A sink advised on a control for a scope.
class Advised {
public:
    explicit Advised(IBranwelCtrl* ctrl) : ctrl_(ctrl)
    {
        CComObject<Sink>::CreateInstance(&sink);
        hold_ = sink;
        EXPECT_EQ(AtlAdvise(ctrl_, sink, DIID__IBranwelCtrlEvents, &cookie_), S_OK);
    }
    ~Advised() { AtlUnadvise(ctrl_, DIID__IBranwelCtrlEvents, cookie_); }
    Advised(const Advised&) = delete;
    Advised& operator=(const Advised&) = delete;

    CComObject<Sink>* sink = nullptr;

private:
    IBranwelCtrl* ctrl_;
    CComPtr<IDispatch> hold_;
    DWORD cookie_ = 0;
};

// A property bag of names and values, as a container keeps it.
class Bag : public CComObjectRootEx<CComSingleThreadModel>, public IPropertyBag {
public:
    using ComInterfaces = vt::InterfaceMap<IPropertyBag>;
    std::map<QString, CComVariant> values;

    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override
    {
        auto it = values.find(QString::fromUtf16(name));
        if (it == values.end())
            return E_INVALIDARG;
        return VariantCopy(value, &it->second);
    }
    HRESULT Write(LPCOLESTR name, VARIANT* value) override
    {
        values[QString::fromUtf16(name)] = CComVariant(*value);
        return S_OK;
    }
};

struct NodeSpec {
    LONG type;
    QString name;
    QString host = {};
    int index = 0;
    unsigned kpd = 0;
    int image = 0;
    bool expanded = false;
};

inline CComPtr<IBranwelCtrl> MakeControl()
{
    CComPtr<IBranwelCtrl> ctrl;
    EXPECT_EQ(CreateBranwelCtrl(vt::uuidof<IBranwelCtrl>(), reinterpret_cast<void**>(&ctrl.p)), S_OK);
    return ctrl;
}

inline CBranwelCtrl* Impl(IBranwelCtrl* ctrl)
{
    return static_cast<CBranwelCtrl*>(ctrl);
}

// Inserts (or appends, with add) a node; the node, or null when the control gave none.
inline CComPtr<ITreeNode> Insert(IBranwelCtrl* ctrl, ITreeNode* parent, const NodeSpec& s, bool add = false,
                                 ITreeNode* after = nullptr, HRESULT* result = nullptr)
{
    CComBSTR name(s.name), host(s.host.isNull() ? s.name : s.host);
    TreeNodeData d;
    d.bstrIDString = name;
    d.bstrHostID = host;
    d.nIndex = s.index;
    d.nNodeType = s.type;
    d.nKpdNumber = s.kpd;
    d.nImageIndex = s.image;
    d.bExpanded = s.expanded ? VARIANT_TRUE : VARIANT_FALSE;
    CComPtr<ITreeNode> node;
    const HRESULT hr = add ? ctrl->AddNode(parent, &d, &node.p) : ctrl->InsertNode(parent, after, &d, &node.p);
    if (result)
        *result = hr;
    return node;
}

inline QString TextOf(ITreeNode* node)
{
    if (!node)
        return QStringLiteral("<null>");
    CComBSTR text;
    node->get_Text(&text);
    return text.ToQString();
}

// The texts of parent's children (the top level for null), in order.
inline QStringList ChildTexts(IBranwelCtrl* ctrl, ITreeNode* parent)
{
    QStringList out;
    CBranwelCtrl* impl = Impl(ctrl);
    const Item p = parent ? NodeOf(parent)->item : 0;
    for (Item c : impl->tree.Children(p))
        out << impl->tree.Get(c)->text;
    return out;
}

inline QString ErrorText(IBranwelCtrl* ctrl)
{
    CComPtr<IBranwelErrorInfo> info;
    ctrl->QueryInterface(&info.p);
    CComBSTR text;
    info->GetDescription(&text);
    return text.ToQString();
}

} // namespace branwel::testing
