/*
 * Builds the same COpenMediaItems collection by two routes, activation through the registered
 * class id and a direct call to CreateOpenMediaItems.
 */
#include "mediaitems.h"

#include "items/items.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"

namespace TNX::Kelta {
namespace {

class COpenMediaItems : public Items::ItemCollection<IOpenMediaItems, IOpenMediaItem> {
public:
    HRESULT Add(IOpenMediaItem* pItem) override { return Append(pItem); }
};

// Nothing uses this object by name; its construction ties the class id to the lambda.
const vt::ClassRegistration g_openMediaItems(CLSID_OpenMediaItems, [](REFIID riid, void** ppv) {
    return vt::CreateComInstance<COpenMediaItems>(nullptr, riid, ppv);
});

} // namespace

HRESULT CreateOpenMediaItems(IOpenMediaItems** ppItems)
{
    // Checked before the write below, which clears any stale pointer ahead of creation.
    if (!ppItems)
        return E_POINTER;
    *ppItems = nullptr;
    return vt::CreateComInstance<COpenMediaItems>(nullptr, vt::uuidof<IOpenMediaItems>(),
                                                  reinterpret_cast<void**>(ppItems));
}

} // namespace TNX::Kelta
