/*
 * Checks that CVersionInfo reads numbers and names from a program file's version record, formats
 * them, and ends up with zeros when there is nothing to read. The test program declares a record
 * of its own, which a default-constructed CVersionInfo reads. For other build numbers the fixture
 * loads the program's file, finds the record among its bytes and writes patched copies, so that
 * the suffixes can be tested without building further programs.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/system/module.h"
#include "platform/text/locale.h"
#include "platform/ui/resource.h"
#include "ui/toolkit/version.h"

VT_VERSION_RESOURCE({.fileVersion = {2, 3, 7, 3},
                     .productVersion = {2, 3, 7, 3},
                     .companyName = u"X",
                     .fileDescription = u"toolkit tests",
                     .legalCopyright = u"(C) 2014",
                     .productName = u"Vantrel"});

namespace {

constexpr LCID kGerman = 0x0407;
constexpr LCID kEnglishUk = 2057;

// A copy of this program whose version numbers are patched, to read as another file.
class VersionFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QFile self(vt::ModulePathString(nullptr));
        ASSERT_TRUE(self.open(QIODevice::ReadOnly));
        m_program = self.readAll();
        vt::VersionResource record;
        ASSERT_TRUE(vt::ReadVersionResource(m_program, &record));
        // The raw bytes of the record before companyName serve as the search pattern for its place
        // in the file.
        const QByteArray head(reinterpret_cast<const char*>(&record), offsetof(vt::VersionResource, companyName));
        m_record = m_program.indexOf(head);
        ASSERT_GE(m_record, 0);
        // A second match would make it unclear which one is the record, and a patch could then
        // land where Read does not look.
        ASSERT_EQ(m_program.indexOf(head, m_record + 1), -1);
    }
    QString CopyWith(int productBuild, int fileBuild)
    {
        // The copy shares its bytes with m_program until data() detaches it, so the original stays
        // unpatched for the next call.
        QByteArray bytes = m_program;
        auto put = [&](std::size_t offset, WORD value) {
            std::memcpy(bytes.data() + m_record + offset, &value, sizeof value);
        };
        // Skips three of the four WORDs to reach the build number.
        put(offsetof(vt::VersionResource, productVersion) + 3 * sizeof(WORD), static_cast<WORD>(productBuild));
        put(offsetof(vt::VersionResource, fileVersion) + 3 * sizeof(WORD), static_cast<WORD>(fileBuild));
        const QString path = m_dir.filePath(QStringLiteral("copy-%1-%2").arg(productBuild).arg(fileBuild));
        // The file is closed when f goes out of scope, so the bytes are written out before the
        // caller reads the path.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir m_dir;
    QByteArray m_program;
    qsizetype m_record = -1;
};

TEST_F(VersionFiles, TheProgramsOwnVersion)
{
    ASSERT_TRUE(SetThreadLocale(kGerman));
    const CVersionInfo info;
    EXPECT_EQ(GetThreadLocale(), kGerman); // switched for the reading only
    EXPECT_EQ(info.GetLocaleUsed(), kEnglishUk);
    EXPECT_FALSE(info.IsEmpty());
    EXPECT_EQ(info.GetModulePath(), vt::ModulePathString(nullptr));
    EXPECT_EQ(info.GetVersionString(5), QStringLiteral("2.3.5.7-beta"));
    // A negative number is shown as 0.
    EXPECT_EQ(info.GetVersionString(-4), QStringLiteral("2.3.0.7-beta"));
    // Built from the record's "(C) 2014" and the company name "X", with the sign replaced and a
    // space between the two. That space is all that remains when nothing was read.
    EXPECT_EQ(info.GetCopyright(), QStringLiteral("\u00A9 2014 X"));
    EXPECT_EQ(info.GetProductName(), QStringLiteral("Vantrel"));
    EXPECT_EQ(info.GetFileDescription(), QStringLiteral("toolkit tests"));
    EXPECT_EQ(GetBuildTag(), QStringLiteral("BETA"));
}

// Builds 1 to 3 have a named suffix and 0 has none, while 12 is appended as a number. The file
// build is patched to 0 each time, which shows that the suffix comes from the product version.
TEST_F(VersionFiles, BuildTypesNameTheirSuffix)
{
    const struct {
        int build;
        const char* text;
    } cases[] = {
        {0, "2.3.5.7"}, {1, "2.3.5.7-eng"}, {2, "2.3.5.7-dev"}, {3, "2.3.5.7-beta"}, {12, "2.3.5.7.12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        CVersionInfo info;
        ASSERT_TRUE(info.Read(CopyWith(c.build, 0)));
        EXPECT_EQ(info.GetVersionString(5), QString::fromLatin1(c.text));
        EXPECT_EQ(info.GetFileVersion(3), 0);
    }
}

TEST_F(VersionFiles, NothingToReadLeavesZeros)
{
    CVersionInfo info;
    // The object starts out filled from the program, so the first failed Read must also clear the
    // old values.
    ASSERT_FALSE(info.IsEmpty());
    const QString library = vt::ModulePathString(vt::ModuleFromAddress(reinterpret_cast<const void*>(&GetBuildTag)));
    for (const QString& path : {library, m_dir.path(), m_dir.filePath("missing"), QString()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(info.Read(path));
        EXPECT_TRUE(info.IsEmpty());
        // The 5 is the caller's own number, so it appears even without a record.
        EXPECT_EQ(info.GetVersionString(5), QStringLiteral("0.0.5.0"));
        EXPECT_EQ(info.GetCopyright(), QStringLiteral(" "));
        EXPECT_EQ(info.GetFileVersion(3), 0);
    }
}

TEST_F(VersionFiles, AssignCopiesEverything)
{
    const CVersionInfo program;
    CVersionInfo other;
    // Filled with build 12 first, so that equal texts afterwards prove that Assign replaced the
    // old values.
    ASSERT_TRUE(other.Read(CopyWith(12, 0)));
    other.Assign(program);
    EXPECT_EQ(other.GetVersionString(5), program.GetVersionString(5));
    EXPECT_EQ(other.GetModulePath(), program.GetModulePath());
    other.Clear();
    EXPECT_TRUE(other.IsEmpty());
    EXPECT_EQ(other.GetProductName(), QString());
}

} // namespace
