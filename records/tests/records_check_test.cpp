// The record check: what a genuine record is, and that no alteration of a written record
// passes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "records/govrecord.h"
#include "records/writer.h"
#include "records_fixture.h"

using namespace Quendar;
using RecordFixture::Bytes;
using RecordFixture::Filled;

namespace {
// The large sample unit and the altered positions are derived from this length, so they follow it
// if it changes. The positions in AnyAlteredVideoByteIsNotGenuine also need it to be above 341,
// the length of the tail there.
constexpr std::uint32_t kPiece = Format::kPieceLength;

// A media GOV: a small video unit first (so the large one sits off a piece boundary), a
// large video unit spanning several pieces, a text unit and an audio unit.
struct Sample {
    // Offsets count from the start of the record, with its 124-byte GOV header included; lengths
    // are those of payloads without their unit headers.
    Bytes record;
    std::size_t largeUnit = 0; // offset of the large unit in the record
    std::size_t largePayload = 0; // offset of its payload
    std::size_t largeLength = 0;
    std::size_t textPayload = 0;
    std::size_t textLength = 0;
};

// Checks here use EXPECT because gtest's ASSERT macros need a function that returns void. After a
// failed step a Sample still comes back, and its record may be unusable.
Sample MakeSample()
{
    GovFields fields;
    fields.mac = {1, 2, 3, 4, 5, 6};
    fields.owner = QStringLiteral("owner");
    fields.name = QStringLiteral("name");
    fields.flags = 0x11;
    fields.pictureSize = 6;
    GovRecordWriter writer(fields);
    EXPECT_EQ(writer.AddUnit({1, 1000, VideoPayloadWithMarker(Filled(57, 1)), 0, 0, {}}), S_OK);
    // With the 6-byte marker this payload is 3 * kPiece + 206 bytes long.
    const Bytes large = VideoPayloadWithMarker(Filled(3 * kPiece + 200, 2));
    EXPECT_EQ(writer.AddUnit({1, 1001, large, 0, 0, {}}), S_OK);
    const Bytes text = TextPayloadDelivering(QStringLiteral("hello"));
    EXPECT_EQ(writer.AddUnit({4, 1002, text, 0, 2, {}}), S_OK);
    // The audio unit comes last, so its size shifts none of the offsets worked out below.
    EXPECT_EQ(writer.AddUnit({9, 1003, PrefixedAudioPayload(Filled(80, 3), 5), 0, 0, {0xEE, 0xEF}}), S_OK);
    Sample s;
    EXPECT_EQ(writer.Build(&s.record), S_OK);
    // The GOV header takes 124 bytes and the first unit 36 + 6 + 57, so the large unit starts at
    // 223 and its payload at 259. Changing the first unit means changing this sum, and the same
    // numbers in AnyAlteredVideoByteIsNotGenuine.
    s.largeUnit = 124 + 36 + 6 + 57;
    s.largePayload = s.largeUnit + 36;
    s.largeLength = large.size();
    s.textPayload = s.largePayload + large.size() + 36;
    s.textLength = text.size();
    return s;
}

RecordCheck Check(const Bytes& record)
{
    return CheckGovRecord(record.data(), record.size());
}
} // namespace

TEST(RecordCheck, AWrittenRecordIsGenuine)
{
    const Sample s = MakeSample();
    const RecordCheck c = Check(s.record);
    EXPECT_EQ(c.result, S_OK);
    EXPECT_TRUE(c.genuine);
    EXPECT_EQ(c.unitsChecked, 4u);
}

TEST(RecordCheck, AnyAlteredVideoByteIsNotGenuine)
{
    const Sample s = MakeSample();
    // Where the large unit's payload meets the pieces of the unit stream.
    const std::size_t streamStart = 36 + 6 + 57 + 36; // first payload byte, in unit-stream bytes
    // The payload starts at unit-stream byte 135, so its first kPiece - 135 bytes finish a piece
    // already begun. Two whole pieces follow, up to 3 * kPiece - 135, and of the 3 * kPiece + 206
    // bytes a tail of 341 is left.
    const std::size_t firstBoundary = kPiece - streamStart;
    const std::size_t positions[] = {0,
                                     1,
                                     5,
                                     6, // first coded byte after the marker
                                     firstBoundary - 1,
                                     firstBoundary,
                                     firstBoundary + 1,
                                     firstBoundary + kPiece - 1,
                                     firstBoundary + kPiece,
                                     firstBoundary + 2 * kPiece - 1, // end of the last whole piece
                                     firstBoundary + 2 * kPiece, // start of the tail
                                     firstBoundary + 2 * kPiece + 1,
                                     s.largeLength - kPiece,
                                     s.largeLength - 2,
                                     s.largeLength - 1};
    for (const std::size_t at : positions) {
        ASSERT_LT(at, s.largeLength);
        Bytes altered = s.record;
        // The stored digest stays as written, so only the covered byte disagrees with it.
        altered[s.largePayload + at] ^= 0x01;
        const RecordCheck c = Check(altered);
        // S_OK says the record could be walked to a verdict; genuine is the verdict. Positions 0,
        // 1 and 5 break the marker and still give S_OK, so the check does not depend on the
        // payload's layout.
        EXPECT_EQ(c.result, S_OK) << at;
        EXPECT_FALSE(c.genuine) << "payload byte " << at;
        // The failing unit is counted too: the small video unit passes, and the large one is the
        // second.
        EXPECT_EQ(c.unitsChecked, 2u) << "the check stops at the altered unit";

        UnitView unit;
        ASSERT_EQ(ReadUnitView(altered.data() + s.largeUnit, altered.size() - s.largeUnit, &unit), S_OK);
        CRecordDigest ctx;
        // The last argument, 99, is where the large unit starts in the unit stream, which leaves
        // out the GOV header: 223 - 124.
        EXPECT_FALSE(UnitDigestMatches(ctx, unit, 36 + 6 + 57)) << at;
    }
}

TEST(RecordCheck, EveryByteOfEveryUnitAndOfTheHeaderIsCovered)
{
    // Small enough to flip every single byte of the record.
    GovFields fields;
    fields.name = QStringLiteral("n");
    GovRecordWriter writer(fields);
    ASSERT_EQ(writer.AddUnit({1, 5, VideoPayloadWithMarker(Filled(30, 1)), 0, 0, {1, 2, 3}}), S_OK);
    ASSERT_EQ(writer.AddUnit({4, 6, TextPayload({u"ab", u"<1>raw=c"}), 0, 1, {}}), S_OK);
    ASSERT_EQ(writer.AddUnit({5, 7, Filled(20, 2), 0, 0, {}}), S_OK);
    Bytes record;
    ASSERT_EQ(writer.Build(&record), S_OK);
    ASSERT_TRUE(Check(record).genuine);
    for (std::size_t i = 0; i < record.size(); ++i) {
        // The lowest and the highest bit of each byte are flipped in turn, the stored digests
        // included.
        for (const std::uint8_t mask : {0x01, 0x80}) {
            Bytes altered = record;
            altered[i] ^= mask;
            const RecordCheck c = Check(altered);
            // Either outcome will do: a flip in a length or magic field can make the record
            // unreadable, while one elsewhere leaves it readable but not genuine.
            ASSERT_FALSE(c.genuine && c.result == S_OK) << "byte " << i << " mask " << int(mask);
        }
    }
}

TEST(RecordCheck, PaddingOrCuttingTheSampleIsNotGenuine)
{
    const Sample s = MakeSample();
    struct Case {
        const char* what;
        long delta;
    };
    const Case cases[] = {{"one byte of padding", 1}, {"a unit's worth of padding", 200}, {"one byte cut", -1}};
    for (const Case& c : cases) {
        Bytes changed = s.record;
        // The sum is done in signed long so that a delta of -1 shortens the record. Growing fills
        // with zeros, and the total length stored at offset 10 keeps its old value.
        changed.resize(static_cast<std::size_t>(static_cast<long>(changed.size()) + c.delta), 0);
        EXPECT_FALSE(Check(changed).genuine) << c.what;
    }

    // A header change hidden by padding, the attack the size rule closes.
    Bytes forged = s.record;
    forged[101] |= 0x04; // add a contact event
    forged.push_back(0);
    EXPECT_FALSE(Check(forged).genuine);
    // Keeping the total length in step does not help either.
    RecordFixture::Le32(forged, 10, static_cast<std::uint32_t>(forged.size()));
    // The stored total now agrees with the buffer again, so the mismatch in size can no longer be
    // what gives the record away.
    const RecordCheck c = Check(forged);
    EXPECT_FALSE(c.genuine && c.result == S_OK);
}

// Both units keep their bytes and their own digests, and a unit digest does not depend on
// position. The rejection must therefore come from something that ties the units to the record as
// a whole.
TEST(RecordCheck, ReorderedOrDroppedUnitsAreNotGenuine)
{
    GovRecordWriter writer(GovFields{});
    ASSERT_EQ(writer.AddUnit({1, 1, VideoPayloadWithMarker(Filled(40, 1)), 0, 0, {}}), S_OK);
    ASSERT_EQ(writer.AddUnit({1, 2, VideoPayloadWithMarker(Filled(40, 2)), 0, 0, {}}), S_OK);
    Bytes record;
    ASSERT_EQ(writer.Build(&record), S_OK);
    // Both units have this length, 36 for the header and 6 + 40 for the payload, 82 in all. That
    // lets them trade places without moving anything else.
    const std::size_t unitLength = 36 + 46;

    Bytes swapped(record.begin(), record.begin() + 124);
    swapped.insert(swapped.end(), record.begin() + 124 + unitLength, record.end());
    swapped.insert(swapped.end(), record.begin() + 124, record.begin() + 124 + unitLength);
    ASSERT_EQ(swapped.size(), record.size());
    EXPECT_FALSE(Check(swapped).genuine);

    Bytes dropped(record.begin(), record.begin() + 124 + unitLength);
    // The stored total becomes 124 + 82 = 206, so the lengths add up and cannot be the cause of
    // the rejection.
    RecordFixture::Le32(dropped, 10, static_cast<std::uint32_t>(dropped.size()));
    EXPECT_FALSE(Check(dropped).genuine);
}

TEST(RecordCheck, UnreadableRecordsFail)
{
    const Sample s = MakeSample();
    Bytes badMagic = s.record;
    // Offset 4 holds the low byte of the little-endian magic.
    badMagic[4] ^= 1;
    EXPECT_EQ(Check(badMagic).result, E_FAIL);
    EXPECT_FALSE(Check(badMagic).genuine);

    // A unit whose total length runs past the record.
    Bytes badUnit = s.record;
    // A unit keeps its total length, header plus payload, at its offset 30.
    RecordFixture::Le32(badUnit, 124 + 30, 0x7FFFFFFF);
    const RecordCheck c = Check(badUnit);
    EXPECT_EQ(c.result, E_FAIL);
    EXPECT_FALSE(c.genuine);

    EXPECT_EQ(CheckGovRecord(nullptr, 0).result, E_FAIL);
}

TEST(RecordCheck, AnEmptyGovIsGenuineByItsHeaderDigest)
{
    GovFields fields;
    fields.flags = 0x1;
    GovRecordWriter writer(fields);
    Bytes record;
    ASSERT_EQ(writer.Build(&record), S_OK);
    // This must hold before byte 52 is altered below, hence ASSERT.
    ASSERT_EQ(record.size(), 124u);
    RecordCheck c = Check(record);
    EXPECT_EQ(c.result, S_OK);
    EXPECT_TRUE(c.genuine);
    EXPECT_EQ(c.unitsChecked, 0u);
    // With no units in the record, only the check of the header can notice this.
    record[52] ^= 1;
    EXPECT_FALSE(Check(record).genuine);
}

TEST(RecordCheck, ParsedUnitsVerifyAtTheirPositions)
{
    const Sample s = MakeSample();
    RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    int units = 0;
    // The callback runs once per unit, and returning S_OK lets the parse go on to the next one.
    ASSERT_EQ(ParseGovRecord(s.record.data(), s.record.size(), *gov, 1,
                             [&](const RefPtr<CUnitHeader>& u) {
                                 ++units;
                                 EXPECT_TRUE(u->DigestMatches()) << int(u->Number());
                                 return S_OK;
                             }),
              S_OK);
    EXPECT_EQ(units, 4);

    Bytes altered = s.record;
    altered[s.textPayload + s.textLength - 1] ^= 0x20;
    // A digest that does not match does not fail the parse: the altered text unit is still
    // delivered, and it is up to the receiver to ask DigestMatches.
    ASSERT_EQ(ParseGovRecord(altered.data(), altered.size(), *gov, 1,
                             [&](const RefPtr<CUnitHeader>& u) {
                                 // One comparison covers both cases: the text unit must fail its
                                 // digest, and units of other types must still match theirs.
                                 EXPECT_EQ(u->DigestMatches(), u->Type() != 4) << int(u->Number());
                                 return S_OK;
                             }),
              S_OK);
}

TEST(RecordCheck, TheSeedCorpusIsGenuine)
{
    // Fails when the format constants change without the corpus being written again
    // (quendar_records_make_corpus records/fuzz/corpus).
    int files = 0;
    // Each entry of the directory is read as a record, so nothing else may be kept there.
    for (const auto& entry : std::filesystem::directory_iterator(QUENDAR_SEED_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const Bytes record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const RecordCheck c = Check(record);
        EXPECT_EQ(c.result, S_OK) << entry.path();
        EXPECT_TRUE(c.genuine) << entry.path();
        ++files;
    }
    // Without a lower bound an empty directory would pass, as the loop would check nothing.
    EXPECT_GE(files, 6);
}
