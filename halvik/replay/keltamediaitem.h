// The COM face of a media item that the SDK reads (IOpenMediaItem, IOpenMediaItem3), and the
// wrapping of one cursor result into the SDK's collection of open media items.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "mediaitem.h"
#include "platform/com/comobject.h"
#include "tarnix/replay.h"

namespace Kelta {

class KeltaMediaItem : public CComObjectRootEx<CComMultiThreadModel>,
                       public TNX::IOpenMediaItem,
                       public TNX::IOpenMediaItem3 {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IOpenMediaItem, TNX::IOpenMediaItem3>;

    // The largest size reported for audio items (codings 3, 7, 8) and for all others.
    static constexpr LONG kMaxAudioSize = 8192;
    static constexpr LONG kMaxSize = 0x100000;

    // A wrapper with one reference for the caller, or null without memory.
    static KeltaMediaItem* Create();
    TNX::IOpenMediaItem* unknown() { return this; }

    HRESULT FinalConstruct();
    void FinalRelease();

    // Takes over the caller's reference of `item`, releases the one attached before and resets
    // the time override.
    HRESULT attach(MediaItem* item);
    MediaItem* item() const { return m_item; }
    // The override when above 0, else the item's time.
    double time() const;
    void setTimeOverride(double seconds) { m_timeOverride = seconds; }
    // The frame's receive time in seconds, 0 without a frame.
    double receiveTime() const;
    std::uint32_t coding() const { return m_item ? m_item->coding() : MediaItem::kNoCoding; }
    void setDiscontinuityOverride(bool value) { m_discontinuity = value; }

    HRESULT GetDataBufferSize(LONG* pSize) override;
    HRESULT GetDataBufferPtr(BYTE** ppData) override;
    HRESULT GetMetaDataBufferSize(LONG* pSize) override;
    HRESULT GetMetaDataBufferPtr(BYTE** ppData) override;
    HRESULT GetDiscontinuityFlag(VARIANT_BOOL* pValue) override;
    HRESULT GetOwnerName(BSTR* pValue) override;
    HRESULT GetMacAddress(BSTR* pValue) override;
    HRESULT GetName(BSTR* pValue) override;
    HRESULT GetTimestamp(DATE* pValue) override;
    HRESULT GetLocalTimeOffset(LONG* pValue) override;
    HRESULT GetUniqueId(BSTR* pValue) override;
    HRESULT GetEventFlags(ULONG* pValue) override;
    HRESULT GetWidth(ULONG* pValue) override;
    HRESULT GetHeight(ULONG* pValue) override;
    HRESULT GetSampleRate(ULONG* pValue) override;
    HRESULT GetCompressionRatio(float* pValue) override;
    HRESULT GetCoding(LONG* pValue) override;
    HRESULT GetAuthenticityFlag(TNX::AuthenticityStateEnum* pValue) override;
    HRESULT GetKeyItemFlag(VARIANT_BOOL* pValue) override;

    HRESULT GetTransparentBufferSize(LONG* pSize) override;
    HRESULT GetTransparentBufferPtr(BYTE** ppData) override;

private:
    enum Text { OwnerName, MacAddress, Name, UniqueId, kTexts };
    HRESULT cachedText(Text which, BSTR* out);
    // The size the SDK is told, after the clip.
    LONG reportedSize();

    MediaItem* m_item = nullptr;
    double m_timeOverride = -1.0;
    std::optional<bool> m_discontinuity;
    // Guards the cached texts and the clipped copy: the wrapper is read from any thread.
    std::mutex m_cacheLock;
    BSTR m_texts[kTexts] = {};
    bool m_haveText[kTexts] = {};
    // A frame larger than the size reported is handed out as a copy of exactly that many bytes,
    // so that a reader walking the chain reads what the size promised, no more.
    qenlib::MemoryBlockChain m_clipped;
    bool m_clipBuilt = false;
};

// The SDK's collection of wrappers around `items` (each item's reference passes to its wrapper,
// also when the wrapping fails). No items: a null collection and S_OK.
HRESULT WrapMediaItems(std::vector<MediaItem*>& items, TNX::IOpenMediaItems** out);

} // namespace Kelta
