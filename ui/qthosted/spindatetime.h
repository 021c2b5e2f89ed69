// The toolkit's date-and-time entry field: a Qt date-time editor hosted in a window. The program
// sets and reads six integers (day, month, year, hour, minute, second) or a GMT time, limits it to
// a date range, and hears the user's changes through callbacks or, where none is set, messages to
// the owner (else the parent). The cached six values, not the editor, are what is reported.
#pragma once

#include <QDateTimeEdit>

#include "platform/time/oledatetime.h"
#include "ui/qthosted/qtcontrol.h"
#include "ui/toolkit/notify.h"

// wParam the control id; lParam six ints (day, month, year, hour, minute, second), valid during
// the call.
constexpr UINT WM_KIVDATETIME_CHANGED = 0x446; // an accepted change
constexpr UINT WM_KIVDATETIME_EDITDONE = 0x447; // the focus left the editor
constexpr UINT WM_KIVDATETIME_CHANGEDONLEAVE = 0x448; // ... after changes
// wParam the control id, lParam 0: the user clicked into the editor.
constexpr UINT WM_KIVDATETIME_ACTIVATE = 0x449;

class CKivSpinDateTime : public CKivQTControl, public QDateTimeEdit {
public:
    CKivSpinDateTime();
    ~CKivSpinDateTime() override;

    // 1 when shown, 0 when refused (an invalid date or time, or one outside the range).
    BOOL SetDateTime(int day, int month, int year, int hour, int minute, int second);
    // From 1 January of the first year to the last day at 23:59:59; only those fields are read.
    // Ignored when either date is invalid, before 14 September 1752, or the last is before the first.
    void SetRange(int firstDay, int firstMonth, int firstYear, int firstHour, int firstMinute, int firstSecond,
                  int lastDay, int lastMonth, int lastYear, int lastHour, int lastMinute, int lastSecond);
    // A GMT time, shown in local time.
    BOOL SetTime(const COleDateTime& gmt);
    // All -1 when the editor holds no valid value.
    void GetDateTime(int* day, int* month, int* year, int* hour, int* minute, int* second) const;

    QWidget* GetWidget() const override { return const_cast<CKivSpinDateTime*>(this); }
    bool SubclassDlgItem(UINT id, CWnd* parent) override { return ReplaceDlgItem(id, parent, u"Edit"); }
    void BuildPalette() override;

    INotifyEvent* m_pOnActivate = nullptr;
    INotifyDateTime* m_pOnEditDone = nullptr;
    INotifyDateTime* m_pOnDateTimeChanged = nullptr;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnDateTimeChanged(const QDateTime& value);
    // The value written by the program, not reported.
    void WriteQuietly(const QDateTime& value);
    COleDateTime CachedTime() const;
    void Send(UINT message, const int (&fields)[6]);
    CWnd* Target() const;

    int m_day = -1;
    int m_month = -1;
    int m_year = -1;
    int m_hour = -1;
    int m_minute = -1;
    int m_second = -1;
    int m_yearEdit = 0;
    BOOL m_bChanged = FALSE;
    BOOL m_bQuiet = FALSE;
};
