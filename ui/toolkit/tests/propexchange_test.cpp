// Property exchange with a bag: loading, saving with and without all properties, and values
// that cannot be read.
#include <gtest/gtest.h>

#include <QVariantList>

#include "ui/toolkit/propexchange.h"

namespace {

// Flag and Text equal their defaults, so the first save writes just Number (-12 against a default
// of 3). The second save, told to write all, adds the other two to the same bag, which makes
// three.
TEST(PropExchange, ASaveSkipsDefaultsUnlessAllAreAskedAndALoadReadsThemBack)
{
    QVariantMap bag;
    BOOL flag = TRUE;
    LONG number = -12;
    QString text = u"x"_qs;
    CPropExchange save(bag, false);
    EXPECT_TRUE(PX_Bool(&save, u"Flag"_qs, flag, TRUE));
    EXPECT_TRUE(PX_Long(&save, u"Number"_qs, number, 3));
    EXPECT_TRUE(PX_String(&save, u"Text"_qs, text, u"x"_qs));
    EXPECT_EQ(bag.keys(), QStringList{u"Number"_qs});
    CPropExchange saveAll(bag, false, true);
    PX_Bool(&saveAll, u"Flag"_qs, flag, TRUE);
    PX_String(&saveAll, u"Text"_qs, text, u"x"_qs);
    EXPECT_EQ(bag.size(), 3);

    // The start values and the load defaults both differ from what was saved, so the expected
    // results can only come from the bag.
    BOOL flag2 = FALSE;
    LONG number2 = 0;
    QString text2;
    CPropExchange load(bag, true);
    EXPECT_TRUE(PX_Bool(&load, u"Flag"_qs, flag2, FALSE));
    EXPECT_TRUE(PX_Long(&load, u"Number"_qs, number2, 0));
    EXPECT_TRUE(PX_String(&load, u"Text"_qs, text2, QString()));
    EXPECT_EQ(flag2, TRUE);
    EXPECT_EQ(number2, -12);
    EXPECT_EQ(text2, u"x"_qs);
}

TEST(PropExchange, AMissingKeyLoadsTheDefault)
{
    QVariantMap bag;
    CPropExchange load(bag, true);
    LONG number = 5;
    // A missing key still counts as success, and the default 9 replaces the 5 already in the
    // variable.
    EXPECT_TRUE(PX_Long(&load, u"Absent"_qs, number, 9));
    EXPECT_EQ(number, 9);
}

// One row of the table below. The name becomes the end of the test's name, so it must be unique
// and made of letters and digits.
struct Stored {
    const char* name;
    QVariant value;
    bool loads;
    LONG expected; // when it loads
};

class LongValues : public ::testing::TestWithParam<Stored> {};

TEST_P(LongValues, LoadOnlyWhatIsALong)
{
    const Stored& s = GetParam();
    QVariantMap bag{{u"Key"_qs, s.value}};
    CPropExchange load(bag, true);
    // 77 is neither the default 0 nor an expected value, so finding it again proves that a refused
    // value leaves the variable alone instead of loading the default.
    LONG value = 77;
    EXPECT_EQ(PX_Long(&load, u"Key"_qs, value, 0) != FALSE, s.loads);
    EXPECT_EQ(value, s.loads ? s.expected : 77);
}

// 0xFFFFFFFE is too big for a signed LONG but fits 32 bits, so it loads as -2, while 2 to the
// power of 33 needs more bits and is refused with either sign. Text loads when it is a number,
// spaces around it allowed.
INSTANTIATE_TEST_SUITE_P(
    Bag, LongValues,
    ::testing::Values(Stored{"Int", QVariant(42), true, 42}, Stored{"Text", QVariant(u" -7 "_qs), true, -7},
                      Stored{"Colour", QVariant(qlonglong(0xFFFFFFFE)), true, static_cast<LONG>(0xFFFFFFFE)},
                      Stored{"TooBig", QVariant(qlonglong(1) << 33), false, 0},
                      Stored{"TooSmall", QVariant(qlonglong(-(qlonglong(1) << 33))), false, 0},
                      Stored{"Word", QVariant(u"seven"_qs), false, 0},
                      Stored{"List", QVariant(QVariantList{1}), false, 0}, Stored{"Double", QVariant(1.5), false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PropExchange, BooleansAndStringsRefuseOtherKinds)
{
    QVariantMap bag{{u"B1"_qs, u"true"_qs}, {u"B2"_qs, 0}, {u"B3"_qs, u"maybe"_qs}, {u"S"_qs, 12}};
    CPropExchange load(bag, true);
    BOOL b = FALSE;
    EXPECT_TRUE(PX_Bool(&load, u"B1"_qs, b, FALSE));
    EXPECT_EQ(b, TRUE);
    // The default is TRUE here, so FALSE must come from the stored 0.
    EXPECT_TRUE(PX_Bool(&load, u"B2"_qs, b, TRUE));
    EXPECT_EQ(b, FALSE);
    // Set against the default FALSE, so that a refusal which loaded the default would show.
    b = TRUE;
    EXPECT_FALSE(PX_Bool(&load, u"B3"_qs, b, FALSE));
    EXPECT_EQ(b, TRUE);
    QString s = u"kept"_qs;
    // The number 12 is not turned into the text "12".
    EXPECT_FALSE(PX_String(&load, u"S"_qs, s, QString()));
    EXPECT_EQ(s, u"kept"_qs);
}

} // namespace
