/*
 * Serializes a gov record: a fixed header followed by its units, with a digest for each unit and
 * one for the gov. AddUnit checks sizes and queues the units, and Build then lays out the whole
 * record in one buffer, so the order of the AddUnit calls is the order in the record. The free
 * functions prepare the payload layouts that callers put into a UnitInput. Gov and unit header
 * fields are little-endian, while media headers, element lengths and ZLM record headers are
 * big-endian.
 */
#include "records/writer.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/text/codepage.h"
#include "records/bytes.h"
#include "records/digest.h"

namespace Quendar {

using namespace Format;

namespace {
// Writes at most kGovTextChars UTF-16 units and no terminator. A shorter text is padded by the
// zeros already in the buffer, so the target must be zeroed beforehand.
void PutGovText(std::uint8_t* p, const QString& text)
{
    const qsizetype n = std::min<qsizetype>(text.size(), kGovTextChars);
    for (qsizetype i = 0; i < n; ++i)
        Bytes::StoreLe16(p + 2 * i, text[i].unicode());
}

void Append(ByteVector& out, std::span<const std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}
} // namespace

GovRecordWriter::GovRecordWriter(GovFields fields) : m_fields(std::move(fields))
{
}

HRESULT GovRecordWriter::AddUnit(UnitInput unit)
{
    const std::uint64_t headerLength = kUnitHeaderLength + static_cast<std::uint64_t>(unit.extraHeader.size());
    const std::uint64_t total = headerLength + unit.payload.size();
    // The sums are 64-bit, so they cannot wrap before they are compared with the 16-bit and 32-bit
    // fields they must fit. A refused unit changes nothing, and Build relies on these limits when
    // it narrows the lengths.
    if (headerLength > std::numeric_limits<std::uint16_t>::max() || total > std::numeric_limits<std::uint32_t>::max() ||
        m_total + total > std::numeric_limits<std::uint32_t>::max())
        return E_INVALIDARG;
    m_total += total;
    m_units.push_back(std::move(unit));
    return S_OK;
}

HRESULT GovRecordWriter::Build(ByteVector* out) const
{
    if (!out)
        return E_POINTER;
    // Built in a local and moved to the caller at the very end, so a failure leaves the old
    // content of out alone.
    ByteVector record;
    try {
        // m_total covers the header and the queued units, so the buffer does not grow and the
        // pointers into it stay valid. The zero fill supplies the text padding and any bytes not
        // set below.
        record.assign(static_cast<std::size_t>(m_total), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    std::uint8_t* gov = record.data();
    Bytes::StoreLe32(gov + kGovOffMagic, kGovMagic);
    Bytes::StoreLe16(gov + kGovOffHeaderLength, kGovHeaderLength);
    Bytes::StoreLe32(gov + kGovOffTotalLength, static_cast<std::uint32_t>(m_total));
    std::memcpy(gov + kGovOffMac, m_fields.mac.data(), kMacLength);
    PutGovText(gov + kGovOffOwner, m_fields.owner);
    gov[kGovOffSegment] = m_fields.segment;
    PutGovText(gov + kGovOffName, m_fields.name);
    Bytes::StoreLe32(gov + kGovOffFlags, m_fields.flags);
    std::uint64_t lastFrame = 0;
    if (m_fields.lastFrameStamp) {
        lastFrame = *m_fields.lastFrameStamp;
    } else if (!m_units.empty()) {
        // Starts from the last unit, which stands when the queue holds nothing but text. Otherwise
        // the search from the back replaces it with the last non-text unit, by position and not by
        // the highest stamp.
        lastFrame = m_units.back().stamp;
        for (auto it = m_units.rbegin(); it != m_units.rend(); ++it)
            if (it->type != static_cast<std::uint8_t>(UnitType::Text)) {
                lastFrame = it->stamp;
                break;
            }
    }
    Bytes::StoreLe64(gov + kGovOffLastFrameStamp, lastFrame);
    gov[kGovOffPictureSize] = m_fields.pictureSize;
    gov[kGovOffFrameRate] = m_fields.frameRate;
    gov[kGovOffVideoStandard] = m_fields.videoStandard;

    CRecordDigest govCtx;
    CRecordDigest unitCtx;
    // The header fields have to be complete by now, because the gov digest starts from these
    // bytes. Its own digest is stored after the last unit.
    if (!StartGovDigest(govCtx, gov, kGovHeaderLength))
        return E_OUTOFMEMORY;
    std::uint64_t offset = kGovHeaderLength;
    // Counts the bytes of the non-text units passed so far, without the gov header. For units of
    // 100, 60 (text) and 80 bytes the positions are 0, 100 and 100.
    std::uint64_t streamPosition = 0;
    for (const UnitInput& input : m_units) {
        std::uint8_t* unit = record.data() + offset;
        const std::uint32_t headerLength = kUnitHeaderLength + static_cast<std::uint32_t>(input.extraHeader.size());
        const std::uint32_t total = headerLength + static_cast<std::uint32_t>(input.payload.size());
        Bytes::StoreLe16(unit + kUnitOffHeaderLength, static_cast<std::uint16_t>(headerLength));
        Bytes::StoreLe64(unit + kUnitOffStamp, input.stamp);
        unit[kUnitOffType] = input.type;
        unit[kUnitOffFlags] = input.flags;
        Bytes::StoreLe32(unit + kUnitOffTotalLength, total);
        unit[kUnitOffTextSource] = input.textSource;
        // The checks for empty avoid handing memcpy the null pointer an empty vector may return,
        // which is undefined even for zero bytes.
        if (!input.extraHeader.empty())
            std::memcpy(unit + kUnitHeaderLength, input.extraHeader.data(), input.extraHeader.size());
        if (!input.payload.empty())
            std::memcpy(unit + headerLength, input.payload.data(), input.payload.size());
        const bool text = input.type == static_cast<std::uint8_t>(UnitType::Text);
        // Header, extra header and payload must be in place before this call, since it works on
        // the unit as laid out in the record.
        if (!ComputeUnitDigest(unitCtx, unit, headerLength, input.payload.size(), text, streamPosition,
                               unit + kUnitOffDigest))
            return E_OUTOFMEMORY;
        // The gov digest takes in the units' digests, not their content, so it depends on the
        // order of the units and each unit digest has to be finished first.
        govCtx.Add(unit + kUnitOffDigest, kDigestLength);
        if (!text)
            streamPosition += total;
        offset += total;
    }
    if (!govCtx.Finish(gov + kGovOffDigest))
        return E_OUTOFMEMORY;
    *out = std::move(record);
    return S_OK;
}

std::uint64_t MakeUnitStamp(std::uint64_t ticks, int daylightStep, int zoneStep)
{
    // Masking a negative zone step keeps its low seven bits, so -4 is stored as 0x7C. Steps out of
    // range wrap silently: zone 64 would read back as -64 and daylight 4 as 0.
    return (ticks & kStampTickMask) | (static_cast<std::uint64_t>(daylightStep & 0x3) << kStampDaylightShift) |
           (static_cast<std::uint64_t>(zoneStep & 0x7F) << kStampZoneShift);
}

ByteVector VideoPayloadWithMarker(std::span<const std::uint8_t> coded, bool alternative)
{
    ByteVector out;
    out.reserve(kMarkerLength + coded.size());
    const auto& marker = alternative ? kMarkerB : kMarkerA;
    out.insert(out.end(), marker.begin(), marker.end());
    Append(out, coded);
    return out;
}

ByteVector VideoPayloadWithMediaHeader(std::span<const std::uint8_t> data, std::uint16_t format,
                                       std::uint64_t mediaTime, bool time64)
{
    ByteVector out(kMediaHeaderLength + data.size(), 0);
    if (!data.empty())
        std::memcpy(out.data() + kMediaHeaderLength, data.data(), data.size());
    // The size field includes the media header itself, not just the data behind it.
    Bytes::StoreBe32(out.data() + kMediaOffSize, static_cast<std::uint32_t>(kMediaHeaderLength + data.size()));
    out[kMediaOffTimeWidth] = time64 ? 1 : 0;
    Bytes::StoreBe16(out.data() + kMediaOffFormat, format);
    if (time64) {
        Bytes::StoreBe32(out.data() + kMediaOffTimeHigh, static_cast<std::uint32_t>(mediaTime >> 32));
        Bytes::StoreBe32(out.data() + kMediaOffTimeLow, static_cast<std::uint32_t>(mediaTime));
    } else {
        // A 32-bit time goes into the first of the two time fields and the second stays zero. The
        // upper half of mediaTime is dropped.
        Bytes::StoreBe32(out.data() + kMediaOffTimeHigh, static_cast<std::uint32_t>(mediaTime));
    }
    return out;
}

// Puts a 4-byte big-endian length before each part: parts of 33 and 7 bytes give 4 + 33 + 4 + 7 =
// 48 bytes. An empty part still adds its zero length.
ByteVector ElementsFromUnits(const std::vector<std::span<const std::uint8_t>>& parts)
{
    ByteVector out;
    for (const auto& part : parts) {
        std::uint8_t length[4];
        Bytes::StoreBe32(length, static_cast<std::uint32_t>(part.size()));
        out.insert(out.end(), length, length + 4);
        Append(out, part);
    }
    return out;
}

ByteVector PrefixedAudioPayload(std::span<const std::uint8_t> coded, std::uint64_t mediaTime, std::uint16_t extraPrefix)
{
    // The prefix length counts its own two bytes and is stored in 16 bits, hence the cap at
    // 0xFFFF. Extra prefix bytes stay zero.
    const std::uint32_t prefix = std::min<std::uint32_t>(kAudioPrefixMin + extraPrefix, 0xFFFF);
    ByteVector out(prefix, 0);
    Bytes::StoreLe16(out.data(), static_cast<std::uint16_t>(prefix));
    Bytes::StoreLe64(out.data() + 2, mediaTime);
    Append(out, coded);
    return out;
}

ByteVector TextPayload(const std::vector<std::u16string>& entries)
{
    ByteVector out;
    for (const std::u16string& entry : entries) {
        // Kept as an index, not a pointer, because the resize may move the buffer.
        const std::size_t at = out.size();
        out.resize(at + 4 + 2 * entry.size());
        // The length counts UTF-16 units, not bytes: "ab" is stored as 2 followed by four bytes.
        Bytes::StoreLe32(out.data() + at, static_cast<std::uint32_t>(entry.size()));
        for (std::size_t i = 0; i < entry.size(); ++i)
            Bytes::StoreLe16(out.data() + at + 4 + 2 * i, entry[i]);
    }
    return out;
}

ByteVector TextPayloadDelivering(const QString& text)
{
    const qsizetype ansiLength = vt::ToAnsi(text).size();
    // The number in front is the text's length in ANSI bytes, so "plain" becomes "<5>raw=plain".
    // The text is appended after arg() has run, so a "%1" inside it is not taken for a
    // placeholder.
    const QString entry = QStringLiteral("<%1>raw=").arg(ansiLength) + text;
    return TextPayload({entry.toStdU16String()});
}

HRESULT ZlmPayloadOf(std::uint32_t defaultTimeStamp, const std::vector<ZlmRecordInput>& records, ByteVector* out)
{
    if (!out)
        return E_POINTER;
    ByteVector payload(kZlmPrefixMin, 0);
    Bytes::StoreLe16(payload.data(), static_cast<std::uint16_t>(kZlmPrefixMin));
    Bytes::StoreLe32(payload.data() + 2, defaultTimeStamp);
    for (const ZlmRecordInput& record : records) {
        // A larger type or length would spill out of the bits its mask allows. The payload is
        // still local here, so a refusal leaves out unchanged.
        if (record.type > kZlmTypeMask || record.data.size() > kZlmLengthMask)
            return E_INVALIDARG;
        std::uint8_t header[kZlmRecordHeaderLength];
        // Record headers are big-endian, unlike the prefix above: type 3 with ten bytes starts 00
        // 03 00 0A.
        Bytes::StoreBe16(header, record.type);
        Bytes::StoreBe16(header + 2, static_cast<std::uint16_t>(record.data.size()));
        payload.insert(payload.end(), header, header + kZlmRecordHeaderLength);
        Append(payload, record.data);
    }
    *out = std::move(payload);
    return S_OK;
}

} // namespace Quendar
