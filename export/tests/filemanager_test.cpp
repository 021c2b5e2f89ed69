// The watcher over real folders: files created, grown, renamed and deleted while it watches,
// lock files, bursts of changes, folders that come later, and media that come and go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/cameraid.h"
#include "export/exportlock.h"
#include "export/filemanager.h"
#include "model/attributestore.h"
#include "model/userprofile.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "testsupport/pump.h"
#include "view/tnxview.h"

namespace fs = std::filesystem;
using vt::testing::PumpUntil;
using vt::testing::Q;

namespace {

struct Observer : IFileManagerEvents {
    std::vector<int> calls;
    void OnFileManagerChanged(int what) override { calls.push_back(what); }
};

class Watcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication(); // the rescan timer is a window's
        root = vt::testing::FreshFolder();
        watcher = std::make_unique<CFileManager>(nullptr);
        watcher->AttachObserver(&observer);
        ASSERT_TRUE(watcher->Start());
    }
    void TearDown() override
    {
        watcher->DetachObserver(&observer);
        watcher.reset();
    }
    QStringList Files(int kind = 1) { return watcher->GetFiles(kind); }
    // Waits until the watcher lists exactly these files of kind 1 (the folder's own entry aside).
    bool WaitForFiles(const QStringList& expected)
    {
        return PumpUntil([&] {
            QStringList files = Files();
            files.removeIf([](const QString& f) { return f.startsWith(u"blockformat://"); });
            return files == expected;
        });
    }
    fs::path root;
    Observer observer;
    std::unique_ptr<CFileManager> watcher;
};

TEST_F(Watcher, AnAddedFolderIsListedOnceAndAddingItAgainChangesNothing)
{
    vt::testing::WriteAll(root / "a.qzt", "x");
    watcher->AddFolder(Q(root), 1);
    EXPECT_EQ(Files(), (QStringList{Q(root / "a.qzt"), QStringLiteral("blockformat://") + Q(root)})) << "by code unit";
    EXPECT_EQ(observer.calls, std::vector<int>{1});
    watcher->AddFolder(Q(root) + "/", 1);
    watcher->AddFolder(Q(root), 7);
    EXPECT_EQ(observer.calls, std::vector<int>{1});
    EXPECT_EQ(watcher->GetFolders(1).size(), 1u);
    EXPECT_TRUE(watcher->GetFiles(7).isEmpty());
}

TEST_F(Watcher, FilesCreatedGrownRenamedAndDeletedAreFollowed)
{
    watcher->AddFolder(Q(root), 1);
    const fs::path a = root / "a.qzt";
    const fs::path b = root / "b.qzt";

    // A file being written is not listed, whatever its format, until its writer closes it.
    const int fd = ::open(a.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "first", 5), 5);
    vt::testing::WriteAll(root / "other.mp4", "done");
    ASSERT_TRUE(WaitForFiles({Q(root / "other.mp4")}));
    ASSERT_EQ(::write(fd, "more", 4), 4);
    vt::testing::PumpFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(Files().contains(Q(a)));
    ::close(fd);
    ASSERT_TRUE(WaitForFiles({Q(a), Q(root / "other.mp4")}));

    observer.calls.clear();
    fs::rename(a, b);
    ASSERT_TRUE(WaitForFiles({Q(b), Q(root / "other.mp4")}));
    // The list changes on the watcher's thread; the observers hear of it through a posted message.
    EXPECT_TRUE(PumpUntil([&] { return !observer.calls.empty(); })) << "the observers heard of it";

    fs::remove(b);
    fs::remove(root / "other.mp4");
    EXPECT_TRUE(WaitForFiles({}));
}

TEST_F(Watcher, ALockFileHidesItsExportUntilItGoes)
{
    vt::testing::WriteAll(root / "cam_%T1.lck", "");
    vt::testing::WriteAll(root / "cam_%T1.mp4", "x");
    watcher->AddFolder(Q(root), 1);
    EXPECT_TRUE(WaitForFiles({}));
    fs::remove(root / "cam_%T1.lck");
    EXPECT_TRUE(WaitForFiles({Q(root / "cam_%T1.mp4")}));
}

// However a complete file comes into an already watched folder, it is listed: also where inotify
// reports its creation and never a close (a link, a file opened for reading only).
TEST_F(Watcher, AFileAddedToAWatchedFolderIsListedHoweverItCameThere)
{
    const fs::path elsewhere = root / "elsewhere"; // a sub-folder's files are not the folder's
    fs::create_directories(elsewhere);
    vt::testing::WriteAll(elsewhere / "made.mp4", "x");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"linked.mp4", [&](const fs::path& p) { fs::create_hard_link(elsewhere / "made.mp4", p); }},
        {"symlinked.qzt", [&](const fs::path& p) { fs::create_symlink(elsewhere / "made.mp4", p); }},
        {"touched.mp4",
         [](const fs::path& p) {
             const int fd = ::open(p.c_str(), O_RDONLY | O_CREAT, 0644);
             ASSERT_GE(fd, 0);
             ::close(fd);
         }},
        {"written.qzt", [](const fs::path& p) { vt::testing::WriteAll(p, "x"); }},
    };
    watcher->AddFolder(Q(root), 1);
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(root / c.name);
        expected << Q(root / c.name);
        expected.sort();
        EXPECT_TRUE(WaitForFiles(expected)) << Files().join(u'\n').toStdString();
    }
}

// A killed export's lock is known as such at the next scan, when the folder is added and while it
// is watched: what it left goes, and so does the lock.
TEST_F(Watcher, AnExportWhoseWriterIsGoneIsRemovedAtTheNextScan)
{
    const auto left = [&](const char* base) {
        vt::testing::WriteAll(root / (std::string(base) + ".mp4"), "x");
        vt::testing::WriteAll(root / (std::string(base) + ".m3u"), "x");
        int error = 0;
        const int fd = exportlock::Claim(Q(root / (std::string(base) + ".lck")), &error);
        EXPECT_GE(fd, 0) << error;
        return fd;
    };
    ::close(left("before_%T1")); // killed before the program started
    const int running = left("running_%T1");
    vt::testing::WriteAll(root / "done_%T1.mp4", "x");
    watcher->AddFolder(Q(root), 1);
    EXPECT_TRUE(WaitForFiles({Q(root / "done_%T1.mp4")}));
    EXPECT_FALSE(fs::exists(root / "before_%T1.mp4"));
    EXPECT_FALSE(fs::exists(root / "before_%T1.lck"));
    EXPECT_TRUE(fs::exists(root / "running_%T1.mp4"));

    ::close(running); // killed while the folder is watched
    EXPECT_TRUE(PumpUntil([&] { return !fs::exists(root / "running_%T1.lck"); }));
    EXPECT_FALSE(fs::exists(root / "running_%T1.mp4"));
    EXPECT_FALSE(fs::exists(root / "running_%T1.m3u"));
    EXPECT_TRUE(WaitForFiles({Q(root / "done_%T1.mp4")}));
}

TEST_F(Watcher, ABurstOfChangesLosesNoFile)
{
    watcher->AddFolder(Q(root), 1);
    QStringList expected;
    for (int i = 0; i < 60; ++i) {
        const fs::path p = root / QStringLiteral("cam%1.qzt").arg(i, 2, 10, QLatin1Char('0')).toStdString();
        vt::testing::WriteAll(p, "x");
        expected << Q(p);
        if (i % 3 == 0) {
            fs::rename(p, fs::path(p).replace_extension(".mp4"));
            expected.last() = Q(fs::path(p).replace_extension(".mp4"));
        }
    }
    expected.sort();
    EXPECT_TRUE(WaitForFiles(expected)) << Files().join(u'\n').toStdString();
}

TEST_F(Watcher, AFolderThatCannotBeReadIsListedByTheRescanOnceItIsThere)
{
    const fs::path later = root / "later";
    watcher->AddFolder(Q(later), 1);
    EXPECT_FALSE(watcher->IsScanComplete());
    fs::create_directories(later);
    vt::testing::WriteAll(later / "a.qzt", "x");
    observer.calls.clear();
    watcher->OnRescanTimer();
    EXPECT_TRUE(watcher->IsScanComplete());
    // The rescan lists it; the watch thread, which may see the file being written first, agrees.
    EXPECT_TRUE(WaitForFiles({Q(later / "a.qzt")}));
    EXPECT_TRUE(PumpUntil([&] { return !observer.calls.empty(); }));
    EXPECT_EQ(observer.calls.front(), 1);
    // From now on the folder is watched.
    vt::testing::WriteAll(later / "b.qzt", "x");
    EXPECT_TRUE(WaitForFiles({Q(later / "a.qzt"), Q(later / "b.qzt")}));
}

TEST_F(Watcher, RemovingAMediumRemovesItsFoldersButNotThoseOfANameItPrefixes)
{
    const fs::path stick = root / "STICK";
    const fs::path stick2 = root / "STICK2";
    fs::create_directories(stick / "exports");
    fs::create_directories(stick2);
    watcher->AddFolder(Q(stick / "exports"), 1);
    watcher->AddFolder(Q(stick2), 1);
    watcher->AddFolder(Q(stick), 1);

    watcher->QueueMediaChange({kMediumRemoved, Q(stick)});
    ASSERT_TRUE(PumpUntil([&] { return watcher->GetFolders(1).size() == 1; }));
    EXPECT_EQ(watcher->GetFolders(1), std::set<QString>{Q(stick2)});
}

TEST_F(Watcher, MediaChangesAreHandledInTheOrderTheyCame)
{
    const fs::path one = root / "one";
    const fs::path two = root / "two";
    fs::create_directories(one);
    fs::create_directories(two);
    watcher->AddFolder(Q(two), 1);
    // Queued together: one comes and goes, two goes and comes back.
    watcher->QueueMediaChange({kMediumInserted, Q(one)});
    watcher->QueueMediaChange({kMediumRemoved, Q(one)});
    watcher->QueueMediaChange({kMediumRemoved, Q(two)});
    watcher->QueueMediaChange({kMediumInserted, Q(two)});
    const fs::path marker = root / "marker";
    fs::create_directories(marker);
    watcher->QueueMediaChange({kMediumInserted, Q(marker)});
    ASSERT_TRUE(PumpUntil([&] { return watcher->GetFolders(1).contains(Q(marker)); }));
    EXPECT_EQ(watcher->GetFolders(1), (std::set<QString>{Q(marker), Q(two)}));
}

// The export dialog's "Add location to directory list" road: the user's profile gains the folder,
// the watcher follows it from then on, and an export written there afterwards (under its lock,
// as every export is) is listed and reported once its lock has gone. The start-up empties the
// list first; a profile left by the user takes its folders along.
TEST_F(Watcher, AFolderAddedToTheUsersMonitorLocationsListsTheExportWrittenThereLater)
{
    const fs::path store = root / "profile.ini";
    vt::testing::WriteAll(store, "");
    CPrivateProfileBufferedAttributeStore attributes(Q(store));
    CSystemUserProfile profile(&attributes, QStringLiteral("1"), false);
    watcher->OnUserLoggedOn(&profile);
    // The profile outlives the watcher's hold on it however the test ends.
    const std::unique_ptr<CFileManager, std::function<void(CFileManager*)>> leave(
        watcher.get(), [&](CFileManager* w) { w->OnUserLoggedOff(&profile); });
    profile.SetExportMonitorLocations({});
    const fs::path target = root / "exports";
    fs::create_directories(target);
    std::set<QString> folders = watcher->GetFolders(1);
    ASSERT_FALSE(folders.contains(Q(target)));

    observer.calls.clear();
    profile.AddExportMonitorLocation(Q(target));
    folders.insert(Q(target));
    EXPECT_EQ(watcher->GetFolders(1), folders);
    EXPECT_EQ(observer.calls, std::vector<int>{1}) << "the folder's own entry is new";

    observer.calls.clear();
    vt::testing::WriteAll(target / "Gate_%T1.lck", "");
    vt::testing::WriteAll(target / "Gate_%T1.qzt", "index");
    EXPECT_FALSE(
        PumpUntil([&] { return Files().contains(Q(target / "Gate_%T1.qzt")); }, std::chrono::milliseconds(500)))
        << "listed while its lock is there";
    fs::remove(target / "Gate_%T1.lck");
    EXPECT_TRUE(WaitForFiles({Q(target / "Gate_%T1.qzt")}));
    EXPECT_TRUE(PumpUntil([&] { return !observer.calls.empty(); })) << "the listing was not reported";
    EXPECT_EQ(std::count(observer.calls.begin(), observer.calls.end(), 0), 0) << "reported as a picture folder";

    watcher->OnUserLoggedOff(&profile);
    EXPECT_TRUE(watcher->GetFolders(1).empty());
    profile.AddExportMonitorLocation(Q(root / "later"));
    EXPECT_TRUE(watcher->GetFolders(1).empty()) << "still follows a profile it left";
}

TEST(WatcherView, AMediumTakesItsTracksOutOfTheViewAndKeepsTheOthers)
{
    const fs::path root = vt::testing::FreshFolder();
    fs::create_directories(root / "STICK");
    fs::create_directories(root / "STICK2");
    vt::testing::WriteAll(root / "STICK" / "a.qzt", "x");
    vt::testing::WriteAll(root / "STICK2" / "b.qzt", "x");
    CTNXView view(2);
    view.SetCamera(1, CameraId(Q(root / "STICK" / "a.qzt"), 1, CameraId::typeTrack, 0));
    view.SetCamera(2, CameraId(Q(root / "STICK2" / "b.qzt"), 1, CameraId::typeTrack, 0));
    view.SetCamera(3, CameraId(Q(root / "deleted.qzt"), 2, CameraId::typeTrack, 0));
    view.SetCamera(4, CameraId(u"tcp://10.0.0.9", 3, CameraId::typeVideo, 0));
    view.SetActiveCameo(2);

    std::unique_ptr<ISDKView> fresh{CFileManager::ViewWithoutMedium(view, Q(root / "STICK"))};
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetLayout(), 2);
    EXPECT_EQ(fresh->GetCamera(1).GetType(), CameraId::typeNone);
    EXPECT_EQ(fresh->GetCamera(2), view.GetCamera(2)) << "STICK2 is another medium";
    EXPECT_EQ(fresh->GetCamera(3).GetType(), CameraId::typeNone) << "its file is gone";
    EXPECT_EQ(fresh->GetCamera(4), view.GetCamera(4)) << "a live camera stays";
    EXPECT_EQ(fresh->GetActiveCameo(), 2);

    view.SetCamera(3, CameraId());
    EXPECT_EQ(CFileManager::ViewWithoutMedium(view, Q(root / "elsewhere")), nullptr) << "nothing to drop";
}

} // namespace
