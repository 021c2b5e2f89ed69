// The device collections (video and audio inputs, relays, alarm inputs, audio and video
// outputs): created empty by class id and filled through ICollectionEditor. Items count from 1.
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/io.h"

namespace TNX {
namespace {

// One implementation for all the collection classes registered below: Collection is the interface
// clients read, Item the interface of its elements. Whoever fills it asks the same object for
// ICollectionEditor. Items can be added but not removed or replaced, so an item's index stays the
// same for the collection's life.
template <class Collection, class Item>
class CCollection : public CComObjectRootEx<CComMultiThreadModel>,
                    public vt::DispatchImpl<CCollection<Collection, Item>, Collection>,
                    public ICollectionEditor {
public:
    using ComInterfaces = vt::InterfaceMap<Collection, vt::Via<IDispatch, Collection>, ICollectionEditor>;
    static const vt::DispatchTable<CCollection> kDispatchTable;

    HRESULT get_Count(LONG* pCount) override
    {
        if (!pCount)
            return E_POINTER;
        typename CCollection::ObjectLock lock(this);
        *pCount = static_cast<LONG>(m_items.size());
        return S_OK;
    }
    HRESULT get_Item(VARIANT index, Item** ppItem) override
    {
        if (!ppItem)
            return E_POINTER;
        *ppItem = nullptr;
        // Late-bound callers may pass the index in another type: 2.0 or the string "2" selects
        // item 2, and a value that does not convert gives E_INVALIDARG.
        CComVariant number;
        if (FAILED(VariantChangeType(&number, &index, 0, VT_I4)))
            return E_INVALIDARG;
        typename CCollection::ObjectLock lock(this);
        // The test for values below 1 comes first, so the cast and the subtraction cannot wrap.
        // With three items, 1 reads element 0, 3 reads element 2, and 0 and 4 are refused.
        if (number.lVal < 1 || static_cast<std::size_t>(number.lVal) > m_items.size())
            return E_INVALIDARG;
        *ppItem = m_items[static_cast<std::size_t>(number.lVal) - 1];
        (*ppItem)->AddRef();
        return S_OK;
    }
    HRESULT Add(IUnknown* pItem) override
    {
        if (!pItem)
            return E_POINTER;
        CComPtr<Item> item;
        // Refuses an object of another kind with the query's own error, so every stored pointer is
        // an Item. Adding one object twice gives two entries.
        const HRESULT hr = pItem->QueryInterface(&item);
        if (FAILED(hr))
            return hr;
        typename CCollection::ObjectLock lock(this);
        m_items.push_back(item);
        return S_OK;
    }

private:
    // Holds a reference to each item until the collection itself is destroyed; get_Item adds a
    // separate one for its caller.
    std::vector<CComPtr<Item>> m_items;
};

// DISPID_VALUE makes Item the default member, and the method flag beside the property flag accepts
// callers that invoke it either way.
template <class Collection, class Item>
const vt::DispMember<CCollection<Collection, Item>> kCollectionMembers[] = {
    {DISPID_VALUE, u"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, vt::DispFn<&Collection::get_Item>},
    {1, u"Count", DISPATCH_PROPERTYGET, vt::DispFn<&Collection::get_Count>},
};
template <class Collection, class Item>
const vt::DispatchTable<CCollection<Collection, Item>> CCollection<Collection, Item>::kDispatchTable{
    kCollectionMembers<Collection, Item>, {}, u"Tnx.Collection"};

// The lambda captures nothing; the types are fixed by the template arguments, so each registration
// gets a creator for its own pair.
template <class Collection, class Item> vt::ClassCreator Creator()
{
    return [](REFIID riid, void** ppv) {
        return vt::CreateComInstance<CCollection<Collection, Item>>(nullptr, riid, ppv);
    };
}

const vt::ClassRegistration g_videoInputs(CLSID_VideoInputs, Creator<IVideoInputs, IVideoInput>());
const vt::ClassRegistration g_audioInputs(CLSID_AudioInputs, Creator<IAudioInputs, IAudioInput>());
const vt::ClassRegistration g_relays(CLSID_Relays, Creator<IRelays, IRelay>());
const vt::ClassRegistration g_alarmInputs(CLSID_AlarmInputs, Creator<IAlarmInputs, IAlarmInput>());
const vt::ClassRegistration g_audioOutputs(CLSID_AudioOutputs, Creator<IAudioOutputs, IAudioOutput>());
const vt::ClassRegistration g_videoOutputs(CLSID_VideoOutputs, Creator<IVideoOutputs, IVideoOutput>());

} // namespace
} // namespace TNX
