// The calendar date dialog as a user meets it: a day chosen with the mouse or the keys ends it
// with that date at midnight, paging shows the month's name and year, dates before 2000 cannot
// be chosen, Escape cancels, the colours are the toolkit's and the names the language module's.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "outside/calendar/cal32d30.h"
#include "platform/ui/resource.h"
#include "testsupport/guidriver.h"
#include "ui/toolkit/calendar.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/language.h"

namespace {

// The grid of the dialog's calendar: 196 x 162 pixels, seven 28-pixel columns, rows of 20
// pixels below the two headers.
constexpr int kGridTop = kCalMonthHeaderHeight + kCalWeekDayHeaderHeight;

// Works in client pixels of the 196 x 162 calendar. Row 0, column 3 gives x = 28 * 3 + 14 = 98 and
// y = kGridTop + 10, the middle of the fourth cell in the first row.
QPoint CellCentre(int row, int col)
{
    return QPoint(28 * col + 14, kGridTop + 20 * row + 10);
}

// The cell of a day of the shown month (Sunday first).
QPoint DayCentre(int year, int month, int day)
{
    // QDate counts Monday as 1 and Sunday as 7, so the remainder by 7 turns Sunday into 0 and
    // leaves the other days as they are. For 20 March 2026 the 1st is a Sunday, lead is 0, index
    // is 19 and the cell is row 2, column 5. A month whose first day is a Saturday has lead 6.
    const int lead = QDate(year, month, 1).dayOfWeek() % 7;
    const int index = lead + day - 1;
    return CellCentre(index / 7, index % 7);
}

struct Outcome {
    INT_PTR result = 0;
    COleDateTime date;
};

// DoModal blocks until the dialog ends, so the user's part has to run from inside its message
// loop. The poll timer waits for the dialog and calls act once with the dialog and its calendar
// control. The late timer then ends a dialog that act left open, so a test that closes nothing
// gets IDABORT instead of hanging.
Outcome Pick(const COleDateTime& start, const std::function<void(CKivCalendarDlg&, HWND)>& act)
{
    CKivCalendarDlg dlg(start);
    QTimer poll;
    QTimer late;
    late.setSingleShot(true);
    // The window check covers a dialog that has already closed by the time this fires. IDABORT
    // differs from the IDOK and IDCANCEL the tests expect, so a timeout cannot pass for a choice
    // or a cancel.
    QObject::connect(&late, &QTimer::timeout, [&] {
        if (dlg.m_hWnd)
            dlg.EndDialog(IDABORT);
    });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Ticks that come before the window exists, is visible and reports itself ready do
        // nothing; the timer tries again 10 ms later.
        if (!dlg.m_hWnd || !dlg.IsWindowVisible() || !dlg.m_bReady)
            return;
        // Stopped before act runs, because act may take longer than one 10 ms interval and must be
        // carried out only once.
        poll.stop();
        EXPECT_TRUE(guitest::Show(dlg.m_hWnd));
        const HWND cal = guitest::FindById(dlg.m_hWnd, static_cast<int>(IDC_KIV_CALENDAR));
        // EXPECT rather than ASSERT: an ASSERT would return from the lambda before the late timer
        // is started, and a dialog without its calendar would then never be ended.
        EXPECT_NE(cal, nullptr);
        if (cal)
            act(dlg, cal);
        // Counted from the end of act, so a slow action does not use up the 300 ms the dialog has
        // left to close by itself.
        late.start(300);
    });
    // Has to be started before DoModal, which does not return until the dialog has ended.
    poll.start(10);
    Outcome out;
    out.result = dlg.DoModal();
    out.date = dlg.m_date;
    return out;
}

TEST(CalendarDialog, ClickingADayEndsWithThatDateAtMidnight)
{
    // The start carries a time of 17:45:12, so the comparison with 0:00:00 shows that the choice
    // drops the time as well as changing the day.
    const Outcome out = Pick(COleDateTime(2026, 3, 15, 17, 45, 12),
                             [](CKivCalendarDlg&, HWND cal) { guitest::Click(cal, DayCentre(2026, 3, 20)); });
    EXPECT_EQ(out.result, IDOK);
    EXPECT_EQ(out.date, COleDateTime(2026, 3, 20, 0, 0, 0));
}

TEST(CalendarDialog, KeysMoveTheDayAndEnterChoosesIt)
{
    // Starting on the last day of March makes the first key cross a month: Right gives 1 April,
    // Down adds a week and gives 8 April, and Return takes it.
    const Outcome out = Pick(COleDateTime(2026, 3, 31, 8, 0, 0), [](CKivCalendarDlg&, HWND) {
        guitest::Key(Qt::Key_Right); // into April
        guitest::Key(Qt::Key_Down);
        guitest::Key(Qt::Key_Return);
    });
    EXPECT_EQ(out.result, IDOK);
    EXPECT_EQ(out.date, COleDateTime(2026, 4, 8, 0, 0, 0));
}

TEST(CalendarDialog, EscapeCancelsAndKeepsTheDate)
{
    const Outcome out =
        Pick(COleDateTime(2026, 3, 15, 0, 0, 0), [](CKivCalendarDlg&, HWND) { guitest::Key(Qt::Key_Escape); });
    // IDCANCEL shows that Escape itself closed the dialog; the timeout in Pick would have given
    // IDABORT.
    EXPECT_EQ(out.result, IDCANCEL);
    EXPECT_EQ(out.date, COleDateTime(2026, 3, 15, 0, 0, 0));
}

TEST(CalendarDialog, DatesBefore2000CannotBeChosen)
{
    int shownMonth = 0;
    int shownYear = 0;
    // The click on column 3 of that first row lands on 29 December 1999, and Page Up asks for
    // December 1999. Neither may close the dialog or change the page.
    const Outcome out = Pick(COleDateTime(2000, 1, 10, 0, 0, 0), [&](CKivCalendarDlg&, HWND cal) {
        // 1 January 2000 is a Saturday: the first row shows 26 to 31 December 1999.
        guitest::Click(cal, CellCentre(0, 3));
        guitest::Key(Qt::Key_PageUp);
        // Read here and not after Pick, since the control exists only while the dialog is open.
        CalGetMonth(cal, &shownMonth);
        CalGetYear(cal, &shownYear);
    });
    EXPECT_EQ(out.result, IDABORT) << "still open when ended from outside";
    EXPECT_EQ(shownMonth, 1);
    EXPECT_EQ(shownYear, 2000);
}

// The header's pixels against a calendar of the kit that is told the expected names directly.
QImage Strip(HWND cal, int top, int bottom)
{
    // Takes the full width and the rows from top up to, but not including, bottom.
    const QImage shot = guitest::Grab(cal);
    return shot.copy(0, top, shot.width(), bottom - top);
}

// Builds a second calendar outside the dialog, with fonts, colours and names written out here, and
// returns the same strip of it. The text goes through the same control and font drawing as in the
// dialog, so the two can be compared pixel by pixel without stored pictures.
QImage ExpectedStrip(int year, int month, const char* monthName, const char* const days[7], int top, int bottom)
{
    CWnd host;
    EXPECT_TRUE(
        host.CreateEx(0, nullptr, u"CalendarOracle", WS_POPUP | WS_VISIBLE, 600, 40, 196, 162, nullptr, nullptr));
    CWnd cal;
    EXPECT_TRUE(cal.CreateEx(0, kCalendarClass, u"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 196, 162), &host, 7));
    auto font = [&](int height, LONG weight) {
        LOGFONTW lf{};
        lf.lfHeight = height;
        lf.lfWeight = weight;
        CopyFaceName(lf, u"Arial");
        HFONT f = ::CreateFontIndirectW(&lf);
        // Sent and not posted, so the control has handled the message before the font is deleted
        // on the next line.
        cal.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
        ::DeleteObject(f);
    };
    font(16, FW_BOLD);
    // The two colour setters take no element number; they follow the element chosen by this call,
    // so the choice has to come first.
    CalSetElement(cal.m_hWnd, 4);
    CalSetElementBackColor(cal.m_hWnd, RGB(80, 101, 138));
    CalSetElementForeColor(cal.m_hWnd, RGB(0, 0, 0));
    font(15, FW_BOLD);
    CalSetElement(cal.m_hWnd, 2);
    CalSetElementBackColor(cal.m_hWnd, RGB(120, 139, 169));
    CalSetElementForeColor(cal.m_hWnd, RGB(0, 0, 0));
    CalSetHeaderSeparatorColor(cal.m_hWnd, RGB(161, 177, 204));
    CalSetBorderOutlineColor(cal.m_hWnd, RGB(161, 177, 204));
    CalSetYear(cal.m_hWnd, year);
    CalSetMonth(cal.m_hWnd, month);
    // The name is one finished string with the year in it, such as "April 2026", and only the
    // month being shown needs one.
    CalSetLongMonthName(cal.m_hWnd, month, monthName);
    // The control numbers its days from 1, and days[0] is Sunday, so Sunday's name goes to day 1.
    for (int d = 0; d < 7; ++d)
        CalSetLongDayName(cal.m_hWnd, d + 1, days[d]);
    guitest::Show(host.m_hWnd);
    const QImage strip = Strip(cal.m_hWnd, top, bottom);
    // The strip is already a separate image, so the window and its child can go before it is
    // returned.
    host.DestroyWindow();
    return strip;
}

TEST(CalendarDialog, PagingShowsTheMonthsNameAndYear)
{
    QImage shown;
    Pick(COleDateTime(2026, 3, 15, 0, 0, 0), [&](CKivCalendarDlg&, HWND cal) {
        guitest::Click(cal, QPoint(196 - kCalPagingButtonWidth / 2, kCalMonthHeaderHeight / 2)); // ">"
        // The condition is never true, so this is a plain pause of 50 ms in which the new month
        // can be painted before the grab.
        guitest::WaitFor([] { return false; }, std::chrono::milliseconds(50));
        shown = Strip(cal, 0, kCalMonthHeaderHeight);
    });
    const char* const days[7] = {"S", "M", "T", "W", "T", "F", "S"};
    EXPECT_TRUE(guitest::SameImage(shown, ExpectedStrip(2026, 4, "April 2026", days, 0, kCalMonthHeaderHeight)));
}

TEST(CalendarDialog, NamesComeFromTheLanguageModule)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("de.strings"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The numbers 51654 to 51660 carry the day letters from Sunday on and 51135 carries March. The
    // file spells the umlaut as the two UTF-8 bytes C3 A4.
    file.write("51654=S\n51655=M\n51656=D\n51657=M\n51658=D\n51659=F\n51660=S\n51135=M\xC3\xA4rz\n");
    // Closing writes out the buffered text, which the loader needs when it opens the path.
    file.close();
    HINSTANCE module = ::LoadResourceModule(reinterpret_cast<LPCWSTR>(path.utf16()));
    ASSERT_NE(module, nullptr);
    SetLanguageModule(module);
    QImage shown;
    Pick(COleDateTime(2026, 3, 15, 0, 0, 0), [&](CKivCalendarDlg&, HWND cal) { shown = Strip(cal, 0, kGridTop); });
    // The module setting outlives this test, so it is reset before the module is freed; otherwise
    // later lookups would use a freed handle.
    SetLanguageModule(nullptr);
    ::FreeResourceModule(module);
    const char* const days[7] = {"S", "M", "D", "M", "D", "F", "S"};
    // Here the umlaut is the single byte E4, since the calendar's name setters are given narrow
    // strings and not the UTF-8 of the file.
    EXPECT_TRUE(guitest::SameImage(shown, ExpectedStrip(2026, 3, "M\xE4rz 2026", days, 0, kGridTop)));
}

TEST(CalendarDialog, PaintsInTheToolkitsColours)
{
    QImage shot;
    Pick(COleDateTime(2026, 3, 15, 0, 0, 0), [&](CKivCalendarDlg& dlg, HWND cal) {
        shot = guitest::Grab(cal);
        CRect client;
        dlg.GetClientRect(&client);
        EXPECT_EQ(client.Width(), 196);
        EXPECT_EQ(client.Height(), 162);
        // Closes the dialog at once instead of leaving it to the timeout; the picture has been
        // taken by then.
        guitest::Key(Qt::Key_Escape);
    });
    // Stops here on a wrong size, because the probes below are fixed positions in a 196 x 162
    // picture.
    ASSERT_EQ(shot.size(), QSize(196, 162));
    struct Probe {
        QPoint at;
        COLORREF colour;
    };
    const QPoint selected = DayCentre(2026, 3, 15);
    // The offset of -12, -8 from a cell's centre (14, 10) is the point (2, 2) of that cell, clear
    // of the number in the middle. Row 5, column 6 has index 41, and with 31 days in March and no
    // lead that is 11 April.
    const Probe probes[] = {
        {QPoint(2, 2), RGB(80, 101, 138)}, // month header
        {QPoint(2, kCalMonthHeaderHeight + 2), RGB(120, 139, 169)}, // week-day header
        {selected + QPoint(-12, -8), RGB(241, 198, 19)}, // the selected day
        {DayCentre(2026, 3, 2) + QPoint(-12, -8), RGB(161, 177, 204)}, // another day
        {CellCentre(5, 6) + QPoint(-12, -8), RGB(161, 177, 204)}, // April's days in the grey area
    };
    for (const Probe& p : probes)
        EXPECT_EQ(guitest::ColourAt(shot, p.at.x(), p.at.y()), p.colour) << p.at.x() << "," << p.at.y();
    // The selected day's number is drawn in black (smoothed at its edges) on its cell.
    int dark = 0;
    for (int y = selected.y() - 8; y < selected.y() + 8; ++y)
        for (int x = selected.x() - 12; x < selected.x() + 12; ++x) {
            const COLORREF c = guitest::ColourAt(shot, x, y);
            // A pixel counts only if all three channels are below 96. The yellow cell has a blue
            // of just 19, but its red of 241 and green of 198 keep it out.
            dark += GetRValue(c) < 96 && GetGValue(c) < 96 && GetBValue(c) < 96;
        }
    EXPECT_GT(dark, 5);
}

} // namespace
