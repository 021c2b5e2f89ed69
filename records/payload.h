// The payload layouts of units: video (marker or media header), prefixed audio, text entries
// and ZLM records. Every reader bounds what it reads by the payload length; a layout that does
// not fit its payload gives E_FAIL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QString>

#include "platform/base/guid.h"
#include "platform/base/hresult.h"
#include "records/govrecord.h"

namespace Quendar {

// ---- Video payload (unit types 1, 2 and 8)

struct VideoPayload {
    enum class Kind { MarkerA, MarkerB, MediaHeader };
    Kind kind = Kind::MarkerA;
    const std::uint8_t* data = nullptr; // the coded data
    std::uint32_t length = 0;
    // Media header only.
    std::uint32_t size = 0; // S: header plus data
    std::uint16_t format = 0;
    bool time64 = false;
    std::uint64_t mediaTime = 0;

    bool AlternativeSubFormat() const { return kind == Kind::MarkerB; }
};

// A payload that begins with "KESTRA" or "KESTRB" carries the coded data after the marker.
// Otherwise it must hold a media header with 28 <= S <= payload length; its data starts at 28.
// With data format 2 the data is a run of elements (big-endian u32 length and that many bytes)
// and the usable length is the length of the elements walked, or 0 when they overrun S - 28.
HRESULT ParseVideoPayload(const std::uint8_t* payload, std::uint32_t length, VideoPayload* out);

// ---- Prefixed audio (unit types 9, 10, 11)

struct PrefixedAudio {
    std::uint16_t prefixLength = 0;
    std::uint64_t mediaTime = 0;
    const std::uint8_t* data = nullptr; // null when the unit carries no data
    std::uint32_t length = 0;
};

// The payload must hold the u16 prefix length and the u64 media time (10 bytes). A prefix of
// 0, or one that leaves no byte, means no data.
HRESULT ParsePrefixedAudio(const std::uint8_t* payload, std::uint32_t length, PrefixedAudio* out);

// ---- Coded data of any unit

struct CodedData {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    bool alternativeSubFormat = false; // "KESTRB"
    bool elements = false; // a media header's run of length-prefixed elements
};

// By the unit type: the video rules for 1, 2 and 8, the prefixed audio rules for 9, 10 and 11,
// the whole payload for all others.
HRESULT GetCodedData(const UnitView& unit, CodedData* out);

// ---- Text payload (unit type 4)

// What the readers of text bound the joined string to (UTF-16 units, no terminator).
inline constexpr std::size_t kJoinLimitReplay = 10000;
inline constexpr std::size_t kJoinLimitTextSearch = 24999;

// Joins the entries (LE u32 count N and N UTF-16LE units) as "<N>" followed by the units.
// Joining stops at an entry whose units are not all there, and at the first entry that would
// make the joined text longer than `maxUnits`; the entries before are kept.
std::u16string JoinTextPayload(const std::uint8_t* payload, std::uint64_t length, std::size_t maxUnits);

// The delivered text of a joined string: it is taken to the ANSI code page, the first
// ">raw=" (any case) is found, the decimal count C before it (back to the nearest "<", or
// the start) is read, and the C characters after ">raw=" (as many as are there) are brought
// back to UTF-16. Empty without ">raw=" or with it at the very start.
QString DeliveredText(std::u16string_view joined);

// Both steps on a text unit's payload.
QString TextOfPayload(const std::uint8_t* payload, std::uint64_t length, std::size_t maxUnits);

// ---- ZLM payload (unit type 5)

struct ZlmRecord {
    std::uint16_t type = 0; // 14 bits
    const std::uint8_t* data = nullptr;
    std::uint16_t length = 0; // 12 bits
};

struct ZlmPayload {
    std::uint16_t prefixLength = 0;
    std::uint32_t defaultTimeStamp = 0;
    // The RTP time stamp of the unit: that of the last type-7 record whose value is not 0,
    // else the default.
    std::uint32_t rtpTimeStamp = 0;
    std::vector<ZlmRecord> records; // complete records in order
    bool truncated = false; // a record ran past the end and ended the walk
};

// The prefix must hold its u16 length and the u32 default time stamp (6 bytes) and lie inside
// the payload. The records after it are walked while 4 bytes remain.
HRESULT ParseZlmPayload(const std::uint8_t* payload, std::uint32_t length, ZlmPayload* out);

// ---- Unit types

enum class StreamKind { None, Video, Audio, Text, Zlm };
StreamKind StreamKindOf(std::uint8_t unitType);

// The coding type of a stream item made from a unit of this type; none for text, ZLM (which
// has its own, below) and unknown types.
std::optional<GUID> CodingTypeOf(std::uint8_t unitType);
// The CodingEnum of a media item; none for text, ZLM and unknown types.
std::optional<std::int32_t> CodingEnumOf(std::uint8_t unitType);

namespace Coding {
inline constexpr GUID kH264 = vt::GuidLiteral("{044E7F4A-07DF-42CE-8DBE-DAEC2531140E}");
inline constexpr GUID kJpeg = vt::GuidLiteral("{205F8E46-F735-4A69-954F-8F1A06F1BF77}");
inline constexpr GUID kMpegAudio = vt::GuidLiteral("{13E9CF78-64FB-4374-97A3-00E92527B09E}");
inline constexpr GUID kG711Type9 = vt::GuidLiteral("{BE7A52F3-C9AD-4F05-BA5F-AF33A568945C}");
inline constexpr GUID kG711Type10 = vt::GuidLiteral("{50A2E4B2-286B-43C4-BBE7-BA33FBCAE504}");
inline constexpr GUID kG711Type11 = vt::GuidLiteral("{2B37B63B-928B-4825-9881-451962C81B44}");
inline constexpr GUID kG711Type12 = vt::GuidLiteral("{0424A106-625B-43F5-AEA1-8CF75576F092}");
inline constexpr GUID kUnfilled = vt::GuidLiteral("{A56F926D-9C9E-454D-8070-666072877FF4}");
inline constexpr GUID kZlm = vt::GuidLiteral("{6B61F4BB-877E-4278-A72C-C71E76D04D1D}");
inline constexpr GUID kGapBegin = vt::GuidLiteral("{22791E86-0936-4545-B8EC-04C0D523E8D6}");
inline constexpr GUID kGapEnd = vt::GuidLiteral("{703E40DD-AA82-4B1D-B152-58A86D7856E7}");
inline constexpr GUID kMediaItem = vt::GuidLiteral("{24A40526-5830-42D3-AFAA-0CC404CABB0F}");
// Logical types of replay streams by stream type 0 to 3.
inline constexpr GUID kLogicalVideo = vt::GuidLiteral("{C22856B1-AF2D-456F-87D4-1D29AA00B5E9}");
inline constexpr GUID kLogicalAudio = vt::GuidLiteral("{7DA4C433-20F0-4760-9AB0-11650FC70B9D}");
inline constexpr GUID kLogicalMediaInformation = vt::GuidLiteral("{CD8DAD3D-C921-46C4-8CB3-D8D6DD9F9659}");
inline constexpr GUID kLogicalZlm = vt::GuidLiteral("{2EE646E2-9BEB-4CEC-B681-F64B1CF2541D}");
} // namespace Coding

} // namespace Quendar
