// The device-type catalogue: display names with their fallbacks, kinds, codes of names, and
// what learning and registering add.
#include <gtest/gtest.h>

#include "sdkaccess/devicetypes.h"

namespace {

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override { ResetDeviceTypeCatalogueForTesting(); }
    void TearDown() override { ResetDeviceTypeCatalogueForTesting(); }
};

struct NameCase {
    int code;
    const char* name;
};

class CatalogueNames : public Catalogue, public ::testing::WithParamInterface<NameCase> {};

TEST_P(CatalogueNames, NamesKnownCodesAndFormatsTheOthers)
{
    EXPECT_EQ(GetDeviceTypeName(GetParam().code).toStdString(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Codes, CatalogueNames,
                         ::testing::Values(NameCase{300, "Kelta (0x12c)"}, NameCase{600, "Unknown (0x258)"},
                                           NameCase{0, "Unknown (000)"}, NameCase{255, "Unknown (0xff)"},
                                           NameCase{1, "Kelta 1"}, NameCase{0x601, "Tavik A-2"},
                                           NameCase{784, "Kelta Gateway 784"}));

TEST_F(Catalogue, KindsComeFromTheTableAndDefaultTo12)
{
    EXPECT_EQ(GetDeviceTypeKind(35), 16);
    EXPECT_EQ(GetDeviceTypeKind(784), 16);
    EXPECT_EQ(GetDeviceTypeKind(1), 12);
    EXPECT_EQ(GetDeviceTypeKind(9999), 12);
}

TEST_F(Catalogue, CodesOfModelNamesAndOfDisplayNames)
{
    EXPECT_EQ(GetDeviceTypeCode(QStringLiteral("Kelta 133")), 0);
    EXPECT_EQ(GetDeviceTypeCode(QStringLiteral("Kelta Panorama 133")), 133);
    EXPECT_EQ(GetDeviceTypeCode(QStringLiteral("Kelta Panorama 133 (series 2)")), 133);
    EXPECT_EQ(GetDeviceTypeCode(QStringLiteral("no such model")), 0);
    // A second row of a code adds its display name after the first one.
    EXPECT_EQ(GetDeviceTypeName(133), QStringLiteral("Kelta Panorama 133"));
}

TEST_F(Catalogue, ACodeLearnedBeforeTheTableKeepsKindZeroAndItsNameAndTheTableStillFills)
{
    LearnDeviceTypeName(35, QStringLiteral("Field name"));
    EXPECT_EQ(GetDeviceTypeName(35), QStringLiteral("Field name"));
    EXPECT_EQ(GetDeviceTypeKind(35), 0);
    // The table's rows for 35 only added names; the other codes are there.
    EXPECT_EQ(GetDeviceTypeCode(QStringLiteral("Kelta 35")), 35);
    EXPECT_EQ(GetDeviceTypeKind(36), 16);
    EXPECT_EQ(GetDeviceTypeName(1), QStringLiteral("Kelta 1"));
}

TEST_F(Catalogue, LearnedNamesOfKnownCodesAreAddedAndCodeZeroTeachesNothing)
{
    FillDeviceTypeCatalogue();
    LearnDeviceTypeName(1, QStringLiteral("Reported 1"));
    EXPECT_EQ(GetDeviceTypeName(1), QStringLiteral("Kelta 1"));
    EXPECT_EQ(GetDeviceTypeCode(QStringLiteral("Reported 1")), 0); // display names of the code map only
    LearnDeviceTypeName(0, QStringLiteral("Zero"));
    EXPECT_EQ(GetDeviceTypeCode(QStringLiteral("Zero")), 0);
    LearnDeviceTypeName(5000, QStringLiteral("New model"));
    EXPECT_EQ(GetDeviceTypeName(5000), QStringLiteral("New model"));
    EXPECT_EQ(GetDeviceTypeKind(5000), 0);
}

TEST_F(Catalogue, RegisteringANameTwiceKeepsTheFirstEntry)
{
    RegisterDeviceTypeName(QStringLiteral("Custom"), QStringLiteral("Custom one"));
    RegisterDeviceTypeName(QStringLiteral("Custom"), QStringLiteral("Custom two"));
    EXPECT_EQ(GetDeviceTypeCode(QStringLiteral("Custom one")), 0);
    EXPECT_EQ(GetDeviceTypeCode(QStringLiteral("Custom")), 0);
    EXPECT_EQ(GetDeviceTypeName(1), QStringLiteral("Kelta 1")); // the table was filled as well
}

} // namespace
