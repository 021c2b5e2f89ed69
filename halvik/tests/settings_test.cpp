/*
 * Checks how settings are read and written in a registry store kept in folders, in an INI file
 * with typed values and in a plain INI file. The fixture makes a fresh folder and points the user
 * store, the system store and the registry roots into it. The round-trip tests write through one
 * backend object, let it go and read with a second one, so the values have to come from storage.
 * INI files are also read with python3's configparser, which shares no code with the backend.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <optional>
#include <vector>

#include <QString>

#include "kelta/options.h"
#include "platform/base/locations.h"
#include "platform/system/registry.h"
#include "qenlib/settings.h"
#include "testsupport/files.h"

namespace fs = std::filesystem;

namespace {

// Points the user and the system store at folders of the test.
class SettingsTest : public ::testing::Test {
protected:
    // user and system are the two config roots. Tarnix5.ini lies in the Zolvo folder under user,
    // but directly in system.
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
        ClearRegistry();
    }
    // Empty registry stores of the test's own.
    void ClearRegistry()
    {
        // The counter lives on across calls, so each call in a process gets a new folder name
        // (registry1, registry2 and so on) and the stores start empty without the old ones being
        // deleted.
        static int n = 0;
        const fs::path hives = dir / ("registry" + std::to_string(++n));
        fs::create_directories(hives / "machine");
        fs::create_directories(hives / "user");
        vt::SetRegistryRootsForTesting(hives / "machine", hives / "user");
    }
    void TearDown() override
    {
        vt::SetRegistryFolders({}, vt::WritableLocation(vt::Writable::Config));
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("ZOLVO_SYSTEM_CONFIG_DIR");
    }
    void WriteUser(const std::string& text) { vt::testing::WriteAll(user / "Zolvo" / "Tarnix5.ini", text); }
    void WriteSystem(const std::string& text) { vt::testing::WriteAll(system / "Tarnix5.ini", text); }
};

// What python3's configparser reads from an INI file: "section.key=value" lines, sorted.
std::string ReadWithConfigParser(const fs::path& file)
{
    // interpolation=None keeps a % in a value literal. configparser turns keys to lowercase but
    // leaves section names as written, so a lowercase section in the result is lowercase in the
    // file too.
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
    // A missing python3 or a file that configparser refuses gives a nonzero status and fails the
    // test here; -1 stands for a popen that gave no stream.
    EXPECT_EQ(rc, 0) << out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

// The SDK's key, as every plug-in under it names it.
constexpr char16_t kTarnixKey[] = u"Software\\Zolvo\\Tarnix5";

struct RegValue {
    bool user; // HKEY_CURRENT_USER, else HKEY_LOCAL_MACHINE
    const char16_t* name;
    std::optional<DWORD> number; // else a text
    const char16_t* text = u"";
};

TEST_F(SettingsTest, OptionsAreClampedAndDebugForcesCursorBitZero)
{
    // With nothing set the options are 0, 2 and 2000. A timeout of 500 comes back as 2000 and one
    // of 120000 as 60000, while 7000 is kept. A nonzero debug value, 1 or 4 here, sets the lowest
    // bit of the cursor mode: 2 | 1 = 3.
    const struct {
        std::vector<RegValue> values;
        std::uint32_t debug, mode, timeout;
    } cases[] = {
        {{}, 0, 2, 2000},
        {{{true, u"KeltaReplayTimeoutMs", 500}}, 0, 2, 2000},
        {{{true, u"KeltaReplayTimeoutMs", 120000}}, 0, 2, 60000},
        {{{false, u"KeltaReplayTimeoutMs", 7000}}, 0, 2, 7000},
        {{{true, u"KeltaDebug", 1}, {true, u"KeltaPlaybackCursorMode", 2}}, 1, 3, 2000},
        // a text under the user's key hides the number under the machine's
        {{{true, u"KeltaDebug", std::nullopt, u"1"}, {false, u"KeltaDebug", 1}}, 0, 2, 2000},
        {{{false, u"KeltaDebug", 4}}, 4, 3, 2000},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Without fresh stores a value would leak into the next case: the machine's timeout of
        // 7000 from the fourth case would replace the 2000 that the fifth expects.
        ClearRegistry();
        for (const RegValue& v : c.values) {
            const HKEY root = v.user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
            // A failed write has to stop the test. The options would then show their defaults, and
            // a case that expects a default would pass for the wrong reason.
            ASSERT_EQ(v.number
                          ? vt::RegSetDword(root, QString::fromUtf16(kTarnixKey), QString::fromUtf16(v.name), *v.number)
                          : vt::RegSetString(root, QString::fromUtf16(kTarnixKey), QString::fromUtf16(v.name),
                                             QString::fromUtf16(v.text)),
                      ERROR_SUCCESS);
        }
        const Kelta::Options o = Kelta::ReadOptions();
        EXPECT_EQ(o.debug, c.debug) << "case " << n;
        EXPECT_EQ(o.cursorMode, c.mode) << "case " << n;
        EXPECT_EQ(o.replayTimeoutMs, c.timeout) << "case " << n;
        ++n;
    }
}

// A value set for the SDK in the registry store is what the replay proxy reads; an INI file of
// the old place is not.
TEST_F(SettingsTest, OptionsComeFromTheRegistryStoreNotFromFiles)
{
    WriteUser("[General]\nKeltaDebug = dword:1\nLog Folder = sz:/from/a/file\n");
    WriteSystem("[General]\nKeltaDebug = dword:1\n");
    // This read has to come before the registry is filled. Afterwards debug is 1 in both places
    // and could not show which of them was used.
    EXPECT_EQ(Kelta::ReadOptions().debug, 0u);
    ASSERT_EQ(vt::RegSetString(HKEY_LOCAL_MACHINE, QString::fromUtf16(kTarnixKey), "Log Folder", "/var/log/sdk"),
              ERROR_SUCCESS);
    ASSERT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QString::fromUtf16(kTarnixKey), "KeltaDebug", 1), ERROR_SUCCESS);
    // The second call sees values set after the first, so the options are not kept from call to
    // call. The log folder differs from the one in the file, which shows where it came from.
    const Kelta::Options o = Kelta::ReadOptions();
    EXPECT_EQ(o.debug, 1u);
    EXPECT_EQ(o.logFolder, "/var/log/sdk");
}

TEST_F(SettingsTest, RegistryFormRoundTripsAndWritesTheMachineKeyFirst)
{
    // The backend opens keys, it does not make them: the SDK's installation made both.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(root, kTarnixKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    {
        auto b = qenlib::MakeRegistryBackend("Tarnix5");
        ASSERT_TRUE(b);
        // The calls name no root. The checks further down find the values under the machine's key
        // and KeltaDebug absent from the user's.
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
    // found enters this read as true from the ones before, so false shows that a failed read
    // writes it too.
    EXPECT_FALSE(found);
    EXPECT_EQ(b->getUInt("Log Folder", 9, &found), 9u);
    EXPECT_FALSE(found);
    EXPECT_EQ(vt::RegQueryDword(HKEY_LOCAL_MACHINE, QString::fromUtf16(kTarnixKey), "KeltaDebug"), DWORD{1});
    EXPECT_EQ(vt::RegQueryString(HKEY_LOCAL_MACHINE, QString::fromUtf16(kTarnixKey), "Log Folder"),
              QStringLiteral("/var/log/x"));
    EXPECT_FALSE(vt::RegQueryDword(HKEY_CURRENT_USER, QString::fromUtf16(kTarnixKey), "KeltaDebug"));
    // After the removal neither key has the value, so the default of 3 comes back instead of -5.
    EXPECT_TRUE(b->remove("Offset"));
    EXPECT_EQ(b->getInt("Offset", 3, &found), 3);
}

TEST_F(SettingsTest, TypedIniFormRoundTripsAndSystemStoreIsWrittenFirst)
{
    const fs::path userFile = user / "Zolvo" / "Tarnix5.ini", systemFile = system / "Tarnix5.ini";
    {
        // The third argument selects the typed form, in which a value carries a dword: or sz:
        // prefix. The tests that pass false or leave it out read and write bare values.
        qenlib::SettingsBackendIniFile b(userFile.string(), systemFile.string(), true);
        EXPECT_TRUE(b.setUInt("KeltaDebug", 1));
        EXPECT_TRUE(b.setString("Log Folder", "/var/log/x"));
        EXPECT_TRUE(b.setInt("Offset", -5));
    }
    qenlib::SettingsBackendIniFile b(userFile.string(), systemFile.string(), true);
    bool found = false;
    EXPECT_EQ(b.getUInt("KeltaDebug", 0, &found), 1u);
    EXPECT_TRUE(found);
    EXPECT_EQ(b.getString("Log Folder", "", &found), "/var/log/x");
    EXPECT_EQ(b.getInt("Offset", 0, &found), -5);
    EXPECT_EQ(b.getString("KeltaDebug", "d", &found), "d");
    EXPECT_FALSE(found);
    EXPECT_EQ(b.getUInt("Log Folder", 9, &found), 9u);
    EXPECT_FALSE(found);
    // Only the folder existed before, so the write had to create the file.
    EXPECT_TRUE(fs::exists(systemFile));
    // A negative number is stored as its unsigned 32-bit pattern: -5 becomes 4294967296 - 5 =
    // 4294967291, and getInt above turns it back into -5.
    EXPECT_EQ(ReadWithConfigParser(systemFile),
              "general.keltadebug=dword:1;general.log folder=sz:/var/log/x;general.offset=dword:4294967291");
}

// With the writable locations moved, the replay connection's logs go there too.
TEST_F(SettingsTest, ConnectionLogsFollowAMovedStateFolder)
{
    const fs::path state = dir / "state";
    fs::create_directories(state);
    const char* before = std::getenv(vt::kStateDirVariable);
    // Copied, because the pointer from getenv may not survive the setenv below. Whether the
    // variable was set at all is still told by before, so an empty value and an unset one are
    // restored differently.
    const std::string saved = before ? before : "";
    ::setenv(vt::kStateDirVariable, state.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir / "xdg-state").c_str(), 1);
    // Both variables are set and name different folders, so a result under state shows that
    // kStateDirVariable goes before XDG_STATE_HOME.
    const std::string folder = Kelta::DefaultConnectionLogFolder();
    ::unsetenv("XDG_STATE_HOME");
    if (before)
        ::setenv(vt::kStateDirVariable, saved.c_str(), 1);
    else
        ::unsetenv(vt::kStateDirVariable);
    // rfind with position 0 can match only at the very start, so this tests that the folder's path
    // begins with that of state.
    EXPECT_EQ(fs::path(folder).string().rfind(state.string(), 0), 0u) << folder;
}

TEST_F(SettingsTest, IniFormWritesTheUserFileWhenTheSystemFileCannotBeWritten)
{
    // The system file's folder is missing: it can neither be read nor written.
    const fs::path userFile = dir / "app_user.conf";
    vt::testing::WriteAll(userFile, "[General]\nkept = 1\n[Video]\nrate = 25\n");
    {
        qenlib::SettingsBackendIniFile b(userFile.string(), (dir / "none" / "app.conf").string(), false);
        // No group is open yet, so the value lands in the general section.
        EXPECT_TRUE(b.setString("Name", "cam one"));
        b.openGroup("Video");
        // Rate replaces the rate already under [Video], since names match without regard to case.
        // A second key would make configparser stop with a duplicate error below.
        EXPECT_TRUE(b.setInt("Rate", -3));
        EXPECT_TRUE(b.remove("missing") == false);
        std::vector<std::string> groups;
        b.enumerateGroups(2, &groups);
        // The list holds the top groups although Video is open, and gives their names in
        // lowercase.
        EXPECT_EQ(groups, (std::vector<std::string>{"general", "video"}));
    }
    EXPECT_EQ(ReadWithConfigParser(userFile), "general.kept=1;general.name=cam one;video.rate=-3");
    // no temporary file is left behind
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir))
        files += e.is_regular_file();
    // The iterator does not descend and the fixture's folders are not regular files, so the one
    // file counted is app_user.conf.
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
    // Both names referred to the same file at first. If old still shows a = 1 while s.conf gives
    // 2, the name s.conf now belongs to a new file.
    EXPECT_EQ(vt::testing::ReadAll(dir / "old"), "[General]\na = 1\n");
    EXPECT_EQ(ReadWithConfigParser(file), "general.a=2");
}
