// The application object: MFC's application and Qt's in one object, with one message loop on
// the user-interface thread that serves MFC's windows, idle processing and pre-translation
// and Qt's events, timers and widgets. The viewer's application class derives from it.
//
// Run enters Qt's main loop (so that Qt behaves as inside it) and runs MFC's loop there; each
// PumpMessage is one step of Qt's event processing that takes the MFC current message:
//   1. deliver Qt's posted events;
//   2. take the next window message; while none waits, let Qt process its own events (input,
//      timers, zero-interval timers) and wait for more; WM_QUIT marks Qt as quitting;
//   3. pass the message to winEventFilter, so to MFC's pre-translation; a consumed message
//      stops here;
//   4. TranslateMessage and DispatchMessage;
//   5. deliver Qt's posted events again.
// Input that Qt receives for our windows takes the same road (hooks, winEventFilter, dispatch)
// when Qt processes it in step 2, and Qt's modal loops (a QDialog's exec) serve the window
// messages meanwhile. Qt's quit request (QCoreApplication::quit, in a modal loop or not) ends
// MFC's loop as WM_QUIT does.
#pragma once

#include <QApplication>

#include "platform/ui/afxwin.h"

class CKivApp : public CWinApp, public QApplication {
public:
    CKivApp();
    ~CKivApp() override;

    int Run() override;
    // Qt's processing step with waiting; FALSE once Qt is asked to quit.
    BOOL PumpMessage() override;
    // Qt's shutdown steps (the quit flag cleared, aboutToQuit, deferred deletions), then MFC's.
    int ExitInstance() override;

    // One processing step with MFC's current message as the message to fill; true when a
    // message or Qt event was processed.
    virtual bool processNextEvent(bool wait);
    // Whether MFC's pre-translation handled the message.
    virtual bool winEventFilter(MSG* msg);
    // Qt's quit flag: set by Qt's quit request or WM_QUIT, cleared by ExitInstance.
    bool IsQuitting() const { return m_bQtQuit; }

    static CKivApp* Instance();

protected:
    bool event(QEvent* e) override;

private:
    static bool ThreadFilter(MSG* msg);
    bool m_bQtQuit = false;
};
