// The pop-up date picker: the outside calendar kit's month grid in the toolkit's colours, with
// the day and month names of the user's language, dates from 1 January 2000 (and up to a maximum
// when the caller sets one); choosing a day closes it with that date.
#pragma once

#include "platform/time/oledatetime.h"
#include "ui/toolkit/skinned.h"

constexpr UINT IDD_KIV_CALENDAR = 12301;
constexpr UINT IDC_KIV_CALENDAR = 12301;

class CKivCalendarDlg : public CKivDialog {
public:
    // x, y: where to place the dialog, when either is greater than 0.
    CKivCalendarDlg(const COleDateTime& date, CWnd* parent = nullptr, int x = 0, int y = 0);

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // The calendar's shown month gets its name and year as its long name.
    void RefreshMonthHeader();

    int m_nX = 0;
    int m_nY = 0;
    QString m_strTitle;
    CWnd m_calendar;
    COleDateTime m_date; // in: shown; out: chosen, at 00:00:00
    bool m_bReady = false;
    COleDateTime m_dateMin;
    COleDateTime m_dateMax; // invalid: no maximum

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Choose(int month, int day, int year);
    void SendFont(int height, LONG weight);
    HBRUSH m_background = nullptr;
};
