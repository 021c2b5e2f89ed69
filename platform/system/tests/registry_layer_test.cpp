// The machine hives as a layer over a read-only base: what the base holds is read through the
// layer, every change lands in the layer, and the base's files are never written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/locations.h"
#include "platform/system/module.h"
#include "platform/system/registry.h"
#include "platform/system/registry_format.h"
#include "system_test_support.h"

namespace {
namespace fs = std::filesystem;
using vt::testing::FreshFolder;
using vt::testing::ReadAll;
using vt::testing::WriteAll;

// The root's name as it stands in the headings of the hive text; parser and serialiser are given
// it as an argument.
const QString kRoot = QStringLiteral("HKEY_CLASSES_ROOT");

// What the build registered.
const std::string kBase = "VantrelRegistry 1\n"
                          "Generation 4\n"
                          "\n"
                          "[HKEY_CLASSES_ROOT]\n"
                          "\n"
                          "[HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32]\n"
                          "@=\"lib/a.so\"\n"
                          "\"ThreadingModel\"=\"Apartment\"\n"
                          "\n"
                          "[HKEY_CLASSES_ROOT\\Plugins]\n"
                          "\"a\"=\"{A}\"\n"
                          "\"b\"=\"{B}\"\n"
                          "\n"
                          "[HKEY_CLASSES_ROOT\\Plugins\\Old]\n"
                          "\"kept\"=dword:00000001\n";

// Every file of a folder with its bytes and modification time.
struct FolderState {
    // The three lists run in parallel: the entries at one index belong to the same file.
    std::vector<std::string> names;
    std::vector<std::string> contents;
    std::vector<std::int64_t> times;
    // Compares the times as well, so a file rewritten with the very same bytes still counts as
    // changed.
    bool operator==(const FolderState&) const = default;
};

// The folder must exist, as directory_iterator throws otherwise.
FolderState StateOf(const fs::path& folder)
{
    FolderState s;
    for (const auto& e : fs::directory_iterator(folder)) {
        s.names.push_back(e.path().filename().string());
        s.contents.push_back(ReadAll(e.path()));
        struct stat st;
        ::stat(e.path().c_str(), &st);
        // The seconds are widened to 64 bits before they are multiplied. Around 1.7 billion
        // seconds become 1.7e18 nanoseconds, which still fits below the limit of about 9.2e18.
        s.times.push_back(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    }
    return s;
}

// Without a name this reads the key's default value, the one written as @ in the hive text.
std::optional<QString> Text(const QString& key, const QString& name = QString())
{
    return vt::RegQueryString(HKEY_CLASSES_ROOT, key, name);
}

// Starts each test with a filled base and a layer that has no file yet. Because TearDown compares
// the base with before_, each test also checks that the base stayed untouched; a test that
// rewrites the base itself has to take before_ again.
class RegistryLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = FreshFolder();
        base_ = folder_ / "stage" / "etc" / "registry";
        layer_ = folder_ / "state" / "machine-registry";
        // Only the base's folder is made here. The layer's is left out, so the first change has to
        // be able to create it.
        fs::create_directories(base_);
        WriteAll(base_ / "HKEY_CLASSES_ROOT.reg", kBase);
        vt::SetRegistryFolders(layer_, folder_ / "user", base_);
        // Taken after the hive has been written, or the fixture's own write would count as a
        // change.
        before_ = StateOf(base_);
    }
    void TearDown() override
    {
        EXPECT_TRUE(StateOf(base_) == before_) << "the base was written";
        vt::SetRegistryFolders({}, {});
    }

    // The raw text of the layer, for checks on what was saved and not just on what the functions
    // read back.
    std::string Layer() const { return ReadAll(layer_ / "HKEY_CLASSES_ROOT.reg"); }

    fs::path folder_, base_, layer_;
    FolderState before_;
};

TEST_F(RegistryLayer, ReadsFallBackToTheBaseAndWritesGoToTheLayer)
{
    EXPECT_EQ(vt::MachineRegistryFolder(), layer_);
    EXPECT_EQ(vt::MachineRegistryBaseFolder(), base_);
    EXPECT_EQ(vt::RegistryHiveFile(HKEY_CLASSES_ROOT), layer_ / "HKEY_CLASSES_ROOT.reg");
    EXPECT_EQ(Text(QStringLiteral("CLSID\\{A}\\InprocServer32")), QStringLiteral("lib/a.so"));
    EXPECT_EQ(vt::RegSubKeyNames(HKEY_CLASSES_ROOT, QString()), (QStringList{"CLSID", "Plugins"}));
    EXPECT_FALSE(fs::exists(layer_ / "HKEY_CLASSES_ROOT.reg")) << "reading writes nothing";

    // A value set again as the base holds it changes nothing.
    ASSERT_EQ(
        vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("Plugins"), QStringLiteral("a"), QStringLiteral("{A}")),
        ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(layer_ / "HKEY_CLASSES_ROOT.reg"));

    ASSERT_EQ(
        vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("Plugins"), QStringLiteral("a"), QStringLiteral("{C}")),
        ERROR_SUCCESS);
    ASSERT_EQ(
        vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("Mine\\Sub"), QStringLiteral("n"), QStringLiteral("v")),
        ERROR_SUCCESS);
    // The first value comes from the layer over the base's {A}, the second from the base, and the
    // third from a key that the layer alone has.
    EXPECT_EQ(Text(QStringLiteral("Plugins"), QStringLiteral("a")), QStringLiteral("{C}"));
    EXPECT_EQ(Text(QStringLiteral("Plugins"), QStringLiteral("b")), QStringLiteral("{B}"));
    EXPECT_EQ(Text(QStringLiteral("Mine\\Sub"), QStringLiteral("n")), QStringLiteral("v"));
    // The overridden value is listed once and keeps its place before b.
    EXPECT_EQ(vt::RegValueNames(HKEY_CLASSES_ROOT, QStringLiteral("Plugins")), (QStringList{"a", "b"}));
    EXPECT_EQ(vt::RegSubKeyNames(HKEY_CLASSES_ROOT, QString()), (QStringList{"CLSID", "Mine", "Plugins"}));

    // The layer holds the changes only, in the hive format.
    EXPECT_EQ(Layer(), "VantrelRegistry 1\n"
                       "Generation 3\n"
                       "\n"
                       "[HKEY_CLASSES_ROOT]\n"
                       "\n"
                       "[HKEY_CLASSES_ROOT\\Mine]\n"
                       "\n"
                       "[HKEY_CLASSES_ROOT\\Mine\\Sub]\n"
                       "\"n\"=\"v\"\n"
                       "\n"
                       "[HKEY_CLASSES_ROOT\\Plugins]\n"
                       "\"a\"=\"{C}\"\n"
                       "\n");
}

// Nothing can be taken out of the base, so a deletion is stored in the layer as a mark: a heading
// that starts with a minus for a key, and "=-" after the name for a value.
TEST_F(RegistryLayer, DeletingWhatTheBaseHoldsHidesItWithoutTouchingTheBase)
{
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"CLSID\\{A}"), ERROR_SUCCESS);
    {
        CRegKey plugins;
        ASSERT_EQ(plugins.Open(HKEY_CLASSES_ROOT, u"Plugins"), ERROR_SUCCESS);
        ASSERT_EQ(plugins.DeleteValue(u"b"), ERROR_SUCCESS);
        // A value hidden by a mark counts as missing, even though the base still holds it.
        EXPECT_EQ(plugins.DeleteValue(u"b"), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\{A}")));
    EXPECT_TRUE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("CLSID")));
    EXPECT_FALSE(Text(QStringLiteral("Plugins"), QStringLiteral("b")));
    EXPECT_EQ(vt::RegValueNames(HKEY_CLASSES_ROOT, QStringLiteral("Plugins")), (QStringList{"a"}));
    // The single mark on {A} also hides InprocServer32 below it. CLSID and Plugins stand there as
    // plain headings, which hide nothing the base has under them.
    EXPECT_EQ(Layer(), "VantrelRegistry 1\n"
                       "Generation 2\n"
                       "\n"
                       "[HKEY_CLASSES_ROOT]\n"
                       "\n"
                       "[HKEY_CLASSES_ROOT\\CLSID]\n"
                       "\n"
                       "[-HKEY_CLASSES_ROOT\\CLSID\\{A}]\n"
                       "\n"
                       "[HKEY_CLASSES_ROOT\\Plugins]\n"
                       "\"b\"=-\n"
                       "\n");

    // Made again, the key holds only what is put into it now.
    ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\{A}"), QString(), QStringLiteral("again")),
              ERROR_SUCCESS);
    EXPECT_EQ(Text(QStringLiteral("CLSID\\{A}")), QStringLiteral("again"));
    // The base still has InprocServer32 under this key. Making the key again must not bring it
    // back, so the layer has to remember the removal beyond the new creation.
    EXPECT_EQ(vt::RegSubKeyNames(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\{A}")), QStringList());
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"Plugins"), ERROR_SUCCESS);
    // This makes Plugins anew; a, b and Old from the base have to stay hidden, which leaves c
    // alone.
    ASSERT_EQ(vt::RegSetDword(HKEY_CLASSES_ROOT, QStringLiteral("Plugins"), QStringLiteral("c"), 3), ERROR_SUCCESS);
    EXPECT_EQ(vt::RegValueNames(HKEY_CLASSES_ROOT, QStringLiteral("Plugins")), (QStringList{"c"}));
    EXPECT_EQ(vt::RegSubKeyNames(HKEY_CLASSES_ROOT, QStringLiteral("Plugins")), QStringList());

    // A process that starts now reads the same.
    vt::SetRegistryFolders({}, {});
    // Leaving the folders and coming back stands for the start of a new process, so the answers
    // below have to come from the saved layer and not from anything remembered.
    vt::SetRegistryFolders(layer_, folder_ / "user", base_);
    EXPECT_EQ(vt::RegValueNames(HKEY_CLASSES_ROOT, QStringLiteral("Plugins")), (QStringList{"c"}));
    EXPECT_EQ(Text(QStringLiteral("CLSID\\{A}")), QStringLiteral("again"));
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\{A}\\InprocServer32")));
}

// The layer is written first and the base replaced afterwards, so the layer must not have kept a
// copy of the base as it was.
TEST_F(RegistryLayer, WhatTheBaseGainsLaterIsSeenThroughTheLayer)
{
    ASSERT_EQ(
        vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("Plugins"), QStringLiteral("a"), QStringLiteral("{C}")),
        ERROR_SUCCESS);
    // A new build registers another plug-in and changes the value the layer overrides.
    std::string rebuilt = kBase;
    // The lengths have to match the texts searched for: "Generation 4" has 12 characters, and the
    // line for a has 9 with its quotes.
    rebuilt.replace(rebuilt.find("Generation 4"), 12, "Generation 5");
    rebuilt.replace(rebuilt.find("\"a\"=\"{A}\""), 9, "\"a\"=\"{Z}\"");
    rebuilt += "\n[HKEY_CLASSES_ROOT\\Plugins\\New]\n@=\"n\"\n";
    WriteAll(base_ / "HKEY_CLASSES_ROOT.reg", rebuilt);
    // The test itself has changed the base, so the reference state is taken again; otherwise
    // TearDown would report this write.
    before_ = StateOf(base_);
    EXPECT_EQ(Text(QStringLiteral("Plugins\\New")), QStringLiteral("n"));
    // The base now says {Z}, but the layer's own {C} wins. The key New, of which the layer says
    // nothing, shows through.
    EXPECT_EQ(Text(QStringLiteral("Plugins"), QStringLiteral("a")), QStringLiteral("{C}"));
    EXPECT_EQ(vt::RegSubKeyNames(HKEY_CLASSES_ROOT, QStringLiteral("Plugins")), (QStringList{"New", "Old"}));
}

// With an unreadable base, neither reading nor writing may go on as if the base were empty; both
// give ERROR_BADDB, and no layer file appears.
TEST_F(RegistryLayer, ADamagedBaseIsReportedAndKept)
{
    WriteAll(base_ / "HKEY_CLASSES_ROOT.reg", "not a hive\n");
    before_ = StateOf(base_);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Plugins", 0, KEY_READ, &k), ERROR_BADDB);
    EXPECT_EQ(vt::RegSetDword(HKEY_CLASSES_ROOT, QStringLiteral("X"), QStringLiteral("v"), 1), ERROR_BADDB);
    EXPECT_FALSE(fs::exists(layer_ / "HKEY_CLASSES_ROOT.reg"));
}

// Which file keeps the hive from being read, and why: the layer's own damage first, else the
// base's; nothing once the layer was set aside and the base reads.
TEST_F(RegistryLayer, TheDamagedFileIsToldWithItsReason)
{
    // A layer file that does not exist yet is no damage.
    EXPECT_FALSE(vt::RegistryDamageOf(HKEY_CLASSES_ROOT));
    fs::create_directories(layer_);
    // The literal is split after \x7f because the E that follows is a hex digit and would be taken
    // into the escape. The count of 9 keeps the two zeros at the end.
    WriteAll(layer_ / "HKEY_CLASSES_ROOT.reg", std::string("\x7f"
                                                           "ELF\x02\x01\x01\0\0",
                                                           9));
    const std::optional<vt::RegistryDamage> layer = vt::RegistryDamageOf(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->file, layer_ / "HKEY_CLASSES_ROOT.reg");
    EXPECT_TRUE(layer->why.contains(u"line 1")) << layer->why.toStdString();
    // Damage is told for each hive separately, and the user hive has a file of its own.
    EXPECT_FALSE(vt::RegistryDamageOf(HKEY_CURRENT_USER));

    // The next change sets the layer aside: the base reads again.
    EXPECT_EQ(vt::RegSetDword(HKEY_CLASSES_ROOT, QStringLiteral("X"), QStringLiteral("v"), 1), ERROR_SUCCESS);
    // A damaged layer, unlike a damaged base, does not block writing: the call above succeeds, and
    // the report is empty again.
    EXPECT_FALSE(vt::RegistryDamageOf(HKEY_CLASSES_ROOT));

    WriteAll(base_ / "HKEY_CLASSES_ROOT.reg", "not a hive\n");
    before_ = StateOf(base_);
    const std::optional<vt::RegistryDamage> base = vt::RegistryDamageOf(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(base);
    // The layer is readable by now, so the report has to name the base's file.
    EXPECT_EQ(base->file, base_ / "HKEY_CLASSES_ROOT.reg");
}

// Calls parser and serialiser directly, without folders. The last argument of ParseHive decides
// whether removal marks are accepted.
TEST(RegistryLayerFile, RemovalMarksBelongToLayersOnly)
{
    const std::string layer = "VantrelRegistry 1\nGeneration 1\n\n[HKEY_CLASSES_ROOT]\n\n"
                              "[-HKEY_CLASSES_ROOT\\Gone]\n\n[HKEY_CLASSES_ROOT\\Kept]\n\"v\"=-\n@=-\n\n";
    auto read = vt::reg::ParseHive(layer.data(), layer.size(), kRoot, 0, true);
    ASSERT_TRUE(read.root) << read.error.toStdString();
    // The text must come back byte for byte, so it is laid out just as the serialiser writes it,
    // blank lines and order included. A change to that layout needs the same change here.
    EXPECT_EQ(vt::reg::SerializeHiveText(*read.root, kRoot, 1), layer);
    // Read as a plain hive, the same text is refused as a whole; the marks are not just skipped.
    EXPECT_FALSE(vt::reg::ParseHive(layer.data(), layer.size(), kRoot, 0, false).root);

    // Each row breaks one rule: the root cannot be removed, a removed key has no values, no keys
    // below it and no second heading, whichever comes first, and nothing may follow the minus of a
    // removed value.
    const struct {
        const char* what;
        std::string text;
    } bad[] = {
        {"the root removed", "[-HKEY_CLASSES_ROOT]\n"},
        {"a value of a removed key", "[-HKEY_CLASSES_ROOT\\A]\n\"v\"=\"x\"\n"},
        {"a key below a removed key", "[-HKEY_CLASSES_ROOT\\A]\n[HKEY_CLASSES_ROOT\\A\\B]\n"},
        {"a removed key named again", "[-HKEY_CLASSES_ROOT\\A]\n[HKEY_CLASSES_ROOT\\A]\n"},
        {"a removed key that holds keys", "[HKEY_CLASSES_ROOT\\A\\B]\n[-HKEY_CLASSES_ROOT\\A]\n"},
        {"text after a removal", "[HKEY_CLASSES_ROOT\\A]\n\"v\"=-x\n"},
    };
    for (const auto& c : bad) {
        // The two header lines are put before each row, so a refusal comes from the row itself and
        // not from a missing header.
        const std::string text = "VantrelRegistry 1\nGeneration 1\n" + c.text;
        EXPECT_FALSE(vt::reg::ParseHive(text.data(), text.size(), kRoot, 0, true).root) << c.what;
    }
}

TEST(RegistryLayerDefaults, AMovedStateFolderLaysItsHivesOverTheStageTrees)
{
    // The defaults checked below are those of a moved state folder, so the test stops here if none
    // is set.
    ASSERT_TRUE(vt::StateDirOverridden());
    vt::SetRegistryFolders({}, {});
    EXPECT_EQ(vt::MachineRegistryFolder(), vt::WritableLocation(vt::Writable::MachineRegistry));
    EXPECT_EQ(vt::MachineRegistryBaseFolder(), vt::StageFolder() / "etc" / "registry");
    // A folder given without a base has none.
    const fs::path own = FreshFolder();
    vt::SetRegistryFolders(own, own);
    EXPECT_TRUE(vt::MachineRegistryBaseFolder().empty());
    // This test has no fixture to clean up after it, so it restores the default folders itself.
    vt::SetRegistryFolders({}, {});
}

} // namespace
