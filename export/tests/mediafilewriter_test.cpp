// A job's media-file writer over fake track writers and real files: which writer a camera gets,
// the file names and lock files, the statuses in order with exactly one final, the question
// after a cancelled export and what Yes removes.
#include <gtest/gtest.h>

#include <filesystem>

#include "export/exportlock.h"
#include "export/jobwriter.h"
#include "export/mediafilewriter.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"

#include "boxes.h"
#include "core/time64.h"
#include "platform/com/ptr.h"
#include "recorderfakes.h"

namespace fs = std::filesystem;
using namespace rectest;
using vt::testing::Q;
using namespace Qt::StringLiterals;

namespace {

// Each test gets a fresh folder, environment and log. TearDown runs before the members are
// destroyed, so the jobs are released while the environment and the log they may still use are
// there.
class Job : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        root = vt::testing::FreshFolder();
        env.kinds[u"nvr"_s] = 5; // written by the client-side writer, started at once
    }
    void TearDown() override
    {
        // The log is detached first, so that nothing a job reports while it is let go reaches it.
        // A test that releases a job itself must take it out of this list, or it would be released
        // twice here.
        for (IJobWriter* w : jobs) {
            w->DetachObserver(&log);
            w->Release();
        }
    }
    // Prepares an export but does not start it, so a test can still set things up before Start.
    // The reference belongs to the jobs list, and the returned pointer is for use only.
    IJobWriter* Export(const std::vector<CameraPair>& cameras, int format = EXPORT_FORMAT_NATIVE,
                       const QString& name = u"Site1"_s)
    {
        IJobWriter* w = CreateMediaFileWriter();
        w->SetExportCameras(cameras);
        w->SetPath(Q(root) + u'/' + name);
        // Times count in days, so the range is one hour long.
        w->SetTimes(46000.0, 46000.0 + 1.0 / 24);
        w->SetFormat(format);
        w->AttachObserver(&log);
        jobs.push_back(w);
        return w;
    }
    QString File(const QString& name) const { return Q(root / name.toStdString()); }
    bool Exists(const QString& name) const { return fs::exists(root / name.toStdString()); }

    FakeEnvironment env;
    JobLog log;
    fs::path root;
    std::vector<IJobWriter*> jobs;
};

TEST_F(Job, EachCameraGetsTheWriterItsSourceAndFormatNeed)
{
    // An empty kind leaves the device unknown to the environment; an empty writer means that no
    // writer may be made for the camera.
    struct Row {
        LONG type;
        int format;
        std::optional<int> kind;
        std::optional<TrackWriterKind> writer;
    };
    // For video in format 0 the kind decides: 3 gives TavikD, 2 and 11 give TavikB, 5 gives the
    // client writer. A track gets TavikD with kind 7 but the client writer with kind 3, and the
    // rows with another format all go to the client. Without a kind nothing is made, except for a
    // device, which needs none.
    const Row rows[] = {
        {CameraId::typeVideo, 0, 3, TrackWriterKind::TavikD},
        {CameraId::typeVideo, 0, 2, TrackWriterKind::TavikB},
        {CameraId::typeVideo, 0, 11, TrackWriterKind::TavikB},
        {CameraId::typeVideo, 1, 3, TrackWriterKind::Client},
        {CameraId::typeVideo, 0, 5, TrackWriterKind::Client},
        {CameraId::typeVideo, 0, std::nullopt, std::nullopt},
        {CameraId::typeSource, 0, 3, TrackWriterKind::TavikD},
        {CameraId::typeTrack, 0, 7, TrackWriterKind::TavikD},
        {CameraId::typeTrack, 0, 3, TrackWriterKind::Client},
        {CameraId::typeTrack, 2, 7, TrackWriterKind::Client},
        {CameraId::typeTrack, 0, std::nullopt, std::nullopt},
        {CameraId::typeDevice, 0, std::nullopt, TrackWriterKind::Client},
    };
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(i);
        // A new device and export name for every row, so that neither the kind nor the files of an
        // earlier row have a say in this one.
        const QString device = u"dev"_s + QString::number(i++);
        if (row.kind)
            env.kinds[device] = *row.kind;
        env.made.clear();
        IJobWriter* w = Export({Pair(CameraId(device, 1, row.type, 0))}, row.format, device);
        w->Start();
        if (row.writer) {
            ASSERT_EQ(env.made.size(), 1u);
            EXPECT_EQ(env.made[0], *row.writer);
        } else {
            EXPECT_TRUE(env.made.empty());
        }
        // Ends the job without the question about its files, which nobody would answer here.
        w->StopAtExit();
    }
}

TEST_F(Job, FilesAreNamedByCameraWithTheLiteralMarkAndNeverTakeAnExistingExportsName)
{
    // One name is taken by a data file and the next by a lock alone; either is enough to move the
    // camera on to "_(1)". The third is free and stays as it is.
    vt::testing::WriteAll(root / "Site1_%T1.qzt", "earlier export");
    vt::testing::WriteAll(root / "Site1_%T2.lck", "");
    IJobWriter* w = Export({Pair(Live(u"nvr"_s, 1)), Pair(Live(u"nvr"_s, 2)), Pair(Live(u"nvr"_s, 3))});
    w->Start();
    ASSERT_EQ(env.writers.size(), 3u);
    EXPECT_EQ(env.writers[0]->startedWith, File(u"Site1_%T1_(1)"_s));
    EXPECT_EQ(env.writers[1]->startedWith, File(u"Site1_%T2_(1)"_s));
    EXPECT_EQ(env.writers[2]->startedWith, File(u"Site1_%T3"_s));
    // The flag decides whether the extension is part of the answer; the bare form is what the
    // track writer was started with.
    EXPECT_EQ(w->GetTrackFileName(Live(u"nvr"_s, 3), true), File(u"Site1_%T3.qzt"_s));
    EXPECT_EQ(w->GetTrackFileName(Live(u"nvr"_s, 3), false), File(u"Site1_%T3"_s));
}

TEST_F(Job, ASecondJobForTheSameTargetNeverWritesTheFilesOfAFirstThatHasNotWrittenThemYet)
{
    // The first job leaves no data file behind, so a check that looked for data files alone would
    // hand the same name to the second job.
    env.prepare = [](FakeTrackWriter& t) { t.writesFiles = false; };
    IJobWriter* first = Export({Pair(Live(u"nvr"_s))});
    first->Start();
    IJobWriter* second = Export({Pair(Live(u"nvr"_s))});
    second->Start();
    ASSERT_EQ(env.writers.size(), 2u);
    EXPECT_EQ(env.writers[0]->startedWith, File(u"Site1_%T1"_s));
    EXPECT_EQ(env.writers[1]->startedWith, File(u"Site1_%T1_(1)"_s));
}

TEST_F(Job, ADottedNameKeepsItsDotsAndTheLockFileIsTheOneTheWatcherLooksFor)
{
    // Taking everything after the dot for an extension would turn "site.b_%T1" into "site.lck", a
    // lock that no one looks for.
    IJobWriter* w = Export({Pair(Live(u"nvr"_s))}, EXPORT_FORMAT_NATIVE, u"site.b"_s);
    w->Start();
    ASSERT_EQ(env.writers.size(), 1u);
    EXPECT_EQ(env.writers[0]->startedWith, File(u"site.b_%T1"_s));
    EXPECT_TRUE(Exists(u"site.b_%T1.lck"_s));
    // Reason 6 is a good end: the lock goes and the data file stays.
    env.writers[0]->Stopped(6);
    EXPECT_FALSE(Exists(u"site.b_%T1.lck"_s));
    EXPECT_TRUE(Exists(u"site.b_%T1.qzt"_s));
}

TEST_F(Job, EveryFormatIsWrittenUnderItsLockFileUntilItsCameraCompleted)
{
    for (const int format : {EXPORT_FORMAT_NATIVE, EXPORT_FORMAT_ASF, EXPORT_FORMAT_MP4}) {
        SCOPED_TRACE(format);
        const QString name = u"F"_s + QString::number(format);
        IJobWriter* w = Export({Pair(Live(u"nvr"_s))}, format, name);
        w->Start();
        // The fakes pile up over the rounds, so the current one is the last and not the first.
        FakeTrackWriter* t = env.writers.back();
        EXPECT_TRUE(Exists(name + u"_%T1.lck"_s)) << "while it writes";
        t->Stopped(6);
        EXPECT_FALSE(Exists(name + u"_%T1.lck"_s)) << "once it completed";
    }
}

// The lock is held for as long as the job writes the camera, so that a killed job's lock is told
// from a live one's; the job that lets go of the camera (it ended, the job was released) takes it
// away first.
TEST_F(Job, ALockIsHeldByItsJobUntilTheJobLetsGoOfTheCamera)
{
    // Both ways of letting go are run: the camera's own good end, and the release of the job while
    // the camera still writes.
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "released while it writes" : "completed");
        const QString name = released ? u"R"_s : u"C"_s;
        IJobWriter* w = Export({Pair(Live(u"nvr"_s))}, EXPORT_FORMAT_MP4, name);
        w->Start();
        FakeTrackWriter* t = env.writers.back();
        const fs::path lock = root / (name + u"_%T1.lck"_s).toStdString();
        ASSERT_TRUE(fs::exists(lock));
        // rfind with position 0 can match at the very start only, so this asks whether the file
        // begins with the heading.
        EXPECT_EQ(vt::testing::ReadAll(lock).rfind(exportlock::kHeading, 0), 0u) << "it names its writer";
        EXPECT_FALSE(exportlock::IsAbandoned(Q(lock)));
        if (released) {
            // Out of the list first, as TearDown would otherwise release the job a second time.
            // After the release below neither the job nor its fake is touched again.
            jobs.pop_back();
            w->DetachObserver(&log);
            w->Release(); // the last reference
        } else {
            t->Stopped(6);
        }
        EXPECT_FALSE(fs::exists(lock));
    }
}

TEST_F(Job, ANameThatAnythingHasIsNotTakenAndNoLinkIsFollowed)
{
    // The link targets live in a folder of their own, so a file that turned up there could only
    // have been written through a link.
    const fs::path outside = vt::testing::FreshFolder();
    // Links that point at nothing, under the bare name, the lock's and a file's; a folder.
    fs::create_symlink(outside / "a", root / "Site1_%T1");
    // fs::exists follows a link and says no when its target is missing, so a name held by such a
    // link looks free to it although it is taken.
    fs::create_symlink(outside / "b", root / "Site1_%T2.lck");
    fs::create_symlink(outside / "c", root / "Site1_%T3.ind");
    fs::create_directories(root / "Site1_%T4.qzt");
    IJobWriter* w =
        Export({Pair(Live(u"nvr"_s, 1)), Pair(Live(u"nvr"_s, 2)), Pair(Live(u"nvr"_s, 3)), Pair(Live(u"nvr"_s, 4))});
    w->Start();
    ASSERT_EQ(env.writers.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const QString name = u"Site1_%T"_s + QString::number(i + 1) + u"_(1)"_s;
        EXPECT_EQ(env.writers[static_cast<size_t>(i)]->startedWith, File(name));
        EXPECT_TRUE(Exists(name + u".lck"_s));
    }
    for (const char* target : {"a", "b", "c"})
        EXPECT_FALSE(fs::exists(outside / target)) << target;
    // Walks over a copy, so a change to the environment's list during a stop report cannot upset
    // the loop.
    for (FakeTrackWriter* t : std::vector<FakeTrackWriter*>(env.writers))
        t->Stopped(6);
    // is_symlink looks at the link itself, whereas the check after it follows the link to its
    // target. Together they show that the link was neither removed nor written through.
    EXPECT_TRUE(fs::is_symlink(root / "Site1_%T2.lck")) << "a lock the job did not make stays";
    EXPECT_FALSE(fs::exists(outside / "b"));
}

TEST_F(Job, TwoCamerasEndingWellReportOneCompletedStatus)
{
    IJobWriter* w = Export({Pair(Live(u"nvr"_s, 1)), Pair(Live(u"nvr"_s, 2))});
    w->Start();
    ASSERT_EQ(env.writers.size(), 2u);
    EXPECT_TRUE(Exists(u"Site1_%T1.lck"_s));
    env.writers[0]->Stopped(6);
    // Status 1 is the running job. The first camera's good end adds nothing, since the job's 3 has
    // to wait for the last camera.
    EXPECT_EQ(log.statuses, std::vector<int>{1}) << "the second camera still writes";
    env.writers[1]->Stopped(6);
    EXPECT_EQ(log.statuses, (std::vector<int>{1, 3}));
    EXPECT_EQ(log.progress.back(), 100);
    EXPECT_FALSE(Exists(u"Site1_%T1.lck"_s));
    EXPECT_FALSE(Exists(u"Site1_%T2.lck"_s));
}

TEST_F(Job, OneFailingCameraEndsTheJobOnceAndTheOtherClosesItsFileBeforeItsLockGoes)
{
    IJobWriter* w = Export({Pair(Live(u"nvr"_s, 1)), Pair(Live(u"nvr"_s, 2))});
    w->Start();
    ASSERT_EQ(env.writers.size(), 2u);
    FakeTrackWriter* other = env.writers[1];
    // Reason 1 ends the whole job with status 5 at once, while the second camera has still to
    // report its own stop.
    env.writers[0]->Stopped(1);
    EXPECT_EQ(log.statuses, (std::vector<int>{1, 5}));
    EXPECT_EQ(other->stops, 1) << "the other camera is asked to close its file";
    EXPECT_TRUE(Exists(u"Site1_%T2.lck"_s)) << "it has not stopped yet";
    EXPECT_FALSE(Exists(u"Site1_%T1.lck"_s));
    // This late report frees the second lock but must not add another status, as the job already
    // has its final one.
    other->Stopped(0);
    EXPECT_FALSE(Exists(u"Site1_%T2.lck"_s));
    EXPECT_EQ(log.Finals(), 1);
}

TEST_F(Job, StopReasonsGiveTheStatusTheyStandFor)
{
    // Free space is optional because it may be unknown, which is a different case from a disk with
    // 0 bytes left.
    struct Row {
        int reason;
        int jobStatus;
        std::optional<std::int64_t> freeBytes;
        int status;
    };
    // With reason 0 the job's own status decides: 1 gives 2, 8 gives 3 and 7 stays 7. For reasons
    // 3 and 7 the free space decides, with the limit at 1048576 bytes: one byte less is status 7,
    // the limit itself or an unknown amount is 6.
    const Row rows[] = {
        {0, 1, {}, 2},      {0, 8, {}, 3},      {0, 7, {}, 7}, {1, 1, {}, 5}, {2, 1, {}, 5},
        {4, 1, {}, 3},      {6, 1, {}, 3},      {5, 1, {}, 4}, {9, 1, {}, 4}, {3, 1, std::nullopt, 6},
        {7, 1, 1048575, 7}, {7, 1, 1048576, 6}, {3, 1, 0, 7},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CTNXMediaFileWriter::StatusOfReason(r.reason, r.jobStatus, r.freeBytes), r.status)
            << "reason " << r.reason << " job status " << r.jobStatus;
}

TEST_F(Job, AWritingErrorCountsTheCamerasLastSizeAgainstTheFreeSpace)
{
    // The camera's two files hold 8192 bytes, which are taken off the free space before it is
    // compared. The first row leaves exactly 1048576 and gives 6, the second leaves 1048575 and
    // gives 7.
    for (const auto& [free, status] : {std::pair<std::int64_t, int>{1048576 + 8192, 6}, {1048575 + 8192, 7}}) {
        SCOPED_TRACE(status);
        // A new log for each round, so that back() cannot be an entry of the round before.
        log = JobLog();
        env.freeBytes = free;
        IJobWriter* w = Export({Pair(Live(u"nvr"_s))}, EXPORT_FORMAT_NATIVE, u"Site"_s + QString::number(status));
        w->Start();
        FakeTrackWriter* t = env.writers.back();
        t->Percent(40); // the job looks at the camera's files: 4096 bytes each
        EXPECT_EQ(log.kilobytes.back(), 8);
        t->Stopped(7);
        EXPECT_EQ(log.statuses.back(), status);
    }
}

// A writer that ran out of room is a full disk, however much its failed chunk left free.
TEST_F(Job, AWritingErrorForLackOfSpaceIsAFullDiskWhateverIsLeft)
{
    // Three mebibytes stay above the limit even with the camera's files taken off, so by free
    // space alone both rounds would end in 6. The 7 can come only from the writer's own word.
    env.freeBytes = std::int64_t(3) << 20;
    for (const auto& [lackOfSpace, status] : {std::pair<bool, int>{true, 7}, {false, 6}}) {
        SCOPED_TRACE(lackOfSpace ? "no room" : "another error");
        log = JobLog();
        IJobWriter* w = Export({Pair(Live(u"nvr"_s))}, EXPORT_FORMAT_NATIVE, u"Full"_s + QString::number(status));
        w->Start();
        FakeTrackWriter* t = env.writers.back();
        // Set after Start, as the fake does not exist earlier; it has to be there before the stop
        // is reported.
        t->lackOfSpace = lackOfSpace;
        t->Stopped(7);
        EXPECT_EQ(log.statuses.back(), status);
    }
}

// The player copy beside a native export is let go when the export failed or its files were
// removed on the user's word; a completed, a kept or another format's export keeps it.
TEST_F(Job, AFailedOrRemovedNativeExportLetsGoOfThePlayerCopyBesideIt)
{
    struct Row {
        const char* label;
        int format;
        int reason; // the camera's stop; -1: the user stops the job
        bool yes; // the answer to the removal question
        bool released;
    };
    const Row rows[] = {
        {"full disk", EXPORT_FORMAT_NATIVE, 7, false, true},
        {"connection lost", EXPORT_FORMAT_NATIVE, 1, false, true},
        {"completed", EXPORT_FORMAT_NATIVE, 6, false, false},
        {"cancelled, files removed", EXPORT_FORMAT_NATIVE, -1, true, true},
        {"cancelled, files kept", EXPORT_FORMAT_NATIVE, -1, false, false},
        {"MP4 that failed", EXPORT_FORMAT_MP4, 7, false, false},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        env.playerCopiesReleased.clear();
        IJobWriter* w = Export({Pair(Live(u"nvr"_s))}, r.format, u"Copy"_s + QString::number(++n));
        w->Start();
        // A camera that ends by itself brings up no question in these rows, so the answer in the
        // row counts just for the two cancelled ones.
        if (r.reason >= 0)
            env.writers.back()->Stopped(r.reason);
        else
            rectest::AnswerBoxes(r.yes, [&] { w->Stop(2); });
        // The copy is let go at the job's end, so the list says something only once the status is
        // final.
        ASSERT_TRUE(IsFinalWriterStatus(w->GetStatus()));
        EXPECT_EQ(env.playerCopiesReleased, r.released ? QStringList{Q(root)} : QStringList{});
    }
}

TEST_F(Job, ProgressIsTheAveragePercentAndSizesBeyondFourGibibytesAreKept)
{
    IJobWriter* w = Export({Pair(Live(u"nvr"_s, 1)), Pair(Live(u"nvr"_s, 2))});
    w->Start();
    ASSERT_EQ(env.writers.size(), 2u);
    // The size is past what 32 bits can hold in bytes: cut to 32 bits, five gibibytes would read
    // as one. In kilobytes it is 5 << 20.
    fs::resize_file(root / "Site1_%T2.qzt", std::uintmax_t(5) << 30); // sparse
    env.writers[0]->Percent(50);
    env.writers[1]->Percent(10);
    EXPECT_EQ(log.progress.back(), 30);
    EXPECT_EQ(log.kilobytes.back(), 12 + (std::int64_t(5) << 20)); // three 4096-byte files and the big one
    CComPtr<TNX::ITime64> time;
    ASSERT_EQ(TNX::Core::NewTime64(46000.25, &time.p), S_OK);
    // 150 of 200 is 75 percent, and the average of 42.5 is cut to 42, not rounded up.
    env.writers[0]->Progress(200, 150, time);
    EXPECT_EQ(log.progress.back(), 42); // (75 + 10) / 2
    // An exact comparison works because 46000.25 has an exact binary form. The time the writer
    // reported is given back as it is, not worked out from the percentage.
    EXPECT_EQ(DATE(w->GetTrackTime(Live(u"nvr"_s, 1))), 46000.25);
}

// A recorder-side writer reports only its percentage: the camera's recording time is that share
// of the exported range, and the range's end once the camera is through, whatever the clock says.
TEST_F(Job, ARecorderSideExportStandsAtItsShareOfTheRangeAndEndsAtTheRangesEnd)
{
    IJobWriter* w = Export({Pair(Live(u"nvr"_s))});
    w->Start();
    FakeTrackWriter* t = env.writers.back();
    // The same hour that Export sets. Half of it is 1/48 of a day, and the tolerance of 1e-9 days
    // is less than a tenth of a millisecond.
    const DATE start = 46000.0, end = 46000.0 + 1.0 / 24;
    t->Percent(50);
    EXPECT_NEAR(DATE(w->GetTrackTime(Live(u"nvr"_s))), start + (end - start) / 2, 1e-9);
    t->Percent(100);
    t->Stopped(6);
    ASSERT_EQ(log.statuses.back(), 3);
    EXPECT_NEAR(DATE(w->GetTrackTime(Live(u"nvr"_s))), end, 1e-9) << "the range's end, not the time of the export";
}

TEST_F(Job, AFormatTheWriterRefusesEndsTheJobWithOneFinalStatus)
{
    env.prepare = [](FakeTrackWriter& t) { t.acceptFormat = false; };
    IJobWriter* w = Export({Pair(Live(u"nvr"_s))}, EXPORT_FORMAT_MP4);
    w->Start();
    // No 1 comes before the 6: the refusal is met before the job counts as running, and the writer
    // is not started at all.
    EXPECT_EQ(log.statuses, std::vector<int>{6});
    EXPECT_EQ(env.writers[0]->starts, 0);
}

TEST_F(Job, AStartThatFailsEndsTheJobAsAWritingError)
{
    env.prepare = [](FakeTrackWriter& t) { t.startResult = false; };
    // So little space makes the failed start a full disk, 7; with a mebibyte or more left after
    // the camera's files it would be 6.
    env.freeBytes = 1000;
    IJobWriter* w = Export({Pair(Live(u"nvr"_s))});
    w->Start();
    // Unlike a refused format, a failed start comes after the job has reported that it runs, so
    // the 1 is there.
    EXPECT_EQ(log.statuses, (std::vector<int>{1, 7}));
    EXPECT_FALSE(Exists(u"Site1_%T1.lck"_s));
}

TEST_F(Job, AJobWithNoCameraThatCanBeWrittenStillEnds)
{
    // The environment knows no kind for this device, so no writer is made and no stop report can
    // ever arrive. The job has to end by itself, or whoever waits for a final status would wait
    // for good.
    IJobWriter* w = Export({Pair(Live(u"unknown"_s))});
    w->Start();
    EXPECT_EQ(log.Finals(), 1);
    EXPECT_EQ(w->GetStatus(), 6);
}

TEST_F(Job, ACancelledExportAsksOnceAndNoKeepsWhatWasWritten)
{
    // With this set the test need not report the stops by hand: both cameras are through by the
    // time Stop returns.
    env.prepare = [](FakeTrackWriter& t) { t.stopReplies = true; };
    IJobWriter* w = Export({Pair(Live(u"nvr"_s, 1)), Pair(Live(u"nvr"_s, 2))});
    w->Start();
    // AnswerBoxes gives back the texts of the boxes it answered, so one entry for two cameras
    // shows that the question is put once for the job.
    const QStringList boxes = AnswerBoxes(false, [&] { w->Stop(2); });
    EXPECT_EQ(boxes, QStringList{u"Do you want to remove the files of this incomplete export?"_s});
    EXPECT_EQ(log.statuses, (std::vector<int>{1, 2}));
    EXPECT_TRUE(Exists(u"Site1_%T1.qzt"_s));
    EXPECT_TRUE(Exists(u"Site1_%T2.ind"_s));
    EXPECT_FALSE(Exists(u"Site1_%T1.lck"_s));
}

TEST_F(Job, YesRemovesEveryFileOfEveryCameraOfTheJobAndNothingElse)
{
    env.kinds[u"file"_s] = 7;
    // This file shares the export's name and mark but belongs to no camera of the job. A removal
    // by pattern, such as everything beginning with "Site1_%T", would take it too.
    vt::testing::WriteAll(root / "Site1_%T9.qzt", "another job's");
    vt::testing::WriteAll(root / "mine.mp4", "the user's");
    IJobWriter* w = Export({Pair(Live(u"nvr"_s, 1)), Pair(Track(u"nvr"_s, 2))});
    w->Start();
    ASSERT_EQ(env.writers.size(), 2u);
    // The removal has to follow the writer's own list of extensions: the .asf and .asx files would
    // survive one that knew just the native pair.
    env.writers[1]->extensions = {u".asf"_s, u".asx"_s}; // what this writer says it wrote
    vt::testing::WriteAll(root / "Site1_%T2.asf", "x");
    vt::testing::WriteAll(root / "Site1_%T2.asx", "x");
    const QStringList boxes = AnswerBoxes(true, [&] { w->Stop(2); });
    EXPECT_EQ(boxes.size(), 1);
    for (const char* gone :
         {"Site1_%T1.qzt", "Site1_%T1.ind", "Site1_%T1.lck", "Site1_%T2.asf", "Site1_%T2.asx", "Site1_%T2.lck"})
        EXPECT_FALSE(fs::exists(root / gone)) << gone;
    EXPECT_TRUE(fs::exists(root / "Site1_%T9.qzt"));
    EXPECT_TRUE(fs::exists(root / "mine.mp4"));
    EXPECT_TRUE(env.released.contains(File(u"Site1_%T1.qzt"_s)));
}

TEST_F(Job, AFileTheWriterClosesAfterYesIsRemovedWhenItReportsItsStop)
{
    IJobWriter* w = Export({Pair(Live(u"nvr"_s, 1)), Pair(Live(u"nvr"_s, 2))});
    w->Start();
    ASSERT_EQ(env.writers.size(), 2u);
    // These fakes do not answer the stop request, so both writers still count as open when the
    // files are removed for the first time.
    EXPECT_EQ(AnswerBoxes(true, [&] { w->Stop(2); }).size(), 1);
    EXPECT_FALSE(Exists(u"Site1_%T1.ind"_s));
    // The writer's last list comes after the removal, then its stop report.
    vt::testing::WriteAll(root / "Site1_%T1.ind", "late");
    // The Yes is remembered past the final status: the stop report triggers a second removal,
    // which catches the file written in between.
    env.writers[0]->Stopped(0);
    EXPECT_FALSE(Exists(u"Site1_%T1.ind"_s));
    // One that never reports: its files go when the job lets go of it.
    vt::testing::WriteAll(root / "Site1_%T2.ind", "late");
    w->DetachObserver(&log);
    w->Release();
    // The job was released by hand, so the list is emptied to keep TearDown from releasing it
    // again.
    jobs.clear();
    EXPECT_FALSE(Exists(u"Site1_%T2.ind"_s));
}

TEST_F(Job, AStopAtExitAsksNothingAndKeepsTheFiles)
{
    IJobWriter* w = Export({Pair(Live(u"nvr"_s))});
    w->Start();
    // The answer would be Yes, so a question asked by mistake would also cost the files. Draining
    // inside the call catches a box that is put off until the next events.
    const QStringList boxes = AnswerBoxes(true, [&] {
        w->StopAtExit();
        guitest::Drain();
    });
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(log.statuses, (std::vector<int>{1, 2}));
    EXPECT_TRUE(Exists(u"Site1_%T1.qzt"_s));
    EXPECT_FALSE(Exists(u"Site1_%T1.lck"_s));
    // A second stop, this time as the user's, finds the job already ended and adds no status.
    w->Stop(2);
    EXPECT_EQ(log.Finals(), 1) << "a job ends once";
}

TEST_F(Job, AManualRecordingStoppedAtItsTimeLimitIsCompleteAtSixHundredSeconds)
{
    // Built by hand and not by Export, because a recording has a camera and a clock but no list of
    // cameras and no time range.
    IJobWriter* w = CreateMediaFileWriter();
    jobs.push_back(w);
    w->SetRecordingCamera(Live(u"nvr"_s), CameraId());
    w->SetPath(File(u"rec"_s));
    w->StartClock();
    w->AttachObserver(&log);
    w->Start();
    ASSERT_EQ(env.writers.size(), 1u);
    EXPECT_EQ(env.writers[0]->mode, kWriterModeManualRecording);
    EXPECT_FALSE(env.writers[0]->start) << "live streams get no range";
    // Stop value 8 is the time limit, which turns the job's end into a completed 3 where a user's
    // stop would give 2. No question about the files is expected, so the call is made without
    // AnswerBoxes.
    w->Stop(8);
    EXPECT_EQ(log.statuses, (std::vector<int>{1, 3}));
    // A recording's progress counts seconds and not percent, so it may go past 100.
    EXPECT_EQ(log.progress.back(), 600);
}

// A live camera's stream needs no media database of its device (an encoder the user may not
// replay from has none): its manual recording is written and started at once. Other sources
// without one still cannot be reached.
TEST_F(Job, AManualRecordingOfALiveCameraWithoutMediaDatabaseIsWrittenByTheClientWriter)
{
    struct Row {
        LONG type;
        bool written;
    };
    // The device has no kind in the environment in any of the three rows, so the camera's type
    // alone makes the difference.
    const Row rows[] = {{CameraId::typeVideo, true}, {CameraId::typeSource, false}, {CameraId::typeTrack, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const std::size_t before = env.writers.size();
        env.made.clear();
        // This log lives for one round, while the job stays in the list until TearDown. Both ways
        // out of the round therefore detach it, or the job would be left with a pointer to a log
        // that is gone.
        JobLog job;
        IJobWriter* w = CreateMediaFileWriter();
        jobs.push_back(w);
        w->SetRecordingCamera(CameraId(u"encoder"_s, 1, row.type, 0), CameraId());
        w->SetPath(File(u"rec"_s + QString::number(row.type)));
        w->StartClock();
        w->AttachObserver(&job);
        w->Start();
        if (!row.written) {
            EXPECT_TRUE(env.made.empty());
            w->DetachObserver(&job);
            continue;
        }
        ASSERT_EQ(env.made, std::vector<TrackWriterKind>{TrackWriterKind::Client});
        // The environment keeps the writers of earlier rounds, so the count is compared with the
        // one taken at the start of this round.
        ASSERT_EQ(env.writers.size(), before + 1);
        EXPECT_FALSE(env.writers.back()->startedWith.isEmpty()) << "started, not left waiting";
        EXPECT_EQ(job.statuses, std::vector<int>{1});
        w->Stop(2);
        EXPECT_EQ(job.statuses.back(), 2);
        w->DetachObserver(&job);
    }
}

} // namespace
