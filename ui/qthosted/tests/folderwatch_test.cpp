// The watch marks the tree dirty when folders below a watched one come, go or change names,
// not when files do, and marks nothing once stopped.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <functional>

#include "testsupport/files.h"
#include "testsupport/pump.h"
#include "ui/qthosted/folderwatch.h"

namespace fs = std::filesystem;
using vt::testing::Q;

namespace {

// Qt allows one application object per process, so an existing one is reused. It keeps references
// to argc and argv, which is why they are static and not locals of the call.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "qthosted_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

// Qt's events carry the watch's notifications.
bool ProcessUntil(const std::function<bool()>& done, int ms)
{
    // The condition is tried first, so one that already holds costs no waiting. The result is
    // false when the time runs out.
    return done() || vt::testing::PumpUntil(done, std::chrono::milliseconds(ms), vt::testing::Deliver::QtEvents);
}

struct ChangeCase {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool marks;
};

class FolderWatchTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FolderWatchTest, MarksFolderChangesOnly)
{
    App();
    const fs::path root = vt::testing::FreshFolder();
    // The tree exists before the watch starts, so building it cannot mark anything.
    fs::create_directories(root / "shown" / "old");
    vt::testing::WriteAll(root / "shown" / "file.txt", "x");
    CKivFolderWatch watch;
    ASSERT_TRUE(watch.AddFolder(Q(root / "shown")));
    EXPECT_FALSE(watch.IsDirty());

    GetParam().change(root / "shown");
    // The 10 seconds are only an upper limit, as the wait ends with the mark. TakeDirty returns
    // the mark and clears it.
    if (GetParam().marks) {
        EXPECT_TRUE(ProcessUntil([&] { return watch.IsDirty(); }, 10000)) << GetParam().what;
        EXPECT_TRUE(watch.TakeDirty());
        EXPECT_FALSE(watch.IsDirty());
    } else {
        // This condition never holds, so events are handled for the full 300 ms and an unwanted
        // mark has time to show up.
        ProcessUntil([] { return false; }, 300);
        EXPECT_FALSE(watch.IsDirty()) << GetParam().what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FolderWatchTest,
    ::testing::Values(ChangeCase{"created", [](const fs::path& p) { fs::create_directory(p / "new"); }, true},
                      ChangeCase{"renamed", [](const fs::path& p) { fs::rename(p / "old", p / "renamed"); }, true},
                      ChangeCase{"removed", [](const fs::path& p) { fs::remove(p / "old"); }, true},
                      ChangeCase{"file written", [](const fs::path& p) { vt::testing::WriteAll(p / "other.txt", "y"); },
                                 false},
                      ChangeCase{"file removed", [](const fs::path& p) { fs::remove(p / "file.txt"); }, false}));

TEST(FolderWatchStop, NothingIsMarkedAfterTheWatchStops)
{
    App();
    const fs::path root = vt::testing::FreshFolder();
    CKivFolderWatch watch;
    ASSERT_TRUE(watch.AddFolder(Q(root)));
    watch.Stop();
    EXPECT_TRUE(watch.IsStopped());
    // Stopping is final: even a folder accepted before is refused now.
    EXPECT_FALSE(watch.AddFolder(Q(root)));
    fs::create_directory(root / "late");
    ProcessUntil([] { return false; }, 300);
    EXPECT_FALSE(watch.IsDirty());
}

TEST(FolderWatchStop, AFolderThatCannotBeWatchedIsRefused)
{
    App();
    CKivFolderWatch watch;
    // A missing folder and an empty path are reported by the return value, so the caller learns
    // that no marks will come from them.
    EXPECT_FALSE(watch.AddFolder(Q(vt::testing::FreshFolder() / "missing")));
    EXPECT_FALSE(watch.AddFolder({}));
}

} // namespace
