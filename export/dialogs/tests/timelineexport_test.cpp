// The timeline's export command: it opens the export dialog over the selected range in the newest of the user's export
// folders, and an export confirmed there reaches the recorder.
#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>

#include "common/timeutils.h"
#include "export/dialogs/tests/archivefakes.h"
#include "testsupport/files.h"
#include "testsupport/timeline/fakes.h"
#include "timeline/cache.h"
#include "timeline/selection.h"

namespace fs = std::filesystem;
using namespace archivetest;
using vt::testing::Q;

namespace {

// A DATE counts in days, so a minute is 1/1440 of one.
constexpr double kMinute = 1.0 / 1440.0;
// Kept in GMT; the dialog shows display time, so the tests convert before they compare. The range
// runs from 08:15 to 08:27.
const DATE kBegin = COleDateTime(2024, 6, 3, 8, 15, 0).m_dt;
const DATE kEnd = kBegin + 12 * kMinute;

class Users final : public timeline::ITimelineUserSystem {
public:
    timeline::SelectionRights rights;
    timeline::SelectionRights GetCurrentRights() override { return rights; }
    timeline::SelectionDevice FindDevice(const CameraId&) override { return {}; }
    bool HasTavikRecorder() override { return false; }
    bool GetInstantPlaybackTime(int&) override { return false; }
};

// Wires a real timeline cache and selection to fakes, with one camera and two export folders, so
// that each test only has to run the command and act in the dialog.
class TimelineExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        const fs::path root = vt::testing::FreshFolder();
        newest = root / "newest";
        older = root / "older";
        fs::create_directories(newest);
        fs::create_directories(older);
        env.cameras.push_back({CameraId(QStringLiteral("/exports/a.qzt"), 1, CameraId::typeTrack, 0), CameraId()});
        // Newest first, as the environment lists them, and each with a closing slash.
        env.recent = {Q(newest) + u'/', Q(older) + u'/'};
        env.recorder = &recorder;
        SetArchiveEnvironment(&env);
        // Recordings reach a day beyond the selection on both sides, so the selected range lies
        // wholly inside them.
        manager.first = kBegin - 1;
        manager.last = kEnd + 1;
        system.manager = &manager;
        cache.SetSelectionRange(kBegin, kEnd);
        selection.SetUserSystem(&users);
    }
    // The environment is a member of the fixture, so the global pointer to it has to go before the
    // fixture does.
    void TearDown() override { SetArchiveEnvironment(nullptr); }
    // Runs the command while act handles the dialog it opens; false when none opened.
    bool Export(const std::function<void(CDlgArchive&)>& act, bool& opened)
    {
        // The timer belongs to this object. If the command returns without the timer having fired,
        // the guard's end drops it, and the lambda cannot run later on references to locals that
        // are gone.
        QObject guard;
        opened = false;
        // Queued before the command because the command blocks while the dialog is open: the timer
        // fires from the dialog's own event loop. act must therefore close the dialog, or Export
        // does not return.
        QTimer::singleShot(0, &guard, [&] {
            CDlgArchive* dialog = nullptr;
            if (!guitest::WaitFor([&] { return (dialog = ShownDialog()) != nullptr; }))
                return;
            opened = true;
            guitest::Drain();
            act(*dialog);
        });
        return selection.Export();
    }

    fs::path newest, older;
    FakeEnvironment env;
    FakeRecorder recorder;
    timeline::testing::FakeDatabase manager;
    timeline::testing::FakeSystem system;
    Users users;
    // The cache points to system and the selection to the cache. Members are destroyed in reverse
    // order, so each of them goes before what it points to; keep them below the fakes.
    timeline::CTNXTimelineCache cache{nullptr, 2, &system};
    timeline::CTNXTimelineSelection selection{&cache};
};

TEST_F(TimelineExport, OpensTheDialogOverTheSelectionInTheNewestFolder)
{
    bool opened = false;
    const bool exported = Export(
        [&](CDlgArchive& d) {
            EXPECT_EQ(d.GetStart(), CTimeUtils::Gmt2DisplayTime(COleDateTime(kBegin)));
            EXPECT_EQ(d.GetEnd(), CTimeUtils::Gmt2DisplayTime(COleDateTime(kEnd)));
            // GetFolder ends with a slash, whereas the browser's current folder has none.
            EXPECT_EQ(d.GetFolder(), Q(newest) + u'/');
            EXPECT_EQ(d.Location().GetCurrentFolder(), Q(newest));
            ClickOn(d.CancelButton().m_hWnd);
        },
        opened);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(exported);
    EXPECT_TRUE(recorder.jobs.empty());
}

TEST_F(TimelineExport, AConfirmedExportReachesTheRecorderAndIsRememberedOnce)
{
    bool opened = false;
    const bool exported = Export(
        [&](CDlgArchive& d) {
            // Delivers a size of 3 MB before OK is clicked. This needs a search the dialog has
            // already started, since Answer uses the callback that search left.
            env.Answer(3);
            ClickOn(d.OkButton().m_hWnd);
        },
        opened);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(exported);
    ASSERT_EQ(recorder.jobs.size(), 1u);
    // Half a second as a fraction of a day: the times have to agree to the second, not to the last
    // bit of the double.
    EXPECT_NEAR(recorder.jobs[0].start, kBegin, 0.5 / 86400);
    EXPECT_NEAR(recorder.jobs[0].end, kEnd, 0.5 / 86400);
    EXPECT_TRUE(recorder.jobs[0].path.startsWith(Q(newest) + u'/'));
    EXPECT_EQ(env.recent, (std::vector<QString>{Q(newest) + u'/', Q(newest) + u'/', Q(older) + u'/'}))
        << "the fake keeps repeats: one entry was added";
}

TEST_F(TimelineExport, WithoutExportFoldersTheDialogStartsInTheWorkingFolder)
{
    env.recent.clear();
    bool opened = false;
    Export(
        [&](CDlgArchive& d) {
            EXPECT_EQ(d.GetFolder(), QDir::currentPath() + u'/');
            // Closes the dialog directly, without a click, as only the starting folder matters
            // here.
            d.EndDialog(IDCANCEL);
        },
        opened);
    EXPECT_TRUE(opened);
}

} // namespace
