// What the SDK's tests share: the calling thread's messages retrieved while a test waits for
// something posted to it, and a plug-in library registered as the registration tool does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QString>

#include "platform/base/hresult.h"
#include "platform/system/module.h"
#include "platform/win32/message.h"

namespace tarnixtest {

// Retrieves what is queued for the calling thread now.
inline void PumpPending()
{
    MSG msg{};
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
}

// Retrieves the calling thread's messages until `done` holds or `seconds` pass.
inline bool PumpUntil(const std::function<bool()>& done, int seconds = 10)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        PumpPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Loads the library (kept loaded, as the registered classes are created from it) and calls its
// DllRegisterServer.
inline HRESULT RegisterServer(const QString& library)
{
    HMODULE m = LoadLibrary(reinterpret_cast<LPCWSTR>(library.utf16()));
    if (!m)
        return E_FAIL;
    auto fn = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(m, "DllRegisterServer")));
    return fn ? fn() : E_NOTIMPL;
}

} // namespace tarnixtest
