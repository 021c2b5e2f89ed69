/*
 * Checks a printf-style formatter in its wide form, FormatW, and its narrow form, FormatA, against
 * the output expected from Windows conversions. The tests build tables whose rows already contain
 * the formatted result, and Check then compares row by row and names the source line of a
 * mismatch. Text of the other character width passes through the ANSI code page, which is
 * process-wide, so some tests change it and the fixture sets it back to 1252. Wrong, missing or
 * unusable arguments are expected to leave a readable marker in the output and not to fail the
 * call.
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/base/bstr.h"
#include "platform/base/hresult.h"
#include "platform/text/codepage.h"
#include "platform/text/format.h"

namespace {

using vt::FormatA;
using vt::FormatW;

// The formatted text is computed while the table is being built, so all calls of a table have run
// before the first comparison.
struct WideCase {
    QString got;
    QString expected;
    // Filled with __LINE__ in each row, since a failure inside Check would otherwise point only at
    // the shared loop.
    int line;
};

struct NarrowCase {
    std::string got;
    std::string expected;
    int line;
};

// Reads up to the first zero unit. A row whose expected text contains a zero has to call
// QString::fromUtf16 with a length instead.
QString W(const char16_t* s)
{
    return QString::fromUtf16(s);
}

// Uses EXPECT so that one wrong row doesn't hide the rows after it.
void Check(const WideCase* begin, const WideCase* end)
{
    for (const WideCase* c = begin; c != end; ++c)
        EXPECT_EQ(c->got, c->expected) << "case at line " << c->line;
}

void Check(const NarrowCase* begin, const NarrowCase* end)
{
    for (const NarrowCase* c = begin; c != end; ++c)
        EXPECT_EQ(c->got, c->expected) << "case at line " << c->line;
}

// A scoped enum doesn't convert to int by itself, so passing Mode::On to %d tests that the
// formatter accepts enums and prints the underlying value, 7.
enum class Mode { Off = 0, On = 7 };

class FormatTest : public ::testing::Test {
protected:
    // Puts back the page that the other tests rely on: under 1252 the byte 0x80 is the euro sign,
    // which many expected texts contain.
    void TearDown() override { ASSERT_TRUE(vt::SetAnsiCodePage(1252)); }
};

TEST_F(FormatTest, WideTextConversions)
{
    BSTR bstr = SysAllocString(u"bstr");
    const char fixed[4] = {'a', 'b', 'c', 'd'}; // no terminator: read only up to its end
    // In the wide form %s takes wide text and %S or %hs narrow text, which is decoded with the
    // ANSI page, so byte 0x80 becomes U+20AC. A precision limits how much text is taken and a
    // width pads it, with zeros if the 0 flag is given. A null pointer prints as (null). %c with 0
    // puts a real zero unit into the result, hence the explicit length 3 in that row.
    const WideCase cases[] = {
        {FormatW(u"%s", u"text"), W(u"text"), __LINE__},
        {FormatW(u"[%s]", QString::fromUtf16(u"Gr\u00FC\u00DFe")), W(u"[Gr\u00FC\u00DFe]"), __LINE__},
        {FormatW(u"%s", std::u16string(u"u16")), W(u"u16"), __LINE__},
        {FormatW(u"%s", bstr), W(u"bstr"), __LINE__},
        {FormatW(u"%ls", u"wide"), W(u"wide"), __LINE__},
        {FormatW(u"%S", "narrow"), W(u"narrow"), __LINE__},
        {FormatW(u"%hs", std::string("caf\xE9 \x80")), W(u"caf\u00E9 \u20AC"), __LINE__},
        {FormatW(u"%S", fixed), W(u"abcd"), __LINE__},
        {FormatW(u"%-5s|", u"ab"), W(u"ab   |"), __LINE__},
        {FormatW(u"%5s|", u"ab"), W(u"   ab|"), __LINE__},
        {FormatW(u"%05s", u"ab"), W(u"000ab"), __LINE__},
        {FormatW(u"%.3s|", u"abcdef"), W(u"abc|"), __LINE__},
        {FormatW(u"%.*s", 2, u"abcdef"), W(u"ab"), __LINE__},
        {FormatW(u"%*s|", 4, u""), W(u"    |"), __LINE__},
        {FormatW(u"%-30s = %s", u"Name", u"v"), W(u"Name                           = v"), __LINE__},
        {FormatW(u"%s", static_cast<const char16_t*>(nullptr)), W(u"(null)"), __LINE__},
        {FormatW(u"%S", static_cast<const char*>(nullptr)), W(u"(null)"), __LINE__},
        {FormatW(u"%s", nullptr), W(u"(null)"), __LINE__},
        {FormatW(u"%c", u'A'), W(u"A"), __LINE__},
        {FormatW(u"%c", 0x20AC), W(u"\u20AC"), __LINE__},
        {FormatW(u"%c", 'x'), W(u"x"), __LINE__},
        {FormatW(u"%hc", static_cast<char>(0x80)), W(u"\u20AC"), __LINE__},
        {FormatW(u"%C", 0x80), W(u"\u20AC"), __LINE__}, // %C names a narrow character in the wide form
        {FormatW(u"%3c|%-3c|", u'x', u'y'), W(u"  x|y  |"), __LINE__},
        {FormatW(u"a%cb", 0), QString::fromUtf16(u"a\0b", 3), __LINE__},
        {FormatW(QString::fromUtf16(u"%d items of %s"), 3, u"x"), W(u"3 items of x"), __LINE__},
        {FormatW(u"100%% %s", u"done"), W(u"100% done"), __LINE__},
    };
    Check(std::begin(cases), std::end(cases));
    // Freed only after the table was built, because a row reads the string.
    SysFreeString(bstr);
}

TEST_F(FormatTest, WideIntegerConversions)
{
    // The size prefix decides how many low bits are read: %hd of 70000 gives 70000 - 65536 = 4464,
    // %hhd of 300 gives 300 - 256 = 44, and %ld of 0x1FFFFFFFF keeps 0xFFFFFFFF, which is -1. A
    // negative * width means left-justified, so -4 prints "7   ", and a negative precision counts
    // as none. Zero with precision 0 prints no digits. The # prefix is part of the width and is
    // left out for zero: %#03x gives 0x5 for 5 but 000 for 0.
    const WideCase cases[] = {
        {FormatW(u"%d", 42), W(u"42"), __LINE__},
        {FormatW(u"%i|%d", -7, INT_MIN), W(u"-7|-2147483648"), __LINE__},
        {FormatW(u"%u", -1), W(u"4294967295"), __LINE__},
        {FormatW(u"%x|%X", 255, 0xBEEF), W(u"ff|BEEF"), __LINE__},
        {FormatW(u"%o", 8), W(u"10"), __LINE__},
        {FormatW(u"%08.8X", 0x1234), W(u"00001234"), __LINE__},
        {FormatW(u"Unknown result 0x%08.8X", E_ACCESSDENIED), W(u"Unknown result 0x80070005"), __LINE__},
        {FormatW(u"THREAD:%8.8X::HOOK:%8.8X", 0x1A2Bu, 0xFFFFFFFFu), W(u"THREAD:00001A2B::HOOK:FFFFFFFF"), __LINE__},
        {FormatW(u"%0.8lX", 0xABCu), W(u"00000ABC"), __LINE__},
        {FormatW(u"%I64d", std::int64_t{1} << 40), W(u"1099511627776"), __LINE__},
        {FormatW(u"%I64u", std::int64_t{-1}), W(u"18446744073709551615"), __LINE__},
        {FormatW(u"%I64X", 0x123456789ABCDEF0ull), W(u"123456789ABCDEF0"), __LINE__},
        {FormatW(u"0x%016I64X", 0xABCull), W(u"0x0000000000000ABC"), __LINE__},
        {FormatW(u" (%I64i)", std::int64_t{-123456789012}), W(u" (-123456789012)"), __LINE__},
        {FormatW(u"%lld|%llu", std::int64_t{-5}, std::uint64_t{5}), W(u"-5|5"), __LINE__},
        {FormatW(u"%Id|%zu", std::int64_t{1} << 33, std::size_t{1} << 33), W(u"8589934592|8589934592"), __LINE__},
        // long is 32-bit: a wider value prints its low 32 bits, as Windows reads it.
        {FormatW(u"%d", (std::int64_t{1} << 32) + 5), W(u"5"), __LINE__},
        {FormatW(u"%ld", std::int64_t{0x1FFFFFFFF}), W(u"-1"), __LINE__},
        {FormatW(u"%lu", std::uint64_t{0x100000002}), W(u"2"), __LINE__},
        {FormatW(u"%I32d", std::int64_t{0x1FFFFFFFF}), W(u"-1"), __LINE__},
        {FormatW(u"%hd|%hu", 70000, -1), W(u"4464|65535"), __LINE__},
        {FormatW(u"%hhd|%hhu", 300, -1), W(u"44|255"), __LINE__},
        {FormatW(u"%.2d", 5), W(u"05"), __LINE__},
        {FormatW(u"%.2d", -5), W(u"-05"), __LINE__},
        {FormatW(u"%s%s%s (GMT +%.2d:%.2d)", u"a", u" ", u"b", 1, 30), W(u"a b (GMT +01:30)"), __LINE__},
        {FormatW(u"%04d.%02d.%02d %02d:%02d:%02d.%03d", 2024, 1, 2, 3, 4, 5, 6), W(u"2024.01.02 03:04:05.006"),
         __LINE__},
        {FormatW(u"%+d|% d|%+u", 5, 5, 5), W(u"+5| 5|5"), __LINE__},
        {FormatW(u"%05d|%-6d|", -42, 42), W(u"-0042|42    |"), __LINE__},
        {FormatW(u"%5.3d|%05.3d", 7, 7), W(u"  007|  007"), __LINE__}, // precision wins over 0
        {FormatW(u"%.0d|%.0x|", 0, 0), W(u"||"), __LINE__},
        {FormatW(u"%#x|%#X|%#x|%#o|%#o", 255, 255, 0, 8, 0), W(u"0xff|0XFF|0|010|0"), __LINE__},
        {FormatW(u"Kelta (%#03x)", 5), W(u"Kelta (0x5)"), __LINE__},
        {FormatW(u"%#03x|%#03x", 0, 0x7F), W(u"000|0x7f"), __LINE__},
        {FormatW(u"%#06x", 0x1F), W(u"0x001f"), __LINE__},
        {FormatW(u"Id:%3x ", 5), W(u"Id:  5 "), __LINE__},
        {FormatW(u"%02x:%02x", 0x0A, 0xFF), W(u"0a:ff"), __LINE__},
        {FormatW(u"%*d|%-*d|%*d|", 5, 42, 4, 7, -4, 7), W(u"   42|7   |7   |"), __LINE__},
        {FormatW(u"%.*d", -1, 5), W(u"5"), __LINE__},
        {FormatW(u"%d|%d|%u|%02X", true, Mode::On, std::int8_t{-1}, std::uint8_t{0xAB}), W(u"1|7|4294967295|AB"),
         __LINE__},
        {FormatW(u"%d|%d", u'A', 'A'), W(u"65|65"), __LINE__},
        {FormatW(u"%d", 1, 2, 3), W(u"1"), __LINE__}, // extra arguments are ignored
    };
    Check(std::begin(cases), std::end(cases));
}

TEST_F(FormatTest, WideFloatAndPointerConversions)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 0.05f is slightly above 0.05, so one decimal rounds up to 0.1. A negative NaN prints as
    // -nan(ind), and an upper-case conversion raises the whole word. %p prints 16 upper-case
    // digits without a prefix, and a width of 20 adds four spaces. A pointer given to %X is cut to
    // its low 32 bits: 0x12345678ABCD prints 5678ABCD.
    const WideCase cases[] = {
        {FormatW(u"%5.1f", 3.14159), W(u"  3.1"), __LINE__},
        {FormatW(u"%f|%lf|%Lf", 1.5, 2.0, 0.25L), W(u"1.500000|2.000000|0.250000"), __LINE__},
        {FormatW(u"%.3f Mbps", 2.5), W(u"2.500 Mbps"), __LINE__},
        {FormatW(u"{%.2f,%.2f,%.2f}", 0.5, 0.25, 1.0), W(u"{0.50,0.25,1.00}"), __LINE__},
        {FormatW(u"%.0lf|%.1f", 3.7, 0.05f), W(u"4|0.1"), __LINE__},
        {FormatW(u"%e|%E", 12345.678, 12345.678), W(u"1.234568e+04|1.234568E+04"), __LINE__},
        {FormatW(u"%g|%g|%G", 0.0001, 1e-5, 1e-5), W(u"0.0001|1e-05|1E-05"), __LINE__},
        {FormatW(u"%08.3f|%+.1e|%-8.2f|", -3.14159, 0.0, 1.0), W(u"-003.142|+0.0e+00|1.00    |"), __LINE__},
        {FormatW(u"%#.0f|%#g", 3.0, 1.0), W(u"3.|1.00000"), __LINE__},
        {FormatW(u"%f|%.1f", 3, -2), W(u"3.000000|-2.0"), __LINE__}, // integers convert
        {FormatW(u"%f|%f|%F|%5f|", inf, -inf, inf, inf), W(u"inf|-inf|INF|  inf|"), __LINE__},
        {FormatW(u"%f|%f|%E", nan, -nan, -nan), W(u"nan|-nan(ind)|-NAN(IND)"), __LINE__},
        {FormatW(u"%p", reinterpret_cast<void*>(0x1234)), W(u"0000000000001234"), __LINE__},
        {FormatW(u"%p|%20p|", nullptr, reinterpret_cast<void*>(0xABCDEF)), W(u"0000000000000000|    0000000000ABCDEF|"),
         __LINE__},
        {FormatW(u"this=%8.8X", reinterpret_cast<void*>(0x12345678ABCDull)), W(u"this=5678ABCD"), __LINE__},
    };
    Check(std::begin(cases), std::end(cases));
    const char* text = "x";
    // The address differs from run to run, so the expected text is built from the same pointer as
    // a number. %I64X prints no leading zeros; they are added to reach the 16 digits of %p.
    EXPECT_EQ(FormatW(u"%p", text), FormatW(u"%I64X", reinterpret_cast<std::uintptr_t>(text)).rightJustified(16, u'0'));
}

TEST_F(FormatTest, NarrowConversions)
{
    // Here %s takes narrow text and %S wide text, which is encoded with the ANSI page; U+0100
    // isn't in 1252 and becomes "?". The precision of %S counts output bytes. An integer given to
    // %c is cut to its low byte, so 0x141 prints as 0x41, "A". A width before a second percent
    // sign has no effect.
    const NarrowCase cases[] = {
        {FormatA("%s|%s", "narrow", std::string("std")), "narrow|std", __LINE__},
        {FormatA("%s", QByteArray("bytes")), "bytes", __LINE__},
        {FormatA("%S|%ls", u"wide\u20AC", QString::fromUtf16(u"\u00E9")), "wide\x80|\xE9", __LINE__},
        {FormatA("%S", u"\u0100"), "?", __LINE__},
        {FormatA("%.3S|", u"\u20AC\u20AC\u20AC\u20AC"), "\x80\x80\x80|", __LINE__},
        {FormatA("%s", static_cast<const char*>(nullptr)), "(null)", __LINE__},
        {FormatA("%S", static_cast<const char16_t*>(nullptr)), "(null)", __LINE__},
        {FormatA("%d|%u|%X|%I64i", -3, -1, 0xAB, std::int64_t{1} << 40), "-3|4294967295|AB|1099511627776", __LINE__},
        {FormatA("last timestamp %s %I64i\n", "t", std::int64_t{12}), "last timestamp t 12\n", __LINE__},
        {FormatA("%s-%02lu.log", "base", 7ul), "base-07.log", __LINE__},
        {FormatA("%c|%c|%C|%lc", 'A', u'\u20AC', 0x20AC, u'\u0100'), "A|\x80|\x80|?", __LINE__},
        {FormatA("%c", 0x141), "A", __LINE__}, // a narrow character is the low byte
        {FormatA("%-6s|%6.2f", "ab", 1.0), "ab    |  1.00", __LINE__},
        {FormatA("%%|%5%|"), "%|%|", __LINE__},
    };
    Check(std::begin(cases), std::end(cases));
}

TEST_F(FormatTest, TextOfTheOtherWidthUsesTheAnsiPage)
{
    ASSERT_TRUE(vt::SetAnsiCodePage(1251));
    EXPECT_EQ(FormatW(u"%S", "\xCF\xF0\xE8"), W(u"\u041F\u0440\u0438"));
    EXPECT_EQ(FormatA("%S", u"\u041F\u0440\u0438"), "\xCF\xF0\xE8");
    // Both characters take two bytes in 932. With precision 3 the first fits and the second would
    // reach 4, so it is left out whole; with precision 4 both fit.
    ASSERT_TRUE(vt::SetAnsiCodePage(932));
    // The byte precision never splits a two-byte character.
    EXPECT_EQ(FormatA("%.3S|", u"\u65E5\u672C"), "\x93\xFA|");
    EXPECT_EQ(FormatA("%.4S|", u"\u65E5\u672C"), "\x93\xFA\x96\x7B|");
}

TEST_F(FormatTest, MismatchedArgumentsShowMarkers)
{
    // Its address goes to %n, which must not store a count there, and to %s, which must not read
    // it as text.
    int value = 1;
    // A marker shows the conversion letter and the reason. A mismatched argument is still used up,
    // so the next conversion gets its own: a text given as a * width is consumed together with the
    // 5 it belonged to, and the following %d prints 6. A missing value differs from that: in "%*d"
    // with only 5, the width takes the 5 and nothing is left to print. An unknown letter uses up
    // nothing, so "%y %d" still prints 5. INT_MIN as a width can't be negated within an int and is
    // reported as BADWIDTH.
    const WideCase cases[] = {
        {FormatW(u"%d", u"text"), W(u"%!d(text)"), __LINE__},
        {FormatW(u"%x", "text"), W(u"%!x(text)"), __LINE__},
        {FormatW(u"[%s]", 42), W(u"[%!s(integer)]"), __LINE__},
        {FormatW(u"%d", 1.5), W(u"%!d(float)"), __LINE__},
        {FormatW(u"%S", 1.5), W(u"%!S(float)"), __LINE__},
        {FormatW(u"%c", u"str"), W(u"%!c(text)"), __LINE__},
        {FormatW(u"%f", u"x"), W(u"%!f(text)"), __LINE__},
        {FormatW(u"%f", 'a'), W(u"%!f(char)"), __LINE__},
        {FormatW(u"%p", QString("x")), W(u"%!p(text)"), __LINE__},
        {FormatW(u"%p", 2.0), W(u"%!p(float)"), __LINE__},
        {FormatW(u"%s", static_cast<void*>(&value)), W(u"%!s(pointer)"), __LINE__},
        // Later arguments stay with their conversions.
        {FormatW(u"%d %s %d", u"a", u"b", 3), W(u"%!d(text) b 3"), __LINE__},
        {FormatW(u"%*d|%d", u"x", 5, 6), W(u"%!*(text)|6"), __LINE__},
        {FormatW(u"%d %s", 1), W(u"1 %!s(MISSING)"), __LINE__},
        {FormatW(u"%d"), W(u"%!d(MISSING)"), __LINE__},
        {FormatW(u"%*d", 5), W(u"%!d(MISSING)"), __LINE__},
        {FormatW(u"%y %d", 5), W(u"%!y(BADVERB) 5"), __LINE__},
        {FormatW(u"%n|%a|%Z", &value, 1.0, u"x"), W(u"%!n(BADVERB)|%!a(BADVERB)|%!Z(BADVERB)"), __LINE__},
        {FormatW(u"%\u00E9", 1), W(u"%!?(BADVERB)"), __LINE__},
        {FormatW(u"abc%"), W(u"abc%!(NOVERB)"), __LINE__},
        {FormatW(u"abc%-08.3l"), W(u"abc%!(NOVERB)"), __LINE__},
        {FormatW(u"%99999999999999999999999d|%d", 5, 6), W(u"%!d(BADWIDTH)|6"), __LINE__},
        {FormatW(u"%.70000f", 1.0), W(u"%!f(BADWIDTH)"), __LINE__},
        {FormatW(u"%*d", INT_MIN, 1), W(u"%!d(BADWIDTH)"), __LINE__},
        {FormatW(static_cast<const char16_t*>(nullptr), 1), QString(), __LINE__},
    };
    Check(std::begin(cases), std::end(cases));
    EXPECT_EQ(value, 1); // %n never writes
    // The narrow form shows the same markers: the text is used up by %d, so %s finds nothing.
    EXPECT_EQ(FormatA("%d|%s", "a"), "%!d(text)|%!s(MISSING)");
}

TEST_F(FormatTest, LargeWidthsWithinTheLimitAreHonoured)
{
    // 65536 is still accepted, while the marker test has 70000 refused. The single digit leaves
    // 65535 columns for spaces.
    const QString padded = FormatW(u"%*d", 65536, 1);
    // Stops here on a wrong size, because reading the last character of an empty string is not
    // allowed.
    ASSERT_EQ(padded.size(), 65536);
    EXPECT_EQ(padded.back(), u'1');
    EXPECT_EQ(padded.count(u' '), 65535);
    // One digit, the point and 300 decimals make 302 characters, so a long precision isn't cut off
    // by a fixed buffer.
    EXPECT_EQ(FormatA("%.300f", 1.0).size(), 302u);
}

TEST_F(FormatTest, FloatsUseAPointWhateverTheProcessLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that the returned
    // pointer refers to.
    const std::string saved = previous ? previous : "C";
    // The name of the German locale varies between systems, so two are tried. A failed setlocale
    // changes nothing, so the skip has no locale to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE"))
        GTEST_SKIP() << "no German locale installed";
    // Both results are produced while the decimal separator of the process is a comma, and the
    // locale is restored before they are compared.
    const QString wide = FormatW(u"%.2f", 0.5);
    const std::string narrow = FormatA("%g", 1.25);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(wide, W(u"0.50"));
    EXPECT_EQ(narrow, "1.25");
}

} // namespace
