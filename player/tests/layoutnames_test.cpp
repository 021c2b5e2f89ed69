// The monitor-wall layout names: codes with their string-table names, the fixed names of the
// large grids, "Unknown" for the rest, and a language module's names taken at their first use.
#include <gtest/gtest.h>

#include "platform/ui/resource.h"
#include "player/layoutnames.h"
#include "testsupport/files.h"
#include "ui/toolkit/language.h"

namespace {

struct NameCase {
    int code;
    const char* name;
};

class LayoutNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LayoutNames, NameTheCode)
{
    BuildLayoutNameTable();
    EXPECT_EQ(GetLayoutName(GetParam().code), QString::fromUtf8(GetParam().name));
}

// Codes 2 and 3 are left to the language test, whose module must be in place at their first
// look-up.
INSTANTIATE_TEST_SUITE_P(Table, LayoutNames,
                         ::testing::Values(NameCase{1, "1x1"}, NameCase{4, "4x4"}, NameCase{5, "1+5"},
                                           NameCase{0x105, "1+5"}, NameCase{0x305, "1+5"},
                                           NameCase{8, "1+12 (centered)"}, NameCase{29, "4x3"}, NameCase{0x30b, "1+8"},
                                           NameCase{26, "1+11"}, NameCase{33, "1+11"}, NameCase{0x212, "1+2 HD"},
                                           NameCase{22, "1HD + 2SD"}, NameCase{38, "1+31"}, NameCase{35, "<1+15>"},
                                           NameCase{39, "<2x1>"}, NameCase{47, "<11x5>"}, NameCase{55, "<1+87>"},
                                           NameCase{0, "Unknown"}, NameCase{56, "Unknown"}, NameCase{0x108, "Unknown"},
                                           NameCase{-1, "Unknown"}));

// A module that names 2x2 but not 3x3: the first look-ups take its name and the program's own
// for what it lacks, and keep them after the module goes.
TEST(LayoutNameLanguage, TheModuleComesFirstAndNamesStayOnceTaken)
{
    const auto path = vt::testing::FreshFolder() / "de.strings";
    vt::testing::WriteAll(path, "1292=Vier\n");
    HINSTANCE module = ::LoadResourceModule(reinterpret_cast<LPCWSTR>(vt::testing::Q(path).utf16()));
    ASSERT_NE(module, nullptr);
    SetLanguageModule(module);
    BuildLayoutNameTable();
    const QString four = GetLayoutName(2);
    const QString nine = GetLayoutName(3);
    SetLanguageModule(nullptr);
    ::FreeResourceModule(module);
    EXPECT_EQ(four, QStringLiteral("Vier"));
    EXPECT_EQ(nine, QStringLiteral("3x3"));
    EXPECT_EQ(GetLayoutName(2), QStringLiteral("Vier"));
    EXPECT_EQ(GetLayoutName(3), QStringLiteral("3x3"));
}

} // namespace
