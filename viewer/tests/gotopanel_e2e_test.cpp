// The go-to panel over a generated archive that the media-file manager opens through the SDK's
// device connector and the archive plug-in, with either kind of file database the manager can
// make: once the file's tracks are known the panel shows the archive's first and last recorded
// time in local time (Berlin here, so that a missing conversion shows), and "Unknown" again when
// the manager closes a file it no longer has.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/timeutils.h"
#include "qztgen.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/mediafilemanager.h"
#include "testsupport/guidriver.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "textview_support.h"
#include "viewer/gotopanel.h"

namespace {

constexpr DATE kSecond = 1.0 / 86400.0;
constexpr int kSeconds = 8;
// 2002-06-02 10:00 UTC, 100 ns since 2000: summer time in Berlin.
constexpr std::int64_t kStart = (886LL * 86400 + 10 * 3600) * 10'000'000;
constexpr DATE kStartDate = 36526.0 + 886.0 + 10.0 / 24;

struct Files final : IFileManager {
    QStringList files;
    QStringList GetFiles(int) override { return files; }
    void AttachObserver(IFileManagerEvents*) override {}
    void DetachObserver(IFileManagerEvents*) override {}
};

class RangeOfAnOpenedExport : public vt::testing::PluginArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        PluginArchiveSuite::SetUpTestSuite();
        qztgen::Options o = vt::testing::SmallSet(Archives().Options(QStringLiteral("shop.qzt")), 2, kSeconds);
        o.start = kStart;
        Archives().Generate(o);
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    void SetUp() override
    {
        ASSERT_TRUE(Archives().Made());
        ASSERT_EQ(s_registered, S_OK);
        guitest::EnsureApplication();
        manager = std::make_unique<CMediaFileManager>(&files);
        panel = std::make_unique<CPnlGoTo>(manager.get());
        ASSERT_TRUE(host.CreateEx(0, nullptr, u"Frame", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
        ASSERT_TRUE(panel->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 100, 173, 182), &host, 1009));
        ASSERT_TRUE(guitest::Show(host.GetSafeHwnd()));
    }
    void TearDown() override
    {
        if (panel && panel->GetSafeHwnd())
            panel->DestroyWindow();
        panel.reset();
        manager.reset();
        if (host.GetSafeHwnd())
            host.DestroyWindow();
        DeleteDeviceConnector();
        vt::testing::PumpPending();
    }
    static QString Text(DATE utc)
    {
        return CTimeUtils::ConvertToLocalSettingsFormattedDateTime(CTimeUtils::Gmt2Local(COleDateTime(utc)));
    }

    viewertest::ScopedZone zone{"Europe/Berlin"};
    Files files;
    std::unique_ptr<CMediaFileManager> manager;
    std::unique_ptr<CPnlGoTo> panel;
    CWnd host;
};

TEST_F(RangeOfAnOpenedExport, IsShownInLocalTimeOnceTheFileOpens)
{
    const QString path = Archives().Path(QStringLiteral("shop.qzt"));
    EXPECT_EQ(panel->GetEarliestText(), QStringLiteral("Unknown"));
    files.files = {path};
    manager->SetFileFilter(QStringLiteral("shop.qzt"));
    ISDKMediaDatabase* db = nullptr;
    ASSERT_TRUE(vt::testing::PumpUntil(
        [&] {
            db = manager->GetMediaDatabase(path);
            return db && db->AreTracksKnown() && db->GetTrackEnd(2) > 0 &&
                   panel->GetLatestText() == Text(db->GetTrackEnd(2));
        },
        60))
        << panel->GetEarliestText().toStdString() << " / " << panel->GetLatestText().toStdString();
    // The archive starts at the generator's first GOV and ends in its last second.
    EXPECT_NEAR(db->GetTrackStart(1), kStartDate, 0.01 * kSecond);
    EXPECT_NEAR(db->GetTrackEnd(1), kStartDate + kSeconds * kSecond, 1.01 * kSecond);
    EXPECT_EQ(panel->GetEarliestText(), Text(kStartDate));
    EXPECT_NE(panel->GetEarliestText(), CTimeUtils::ConvertToLocalSettingsFormattedDateTime(COleDateTime(kStartDate)))
        << "shown in local time, not in UTC";
    EXPECT_NEAR(static_cast<DATE>(panel->GetEarliest()), kStartDate + 2.0 / 24, 0.01 * kSecond);

    // The file leaves the folder: the manager tells of the closing while the database still
    // exists, and a later closing notice finds none.
    files.files.clear();
    manager->Init();
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return manager->GetMediaDatabase(path) == nullptr; }, 10));
    panel->OnMediaFileClosed(path);
    ASSERT_EQ(manager->GetMediaDatabase(path), nullptr);
    EXPECT_EQ(panel->GetEarliestText(), QStringLiteral("Unknown"));
    EXPECT_EQ(panel->GetLatestText(), QStringLiteral("Unknown"));
}

// The recorded-media layer's database of the archive keeps the range whole and reports it in
// UTC; the panel follows it from the moment a track of it becomes available.
TEST_F(RangeOfAnOpenedExport, FollowsTheRecordedMediaDatabaseOfTheFile)
{
    const QString path = Archives().Path(QStringLiteral("shop.qzt"));
    viewertest::OpenedArchive archive;
    ASSERT_NO_FATAL_FAILURE(archive.Open(path, 2));
    mediadb::ISDKMediaDatabase* db = archive.db.get();
    panel->OnMediaFileOpened(db, 1);
    DATE first = 0, last = 0;
    db->GetRecordingRange(first, last);
    EXPECT_NEAR(first, kStartDate, 0.01 * kSecond);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return panel->GetLatestText() == Text(last); }, 10))
        << panel->GetLatestText().toStdString();
    EXPECT_EQ(panel->GetEarliestText(), Text(first));

    // A panel that goes first leaves the database: its next range report reaches nobody.
    if (panel->GetSafeHwnd())
        panel->DestroyWindow();
    panel.reset();
    db->QueueRecordedRangeSearch();
    vt::testing::PumpFor(std::chrono::seconds(2));
    archive.Close();
}

} // namespace
