/*
 * Checks how a GOV record, a 124-byte header followed by units, is read, walked and rejected. Most
 * tests take well-formed bytes from the fixture builders, patch fields at fixed offsets and
 * compare the getters or the HRESULT. ReadGov() exercises the header alone, while Parse() sends a
 * whole record through ParseGovRecord() and gathers the units its callback receives. The parse
 * fills a CGovHeader supplied by the caller, so a test can inspect both that object and the
 * gathered units afterwards, even when the parse failed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "records/govrecord.h"
#include "records_fixture.h"

using namespace Quendar;
using namespace RecordFixture;

namespace {
// The object comes back even when Read() fails, so a caller has to look at *hr before trusting the
// getters.
RefPtr<CGovHeader> ReadGov(const Bytes& b, HRESULT* hr, std::uint64_t* consumed = nullptr)
{
    RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    std::uint64_t n = 0;
    *hr = gov->Read(b.data(), b.size(), &n);
    if (consumed)
        *consumed = n;
    return gov;
}

struct Walked {
    HRESULT result;
    std::vector<RefPtr<CUnitHeader>> units;
};

// The callback returns S_OK for each unit, so a failing result here comes from the parser and not
// from the receiver. `first` is the number given to the first unit.
Walked Parse(const Bytes& record, CGovHeader& gov, std::uint8_t first = 1)
{
    Walked w;
    w.result = ParseGovRecord(record.data(), record.size(), gov, first, [&](const RefPtr<CUnitHeader>& u) {
        w.units.push_back(u);
        return S_OK;
    });
    return w;
}
} // namespace

// The header counts towards the running total itself, which is why a record without units ends at
// 124 and not at 0.
TEST(GovHeader, ExactlyTheHeaderIsAGovWithoutUnits)
{
    const Bytes b = GovHeader();
    HRESULT hr = E_UNEXPECTED;
    std::uint64_t consumed = 0;
    ReadGov(b, &hr, &consumed);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(consumed, 124u);

    RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    const Walked w = Parse(b, *gov);
    EXPECT_EQ(w.result, S_OK);
    EXPECT_TRUE(w.units.empty());
    EXPECT_EQ(gov->RunningTotal(), 124u);
}

TEST(GovHeader, RejectsMalformedHeaders)
{
    // `at` and `value` patch one byte and `keep` is the size left afterwards. A row with both `at`
    // and `value` zero patches nothing and tests truncation alone.
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        std::size_t keep;
    };
    const Case cases[] = {
        {"first word 1", 0, 1, 124},        {"first word high byte", 3, 0x80, 124},
        {"magic byte 0", 4, 0x46, 124},     {"magic byte 1", 5, 0x08, 124},
        {"magic byte 2", 6, 0x44, 124},     {"magic byte 3", 7, 0x19, 124},
        {"header length 123", 8, 123, 124}, {"header length 125", 8, 125, 124},
        {"header length 0", 8, 0, 124},     {"header length 124+256", 9, 1, 124},
        {"123 bytes", 0, 0, 123},           {"no bytes", 0, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes b = GovHeader();
        if (c.at != 0 || c.value != 0)
            b[c.at] = c.value;
        // The cut comes after the patch, so the write above still lands inside the full 124 bytes.
        b.resize(c.keep);
        // Starts as a success so that the check below passes only if a failure was really stored.
        HRESULT hr = S_OK;
        ReadGov(b, &hr);
        EXPECT_EQ(hr, E_FAIL) << c.what;
        RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
        EXPECT_EQ(Parse(b, *gov).result, E_FAIL) << c.what;
    }
}

// The patched fields lie back to back: address at 14, owner at 20, segment byte at 52, name at 53,
// digest at 85, flags at 101 and stamp at 105. A wrong width in one of them would spill into its
// neighbour.
TEST(GovHeader, ReadsTheInterpretedFields)
{
    Bytes b = GovHeader();
    const std::uint8_t mac[6] = {0x00, 0x0F, 0xA0, 0xBC, 0x12, 0xFE};
    std::memcpy(b.data() + 14, mac, 6);
    const char16_t owner[] = u"Owner of sixteen"; // 16 units, no terminator in the field
    for (int i = 0; i < 16; ++i)
        Le16(b, 20 + 2 * i, owner[i]);
    b[52] = 0x3F;
    const char16_t name[] = u"Gate \u00C4";
    // Copies up to the terminator, unlike the owner loop, which fills its field completely. The
    // name starts at the odd offset 53, so its 16-bit units are not aligned in the buffer.
    for (int i = 0; name[i]; ++i)
        Le16(b, 53 + 2 * i, name[i]);
    for (int i = 0; i < 16; ++i)
        b[85 + i] = static_cast<std::uint8_t>(0xD0 + i);
    Le32(b, 101, 0x0000048Fu);
    // The top byte is set on purpose: LastFrameStamp() has to return all 64 bits, not just the
    // tick part.
    Le64(b, 105, 0xFE00001234567890ull);
    b[113] = 6;
    b[114] = 17;
    b[118] = 1;

    HRESULT hr = E_FAIL;
    RefPtr<CGovHeader> gov = ReadGov(b, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(gov->HeaderLength(), 124u);
    EXPECT_EQ(gov->TotalLength(), 124u);
    EXPECT_EQ(gov->MacText(), QStringLiteral("00:0f:a0:bc:12:fe"));
    EXPECT_EQ(gov->OwnerName(), QStringLiteral("Owner of sixteen"));
    EXPECT_EQ(gov->SegmentByte(), 0x3F);
    EXPECT_EQ(gov->Name(), QString::fromUtf16(name));
    EXPECT_EQ(gov->StoredDigest()[0], 0xD0);
    EXPECT_EQ(gov->StoredDigest()[15], 0xDF);
    EXPECT_EQ(gov->Flags(), 0x48Fu);
    EXPECT_TRUE(gov->IsTextGov());
    EXPECT_EQ(gov->LastFrameStamp(), 0xFE00001234567890ull);
    EXPECT_EQ(gov->PictureSizeCode(), 6);
    EXPECT_EQ(gov->FrameRateCode(), 17);
    EXPECT_EQ(gov->VideoStandard(), 1);
    EXPECT_EQ(std::memcmp(gov->Raw(), b.data(), 124), 0);
}

// Standard 0 selects the 288 and 576 line heights, and a non-zero one, here 1 or 7, selects 240
// and 480. Codes 0 and 3 share a size, as do 2 and 4. An unknown code gives 0 by 0 and therefore 0
// pixels, which a caller must expect before dividing.
TEST(GovHeader, PictureSizeByCodeAndStandard)
{
    struct Case {
        std::uint8_t code;
        std::uint8_t standard;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {0, 0, 352, 288}, {3, 0, 352, 288}, {1, 0, 704, 288},  {2, 0, 704, 576},   {4, 0, 704, 576}, {0, 1, 352, 240},
        {1, 1, 704, 240}, {2, 7, 704, 480}, {5, 0, 1280, 720}, {6, 1, 1920, 1080}, {7, 0, 0, 0},     {255, 1, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes b = GovHeader();
        b[113] = c.code;
        b[118] = c.standard;
        HRESULT hr = E_FAIL;
        RefPtr<CGovHeader> gov = ReadGov(b, &hr);
        ASSERT_EQ(hr, S_OK);
        SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " standard " << int(c.standard));
        EXPECT_EQ(gov->PictureWidth(), c.width);
        EXPECT_EQ(gov->PictureHeight(), c.height);
        EXPECT_EQ(gov->PixelsPerFrame(), c.width * c.height);
    }
}

// For codes 1, 2, 4, 8 and 16 the rate is 25 or 30 divided by the code and rounded down, for
// example 25 / 4 = 6 and 30 / 4 = 7. Code 17 is the exception with 50 or 60. Codes outside the set
// give 0.
TEST(GovHeader, FramesPerSecondByCodeAndStandard)
{
    struct Case {
        std::uint8_t code;
        std::uint8_t standard;
        std::uint32_t fps;
    };
    const Case cases[] = {
        {1, 0, 25}, {1, 1, 30}, {2, 0, 12},  {2, 1, 15},  {4, 0, 6}, {4, 1, 7}, {8, 0, 3},  {8, 1, 3},
        {16, 0, 1}, {16, 1, 1}, {17, 0, 50}, {17, 1, 60}, {0, 0, 0}, {3, 1, 0}, {32, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes b = GovHeader();
        b[114] = c.code;
        b[118] = c.standard;
        HRESULT hr = E_FAIL;
        RefPtr<CGovHeader> gov = ReadGov(b, &hr);
        ASSERT_EQ(hr, S_OK);
        SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " standard " << int(c.standard));
        EXPECT_EQ(gov->FramesPerSecond(), c.fps);
        // With no known rate the interval is 0.0 and not an infinity from dividing by zero.
        if (c.fps == 0) {
            EXPECT_EQ(gov->FrameIntervalDays(), 0.0);
        } else {
            // The interval is in days, so interval * 86400 is the seconds per frame, and that
            // times the rate must give 1.
            EXPECT_DOUBLE_EQ(gov->FrameIntervalDays() * 86400.0 * c.fps, 1.0);
        }
    }
    // The default interval is 0.02 seconds, the spacing of 50 frames per second.
    EXPECT_DOUBLE_EQ(kDefaultFrameIntervalDays * 86400.0, 0.02);
}

// Each source bit maps on its own and the results are combined: 0x15 is 0x1, 0x4 and 0x10, giving
// 0x40 | 0x2 | 0x10 = 0x52. Bits 0x80, 0x100 and 0x800 have no counterpart, and the all-ones row
// shows that higher bits add nothing either.
TEST(GovHeader, EventFlagsOfAMediaInformationItem)
{
    struct Case {
        std::uint32_t gov;
        std::uint32_t info;
    };
    const Case cases[] = {
        {0x0, 0x0},        {0x1, 0x40},       {0x2, 0x80},   {0x4, 0x2},   {0x8, 0x100000},
        {0x10, 0x10},      {0x20, 0x200000},  {0x40, 0x100}, {0x80, 0x0},  {0x100, 0x0},
        {0x200, 0x800000}, {0x400, 0x400000}, {0x800, 0x0},  {0x15, 0x52}, {0xFFFFFFFF, 0xF000D2 | 0x100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InfoEventFlagsOf(c.gov), c.info) << std::hex << c.gov;
}

// A unit must satisfy 36 <= header length <= total length <= bytes available. Accepting a total of
// zero would also keep a walker on the same spot for good.
TEST(Unit, RejectsLengthsThatDoNotFit)
{
    struct Case {
        const char* what;
        std::uint16_t headerLength;
        std::uint32_t totalLength;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"remainder of 35 bytes", 36, 36, 35},
        {"total beyond the bytes left", 36, 100, 99},
        {"total with the sign bit set", 36, 0x80000000u, 200},
        {"total of all ones", 36, 0xFFFFFFFFu, 200},
        {"total zero", 36, 0, 200},
        {"header length 35", 35, 60, 200},
        {"header length 0", 0, 60, 200},
        {"header beyond the total", 61, 60, 200},
    };
    for (const Case& c : cases) {
        // At least 36 bytes are allocated first because the total length is written at bytes 30 to
        // 33. The resize below then cuts the buffer to the size under test.
        Bytes u(std::max<std::size_t>(c.bytes, 36), 0);
        Le16(u, 0, c.headerLength);
        Le32(u, 30, c.totalLength);
        u.resize(c.bytes);
        UnitView view;
        EXPECT_EQ(ReadUnitView(u.data(), u.size(), &view), E_FAIL) << c.what;
        RefPtr<CUnitHeader> unit = MakeRef<CUnitHeader>();
        EXPECT_EQ(unit->Read(u.data(), u.size(), nullptr), E_FAIL) << c.what;

        // Inside a record the unit ends the parse with E_FAIL.
        Bytes record = Record({});
        record.insert(record.end(), u.begin(), u.end());
        RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
        EXPECT_EQ(Parse(record, *gov).result, E_FAIL) << c.what;
    }
}

// The payload starts at the stored header length and not at the fixed 36 bytes: 40 + 20 = 60 in
// total. Type 7 has no text pointer, while the 0x02 flag makes SecondReference() point at the
// block.
TEST(Unit, HeaderBeyondTheFixedPartMovesThePayload)
{
    const Bytes payload = Filled(20, 1);
    const Bytes u = Unit(7, 0x0102030405060708ull, payload, 40, 0x02, 9);
    RefPtr<CUnitHeader> unit = MakeRef<CUnitHeader>();
    std::uint64_t consumed = 0;
    ASSERT_EQ(unit->Read(u.data(), u.size() + 0, &consumed), S_OK);
    EXPECT_EQ(consumed, 60u);
    EXPECT_EQ(unit->HeaderLength(), 40u);
    EXPECT_EQ(unit->TotalLength(), 60u);
    EXPECT_EQ(unit->PayloadLength(), 20u);
    EXPECT_EQ(unit->Payload(), unit->Block() + 40);
    EXPECT_EQ(Bytes(unit->Payload(), unit->Payload() + 20), payload);
    EXPECT_EQ(unit->Stamp(), 0x0102030405060708ull);
    EXPECT_EQ(unit->Type(), 7);
    EXPECT_EQ(unit->TextSource(), 9);
    EXPECT_EQ(unit->Text(), nullptr);
    EXPECT_EQ(unit->SecondReference(), unit->Block());
    EXPECT_EQ(std::memcmp(unit->RawHeader(), u.data(), 36), 0);
}

TEST(Unit, TextAndSecondReferencePointersFollowTypeAndFlag)
{
    const Bytes u = Unit(4, 1, Filled(8, 2), 36, 0x00, 3);
    RefPtr<CUnitHeader> unit = MakeRef<CUnitHeader>();
    ASSERT_EQ(unit->Read(u.data(), u.size(), nullptr), S_OK);
    EXPECT_EQ(unit->Text(), unit->Block());
    EXPECT_EQ(unit->SecondReference(), nullptr);
    // Bit 1 of byte 27 only; bit 0 is not the flag.
    const Bytes v = Unit(1, 1, Filled(8, 2), 36, 0x01);
    // The same object is read a second time, now as type 1, so its state comes from the new bytes.
    ASSERT_EQ(unit->Read(v.data(), v.size(), nullptr), S_OK);
    EXPECT_EQ(unit->SecondReference(), nullptr);
}

// FromData() puts a 36-byte header before the bytes, hence 36 + 17 = 53, with type and stamp left
// at 0.
TEST(Unit, FromBareData)
{
    const Bytes data = Filled(17, 5);
    RefPtr<CUnitHeader> unit = MakeRef<CUnitHeader>();
    ASSERT_EQ(unit->FromData(data.data(), data.size()), S_OK);
    EXPECT_EQ(unit->HeaderLength(), 36u);
    EXPECT_EQ(unit->TotalLength(), 53u);
    EXPECT_EQ(unit->PayloadLength(), 17u);
    EXPECT_EQ(Bytes(unit->Payload(), unit->Payload() + 17), data);
    EXPECT_EQ(unit->Type(), 0);
    EXPECT_EQ(unit->Stamp(), 0u);
    // The block reads back as a unit of its own.
    UnitView view;
    EXPECT_EQ(ReadUnitView(unit->Block(), 53, &view), S_OK);

    // A null pointer is accepted together with length 0, which leaves just the header.
    ASSERT_EQ(unit->FromData(nullptr, 0), S_OK);
    EXPECT_EQ(unit->TotalLength(), 36u);
    EXPECT_EQ(unit->FromData(nullptr, 5), E_INVALIDARG);
    // Adding 36 to this length no longer fits the 32-bit total. The buffer holds 17 bytes, so the
    // refusal has to come before any copying.
    EXPECT_EQ(unit->FromData(data.data(), 0xFFFFFFFFull), E_INVALIDARG);
}

// A stream position is the sum of the total lengths of the media units before it. The text unit
// takes 36 + 30 = 66 bytes but does not move it, so the third unit stays at 136 and the fourth
// follows its 44 + 50 = 94 bytes at 230.
TEST(GovRecord, WalksUnitsWithNumbersStreamPositionsAndRunningTotal)
{
    const Bytes record = Record({
        Unit(1, 10, Filled(100, 1)), // media: position 0
        Unit(4, 11, Filled(30, 2)), // text: position 136, not counted
        Unit(9, 12, Filled(50, 3), 44), // media: position 136
        Unit(5, 13, Filled(12, 4)), // media: position 136 + 94
    });
    RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    const Walked w = Parse(record, *gov);
    ASSERT_EQ(w.result, S_OK);
    ASSERT_EQ(w.units.size(), 4u);
    const std::uint64_t positions[] = {0, 136, 136, 230};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(w.units[i]->Number(), i + 1) << i;
        EXPECT_EQ(w.units[i]->StreamPosition(), positions[i]) << i;
        EXPECT_EQ(w.units[i]->Stamp(), 10 + i) << i;
    }
    // Unlike the stream position, the running total includes the text unit and the header: 124 +
    // 136 + 66 + 94 + 48 = 468.
    EXPECT_EQ(gov->RunningTotal(), record.size());
    EXPECT_EQ(gov->Sequence(), 0);
    // The first unit carries stamp 10, yet this stays 0: the parse leaves the sequence and the
    // first stamp to their setters.
    EXPECT_EQ(gov->FirstUnitStamp(), 0u);
}

TEST(GovRecord, UnitsAreCopiesOfTheSample)
{
    Bytes record = Record({Unit(1, 1, Filled(40, 1))});
    RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    const Walked w = Parse(record, *gov);
    ASSERT_EQ(w.units.size(), 1u);
    const Bytes before(w.units[0]->Payload(), w.units[0]->Payload() + 40);
    // Overwriting is what makes the check firm, since shrink_to_fit() is just a request and may
    // leave the old storage in place.
    std::fill(record.begin(), record.end(), 0xCC);
    record.clear();
    record.shrink_to_fit();
    EXPECT_EQ(Bytes(w.units[0]->Payload(), w.units[0]->Payload() + 40), before);
}

TEST(GovRecord, AFailingUnitEndsTheParseAndKeepsTheUnitsBefore)
{
    Bytes record = Record({Unit(1, 1, Filled(40, 1)), Unit(1, 2, Filled(40, 2))});
    // A truncated third unit: 20 bytes of header only.
    record.resize(record.size() + 20, 0);
    Le16(record, record.size() - 20, 36);
    RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    const Walked w = Parse(record, *gov);
    EXPECT_EQ(w.result, E_FAIL);
    EXPECT_EQ(w.units.size(), 2u);
    // The unit that failed adds nothing: 124 + 2 * (36 + 40) = 276.
    EXPECT_EQ(gov->RunningTotal(), 124u + 2 * 76u);
}

// The receiver's own code is handed back unchanged, and the third unit is not delivered.
TEST(GovRecord, AFailureOfTheReceiverEndsTheParse)
{
    const Bytes record = Record({Unit(1, 1, Filled(4, 1)), Unit(1, 2, Filled(4, 2)), Unit(1, 3, Filled(4, 3))});
    RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    int seen = 0;
    const HRESULT hr = ParseGovRecord(record.data(), record.size(), *gov, 1,
                                      [&](const RefPtr<CUnitHeader>&) { return ++seen == 2 ? E_OUTOFMEMORY : S_OK; });
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(seen, 2);
}

TEST(GovRecord, UnitNumbersWrapAsEightBitValues)
{
    // 257 units are the fewest that show the number after the wrap as well, when counting starts
    // at 1.
    std::vector<Bytes> units;
    for (int i = 0; i < 257; ++i)
        units.push_back(Unit(1, static_cast<std::uint64_t>(i), {}));
    const Bytes record = Record(units);
    RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    const Walked fromOne = Parse(record, *gov, 1);
    ASSERT_EQ(fromOne.units.size(), 257u);
    EXPECT_EQ(fromOne.units[254]->Number(), 255);
    EXPECT_EQ(fromOne.units[255]->Number(), 0); // the 256th unit
    EXPECT_EQ(fromOne.units[256]->Number(), 1);
    const Walked fromZero = Parse(record, *gov, 0);
    EXPECT_EQ(fromZero.units[0]->Number(), 0);
    EXPECT_EQ(fromZero.units[256]->Number(), 0);
}

// The second parse reads the header again, which clears what the setters stored. The running total
// starts over too; otherwise it would grow with each parse of the same object.
TEST(GovRecord, ReadingAHeaderResetsTheParseState)
{
    const Bytes record = Record({Unit(1, 1, Filled(4, 1))});
    RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    ASSERT_EQ(Parse(record, *gov).result, S_OK);
    gov->SetFirstUnitStamp(77);
    gov->SetSequence(9);
    ASSERT_EQ(Parse(record, *gov).result, S_OK);
    EXPECT_EQ(gov->FirstUnitStamp(), 0u);
    EXPECT_EQ(gov->Sequence(), 0);
    EXPECT_EQ(gov->RunningTotal(), record.size());
}

// The 10 trailing bytes are too few for a unit header. The failure has to stick, so a caller that
// calls again cannot take up the walk in the middle of broken data.
TEST(UnitWalker, StopsForGoodAfterAFailure)
{
    Bytes units = Unit(1, 1, Filled(4, 1));
    units.resize(units.size() + 10, 0);
    UnitWalker walker(units.data(), units.size());
    UnitView view;
    EXPECT_EQ(walker.Next(&view), S_OK);
    EXPECT_EQ(walker.Next(&view), E_FAIL);
    EXPECT_EQ(walker.Next(&view), E_FAIL);
    UnitWalker none(units.data(), 0);
    // The regular end is S_FALSE, which SUCCEEDED() also accepts, so a loop has to compare with
    // S_OK to stop here.
    EXPECT_EQ(none.Next(&view), S_FALSE);
}
