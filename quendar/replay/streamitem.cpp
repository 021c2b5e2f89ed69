/*
 * Turns recorded units into the objects handed out over COM. A stream item starts unfilled, and a
 * Fill method then sets its coding type, time and flags; those with a payload write it to a fresh
 * buffer first and take the object lock only to publish the result. A media item instead keeps its
 * GOV and unit headers, answers from them on request, and makes its copy of the data at the first
 * call that needs it. Both kinds use the helpers at the top, so one unit shows the same id and
 * compression ratio through either.
 */
#include "quendar/replay/streamitem.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "quendar/core.h"
#include "quendar/search/searchtools.h"
#include "records/bytes.h"
#include "records/payload.h"
#include "records/timevalues.h"
#include "tarnix/classes.h"

namespace Quendar {
namespace {

// A NaN is unequal to everything, itself included, so an arrival time has to be tested with
// std::isnan and not with ==.
constexpr DATE kNoArrival = std::numeric_limits<double>::quiet_NaN();

// Type 2 is not in this set although ComputeData handles it together with 1 and 8; FillMedia
// therefore marks a type 2 unit as a key item and writes its data unchanged.
bool IsVideoType(std::uint8_t type)
{
    return type == 1 || type == 8;
}

// Elements of a media header carry big-endian lengths; the decoder wants start codes.
void ElementsToStartCodes(std::vector<std::uint8_t>& data)
{
    for (std::size_t at = 0; data.size() - at >= 4;) {
        // The length must be read before the start code overwrites it, as it is the only way to
        // the next element. With n = 5 at offset 0, the bytes 00 00 00 05 become 00 00 00 01 and
        // the next length is read at offset 9. Both fields take four bytes, so the data keeps its
        // size.
        const std::uint32_t n = Bytes::LoadBe32(data.data() + at);
        Bytes::StoreBe32(data.data() + at, 1);
        at += 4 + static_cast<std::size_t>(n);
    }
}

HRESULT OutString(const QString& s, BSTR* out)
{
    if (!out)
        return E_INVALIDARG;
    *out = vt::ToBstr(s);
    // The caller owns the BSTR. A null one is taken as a failed allocation.
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace

float CompressionRatioOf(const CGovHeader& gov, std::uint32_t payloadLength)
{
    const std::uint32_t pixels = gov.PixelsPerFrame();
    // The factor 2.0 moves the doubling into floating point, where a large pixel count cannot wrap
    // as it could in 32 bits. A payload of 41472 bytes for a 1920 x 1080 picture gives 41472 /
    // 4147200 = 0.01.
    return pixels == 0 ? 0.0f : static_cast<float>(payloadLength) / static_cast<float>(2.0 * pixels);
}

QString UniqueIdOf(std::uint64_t stamp)
{
    // toUpper applies to the digits alone, so the prefix keeps its small x: stamp 0x1a2b becomes
    // 0x0000000000001A2B.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(stamp, 16, 16, QLatin1Char('0')).toUpper();
}

// ---- COpenStreamItem

HRESULT COpenStreamItem::Create(COpenStreamItem** out)
{
    *out = nullptr;
    CComObject<COpenStreamItem>* p = nullptr;
    const HRESULT hr = CComObject<COpenStreamItem>::CreateInstance(&p);
    if (FAILED(hr))
        return hr;
    // CreateInstance hands over an object with a count of zero; this is the reference that the
    // caller must release.
    p->AddRef();
    *out = p;
    return S_OK;
}

HRESULT COpenStreamItem::get_CodingType(GUID* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    // A GUID is too wide to be copied in one step, so without the lock a Fill on another thread
    // could leave the caller with half of each value.
    ObjectLock lock(this);
    *pValue = m_codingType;
    return S_OK;
}

HRESULT COpenStreamItem::get_DeviceTime(DATE* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_deviceTime;
    return S_OK;
}

HRESULT COpenStreamItem::get_ArrivalTime(DATE* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    // Reads 0 until the item is filled and NaN afterwards, since every Fill method stores
    // kNoArrival.
    ObjectLock lock(this);
    *pValue = m_arrivalTime;
    return S_OK;
}

HRESULT COpenStreamItem::get_Flags(ULONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_flags;
    return S_OK;
}

HRESULT COpenStreamItem::get_HierarchyLevel(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = 1;
    return S_OK;
}

HRESULT COpenStreamItem::get_Payload(TNX::IBuffer** ppBuffer)
{
    if (!ppBuffer)
        return E_INVALIDARG;
    // The pointer is read and AddRef called under one lock; otherwise a Fill could release the
    // buffer in between. An unfilled item or a gap has no buffer and answers S_OK with null, so
    // callers must test the pointer.
    ObjectLock lock(this);
    *ppBuffer = m_payload;
    if (*ppBuffer)
        (*ppBuffer)->AddRef();
    return S_OK;
}

HRESULT COpenStreamItem::get_SubFormat(ULONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    // Only FillMedia writes this field; items of the other kinds keep the initial 0.
    ObjectLock lock(this);
    *pValue = m_subFormat;
    return S_OK;
}

// Gets an empty buffer from the plug-in core and opens its write stream. A call that succeeds but
// leaves a null pointer is turned into E_POINTER, so after S_OK the Fill methods can use both
// without a test. After a failure the buffer may already be set, and the caller's CComPtr releases
// it.
HRESULT COpenStreamItem::NewPayload(TNX::IBuffer** buffer, TNX::IBufferStream** stream)
{
    CComPtr<IPluginCore> core;
    HRESULT hr = GetPluginCore(&core.p);
    if (FAILED(hr))
        return hr;
    if (!core)
        return E_POINTER;
    if (FAILED(hr = core->CreateBuffer(buffer)))
        return hr;
    if (!*buffer)
        return E_POINTER;
    if (FAILED(hr = (*buffer)->GetWriteStream(stream)))
        return hr;
    return *stream ? S_OK : E_POINTER;
}

// Each step that can fail runs on local variables before the lock is taken, so an error leaves the
// item as it was.
HRESULT COpenStreamItem::FillMedia(const CGovHeader& gov, const CUnitHeader& unit, std::uint64_t stamp)
{
    CComPtr<TNX::IBuffer> buffer;
    CComPtr<TNX::IBufferStream> stream;
    HRESULT hr = NewPayload(&buffer, &stream);
    if (FAILED(hr))
        return hr;
    CodedData coded;
    if (FAILED(hr = GetCodedData(unit.View(), &coded)))
        return hr;
    // Declared outside the block because data may point into it until the Write below has
    // finished.
    std::vector<std::uint8_t> copy;
    const std::uint8_t* data = coded.data;
    if (IsVideoType(unit.Type()) && coded.elements && coded.length) {
        // Start codes go into a copy so that the bytes behind coded.data stay as recorded.
        copy.assign(coded.data, coded.data + coded.length);
        ElementsToStartCodes(copy);
        data = copy.data();
    }
    ULONG written = 0;
    // A unit without coded data skips the write and still succeeds, with an empty buffer as
    // payload.
    if (coded.length && FAILED(hr = stream->Write(data, coded.length, &written)))
        return hr;
    const auto type = static_cast<std::uint8_t>(unit.Type());
    ObjectLock lock(this);
    m_subFormat = coded.alternativeSubFormat ? 1 : 0;
    m_deviceTime = StampDate(stamp);
    m_arrivalTime = kNoArrival;
    // This compares the unit's own stamp, as the stamp argument may have been re-timed and would
    // then no longer match the GOV's first unit.
    const bool first = StampTicks(unit.Stamp()) == StampTicks(gov.FirstUnitStamp());
    // A type 1 or 8 unit is a key item only as the first of its GOV; a unit of another type is a
    // key item wherever it stands.
    m_flags = (first || !IsVideoType(type)) ? TNX::StreamItemKey : TNX::StreamItemDependent;
    // A type without a known coding leaves the field alone, so a new item still reports
    // CodingTypeUnfilled.
    if (const auto coding = CodingTypeOf(type))
        m_codingType = *coding;
    m_payload = buffer;
    return S_OK;
}

HRESULT COpenStreamItem::FillZlm(DATE time, const std::uint8_t* packets, std::uint32_t length)
{
    CComPtr<TNX::IBuffer> buffer;
    CComPtr<TNX::IBufferStream> stream;
    HRESULT hr = NewPayload(&buffer, &stream);
    if (FAILED(hr))
        return hr;
    ULONG written = 0;
    // The packets are stored byte for byte; length 0 gives an empty buffer, not an error.
    if (length && FAILED(hr = stream->Write(packets, length, &written)))
        return hr;
    ObjectLock lock(this);
    m_deviceTime = time;
    m_arrivalTime = kNoArrival;
    m_flags = TNX::StreamItemKey;
    m_codingType = Coding::kZlm;
    m_payload = buffer;
    return S_OK;
}

// Sets the values on a MediaItemInfo object and lets that object save itself into the payload
// stream. The same values are kept in m_info, so Information() can return them for comparison
// without reading the payload back.
HRESULT COpenStreamItem::FillMediaInformation(const CGovHeader& gov, const CUnitHeader& unit, DATE time)
{
    CComPtr<TNX::IBuffer> buffer;
    CComPtr<TNX::IBufferStream> stream;
    HRESULT hr = NewPayload(&buffer, &stream);
    if (FAILED(hr))
        return hr;
    CComPtr<IUnknown> object;
    if (FAILED(hr = CoCreateInstance(TNX::CLSID_MediaItemInfo, nullptr, 0x17, vt::uuidof<IUnknown>(),
                                     reinterpret_cast<void**>(&object.p))))
        return hr;
    // An object may offer its own interfaces only once it is running, so this comes before the
    // query for IMediaItemInfo.
    OleRun(object);
    CComPtr<TNX::IMediaItemInfo> info;
    if (FAILED(hr = object->QueryInterface(&info.p)))
        return hr;

    MediaInformation v;
    v.eventFlags = InfoEventFlagsOf(gov.Flags());
    // When the GOV flags map to no event flag, the item reports 1 and authenticity keeps its
    // initial 0. The digest is compared only in the other case.
    if (v.eventFlags == 0)
        v.eventFlags = 1;
    else
        v.authenticity = unit.DigestMatches() ? TNX::aseSucceeded : TNX::aseFailed;
    v.name = gov.Name();
    v.macAddress = gov.MacText();
    v.ownerName = gov.OwnerName();
    v.uniqueId = UniqueIdOf(unit.Stamp());
    v.localTimeOffset = LocalOffsetSeconds(unit.Stamp());
    v.compressionRatio = CompressionRatioOf(gov, unit.PayloadLength());

    // These own the strings during the calls below and free them on each way out.
    CComBSTR name(v.name), mac(v.macAddress), owner(v.ownerName), id(v.uniqueId);
    // The chain stops at the first failure with its code in hr. Save has to stay last, as it
    // writes out what the calls before it have set.
    if (FAILED(hr = info->put_EventFlags(v.eventFlags)) ||
        FAILED(hr = info->put_Authenticity(static_cast<TNX::AuthenticityStateEnum>(v.authenticity))) ||
        FAILED(hr = info->put_Name(name)) || FAILED(hr = info->put_MacAddress(mac)) ||
        FAILED(hr = info->put_OwnerName(owner)) || FAILED(hr = info->put_UniqueId(id)) ||
        FAILED(hr = info->put_LocalTimeOffset(v.localTimeOffset)) ||
        FAILED(hr = info->put_CompressionRatio(v.compressionRatio)) || FAILED(hr = info->Save(stream)))
        return hr;

    ObjectLock lock(this);
    // Zero is the mark for "no time given", so the DATE value 0 itself (30 December 1899) cannot
    // be passed in.
    m_deviceTime = time != 0 ? time : StampDate(unit.Stamp());
    m_arrivalTime = kNoArrival;
    m_flags = 0;
    m_codingType = Coding::kMediaItem;
    m_payload = buffer;
    m_info = std::move(v);
    return S_OK;
}

// Needs no buffer and so cannot fail. Releasing the payload makes get_Payload answer null even if
// the item was filled before.
void COpenStreamItem::FillGap(DATE time, bool begin)
{
    ObjectLock lock(this);
    m_deviceTime = time;
    m_arrivalTime = kNoArrival;
    m_flags = 0;
    m_codingType = begin ? Coding::kGapBegin : Coding::kGapEnd;
    m_payload.Release();
}

HRESULT MakeGapPair(DATE begin, DATE end, bool forward, CComPtr<COpenStreamItem> (&out)[2])
{
    // b and e are references into out, so the order is settled here and the code below is the same
    // for both directions. In reverse play out[0] is the end item, which playback meets first.
    CComPtr<COpenStreamItem>& b = out[forward ? 0 : 1];
    CComPtr<COpenStreamItem>& e = out[forward ? 1 : 0];
    HRESULT hr;
    // If the second Create fails, out still holds the first item, unfilled; the caller's CComPtr
    // releases it.
    if (FAILED(hr = COpenStreamItem::Create(&b)) || FAILED(hr = COpenStreamItem::Create(&e)))
        return hr;
    b->FillGap(begin, true);
    e->FillGap(end, false);
    return S_OK;
}

DATE COpenStreamItem::DeviceTime() const
{
    // The lock needs a non-const object; the cast serves that alone and no field is changed.
    ObjectLock lock(const_cast<COpenStreamItem*>(this));
    return m_deviceTime;
}

ULONG COpenStreamItem::Flags() const
{
    ObjectLock lock(const_cast<COpenStreamItem*>(this));
    return m_flags;
}

GUID COpenStreamItem::CodingType() const
{
    ObjectLock lock(const_cast<COpenStreamItem*>(this));
    return m_codingType;
}

MediaInformation COpenStreamItem::Information() const
{
    ObjectLock lock(const_cast<COpenStreamItem*>(this));
    // The copy is made before the lock is released, so its strings and numbers belong to the same
    // Fill.
    return m_info;
}

// ---- COpenMediaItem

HRESULT COpenMediaItem::Create(CGovHeader* gov, CUnitHeader* unit, bool check, TNX::IOpenMediaItem** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!gov || !unit)
        return E_INVALIDARG;
    CComObject<COpenMediaItem>* p = nullptr;
    const HRESULT hr = CComObject<COpenMediaItem>::CreateInstance(&p);
    if (FAILED(hr))
        return hr;
    // The headers and m_authentic are set only in this method, before the pointer is handed out.
    // That is why the getters read them without the object lock.
    p->m_gov = RefPtr<CGovHeader>(gov);
    p->m_unit = RefPtr<CUnitHeader>(unit);
    p->m_check = check;
    // A unit without payload is never checked and keeps false, which GetAuthenticityFlag reports
    // as aseFailed.
    if (unit->PayloadLength() > 0)
        p->m_authentic = p->CheckDigest();
    p->AddRef();
    *out = p;
    return S_OK;
}

bool COpenMediaItem::CheckDigest() const
{
    CRecordDigest ctx;
    const UnitView view = m_unit->View();
    if (view.IsText())
        return UnitDigestMatches(ctx, view, 0);
    // The first match ends the search. A unit that fails costs kPieceLength digest passes, and
    // Create waits for them all.
    for (std::uint32_t offset = 0; offset < Format::kPieceLength; ++offset)
        if (UnitDigestMatches(ctx, view, offset))
            return true;
    return false;
}

// Takes no lock itself: the caller must hold the object lock, as m_computed and m_data are written
// here.
void COpenMediaItem::ComputeData()
{
    if (m_computed)
        return;
    // Set before the parsing, so data that cannot be parsed is not tried again. It also means
    // m_data is not changed after the first call, which keeps a pointer from GetDataBufferPtr
    // valid and in step with the size.
    m_computed = true;
    const std::uint8_t* payload = m_unit->Payload();
    const std::uint32_t length = m_unit->PayloadLength();
    const std::uint8_t type = m_unit->Type();
    if (type == 1 || type == 2 || type == 8) {
        // A payload that begins with the marker is kept whole, marker included. The length is
        // tested first so that memcmp does not read past a short payload.
        if (length >= Format::kMarkerLength &&
            std::memcmp(payload, Format::kMarkerA.data(), Format::kMarkerLength) == 0) {
            m_data.assign(payload, payload + length);
            return;
        }
        VideoPayload video;
        // Anything but a media header leaves m_data empty, which GetEventFlags shows as 0x100.
        if (FAILED(ParseVideoPayload(payload, length, &video)) || video.kind != VideoPayload::Kind::MediaHeader)
            return;
        m_data.assign(video.data, video.data + video.length);
        if (video.format == Format::kMediaFormatElements)
            ElementsToStartCodes(m_data);
        return;
    }
    CodedData coded;
    if (SUCCEEDED(GetCodedData(m_unit->View(), &coded)) && coded.data)
        m_data.assign(coded.data, coded.data + coded.length);
}

HRESULT COpenMediaItem::GetDataBufferSize(LONG* pSize)
{
    if (!pSize)
        return E_INVALIDARG;
    ObjectLock lock(this);
    ComputeData();
    *pSize = static_cast<LONG>(m_data.size());
    return S_OK;
}

// The pointer leads into the item's own vector: the caller must not free it and may use it only
// while holding a reference to the item.
HRESULT COpenMediaItem::GetDataBufferPtr(BYTE** ppData)
{
    if (!ppData)
        return E_INVALIDARG;
    ObjectLock lock(this);
    ComputeData();
    *ppData = m_data.empty() ? nullptr : m_data.data();
    return S_OK;
}

HRESULT COpenMediaItem::GetMetaDataBufferSize(LONG* pSize)
{
    if (!pSize)
        return E_INVALIDARG;
    *pSize = 0;
    return S_OK;
}

HRESULT COpenMediaItem::GetMetaDataBufferPtr(BYTE** ppData)
{
    if (!ppData)
        return E_INVALIDARG;
    *ppData = nullptr;
    return S_OK;
}

HRESULT COpenMediaItem::GetDiscontinuityFlag(VARIANT_BOOL* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = VARIANT_FALSE;
    return S_OK;
}

HRESULT COpenMediaItem::GetOwnerName(BSTR* pValue)
{
    return OutString(m_gov->OwnerName(), pValue);
}
HRESULT COpenMediaItem::GetMacAddress(BSTR* pValue)
{
    return OutString(m_gov->MacText(), pValue);
}
HRESULT COpenMediaItem::GetName(BSTR* pValue)
{
    return OutString(m_gov->Name(), pValue);
}
HRESULT COpenMediaItem::GetUniqueId(BSTR* pValue)
{
    return OutString(UniqueIdOf(m_unit->Stamp()), pValue);
}

HRESULT COpenMediaItem::GetTimestamp(DATE* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = StampDate(m_unit->Stamp());
    return S_OK;
}

HRESULT COpenMediaItem::GetLocalTimeOffset(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = LocalOffsetSeconds(m_unit->Stamp());
    return S_OK;
}

HRESULT COpenMediaItem::GetEventFlags(ULONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    // The flags tell whether there is data, so it has to be computed first, even if nobody has
    // asked for the buffer yet.
    ComputeData();
    // The bits 0x1, 0x2 and 0x40 of the GOV flags have no event flag here.
    *pValue = (m_data.empty() ? 0x100 : 0x8) | InfoEventFlagsOf(m_gov->Flags() & ~0x43u);
    return S_OK;
}

HRESULT COpenMediaItem::GetWidth(ULONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = m_gov->PictureWidth();
    return S_OK;
}

HRESULT COpenMediaItem::GetHeight(ULONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = m_gov->PictureHeight();
    return S_OK;
}

HRESULT COpenMediaItem::GetSampleRate(ULONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = m_gov->FramesPerSecond();
    return S_OK;
}

HRESULT COpenMediaItem::GetCompressionRatio(float* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = CompressionRatioOf(*m_gov, m_unit->PayloadLength());
    return S_OK;
}

HRESULT COpenMediaItem::GetCoding(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    // A type without a coding number gives E_FAIL and leaves the caller's variable untouched.
    const auto coding = CodingEnumOf(m_unit->Type());
    if (!coding)
        return E_FAIL;
    *pValue = *coding;
    return S_OK;
}

HRESULT COpenMediaItem::GetAuthenticityFlag(TNX::AuthenticityStateEnum* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = m_authentic ? TNX::aseSucceeded : TNX::aseFailed;
    return S_OK;
}

HRESULT COpenMediaItem::GetKeyItemFlag(VARIANT_BOOL* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    switch (m_unit->Type()) {
    // The cast keeps the sum within 8 bits, so the first unit is still found when the number
    // wraps: sequence 255 gives 0, where the plain sum would be 256 and match no 8-bit number.
    case 1:
    case 8:
        *pValue = m_unit->Number() == static_cast<std::uint8_t>(m_gov->Sequence() + 1) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case 2:
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
        *pValue = VARIANT_TRUE;
        break;
    // Types not listed are no key items here, whereas FillMedia flags every type other than 1 and
    // 8 as key.
    default:
        *pValue = VARIANT_FALSE;
    }
    return S_OK;
}

} // namespace Quendar
