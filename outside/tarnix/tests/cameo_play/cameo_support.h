// What the tests of the hosted video control share: the application its widgets need, and the
// window procedure of the frame window the control's host sits in.
#pragma once

#include <QApplication>

#include "platform/win32/window.h"

namespace cameotest {

// Widgets need the application; it lives for the whole process.
inline void EnsureApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "tarnix_cameo_play_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

inline LRESULT FrameProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProc(h, m, w, l);
}

} // namespace cameotest
