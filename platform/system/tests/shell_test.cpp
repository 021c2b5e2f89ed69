/*
 * Exercises the Win32-style folder, directory, temp-file and environment calls against the real
 * file system and process environment. The tests are mostly tables of inputs and expected results,
 * run from top to bottom, and some rows rely on what an earlier row left on disk. Two tests build
 * a path straight from the state-folder variable, so that variable must be set before they run.
 * Tests that change the environment do it through a scope object, because such a change is visible
 * to the whole process and would leak into later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/system/shell.h"
#include "system_test_support.h"

namespace {
namespace fs = std::filesystem;
using vt::testing::FreshFolder;

std::u16string U(const fs::path& p)
{
    return p.u16string();
}

// Copies the value out, since the pointer from getenv may stop being valid once setenv or unsetenv
// runs. An unset variable gives nullopt, which keeps it apart from one set to an empty string.
std::optional<std::string> Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Sets variables for one test and puts the previous values back.
class ScopedEnv {
public:
    // The old value has to be read before the change. Passing nullopt removes the variable.
    void set(const char* name, const std::optional<std::string>& value)
    {
        saved_.emplace_back(name, Env(name));
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        // Undone newest first, so a name set twice ends at its oldest value: with A=1, then set to
        // 2 and to 3, the saved values are 1 and 2, and the destructor writes 2 and then 1.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::u16string FolderPath(int csidl, HRESULT* hr)
{
    // Left uninitialised, so the conversion to a string below relies on the call storing a
    // terminator even when it fails. The CSIDL_DRIVES check further down expects an empty string
    // for that case.
    char16_t path[MAX_PATH];
    *hr = SHGetFolderPath(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

TEST(ShellFolders, BelowTheStateFolderAndCreated)
{
    const fs::path state = std::getenv(vt::kStateDirVariable);
    const struct Case {
        int csidl;
        const char* folder;
    } cases[] = {
        {CSIDL_APPDATA, "AppData"},
        {CSIDL_APPDATA | CSIDL_FLAG_CREATE, "AppData"},
        {CSIDL_LOCAL_APPDATA, "LocalAppData"},
        {CSIDL_COMMON_APPDATA, "ProgramData"},
        {CSIDL_PERSONAL, "Documents"},
        {CSIDL_DESKTOP, "Desktop"},
        {CSIDL_DESKTOPDIRECTORY, "Desktop"},
    };
    for (const auto& c : cases) {
        // Removed before each call, so the directory found afterwards must come from this call and
        // not from an earlier row; AppData and Desktop each appear twice.
        fs::remove_all(state / "shell" / c.folder);
        HRESULT hr;
        const std::u16string path = FolderPath(c.csidl, &hr);
        EXPECT_EQ(hr, S_OK) << c.csidl;
        EXPECT_EQ(path, U(state / "shell" / c.folder)) << c.csidl;
        EXPECT_TRUE(fs::is_directory(state / "shell" / c.folder)) << c.csidl;
    }
    HRESULT hr;
    // With CSIDL_FLAG_DONT_VERIFY the path is still returned, but the folder just removed must
    // stay missing.
    fs::remove_all(state / "shell" / "AppData");
    EXPECT_EQ(FolderPath(CSIDL_APPDATA | CSIDL_FLAG_DONT_VERIFY, &hr), U(state / "shell" / "AppData"));
    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(fs::exists(state / "shell" / "AppData"));

    EXPECT_EQ(FolderPath(0x0011 /* CSIDL_DRIVES: no folder */, &hr), u"");
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(SHGetFolderPath(nullptr, CSIDL_APPDATA, nullptr, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(vt::ShellFolderPath(CSIDL_PERSONAL), state / "shell" / "Documents");
}

TEST(ShellFolders, FollowTheXdgFoldersWithoutAStateFolder)
{
    const fs::path base = FreshFolder();
    ScopedEnv env;
    // With the state folder variable gone, the lookup has to fall back to HOME and the XDG
    // variables set below.
    env.set(vt::kStateDirVariable, std::nullopt);
    env.set("HOME", (base / "home").string());
    env.set("XDG_CONFIG_HOME", (base / "config").string());
    env.set("XDG_DATA_HOME", std::nullopt);
    // A relative value must count as unset, so CSIDL_COMMON_APPDATA is expected at the default
    // home/.local/state.
    env.set("XDG_STATE_HOME", "relative/is/ignored");
    fs::create_directories(base / "config");
    // $HOME in the entry stands for base/home, which makes the documents folder base/home/Papers.
    // Nothing here creates base/home, so the calls must make missing parents too.
    vt::testing::WriteAll(base / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    const struct Case {
        int csidl;
        fs::path expected;
    } cases[] = {
        {CSIDL_APPDATA, base / "config"},
        {CSIDL_LOCAL_APPDATA, base / "home/.local/share"},
        {CSIDL_COMMON_APPDATA, base / "home/.local/state"},
        {CSIDL_PERSONAL, base / "home/Papers"},
    };
    for (const auto& c : cases) {
        HRESULT hr;
        EXPECT_EQ(FolderPath(c.csidl, &hr), U(c.expected)) << c.csidl;
        EXPECT_EQ(hr, S_OK);
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
    }
}

TEST(ShellFolders, CreateDirectoryResults)
{
    const fs::path base = FreshFolder();
    vt::testing::WriteAll(base / "file", "x");
    // Row order matters: the first row creates a/b/c with its parents, and the next two expect to
    // find it, with and without a trailing slash. A plain file in the way gives one error as the
    // target and another as a parent.
    const struct Case {
        std::u16string path;
        int result;
    } cases[] = {
        {U(base / "a/b/c"), ERROR_SUCCESS},
        {U(base / "a/b/c"), ERROR_ALREADY_EXISTS},
        {U(base / "a/b/c/"), ERROR_ALREADY_EXISTS},
        {U(base / "file"), ERROR_FILE_EXISTS},
        {U(base / "file/below"), ERROR_PATH_NOT_FOUND},
        {u"relative/path", ERROR_BAD_PATHNAME},
        {u"", ERROR_BAD_PATHNAME},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SHCreateDirectoryEx(nullptr, c.path.c_str(), nullptr), c.result)
            << QString::fromStdU16String(c.path).toStdString();
    EXPECT_TRUE(fs::is_directory(base / "a/b/c"));
    EXPECT_EQ(SHCreateDirectoryEx(nullptr, nullptr, nullptr), ERROR_BAD_PATHNAME);
    EXPECT_EQ(SHCreateDirectory(nullptr, U(base / "d").c_str()), ERROR_SUCCESS);
}

TEST(TempFiles, PathAndNames)
{
    const fs::path state = std::getenv(vt::kStateDirVariable);
    const std::u16string expected = U(state / "tmp") + u"/";
    char16_t buf[MAX_PATH];
    EXPECT_EQ(GetTempPath(MAX_PATH, buf), expected.size());
    EXPECT_EQ(std::u16string(buf), expected);
    EXPECT_TRUE(fs::is_directory(state / "tmp"));
    // Too small: the size needed with the terminator, nothing written.
    buf[0] = u'#';
    // The size passed leaves no room for the terminator, so the result is the full need, one more
    // than the length returned on success.
    EXPECT_EQ(GetTempPath(static_cast<DWORD>(expected.size()), buf), expected.size() + 1);
    EXPECT_EQ(buf[0], u'#');

    const fs::path folder = FreshFolder();
    char16_t a[MAX_PATH], b[MAX_PATH];
    // Number 0 asks for a unique name and creates the file. The second call has the same
    // arguments, so it must pick another name.
    const UINT na = GetTempFileName(U(folder).c_str(), u"vtxyz", 0, a);
    const UINT nb = GetTempFileName(U(folder).c_str(), u"vtxyz", 0, b);
    ASSERT_NE(na, 0u);
    ASSERT_NE(nb, 0u);
    EXPECT_NE(std::u16string(a), std::u16string(b));
    for (const char16_t* name : {a, b}) {
        const fs::path p(QString::fromUtf16(name).toStdString());
        EXPECT_EQ(p.parent_path(), folder);
        EXPECT_EQ(p.filename().string().rfind("vtx", 0), 0u) << p; // three prefix characters
        EXPECT_EQ(p.extension(), ".tmp");
        EXPECT_TRUE(fs::is_regular_file(p)) << p;
    }
    // A non-zero number is used as given, in hex without padding, and is also the return value.
    EXPECT_EQ(GetTempFileName(U(folder).c_str(), u"p", 0x1AB, a), 0x1ABu);
    EXPECT_EQ(std::u16string(a), U(folder / "p1AB.tmp"));
    EXPECT_FALSE(fs::exists(folder / "p1AB.tmp")); // a given number only names the file
    // Cleared first so that the check below cannot pass on an error left by an earlier call.
    SetLastError(0);
    EXPECT_EQ(GetTempFileName(U(folder / "missing").c_str(), u"p", 0, a), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Environment, ExpandStrings)
{
    ScopedEnv env;
    env.set("VT_SHELL_A", "alpha");
    env.set("VT_SHELL_EMPTY", "");
    env.set("VT_SHELL_UNDEFINED", std::nullopt);
    // An undefined name stays in the text with both its percent signs, and scanning goes on after
    // the closing one, so a reference right behind it still expands. A percent sign without a
    // partner is copied as it is.
    const struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"%VT_SHELL_A%", u"alpha"},
        {u"x%VT_SHELL_A%y%VT_SHELL_A%", u"xalphayalpha"},
        {u"%vt_shell_a%", u"alpha"}, // names ignore case, as on Windows
        {u"[%VT_SHELL_EMPTY%]", u"[]"},
        {u"%VT_SHELL_UNDEFINED%", u"%VT_SHELL_UNDEFINED%"},
        {u"%VT_SHELL_UNDEFINED%%VT_SHELL_A%", u"%VT_SHELL_UNDEFINED%alpha"},
        {u"100%", u"100%"},
        {u"%%", u"%%"},
        {u"a%b", u"a%b"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        char16_t buf[64];
        const DWORD n = ExpandEnvironmentStrings(c.in, buf, 64);
        EXPECT_EQ(std::u16string(buf), c.out) << QString::fromUtf16(c.in).toStdString();
        // The count includes the terminator, so "alpha" gives 6.
        EXPECT_EQ(n, std::u16string(c.out).size() + 1) << QString::fromUtf16(c.in).toStdString();
    }
    // Four units cannot hold the six needed: the call reports 6 and leaves the buffer alone, as
    // the marker shows.
    char16_t small[4] = {u'#'};
    EXPECT_EQ(ExpandEnvironmentStrings(u"%VT_SHELL_A%", small, 4), 6u);
    EXPECT_EQ(small[0], u'#');
    EXPECT_EQ(ExpandEnvironmentStrings(u"%VT_SHELL_A%", nullptr, 0), 6u);
    EXPECT_EQ(ExpandEnvironmentStrings(nullptr, small, 4), 0u);

    char16_t value[8];
    EXPECT_EQ(GetEnvironmentVariable(u"VT_SHELL_A", value, 8), 5u);
    EXPECT_EQ(std::u16string(value), u"alpha");
    // Unlike the expansion call, success returns the length without the terminator, 5 here. A
    // buffer of 5 fits the letters but not the terminator, so the needed size of 6 comes back.
    EXPECT_EQ(GetEnvironmentVariable(u"VT_SHELL_A", value, 5), 6u);
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariable(u"VT_SHELL_UNDEFINED", value, 8), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}
} // namespace
