/*
 * Checks how texts, the code page and the font character set are looked up, first in a language
 * module and then in the program's own strings. The fixture writes small string tables into a
 * temporary folder, one for the program and one per module, and loads them through the resource
 * layer. The chosen module is process-wide state, so tests that read the code page or character
 * set first select a module and call LoadLanguageCharset, and the fixture undoes both afterwards.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/resource.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/toolkitstrings.h"

namespace {

class Language : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A program string beside the toolkit's own defaults.
        Write("program/strings/program.strings", "1387=Vantrel\n1184=Archives\n");
        vt::AddResourceFolder(m_dir.filePath("program"));
    }
    void TearDown() override
    {
        // The module is deselected and the character set read again before the modules are freed,
        // so that no later test works with the handle of a freed module.
        SetLanguageModule(nullptr);
        LoadLanguageCharset();
        for (HINSTANCE m : m_modules)
            FreeResourceModule(m);
    }
    void Write(const QString& relative, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(relative);
        // QFile::open does not create missing folders, so the path is made first.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    HINSTANCE Module(const QByteArray& strings)
    {
        // Numbered by the modules loaded so far (lang/0.strings, then lang/1.strings), so a second
        // module in one test does not overwrite the file of the first.
        const QString name = QStringLiteral("lang/%1.strings").arg(m_modules.size());
        Write(name, strings);
        // The pointer from utf16() belongs to a temporary QString that lives until the end of this
        // statement, long enough for the call.
        HINSTANCE m = LoadResourceModule(reinterpret_cast<LPCWSTR>(m_dir.filePath(name).utf16()));
        EXPECT_NE(m, nullptr);
        m_modules.push_back(m);
        return m;
    }
    QTemporaryDir m_dir;
    std::vector<HINSTANCE> m_modules;
};

TEST_F(Language, WithoutAModuleTheProgramSpeaks)
{
    SetLanguageModule(nullptr);
    LoadLanguageCharset();
    EXPECT_EQ(GetLanguageModule(), nullptr);
    EXPECT_EQ(GetLanguageCodePage(), 1252u);
    EXPECT_EQ(GetLanguageCharset(), ANSI_CHARSET);
    EXPECT_EQ(LoadKivString(IDS_LANGUAGE_CODEPAGE), QStringLiteral("1252")); // the toolkit's own table
    EXPECT_EQ(LoadKivString(1387), QStringLiteral("Vantrel"));
    QString text = QStringLiteral("untouched");
    EXPECT_FALSE(LoadKivString(29999, &text));
    EXPECT_EQ(LoadNarrowString(29999), std::string());
}

TEST_F(Language, ModuleFirstThenProgram)
{
    HINSTANCE m = Module("1184=\xD0\x90\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2\xD1\x8B\n" // Архивы
                         "51701=1251\n51700=204\n1189=\n");
    SetLanguageModule(m);
    LoadLanguageCharset();
    EXPECT_EQ(GetLanguageModule(), m);
    EXPECT_EQ(GetLanguageCodePage(), 1251u);
    EXPECT_EQ(GetLanguageCharset(), 204);
    EXPECT_EQ(LoadKivString(1184), QStringLiteral("\u0410\u0440\u0445\u0438\u0432\u044b"));
    // Code page 1251 has one byte per Cyrillic letter, U+0410 becoming C0, while the module's
    // UTF-8 text takes two.
    EXPECT_EQ(LoadNarrowString(1184), std::string("\xC0\xF0\xF5\xE8\xE2\xFB"));
    EXPECT_EQ(LoadKivString(1387), QStringLiteral("Vantrel")); // the module lacks it
    EXPECT_EQ(LoadNarrowString(1387), std::string("Vantrel"));
}

TEST_F(Language, CodePageAndCharsetFallBack)
{
    // Page 1200 is UTF-16 and has no narrow form, so 1252 takes its place, whereas 65001 is kept.
    const struct {
        const char* what;
        QByteArray strings;
        UINT codePage;
        BYTE charset;
    } cases[] = {
        {"module without them", "1184=Archiv\n", 1252, ANSI_CHARSET},
        {"empty texts", "51701=\n51700=\n", 1252, ANSI_CHARSET},
        {"a page nothing converts to", "51701=1200\n", 1252, ANSI_CHARSET},
        {"UTF-8", "51701=65001\n51700=1\n", 65001, DEFAULT_CHARSET},
        {"Greek", "51701=1253\n51700=161\n", 1253, GREEK_CHARSET},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLanguageModule(Module(c.strings));
        LoadLanguageCharset();
        EXPECT_EQ(GetLanguageCodePage(), c.codePage);
        EXPECT_EQ(GetLanguageCharset(), c.charset);
    }
}

TEST_F(Language, NarrowTexts)
{
    // 1252 has no combining acute, so "e" and U+0301 must be composed to U+00E9 first; both
    // spellings then give the byte E9.
    QByteArray strings = "1=e\xCC\x81t\xC3\xA9\n" // "e" and a combining acute, then a composed one
                         "2=\xD0\x96 x\n" // a letter 1252 lacks
                         "3=";
    // Longer than a narrow text may get: of the 600 letters 511 come back.
    strings += QByteArray(600, 'a');
    strings += "\n4=\xE2\x82\xAC 5\n"; // the euro sign
    SetLanguageModule(Module(strings));
    EXPECT_EQ(LoadNarrowString(1), std::string("\xE9t\xE9"));
    EXPECT_EQ(LoadNarrowString(2), std::string("? x"));
    EXPECT_EQ(LoadNarrowString(3), std::string(511, 'a'));
    EXPECT_EQ(LoadNarrowString(4), std::string("\x80 5"));

    // The euro sign is the single byte 80 in 1252 but E2 82 AC in UTF-8, which shows that the
    // conversion follows the new module without a call to LoadLanguageCharset.
    SetLanguageModule(Module("51701=65001\n4=\xE2\x82\xAC 5\n"));
    EXPECT_EQ(LoadNarrowString(4), std::string("\xE2\x82\xAC 5"));
}

} // namespace
