// How the selection's authenticity check waits for its end.
//
// The program supplies the check's modal progress dialog through SetAuthenticityProgress, once
// at start-up and on the UI thread (the timeline does not link the viewer, which owns the
// dialog). The installed function is called with the manager that runs the check and a start
// function. It must begin observing the manager's ISDKMediaDatabaseEvents, then call start()
// (which starts the check; progress, even 100 %, may be reported from within that call), then run
// the dialog modally and return its result: IDOK once the manager reported a progress of 100 (the
// verdict is then the manager's GetAuthenticationStatus), IDCANCEL when the user cancelled, after
// calling the manager's CancelAuthentication. Any result other than IDOK shows no verdict. A
// dialog that is a CDlgProgress(manager, nullptr) installs as
//     timeline::SetAuthenticityProgress([](mediadb::ISDKMediaDatabase& m, const std::function<void()>& start) {
//         CDlgProgress dialog(&m, nullptr); start(); return dialog.DoModal(); });
// provided the dialog ends at once in its initialisation when 100 % came before DoModal. Without
// one installed (or after installing an empty function) the check waits in a message loop with no
// dialog: the timeline keeps running and the check cannot be cancelled.
#pragma once

#include <functional>

#include "mediadb/mediadatabase.h"
#include "platform/base/types.h"

namespace timeline {

using AuthenticityProgress =
    std::function<INT_PTR(mediadb::ISDKMediaDatabase& manager, const std::function<void()>& start)>;

void SetAuthenticityProgress(AuthenticityProgress progress);

// Starts the check through start and waits for its end with the installed dialog, or else in a
// message loop; IDOK when the check ended.
INT_PTR RunAuthenticityProgress(mediadb::ISDKMediaDatabase& manager, const std::function<void()>& start);

} // namespace timeline
