/*
 * Runs a dialog around the outside calendar control and hands back the chosen day in m_date.
 * OnInitDialog sizes the frame, creates the control, then sets its colours, names, limits and
 * starting date. After that the control reports through WindowProc: a picked date goes to Choose,
 * which stores it and ends the dialog with IDOK, and a change of month goes to RefreshMonthHeader.
 * m_bReady separates the set-up phase from the user's own selections.
 */
#include "ui/toolkit/calendar.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "outside/calendar/cal32d30.h"
#include "platform/ui/nonclient.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/toolkitstrings.h"

namespace {

constexpr COLORREF kCalendarBack = RGB(161, 177, 204);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
// The month grid's client size: seven 28-pixel columns, the two headers and six 20-pixel rows.
constexpr int kClientWidth = 7 * 28;
constexpr int kClientHeight = kCalMonthHeaderHeight + kCalWeekDayHeaderHeight + kCalRows * 20;

// The control takes its limits as eight digits, year first: 5 March 2024 becomes "20240305".
std::string DateText(const COleDateTime& date)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%04d%02d%02d", date.GetYear(), date.GetMonth(), date.GetDay());
    return text;
}

} // namespace

// The time of day is dropped from the given date. The maximum is marked invalid so that
// OnInitDialog sets no upper limit unless the caller assigns one before the dialog runs. The extra
// 40 pixels are provisional, as OnInitDialog computes the exact frame size.
CKivCalendarDlg::CKivCalendarDlg(const COleDateTime& date, CWnd* parent, int x, int y)
    : CKivDialog(IDD_KIV_CALENDAR, parent), m_nX(x), m_nY(y),
      m_date(date.GetYear(), date.GetMonth(), date.GetDay(), 0, 0, 0), m_dateMin(2000, 1, 1, 0, 0, 0)
{
    m_dateMax.SetStatus(COleDateTime::invalid);
    m_dwStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    m_rcDialog = CRect(0, 0, kClientWidth + 40, kClientHeight + 40);
}

void CKivCalendarDlg::SendFont(int height, LONG weight)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    // The charset follows the user's language, so that the font mapper looks for a face that can
    // show the translated names.
    lf.lfCharSet = GetLanguageCharset();
    CopyFaceName(lf, u"Arial");
    HFONT font = ::CreateFontIndirectW(&lf);
    m_calendar.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::DeleteObject(font);
}

BOOL CKivCalendarDlg::OnInitDialog()
{
    const BOOL result = CKivDialog::OnInitDialog();
    // The frame style changes before the margins are measured, because the window size below is
    // the grid plus those margins.
    FrameSkin().ModifyFrameStyle(WS_CAPTION, WS_BORDER);
    // The frame holds the month grid exactly.
    const RECT margins = vt::ui::GetNonClientMargins(m_hWnd);
    SetWindowPos(nullptr, 0, 0, kClientWidth + margins.left + margins.right,
                 kClientHeight + margins.top + margins.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (!m_background)
        m_background = ::CreateSolidBrush(kCalendarBack);

    CRect client;
    // Read after the resize, so the control fills the final client area.
    GetClientRect(&client);
    if (m_calendar.CreateEx(0, kCalendarClass, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, client, this,
                            IDC_KIV_CALENDAR)) {
        const HWND cal = m_calendar.m_hWnd;
        SendFont(15, FW_NORMAL);
        // The colour calls name no element themselves; they follow the CalSetElement call that
        // selects one.
        CalSetElement(cal, 8);
        CalSetElementBackColor(cal, RGB(241, 198, 19));
        CalSetElementForeColor(cal, kBlack);
        CalSetElement(cal, 14);
        CalSetElementBackColor(cal, RGB(120, 139, 169));
        CalSetElementForeColor(cal, kBlack);
        CalSetElement(cal, 1);
        CalSetElementBackColor(cal, kCalendarBack);
        CalSetElementForeColor(cal, kBlack);
        SendFont(16, FW_BOLD);
        CalSetElement(cal, 4);
        CalSetElementBackColor(cal, RGB(80, 101, 138));
        CalSetElementForeColor(cal, kBlack);
        SendFont(15, FW_BOLD);
        CalSetElement(cal, 2);
        CalSetElementBackColor(cal, RGB(120, 139, 169));
        CalSetElementForeColor(cal, kBlack);
        CalSetMonthHeaderStyle(cal, 1);
        SendFont(15, FW_NORMAL);
        CalSetGrayAreaBackColor(cal, kCalendarBack);
        CalSetGrayAreaForeColor(cal, kBlack);
        CalSetBorderOutlineColor(cal, kCalendarBack);
        CalSetGridLineStyle(cal, 0);
        CalSetGridLineColor(cal, kCalendarBack);
        CalSetHeaderSeparatorColor(cal, kCalendarBack);
        CalSetBorderGrayAreaColor(cal, kWhite);
        CalSetGrayAreaStyle(cal, 2);
        CalSetHeaderStyle(cal, 1);
        CalSetYearHeaderStyle(cal, 0);
        CalSetWeekDayHeader(cal, 4);
        // Days 1 to 7 use seven consecutive string ids starting at IDS_CAL_DAY_FIRST, so the order
        // of those resources matters.
        for (int day = 1; day <= 7; ++day)
            CalSetLongDayName(cal, day, LoadNarrowString(IDS_CAL_DAY_FIRST + static_cast<UINT>(day - 1)).c_str());
        if (m_dateMin.GetStatus() == COleDateTime::valid)
            CalSetDateMin(cal, DateText(m_dateMin).c_str());
        if (m_dateMax.GetStatus() == COleDateTime::valid)
            CalSetDateMax(cal, DateText(m_dateMax).c_str());
        CalSetDay(cal, m_date.GetDay());
        CalSetMonth(cal, m_date.GetMonth());
        CalSetYear(cal, m_date.GetYear());
        // Must come after the month and year are set, since it reads both back from the control.
        RefreshMonthHeader();
        m_calendar.SetFocus();
    }
    // One positive coordinate is enough: x = 50 and y = 0 moves the dialog to (50, 0). With both
    // at 0 it stays where it is.
    if (m_nX > 0 || m_nY > 0)
        SetWindowPos(nullptr, m_nX, m_nY, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // From here on CALN_SELCHANGE counts as a choice; one sent during the set-up above must not
    // close the dialog.
    m_bReady = true;
    return result;
}

// The year is part of the month's name text, for example "March 2024" for month 3, so the name has
// to be written again whenever another month or year is shown.
void CKivCalendarDlg::RefreshMonthHeader()
{
    int month = 0;
    int year = 0;
    // A month outside 1 to 12 would pick a string that is not a month name.
    if (!CalGetMonth(m_calendar.m_hWnd, &month) || !CalGetYear(m_calendar.m_hWnd, &year) || month < 1 || month > 12)
        return;
    const std::string name = LoadNarrowString(IDS_CAL_MONTH_FIRST + static_cast<UINT>(month - 1));
    const std::string header = name + " " + std::to_string(year);
    CalSetLongMonthName(m_calendar.m_hWnd, month, header.c_str());
}

void CKivCalendarDlg::Choose(int month, int day, int year)
{
    // The notifications deliver month, day, year, while SetDate wants year, month, day.
    m_date.SetDate(year, month, day);
    EndDialog(IDOK);
}

BOOL CKivCalendarDlg::PreTranslateMessage(MSG* msg)
{
    // A system timer message reaching this dialog cancels it, whatever the timer's id; m_date then
    // keeps its value.
    if (msg->message == WM_SYSTIMER) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    return CKivDialog::PreTranslateMessage(msg);
}

LRESULT CKivCalendarDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case CALN_DATE:
        if (const auto* parts = reinterpret_cast<const SHORT*>(lParam)) {
            Choose(parts[0], parts[1], parts[2]);
            return 0;
        }
        break;
    case CALN_SELCHANGE:
        if (m_bReady && lParam) {
            const auto* bytes = reinterpret_cast<const BYTE*>(lParam);
            SHORT parts[3];
            // Here the three SHORTs start at byte 6 of the data. Copying them out avoids reading
            // the block through a mismatched type.
            std::memcpy(parts, bytes + 6, sizeof(parts));
            Choose(parts[0], parts[1], parts[2]);
            return 0;
        }
        break;
    case CALN_MONTHCHANGED:
        RefreshMonthHeader();
        return 0;
    case WM_CTLCOLORDLG:
        return reinterpret_cast<LRESULT>(m_background);
    case WM_NCDESTROY:
        if (m_background) {
            ::DeleteObject(m_background);
            // Clearing the handle lets OnInitDialog make a new brush if the same object is shown
            // again.
            m_background = nullptr;
        }
        break;
    default:
        break;
    }
    return CKivDialog::WindowProc(message, wParam, lParam);
}
