/*
 * Tests the registry script parser and the Registrar that applies such scripts. The syntax tests
 * call vt::ParseRegistryScript directly and check a part of the error text or the parsed tree. The
 * Registrar tests set up a TempRegistry first, then register and unregister script text and
 * compare key dumps or single values. Dumps are compared as a whole, so an extra key left behind
 * fails as surely as a missing one.
 */
#include <gtest/gtest.h>

#include "platform/com/registrar.h"
#include "platform/com/tests/activation_support.h"

using comtest::DumpTree;
using comtest::TempRegistry;

namespace {
struct BadScript {
    const char* script;
    const char* error; // a part of the message
};

// googletest puts the prefix Cases before the name of this parameterised suite, which keeps its
// tests apart from the plain TESTs below that also use the suite name RegistrarSyntax.
class RegistrarSyntax : public ::testing::TestWithParam<BadScript> {};

TEST_P(RegistrarSyntax, RefusedWithReason)
{
    QString error;
    const auto script = vt::ParseRegistryScript(QString::fromUtf8(GetParam().script),
                                                {{QStringLiteral("KNOWN"), QStringLiteral("k")}}, &error);
    EXPECT_FALSE(script.has_value());
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().error))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrarSyntax,
    ::testing::Values(
        BadScript{"HKXX { }", "expected a root key"}, BadScript{"HKCR A", "expected \"{\" after the root key"},
        BadScript{"HKCR { A = s 'x' ", "missing \"}\""},
        BadScript{"HKCR {\n A = s 'open\n}", "line 2: unterminated quoted text"},
        BadScript{"HKCR { A = q 'x' }", "expected a value type"}, BadScript{"HKCR { A = s }", "expected a value"},
        BadScript{"HKCR { A = d 'abc' }", "no 32-bit number"},
        BadScript{"HKCR { A = d 4294967296 }", "no 32-bit number"}, BadScript{"HKCR { A = d -1 }", "no 32-bit number"},
        BadScript{"HKCR { A = b 'ABC' }", "hex digits"}, BadScript{"HKCR { A = b 'XY' }", "hex digits"},
        BadScript{"HKCR { 'A\\B' }", "holds a \"\\\""}, BadScript{"HKCR { '' }", "empty key name"},
        BadScript{"HKCR { val X = s 'y' }", "directly below a root"},
        BadScript{"HKCR { A { val X s 'y' } }", "expected \"=\" after the value name"},
        BadScript{"HKCR { A = s '%UNKNOWN%' }", "no replacement for %UNKNOWN%"},
        BadScript{"HKCR { A = s '50%' }", "unpaired"}, BadScript{"HKCR\n{\n\n  = s 'x' }", "line 4: expected a name"}));

TEST(RegistrarSyntax, NestingIsBounded)
{
    QString text = QStringLiteral("HKCR {");
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral(" K%1 {").arg(i);
    // One more closing brace than keys, because the root block needs one too: 1 + 40 opened, 41
    // closed. With the braces balanced, the depth is the fault left to report.
    for (int i = 0; i < 41; ++i)
        text += QStringLiteral(" }");
    QString error;
    EXPECT_FALSE(vt::ParseRegistryScript(text, {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("nested deeper"))) << error.toStdString();
}

TEST(RegistrarSyntax, ValuesKeywordsAndReplacements)
{
    // Keywords and root names are written in mixed case to show that case does not matter. A
    // doubled quote stands for one quote, %% for one percent sign, and the first key has a name
    // that itself starts with a brace.
    const char* text = R"(
hkey_classes_root
{
    noremove {2BFC6227-884E-409d-9BD7-FB91BDFEDFCB} = s 'it''s %NAME%'
    {
        VAL Count = d 0x7B
        val 'Ten' = d '10'
        val Bytes = b '0a1B'
        val Path = e '%%ROOT%%\%Where%'
    }
    ForceRemove 'Key With Spaces'
}
HKLM { Software }
)";
    QString error;
    const auto script = vt::ParseRegistryScript(
        QString::fromUtf8(text),
        {{QStringLiteral("name"), QStringLiteral("a 'quoted' one")}, {QStringLiteral("WHERE"), QStringLiteral("x y")}},
        &error);
    ASSERT_TRUE(script) << error.toStdString();
    ASSERT_EQ(script->roots.size(), 2u);
    EXPECT_EQ(script->roots[0].root, HKEY_CLASSES_ROOT);
    EXPECT_EQ(script->roots[1].root, HKEY_LOCAL_MACHINE);
    const auto& keys = script->roots[0].keys;
    ASSERT_EQ(keys.size(), 2u);
    const auto& k = keys[0];
    EXPECT_EQ(k.flag, vt::ScriptKey::Flag::NoRemove);
    EXPECT_EQ(k.name, QStringLiteral("{2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}"));
    ASSERT_TRUE(k.defaultValue);
    // The quotes inside the replacement come through as plain characters, so inserted text is not
    // read as the end of the quoted value.
    EXPECT_EQ(k.defaultValue->text, QStringLiteral("it's a 'quoted' one"));
    ASSERT_EQ(k.values.size(), 4u);
    EXPECT_EQ(k.values[0].first, QStringLiteral("Count"));
    EXPECT_EQ(k.values[0].second.type, REG_DWORD);
    EXPECT_EQ(k.values[0].second.number, 123u);
    EXPECT_EQ(k.values[1].second.number, 10u);
    EXPECT_EQ(k.values[2].second.type, REG_BINARY);
    EXPECT_EQ(k.values[2].second.bytes, QByteArray("\x0a\x1b", 2));
    EXPECT_EQ(k.values[3].second.type, REG_EXPAND_SZ);
    // %%ROOT%% is left as %ROOT%, for expansion when the REG_EXPAND_SZ value is read, while
    // %Where% was already replaced by the parser.
    EXPECT_EQ(k.values[3].second.text, QStringLiteral("%ROOT%\\x y"));
    EXPECT_EQ(keys[1].flag, vt::ScriptKey::Flag::ForceRemove);
    EXPECT_EQ(keys[1].name, QStringLiteral("Key With Spaces"));
    EXPECT_FALSE(keys[1].defaultValue);
}

TEST(RegistrarSyntax, BracesNextToNames)
{
    // The first brace of {{ opens the block of CLSID and the second belongs to the key name; of
    // the closing }}}, the first ends the name, the second the block, the third the root.
    QString error;
    const auto script =
        vt::ParseRegistryScript(QStringLiteral("HKCR {CLSID {{2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}}}"), {}, &error);
    ASSERT_TRUE(script) << error.toStdString();
    ASSERT_EQ(script->roots.at(0).keys.size(), 1u);
    const auto& clsid = script->roots[0].keys[0];
    EXPECT_EQ(clsid.name, QStringLiteral("CLSID"));
    ASSERT_EQ(clsid.subkeys.size(), 1u);
    EXPECT_EQ(clsid.subkeys[0].name, QStringLiteral("{2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}"));
    EXPECT_TRUE(clsid.subkeys[0].subkeys.empty());
}

// Keys a script does not own, placed where a careless unregistration would take them along.
void PlantForeignKeys()
{
    ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("Shared\\Foreign"), QStringLiteral("keep"),
                               QStringLiteral("yes")),
              ERROR_SUCCESS);
    ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("Mine\\Stale"), QString(), QStringLiteral("old")),
              ERROR_SUCCESS);
    ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("Owned\\Other"), QString(), QStringLiteral("theirs")),
              ERROR_SUCCESS);
}

// Puts the removal rules side by side: nested NoRemove keys, a ForceRemove key with a subtree, and
// a plain key that also holds a foreign subkey. %MODULE% needs a replacement before the script can
// be registered.
constexpr char kScript[] = R"(
HKCR
{
    NoRemove Shared
    {
        val Entry = s 'ours'
        NoRemove Inner
        {
            Leaf = s 'leaf'
        }
    }
    ForceRemove Mine = s 'mine'
    {
        Sub = s 'x'
        {
            val Count = d 7
            val Blob = b '00FF'
        }
    }
    Owned = s 'owned'
    {
        val Number = d 0x10
        Child
    }
}
HKCU
{
    Per.User = s '%MODULE%'
}
)";

TEST(Registrar, RoundTripRemovesExactlyWhatItWrote)
{
    TempRegistry registry;
    PlantForeignKeys();

    vt::Registrar r;
    r.AddReplacement(QStringLiteral("MODULE"), QStringLiteral("lib/libx.so"));
    ASSERT_EQ(r.Register(QString::fromUtf8(kScript)), S_OK) << r.lastError().toStdString();

    // A dump line is a lower-case key path, or path|name=type:data, with an empty name for the
    // default value. Type 4 is REG_DWORD, shown as little-endian bytes, so 7 reads 07000000.
    // mine\stale is absent because ForceRemove deleted the old key before the new one was written.
    QStringList registered{
        "mine",
        "mine\\sub",
        "mine\\sub|=1:x",
        "mine\\sub|blob=3:00ff",
        "mine\\sub|count=4:07000000",
        "mine|=1:mine",
        "owned",
        "owned\\child",
        "owned\\other",
        "owned\\other|=1:theirs",
        "owned|=1:owned",
        "owned|number=4:10000000",
        "shared",
        "shared\\foreign",
        "shared\\foreign|keep=1:yes",
        "shared\\inner",
        "shared\\inner\\leaf",
        "shared\\inner\\leaf|=1:leaf",
        "shared|entry=1:ours",
    };
    registered.sort();
    EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT), registered);
    EXPECT_EQ(vt::RegQueryString(HKEY_CURRENT_USER, QStringLiteral("Per.User"), QString()),
              QStringLiteral("lib/libx.so"));

    // Registering again changes nothing.
    ASSERT_EQ(r.Register(QString::fromUtf8(kScript)), S_OK);
    EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT), registered);

    ASSERT_EQ(r.Unregister(QString::fromUtf8(kScript)), S_OK) << r.lastError().toStdString();
    // What stays: the foreign keys, and the never-removed keys the script created. The stale
    // key below the force-removed one went at registration and does not come back.
    QStringList left{
        "owned",         "owned\\other",    "owned\\other|=1:theirs",
        "shared",        "shared\\foreign", "shared\\foreign|keep=1:yes",
        "shared\\inner",
    };
    left.sort();
    // Owned has lost its default value, Number and Child but stays as a key, because the foreign
    // Other still lies below it.
    EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT), left);
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CURRENT_USER, QStringLiteral("Per.User")));

    // Unregistering what is gone is no error.
    EXPECT_EQ(r.Unregister(QString::fromUtf8(kScript)), S_OK);
    EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT), left);
}

TEST(Registrar, BrokenScriptWritesNothing)
{
    TempRegistry registry;
    PlantForeignKeys();
    const QStringList before = DumpTree(HKEY_CLASSES_ROOT);
    vt::Registrar r;
    // Fine up to the last line, where the replacement is unknown.
    const QString script = QStringLiteral("HKCR { First = s 'a'\n Second = s '%MISSING%' }");
    // First is valid, yet it must not be written either: the whole text has to be parsed before
    // the first change to the registry.
    EXPECT_EQ(r.Register(script), E_INVALIDARG);
    EXPECT_TRUE(r.lastError().startsWith(QStringLiteral("line 2:"))) << r.lastError().toStdString();
    EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT), before);
}

TEST(Registrar, ReplacementsAreReplacedNotAdded)
{
    TempRegistry registry;
    vt::Registrar r;
    r.AddReplacement(QStringLiteral("V"), QStringLiteral("first"));
    // Names match without regard to case, so v overwrites the entry for V.
    r.AddReplacement(QStringLiteral("v"), QStringLiteral("second"));
    ASSERT_EQ(r.Register(QStringLiteral("HKLM { Software { Vantrel = s '%V%' } }")), S_OK);
    EXPECT_EQ(vt::RegQueryString(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Vantrel"), QString()),
              QStringLiteral("second"));
    r.ClearReplacements();
    EXPECT_EQ(r.Register(QStringLiteral("HKLM { X = s '%V%' }")), E_INVALIDARG);
}
} // namespace
