/*
 * Exercises the Win32-style resource calls on real files: string tables, language modules, bitmaps
 * found by number, and the version record embedded in the running program. The inputs are written
 * into a temporary folder or taken from the test program's own file, then read back through calls
 * such as LoadStringW, LoadBitmapW and VerQueryValueW. Where an error code matters, the last error
 * is set to 0 before the call, so a code left by an earlier call can't satisfy the check. The
 * version tests depend on the record declared just below, and those on damaged files patch copies
 * of the program's bytes in memory.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "platform/system/module.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/resource.h"

// ThisProgramsRecord reads these values back, so the two must change together. No FileVersion text
// is given, and the query for it is expected to find nothing.
VT_VERSION_RESOURCE({.fileVersion = VT_PROJECT_VERSION,
                     .productVersion = {4, 5, 6, 2},
                     .companyName = u"Zolvo",
                     .fileDescription = u"resource tests",
                     .legalCopyright = u"(C) 2014",
                     .productName = u"Vantrel"});

namespace {

// The pointer leads into the string's own buffer, so it is good only while that QString lives
// unchanged. A temporary passed straight into a call lasts until the call's full expression ends,
// which is enough for the uses below.
const char16_t* W(const QString& s)
{
    return reinterpret_cast<const char16_t*>(s.utf16());
}

// An ASSERT in a helper leaves only the helper: the calling test is marked as failed but runs on.
// Missing parent folders are made first, and the file is flushed and closed when f goes out of
// scope, before a test reads it.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The length comes from the return value, not from a terminator, so a count larger than what was
// written would bring '#' characters into the result. cch must lie between 1 and 64: above that
// the buffer is too short, and 0 asks LoadStringW for a pointer instead of a copy.
std::u16string Load(HINSTANCE module, UINT id, int cch = 64)
{
    char16_t buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    const int n = LoadStringW(module, id, buffer, cch);
    return std::u16string(buffer, static_cast<std::size_t>(n));
}

TEST(StringTableFormat, EntryLines)
{
    // Only the first '=' separates, so "7=a=b" gives "a=b", and blanks are dropped around the
    // number but kept in the text. An unknown escape such as \q keeps its backslash, as does a
    // lone one at the end. The bytes of entry 9 are split into two literals because the hex escape
    // would otherwise take in the following "e".
    const struct {
        const char* line;
        UINT id;
        const char16_t* text;
    } cases[] = {
        {"1387=Vantrel", 1387, u"Vantrel"},
        {"  42\t=  blanks stay ", 42, u"  blanks stay "},
        {"7=a=b", 7, u"a=b"},
        {"8=line\\nbreak\\ttab\\\\back\\q\\", 8, u"line\nbreak\ttab\\back\\q\\"},
        {"9=Gr\xC3\xBC\xC3\x9F"
         "e",
         9, u"Gr\u00fc\u00dfe"},
        {"10=bad \xFF byte", 10, u"bad \uFFFD byte"},
        {"0=zero", 0, u"zero"},
        {"65535=last", 65535, u"last"},
        {"11=", 11, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        vt::StringTable table;
        QStringList problems;
        ASSERT_TRUE(vt::ParseStringTable(QByteArray(c.line), &table, &problems));
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
        // value() answers an empty string for an id that is absent, so without this check the
        // "11=" row would pass even if no entry had been made.
        ASSERT_EQ(table.size(), 1);
        EXPECT_EQ(table.value(c.id), QString::fromUtf16(c.text));
    }
}

TEST(StringTableFormat, BadLinesAreSkippedAndNamed)
{
    const QByteArray file = "\xEF\xBB\xBF# a comment\r\n"
                            "\r\n"
                            "1=one\r\n"
                            "65536=too big\n"
                            "abc=not a number\n"
                            "=no id\n"
                            "-1=negative\n"
                            "123456=six digits\n"
                            "no equals sign\n"
                            "1=again\n"
                            "   # indented comment\n"
                            "2=two";
    vt::StringTable table;
    QStringList problems;
    ASSERT_TRUE(vt::ParseStringTable(file, &table, &problems));
    // The second text for id 1 is reported as a problem and doesn't replace the first.
    EXPECT_EQ(table.size(), 2);
    EXPECT_EQ(table.value(1), QStringLiteral("one"));
    EXPECT_EQ(table.value(2), QStringLiteral("two"));
    ASSERT_EQ(problems.size(), 7);
    for (int i = 0; i < problems.size(); ++i)
        EXPECT_TRUE(problems[i].startsWith(QStringLiteral("line %1:").arg(i + 4))) << problems[i].toStdString();
}

TEST(StringTableFormat, BinaryDataIsNoTable)
{
    vt::StringTable table;
    // The length is passed because QByteArray would otherwise stop at the zero byte, which is the
    // very thing that makes the data binary.
    EXPECT_FALSE(vt::ParseStringTable(QByteArray("1=a\0b", 5), &table));
    EXPECT_FALSE(vt::ParseStringTable(QByteArray("MZ\x90\0\x03\0\0\0", 8), &table));
    // Empty input is a valid table with no entries, not a failure.
    EXPECT_TRUE(vt::ParseStringTable(QByteArray(), &table));
    EXPECT_TRUE(table.isEmpty());
}

// Gives each test a temporary folder of its own, removed with its contents when the fixture is
// destroyed.
class Resources : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test writes to a folder that
    // wasn't created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Path(const QString& relative) const { return m_dir.filePath(relative); }
    QTemporaryDir m_dir;
};

TEST_F(Resources, LanguageModulesByWindowsName)
{
    WriteFile(Path("lang/DE.strings"), "1184=Archive\n51701=1252\n");
    // The fourth byte is a zero, so the file exists but isn't a table. That separates
    // ERROR_BAD_EXE_FORMAT from the error for a file that isn't found.
    WriteFile(Path("lang/XX.strings"), QByteArray("1=x\0", 4));
    // A .dll name leads to the .strings file beside it, without regard to case: "de.DLL" finds
    // DE.strings even where the file system tells the two apart. A folder and an empty name count
    // as not found.
    const struct {
        QString name;
        DWORD error; // 0: loads
    } cases[] = {
        {Path("lang/DE.dll"), 0},
        {Path("lang/DE.strings"), 0},
        {Path("lang/de.DLL"), 0},
        {Path("lang/FR.dll"), ERROR_MOD_NOT_FOUND},
        {Path("lang/XX.dll"), ERROR_BAD_EXE_FORMAT},
        {Path("lang"), ERROR_MOD_NOT_FOUND},
        {QString(), ERROR_MOD_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        SetLastError(0);
        HINSTANCE module = LoadResourceModule(W(c.name));
        if (c.error) {
            EXPECT_EQ(module, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(Load(module, 1184), u"Archive");
        EXPECT_TRUE(FreeResourceModule(module));
    }
}

TEST_F(Resources, RelativeNamesStartAtTheProgramFolder)
{
    // The process id keeps test runs going on at the same time out of each other's folder, since
    // this one lies beside the program and not in a temporary place.
    const QString folder = QStringLiteral("lang-test-%1").arg(QCoreApplication::applicationPid());
    const QString absolute = QString::fromStdString((vt::ProgramFolder() / folder.toStdString()).string());
    WriteFile(absolute + QStringLiteral("/IT.strings"), "1736=Esporta\n");
    HINSTANCE module = LoadResourceModule(W(folder + QStringLiteral("/IT.dll")));
    // Removed before the first ASSERT, so a failure can't leave the folder behind. The text must
    // still load afterwards, though its file is gone.
    QDir(absolute).removeRecursively();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Load(module, 1736), u"Esporta");
    FreeResourceModule(module);
}

TEST_F(Resources, LoadStringCopiesTruncatesAndPoints)
{
    WriteFile(Path("EN.strings"), "1184=Archives\n5=\n");
    HINSTANCE module = LoadResourceModule(W(Path("EN.strings")));
    ASSERT_NE(module, nullptr);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(module) & 1, 0u); // never a code module's handle

    EXPECT_EQ(Load(module, 1184), u"Archives");
    // The count includes the terminator, so 4 leaves room for "Arc".
    EXPECT_EQ(Load(module, 1184, 4), u"Arc");
    char16_t one[1] = {u'#'};
    EXPECT_EQ(LoadStringW(module, 1184, one, 1), 0);
    EXPECT_EQ(one[0], 0);

    LPCWSTR direct = nullptr;
    // With a count of 0 the call stores a pointer to the text in the variable and returns its
    // length. The comparison uses that length, 8, and doesn't rely on a terminator.
    ASSERT_EQ(LoadStringW(module, 1184, reinterpret_cast<LPWSTR>(&direct), 0), 8);
    EXPECT_EQ(std::u16string(direct, 8), u"Archives");

    // Missing and empty texts alike are not there.
    for (UINT id : {5u, 6u, 0x10000u + 1184u}) {
        // The third id is 1184 with a bit set above the low 16. Cutting it to a WORD would wrongly
        // find "Archives".
        char16_t buffer[8] = {u'#'};
        SetLastError(0);
        EXPECT_EQ(LoadStringW(module, id, buffer, 8), 0);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    QString text;
    EXPECT_FALSE(vt::LoadResourceString(module, 5, &text));

    ASSERT_TRUE(FreeResourceModule(module));
    SetLastError(0);
    // The freed handle must be recognised as stale, both when loading and when freeing again. The
    // program's own module handle isn't a resource module and is refused too.
    EXPECT_EQ(Load(module, 1184), u"");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeResourceModule(module));
    EXPECT_FALSE(FreeResourceModule(GetModuleHandle(nullptr)));
}

TEST_F(Resources, ProgramTablesMergeInNameOrderFirstTextWins)
{
    // b is written before a, so the result can't come from the order in which the files were made.
    WriteFile(Path("strings/b.strings"), "30100=second\n30102=from b\n");
    WriteFile(Path("strings/a.strings"), "30100=first\n30101=from a\n");
    WriteFile(Path("strings/ignored.txt"), "30103=not a table\n");
    vt::AddResourceFolder(m_dir.path());
    // A null module and the program's own handle must reach the same merged tables.
    for (HINSTANCE program : {static_cast<HINSTANCE>(nullptr), GetModuleHandle(nullptr)}) {
        EXPECT_EQ(Load(program, 30100), u"first");
        EXPECT_EQ(Load(program, 30101), u"from a");
        EXPECT_EQ(Load(program, 30102), u"from b");
        EXPECT_EQ(Load(program, 30103), u"");
    }
    // A table that turns up later (a library loaded since) is found on the first miss.
    WriteFile(Path("strings/c.strings"), "30104=late\n30100=not this\n");
    // The miss on 30104 makes the folder be read again, and c.strings also offers 30100. The text
    // already known for that id must stay.
    EXPECT_EQ(Load(nullptr, 30104), u"late");
    EXPECT_EQ(Load(nullptr, 30100), u"first");
}

TEST_F(Resources, BitmapsById)
{
    // The odd width matters for BMP: three 24-bit pixels take 9 bytes, padded to 12 in each row. A
    // reader that ignored the padding would get the second row wrong.
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(QColor(0x38, 0x3E, 0x52));
    picture.setPixelColor(1, 0, QColor(255, 0, 255));
    QDir().mkpath(Path("bitmaps"));
    // Saved with 24 bits per pixel, yet the loaded bitmap must report 32, as the one from the PNG
    // does.
    ASSERT_TRUE(picture.convertToFormat(QImage::Format_RGB888).save(Path("bitmaps/31009.bmp"), "BMP"));
    ASSERT_TRUE(picture.save(Path("bitmaps/31010.png"), "PNG"));
    WriteFile(Path("bitmaps/31011.bmp"), "not a picture");
    vt::AddResourceFolder(m_dir.path());

    for (UINT id : {31009u, 31010u}) {
        SCOPED_TRACE(id);
        HBITMAP bitmap = LoadBitmapW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(id)));
        ASSERT_NE(bitmap, nullptr);
        BITMAP bm{};
        ASSERT_EQ(GetObjectW(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmWidth, 3);
        EXPECT_EQ(bm.bmHeight, 2);
        EXPECT_EQ(bm.bmBitsPixel, 32);
        auto object = vt::ui::FindGdiObjectAs<vt::ui::BitmapObject>(bitmap);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->image.pixelColor(1, 0), QColor(255, 0, 255)); // the key colour survives exactly
        EXPECT_EQ(object->image.pixelColor(2, 1), QColor(0x38, 0x3E, 0x52));
        EXPECT_TRUE(DeleteObject(bitmap));
    }
    // A picture on disk is read again at each request: a changed file shows its new picture.
    picture.fill(QColor(0x10, 0x80, 0x20));
    ASSERT_TRUE(picture.save(Path("bitmaps/31010.png"), "PNG"));
    HBITMAP changed = LoadBitmapW(nullptr, MAKEINTRESOURCEW(31010));
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(vt::ui::FindGdiObjectAs<vt::ui::BitmapObject>(changed)->image.pixelColor(1, 0), QColor(0x10, 0x80, 0x20));
    EXPECT_TRUE(DeleteObject(changed));

    HINSTANCE language = nullptr;
    WriteFile(Path("EN.strings"), "1=x\n");
    language = LoadResourceModule(W(Path("EN.strings")));
    // All four fail with the same error, whether the file is absent, can't be decoded, or the
    // request itself can't name a picture. MAKEINTRESOURCEW packs the number into the pointer
    // value, while u"31009" is a real string and isn't parsed as a number.
    const struct {
        HINSTANCE module;
        LPCWSTR name;
    } missing[] = {
        {nullptr, MAKEINTRESOURCEW(31012)},
        {nullptr, MAKEINTRESOURCEW(31011)}, // unreadable file
        {nullptr, u"31009"}, // names are not ids
        {language, MAKEINTRESOURCEW(31009)}, // language modules hold no pictures
    };
    for (const auto& m : missing) {
        SetLastError(0);
        EXPECT_EQ(LoadBitmapW(m.module, m.name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    FreeResourceModule(language);
}

struct VersionBlock {
    std::vector<char> bytes;
    LPCVOID data() const { return bytes.data(); }
};

// Follows the two-step Win32 protocol: ask for the size, then fill a buffer of that size. handle
// starts at 1 so that the check for 0 proves the call wrote to it. Returns false when the file has
// no record.
bool ReadBlock(const QString& path, VersionBlock* block)
{
    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeW(W(path), &handle);
    EXPECT_EQ(handle, 0u);
    if (size == 0)
        return false;
    block->bytes.assign(size, 0);
    return GetFileVersionInfoW(W(path), handle, size, block->bytes.data()) != FALSE;
}

QString Text(const VersionBlock& b, const char16_t* sub)
{
    LPVOID value = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(b.data(), sub, &value, &size))
        return QStringLiteral("<none>");
    const QString text = QString::fromUtf16(static_cast<const char16_t*>(value));
    EXPECT_EQ(size, static_cast<UINT>(text.size() + 1));
    return text;
}

TEST(VersionResources, ThisProgramsRecord)
{
    VersionBlock block;
    ASSERT_TRUE(ReadBlock(vt::ModulePathString(nullptr), &block));
    LPVOID value = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &size));
    ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    // MAKELONG takes the low word first, so the major number ends up in the high word. Product
    // version {4, 5, 6, 2} thus becomes 0x00040005 and 0x00060002.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(VANTREL_VERSION_MINOR, VANTREL_VERSION_MAJOR));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, VANTREL_VERSION_PATCH));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(5, 4));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(2, 6));

    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &size));
    // The low word is 0x0809 and the high word 0x04B0. Written one after the other they give
    // "080904b0", the table name in the queries below.
    EXPECT_EQ(*static_cast<const DWORD*>(value), 0x04B00809u);

    EXPECT_EQ(Text(block, u"\\StringFileInfo\\080904b0\\CompanyName"), QStringLiteral("Zolvo"));
    // Key names are matched without regard to case.
    EXPECT_EQ(Text(block, u"\\stringfileinfo\\080904B0\\legalcopyright"), QStringLiteral("(C) 2014"));
    EXPECT_EQ(Text(block, u"\\StringFileInfo\\080904b0\\ProductName"), QStringLiteral("Vantrel"));
    EXPECT_EQ(Text(block, u"\\StringFileInfo\\080904b0\\FileVersion"), QStringLiteral("<none>")); // left empty
    EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\CompanyName"), QStringLiteral("<none>"));
    EXPECT_EQ(Text(block, u"\\StringFileInfo\\080904b0\\Nonsense"), QStringLiteral("<none>"));
    // A zeroed block has no valid signature, so even the root query must fail.
    char notABlock[sizeof(VS_FIXEDFILEINFO) * 4] = {};
    EXPECT_FALSE(VerQueryValueW(notABlock, u"\\", &value, &size));
}

TEST(VersionResources, FilesWithoutOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath("notes.txt"), "no version here\n");
    QFile program(vt::ModulePathString(nullptr));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    // The first 4096 bytes keep the program's file header but not the rest of the file. The answer
    // must be "no record", as for a plain text file.
    WriteFile(dir.filePath("truncated"), program.read(4096));
    // Finds the library through the address of a function in it, which gives a genuine binary
    // without a version record.
    const QString library = vt::ModulePathString(vt::ModuleFromAddress(reinterpret_cast<const void*>(&LoadStringW)));
    ASSERT_FALSE(library.isEmpty());
    const struct {
        QString path;
        DWORD error;
    } cases[] = {
        {dir.path(), ERROR_ACCESS_DENIED},
        {dir.filePath("missing"), ERROR_FILE_NOT_FOUND},
        {dir.filePath("notes.txt"), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {dir.filePath("truncated"), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {library, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        SetLastError(0);
        DWORD handle = 0;
        EXPECT_EQ(GetFileVersionInfoSizeW(W(c.path), &handle), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    char small[16];
    SetLastError(0);
    EXPECT_FALSE(GetFileVersionInfoW(W(vt::ModulePathString(nullptr)), 0, sizeof small, small));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(VersionResources, DamagedSectionTablesAreRefused)
{
    QFile program(vt::ModulePathString(nullptr));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray good = program.readAll();
    vt::VersionResource record;
    // The untouched bytes must be accepted first. Otherwise the refusals below would prove nothing
    // about the patches.
    ASSERT_TRUE(vt::ReadVersionResource(good, &record));
    EXPECT_EQ(QString::fromUtf16(record.companyName), QStringLiteral("Zolvo"));

    // Works on a copy and replaces as many bytes as it is given, so the size and the other offsets
    // stay as they were.
    auto patched = [&good](int offset, const QByteArray& bytes) {
        QByteArray b = good;
        b.replace(offset, bytes.size(), bytes);
        return b;
    };
    // The offsets are fields of the 64-bit ELF header, in little-endian order. At 0x28 the section
    // table's position becomes 0x7FFFFFFFFFFFFFFF, where adding a table size would overflow a
    // signed 64-bit number. At 0x3C the section count becomes 65535, at 0x3E the name table's
    // index 0xFEFF, and at 0x3A the entry size 40 instead of 64. Byte 4 set to 1 marks a 32-bit
    // file.
    const struct {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"section table beyond the end", patched(0x28, QByteArray("\xff\xff\xff\xff\xff\xff\xff\x7f", 8))},
        {"too many sections", patched(0x3C, QByteArray("\xff\xff", 2))},
        {"name table index out of range", patched(0x3E, QByteArray("\xff\xfe", 2))},
        {"odd header size", patched(0x3A, QByteArray("\x28\x00", 2))},
        {"32-bit class", patched(4, QByteArray("\x01", 1))},
        {"cut short", good.left(good.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(vt::ReadVersionResource(c.file, &record));
    }
}

} // namespace
