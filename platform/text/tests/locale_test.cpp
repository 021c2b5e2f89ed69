/*
 * Checks date, time and number settings, locale identifiers and two parsing helpers against fixed
 * strings, sizes and error codes. The user's locale is taken from Qt's process-wide default, so
 * tests that change it use the UserLocale fixture, which puts the earlier default back. Date, Time
 * and Info go through Call, which supplies the buffer and turns the outcome into a Result: the
 * text on success, the last error on failure.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include <string>
#include <thread>

#include "platform/base/hresult.h"
#include "platform/text/locale.h"

namespace {

constexpr LCID kEnUs = 0x0409;
constexpr LCID kDeDe = 0x0407;
constexpr LCID kEnGb = 0x0809;
constexpr LCID kUserDefault = 0x0400; // LOCALE_USER_DEFAULT
constexpr LCID kInvariant = 0x007F; // LOCALE_INVARIANT

// QLocale's default constructor copies the current default, and the fixture is built before the
// test body, so m_saved holds the locale from before the first Use. TearDown also runs after a
// failed ASSERT.
class UserLocale : public ::testing::Test {
protected:
    void TearDown() override { QLocale::setDefault(m_saved); }
    static void Use(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    QLocale m_saved;
};

SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0)
{
    SYSTEMTIME st;
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    return st;
}

struct Result {
    std::u16string text;
    DWORD error = ERROR_SUCCESS;
};

template <class Fn> Result Call(Fn fn)
{
    // Only the first element becomes '#'; the rest are zero. A call that reports success without
    // writing would yield "#", not an empty string that could pass for a real result.
    char16_t buffer[100] = {u'#'};
    SetLastError(ERROR_SUCCESS);
    const int n = fn(buffer, 100);
    if (n == 0)
        return {{}, GetLastError()};
    // The returned count includes the terminator: "7 AM" is four characters, so n must be 5.
    EXPECT_EQ(static_cast<std::size_t>(n), std::char_traits<char16_t>::length(buffer) + 1);
    return {buffer, ERROR_SUCCESS};
}

Result Date(LCID lcid, DWORD flags, const SYSTEMTIME& st)
{
    return Call([&](LPWSTR b, int n) { return GetDateFormatW(lcid, flags, &st, nullptr, b, n); });
}

Result Time(LCID lcid, DWORD flags, const SYSTEMTIME& st)
{
    return Call([&](LPWSTR b, int n) { return GetTimeFormatW(lcid, flags, &st, nullptr, b, n); });
}

Result Info(LCID lcid, LCTYPE type)
{
    return Call([&](LPWSTR b, int n) { return GetLocaleInfoW(lcid, type, b, n); });
}

TEST_F(UserLocale, DatesInTheLocalesOwnPictures)
{
    const struct {
        const char* locale;
        DWORD flags;
        SYSTEMTIME date;
        const char16_t* expected;
    } cases[] = {
        {"en_US", DATE_SHORTDATE, At(2014, 3, 5), u"3/5/2014"},
        {"en_US", 0, At(2014, 11, 25), u"11/25/2014"},
        {"en_US", DATE_LONGDATE, At(2014, 3, 5), u"Wednesday, March 5, 2014"},
        {"de_DE", DATE_SHORTDATE, At(2014, 3, 5), u"05.03.2014"},
        {"de_DE", DATE_LONGDATE, At(2014, 3, 5), u"Mittwoch, 5. M\u00e4rz 2014"},
        {"en_GB", DATE_SHORTDATE, At(1999, 12, 31), u"31/12/1999"},
        {"es_ES", DATE_LONGDATE, At(2014, 3, 5), u"mi\u00e9rcoles, 5 de marzo de 2014"}, // quoted "de"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        Use(c.locale);
        EXPECT_EQ(Date(kUserDefault, c.flags, c.date).text, c.expected);
        // The symbolic 0x0400 and the number it currently resolves to must format alike.
        EXPECT_EQ(Date(GetUserDefaultLCID(), c.flags, c.date).text, c.expected);
    }
}

// When both flags are set, TIME_NOMINUTESORSECONDS wins: the morning time gives "7 AM", not "7:08
// AM". Dropping the minutes must keep the AM or PM marker.
TEST_F(UserLocale, TimesWithoutSecondsOrMinutesDropTheirSeparators)
{
    const SYSTEMTIME morning = At(2014, 3, 5, 7, 8, 9);
    const SYSTEMTIME evening = At(2014, 3, 5, 19, 8, 9);
    const struct {
        LCID lcid;
        DWORD flags;
        SYSTEMTIME time;
        const char16_t* expected;
    } cases[] = {
        {kEnUs, 0, morning, u"7:08:09 AM"},
        {kEnUs, 0, evening, u"7:08:09 PM"},
        {kEnUs, TIME_NOSECONDS, evening, u"7:08 PM"},
        {kEnUs, TIME_NOMINUTESORSECONDS, morning, u"7 AM"},
        {kEnUs, TIME_NOMINUTESORSECONDS | TIME_NOSECONDS, morning, u"7 AM"},
        {kDeDe, 0, morning, u"07:08:09"},
        {kDeDe, TIME_NOSECONDS, evening, u"19:08"},
        {kDeDe, TIME_NOMINUTESORSECONDS, morning, u"07"},
        // The invariant locale's short picture has seconds of its own.
        {kInvariant, TIME_NOSECONDS, evening, u"19:08"},
    };
    Use("fr_FR"); // explicit identifiers do not follow the user's locale
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.lcid << " flags " << c.flags);
        EXPECT_EQ(Time(c.lcid, c.flags, c.time).text, c.expected);
    }
}

TEST_F(UserLocale, ZoneNamesNeverShow)
{
    // Their pictures carry a zone, in brackets for the second.
    for (const char* name : {"en_US", "fa_IR", "es_ES"}) {
        SCOPED_TRACE(name);
        Use(name);
        const std::u16string text = Time(kUserDefault, 0, At(2014, 3, 5, 7, 8, 9)).text;
        // back() on an empty string is undefined, so the test stops here if the call gave nothing.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find(u'('), std::u16string::npos);
        // Leaving out the zone must also leave out the space before it, or the text would end in a
        // blank.
        EXPECT_NE(text.back(), u' ');
        EXPECT_EQ(text.find(u"UTC"), std::u16string::npos);
    }
}

// Values of 99 in the time fields must not make a date fail, though FailuresLeaveTheirReason
// expects hour 24 to fail for a time.
TEST(LocaleFormats, TimeIgnoresTheDateFieldsAndDateTheTimeFields)
{
    SYSTEMTIME st = At(100, 1, 1, 23, 59, 59);
    EXPECT_EQ(Time(kDeDe, 0, st).text, u"23:59:59");
    st = At(2014, 3, 5, 99, 99, 99);
    EXPECT_EQ(Date(kDeDe, DATE_SHORTDATE, st).text, u"05.03.2014");
    st.wDayOfWeek = 6; // wrong on purpose: the weekday comes from the date
    EXPECT_EQ(Date(kEnUs, DATE_LONGDATE, st).text, u"Wednesday, March 5, 2014");
}

TEST(LocaleFormats, FailuresLeaveTheirReason)
{
    const SYSTEMTIME ok = At(2014, 3, 5, 7, 8, 9);
    // Each row makes its call while the array is being built, and Call reads the error straight
    // away, so the calls in later rows cannot overwrite it.
    const struct {
        const char* what;
        Result result;
        DWORD error;
    } cases[] = {
        {"both date kinds", Date(kEnUs, DATE_SHORTDATE | DATE_LONGDATE, ok), ERROR_INVALID_FLAGS},
        {"unknown date flag", Date(kEnUs, 0x8, ok), ERROR_INVALID_FLAGS},
        {"unknown time flag", Time(kEnUs, 0x4, ok), ERROR_INVALID_FLAGS},
        {"30 February", Date(kEnUs, 0, At(2014, 2, 30)), ERROR_INVALID_PARAMETER},
        {"month 13", Date(kEnUs, 0, At(2014, 13, 1)), ERROR_INVALID_PARAMETER},
        {"year 0", Date(kEnUs, 0, At(0, 1, 1)), ERROR_INVALID_PARAMETER},
        {"hour 24", Time(kEnUs, 0, At(2014, 3, 5, 24, 0, 0)), ERROR_INVALID_PARAMETER},
        {"second 60", Time(kEnUs, 0, At(2014, 3, 5, 23, 59, 60)), ERROR_INVALID_PARAMETER},
        {"unknown locale", Date(0x00001234, 0, ok), ERROR_INVALID_PARAMETER},
        {"unknown value", Info(kEnUs, 0x12345), ERROR_INVALID_FLAGS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.result.text.empty());
        EXPECT_EQ(c.result.error, c.error);
    }
    // Eight units would hold "2014" and its terminator, so the refusal is due to the caller's
    // picture and not to lack of room.
    char16_t buffer[8];
    SetLastError(0);
    EXPECT_EQ(GetDateFormatW(kEnUs, 0, &ok, u"yyyy", buffer, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetDateFormatW(kEnUs, 0, &ok, nullptr, nullptr, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(LocaleFormats, SizeQueryAndShortBuffers)
{
    const SYSTEMTIME st = At(2014, 3, 5, 7, 8, 9);
    const int need = GetTimeFormatW(kEnUs, 0, &st, nullptr, nullptr, 0);
    ASSERT_EQ(need, 11); // "7:08:09 AM" and the terminator
    char16_t buffer[16];
    // The '#' fill makes untouched elements visible. With need at 11, the text takes elements 0 to
    // 9 and the terminator 10, so element 11 must still be '#' after the successful call.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    SetLastError(0);
    EXPECT_EQ(GetTimeFormatW(kEnUs, 0, &st, nullptr, buffer, need - 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetTimeFormatW(kEnUs, 0, &st, nullptr, buffer, need), need);
    EXPECT_EQ(std::u16string(buffer), u"7:08:09 AM");
    EXPECT_EQ(buffer[need], u'#');
    EXPECT_EQ(GetLocaleInfoW(kDeDe, LOCALE_SDECIMAL, nullptr, 0), 2);
}

TEST_F(UserLocale, NumberSettings)
{
    // "3;0" repeats groups of three, as in 1,234,567, while "3;2;0" takes three digits and then
    // pairs, as in 12,34,567.
    const struct {
        const char* locale;
        const char16_t* decimal;
        const char16_t* thousand;
        const char16_t* grouping;
    } cases[] = {
        {"en_US", u".", u",", u"3;0"},
        {"de_DE", u",", u".", u"3;0"},
        {"hi_IN", u".", u",", u"3;2;0"},
        {"C", u".", u",", u"3;0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        Use(c.locale);
        const LCID user = GetUserDefaultLCID();
        EXPECT_EQ(Info(user, LOCALE_SDECIMAL).text, c.decimal);
        EXPECT_EQ(Info(user, LOCALE_STHOUSAND).text, c.thousand);
        EXPECT_EQ(Info(user, LOCALE_SGROUPING).text, c.grouping);
        EXPECT_EQ(Info(user, LOCALE_IDIGITS).text, u"2");
        EXPECT_EQ(Info(user, LOCALE_INEGNUMBER).text, u"1");
        EXPECT_EQ(Info(user, LOCALE_SDECIMAL | LOCALE_NOUSEROVERRIDE).text, c.decimal);
    }
}

TEST_F(UserLocale, IdentifiersNameOneLocaleEach)
{
    Use("en_US");
    EXPECT_EQ(GetUserDefaultLCID(), kEnUs);
    Use("de_DE");
    EXPECT_EQ(GetUserDefaultLCID(), kDeDe);
    EXPECT_EQ(GetSystemDefaultLCID(), kDeDe);
    Use("C");
    EXPECT_EQ(GetUserDefaultLCID(), kInvariant);

    // A locale without a Windows number gets one of its own, stable and distinct.
    Use("sw_KE");
    const LCID swahili = GetUserDefaultLCID();
    // Bits 20 to 23 are clear in the constants at the top, so an identifier with one of them set
    // cannot be mistaken for those.
    EXPECT_NE(swahili & 0x00F00000, 0u);
    EXPECT_EQ(GetUserDefaultLCID(), swahili);
    Use("yo_NG");
    EXPECT_NE(GetUserDefaultLCID(), swahili);
    QLocale back;
    // The default is yo_NG by now, so getting Swahili back shows that the lookup goes by the
    // number and not by the current locale.
    ASSERT_TRUE(vt::LocaleOfLcid(swahili, &back));
    EXPECT_EQ(back.language(), QLocale::Swahili);
    EXPECT_EQ(back.territory(), QLocale::Kenya);

    EXPECT_TRUE(IsValidLocale(kEnGb, LCID_INSTALLED));
    EXPECT_TRUE(IsValidLocale(swahili, LCID_SUPPORTED));
    EXPECT_FALSE(IsValidLocale(0x00001234, LCID_INSTALLED));
    EXPECT_FALSE(vt::LocaleOfLcid(0x00001234, nullptr));
}

// A thread that has set no locale reports the user's: the new thread sees de_DE although its
// creator is set to en_GB.
TEST_F(UserLocale, ThreadLocaleIsPerThreadAndChecked)
{
    Use("de_DE");
    EXPECT_EQ(GetThreadLocale(), kDeDe);
    ASSERT_TRUE(SetThreadLocale(kEnGb));
    EXPECT_EQ(GetThreadLocale(), kEnGb);
    LCID other = 0;
    std::thread([&other] { other = GetThreadLocale(); }).join();
    EXPECT_EQ(other, kDeDe);
    SetLastError(0);
    EXPECT_FALSE(SetThreadLocale(0x00001234));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetThreadLocale(), kEnGb);
    // The setting belongs to the thread and would outlast this test, so it is handed back to the
    // user's locale here. It reads back as the concrete number, not as 0x0400.
    ASSERT_TRUE(SetThreadLocale(kUserDefault));
    EXPECT_EQ(GetThreadLocale(), kDeDe);
}

} // namespace

namespace {

// Leading spaces and one sign are accepted, and reading stops at the first character that is no
// digit, so "3;2;0" gives 3. Values beyond an int clamp to its limits. The lowest int is written
// as a subtraction because 2147483648 does not fit an int.
TEST(LocaleValues, LeadingNumberReadsAsAtoi)
{
    const struct {
        const char16_t* text;
        int value;
    } cases[] = {
        {u"3;0", 3},
        {u"3;2;0", 3},
        {u"0;0", 0},
        {u"", 0},
        {u"abc", 0},
        {u"  -12x", -12},
        {u"+7", 7},
        {u"1251", 1251},
        {u"99999999999", 0x7FFFFFFF},
        {u"-99999999999", -0x7FFFFFFF - 1},
        {u"- 1", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt::LeadingNumber(QStringView(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
}

// start is the index of the opening quote and end is one past the closing one: in "d 'de' y" the
// run covers 2 to 5, so end is 6. A doubled quote does not close a run, so 'ends'' stays open and
// ends with the string, at 7.
TEST(LocaleValues, QuotedRunsOfPicturesEndAfterTheirClosingQuote)
{
    const struct {
        const char16_t* picture;
        qsizetype start, end;
    } cases[] = {
        {u"'de' MMMM", 0, 4}, {u"d 'de' y", 2, 6}, {u"'it''s' y", 0, 7},
        {u"''", 0, 2},        {u"'open", 0, 5},    {u"'ends''", 0, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt::QuotedRunEnd(QString::fromUtf16(c.picture), c.start), c.end)
            << QString::fromUtf16(c.picture).toStdString();
}

} // namespace
