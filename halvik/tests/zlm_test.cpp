/*
 * Checks how ZLM metadata is read back. For the tag parser, units are written by the real encoder
 * into RTP packets, packed into length-prefixed records, cut into linked memory blocks and parsed;
 * the entries, one per id, are compared field by field. The record tests damage lengths and
 * packets after the encoding. The last part leaves out the records and gives packets straight to
 * C_ZLMLayerDecoder_RTP. Order matters within an item: a time reference, then an announcement,
 * then the chunks of its id.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "halvik/zlm/decoder.h"
#include "halvik/zlm/tagparser.h"
#include "vca/layerencoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Packets as vca/'s RTP encoder sends them.
struct Sink : vca::C_ViProcOstream {
    // One copied entry for each Write, so the packets do not depend on the buffer the encoder
    // passes in.
    std::vector<Bytes> packets;
    void Write(const std::uint8_t* p, std::uint32_t n) override { packets.emplace_back(p, p + n); }
};

// One frame of metadata written by the real encoder; `write` adds the units.
class Writer {
public:
    // The encoder is given the addresses of m_work's buffer and of m_sink, so a Writer has to stay
    // where it was built while it is in use.
    Writer() : m_rtp(vca::C_ZLMBitStream(m_work.data(), static_cast<std::uint32_t>(m_work.size())))
    {
        m_rtp.SetPacketSink(&m_sink);
    }
    // Starts the frame; units go to the returned encoder before end() is called. The timestamp is
    // what the parser later reports as frameClock.
    vca::C_ZLMLayerEncoder_RTP& frame(std::uint32_t timestamp)
    {
        m_rtp.BeginFrame(timestamp, 0);
        return m_rtp;
    }
    std::vector<Bytes> end()
    {
        EXPECT_TRUE(m_rtp.EndFrame());
        // A member is not moved by a plain return, so the move is spelled out. It empties the
        // sink, and each test uses a Writer for one frame.
        return std::move(m_sink.packets);
    }

private:
    // Members are initialised in the order of declaration, so m_work has to stand before m_rtp,
    // whose bit stream is built over its buffer.
    std::vector<std::uint8_t> m_work = std::vector<std::uint8_t>(64 * 1024);
    Sink m_sink;
    vca::C_ZLMLayerEncoder_RTP m_rtp;
};

// Builds an announcement of 32 + 16 + 3 + 5 + 8 + 16 + 16 = 96 bits, which fills the 12 bytes
// exactly. finished is the middle one of the three bits after the id.
Bytes Tag50(std::uint32_t clock, std::uint16_t id, bool finished)
{
    Bytes b(12);
    vca::C_ZLMBitStream s(b.data(), static_cast<std::uint32_t>(b.size()));
    EXPECT_TRUE(s.WriteU32(clock) && s.WriteU16(id) && s.WriteBits(finished ? 0b010 : 0, 3) && s.WriteBits(0, 5) &&
                s.WriteU8(9) && s.WriteU16('A') && s.WriteU16('B'));
    return b;
}

// Builds a chunk: 16 bits of id, the flag, 7 zero bits and a 16-bit length make 5 bytes, and the
// data follows. length is passed apart from data so that a test can state one that does not match.
Bytes Tag67(std::uint16_t id, const Bytes& data, std::uint16_t length, bool flag = false)
{
    Bytes b(5 + data.size());
    vca::C_ZLMBitStream s(b.data(), static_cast<std::uint32_t>(b.size()));
    EXPECT_TRUE(s.WriteU16(id) && s.WriteBits(flag, 1) && s.WriteBits(0, 7) && s.WriteU16(length) &&
                s.WriteBytes(data.data(), static_cast<std::uint32_t>(data.size())));
    return b;
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// clock is the event's own time on the RTP clock. It becomes an absolute time only through a
// reference written with WriteTag7 earlier.
void Announce(vca::C_ZLMLayerEncoder_RTP& e, std::uint32_t clock, std::uint16_t id, bool finished = false)
{
    const Bytes a = Tag50(clock, id, finished);
    EXPECT_TRUE(e.WriteUnit(vca::ZLM_Tag50, a.data(), static_cast<std::uint32_t>(a.size())));
}

void Chunk(vca::C_ZLMLayerEncoder_RTP& e, std::uint16_t id, const Bytes& data, std::uint16_t length, bool flag = false)
{
    const Bytes c = Tag67(id, data, length, flag);
    EXPECT_TRUE(e.WriteUnit(vca::ZLM_Tag67, c.data(), static_cast<std::uint32_t>(c.size())));
}

void Chunk(vca::C_ZLMLayerEncoder_RTP& e, std::uint16_t id, const std::string& text)
{
    Chunk(e, id, Text(text), static_cast<std::uint16_t>(text.size()));
}

// The item's bytes: records of a little-endian length and a packet.
Bytes Records(const std::vector<Bytes>& packets)
{
    Bytes item;
    for (const Bytes& p : packets) {
        const auto n = static_cast<std::uint32_t>(p.size());
        // The lowest byte goes first: a packet of 300 bytes, 0x12C, gets the prefix 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            item.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        item.insert(item.end(), p.begin(), p.end());
    }
    return item;
}

// An item cut into segments of `piece` bytes.
struct Item {
    // The blocks are linked by raw next pointers. Each is allocated on its own, so its address
    // holds when the vector grows, and the Item must outlive the parse that walks the chain.
    std::vector<std::unique_ptr<qenlib::MemoryBlock>> blocks;
    Item(const Bytes& bytes, std::size_t piece)
    {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            auto b = std::make_unique<qenlib::MemoryBlock>();
            // The last block takes what is left: 10 bytes with a piece of 4 give blocks of 4, 4
            // and 2.
            b->used = static_cast<std::uint32_t>(std::min(piece, bytes.size() - at));
            std::memcpy(b->data, bytes.data() + at, b->used);
            if (!blocks.empty())
                blocks.back()->next = b.get();
            blocks.push_back(std::move(b));
        }
    }
    // An empty item gives a null chain, which the parser accepts as well.
    const qenlib::MemoryBlock* first() const { return blocks.empty() ? nullptr : blocks.front().get(); }
};

// What a test wants for one id: time is in milliseconds, frameClock is the timestamp of the frame
// with the announcement, and data is the text of the accepted chunks joined together.
struct Expected {
    std::uint16_t id;
    std::int64_t time;
    std::uint32_t frameClock;
    bool finished;
    std::string data;
};

// Parses the item from blocks of `piece` bytes and copies the result out, because the data belongs
// to the parser, which ends with this call. On the way it checks for each entry that key and id
// agree, that count is 1 and that nothing was knocked out.
std::vector<Expected> Parse(const Bytes& item, std::size_t piece = 4000)
{
    Item segments(item, piece);
    Kelta::ZLMTagParser parser;
    parser.parse(segments.first());
    std::vector<Expected> out;
    for (const auto& [id, d] : parser.result()) {
        EXPECT_EQ(d.id, id);
        EXPECT_EQ(d.count, 1u);
        EXPECT_EQ(d.knockOutCount, 0u);
        out.push_back({id, d.alarmEventTime, d.frameClock, d.finished, std::string(d.data->begin(), d.data->end())});
    }
    return out;
}

void ExpectItems(const std::vector<Expected>& got, const std::vector<Expected>& want)
{
    // Stops before the loop if the sizes differ, since want would otherwise be read past its end.
    // The comparison goes by position, so the expected items have to be listed in the order of
    // their ids.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].time, want[i].time) << i;
        EXPECT_EQ(got[i].frameClock, want[i].frameClock) << i;
        EXPECT_EQ(got[i].finished, want[i].finished) << i;
        EXPECT_EQ(got[i].data, want[i].data) << i;
    }
}

struct ParseCase {
    const char* name;
    std::function<void(vca::C_ZLMLayerEncoder_RTP&)> units;
    std::vector<Expected> want;
};

// gtest finds this overload by the argument's type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}
class TagParserCases : public ::testing::TestWithParam<ParseCase> {};

// The longest chunk the parser takes; the case with 4001 bytes shows one more being dropped.
const std::string k4000(4000, 'q');

} // namespace

TEST_P(TagParserCases, GivesTheAdditionalDataOfTheItem)
{
    // The units are encoded once and the same item is parsed four times, first in blocks of 4000
    // bytes, then in the smaller pieces below. The expected result does not change.
    Writer w;
    GetParam().units(w.frame(0x1234));
    const Bytes item = Records(w.end());
    ExpectItems(Parse(item), GetParam().want);
    // The same records across segment bounds, down to single bytes.
    for (std::size_t piece : {1u, 5u, 1511u})
        ExpectItems(Parse(item, piece), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Items, TagParserCases,
    ::testing::Values(ParseCase{"EventTimeFromTheReference",
                                [](auto& e) {
                                    // The reference ties clock 500 to a time of 90000 ticks. At 90
                                    // ticks per millisecond that is 1000 ms, and the announcement
                                    // at 950 comes 450 ticks, or 5 ms, later: 1005.
                                    e.WriteTag7(500, 0, 90000);
                                    Announce(e, 950, 7, true);
                                    Chunk(e, 7, "abc");
                                },
                                {{7, 1005, 0x1234, true, "abc"}}},
                      ParseCase{"ChunksInOrderAcrossPackets",
                                [](auto& e) {
                                    // 9000 ticks are 100 ms and the announcement's 90 ticks add 1,
                                    // which gives 101.
                                    e.WriteTag7(0, 0, 9000);
                                    Announce(e, 90, 1, false);
                                    // Larger than the 1512 bytes a record may hold, so this chunk
                                    // has to be spread over several packets and joined again
                                    // before "end" is added.
                                    Chunk(e, 1, Bytes(k4000.begin(), k4000.end()), 4000);
                                    Chunk(e, 1, "end");
                                },
                                {{1, 101, 0x1234, false, k4000 + "end"}}},
                      ParseCase{"AChunkOver4000BytesIsDropped",
                                [](auto& e) {
                                    e.WriteTag7(0, 0, 0);
                                    Announce(e, 0, 2, false);
                                    // Only this chunk is lost. The announcement stays in force, so
                                    // "ok" is still taken for the same id.
                                    Chunk(e, 2, Bytes(4001, 'x'), 4001);
                                    Chunk(e, 2, "ok");
                                },
                                {{2, 0, 0x1234, false, "ok"}}},
                      ParseCase{"ASecondAnnouncementReplacesTheFirstAndItsData",
                                [](auto& e) {
                                    e.WriteTag7(0, 0, 0);
                                    Announce(e, 900, 4, false);
                                    Chunk(e, 4, "old");
                                    // Starts the entry anew: "old" is gone, finished comes from
                                    // this unit, and the time is 1800 / 90 = 20 instead of 10.
                                    Announce(e, 1800, 4, true);
                                    Chunk(e, 4, "new");
                                },
                                {{4, 20, 0x1234, true, "new"}}},
                      ParseCase{"AnnouncementsWithoutChunksAndChunksOfUnknownIdsAreLeftOut",
                                [](auto& e) {
                                    e.WriteTag7(0, 0, 0);
                                    // Id 5 gets no chunk and id 9 no announcement, so only id 6,
                                    // which has both, is in the result.
                                    Announce(e, 0, 5, false);
                                    Announce(e, 0, 6, false);
                                    Chunk(e, 9, "stray");
                                    Chunk(e, 6, "six");
                                },
                                {{6, 0, 0x1234, false, "six"}}},
                      ParseCase{"NothingBeforeAnAbsoluteTime",
                                [](auto& e) {
                                    // No reference exists yet, so the announcement is not taken,
                                    // and its chunk then belongs to an unknown id.
                                    Announce(e, 0, 3, false);
                                    Chunk(e, 3, "early");
                                    e.WriteTag7(0, vca::kRelativeTimeHigh, 90000); // relative: no reference
                                    Announce(e, 0, 3, false);
                                    Chunk(e, 3, "early");
                                },
                                {}},
                      ParseCase{"TheIdKeepsTwelveBitsAndTheFlagBitIsNoData",
                                [](auto& e) {
                                    e.WriteTag7(0, 0, 0);
                                    // Both ids are cut to their low 12 bits: 0x1FFF and 0xFFFF
                                    // each give 0xFFF, so the chunk finds its announcement.
                                    Announce(e, 0, 0x1FFF, false);
                                    Chunk(e, 0xFFFF, Text("id"), 2, true);
                                },
                                {{0xFFF, 0, 0x1234, false, "id"}}},
                      // The top 12 bits of a time carry a local offset in minutes, not ticks.
                      ParseCase{"TheOffsetBitsOfTheTimeAreNoTicks",
                                [](auto& e) {
                                    // 60 << 20 lies wholly in those 12 bits, so the result is the
                                    // same 1000 + 5 = 1005 as without it.
                                    e.WriteTag7(500, 60u << 20, 90000);
                                    Announce(e, 950, 8, false);
                                    Chunk(e, 8, "tz");
                                },
                                {{8, 1005, 0x1234, false, "tz"}}},
                      ParseCase{"ClockDifferencesAreSignedAndWrap",
                                [](auto& e) {
                                    // The reference is 90000000 / 90 = 1000000 ms, just before the
                                    // clock wraps. Id 1 lies 9000 ticks earlier, which is -100 ms.
                                    // Id 2 is at 0x100, past the wrap: the difference is 0x200 =
                                    // 512 ticks, or 5 whole milliseconds.
                                    e.WriteTag7(0xFFFFFF00u, 0, 90000000);
                                    Announce(e, 0xFFFFFF00u - 9000, 1, false);
                                    Announce(e, 0x100, 2, false);
                                    Chunk(e, 1, "x");
                                    Chunk(e, 2, "x");
                                },
                                {{1, 1000000 - 100, 0x1234, false, "x"}, {2, 1000000 + 5, 0x1234, false, "x"}}}),
    [](const auto& p) { return std::string(p.param.name); });

namespace {

// An announcement with a chunk, as one packet the tests can damage.
std::vector<Bytes> Announcement(std::uint16_t id, const std::string& data)
{
    // Reference, time and clock are all 0, so the event time is 0, and the 77 of the frame is the
    // frameClock in the expectations below.
    Writer w;
    auto& e = w.frame(77);
    e.WriteTag7(0, 0, 0);
    Announce(e, 0, id, false);
    Chunk(e, id, data);
    return w.end();
}

// The item comes from a function, so a case can build its packets and then damage them step by
// step.
struct RecordCase {
    const char* name;
    std::function<Bytes()> item;
    std::vector<Expected> want;
};
void PrintTo(const RecordCase& c, std::ostream* os)
{
    *os << c.name;
}
class TagParserRecords : public ::testing::TestWithParam<RecordCase> {};

// A record's length field without its packet, lowest byte first as in Records, for lengths that do
// not fit what follows.
Bytes Length(std::uint32_t n)
{
    return {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A packet whose header lengths lie: `patch` changes its first bytes.
Bytes Hostile(std::function<void(Bytes&)> patch)
{
    Bytes p(20, 0);
    // Only the version bits are set, so there is no padding, no extension and no CSRC entry until
    // the patch adds them.
    p[0] = 0x80;
    p[1] = 98;
    patch(p);
    return p;
}

} // namespace

TEST_P(TagParserRecords, ReadsWhatTheRecordsHold)
{
    const Bytes item = GetParam().item();
    // With blocks of 3 bytes even the 4-byte length field is split between two of them, and the
    // damaged records must be judged in the same way.
    ExpectItems(Parse(item), GetParam().want);
    ExpectItems(Parse(item, 3), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Records, TagParserRecords,
    ::testing::Values(RecordCase{"OnlyARecordOfLength11",
                                 [] {
                                     // A fixed RTP header takes 12 bytes, so a record of 11 cannot
                                     // hold a packet.
                                     return Join({Length(11), Bytes(12, 0x80)});
                                 },
                                 {}},
                      RecordCase{"ALengthOver1512EndsTheItem",
                                 [] {
                                     // All 1513 bytes are present, so it is the length itself that
                                     // ends the item and not missing data. What was read before it
                                     // stays.
                                     return Join({Records(Announcement(1, "a")), Length(1513), Bytes(1513, 0)});
                                 },
                                 {{1, 0, 77, false, "a"}}},
                      RecordCase{"ARecordPastTheEndEndsTheItem",
                                 [] {
                                     Bytes tail = Records(Announcement(2, "b"));
                                     // One byte less than the length promises: the whole last
                                     // record is dropped and id 1 is kept.
                                     tail.resize(tail.size() - 1);
                                     return Join({Records(Announcement(1, "a")), tail});
                                 },
                                 {{1, 0, 77, false, "a"}}},
                      RecordCase{"PaddingIsNoUnitData",
                                 [] {
                                     auto packets = Announcement(1, "pad");
                                     // Sets the padding bit. The last padding byte gives the count
                                     // and includes itself, so the 4 covers the four bytes added
                                     // below.
                                     packets[0][0] |= 0x20;
                                     for (std::uint8_t b : {0x00, 0x00, 0x00, 0x04})
                                         packets[0].push_back(b);
                                     // The next packet's units would join the padding's "unit" if it stayed.
                                     Writer w;
                                     auto& e = w.frame(78);
                                     Chunk(e, 1, "more");
                                     auto next = w.end();
                                     // Gives the second packet the sequence number after the
                                     // first, so the two read as one unbroken stream. The chunk
                                     // joins the entry announced in frame 77, whose frameClock is
                                     // kept.
                                     next[0][2] = packets[0][2];
                                     next[0][3] = static_cast<std::uint8_t>(packets[0][3] + 1);
                                     return Records({packets[0], next[0]});
                                 },
                                 {{1, 0, 77, false, "padmore"}}},
                      RecordCase{"PaddingBeyondThePayloadSkipsThePacket",
                                 [] {
                                     auto packets = Announcement(1, "x");
                                     packets[0][0] |= 0x20;
                                     // Claims 255 bytes of padding, more than the payload has.
                                     // That packet is skipped as a whole and the next record is
                                     // still read.
                                     packets[0].push_back(0xFF);
                                     return Join({Records(packets), Records(Announcement(2, "y"))});
                                 },
                                 {{2, 0, 77, false, "y"}}},
                      RecordCase{
                          "HostileHeaderLengthsSkipThePacketOnly",
                          [] {
                              // 0x8F announces 15 CSRC entries: 12 + 15 * 4 = 72 bytes of header
                              // in a packet of 20.
                              const Bytes csrc = Hostile([](Bytes& p) { p[0] = 0x8F; });
                              const Bytes extension = Hostile([](Bytes& p) {
                                  p[0] = 0x90;
                                  // The extension's length in 32-bit words; 0xFFFF of them reach
                                  // far past the 20 bytes.
                                  p[14] = 0xFF;
                                  p[15] = 0xFF;
                              });
                              // Just long enough for the CSRC check, one byte short of the extension header.
                              Bytes shortExtension = Hostile([](Bytes& p) { p[0] = 0x91; });
                              // 0x91 means one CSRC entry and an extension. 12 + 4 = 16 bytes fit
                              // into the 19, but the extension header needs 4 more and would end
                              // at 20.
                              shortExtension.resize(4 + 15);
                              return Join({Records({csrc, extension, shortExtension}), Records(Announcement(3, "z"))});
                          },
                          {{3, 0, 77, false, "z"}}},
                      RecordCase{"OtherPayloadTypes",
                                 [] {
                                     auto a = Announcement(1, "100");
                                     auto b = Announcement(2, "101");
                                     auto c = Announcement(3, "99");
                                     // The low 7 bits hold the payload type, and the mask keeps
                                     // the marker in the top bit. Types 100 and 101 are read,
                                     // while 99 is passed over.
                                     a[0][1] = static_cast<std::uint8_t>((a[0][1] & 0x80) | 100);
                                     b[0][1] = static_cast<std::uint8_t>((b[0][1] & 0x80) | 101);
                                     c[0][1] = static_cast<std::uint8_t>((c[0][1] & 0x80) | 99);
                                     return Join({Records(a), Records(b), Records(c)});
                                 },
                                 {{1, 0, 77, false, "100"}, {2, 0, 77, false, "101"}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TagParser, APacketCrossingSegmentsIsReadFromTheParsersCopy)
{
    // 1511 bytes in the first segment: the length field and the packet both cross.
    const Bytes item = Join({Bytes{0x0B, 0, 0, 0}, Bytes(11, 0), Records(Announcement(5, "seg"))});
    Item segments(item, 17);
    Kelta::ZLMTagParser parser;
    parser.parse(segments.first());
    ASSERT_EQ(parser.result().size(), 0u); // the record of length 11 ends the item
    const Bytes good = Records(Announcement(5, "seg"));
    // The first block holds the 4-byte length and 2 bytes of the packet, so the packet has to be
    // put together from several blocks.
    Item crossing(good, 6);
    // The same parser is used again, which shows that the item ended early above does not affect
    // the next one.
    parser.parse(crossing.first());
    ASSERT_EQ(parser.result().count(5), 1u);
    EXPECT_EQ(*parser.result().at(5).data, Text("seg"));
    // A null chain is an empty item: the entry for id 5 from the parse before must be gone.
    parser.parse(nullptr);
    EXPECT_TRUE(parser.result().empty());
}

// ---- the decoder build

namespace {

std::vector<Bytes> OneUnit(std::uint16_t tag, const Bytes& payload, bool marker = true)
{
    Writer w;
    w.frame(1).WriteUnit(tag, payload.data(), static_cast<std::uint32_t>(payload.size()));
    auto p = w.end();
    // Clears the top bit of the second byte, the RTP marker, in each packet, so that a test can
    // see the decoder report it as unset.
    if (!marker)
        for (auto& q : p)
            q[1] &= 0x7F;
    return p;
}

// A decoder with its own working buffer. buffer is declared first because the decoder's bit stream
// is built over it, and the object has to stay in place while it is used.
struct Decoding {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(24192);
    halvik::C_ZLMLayerDecoder_RTP decoder{
        vca::C_ZLMBitStream(buffer.data(), static_cast<std::uint32_t>(buffer.size()))};
    bool read(const std::vector<Bytes>& packets)
    {
        // The packets go in by the order they were sent, and only then is the decoder asked
        // whether they made up a unit.
        for (const Bytes& p : packets)
            decoder.ReadPacketData(p.data(), static_cast<std::uint32_t>(p.size()));
        return decoder.HasUnit();
    }
};

// A map payload with a header of `columns` x `rows`: tag 3 one bit per cell, tag 49 32 bits per
// cell, tag 52 one (invalid) bit per cell; written by hand, for sizes the writers refuse.
Bytes MapPayload(std::uint16_t tag, std::uint32_t columns, std::uint32_t rows)
{
    Bytes b(64 * 1024);
    vca::C_ZLMBitStream s(b.data(), static_cast<std::uint32_t>(b.size()));
    if (tag == vca::ZLM_MotionMapTag)
        s.WriteBit(false);
    s.WriteBits(1, tag == vca::ZLM_MotionMapTag ? 3 : 2);
    for (std::uint32_t v : {columns, rows, 0u, 0u, 0u, 0u})
        s.WriteBits(v, 8);
    if (tag == vca::ZLM_BlockTrackingMapPolarTag)
        s.WriteBits(2, 4), s.WriteBits(5, 4), s.WriteBits(12, 14);
    // Cells of tags 49 and 52 start on a byte boundary, while those of tag 3 follow the header's 1
    // + 3 + 48 = 52 bits directly.
    if (tag != vca::ZLM_MotionMapTag)
        s.Align();
    const unsigned bits = tag == vca::ZLM_BlockTrackingMapTag ? 32 : 1;
    for (std::uint32_t i = 0; i < columns * rows; ++i)
        s.WriteBits(0, bits);
    s.Align();
    // Cut to the bytes written, so the unit ends with its cells. For 64 x 64 cells of one bit, tag
    // 3 takes 52 + 4096 = 4148 bits, or 519 bytes.
    b.resize(s.UsedBytes());
    return b;
}

} // namespace

TEST(ZlmDecoderBuild, MapsUpTo64By64CellsAreRead)
{
    const struct {
        std::uint16_t tag;
        std::uint32_t columns, rows;
        bool read;
    } cases[] = {
        {vca::ZLM_MotionMapTag, 64, 64, true},
        {vca::ZLM_MotionMapTag, 65, 1, false},
        {vca::ZLM_MotionMapTag, 1, 65, false},
        {vca::ZLM_BlockTrackingMapTag, 64, 64, true},
        {vca::ZLM_BlockTrackingMapTag, 65, 2, false},
        {vca::ZLM_BlockTrackingMapPolarTag, 64, 64, true},
        {vca::ZLM_BlockTrackingMapPolarTag, 3, 65, false},
    };
    for (const auto& c : cases) {
        Decoding d;
        // The unit arrives even when the map is too large; the refusal comes from the getter
        // below. One side of 65 is enough for it, however small the other is.
        ASSERT_TRUE(d.read(OneUnit(c.tag, MapPayload(c.tag, c.columns, c.rows))));
        // Static, so these large maps stay off the stack. They keep their content from case to
        // case, so only the getter's result is checked.
        static vca::C_ZLMMotionMap64 motion;
        static vca::C_ZLMBlockTrackingMap64 block;
        static vca::C_ZLMBlockTrackingMapPolar64 polar;
        const bool read = c.tag == vca::ZLM_MotionMapTag          ? d.decoder.GetMotionMap(&motion)
                          : c.tag == vca::ZLM_BlockTrackingMapTag ? d.decoder.GetBlockTrackingMap(&block)
                                                                  : d.decoder.GetBlockTrackingMapPolar(&polar);
        EXPECT_EQ(read, c.read) << c.tag << " " << c.columns << "x" << c.rows;
    }
}

TEST(ZlmDecoderBuild, AMotionMapOf64ColumnsComesBackAsWritten)
{
    static vca::C_ZLMMotionMap64 map, back;
    map = {};
    map.header = {64, 40, 1, 2, 3, 4};
    // Sets the cells whose row and column leave the same remainder by 5: row 1 has columns 1, 6,
    // 11 and so on. Neighbouring rows therefore differ, and a shifted row would show.
    for (std::uint32_t r = 0; r < 40; ++r)
        for (std::uint32_t c = 0; c < 64; ++c)
            map.cells[r][c] = (r * 7 + c * 3) % 5 == 0;
    Bytes payload(8192);
    vca::C_ZLMBitStream s(payload.data(), static_cast<std::uint32_t>(payload.size()));
    ASSERT_TRUE(vca::WriteMotionMap(s, map));
    payload.resize(s.UsedBytes());
    Decoding d;
    ASSERT_TRUE(d.read(OneUnit(vca::ZLM_MotionMapTag, payload)));
    ASSERT_TRUE(d.decoder.GetMotionMap(&back));
    EXPECT_EQ(back.header, map.header);
    // Compares all 64 rows. Those past the 40 written are zero in map and were zero in back from
    // the start, so a stray write there would show too.
    EXPECT_EQ(std::memcmp(back.cells, map.cells, sizeof map.cells), 0);
}

TEST(ZlmDecoderBuild, TheVersionSelectsTheFirstPointsCoding)
{
    vca::C_ZLMTrajectory t;
    t.objectId = 3;
    vca::C_ZLMTrajectoryControlPoint p;
    p.x = 12;
    p.y = 5;
    p.right = 4;
    p.bottom = 4;
    t.points = {p};
    Writer w;
    ASSERT_TRUE(w.frame(1).WriteTrajectory(t));
    const auto packets = w.end();
    const struct {
        std::uint32_t version;
        // The x expected for the point written with 12. Versions from 0x70000 to 0x7FFFF give 12,
        // and the nearest ones on both sides give 12 - 16 = -4, which is what the four bits 1100
        // mean as a signed number. y is 5, or 0101, and reads the same either way.
        std::int16_t x;
    } cases[] = {{0, -4}, {0x6FFFF, -4}, {0x70000, 12}, {0x7FFFF, 12}, {0x80000, -4}};
    for (const auto& c : cases) {
        Decoding d;
        // Set before the packets are read, on a new decoder for each case, so no version carries
        // over.
        d.decoder.SetVersion(c.version);
        ASSERT_TRUE(d.read(packets));
        vca::C_ZLMTrajectory back;
        ASSERT_TRUE(d.decoder.GetTrajectory(&back));
        ASSERT_EQ(back.points.size(), 1u);
        EXPECT_EQ(back.points[0].x, c.x) << std::hex << c.version;
        EXPECT_EQ(back.points[0].y, 5);
    }
}

TEST(ZlmDecoderBuild, TheMarkerAndTheChunkRecordFollowTheLastPacket)
{
    Decoding d;
    ASSERT_TRUE(d.read(OneUnit(vca::ZLM_Tag67, Tag67(0x2ABC, Text("hello"), 5, true))));
    EXPECT_TRUE(d.decoder.GetMarker());
    halvik::ZlmTag67 chunk;
    ASSERT_TRUE(d.decoder.GetTag67(&chunk));
    // The id keeps its low 12 bits, so 0x2ABC comes back as 0xABC.
    EXPECT_EQ(chunk.id, 0xABC);
    EXPECT_TRUE(chunk.flag);
    ASSERT_EQ(chunk.length, 5);
    EXPECT_EQ(std::string(chunk.data, chunk.data + 5), "hello");
    vca::ZlmTag50 other;
    // The unit held is a chunk, so asking for an announcement gives false rather than reading its
    // bytes as one.
    EXPECT_FALSE(d.decoder.GetTag50(&other));
    // A length beyond the bytes the unit holds is refused.
    Decoding shortChunk;
    // States a length of 4 for 3 bytes of data. The unit itself is complete and read() succeeds;
    // it is GetTag67 that compares the two and refuses.
    auto packets = OneUnit(vca::ZLM_Tag67, Tag67(1, Text("abc"), 4), false);
    ASSERT_TRUE(shortChunk.read(packets));
    EXPECT_FALSE(shortChunk.decoder.GetMarker());
    EXPECT_FALSE(shortChunk.decoder.GetTag67(&chunk));
}
