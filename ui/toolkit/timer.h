// A hidden-window timer that fires an INotifyEvent with itself as the sender.
#pragma once

#include "platform/ui/afxwin.h"
#include "ui/toolkit/notify.h"

class CTimer : public CWnd {
public:
    // Takes its id from the process-wide id counter.
    CTimer();
    ~CTimer() override;

    // Starts (or restarts, with the new interval and callback) the timer; makes the hidden
    // window on first use. Returns SetTimer's result (0 on failure).
    UINT_PTR Start(int elapse, INotifyEvent* callback);
    // The callback becomes null and the timer stops; nothing happens when never started.
    void Stop();
    static void TimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

    DWORD GetTimerId() const { return m_nTimerId; }
    int GetElapse() const { return m_nElapse; }
    INotifyEvent* GetCallback() const { return m_pCallback; }
    bool IsCreated() const { return m_bCreated; }

private:
    INotifyEvent* m_pCallback = nullptr;
    bool m_bCreated = false;
    DWORD m_nTimerId;
    int m_nElapse = -1;
};
