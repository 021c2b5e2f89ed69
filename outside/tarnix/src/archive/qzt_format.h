// The .qzt file set container: byte layout shared by the reader, the writer, the check and the
// generator. Every field is little-endian; docs/qzt-format.md describes the layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace TNX::Qzt {

// Version 2 index entries carry the record's header fields (below); version 1 sets, whose entries
// do not, are still read.
inline constexpr std::uint16_t kVersion = 2;
inline constexpr std::uint16_t kVersionPlainIndex = 1;

// File header, at the start of every file of a set.
inline constexpr std::size_t kFileHeaderSize = 64;
inline constexpr std::array<std::uint8_t, 8> kCatalogueMagic = {'Q', 'Z', 'T', 'S', 'E', 'T', 0x1A, '\n'};
inline constexpr std::array<std::uint8_t, 8> kDataMagic = {'Q', 'Z', 'T', 'D', 'A', 'T', 0x1A, '\n'};
inline constexpr std::size_t kFhVersion = 8; // u16
inline constexpr std::size_t kFhHeaderSize = 10; // u16
inline constexpr std::size_t kFhFileNumber = 12; // u32: 0 for the catalogue, 1.. for data files
inline constexpr std::size_t kFhSetId = 16; // 16 bytes, the same in every file of a set
inline constexpr std::size_t kFhCreated = 32; // i64, 100 ns since 2000-01-01
inline constexpr std::size_t kFhMaxFileKb = 40; // u32, the writer's per-file limit
inline constexpr std::size_t kFhCrc = 60; // u32 over bytes 0..59
inline constexpr std::size_t kSetIdSize = 16;

// Section header, in the catalogue: the track table and the index.
inline constexpr std::size_t kSectionHeaderSize = 24;
inline constexpr std::uint32_t kTracksTag = 0x534B5254; // "TRKS"
inline constexpr std::uint32_t kIndexTag = 0x58444E49; // "INDX"
inline constexpr std::size_t kShTag = 0; // u32
inline constexpr std::size_t kShCount = 4; // u32
inline constexpr std::size_t kShBodyLength = 8; // u64
inline constexpr std::size_t kShBodyCrc = 16; // u32
inline constexpr std::size_t kShCrc = 20; // u32 over bytes 0..19

// Track record of the track table (then the name and the URL, UTF-16LE, padded to 4).
inline constexpr std::size_t kTrackRecordSize = 20;
inline constexpr std::uint8_t kTrackVideo = 0x01;
inline constexpr std::uint8_t kTrackAudio = 0x02;
inline constexpr std::uint8_t kTrackHasUrl = 0x04;
inline constexpr std::uint32_t kMaxTextUnits = 4096;
inline constexpr std::uint32_t kMaxTracks = 4096;

// Index body: counts, then per data file {u64 size, u64 samples}, per track {u32 id, u32 0,
// u64 entries, u64 offset of its entries in the body}, then the entries.
inline constexpr std::size_t kIndexCountsSize = 8;
inline constexpr std::size_t kIndexFileRecordSize = 16;
inline constexpr std::size_t kIndexTrackRecordSize = 24;
// Entry: i64 time, u64 location (file number << 48 | block offset), u32 payload length,
// u32 payload CRC; in version 2 then the record's head: u64 last-frame stamp, u32 flags, u8
// segment, u8 frame-rate code, u8 video standard, u8 1 when the record begins with a GOV header.
inline constexpr std::size_t kPlainEntrySize = 24;
inline constexpr std::size_t kEntrySize = 40;
inline constexpr std::size_t kEnLastFrameStamp = 24;
inline constexpr std::size_t kEnFlags = 32;
inline constexpr std::size_t kEnSegment = 36;
inline constexpr std::size_t kEnFrameRate = 37;
inline constexpr std::size_t kEnVideoStandard = 38;
inline constexpr std::size_t kEnIsGov = 39;
constexpr std::size_t EntrySizeOf(std::uint16_t version)
{
    return version == kVersionPlainIndex ? kPlainEntrySize : kEntrySize;
}
inline constexpr int kLocationFileShift = 48;
inline constexpr std::uint64_t kLocationOffsetMask = (std::uint64_t{1} << kLocationFileShift) - 1;

// Footer, the last 32 bytes of a finished catalogue.
inline constexpr std::size_t kFooterSize = 32;
inline constexpr std::array<std::uint8_t, 8> kFooterMagic = {'Q', 'Z', 'T', 'E', 'N', 'D', 0x1A, '\n'};
inline constexpr std::size_t kFtIndexOffset = 8; // u64
inline constexpr std::size_t kFtFooterOffset = 16; // u64
inline constexpr std::size_t kFtCrc = 28; // u32 over bytes 0..27

// Sample block in a data file: header, payload, zero padding to a multiple of 8.
inline constexpr std::size_t kBlockHeaderSize = 32;
inline constexpr std::uint32_t kBlockMagic = 0x42535A51; // "QZSB"
inline constexpr std::size_t kBhMagic = 0; // u32
inline constexpr std::size_t kBhTrack = 4; // u32
inline constexpr std::size_t kBhTime = 8; // i64
inline constexpr std::size_t kBhLength = 16; // u32 payload bytes
inline constexpr std::size_t kBhCrc = 20; // u32 payload CRC
inline constexpr std::size_t kBhSequence = 24; // u32 the sample's number within its track
inline constexpr std::size_t kBhHeaderCrc = 28; // u32 over bytes 0..27
inline constexpr std::size_t kBlockAlign = 8;

inline constexpr std::uint32_t kMaxDataFiles = 999;

// The fields of a sample's GOV header (the record format of the samples) that the index carries.
inline constexpr std::size_t kGovLength = 124;
inline constexpr std::uint32_t kGovMagicWord = 0x09450945;
inline constexpr std::size_t kGovZero = 0; // u32, 0
inline constexpr std::size_t kGovMagic = 4; // u32
inline constexpr std::size_t kGovHeaderLength = 8; // u16, 124
inline constexpr std::size_t kGovSegment = 52; // u8
inline constexpr std::size_t kGovFlags = 101; // u32
inline constexpr std::size_t kGovLastFrameStamp = 105; // u64
inline constexpr std::size_t kGovFrameRate = 114; // u8
inline constexpr std::size_t kGovVideoStandard = 118; // u8

constexpr std::uint64_t Padded(std::uint64_t n, std::uint64_t align)
{
    return (n + align - 1) / align * align;
}
constexpr std::uint64_t BlockSize(std::uint64_t payload)
{
    return Padded(kBlockHeaderSize + payload, kBlockAlign);
}

// ---- Little-endian access (memcpy, so any alignment is fine)

inline std::uint16_t Get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t Get64(const std::uint8_t* p)
{
    return Get32(p) | (std::uint64_t{Get32(p + 4)} << 32);
}
inline void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put64(std::uint8_t* p, std::uint64_t v)
{
    Put32(p, static_cast<std::uint32_t>(v));
    Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// CRC-32 (the zlib polynomial).
std::uint32_t Crc32(const void* data, std::size_t length, std::uint32_t crc = 0);
inline std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    return Crc32(bytes.data(), bytes.size());
}

} // namespace TNX::Qzt
