// Pumping the calling thread's queue in tests until something has happened.
#pragma once

#include <chrono>
#include <functional>

#include "platform/thread/thread.h"
#include "platform/win32/message.h"

namespace vt::testing {

// Retrieves (and so hands to the thread's hooks) every message until done() holds or the
// generous limit passes; returns done().
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        MSG msg;
        bool any = false;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            DispatchMessage(&msg);
            if (done())
                return true;
        }
        if (std::chrono::steady_clock::now() > end)
            return done();
        if (!any)
            Sleep(1);
    }
    return true;
}

} // namespace vt::testing
