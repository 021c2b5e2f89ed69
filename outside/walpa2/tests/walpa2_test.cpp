// The plug-in folder's search-method catalogue: entries by processor, the every-processor query,
// names cut to the caller's buffer, and lines that are not methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/walpa2/walpa2.h"
#include "testsupport/files.h"

namespace {

struct Entry {
    int result;
    std::u16string name;
    std::uint32_t id;
};

std::vector<Entry> List(std::uint32_t processor, int chars = 64)
{
    std::vector<Entry> out;
    for (int index = 0; index < 100; ++index) {
        std::u16string buffer(static_cast<std::size_t>(chars), u'x');
        std::uint32_t id = 0;
        const int r = KERT_querySearchMethod(index, processor, buffer.data(), chars, &id);
        if (r != 0)
            break;
        out.push_back({r, std::u16string(buffer.c_str()), id});
    }
    return out;
}

class PluginFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = vt::testing::FreshFolder();
        vt::testing::WriteAll(folder / "b.methods", "000F0001 00090002 Line crossing\n"
                                                    "# a comment\n"
                                                    "\n"
                                                    "000F0001 zz Not a number\n"
                                                    "000F0001 00090003\n"
                                                    "00120001 00090010 Region entry\r\n");
        vt::testing::WriteAll(folder / "a.methods", "000F0001 00090001  Loitering  \n");
        vt::testing::WriteAll(folder / "c.txt", "000F0001 00090009 Not a method file\n");
        ASSERT_EQ(KERT_setPluginDirectory(folder.string().c_str()), 0);
    }
    void TearDown() override { KERT_setPluginDirectory(""); }
    std::filesystem::path folder;
};

TEST_F(PluginFolder, ListsTheMethodsOfTheProcessorInFileOrder)
{
    const std::vector<Entry> got = List(0x000F0001);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, u"Loitering");
    EXPECT_EQ(got[0].id, 0x00090001u);
    EXPECT_EQ(got[1].name, u"Line crossing");
    EXPECT_EQ(got[1].id, 0x00090002u);
    ASSERT_EQ(List(0x00120001).size(), 1u);
    EXPECT_EQ(List(0x00120001)[0].name, u"Region entry");
    EXPECT_TRUE(List(0x00130001).empty());
}

TEST_F(PluginFolder, TheEveryProcessorQueryListsAll)
{
    const std::vector<Entry> got = List(0xFFFF0000);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].id, 0x00090010u);
}

TEST_F(PluginFolder, NamesAreCutToTheBufferAndTerminated)
{
    const std::vector<Entry> got = List(0x000F0001, 5);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, u"Loit");
    EXPECT_EQ(got[1].name, u"Line");
}

TEST_F(PluginFolder, BadArgumentsAndAMissingFolder)
{
    char16_t buffer[8];
    std::uint32_t id = 0;
    EXPECT_EQ(KERT_querySearchMethod(-1, 0x000F0001, buffer, 8, &id), -1);
    EXPECT_EQ(KERT_querySearchMethod(0, 0x000F0001, nullptr, 8, &id), -1);
    EXPECT_EQ(KERT_querySearchMethod(0, 0x000F0001, buffer, 0, &id), -1);
    EXPECT_EQ(KERT_querySearchMethod(0, 0x000F0001, buffer, 8, nullptr), -1);
    EXPECT_EQ(KERT_setPluginDirectory(nullptr), -1);
    EXPECT_EQ(KERT_setPluginDirectory((folder / "missing").string().c_str()), 0);
    EXPECT_TRUE(List(0xFFFF0000).empty());
}

} // namespace
