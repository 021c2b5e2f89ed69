// The authenticity check as a user meets it: the bar and the percentage follow the database and
// never go back, Cancel stops the check, 100 % closes the dialog,
// and the verdict that follows tells authentic, not authentic and "could not be checked" apart.
// A database that stops reporting never keeps the dialog open.
#include <gtest/gtest.h>

#include <QTimer>

#include <functional>

#include "../../tests/exportlistfakes.h"
#include "testsupport/guidriver.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/dialogs/progressdlg.h"

using viewertest::FakeDatabase;

namespace {

// The verdicts are compared as whole texts, so a new wording in the message boxes has to be
// entered here too.
const QString kAuthentic = QStringLiteral("The video archive is authentic.");
const QString kNotAuthentic = QStringLiteral("The selected recording is not authentic.");
const QString kNotChecked =
    QStringLiteral("The authenticity of the selected recording cannot be verified: it could not be checked.");

// Gives null while no progress dialog shows, which the driver's ticks rely on.
CDlgProgress* ShownProgress()
{
    return viewertest::Shown<CDlgProgress>();
}

// Acts once on the progress dialog when it shows, keeps the texts of the message boxes that
// follow and closes them with OK; a dialog left open is ended after a while (the test fails).
class Driver {
public:
    // Build the driver before the modal call: its timer ticks every 20 ms from the event loop that
    // the dialog or message box runs, while the calling test is blocked.
    explicit Driver(std::function<void(CDlgProgress&)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (!m_acted) {
                if (CDlgProgress* dialog = ShownProgress()) {
                    // Set before Drain and the action, because both can process events and so let
                    // another tick in. Without that order the action could run twice.
                    m_acted = true;
                    m_shown = true;
                    guitest::Drain();
                    m_act(*dialog);
                    // Message boxes are left to the next tick, as the action may just have closed
                    // the dialog.
                    return;
                }
            }
            // An empty text means there is nothing to record on this tick. m_lastBox keeps its
            // value from one tick to the next for the helper.
            if (const QString text = viewertest::AnswerMessageBox(m_lastBox); !text.isEmpty())
                m_boxes << text;
            // 400 ticks of 20 ms make about 8 seconds. The -2 matches neither IDOK nor IDCANCEL,
            // so the result shows that the driver had to step in.
            if (++m_ticks > 400)
                if (CDlgProgress* dialog = ShownProgress())
                    dialog->EndDialog(-2);
        });
        m_poll.start(20);
    }
    // Pending events are handled here while the timer and the other members still exist.
    ~Driver() { guitest::Drain(); }
    bool Shown() const { return m_shown; }
    const QStringList& Boxes() const { return m_boxes; }

private:
    std::function<void(CDlgProgress&)> m_act;
    QTimer m_poll;
    bool m_acted = false;
    bool m_shown = false;
    int m_ticks = 0;
    HWND m_lastBox = nullptr;
    QStringList m_boxes;
};

QPoint Centre(CWnd& w)
{
    CRect r;
    w.GetClientRect(&r);
    return QPoint(r.Width() / 2, r.Height() / 2);
}

// Runs the dialog alone on a fake database, without RunAuthenticityCheck. A test sets stallMs
// before Run if it needs to, reports through db inside the action, and reads the counters of db
// afterwards.
class ProgressDialog : public ::testing::Test {
protected:
    void SetUp() override { guitest::EnsureApplication(); }
    INT_PTR Run(const std::function<void(CDlgProgress&)>& act)
    {
        CDlgProgress dialog(&db);
        dialog.SetStallTimeout(stallMs);
        // The dialog also ends when the database shows that its check is over, so the status must
        // look like a running one before DoModal.
        db.status = mediadb::kAuthOk;
        Driver driver(act);
        const INT_PTR result = dialog.DoModal();
        shown = driver.Shown();
        // The dialog object is still alive at this point, so it has to detach when its window
        // closes and not only in its destructor.
        EXPECT_TRUE(db.observers.empty()) << "the dialog leaves the database when it goes";
        return result;
    }
    FakeDatabase db{QStringLiteral("/exports/a.qzt")};
    // Longer than the roughly 8 seconds of the driver, so the stall watch does not decide tests
    // that are not about it.
    int stallMs = 20000;
    bool shown = false;
};

TEST_F(ProgressDialog, FollowsTheProgressWithoutGoingBackAndClosesAt100)
{
    QStringList texts;
    std::vector<int> bar;
    const INT_PTR result = Run([&](CDlgProgress& d) {
        texts << d.GetPercentText();
        // The 30 after the 40 is the step back: text and bar must both stay at 40 until 60
        // arrives.
        for (int p : {10, 40, 30, 60}) {
            db.Report(p, 0);
            // Read straight after Report with no events handled in between, so the dialog has to
            // update within the call.
            texts << d.GetPercentText();
            // The second value of the bar is the one expected to equal the percentage.
            bar.push_back(d.Bar().m_value[1]);
        }
        EXPECT_TRUE(::IsWindowVisible(d.m_hWnd));
        db.Report(100, 0);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(texts, (QStringList{"0 %", "10 %", "40 %", "40 %", "60 %"}));
    EXPECT_EQ(bar, (std::vector<int>{10, 40, 40, 60}));
    // Reaching 100 must end the dialog without also cancelling the check.
    EXPECT_EQ(db.cancels, 0);
}

TEST_F(ProgressDialog, AFirstReportOf100ClosesItAtOnce)
{
    EXPECT_EQ(Run([&](CDlgProgress&) { db.Report(100, 0); }), IDOK);
}

TEST_F(ProgressDialog, TheCancelButtonStopsTheCheck)
{
    QString before;
    const INT_PTR result = Run([&](CDlgProgress& d) {
        db.Report(35, 0);
        before = d.GetPercentText();
        EXPECT_EQ(guitest::FindByText(d.m_hWnd, "DlgProgress.btnCancel"), d.CancelButton().m_hWnd);
        guitest::Click(d.CancelButton(), Centre(d.CancelButton()));
    });
    EXPECT_EQ(before, "35 %");
    EXPECT_EQ(result, IDCANCEL);
    // Exactly one cancel: closing the dialog after the click must not send a second.
    EXPECT_EQ(db.cancels, 1);
}

TEST_F(ProgressDialog, ADatabaseThatStopsReportingEndsItWithoutAVerdict)
{
    // Far below the driver's limit, so the dialog has to end by itself. One report of 40 and then
    // silence shows that the watch also works after progress has begun.
    stallMs = 300;
    const INT_PTR result = Run([&](CDlgProgress&) { db.Report(40, 0); });
    EXPECT_EQ(result, CDlgProgress::kResultNotChecked);
    EXPECT_EQ(db.cancels, 1) << "the stalled check is stopped";
}

TEST_F(ProgressDialog, ADatabaseWhoseCheckEndedEndsItWithoutAVerdict)
{
    // Nothing is reported and only the status changes, so the dialog has to look at the status by
    // itself. The 20 second stall time would come too late, as the driver ends the dialog with -2
    // before that.
    const INT_PTR result = Run([&](CDlgProgress&) { db.status = mediadb::kAuthNotSupported; });
    EXPECT_EQ(result, CDlgProgress::kResultNotChecked);
}

// The check from start to verdict.
struct CheckCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool canAuthenticate;
    int statusAfterStart;
    // Each pair is a percentage and a status. At 100 the cases expect status 0 to give authentic,
    // 1 not checked and 2 not authentic.
    std::vector<std::pair<int, int>> atStart; // reported inside StartAuthentication
    std::vector<std::pair<int, int>> reports; // reported while the dialog shows
    AuthenticityCheckResult result;
    QStringList boxes;
    // Whether the progress dialog is expected to show at all; false where the outcome is known
    // before it could open.
    bool dialog;
};

class AuthenticityCheck : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override { guitest::EnsureApplication(); }
};

TEST_P(AuthenticityCheck, TellsTheVerdict)
{
    const CheckCase& c = GetParam();
    FakeDatabase db(QStringLiteral("/exports/a.qzt"));
    db.canAuthenticate = c.canAuthenticate;
    db.statusAfterStart = c.statusAfterStart;
    db.startReports = c.atStart;
    AuthenticityCheckResult result;
    bool shown = false;
    QStringList boxes;
    {
        // The action runs only if the dialog shows. The cases without a dialog therefore leave
        // reports empty and use atStart or the status instead.
        Driver driver([&](CDlgProgress&) {
            for (const auto& [percent, status] : c.reports)
                db.Report(percent, status);
        });
        // The two ends of the range differ by half a day, so swapped or repeated arguments would
        // show in checkedFirst and checkedLast.
        result = RunAuthenticityCheck(&db, 37402.0, 37402.5, 400);
        // The text of the box is recorded by a tick of the driver, which may still be pending when
        // the check returns.
        guitest::WaitFor([&] { return !driver.Boxes().isEmpty(); }, std::chrono::seconds(2));
        shown = driver.Shown();
        // Copied out because the driver ends with this block.
        boxes = driver.Boxes();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(shown, c.dialog);
    // A database that cannot authenticate must not even be started, and the others exactly once.
    EXPECT_EQ(db.starts, c.canAuthenticate ? 1 : 0);
    if (c.canAuthenticate) {
        EXPECT_EQ(db.checkedFirst, 37402.0);
        EXPECT_EQ(db.checkedLast, 37402.5);
    }
    EXPECT_TRUE(db.observers.empty());
}

// The cases differ in where the outcome comes from: a report at 100 while the dialog shows, a
// report inside the start call, a database that cannot check, a status that stays at not started,
// or silence after 30. Only an outcome of the check itself may give authentic or not authentic;
// the rest must end as not checked.
INSTANTIATE_TEST_SUITE_P(Cases, AuthenticityCheck,
                         ::testing::Values(CheckCase{"authentic",
                                                     true,
                                                     mediadb::kAuthOk,
                                                     {},
                                                     {{50, 0}, {100, 0}},
                                                     AuthenticityCheckResult::kAuthentic,
                                                     {kAuthentic},
                                                     true},
                                           CheckCase{"notAuthentic",
                                                     true,
                                                     mediadb::kAuthOk,
                                                     {},
                                                     {{50, 0}, {100, 2}},
                                                     AuthenticityCheckResult::kNotAuthentic,
                                                     {kNotAuthentic},
                                                     true},
                                           CheckCase{"notSupportedAt100",
                                                     true,
                                                     mediadb::kAuthOk,
                                                     {},
                                                     {{100, 1}},
                                                     AuthenticityCheckResult::kNotChecked,
                                                     {kNotChecked},
                                                     true},
                                           CheckCase{"failedAtOnce",
                                                     true,
                                                     mediadb::kAuthFailed,
                                                     {{100, 2}},
                                                     {},
                                                     AuthenticityCheckResult::kNotAuthentic,
                                                     {kNotAuthentic},
                                                     false},
                                           CheckCase{"cannotAuthenticate",
                                                     false,
                                                     mediadb::kAuthOk,
                                                     {},
                                                     {},
                                                     AuthenticityCheckResult::kNotChecked,
                                                     {kNotChecked},
                                                     false},
                                           CheckCase{"neverStarted",
                                                     true,
                                                     mediadb::kAuthNotStarted,
                                                     {},
                                                     {},
                                                     AuthenticityCheckResult::kNotChecked,
                                                     {kNotChecked},
                                                     false},
                                           CheckCase{"stalled",
                                                     true,
                                                     mediadb::kAuthOk,
                                                     {},
                                                     {{30, 0}},
                                                     AuthenticityCheckResult::kNotChecked,
                                                     {kNotChecked},
                                                     true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AuthenticityCheckWithoutDatabase, SaysThatNothingCouldBeChecked)
{
    guitest::EnsureApplication();
    // The action is empty because no dialog is expected. The driver is needed to close the message
    // box, which would otherwise wait for a user.
    Driver driver([](CDlgProgress&) {});
    // A null database must be answered with the same result and text as a check that could not
    // run.
    EXPECT_EQ(RunAuthenticityCheck(nullptr, 0, 0), AuthenticityCheckResult::kNotChecked);
    guitest::WaitFor([&] { return !driver.Boxes().isEmpty(); }, std::chrono::seconds(2));
    EXPECT_EQ(driver.Boxes(), QStringList{kNotChecked});
    EXPECT_FALSE(driver.Shown());
}

} // namespace
