// The authenticity check: the small modal dialog that follows a media database's verification
// with a bar and a percentage, lets the user cancel, and closes itself at 100 %; and the check
// as both of its starters run it (the export list's "Authenticate" on a track, the timeline's
// selection), with the verdict told in a message box.
//
// A recording that could not be checked is never called authentic or not authentic: it gets a
// message of its own. The dialog never waits for ever: a database that stops reporting, or
// whose state says that the check is not running, ends it as "not checked".
#pragma once

#include <QString>

#include <functional>

#include "mediadb/mediadatabase.h"
#include "platform/time/oledatetime.h"
#include "ui/toolkit/dlgadapters.h"
#include "ui/toolkit/skinned.h"

class CDlgProgress : public CKivDialog, private mediadb::ISDKMediaDatabaseEvents {
public:
    static constexpr UINT kTemplate = 12289;
    static constexpr UINT kTextId = 12290;
    static constexpr UINT kBarId = 12291;
    // The dialog's result when the check ended without a verdict (the database stopped reporting
    // or ended the check itself).
    static constexpr int kResultNotChecked = 0x100;
    // The longest silence of a running check before it counts as stalled.
    static constexpr int kDefaultStallMs = 60000;

    // The database is observed (not owned) from here until the window is destroyed. The second
    // argument is not used.
    explicit CDlgProgress(mediadb::ISDKMediaDatabase* database, int unused = 0);
    ~CDlgProgress() override;

    BOOL OnInitDialog() override;
    // Enter does not end the check.
    void OnOK() override;
    // Stops the check; the dialog ends with IDCANCEL.
    void OnCancel() override;

    void SetStallTimeout(int ms) { m_stallMs = ms; }
    int GetLastPercent() const { return m_lastPercent; }
    QString GetPercentText() const { return m_text.GetText(); }
    CKivButton& CancelButton() { return m_btnCancel; }
    CKivProgressCtrl& Bar() { return m_bar; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnAuthenticationProgress(::ISDKMediaDatabase* database, int percent, int status) override;
    void Finish(int result);
    void OnWatchdog();
    void Forget();

    CKivProgressCtrl m_bar;
    CKivStatic m_text;
    CKivButton m_btnCancel;
    mediadb::ISDKMediaDatabase* m_database;
    int m_lastPercent = 0;
    // A result that came before the window existed (a database that answers at once).
    int m_earlyResult = 0;
    int m_stallMs = kDefaultStallMs;
    qint64 m_lastReport = 0;
};

// The dialog over a check that start starts (progress may come from within that call): the
// dialog's result, or kResultNotChecked without a dialog when the check did not start. The
// timeline's selection check waits through this too.
INT_PTR RunAuthenticationProgress(mediadb::ISDKMediaDatabase& database, const std::function<void()>& start,
                                  int stallMs = CDlgProgress::kDefaultStallMs);

// What a check came to.
enum class AuthenticityCheckResult { kAuthentic, kNotAuthentic, kNotChecked, kCancelled };

// The whole check over [first, last] (UTC): starts it, shows the dialog while it runs, and tells
// the verdict in a message box. Without a database, or with one that cannot check, nothing
// starts and the "cannot be verified" message is shown. stallMs: see CDlgProgress.
AuthenticityCheckResult RunAuthenticityCheck(mediadb::ISDKMediaDatabase* database, DATE first, DATE last,
                                             int stallMs = CDlgProgress::kDefaultStallMs);
