/*
 * Splits unit payloads into their parts and maps unit types to stream kinds and coding
 * identifiers. GetCodedData picks the parser by unit type and reduces its result to one range of
 * coded bytes. The video, audio and Zlm parsers return pointers into the caller's payload, so
 * those bytes must outlive the results. Text takes two steps: JoinTextPayload strings the counted
 * pieces together, and DeliveredText cuts the wanted part out of that string.
 */
#include "records/payload.h"

#include <charconv>
#include <cstring>

#include "platform/text/codepage.h"
#include "records/bytes.h"

namespace Quendar {

using namespace Format;

HRESULT ParseVideoPayload(const std::uint8_t* payload, std::uint32_t length, VideoPayload* out)
{
    if (!out || (!payload && length > 0))
        return E_FAIL;
    *out = VideoPayload{};
    if (length >= kMarkerLength) {
        // The markers are tried first; only a payload that starts with neither is read as a media
        // header.
        const bool a = std::memcmp(payload, kMarkerA.data(), kMarkerLength) == 0;
        const bool b = !a && std::memcmp(payload, kMarkerB.data(), kMarkerLength) == 0;
        if (a || b) {
            out->kind = a ? VideoPayload::Kind::MarkerA : VideoPayload::Kind::MarkerB;
            out->data = payload + kMarkerLength;
            out->length = length - kMarkerLength;
            return S_OK;
        }
    }
    if (length < kMediaHeaderLength)
        return E_FAIL;
    const std::uint32_t size = Bytes::LoadBe32(payload + kMediaOffSize);
    if (size < kMediaHeaderLength || size > length)
        return E_FAIL;
    out->kind = VideoPayload::Kind::MediaHeader;
    out->size = size;
    out->format = Bytes::LoadBe16(payload + kMediaOffFormat);
    out->time64 = payload[kMediaOffTimeWidth] != 0;
    const std::uint32_t high = Bytes::LoadBe32(payload + kMediaOffTimeHigh);
    // A narrow time sits in the first of the two words, so that word alone is the value when the
    // width byte is zero.
    out->mediaTime =
        out->time64 ? (static_cast<std::uint64_t>(high) << 32) | Bytes::LoadBe32(payload + kMediaOffTimeLow) : high;
    out->data = payload + kMediaHeaderLength;
    const std::uint64_t region = size - kMediaHeaderLength;
    std::uint64_t usable = region;
    if (out->format == kMediaFormatElements && region != 0) {
        std::uint64_t walked = 0;
        // Each element is a 4-byte big-endian length and its data. Elements of 60 and 40 bytes
        // move the walk to 64 and then 108, so in a region of 110 bytes the last 2 are left out.
        // The sum is kept in 64 bits so that a huge length cannot wrap it.
        while (region - walked >= 4) {
            walked += 4 + static_cast<std::uint64_t>(Bytes::LoadBe32(out->data + walked));
            if (walked > region)
                break;
        }
        // An element that runs past the region makes the usable length 0, yet the call still
        // returns S_OK with the header fields filled.
        usable = walked > region ? 0 : walked;
    }
    out->length = static_cast<std::uint32_t>(usable);
    return S_OK;
}

HRESULT ParsePrefixedAudio(const std::uint8_t* payload, std::uint32_t length, PrefixedAudio* out)
{
    if (!out || !payload || length < kAudioPrefixMin)
        return E_FAIL;
    *out = PrefixedAudio{};
    out->prefixLength = Bytes::LoadLe16(payload);
    out->mediaTime = Bytes::LoadLe64(payload + 2);
    // A prefix of 0, or one that leaves no byte after it, gives S_OK with a null pointer and
    // length 0, so callers must look at the length.
    if (out->prefixLength > 0 && out->prefixLength < length) {
        out->data = payload + out->prefixLength;
        out->length = length - out->prefixLength;
    }
    return S_OK;
}

HRESULT GetCodedData(const UnitView& unit, CodedData* out)
{
    if (!out)
        return E_FAIL;
    *out = CodedData{};
    switch (static_cast<UnitType>(unit.type)) {
    case UnitType::H264:
    case UnitType::MpegAudio:
    case UnitType::H264Alt: {
        VideoPayload video;
        const HRESULT hr = ParseVideoPayload(unit.payload, unit.payloadLength, &video);
        if (FAILED(hr))
            return hr;
        out->data = video.data;
        out->length = video.length;
        out->alternativeSubFormat = video.AlternativeSubFormat();
        out->elements = video.kind == VideoPayload::Kind::MediaHeader && video.format == Format::kMediaFormatElements;
        return S_OK;
    }
    case UnitType::G711Prefixed9:
    case UnitType::G711Prefixed10:
    case UnitType::G711Prefixed11: {
        PrefixedAudio audio;
        const HRESULT hr = ParsePrefixedAudio(unit.payload, unit.payloadLength, &audio);
        if (FAILED(hr))
            return hr;
        out->data = audio.data;
        out->length = audio.length;
        return S_OK;
    }
    // The remaining types, unknown ones included, have no wrapper removed here and pass on the
    // whole payload.
    default:
        out->data = unit.payload;
        out->length = unit.payloadLength;
        return S_OK;
    }
}

std::u16string JoinTextPayload(const std::uint8_t* payload, std::uint64_t length, std::size_t maxUnits)
{
    std::u16string joined;
    if (!payload)
        return joined;
    std::uint64_t pos = 0;
    while (length - pos >= 4) {
        const std::uint64_t count = Bytes::LoadLe32(payload + pos);
        // The count is held in 64 bits, so doubling it cannot wrap. A piece cut off by the end of
        // the payload stops the join, and the pieces before it are kept.
        if (length - pos - 4 < 2 * count)
            break;
        char number[16] = {'<'};
        char* end = std::to_chars(number + 1, number + sizeof number - 1, count).ptr;
        *end++ = '>';
        const std::size_t numberLength = static_cast<std::size_t>(end - number);
        // A piece goes in whole or not at all, and its "<count>" counts too. With a limit of 64, a
        // piece of 60 characters just fits as 4 + 60, while one of 61 ends the join. The first
        // test keeps the subtraction from wrapping.
        if (joined.size() > maxUnits || numberLength + count > maxUnits - joined.size())
            break;
        joined.append(number, end);
        const std::uint8_t* chars = payload + pos + 4;
        for (std::uint64_t i = 0; i < count; ++i)
            joined.push_back(static_cast<char16_t>(Bytes::LoadLe16(chars + 2 * i)));
        pos += 4 + 2 * count;
    }
    return joined;
}

QString DeliveredText(std::u16string_view joined)
{
    const QByteArray ansi = vt::ToAnsi(QStringView(joined.data(), static_cast<qsizetype>(joined.size())));
    qsizetype found = -1;
    // ">raw=" without regard to case; only the ASCII letters can match.
    for (qsizetype i = 0; i + 5 <= ansi.size(); ++i) {
        const char* p = ansi.constData() + i;
        if (p[0] == '>' && (p[1] | 0x20) == 'r' && (p[2] | 0x20) == 'a' && (p[3] | 0x20) == 'w' && p[4] == '=') {
            found = i;
            break;
        }
    }
    // A match at 0 has no room before it for a count, so it is treated like no match.
    if (found <= 0)
        return QString();
    qsizetype begin = found;
    while (begin > 0 && ansi[begin - 1] != '<')
        --begin;
    // The count: its leading decimal digits, saturated at what can follow.
    const qsizetype textStart = found + 5;
    const std::uint64_t available = static_cast<std::uint64_t>(ansi.size() - textStart);
    std::uint64_t count = 0;
    for (qsizetype i = begin; i < found && ansi[i] >= '0' && ansi[i] <= '9'; ++i) {
        count = count * 10 + static_cast<std::uint64_t>(ansi[i] - '0');
        // Stopping here also keeps the count from overflowing on a long run of digits. In
        // "<99>RAW=hi" 2 bytes follow, the first 9 exceeds that, and the result is "hi". Without
        // digits the count stays 0 and the text is empty. The count applies to ANSI bytes, not to
        // UTF-16 units.
        if (count > available) {
            count = available;
            break;
        }
    }
    return vt::FromAnsi(QByteArrayView(ansi.constData() + textStart, static_cast<qsizetype>(count)));
}

QString TextOfPayload(const std::uint8_t* payload, std::uint64_t length, std::size_t maxUnits)
{
    return DeliveredText(JoinTextPayload(payload, length, maxUnits));
}

HRESULT ParseZlmPayload(const std::uint8_t* payload, std::uint32_t length, ZlmPayload* out)
{
    if (!out || !payload || length < kZlmPrefixMin)
        return E_FAIL;
    *out = ZlmPayload{};
    const std::uint16_t prefix = Bytes::LoadLe16(payload);
    // With the prefix no larger than the length, the subtraction in the loop below starts without
    // wrapping, and each accepted record keeps it so.
    if (prefix < kZlmPrefixMin || prefix > length)
        return E_FAIL;
    out->prefixLength = prefix;
    out->defaultTimeStamp = Bytes::LoadLe32(payload + 2);
    out->rtpTimeStamp = out->defaultTimeStamp;
    std::uint32_t pos = prefix;
    while (length - pos >= kZlmRecordHeaderLength) {
        ZlmRecord record;
        record.type = Bytes::LoadBe16(payload + pos) & kZlmTypeMask;
        record.length = Bytes::LoadBe16(payload + pos + 2) & kZlmLengthMask;
        // A record longer than the rest sets the truncated flag, and the records before it stay in
        // the list. Leftover bytes too few for a record header end the loop without that flag.
        if (record.length > length - pos - kZlmRecordHeaderLength) {
            out->truncated = true;
            break;
        }
        record.data = payload + pos + kZlmRecordHeaderLength;
        if (record.type == kZlmTypeRtpTimeStamp && record.length >= 4) {
            const std::uint32_t ts = Bytes::LoadBe32(record.data);
            // Zero does not replace the value held so far; among several non-zero time stamps the
            // last one wins.
            if (ts != 0)
                out->rtpTimeStamp = ts;
        }
        out->records.push_back(record);
        pos += kZlmRecordHeaderLength + record.length;
    }
    return S_OK;
}

StreamKind StreamKindOf(std::uint8_t unitType)
{
    switch (static_cast<UnitType>(unitType)) {
    case UnitType::H264:
    case UnitType::Jpeg:
    case UnitType::H264Alt:
        return StreamKind::Video;
    case UnitType::MpegAudio:
    case UnitType::G711Prefixed9:
    case UnitType::G711Prefixed10:
    case UnitType::G711Prefixed11:
    case UnitType::G711Whole:
        return StreamKind::Audio;
    case UnitType::Text:
        return StreamKind::Text;
    case UnitType::Zlm:
        return StreamKind::Zlm;
    }
    // Type bytes that match no case arrive here, so any value from a record can be passed in.
    return StreamKind::None;
}

// Each G.711 type has its own identifier here, whereas CodingEnumOf gives all four the same
// number. Text, Zlm and unknown types have no coding, so callers must test the result before using
// it.
std::optional<GUID> CodingTypeOf(std::uint8_t unitType)
{
    switch (static_cast<UnitType>(unitType)) {
    case UnitType::H264:
    case UnitType::H264Alt:
        return Coding::kH264;
    case UnitType::Jpeg:
        return Coding::kJpeg;
    case UnitType::MpegAudio:
        return Coding::kMpegAudio;
    case UnitType::G711Prefixed9:
        return Coding::kG711Type9;
    case UnitType::G711Prefixed10:
        return Coding::kG711Type10;
    case UnitType::G711Prefixed11:
        return Coding::kG711Type11;
    case UnitType::G711Whole:
        return Coding::kG711Type12;
    case UnitType::Text:
    case UnitType::Zlm:
        break;
    }
    return std::nullopt;
}

std::optional<std::int32_t> CodingEnumOf(std::uint8_t unitType)
{
    switch (static_cast<UnitType>(unitType)) {
    case UnitType::H264:
    case UnitType::H264Alt:
        return 5; // ceH264
    case UnitType::Jpeg:
        return 6; // ceJPEG
    case UnitType::MpegAudio:
        return 1; // ceMPEG2
    case UnitType::G711Prefixed9:
    case UnitType::G711Prefixed10:
    case UnitType::G711Prefixed11:
    case UnitType::G711Whole:
        return 3; // ceG711
    case UnitType::Text:
    case UnitType::Zlm:
        break;
    }
    return std::nullopt;
}

} // namespace Quendar
