// Whatever the writer writes, the reader reads back as written and as genuine.
#include <gtest/gtest.h>

#include "records/payload.h"
#include "records/timevalues.h"
#include "records/writer.h"
#include "records_fixture.h"

using namespace Quendar;
using RecordFixture::Bytes;
using RecordFixture::Filled;

namespace {
// What one parse of a record yields. The result starts as E_FAIL, so an untouched ReadBack cannot
// pass for a successful read, and the units stay in the order the reader reports them.
struct ReadBack {
    HRESULT result = E_FAIL;
    RefPtr<CGovHeader> gov;
    std::vector<RefPtr<CUnitHeader>> units;
};

ReadBack Read(const Bytes& record)
{
    ReadBack r;
    r.gov = MakeRef<CGovHeader>();
    // The callback keeps a counted reference to the unit it is handed, so the units outlive the
    // parse and the tests can inspect them afterwards.
    r.result = ParseGovRecord(record.data(), record.size(), *r.gov, 1, [&](const RefPtr<CUnitHeader>& u) {
        r.units.push_back(u);
        return S_OK;
    });
    return r;
}

Bytes Coded(const RefPtr<CUnitHeader>& u)
{
    CodedData d;
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and so compiles
    // only in void functions. After a failure the caller's comparison still runs, against an empty
    // vector when data is null.
    EXPECT_EQ(GetCodedData(u->View(), &d), S_OK);
    return d.data ? Bytes(d.data, d.data + d.length) : Bytes{};
}
} // namespace

TEST(GovWriter, RoundTripsHeaderFields)
{
    GovFields f;
    f.mac = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    f.owner = QStringLiteral("Owner \u00D6");
    f.segment = 0x3F;
    f.name = QStringLiteral("Sixteen chars!!!"); // fills the field without a terminator
    f.flags = 0x485;
    // Uses the bits above the tick count too: daylight step 3 and zone step 63. The header has to
    // keep the whole 64 bits.
    f.lastFrameStamp = 0x7F80000012345678ull;
    f.pictureSize = 5;
    f.frameRate = 8;
    f.videoStandard = 1;
    GovRecordWriter writer(f);
    Bytes record;
    ASSERT_EQ(writer.Build(&record), S_OK);
    const ReadBack r = Read(record);
    ASSERT_EQ(r.result, S_OK);
    EXPECT_EQ(r.gov->MacText(), QStringLiteral("a0:b1:c2:d3:e4:f5"));
    EXPECT_EQ(r.gov->OwnerName(), f.owner);
    EXPECT_EQ(r.gov->SegmentByte(), 0x3F);
    EXPECT_EQ(r.gov->Name(), f.name);
    EXPECT_EQ(r.gov->Flags(), 0x485u);
    EXPECT_TRUE(r.gov->IsTextGov());
    EXPECT_EQ(r.gov->LastFrameStamp(), 0x7F80000012345678ull);
    // Picture size and frame rate travel as one-byte codes. The bytes checked below are still 5
    // and 8; the reader turns them into 921600 pixels and 3 frames per second.
    EXPECT_EQ(r.gov->PixelsPerFrame(), 921600u);
    EXPECT_EQ(r.gov->FramesPerSecond(), 3u);
    // No units were added, so the record is the bare gov header.
    EXPECT_EQ(r.gov->TotalLength(), 124u);
    // Fields land where the format says, independently of the shared constants.
    EXPECT_EQ(record[14], 0xA0);
    EXPECT_EQ(record[52], 0x3F);
    // 0x485 is stored little-endian, 0x85 first and then 0x04.
    EXPECT_EQ(record[101], 0x85);
    EXPECT_EQ(record[102], 0x04);
    EXPECT_EQ(record[113], 5);
    EXPECT_EQ(record[114], 8);
    EXPECT_EQ(record[118], 1);
}

TEST(GovWriter, CutsLongNames)
{
    GovFields f;
    f.owner = QStringLiteral("An owner name longer than sixteen");
    f.name = QStringLiteral("0123456789abcdefXYZ");
    GovRecordWriter writer(f);
    Bytes record;
    ASSERT_EQ(writer.Build(&record), S_OK);
    const ReadBack r = Read(record);
    // The fields hold 16 UTF-16 units, so the owner comes back as "An owner name lo" and the name
    // loses its XYZ.
    EXPECT_EQ(r.gov->OwnerName(), f.owner.left(16));
    EXPECT_EQ(r.gov->Name(), QStringLiteral("0123456789abcdef"));
}

TEST(GovWriter, RoundTripsEveryUnitLayout)
{
    const Bytes h264 = Filled(300, 1);
    const Bytes alt = Filled(20, 2);
    const Bytes nalA = Filled(33, 3), nalB = Filled(7, 4);
    const Bytes jpeg = Filled(90, 5);
    const Bytes g711 = Filled(160, 6);
    const Bytes mpeg = Filled(48, 7);
    Bytes zlm;
    // Three records: ten bytes of data, four bytes that the reader reports as the RTP time stamp
    // (00 00 10 01 read big-endian is 0x1001), and an empty one that must still be listed.
    ASSERT_EQ(ZlmPayloadOf(0xCAFEBABE, {{3, Filled(10, 8)}, {7, {0, 0, 0x10, 0x01}}, {2, {}}}, &zlm), S_OK);

    GovFields f;
    f.flags = 0x1;
    GovRecordWriter writer(f);
    // 1,133,204,256,000,000 ticks at 90 kHz are 12,591,158,400 seconds since 1601, which is
    // 2000-01-01 00:00:00. Small additions to s0 change the ticks alone; the daylight and zone
    // bits above them stay, and 3600 ticks make 40 ms.
    const std::uint64_t s0 = MakeUnitStamp(1'133'204'256'000'000ull, 1, -4);
    ASSERT_EQ(writer.AddUnit({1, s0, VideoPayloadWithMarker(h264), 0, 0, {}}), S_OK);
    // The four extra header bytes lengthen the header from 36 to 40, and the alternative marker is
    // what the reader later reports as alternativeSubFormat.
    ASSERT_EQ(writer.AddUnit(
                  {8, s0 + 3600, VideoPayloadWithMarker(alt, true), Format::kUnitFlagSecondReference, 0, {9, 9, 9, 9}}),
              S_OK);
    // This unit carries its media time in the 32-bit form; the type 2 unit below uses the 64-bit
    // form.
    ASSERT_EQ(writer.AddUnit({1,
                              s0 + 7200,
                              VideoPayloadWithMediaHeader(ElementsFromUnits({nalA, nalB}), Format::kMediaFormatElements,
                                                          0x01020304, false),
                              0,
                              0,
                              {}}),
              S_OK);
    // The JPEG goes in bare, with neither marker nor media header, so the coded data has to be the
    // whole payload.
    ASSERT_EQ(writer.AddUnit({7, s0 + 10800, jpeg, 0, 0, {}}), S_OK);
    ASSERT_EQ(writer.AddUnit({10, s0 + 1, PrefixedAudioPayload(g711, 0x1122334455667788ull, 6), 0, 0, {}}), S_OK);
    ASSERT_EQ(writer.AddUnit({2, s0 + 2, VideoPayloadWithMediaHeader(mpeg, 0, 0xA1B2C3D4E5F60718ull, true), 0, 0, {}}),
              S_OK);
    ASSERT_EQ(writer.AddUnit({4, s0 + 3, TextPayloadDelivering(QStringLiteral("Total 12,50 \u20AC")), 0, 6, {}}), S_OK);
    ASSERT_EQ(writer.AddUnit({5, s0 + 4, zlm, 0, 0, {}}), S_OK);
    EXPECT_EQ(writer.UnitCount(), 8u);
    Bytes record;
    ASSERT_EQ(writer.Build(&record), S_OK);

    const RecordCheck check = CheckGovRecord(record.data(), record.size());
    EXPECT_EQ(check.result, S_OK);
    EXPECT_TRUE(check.genuine);
    EXPECT_EQ(check.unitsChecked, 8u);

    const ReadBack r = Read(record);
    ASSERT_EQ(r.result, S_OK);
    ASSERT_EQ(r.units.size(), 8u);
    EXPECT_EQ(r.gov->TotalLength(), record.size());
    // The last frame defaults to the last non-text unit.
    EXPECT_EQ(r.gov->LastFrameStamp(), s0 + 4);

    EXPECT_EQ(r.units[0]->Stamp(), s0);
    EXPECT_EQ(StampZoneStep(r.units[0]->Stamp()), -4);
    EXPECT_EQ(StampDaylightStep(r.units[0]->Stamp()), 1);
    EXPECT_EQ(Coded(r.units[0]), h264);

    EXPECT_EQ(r.units[1]->HeaderLength(), 40u);
    EXPECT_NE(r.units[1]->SecondReference(), nullptr);
    EXPECT_EQ(Coded(r.units[1]), alt);
    CodedData altData;
    ASSERT_EQ(GetCodedData(r.units[1]->View(), &altData), S_OK);
    EXPECT_TRUE(altData.alternativeSubFormat);

    VideoPayload elements;
    ASSERT_EQ(ParseVideoPayload(r.units[2]->Payload(), r.units[2]->PayloadLength(), &elements), S_OK);
    EXPECT_EQ(elements.format, Format::kMediaFormatElements);
    EXPECT_EQ(elements.mediaTime, 0x01020304u);
    // Two elements with a 4-byte length in front of each, 48 bytes in total; the media header
    // itself is not counted.
    EXPECT_EQ(elements.length, 4 + 33 + 4 + 7u);

    EXPECT_EQ(Coded(r.units[3]), jpeg);

    PrefixedAudio audio;
    ASSERT_EQ(ParsePrefixedAudio(r.units[4]->Payload(), r.units[4]->PayloadLength(), &audio), S_OK);
    // Ten fixed prefix bytes, 2 for the length and 8 for the media time, plus the 6 extra ones
    // asked for.
    EXPECT_EQ(audio.prefixLength, 16);
    EXPECT_EQ(audio.mediaTime, 0x1122334455667788ull);
    EXPECT_EQ(Coded(r.units[4]), g711);

    VideoPayload mpegHeader;
    ASSERT_EQ(ParseVideoPayload(r.units[5]->Payload(), r.units[5]->PayloadLength(), &mpegHeader), S_OK);
    EXPECT_TRUE(mpegHeader.time64);
    EXPECT_EQ(mpegHeader.mediaTime, 0xA1B2C3D4E5F60718ull);
    EXPECT_EQ(Coded(r.units[5]), mpeg);

    EXPECT_EQ(r.units[6]->TextSource(), 6);
    EXPECT_EQ(TextOfPayload(r.units[6]->Payload(), r.units[6]->PayloadLength(), kJoinLimitReplay),
              QStringLiteral("Total 12,50 \u20AC"));

    ZlmPayload z;
    ASSERT_EQ(ParseZlmPayload(r.units[7]->Payload(), r.units[7]->PayloadLength(), &z), S_OK);
    EXPECT_EQ(z.defaultTimeStamp, 0xCAFEBABEu);
    EXPECT_EQ(z.rtpTimeStamp, 0x1001u);
    ASSERT_EQ(z.records.size(), 3u);
    EXPECT_EQ(Bytes(z.records[0].data, z.records[0].data + z.records[0].length), Filled(10, 8));
    EXPECT_EQ(z.records[2].type, 2);

    for (const auto& u : r.units)
        EXPECT_TRUE(u->DigestMatches()) << int(u->Number());
}

TEST(GovWriter, DeliversTextWhateverItHolds)
{
    // Several texts imitate the framing that TextPayloadDelivering puts in front, such as "<7>" or
    // ">raw=", so a reader that searched the delivered text for it again would cut them short. The
    // empty text and the 5000 characters cover both ends of the length.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("a <7> b"),
        QStringLiteral("x>raw=y and >RAW=z"),
        QStringLiteral("12>raw=3"),
        QString(5000, QChar(u'w')),
    };
    for (const QString& text : texts) {
        const Bytes payload = TextPayloadDelivering(text);
        EXPECT_EQ(TextOfPayload(payload.data(), payload.size(), kJoinLimitReplay), text) << text.left(40).toStdString();
    }
    // Characters outside the ANSI page arrive as '?'.
    const Bytes other = TextPayloadDelivering(QStringLiteral("\u4E2D\u6587!"));
    EXPECT_EQ(TextOfPayload(other.data(), other.size(), kJoinLimitReplay), QStringLiteral("?"
                                                                                          "?!"));
}

TEST(GovWriter, RefusesUnitsThatDoNotFitTheirFields)
{
    GovRecordWriter writer(GovFields{});
    UnitInput longHeader;
    longHeader.type = 1;
    // The header length is a 16-bit field and the fixed part takes 36 bytes. 65536 in total is one
    // too many, while 65535 just fits.
    longHeader.extraHeader.assign(65536 - 36, 0);
    EXPECT_EQ(writer.AddUnit(longHeader), E_INVALIDARG);
    longHeader.extraHeader.assign(65535 - 36, 0);
    EXPECT_EQ(writer.AddUnit(longHeader), S_OK);
    Bytes record;
    ASSERT_EQ(writer.Build(&record), S_OK);
    const ReadBack r = Read(record);
    // The refused unit must leave neither an entry nor its length behind, or the size of the
    // record would no longer match its content.
    ASSERT_EQ(r.units.size(), 1u);
    EXPECT_EQ(r.units[0]->HeaderLength(), 65535u);
    EXPECT_TRUE(CheckGovRecord(record.data(), record.size()).genuine);

    Bytes zlm;
    // One step past each limit is refused: 4096 bytes of data, then type 0x4000. The largest pair,
    // type 0x3FFF with 4095 bytes, has to survive unchanged.
    EXPECT_EQ(ZlmPayloadOf(0, {{1, Bytes(4096, 0)}}, &zlm), E_INVALIDARG);
    EXPECT_EQ(ZlmPayloadOf(0, {{0x4000, {}}}, &zlm), E_INVALIDARG);
    EXPECT_EQ(ZlmPayloadOf(0, {{0x3FFF, Bytes(4095, 1)}}, &zlm), S_OK);
    ZlmPayload z;
    ASSERT_EQ(ParseZlmPayload(zlm.data(), static_cast<std::uint32_t>(zlm.size()), &z), S_OK);
    ASSERT_EQ(z.records.size(), 1u);
    EXPECT_EQ(z.records[0].type, 0x3FFF);
    EXPECT_EQ(z.records[0].length, 4095);
}

TEST(GovWriter, UnitStampFields)
{
    struct Case {
        std::uint64_t ticks;
        int daylight;
        int zone;
        std::int32_t offsetSeconds;
    };
    // The offsets follow from the steps: daylight 3 and zone -4 give 3 x 1800 - 4 x 900 = 1800
    // seconds. The full tick mask shows that the highest tick count does not spill into the
    // daylight bits, and 63 and -64 are the ends of the signed zone range.
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 3, -4, 1800},
        {Format::kStampTickMask, 2, 4, 7200},
        {12345, 0, -1, -900},
        {99, 1, 63, 1800 + 63 * 900},
        {7, 0, -64, -64 * 900},
    };
    for (const Case& c : cases) {
        const std::uint64_t stamp = MakeUnitStamp(c.ticks, c.daylight, c.zone);
        EXPECT_EQ(StampTicks(stamp), c.ticks);
        EXPECT_EQ(StampDaylightStep(stamp), c.daylight);
        EXPECT_EQ(StampZoneStep(stamp), c.zone);
        EXPECT_EQ(LocalOffsetSeconds(stamp), c.offsetSeconds);
    }
    // Bits 57-63 all set: a zone step of -1.
    EXPECT_EQ(StampZoneStep(0xFE00000000000000ull), -1);
    EXPECT_EQ(LocalOffsetSeconds(0xFE00000000000000ull), -900);
}
