/*
 * Drains the calling thread's message queue, and Qt's events on request, in rounds until a
 * condition holds or time runs out. Both waits measure against a steady clock and sleep a
 * millisecond after a round that reports nothing.
 */
#include "testsupport/pump.h"

#include <QCoreApplication>

#include "platform/thread/thread.h"
#include "platform/win32/message.h"

namespace vt::testing {

int PumpPending()
{
    int n = 0;
    MSG msg{};
    // Messages a handler posts to this thread while being dispatched are taken and counted in the
    // same call.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessage(&msg);
        ++n;
    }
    return n;
}

namespace {

// One round of delivery; whether anything may have come.
bool PumpRound(Deliver what)
{
    bool any = false;
    if (what != Deliver::QtEvents)
        any = PumpPending() > 0;
    if (what != Deliver::Messages && QCoreApplication::instance()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents does not tell whether it delivered anything, so the round counts as busy
        // and PumpUntil skips its sleep.
        any = true;
    }
    return any;
}

} // namespace

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, Deliver what)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const bool any = PumpRound(what);
        // Asked before the clock, so even a zero limit gets one round and one check.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!any)
            Sleep(1);
    }
}

bool PumpUntil(const std::function<bool()>& done, int seconds, Deliver what)
{
    return PumpUntil(done, std::chrono::seconds(seconds), what);
}

void PumpFor(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        if (PumpPending() == 0)
            Sleep(1);
    }
}

} // namespace vt::testing
