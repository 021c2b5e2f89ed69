// Record digests: MD5 started with the system's pre-seed, and what a unit's and a GOV's digest
// cover.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "records/format.h"

struct evp_md_ctx_st;

namespace Quendar {

using Digest = std::array<std::uint8_t, 16>;

// One MD5 context; Start absorbs the pre-seed, so every digest is MD5(pre-seed || data).
// A context is used by one thread at a time. Any failure of the underlying library makes
// Finish report false; a failed digest never compares equal to a stored one by accident
// because callers treat false as "not genuine".
class CRecordDigest {
public:
    CRecordDigest();
    ~CRecordDigest();
    CRecordDigest(const CRecordDigest&) = delete;
    CRecordDigest& operator=(const CRecordDigest&) = delete;

    bool Start();
    void Add(const void* bytes, std::size_t length);
    // Writes the 16 digest bytes and clears the context; false when any step failed.
    bool Finish(std::uint8_t out[16]);

private:
    evp_md_ctx_st* m_ctx = nullptr;
    bool m_ok = false;
};

// Genuine means byte for byte equal.
bool DigestsEqual(const std::uint8_t* computed, const std::uint8_t* stored);

// The ranges [begin, end) of a non-text payload that its digest covers, in order: the head up
// to the first piece boundary of the unit stream, the pieces at the stride, and the tail.
// `alignBase` is the unit's header length plus the position of its payload in the GOV's unit
// stream. With the format's constants the ranges tile the payload.
template <class Fn> void ForEachCoveredRange(std::uint64_t payloadLength, std::uint64_t alignBase, Fn&& fn)
{
    constexpr std::uint64_t piece = Format::kPieceLength;
    constexpr std::uint64_t stride = Format::kPieceStride;
    const std::uint64_t first = (piece - alignBase % piece) % piece;
    if (payloadLength < first + piece) {
        // No whole piece fits: the payload is all head (and tail).
        if (payloadLength > 0)
            fn(std::uint64_t{0}, payloadLength);
        return;
    }
    if (first > 0)
        fn(std::uint64_t{0}, first);
    std::uint64_t start = first;
    for (; start + piece <= payloadLength; start += stride)
        fn(start, start + piece);
    const std::uint64_t tail = start - stride + piece;
    if (tail < payloadLength)
        fn(tail, payloadLength);
}

// The digest of one unit. `unit` points at the unit header of `headerLength` bytes (at least
// 36), followed by the payload of `payloadLength` bytes. Text units mix in the text constant
// and cover the whole payload; others follow ForEachCoveredRange.
bool ComputeUnitDigest(CRecordDigest& ctx, const std::uint8_t* unit, std::uint32_t headerLength,
                       std::uint64_t payloadLength, bool isText, std::uint64_t streamPosition, std::uint8_t out[16]);

// Starts the GOV digest: the header bytes before the stored digest and those after it up to
// `headerLength`. The caller then adds every unit digest in unit order and finishes.
bool StartGovDigest(CRecordDigest& ctx, const std::uint8_t* govHeader, std::uint32_t headerLength);

} // namespace Quendar
