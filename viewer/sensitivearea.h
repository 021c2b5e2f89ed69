// An invisible strip of its parent's client area that tells when the cursor enters and leaves
// it, found by polling the cursor every 50 ms (the frame's full-screen tool bar slides in on it).
#pragma once

#include <QString>

#include "platform/ui/afxwin.h"
#include "ui/toolkit/notify.h"

class CSensitiveArea : public CWnd {
public:
    static constexpr UINT kPollMs = 50;

    CSensitiveArea();
    ~CSensitiveArea() override;

    // A zero-sized hidden child; the poll starts at once.
    BOOL Create(const QString& name, CWnd* parent, const RECT& rect);
    // Moves the strip; its sensitive rectangle follows.
    void SetArea(const RECT& rect);
    // One poll (the timer's work).
    void Poll();

    const CRect& GetArea() const { return m_rcSensitive; }
    bool IsCursorInside() const { return m_bInside; }

    INotifyEvent* m_pOnEnter = nullptr;
    INotifyEvent* m_pOnLeave = nullptr;

protected:
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

private:
    QString m_strName;
    UINT_PTR m_nTimerId = 0;
    CWnd* m_pParent = nullptr;
    CRect m_rcSensitive;
    bool m_bTimerRunning = false;
    bool m_bInside = false;
};
