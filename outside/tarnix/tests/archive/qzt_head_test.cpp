// Head reads: the first bytes of each sample without its payload, on the positions the whole
// moves use, and what they check.
#include <gtest/gtest.h>

#include <string>

#include "archive/qzt_format.h"
#include "qzt_fixture.h"
#include "tarnix/results.h"

using namespace qzttest;
using TNX::hrCorruptedData;
using TNX::Qzt::Reader;
using TNX::Qzt::Sample;

namespace {

constexpr std::uint32_t kHead = 124;
constexpr std::size_t kLength = 64 << 10;

class QztHead : public ::testing::Test {
protected:
    QString Path() const { return m_dir.filePath(QStringLiteral("set.qzt")); }
    // Two tracks of 20 samples of 64 KiB, one second apart.
    void Write()
    {
        SetPlan p;
        p.tracks = {{3, Times(10'000'000, 10'000'000, 20), kLength}, {4, Times(15'000'000, 10'000'000, 20), kLength}};
        WriteSet(Path(), p);
    }
    QTemporaryDir m_dir;
};

Bytes HeadOf(std::uint32_t track, std::int64_t time, std::size_t bytes)
{
    Bytes b = PayloadFor(track, time, kLength);
    b.resize(std::min(bytes, b.size()));
    return b;
}

TEST_F(QztHead, HeadMovesGiveTheFirstBytesOnTheSamePositionsAsWholeMoves)
{
    Write();
    Reader r;
    ASSERT_EQ(r.Open(Path()), S_OK);
    Sample s;
    ASSERT_EQ(r.SampleHeadAt(3, 55'000'000, kHead, &s), S_OK);
    EXPECT_EQ(s.track, 3u);
    EXPECT_EQ(s.time, 50'000'000);
    EXPECT_TRUE(s.payload == HeadOf(3, 50'000'000, kHead));
    // The whole record of that position, and the position still there.
    ASSERT_EQ(r.CurrentSample(3, &s), S_OK);
    EXPECT_TRUE(s.payload == PayloadFor(3, 50'000'000, kLength));
    ASSERT_EQ(r.NextSample(3, &s), S_OK);
    EXPECT_EQ(s.time, 60'000'000);
    // Head and whole moves share the position both ways.
    ASSERT_EQ(r.NextSampleHead(3, kHead, &s), S_OK);
    EXPECT_EQ(s.time, 70'000'000);
    ASSERT_EQ(r.PreviousSample(3, &s), S_OK);
    EXPECT_EQ(s.time, 60'000'000);
    ASSERT_EQ(r.PreviousSampleHead(3, kHead, &s), S_OK);
    EXPECT_EQ(s.time, 50'000'000);
    EXPECT_TRUE(s.payload == HeadOf(3, 50'000'000, kHead));
    // A head longer than the record is the record.
    ASSERT_EQ(r.SampleHeadAt(4, 0, kLength + 1000, &s), S_OK);
    EXPECT_TRUE(s.payload == PayloadFor(4, 15'000'000, kLength));
    // Ends and errors as the whole moves give them.
    ASSERT_EQ(r.SampleHeadAt(4, INT64_MAX, kHead, &s), S_OK);
    EXPECT_EQ(r.NextSampleHead(4, kHead, &s), TNX::Qzt::kEndOfTrack);
    EXPECT_EQ(r.NextSampleHead(99, kHead, &s), E_INVALIDARG);
    Reader fresh;
    ASSERT_EQ(fresh.Open(Path()), S_OK);
    EXPECT_EQ(fresh.CurrentSample(3, &s), TNX::Qzt::kEndOfTrack);
}

TEST_F(QztHead, AWalkOfHeadsReadsNoPayloads)
{
    Write();
    Reader r;
    ASSERT_EQ(r.Open(Path()), S_OK);
    const long long before = BytesRead();
    ASSERT_GE(before, 0) << "no read counter";
    Sample s;
    int heads = 0;
    for (std::uint32_t track : {3u, 4u})
        while (r.NextSampleHead(track, kHead, &s) == S_OK)
            ++heads;
    const long long headBytes = BytesRead() - before;
    EXPECT_EQ(heads, 40);
    // Each record's block header and head (and the counter's own file), nothing of the 2.5 MiB
    // of payloads beyond them.
    const long long heads40 = 40 * static_cast<long long>(TNX::Qzt::kBlockHeaderSize + kHead);
    EXPECT_GE(headBytes, heads40);
    EXPECT_LT(headBytes, heads40 + 4096);
}

struct HeadDamage {
    const char* name;
    std::uint64_t where; // from the start of the block of the track's fifth sample
    std::uint32_t head; // bytes asked for
    HRESULT headResult; // of the head read
};

class QztHeadDamage : public QztHead, public ::testing::WithParamInterface<HeadDamage> {};

TEST_P(QztHeadDamage, HeadsCheckTheBlockHeaderAndTheWholeCheckStillFindsTheRest)
{
    const HeadDamage& c = GetParam();
    Write();
    TNX::Qzt::Entry e;
    {
        Reader r;
        ASSERT_EQ(r.Open(Path()), S_OK);
        e = r.Set()->EntryAt(r.Set()->TrackPosition(3), 4);
    }
    FlipByte(TNX::Qzt::DataFileName(Path(), e.file), e.offset + c.where);
    Reader r;
    ASSERT_EQ(r.Open(Path()), S_OK);
    Sample s;
    EXPECT_EQ(r.SampleHeadAt(3, e.time, c.head, &s), c.headResult);
    if (c.headResult == S_OK) {
        EXPECT_TRUE(s.payload == HeadOf(3, e.time, c.head));
    }
    // Whatever the head read says, the whole record does not verify.
    EXPECT_EQ(r.SampleAt(3, e.time, &s), hrCorruptedData);
    bool intact = true;
    ASSERT_EQ(r.Check(&intact), S_OK);
    EXPECT_FALSE(intact);
}

INSTANTIATE_TEST_SUITE_P(Table, QztHeadDamage,
                         ::testing::Values(
                             // Bytes past the head: the head reads; only the whole read and the check see them.
                             HeadDamage{"PayloadTail", TNX::Qzt::kBlockHeaderSize + kLength - 1, kHead, S_OK},
                             // The container's own block header fails for a head as for the whole.
                             HeadDamage{"BlockHeaderTime", TNX::Qzt::kBhTime, kHead, hrCorruptedData},
                             HeadDamage{"BlockHeaderCrc", TNX::Qzt::kBhHeaderCrc, kHead, hrCorruptedData},
                             // A head that is the whole record is checked as the whole record.
                             HeadDamage{"WholeAsHead", TNX::Qzt::kBlockHeaderSize + 10,
                                        static_cast<std::uint32_t>(kLength), hrCorruptedData}),
                         [](const ::testing::TestParamInfo<HeadDamage>& c) { return std::string(c.param.name); });

} // namespace
