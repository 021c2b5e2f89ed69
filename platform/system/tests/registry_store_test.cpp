// The hive files: their text, hostile content, other processes writing at the same time, and a
// writer killed in the middle of its saves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/base/hresult.h"
#include "platform/base/locations.h"
#include "platform/system/registry.h"
#include "platform/system/registry_format.h"
#include "system_test_support.h"

namespace {
namespace fs = std::filesystem;
using vt::testing::FreshFolder;
using vt::testing::Q;
using vt::testing::ReadAll;
using vt::testing::RunHelper;
using vt::testing::WriteAll;

// ParseHive and SerializeHive both take this name. A key line must begin with it, in either case:
// "[hkey_local_machine\..." is accepted further down, while "[HKEY_CURRENT_USER\K]" is refused.
const QString kRoot = QStringLiteral("HKEY_LOCAL_MACHINE");

// Null means the text was refused. The error string is filled on success too, so callers must
// judge by the returned tree and use the string only as the message of a failed assertion.
std::unique_ptr<vt::reg::Key> Parse(const std::string& text, QString* error = nullptr)
{
    auto r = vt::reg::ParseHive(text.data(), text.size(), kRoot, 0);
    if (error)
        *error = QStringLiteral("line %1: %2").arg(r.errorLine).arg(r.error);
    return std::move(r.root);
}

const std::string kHead = "VantrelRegistry 1\nGeneration 4\n\n";

TEST(HiveText, ReadsTheDocumentedForms)
{
    const std::string text = kHead + "[HKEY_LOCAL_MACHINE]\n"
                                     "; a comment\n"
                                     "[hkey_local_machine\\Software\\Key %0025 \xc3\xbc]\r\n"
                                     "@=\"default\"\n"
                                     "\"Path\"=\"C:\\\\x \\\"q\\\" \\u0001\\t\"\n"
                                     "\"Level\"=dword:1000   \n"
                                     "\"Big\"=qword:1122334455667788\n"
                                     "\"Blob\"=hex:00,ff\n"
                                     "\"Odd\"=hex(1):61\n"
                                     "\"Exp\"=expand:\"%HOME%\"\n"
                                     "\"List\"=multi:\"a\",\"b c\"\n"
                                     "\"Empty\"=multi:\n"
                                     "\"level\"=dword:2\n"; // a repeated name replaces the value in place
    QString error;
    const auto root = Parse(text, &error);
    ASSERT_TRUE(root) << error.toStdString();
    // No line names this key by itself. The parser makes it as the parent of "Software\Key % ü",
    // and it keeps the spelling of that line although it is asked for in capitals.
    const vt::reg::Key* sw = root->findSubkey(QStringLiteral("SOFTWARE"));
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->name, QStringLiteral("Software"));
    // The lookup folds case beyond ASCII: Ü has to find ü.
    const vt::reg::Key* key = sw->findSubkey(QStringLiteral("KEY % Ü"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->name, QStringLiteral("Key % ü"));
    auto data = [&](const char* name) { return key->findValue(QString::fromLatin1(name)); };
    // Gives the bytes of n UTF-16 units. The count includes the closing zero, which is part of the
    // stored data: u"default" is 7 letters and a zero, so n is 8 and the value holds 16 bytes.
    auto wide = [](const char16_t* s, int n) { return QByteArray(reinterpret_cast<const char*>(s), n * 2); };
    // Ten value lines stand under the key, but "level" replaces "Level", which leaves nine.
    ASSERT_EQ(key->values().size(), 9u);
    EXPECT_EQ(data("")->data, wide(u"default", 8));
    EXPECT_EQ(data("Path")->data, wide(u"C:\\x \"q\" \x01\t", 12));
    EXPECT_EQ(data("Level")->type, REG_DWORD);
    // Digits in the file are hexadecimal and read as a number, the stored bytes run from the
    // lowest up. The length 4 must be given, or QByteArray would stop at the first zero byte.
    EXPECT_EQ(data("Level")->data, QByteArray("\x02\0\0\0", 4));
    EXPECT_EQ(key->values()[2].name, QStringLiteral("Level")); // kept its place and its case
    // The same order of bytes for eight of them: the last digits of the line, 88, come first.
    EXPECT_EQ(data("Big")->data, QByteArray("\x88\x77\x66\x55\x44\x33\x22\x11", 8));
    EXPECT_EQ(data("Blob")->data, QByteArray("\0\xff", 2));
    // The number in hex(1) is the value type, and the bytes are taken as they are. One byte is no
    // whole UTF-16 unit and has no closing zero, yet it is kept without being padded or refused.
    EXPECT_EQ(data("Odd")->type, REG_SZ);
    EXPECT_EQ(data("Odd")->data, QByteArray("a", 1));
    EXPECT_EQ(data("Exp")->type, REG_EXPAND_SZ);
    // Each item ends in a zero and the list in one more: a, 0, b, blank, c, 0 are six units, and
    // the literal's own zero is the seventh.
    EXPECT_EQ(data("List")->data, wide(u"a\0b c\0", 7));
    // A list without items is still the one closing zero, two bytes, not empty data.
    EXPECT_EQ(data("Empty")->data, wide(u"", 1));
}

// Checks the writer twice: chosen lines must appear in the text literally, then the whole text
// must survive being parsed and written again.
TEST(HiveText, WritesReadableLinesThatReadBackTheSame)
{
    vt::reg::Key root;
    root.name = kRoot;
    vt::reg::Key* sub = root.subkey(QStringLiteral("CLSID"), 0);
    auto wide = [](const char16_t* s, int n) { return QByteArray(reinterpret_cast<const char*>(s), n * 2); };
    // An empty name is the key's default value, which the file writes as '@'. The text has 11
    // characters and a zero, hence 12.
    sub->setValue({QString(), REG_SZ, wide(u"lib/libx.so", 12)});
    sub->setValue({QStringLiteral("ThreadingModel"), REG_SZ, wide(u"Both", 5)});
    sub->setValue({QStringLiteral("n"), REG_DWORD, QByteArray("\x2a\0\0\0", 4)});
    // Three bytes cannot be shown as a quoted string, since they are not whole UTF-16 units. The
    // writer must fall back to hex(1), which keeps both the type and the exact bytes.
    sub->setValue({QStringLiteral("raw"), REG_SZ, QByteArray("abc", 3)});
    const QByteArray text = vt::reg::SerializeHive(root, kRoot, 9);
    EXPECT_TRUE(text.startsWith("VantrelRegistry 1\nGeneration 9\n")) << text.toStdString();
    // Looks for each line anywhere in the text, so this does not fix their order. A dword is
    // written with all eight digits: bytes 2a 00 00 00 become 0000002a.
    for (const char* line : {"[HKEY_LOCAL_MACHINE\\CLSID]\n", "@=\"lib/libx.so\"\n", "\"ThreadingModel\"=\"Both\"\n",
                             "\"n\"=dword:0000002a\n", "\"raw\"=hex(1):61,62,63\n"})
        EXPECT_TRUE(text.contains(line)) << line << " in\n" << text.toStdString();
    std::uint64_t generation = 0;
    // The generation is read from the text and its size alone, without building a tree.
    ASSERT_TRUE(vt::reg::ParseGeneration(text.constData(), static_cast<std::size_t>(text.size()), &generation));
    EXPECT_EQ(generation, 9u);
    const auto again = Parse(text.toStdString());
    ASSERT_TRUE(again);
    // One comparison of bytes covers names, types, data and order. The generation is passed again
    // because the writer takes it from its caller, not from the tree.
    EXPECT_EQ(vt::reg::SerializeHive(*again, kRoot, 9), text);
}

// The index by name follows deletions (positions after the deleted value move up), a name
// set again in another case keeps its place, and a deleted name set again goes to the end.
TEST(HiveTree, ValuesStayFoundInTheirOrderThroughChanges)
{
    vt::reg::Key key;
    // The data is four copies of the letter, so each value can be told from the others.
    for (const char* n : {"a", "B", "c", "D", "e"})
        key.setValue({QString::fromLatin1(n), REG_DWORD, QByteArray(4, n[0])});
    // Erasing "b" must find "B" and then report false the second time. The values behind it have
    // moved up one place by then, which the lookups below rely on.
    ASSERT_TRUE(key.eraseValue(QStringLiteral("b")));
    ASSERT_FALSE(key.eraseValue(QStringLiteral("b")));
    // Replaces the type and the data of "c" together, REG_DWORD with REG_SZ, while the stored name
    // stays in lower case.
    key.setValue({QStringLiteral("C"), REG_SZ, QByteArray("x")});
    key.setValue({QStringLiteral("b"), REG_BINARY, QByteArray("y")});
    std::vector<QString> names;
    for (const vt::reg::Value& v : key.values())
        names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<QString>{"a", "c", "D", "e", "b"}));
    for (const QString& n : names) {
        // Searches in capitals for names that are mostly stored in small letters, and the name
        // that comes back must be the stored one.
        const vt::reg::Value* v = key.findValue(n.toUpper());
        ASSERT_TRUE(v) << n.toStdString();
        EXPECT_EQ(v->name, n);
    }
    EXPECT_EQ(key.findValue(QStringLiteral("c"))->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(key.findValue(QStringLiteral("B"))->data, QByteArray("y"));
    // Clearing must drop whatever the lookup by name remembers as well as the values, or "a" would
    // still be found at a place that no longer exists.
    key.clear();
    EXPECT_EQ(key.findValue(QStringLiteral("a")), nullptr);
}

// Many values, set and deleted in any order and case, so that a key grows past the size where
// it is searched from the start, shrinks below it and grows again: every value is found by any
// case of its name, in the order first set, against a plain list kept beside it.
TEST(HiveTree, ManyValuesStayFoundThroughSetsAndDeletes)
{
    vt::reg::Key key;
    std::vector<std::pair<QString, char>> model; // name as first set, data
    // The seed is fixed, so a failing step number can be met again by running the same build once
    // more.
    std::mt19937 random(7);
    auto nameOf = [](unsigned i, bool upper) {
        QString n = QStringLiteral("v\u00e4l%1").arg(i); // a folded non-ASCII letter too
        return upper ? n.toUpper() : n;
    };
    auto position = [&](const QString& name) {
        const QString folded = name.toUpper();
        return std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first.toUpper() == folded; });
    };
    // Within each thousand steps, the first 300 erase about one time in four and the other 700
    // about three times in four. With 60 possible names the key therefore fills and drains four
    // times.
    for (int step = 0; step < 4000; ++step) {
        // grow for a while, then mostly delete, then grow again
        const bool erase = step % 1000 >= 300 ? random() % 4 != 0 : random() % 4 == 0;
        // Sixty names in two spellings each. So small a set makes steps hit existing values often,
        // and with the other case about half the time.
        const QString name = nameOf(random() % 60, random() % 2);
        // Looked up before the key is changed, since it also tells what eraseValue must return.
        // The iterator is used for one change of the model at most, as erase and emplace_back
        // invalidate it.
        const auto at = position(name);
        if (erase) {
            EXPECT_EQ(key.eraseValue(name), at != model.end()) << step;
            if (at != model.end())
                model.erase(at);
        } else {
            const char data = static_cast<char>('a' + step % 26);
            // If the name is there already, the model changes only the data and keeps its first
            // spelling. If it was erased before, it comes back at the end with the spelling used
            // now.
            key.setValue({name, REG_BINARY, QByteArray(1, data)});
            if (at == model.end())
                model.emplace_back(name, data);
            else
                at->second = data;
        }
        // The full comparison looks up every model entry and all 60 names, so it runs on each
        // seventh step. As 7 does not divide 1000, it falls on different steps of each round.
        if (step % 7 != 0)
            continue;
        ASSERT_EQ(key.values().size(), model.size()) << step;
        for (std::size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(key.values()[i].name, model[i].first) << step;
            const vt::reg::Value* v = key.findValue(model[i].first.toUpper());
            // Compares addresses: the lookup must return the very element of values() at this
            // position. An index left pointing one place off after an erase would fail here.
            ASSERT_EQ(v, &key.values()[i]) << step << " " << model[i].first.toStdString();
            EXPECT_EQ(v->data, QByteArray(1, model[i].second));
        }
        // The other half of the check: a name that the model lacks must not be found either, for
        // instance through an index entry that outlived its value.
        for (unsigned i = 0; i < 60; ++i) {
            if (position(nameOf(i, false)) == model.end()) {
                ASSERT_EQ(key.findValue(nameOf(i, true)), nullptr) << step << " " << i;
            }
        }
    }
}

// Subkeys by index in their sorted order, whatever order the indexes are asked in, and after
// keys are added or removed between two calls.
TEST(HiveTree, SubkeysByIndexInAnyOrderAndAfterChanges)
{
    vt::reg::Key key;
    // 37 and 50 have no common factor, so i * 37 % 50 gives each number from 0 to 49 once, in a
    // scattered order: 0, 37, 24, 11 and so on. Two digits with a leading zero make the order of
    // names the order of numbers.
    for (int i = 0; i < 50; ++i)
        key.subkey(QStringLiteral("k%1").arg(i * 37 % 50, 2, 10, QLatin1Char('0')), 0);
    // A dash stands for the null that subkeyAt returns past the end, so one comparison serves both
    // outcomes.
    auto nameAt = [&](std::size_t i) { return key.subkeyAt(i) ? key.subkeyAt(i)->name : QStringLiteral("-"); };
    // Walks forward, jumps to the end, steps back, returns to the start, and asks for 50, one past
    // the last. An implementation that remembers its last place must cope with each of these
    // moves.
    const std::vector<std::size_t> order = {0, 1, 2, 49, 48, 10, 11, 30, 29, 0, 25, 50, 24};
    for (std::size_t i : order)
        EXPECT_EQ(nameAt(i), i < 50 ? QStringLiteral("k%1").arg(i, 2, 10, QLatin1Char('0')) : QStringLiteral("-")) << i;
    // Asks for index 5 just before a key is put in front of it, so a place remembered from this
    // call would be wrong in the next one.
    EXPECT_EQ(nameAt(5), QStringLiteral("k05"));
    key.subkey(QStringLiteral("k045"), 0); // between k04 and k05
    EXPECT_EQ(nameAt(5), QStringLiteral("k045"));
    EXPECT_EQ(nameAt(6), QStringLiteral("k05"));
    // Removes the first key, so the rest move down by one: k01, k02, k03, k04, k045, k05 puts k05
    // at 5 again. One key was added and one removed, so 49 is still the last index.
    ASSERT_TRUE(key.eraseSubkey(QStringLiteral("K00")));
    EXPECT_EQ(nameAt(5), QStringLiteral("k05"));
    EXPECT_EQ(nameAt(0), QStringLiteral("k01"));
    EXPECT_EQ(nameAt(49), QStringLiteral("k49"));
    EXPECT_EQ(nameAt(50), QStringLiteral("-"));
}

// A file edited by hand may list keys in any order and name one key twice (in another case,
// or after its children): the tree is the same as for the sorted file.
TEST(HiveText, KeysInAnyOrderMakeTheSortedTree)
{
    // B is named three ways: "B", "b" as a parent, and "%0042", which is the escape for the letter
    // B. The three must end as one key with the first spelling, and its value "v" goes from 1 to
    // 3.
    const std::string text = kHead + "[HKEY_LOCAL_MACHINE\\B]\n\"v\"=dword:1\n"
                                     "[HKEY_LOCAL_MACHINE\\A\\z]\n"
                                     "[HKEY_LOCAL_MACHINE\\b\\C]\n\"w\"=dword:2\n"
                                     "[HKEY_LOCAL_MACHINE\\a\\Y]\n"
                                     "[HKEY_LOCAL_MACHINE\\C]\n"
                                     "[HKEY_LOCAL_MACHINE\\%0042]\n\"v\"=dword:3\n";
    QString error;
    const auto root = Parse(text, &error);
    ASSERT_TRUE(root) << error.toStdString();
    // Relies on subkeyAt giving null past the last key to end the loop.
    const auto names = [](const vt::reg::Key& k) {
        std::vector<QString> out;
        for (std::size_t i = 0; k.subkeyAt(i); ++i)
            out.push_back(k.subkeyAt(i)->name);
        return out;
    };
    EXPECT_EQ(names(*root), (std::vector<QString>{"A", "B", "C"}));
    const vt::reg::Key* b = root->findSubkey(u"B");
    ASSERT_TRUE(b);
    ASSERT_EQ(b->values().size(), 1u);
    // The later line for the same key does not start a new key: it replaces "v" in the one that
    // exists, so there is still a single value and it holds 3.
    EXPECT_EQ(b->values()[0].data, QByteArray("\3\0\0\0", 4));
    EXPECT_EQ(names(*b), std::vector<QString>{"C"});
    EXPECT_EQ(names(*root->findSubkey(u"a")), (std::vector<QString>{"Y", "z"}));

    // Many keys in a shuffled order, each named up to three times: every one once, in order.
    std::mt19937 random(7);
    std::vector<int> order;
    // Number i goes in 1 + i % 3 times: 0 once, 1 twice, 2 three times. The 3000 numbers make 6000
    // key lines.
    for (int i = 0; i < 3000; ++i)
        order.insert(order.end(), 1 + i % 3, i);
    std::shuffle(order.begin(), order.end(), random);
    std::string many = kHead;
    // Even numbers get "K" and odd ones "k". An order that minded case would put the capitals
    // first and fail below. Adding 100000 gives each number six digits, so names sort as numbers
    // do.
    for (int i : order)
        many += "[HKEY_LOCAL_MACHINE\\" + std::string(i % 2 ? "k" : "K") + std::to_string(100000 + i) + "]\n";
    const auto shuffled = Parse(many, &error);
    ASSERT_TRUE(shuffled) << error.toStdString();
    ASSERT_EQ(shuffled->subkeys().size(), 3000u);
    // The first letter is cut off because its case depends on the number, only the digits are
    // compared.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(shuffled->subkeyAt(static_cast<std::size_t>(i))->name.mid(1), QString::number(100000 + i)) << i;
}

TEST(HiveText, RejectsWhatItDoesNotUnderstand)
{
    const std::string key = "[HKEY_LOCAL_MACHINE\\K]\n";
    // 513 levels under the root, which must be refused as too deep even though each single name is
    // short and valid.
    const std::string deep = [] {
        std::string s = "[HKEY_LOCAL_MACHINE";
        for (int i = 0; i < 513; ++i)
            s += "\\k";
        return s + "]\n";
    }();
    const struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty file", ""},
        {"other format", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n"},
        {"no generation", "VantrelRegistry 1\n[HKEY_LOCAL_MACHINE]\n"},
        {"generation overflow", "VantrelRegistry 1\nGeneration 99999999999999999999\n"},
        {"value before a key", kHead + "\"a\"=dword:1\n"},
        {"other hive's name", kHead + "[HKEY_CURRENT_USER\\K]\n"},
        {"empty component", kHead + "[HKEY_LOCAL_MACHINE\\a\\\\b]\n"},
        {"unclosed key line", kHead + "[HKEY_LOCAL_MACHINE\\a\n"},
        {"long key name", kHead + "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n"},
        {"too deep", kHead + deep},
        {"zero in a key name", kHead + "[HKEY_LOCAL_MACHINE\\a%0000]\n"},
        {"short % escape", kHead + "[HKEY_LOCAL_MACHINE\\a%00]\n"},
        {"bad escape", kHead + key + "\"a\"=\"\\q\"\n"},
        {"short \\u", kHead + key + "\"a\"=\"\\u12\"\n"},
        {"unterminated", kHead + key + "\"a\"=\"abc\n"},
        {"raw control", kHead + key + "\"a\"=\"a\x01\"\n"},
        {"invalid UTF-8", kHead + key + "\"a\"=\"\xff\"\n"},
        {"overlong UTF-8", kHead + key + "\"a\"=\"\xc0\xaf\"\n"},
        {"UTF-8 surrogate", kHead + key + "\"a\"=\"\xed\xa0\x80\"\n"},
        {"zero in a string", kHead + key + "\"a\"=\"x\\u0000\"\n"},
        {"zero in a name", kHead + key + "\"a\\u0000\"=dword:1\n"},
        {"empty quoted name", kHead + key + "\"\"=dword:1\n"},
        {"dword too long", kHead + key + "\"a\"=dword:123456789\n"},
        {"dword without digits", kHead + key + "\"a\"=dword:\n"},
        {"odd hex", kHead + key + "\"a\"=hex:0\n"},
        {"hex trailing comma", kHead + key + "\"a\"=hex:00,\n"},
        {"hex type unclosed", kHead + key + "\"a\"=hex(3:00\n"},
        {"empty multi item", kHead + key + "\"a\"=multi:\"\"\n"},
        {"text after value", kHead + key + "\"a\"=dword:1 x\n"},
        {"no equals", kHead + key + "\"a\" dword:1\n"},
        {"unknown line", kHead + key + "a=1\n"},
    };
    for (const auto& c : cases) {
        // Calls ParseHive directly, since Parse folds the line and the message into one string and
        // each is checked by itself here. Even the empty file must name a line above 0.
        auto r = vt::reg::ParseHive(c.text.data(), c.text.size(), kRoot, 0);
        EXPECT_FALSE(r.root) << c.what;
        EXPECT_GT(r.errorLine, 0) << c.what;
        EXPECT_FALSE(r.error.isEmpty()) << c.what;
    }
}

class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own folder. SetUp does not make the machine folder: a test that puts
        // files there by hand creates it first or lets a store write come before.
        folder_ = FreshFolder();
        machine_ = folder_ / "machine";
        vt::SetRegistryFolders(machine_, folder_ / "user");
    }
    // Empty paths bring back the default folders, so a later test does not keep using this one's.
    void TearDown() override { vt::SetRegistryFolders({}, {}); }

    // The values of HKEY_LOCAL_MACHINE\<key> as a fresh process reads them.
    std::map<std::string, std::string> DumpInHelper(const std::string& key)
    {
        // An old dump is removed first: were the helper to write nothing, the answer of an earlier
        // call would otherwise pass for a new one. EXPECT is used because ASSERT cannot leave a
        // function that returns a value.
        const fs::path out = folder_ / "dump.txt";
        fs::remove(out);
        EXPECT_EQ(RunHelper({QStringLiteral("reg-dump"), Q(out), Q(machine_), QString::fromStdString(key)}), 0);
        std::map<std::string, std::string> values;
        std::istringstream in(ReadAll(out));
        std::string line;
        // The name ends at the first blank and the rest is kept whole: "text 1 20 two words" gives
        // "text" the string "1 20 two words". Value names dumped this way must contain no blank.
        while (std::getline(in, line)) {
            const auto space = line.find(' ');
            values[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
        return values;
    }

    // Lists the names with ".tmp." in them. The machine folder must exist, or the iterator throws.
    std::vector<std::string> TempFiles()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(machine_))
            if (e.path().filename().string().find(".tmp.") != std::string::npos)
                names.push_back(e.path().filename().string());
        return names;
    }

    fs::path folder_, machine_;
};

TEST_F(RegistryStore, HivesLiveWhereTheyAreConfigured)
{
    EXPECT_EQ(vt::MachineRegistryFolder(), machine_);
    EXPECT_EQ(vt::RegistryHiveFile(HKEY_CLASSES_ROOT), machine_ / "HKEY_CLASSES_ROOT.reg");
    EXPECT_EQ(vt::RegistryHiveFile(HKEY_LOCAL_MACHINE), machine_ / "HKEY_LOCAL_MACHINE.reg");
    EXPECT_EQ(vt::RegistryHiveFile(HKEY_CURRENT_USER), folder_ / "user" / "HKEY_CURRENT_USER.reg");
    // A root without a hive of its own gives an empty path.
    EXPECT_TRUE(vt::RegistryHiveFile(HKEY_USERS).empty());

    ASSERT_EQ(vt::RegSetDword(HKEY_CURRENT_USER, QStringLiteral("P"), QStringLiteral("v"), 1), ERROR_SUCCESS);
    ASSERT_EQ(vt::RegSetDword(HKEY_CLASSES_ROOT, QStringLiteral("P"), QStringLiteral("v"), 1), ERROR_SUCCESS);
    struct stat st;
    // The file has to exist to be asked for its mode, which is why a value was written to the
    // user's hive above.
    ASSERT_EQ(::stat(vt::RegistryHiveFile(HKEY_CURRENT_USER).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // the user's settings are the user's only

    // Without an explicit folder the state folder holds the machine hives, Config the user's.
    vt::SetRegistryFolders({}, {});
    EXPECT_EQ(vt::MachineRegistryFolder(), vt::WritableLocation(vt::Writable::MachineRegistry));
    EXPECT_EQ(vt::UserRegistryFolder(), vt::WritableLocation(vt::Writable::Config));
}

TEST_F(RegistryStore, ChangesByAnotherProcessAreSeen)
{
    ASSERT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Concurrent"), QStringLiteral("mine"), 1),
              ERROR_SUCCESS);
    // The key is opened before the other process writes and is not opened again, so its queries
    // show that an open handle follows the file.
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Concurrent", KEY_READ), ERROR_SUCCESS);
    // The helper sets other0, other1 and other2 under Software\Concurrent, each holding its own
    // number.
    ASSERT_EQ(RunHelper({QStringLiteral("reg-write"), Q(machine_), QStringLiteral("other"), QStringLiteral("3")}), 0);
    // Starts with a number that no value holds, so a query that left it alone would fail the
    // comparison.
    DWORD v = 99;
    EXPECT_EQ(key.QueryDWORDValue(u"other2", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    // The value set before the helper ran is still there: the other process added to the hive
    // rather than putting its own in place of it.
    EXPECT_EQ(key.QueryDWORDValue(u"mine", v), ERROR_SUCCESS);
    // And what this process writes, a fresh process reads.
    ASSERT_EQ(vt::RegSetString(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Concurrent"), QStringLiteral("text"),
                               QStringLiteral("two words")),
              ERROR_SUCCESS);
    const auto seen = DumpInHelper("Software\\Concurrent");
    // Type, size in bytes, then the data: "two words" is 9 characters and a zero, 10 units, 20
    // bytes.
    EXPECT_EQ(seen.at("text"), "1 20 two words");
    EXPECT_EQ(seen.at("other0"), "4 4 0");
    EXPECT_EQ(seen.at("mine"), "4 4 1");
}

// However the file is changed behind the store's back, by a person or a tool that does not
// take the lock, the next call reads what is there now.
TEST_F(RegistryStore, EveryKindOfChangeToTheFileIsSeenAtTheNextCall)
{
    const fs::path hive = vt::RegistryHiveFile(HKEY_LOCAL_MACHINE);
    const fs::path elsewhere = folder_ / "elsewhere";
    fs::create_directories(elsewhere);
    // Every content of its own size: an in-place rewrite within one clock tick keeps the time.
    const auto text = [](const std::string& v) {
        // The digits are hexadecimal, so "22" is read as 0x22. The generation from kHead is 4 in
        // each text, so it cannot be what gives a change away.
        return kHead + "[HKEY_LOCAL_MACHINE\\Software]\n\"v\"=dword:" + v + "\n";
    };
    const struct {
        const char* what;
        std::function<void()> change;
        // Zero stands for a value that cannot be read: the loop then expects nullopt.
        DWORD expected;
    } steps[] = {
        {"renamed over",
         [&] { WriteAll(hive.string() + ".new", text("22")), fs::rename(hive.string() + ".new", hive); }, 0x22},
        {"rewritten in place", [&] { WriteAll(hive, text("333")); }, 0x333},
        {"removed", [&] { fs::remove(hive); }, 0},
        {"the folder replaced",
         [&] {
             WriteAll(hive, text("4444"));
             // Makes the store read the old folder's file before the folder is swapped. Without
             // this read the swap would follow a state in which the hive was missing, and would
             // test nothing new.
             ASSERT_EQ(vt::RegQueryDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v")), 0x4444u);
             // The old file lives on unchanged under "old". Only the path now leads to another
             // folder and another file.
             fs::rename(machine_, folder_ / "old");
             fs::create_directories(machine_);
             WriteAll(hive, text("55555"));
         },
         0x55555},
        {"a link made to point elsewhere",
         [&] {
             WriteAll(elsewhere / "a.reg", text("666666"));
             WriteAll(elsewhere / "b.reg", text("7777777"));
             fs::remove(hive);
             fs::create_symlink(elsewhere / "a.reg", hive);
             // Read through the first link, so that the store knows a.reg before the link is made
             // to lead to b.reg.
             ASSERT_EQ(vt::RegQueryDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v")),
                       0x666666u);
             fs::remove(hive);
             fs::create_symlink(elsewhere / "b.reg", hive);
         },
         0x7777777},
        {"the link's target rewritten", [&] { WriteAll(elsewhere / "b.reg", text("8")); }, 0x8},
    };
    ASSERT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v"), 1), ERROR_SUCCESS);
    // The steps build on each other and must run in this order: the last one writes to b.reg and
    // leaves the link alone, so it needs the link made in the step before.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.change(); // the step before has read the file as it was
        const auto v = vt::RegQueryDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v"));
        if (s.expected)
            EXPECT_EQ(v, s.expected);
        else
            EXPECT_EQ(v, std::nullopt);
    }
}

// An enumeration reads the tree its start looked at; a new one, and any other call, reads the
// file as it is now.
TEST_F(RegistryStore, AnEnumerationStartedAgainSeesTheFileAsItIsNow)
{
    const fs::path hive = vt::RegistryHiveFile(HKEY_LOCAL_MACHINE);
    // Writes the key E with the given subkeys. The lists used below have different total lengths,
    // so each rewrite also changes the size of the file.
    const auto text = [](std::initializer_list<const char*> subkeys) {
        std::string t = kHead + "[HKEY_LOCAL_MACHINE\\E]\n";
        for (const char* s : subkeys)
            t += std::string("[HKEY_LOCAL_MACHINE\\E\\") + s + "]\n";
        return t;
    };
    fs::create_directories(hive.parent_path());
    WriteAll(hive, text({"a", "b"}));
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"E", KEY_READ), ERROR_SUCCESS);
    // A dash stands for any status but success, the end of the list included. The count goes in as
    // room for 16 units with the closing zero and comes back as the length without it.
    const auto nameAt = [&](DWORD i) {
        char16_t name[16];
        DWORD chars = 16;
        const LSTATUS st = RegEnumKeyEx(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        return st == ERROR_SUCCESS ? std::u16string(name, chars) : std::u16string(u"-");
    };
    // Starts at index 0, which begins a new enumeration and so reads the file as it stands.
    const auto subkeys = [&] {
        std::vector<std::u16string> out;
        for (DWORD i = 0; nameAt(i) != u"-"; ++i)
            out.push_back(nameAt(i));
        return out;
    };
    EXPECT_EQ(subkeys(), (std::vector<std::u16string>{u"a", u"b"}));
    // Leaves an enumeration begun at index 0, so the rewrite that follows happens in the middle of
    // one.
    EXPECT_EQ(nameAt(0), u"a");
    WriteAll(hive, text({"a", "c", "dd"}));
    DWORD count = 0;
    // Asking for the number of subkeys is not part of the enumeration and must give the new file's
    // three at once.
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(nameAt(0), u"a");
    WriteAll(hive, text({"x"}));
    EXPECT_EQ(subkeys(), std::vector<std::u16string>{u"x"});
    // What this process changes is in the tree at once, within an enumeration too.
    EXPECT_EQ(nameAt(0), u"x");
    CRegKey made;
    // Made through another handle after index 0 was read. Index 1 then has to give the new key
    // without starting again from 0.
    ASSERT_EQ(made.Create(HKEY_LOCAL_MACHINE, u"E\\y"), ERROR_SUCCESS);
    EXPECT_EQ(nameAt(1), u"y");
}

TEST_F(RegistryStore, TwoProcessesWritingAtOnceLoseNoValue)
{
    // Both helpers are started before either is waited for, so that their writes overlap. A writer
    // that saved a tree it had read before the other's last save would drop that value.
    constexpr int kEach = 200;
    QString error;
    auto a = vt::StartProcess(Q(vt::testing::HelperPath()),
                              {QStringLiteral("reg-write"), Q(machine_), QStringLiteral("a"), QString::number(kEach)},
                              {}, &error);
    ASSERT_TRUE(a) << error.toStdString();
    auto b = vt::StartProcess(Q(vt::testing::HelperPath()),
                              {QStringLiteral("reg-write"), Q(machine_), QStringLiteral("b"), QString::number(kEach)},
                              {}, &error);
    ASSERT_TRUE(b) << error.toStdString();
    ASSERT_TRUE(a->waitFor(300000));
    ASSERT_TRUE(b->waitFor(300000));
    EXPECT_EQ(a->exitCode(), 0u);
    EXPECT_EQ(b->exitCode(), 0u);
    const QStringList names = vt::RegValueNames(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Concurrent"));
    // Different prefixes keep the two sets of names apart, so 400 names must remain. The loop then
    // checks that a0 to a199 and b0 to b199 each hold their own number.
    EXPECT_EQ(names.size(), 2 * kEach);
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(vt::RegQueryDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Concurrent"),
                                        QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i)),
                      static_cast<DWORD>(i))
                << prefix << i;
}

TEST_F(RegistryStore, AWriterKilledMidSaveLeavesTheLastGoodContent)
{
    // The rounds share one machine folder, so the second and third helper start on what the killed
    // one before them left.
    for (int round = 0; round < 3; ++round) {
        // A name for each round: the file of an earlier round would end the wait before the new
        // helper is ready.
        const fs::path ready = folder_ / ("ready" + std::to_string(round));
        QString error;
        auto churn = vt::StartProcess(Q(vt::testing::HelperPath()),
                                      {QStringLiteral("reg-churn"), Q(machine_), Q(ready)}, {}, &error);
        ASSERT_TRUE(churn) << error.toStdString();
        ASSERT_TRUE(vt::testing::WaitForFile(ready));
        // Saves of a megabyte and more take most of its time: this lands in one or just after.
        ASSERT_EQ(::kill(churn->id(), SIGKILL), 0);
        // Waits until the killed process is gone, so that nothing writes any more when the hive is
        // read. SIGKILL cannot be caught, so the helper had no chance to tidy up.
        ASSERT_TRUE(churn->waitFor(60000));
        // Read by a fresh process, which can know nothing but what is on disk.
        const auto seen = DumpInHelper("Software\\Churn");
        ASSERT_EQ(seen.count("error"), 0u) << seen.begin()->second;
        ASSERT_EQ(seen.count("Counter"), 1u);
        ASSERT_EQ(seen.count("Ballast"), 1u);
        // Ballast(i) is set before Counter = i: the two agree or Counter lags by one.
        const auto counter = std::stoull(seen.at("Counter").substr(seen.at("Counter").rfind(' ') + 1));
        // The dump gives type 3, REG_BINARY, then 1048576 bytes, then "uniform:" and the byte they
        // all share. A mixture of two saves would not have that form.
        const std::string ballast = seen.at("Ballast");
        ASSERT_EQ(ballast.rfind("3 1048576 uniform:", 0), 0u) << ballast;
        // One byte can only be compared with the low byte of the counter, which wraps. With
        // Counter at 300 the byte is 44 or 45, with 255 it is 255 or 0.
        const auto byte = std::stoul(ballast.substr(ballast.rfind(':') + 1));
        EXPECT_TRUE(byte == (counter & 0xFF) || byte == ((counter + 1) & 0xFF)) << counter << " " << byte;
    }
    // The next writer clears whatever temp file a crash left.
    ASSERT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("after"), 1),
              ERROR_SUCCESS);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RegistryStore, StrayAndTruncatedTempFilesAreIgnoredThenCleared)
{
    ASSERT_EQ(vt::RegSetString(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Good"), QStringLiteral("v"),
                               QStringLiteral("kept")),
              ERROR_SUCCESS);
    // Half of these bytes make the stray file below, so it starts with a proper header and could
    // be taken for a hive by a careless reader.
    const std::string good = ReadAll(vt::RegistryHiveFile(HKEY_LOCAL_MACHINE));
    // What a save cut short leaves: a truncated temp file and an empty one.
    WriteAll(machine_ / ".HKEY_LOCAL_MACHINE.reg.tmp.99999.1", good.substr(0, good.size() / 2));
    WriteAll(machine_ / ".HKEY_LOCAL_MACHINE.reg.tmp.99999.2", "");
    // The stray files are in place when the fresh process reads, and it must still take its
    // content from the hive itself: "kept" and its zero are 10 bytes.
    const auto seen = DumpInHelper("Software\\Good");
    EXPECT_EQ(seen.at("v"), "1 10 kept");
    EXPECT_EQ(TempFiles().size(), 2u); // readers leave them alone
    ASSERT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Good"), QStringLiteral("w"), 2),
              ERROR_SUCCESS);
    EXPECT_TRUE(TempFiles().empty());
    // Clearing the stray files must not touch the hive's own content.
    EXPECT_EQ(vt::RegQueryString(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Good"), QStringLiteral("v")),
              QStringLiteral("kept"));
}

TEST_F(RegistryStore, ACorruptHiveReadsAsBadDatabaseAndIsKeptWhenRewritten)
{
    ASSERT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v"), 1), ERROR_SUCCESS);
    const fs::path hive = vt::RegistryHiveFile(HKEY_LOCAL_MACHINE);
    // The header and the key line are good and only the last value is broken, yet the whole hive
    // counts as damaged. The text before the fault is not used.
    const std::string hostile = "VantrelRegistry 1\nGeneration 7\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"v\"=dword:\xff\n";
    WriteAll(hive.string() + ".new", hostile);
    fs::rename(hive.string() + ".new", hive);

    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_BADDB);
    // This call has no status to return, so a damaged hive looks the same as a missing value.
    EXPECT_EQ(vt::RegQueryDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v")), std::nullopt);
    char16_t name[8];
    DWORD chars = 8;
    // The predefined root needs no open call, so the error has to come from the enumeration
    // itself.
    EXPECT_EQ(RegEnumKeyEx(HKEY_LOCAL_MACHINE, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_BADDB);
    EXPECT_EQ(ReadAll(hive), hostile); // reading never rewrites it
    // The other hives are unaffected.
    EXPECT_EQ(vt::RegSetDword(HKEY_CLASSES_ROOT, QStringLiteral("x"), QStringLiteral("v"), 1), ERROR_SUCCESS);

    // A change starts a new hive and keeps the old bytes beside it.
    ASSERT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("fresh"), 2),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadAll(hive.string() + ".corrupt"), hostile);
    EXPECT_EQ(vt::RegQueryDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("fresh")), 2u);
    // The new hive starts empty: "v" stood in the damaged one and is not carried over.
    EXPECT_EQ(vt::RegQueryDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v")), std::nullopt);

    // A second corruption does not overwrite the first copy.
    WriteAll(hive.string() + ".new", "garbage");
    fs::rename(hive.string() + ".new", hive);
    ASSERT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v"), 3), ERROR_SUCCESS);
    // The copy of the first damage must still have its bytes. The second goes to a name with a
    // number added, ".corrupt.1".
    EXPECT_EQ(ReadAll(hive.string() + ".corrupt"), hostile);
    EXPECT_EQ(ReadAll(hive.string() + ".corrupt.1"), "garbage");
}

TEST_F(RegistryStore, AHiveThatIsNoFileIsRefusedWithoutBlocking)
{
    const fs::path hive = vt::RegistryHiveFile(HKEY_LOCAL_MACHINE);
    fs::create_directories(machine_);
    // A FIFO would block a plain open until a writer came; a directory cannot be read at all.
    ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0);
    HKEY k = nullptr;
    // No process ever opens the FIFO for writing, so an open that waited would show as a test that
    // never ends.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_BADDB);
    fs::remove(hive);
    fs::create_directory(hive);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_BADDB);
}

// What the store reports through the platform's diagnostics while it lives, a line each.
class DiagnosticCapture {
public:
    // Takes over the one sink of the process and remembers the one before. The text is cleared
    // first, since it is shared by all captures.
    DiagnosticCapture()
    {
        s_said.clear();
        m_previous = vt::CurrentDiagnosticSink();
        vt::SetDiagnosticSink(&Collect);
    }
    // Puts the earlier sink back even when a failed ASSERT leaves the test early.
    ~DiagnosticCapture() { vt::SetDiagnosticSink(m_previous); }
    std::string Said() const { return s_said; }

private:
    static void Collect(const char*, const QString& text) { s_said += text.toStdString() + "\n"; }
    // Static because the sink is a plain function pointer that carries no object. Captures must
    // therefore not overlap: a second one would clear the text of the first.
    static inline std::string s_said;
    vt::DiagnosticSink m_previous = nullptr;
};

// Whatever stands where the hive should be and cannot be read as a file is a damaged hive:
// one message names the file and the reason, reads fail, and the first change moves it aside.
TEST_F(RegistryStore, AHiveThatCannotBeReadAsAFileIsMovedAsideByTheNextChange)
{
    const fs::path hive = vt::RegistryHiveFile(HKEY_LOCAL_MACHINE);
    // Each case makes something else at the hive's path and gives the words by which the message
    // must explain it. The loop is a link to its own file name, and the device is reached through
    // a link to /dev/null.
    const struct {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"a symbolic-link loop", [&] { fs::create_symlink(hive.filename(), hive); }, "symbolic links"},
        {"a folder", [&] { fs::create_directory(hive); }, "a folder"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0); }, "a FIFO"},
        {"a device", [&] { fs::create_symlink("/dev/null", hive); }, "a device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed in each round, because the end of the loop removes the whole folder to give the
        // next case a clean start.
        fs::create_directories(machine_);
        c.make();
        std::string said;
        {
            // The capture ends with this block, so the message about moving the hive, which the
            // later write causes, is not counted among those of reading.
            DiagnosticCapture capture;
            HKEY k = nullptr;
            EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_BADDB);
            EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_BADDB);
            said = capture.Said();
        }
        EXPECT_NE(said.find(hive.string()), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        // The first line break must be the last character: two failed opens report the same damage
        // only once.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line only: " << said;

        ASSERT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v"), 7),
                  ERROR_SUCCESS);
        EXPECT_EQ(vt::RegQueryDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v")), 7u);
        std::error_code ec;
        // symlink_status looks at the link itself. A moved link that loops has no target to find,
        // and fs::exists on the path alone would not see it.
        EXPECT_TRUE(fs::exists(fs::symlink_status(hive.string() + ".corrupt", ec)));
        // Asked without following links too, so a link that leads to a regular file would not pass
        // for the new hive.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(hive, ec)));
        fs::remove_all(machine_);
    }
}

// Without any diagnostic sink (the program traces nothing by default) the damage is still told:
// a line in registry.log of the writable log folder names the hive and where it went.
TEST_F(RegistryStore, ADamagedHiveIsToldInTheLogFolderWhetherOrNotAnyoneTraces)
{
    const vt::DiagnosticSink previous = vt::CurrentDiagnosticSink();
    vt::SetDiagnosticSink(nullptr);
    const fs::path log = vt::WritableLocation(vt::Writable::Logs) / "registry.log";
    std::error_code ec;
    // The log lies outside the test's folder and may hold lines from earlier tests or runs. Its
    // size now marks where this test's lines begin.
    const std::size_t before = fs::exists(log) ? ReadAll(log).size() : 0;
    const fs::path hive = vt::RegistryHiveFile(HKEY_LOCAL_MACHINE);
    fs::create_directories(machine_);
    WriteAll(hive, "not a hive\n");

    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_BADDB);
    ASSERT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v"), 1), ERROR_SUCCESS);
    vt::SetDiagnosticSink(previous);

    const std::string said = ReadAll(log).substr(before);
    const std::string found = "Registry::Load\t" + hive.string() + " is not a valid hive (line 1";
    const std::string moved =
        "Registry::Save\tthe invalid hive " + hive.string() + " was moved to " + hive.string() + ".corrupt;";
    EXPECT_NE(said.find(found), std::string::npos) << said;
    EXPECT_NE(said.find(moved), std::string::npos) << said;
    // One line for the failed read and one for the move. The write meets the same damaged file
    // again and must not report it a second time.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << "a line each: " << said;
    // The log is readable and writable for its owner alone, no bit for group or others may be set.
    EXPECT_EQ(fs::status(log, ec).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// A lock file that cannot be made is reported with its name, and the error has a text.
TEST_F(RegistryStore, ALockFileThatCannotBeMadeIsNamed)
{
    const fs::path hive = vt::RegistryHiveFile(HKEY_LOCAL_MACHINE);
    // A directory at the path of the lock file cannot be opened for writing, even by root. The
    // call makes the machine folder as well.
    fs::create_directories(hive.string() + ".lock");
    DiagnosticCapture capture;
    const LSTATUS st = vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v"), 1);
    const std::string said = capture.Said();
    EXPECT_EQ(st, ERROR_CANTWRITE);
    EXPECT_NE(said.find(hive.string() + ".lock"), std::string::npos) << said;
    // A code without a text of its own would give one that starts with "Unknown".
    EXPECT_FALSE(vt::HResultText(HRESULT_FROM_WIN32(st)).startsWith(QStringLiteral("Unknown")));
}

TEST_F(RegistryStore, AnUnwritableFolderGivesAccessDeniedAndKeepsTheContent)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    ASSERT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v"), 1), ERROR_SUCCESS);
    // Without the write permission no file can be made or renamed in the folder, while read and
    // search still let the store reach the hive.
    fs::permissions(machine_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v"), 2),
              ERROR_ACCESS_DENIED);
    // The refused change must not stay behind in memory either: the query still gives 1, not 2.
    EXPECT_EQ(vt::RegQueryDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), QStringLiteral("v")), 1u);
    // Given back so that the folder can be removed later. The checks above are EXPECT, so this
    // line is reached even when they fail.
    fs::permissions(machine_, fs::perms::owner_all);
}
} // namespace
