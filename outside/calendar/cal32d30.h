// The outside calendar kit CAL32D30: a month-grid control of window class "fpCalendar3230",
// set up through its entry points and reporting to its parent with window messages. Drawn with
// the window layer's context.
//
// Layout of the client area: the month header (the shown month's long name between a "<" and a
// ">" paging button at the ends), the week-day header (the seven day names, Sunday first), then
// six rows of seven day cells; days of the neighbouring months fill the grey area.
//
// Elements (CalSetElement picks the one the next colour calls change; it also takes the font
// last given with WM_SETFONT): 1 the days of the shown month, 2 the week-day header, 4 the month
// header, 8 the selected day, 14 today. The kit copies fonts at WM_SETFONT, so the caller may
// delete them at once. Narrow texts are read in the code page of the control font's character set.
//
// Input: a click on a choosable day selects it and sends CALN_SELCHANGE; Enter sends CALN_DATE
// for the selected day; the arrows move the selection (by a day or a week), PageUp/PageDown and
// the header's buttons page a month; CALN_MONTHCHANGED follows every change of the shown month.
// Days before the minimum or after the maximum are drawn in the grey area's colours and cannot
// be chosen, nor can a month be shown that lies wholly outside the limits.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/gdi.h"
#include "platform/win32/wintypes.h"

inline constexpr const char16_t* kCalendarClass = u"fpCalendar3230";

// Notifications to the parent (wParam: the control's id).
// lParam: a CalSelectInfo.
constexpr UINT CALN_SELCHANGE = 0x800;
// lParam: three 16-bit values, month, day, year.
constexpr UINT CALN_DATE = 0x801;
constexpr UINT CALN_MONTHCHANGED = 0x803;

struct CalSelectInfo {
    WORD reserved[3];
    SHORT month; // byte offset 6
    SHORT day; // 8
    SHORT year; // 10
};
static_assert(sizeof(CalSelectInfo) == 12, "the kit's structure has 16-bit fields at offsets 6, 8 and 10");

// Layout, in pixels.
constexpr int kCalMonthHeaderHeight = 24;
constexpr int kCalWeekDayHeaderHeight = 18;
constexpr int kCalPagingButtonWidth = 20;
constexpr int kCalRows = 6;

// Registers the window class (also done when the library loads); TRUE when it is there.
BOOL CalRegisterClass();

// Every function answers TRUE, or FALSE for a window that is no calendar or a bad argument.
BOOL CalSetElement(HWND cal, int element);
BOOL CalSetElementBackColor(HWND cal, COLORREF colour);
BOOL CalSetElementForeColor(HWND cal, COLORREF colour);
BOOL CalSetMonthHeaderStyle(HWND cal, int style);
BOOL CalSetGrayAreaBackColor(HWND cal, COLORREF colour);
BOOL CalSetGrayAreaForeColor(HWND cal, COLORREF colour);
BOOL CalSetBorderOutlineColor(HWND cal, COLORREF colour);
// Style 0: no grid lines; otherwise one-pixel lines between the cells.
BOOL CalSetGridLineStyle(HWND cal, int style);
BOOL CalSetGridLineColor(HWND cal, COLORREF colour);
BOOL CalSetHeaderSeparatorColor(HWND cal, COLORREF colour);
BOOL CalSetBorderGrayAreaColor(HWND cal, COLORREF colour);
// Style 0: the neighbouring months' days are not shown; otherwise they are, in grey.
BOOL CalSetGrayAreaStyle(HWND cal, int style);
BOOL CalSetHeaderStyle(HWND cal, int style);
BOOL CalSetYearHeaderStyle(HWND cal, int style);
BOOL CalSetWeekDayHeader(HWND cal, int style);
// day 1 (Sunday) to 7.
BOOL CalSetLongDayName(HWND cal, int day, const char* name);
// month 1 to 12; the month header shows the shown month's long name.
BOOL CalSetLongMonthName(HWND cal, int month, const char* name);
// "YYYYMMDD".
BOOL CalSetDateMin(HWND cal, const char* date);
BOOL CalSetDateMax(HWND cal, const char* date);
// The selected day's parts; the shown month follows. -1 leaves the part as it is.
BOOL CalSetDay(HWND cal, int day);
BOOL CalSetMonth(HWND cal, int month);
BOOL CalSetYear(HWND cal, int year);
BOOL CalGetMonth(HWND cal, int* month);
BOOL CalGetYear(HWND cal, int* year);
