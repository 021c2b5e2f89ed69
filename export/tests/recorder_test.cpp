// The recorder with fake track writers: jobs handed out and released once they ended, targets on
// removable media, program exit, and manual recording's names, quota, oldest recordings, limit
// of two and ten minutes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "export/manualrecording.h"
#include "export/recorder.h"
#include "model/system.h"
#include "model/systemapplication.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "testsupport/pump.h"

#include "boxes.h"
#include "recorderfakes.h"

namespace fs = std::filesystem;
using namespace rectest;
using namespace Qt::StringLiterals;
using vt::testing::PumpFor;
using vt::testing::PumpUntil;
using vt::testing::Q;

namespace {

// Records what the recorder announces. Starting a manual recording clears the added writers, so a
// list that still holds the writer afterwards proves that OnWriterAdded came second.
struct Watcher : IRecorderEvents {
    std::vector<bool> allowed;
    std::vector<ISDKMediaFileWriter*> added;
    std::vector<ISDKMediaFileWriter*> manual;
    std::vector<int> stopReasons;
    void OnRecordingAllowedChanged(bool a) override { allowed.push_back(a); }
    void OnManualRecordingStarted(const CameraId&, const CameraId&, ISDKMediaFileWriter* w) override
    {
        manual.push_back(w);
        added.clear(); // added must follow
    }
    void OnWriterAdded(ISDKMediaFileWriter* w) override { added.push_back(w); }
    void OnStopRequested(ISDKMediaFileWriter*, int reason) override { stopReasons.push_back(reason); }
};

// Widened before the shift, so that sums and multiples of it are reckoned in 64 bits.
constexpr std::int64_t kGiB = std::int64_t(1) << 30;

// Runs a real recorder against the fake environment, which puts itself in place of the program's
// when it is constructed and takes itself out when destroyed. As the first member, env exists
// before the recorder and outlives it.
class Recorder : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        root = vt::testing::FreshFolder();
        fs::create_directories(root / "rec");
        env.folder = Q(root / "rec");
        env.kinds[u"nvr"_s] = 5;
        env.quota = 1;
        env.inputName = u"Entrance"_s;
        recorder = std::make_unique<CRecorder>();
        recorder->AttachObserver(&watcher);
    }
    // The test's own references go first, then the recorder, while the environment and the watcher
    // it reports to still exist. Resetting is harmless where a test has already destroyed the
    // recorder.
    void TearDown() override
    {
        for (ISDKMediaFileWriter* w : held)
            w->Release();
        recorder.reset();
    }
    // Adds an export job without starting it. The returned reference is kept in held and released
    // in TearDown, so callers must not release it. Null comes back if the job was refused.
    ISDKMediaFileWriter* Export(const std::vector<CameraPair>& cameras, const QString& name = u"Site1"_s)
    {
        // DATE counts days, so the span of 0.1 is 2 hours 24 minutes.
        const DATE start = 46000, end = 46000.1;
        ISDKMediaFileWriter* w = nullptr;
        EXPECT_TRUE(recorder->AddExportJob(cameras, &start, &end, Q(root) + u'/' + name, EXPORT_FORMAT_NATIVE, &w));
        if (w)
            held.push_back(w);
        return w;
    }
    // Starts a manual recording, or returns null when the recorder refuses one. The log is
    // attached before Start so that it sees the first status; all recordings of a test share that
    // one log.
    ISDKMediaFileWriter* Record(ULONG number = 1)
    {
        ISDKMediaFileWriter* w = nullptr;
        if (!recorder->StartManualRecording(Live(u"nvr"_s, number), CameraId(), &w))
            return nullptr;
        held.push_back(w);
        w->AttachObserver(&log);
        w->Start();
        return w;
    }
    // A finished recording of the size (sparse), created now.
    fs::path Recording(const std::string& name, std::int64_t bytes)
    {
        const fs::path p = root / "rec" / name;
        vt::testing::WriteAll(p, "");
        // Sets the length without writing data, so a test can fill a quota of a gigabyte at once.
        // It works because room is reckoned from file lengths.
        fs::resize_file(p, static_cast<std::uintmax_t>(bytes));
        std::this_thread::sleep_for(std::chrono::milliseconds(15)); // creation times in order
        return p;
    }

    FakeEnvironment env;
    Watcher watcher;
    JobLog log;
    fs::path root;
    std::unique_ptr<CRecorder> recorder;
    std::vector<ISDKMediaFileWriter*> held;
};

TEST_F(Recorder, AnEndedJobIsReleasedAfterItsReportAndRecordingRoomIsCheckedAgain)
{
    ISDKMediaFileWriter* w = Export({Pair(Live(u"nvr"_s))});
    ASSERT_TRUE(w);
    EXPECT_EQ(watcher.added, std::vector<ISDKMediaFileWriter*>{w});
    w->Start();
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->JobCount(), 1u) << "statuses 0 and 1 keep the job";
    // Remembered so that the announcement made after the release can be told from those made
    // before it.
    const std::size_t checks = watcher.allowed.size();
    env.writers[0]->Stopped(6);
    // The release waits for the message loop, so that the job still exists while its writer is
    // reporting. Only the pumping below lets it happen.
    EXPECT_EQ(recorder->JobCount(), 1u) << "released only after the report";
    EXPECT_TRUE(PumpUntil([&] { return recorder->JobCount() == 0; }));
    EXPECT_GT(watcher.allowed.size(), checks);
}

TEST_F(Recorder, ATargetOnARemovableMediumWritesOneCameraAtATime)
{
    env.removable = true;
    ISDKMediaFileWriter* w = Export({Pair(Live(u"nvr"_s, 1)), Pair(Live(u"nvr"_s, 2))});
    w->Start();
    // Two cameras were given, but only the first has a writer yet. The second one's is made and
    // started when the first reports its stop.
    ASSERT_EQ(env.writers.size(), 1u);
    env.writers[0]->Stopped(6);
    ASSERT_EQ(env.writers.size(), 2u);
    EXPECT_EQ(env.writers[1]->starts, 1);
}

TEST_F(Recorder, AtExitRunningJobsEndWithoutAQuestionAndKeepTheirFiles)
{
    ISDKMediaFileWriter* w = Export({Pair(Live(u"nvr"_s))});
    w->AttachObserver(&log);
    w->Start();
    // Destroying the recorder is the program's exit. The running job must end within that call,
    // with no question put, its media file kept and its lock file gone.
    const QStringList boxes = AnswerBoxes(true, [&] { recorder.reset(); });
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(log.statuses, (std::vector<int>{1, 2}));
    EXPECT_TRUE(fs::exists(root / "Site1_%T1.qzt"));
    EXPECT_FALSE(fs::exists(root / "Site1_%T1.lck"));
}

TEST_F(Recorder, StopAllAsksAboutACancelledExport)
{
    Export({Pair(Live(u"nvr"_s))})->Start();
    // Unlike the exit above, this stop puts one question. The jobs are gone when the call returns,
    // with no pumping needed.
    const QStringList boxes = AnswerBoxes(false, [&] { recorder->StopAll(); });
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(recorder->JobCount(), 0u);
}

TEST_F(Recorder, RecordingNamesCarryTimeCameraDeviceAndNumberWithoutForbiddenCharacters)
{
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 14;
    t.wHour = 6;
    t.wMinute = 20;
    t.wSecond = 31;
    EXPECT_EQ(manualrecording::FileName(u"/r"_s, t, u"Entrance"_s, u"192.168.0.10"_s, 2),
              u"/r/20261214T062031-Entrance-192.168.0.10-2"_s);
    EXPECT_EQ(manualrecording::DisplayName(t, u"Entrance"_s), u"20261214T062031-Entrance"_s);
    // Each forbidden character becomes one underscore: the colon and two slashes after "rtsp" give
    // three, and the colon before 554 and the slash after it one each.
    EXPECT_EQ(manualrecording::FileName(u"/r"_s, t, u"a/b"_s, u"rtsp://h:554/x"_s, 1),
              u"/r/20261214T062031-a_b-rtsp___h_554_x-1"_s);
    // A folder that already ends in a slash gets no second one.
    EXPECT_EQ(manualrecording::FileName(u"/r/"_s, t, u"E"_s, u"d"_s, 1), u"/r/20261214T062031-E-d-1"_s);
    // The setting counts gigabytes and the result kilobytes; zero is taken as one gigabyte. 8192
    // gives 8589934592, twice what 32 bits can count.
    EXPECT_EQ(manualrecording::QuotaKilobytes(0), 1048576);
    EXPECT_EQ(manualrecording::QuotaKilobytes(8192), std::int64_t(8192) * 1048576) << "beyond 32 bits";
}

TEST_F(Recorder, AManualRecordingIsNamedAndAThirdIsRefusedWhileTwoRun)
{
    ISDKMediaFileWriter* first = Record(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(watcher.manual, std::vector<ISDKMediaFileWriter*>{first});
    EXPECT_EQ(watcher.added, std::vector<ISDKMediaFileWriter*>{first});
    ASSERT_EQ(env.writers.size(), 1u);
    const QString started = env.writers[0]->startedWith;
    EXPECT_TRUE(started.startsWith(env.folder + u'/')) << started.toStdString();
    // The writer is handed the path without an ending and adds its own, so the test puts one on
    // before asking whether the name is a recording's.
    const QString file = started.mid(env.folder.size() + 1) + u".mp4"_s;
    EXPECT_TRUE(file.endsWith(u"-Entrance-nvr-1_%T1.mp4"_s)) << file.toStdString();
    EXPECT_TRUE(manualrecording::IsOwnRecording(file));
    // The shown name stops at the camera, without the device and number that the file name
    // carries.
    EXPECT_TRUE(first->GetName().endsWith(u"-Entrance"_s));
    EXPECT_TRUE(recorder->IsRecordingAllowed());
    ASSERT_TRUE(Record(2));
    EXPECT_FALSE(recorder->IsRecordingAllowed());
    EXPECT_FALSE(watcher.allowed.back());
    EXPECT_TRUE(recorder->IsManualRecordingLimitReached());
    // The refusal leaves nothing in held, so held[1] below is still the second recording.
    EXPECT_FALSE(Record(3));
    ISDKMediaFileWriter* found = nullptr;
    ASSERT_TRUE(recorder->FindManualRecording(Live(u"nvr"_s, 2), CameraId(), &found));
    EXPECT_EQ(found, held[1]);
    // The search hands out a reference of its own, besides the one in held, and it must be given
    // back here.
    found->Release();
}

// The two media files come to 1 GiB and 4096 bytes, just over the quota of one. Deleting the older
// brings that down to half a gigabyte, so one deletion is enough and the newer file must stay.
TEST_F(Recorder, AFullFolderRefusesARecordingUnlessTheOldestOwnRecordingMayGo)
{
    Recording("20261201T000000-Gate-nvr-1.mp4", kGiB / 2);
    Recording("20261201T000000-Gate-nvr-1.ind", 1024);
    Recording("20261202T000000-Gate-nvr-1.qzt", kGiB / 2 + 4096);
    EXPECT_FALSE(recorder->CheckRecordingRoom());
    EXPECT_TRUE(recorder->IsQuotaExhausted());
    EXPECT_FALSE(Record());
    env.deleteOldest = true;
    // With deletion allowed, the quota no longer counts as exhausted, since room could be made.
    // Only CheckRecordingRoom really deletes.
    EXPECT_FALSE(recorder->IsQuotaExhausted());
    EXPECT_TRUE(fs::exists(root / "rec" / "20261201T000000-Gate-nvr-1.mp4")) << "asking deletes nothing";
    EXPECT_TRUE(recorder->CheckRecordingRoom());
    EXPECT_FALSE(fs::exists(root / "rec" / "20261201T000000-Gate-nvr-1.mp4"));
    EXPECT_FALSE(fs::exists(root / "rec" / "20261201T000000-Gate-nvr-1.ind"));
    EXPECT_TRUE(fs::exists(root / "rec" / "20261202T000000-Gate-nvr-1.qzt"));
    // The release is asked for once, for the media file; the side file goes with it without a
    // request of its own.
    EXPECT_EQ(env.released, QStringList{Q(root / "rec" / "20261201T000000-Gate-nvr-1.mp4")});
}

// Four files of a quarter gigabyte, one with 4096 bytes more, exceed the quota, and deleting any
// one would make room. That the check still fails shows that each was spared: two for their names,
// one for the lock file beside it and one for being read-only.
TEST_F(Recorder, DeleteOldestNeverTakesAnExportAUsersFileALockedOrAReadOnlyRecording)
{
    env.deleteOldest = true;
    Recording("Site1_%T1.mp4", kGiB / 4);
    Recording("holiday.mp4", kGiB / 4);
    Recording("20261201T000000-Gate-nvr-1.mp4", kGiB / 4);
    vt::testing::WriteAll(root / "rec" / "20261201T000000-Gate-nvr-1.lck", "");
    const fs::path readOnly = Recording("20261202T000000-Gate-nvr-1.qzt", kGiB / 4 + 4096);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(recorder->CheckRecordingRoom());
    for (const char* kept :
         {"Site1_%T1.mp4", "holiday.mp4", "20261201T000000-Gate-nvr-1.mp4", "20261202T000000-Gate-nvr-1.qzt"})
        EXPECT_TRUE(fs::exists(root / "rec" / kept)) << kept;
    fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(Recorder, ARecordingStillRunningAfterTenMinutesIsStoppedAndComplete)
{
    // Set before the recording starts, because it is applied when the writer is made. With
    // stopReplies the fake answers a stop request at once, which lets the job reach its final
    // status.
    env.prepare = [](FakeTrackWriter& t) {
        t.stopReplies = true;
        t.extensions = {u".mp4"_s, u".ind"_s};
    };
    ISDKMediaFileWriter* w = Record();
    ASSERT_TRUE(w);
    FakeTrackWriter* t = env.writers[0];
    t->Percent(1);
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(watcher.stopReasons.empty());
    // The recorder takes the time from the environment, so moving this clock stands for ten
    // minutes without waiting. The next progress report follows it.
    env.now += std::chrono::minutes(10);
    t->Percent(2);
    ASSERT_TRUE(PumpUntil([&] { return !log.statuses.empty() && IsFinalWriterStatus(log.statuses.back()); }));
    EXPECT_EQ(log.statuses.back(), 3);
    // Progress of a manual recording is in seconds: ten minutes are 600.
    EXPECT_EQ(log.progress.back(), 600);
    EXPECT_EQ(watcher.stopReasons, std::vector<int>{8});
    EXPECT_TRUE(PumpUntil([&] { return recorder->JobCount() == 0; }));
    // The fake wrote 4096 bytes to each of two files, but 4 kilobytes are counted: the media
    // file's, not the side file's.
    EXPECT_EQ(recorder->UsedKilobytes(), 4) << "the recording's size counts once it is released";
}

TEST_F(Recorder, ARecordingThatOutgrowsTheQuotaIsStoppedForLackOfRoom)
{
    env.prepare = [](FakeTrackWriter& t) {
        t.stopReplies = true;
        t.extensions = {u".mp4"_s, u".ind"_s};
    };
    ISDKMediaFileWriter* w = Record();
    ASSERT_TRUE(w);
    FakeTrackWriter* t = env.writers[0];
    // Grows the file the running writer made to just past the quota. The fake volume still reports
    // a tebibyte free, so it is the quota and not the disk that ends the recording.
    fs::resize_file((t->startedWith + u".mp4"_s).toStdString(), static_cast<std::uintmax_t>(kGiB + 4096));
    t->Percent(5);
    ASSERT_TRUE(PumpUntil([&] { return !log.statuses.empty() && IsFinalWriterStatus(log.statuses.back()); }));
    EXPECT_EQ(log.statuses.back(), 7);
    EXPECT_EQ(watcher.stopReasons, std::vector<int>{7});
}

// Uses no fixture, so the program's own environment answers. The placeholder set here must not
// come back as the folder: the result has to be an absolute path, ending in a slash.
TEST(RecordingFolder, TheStartUpsPlaceholderNamesTheDataFoldersRecordingFolder)
{
    IApplication* application = GetSystemSetup()->GetApplication();
    application->SetDefaultRecordingFolder(u"Dummy");
    const QString folder = GetRecorderEnvironment().RecordingFolder();
    EXPECT_TRUE(QDir::isAbsolutePath(folder)) << folder.toStdString();
    EXPECT_TRUE(folder.endsWith(u"/Recording/"_s)) << folder.toStdString();
}

} // namespace
