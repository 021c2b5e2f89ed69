// The selection's authenticity check over a generated four-track export opened through the
// SDK's device connector and the archive plug-in, with a progress dialog installed as the
// program installs its own: the untouched export is authentic; a copy with one byte of a video
// record changed in its data file is not, whatever the range (the container's check reads the
// whole set); a copy rewritten around the changed record is not authentic over a range holding
// the record and authentic over one that does not (the records are proved per range); a check
// the user cancels tells nothing.
#include <gtest/gtest.h>

#include <QFile>

#include "archive/qzt_archive.h"
#include "archive/qzt_format.h"
#include "archive/qzt_writer.h"
#include "connector/plugins.h"
#include "fourtracks.h"
#include "msgboxes.h"
#include "testsupport/archives.h"
#include "testsupport/guidriver.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "timeline/authprogress.h"
#include "timeline/timelinewnd.h"

using namespace timeline;
using namespace timeline::testing;

namespace {

constexpr std::uint32_t kChangedTrack = 2;
constexpr double kChangedSecond = 15; // track 2 records from 10 to 20 s

// The index of the track's sample that holds the second, in time order.
std::size_t SampleAtSecond(const QString& archive, std::uint32_t track, double second)
{
    TNX::Qzt::Reader reader;
    EXPECT_EQ(reader.Open(archive), S_OK);
    const std::int64_t at = kFourStart + static_cast<std::int64_t>(second * 10'000'000);
    TNX::Qzt::Sample s;
    std::size_t i = 0;
    while (reader.NextSample(track, &s) == S_OK && s.time <= at)
        ++i;
    EXPECT_GT(i, 0u);
    return i - 1;
}

// A copy of the set with the middle byte of one record changed in its data file.
void ChangeInPlace(const QString& from, const QString& to, std::uint32_t track, std::size_t sample)
{
    ASSERT_TRUE(QFile::copy(from, to));
    std::shared_ptr<const TNX::Qzt::Archive> set;
    ASSERT_EQ(TNX::Qzt::Archive::Open(from, &set), S_OK);
    for (std::uint32_t n = 1; n <= set->DataFileCount(); ++n)
        ASSERT_TRUE(QFile::copy(TNX::Qzt::DataFileName(from, n), TNX::Qzt::DataFileName(to, n)));
    const TNX::Qzt::Entry e = set->EntryAt(set->TrackPosition(track), sample);
    QFile data(TNX::Qzt::DataFileName(to, e.file));
    ASSERT_TRUE(data.open(QIODevice::ReadWrite));
    const qint64 where = static_cast<qint64>(e.offset + TNX::Qzt::kBlockHeaderSize + e.length / 2);
    char byte = 0;
    ASSERT_TRUE(data.seek(where));
    ASSERT_TRUE(data.getChar(&byte));
    ASSERT_TRUE(data.seek(where));
    ASSERT_TRUE(data.putChar(static_cast<char>(byte ^ 0x01)));
}

// The test's progress dialog: observes the manager, shows the progress as "%d %%" in its
// window's title, ends at 100 or, when the user cancels, after telling the manager to stop.
class ProgressDialog final : public mediadb::ISDKMediaDatabaseEvents {
public:
    bool cancel = false;
    std::vector<QString> shown;

    INT_PTR Run(mediadb::ISDKMediaDatabase& manager, const std::function<void()>& start)
    {
        m_manager = &manager;
        m_ended = false;
        CWnd window;
        m_window = &window;
        EXPECT_TRUE(window.CreateEx(0, nullptr, u"0 %", WS_POPUP | WS_VISIBLE, 0, 0, 120, 40, nullptr, nullptr));
        manager.AttachObserver(this);
        start();
        INT_PTR result = IDOK;
        if (cancel) {
            manager.CancelAuthentication();
            result = IDCANCEL;
        } else if (!m_ended) {
            EXPECT_TRUE(guitest::WaitFor([&] { return m_ended; }, std::chrono::seconds(60)));
        }
        manager.DetachObserver(this);
        window.DestroyWindow();
        m_window = nullptr;
        return result;
    }
    void OnAuthenticationProgress(::ISDKMediaDatabase* database, int percent, int) override
    {
        if (database != static_cast<::ISDKMediaDatabase*>(m_manager))
            return;
        const QString text = QStringLiteral("%1 %").arg(percent);
        if (m_window && m_window->GetSafeHwnd())
            m_window->SetWindowText(text);
        shown.push_back(text);
        m_ended = m_ended || percent >= 100;
    }

private:
    mediadb::ISDKMediaDatabase* m_manager = nullptr;
    CWnd* m_window = nullptr;
    bool m_ended = false;
};

// Sees the database report a stopped check.
struct CheckStop final : mediadb::ISDKMediaDatabaseEvents {
    bool stopped = false;
    void OnOperationFinished(::ISDKMediaDatabase*, int operation, int result) override
    {
        stopped = stopped || (operation == mediadb::kOpAuthenticate && result == 3);
    }
};

enum class Copy { kUntouched, kChangedInPlace, kRewritten };

class AuthenticityOfAnExport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        s_dirs = new QTemporaryDir[3];
        s_ready = GenerateFourTracks(s_dirs[0]);
        if (!s_ready)
            return;
        const QString original = s_dirs[0].filePath(QStringLiteral("four.qzt"));
        const std::size_t sample = SampleAtSecond(original, kChangedTrack, kChangedSecond);
        ChangeInPlace(original, s_dirs[1].filePath(QStringLiteral("four.qzt")), kChangedTrack, sample);
        // Written anew with the middle byte of the record changed: the container verifies.
        EXPECT_TRUE(
            vt::testing::ChangedCopy(original, s_dirs[2].filePath(QStringLiteral("four.qzt")), kChangedTrack, sample));
        s_ready = !::testing::Test::HasFailure();
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static void TearDownTestSuite()
    {
        TNX::ShutdownPluginCores();
        delete[] s_dirs;
        s_dirs = nullptr;
    }
    void TearDown() override
    {
        SetAuthenticityProgress({});
        if (timeline)
            timeline->Destroy();
        if (main.GetSafeHwnd())
            main.DestroyWindow();
        archive.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    // Opens the copy, shows its tracks on a timeline and selects from..to seconds.
    void Show(Copy copy, double from, double to)
    {
        ASSERT_TRUE(s_ready);
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_NO_FATAL_FAILURE(archive.Open(s_dirs[static_cast<int>(copy)]));
        system.db = archive.db.get();
        ASSERT_TRUE(system.db->CanAuthenticate());
        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, 700, 200, nullptr, nullptr));
        timeline = new CTNXTimelineWnd(static_cast<ISDKPlayer*>(nullptr), &system);
        ASSERT_TRUE(
            timeline->Create(QStringLiteral("TNXTimelineWnd"), WS_CHILD | WS_VISIBLE, CRect(0, 0, 700, 200), &main, 7));
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
        std::vector<CameraId> tracks;
        for (ULONG t = 1; t <= kFourTracks; ++t)
            tracks.emplace_back(system.db->GetUrl(), t, CameraId::typeTrack, 0);
        timeline->SetCameras(tracks, false);
        timeline->SetInterval(At(from), At(to));
        DATE b = 0, e = 0;
        ASSERT_TRUE(timeline->GetInterval(&b, &e));
        ASSERT_NEAR(b, At(from), 1e-9);
        ASSERT_NEAR(e, At(to), 1e-9);
    }
    // Runs the selection's check with the dialog installed; the verdict and what the box said.
    std::pair<AuthenticityVerdict, QString> Check()
    {
        SetAuthenticityProgress(
            [this](mediadb::ISDKMediaDatabase& m, const std::function<void()>& start) { return dialog.Run(m, start); });
        AuthenticityVerdict verdict = AuthenticityVerdict::kNotRun;
        const QString text = AnswerBox([&] { verdict = timeline->GetDataWnd().GetSelection().CheckAuthenticity(); });
        return {verdict, text};
    }

    static QTemporaryDir* s_dirs;
    static bool s_ready;
    static HRESULT s_registered;
    OpenedExport archive;
    ExportSystem system;
    ProgressDialog dialog;
    CWnd main;
    CTNXTimelineWnd* timeline = nullptr;
};
QTemporaryDir* AuthenticityOfAnExport::s_dirs = nullptr;
bool AuthenticityOfAnExport::s_ready = false;
HRESULT AuthenticityOfAnExport::s_registered = E_FAIL;

struct VerdictCase {
    const char* name;
    Copy copy;
    double from, to;
    AuthenticityVerdict verdict;
    const char* text;
};

class Verdicts : public AuthenticityOfAnExport, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdicts, TheSelectedRangeIsToldAsTheArchiveJudgesIt)
{
    const VerdictCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Show(c.copy, c.from, c.to));
    const auto [verdict, text] = Check();
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(text, QString::fromLatin1(c.text));
    ASSERT_FALSE(dialog.shown.empty());
    EXPECT_EQ(dialog.shown.back(), QStringLiteral("100 %"));
}

constexpr const char* kAuthentic = "The video archive is authentic.";
constexpr const char* kNotAuthentic = "The selected recording is not authentic.";

INSTANTIATE_TEST_SUITE_P(Copies, Verdicts,
                         ::testing::Values(VerdictCase{"Untouched", Copy::kUntouched, 10, 30,
                                                       AuthenticityVerdict::kAuthentic, kAuthentic},
                                           VerdictCase{"ChangedInPlace", Copy::kChangedInPlace, 10, 30,
                                                       AuthenticityVerdict::kNotAuthentic, kNotAuthentic},
                                           VerdictCase{"ChangedInPlaceOutsideTheRange", Copy::kChangedInPlace, 30, 55,
                                                       AuthenticityVerdict::kNotAuthentic, kNotAuthentic},
                                           VerdictCase{"RewrittenAroundTheChangedRecord", Copy::kRewritten, 10, 30,
                                                       AuthenticityVerdict::kNotAuthentic, kNotAuthentic},
                                           VerdictCase{"RewrittenOutsideTheRange", Copy::kRewritten, 30, 55,
                                                       AuthenticityVerdict::kAuthentic, kAuthentic}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(AuthenticityOfAnExport, ACancelledCheckTellsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Show(Copy::kChangedInPlace, 10, 30));
    CheckStop stop;
    system.db->AttachObserver(&stop);
    dialog.cancel = true;
    const auto [verdict, text] = Check();
    EXPECT_EQ(verdict, AuthenticityVerdict::kCancelled);
    EXPECT_TRUE(text.isEmpty()) << text.toStdString();
    EXPECT_TRUE(stop.stopped);
    // Nothing is told later either, when the stopped check winds down in the archive.
    EXPECT_FALSE(guitest::WaitFor([] { return guitest::FindById(nullptr, CKivMsgBox::kLabelId) != nullptr; },
                                  std::chrono::seconds(2)));
    system.db->DetachObserver(&stop);
}

} // namespace
