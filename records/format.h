// The constants of the archive's GOV record format, shared by every reader and writer of it.
// Changing any value here changes every digest: archives written before no longer verify.
#pragma once

#include <array>
#include <cstdint>

namespace Quendar::Format {

// Every record digest is MD5 of this constant followed by the covered bytes; it marks digests
// made by our recording system.
inline constexpr std::array<std::uint8_t, 16> kDigestPreSeed = {0x1a, 0x6b, 0x8b, 0x79, 0x24, 0xce, 0xc1, 0x30,
                                                                0x5c, 0x42, 0xc9, 0x31, 0xe4, 0x3d, 0x05, 0x87};

// Mixed into the digest of a text unit between its header and its payload.
inline constexpr std::array<std::uint8_t, 10> kTextDigestConstant = {0xc5, 0x07, 0x2b, 0xb8, 0x13,
                                                                     0x33, 0x85, 0xf7, 0x36, 0xff};

// The payload of a non-text unit is digested in pieces aligned to the unit stream. The stride
// equals the piece length, so the pieces together with the partial head and tail cover every
// payload byte: no change to coded data can keep a unit genuine.
inline constexpr std::uint32_t kPieceLength = 4096;
inline constexpr std::uint32_t kPieceStride = kPieceLength;
static_assert(kPieceStride == kPieceLength, "pieces must tile the payload, or altered bytes go unseen");

// GOV header.
inline constexpr std::uint32_t kGovMagic = 0x09450945;
inline constexpr std::uint32_t kGovHeaderLength = 124;
inline constexpr std::uint32_t kGovOffZero = 0;
inline constexpr std::uint32_t kGovOffMagic = 4;
inline constexpr std::uint32_t kGovOffHeaderLength = 8;
inline constexpr std::uint32_t kGovOffTotalLength = 10;
inline constexpr std::uint32_t kGovOffMac = 14;
inline constexpr std::uint32_t kGovOffOwner = 20;
inline constexpr std::uint32_t kGovOffSegment = 52;
inline constexpr std::uint32_t kGovOffName = 53;
inline constexpr std::uint32_t kGovOffDigest = 85;
inline constexpr std::uint32_t kGovOffFlags = 101;
inline constexpr std::uint32_t kGovOffLastFrameStamp = 105;
inline constexpr std::uint32_t kGovOffPictureSize = 113;
inline constexpr std::uint32_t kGovOffFrameRate = 114;
inline constexpr std::uint32_t kGovOffVideoStandard = 118;
inline constexpr std::uint32_t kMacLength = 6;
inline constexpr std::uint32_t kGovTextChars = 16; // owner and name: UTF-16LE, zero-padded

// Unit header.
inline constexpr std::uint32_t kUnitHeaderLength = 36; // the least; longer headers are skipped
inline constexpr std::uint32_t kUnitOffHeaderLength = 0;
inline constexpr std::uint32_t kUnitOffStamp = 2;
inline constexpr std::uint32_t kUnitOffDigest = 10;
inline constexpr std::uint32_t kUnitOffType = 26;
inline constexpr std::uint32_t kUnitOffFlags = 27;
inline constexpr std::uint32_t kUnitOffTotalLength = 30;
inline constexpr std::uint32_t kUnitOffTextSource = 34;
inline constexpr std::uint8_t kUnitFlagSecondReference = 0x02;

inline constexpr std::uint32_t kDigestLength = 16;

// Unit types.
enum class UnitType : std::uint8_t {
    H264 = 1,
    MpegAudio = 2,
    Text = 4,
    Zlm = 5,
    Jpeg = 7,
    H264Alt = 8,
    G711Prefixed9 = 9,
    G711Prefixed10 = 10,
    G711Prefixed11 = 11,
    G711Whole = 12,
};

// GOV flags: bit 7 marks a text GOV; the others are event flags.
inline constexpr std::uint32_t kGovFlagText = 0x80;

// Unit time stamps: 55 bits of 90 kHz ticks since 1601-01-01, a 2-bit daylight step and a
// 7-bit two's-complement zone step.
inline constexpr std::uint64_t kStampTickMask = (std::uint64_t{1} << 55) - 1;
inline constexpr int kStampDaylightShift = 55;
inline constexpr int kStampZoneShift = 57;
inline constexpr std::uint64_t kTicksPerSecond = 90000;

// Video payload markers and the media header that stands in their place otherwise.
inline constexpr std::array<char, 6> kMarkerA = {'K', 'E', 'S', 'T', 'R', 'A'};
inline constexpr std::array<char, 6> kMarkerB = {'K', 'E', 'S', 'T', 'R', 'B'};
inline constexpr std::uint32_t kMarkerLength = 6;
inline constexpr std::uint32_t kMediaHeaderLength = 28;
inline constexpr std::uint32_t kMediaOffSize = 0; // BE u32: header plus data
inline constexpr std::uint32_t kMediaOffTimeWidth = 8; // 0: 32-bit media time, else 64-bit
inline constexpr std::uint32_t kMediaOffFormat = 12; // BE u16
inline constexpr std::uint32_t kMediaOffTimeHigh = 20; // BE u32 (the whole time when 32-bit)
inline constexpr std::uint32_t kMediaOffTimeLow = 24; // BE u32
inline constexpr std::uint16_t kMediaFormatElements = 2;

// Prefixed audio: LE u16 prefix length (counting itself), then the LE u64 media time.
inline constexpr std::uint32_t kAudioPrefixMin = 10;

// ZLM payload: LE u16 prefix length (counting itself), LE u32 default RTP time stamp.
inline constexpr std::uint32_t kZlmPrefixMin = 6;
inline constexpr std::uint32_t kZlmRecordHeaderLength = 4;
inline constexpr std::uint16_t kZlmTypeMask = 0x3FFF;
inline constexpr std::uint16_t kZlmLengthMask = 0x0FFF;
inline constexpr std::uint16_t kZlmTypeRtpTimeStamp = 7;

} // namespace Quendar::Format
