// The items a replay stream hands to the SDK (COpenStreamItem: media, ZLM metadata, media
// information and gap items) and the media item of the authenticity check (COpenMediaItem).
#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "platform/com/comobject.h"
#include "platform/com/ptr.h"
#include "quendar/module.h"
#include "records/govrecord.h"
#include "tarnix/media.h"
#include "tarnix/replay.h"

namespace Quendar {

// {82D3C5B9-650D-433D-BE6B-F465F0EBC508}
inline constexpr CLSID CLSID_COpenStreamItem = vt::GuidLiteral("{82D3C5B9-650D-433D-BE6B-F465F0EBC508}");
// {61704108-74F1-40B4-BEEE-143130DBBB59}
inline constexpr CLSID CLSID_COpenMediaItem = vt::GuidLiteral("{61704108-74F1-40B4-BEEE-143130DBBB59}");

// The values of a media-information item, compared to drop repeats.
struct MediaInformation {
    ULONG eventFlags = 0;
    LONG authenticity = 0;
    QString name;
    QString macAddress;
    QString ownerName;
    QString uniqueId;
    LONG localTimeOffset = 0;
    float compressionRatio = 0;

    bool operator==(const MediaInformation&) const = default;
};

// Compression ratio of a unit: payload length / (2 x pixels), 0 without pixels.
float CompressionRatioOf(const CGovHeader& gov, std::uint32_t payloadLength);
// "0x%016I64X" of a whole unit time stamp.
QString UniqueIdOf(std::uint64_t stamp);

class COpenStreamItem : public CComObjectRootEx<CComMultiThreadModel>, public ModuleCounted, public TNX::IStreamItem {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IStreamItem>;

    // A new, unfilled item with one reference for the caller.
    static HRESULT Create(COpenStreamItem** out);

    HRESULT get_CodingType(GUID* pValue) override;
    HRESULT get_DeviceTime(DATE* pValue) override;
    HRESULT get_ArrivalTime(DATE* pValue) override;
    HRESULT get_Flags(ULONG* pValue) override;
    HRESULT get_HierarchyLevel(LONG* pValue) override;
    HRESULT get_Payload(TNX::IBuffer** ppBuffer) override;
    HRESULT get_SubFormat(ULONG* pValue) override;

    // A unit of the stream's own kind; `stamp` is the unit's or the re-timed audio stamp.
    HRESULT FillMedia(const CGovHeader& gov, const CUnitHeader& unit, std::uint64_t stamp);
    // The RTP packets made of a ZLM unit.
    HRESULT FillZlm(DATE time, const std::uint8_t* packets, std::uint32_t length);
    // `time` 0: the unit's time.
    HRESULT FillMediaInformation(const CGovHeader& gov, const CUnitHeader& unit, DATE time);
    void FillGap(DATE time, bool begin);

    DATE DeviceTime() const;
    ULONG Flags() const;
    GUID CodingType() const;
    MediaInformation Information() const;

private:
    HRESULT NewPayload(TNX::IBuffer** buffer, TNX::IBufferStream** stream);

    ULONG m_subFormat = 0;
    DATE m_deviceTime = 0;
    DATE m_arrivalTime = 0;
    ULONG m_flags = 0;
    GUID m_codingType = TNX::CodingTypeUnfilled;
    CComPtr<TNX::IBuffer> m_payload;
    MediaInformation m_info;
};

// The gap-begin item at `begin` and the gap-end item at `end` in playing order: forward play
// has the begin first, reverse play the end.
HRESULT MakeGapPair(DATE begin, DATE end, bool forward, CComPtr<COpenStreamItem> (&out)[2]);

class COpenMediaItem : public CComObjectRootEx<CComMultiThreadModel>, public ModuleCounted, public TNX::IOpenMediaItem {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IOpenMediaItem>;

    // The digest check runs at once when the unit has a payload.
    static HRESULT Create(CGovHeader* gov, CUnitHeader* unit, bool check, TNX::IOpenMediaItem** out);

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

private:
    void ComputeData();
    // The position in the GOV is not known here: every alignment of the sampled pieces is tried.
    bool CheckDigest() const;

    RefPtr<CGovHeader> m_gov;
    RefPtr<CUnitHeader> m_unit;
    bool m_check = false;
    bool m_authentic = false;
    bool m_computed = false;
    std::vector<std::uint8_t> m_data; // a copy: element lengths are rewritten as start codes
};

} // namespace Quendar
