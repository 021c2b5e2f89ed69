#include "testsupport/pump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include "platform/thread/thread.h"
#include "platform/win32/message.h"

namespace vt::testing {

int PumpPending()
{
    int n = 0;
    MSG msg{};
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessage(&msg);
        ++n;
    }
    return n;
}

namespace {

// Qt's events of the calling thread, where an application and a dispatcher serve it; first, so
// that what was posted before reaches the window queue's handlers as the program delivers it.
bool ProcessQtEvents()
{
    if (!QCoreApplication::instance())
        return false;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
}

bool PumpRound()
{
    const bool qt = ProcessQtEvents();
    return PumpPending() > 0 || qt;
}

} // namespace

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const bool any = PumpRound();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!any)
            Sleep(1);
    }
}

bool PumpUntil(const std::function<bool()>& done, int seconds)
{
    return PumpUntil(done, std::chrono::seconds(seconds));
}

void PumpFor(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        if (!PumpRound())
            Sleep(1);
    }
}

} // namespace vt::testing
