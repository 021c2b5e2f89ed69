/*
 * Checks the digest that protects records at three levels: the running MD5 context, the split of a
 * payload into ranges, and the digest of a whole unit. Expected values come from a separate
 * one-call MD5 over bytes put together by hand, so the streaming code is not measured against
 * itself. A context must go through Start, Add and Finish in that order, and it may be used again
 * after a new Start; several tests share one context across cases, which would expose state left
 * behind. Unit tests build raw bytes with the fixture and pass header and payload lengths
 * separately.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "records/digest.h"
#include "records_fixture.h"

using namespace Quendar;
using RecordFixture::Bytes;

namespace {
// MD5 of the pre-seed followed by `data`, in one call of the library: the reference.
Digest ReferenceDigest(const Bytes& data)
{
    // With empty data this leaves the pre-seed alone, so the reference is defined for that case
    // too.
    Bytes all(Format::kDigestPreSeed.begin(), Format::kDigestPreSeed.end());
    all.insert(all.end(), data.begin(), data.end());
    Digest d{};
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(all.data(), all.size(), d.data(), &n, EVP_md5(), nullptr), 1);
    return d;
}

// Feeds the data in two parts cut at `split`. A split of 0 makes the first Add empty, and one at
// or past the end makes it the only Add. For example, 1000 bytes split at 1 go in as 1 and 999.
Digest DigestOf(CRecordDigest& ctx, const Bytes& data, std::size_t split)
{
    Digest d{};
    EXPECT_TRUE(ctx.Start());
    ctx.Add(data.data(), std::min(split, data.size()));
    if (split < data.size())
        ctx.Add(data.data() + split, data.size() - split);
    EXPECT_TRUE(ctx.Finish(d.data()));
    return d;
}
} // namespace

TEST(RecordDigest, IsMd5OfThePreSeedFollowedByTheData)
{
    struct Case {
        std::size_t length;
        std::size_t split;
    };
    const Case cases[] = {{0, 0}, {3, 3}, {55, 20}, {64, 64}, {1000, 1}, {100000, 4096}};
    CRecordDigest ctx;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes data = RecordFixture::Filled(c.length, 7);
        EXPECT_EQ(DigestOf(ctx, data, c.split), ReferenceDigest(data));
    }
}

TEST(RecordDigest, OfNoDataIsNotTheMd5OfTheEmptyString)
{
    CRecordDigest ctx;
    const Digest none = DigestOf(ctx, {}, 0);
    const Digest emptyMd5 = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                             0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    // This would fail if Start did not take in the pre-seed when no data follows.
    EXPECT_NE(none, emptyMd5);
    EXPECT_EQ(none, ReferenceDigest({}));
}

TEST(RecordDigest, FinishClearsTheContext)
{
    CRecordDigest ctx;
    const Bytes data = RecordFixture::Filled(100, 1);
    const Digest first = DigestOf(ctx, data, 50);
    // Without a new Start nothing is absorbed and Finish reports the misuse.
    ctx.Add(data.data(), data.size());
    Digest out{};
    // Filled beforehand so that the zeros expected below can only have been written by Finish.
    out.fill(0xEE);
    EXPECT_FALSE(ctx.Finish(out.data()));
    EXPECT_EQ(out, Digest{});
    // A new Start begins afresh.
    EXPECT_EQ(DigestOf(ctx, data, 0), first);
}

TEST(RecordDigest, ComparesEveryByte)
{
    Digest a = ReferenceDigest(RecordFixture::Filled(10, 3));
    EXPECT_TRUE(DigestsEqual(a.data(), a.data()));
    // The first byte, one in the middle and the last of the 16.
    for (std::size_t i : {0u, 7u, 15u}) {
        Digest b = a;
        b[i] ^= 0x01;
        EXPECT_FALSE(DigestsEqual(a.data(), b.data())) << i;
    }
}

TEST(RecordDigest, CoveredRangesTileThePayloadOnPieceBoundaries)
{
    const std::uint64_t piece = Format::kPieceLength;
    struct Case {
        std::uint64_t length;
        std::uint64_t base;
    };
    // Base is where the payload starts in the unit stream. With length piece - 35 and base 36 the
    // one split allowed is at payload offset piece - 36, leaving a single byte after it; with
    // length piece - 36 the payload ends right on the boundary and may not be split.
    const Case cases[] = {
        {0, 36},
        {1, 36},
        {piece - 1, 0},
        {piece, 0},
        {piece + 1, 0},
        {piece, 36},
        {piece - 36, 36},
        {piece - 35, 36},
        {3 * piece + 17, 4095},
        {2 * piece, piece + 36},
        {5 * piece, 1 << 20},
        {100, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " base " << c.base);
        std::uint64_t next = 0;
        std::size_t ranges = 0;
        ForEachCoveredRange(c.length, c.base, [&](std::uint64_t begin, std::uint64_t end) {
            // Starting at 0, beginning each range where the last one ended and finishing at the
            // length together rule out gaps and overlaps.
            EXPECT_EQ(begin, next);
            EXPECT_LT(begin, end);
            EXPECT_LE(end - begin, piece);
            // Every split falls on a piece boundary of the unit stream.
            if (begin > 0) {
                EXPECT_EQ((c.base + begin) % piece, 0u);
            }
            next = end;
            ++ranges;
        });
        EXPECT_EQ(next, c.length);
        if (c.length == 0) {
            EXPECT_EQ(ranges, 0u);
        }
    }
}

TEST(RecordDigest, UnitDigestSkipsItsOwnFieldAndCoversTheRest)
{
    const Bytes payload = RecordFixture::Filled(3 * Format::kPieceLength + 5, 9);
    Bytes unit = RecordFixture::Unit(1, 0x1234, payload, 40, 0x02, 7);
    CRecordDigest ctx;
    Digest base{};
    ASSERT_TRUE(ComputeUnitDigest(ctx, unit.data(), 40, payload.size(), false, 0, base.data()));

    // The digest field itself is not covered.
    Bytes withDigest = unit;
    // Bytes 10 to 25 are the unit's 16-byte digest field, which cannot cover itself.
    for (int i = 10; i < 26; ++i)
        withDigest[i] = 0xAB;
    Digest same{};
    ASSERT_TRUE(ComputeUnitDigest(ctx, withDigest.data(), 40, payload.size(), false, 0, same.data()));
    EXPECT_EQ(same, base);

    // Every other byte is: header bytes 0-9 and 26-39, and the payload.
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (i >= 10 && i < 26)
            continue;
        Bytes changed = unit;
        changed[i] ^= 0x40;
        Digest d{};
        // The call must succeed even when the flip lands in the unit's own length fields, as both
        // lengths are passed in.
        ASSERT_TRUE(ComputeUnitDigest(ctx, changed.data(), 40, payload.size(), false, 0, d.data()));
        ASSERT_NE(d, base) << "byte " << i;
    }
}

TEST(RecordDigest, TextUnitMixesInTheTextConstant)
{
    const Bytes payload = RecordFixture::Filled(50, 2);
    const Bytes unit = RecordFixture::Unit(4, 1, payload);
    CRecordDigest ctx;
    Digest text{};
    ASSERT_TRUE(ComputeUnitDigest(ctx, unit.data(), 36, payload.size(), true, 0, text.data()));

    // The order matters to MD5: header bytes 0-9, header bytes 26-35, the text constant, then the
    // payload.
    Bytes covered(unit.begin(), unit.begin() + 10);
    covered.insert(covered.end(), unit.begin() + 26, unit.begin() + 36);
    covered.insert(covered.end(), Format::kTextDigestConstant.begin(), Format::kTextDigestConstant.end());
    covered.insert(covered.end(), payload.begin(), payload.end());
    EXPECT_EQ(text, ReferenceDigest(covered));

    Digest media{};
    // Same bytes, type 4 included, with only the flag changed: the caller's flag decides whether
    // the constant goes in, not the type byte.
    ASSERT_TRUE(ComputeUnitDigest(ctx, unit.data(), 36, payload.size(), false, 0, media.data()));
    EXPECT_NE(media, text);
}

TEST(RecordDigest, UnitDigestDoesNotDependOnTheStreamPosition)
{
    // Media items check a unit without knowing its position; full coverage makes that exact.
    const Bytes payload = RecordFixture::Filled(2 * Format::kPieceLength + 333, 4);
    const Bytes unit = RecordFixture::Unit(1, 99, payload);
    CRecordDigest ctx;
    Digest at0{};
    ASSERT_TRUE(ComputeUnitDigest(ctx, unit.data(), 36, payload.size(), false, 0, at0.data()));
    // Moving the unit shifts where its payload is cut into ranges, but the same bytes go in in the
    // same order, and MD5 does not depend on how its input is split.
    for (std::uint64_t position : {1ull, 35ull, 4059ull, 4096ull, 123457ull}) {
        Digest d{};
        ASSERT_TRUE(ComputeUnitDigest(ctx, unit.data(), 36, payload.size(), false, position, d.data()));
        EXPECT_EQ(d, at0) << position;
    }
}

TEST(RecordDigest, RefusesAHeaderShorterThanTheFixedPart)
{
    const Bytes unit = RecordFixture::Unit(1, 0, {1, 2, 3});
    CRecordDigest ctx;
    Digest d{};
    d.fill(0x11);
    // The buffer holds a full 36-byte header, so it is the stated length of 35 that is refused.
    // The output is cleared on failure, and no earlier digest is left in it.
    EXPECT_FALSE(ComputeUnitDigest(ctx, unit.data(), 35, 3, false, 0, d.data()));
    EXPECT_EQ(d, Digest{});
}
