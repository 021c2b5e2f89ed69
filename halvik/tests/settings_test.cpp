#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kelta/options.h"
#include "qenlib/settings.h"
#include "testsupport/files.h"

namespace fs = std::filesystem;

namespace {

// Points the user and the system store at folders of the test.
class SettingsTest : public ::testing::Test {
protected:
    fs::path dir, user, system;
    void SetUp() override
    {
        dir = vt::testing::FreshFolder();
        user = dir / "user";
        system = dir / "system";
        fs::create_directories(user / "Zolvo");
        fs::create_directories(system);
        ::setenv("XDG_CONFIG_HOME", user.c_str(), 1);
        ::setenv("ZOLVO_SYSTEM_CONFIG_DIR", system.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("ZOLVO_SYSTEM_CONFIG_DIR");
    }
    void WriteUser(const std::string& text) { vt::testing::WriteAll(user / "Zolvo" / "Tarnix5.ini", text); }
    void WriteSystem(const std::string& text) { vt::testing::WriteAll(system / "Tarnix5.ini", text); }
};

// What python3's configparser reads from an INI file: "section.key=value" lines, sorted.
std::string ReadWithConfigParser(const fs::path& file)
{
    const std::string cmd = "python3 -c \"import configparser,sys\n"
                            "c=configparser.ConfigParser(interpolation=None)\n"
                            "c.read_file(open(sys.argv[1]))\n"
                            "print(';'.join(sorted(s+'.'+k+'='+v for s in c.sections() for k,v in c[s].items())))\" " +
                            file.string();
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p))
        out += buf;
    const int rc = p ? ::pclose(p) : -1;
    EXPECT_EQ(rc, 0) << out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

TEST_F(SettingsTest, OptionsAreClampedAndDebugForcesCursorBitZero)
{
    const struct {
        std::string user, system;
        std::uint32_t debug, mode, timeout;
    } cases[] = {
        {"", "", 0, 2, 2000},
        {"[General]\nKeltaReplayTimeoutMs = dword:500\n", "", 0, 2, 2000},
        {"[General]\nKeltaReplayTimeoutMs = dword:120000\n", "", 0, 2, 60000},
        {"[General]\nKeltaReplayTimeoutMs = dword:7000\n", "", 0, 2, 7000},
        {"[General]\nKeltaDebug = dword:1\nKeltaPlaybackCursorMode = dword:2\n", "", 1, 3, 2000},
        // a text under the user store hides the number under the system store
        {"[General]\nKeltaDebug = sz:1\n", "[General]\nKeltaDebug = dword:1\n", 0, 2, 2000},
        {"", "[General]\nKeltaDebug = dword:4\n", 4, 3, 2000},
    };
    for (const auto& c : cases) {
        WriteUser(c.user);
        WriteSystem(c.system);
        const Kelta::Options o = Kelta::ReadOptions();
        EXPECT_EQ(o.debug, c.debug) << c.user << "|" << c.system;
        EXPECT_EQ(o.cursorMode, c.mode) << c.user << "|" << c.system;
        EXPECT_EQ(o.replayTimeoutMs, c.timeout) << c.user << "|" << c.system;
    }
}

TEST_F(SettingsTest, TypedValuesRoundTripAndSystemStoreIsWrittenFirst)
{
    {
        auto b = qenlib::MakeRegistryBackend("Tarnix5");
        ASSERT_TRUE(b);
        EXPECT_TRUE(b->setUInt("KeltaDebug", 1));
        EXPECT_TRUE(b->setString("Log Folder", "/var/log/x"));
        EXPECT_TRUE(b->setInt("Offset", -5));
    }
    auto b = qenlib::MakeRegistryBackend("Tarnix5");
    bool found = false;
    EXPECT_EQ(b->getUInt("KeltaDebug", 0, &found), 1u);
    EXPECT_TRUE(found);
    EXPECT_EQ(b->getString("Log Folder", "", &found), "/var/log/x");
    EXPECT_EQ(b->getInt("Offset", 0, &found), -5);
    // a number read as text, and the other way round: the default
    EXPECT_EQ(b->getString("KeltaDebug", "d", &found), "d");
    EXPECT_FALSE(found);
    EXPECT_EQ(b->getUInt("Log Folder", 9, &found), 9u);
    EXPECT_FALSE(found);
    EXPECT_TRUE(fs::exists(system / "Tarnix5.ini"));
    EXPECT_EQ(ReadWithConfigParser(system / "Tarnix5.ini"),
              "general.keltadebug=dword:1;general.log folder=sz:/var/log/x;general.offset=dword:4294967291");
}

TEST_F(SettingsTest, IniFormWritesTheUserFileWhenTheSystemFileCannotBeWritten)
{
    // The system file's folder is missing: it can neither be read nor written.
    const fs::path userFile = dir / "app_user.conf";
    vt::testing::WriteAll(userFile, "[General]\nkept = 1\n[Video]\nrate = 25\n");
    {
        qenlib::SettingsBackendIniFile b(userFile.string(), (dir / "none" / "app.conf").string(), false);
        EXPECT_TRUE(b.setString("Name", "cam one"));
        b.openGroup("Video");
        EXPECT_TRUE(b.setInt("Rate", -3));
        EXPECT_TRUE(b.remove("missing") == false);
        std::vector<std::string> groups;
        b.enumerateGroups(2, &groups);
        EXPECT_EQ(groups, (std::vector<std::string>{"general", "video"}));
    }
    EXPECT_EQ(ReadWithConfigParser(userFile), "general.kept=1;general.name=cam one;video.rate=-3");
    // no temporary file is left behind
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    qenlib::SettingsBackendIniFile back(userFile.string());
    bool found = false;
    back.openGroup("video");
    EXPECT_EQ(back.getInt("rate", 0, &found), -3);
    EXPECT_TRUE(found);
    EXPECT_EQ(back.getUInt("rate", 7, &found), 7u); // not an unsigned number
    EXPECT_FALSE(found);
}

TEST_F(SettingsTest, SaveReplacesTheFileInsteadOfRewritingIt)
{
    // A second name for the old file: a save that rewrote the file in place would change what
    // it shows, and a crash in the middle would leave half a file.
    const fs::path file = dir / "s.conf";
    vt::testing::WriteAll(file, "[General]\na = 1\n");
    fs::create_hard_link(file, dir / "old");
    {
        qenlib::SettingsBackendIniFile b(file.string());
        EXPECT_TRUE(b.setString("a", "2"));
    }
    EXPECT_EQ(vt::testing::ReadAll(dir / "old"), "[General]\na = 1\n");
    EXPECT_EQ(ReadWithConfigParser(file), "general.a=2");
}
