/*
 * Checks the locale text of dates through three routes that must agree: the vt helper,
 * COleDateTime::Format and VarBstrFromDate. LANG_USER_DEFAULT follows Qt's process-wide default
 * locale, so the tests set that default themselves and the fixture restores the earlier one
 * afterwards.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "platform/base/hresult.h"
#include "platform/time/datetext.h"
#include "platform/time/oledatetime.h"

namespace {

// Pins the default locale, which the user-default identifiers stand for.
class LocaleText : public ::testing::Test {
protected:
    void TearDown() override { QLocale::setDefault(m_saved); }
    // A default-constructed QLocale copies the current default, and the fixture is built before
    // the test body changes it.
    QLocale m_saved;
};

constexpr LCID kInvariantLocale = 0x007F; // LOCALE_INVARIANT
constexpr double kSecond = 1.0 / 86'400.0;
// Day 41703 is 2014-03-05; 07:08:09 is 25,689 seconds, about 0.2973 of a day.
const DATE k20140305_070809 = 41703.0 + (7 * 3600 + 8 * 60 + 9) * kSecond;
const DATE k20141105_190809 = 41948.0 + (19 * 3600 + 8 * 60 + 9) * kSecond;

TEST_F(LocaleText, DateAndTimeInTheUserLocale)
{
    // With flags 0 the value itself decides which parts appear; a flag overrides that, so 41703.0
    // prints 00:00:00 under VAR_TIMEVALUEONLY. The -0.75 row has whole part zero and a fraction
    // that counts forward, hence 18:00 on day 0.
    const struct {
        QLocale locale;
        DATE date;
        ULONG flags;
        const char16_t* expected;
    } cases[] = {
        // Short date with a four-digit year, long time without the zone name.
        {QLocale(QLocale::English, QLocale::UnitedStates), k20140305_070809, 0, u"3/5/2014 7:08:09 AM"},
        {QLocale(QLocale::English, QLocale::UnitedStates), k20141105_190809, 0, u"11/5/2014 7:08:09 PM"},
        {QLocale(QLocale::German, QLocale::Germany), k20140305_070809, 0, u"05.03.2014 07:08:09"},
        // A midnight shows the date alone, a time on day 0 the time alone.
        {QLocale(QLocale::German, QLocale::Germany), 41703.0, 0, u"05.03.2014"},
        {QLocale(QLocale::German, QLocale::Germany), 0.25, 0, u"06:00:00"},
        {QLocale(QLocale::German, QLocale::Germany), -0.75, 0, u"18:00:00"},
        {QLocale(QLocale::German, QLocale::Germany), 0.0, 0, u"00:00:00"},
        {QLocale(QLocale::German, QLocale::Germany), k20140305_070809, VAR_DATEVALUEONLY, u"05.03.2014"},
        {QLocale(QLocale::German, QLocale::Germany), k20140305_070809, VAR_TIMEVALUEONLY, u"07:08:09"},
        {QLocale(QLocale::German, QLocale::Germany), 41703.0, VAR_TIMEVALUEONLY, u"00:00:00"},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        const QString expected = QString::fromUtf16(c.expected);
        SCOPED_TRACE(expected.toStdString());
        EXPECT_EQ(vt::DateToLocaleText(c.date, c.flags, LANG_USER_DEFAULT), expected);
        EXPECT_EQ(COleDateTime(c.date).Format(c.flags, LANG_USER_DEFAULT), expected);
        // The call hands over a string that the caller owns, so it is freed once compared.
        BSTR text = nullptr;
        ASSERT_EQ(VarBstrFromDate(c.date, LANG_USER_DEFAULT, c.flags, &text), S_OK);
        EXPECT_EQ(vt::FromBstr(text), expected);
        SysFreeString(text);
    }
}

TEST_F(LocaleText, InvalidDatesHaveNoText)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    BSTR text = nullptr;
    // Day 3,000,000 lies past the last valid day, 2,958,465.
    EXPECT_EQ(VarBstrFromDate(3'000'000.0, LANG_USER_DEFAULT, 0, &text), E_INVALIDARG);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(VarBstrFromDate(0.0, LANG_USER_DEFAULT, 0, nullptr), E_INVALIDARG);
    // Starts true so that the false below proves the call wrote it.
    bool ok = true;
    EXPECT_TRUE(vt::DateToLocaleText(-700'000.0, 0, LANG_USER_DEFAULT, &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(COleDateTime(2001, 2, 29, 0, 0, 0).Format(), QStringLiteral("Invalid DateTime"));
    // A default date is valid, so the null status has to be set by hand.
    COleDateTime null;
    null.SetStatus(COleDateTime::null);
    EXPECT_EQ(null.Format(), QString());
}

TEST_F(LocaleText, InvariantLocaleIgnoresTheDefault)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString invariant = vt::DateToLocaleText(k20140305_070809, 0, kInvariantLocale);
    EXPECT_EQ(invariant, QStringLiteral("5 Mar 2014 07:08:09"));
    // Guards against the invariant identifier silently falling back to the German default.
    EXPECT_NE(invariant, vt::DateToLocaleText(k20140305_070809, 0, LANG_USER_DEFAULT));
}

} // namespace
