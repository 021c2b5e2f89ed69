/*
 * Checks the date, time and number texts that CKivLocalization makes from Qt's default locale.
 * Dates and times keep the locale that was the default when the first of them was made, held in a
 * static member, while the separators follow the current default. The fixture therefore clears
 * that member around each test and restores the default locale; otherwise the first test to format
 * a text would fix the language for the rest. The last test reaches the same texts through
 * CTimeUtils.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "common/timeutils.h"
#include "ui/toolkit/localization.h"

// Storing 0 in s_textLocale means that no locale has been taken yet, so the next date or time text
// takes the default of that moment.
struct CKivLocalizationTestAccess {
    // The text locale is kept for the process; each test starts as a fresh process would.
    static void Forget() { CKivLocalization::s_textLocale.store(0); }
};

namespace {

class Localization : public ::testing::Test {
protected:
    void SetUp() override { CKivLocalizationTestAccess::Forget(); }
    void TearDown() override
    {
        QLocale::setDefault(m_saved);
        CKivLocalizationTestAccess::Forget();
    }
    static void Use(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    // A default-constructed QLocale is the default locale at that time. The fixture is built
    // before the test calls Use, so this holds the value to put back.
    QLocale m_saved;
};

// The fields are stored unchecked, which lets FailedTextsAreEmpty build 30 February and hour 25.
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

// The text goes in as a start value and comes back as FormatDate left it, so a test can tell an
// untouched text ("kept") from a cleared one.
QString Date(const SYSTEMTIME& st, int kind, QString text = {})
{
    CKivLocalization::FormatDate(&st, kind, text);
    return text;
}

QString Time(const SYSTEMTIME& st, int kind, QString text = {})
{
    CKivLocalization::FormatTime(&st, kind, text);
    return text;
}

TEST_F(Localization, KindsOfTexts)
{
    Use("en_US");
    // One-digit values show the padding: the hour stays "7", the minutes become "08".
    const SYSTEMTIME morning = At(2014, 3, 5, 7, 8, 9);
    EXPECT_EQ(Time(morning, 0), QStringLiteral("7 AM"));
    EXPECT_EQ(Time(morning, 1), QStringLiteral("7:08 AM"));
    EXPECT_EQ(Time(morning, 2), QStringLiteral("7:08:09 AM"));
    EXPECT_EQ(Date(morning, 0), QStringLiteral("3/5/2014"));
    // At does not set a day of the week, so Wednesday has to follow from the date.
    EXPECT_EQ(Date(morning, 1), QStringLiteral("Wednesday, March 5, 2014"));
}

TEST_F(Localization, OtherKindsLeaveTheTextAndTheLocaleAlone)
{
    Use("en_US");
    const SYSTEMTIME st = At(2014, 3, 5, 7, 8, 9);
    EXPECT_EQ(Date(st, 2, QStringLiteral("kept")), QStringLiteral("kept"));
    EXPECT_EQ(Date(st, -1), QString());
    EXPECT_EQ(Time(st, 3, QStringLiteral("kept")), QStringLiteral("kept"));
    EXPECT_EQ(Time(st, -1, QStringLiteral("kept")), QStringLiteral("kept"));
    // None of them took the locale: the first real text does, in the locale of its moment.
    Use("de_DE");
    EXPECT_EQ(Date(st, 0), QStringLiteral("05.03.2014"));
}

TEST_F(Localization, TextsKeepTheFirstLocaleNumbersFollowTheUser)
{
    Use("en_US");
    // Hour 19 tells the locales apart: en_US writes 7:08 PM where German would have 19:08.
    const SYSTEMTIME st = At(2014, 3, 5, 19, 8, 9);
    EXPECT_EQ(Date(st, 0), QStringLiteral("3/5/2014"));
    EXPECT_EQ(CKivLocalization::GetDecimalSeparator(), QStringLiteral("."));
    Use("de_DE");
    EXPECT_EQ(Date(st, 0), QStringLiteral("3/5/2014"));
    EXPECT_EQ(Time(st, 1), QStringLiteral("7:08 PM"));
    EXPECT_EQ(CKivLocalization::GetDecimalSeparator(), QStringLiteral(","));
    EXPECT_EQ(CKivLocalization::GetThousandSeparator(), QStringLiteral("."));
}

TEST_F(Localization, FailedTextsAreEmpty)
{
    Use("de_DE");
    // Unlike an unknown kind, which leaves the text alone, an impossible date or time of a known
    // kind empties it.
    EXPECT_EQ(Date(At(2014, 2, 30), 0, QStringLiteral("old")), QString());
    EXPECT_EQ(Time(At(2014, 3, 5, 25, 0, 0), 2, QStringLiteral("old")), QString());
}

TEST_F(Localization, NumberSettings)
{
    const struct {
        const char* locale;
        const char* decimal;
        const char* thousand;
        WORD grouping;
    } cases[] = {
        {"en_US", ".", ",", 3}, {"de_DE", ",", ".", 3}, {"hi_IN", ".", ",", 3}, // "3;2;0": only the first group counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // The locale can change within one test without Forget because these settings do not use
        // the kept text locale.
        Use(c.locale);
        EXPECT_EQ(CKivLocalization::GetDecimalSeparator(), QString::fromUtf8(c.decimal));
        EXPECT_EQ(CKivLocalization::GetThousandSeparator(), QString::fromUtf8(c.thousand));
        EXPECT_EQ(CKivLocalization::GetGrouping(), c.grouping);
        EXPECT_EQ(CKivLocalization::GetNumberOfDigits(), 2);
        EXPECT_EQ(CKivLocalization::GetNegativeNumberOrder(), 1);
    }
}

TEST_F(Localization, TimeConversionTextsComeFromHere)
{
    Use("de_DE");
    const COleDateTime t(2014, 3, 5, 7, 8, 9);
    EXPECT_EQ(CTimeUtils::FormatDatePart(t), QStringLiteral("05.03.2014"));
    EXPECT_EQ(CTimeUtils::FormatTimePart(t, false), QStringLiteral("07:08"));
    EXPECT_EQ(CTimeUtils::ConvertToLocalSettingsFormattedDateTime(t), QStringLiteral("05.03.2014 07:08:09"));
    Use("en_US"); // the program's texts stay in the locale they started with
    // The offset is in minutes, 330 being 5 hours and 30 minutes. It is only appended; the time
    // stays 07:08:09.
    EXPECT_EQ(CTimeUtils::ConvertToLocalSettingsFormattedDateTimeAndOffset(t, 330),
              QStringLiteral("05.03.2014 07:08:09 (GMT +05:30)"));
}

} // namespace
