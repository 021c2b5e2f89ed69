// The converter's parts on their own: metadata packets, audio re-timing, key-only conversion,
// item flags, and the media item of the authenticity check.
#include "quendar/tests/replay_fixture.h"

#include "quendar/replay/converter.h"

namespace replaytest {
namespace {

using Quendar::CAudioResyncer;
using Quendar::CFiledataConverter;
using Quendar::CUnitHeader;
using Quendar::CZlmPacketiser;
using Quendar::RefPtr;

// Writes a GOV record with a single unit of kind 5 and parses it back, so the tests work on a unit
// as the parser delivers it. pad appends that many zero bytes to the payload. The result is null
// if the parser delivers no unit.
RefPtr<CUnitHeader> ZlmUnit(std::int64_t time, const std::vector<Quendar::ZlmRecordInput>& records, std::size_t pad = 0)
{
    ByteVector payload;
    EXPECT_EQ(Quendar::ZlmPayloadOf(7, records, &payload), S_OK);
    payload.resize(payload.size() + pad, 0);
    GovSpec g;
    g.time = time;
    g.units.push_back({5, time, payload});
    const ByteVector r = Record(g);
    auto gov = RefPtr<Quendar::CGovHeader>::Adopt(new Quendar::CGovHeader());
    RefPtr<CUnitHeader> unit;
    // The callback keeps a reference to the unit, which is what lets it be returned after parsing
    // ends.
    EXPECT_EQ(Quendar::ParseGovRecord(r.data(), r.size(), *gov, 1,
                                      [&](const RefPtr<CUnitHeader>& u) {
                                          unit = u;
                                          return S_OK;
                                      }),
              S_OK);
    return unit;
}

TEST(ZlmPacketiser, TheBufferMustHoldTheUnitWithAHeaderPerPacket)
{
    // 8140 bytes are less than the buffer's 8192 and still do not fit. Of its 8098 data bytes,
    // eight records take 1004 each and no two of those share a packet, so at least eight packets
    // are needed. Each adds a 4-byte length and a 12-byte header: 8098 + 128 = 8226.
    struct Case {
        std::uint32_t total;
        bool fits;
    } const cases[] = {{8000, true}, {8140, false}};
    for (const Case& c : cases) {
        // One 36-byte unit header, the 6-byte prefix and records of at most 4095 data bytes.
        const std::uint32_t data = c.total - 36 - 6;
        std::vector<Quendar::ZlmRecordInput> records;
        for (std::uint32_t left = data; left > 0;) {
            // Each record costs 4 bytes on top of its data. For a total of 8000, data is 7958:
            // seven records use 7 * 1004 = 7028, and the remaining 930 become one record of 926. A
            // total that left 1 to 3 bytes over would make left - 4 wrap around.
            const std::uint32_t n = std::min<std::uint32_t>(left - 4, 1000);
            records.push_back({3, ByteVector(n, 1)});
            left -= n + 4;
        }
        auto unit = ZlmUnit(kStart, records);
        ASSERT_EQ(unit->TotalLength(), c.total);
        CZlmPacketiser p;
        std::vector<std::uint8_t> out(8192);
        DATE t = 0;
        // MakePackets returns the number of bytes written, and 0 when the buffer is too small.
        EXPECT_EQ(p.MakePackets(*unit, out.data(), 8192, &t) != 0, c.fits) << c.total;
    }
}

TEST(ZlmPacketiser, RecordsAreGroupedUpToTheLimit)
{
    struct Case {
        std::vector<std::size_t> sizes;
        // Expected length fields: 12 header bytes plus each record with its own 4 bytes. 1004 +
        // 604 = 1608 is too much for one packet, while 3 * 404 = 1212 still goes into one.
        std::vector<std::uint32_t> packets;
    } const cases[] = {
        {{1000, 600}, {12 + 1004, 12 + 604}},
        {{400, 400, 400}, {12 + 3 * 404}},
    };
    for (const Case& c : cases) {
        std::vector<Quendar::ZlmRecordInput> records;
        for (std::size_t n : c.sizes)
            records.push_back({3, ByteVector(n, 2)});
        auto unit = ZlmUnit(kStart, records);
        CZlmPacketiser p;
        std::vector<std::uint8_t> out(8192);
        DATE t = 0;
        const std::uint32_t n = p.MakePackets(*unit, out.data(), 8192, &t);
        std::vector<std::uint32_t> got;
        for (std::uint32_t at = 0; at < n;) {
            // The length is little-endian and does not count its own 4 bytes. In the first case
            // 1016 puts the second packet at 1020, and its 616 bytes end at 1640, which must be
            // exactly n or the walk would read a packet too many.
            const std::uint32_t len = out[at] | out[at + 1] << 8 | out[at + 2] << 16 | out[at + 3] << 24;
            got.push_back(len);
            at += 4 + len;
        }
        EXPECT_EQ(got, c.packets);
    }
}

TEST(ZlmPacketiser, UnitsCloserThanFifteenMillisecondsAreSpreadApart)
{
    CZlmPacketiser p;
    std::vector<std::uint8_t> out(8192);
    // Both dates go in as the units' own times and may come back changed. One packetiser handles
    // both units, since the spacing depends on the unit it saw before.
    DATE a = Date(kStart), b = Date(kStart + 10 * kMs);
    ASSERT_NE(p.MakePackets(*ZlmUnit(kStart, {{3, ByteVector(10, 1)}}), out.data(), 8192, &a), 0u);
    ASSERT_NE(p.MakePackets(*ZlmUnit(kStart + 10 * kMs, {{3, ByteVector(10, 1)}}), out.data(), 8192, &b), 0u);
    // The units are 10 ms apart, below the limit of 15, so the gap grows by 15 to 25 ms. A DATE
    // counts days, hence the factor.
    EXPECT_NEAR((b - a) * kDayMs, 25.0, 0.01);
    EXPECT_EQ(p.Sequence(), 2);
}

TEST(AudioResyncer, FollowsTheMediaClockAndRestartsOnAJump)
{
    CAudioResyncer r;
    const std::uint64_t u0 = StampOf(kStart);
    // 20 ms of media per unit (1800 ticks), unit stamps jittering by a few ticks.
    EXPECT_EQ(r.Resync(u0, 0), u0);
    // The result is the first stamp plus the media's advance: the stamp's 1810 gives way to 1800,
    // and in the next call 3590 to 3600. Small jitter in either direction therefore never reaches
    // the output.
    EXPECT_EQ(r.Resync(u0 + 1810, 1800), u0 + 1800);
    EXPECT_EQ(r.Resync(u0 + 3590, 3600), u0 + 3600);
    // The unit stamp jumps by 2 s while the media advances 20 ms: the unit stamp is taken.
    EXPECT_EQ(r.Resync(u0 + 3590 + 180000, 5400), u0 + 3590 + 180000);
    // The zone and daylight bits of the unit are kept.
    CAudioResyncer z;
    const std::uint64_t zoned = Quendar::MakeUnitStamp(u0 & Quendar::Format::kStampTickMask, 1, -4);
    // The tick bits are masked out on both sides, so only the remaining bits are compared.
    EXPECT_EQ(z.Resync(zoned, 0) & ~Quendar::Format::kStampTickMask, zoned & ~Quendar::Format::kStampTickMask);
}

class ConverterTest : public ReplayTest {
protected:
    // Parses one record and then takes items until TakeItem fails, which is how the end of the
    // queue shows. The converter's kind has to be set beforehand. A failed parse is only noted,
    // and the items queued up to then are still returned.
    std::vector<CComPtr<Quendar::COpenStreamItem>> Convert(CFiledataConverter& c, const GovSpec& g, bool keyOnly)
    {
        const ByteVector r = Record(g);
        EXPECT_EQ(c.ParseRecord(r.data(), r.size(), false, false, keyOnly), S_OK);
        std::vector<CComPtr<Quendar::COpenStreamItem>> out;
        for (;;) {
            // Declared inside the loop so that each turn passes an empty pointer for TakeItem to
            // fill.
            CComPtr<Quendar::COpenStreamItem> item;
            if (FAILED(c.TakeItem(&item)))
                break;
            out.push_back(item);
        }
        return out;
    }
};

TEST_F(ConverterTest, KeyOnlyTakesTheFirstUnitOfAGov)
{
    CFiledataConverter c;
    c.SetKind(Quendar::kKindVideo, nullptr);
    // The GOV has 25 units, and only the one at its start time may come out.
    const auto items = Convert(c, VideoGov(0, kStart, 25), true);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(Near(items[0]->DeviceTime(), Date(kStart)));
}

TEST_F(ConverterTest, FlagsByUnitKind)
{
    GovSpec g = VideoGov(0, kStart, 3);
    // A fourth unit of another kind after three video units. It is flagged 1 like the first unit
    // of the GOV, while the two in between get 2.
    g.units.push_back({7, kStart + 200 * kMs, ByteVector(8, 0xFF)});
    CFiledataConverter video;
    video.SetKind(Quendar::kKindVideo, nullptr);
    std::vector<ULONG> flags;
    for (const auto& i : Convert(video, g, false))
        flags.push_back(i->Flags());
    EXPECT_EQ(flags, (std::vector<ULONG>{1, 2, 2, 1}));

    // The record mixes one video unit with two audio units. The audio converter must pass over the
    // first, so two items come out, and both carry flag 1 whatever their position.
    GovSpec a = VideoGov(0, kStart, 1);
    a.units.push_back({12, kStart + 10 * kMs, ByteVector(80, 0x7F)});
    a.units.push_back({12, kStart + 30 * kMs, ByteVector(80, 0x7F)});
    CFiledataConverter audio;
    audio.SetKind(Quendar::kKindAudio, nullptr);
    const auto items = Convert(audio, a, false);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& i : items) {
        EXPECT_EQ(i->Flags(), 1u);
        EXPECT_EQ(i->CodingType(), Quendar::Coding::kG711Type12);
    }
}

TEST_F(ConverterTest, ATruncatedRecordKeepsTheItemsBeforeTheBadUnit)
{
    const ByteVector r = Record(VideoGov(0, kStart, 3));
    CFiledataConverter c;
    c.SetKind(Quendar::kKindVideo, nullptr);
    // Losing 3 bytes damages only the last of the three units. The call fails, but the two units
    // before it were already queued and can still be taken.
    EXPECT_EQ(c.ParseRecord(r.data(), r.size() - 3, false, false, false), E_FAIL);
    int n = 0;
    // Releasing at the end of each turn empties the pointer before TakeItem writes to it again.
    for (CComPtr<Quendar::COpenStreamItem> item; SUCCEEDED(c.TakeItem(&item)); item.Release())
        ++n;
    EXPECT_EQ(n, 2);
}

// ---- The media item of the authenticity check

struct MediaItemCase {
    const char* name;
    // The picture size alone does not settle the dimensions: standard takes part too, as in the
    // 2CIF case, where size 1 with standard 1 means 704 x 240. An unknown size gives 0 x 0.
    std::uint8_t pictureSize;
    std::uint8_t standard;
    // Length of the whole unit payload in bytes, marker included.
    std::size_t payload;
    ULONG width, height;
};

TEST_F(ConverterTest, MediaItemDescribesItsUnit)
{
    const MediaItemCase cases[] = {
        {"CIF 25 Hz", 0, 0, 1000, 352, 288},
        {"2CIF 30 Hz", 1, 1, 1000, 704, 240},
        {"HD", 6, 0, 5000, 1920, 1080},
        {"unknown size", 9, 0, 100, 0, 0},
    };
    for (const MediaItemCase& c : cases) {
        GovSpec g;
        g.time = kStart;
        g.pictureSize = c.pictureSize;
        g.videoStandard = c.standard;
        g.flags = 0x4 | 0x200;
        // The marker adds 6 bytes, so the filler is 6 shorter to reach the case's payload length
        // exactly.
        g.units.push_back({1, kStart, Quendar::VideoPayloadWithMarker(ByteVector(c.payload - 6, 3))});
        const ByteVector r = Record(g);
        auto gov = RefPtr<Quendar::CGovHeader>::Adopt(new Quendar::CGovHeader());
        RefPtr<CUnitHeader> unit;
        ASSERT_EQ(Quendar::ParseGovRecord(r.data(), r.size(), *gov, 1,
                                          [&](const RefPtr<CUnitHeader>& u) {
                                              unit = u;
                                              return S_OK;
                                          }),
                  S_OK);
        CComPtr<TNX::IOpenMediaItem> item;
        ASSERT_EQ(Quendar::COpenMediaItem::Create(gov.get(), unit.get(), true, &item.p), S_OK);
        ULONG w = 0, h = 0, flags = 0;
        // Starts at a value no case expects, so the 0 for an unknown size has to be written by the
        // getter.
        float ratio = -1;
        TNX::AuthenticityStateEnum auth{};
        LONG size = 0;
        item->GetWidth(&w);
        item->GetHeight(&h);
        item->GetCompressionRatio(&ratio);
        item->GetEventFlags(&flags);
        item->GetAuthenticityFlag(&auth);
        item->GetDataBufferSize(&size);
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
        // Payload bytes relative to an uncompressed picture at 2 bytes per pixel: for CIF 1000 /
        // (2 * 352 * 288) = 1000 / 202752, about 0.0049. Without dimensions the division has no
        // meaning and the ratio is 0.
        EXPECT_FLOAT_EQ(ratio, w != 0 && h != 0 ? static_cast<float>(c.payload) / (2.0f * w * h) : 0.0f) << c.name;
        // The item's flags use other bits than the GOV's: 0x4 | 0x200 went in above, and neither
        // bit is expected here.
        EXPECT_EQ(flags, 0x8u | 0x2u | 0x800000u) << c.name;
        EXPECT_EQ(auth, TNX::aseSucceeded) << c.name;
        EXPECT_EQ(size, static_cast<LONG>(c.payload)) << c.name; // the marker stays with the data
        EXPECT_EQ(item->GetWidth(nullptr), E_INVALIDARG);
    }
}

TEST_F(ConverterTest, MediaItemOfAnAlteredUnitIsNotAuthentic)
{
    GovSpec g = VideoGov(0, kStart, 1);
    g.units[0].payload = Quendar::VideoPayloadWithMarker(ByteVector(9000, 5));
    ByteVector r = Record(g);
    // Flips one bit 5000 bytes before the end, well inside the payload of more than 9000 bytes.
    // The headers stay intact, so parsing still succeeds and the change shows only in the
    // authenticity flag.
    r[r.size() - 5000] ^= 1;
    auto gov = RefPtr<Quendar::CGovHeader>::Adopt(new Quendar::CGovHeader());
    RefPtr<CUnitHeader> unit;
    ASSERT_EQ(Quendar::ParseGovRecord(r.data(), r.size(), *gov, 1,
                                      [&](const RefPtr<CUnitHeader>& u) {
                                          unit = u;
                                          return S_OK;
                                      }),
              S_OK);
    CComPtr<TNX::IOpenMediaItem> item;
    ASSERT_EQ(Quendar::COpenMediaItem::Create(gov.get(), unit.get(), true, &item.p), S_OK);
    TNX::AuthenticityStateEnum auth{};
    item->GetAuthenticityFlag(&auth);
    EXPECT_EQ(auth, TNX::aseFailed);
    VARIANT_BOOL key = VARIANT_FALSE;
    item->GetKeyItemFlag(&key);
    // A failed authenticity check does not take away the item's other properties: it is still a
    // key item, and its coding can still be read.
    EXPECT_EQ(key, VARIANT_TRUE);
    LONG coding = 0;
    EXPECT_EQ(item->GetCoding(&coding), S_OK);
}

} // namespace
} // namespace replaytest
