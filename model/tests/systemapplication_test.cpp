// The application settings: the upgrade rule, the stored values and the recent log-on addresses.
#include <gtest/gtest.h>

#include <QDir>

#include "common/appfolders.h"
#include "model/systemapplication.h"
#include "model_test_support.h"

namespace {
using namespace model_test;

struct Fixture {
    explicit Fixture(const fs::path& folder) : file(folder / "session.ini"), store(Q(file)) {}
    fs::path file;
    CPrivateProfileBufferedAttributeStore store;
};

TEST(SystemApplication, SettingsOlderThanThisVersionAreBackedUpOnLoad)
{
    struct Case {
        const char* stored; // nullptr: no "Version" key
        bool older;
    };
    const Case cases[] = {
        {nullptr, true},   {"1.7.2", false}, {"1.6.9", true},       {"1.7.1", true},  {"1.8.0", false},
        {"2.0", false},    {"1.7", true},    {"1.7.2.5", false},    {"1.10", false},  {"01.07.02", false},
        {"garbage", true}, {"", true},       {"1.7.2-beta", false}, {"1 7 2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(missing)");
        Fixture f(FreshFolder());
        WriteSettings(f.file, std::string("[SystemApplication]\nLastLogon=guard\n") +
                                  (c.stored ? std::string("Version=") + c.stored + "\n" : ""));
        CSystemApplication app(&f.store);
        EXPECT_EQ(app.IsSettingsOlder(), c.older);
        EXPECT_EQ(fs::exists(f.file.parent_path() / "session.bak"), c.older);
    }
    EXPECT_EQ(ParseSettingsVersion(u"1.7.2"), (SettingsVersion{1, 7, 2, 0}));
    // Where no number is read the next one starts one character further on.
    EXPECT_EQ(ParseSettingsVersion(u"3.x.4"), (SettingsVersion{3, 0, 0, 4}));
    EXPECT_EQ(ParseSettingsVersion(u"9.8.7.6.5"), (SettingsVersion{9, 8, 7, 6}));
}

TEST(SystemApplication, AFirstStartWritesAFreshUtf16File)
{
    Fixture f(FreshFolder());
    WriteAll(f.file, std::string("\xFF\xFE", 2));
    CSystemApplication app(&f.store);
    // A file without settings has nothing to back up or clear; it learns its version at once.
    EXPECT_FALSE(app.IsSettingsOlder());
    EXPECT_FALSE(fs::exists(f.file.parent_path() / "session.bak"));
    EXPECT_EQ(ReadSettings(f.file), "[SystemApplication]\nVersion=1.7.2\n");
    app.Save();
    EXPECT_EQ(ReadSettings(f.file), "[SystemApplication]\n"
                                    "Version=1.7.2\n"
                                    "EnableSpotMonitor=-1\n"
                                    "InterDigitTimeout=1000\n"
                                    "KioskMode=0\n"
                                    "RememberPreset=1\n"
                                    "Disclaimer=0\n");
    CPrivateProfileBufferedAttributeStore reader(Q(f.file));
    EXPECT_EQ(ReadWithConfigParser(f.file), ReadWithStore(reader, {QStringLiteral("SystemApplication")}));

    // The next run finds current settings: no backup, no clearing.
    CPrivateProfileBufferedAttributeStore again(Q(f.file));
    CSystemApplication next(&again);
    EXPECT_FALSE(next.IsSettingsOlder());
    EXPECT_EQ(next.GetSpotMonitor(), -1);
    EXPECT_FALSE(fs::exists(f.file.parent_path() / "session.bak"));
}

TEST(SystemApplication, StartsThatSaveNothingLeaveNoFurtherBackups)
{
    // The viewer never saves the application settings: each start loads the same file.
    const auto backups = [](const fs::path& folder) {
        int n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            n += e.path().filename().string().rfind("session.bak", 0) == 0;
        return n;
    };
    const struct {
        const char* what;
        std::string settings; // empty: the mark only, as the first start makes it
        int backups;
    } cases[] = {
        {"a new file", "", 0},
        {"a file of this version", "[SystemApplication]\nVersion=1.7.2\n", 0},
        {"an older file", "[SystemApplication]\nVersion=1.6.9\nLastLogon=guard\n", 1},
        {"a file without a version", "[MonitorWall]\nRowCount=2\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = FreshFolder();
        const fs::path file = folder / "session.ini";
        if (c.settings.empty())
            WriteAll(file, std::string("\xFF\xFE", 2));
        else
            WriteSettings(file, c.settings);
        const std::string before = c.settings.empty() ? std::string() : ReadAll(file);
        for (int start = 0; start < 3; ++start) {
            CPrivateProfileBufferedAttributeStore store(Q(file));
            CSystemApplication app(&store);
        }
        EXPECT_EQ(backups(folder), c.backups);
        if (c.backups) {
            EXPECT_EQ(ReadAll(folder / "session.bak"), before);
        }
    }

    // An older file that changed since its backup (an older program ran in between) is kept again.
    const fs::path folder = FreshFolder();
    const fs::path file = folder / "session.ini";
    WriteSettings(file, "[SystemApplication]\nVersion=1.6.9\nLastLogon=guard\n");
    {
        CPrivateProfileBufferedAttributeStore store(Q(file));
        CSystemApplication app(&store);
    }
    WriteSettings(file, "[SystemApplication]\nVersion=1.6.9\nLastLogon=other\n");
    const std::string changed = ReadAll(file);
    {
        CPrivateProfileBufferedAttributeStore store(Q(file));
        CSystemApplication app(&store);
        EXPECT_TRUE(app.IsSettingsOlder());
    }
    EXPECT_EQ(ReadAll(folder / "session.bak01"), changed);
    EXPECT_FALSE(fs::exists(folder / "session.bak02"));
}

TEST(SystemApplication, TheUpgradeClearsOlderSettingsAfterBackingThemUp)
{
    Fixture f(FreshFolder());
    WriteSettings(f.file,
                  "[SystemApplication]\nVersion=1.6.9\nLastLogon=guard\nKioskMode=1\n[MonitorWall]\nRowCount=2\n");
    const std::string original = ReadAll(f.file);
    CSystemApplication app(&f.store);
    EXPECT_EQ(app.GetLastLogon(), QStringLiteral("guard"));
    EXPECT_TRUE(app.GetKioskMode());
    app.SetKioskMode(false);
    app.Save();
    EXPECT_EQ(ReadAll(f.file.parent_path() / "session.bak"), original);
    EXPECT_EQ(ReadSettings(f.file), "[SystemApplication]\n"
                                    "Version=1.7.2\n"
                                    "LastLogon=guard\n"
                                    "EnableSpotMonitor=-1\n"
                                    "InterDigitTimeout=1000\n"
                                    "KioskMode=0\n"
                                    "RememberPreset=1\n"
                                    "Disclaimer=0\n");
}

TEST(SystemApplication, SignedValuesSurviveASaveAndALoad)
{
    struct Case {
        const char* stored;
        int value;
        const char* saved;
    };
    const Case cases[] = {
        {"-1", -1, "-1"},
        {"4294967295", -1, "-1"}, // written unsigned by earlier versions
        {"4294967294", -2, "-2"},
        {"2147483647", 2147483647, "2147483647"},
        {"4294967296", 2147483647, "2147483647"},
        {"3", 3, "3"},
        {"x", 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Fixture f(FreshFolder());
        WriteSettings(f.file, std::string("[SystemApplication]\nVersion=1.7.2\nEnableSpotMonitor=") + c.stored +
                                  "\nInterDigitTimeout=" + c.stored + "\n");
        CSystemApplication app(&f.store);
        EXPECT_EQ(app.GetSpotMonitor(), c.value);
        EXPECT_EQ(app.GetInterDigitTimeout(), c.value);
        app.Save();
        CPrivateProfileBufferedAttributeStore again(Q(f.file));
        KeyValuePair spot(QStringLiteral("EnableSpotMonitor"));
        ASSERT_TRUE(again.Get(QStringLiteral("SystemApplication"), spot));
        EXPECT_EQ(spot.value.toStdString(), c.saved);
        EXPECT_EQ(CSystemApplication(&again).GetSpotMonitor(), c.value);
    }
}

TEST(SystemApplication, RecentAddressesAreMovedToTheFrontAndKeptToTen)
{
    CSystemApplication app(nullptr);
    auto urls = [&] {
        std::vector<std::string> out;
        for (const QString& u : app.GetLastLogonUrls())
            out.push_back(u.toStdString());
        return out;
    };
    for (const char* u : {"a", "b", "c"})
        app.AddLastLogonUrl(QString::fromUtf8(u));
    EXPECT_EQ(urls(), (std::vector<std::string>{"c", "b", "a"}));
    app.AddLastLogonUrl(QStringLiteral("a"));
    EXPECT_EQ(urls(), (std::vector<std::string>{"a", "c", "b"}));
    app.AddLastLogonUrl(QStringLiteral("A"));
    EXPECT_EQ(urls().front(), "A");
    EXPECT_EQ(urls().size(), 4u);
    for (int i = 0; i < 8; ++i)
        app.AddLastLogonUrl(QString::number(i));
    EXPECT_EQ(urls().size(), 10u);
    EXPECT_EQ(urls().front(), "7");
    EXPECT_EQ(urls().back(), "a"); // "b" and "c" were the oldest
}

TEST(SystemApplication, AddressesAreKeptWithoutTheirPassword)
{
    struct Case {
        const char* url;
        const char* kept;
    };
    const Case cases[] = {
        {"http://admin:s3cret@recorder:8080", "http://admin@recorder:8080"},
        {"https://:only@cam", "https://:only@cam"}, // no password part: ":only" is the user
        {"http://user@host", "http://user@host"},
        {"quarm://10.0.0.7/", "quarm://10.0.0.7/"},
        {"u:p@host:81?x=1", "u@host:81?x=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithoutPassword(QString::fromUtf8(c.url)).toStdString(), c.kept) << c.url;

    Fixture f(FreshFolder());
    WriteSettings(f.file, "[SystemApplication]\nVersion=1.7.2\nLastLogonUrl0=http://a:pw1@host\n"
                          "LastLogonUrl1=http://a:pw2@host\nLastLogonUrl2=http://other\n");
    CSystemApplication app(&f.store);
    ASSERT_EQ(app.GetLastLogonUrls().size(), 2u);
    app.AddLastLogonUrl(QStringLiteral("http://b:pw3@host"));
    app.Save();
    const std::string text = ReadSettings(f.file);
    EXPECT_EQ(text.find("pw"), std::string::npos) << text;
    EXPECT_NE(text.find("LastLogonUrl0=http://b@host\nLastLogonUrl1=http://a@host\nLastLogonUrl2=http://other\n"),
              std::string::npos)
        << text;
}

// The viewer never saves these settings: loading alone must take the passwords out of the file.
TEST(SystemApplication, LoadingTakesStoredPasswordsOutOfTheFileAndKeepsEverythingElse)
{
    const struct {
        const char* what;
        const char* version;
        bool backup;
    } cases[] = {
        {"a file of this version", "Version=1.7.2\n", false},
        {"an older file, backed up", "Version=1.6.9\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(FreshFolder());
        WriteSettings(f.file, std::string("[SystemApplication]\n") + c.version +
                                  "KioskMode=1\n"
                                  "LastLogonUrl0=http://admin:pw0@recorder:8080/live\n"
                                  "LastLogonUrl1=http://other\n"
                                  "LastLogonUrl3=https://u:pw3@beyond.gap\n"
                                  "[UserProfile\\1]\nName=operator\n");
        {
            CSystemApplication app(&f.store);
            ASSERT_EQ(app.GetLastLogonUrls().size(), 2u);
            EXPECT_EQ(app.GetLastLogonUrls().front(), QStringLiteral("http://admin@recorder:8080/live"));
        }
        const std::string text = ReadSettings(f.file);
        EXPECT_EQ(text.find("pw"), std::string::npos) << text;
        EXPECT_EQ(text, std::string("[SystemApplication]\n") + c.version +
                            "KioskMode=1\n"
                            "LastLogonUrl0=http://admin@recorder:8080/live\n"
                            "LastLogonUrl1=http://other\n"
                            "LastLogonUrl3=https://u@beyond.gap\n"
                            "[UserProfile\\1]\nName=operator\n");
        const fs::path backup = f.file.parent_path() / "session.bak";
        EXPECT_EQ(fs::exists(backup), c.backup);
        if (c.backup) {
            EXPECT_EQ(ReadSettings(backup), text) << "the copy keeps no password either";
        }
    }

    // A file the user made read-only is left as it is.
    Fixture f(FreshFolder());
    WriteSettings(f.file, "[SystemApplication]\nVersion=1.7.2\nLastLogonUrl0=http://a:pw@host\n");
    fs::permissions(f.file, fs::perms::owner_read | fs::perms::group_read);
    const std::string before = ReadAll(f.file);
    {
        CSystemApplication app(&f.store);
        EXPECT_EQ(app.GetLastLogonUrls().front(), QStringLiteral("http://a@host"));
    }
    EXPECT_EQ(ReadAll(f.file), before);
}

TEST(SystemApplication, LoadingStopsAtAGapAndTheSaveDeletesWhatLiesBeyondTheList)
{
    struct Case {
        std::vector<int> stored; // indexes of LastLogonUrl keys in the file
        std::size_t loaded;
    };
    const Case cases[] = {
        {{0, 1, 2, 5, 6, 7, 8, 9}, 3},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
        {{0, 2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        Fixture f(FreshFolder());
        std::string text = "[SystemApplication]\nVersion=1.7.2\n";
        for (int i : c.stored)
            text += "LastLogonUrl" + std::to_string(i) + "=url" + std::to_string(i) + "\n";
        WriteSettings(f.file, text);
        CSystemApplication app(&f.store);
        ASSERT_EQ(app.GetLastLogonUrls().size(), c.loaded);
        if (c.loaded) {
            EXPECT_EQ(app.GetLastLogonUrls().front(), QStringLiteral("url0"));
        }
        app.Save();
        CPrivateProfileBufferedAttributeStore again(Q(f.file));
        std::vector<std::string> kept;
        KeyValueList pairs;
        again.Get(QStringLiteral("SystemApplication"), pairs);
        for (const KeyValuePair& p : pairs)
            if (p.key.startsWith(QStringLiteral("LastLogonUrl")))
                kept.push_back(p.key.toStdString());
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.loaded; ++i)
            expected.push_back("LastLogonUrl" + std::to_string(i));
        EXPECT_EQ(kept, expected);
    }
}

TEST(SystemApplication, TheKeyboardPortIsStoredOnlyWhileOneIsInUse)
{
    Fixture f(FreshFolder());
    WriteSettings(f.file, "[SystemApplication]\nVersion=1.7.2\nKeyloPort=4\n");
    CSystemApplication app(&f.store);
    EXPECT_EQ(app.GetStoredKeyloPort(), 4u);
    EXPECT_FALSE(app.HasKeyloPort());
    app.SetKeyloPort(2);
    app.Save();
    EXPECT_NE(ReadSettings(f.file).find("KeyloPort=2\n"), std::string::npos);
    app.ClearKeyloPort();
    app.Save();
    EXPECT_EQ(ReadSettings(f.file).find("KeyloPort"), std::string::npos);
}

TEST(SystemApplication, TheRecordingFolderFallsBackToTheDocumentsFolder)
{
    CSystemApplication app(nullptr);
    app.SetDefaultRecordingFolder(u"/media/usb/rec");
    EXPECT_EQ(app.GetRecordingFolder(), QStringLiteral("/media/usb/rec"));

    CSystemApplication bare(nullptr);
    const QString folder = bare.GetRecordingFolder();
    EXPECT_EQ(folder, GetDocumentsFolder() + QStringLiteral("Recording/"));
    EXPECT_TRUE(QDir(folder).exists());
    bare.SetDefaultRecordingFolder(u"/elsewhere");
    EXPECT_EQ(bare.GetRecordingFolder(), folder); // kept from then on
    EXPECT_EQ(bare.GetRecordingLimit(), 10);
}

TEST(SystemApplication, AGoldenFileIsWrittenBackAsItWasRead)
{
    Fixture f(FreshFolder());
    WriteSettings(f.file, Golden("application.ini"));
    CSystemApplication app(&f.store);
    EXPECT_FALSE(app.IsSettingsOlder());
    app.Save();
    EXPECT_EQ(ReadSettings(f.file), Golden("application.saved.ini"));
}

} // namespace
