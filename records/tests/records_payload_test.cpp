/*
 * Checks the parsers that find the useful data inside a unit's payload: video, prefixed audio,
 * text and Zlm records, and the tables that map a unit type to its stream and coding. The local
 * builders write the length fields from their arguments, so a test can make a length disagree with
 * the bytes that follow. The video, audio and Zlm parsers return pointers into the caller's
 * buffer, so the payload has to outlive the result. Text takes two steps: entries are joined into
 * one string, then the delivered part is cut out of it.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/payload.h"
#include "records_fixture.h"

using namespace Quendar;
using namespace RecordFixture;

namespace {
// The terminator is left out, so a marker alone really is 6 bytes.
Bytes Ascii(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}

// A media header of 28 bytes with size S, data format and time fields, then `data`.
Bytes MediaHeader(std::uint32_t size, std::uint16_t format, std::uint8_t timeWidth, std::uint32_t high,
                  std::uint32_t low, const Bytes& data)
{
    Bytes b(28, 0);
    // The fields of this header are big-endian, unlike the little-endian ones of the unit around
    // it. The size is stored as given and not computed from `data`.
    Be32(b, 0, size);
    b[8] = timeWidth;
    b[12] = static_cast<std::uint8_t>(format >> 8);
    b[13] = static_cast<std::uint8_t>(format);
    Be32(b, 20, high);
    Be32(b, 24, low);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// `length` is what the element claims and `bytes` is what really follows, so the two can differ.
Bytes Element(std::uint32_t length, std::size_t bytes)
{
    Bytes b(4 + bytes, 0x5A);
    Be32(b, 0, length);
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The stored count is in UTF-16 units and not bytes: "abc" becomes a count of 3 and 6 bytes, 10 in
// all, without a terminator.
Bytes TextEntries(std::initializer_list<std::u16string> entries)
{
    Bytes b;
    for (const std::u16string& e : entries) {
        const std::size_t at = b.size();
        b.resize(at + 4 + 2 * e.size());
        Le32(b, at, static_cast<std::uint32_t>(e.size()));
        for (std::size_t i = 0; i < e.size(); ++i)
            Le16(b, at + 4 + 2 * i, e[i]);
    }
    return b;
}
} // namespace

// A bare marker is valid and yields length 0, with the data pointer at the end of the payload.
TEST(VideoPayload, MarkersCarryTheDataAfterThem)
{
    struct Case {
        const char* payload;
        VideoPayload::Kind kind;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"KESTRAcoded", VideoPayload::Kind::MarkerA, 5},
        {"KESTRBcoded!", VideoPayload::Kind::MarkerB, 6},
        {"KESTRA", VideoPayload::Kind::MarkerA, 0},
    };
    for (const Case& c : cases) {
        const Bytes b = Ascii(c.payload);
        VideoPayload v;
        ASSERT_EQ(ParseVideoPayload(b.data(), static_cast<std::uint32_t>(b.size()), &v), S_OK) << c.payload;
        EXPECT_EQ(v.kind, c.kind);
        // The pointer leads into the input itself, 6 bytes in; nothing is copied.
        EXPECT_EQ(v.data, b.data() + 6);
        EXPECT_EQ(v.length, c.length);
        EXPECT_EQ(v.AlternativeSubFormat(), c.kind == VideoPayload::Kind::MarkerB);
    }
}

TEST(VideoPayload, MediaHeaderGivesDataFormatAndMediaTime)
{
    const Bytes data = Filled(40, 1);
    // With the width byte at 0 the time is the 32-bit word at offset 20 alone, and the word at 24
    // is ignored. With 1 the two words form one 64-bit value, high half first.
    const Bytes narrow = MediaHeader(68, 7, 0, 0x11223344, 0x55667788, data);
    VideoPayload v;
    ASSERT_EQ(ParseVideoPayload(narrow.data(), static_cast<std::uint32_t>(narrow.size()), &v), S_OK);
    EXPECT_EQ(v.kind, VideoPayload::Kind::MediaHeader);
    EXPECT_EQ(v.size, 68u);
    EXPECT_EQ(v.format, 7);
    EXPECT_FALSE(v.time64);
    EXPECT_EQ(v.mediaTime, 0x11223344u);
    EXPECT_EQ(v.data, narrow.data() + 28);
    EXPECT_EQ(v.length, 40u);

    const Bytes wide = MediaHeader(68, 1, 1, 0x11223344, 0x55667788, data);
    ASSERT_EQ(ParseVideoPayload(wide.data(), static_cast<std::uint32_t>(wide.size()), &v), S_OK);
    EXPECT_TRUE(v.time64);
    EXPECT_EQ(v.mediaTime, 0x1122334455667788ull);

    // S smaller than the payload: the data ends at S.
    const Bytes shorter = MediaHeader(50, 0, 0, 0, 0, data);
    ASSERT_EQ(ParseVideoPayload(shorter.data(), static_cast<std::uint32_t>(shorter.size()), &v), S_OK);
    // 50 - 28 = 22, although 40 bytes follow the header.
    EXPECT_EQ(v.length, 22u);
}

// In format 2 the data is a run of elements, each a 4-byte big-endian length and its bytes, so two
// whole elements give 14 + 7 = 21. An element that overruns makes the usable length 0, even if
// earlier ones were whole, while one to three stray bytes at the end are just left off. None of
// this fails the parse.
TEST(VideoPayload, ElementsOfFormatTwo)
{
    struct Case {
        const char* what;
        Bytes elements;
        std::uint32_t usable;
    };
    const Case cases[] = {
        {"two whole elements", Cat({Element(10, 10), Element(3, 3)}), 21},
        {"no elements", {}, 0},
        {"an empty element", Element(0, 0), 4},
        {"overrun by the last", Cat({Element(10, 10), Element(100, 5)}), 0},
        {"length of all ones", Element(0xFFFFFFFFu, 8), 0},
        {"three trailing bytes", Cat({Element(2, 2), Bytes{1, 2, 3}}), 6},
    };
    for (const Case& c : cases) {
        // S matches the real size here, so the header check passes and the element walk alone
        // decides the length.
        const Bytes b = MediaHeader(static_cast<std::uint32_t>(28 + c.elements.size()), 2, 0, 0, 0, c.elements);
        VideoPayload v;
        ASSERT_EQ(ParseVideoPayload(b.data(), static_cast<std::uint32_t>(b.size()), &v), S_OK) << c.what;
        EXPECT_EQ(v.length, c.usable) << c.what;
    }
}

// S has to lie between 28 and the payload size; with 38 bytes present, 39 is one too many. Text
// that misses the marker by one letter gets no special treatment: its first four bytes read as S
// would be 0x4B455354, far beyond the payload.
TEST(VideoPayload, RejectsMediaHeadersThatDoNotFit)
{
    struct Case {
        const char* what;
        Bytes payload;
    };
    const Case cases[] = {
        {"S below 28", MediaHeader(27, 0, 0, 0, 0, Filled(10, 1))},
        {"S zero", MediaHeader(0, 0, 0, 0, 0, Filled(10, 1))},
        {"S beyond the payload", MediaHeader(39, 0, 0, 0, 0, Filled(10, 1))},
        {"S with the sign bit", MediaHeader(0x80000010u, 0, 0, 0, 0, Filled(10, 1))},
        {"shorter than a media header", Bytes(27, 0)},
        {"almost a marker", Ascii("KESTRC and more bytes to reach 28")},
        {"a marker cut short", Ascii("KESTR")},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        VideoPayload v;
        // An empty payload is passed as a null pointer, so the length must be checked before the
        // first read.
        EXPECT_EQ(ParseVideoPayload(c.payload.empty() ? nullptr : c.payload.data(),
                                    static_cast<std::uint32_t>(c.payload.size()), &v),
                  E_FAIL)
            << c.what;
    }
}

// The first 10 bytes are a 16-bit prefix length and a 64-bit media time. A prefix of 0, or one
// reaching the end or beyond, is no error but means there is no data. A prefix of 1 is taken as it
// stands, giving 30 - 1 = 29 bytes that overlap the time field.
TEST(PrefixedAudio, DataFollowsThePrefix)
{
    struct Case {
        std::uint16_t prefix;
        std::size_t length;
        bool hasData;
        std::uint32_t dataLength;
    };
    const Case cases[] = {
        {10, 30, true, 20},  {12, 30, true, 18}, {29, 30, true, 1}, {30, 30, false, 0},
        {200, 30, false, 0}, {0, 30, false, 0},  {1, 30, true, 29}, {10, 10, false, 0},
    };
    for (const Case& c : cases) {
        Bytes b = Filled(c.length, 3);
        Le16(b, 0, c.prefix);
        Le64(b, 2, 0x0102030405060708ull);
        PrefixedAudio a;
        ASSERT_EQ(ParsePrefixedAudio(b.data(), static_cast<std::uint32_t>(b.size()), &a), S_OK) << c.prefix;
        EXPECT_EQ(a.prefixLength, c.prefix);
        EXPECT_EQ(a.mediaTime, 0x0102030405060708ull);
        EXPECT_EQ(a.data != nullptr, c.hasData) << c.prefix;
        EXPECT_EQ(a.length, c.dataLength) << c.prefix;
        if (c.hasData) {
            EXPECT_EQ(a.data, b.data() + c.prefix);
        }
    }
    // One byte short of the two fixed fields, which is the single case here that fails.
    const Bytes tooShort(9, 0);
    PrefixedAudio a;
    EXPECT_EQ(ParsePrefixedAudio(tooShort.data(), 9, &a), E_FAIL);
}

// Types 1, 2 and 8 go through the video parser, so the 6-byte marker is removed, and 9 to 11 lose
// their audio prefix. The other types tested pass the payload through whole: type 7 keeps the
// marker and type 12 keeps its first 10 bytes.
TEST(CodedData, FollowsTheUnitType)
{
    const Bytes marker = Ascii("KESTRBxyz");
    Bytes audio = Filled(20, 1);
    Le16(audio, 0, 10);
    const Bytes whole = Filled(9, 2);
    struct Case {
        std::uint8_t type;
        const Bytes* payload;
        std::size_t offset;
        std::uint32_t length;
        bool alternative;
    };
    const Case cases[] = {
        {1, &marker, 6, 3, true},   {8, &marker, 6, 3, true},    {2, &marker, 6, 3, true},
        {9, &audio, 10, 10, false}, {10, &audio, 10, 10, false}, {11, &audio, 10, 10, false},
        {7, &marker, 0, 9, false},  {12, &audio, 0, 20, false},  {5, &whole, 0, 9, false},
        {4, &whole, 0, 9, false},   {200, &whole, 0, 9, false},
    };
    for (const Case& c : cases) {
        // Just these three fields are filled in, so GetCodedData() must not depend on the rest of
        // the view.
        UnitView u;
        u.type = c.type;
        u.payload = c.payload->data();
        u.payloadLength = static_cast<std::uint32_t>(c.payload->size());
        CodedData d;
        ASSERT_EQ(GetCodedData(u, &d), S_OK) << int(c.type);
        EXPECT_EQ(d.data, c.payload->data() + c.offset) << int(c.type);
        EXPECT_EQ(d.length, c.length) << int(c.type);
        EXPECT_EQ(d.alternativeSubFormat, c.alternative) << int(c.type);
    }
    UnitView bad;
    bad.type = 1;
    bad.payload = whole.data();
    bad.payloadLength = static_cast<std::uint32_t>(whole.size());
    CodedData d;
    // For a type that is parsed, a payload that is neither a marker nor a full media header is an
    // error; there is no fallback to the whole payload.
    EXPECT_EQ(GetCodedData(bad, &d), E_FAIL);
}

TEST(TextPayload, JoinsEntriesWithTheirCounts)
{
    EXPECT_EQ(JoinTextPayload(nullptr, 0, 100), u"");
    const Bytes two = TextEntries({u"abc", u"", u"de"});
    EXPECT_EQ(JoinTextPayload(two.data(), two.size(), 100), u"<3>abc<0><2>de");

    // An entry whose characters are not all there ends the joining; earlier ones stay.
    Bytes cut = TextEntries({u"abc", u"defgh"});
    // Half of the last character is missing, and the whole second entry is dropped rather than
    // shortened to "defg".
    cut.resize(cut.size() - 1);
    EXPECT_EQ(JoinTextPayload(cut.data(), cut.size(), 100), u"<3>abc");

    // A count that needs more bytes than any payload holds.
    Bytes huge = TextEntries({u"ok"});
    huge.resize(huge.size() + 8, 0);
    // The size needed is 4 + 2 * 0xFFFFFFFF = 0x200000002, which would wrap to 2 in 32 bits and
    // seem to fit the 8 bytes there.
    Le32(huge, huge.size() - 8, 0xFFFFFFFFu);
    EXPECT_EQ(JoinTextPayload(huge.data(), huge.size(), 100), u"<2>ok");

    // Fewer than 4 bytes after the last entry are ignored.
    Bytes tail = TextEntries({u"x"});
    tail.push_back(1);
    tail.push_back(0);
    tail.push_back(0);
    EXPECT_EQ(JoinTextPayload(tail.data(), tail.size(), 100), u"<1>x");
}

// The limit counts the "<n>" prefixes too: 7 + 7 + 4 = 18 units, so 18 takes everything and 17
// loses the last entry. At 13 the joining stops before "<4>efgh", although "<1>i" would still fit
// after the first entry; later entries are not used to fill the gap.
TEST(TextPayload, JoiningStopsAtTheFirstEntryThatWouldNotFit)
{
    const Bytes b = TextEntries({u"abcd", u"efgh", u"i"}); // "<4>abcd" is 7 units
    struct Case {
        std::size_t limit;
        std::u16string joined;
    };
    const Case cases[] = {
        {100, u"<4>abcd<4>efgh<1>i"},
        {18, u"<4>abcd<4>efgh<1>i"},
        {17, u"<4>abcd<4>efgh"},
        {14, u"<4>abcd<4>efgh"},
        {13, u"<4>abcd"},
        {6, u""},
        {0, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinTextPayload(b.data(), b.size(), c.limit), c.joined) << c.limit;
}

// The tag is matched without regard to case, and the count is the number between the nearest "<"
// before it and its ">". In "<12><3>RAW=abcdef" that is 3, not 12. The count is an upper bound, so
// a huge one simply delivers all the characters there are.
TEST(TextPayload, DeliversTheCountedCharactersAfterTheRawTag)
{
    struct Case {
        std::u16string joined;
        const char16_t* delivered;
    };
    const Case cases[] = {
        {u"<3>raw=abcdef", u"abc"},
        {u"<12><3>RAW=abcdef", u"abc"},
        {u"<9>Raw=abcdefghi<2>xy", u"abcdefghi"},
        {u"<5>raw=ab", u"ab"}, // fewer characters than counted
        {u"<99999999999999999999999>raw=abc", u"abc"}, // a count beyond every number
        {u"no tag at all", u""},
        {u">raw=abc", u""}, // at the very start
        {u"2>raw=abc", u"ab"}, // no "<": counted from the start
        {u"<x>raw=abc", u""}, // not a number
        {u"<0>raw=abc", u""},
        {u"<2>raw=\u20ACx", u"\u20ACx"}, // the euro sign is in the ANSI page
        {u"<2>raw=\u4E2Dx", u"?x"}, // this one is not
        {u"<7>tag<1>raw=Z>raw=Q", u"Z"}, // the first tag counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeliveredText(c.joined), QString::fromUtf16(c.delivered))
            << QString::fromStdU16String(c.joined).toStdString();
}

TEST(TextPayload, TextOfAPayloadJoinsThenExtracts)
{
    // Joined, this is "<5>src=1<11><4>raw=WXYZ", 8 + 15 = 23 units. The count next to the tag is
    // the 4 inside the second entry, not the 11 that joining put before it.
    const Bytes b = TextEntries({u"src=1", u"<4>raw=WXYZ"});
    EXPECT_EQ(TextOfPayload(b.data(), b.size(), kJoinLimitReplay), QStringLiteral("WXYZ"));
    // With the limit below the second entry, the tag is never joined.
    EXPECT_EQ(TextOfPayload(b.data(), b.size(), 10), QString());
}

// The prefix is little-endian, with its own length and a default stamp, while the records after it
// have big-endian type and length fields. A type 7 record with a non-zero value replaces the
// default stamp.
TEST(ZlmPayload, WalksRecordsAndFindsTheRtpTimeStamp)
{
    Bytes b(6, 0);
    Le16(b, 0, 6);
    Le32(b, 2, 0xAABBCCDD);
    // Appends to `b`, which may move its storage, so pointers from an earlier parse must not be
    // used after a call.
    auto record = [&](std::uint16_t typeField, std::uint16_t lengthField, const Bytes& data) {
        b.push_back(static_cast<std::uint8_t>(typeField >> 8));
        b.push_back(static_cast<std::uint8_t>(typeField));
        b.push_back(static_cast<std::uint8_t>(lengthField >> 8));
        b.push_back(static_cast<std::uint8_t>(lengthField));
        b.insert(b.end(), data.begin(), data.end());
    };
    record(3, 5, Filled(5, 1));
    record(0xC007, 0xF004, {0x01, 0x02, 0x03, 0x04}); // the top bits are not part of the fields
    record(7, 4, {0, 0, 0, 0}); // zero leaves the stamp as it is
    record(9, 0, {});
    ZlmPayload z;
    ASSERT_EQ(ParseZlmPayload(b.data(), static_cast<std::uint32_t>(b.size()), &z), S_OK);
    EXPECT_EQ(z.prefixLength, 6);
    EXPECT_EQ(z.defaultTimeStamp, 0xAABBCCDDu);
    EXPECT_EQ(z.rtpTimeStamp, 0x01020304u);
    ASSERT_EQ(z.records.size(), 4u);
    EXPECT_EQ(z.records[0].type, 3);
    EXPECT_EQ(z.records[0].length, 5);
    // The 6-byte prefix and the 4-byte record header put the first data at offset 10.
    EXPECT_EQ(z.records[0].data, b.data() + 10);
    EXPECT_EQ(z.records[1].type, 7);
    EXPECT_EQ(z.records[1].length, 4);
    EXPECT_EQ(z.records[3].length, 0);
    EXPECT_FALSE(z.truncated);

    // A record running past the end ends the walk; the records before it stay.
    Bytes cut = b;
    record(4, 100, Filled(10, 2));
    ASSERT_EQ(ParseZlmPayload(b.data(), static_cast<std::uint32_t>(b.size()), &z), S_OK);
    EXPECT_EQ(z.records.size(), 4u);
    // An overrun is reported by this flag and not by the return value, so callers that care have
    // to test it.
    EXPECT_TRUE(z.truncated);
    // Fewer than 4 bytes left end it quietly.
    cut.push_back(0);
    cut.push_back(7);
    cut.push_back(0);
    ASSERT_EQ(ParseZlmPayload(cut.data(), static_cast<std::uint32_t>(cut.size()), &z), S_OK);
    EXPECT_EQ(z.records.size(), 4u);
    // `z` is reused and was truncated before, so a parse has to reset the flag and replace the
    // records, not append to them.
    EXPECT_FALSE(z.truncated);
}

// The prefix covers the whole payload, which is allowed and leaves no records; the stamp then
// falls back to the default.
TEST(ZlmPayload, DefaultStampWithoutTypeSeven)
{
    Bytes b(8, 0);
    Le16(b, 0, 8);
    Le32(b, 2, 0x12345678);
    ZlmPayload z;
    ASSERT_EQ(ParseZlmPayload(b.data(), static_cast<std::uint32_t>(b.size()), &z), S_OK);
    EXPECT_EQ(z.rtpTimeStamp, 0x12345678u);
    EXPECT_TRUE(z.records.empty());
}

// The prefix must be at least 6, the size of its two fields, and at most the payload size, here
// 20.
TEST(ZlmPayload, RejectsAPrefixThatDoesNotFit)
{
    for (const std::uint16_t prefix : {0, 2, 5, 21, 0xFFFF}) {
        Bytes b(20, 0);
        Le16(b, 0, prefix);
        ZlmPayload z;
        EXPECT_EQ(ParseZlmPayload(b.data(), static_cast<std::uint32_t>(b.size()), &z), E_FAIL) << prefix;
    }
    const Bytes five(5, 0);
    ZlmPayload z;
    EXPECT_EQ(ParseZlmPayload(five.data(), 5, &z), E_FAIL);
}

// Type 2 is audio here even though its payload is parsed like video. Types 9 to 12 share the enum
// value 3 but have a GUID each. Text and Zlm streams have a kind but no coding, and unknown types
// give None and empty optionals rather than an error.
TEST(UnitTypes, StreamKindCodingTypeAndCodingEnum)
{
    struct Case {
        std::uint8_t type;
        StreamKind kind;
        std::optional<GUID> coding;
        std::optional<std::int32_t> codingEnum;
    };
    const Case cases[] = {
        {1, StreamKind::Video, Coding::kH264, 5},          {8, StreamKind::Video, Coding::kH264, 5},
        {7, StreamKind::Video, Coding::kJpeg, 6},          {2, StreamKind::Audio, Coding::kMpegAudio, 1},
        {9, StreamKind::Audio, Coding::kG711Type9, 3},     {10, StreamKind::Audio, Coding::kG711Type10, 3},
        {11, StreamKind::Audio, Coding::kG711Type11, 3},   {12, StreamKind::Audio, Coding::kG711Type12, 3},
        {4, StreamKind::Text, std::nullopt, std::nullopt}, {5, StreamKind::Zlm, std::nullopt, std::nullopt},
        {0, StreamKind::None, std::nullopt, std::nullopt}, {3, StreamKind::None, std::nullopt, std::nullopt},
        {6, StreamKind::None, std::nullopt, std::nullopt}, {13, StreamKind::None, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamKindOf(c.type), c.kind) << int(c.type);
        EXPECT_EQ(CodingTypeOf(c.type), c.coding) << int(c.type);
        EXPECT_EQ(CodingEnumOf(c.type), c.codingEnum) << int(c.type);
    }
    EXPECT_EQ(vt::FormatGuid(Coding::kG711Type12), "{0424A106-625B-43F5-AEA1-8CF75576F092}");
}
