// The application object's combined loop: how it ends, pre-translation, Qt's timers and
// Qt's modal loops inside it.
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include "ui/toolkit/tests/toolkit_env.h"

using namespace tktest;

namespace {

// Registered during static initialisation, so it is in place before the tests run; GoogleTest
// takes ownership and deletes the environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

// A window whose message handler the test sets.
class Handler : public CWnd {
public:
    // Returning true ends the message with result 0; returning false passes it on to CWnd. Empty
    // until a test sets it, which is why WindowProc checks it before the call.
    std::function<bool(UINT, WPARAM, LPARAM)> on;
    std::vector<UINT> keys;
    Handler() { CreateEx(0, nullptr, u"handler", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr); }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        if (m == WM_KEYDOWN || m == WM_CHAR)
            keys.push_back(m);
        if (on && on(m, w, l))
            return 0;
        return CWnd::WindowProc(m, w, l);
    }
};

class KivApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object outlives each test, so hooks and counts left by the previous one
        // have to be cleared here.
        App().preTranslate = nullptr;
        App().idleHook = nullptr;
        App().idleCounts.clear();
        quitAnnounced = 0;
        connection = QObject::connect(&App(), &QCoreApplication::aboutToQuit, [this] { ++quitAnnounced; });
    }
    // The lambda holds this fixture's address, and the application would otherwise call it after
    // the fixture is destroyed.
    void TearDown() override { QObject::disconnect(connection); }
    int quitAnnounced = 0;
    QMetaObject::Connection connection;
};

TEST_F(KivApp, PostQuitMessageFromAWindowEndsRunWithItsCode)
{
    Handler w;
    w.on = [](UINT m, WPARAM, LPARAM) {
        if (m != WM_USER)
            return false;
        PostQuitMessage(3);
        return true;
    };
    // Posted, not sent: the message waits in the queue until Run dispatches it, so the quit
    // request comes from inside the loop.
    w.PostMessage(WM_USER);
    EXPECT_EQ(App().Run(), 3);
    EXPECT_FALSE(App().IsQuitting()); // cleared by ExitInstance
    EXPECT_EQ(quitAnnounced, 1); // once, not again at the end of Qt's loop
}

TEST_F(KivApp, QtQuitInsideAQtModalLoopEndsBothLoops)
{
    Handler w;
    bool innerReturned = false;
    w.on = [&](UINT m, WPARAM, LPARAM) {
        if (m != WM_USER)
            return false;
        QEventLoop modal;
        // The zero timer can fire only once modal.exec is running, so the quit reaches the inner
        // loop first and must then end Run as well.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        modal.exec();
        innerReturned = true;
        return true;
    };
    w.PostMessage(WM_USER);
    EXPECT_EQ(App().Run(), 0);
    EXPECT_TRUE(innerReturned);
}

TEST_F(KivApp, WindowMessagesAreServedInsideAQtModalLoop)
{
    Handler w;
    int ticks = 0;
    QEventLoop* modal = nullptr;
    w.on = [&](UINT m, WPARAM, LPARAM) {
        switch (m) {
        case WM_USER: {
            QEventLoop loop;
            modal = &loop;
            // Queued before the nested loop starts, so only that loop can deliver it. It starts
            // the timer, and the timer's message ends the loop; if window messages were not served
            // here, exec would not return.
            w.PostMessage(WM_USER + 1);
            loop.exec();
            // The loop object dies with this block, so the pointer must not outlast it.
            modal = nullptr;
            PostQuitMessage(0);
            return true;
        }
        case WM_USER + 1:
            w.SetTimer(1, 10);
            return true;
        case WM_TIMER:
            ++ticks;
            // Stopped on the first tick, which keeps the expected count at exactly 1.
            w.KillTimer(1);
            if (modal)
                modal->quit();
            return true;
        default:
            return false;
        }
    };
    w.PostMessage(WM_USER);
    EXPECT_EQ(App().Run(), 0);
    EXPECT_EQ(ticks, 1);
}

TEST_F(KivApp, PreTranslationConsumingAKeyKeepsItFromTranslationAndDispatch)
{
    Handler w;
    App().m_pMainWnd = &w;
    App().preTranslate = [](MSG* msg) { return msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE; };
    w.SetFocus();
    QTimer::singleShot(0, [&] {
        // Qt's key events for our window take the loop's road, as posted keys do.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
        // sendEvent delivers at once and does not take ownership, so an event on the stack is
        // fine.
        QApplication::sendEvent(vt::ui::WidgetOf(w.m_hWnd), &esc);
        w.PostMessage(WM_KEYDOWN, VK_ESCAPE, 1);
        QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(vt::ui::WidgetOf(w.m_hWnd), &a);
        PostQuitMessage(0);
    });
    EXPECT_EQ(App().Run(), 0);
    // The window is a local of this test, and the application must not keep its address.
    App().m_pMainWnd = nullptr;
    // Only the letter came through: its key and its character.
    EXPECT_EQ(w.keys, (std::vector<UINT>{WM_KEYDOWN, WM_CHAR}));
}

TEST_F(KivApp, AZeroLengthQtTimerRunsWithoutWindowMessages)
{
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        QCoreApplication::quit(); // Qt's quit: no window message at all
    });
    EXPECT_EQ(App().Run(), 0);
    EXPECT_TRUE(ran);
}

TEST_F(KivApp, IdleProcessingRunsWhileNothingWaits)
{
    // Nothing waits: idle processing runs with counts 0 and 1 (the last that asks for more).
    App().idleHook = [](LONG count) {
        if (count == 1)
            PostQuitMessage(0);
    };
    App().Run();
    App().idleHook = nullptr;
    EXPECT_EQ(App().idleCounts, (std::vector<LONG>{0, 1}));
}

TEST_F(KivApp, ExitInstanceDeliversDeferredDeletions)
{
    QPointer<QObject> doomed = new QObject;
    QTimer::singleShot(0, [&] {
        // The quit follows immediately, so the deletion may still be pending when the loop ends.
        // QPointer turns null only when the object is really destroyed.
        doomed->deleteLater();
        PostQuitMessage(0);
    });
    App().Run();
    EXPECT_TRUE(doomed.isNull());
}

class EndingDialog : public CDialog {
public:
    std::function<void(EndingDialog*)> onInit;
    BOOL OnInitDialog() override
    {
        if (onInit)
            onInit(this);
        return TRUE;
    }
};

TEST_F(KivApp, ModalDialogsPumpThroughTheApplication)
{
    Handler w;
    INT_PTR result = 0;
    w.on = [&](UINT m, WPARAM, LPARAM) {
        if (m != WM_USER)
            return false;
        EndingDialog dlg;
        // Deferred by a zero timer so that EndDialog is called from the dialog's modal loop and
        // not from within its initialisation.
        dlg.onInit = [](EndingDialog* d) { QTimer::singleShot(0, [d] { d->EndDialog(IDOK); }); };
        result = dlg.DoModal();
        PostQuitMessage(0);
        return true;
    };
    w.PostMessage(WM_USER);
    EXPECT_EQ(App().Run(), 0);
    EXPECT_EQ(result, IDOK);
}

TEST_F(KivApp, QuitInsideAModalDialogEndsTheDialogAndTheLoop)
{
    Handler w;
    INT_PTR result = 0;
    w.on = [&](UINT m, WPARAM, LPARAM) {
        if (m != WM_USER)
            return false;
        EndingDialog dlg;
        // The quit is taken up by the dialog's loop: DoModal gives -1, and code 5 must still reach
        // Run, since this handler posts no quit of its own.
        dlg.onInit = [](EndingDialog*) { QTimer::singleShot(0, [] { PostQuitMessage(5); }); };
        result = dlg.DoModal();
        return true;
    };
    w.PostMessage(WM_USER);
    EXPECT_EQ(App().Run(), 5);
    EXPECT_EQ(result, -1);
}

} // namespace
