// The SDK's containers of replay output: the stream-item batch a replay stream fills per Next
// call, and the media-item information object saved into the payload of an information item,
// with the reader of that saved form for the SDK's own consumers of stream items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <QString>

#include "platform/com/comobject.h"
#include "platform/com/ptr.h"
#include "tarnix/media.h"

namespace TNX::Items {

// The SDK's collections of items (stream items, open media items): counted, read by index from
// 0, filled by the interface's own add member, which calls Append.
template <class Collection, class Item>
class ItemCollection : public CComObjectRootEx<CComMultiThreadModel>, public Collection {
public:
    using ComInterfaces = vt::InterfaceMap<Collection>;

    HRESULT get_Count(LONG* pCount) override
    {
        if (!pCount)
            return E_POINTER;
        typename ItemCollection::ObjectLock lock(this);
        *pCount = static_cast<LONG>(m_items.size());
        return S_OK;
    }
    HRESULT get_Item(LONG index, Item** ppItem) override
    {
        if (!ppItem)
            return E_POINTER;
        *ppItem = nullptr;
        typename ItemCollection::ObjectLock lock(this);
        if (index < 0 || static_cast<std::size_t>(index) >= m_items.size())
            return E_INVALIDARG;
        *ppItem = m_items[static_cast<std::size_t>(index)];
        (*ppItem)->AddRef();
        return S_OK;
    }

protected:
    HRESULT Append(Item* pItem)
    {
        if (!pItem)
            return E_POINTER;
        typename ItemCollection::ObjectLock lock(this);
        try {
            m_items.emplace_back(pItem);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    std::vector<CComPtr<Item>> m_items;
};

// A stream item with its coding, device time, flags (StreamItem*) and payload (null for a gap
// item); one reference for the caller.
CComPtr<IStreamItem> NewStreamItem(const GUID& coding, DATE time, ULONG flags, IBuffer* payload);

// A coded unit as a stream item: its bytes copied into a new buffer, the item a key one or a
// dependent one. Null when the buffer cannot be made or written.
CComPtr<IStreamItem> NewCodedItem(const GUID& coding, DATE time, bool key, const void* data, std::size_t size);

// A gap as replay streams hand it out: a begin and an end item, the earlier side first in the
// playing direction.
template <class Queue> void QueueGap(Queue& queue, DATE from, DATE to, bool forward)
{
    CComPtr<IStreamItem> begin = NewStreamItem(CodingTypeGapBegin, from, 0, nullptr);
    CComPtr<IStreamItem> end = NewStreamItem(CodingTypeGapEnd, to, 0, nullptr);
    queue.push_back(forward ? begin : end);
    queue.push_back(forward ? end : begin);
}

// A new, empty batch. E_POINTER for a null out.
HRESULT CreateStreamItems(IOpenStreamItems** ppItems);

// The values a media-item information object carries.
struct MediaItemInfoValues {
    ULONG eventFlags = 0;
    LONG authenticity = 0; // AuthenticityStateEnum
    QString name;
    QString macAddress;
    QString ownerName;
    QString uniqueId;
    LONG localTimeOffset = 0; // seconds east of UTC
    float compressionRatio = 0;

    bool operator==(const MediaItemInfoValues&) const = default;
};

// Reads the saved form (see docs/replay.md). E_FAIL for bytes that do not hold one whole.
HRESULT LoadMediaItemInfo(const BYTE* data, ULONG size, MediaItemInfoValues* out);

// The items of a batch in their order.
std::vector<CComPtr<IStreamItem>> ItemsOf(IOpenStreamItems* items);

} // namespace TNX::Items
