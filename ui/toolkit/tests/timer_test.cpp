// CTimer: ids from the shared counter, the hidden window, firing, restarting and stopping.
#include <QEventLoop>
#include <QTimer>

#include "ui/toolkit/idcounter.h"
#include "ui/toolkit/tests/toolkit_env.h"
#include "ui/toolkit/timer.h"

using namespace tktest;

namespace {

// Ids are taken in the constructor, so timers declared together get them in that order. With the
// counter set to FFFFFFFE, c and d take the last two 32-bit values and e goes on at 9400 instead
// of 0.
TEST(TimerIds, ConsecutiveTimersHaveConsecutiveIdsAndTheCounterWrapsTo0x9400)
{
    CTimer a, b;
    EXPECT_EQ(b.GetTimerId(), a.GetTimerId() + 1);
    EXPECT_GE(a.GetTimerId(), 0x9400u);

    vt::SetNextGeneratedId(0xFFFFFFFEu);
    CTimer c, d, e;
    EXPECT_EQ(c.GetTimerId(), 0xFFFFFFFEu);
    EXPECT_EQ(d.GetTimerId(), 0xFFFFFFFFu);
    EXPECT_EQ(e.GetTimerId(), 0x9400u);
    EXPECT_EQ(vt::TakeGeneratedId(), 0x9401u); // shared with the control ids
}

TEST(Timer, StoppingATimerThatNeverStartedDoesNothing)
{
    CTimer t;
    t.Stop();
    EXPECT_FALSE(t.IsCreated());
    EXPECT_EQ(t.m_hWnd, nullptr);
    EXPECT_EQ(t.GetElapse(), -1);
}

// Notes the sender and ends the event loop from inside the callback. It keeps a reference, so the
// loop must outlive it.
class Quitter final : public INotifyEvent {
public:
    explicit Quitter(QEventLoop& loop) : m_loop(loop) {}
    void Notify(void* sender) override
    {
        senders.push_back(sender);
        m_loop.quit();
    }
    std::vector<void*> senders;

private:
    QEventLoop& m_loop;
};

// Waits for the loop to be quit by a callback; false when nothing came within a long time.
bool WaitFor(QEventLoop& loop)
{
    bool timedOut = false;
    // Local to the wait: it is destroyed on return, so a late timeout cannot touch the captured
    // variables.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        loop.quit();
    });
    guard.start(10000);
    loop.exec();
    return !timedOut;
}

TEST(Timer, StartMakesTheHiddenWindowAndFiresWithTheTimerAsSender)
{
    App();
    QEventLoop loop;
    Quitter first(loop), second(loop);
    CTimer t;
    EXPECT_NE(t.Start(20, &first), 0u);
    ASSERT_TRUE(t.m_hWnd);
    char16_t cls[64];
    GetClassName(t.m_hWnd, cls, 64);
    EXPECT_EQ(std::u16string(cls), u"KivTimerWndClassName");
    EXPECT_EQ(GetWindowLongPtr(t.m_hWnd, GWL_STYLE), 0);
    EXPECT_EQ(GetParent(t.m_hWnd), nullptr);
    EXPECT_FALSE(IsWindowVisible(t.m_hWnd));
    EXPECT_EQ(GetClassLongPtr(t.m_hWnd, GCL_STYLE), CS_VREDRAW);
    ASSERT_TRUE(WaitFor(loop));
    // The loop quits on the first callback and no events run before the restart, so there is
    // exactly one entry.
    EXPECT_EQ(first.senders, (std::vector<void*>{&t}));

    // Restarting takes the new interval and callback.
    t.Start(30, &second);
    EXPECT_EQ(t.GetElapse(), 30);
    ASSERT_TRUE(WaitFor(loop));
    // The restart replaced the running timer rather than adding one, so the first callback gets no
    // second call.
    EXPECT_EQ(first.senders.size(), 1u);
    EXPECT_EQ(second.senders.size(), 1u);
    t.Stop();
    EXPECT_EQ(t.GetCallback(), nullptr);
    // Stop keeps the window, so its handle can still be used to ask for the timer.
    const HWND h = t.m_hWnd;
    EXPECT_FALSE(KillTimer(h, t.GetTimerId())); // no timer left to kill
}

TEST(Timer, DestructionDestroysTheWindow)
{
    App();
    HWND h = nullptr;
    {
        CTimer t;
        t.Start(1000, nullptr);
        // Copied because the timer object, and its handle with it, is gone after the block.
        h = t.m_hWnd;
        ASSERT_TRUE(IsWindow(h));
    }
    EXPECT_FALSE(IsWindow(h));
}

} // namespace
