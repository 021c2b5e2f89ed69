/*
 * Follows a media database's authenticity check in a modal dialog and turns its outcome into a
 * result and a message. RunAuthenticityCheck starts the check through RunAuthenticationProgress,
 * which attaches the dialog as observer first, then starts the check, then runs the dialog.
 * Progress reports move the bar and end the dialog at 100 percent, while a timer ends it when the
 * check stops or falls silent. The dialog's result says only how the waiting ended; the verdict is
 * read from the database afterwards.
 */
#include "viewer/dialogs/progressdlg.h"

#include <QDateTime>

#include <algorithm>

#include "common/trace.h"
#include "timeline/selectionstrings.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/dialogs/dialogitems.h"
#include "viewer/viewerstrings.h"

namespace {

constexpr COLORREF kPanelBack = 0x523E38;
constexpr UINT_PTR kWatchdogTimer = 1;
// A stall is noticed at the first tick after the limit, so usually up to a quarter of a second
// late.
constexpr UINT kWatchdogPeriodMs = 250;

QString PercentText(int percent)
{
    // Only "%1" is replaced; the lone percent sign stays, so 42 gives "42 %".
    return QStringLiteral("%1 %").arg(percent);
}

qint64 Now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

CDlgProgress::CDlgProgress(mediadb::ISDKMediaDatabase* database, int /*unused*/)
    : CKivDialog(kTemplate, nullptr), m_database(database)
{
    m_dwStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    const CRect client = dialogitems::Units(0, 0, 271, 55);
    m_rcDialog = CRect(0, 0, client.Width(), client.Height());
    // Attached before any window exists, so reports made while the check is being started are not
    // lost. A null database is accepted and simply not observed.
    if (m_database)
        m_database->AttachObserver(this);
}

CDlgProgress::~CDlgProgress()
{
    Forget();
}

// May run twice, on WM_DESTROY and in the destructor: the cleared pointer makes the second call do
// nothing. The destructor's call matters when the dialog was never shown. Once cleared, late
// reports and timer ticks are ignored.
void CDlgProgress::Forget()
{
    if (m_database)
        m_database->DetachObserver(this);
    m_database = nullptr;
}

BOOL CDlgProgress::OnInitDialog()
{
    using dialogitems::Item;
    using dialogitems::Units;
    CKivDialog::OnInitDialog();
    dialogitems::SizeClientTo(this, Units(0, 0, 271, 55));
    RegisterKivControlClasses();
    Item(this, u"Button", IDCANCEL, Units(201, 23, 62, 18), WS_TABSTOP, u"DlgProgress.btnCancel");
    Item(this, u"Static", kTextId, Units(16, 8, 33, 12));
    Item(this, u"Static", kBarId, Units(27, 25, 160, 24));

    m_btnCancel.SubclassDlgItem(IDCANCEL, this);
    m_btnCancel.SetUseFocus(0);
    m_bar.SubclassDlgItem(kBarId, this);
    m_text.SubclassDlgItem(kTextId, this);

    CRect bar, text, button;
    m_bar.GetWindowRect(&bar);
    m_text.GetWindowRect(&text);
    m_btnCancel.GetWindowRect(&button);

    m_bar.SetWindowPos(nullptr, 4, 4, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_bar.ShowWindow(SW_SHOW);
    m_bar.SetBarSpace(15);
    m_bar.UpdateScale(1);
    // Zero is forced into the bar's own range, so a lower bound above 0 would win.
    m_bar.m_value[1] = std::clamp(0, m_bar.m_lower[1], m_bar.m_upper[1]);
    m_bar.Redraw();

    m_text.SetWindowPos(nullptr, bar.Width() + 16, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_text.ShowWindow(SW_SHOW);
    m_text.SetUseAmbientBackColor(false);
    m_text.SetBackColor(kPanelBack);

    // Lines up the button's right edge with the text's. With a bar 240, a text 50 and a button 93
    // wide, the text ends at 240 + 16 + 50 = 306, and the button starts at 213 and ends at 306.
    m_btnCancel.SetWindowPos(nullptr, text.Width() + bar.Width() - button.Width() + 16, bar.Height() + 12, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_btnCancel.ShowWindow(SW_SHOW);

    SetTitle(LoadKivString(IDS_AUTHENTICATE));
    m_text.SetText(PercentText(0));
    m_btnCancel.SetText(LoadKivString(IDS_KIV_CANCEL));
    FitToButton(&m_btnCancel);

    // Silence is counted from here. Left at its initial 0, the first tick would see a huge gap and
    // end the check as stalled.
    m_lastReport = Now();
    SetTimer(kWatchdogTimer, kWatchdogPeriodMs);
    // Finish stored this when the check ended before the window existed. Zero can mean "none"
    // because IDOK and kResultNotChecked are both nonzero.
    if (m_earlyResult != 0)
        EndDialog(m_earlyResult);
    return TRUE;
}

void CDlgProgress::OnAuthenticationProgress(::ISDKMediaDatabase* database, int percent, int /*status*/)
{
    if (!m_database || database != static_cast<::ISDKMediaDatabase*>(m_database))
        return;
    // Any report from this database counts as a sign of life, even one that does not move the bar:
    // after 40, a report of 35 renews the time but leaves 40 on display.
    m_lastReport = Now();
    if (percent >= m_lastPercent) {
        // Reports can come before the controls are attached; the percentage is then only
        // remembered.
        if (m_bar.GetSafeHwnd()) {
            m_bar.m_value[1] = std::clamp(percent, m_bar.m_lower[1], m_bar.m_upper[1]);
            m_bar.Redraw();
        }
        if (m_text.GetSafeHwnd())
            m_text.SetText(PercentText(percent));
        m_lastPercent = percent;
        VT_TRACE(TRACE_INFO, u"CDlgProgress::OnAuthenticationProgress", u"Authentication progress=%d", percent);
    }
    if (percent >= 100) {
        m_lastPercent = 0;
        // IDOK means that the check ran to its end, not that the recording is authentic.
        Finish(IDOK);
    }
}

void CDlgProgress::Finish(int result)
{
    if (m_hWnd)
        EndDialog(result);
    else
        m_earlyResult = result;
}

void CDlgProgress::OnWatchdog()
{
    if (!m_database)
        return;
    // The database's own state says that nothing is being checked any more.
    const int status = m_database->GetAuthenticationStatus();
    // Either condition is enough. With a limit of 60000 ms, a tick 59900 ms after the last report
    // waits on and one at 60150 ms ends the check.
    const bool ended = status == mediadb::kAuthNotSupported || status == mediadb::kAuthNotStarted;
    const bool silent = Now() - m_lastReport >= m_stallMs;
    if (ended || silent) {
        VT_TRACE(TRACE_INFO, u"CDlgProgress::OnWatchdog", u"Authentication ended without a verdict (status %d)",
                 status);
        m_database->CancelAuthentication();
        Finish(kResultNotChecked);
    }
}

// Left empty to keep the base class from closing the dialog. Finish calls EndDialog directly, so
// completion does not pass through here.
void CDlgProgress::OnOK()
{
}

void CDlgProgress::OnCancel()
{
    VT_TRACE(TRACE_INFO, u"CDlgProgress::OnCancel", u"User clicked <Cancel authentication>");
    if (m_database)
        m_database->CancelAuthentication();
    EndDialog(IDCANCEL);
}

LRESULT CDlgProgress::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        if (wParam == kWatchdogTimer) {
            OnWatchdog();
            return 0;
        }
        break;
    // Detaches before the base class handles the destruction, so no report reaches controls that
    // are going away.
    case WM_DESTROY:
        KillTimer(kWatchdogTimer);
        Forget();
        break;
    default:
        break;
    }
    return CKivDialog::WindowProc(message, wParam, lParam);
}

INT_PTR RunAuthenticationProgress(mediadb::ISDKMediaDatabase& database, const std::function<void()>& start, int stallMs)
{
    // Must exist before start() runs: a database that answers within that call reports to this
    // object, and DoModal then closes at once with the stored result.
    CDlgProgress dialog(&database);
    dialog.SetStallTimeout(stallMs);
    start();
    // A check that did not start is not waited for.
    if (database.GetAuthenticationStatus() == mediadb::kAuthNotStarted)
        return CDlgProgress::kResultNotChecked;
    const INT_PTR result = dialog.DoModal();
    // DoModal gives -1 when the dialog could not be shown; the check is stopped because nothing
    // would follow it.
    if (result == -1)
        database.CancelAuthentication();
    return result;
}

AuthenticityCheckResult RunAuthenticityCheck(mediadb::ISDKMediaDatabase* database, DATE first, DATE last, int stallMs)
{
    const auto notChecked = [] {
        KivMessageBoxFormat(IDS_CANNOT_VERIFY, IDS_KIV_WARNING, MB_OK, {});
        return AuthenticityCheckResult::kNotChecked;
    };
    if (!database || !database->CanAuthenticate())
        return notChecked();
    const INT_PTR result = RunAuthenticationProgress(
        *database, [&] { database->StartAuthentication(first, last, 0); }, stallMs);
    // The user ended it knowingly, so no message is shown.
    if (result == IDCANCEL)
        return AuthenticityCheckResult::kCancelled;
    if (result == IDOK) {
        // A state other than the two verdicts falls through to the "cannot be verified" message,
        // as do a stalled check and a dialog that failed to open.
        switch (database->GetAuthenticationStatus()) {
        case mediadb::kAuthOk:
            KivMessageBoxFormat(IDS_AUTHENTIC, IDS_AUTHENTICITY, MB_OK, {});
            return AuthenticityCheckResult::kAuthentic;
        case mediadb::kAuthFailed:
            KivMessageBoxFormat(IDS_NOT_AUTHENTIC, IDS_KIV_ERROR, MB_OK | MB_ICONHAND, {});
            return AuthenticityCheckResult::kNotAuthentic;
        default:
            break;
        }
    }
    return notChecked();
}
