// The MFC-shaped classes: binding and handlers of CWnd, dialogs, frames and the application's
// message loop.
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <functional>

#include "testsupport/uitest.h"

using namespace uitest;

namespace {

// Records what its handlers receive so a test can compare it afterwards. The overrides pass on to
// CWnd, so default processing still takes place; PostNcDestroy only records.
class Probe : public CWnd {
public:
    // Holds the creation and destruction steps alone. Sizes and clicks are kept in their own
    // fields, so a test can compare the whole sequence exactly.
    std::vector<std::string> calls;
    CPoint lastDown;
    CSize lastSize;
    int OnCreate(LPCREATESTRUCT cs) override
    {
        calls.push_back("create");
        // Bound before the first message: the handle is known here already.
        boundAtCreate = FromHandlePermanent(m_hWnd) == this;
        return CWnd::OnCreate(cs);
    }
    void OnSize(UINT type, int cx, int cy) override
    {
        lastSize = CSize(cx, cy);
        CWnd::OnSize(type, cx, cy);
    }
    void OnLButtonDown(UINT flags, CPoint p) override
    {
        lastDown = p;
        CWnd::OnLButtonDown(flags, p);
    }
    void OnDestroy() override
    {
        calls.push_back("destroy");
        CWnd::OnDestroy();
    }
    // Must not delete the object: the probes here live on the stack or as members of a dialog.
    void PostNcDestroy() override { calls.push_back("postncdestroy"); }
    // Starts false, so a check for true also proves that OnCreate ran.
    bool boundAtCreate = false;
};

class Afx : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AppEnvironment().SetUp(); }
};

TEST_F(Afx, CreateExBindsBeforeTheFirstMessageAndHandlersGetTheirParameters)
{
    Probe p;
    // A popup without border or caption has a client area as large as the window, so WM_SIZE
    // reports the full 80 x 60.
    ASSERT_TRUE(p.CreateEx(0, nullptr, u"probe", WS_POPUP | WS_VISIBLE, 100, 100, 80, 60, nullptr, nullptr));
    EXPECT_TRUE(p.boundAtCreate);
    EXPECT_EQ(CWnd::FromHandlePermanent(p.m_hWnd), &p);
    EXPECT_EQ(p.lastSize, CSize(80, 60));
    Mouse(p.m_hWnd, QEvent::MouseButtonPress, 7, 9, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(p.lastDown, CPoint(7, 9));
    // DestroyWindow clears m_hWnd, so the handle is copied first to ask about the window
    // afterwards.
    const HWND h = p.m_hWnd;
    p.DestroyWindow();
    EXPECT_EQ(p.m_hWnd, nullptr);
    EXPECT_FALSE(IsWindow(h));
    // Comparing the whole vector also catches a step that is repeated or comes out of order.
    EXPECT_EQ(p.calls, (std::vector<std::string>{"create", "destroy", "postncdestroy"}));
}

TEST_F(Afx, SubclassingAnExistingWindowKeepsItsProcedureForDefaults)
{
    // The log is shared between tests; clearing it keeps earlier entries out of the WM_SIZE check
    // below.
    TheLog() = Log{};
    HWND h = MakeTop(100, 100, 50, 50);
    Probe p;
    // Puts the probe's handling in front of the window's procedure and keeps the old one in
    // m_pfnSuper, where default processing goes on to it.
    ASSERT_TRUE(p.SubclassWindow(h));
    EXPECT_EQ(p.m_pfnSuper, &RecorderProc);
    // The width changes from 50 to 70; a move without a new size would bring no WM_SIZE.
    MoveWindow(h, 100, 100, 70, 50, TRUE);
    EXPECT_EQ(p.lastSize, CSize(70, 50));
    EXPECT_TRUE(TheLog().last(h, WM_SIZE)); // Default went on to the old procedure
    // Releases the window and puts the old procedure back, so the window outlives the binding and
    // is destroyed by its handle below.
    EXPECT_EQ(p.UnsubclassWindow(), h);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtr(h, GWLP_WNDPROC)), &RecorderProc);
    DestroyWindow(h);
}

TEST_F(Afx, DestroyingABoundObjectDestroysItsWindow)
{
    HWND h = nullptr;
    {
        Probe p;
        p.CreateEx(0, nullptr, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
        // Copied to the outer variable, because the probe and its m_hWnd are gone when the block
        // ends.
        h = p.m_hWnd;
    }
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(Afx, TemporaryObjectsStandForUnboundWindows)
{
    HWND h = MakeTop(0, 0, 10, 10);
    CWnd* t = CWnd::FromHandle(h);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->m_hWnd, h);
    // The permanent lookup finds bound objects only, so the temporary one made by FromHandle does
    // not show up here.
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
    EXPECT_EQ(CWnd::FromHandle(h), t);
    DestroyWindow(h);
}

// A dialog that builds its two controls in code. Both are tab stops, and edit is created first, so
// it is first in the tab order.
class TestDialog : public CDialog {
public:
    TestDialog() : CDialog(1550) { m_strCaption = QStringLiteral("Test"); }
    BOOL OnInitDialog() override
    {
        edit.CreateEx(0, nullptr, u"edit", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 100, 20, m_hWnd,
                      reinterpret_cast<HMENU>(100));
        other.CreateEx(0, nullptr, u"other", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 40, 100, 20, m_hWnd,
                       reinterpret_cast<HMENU>(101));
        // Runs after both controls exist, so the hook can use them. The test for an empty function
        // is needed because calling one throws std::bad_function_call.
        if (onInit)
            onInit(this);
        // TRUE leaves the initial focus to the dialog, which gives it to the first tab stop; the
        // keyboard test relies on that.
        return TRUE;
    }
    // Has to be set before DoModal or CreateIndirect, since it is called while the dialog is being
    // initialised.
    std::function<void(TestDialog*)> onInit;
    Probe edit, other;
};

TEST_F(Afx, ModalDialogReturnsItsEndResultAndReEnablesItsOwner)
{
    Probe owner;
    owner.CreateEx(0, nullptr, u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300, nullptr, nullptr);
    TestDialog dlg;
    dlg.m_pParentWnd = &owner;
    bool ownerDisabledMeanwhile = false;
    dlg.onInit = [&](TestDialog* d) {
        // The timer fires once the modal loop serves events, when the owner is disabled already. d
        // is captured by value because the enclosing lambda has returned by then; the references
        // stay valid because DoModal blocks the test body.
        QTimer::singleShot(0, [&, d] {
            ownerDisabledMeanwhile = !owner.IsWindowEnabled();
            d->EndDialog(IDOK);
        });
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(ownerDisabledMeanwhile);
    EXPECT_TRUE(owner.IsWindowEnabled());
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

// Qt widgets hosted in windows (a line edit, as the toolkit's edit box hosts one): while a modal
// dialog runs, those of the dialog and of a box the dialog raises take the user's input, those of
// the disabled owner do not, and a control the dialog disabled itself stays disabled.
TEST_F(Afx, AModalDialogsHostedWidgetsTakeInputWhileItsOwnerIsDisabled)
{
    Probe owner;
    owner.CreateEx(0, nullptr, u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300, nullptr, nullptr);
    auto host = [](HWND window) {
        auto* edit = new QLineEdit(W(window)); // deleted with the window's widget
        edit->setGeometry(0, 0, 100, 20);
        edit->show();
        // The QPointer turns null when the window's widget deletes the line edit, so typed can
        // tell a deleted edit from one that ignores input.
        return QPointer<QLineEdit>(edit);
    };
    const QPointer<QLineEdit> ownerEdit = host(owner.m_hWnd);
    TestDialog dlg;
    dlg.m_pParentWnd = &owner;
    QPointer<QLineEdit> dialogEdit, boxEdit;
    // Starts true, so the check for false passes only if the timer's function really ran.
    bool disabledControlEnabled = true;
    auto typed = [](QLineEdit* edit) {
        if (!edit)
            return QString(QStringLiteral("(gone)"));
        // Cleared first, so the text comes from this one key: "a" when the key got through, empty
        // when it was blocked.
        edit->clear();
        Key(edit, Qt::Key_A, QStringLiteral("a"));
        return edit->text();
    };
    QString inOwner, inDialog, inBox;
    dlg.onInit = [&](TestDialog* d) {
        dialogEdit = host(d->edit.m_hWnd);
        // Disabled before the modal loop starts: letting the dialog's widgets take input must not
        // switch this one on again.
        d->other.EnableWindow(FALSE);
        QTimer::singleShot(0, [&, d] {
            // Raised while the owner is disabled already.
            Probe box;
            // Owned by the disabled owner and not by the dialog, so the box must take input
            // although its own owner does not.
            box.CreateEx(0, nullptr, u"box", WS_POPUP | WS_VISIBLE, 50, 50, 120, 60, owner.m_hWnd, nullptr);
            boxEdit = host(box.m_hWnd);
            inOwner = typed(ownerEdit);
            inDialog = typed(dialogEdit);
            inBox = typed(boxEdit);
            // Asks the Qt widget itself, since its state decides whether hosted widgets get input.
            disabledControlEnabled = W(d->other.m_hWnd)->isEnabled();
            box.DestroyWindow();
            d->EndDialog(IDOK);
        });
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(inOwner, QString()) << "the owner is disabled";
    EXPECT_EQ(inDialog, QStringLiteral("a"));
    EXPECT_EQ(inBox, QStringLiteral("a"));
    EXPECT_FALSE(disabledControlEnabled);
    EXPECT_EQ(typed(ownerEdit), QStringLiteral("a")) << "the owner takes input again";
}

TEST_F(Afx, DialogKeysEscapeCancelsReturnTakesTheDefaultAndTabMoves)
{
    TestDialog dlg;
    // The dialog has to be visible at first, or the later check that Escape hides it would prove
    // nothing.
    dlg.m_dwStyle |= WS_VISIBLE;
    ASSERT_TRUE(dlg.CreateIndirect());
    // Focus went to the first tab stop.
    EXPECT_EQ(GetFocus(), dlg.edit.m_hWnd);
    // The messages are built by hand and given straight to PreTranslateMessage, with no loop
    // involved. TRUE means the dialog consumed the key, FALSE that it should be dispatched as
    // usual.
    MSG tab{dlg.edit.m_hWnd, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_TRUE(dlg.PreTranslateMessage(&tab));
    EXPECT_EQ(GetFocus(), dlg.other.m_hWnd);
    MSG letter{dlg.edit.m_hWnd, WM_KEYDOWN, 'A', 0, 0, {}};
    EXPECT_FALSE(dlg.PreTranslateMessage(&letter));
    MSG esc{dlg.edit.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
    EXPECT_TRUE(dlg.PreTranslateMessage(&esc));
    EXPECT_FALSE(dlg.IsWindowVisible()); // a modeless dialog's end hides it
    // Escape only hid the modeless dialog, so its window still has to be destroyed.
    dlg.DestroyWindow();
}

TEST_F(Afx, ClosingADialogCancelsIt)
{
    TestDialog dlg;
    // Posted from a timer, so the close arrives through the running modal loop, as a user's close
    // would.
    dlg.onInit = [](TestDialog* d) { QTimer::singleShot(0, [d] { d->PostMessage(WM_CLOSE); }); };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

class LoopApp : public CWinApp {
public:
    std::vector<LONG> idleCounts;
    int consumed = 0;
    BOOL OnIdle(LONG count) override
    {
        idleCounts.push_back(count);
        return CWinApp::OnIdle(count);
    }
    BOOL PreTranslateMessage(MSG* msg) override
    {
        // TRUE tells the loop that the message is dealt with, so it is not dispatched and the
        // window procedure never sees it.
        if (msg->message == WM_USER + 1) {
            ++consumed;
            return TRUE;
        }
        return CWinApp::PreTranslateMessage(msg);
    }
};

TEST_F(Afx, TheMessageLoopIdlesPreTranslatesAndEndsWithTheQuitCode)
{
    LoopApp app;
    TheLog() = Log{};
    HWND h = MakeTop(0, 0, 10, 10, WS_POPUP);
    PostMessage(h, WM_USER + 1, 0, 0); // consumed by pre-translation
    PostMessage(h, WM_USER + 2, 0, 0); // dispatched
    // The quit message is delivered only after the messages posted before it, so both are handled
    // before Run returns 7.
    PostQuitMessage(7);
    EXPECT_EQ(app.Run(), 7);
    EXPECT_EQ(app.consumed, 1);
    EXPECT_EQ(TheLog().count(h, WM_USER + 1), 0);
    EXPECT_EQ(TheLog().count(h, WM_USER + 2), 1);
    // Idle processing runs with a rising count only while nothing waits.
    EXPECT_TRUE(app.idleCounts.empty() || app.idleCounts.front() == 0);
    DestroyWindow(h);
}

TEST_F(Afx, DestroyingTheMainFrameEndsTheLoop)
{
    LoopApp app;
    // On the heap because the frame deletes itself when its window is destroyed; it must not be
    // touched after Run.
    auto* frame = new CFrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, u"Vantrel", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100)));
    app.m_pMainWnd = frame;
    frame->PostMessage(WM_CLOSE); // CFrameWnd closes by destroying (and deleting) itself
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

// Runs functions from the window queue, as the program's message loop serves it (Qt's timers are
// not served by a plain CWinApp loop).
class Later : public CWnd {
public:
    // A hidden window of one pixel that serves only to receive WM_APP.
    Later() { CreateEx(0, nullptr, u"later", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr); }
    // Destroys the window while m_queue still exists, so no message can reach a queue that is
    // already gone.
    ~Later() override { DestroyWindow(); }
    void Post(std::function<void()> fn)
    {
        // Queued before the message is posted: each WM_APP takes one function from the front, so
        // they run in the order they were posted.
        m_queue.push_back(std::move(fn));
        PostMessage(WM_APP);
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_APP || m_queue.empty())
            return CWnd::WindowProc(message, wParam, lParam);
        // Taken out of the queue before the call, because the function may run a modal loop that
        // enters WindowProc again. Left at the front, it would be run a second time by the next
        // WM_APP, and a push_back could move it while it runs.
        auto fn = std::move(m_queue.front());
        m_queue.erase(m_queue.begin());
        fn();
        return 0;
    }

private:
    std::vector<std::function<void()>> m_queue;
};

// A child of the frame whose button press (a Qt mouse event, as a user's click comes) runs a
// modal dialog owned by the frame, and after it a second one, as a check's progress is followed
// by its verdict box.
class ModalClicker : public CWnd {
public:
    void OnLButtonDown(UINT, CPoint) override
    {
        TestDialog dlg;
        dlg.m_pParentWnd = owner;
        dlg.onInit = onInit;
        // Copied before the run, so the check afterwards asks about the handles the windows had
        // when it began.
        const HWND self = m_hWnd, frame = owner->m_hWnd;
        results.push_back(dlg.DoModal());
        aliveAfterRun = ::IsWindow(self) && ::IsWindow(frame);
        TestDialog next;
        next.m_pParentWnd = owner;
        // Would set secondShown and end with IDOK if the dialog were initialised; the test expects
        // neither.
        next.onInit = [this](TestDialog* d) {
            secondShown = true;
            d->EndDialog(IDOK);
        };
        results.push_back(next.DoModal());
    }
    CWnd* owner = nullptr;
    std::function<void(TestDialog*)> onInit;
    std::vector<INT_PTR> results;
    bool aliveAfterRun = false;
    bool secondShown = false;
};

TEST_F(Afx, ClosingTheOwnerDuringAModalRunEndsTheRunsFirstAndThenCloses)
{
    // The two ways a close reaches the frame: a WM_CLOSE sent to its window, or close() on its Qt
    // widget.
    enum class Road { kCloseMessage, kWindowManager };
    struct Case {
        const char* name;
        Road road;
        bool nestedBox;
    };
    for (const Case& c :
         {Case{"WM_CLOSE", Road::kCloseMessage, false}, Case{"window manager", Road::kWindowManager, false},
          Case{"WM_CLOSE under a box", Road::kCloseMessage, true},
          Case{"window manager under a box", Road::kWindowManager, true}}) {
        SCOPED_TRACE(c.name);
        LoopApp app;
        Later later;
        auto* frame = new CFrameWnd;
        ASSERT_TRUE(frame->Create(nullptr, u"Vantrel", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 300, 200)));
        app.m_pMainWnd = frame;
        const HWND frameHwnd = frame->m_hWnd;
        ModalClicker clicker;
        ASSERT_TRUE(
            clicker.CreateEx(0, nullptr, u"clicker", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, frameHwnd, nullptr));
        clicker.owner = frame;
        // Stays 0 when no box is run, which is neither IDOK nor IDCANCEL.
        INT_PTR boxResult = 0;
        bool boxShown = false;
        const auto close = [&] {
            if (c.road == Road::kCloseMessage)
                ::SendMessage(frameHwnd, WM_CLOSE, 0, 0);
            else
                W(frameHwnd)->close();
        };
        clicker.onInit = [&](TestDialog* d) {
            // Queued and not called at once, so the dialog's own modal loop is running when the
            // close or the box comes.
            later.Post([&, d] {
                if (!c.nestedBox) {
                    close();
                    return;
                }
                TestDialog box;
                box.m_pParentWnd = d;
                box.onInit = [&](TestDialog*) {
                    boxShown = true;
                    later.Post(close);
                };
                // Blocks inside a function that Later is running. The close queued by the box is
                // served by the box's loop, so two nested runs have to end, the box's first.
                boxResult = box.DoModal();
            });
        };
        // Queued before Run, so the click and both dialogs happen inside the program's message
        // loop.
        later.Post([&] { Mouse(clicker.m_hWnd, QEvent::MouseButtonPress, 5, 5, Qt::LeftButton, Qt::LeftButton); });
        EXPECT_EQ(app.Run(), 0) << "the frame closed, ending the program's loop";
        EXPECT_TRUE(clicker.aliveAfterRun) << "the frame and its windows outlive the handler that ran the dialog";
        // The close cancels the first run, and the second DoModal returns IDCANCEL without
        // initialising its dialog.
        EXPECT_EQ(clicker.results, (std::vector<INT_PTR>{IDCANCEL, IDCANCEL}));
        EXPECT_FALSE(clicker.secondShown) << "no new dialog starts while the close waits";
        EXPECT_EQ(boxShown, c.nestedBox);
        EXPECT_EQ(boxResult, c.nestedBox ? IDCANCEL : 0);
        EXPECT_FALSE(::IsWindow(frameHwnd));
        EXPECT_EQ(app.m_pMainWnd, nullptr);
    }
}

} // namespace
