// The command line, the drop filter's choice by extension, the display name of an opened file
// and the frame's size rules, case by case.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "viewer/appmain.h"
#include "viewer/frmmain.h"
#include "viewer/wndmain.h"

using namespace Qt::Literals::StringLiterals;

namespace {

struct CommandLineCase {
    QStringList arguments;
    QString file, language, folder;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, GivesTheFileTheLanguageAndTheStartFolder)
{
    CMyCommandLineInfo info;
    info.Parse(GetParam().arguments);
    EXPECT_EQ(info.m_strFileName, GetParam().file);
    EXPECT_EQ(info.m_strLanguage, GetParam().language);
    EXPECT_EQ(info.m_strStartFolder, GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(CommandLineCase{{}, {}, {}, {}}, CommandLineCase{{u"/tmp/a.qzt"_s}, u"/tmp/a.qzt"_s, {}, {}},
                      CommandLineCase{{u"-lDE"_s, u"/tmp/a.qzt"_s}, u"/tmp/a.qzt"_s, u"DE"_s, {}},
                      // The Windows form of a switch, when its first part names nothing on disk.
                      CommandLineCase{{u"/lDE"_s, u"/dexports/x"_s}, {}, u"DE"_s, u"exports/x"_s},
                      CommandLineCase{{u"-d/home/me/exports"_s}, {}, {}, u"/home/me/exports"_s},
                      // Only the first plain argument is the file; a later switch of a letter wins.
                      CommandLineCase{{u"one.qzt"_s, u"two.qzt"_s, u"-lDE"_s, u"-lFR"_s}, u"one.qzt"_s, u"FR"_s, {}},
                      // A capital L is no language switch; t takes any value and changes nothing.
                      CommandLineCase{{u"-LDE"_s, u"-ts"_s, u"-ta"_s, u"-tq"_s}, {}, {}, {}},
                      CommandLineCase{{u"-l"_s}, {}, {}, {}}));

TEST(CommandLineSwitches, AnAbsolutePathIsAFileNotASwitch)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The temporary folder's first part exists, whatever its letter.
    EXPECT_FALSE(CMyCommandLineInfo::IsSwitch(dir.filePath(u"later.qzt"_s)));
    EXPECT_TRUE(CMyCommandLineInfo::IsSwitch(u"/lDE"_s));
}

struct DropCase {
    const char* path;
    bool accepted;
};

class DropFilter : public ::testing::TestWithParam<DropCase> {};

TEST_P(DropFilter, AcceptsExportKindsInAnyCase)
{
    EXPECT_EQ(CFrmMain::IsAcceptedDropFile(QString::fromUtf8(GetParam().path)), GetParam().accepted) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Extensions, DropFilter,
                         ::testing::Values(DropCase{"/e/a.qzt", true}, DropCase{"/e/a.QZT", true},
                                           DropCase{"/e/a.Mp4", true}, DropCase{"/e/a.qnt", true},
                                           DropCase{"/e/a.DVR", true}, DropCase{"/e/a.avi", false},
                                           DropCase{"/e/a.qzt.txt", false}, DropCase{"/e/noextension", false},
                                           DropCase{"/e/folder.qzt/file", false}, DropCase{"/e/a.", false}));

TEST(DisplayName, IsTheFileNameCutBeforeTheTimeMark)
{
    EXPECT_EQ(CWndMain::DisplayName(u"/any/where/Cam1_%T_x.qzt"_s), u"Cam1"_s);
    EXPECT_EQ(CWndMain::DisplayName(u"/any/where/Cam1.qzt"_s), u"Cam1.qzt"_s);
    EXPECT_EQ(CWndMain::DisplayName(u"/a_%T/b.qzt"_s), u"b.qzt"_s);
}

TEST(TextViewSplit, LeavesAFourPixelGapAfterTwoThirds)
{
    EXPECT_EQ(CWndMain::SplitForTextView(0, 908), std::make_pair(602, 606));
    EXPECT_EQ(CWndMain::SplitForTextView(10, 908), std::make_pair(612, 616));
}

struct SizeCase {
    CSize screen, work;
    CRect expected;
};

class InitialFrame : public ::testing::TestWithParam<SizeCase> {};

TEST_P(InitialFrame, IsCentredOnTheWorkAreaAndCutToIt)
{
    EXPECT_EQ(CFrmMain::ComputeInitialRect(GetParam().screen, GetParam().work), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Screens, InitialFrame,
                         ::testing::Values(SizeCase{{1920, 1200}, {1920, 1160}, {320, 68, 1600, 1092}},
                                           SizeCase{{1280, 1024}, {1280, 984}, {0, 0, 1280, 984}},
                                           SizeCase{{1024, 768}, {1024, 728}, {0, 0, 1024, 728}},
                                           SizeCase{{1600, 900}, {1600, 860}, {288, 46, 1312, 814}}));

} // namespace
