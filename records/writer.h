// Writing GOV records: the same layout, constants and digest coverage as the reader, so that
// whatever is written here reads back as genuine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QString>

#include "platform/base/hresult.h"
#include "records/format.h"

namespace Quendar {

using ByteVector = std::vector<std::uint8_t>;

// The interpreted fields of a GOV header; every other header byte is written as 0.
struct GovFields {
    std::array<std::uint8_t, Format::kMacLength> mac{};
    QString owner; // at most 16 UTF-16 units are kept
    std::uint8_t segment = 0;
    QString name; // at most 16 UTF-16 units are kept
    std::uint32_t flags = 0;
    // The stamp of the GOV's last frame; without one, that of its last non-text unit (of its
    // last unit when all are text, 0 when it has none).
    std::optional<std::uint64_t> lastFrameStamp;
    std::uint8_t pictureSize = 0;
    std::uint8_t frameRate = 1;
    std::uint8_t videoStandard = 0;
};

struct UnitInput {
    std::uint8_t type = 0;
    std::uint64_t stamp = 0;
    ByteVector payload;
    std::uint8_t flags = 0; // header byte 27
    std::uint8_t textSource = 0; // header byte 34
    ByteVector extraHeader; // header bytes beyond 36, covered by the digest
};

// Collects units and writes one GOV record with every unit digest and the GOV digest set.
class GovRecordWriter {
public:
    explicit GovRecordWriter(GovFields fields);

    // E_INVALIDARG when the unit's header or total length does not fit its field, or the
    // record would exceed the 32-bit total length.
    HRESULT AddUnit(UnitInput unit);
    std::size_t UnitCount() const { return m_units.size(); }

    // E_OUTOFMEMORY when the digest library fails.
    HRESULT Build(ByteVector* out) const;

private:
    GovFields m_fields;
    std::vector<UnitInput> m_units;
    std::uint64_t m_total = Format::kGovHeaderLength;
};

// Builds a unit time stamp from its 90 kHz ticks since 1601-01-01 (55 bits), its daylight step
// (0 to 3) and its zone step (-64 to 63); out-of-range parts are masked to their bit width.
std::uint64_t MakeUnitStamp(std::uint64_t ticks, int daylightStep, int zoneStep);

// ---- Payloads

// "KESTRA" (or "KESTRB" for the alternative sub-format) followed by the coded data.
ByteVector VideoPayloadWithMarker(std::span<const std::uint8_t> coded, bool alternative = false);

// A 28-byte media header (S = 28 + data length, the data format, the media time as 32 or
// 64 bits) followed by the data. With format 2 the data should be a run of elements; see
// ElementsFromUnits.
ByteVector VideoPayloadWithMediaHeader(std::span<const std::uint8_t> data, std::uint16_t format,
                                       std::uint64_t mediaTime, bool time64);

// Elements of data format 2: each part as a big-endian u32 length and its bytes.
ByteVector ElementsFromUnits(const std::vector<std::span<const std::uint8_t>>& parts);

// The prefix (its u16 length, the LE u64 media time, then `extraPrefix` zero bytes) followed
// by the coded data.
ByteVector PrefixedAudioPayload(std::span<const std::uint8_t> coded, std::uint64_t mediaTime,
                                std::uint16_t extraPrefix = 0);

// Text entries, each its LE u32 count and its UTF-16LE units.
ByteVector TextPayload(const std::vector<std::u16string>& entries);
// A text payload whose delivered text is `text`: one entry carrying "<C>raw=" and the text,
// C being the text's length in the ANSI code page. Characters the ANSI page cannot hold are
// delivered as '?'.
ByteVector TextPayloadDelivering(const QString& text);

struct ZlmRecordInput {
    std::uint16_t type = 0; // at most 14 bits
    ByteVector data; // at most 4095 bytes
};
// The 6-byte prefix with the default RTP time stamp, then the records. E_INVALIDARG when a
// record's type or length does not fit its field.
HRESULT ZlmPayloadOf(std::uint32_t defaultTimeStamp, const std::vector<ZlmRecordInput>& records, ByteVector* out);

} // namespace Quendar
