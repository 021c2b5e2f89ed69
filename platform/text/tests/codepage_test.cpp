/*
 * Checks the conversions between UTF-16 and the byte encodings of Windows code pages, along with
 * the process setting that decides which page CP_ACP stands for. Most tests hold a table of inputs
 * and expected results and send each row through Decode or Encode, which make a size query,
 * convert into a buffer of that size and hand back the result with the error code. Tests about
 * terminators, short buffers and refused arguments call the two conversion functions directly,
 * because the helpers would hide those details. The ANSI page is shared by the whole process, so
 * the fixture puts 1252 back after each test.
 */
#include <gtest/gtest.h>

#include <QStringDecoder>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/text/codepage.h"

namespace {

using namespace std::string_view_literals;

// An empty text together with ERROR_SUCCESS would mean that the size query returned 0 without
// setting an error.
struct Decoded {
    std::u16string text;
    DWORD error = ERROR_SUCCESS; // set when the conversion failed
};

// Size query first, then the conversion into a buffer of exactly that size.
Decoded Decode(UINT cp, std::string_view bytes, DWORD flags = 0)
{
    Decoded r;
    // Clears the thread's last error first, so a code left by an earlier failure can't be taken
    // for the result of this call.
    SetLastError(ERROR_SUCCESS);
    const int need = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (need == 0) {
        r.error = GetLastError();
        return r;
    }
    // The buffer has no spare room: a conversion that needs more units than its size query
    // reported fails here instead of passing unnoticed.
    r.text.assign(static_cast<std::size_t>(need), u'\0');
    const int got = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), r.text.data(), need);
    // EXPECT rather than ASSERT, because the gtest ASSERT macros return without a value and can't
    // be used in a function that returns one.
    EXPECT_EQ(got, need);
    return r;
}

struct Encoded {
    std::string bytes;
    DWORD error = ERROR_SUCCESS;
    // Starts as neither TRUE nor FALSE, so a comparison with either one fails if the conversion
    // never wrote the flag.
    BOOL usedDefault = -1;
};

// Works like Decode in the other direction. Callers that convert to CP_UTF8 must pass
// askUsedDefault as false, since that page refuses a non-null flag pointer with
// ERROR_INVALID_PARAMETER; usedDefault then stays -1.
Encoded Encode(UINT cp, std::u16string_view text, DWORD flags = 0, const char* defaultChar = nullptr,
               bool askUsedDefault = true)
{
    Encoded r;
    SetLastError(ERROR_SUCCESS);
    BOOL* used = askUsedDefault ? &r.usedDefault : nullptr;
    const int need =
        WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar, used);
    if (need == 0) {
        r.error = GetLastError();
        return r;
    }
    r.bytes.assign(static_cast<std::size_t>(need), '\0');
    // Drops what the size query wrote, so the value a test sees comes from the real conversion.
    r.usedDefault = -1;
    const int got = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), r.bytes.data(), need,
                                        defaultChar, used);
    EXPECT_EQ(got, need);
    return r;
}

// The count constructor keeps a zero byte: Byte(0) is a string of length 1, whereas building it
// from a C string would give an empty one and Decode would report an error.
std::string Byte(int b)
{
    return std::string(1, static_cast<char>(b));
}

class CodePageTest : public ::testing::Test {
protected:
    // Runs after a failed test too, so a test that stops halfway under another page doesn't pass
    // that page on to the next one. AnsiPageFollowsTheSetting relies on finding 1252 at its start.
    void TearDown() override { ASSERT_TRUE(vt::SetAnsiCodePage(1252)); }
};

TEST_F(CodePageTest, Cp1252EveryByteRoundTripsToADistinctCharacter)
{
    // Holds the characters of the bytes already visited. Each new character is looked up before it
    // is added, so a hit means that two bytes share a character and the way back to bytes would be
    // ambiguous.
    std::u16string seen;
    for (int b = 0; b < 256; ++b) {
        const Decoded d = Decode(1252, Byte(b));
        // Stops the test on a wrong size, because the next line reads the first unit.
        ASSERT_EQ(d.text.size(), 1u) << "byte " << b;
        EXPECT_EQ(seen.find(d.text[0]), std::u16string::npos) << "byte " << b << " maps to a taken character";
        seen += d.text;
        const Encoded e = Encode(1252, d.text);
        EXPECT_EQ(e.bytes, Byte(b)) << "byte " << b;
        EXPECT_EQ(e.usedDefault, FALSE) << "byte " << b;
    }
}

TEST_F(CodePageTest, Cp1252MapsTheWindowsCharacters)
{
    struct Case {
        int byte;
        char16_t unit;
    };
    // The five bytes that 1252 leaves unassigned, 0x81, 0x8D, 0x8F, 0x90 and 0x9D, map to the
    // control characters of the same value and are not errors. 0x80 to 0x9F otherwise hold
    // characters from elsewhere in Unicode, such as 0x80 for U+20AC, while 0xA0 and above keep
    // their value.
    const Case cases[] = {
        {0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090},
        {0x92, 0x2019}, {0x99, 0x2122}, {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(1252, Byte(c.byte)).text, std::u16string(1, c.unit)) << "byte " << c.byte;
        EXPECT_EQ(Encode(1252, std::u16string(1, c.unit)).bytes, Byte(c.byte)) << "byte " << c.byte;
    }
}

TEST_F(CodePageTest, Cp1252AgreesWithIcuOnAllBytes)
{
    // Takes a second implementation as the reference, so a mistake in the table can't be hidden by
    // encoder and decoder agreeing with each other.
    QStringDecoder icu("windows-1252");
    ASSERT_TRUE(icu.isValid());
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // The length is given because the first byte is zero; a view that looked for a terminator
    // would be empty.
    const QString expected = icu.decode(QByteArrayView(all.data(), 256));
    const Decoded ours = Decode(1252, all);
    ASSERT_EQ(ours.text.size(), 256u);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(ours.text[b], expected.at(b).unicode()) << "byte " << b;
}

TEST_F(CodePageTest, Utf8DecodesValidAndReplacesInvalidSequences)
{
    struct Case {
        std::string_view bytes;
        std::u16string_view text;
    };
    // An invalid sequence yields one U+FFFD for each longest prefix that could still have begun a
    // valid character. E2 82 is such a prefix, so it gives one. After E0 the second byte must be
    // at least A0, so in E0 80 80 the lead stands alone and each stray 80 gets its own, three in
    // all. ED followed by A0 and F4 followed by 90 break at the second byte in the same way.
    const Case cases[] = {
        {"A", u"A"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"\xFF", u"\uFFFD"},
        {"\x80", u"\uFFFD"},
        {"\xC0\x80", u"\uFFFD\uFFFD"}, // overlong NUL
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"}, // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"\xE2\x82", u"\uFFFD"}, // truncated: one replacement for the subpart
        {"\xE2\x82\x41", u"\uFFFD\x41"},
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"a\xF5z", u"a\uFFFDz"},
        {"\xC3\xA9\xC3", u"\u00E9\uFFFD"},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(CP_UTF8, c.bytes);
        EXPECT_EQ(d.error, ERROR_SUCCESS);
        EXPECT_EQ(d.text, c.text) << "input of " << c.bytes.size() << " bytes: " << testing::PrintToString(c.bytes);
        // Validity is read off the expected text. This works as long as no row encodes a genuine
        // U+FFFD, which would be valid input but count as invalid here.
        const bool valid = c.text.find(u'\uFFFD') == std::u16string_view::npos;
        // With MB_ERR_INVALID_CHARS the same bytes must fail as a whole instead of being replaced,
        // while valid input must still convert.
        const Decoded strict = Decode(CP_UTF8, c.bytes, MB_ERR_INVALID_CHARS);
        EXPECT_EQ(strict.error, valid ? ERROR_SUCCESS : ERROR_NO_UNICODE_TRANSLATION)
            << testing::PrintToString(c.bytes);
    }
}

TEST_F(CodePageTest, Utf8EncodesPairsAndReplacesLoneSurrogates)
{
    struct Case {
        std::u16string_view text;
        std::string_view bytes;
        bool valid;
    };
    // The pair D83D DE00 stands for U+1F600: 0x3D shifted left by 10 is 0xF400, plus 0x200 and
    // 0x10000. It becomes one four-byte sequence. A surrogate without its partner becomes EF BF
    // BD, the UTF-8 form of U+FFFD, once per unit, so a reversed pair gives two of them.
    const Case cases[] = {
        {u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC", true},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80", true},
        {u"\xD800", "\xEF\xBF\xBD", false},
        {u"\xDC00x", "\xEF\xBF\xBDx", false},
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD", false}, // reversed pair
        {u"\xD83D", "\xEF\xBF\xBD", false}, // high surrogate at the end
    };
    for (const Case& c : cases) {
        // The flag pointer is left out here because CP_UTF8 refuses it.
        const Encoded e = Encode(CP_UTF8, c.text, 0, nullptr, false);
        EXPECT_EQ(e.bytes, c.bytes);
        const Encoded strict = Encode(CP_UTF8, c.text, WC_ERR_INVALID_CHARS, nullptr, false);
        EXPECT_EQ(strict.error, c.valid ? ERROR_SUCCESS : ERROR_NO_UNICODE_TRANSLATION);
    }
}

TEST_F(CodePageTest, TerminatedInputCountsAndWritesTheTerminator)
{
    // A length of -1 means up to and including the terminator. The input has six bytes of text and
    // a zero; the two bytes C3 A9 become one unit, so the result is five units plus the
    // terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9llo", -1, nullptr, 0), 6);
    char16_t wide[8];
    std::fill(std::begin(wide), std::end(wide), u'#');
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9llo", -1, wide, 8), 6);
    EXPECT_EQ(std::u16string_view(wide, 6), std::u16string_view(u"h\u00E9llo\0", 6));
    // The fill character has to survive behind the terminator, which shows that nothing was
    // written past the reported count although the buffer had room.
    EXPECT_EQ(wide[6], u'#');

    // The euro sign takes one byte in 1252 and three in UTF-8, so with "uro" and the terminator
    // the counts are 1+3+1 = 5 and 3+3+1 = 7.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u20ACuro", -1, nullptr, 0, nullptr, nullptr), 5);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20ACuro", -1, nullptr, 0, nullptr, nullptr), 7);
    char narrow[8];
    std::fill(std::begin(narrow), std::end(narrow), '#');
    ASSERT_EQ(WideCharToMultiByte(1252, 0, u"\u20ACuro", -1, narrow, 8, nullptr, nullptr), 5);
    // The sv suffix keeps the zero byte inside the expected text; a plain literal compared as a C
    // string would end there.
    EXPECT_EQ(std::string_view(narrow, 6), "\x80uro\0#"sv);

    // An explicit length converts exactly that much and adds no terminator.
    std::fill(std::begin(narrow), std::end(narrow), '#');
    ASSERT_EQ(WideCharToMultiByte(1252, 0, u"abc", 2, narrow, 8, nullptr, nullptr), 2);
    EXPECT_EQ(std::string_view(narrow, 3), "ab#");
}

TEST_F(CodePageTest, TooSmallBufferFailsWithInsufficientBuffer)
{
    char16_t wide[5];
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "hello", -1, wide, 5), 0); // the terminator does not fit
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // The array has three bytes but the call is told two, one less than U+20AC needs in UTF-8, so
    // an overrun of one byte would still stay inside the array.
    char narrow[3];
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    SetLastError(ERROR_SUCCESS);
    // This character takes two bytes in 932. With room for only one the call must fail and not
    // report half a character.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u65E5", 1, narrow, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// Checks that refused calls return 0 and that the error separates a bad parameter from a bad flag.
// Inputs and buffers are otherwise large enough for "abc", so the argument under test is the
// reason for the failure.
TEST_F(CodePageTest, BadArgumentsAreRefused)
{
    char16_t wide[4];
    char narrow[4];
    BOOL used = FALSE;
    struct ErrorCase {
        const char* what;
        // Wraps calls to two functions with different signatures into one type. The lambdas refer
        // to the local buffers, so they must run before this test returns.
        std::function<int()> call;
        DWORD error;
    };
    // A null buffer is accepted only with size 0, where it asks for the needed size; with size 4
    // it is an error. CP_UTF8 takes neither a default character nor the flag pointer, and it
    // refuses composition flags, while WC_ERR_INVALID_CHARS is refused for 1252.
    const ErrorCase errors[] = {
        {"null source", [&] { return MultiByteToWideChar(1252, 0, nullptr, 3, wide, 4); }, ERROR_INVALID_PARAMETER},
        {"zero length", [&] { return MultiByteToWideChar(1252, 0, "abc", 0, wide, 4); }, ERROR_INVALID_PARAMETER},
        {"length -2", [&] { return MultiByteToWideChar(1252, 0, "abc", -2, wide, 4); }, ERROR_INVALID_PARAMETER},
        {"negative size", [&] { return MultiByteToWideChar(1252, 0, "abc", 3, wide, -1); }, ERROR_INVALID_PARAMETER},
        {"size without buffer", [&] { return MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 4); },
         ERROR_INVALID_PARAMETER},
        {"unknown page", [&] { return MultiByteToWideChar(12345, 0, "abc", 3, wide, 4); }, ERROR_INVALID_PARAMETER},
        {"UTF-16 is no byte page", [&] { return MultiByteToWideChar(1200, 0, "abc", 3, wide, 4); },
         ERROR_INVALID_PARAMETER},
        {"utf8 precomposed", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, wide, 4); },
         ERROR_INVALID_FLAGS},
        {"composite", [&] { return MultiByteToWideChar(1252, MB_COMPOSITE, "abc", 3, wide, 4); }, ERROR_INVALID_FLAGS},
        {"glyph chars", [&] { return MultiByteToWideChar(437, MB_USEGLYPHCHARS, "abc", 3, wide, 4); },
         ERROR_INVALID_FLAGS},
        {"unknown flag", [&] { return MultiByteToWideChar(1252, 0x100, "abc", 3, wide, 4); }, ERROR_INVALID_FLAGS},
        {"w null source", [&] { return WideCharToMultiByte(1252, 0, nullptr, 3, narrow, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"w zero length", [&] { return WideCharToMultiByte(1252, 0, u"abc", 0, narrow, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"w size without buffer", [&] { return WideCharToMultiByte(1252, 0, u"abc", 3, nullptr, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"w unknown page", [&] { return WideCharToMultiByte(12345, 0, u"abc", 3, narrow, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"utf8 default char", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, narrow, 4, "?", nullptr); },
         ERROR_INVALID_PARAMETER},
        {"utf8 used default", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, narrow, 4, nullptr, &used); },
         ERROR_INVALID_PARAMETER},
        {"utf8 composite",
         [&] { return WideCharToMultiByte(CP_UTF8, WC_COMPOSITECHECK, u"abc", 3, narrow, 4, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
        {"1252 invalid-chars flag",
         [&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"abc", 3, narrow, 4, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
        {"two pair policies",
         [&] {
             // WC_DISCARDNS and WC_DEFAULTCHAR each work alone beside WC_COMPOSITECHECK, as the
             // composite test shows. Together they ask for two different treatments of the same
             // mark, so the call is refused.
             return WideCharToMultiByte(1252, WC_COMPOSITECHECK | WC_DISCARDNS | WC_DEFAULTCHAR, u"abc", 3, narrow, 4,
                                        nullptr, nullptr);
         },
         ERROR_INVALID_FLAGS},
    };
    for (const ErrorCase& c : errors) {
        // Without the reset, the code left by the previous row could satisfy the check, as many
        // rows in sequence expect the same error.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST_F(CodePageTest, UnmappableCharactersBecomeTheDefaultCharacter)
{
    struct Case {
        const char* what;
        UINT cp;
        std::u16string_view text;
        const char* defaultChar;
        std::string_view bytes;
        BOOL used;
    };
    // Of the default "#!" only "#" is used on 1252, whereas 932 takes both bytes of 81 48. A
    // surrogate pair counts as one character and gives one default, not two. U+00A5 has no byte of
    // its own in 932 and isn't turned into a lookalike. The flag is TRUE as soon as one character
    // was replaced.
    const Case cases[] = {
        {"all mappable", 1252, u"abc\u20AC", nullptr, "abc\x80", FALSE},
        {"question mark", 1252, u"a\u0100b", nullptr, "a?b", TRUE},
        {"given default", 1252, u"a\u0100b\u0101", "#", "a#b#", TRUE},
        {"only its first byte", 1252, u"\u0100", "#!", "#", TRUE},
        {"one default per pair", 1252, u"x\xD83D\xDE00y", nullptr, "x?y", TRUE},
        {"lone surrogate", 1252, u"x\xD83Dy", nullptr, "x?y", TRUE},
        {"latin in cyrillic", 1251, u"\u0416\u00E9", nullptr, "\xC6?", TRUE},
        {"two-byte default", 932, u"a\u00E9", "\x81\x48", "a\x81\x48", TRUE},
        {"no best fit for yen", 932, u"\u00A5", nullptr, "?", TRUE},
    };
    for (const Case& c : cases) {
        const Encoded e = Encode(c.cp, c.text, 0, c.defaultChar);
        EXPECT_EQ(e.error, ERROR_SUCCESS) << c.what;
        EXPECT_EQ(e.bytes, c.bytes) << c.what;
        EXPECT_EQ(e.usedDefault, c.used) << c.what;
    }
}

TEST_F(CodePageTest, CompositeCheckComposesOrTreatsThePairAsAsked)
{
    struct Case {
        const char* what;
        std::u16string_view text;
        DWORD flags;
        std::string_view bytes;
        BOOL used;
    };
    // With WC_COMPOSITECHECK a base and a following mark are joined if possible: e and U+0301
    // become E9. Where no joined form fits, the other flags decide: by default or with WC_SEPCHARS
    // x and U+0301 give "x?", WC_DISCARDNS drops the mark, WC_DEFAULTCHAR replaces base and mark
    // by one "?". Dropping a mark leaves the used flag FALSE. In e U+0301 U+0301 the first mark is
    // joined and the second dropped.
    const Case cases[] = {
        {"composed",
         u"Caf"
         u"e\u0301",
         WC_COMPOSITECHECK | WC_DISCARDNS, "Caf\xE9", FALSE},
        {"composed with two-dot", u"a\u0308!", WC_COMPOSITECHECK, "\xE4!", FALSE},
        {"without the check", u"e\u0301", 0, "e?", TRUE},
        {"uncomposable, separate", u"x\u0301", WC_COMPOSITECHECK, "x?", TRUE},
        {"uncomposable, separate named", u"x\u0301", WC_COMPOSITECHECK | WC_SEPCHARS, "x?", TRUE},
        {"uncomposable, discarded", u"x\u0301", WC_COMPOSITECHECK | WC_DISCARDNS, "x", FALSE},
        {"uncomposable, default", u"x\u0301y", WC_COMPOSITECHECK | WC_DEFAULTCHAR, "?y", TRUE},
        {"composable but unmappable", u"q\u0307", WC_COMPOSITECHECK | WC_DISCARDNS, "q", FALSE},
        {"leading mark discarded", u"\u0301a", WC_COMPOSITECHECK | WC_DISCARDNS, "a", FALSE},
        {"stacked marks discarded", u"\u0301\u0300a", WC_COMPOSITECHECK | WC_DISCARDNS, "a", FALSE},
        {"second mark discarded", u"e\u0301\u0301", WC_COMPOSITECHECK | WC_DISCARDNS, "\xE9", FALSE},
    };
    for (const Case& c : cases) {
        const Encoded e = Encode(1252, c.text, c.flags);
        EXPECT_EQ(e.error, ERROR_SUCCESS) << c.what;
        EXPECT_EQ(e.bytes, c.bytes) << c.what;
        EXPECT_EQ(e.usedDefault, c.used) << c.what;
    }
}

TEST_F(CodePageTest, CyrillicPageRoundTrips)
{
    struct Case {
        char16_t unit;
        int byte;
    };
    // U+0410 to U+044F lie in one run at 0xC0 to 0xFF: U+044F is 0x3F past the start, and 0xC0 +
    // 0x3F = 0xFF. U+0401 and U+0451 lie outside that run in both encodings, so they are tested
    // separately.
    const Case cases[] = {
        {0x0410, 0xC0}, {0x044F, 0xFF}, {0x0401, 0xA8}, {0x0451, 0xB8},
        {0x2116, 0xB9}, {0x20AC, 0x88}, {0x0402, 0x80}, {0x00A0, 0xA0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(1251, Byte(c.byte)).text, std::u16string(1, c.unit)) << "byte " << c.byte;
        EXPECT_EQ(Encode(1251, std::u16string(1, c.unit)).bytes, Byte(c.byte)) << "byte " << c.byte;
    }
    const std::u16string_view text = u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440";
    const std::string_view bytes = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0";
    EXPECT_EQ(Encode(1251, text).bytes, bytes);
    EXPECT_EQ(Decode(1251, bytes).text, text);
}

TEST_F(CodePageTest, EverySingleBytePageRoundTripsItsDefinedBytes)
{
    for (UINT cp : {1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 874u, 437u, 720u, 737u, 775u, 850u,
                    852u, 857u, 862u, 866u}) {
        // Counts the bytes with a character of their own, so a page whose table is mostly empty
        // can't pass by skipping its bytes.
        int defined = 0;
        for (int b = 0; b < 256; ++b) {
            const Decoded d = Decode(cp, Byte(b));
            ASSERT_EQ(d.text.size(), 1u) << "page " << cp << " byte " << b;
            if (b < 0x80) {
                EXPECT_EQ(d.text[0], static_cast<char16_t>(b)) << "page " << cp << " byte " << b;
            }
            // A "?" that didn't come from the byte 0x3F marks an undefined byte. The strict flag
            // must then refuse it, which confirms that it was a replacement.
            if (d.text[0] == u'?' && b != '?') {
                EXPECT_EQ(Decode(cp, Byte(b), MB_ERR_INVALID_CHARS).error, ERROR_NO_UNICODE_TRANSLATION)
                    << "page " << cp << " byte " << b;
                // An undefined byte has no way back: its "?" would encode to 0x3F and not to the
                // byte it came from.
                continue;
            }
            ++defined;
            EXPECT_EQ(Encode(cp, d.text).bytes, Byte(b)) << "page " << cp << " byte " << b;
        }
        // Allows up to 16 undefined bytes on a page.
        EXPECT_GE(defined, 240) << "page " << cp;
    }
}

TEST_F(CodePageTest, DoubleBytePagesConvertKnownText)
{
    struct Case {
        UINT cp;
        std::u16string_view text;
        std::string_view bytes;
    };
    // Rows are compared in both directions, so they use characters whose bytes are the ones the
    // encoder prefers. Widths mix within a text: in 932 the half-width U+FF71 is the single byte
    // B1, and in 936 the euro sign is the single byte 80 after two pairs.
    const Case cases[] = {
        {932, u"\u65E5\u672C\u8A9E", "\x93\xFA\x96\x7B\x8C\xEA"},
        {932, u"a\uFF71\\~", "a\xB1\\~"}, // half-width katakana; 0x5C and 0x7E stay ASCII
        {932, u"\uFF3C\uFF5E\u2460", "\x81\x5F\x81\x60\x87\x40"}, // the Windows variant's characters
        {936, u"\u4E2D\u6587\u20AC", "\xD6\xD0\xCE\xC4\x80"},
        {949, u"\uD55C\uAD6D", "\xC7\xD1\xB1\xB9"},
        {950, u"\u4E2D\u6587", "\xA4\xA4\xA4\xE5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.cp, c.text).bytes, c.bytes) << "page " << c.cp;
        EXPECT_EQ(Decode(c.cp, c.bytes).text, c.text) << "page " << c.cp;
    }
}

TEST_F(CodePageTest, DoubleByteInvalidSequences)
{
    struct Case {
        std::string_view bytes;
        std::u16string_view text;
    };
    // In 932 a trail byte is at least 0x40. In 81 20 62 the space therefore can't complete the
    // pair: the lead gives "?", then the space and b are read normally, three units in all. The sv
    // suffix keeps the zero byte in the row that contains one.
    const Case cases[] = {
        {"a\x81", u"a?"}, // lead byte at the end
        {"\x81 b", u"? b"}, // a trail that is not one is read on its own
        {"\x81\x00z"sv, u"?\0z"sv}, // never swallows a zero
        {"\xA0", u"?"}, // undefined single byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(932, c.bytes).text, c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(Decode(932, c.bytes, MB_ERR_INVALID_CHARS).error, ERROR_NO_UNICODE_TRANSLATION)
            << testing::PrintToString(c.bytes);
    }
}

// Tries each pair of lead 0x81 to 0xFE and trail 0x40 to 0xFE, 126 * 191 = 24066 per page. The
// check compares characters and not bytes, because several pairs may stand for one character.
TEST_F(CodePageTest, DoubleBytePagesAreConsistent)
{
    for (UINT cp : {932u, 936u, 949u, 950u}) {
        int pairs = 0;
        for (int lead = 0x81; lead < 0xFF; ++lead) {
            for (int trail = 0x40; trail < 0xFF; ++trail) {
                const std::string bytes = Byte(lead) + Byte(trail);
                const Decoded d = Decode(cp, bytes);
                // Skips combinations that don't read as one character. In 932, for example, B1 and
                // B2 are two half-width katakana and decode to two units.
                if (d.text.size() != 1)
                    continue;
                ++pairs;
                // Duplicates encode to the page's preferred pair, which decodes alike.
                const Encoded e = Encode(cp, d.text);
                // A character that came out of the page must be found again by the encoder,
                // without the default character.
                ASSERT_EQ(e.usedDefault, FALSE) << "page " << cp << " " << lead << "/" << trail;
                EXPECT_EQ(Decode(cp, e.bytes).text, d.text) << "page " << cp << " " << lead << "/" << trail;
            }
        }
        EXPECT_GT(pairs, 7000) << "page " << cp;
    }
    // Windows encodes the duplicated NOT EQUAL OR APPROXIMATELY to its first (NEC) pair.
    EXPECT_EQ(Encode(932, u"\u2252").bytes, "\x81\xE0");
    // The second pair still decodes to the same character, so 87 90 comes back as 81 E0 after
    // decoding and encoding.
    EXPECT_EQ(Decode(932, "\x87\x90").text, u"\u2252");
}

TEST_F(CodePageTest, TablesBuildOnceUnderConcurrentFirstUse)
{
    constexpr int kThreads = 8;
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates under them.
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value, because the loop changes it while the threads are
        // already running.
        threads.emplace_back([&results, i] {
            // Odd threads use a double-byte page and even ones a single-byte page, four each, so
            // threads compete both for the same table and for different ones.
            const UINT cp = i % 2 ? 949 : 1256;
            const std::u16string text = i % 2 ? u"\uD55C\uAD6D" : u"\u0627\u0644";
            char buf[16];
            const int n =
                WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), buf, 16, nullptr, nullptr);
            // A failed call gives an empty string, which the comparison after the joins reports
            // for that thread.
            results[i] = std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        });
    }
    // The results may be read only after the joins; before that a thread could still be writing
    // its element.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(results[i], i % 2 ? "\xC7\xD1\xB1\xB9" : "\xC7\xE1") << "thread " << i;
}

TEST_F(CodePageTest, AnsiPageFollowsTheSetting)
{
    // Relies on the starting page 1252. The OEM page has no setter in this test; it follows the
    // ANSI page, from 437 for 1252 to 866 for 1251.
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 437u);
    EXPECT_EQ(Decode(CP_ACP, "\xC0").text, u"\u00C0");

    ASSERT_TRUE(vt::SetAnsiCodePage(1251));
    EXPECT_EQ(GetACP(), 1251u);
    EXPECT_EQ(GetOEMCP(), 866u);
    EXPECT_EQ(Decode(CP_ACP, "\xC0").text, u"\u0410");
    EXPECT_EQ(Decode(CP_THREAD_ACP, "\xC0").text, u"\u0410");
    EXPECT_EQ(Encode(CP_ACP, u"\u0410").bytes, "\xC0");
    EXPECT_EQ(Decode(CP_OEMCP, "\x80").text, u"\u0410"); // 866 puts the capitals at 0x80
    EXPECT_EQ(vt::ToAnsi(u"\u0416"), QByteArray("\xC6"));
    EXPECT_EQ(vt::FromAnsi("\xC6"), QString(QChar(0x0416)));

    // CP_ACP, CP_OEMCP and CP_THREAD_ACP are names for a page that is looked up, so they can't be
    // the setting themselves. A refused value must leave the previous page, 1251, in force.
    for (UINT refused : {CP_ACP, CP_OEMCP, CP_THREAD_ACP, 12345u, 1200u}) {
        EXPECT_FALSE(vt::SetAnsiCodePage(refused)) << refused;
        EXPECT_EQ(GetACP(), 1251u) << refused;
    }
    // UTF-8 is accepted as the ANSI page. D0 90 carries the bits 0x10 and 0x10, and 0x10 * 64 +
    // 0x10 = 0x410.
    ASSERT_TRUE(vt::SetAnsiCodePage(CP_UTF8));
    EXPECT_EQ(Decode(CP_ACP, "\xD0\x90").text, u"\u0410");
}

TEST_F(CodePageTest, StringHelpers)
{
    // Each unit is written low byte first, so U+20AC becomes AC 20. The explicit length 8 is
    // needed because the bytes contain zeros.
    EXPECT_EQ(vt::ToUtf16Le(u"A\u20AC\xD83D\xDE00"), QByteArray("A\0\xAC\x20\x3D\xD8\x00\xDE", 8));
    EXPECT_EQ(vt::FromUtf16Le(QByteArray("A\0\xAC\x20\x3D\xD8\x00\xDE", 8)),
              QString::fromUtf16(u"A\u20AC\xD83D\xDE00"));
    // Three bytes make one whole unit and a half; the leftover byte becomes U+FFFD and isn't
    // dropped silently.
    EXPECT_EQ(vt::FromUtf16Le(QByteArray("A\0B", 3)), QString::fromUtf16(u"A\uFFFD"));
    EXPECT_TRUE(vt::FromUtf16Le(QByteArray()).isEmpty());

    EXPECT_EQ(vt::ToUtf8(u"\u00E9\xD800"), QByteArray("\xC3\xA9\xEF\xBF\xBD"));
    EXPECT_EQ(vt::FromUtf8("\xC3\xA9\xC3"), QString::fromUtf16(u"\u00E9\uFFFD"));
    EXPECT_EQ(vt::ToCodePage(1252, u"\u20AC\u0100"), QByteArray("\x80?"));
    EXPECT_EQ(vt::FromCodePage(1252, "\x80\x81"), QString::fromUtf16(u"\u20AC\u0081"));
    EXPECT_EQ(vt::ToCodePage(932, u"\u65E5\xD83D\xDE00"), QByteArray("\x93\xFA?"));
    // These helpers return no error code: an unknown page shows only as an empty result.
    EXPECT_TRUE(vt::ToCodePage(12345, u"abc").isEmpty());
    EXPECT_TRUE(vt::FromCodePage(12345, "abc").isEmpty());
}

} // namespace
