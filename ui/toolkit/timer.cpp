/*
 * Runs a timer on a hidden window and passes its ticks to an INotifyEvent. Start stores the
 * callback, makes the window if there is none and sets the timer; TimerProc then gets the window's
 * handle, finds the CTimer behind it and notifies the callback. Stop clears the callback and kills
 * the timer but keeps the window for the next Start.
 */
#include "ui/toolkit/timer.h"

#include <mutex>

#include "ui/toolkit/idcounter.h"

namespace {

constexpr char16_t kTimerClass[] = u"KivTimerWndClassName";

void RegisterTimerClass()
{
    // The class is shared by all timers in the process, so it is registered once, even if threads
    // race here.
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASS wc;
        wc.style = CS_VREDRAW;
        wc.lpfnWndProc = &::DefWindowProc;
        wc.hInstance = AfxGetInstanceHandle();
        wc.lpszClassName = kTimerClass;
        ::RegisterClass(&wc);
    });
}

} // namespace

CTimer::CTimer() : m_nTimerId(vt::TakeGeneratedId())
{
}

CTimer::~CTimer()
{
    if (m_hWnd)
        DestroyWindow();
}

UINT_PTR CTimer::Start(int elapse, INotifyEvent* callback)
{
    m_pCallback = callback;
    if (!m_bCreated || !m_hWnd) {
        RegisterTimerClass();
        m_bCreated = CreateEx(0, kTimerClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr) != FALSE;
        if (!m_bCreated)
            return 0;
    }
    m_nElapse = elapse;
    // The window and id stay the same, so a restart replaces the running timer.
    return ::SetTimer(m_hWnd, m_nTimerId, static_cast<UINT>(elapse), &CTimer::TimerProc);
}

void CTimer::Stop()
{
    m_pCallback = nullptr;
    if (m_bCreated && m_hWnd)
        ::KillTimer(m_hWnd, m_nTimerId);
}

void CTimer::TimerProc(HWND hwnd, UINT, UINT_PTR, DWORD)
{
    // A handle with no CTimer behind it gives null and the tick is dropped, as it is after Stop.
    auto* timer = dynamic_cast<CTimer*>(CWnd::FromHandlePermanent(hwnd));
    if (timer && timer->m_pCallback)
        timer->m_pCallback->Notify(timer);
}
