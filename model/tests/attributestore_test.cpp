// The attribute store over a real settings file: what reaches the file and when, failed writes,
// backups and clearing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "common/appfolders.h"
#include "model/attributestore.h"
#include "model_test_support.h"

namespace {
using namespace model_test;

// A changed inode is the tests' sign of a write, which relies on the store putting a new file in
// place of the old one. A missing file gives 0.
ino_t Inode(const fs::path& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each Open makes a separate store over the same file, so a second store shows what really reached
// the file and not what the first has cached.
class AttributeStore : public ::testing::Test {
protected:
    void SetUp() override { file_ = FreshFolder() / "session.ini"; }

    std::unique_ptr<CPrivateProfileBufferedAttributeStore> Open()
    {
        return std::make_unique<CPrivateProfileBufferedAttributeStore>(Q(file_));
    }

    // The preset text tells two failures apart: <missing> means the store found no key,
    // <untouched> that it claimed success without filling in the value.
    static std::string Get(IAttributeStore& store, const char* section, const char* key)
    {
        KeyValuePair pair(QString::fromUtf8(key), QStringLiteral("<untouched>"));
        return store.Get(QString::fromUtf8(section), pair) ? pair.value.toStdString() : "<missing>";
    }

    static bool Set(IAttributeStore& store, const char* section, const char* key, const char* value)
    {
        return store.Set(QString::fromUtf8(section), KeyValuePair(QString::fromUtf8(key), QString::fromUtf8(value)));
    }

    // The folder stays writable, so a rename over the file would still go through; it is up to the
    // store to refuse.
    void MakeReadOnly(bool readOnly)
    {
        fs::permissions(file_, readOnly ? fs::perms::owner_read : fs::perms::owner_read | fs::perms::owner_write);
    }

    fs::path file_;
};

TEST_F(AttributeStore, FirstStartCreatesAFileHoldingOnlyTheMark)
{
    const QString path = GetAttributeStorePath();
    EXPECT_EQ(path, GetUserDataFolder() + QStringLiteral("session.ini"));
    // The two bytes are the UTF-16LE byte order mark, the whole content of a new file.
    EXPECT_EQ(ReadAll(path.toStdString()), std::string("\xFF\xFE", 2));
    // A second call must find the file and give the same path, not make another one.
    EXPECT_EQ(GetAttributeStorePath(), path);

    std::unique_ptr<IAttributeStore> store(CreateAttributeStore());
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->IsReadOnly());
    EXPECT_EQ(Get(*store, "SystemApplication", "Version"), "<missing>");
    KeyValueList pairs;
    // A missing section reads as an empty list with success, whereas a single missing key is
    // reported as a failure.
    EXPECT_TRUE(store->Get(QStringLiteral("SystemApplication"), pairs));
    EXPECT_TRUE(pairs.empty());
}

TEST_F(AttributeStore, OnlyValuesThatDifferReachTheFile)
{
    WriteSettings(file_, "[S]\nName=Front door\n");
    auto store = Open();
    struct Case {
        const char* key;
        const char* value;
        bool writes;
    };
    // The rows build on each other: the second changes the value, so the third, with the same
    // text, has nothing left to write.
    const Case cases[] = {
        {"Name", "Front door", false}, // as cached
        {"Name", "front door", true}, // letter case counts
        {"Name", "front door", false},
        {"Empty", "", false}, // an empty value for a key the file lacks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Taken anew for each row, as a row that writes changes the inode for those after it.
        const ino_t before = Inode(file_);
        EXPECT_TRUE(Set(*store, "S", c.key, c.value));
        EXPECT_EQ(Inode(file_) != before, c.writes);
        EXPECT_EQ(Get(*store, "S", c.key), c.value);
    }
    // The empty value was accepted and is answered from the cache, yet its key is not in the file.
    EXPECT_EQ(ReadSettings(file_), "[S]\nName=front door\n");
    // Reading a key never creates it.
    EXPECT_EQ(Get(*store, "S", "Other"), "<missing>");
    KeyValueList pairs;
    store->Get(QStringLiteral("S"), pairs);
    // The list does include the cached empty key, and puts it first although it was set last.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].key, QStringLiteral("Empty"));
    EXPECT_EQ(pairs[1].key, QStringLiteral("Name"));
}

TEST_F(AttributeStore, ASectionIsReadOnceWhileItHasCachedKeys)
{
    WriteSettings(file_, "[S]\na=1\nb=2\n[T]\nt=1\n");
    auto store = Open();
    EXPECT_EQ(Get(*store, "S", "a"), "1");
    // Changed behind the store's back; the old value coming back afterwards proves that the cache
    // answered.
    WriteSettings(file_, "[S]\na=changed\n[T]\nt=1\n");
    EXPECT_EQ(Get(*store, "S", "a"), "1");
    // Once all its keys are deleted the section is read again.
    EXPECT_TRUE(store->Delete(QStringLiteral("S"), QStringLiteral("a")));
    // The file has already lost b, but the cache still holds it. Deleting it succeeds and empties
    // the cached section, which is what makes the store read the file again.
    EXPECT_TRUE(store->Delete(QStringLiteral("S"), QStringLiteral("b")));
    WriteSettings(file_, "[S]\na=again\n[T]\nt=1\n");
    EXPECT_EQ(Get(*store, "S", "a"), "again");
    // A section never read still loses the key in the file.
    EXPECT_TRUE(store->Delete(QStringLiteral("T"), QStringLiteral("t")));
    // Deleting the last key leaves the section's header standing.
    EXPECT_EQ(ReadSettings(file_), "[S]\na=again\n[T]\n");
}

TEST_F(AttributeStore, SettingAListKeepsTheSectionsOtherKeys)
{
    WriteSettings(file_, "[S]\n; kept\na=1\nb=2\nc=3\n[T]\nx=1\n");
    auto store = Open();
    // Covers the three fates of a listed key: a is unchanged, d is new and b has another value. c
    // is not listed and has to survive.
    KeyValueList list{{QStringLiteral("a"), QStringLiteral("1")},
                      {QStringLiteral("d"), QStringLiteral("4")},
                      {QStringLiteral("b"), QStringLiteral("20")}};
    EXPECT_TRUE(store->Set(QStringLiteral("S"), list));
    // b changes in its place, d goes to the end of its section ahead of [T], and the comment line
    // stays.
    EXPECT_EQ(ReadSettings(file_), "[S]\n; kept\na=1\nb=20\nc=3\nd=4\n[T]\nx=1\n");
    // A fresh store has no cache, so these four keys come from the file.
    auto reread = Open();
    KeyValueList pairs;
    reread->Get(QStringLiteral("S"), pairs);
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[3].key, QStringLiteral("d"));
}

// A change that could not be written stays in the cache as pending, and the next successful write
// carries it along with its own.
TEST_F(AttributeStore, AFailedWriteIsTriedAgainUntilItIsStored)
{
    WriteSettings(file_, "[S]\na=1\nold=x\n");
    auto store = Open();
    EXPECT_EQ(Get(*store, "S", "a"), "1");
    MakeReadOnly(true);
    EXPECT_FALSE(Set(*store, "S", "a", "2"));
    EXPECT_TRUE(store->HasUnsavedChanges());
    EXPECT_EQ(Get(*store, "S", "a"), "2");
    // The same value again is not taken as stored: it is written again and fails again.
    EXPECT_FALSE(Set(*store, "S", "a", "2"));
    // The deletion fails in the file but is remembered as well.
    EXPECT_FALSE(store->Delete(QStringLiteral("S"), QStringLiteral("old")));
    EXPECT_EQ(ReadSettings(file_), "[S]\na=1\nold=x\n");

    MakeReadOnly(false);
    // Setting b also stores the pending a=2 and the pending removal of old, hence the file
    // expected below.
    EXPECT_TRUE(Set(*store, "S", "b", "3"));
    EXPECT_FALSE(store->HasUnsavedChanges());
    EXPECT_EQ(ReadSettings(file_), "[S]\na=2\nb=3\n");
    const ino_t stored = Inode(file_);
    // Now that the value is stored, setting it again writes nothing and the inode stays.
    EXPECT_TRUE(Set(*store, "S", "a", "2"));
    EXPECT_EQ(Inode(file_), stored);
}

// During an update changes collect in the cache, and the file sees them together at the end.
TEST_F(AttributeStore, AnUpdateReachesTheFileWholeAtItsEnd)
{
    WriteSettings(file_, "[S]\na=1\n");
    auto store = Open();
    {
        CAttributeStoreUpdate update(store.get());
        EXPECT_TRUE(Set(*store, "S", "a", "2"));
        EXPECT_TRUE(Set(*store, "T", "b", "3"));
        // Drops the a=2 set just before, so that only c, which is set afterwards, is left in S.
        EXPECT_TRUE(store->DeleteSection(QStringLiteral("S")));
        EXPECT_TRUE(Set(*store, "S", "c", "4"));
        // The cache already answers with the deletion while the file still has its old content.
        EXPECT_EQ(Get(*store, "S", "a"), "<missing>");
        EXPECT_EQ(ReadSettings(file_), "[S]\na=1\n");
        EXPECT_TRUE(update.Commit());
    }
    // S was deleted and made anew, so it now stands behind T.
    EXPECT_EQ(ReadSettings(file_), "[T]\nb=3\n[S]\nc=4\n");

    MakeReadOnly(true);
    store->BeginUpdate();
    // Succeeds although the file is read-only, because nothing is written yet; EndUpdate is where
    // the failure shows.
    EXPECT_TRUE(Set(*store, "T", "b", "5"));
    EXPECT_FALSE(store->EndUpdate());
    EXPECT_TRUE(store->HasUnsavedChanges());
    MakeReadOnly(false);
    // An update without changes of its own still writes what the failed one left over.
    store->BeginUpdate();
    EXPECT_TRUE(store->EndUpdate());
    EXPECT_EQ(ReadSettings(file_), "[T]\nb=5\n[S]\nc=4\n");
}

TEST_F(AttributeStore, ALongSectionIsReadWhole)
{
    std::string text = "[Big]\n";
    // About 86,000 characters, more than a 16-bit length can count. The last key is checked on its
    // own below, since a cut would lose the end first.
    for (int i = 0; i < 3000; ++i)
        text += "Key" + std::to_string(i) + "=" + std::string(20, 'v') + "\n";
    WriteSettings(file_, text);
    auto store = Open();
    KeyValueList pairs;
    store->Get(QStringLiteral("Big"), pairs);
    EXPECT_EQ(pairs.size(), 3000u);
    EXPECT_EQ(Get(*store, "Big", "Key2999"), std::string(20, 'v'));
}

// The names tried are session.bak, session.bak01, session.bak02 and so on. The last case shows
// that a gap at the front is filled even when a later name is taken.
TEST_F(AttributeStore, BackupTakesTheFirstFreeName)
{
    struct Case {
        std::vector<const char*> present;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "session.bak"},
        {{"session.bak"}, "session.bak01"},
        {{"session.bak", "session.bak01"}, "session.bak02"},
        {{"session.bak01"}, "session.bak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const fs::path folder = FreshFolder();
        file_ = folder / "session.ini";
        WriteSettings(file_, "[S]\na=1\n");
        // The older copies differ from the settings on purpose: a newest backup with the same
        // bytes would make the new one unnecessary.
        for (const char* name : c.present)
            WriteAll(folder / name, "older");
        Open()->Backup();
        EXPECT_EQ(ReadAll(folder / c.expected), ReadAll(file_));
        // Existing backups must not be overwritten.
        for (const char* name : c.present)
            EXPECT_EQ(ReadAll(folder / name), "older");
    }
}

// A copy is made only if the file holds at least one key and the newest backup differs from it. A
// match in an older backup does not count, as the last case shows.
TEST_F(AttributeStore, BackupCopiesOnlyWhatIsNotKeptYet)
{
    struct Case {
        const char* what;
        std::string settings; // written as a profile; empty: the mark only
        std::vector<const char*> present; // backups, the first holding the file's own bytes
        const char* expected; // the new copy, or nullptr for none
    };
    const Case cases[] = {
        {"the mark only", "", {}, nullptr},
        {"sections without keys", "[S]\n; a comment\n[T]\n", {}, nullptr},
        {"kept in the newest backup", "[S]\na=1\n", {"session.bak"}, nullptr},
        {"kept only in an older backup", "[S]\na=1\n", {"session.bak", "session.bak01"}, "session.bak02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = FreshFolder();
        file_ = folder / "session.ini";
        if (c.settings.empty())
            WriteAll(file_, std::string("\xFF\xFE", 2));
        else
            WriteSettings(file_, c.settings);
        // Gives the file's own bytes to the first name and other text to the rest. In the last
        // case session.bak matches but the newer session.bak01 does not, so session.bak02 is
        // expected.
        for (const char* name : c.present)
            WriteAll(folder / name, std::string_view(c.present.front()) == name ? ReadAll(file_) : "older");
        auto store = Open();
        // Looking for an equals sign is enough here, because the comment line in the cases
        // contains none.
        EXPECT_EQ(store->HoldsSettings(), c.settings.find('=') != std::string::npos);
        store->Backup();
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
            ++files;
        // Counts the settings file, the backups laid out beforehand and the new copy if one is
        // expected, so a stray file fails the case too.
        EXPECT_EQ(files, 1 + c.present.size() + (c.expected ? 1 : 0));
        if (c.expected) {
            EXPECT_EQ(ReadAll(folder / c.expected), ReadAll(file_));
        }
    }
}

TEST_F(AttributeStore, ClearLeavesTheMarkAndEmptyCachedValues)
{
    WriteSettings(file_, "[S]\na=1\n[T]\nb=2\n");
    const std::string settings = ReadAll(file_);
    auto store = Open();
    EXPECT_EQ(Get(*store, "S", "a"), "1");
    store->Clear();
    EXPECT_EQ(ReadAll(file_), std::string("\xFF\xFE", 2));
    // Nothing is discarded without a copy.
    EXPECT_EQ(ReadAll(file_.parent_path() / "session.bak"), settings);
    // S had been read, so its key stays cached with an empty value, while T was never read and its
    // key is simply gone.
    EXPECT_EQ(Get(*store, "S", "a"), "");
    EXPECT_EQ(Get(*store, "T", "b"), "<missing>");
    EXPECT_TRUE(Set(*store, "S", "a", "é"));
    // Only the value set after clearing is in the file; nothing of T comes back.
    EXPECT_EQ(ReadSettings(file_), "[S]\na=é\n");
}

TEST_F(AttributeStore, ClearGoesOnWhenTheFileCannotBeReplacedYet)
{
    WriteSettings(file_, "[S]\na=1\nb=2\n");
    auto store = Open();
    // The settings are kept beforehand, so Clear has a copy to rely on and the read-only file is
    // the one thing in its way.
    store->Backup();
    EXPECT_EQ(Get(*store, "S", "a"), "1");
    MakeReadOnly(true);
    store->Clear();
    // The clearing is still pending, so the file keeps its old content and this change waits with
    // it.
    EXPECT_FALSE(Set(*store, "S", "a", "new"));
    EXPECT_EQ(ReadSettings(file_), "[S]\na=1\nb=2\n");
    MakeReadOnly(false);
    EXPECT_TRUE(Set(*store, "V", "v", "1"));
    // The first write that succeeds carries out the clearing as well: b is gone, while a and v
    // have the values set after it.
    EXPECT_EQ(ReadSettings(file_), "[S]\na=new\n[V]\nv=1\n");
}

TEST_F(AttributeStore, ClearKeepsTheSettingsWhenNoBackupCanBeMade)
{
    WriteSettings(file_, "[S]\na=" + std::string(500, 'x') + "\n");
    const std::string settings = ReadAll(file_);
    // The limit and the ignored signal hold for a whole process, and a lowered hard limit cannot
    // be raised again without privileges, so a child takes them on and the other tests stay
    // unaffected.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The file is over 500 bytes and a write stops at 100. With SIGXFSZ ignored the write
        // fails with an error instead of killing the child.
        const rlimit limit{100, 100}; // no copy of the file fits
        ::setrlimit(RLIMIT_FSIZE, &limit);
        CPrivateProfileBufferedAttributeStore store(Q(file_));
        KeyValuePair pair(QStringLiteral("a"));
        store.Get(QStringLiteral("S"), pair);
        store.Clear();
        // The cached value must survive too, not just the file. The child reports this by its exit
        // code and leaves through _exit, which skips the exit handlers inherited from the test
        // program.
        KeyValuePair after(QStringLiteral("a"));
        store.Get(QStringLiteral("S"), after);
        ::_exit(after.value == pair.value ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal fails the test as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadAll(file_), settings);
}

TEST_F(AttributeStore, ReadOnlyMeansTheFileLacksWritePermission)
{
    auto store = Open();
    // A file that does not exist yet is not read-only, since the store can still create it.
    EXPECT_FALSE(store->IsReadOnly());
    WriteSettings(file_, "[S]\n");
    EXPECT_FALSE(store->IsReadOnly());
    MakeReadOnly(true);
    EXPECT_TRUE(store->IsReadOnly());
}

TEST_F(AttributeStore, ValuesTheFileCannotHoldAreRefused)
{
    WriteSettings(file_, "[S]\na=1\n");
    auto store = Open();
    // Written as it is, the line breaks would end the value and start a section of their own when
    // the file is read again.
    EXPECT_FALSE(Set(*store, "S", "a", "two\n[Other]\nKioskMode=1"));
    // A refused value is not kept for another try, unlike one whose write failed, and the cached
    // value stays as well.
    EXPECT_FALSE(store->HasUnsavedChanges());
    EXPECT_EQ(Get(*store, "S", "a"), "1");
    EXPECT_EQ(ReadSettings(file_), "[S]\na=1\n");
}

TEST_F(AttributeStore, ReadsWhatPythonWrites)
{
    // Python's utf-16 encoding writes a byte order mark, and configparser puts spaces around the
    // equals sign, which must not end up in the values. Setting optionxform keeps the letter case
    // of the keys. The second section name holds slashes and colons.
    const QString script = QStringLiteral("import configparser, sys\n"
                                          "cp = configparser.ConfigParser(interpolation=None)\n"
                                          "cp.optionxform = str\n"
                                          "cp['SystemApplication'] = {'Version': '1.7.2', 'LastLogon': 'Jürgen 監視'}\n"
                                          "cp['1/http://cam:80/2'] = {'Gamma': '1.20/1.00/1.00'}\n"
                                          "with open(sys.argv[1], 'w', encoding='utf-16') as f:\n"
                                          "    cp.write(f)\n");
    ASSERT_EQ(RunPython(script, {Q(file_)}), 0);
    auto store = Open();
    EXPECT_EQ(Get(*store, "SystemApplication", "LastLogon"), "Jürgen 監視");
    EXPECT_EQ(Get(*store, "SystemApplication", "Version"), "1.7.2");
    EXPECT_EQ(Get(*store, "1/http://cam:80/2", "Gamma"), "1.20/1.00/1.00");
}

} // namespace

namespace {

// A settings file that cannot be read or saved is told to the user, once, with the reason.
class SettingsTrouble : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = FreshFolder() / "session.ini";
        // What earlier stores of the process told goes: each case hears its own.
        SetSettingsTroubleListener({});
        SetSettingsTroubleListener([this](const QString& text) { told_ << text; });
    }
    // The listener holds this fixture's pointer, so it has to go before the fixture does.
    void TearDown() override { SetSettingsTroubleListener({}); }
    std::unique_ptr<CPrivateProfileBufferedAttributeStore> Open()
    {
        return std::make_unique<CPrivateProfileBufferedAttributeStore>(Q(file_));
    }
    // Writes the bytes as given, without any encoding, so the tests can lay out files that are not
    // settings.
    void Write(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }

    fs::path file_;
    QStringList told_;
};

TEST_F(SettingsTrouble, JunkIsKeptAsideAndTheSettingsStartFromDefaults)
{
    // The length is given because the text holds NUL bytes, at the first of which it would
    // otherwise end. The literal is split since E and F are hex digits and would be read as part
    // of the escape. It includes a well-formed section, so reading a below would show that junk
    // was parsed.
    std::string junk("\x7f"
                     "ELF\x02\x01\x01\0\0\0[S]\na=1\n\x9c\xff\x00\x13",
                     22);
    // Filler that is the same on every run: i = 0 gives 13, i = 1 gives 151.
    for (int i = 0; i < 512; ++i)
        junk += static_cast<char>((i * 7919 + 13) % 251);
    Write(junk);
    auto store = Open();
    KeyValuePair pair(QStringLiteral("a"));
    EXPECT_FALSE(store->Get(QStringLiteral("S"), pair)) << "nothing of the junk is read as settings";
    ASSERT_TRUE(store->Set(QStringLiteral("SystemApplication"),
                           KeyValuePair(QStringLiteral("Version"), QStringLiteral("1.7.2"))));
    const fs::path aside = file_.parent_path() / "session.unreadable";
    EXPECT_EQ(ReadAll(aside.string()), junk) << "what could not be read is kept byte for byte";
    EXPECT_EQ(ReadSettings(file_), "[SystemApplication]\nVersion=1.7.2\n");
    ASSERT_EQ(told_.size(), 1);
    EXPECT_TRUE(told_[0].contains(Q(file_)) && told_[0].contains(Q(aside)) && told_[0].contains(u"defaults"))
        << told_[0].toStdString();

    // Told once: a second store, a second unreadable file.
    Write(junk);
    auto again = Open();
    again->Get(QStringLiteral("S"), pair);
    // The second unreadable file gets a name of its own, so the first one kept aside is not lost.
    EXPECT_TRUE(fs::exists(file_.parent_path() / "session.unreadable01"));
    EXPECT_EQ(told_.size(), 1);
}

TEST_F(SettingsTrouble, AFileOverTheLimitIsLeftAsItIsAndTold)
{
    WriteSettings(file_, "[S]\na=1\n");
    // One byte over the limit, 67,108,865 in all. Growing the file fills it with zero bytes, and
    // the readable start stays.
    fs::resize_file(file_, 64 * 1024 * 1024 + 1);
    auto store = Open();
    KeyValuePair pair(QStringLiteral("a"));
    store->Get(QStringLiteral("S"), pair);
    // The write has to fail, because a store that could not read the file would otherwise replace
    // it with just the new key.
    EXPECT_FALSE(store->Set(QStringLiteral("S"), KeyValuePair(QStringLiteral("b"), QStringLiteral("2"))));
    EXPECT_EQ(fs::file_size(file_), 64u * 1024 * 1024 + 1);
    ASSERT_EQ(told_.size(), 1);
    EXPECT_TRUE(told_[0].contains(u"larger than 64 MiB") && told_[0].contains(Q(file_))) << told_[0].toStdString();
}

TEST_F(SettingsTrouble, SettingsThatCannotBeSavedAreToldOnceWithTheReason)
{
    WriteSettings(file_, "[S]\na=1\n");
    fs::permissions(file_, fs::perms::owner_read);
    auto store = Open();
    EXPECT_FALSE(store->Set(QStringLiteral("S"), KeyValuePair(QStringLiteral("a"), QStringLiteral("2"))));
    // Fails like the first but adds no second message, so the count below stays at one.
    EXPECT_FALSE(store->Set(QStringLiteral("S"), KeyValuePair(QStringLiteral("b"), QStringLiteral("3"))));
    ASSERT_EQ(told_.size(), 1);
    EXPECT_TRUE(told_[0].contains(u"cannot be saved") && told_[0].contains(u"read-only") && told_[0].contains(Q(file_)))
        << told_[0].toStdString();
    EXPECT_EQ(ReadSettings(file_), "[S]\na=1\n");
}

// NUL bytes are fine in a file with the UTF-16 mark and make it unreadable without one. A tab
// passes where other control bytes do not, and bytes that are not valid UTF-8 may still be text in
// the ANSI code page.
TEST(SettingsText, JunkIsToldFromSettingsInEveryEncodingTheFileMayHave)
{
    const struct {
        const char* what;
        std::string bytes;
        bool unreadable;
    } cases[] = {
        {"UTF-16LE with its mark", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0a\0=\0\xE9\0", 18), false},
        {"UTF-8 without a mark", "[S]\r\nname=caf\xc3\xa9\tx\n", false},
        {"the ANSI code page", "[S]\nname=caf\xe9\n", false},
        {"the mark alone", std::string("\xFF\xFE", 2), false},
        {"empty", "", false},
        {"NUL bytes without a mark", std::string("[S]\na=\0\0\0", 9), true},
        {"control bytes", "\x01\x02\x03\x1b[0m", true},
    };
    // The size is passed along, so that bytes after a NUL reach the check as well.
    for (const auto& c : cases)
        EXPECT_EQ(IsUnreadableSettingsText(QByteArrayView(c.bytes.data(), qsizetype(c.bytes.size()))), c.unreadable)
            << c.what;
}

} // namespace
