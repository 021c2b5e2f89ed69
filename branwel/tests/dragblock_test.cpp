// The drag block: written and read back, and blocks from outside refused before use.
#include <gtest/gtest.h>

#include <QtEndian>

#include "branwel/dragblock.h"

namespace branwel {
namespace {

// The fields of the first record all differ, so a value read from the wrong place shows up; the
// second record adds an empty string.
CDragDataObjectImpl Sample()
{
    CDragDataObjectImpl b;
    b.processId = 4242;
    b.sourceWindow = 7;
    b.sourceItem = 99;
    b.Append({{QStringLiteral("tag"), QStringLiteral("Gate"), QStringLiteral("dev-1")}, 2, 1, 8});
    b.Append({{QString(), QStringLiteral("clip"), QStringLiteral("/x/clip.qzt")}, 0, 0, 9});
    return b;
}

TEST(BranwelDragBlock, RoundTripWithTheFixedLayout)
{
    const QByteArray bytes = Sample().Serialize();
    // The header takes 28 bytes and keeps the first record's offset at 0 and the record count at
    // 8. A record takes 1548: three strings of 256 UTF-16 units, 512 bytes each, then three 32-bit
    // values, the last of them at 1544.
    ASSERT_EQ(bytes.size(), 28 + 2 * 1548);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData()), 28u);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 8), 2u);
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 28 + 512), u'G');
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 28 + 1544), 8u);
    const auto parsed = CDragDataObjectImpl::Parse(bytes);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->Records().size(), 2u);
    EXPECT_EQ(parsed->Records()[0].strings[2], "dev-1");
    EXPECT_EQ(parsed->Records()[0].value1, 2);
    EXPECT_EQ(parsed->Records()[1].strings[2], "/x/clip.qzt");
    EXPECT_EQ(parsed->SourceItemFor(4242, 7), 99u);
}

TEST(BranwelDragBlock, ForeignSourceItemsNameNothing)
{
    const auto parsed = CDragDataObjectImpl::Parse(Sample().Serialize());
    ASSERT_TRUE(parsed);
    // Each of the two lines changes one source value and keeps the other. The item 99 is given
    // only when both match; otherwise the answer is 0.
    EXPECT_EQ(parsed->SourceItemFor(4243, 7), 0u) << "another process";
    EXPECT_EQ(parsed->SourceItemFor(4242, 8), 0u) << "another tree";
}

struct BadCase {
    const char* name;
    int size; // bytes kept (-1: all)
    int field; // header offset to overwrite (-1: none)
    quint32 value;
};

class BranwelBadBlock : public ::testing::TestWithParam<BadCase> {};

TEST_P(BranwelBadBlock, IsRefused)
{
    const BadCase& c = GetParam();
    QByteArray bytes = Sample().Serialize();
    // The field is written while the block still has its full length; the cut comes after.
    if (c.field >= 0)
        qToLittleEndian(c.value, bytes.data() + c.field);
    if (c.size >= 0)
        bytes.truncate(c.size);
    EXPECT_FALSE(CDragDataObjectImpl::Parse(bytes));
}

// The full block has 3124 bytes. Offset 30 plus two records would end at 3126, and three records
// would need 4672. The two large values wrap in 32-bit arithmetic: 0x40000000 * 1548 becomes 0 and
// 0xFFFFFFF0 + 3096 becomes 3080, so the bounds check must not rely on such sums.
INSTANTIATE_TEST_SUITE_P(
    Cases, BranwelBadBlock,
    ::testing::Values(BadCase{"shorterThanAHeader", 27, -1, 0}, BadCase{"recordCutShort", 28 + 2 * 1548 - 1, -1, 0},
                      BadCase{"firstOffsetInsideTheHeader", -1, 0, 8}, BadCase{"firstOffsetPastTheRecords", -1, 0, 30},
                      BadCase{"countBeyondTheBlock", -1, 8, 3}, BadCase{"countBeyondACapacity", -1, 8, 0x40000000u},
                      BadCase{"hugeOffset", -1, 0, 0xFFFFFFF0u}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BranwelDragBlock, UnterminatedStringsStopAtTheirRoom)
{
    QByteArray bytes = Sample().Serialize();
    // Fill the first string's 256 units with 'x', no terminator.
    for (int u = 0; u < 256; ++u)
        qToLittleEndian<quint16>(u'x', bytes.data() + 28 + 2 * u);
    const auto parsed = CDragDataObjectImpl::Parse(bytes);
    ASSERT_TRUE(parsed);
    // The last of the 256 units is kept for the terminator, so 255 come back. The next string
    // starts at 28 + 512, just behind the overwritten bytes.
    EXPECT_EQ(parsed->Records()[0].strings[0], QString(255, u'x'));
    EXPECT_EQ(parsed->Records()[0].strings[1], "Gate") << "the next string is its own";
}

TEST(BranwelDragBlock, AFullBlockStopsAddingAndStillParses)
{
    CDragDataObjectImpl b;
    for (std::size_t i = 0; i < CDragDataObjectImpl::kCapacity; ++i)
        ASSERT_TRUE(b.Append({{}, static_cast<int>(i), 0, 11}));
    EXPECT_FALSE(b.Append({{}, 0, 0, 11}));
    EXPECT_EQ(b.Records().size(), CDragDataObjectImpl::kCapacity);
    const auto parsed = CDragDataObjectImpl::Parse(b.Serialize());
    ASSERT_TRUE(parsed);
    // The refused record carried 0, so 511 here shows that the last accepted record is still the
    // last one.
    EXPECT_EQ(parsed->Records().back().value1, 511);
}

} // namespace
} // namespace branwel
