// The drag block: what the player writes reads back, the tree control's longer header is read
// from its own size, and malformed or foreign blocks are refused for the reason they fail first.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>

#include "player/cameodrag.h"

namespace {

// Lowest byte first whatever the machine's order, so 28 becomes 1C 00 00 00. The four bytes must
// lie inside the array.
void Put32(QByteArray& b, qsizetype at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes no terminator; it relies on the block being filled with zeros and on the text being
// shorter than its field.
void PutText(QByteArray& b, qsizetype at, const QString& text)
{
    std::memcpy(b.data() + at, text.utf16(), static_cast<std::size_t>(text.size()) * 2);
}

// A block as the tree control writes it: 28-byte header, items of this process.
QByteArray TreeBlock(std::uint32_t process, std::uint32_t count)
{
    // An item is 1548 bytes: three text fields of 512 bytes at 0, 512 and 1024, then three 32-bit
    // numbers at 1536, 1540 and 1544. Two items make a block of 28 + 3096 = 3124 bytes.
    QByteArray b(28 + qsizetype(count) * 1548, '\0');
    Put32(b, 0, 28);
    Put32(b, 4, process);
    Put32(b, 8, count);
    Put32(b, 12, 28);
    Put32(b, 16, 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        const qsizetype at = 28 + qsizetype(i) * 1548;
        PutText(b, at, QStringLiteral("view %1").arg(i));
        // Text 3, the last of the three fields; text 2 between them stays empty.
        PutText(b, at + 1024, QStringLiteral("tcp://10.0.0.%1").arg(i));
        // Differs from item to item, so reading an item from the wrong place shows: item 1 has to
        // give 8.
        Put32(b, at + 1536, 7 + i);
        Put32(b, at + 1540, 2);
        Put32(b, at + 1544, 2);
    }
    return b;
}

TEST(CameoDragBlock, WhatThePlayerWritesReadsBackByteForByte)
{
    CCameoDragData data;
    ASSERT_TRUE(data.AddItem(QStringLiteral("tcp://10.0.0.5"), 3, 1, kDragCamera));
    ASSERT_TRUE(data.AddItem(QStringLiteral("/exports/a.qzt"), 2, 0, kDragTrack));
    const QByteArray block = data.GetData();
    // The player's own header is 20 bytes, 8 shorter than the tree control's.
    ASSERT_EQ(block.size(), 20 + 2 * 1548);
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    EXPECT_EQ(block.mid(0, 4), QByteArray("\x14\0\0\0", 4)) << "header size";
    EXPECT_EQ(block.mid(8, 4), QByteArray("\x02\0\0\0", 4)) << "count";
    EXPECT_EQ(block.mid(12, 4), QByteArray("\x14\0\0\0", 4)) << "first item";
    EXPECT_EQ(block.mid(16, 4), QByteArray(4, '\0'));
    EXPECT_EQ(block.mid(20 + 1024, 4), QByteArray("t\0c\0", 4)) << "text 3 in UTF-16LE";

    const auto back = CCameoDragData::SetData(block, CurrentDragProcessId());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Items().size(), 2u);
    const CameoDragItem& first = back->Items()[0];
    EXPECT_TRUE(first.text1.isEmpty());
    EXPECT_TRUE(first.text2.isEmpty());
    EXPECT_EQ(first.text3, QStringLiteral("tcp://10.0.0.5"));
    EXPECT_EQ(first.a, 3);
    EXPECT_EQ(first.b, 1);
    EXPECT_EQ(first.kind, kDragCamera);
    EXPECT_EQ(back->Items()[1].text3, QStringLiteral("/exports/a.qzt"));
    EXPECT_EQ(back->Items()[1].kind, kDragTrack);
    // Writing the block that was read must give the same bytes, unused space in the text fields
    // included.
    EXPECT_EQ(back->GetData(), block);
}

TEST(CameoDragBlock, TheTreeControlsBlockIsReadFromItsOwnHeaderSize)
{
    const auto data = CCameoDragData::SetData(TreeBlock(CurrentDragProcessId(), 2), CurrentDragProcessId());
    ASSERT_TRUE(data);
    // The size comes from the block's first field. Taking the player's 20 instead would start
    // every item 8 bytes early.
    EXPECT_EQ(data->HeaderSize(), 28u);
    ASSERT_EQ(data->Items().size(), 2u);
    EXPECT_EQ(data->Items()[1].text1, QStringLiteral("view 1"));
    EXPECT_EQ(data->Items()[1].text3, QStringLiteral("tcp://10.0.0.1"));
    EXPECT_EQ(data->Items()[1].a, 8);
}

TEST(CameoDragBlock, ALongTextIsCutAndAFullObjectTakesNoMore)
{
    CCameoDragData data;
    ASSERT_TRUE(data.AddItem(QString(300, u'x'), 1, 0, kDragCamera));
    const auto back = CCameoDragData::SetData(data.GetData(), CurrentDragProcessId());
    ASSERT_TRUE(back);
    // A field holds 256 UTF-16 units, one of them for the terminator, so 300 characters are cut to
    // 255.
    EXPECT_EQ(back->Items()[0].text3.size(), 255);
    // Counts from 1 because the long text already takes the first place.
    for (std::uint32_t i = 1; i < CCameoDragData::kCapacity; ++i)
        ASSERT_TRUE(data.AddItem(QStringLiteral("d"), 1, 0, kDragCamera));
    EXPECT_FALSE(data.AddItem(QStringLiteral("d"), 1, 0, kDragCamera));
    EXPECT_EQ(data.Items().size(), CCameoDragData::kCapacity);
}

// The block is a function so that it is built, with the process id of the moment, when the test
// runs.
struct Malformed {
    const char* name;
    std::function<QByteArray()> block;
    CameoDragRefusal why;
};

// Starts from a valid block of one item, 1576 bytes, so that the refusal comes from the damage
// alone.
QByteArray Damaged(const std::function<void(QByteArray&)>& damage)
{
    QByteArray b = TreeBlock(CurrentDragProcessId(), 1);
    damage(b);
    return b;
}

// The rows also fix the order of the checks. 513 items would overrun the block too, yet are
// refused for their number. A count of 2 needs 3124 bytes of the 1576 there are, and a header of
// 40 needs 1588. The header size 0xFFFFFFF0 plus one item would wrap in 32 bits to 1532 and seem
// to fit, so it has to be refused as a header size.
const Malformed kMalformed[] = {
    {"empty", [] { return QByteArray(); }, CameoDragRefusal::kOtherProcess},
    {"other process", [] { return TreeBlock(CurrentDragProcessId() + 1, 1); }, CameoDragRefusal::kOtherProcess},
    // The process is checked first: a foreign block with a broken header still counts as foreign.
    {"other process, broken",
     [] {
         QByteArray b = TreeBlock(CurrentDragProcessId() + 1, 1);
         Put32(b, 8, 100000);
         return b;
     },
     CameoDragRefusal::kOtherProcess},
    {"cut inside the header", [] { return TreeBlock(CurrentDragProcessId(), 0).left(12); },
     CameoDragRefusal::kHeaderSize},
    {"header size below 20", [] { return Damaged([](QByteArray& b) { Put32(b, 0, 16); }); },
     CameoDragRefusal::kHeaderSize},
    {"header size past the block", [] { return Damaged([](QByteArray& b) { Put32(b, 0, 0xFFFFFFF0u); }); },
     CameoDragRefusal::kHeaderSize},
    {"more items than an object holds", [] { return Damaged([](QByteArray& b) { Put32(b, 8, 513); }); },
     CameoDragRefusal::kTooManyItems},
    {"count past the block", [] { return Damaged([](QByteArray& b) { Put32(b, 8, 2); }); },
     CameoDragRefusal::kBlockSize},
    {"last item cut short", [] { return TreeBlock(CurrentDragProcessId(), 1).chopped(1); },
     CameoDragRefusal::kBlockSize},
    {"items shifted past the end", [] { return Damaged([](QByteArray& b) { Put32(b, 0, 40); }); },
     CameoDragRefusal::kBlockSize},
    {"text 3 without its terminator",
     [] { return Damaged([](QByteArray& b) { std::memset(b.data() + 28 + 1024, 'a', 512); }); },
     CameoDragRefusal::kTextNotTerminated},
    {"text 1 without its terminator",
     [] { return Damaged([](QByteArray& b) { std::memset(b.data() + 28, 0x41, 512); }); },
     CameoDragRefusal::kTextNotTerminated},
};

class CameoDragRefused : public ::testing::TestWithParam<Malformed> {};

TEST_P(CameoDragRefused, ForTheReasonItFailsFirst)
{
    // Starts at kNone, which no row expects, so a refusal that gives no reason fails the test.
    CameoDragRefusal why = CameoDragRefusal::kNone;
    EXPECT_FALSE(CCameoDragData::SetData(GetParam().block(), CurrentDragProcessId(), &why));
    EXPECT_EQ(why, GetParam().why);
}

// GoogleTest takes only letters, digits and underscores in these names and needs them unique, so
// two rows must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Blocks, CameoDragRefused, ::testing::ValuesIn(kMalformed), [](const auto& test) {
    std::string name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // have.
    for (const char* c = test.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

} // namespace
