/*
 * Runs the registry functions, the CRegKey class and the QString helpers against hives stored as
 * files in a folder made for each test. The fixture points the library at that folder before a
 * test and goes back to the default folders afterwards; this setting is shared by all calls, which
 * is why tests pass no folder around. A typical test creates keys through the fixture, works on
 * the handle it got, closes it by hand and compares status codes, sizes and bytes exactly. The
 * larger tests go through tables: one loop stores or opens, and where values are stored a second
 * loop reads them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/registry.h"
#include "system_test_support.h"

namespace {
using vt::testing::FreshFolder;

// Machine and user hives get separate subfolders, so a test can change one root and check that the
// other did not follow. The tests count on hives that start without keys, since they compare whole
// lists of subkeys.
class RegistryApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folders must be set before the test's first registry call; an earlier call would go
        // to the folders in force until then.
        folder_ = FreshFolder();
        vt::SetRegistryFolders(folder_ / "machine", folder_ / "user");
    }
    // Empty paths bring the default folders back, so code that runs later in this process does not
    // go on writing into this test's folder.
    void TearDown() override { vt::SetRegistryFolders({}, {}); }

    // Creates the missing keys of the path, parents included, and returns an open handle that the
    // caller has to close. A failure is recorded with EXPECT and does not stop the test, so the
    // result may then still be null.
    HKEY Create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS)
    {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, sam, nullptr, &k, nullptr), ERROR_SUCCESS);
        return k;
    }

    // Lists the subkeys by raising the index until the enumeration ends. A status other than
    // ERROR_NO_MORE_ITEMS fails the test but still leaves the loop, so an error cannot make it run
    // for ever.
    std::vector<std::u16string> SubKeys(HKEY k)
    {
        std::vector<std::u16string> names;
        for (DWORD i = 0;; ++i) {
            char16_t buf[256];
            // Goes in as the capacity of buf and comes back as the length of the name without its
            // terminator, so it has to be set anew for each index. 256 units hold a name of 255
            // characters and its terminator; KeyPathRules checks that a name of 256 is refused.
            DWORD chars = 256;
            const LSTATUS st = RegEnumKeyEx(k, i, buf, &chars, nullptr, nullptr, nullptr, nullptr);
            if (st != ERROR_SUCCESS) {
                EXPECT_EQ(st, ERROR_NO_MORE_ITEMS);
                break;
            }
            names.emplace_back(buf, chars);
        }
        return names;
    }

    std::filesystem::path folder_;
};

// The length is given by hand because test data holds zero bytes, where a plain C string would
// end: "\x01\x00\x00\x00" has to stay four bytes.
QByteArray Bytes(const char* s, int n)
{
    return QByteArray(s, n);
}
// chars counts UTF-16 units and takes in a terminator only if the case wants one stored.
// Wide(u"abc", 3) gives 6 bytes without a terminator, Wide(u"abc", 4) gives 8 with it.
QByteArray Wide(const char16_t* s, int chars)
{
    return QByteArray(reinterpret_cast<const char*>(s), chars * 2);
}

// The second creation spells the path differently and must find the first key instead of adding
// one; the disposition is what tells the two outcomes apart, as the status is ERROR_SUCCESS both
// times.
TEST_F(RegistryApi, CreateThenOpenIsCaseInsensitiveAndPreservesCase)
{
    DWORD disp = 0;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Vantrel\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                             &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\vantrel\\TEST", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                             &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    RegCloseKey(k);

    HKEY sw = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"software", 0, KEY_READ, &sw), ERROR_SUCCESS);
    // One entry, spelled as at its first creation. A second entry would mean that the lookup had
    // respected case, another spelling that reopening had renamed the key.
    EXPECT_EQ(SubKeys(sw), std::vector<std::u16string>{u"Vantrel"});
    RegCloseKey(sw);
    // The hives are apart.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Vantrel", 0, KEY_READ, &sw), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Software\\Vantrel", 0, KEY_READ, &sw), ERROR_FILE_NOT_FOUND);
}

// Separates malformed paths from well-formed ones that name nothing: a leading or doubled
// separator gives ERROR_BAD_PATHNAME, an absent key ERROR_FILE_NOT_FOUND, and a name that is too
// long ERROR_INVALID_PARAMETER.
TEST_F(RegistryApi, KeyPathRules)
{
    RegCloseKey(Create(HKEY_CURRENT_USER, u"A\\B"));
    // One character more than a key name may have. The limit applies to a single name between
    // separators, not to the whole path.
    const std::u16string longName(256, u'n');
    // Has to outlive the table below, which keeps only the pointer from c_str().
    const std::u16string withLong = u"A\\" + longName;
    struct Case {
        const char16_t* path;
        LSTATUS open;
    } cases[] = {
        {u"A\\B", ERROR_SUCCESS},
        {u"a\\b\\", ERROR_SUCCESS}, // one trailing separator is tolerated
        {u"A\\Missing", ERROR_FILE_NOT_FOUND},
        {u"\\A", ERROR_BAD_PATHNAME},
        {u"A\\\\B", ERROR_BAD_PATHNAME},
        {u"A/B", ERROR_FILE_NOT_FOUND}, // "/" is an ordinary character of a key name
        {withLong.c_str(), ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, c.path, 0, KEY_READ, &k), c.open)
            << QString::fromUtf16(c.path).toStdString();
        if (k)
            RegCloseKey(k);
        else
            EXPECT_EQ(k, nullptr);
    }
    // Created only after the table has run, because the table expects this name to be missing. The
    // listing below then shows it as one key beside A, not as a B below A.
    HKEY slash = Create(HKEY_CURRENT_USER, u"A/B");
    RegCloseKey(slash);
    HKEY root = nullptr;
    // A null path opens the root itself, giving a handle that can be listed and closed like that
    // of another key.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(root), (std::vector<std::u16string>{u"A", u"A/B"}));
    RegCloseKey(root);
}

// A handle that is closed, null, made up or an unsupported root must be answered with
// ERROR_INVALID_HANDLE by opening, setting and closing alike, never by following its value as a
// pointer.
TEST_F(RegistryApi, HandlesAreCheckedNotTrusted)
{
    HKEY k = Create(HKEY_CURRENT_USER, u"H");
    ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    HKEY out = nullptr;
    DWORD v = 1;
    // No key is opened between the closing of k and the end of the loop, so the old value of k
    // cannot have been given out again for a new handle and must count as invalid throughout.
    const HKEY bad[] = {k, nullptr, reinterpret_cast<HKEY>(0x1234), HKEY_USERS, HKEY_CURRENT_CONFIG};
    for (HKEY h : bad) {
        EXPECT_EQ(RegOpenKeyEx(h, u"x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueEx(h, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS); // predefined roots stay usable
    // Refused although H exists: without an out parameter the new handle would reach nobody and
    // could not be closed.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"H", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

// Checks the usual two-step read: a call without a buffer tells type and byte count, and a second
// call with a buffer of that size copies the data.
TEST_F(RegistryApi, QueryValueSizesAndMoreData)
{
    HKEY k = Create(HKEY_CURRENT_USER, u"Q");
    const char16_t text[] = u"hello";
    ASSERT_EQ(RegSetValueEx(k, u"Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueEx(k, u"GREETING", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 12u); // UTF-16 with its terminator
    BYTE buf[32];
    // The fill pattern shows how far a call writes. After the successful read of 12 bytes, the
    // byte at index 12 must still be 0xAB.
    std::memset(buf, 0xAB, sizeof buf);
    // One byte too few: five letters and the terminator are 6 units, or 12 bytes. The failing call
    // must replace the 11 with the 12 that are needed, so a caller can enlarge its buffer and try
    // again.
    size = 11;
    EXPECT_EQ(RegQueryValueEx(k, u"Greeting", nullptr, &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 12u);
    size = 12;
    ASSERT_EQ(RegQueryValueEx(k, u"Greeting", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(buf, text, 12), 0);
    EXPECT_EQ(buf[12], 0xAB);
    EXPECT_EQ(RegQueryValueEx(k, u"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A buffer without a size is refused, since the function could not know how much it may write.
    EXPECT_EQ(RegQueryValueEx(k, u"Greeting", nullptr, &type, buf, nullptr), ERROR_INVALID_PARAMETER);
    // The default value: null and "" name the same one.
    const char16_t def[] = u"d";
    ASSERT_EQ(RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(def), sizeof def), ERROR_SUCCESS);
    // size is both input and output, so the full capacity has to be put back before the next read.
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueEx(k, u"", nullptr, &type, buf, &size), ERROR_SUCCESS);
    // Four bytes: one letter and the terminator, two bytes each.
    EXPECT_EQ(size, sizeof def);
    RegCloseKey(k);
}

// Stores values of awkward shapes, has the hive read again from its text, and compares types and
// bytes. Strings that are unterminated, of odd byte length or not valid UTF-16 must come back
// unchanged, so neither storing nor saving may complete or normalise them.
TEST_F(RegistryApi, ValueTypesRoundTripThroughTheFile)
{
    const char16_t pair[] = {u'a', 0xD83D, 0xDE00, 0}; // a surrogate pair
    const char16_t lone[] = {0xDC00, u'x', 0}; // an unpaired low surrogate
    const char16_t controls[] = {u'\t', u'"', u'\\', 0x01, u'\n', 0};
    // Type and data need not agree: a REG_DWORD of two bytes and a REG_SZ of three are kept as
    // they are. Some counts take in the zero that ends the literal itself: in u"one\0two\0" eight
    // units are written out, and the ninth is that zero, which closes the list.
    const struct Case {
        const char16_t* name;
        DWORD type;
        QByteArray data;
    } cases[] = {
        {u"sz", REG_SZ, Wide(u"C:\\Program Files\\x", 19)},
        {u"sz-unterminated", REG_SZ, Wide(u"abc", 3)},
        {u"sz-inner-zero", REG_SZ, Wide(u"a\0b", 4)},
        {u"sz-odd", REG_SZ, Bytes("abc", 3)},
        {u"sz-pair", REG_SZ, Wide(pair, 4)},
        {u"sz-lone", REG_SZ, Wide(lone, 3)},
        {u"sz-controls", REG_SZ, Wide(controls, 6)},
        {u"expand", REG_EXPAND_SZ, Wide(u"%HOME%/x", 9)},
        {u"multi", REG_MULTI_SZ, Wide(u"one\0two\0", 9)},
        {u"multi-empty", REG_MULTI_SZ, Wide(u"", 1)},
        {u"multi-two-zeros", REG_MULTI_SZ, Wide(u"\0", 2)},
        {u"dword", REG_DWORD, Bytes("\x78\x56\x34\x12", 4)},
        {u"dword-short", REG_DWORD, Bytes("\x01\x02", 2)},
        {u"qword", REG_QWORD, Bytes("\x01\x02\x03\x04\x05\x06\x07\x88", 8)},
        {u"binary", REG_BINARY, Bytes("\x00\xff\x10", 3)},
        {u"binary-empty", REG_BINARY, QByteArray()},
        {u"none", REG_NONE, Bytes("\x01", 1)},
        {u"custom", 0x12345, Bytes("zz", 2)},
        {u"name \"quoted\" \\ ünï", REG_SZ, Wide(u"v", 2)},
        {u"", REG_SZ, Wide(u"default", 8)},
    };
    // The key's own name holds a space, percent signs and letters outside ASCII, so the path has
    // to survive the text form just as the values do.
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Types\\Sub %key% ünï");
    for (const auto& c : cases)
        ASSERT_EQ(RegSetValueEx(k, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.constData()),
                                static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS)
            << QString::fromUtf16(c.name).toStdString();
    // Give the file a new identity, as another process's save would: everything is read back
    // from the text.
    const auto hive = vt::RegistryHiveFile(HKEY_LOCAL_MACHINE);
    const std::string text = vt::testing::ReadAll(hive);
    vt::testing::WriteAll(hive.string() + ".new", text);
    // Renaming a finished copy over the hive changes the file's identity but not its text, and at
    // no moment is a half-written hive to be seen under the real name.
    std::filesystem::rename(hive.string() + ".new", hive);
    // k was opened before the file was replaced and is used after it, so an open handle has to
    // find its key in the hive as read anew.
    for (const auto& c : cases) {
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegQueryValueEx(k, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS)
            << QString::fromUtf16(c.name).toStdString();
        // The spare byte matters for the empty value: with size 0 the vector's data() could be
        // null, and the call would become another size query instead of a read.
        std::vector<BYTE> buf(size + 1);
        ASSERT_EQ(RegQueryValueEx(k, c.name, nullptr, &type, buf.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type) << QString::fromUtf16(c.name).toStdString();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buf.data()), static_cast<qsizetype>(size)), c.data)
            << QString::fromUtf16(c.name).toStdString();
    }
    RegCloseKey(k);
}

// Two different orders are checked: subkeys come sorted by name, whatever the order of their
// creation, while values keep the order in which they were first set.
TEST_F(RegistryApi, EnumerationOrderAndInfo)
{
    HKEY k = Create(HKEY_CURRENT_USER, u"E");
    for (const char16_t* n : {u"beta", u"Alpha", u"gamma", u"_x", u"ALPHA2"})
        RegCloseKey(Create(k, n));
    // Subkeys by their upper-case names ('_' sorts after the letters), in their own case.
    EXPECT_EQ(SubKeys(k), (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma", u"_x"}));
    DWORD one = 1;
    for (const char16_t* n : {u"z", u"a", u"mm", u"A"}) // "A" sets "a" again: no new entry
        ASSERT_EQ(RegSetValueEx(k, n, 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    std::vector<std::u16string> values;
    for (DWORD i = 0;; ++i) {
        char16_t name[16];
        DWORD chars = 16, type = 0, size = 0;
        // A null data pointer together with a size pointer asks for the length alone, here 4 for
        // each DWORD.
        const LSTATUS st = RegEnumValue(k, i, name, &chars, nullptr, &type, nullptr, &size);
        if (st == ERROR_NO_MORE_ITEMS)
            break;
        // ASSERT leaves the whole test, so an unexpected status cannot keep this endless loop
        // going.
        ASSERT_EQ(st, ERROR_SUCCESS);
        EXPECT_EQ(size, 4u);
        values.emplace_back(name, chars);
    }
    EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"mm"})); // the order first set
    // The array has room for the name both times; only the capacity announced in chars differs. On
    // success chars falls from 6 to 5, as the length handed back leaves the terminator out.
    char16_t name6[6];
    DWORD chars = 5; // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyEx(k, 0, name6, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    chars = 6;
    ASSERT_EQ(RegEnumKeyEx(k, 0, name6, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(chars, 5u);
    EXPECT_EQ(std::u16string(name6), u"Alpha");
    chars = 6;
    // The five subkeys have the indexes 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(RegEnumKeyEx(k, 5, name6, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD subKeys = 0, maxSub = 0, nValues = 0, maxName = 0, maxData = 0;
    FILETIME written;
    ASSERT_EQ(RegQueryInfoKey(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &nValues, &maxName, &maxData,
                              nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 5u);
    EXPECT_EQ(maxSub, 6u); // "ALPHA2", without the terminator
    EXPECT_EQ(nValues, 3u);
    // Name lengths are in characters without a terminator, so "mm" gives 2; the data length on the
    // next line is in bytes, 4 for a DWORD.
    EXPECT_EQ(maxName, 2u);
    EXPECT_EQ(maxData, 4u);
    // A FILETIME counts steps of 100 nanoseconds from the year 1601, so a present-day time needs
    // the high half. A zero there would mean that no time was filled in.
    EXPECT_NE(written.dwHighDateTime, 0u);
    RegCloseKey(k);
}

// The steps build on each other: a subtree goes first, then a leaf, a value, the contents of the
// parent and at last the parent itself.
TEST_F(RegistryApi, DeletingKeysAndValues)
{
    HKEY parent = Create(HKEY_CURRENT_USER, u"D\\Parent");
    RegCloseKey(Create(parent, u"Child\\Grandchild"));
    HKEY child = nullptr;
    // Opened before the tree is deleted, to have a handle whose key then disappears. Such a handle
    // answers ERROR_KEY_DELETED rather than ERROR_INVALID_HANDLE, and it still has to be closed.
    ASSERT_EQ(RegOpenKeyEx(parent, u"Child", 0, KEY_READ, &child), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKey(parent, u"Child"), ERROR_ACCESS_DENIED); // it has a subkey
    EXPECT_EQ(RegDeleteKey(parent, u"Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(parent, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteTree(parent, u"Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTree(parent, u"child"), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(parent), std::vector<std::u16string>{});
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueEx(child, nullptr, nullptr, &type, nullptr, &size), ERROR_KEY_DELETED);
    RegCloseKey(child);

    RegCloseKey(Create(parent, u"Leaf"));
    EXPECT_EQ(RegDeleteKey(parent, u"LEAF"), ERROR_SUCCESS);

    DWORD v = 5;
    // Together with the value v this gives the later RegDeleteTree without a name both a subkey
    // and a value to clear.
    RegCloseKey(Create(parent, u"Sub"));
    ASSERT_EQ(RegSetValueEx(parent, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(parent, u"missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(parent, u"V"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(parent, u"v", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // No subkey: the contents go, the key stays.
    ASSERT_EQ(RegSetValueEx(parent, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTree(parent, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(parent), std::vector<std::u16string>{});
    EXPECT_EQ(RegQueryValueEx(parent, u"v", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // The parent has to be there still, and empty: the RegDeleteKey that follows refuses a key
    // with subkeys.
    EXPECT_TRUE(vt::RegKeyExists(HKEY_CURRENT_USER, QStringLiteral("D\\Parent")));

    // A key may delete itself by the empty subkey; a hive's root may not.
    EXPECT_EQ(RegDeleteKey(parent, u""), ERROR_SUCCESS);
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CURRENT_USER, QStringLiteral("D\\Parent")));
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
    // The handle has outlived its key and is closed all the same.
    RegCloseKey(parent);
}

// Rights belong to the handle, not to the key: two handles to R are open at once, and each call is
// judged by the rights its own handle was opened with.
TEST_F(RegistryApi, AccessRightsOfAHandleAreEnforced)
{
    RegCloseKey(Create(HKEY_CURRENT_USER, u"R"));
    HKEY reader = nullptr, writer = nullptr, created = nullptr;
    // The flag for the 32-bit view is passed along with the rights; it must neither make the call
    // fail nor give this handle more than read access.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"R", 0, KEY_READ | KEY_WOW64_32KEY, &reader), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"R", 0, KEY_WRITE, &writer), ERROR_SUCCESS);
    DWORD v = 1, type, size;
    EXPECT_EQ(RegSetValueEx(reader, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    // v does not exist yet, so ERROR_ACCESS_DENIED instead of ERROR_FILE_NOT_FOUND shows that
    // rights are checked before the value is looked up.
    EXPECT_EQ(RegDeleteValue(reader, u"v"), ERROR_ACCESS_DENIED);
    // Asking for no more than KEY_READ on the new key does not help; the right to create is needed
    // on the handle above it.
    EXPECT_EQ(RegCreateKeyEx(reader, u"New", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueEx(writer, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    // The same query fails through writer and succeeds through reader, so the value is there and
    // the rights alone decide.
    EXPECT_EQ(RegQueryValueEx(writer, u"v", nullptr, &type, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegQueryValueEx(reader, u"v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    char16_t name[8];
    DWORD chars = 8;
    EXPECT_EQ(RegEnumKeyEx(writer, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(reader);
    RegCloseKey(writer);
}

// RegGetValue does more than RegQueryValueEx: it opens the key by path, lets through only the
// types named in the flags, expands variables and adds missing terminators. The values are
// therefore stored raw first, and then read with different flags.
TEST_F(RegistryApi, GetValueFiltersTypesAndCompletesStrings)
{
    HKEY k = Create(HKEY_CURRENT_USER, u"G");
    ::setenv("VT_REG_TEST_VAR", "expanded", 1);
    // RegSetValueEx keeps these bytes as given, so "bare" has no terminator, and "multi" lacks
    // both the zero after y and the one that closes the list. Read back, they grow from 3 units to
    // 4 and from 3 to 5.
    const struct Stored {
        const char16_t* name;
        DWORD type;
        QByteArray data;
    } stored[] = {
        {u"dword", REG_DWORD, Bytes("\x01\x00\x00\x00", 4)},       {u"bin4", REG_BINARY, Bytes("\x02\x00\x00\x00", 4)},
        {u"bin3", REG_BINARY, Bytes("\x02\x00\x00", 3)},           {u"bare", REG_SZ, Wide(u"abc", 3)},
        {u"exp", REG_EXPAND_SZ, Wide(u"<%VT_REG_TEST_VAR%>", 20)}, {u"multi", REG_MULTI_SZ, Wide(u"x\0y", 3)},
    };
    for (const auto& s : stored)
        ASSERT_EQ(RegSetValueEx(k, s.name, 0, s.type, reinterpret_cast<const BYTE*>(s.data.constData()),
                                static_cast<DWORD>(s.data.size())),
                  ERROR_SUCCESS);
    RegCloseKey(k);
    // RRF_RT_DWORD also admits REG_BINARY, but only with four bytes: "bin4" passes, while "bin3"
    // has a permitted type and the wrong length, hence ERROR_DATATYPE_MISMATCH rather than
    // ERROR_UNSUPPORTED_TYPE. REG_EXPAND_SZ asked for alone needs RRF_NOEXPAND with it, and flags
    // of 0 permit no type.
    const struct Case {
        const char16_t* name;
        DWORD flags;
        LSTATUS status;
        QByteArray result;
    } cases[] = {
        {u"dword", RRF_RT_REG_DWORD, ERROR_SUCCESS, Bytes("\x01\x00\x00\x00", 4)},
        {u"dword", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, {}},
        {u"bin4", RRF_RT_DWORD, ERROR_SUCCESS, Bytes("\x02\x00\x00\x00", 4)},
        {u"bin3", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, {}},
        {u"bin3", RRF_RT_REG_BINARY, ERROR_SUCCESS, Bytes("\x02\x00\x00", 3)},
        {u"bare", RRF_RT_REG_SZ, ERROR_SUCCESS, Wide(u"abc", 4)},
        {u"exp", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, ERROR_SUCCESS, Wide(u"<expanded>", 11)},
        {u"exp", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, ERROR_SUCCESS, Wide(u"<%VT_REG_TEST_VAR%>", 20)},
        {u"exp", RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER, {}},
        {u"multi", RRF_RT_REG_MULTI_SZ, ERROR_SUCCESS, Wide(u"x\0y\0", 5)},
        {u"multi", RRF_RT_ANY, ERROR_SUCCESS, Wide(u"x\0y\0", 5)},
        {u"missing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, {}},
        {u"dword", 0, ERROR_INVALID_PARAMETER, {}},
    };
    for (const auto& c : cases) {
        BYTE buf[64];
        // Set again for each case, because size is the capacity on entry and the result's length
        // on return. Rows that expect an error leave their result empty, and it is not compared.
        DWORD size = sizeof buf, type = 0;
        const LSTATUS st = RegGetValue(HKEY_CURRENT_USER, u"G", c.name, c.flags, &type, buf, &size);
        EXPECT_EQ(st, c.status) << QString::fromUtf16(c.name).toStdString() << " flags " << c.flags;
        if (st == ERROR_SUCCESS) {
            EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buf), static_cast<qsizetype>(size)), c.result)
                << QString::fromUtf16(c.name).toStdString();
        }
    }
    // Size query, a short buffer, and zeroing on failure.
    DWORD size = 0;
    EXPECT_EQ(RegGetValue(HKEY_CURRENT_USER, u"G", u"bare", RRF_RT_REG_SZ, nullptr, nullptr, &size), ERROR_SUCCESS);
    // Three units are stored, 6 bytes, but the size query already counts the terminator that a
    // read would add.
    EXPECT_EQ(size, 8u);
    // The buffer sits inside a larger one: zeroing must stop at its end.
    BYTE outer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Room for half of the 8 bytes needed. The failing call must clear these 4 bytes and no more;
    // size comes back as 8, which is the size required and not the number of bytes that may be
    // cleared.
    size = 4;
    EXPECT_EQ(RegGetValue(HKEY_CURRENT_USER, u"G", u"bare", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr, outer, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(outer), 8), QByteArray("\0\0\0\0\x09\x09\x09\x09", 8));
    ::unsetenv("VT_REG_TEST_VAR");
}

// CRegKey keeps one open key, and its methods work on that key. Later steps rely on values set by
// earlier ones, so the order of setting, reading, deleting and moving matters.
TEST_F(RegistryApi, CRegKeyTypedValues)
{
    CRegKey key;
    EXPECT_EQ(key.SetDWORDValue(u"x", 1), ERROR_INVALID_HANDLE); // not open
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"Software\\Zolvo\\Tarnix5"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(u"Path", u"/opt/x"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(nullptr, u"default"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(u"Level", 0x1000), ERROR_SUCCESS);
    ASSERT_EQ(key.SetQWORDValue(u"Big", 0x1122334455667788ULL), ERROR_SUCCESS);
    const BYTE blob[] = {1, 2, 3};
    ASSERT_EQ(key.SetBinaryValue(u"Blob", blob, 3), ERROR_SUCCESS);
    // The literal writes one zero after bc and brings a second of its own, which closes the list;
    // the read below therefore gets 6 units.
    ASSERT_EQ(key.SetMultiStringValue(u"List", u"a\0bc\0"), ERROR_SUCCESS);
    // The refused call must leave the earlier text of Path in place, which is read back below.
    EXPECT_EQ(key.SetStringValue(u"Path", nullptr), ERROR_INVALID_PARAMETER);

    char16_t text[16];
    // String lengths count the terminator here: "/opt/x" has six characters and so needs 7. The
    // names from EnumKey further down are counted without it.
    ULONG chars = 3;
    EXPECT_EQ(key.QueryStringValue(u"Path", text, &chars), ERROR_MORE_DATA);
    EXPECT_EQ(chars, 7u);
    chars = 16;
    ASSERT_EQ(key.QueryStringValue(u"Path", text, &chars), ERROR_SUCCESS);
    EXPECT_EQ(chars, 7u);
    EXPECT_EQ(std::u16string(text), u"/opt/x");
    chars = 16;
    // Here the buffer comes first and the name second; the null name reads the default value set
    // above.
    ASSERT_EQ(key.QueryValue(text, nullptr, &chars), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"default");
    chars = 16;
    // A value of another type gives ERROR_INVALID_DATA, which a caller can tell from the
    // ERROR_FILE_NOT_FOUND of a missing value.
    EXPECT_EQ(key.QueryStringValue(u"Level", text, &chars), ERROR_INVALID_DATA);
    chars = 16;
    ASSERT_EQ(key.QueryMultiStringValue(u"List", text, &chars), ERROR_SUCCESS);
    // Both strings are built with a count, since a comparison as C strings would end at the zero
    // after a.
    EXPECT_EQ(std::u16string(text, chars), std::u16string(u"a\0bc\0\0", 6));

    DWORD d = 0;
    EXPECT_EQ(key.QueryDWORDValue(u"Level", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 0x1000u);
    EXPECT_EQ(key.QueryDWORDValue(u"Big", d), ERROR_INVALID_DATA);
    EXPECT_EQ(key.QueryDWORDValue(u"None", d), ERROR_FILE_NOT_FOUND);
    ULONGLONG q = 0;
    EXPECT_EQ(key.QueryQWORDValue(u"Big", q), ERROR_SUCCESS);
    EXPECT_EQ(q, 0x1122334455667788ULL);
    BYTE out[8];
    ULONG bytes = 2;
    EXPECT_EQ(key.QueryBinaryValue(u"Blob", out, &bytes), ERROR_MORE_DATA);
    EXPECT_EQ(bytes, 3u);
    bytes = 8;
    ASSERT_EQ(key.QueryBinaryValue(u"Blob", out, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(out, blob, 3), 0);

    // The value comes before its name in this call, and the missing keys Sub and Deeper are made
    // on the way.
    ASSERT_EQ(key.SetKeyValue(u"Sub\\Deeper", u"v", u"Name"), ERROR_SUCCESS);
    EXPECT_EQ(vt::RegQueryString(HKEY_CURRENT_USER, QStringLiteral("Software\\Zolvo\\Tarnix5\\Sub\\Deeper"),
                                 QStringLiteral("name")),
              QStringLiteral("v"));
    char16_t sub[8];
    DWORD subChars = 8;
    ASSERT_EQ(key.EnumKey(0, sub, &subChars), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(sub, subChars), u"Sub");
    // Sub still holds Deeper, so the plain deletion is refused and the recursive one is needed.
    EXPECT_EQ(key.DeleteSubKey(u"Sub"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key.RecurseDeleteKey(u"Sub"), ERROR_SUCCESS);
    subChars = 8;
    EXPECT_EQ(key.EnumKey(0, sub, &subChars), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(key.DeleteValue(u"Blob"), ERROR_SUCCESS);
    EXPECT_EQ(key.DeleteValue(u"Blob"), ERROR_FILE_NOT_FOUND);

    // Moving hands the handle over and leaves key with null, so the two destructors do not both
    // close it.
    CRegKey moved(std::move(key));
    EXPECT_EQ(static_cast<HKEY>(key), nullptr);
    EXPECT_EQ(moved.QueryDWORDValue(u"Level", d), ERROR_SUCCESS);
    // A bare copy of the handle's value, taken while moved is still open so that it can be tried
    // after Close.
    const HKEY raw = moved;
    EXPECT_EQ(moved.Close(), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE); // Close released it
}

// These helpers take root, path and name on each call and leave no handle to close. The values are
// written under one spelling of the path and read under another.
TEST_F(RegistryApi, QStringConveniences)
{
    EXPECT_EQ(vt::RegSetString(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Zolvo\\Tarnix5"),
                               QStringLiteral("VcaLogPath"), QStringLiteral("/var/log/ünï")),
              ERROR_SUCCESS);
    EXPECT_EQ(vt::RegSetDword(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Zolvo\\Tarnix5"),
                              QStringLiteral("VcaLogLevel"), 7),
              ERROR_SUCCESS);
    // Bit 40 lies above the low 32 bits, so a value cut down to a DWORD would read back as 0.
    EXPECT_EQ(vt::RegSetQword(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Zolvo\\Tarnix5"), QStringLiteral("Q"),
                              1ULL << 40),
              ERROR_SUCCESS);
    const QString key = QStringLiteral("SOFTWARE\\zolvo\\tarnix5");
    EXPECT_EQ(vt::RegQueryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("vcalogpath")),
              QStringLiteral("/var/log/ünï"));
    EXPECT_EQ(vt::RegQueryDword(HKEY_LOCAL_MACHINE, key, QStringLiteral("VcaLogLevel")), 7u);
    EXPECT_EQ(vt::RegQueryQword(HKEY_LOCAL_MACHINE, key, QStringLiteral("Q")), 1ULL << 40);
    // A wrong type reads as absent, as does a missing key.
    EXPECT_EQ(vt::RegQueryDword(HKEY_LOCAL_MACHINE, key, QStringLiteral("VcaLogPath")), std::nullopt);
    EXPECT_EQ(vt::RegQueryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("VcaLogLevel")), std::nullopt);
    EXPECT_EQ(vt::RegQueryString(HKEY_LOCAL_MACHINE, QStringLiteral("Nope"), QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(vt::RegValueNames(HKEY_LOCAL_MACHINE, key),
              (QStringList{QStringLiteral("VcaLogPath"), QStringLiteral("VcaLogLevel"), QStringLiteral("Q")}));
    EXPECT_EQ(vt::RegSubKeyNames(HKEY_LOCAL_MACHINE, QStringLiteral("Software")), QStringList{QStringLiteral("Zolvo")});
    // A missing key gives the same empty list as a key without subkeys; RegKeyExists tells the two
    // apart.
    EXPECT_TRUE(vt::RegSubKeyNames(HKEY_LOCAL_MACHINE, QStringLiteral("Nope")).isEmpty());
    // The optional last argument chooses among the string types, so REG_DWORD is refused for text.
    EXPECT_EQ(vt::RegSetString(HKEY_LOCAL_MACHINE, key, QStringLiteral("x"), QStringLiteral("y"), REG_DWORD),
              ERROR_INVALID_PARAMETER);
}

// All threads change the same hive. If reading, changing and saving were not kept together as one
// step, one thread's save could drop what another had just written.
TEST_F(RegistryApi, ThreadsWritingOneHiveLoseNothing)
{
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // With t % 2, threads 0 and 2 share the key T0, and 1 and 3 share T1, so both one key
            // and neighbouring keys are written at the same time. Value names carry thread and
            // index, such as v2_7 in T0, so no write replaces another and all 200 must be found.
            for (int i = 0; i < kEach; ++i)
                EXPECT_EQ(vt::RegSetDword(HKEY_CURRENT_USER, QStringLiteral("Threads\\T%1").arg(t % 2),
                                          QStringLiteral("v%1_%2").arg(t).arg(i), static_cast<DWORD>(i)),
                          ERROR_SUCCESS);
        });
    // The check may start only when all writers have ended; a value still to be written would look
    // like a lost one.
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(vt::RegQueryDword(HKEY_CURRENT_USER, QStringLiteral("Threads\\T%1").arg(t % 2),
                                        QStringLiteral("v%1_%2").arg(t).arg(i)),
                      static_cast<DWORD>(i));
}
} // namespace
