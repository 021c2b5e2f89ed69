#include "mediaitems.h"

#include <vector>

#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"

namespace TNX::Kelta {
namespace {

class COpenMediaItems : public CComObjectRootEx<CComMultiThreadModel>, public IOpenMediaItems {
public:
    using ComInterfaces = vt::InterfaceMap<IOpenMediaItems>;

    HRESULT get_Count(LONG* pCount) override
    {
        if (!pCount)
            return E_POINTER;
        ObjectLock lock(this);
        *pCount = static_cast<LONG>(m_items.size());
        return S_OK;
    }
    HRESULT get_Item(LONG index, IOpenMediaItem** ppItem) override
    {
        if (!ppItem)
            return E_POINTER;
        *ppItem = nullptr;
        ObjectLock lock(this);
        if (index < 0 || static_cast<std::size_t>(index) >= m_items.size())
            return E_INVALIDARG;
        *ppItem = m_items[static_cast<std::size_t>(index)];
        (*ppItem)->AddRef();
        return S_OK;
    }
    HRESULT Add(IOpenMediaItem* pItem) override
    {
        if (!pItem)
            return E_POINTER;
        ObjectLock lock(this);
        m_items.emplace_back(pItem);
        return S_OK;
    }

private:
    std::vector<CComPtr<IOpenMediaItem>> m_items;
};

const vt::ClassRegistration g_openMediaItems(CLSID_OpenMediaItems, [](REFIID riid, void** ppv) {
    return vt::CreateComInstance<COpenMediaItems>(nullptr, riid, ppv);
});

} // namespace

HRESULT CreateOpenMediaItems(IOpenMediaItems** ppItems)
{
    if (!ppItems)
        return E_POINTER;
    *ppItems = nullptr;
    return vt::CreateComInstance<COpenMediaItems>(nullptr, vt::uuidof<IOpenMediaItems>(),
                                                  reinterpret_cast<void**>(ppItems));
}

} // namespace TNX::Kelta
