// The media-file manager over scripted neighbours: a watcher listing files, a connector that
// records requests, databases that report tracks when told. Selection and file sets, the one
// request in flight, opening, bounded retries, failures the observers hear, and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "sdk_fakes.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/mediafilemanager.h"
#include "tarnix/enums.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"

using namespace sdkfakes;
using vt::testing::PumpUntil;

namespace {

// A path and the name of the file set it is expected to belong to.
struct SetNameCase {
    const char16_t* path;
    const char16_t* set;
};
class FileSetNames : public ::testing::TestWithParam<SetNameCase> {};

TEST_P(FileSetNames, FollowTheStemAndTheNumberingMark)
{
    EXPECT_EQ(MediaFileSetName(QString::fromUtf16(GetParam().path)), QString::fromUtf16(GetParam().set));
}
// The extension goes, and so does a numbering mark that ends the stem: cam_%T0001.qzt becomes cam.
// A mark followed by more text is no numbering, so that path stays whole. A dot in a folder name
// does not count as an extension, and a blockformat address is left alone.
INSTANTIATE_TEST_SUITE_P(Paths, FileSetNames,
                         ::testing::Values(SetNameCase{u"/e/cam_%T0001.qzt", u"/e/cam"},
                                           SetNameCase{u"/e/clip.mp4", u"/e/clip"},
                                           SetNameCase{u"/e/cam_%T0001_b.qzt", u"/e/cam_%T0001_b.qzt"},
                                           SetNameCase{u"/e.d/cam", u"/e.d/cam"},
                                           SetNameCase{u"blockformat:///e/b1", u"blockformat:///e/b1"}));

// The watched folder as a plain list. Changing files tells nobody: a test has to call Init again
// or notify the observer itself for the manager to look at the new list.
struct Files : IFileManager {
    QStringList files;
    IFileManagerEvents* observer = nullptr;
    QStringList GetFiles(int) override { return files; }
    void AttachObserver(IFileManagerEvents* o) override { observer = o; }
    void DetachObserver(IFileManagerEvents*) override { observer = nullptr; }
};

// Records each request and returns a chosen answer, but never delivers a connection result. The
// test supplies that through OnConnectResult, which lets it decide when and how each request ends.
struct Connector : IDeviceConnector {
    std::vector<QString> urls;
    // What the request call itself returns. A failure here means the request was refused, which
    // differs from a request that was accepted and later reported as failed.
    HRESULT answer = S_OK;
    void ConnectDevices(const std::vector<ISDKDeviceProxy*>&) override {}
    void Connect(ISDKDeviceProxy*) override {}
    HRESULT ConnectMediaFile(const QString& url) override
    {
        urls.push_back(url);
        return answer;
    }
    void ClearPendingConnections() override {}
};

// What happened, in order, across the observer and the databases.
using Log = std::vector<QString>;

// A database whose tracks appear when the test says so. Its destructor writes to the shared log,
// which lets tests check whether observers were told before or after it went.
class FakeDb : public ISDKMediaDatabase {
public:
    FakeDb(QString url, Log& log) : m_url(std::move(url)), m_log(log) {}
    ~FakeDb() override { m_log.push_back(QStringLiteral("deleted ") + m_url); }
    const QString& GetUrl() const override { return m_url; }
    QString GetFileSetName() const override { return MediaFileSetName(m_url); }
    int GetFamilyKind() const override { return 7; }
    int GetTrackCount() const override { return static_cast<int>(ranges.size()); }
    QString GetTrackName(int) const override { return {}; }
    // Tracks are numbered from 1 and the vector from 0. A number outside the known tracks makes
    // at() throw and so shows up as a test failure.
    double GetTrackStart(int t) const override { return ranges.at(static_cast<std::size_t>(t - 1)).first; }
    double GetTrackEnd(int t) const override { return ranges.at(static_cast<std::size_t>(t - 1)).second; }
    bool IsTrackWithoutRecording(int t) const override
    {
        // A track counts as empty when it does not exist or when its range has no length, such as
        // 5.0 to 5.0. The bounds are tested first, so at() is never reached with a bad number.
        return t < 1 || t > GetTrackCount() || GetTrackStart(t) == GetTrackEnd(t);
    }
    bool AllTracksHaveRecording() const override { return false; }
    bool AreTracksKnown() const override { return known; }
    void AttachObserver(ISDKMediaDatabaseEvents* o) override { observer = o; }
    void DetachObserver(ISDKMediaDatabaseEvents*) override { observer = nullptr; }

    // Sets the range of one track and tells the manager, as a real search would. Reporting track 3
    // first would create tracks 1 and 2 with the range 0 to 0, which counts as no recording. An
    // observer must be attached, which the manager does for databases it gets from the factory.
    void Report(int track, double start, double end)
    {
        if (static_cast<int>(ranges.size()) < track)
            ranges.resize(static_cast<std::size_t>(track));
        ranges[static_cast<std::size_t>(track - 1)] = {start, end};
        observer->OnTrackRangeChanged(this, track);
    }
    // Ends the search. The flag is set before the call, because the observer may ask
    // AreTracksKnown while it is being told.
    void Finish()
    {
        known = true;
        observer->OnTracksKnown(this);
    }

    std::vector<std::pair<double, double>> ranges;
    bool known = false;
    ISDKMediaDatabaseEvents* observer = nullptr;

private:
    QString m_url;
    Log& m_log;
};

// Turns each callback into one line of text, so a test compares the whole sequence of events,
// deletions included, as one list.
struct Observer : IMediaFileEvents {
    Log& log;
    explicit Observer(Log& l) : log(l) {}
    void OnBlockFormatOpened(ISDKMediaDatabase* db) override { log.push_back(QStringLiteral("block ") + db->GetUrl()); }
    void OnMediaFileOpened(ISDKMediaDatabase* db, int track) override
    {
        log.push_back(QStringLiteral("opened %1 %2").arg(db->GetUrl()).arg(track));
    }
    void OnMediaFileClosed(const QString& path) override { log.push_back(QStringLiteral("closed ") + path); }
    void OnMediaFileFailed(const QString& path, int result) override
    {
        log.push_back(QStringLiteral("failed %1 %2").arg(path).arg(result));
    }
};

// Sets up the manager between fake neighbours. A test fills files, calls Make and selects with
// Init or SetFileFilter, then plays the device's part through Answer and Open.
class Manager : public ::testing::Test {
protected:
    // Separate from the constructor so that a test can first set the file list, and can choose its
    // own result time-out or fault probe.
    void Make(int resultWaitMs = CMediaFileManager::kResultWaitMs, FileFaultProbe probe = nullptr)
    {
        manager = std::make_unique<CMediaFileManager>(
            &files, &connector,
            [this](const QString& path, TNX::IDeviceProxy*) {
                auto* db = new FakeDb(path, log);
                // The manager owns the database and deletes it; dbs is only a look-up for the
                // test, and its pointer is stale once the log says "deleted".
                dbs[path] = db;
                return db;
            },
            resultWaitMs, std::move(probe));
        manager->AttachObserver(&observer);
    }
    void TearDown() override
    {
        // The manager goes before the facade, since closing a file makes it call the facade's
        // database managers.
        manager.reset();
        DeleteFacade();
        SetFacadeServices(nullptr);
    }

    // Waits for the next request the worker hands over and answers it.
    bool Answer(const QString& path, int result)
    {
        // The count is taken first, so only a request made after this call satisfies the wait.
        // That is what makes a second Answer for the same path wait for the retry instead of
        // answering the first request twice.
        const std::size_t before = connector.urls.size();
        if (!PumpUntil([&] { return connector.urls.size() > before && manager->CurrentPath() == path; }))
            return false;
        return manager->OnConnectResult(result, QStringLiteral("file://") + path, proxy);
    }
    bool Open(const QString& path)
    {
        // A successful connection must also have asked the factory for a database, or there would
        // be nothing to report tracks on.
        if (!Answer(path, TNX::creInitialized) || !dbs.contains(path))
            return false;
        // The range 1.0 to 2.0 has a length, so this report is what makes the observer hear
        // "opened"; the connection alone does not.
        dbs[path]->Report(1, 1.0, 2.0);
        return true;
    }

    Files files;
    Connector connector;
    // Declared before the observer and the manager, which refer to it, so it is still there when
    // they are destroyed.
    Log log;
    Observer observer{log};
    std::map<QString, FakeDb*> dbs;
    CComPtr<FakeProxy> proxy{[] {
        CComPtr<FakeProxy> made;
        made.Attach(new FakeProxy); // made with its one reference
        return made;
    }()};
    std::unique_ptr<CMediaFileManager> manager;
};

TEST_F(Manager, FilesOfTheFilteredCameraOpenIntoOneSetEachHeardOnce)
{
    files.files = {QStringLiteral("/e/cam_%T0001.qzt"), QStringLiteral("/e/cam_%T0002.qzt"),
                   QStringLiteral("/e/other_%T0001.qzt")};
    Make();
    // The filter names a camera, and that covers its numbered files 0001 and 0002 while the file
    // of the other camera is never requested.
    manager->SetFileFilter(QStringLiteral("cam"));
    ASSERT_TRUE(Open(QStringLiteral("/e/cam_%T0001.qzt")));
    ASSERT_TRUE(Open(QStringLiteral("/e/cam_%T0002.qzt")));
    EXPECT_EQ(connector.urls, (std::vector<QString>{QStringLiteral("file:///e/cam_%T0001.qzt"),
                                                    QStringLiteral("file:///e/cam_%T0002.qzt")}));
    EXPECT_EQ(log, (Log{QStringLiteral("opened /e/cam_%T0001.qzt 1"), QStringLiteral("opened /e/cam_%T0002.qzt 1")}));
    // Both files share the set name "/e/cam", which is their path without the mark and extension,
    // so one look-up returns the two of them.
    const MediaFileSet set = manager->GetFileSet(QStringLiteral("/e/cam"));
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(manager->GetMediaDatabase(QStringLiteral("/e/cam_%T0002.qzt")), dbs[QStringLiteral("/e/cam_%T0002.qzt")]);

    // A later report (a second track, a changed range) is heard once more.
    dbs[QStringLiteral("/e/cam_%T0001.qzt")]->Report(2, 1.0, 3.0);
    EXPECT_EQ(log.back(), QStringLiteral("opened /e/cam_%T0001.qzt 2"));
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(Manager, ATrackWithoutRecordingOpensNothing)
{
    files.files = {QStringLiteral("/e/clip.mp4")};
    Make();
    manager->SetFileFilter(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(Answer(QStringLiteral("/e/clip.mp4"), TNX::creInitialized));
    // The range has no length, so the file is connected but not yet open: nobody is told, and the
    // look-up by path still finds nothing.
    dbs[QStringLiteral("/e/clip.mp4")]->Report(1, 5.0, 5.0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(manager->GetMediaDatabase(QStringLiteral("/e/clip.mp4")), nullptr);
    // The search ends with nothing recorded: the file fails (handed on after the notification).
    dbs[QStringLiteral("/e/clip.mp4")]->Finish();
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    // The database is gone before the observer hears of the failure, and the device was
    // disconnected once. The result -1 stands for a file that connected but held no recording.
    EXPECT_EQ(log, (Log{QStringLiteral("deleted /e/clip.mp4"), QStringLiteral("failed /e/clip.mp4 -1")}));
    EXPECT_EQ(proxy->disconnects, 1);
}

TEST_F(Manager, AResultForAnotherUrlIsNotTheManagersAndTheRequestStaysAwaited)
{
    files.files = {QStringLiteral("/e/clip.mp4")};
    Make();
    manager->Init();
    ASSERT_TRUE(PumpUntil([&] { return connector.urls.size() == 1; }));
    // A refused result returns false and leaves the request waiting; the matching address
    // afterwards is accepted and clears the current path.
    EXPECT_FALSE(manager->OnConnectResult(TNX::creInitialized, QStringLiteral("file:///e/other.mp4"), proxy));
    EXPECT_EQ(manager->CurrentPath(), QStringLiteral("/e/clip.mp4"));
    EXPECT_TRUE(manager->OnConnectResult(TNX::creInitialized, QStringLiteral("file:///e/clip.mp4"), proxy));
    EXPECT_EQ(manager->CurrentPath(), QString());
}

TEST_F(Manager, FailedConnectionsAreRetriedAfterTheTimerThenTheFileFails)
{
    files.files = {QStringLiteral("/e/clip.mp4")};
    Make();
    manager->Init();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Answer(QStringLiteral("/e/clip.mp4"), TNX::creConnectionFailure));
    ASSERT_TRUE(Answer(QStringLiteral("/e/clip.mp4"), TNX::creConnectionFailure));
    // The second Answer could only succeed after the retry, so the time measured here includes the
    // pause before it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
    // A failed attempt is not reported while attempts remain; only the last one reaches the
    // observer.
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(Answer(QStringLiteral("/e/clip.mp4"), TNX::creConnectionFailure));
    EXPECT_EQ(connector.urls.size(), static_cast<std::size_t>(CMediaFileManager::kConnectAttempts));
    EXPECT_EQ(log, (Log{QStringLiteral("failed /e/clip.mp4 5")}));
    // A file that has failed for good no longer belongs to any set, so no empty set is left
    // behind.
    EXPECT_TRUE(manager->GetFileSets().empty());
}

// A failed connection whose file set has a file at fault ends at its first attempt, within the
// result's handling (no retry timer, no second request), and the manager names the file.
TEST_F(Manager, AFileWhoseSetHasAFileAtFaultFailsAtOnceNamingIt)
{
    const QString archive = QStringLiteral("/e/cam.qzt");
    const QString clip = QStringLiteral("/e/clip.mp4");
    // The file at fault is a different one from the file being opened: the probe is asked about
    // cam.qzt and blames cam.001.qzd.
    const MediaFileFault missing{MediaFileFault::Missing, QStringLiteral("/e/cam.001.qzd")};
    std::vector<QString> probed;
    files.files = {archive, clip};
    // Notes each path it is asked about and finds fault only with the archive, so the two files
    // take different routes after the same connection failure.
    Make(CMediaFileManager::kResultWaitMs, [&](const QString& path) {
        probed.push_back(path);
        return path == archive ? missing : MediaFileFault();
    });
    manager->Init();
    ASSERT_TRUE(Answer(archive, TNX::creConnectionFailure));
    // Told before the answer returned: nothing was pumped, so no timer can have run.
    EXPECT_EQ(log, (Log{QStringLiteral("failed /e/cam.qzt 5")}));
    EXPECT_EQ(manager->GetFileFault(archive), missing);
    // A failure no file is to blame for is retried as before.
    ASSERT_TRUE(Answer(clip, TNX::creConnectionFailure));
    // Still only the archive's entry: the clip's first failure was not reported, because it will
    // be tried again.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(manager->GetFileFault(clip), MediaFileFault());
    ASSERT_TRUE(Answer(clip, TNX::creConnectionFailure));
    EXPECT_EQ(std::count(connector.urls.begin(), connector.urls.end(), QStringLiteral("file:///e/cam.qzt")), 1);
    // The probe is asked once for each failed connection: once for the archive, which ends there,
    // and twice for the clip.
    EXPECT_EQ(probed, (std::vector<QString>{archive, clip, clip}));
    EXPECT_TRUE(manager->GetFileSet(QStringLiteral("/e/cam")).empty());
    // Selected afresh, the archive is connected again and its old fault is forgotten.
    files.files = {clip};
    // The archive is missing from this selection, which makes the manager drop it. Listed again in
    // the next one, it counts as a new file and starts without its old fault.
    manager->Init();
    files.files = {clip, archive};
    manager->Init();
    EXPECT_EQ(manager->GetFileFault(archive), MediaFileFault());
}

TEST_F(Manager, ARefusedRequestCountsAsAFailedConnection)
{
    // Each request is turned away on the spot, so no result ever arrives. The refusal itself has
    // to use up an attempt, or the manager would retry for ever.
    connector.answer = E_FAIL;
    files.files = {QStringLiteral("/e/clip.mp4")};
    Make();
    manager->Init();
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }, 20));
    EXPECT_EQ(connector.urls.size(), static_cast<std::size_t>(CMediaFileManager::kConnectAttempts));
    EXPECT_EQ(log, (Log{QStringLiteral("failed /e/clip.mp4 5")}));
}

TEST_F(Manager, ARequestWithoutAnyResultEndsInAFailure)
{
    files.files = {QStringLiteral("/e/clip.mp4")};
    // A short time-out, because this test never answers. The file then fails with 1, and the
    // request is let go so that the next file can be asked for.
    Make(100);
    manager->Init();
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }, 20));
    EXPECT_EQ(log, (Log{QStringLiteral("failed /e/clip.mp4 1")}));
    EXPECT_EQ(manager->CurrentPath(), QString());
}

TEST_F(Manager, AnIncompatibleFileFailsAtOnceAndLaterFilesStillConnect)
{
    files.files = {QStringLiteral("/e/a.mp4"), QStringLiteral("/e/b.mp4")};
    Make();
    manager->Init();
    // Unlike a failed connection, an incompatible file is not retried. The failure is heard within
    // this call, and the queue goes on to the next file.
    ASSERT_TRUE(Answer(QStringLiteral("/e/a.mp4"), TNX::creIncompatibleDevice));
    EXPECT_EQ(log, (Log{QStringLiteral("failed /e/a.mp4 2")}));
    ASSERT_TRUE(Open(QStringLiteral("/e/b.mp4")));
    EXPECT_EQ(log.back(), QStringLiteral("opened /e/b.mp4 1"));
}

TEST_F(Manager, AFileThatLeavesTheFolderIsClosedBeforeItsDatabaseGoes)
{
    files.files = {QStringLiteral("/e/a.mp4")};
    Make();
    manager->Init();
    ASSERT_TRUE(Open(QStringLiteral("/e/a.mp4")));
    files.files.clear();
    // The test plays the watcher: the list is emptied first, because the manager reads it again
    // when told of the change.
    files.observer->OnFileManagerChanged(kFileListChanged);
    // Observers hear "closed" while the database still exists, so they can let go of their
    // pointers before it is deleted.
    EXPECT_EQ(log, (Log{QStringLiteral("opened /e/a.mp4 1"), QStringLiteral("closed /e/a.mp4"),
                        QStringLiteral("deleted /e/a.mp4")}));
    EXPECT_EQ(proxy->disconnects, 1);
}

// Services for the global facade whose database managers log which database they are told to
// forget.
struct Managers : IFacadeServices {
    struct Mdb : IMediaDatabaseManager {
        Log& log;
        int kind;
        Mdb(Log& l, int k) : log(l), kind(k) {}
        void FireDatabasesChanged(ISDKMediaDatabase* db) override
        {
            // Reads the address from the database itself, so the call is only valid while that
            // database still exists; the test depends on that order.
            log.push_back(QStringLiteral("manager %1 forgets %2").arg(kind).arg(db->GetUrl()));
        }
        void StartUpdates() override {}
        void StopUpdates() override {}
    };
    Log& log;
    explicit Managers(Log& l) : log(l) {}
    IMediaDatabaseManager* CreateMediaDatabaseManager(int kind) override { return new Mdb(log, kind); }
    IFileManager* CreateFileManager() override { return nullptr; }
    ICommentator* CreateCommentator() override { return nullptr; }
};

TEST_F(Manager, ClosingTellsEveryMediaDatabaseManagerBeforeTheDatabaseGoes)
{
    Managers services(log);
    SetFacadeServices(&services);
    // Asked for once so that managers of both kinds exist before the file is closed.
    GetFacade()->GetMediaDatabaseManager(1);
    GetFacade()->GetMediaDatabaseManager(2);
    files.files = {QStringLiteral("/e/a.mp4")};
    Make();
    manager->Init();
    ASSERT_TRUE(Open(QStringLiteral("/e/a.mp4")));
    // Drops the "opened" entry so that the comparison below covers the closing alone.
    log.clear();
    manager->CloseMediaFile(QStringLiteral("/e/a.mp4"));
    EXPECT_EQ(log, (Log{QStringLiteral("closed /e/a.mp4"), QStringLiteral("manager 1 forgets /e/a.mp4"),
                        QStringLiteral("manager 2 forgets /e/a.mp4"), QStringLiteral("deleted /e/a.mp4")}));
    EXPECT_TRUE(manager->GetFileSets().empty());
}

TEST_F(Manager, CloseAllTellsNoObserver)
{
    files.files = {QStringLiteral("/e/a.mp4"), QStringLiteral("/e/b.mp4")};
    Make();
    manager->Init();
    ASSERT_TRUE(Open(QStringLiteral("/e/a.mp4")));
    // Connected but without any track, so never heard as opened. CloseAll still has to delete its
    // database and disconnect its device.
    ASSERT_TRUE(Answer(QStringLiteral("/e/b.mp4"), TNX::creInitialized));
    log.clear();
    manager->CloseAll();
    // No "closed" lines appear, in contrast to CloseMediaFile. Both files share one fake proxy,
    // hence its two disconnects.
    EXPECT_EQ(log, (Log{QStringLiteral("deleted /e/a.mp4"), QStringLiteral("deleted /e/b.mp4")}));
    EXPECT_EQ(proxy->disconnects, 2);
}

TEST_F(Manager, AnObserverMayDetachItselfWhileBeingTold)
{
    // Removes itself in the middle of a notification. The manager therefore has to go through its
    // observers in a way that survives a change to the list during a call.
    struct Leaver : IMediaFileEvents {
        IMediaFileManager* manager = nullptr;
        int heard = 0;
        void OnBlockFormatOpened(ISDKMediaDatabase*) override {}
        void OnMediaFileOpened(ISDKMediaDatabase*, int) override
        {
            ++heard;
            manager->DetachObserver(this);
        }
        void OnMediaFileClosed(const QString&) override {}
        void OnMediaFileFailed(const QString&, int) override {}
    } leaver;
    files.files = {QStringLiteral("/e/a.mp4")};
    Make();
    leaver.manager = manager.get();
    manager->AttachObserver(&leaver);
    manager->Init();
    ASSERT_TRUE(Open(QStringLiteral("/e/a.mp4")));
    dbs[QStringLiteral("/e/a.mp4")]->Report(2, 1.0, 2.0);
    // The second report reaches only the observer that stayed: the leaver remains at one call,
    // while the log has an entry for each of the two reports.
    EXPECT_EQ(leaver.heard, 1);
    EXPECT_EQ(log.size(), 2u);
}

// Fills this thread's queue of posted messages to its bound: the next post to it fails, until
// the thread retrieves some.
void FillQueue()
{
    while (PostThreadMessage(GetCurrentThreadId(), WM_APP + 17, 0, 0)) {}
    // Confirms that posting stopped because the queue is full and not for another reason. A fatal
    // assertion only leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
}

// Polls without retrieving messages, so a full queue stays full while the worker goes on.
// PumpUntil would empty it and let the post under test succeed. Gives up after 20 seconds.
bool WaitWithoutPumping(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Which message finds the queue full: the connect request, the notice that no result came, or the
// report that nothing was recorded.
enum class Lost { Request, TimeOut, NoRecordings };

struct LostPostCase {
    const char* name;
    Lost lost;
    const char* heard; // what the observer hears
};

// Manager already derives from Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class LostPosts : public Manager, public ::testing::WithParamInterface<LostPostCase> {};

// A message the user-interface thread could not be given (its queue was full) still ends with
// the file's failure reported, and the file is no longer pending: a later selection connects it.
TEST_P(LostPosts, TheFileFailsAndIsQueuedAgainLater)
{
    const QString clip = QStringLiteral("/e/clip.mp4");
    files.files = {clip};
    switch (GetParam().lost) {
    case Lost::Request:
        // The worker's connect request finds no room.
        Make();
        // Filled before Init, so that the worker's very first post is already refused.
        ASSERT_NO_FATAL_FAILURE(FillQueue());
        manager->Init();
        // Room is made only once the post was refused.
        ASSERT_TRUE(WaitWithoutPumping([&] { return manager->FailuresAwaitingReport() == 1; }));
        break;
    case Lost::TimeOut:
        // The request is handed over, no result comes, and its time-out finds no room. The
        // time-out must outlast filling the queue, however slow the machine.
        Make(2000);
        manager->Init();
        // Waited for without retrieving messages, which would make room.
        ASSERT_TRUE(WaitWithoutPumping([&] { return manager->CurrentPath() == clip; }));
        ASSERT_NO_FATAL_FAILURE(FillQueue());
        // The worker lets the request go once its time-out could not be posted.
        ASSERT_TRUE(WaitWithoutPumping([&] { return manager->CurrentPath().isEmpty(); }));
        break;
    case Lost::NoRecordings:
        // Connected, nothing recorded, and the failure's message finds no room.
        Make();
        manager->Init();
        ASSERT_TRUE(Answer(clip, TNX::creInitialized));
        ASSERT_NO_FATAL_FAILURE(FillQueue());
        // Called on this thread with its queue full, so the manager cannot post the failure to
        // itself and has to keep it for later.
        dbs[clip]->Finish();
        break;
    }
    // Pumping drains the filler messages and gives the manager its chance to report. The count
    // must be exactly 1, so a failure that is both kept and posted would show up here as a second
    // entry.
    ASSERT_TRUE(PumpUntil([&] { return std::count(log.begin(), log.end(), QLatin1String(GetParam().heard)) == 1; }))
        << log.size();
    EXPECT_EQ(log.back(), QLatin1String(GetParam().heard));
    EXPECT_EQ(manager->CurrentPath(), QString());
    EXPECT_TRUE(manager->GetFileSets().empty());

    // Selected again, the file is asked for again and opens.
    files.files.clear();
    // An empty selection makes the manager forget the failed file; the next Init then treats it as
    // new and connects it again.
    manager->Init();
    files.files = {clip};
    manager->Init();
    log.clear();
    // In the case without recordings this map still points to a deleted database. Once it is
    // cleared, Open finds an entry only if the factory was called again.
    dbs.clear();
    ASSERT_TRUE(Open(clip));
    EXPECT_EQ(log, (Log{QStringLiteral("opened /e/clip.mp4 1")}));
}

// Each case expects its own result: 5 for a request that could not be delivered, 1 for a time-out
// and -1 for a file without recordings. The name becomes the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Posts, LostPosts,
                         ::testing::Values(LostPostCase{"ConnectRequest", Lost::Request, "failed /e/clip.mp4 5"},
                                           LostPostCase{"TimeOut", Lost::TimeOut, "failed /e/clip.mp4 1"},
                                           LostPostCase{"NoRecordings", Lost::NoRecordings, "failed /e/clip.mp4 -1"}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
