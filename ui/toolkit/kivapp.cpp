#include "ui/toolkit/kivapp.h"

#include "ui/toolkit/menuhook.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

namespace {

CKivApp* g_kivApp = nullptr;

// Qt gets no command-line arguments; its one argument is the program's name.
int g_argc = 1;
char g_name[] = "vantrel";
char* g_argv[] = {g_name, nullptr};

} // namespace

CKivApp::CKivApp() : CWinApp(), QApplication(g_argc, g_argv)
{
    g_kivApp = this;
    vt::EnsureMessageQueue();
    // The program's menus draw in the toolkit's look on this (the user-interface) thread.
    InstallMenuHook();
}

CKivApp::~CKivApp()
{
    if (g_kivApp == this)
        g_kivApp = nullptr;
    RemoveMenuHook();
}

CKivApp* CKivApp::Instance()
{
    return g_kivApp;
}

bool CKivApp::ThreadFilter(MSG* msg)
{
    CKivApp* app = g_kivApp;
    if (!app)
        return false;
    // Input Qt delivers for our windows is the current message while it is handled.
    app->m_msgCur = *msg;
    return app->winEventFilter(msg);
}

int CKivApp::Run()
{
    int result = 0;
    // MFC's loop runs inside Qt's main loop: Qt sees loop level 1 and its quit requests work.
    // From its first step on, the window messages are the MFC loop's to take.
    const bool selfPumped = vt::SetQueueSelfPumped(true, QThread::currentThread()->loopLevel() + 1);
    const vt::MessageFilter filter = vt::SetThreadMessageFilter(&CKivApp::ThreadFilter);
    QMetaObject::invokeMethod(
        this,
        [this, &result] {
            result = CWinApp::Run();
            // A quit that a modal loop posted again belonged to the loop that just ended.
            MSG pending;
            ::PeekMessage(&pending, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
            // Qt's own end of the main loop would announce aboutToQuit a second time.
            blockSignals(true);
            QCoreApplication::exit(result);
        },
        Qt::QueuedConnection);
    const bool blocked = signalsBlocked();
    QApplication::exec();
    blockSignals(blocked);
    vt::SetThreadMessageFilter(filter);
    vt::SetQueueSelfPumped(selfPumped);
    return result;
}

BOOL CKivApp::PumpMessage()
{
    processNextEvent(true);
    return m_bQtQuit ? FALSE : TRUE;
}

bool CKivApp::processNextEvent(bool wait)
{
    MSG* msg = &m_msgCur;
    QCoreApplication::sendPostedEvents();
    if (!::PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) {
        if (m_bQtQuit)
            return false;
        // No window message waits: Qt's own events (input for its windows, its timers, zero
        // timers included) are processed, and with wait the step sleeps until any arrives.
        *msg = MSG{};
        QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
        if (m_bQtQuit)
            return false;
        if (!::PeekMessage(msg, nullptr, 0, 0, PM_REMOVE))
            return wait;
    }
    if (msg->message == WM_QUIT) {
        m_bQtQuit = true;
        return false;
    }
    if (winEventFilter(msg))
        return true;
    ::TranslateMessage(msg);
    ::DispatchMessage(msg);
    QCoreApplication::sendPostedEvents();
    return true;
}

bool CKivApp::winEventFilter(MSG* msg)
{
    return PreTranslateMessage(msg) != FALSE;
}

int CKivApp::ExitInstance()
{
    m_bQtQuit = false;
    QMetaObject::invokeMethod(this, "aboutToQuit", Qt::DirectConnection);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return CWinApp::ExitInstance();
}

bool CKivApp::event(QEvent* e)
{
    // Qt's quit request: its loops end, and so does MFC's.
    if (e->type() == QEvent::Quit)
        m_bQtQuit = true;
    return QApplication::event(e);
}
