/*
 * Presents one MediaItem to the SDK through COM getters and packs a cursor result into the SDK's
 * collection. WrapMediaItems creates a KeltaMediaItem for an item, hands it the item's reference
 * through attach and adds it to the collection. The getters then read from the attached item;
 * frame data goes out as a chain of memory blocks, copied when it exceeds the reported limit.
 * Copies of texts and of clipped data are kept in the wrapper under m_cacheLock until the next
 * attach or FinalRelease.
 */
#include "keltamediaitem.h"

#include <cmath>
#include <cstddef>

#include <QString>

#include "kelta/log.h"
#include "platform/com/activation.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"

namespace Kelta {
namespace {

// The SDK walks the frame's own blocks.
static_assert(sizeof(qenlib::MemoryBlock) == sizeof(TNX::MediaItemMemoryBlock));
// GetDataBufferPtr hands out a qenlib::MemoryBlock cast to BYTE*, and a reader casts it to the
// SDK's type, so used, next and data must sit at the same offsets in both.
static_assert(offsetof(qenlib::MemoryBlock, used) == offsetof(TNX::MediaItemMemoryBlock, used));
static_assert(offsetof(qenlib::MemoryBlock, next) == offsetof(TNX::MediaItemMemoryBlock, next));
static_assert(offsetof(qenlib::MemoryBlock, data) == offsetof(TNX::MediaItemMemoryBlock, data));

LogSource Source(const char* method)
{
    return {"KeltaMediaItem", method};
}

BSTR CopyOf(const std::u16string& text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

} // namespace

KeltaMediaItem* KeltaMediaItem::Create()
{
    CComObject<KeltaMediaItem>* object = nullptr;
    if (FAILED(CComObject<KeltaMediaItem>::CreateInstance(&object)))
        return nullptr;
    // The fresh object has no reference counted yet; this one belongs to the caller, who drops it
    // with Release.
    object->unknown()->AddRef();
    return object;
}

HRESULT KeltaMediaItem::FinalConstruct()
{
    m_item = nullptr;
    m_timeOverride = -1.0;
    m_discontinuity.reset();
    return S_OK;
}

// Undoes what attach and the getters acquired: the item's reference, the clipped copy and the
// cached texts. The last COM reference is gone by now, so no lock is taken.
void KeltaMediaItem::FinalRelease()
{
    if (m_item)
        m_item->release();
    m_item = nullptr;
    qenlib::MemoryBlockPool::instance().releaseChain(m_clipped);
    for (BSTR& text : m_texts) {
        SysFreeString(text);
        text = nullptr;
    }
}

HRESULT KeltaMediaItem::attach(MediaItem* item)
{
    // The item and what was cached from it change under one lock, so cachedText cannot store a
    // text of the old item after the reset.
    std::lock_guard lock(m_cacheLock);
    if (m_item)
        m_item->release();
    m_item = item;
    m_timeOverride = -1.0;
    qenlib::MemoryBlockPool::instance().releaseChain(m_clipped);
    m_clipBuilt = false;
    // SysFreeString accepts null, so texts that were not requested need no test. The flags must
    // fall with them, or cachedText would go on answering null for the new item.
    for (int i = 0; i < kTexts; ++i) {
        SysFreeString(m_texts[i]);
        m_texts[i] = nullptr;
        m_haveText[i] = false;
    }
    return S_OK;
}

double KeltaMediaItem::time() const
{
    if (m_timeOverride > 0.0)
        return m_timeOverride;
    return m_item ? m_item->time : -1.0;
}

double KeltaMediaItem::receiveTime() const
{
    // The frame counts in milliseconds: 1500 gives 1.5.
    return m_item && m_item->frame ? static_cast<double>(m_item->frame->receiveTime) / 1000.0 : 0.0;
}

// Codings 3, 7 and 8 get the audio limit. A coding 3 frame of 10000 bytes is logged and reported
// as 8192, while coding 5 reports all 10000.
LONG KeltaMediaItem::reportedSize()
{
    if (!m_item || !m_item->frame)
        return 0;
    const std::uint64_t total = m_item->frame->data.length;
    const std::uint32_t c = m_item->coding();
    const LONG max = (c == 3 || c == 7 || c == 8) ? kMaxAudioSize : kMaxSize;
    // Compared in 64 bits before the narrowing, so a length beyond LONG cannot pass as a small or
    // negative one.
    if (total <= static_cast<std::uint64_t>(max))
        return static_cast<LONG>(total);
    ModuleLog::log(Source("GetDataBufferSize"), Kelta_Device, 1,
                   "Media item data buffer size %ld exceeds max size %ld, clipping to %ld", static_cast<long>(total),
                   static_cast<long>(max), static_cast<long>(max));
    return max;
}

HRESULT KeltaMediaItem::GetDataBufferSize(LONG* pSize)
{
    if (!pSize)
        return E_POINTER;
    *pSize = reportedSize();
    return S_OK;
}

// The pointer leads to the first memory block of a chain, not to plain bytes. No item, no frame or
// an empty chain gives null with S_OK.
HRESULT KeltaMediaItem::GetDataBufferPtr(BYTE** ppData)
{
    if (!ppData)
        return E_POINTER;
    *ppData = nullptr;
    if (!m_item || !m_item->frame || !m_item->frame->data.first)
        return S_OK;
    const qenlib::MemoryBlockChain& chain = m_item->frame->data;
    const std::uint32_t c = m_item->coding();
    // The same choice of limit as in reportedSize; the two must change together, or the chain and
    // the announced size would disagree.
    const std::uint64_t max = (c == 3 || c == 7 || c == 8) ? kMaxAudioSize : kMaxSize;
    if (chain.length <= max) {
        *ppData = reinterpret_cast<BYTE*>(chain.first);
        return S_OK;
    }
    std::lock_guard lock(m_cacheLock);
    // Later calls get the same copy, so a pointer handed out earlier stays valid until attach or
    // FinalRelease gives the copy back.
    if (!m_clipBuilt) {
        std::uint64_t left = max;
        auto& pool = qenlib::MemoryBlockPool::instance();
        for (const qenlib::MemoryBlock* b = chain.first; b && left; b = b->next) {
            // Takes whole blocks until the last is cut: with a limit of 8192 and blocks of 3000
            // bytes, it appends 3000, 3000 and 2192.
            const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(b->used, left));
            // A partial copy goes back to the pool and m_clipBuilt stays false, so a later call
            // tries again.
            if (!pool.append(m_clipped, b->data, take)) {
                pool.releaseChain(m_clipped);
                return E_OUTOFMEMORY;
            }
            left -= take;
        }
        m_clipBuilt = true;
    }
    *ppData = reinterpret_cast<BYTE*>(m_clipped.first);
    return S_OK;
}

HRESULT KeltaMediaItem::GetMetaDataBufferSize(LONG* pSize)
{
    if (!pSize)
        return E_POINTER;
    *pSize = m_item ? static_cast<LONG>(m_item->metadataSize()) : 0;
    return S_OK;
}

HRESULT KeltaMediaItem::GetMetaDataBufferPtr(BYTE** ppData)
{
    if (!ppData)
        return E_POINTER;
    *ppData = nullptr;
    if (!m_item || m_item->metadataFrames.empty())
        return S_OK;
    // The reference points into the buffer the item keeps, so the pointer handed out stays valid
    // while the item is attached.
    const auto& bytes = m_item->metadataBuffer();
    *ppData = bytes.empty() ? nullptr : const_cast<BYTE*>(bytes.data());
    return S_OK;
}

HRESULT KeltaMediaItem::GetDiscontinuityFlag(VARIANT_BOOL* pValue)
{
    if (!pValue)
        return E_POINTER;
    bool value = false;
    // An override of false also wins over the frame; the empty optional alone means that none was
    // set.
    if (m_discontinuity)
        value = *m_discontinuity;
    else if (m_item && m_item->frame)
        value = m_item->frame->discontinuity;
    *pValue = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT KeltaMediaItem::cachedText(Text which, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(m_cacheLock);
    if (!m_haveText[which] && m_item) {
        switch (which) {
        case OwnerName:
            m_texts[which] = CopyOf(m_item->ownerName);
            break;
        case Name:
            m_texts[which] = CopyOf(m_item->name);
            break;
        case UniqueId:
            m_texts[which] = CopyOf(m_item->uniqueId);
            break;
        case MacAddress: {
            // The narrow text is in the locale's encoding, which is UTF-8 here.
            const QString text = QString::fromUtf8(m_item->macAddress.data(), qsizetype(m_item->macAddress.size()));
            m_texts[which] = vt::ToBstr(text);
            break;
        }
        case kTexts:
            break;
        }
        m_haveText[which] = true;
    }
    // The caller owns what it gets: a copy of the cached text.
    if (m_texts[which])
        *out = SysAllocStringLen(m_texts[which], SysStringLen(m_texts[which]));
    return S_OK;
}

HRESULT KeltaMediaItem::GetOwnerName(BSTR* pValue)
{
    return cachedText(OwnerName, pValue);
}
HRESULT KeltaMediaItem::GetMacAddress(BSTR* pValue)
{
    return cachedText(MacAddress, pValue);
}
HRESULT KeltaMediaItem::GetName(BSTR* pValue)
{
    return cachedText(Name, pValue);
}
HRESULT KeltaMediaItem::GetUniqueId(BSTR* pValue)
{
    return cachedText(UniqueId, pValue);
}

HRESULT KeltaMediaItem::GetTimestamp(DATE* pValue)
{
    if (!pValue)
        return E_POINTER;
    const double t = time();
    // An unknown time, below 0, becomes DATE 0, while a time of 0 becomes 36526.
    const double date = t < 0 ? 0.0 : SecondsToDate(t);
    if (std::fabs(date) < 1.0)
        ModuleLog::log(Source("GetTimestamp"), Kelta_Device, 2, "GetTimestamp: %f; %f", t, date);
    *pValue = date;
    return S_OK;
}

HRESULT KeltaMediaItem::GetLocalTimeOffset(LONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = m_item ? m_item->timezoneOffset : 0;
    return S_OK;
}

// The bit 0x1000000 is set on each answer, even without an item; the item's own flags, such as
// kGapStart, pass through.
HRESULT KeltaMediaItem::GetEventFlags(ULONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = (m_item ? m_item->eventFlags : 0) | 0x1000000u;
    return S_OK;
}

HRESULT KeltaMediaItem::GetWidth(ULONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = 704;
    return S_OK;
}

HRESULT KeltaMediaItem::GetHeight(ULONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = 576;
    return S_OK;
}

HRESULT KeltaMediaItem::GetSampleRate(ULONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = m_item ? m_item->sampleRate : 0;
    return S_OK;
}

HRESULT KeltaMediaItem::GetCompressionRatio(float* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = 1.0f;
    return S_OK;
}

HRESULT KeltaMediaItem::GetCoding(LONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = static_cast<LONG>(coding());
    return S_OK;
}

HRESULT KeltaMediaItem::GetAuthenticityFlag(TNX::AuthenticityStateEnum* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = static_cast<TNX::AuthenticityStateEnum>(m_item ? m_item->authenticity() : 0);
    return S_OK;
}

HRESULT KeltaMediaItem::GetKeyItemFlag(VARIANT_BOOL* pValue)
{
    if (!pValue)
        return E_POINTER;
    // A made-up gap item has no frame and is a key item by its override.
    *pValue = m_item && m_item->isKeyItem() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT KeltaMediaItem::GetTransparentBufferSize(LONG* pSize)
{
    if (!pSize)
        return E_POINTER;
    *pSize = m_item ? static_cast<LONG>(m_item->transparentBuffer().size()) : 0;
    return S_OK;
}

HRESULT KeltaMediaItem::GetTransparentBufferPtr(BYTE** ppData)
{
    if (!ppData)
        return E_POINTER;
    *ppData = nullptr;
    if (m_item) {
        const auto& bytes = m_item->transparentBuffer();
        if (!bytes.empty())
            *ppData = const_cast<BYTE*>(bytes.data());
    }
    return S_OK;
}

HRESULT WrapMediaItems(std::vector<MediaItem*>& items, TNX::IOpenMediaItems** out)
{
    const LogSource source{"KeltaDataStream", "wrapMediaItems"};
    if (!out) {
        ReleaseItems(items);
        return E_POINTER;
    }
    *out = nullptr;
    if (items.empty())
        return S_OK;
    CComPtr<TNX::IOpenMediaItems> collection;
    HRESULT hr = CoCreateInstance(TNX::CLSID_OpenMediaItems, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IOpenMediaItems>(),
                                  reinterpret_cast<void**>(&collection.p));
    if (!SdkSucceeded(u"WrapMediaItems HRESULT(CoCreateInstance(CLSID_OpenMediaItems))", hr) || !collection) {
        ModuleLog::log(source, Kelta_Device, 1, "Failed to create open media items collection");
        ReleaseItems(items);
        // A success code without a collection still has to reach the caller as a failure.
        return FAILED(hr) ? hr : E_FAIL;
    }
    std::size_t i = 0;
    for (; i < items.size(); ++i) {
        KeltaMediaItem* wrapper = KeltaMediaItem::Create();
        // attach takes the item over, so releasing the wrapper also releases the item; without a
        // wrapper the item is released directly.
        if (!wrapper || FAILED(wrapper->attach(items[i]))) {
            ModuleLog::log(source, Kelta_Device, 1, "Failed to attach open media item to actual media item");
            if (wrapper)
                wrapper->unknown()->Release();
            else
                items[i]->release();
            // Steps past the item just dealt with. If Create fails for the second of three items,
            // this branch releases it, the loop below releases the third, and the first stays in
            // the collection.
            ++i;
            break;
        }
        items[i] = nullptr;
        hr = collection->Add(wrapper->unknown());
        // Drops the reference from Create. If Add kept none, this ends the wrapper and with it the
        // item's reference.
        wrapper->unknown()->Release();
        if (!SdkSucceeded(u"WrapMediaItems HRESULT(collection->Add(wrapper->unknown()))", hr)) {
            ModuleLog::log(source, Kelta_Device, 1, "Failed to add media item to media items collection");
            ++i;
            break;
        }
    }
    // What was not wrapped goes back; the items added so far stay.
    for (; i < items.size(); ++i)
        if (items[i])
            items[i]->release();
    items.clear();
    hr = collection->QueryInterface(out);
    if (!SdkSucceeded(u"WrapMediaItems HRESULT(collection->QueryInterface(out))", hr)) {
        ModuleLog::log(source, Kelta_Device, 1,
                       "Failed to query open media items interface from open media items collection");
        return hr;
    }
    return S_OK;
}

} // namespace Kelta
