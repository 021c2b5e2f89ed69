/*
 * Loads a small test module through the Win32 loading calls and checks which names find it, how
 * references count and which errors a failure leaves. The fixture moves each test into a fresh
 * folder whose own modules folder is empty, so a relative load can succeed only from somewhere
 * else. Later tests tie handles, addresses and paths together for the module, the program and the
 * system library, then check how GetModuleFileName truncates. Loads are matched by FreeLibrary,
 * because tests in one process share the loader's state.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/system/module.h"
#include "system_test_support.h"

namespace {
namespace fs = std::filesystem;

// Relative: joined to vt::ProgramFolder() it gives the absolute path, and on its own it goes to
// LoadModuleRelativeTo, where the first argument decides the folder.
const fs::path kModuleFile = "modules/libvt_system_test_module.so";

// Runs with another working folder, so that nothing can be found relative to it by accident.
class Modules : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = fs::current_path();
        elsewhere_ = vt::testing::FreshFolder();
        fs::create_directories(elsewhere_ / "modules"); // a decoy: the same relative folder, empty
        fs::current_path(elsewhere_);
    }
    // The working folder belongs to the whole process, so leaving it changed would reach into
    // later tests.
    void TearDown() override { fs::current_path(saved_); }

    fs::path saved_, elsewhere_;
};

using AnswerFn = int (*)();

TEST_F(Modules, ARelativePathIsTakenFromTheProgramsFolderWithWindowsNames)
{
    const struct Case {
        const char16_t* name;
        bool found;
    } cases[] = {
        {u"modules/libvt_system_test_module.so", true},
        {u"modules/libvt_system_test_module", true}, // ".so" added
        {u"modules/vt_system_test_module.dll", true}, // "x.dll" is "libx.so"
        {u"modules/vt_system_test_module.DLL", true},
        {u"modules/libvt_system_test_module.dll", true}, // ".dll" becomes ".so"
        {u"modules/VT_SYSTEM_TEST_MODULE.dll", false}, // names themselves keep their case
        {u"modules/missing.dll", false},
        {u"libvt_system_test_module.so", false}, // not beside the program
        {u"", false},
    };
    for (const auto& c : cases) {
        // Cleared so that ERROR_MOD_NOT_FOUND below must come from this load and not from an
        // earlier name.
        SetLastError(0);
        const HMODULE m = LoadLibrary(c.name);
        const std::string name = QString::fromUtf16(c.name).toStdString();
        EXPECT_EQ(m != nullptr, c.found) << name << ": " << vt::LastModuleError().toStdString();
        if (!m) {
            EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << name;
            EXPECT_FALSE(vt::LastModuleError().isEmpty()) << name;
            continue;
        }
        const auto answer =
            reinterpret_cast<AnswerFn>(reinterpret_cast<void*>(GetProcAddress(m, "vt_test_module_answer")));
        ASSERT_NE(answer, nullptr) << name;
        EXPECT_EQ(answer(), 42);
        // The path is that of the file really loaded, whichever spelling was asked for:
        // "modules/vt_system_test_module.dll" also reports modules/libvt_system_test_module.so.
        EXPECT_EQ(vt::ModulePath(m), vt::ProgramFolder() / kModuleFile);
        // Gives the reference back before the next name, which could otherwise match a module that
        // is still loaded.
        EXPECT_TRUE(FreeLibrary(m));
    }
    // The error names what was tried.
    EXPECT_EQ(LoadLibrary(u"modules/missing.dll"), nullptr);
    // "missing.dll" was turned into "libmissing.so" before the search, and the message shows the
    // translated name.
    EXPECT_TRUE(vt::LastModuleError().contains(QStringLiteral("libmissing.so"))) << vt::LastModuleError().toStdString();

    const fs::path absolute = vt::ProgramFolder() / kModuleFile;
    const HMODULE m = LoadLibrary(absolute.u16string().c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(Modules, ReferencesAndExports)
{
    // References taken in this test: two here and three from the LoadModuleRelativeTo calls that
    // succeed. The GetModuleHandle calls add none, which the five releases at the end confirm.
    const HMODULE a = LoadLibrary(u"modules/libvt_system_test_module.so");
    const HMODULE b = LoadLibrary(u"modules/vt_system_test_module.dll");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b); // one module, two references
    EXPECT_EQ(GetModuleHandle(u"libvt_system_test_module.so"), a);
    EXPECT_EQ(GetModuleHandle(u"vt_system_test_module.dll"), a);
    EXPECT_EQ(GetModuleHandle(u"modules/libvt_system_test_module.so"), a);

    // Data exports are looked up in the same way as functions; the address leads to the module's
    // own variable.
    auto* counter = reinterpret_cast<int*>(reinterpret_cast<void*>(GetProcAddress(a, "vt_test_module_counter")));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(*counter, 7);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(a, "no_such_export"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // dlsym would find the C library's malloc through the module's dependencies: not its export.
    EXPECT_EQ(GetProcAddress(a, "malloc"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Win32 passes an ordinal as a small number in place of the name pointer, so address 1 must be
    // turned down and not read as text.
    EXPECT_EQ(GetProcAddress(a, reinterpret_cast<LPCSTR>(1)), nullptr); // ordinals
    EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);

    using SelfFn = const void* (*)();
    const auto self = reinterpret_cast<SelfFn>(reinterpret_cast<void*>(GetProcAddress(a, "vt_test_module_self")));
    ASSERT_NE(self, nullptr);
    // self() returns the address of the module's counter, so an address in its data, not just in
    // its code, leads back to the handle.
    EXPECT_EQ(vt::ModuleFromAddress(self()), a);
    // Relative to the module itself: its own folder.
    const HMODULE c = vt::LoadModuleRelativeTo(self(), "libvt_system_test_module.so");
    EXPECT_EQ(c, a);
    EXPECT_EQ(vt::LoadModuleRelativeTo(a, "vt_system_test_module.dll"), a);
    // A plain nullptr stands for the program's folder, while a null address of type const void*
    // belongs to no module and loads nothing.
    EXPECT_EQ(vt::LoadModuleRelativeTo(nullptr, kModuleFile), a);
    EXPECT_EQ(vt::LoadModuleRelativeTo(static_cast<const void*>(nullptr), kModuleFile), nullptr);

    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(FreeLibrary(a)) << i;
    // The five references are gone, so a sixth release finds a handle that is no longer valid.
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The file is still on disk, but GetModuleHandle reports only loaded modules and does not load
    // one.
    EXPECT_EQ(GetModuleHandle(u"libvt_system_test_module.so"), nullptr);
    EXPECT_EQ(GetModuleHandle(u"never_loaded.dll"), nullptr);
}

// Only its address is used, as a place known to lie inside the test program.
int ProgramFunction()
{
    return 1;
}

TEST_F(Modules, TheProgramAndThisLibrary)
{
    const HMODULE program = GetModuleHandle(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(vt::ModuleFromAddress(reinterpret_cast<const void*>(&ProgramFunction)), program);
    EXPECT_EQ(vt::ProgramPath(), fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(vt::ModulePath(program), vt::ProgramPath());
    EXPECT_EQ(GetModuleHandle(u"platform_system_tests"), program);
    EXPECT_EQ(vt::ModuleFromAddress(nullptr), nullptr);
    // A made-up handle gives an empty path.
    EXPECT_TRUE(vt::ModulePath(reinterpret_cast<HMODULE>(0x10)).empty());

    // The address of a function defined in the system library, which must lead to that library and
    // not to the program that calls it.
    const HMODULE system = vt::ModuleFromAddress(reinterpret_cast<const void*>(&vt::StageFolder));
    ASSERT_NE(system, nullptr);
    EXPECT_NE(system, program);
    EXPECT_EQ(vt::ModulePath(system).filename(), "libvt_system.so");
    EXPECT_TRUE(fs::exists(vt::StageFolder() / "lib" / "libvt_system.so")) << vt::StageFolder();
    EXPECT_EQ(GetModuleHandle(u"libvt_system.so"), system);
}

TEST_F(Modules, GetModuleFileNameTruncatesAsWin32)
{
    const std::u16string full = vt::ProgramPath().u16string();
    const auto len = static_cast<DWORD>(full.size());
    // The size counts the terminating null. With len + 1 the path just fits; with len only len - 1
    // characters and the null do, and the result is the size itself. Size 4 keeps three
    // characters, size 1 only the null.
    const struct Case {
        DWORD size;
        DWORD result;
        DWORD error; // 0: none set
        std::u16string text;
    } cases[] = {
        {len + 10, len, 0, full},
        {len + 1, len, 0, full},
        {len, len, ERROR_INSUFFICIENT_BUFFER, full.substr(0, len - 1)},
        {4, 4, ERROR_INSUFFICIENT_BUFFER, full.substr(0, 3)},
        {1, 1, ERROR_INSUFFICIENT_BUFFER, u""},
    };
    for (const auto& c : cases) {
        // Longer than the largest size tried, len + 10, so the '#' just past the stated size can
        // be checked in each case.
        std::u16string buf(len + 16, u'#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileName(nullptr, buf.data(), c.size), c.result) << c.size;
        EXPECT_EQ(GetLastError(), c.error) << c.size;
        EXPECT_EQ(std::u16string(buf.c_str()), c.text) << c.size;
        EXPECT_EQ(buf[c.size], u'#') << "wrote past the buffer at size " << c.size;
    }
    SetLastError(0);
    EXPECT_EQ(GetModuleFileName(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char16_t buf[8];
    EXPECT_EQ(GetModuleFileName(reinterpret_cast<HMODULE>(0x10), buf, 8), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}
} // namespace
