/*
 * Draws and runs a month calendar control on the Win32 window calls, with one state record per
 * window. Window messages reach CalendarProc, which looks the record up by handle and passes
 * painting, clicks and keys on; the Cal functions change the same record from outside and request
 * a repaint. The selected day and the shown month are separate, so paging moves the view and
 * leaves the selection. User actions are reported to the parent window, changes made through the
 * Cal functions are not. Order matters for callers: the font comes before elements and names, and
 * CalSetElement before the element colours.
 */
#include "outside/calendar/cal32d30.h"

#include <QDate>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "platform/text/codepage.h"
#include "platform/ui/dc.h"
#include "platform/ui/msgmap.h"
#include "platform/ui/winuser.h"
#include "platform/win32/window.h"

namespace {

// Look of one part of the calendar. Without a font of its own the part is drawn in the calendar's
// font.
struct Element {
    COLORREF back = RGB(255, 255, 255);
    COLORREF fore = RGB(0, 0, 0);
    LOGFONTW font{};
    bool hasFont = false;
};

struct Calendar {
    std::map<int, Element> elements;
    // The element that the back and fore colour setters act on; CalSetElement moves it. It starts
    // at 1, the element Paint uses for ordinary days.
    int current = 1;
    LOGFONTW font{}; // the last WM_SETFONT
    bool hasFont = false;
    COLORREF grayBack = RGB(192, 192, 192);
    COLORREF grayFore = RGB(128, 128, 128);
    COLORREF borderOutline = RGB(0, 0, 0);
    COLORREF gridColour = RGB(0, 0, 0);
    COLORREF headerSeparator = RGB(0, 0, 0);
    COLORREF borderGray = RGB(255, 255, 255);
    // Zero draws no grid lines; any other value draws them.
    int gridStyle = 1;
    // Zero leaves the cells of neighbouring months without a number; their gray background is
    // painted either way.
    int grayStyle = 1;
    std::array<QString, 7> dayNames{QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"),
                                    QStringLiteral("Wed"), QStringLiteral("Thu"), QStringLiteral("Fri"),
                                    QStringLiteral("Sat")};
    // An empty entry makes Paint use the English month name.
    std::array<QString, 12> monthNames;
    // Must stay declared before shownYear and shownMonth: members are initialised in declaration
    // order, and those two read it.
    QDate selected = QDate::currentDate();
    int shownYear = selected.year();
    int shownMonth = selected.month();
    // A null date, here and in maximum, means no limit on that side.
    QDate minimum;
    QDate maximum;
};

// An entry lives from WM_NCCREATE to WM_NCDESTROY. The record is on the heap, so a pointer from Of
// stays good while other calendars come and go, but not past the end of its own window.
std::map<HWND, std::unique_ptr<Calendar>> g_calendars;

Calendar* Of(HWND hwnd)
{
    auto it = g_calendars.find(hwnd);
    return it == g_calendars.end() ? nullptr : it->second.get();
}

// Creates the element with default colours on first use, so an element number needs no prior
// setup.
Element& Current(Calendar& c)
{
    return c.elements[c.current];
}

// Maps a font's character set to the Windows code page of its narrow strings. A set without a
// case, ANSI_CHARSET among them, gives 1252.
UINT CodePageOf(BYTE charset)
{
    switch (charset) {
    case SHIFTJIS_CHARSET:
        return 932;
    case GB2312_CHARSET:
        return 936;
    case HANGUL_CHARSET:
        return 949;
    case CHINESEBIG5_CHARSET:
        return 950;
    case EASTEUROPE_CHARSET:
        return 1250;
    case RUSSIAN_CHARSET:
        return 1251;
    case GREEK_CHARSET:
        return 1253;
    case TURKISH_CHARSET:
        return 1254;
    case HEBREW_CHARSET:
        return 1255;
    case ARABIC_CHARSET:
        return 1256;
    case BALTIC_CHARSET:
        return 1257;
    default:
        return 1252;
    }
}

// Decodes with the character set of the font held at this moment. Names already stored are not
// decoded again when the font changes, so WM_SETFONT has to come before the names.
QString Narrow(const Calendar& c, const char* text)
{
    const BYTE charset = c.hasFont ? c.font.lfCharSet : ANSI_CHARSET;
    return vt::FromCodePage(CodePageOf(charset), QByteArrayView(text, static_cast<qsizetype>(std::strlen(text))));
}

// Takes exactly eight digits, year first, and gives a null date for anything else. "20240229" is
// accepted; "20230229" passes the digit check but is no real day, so it comes back invalid too.
QDate ParseDate(const char* text)
{
    if (!text || std::strlen(text) != 8)
        return {};
    for (int i = 0; i < 8; ++i)
        if (text[i] < '0' || text[i] > '9')
            return {};
    return QDate::fromString(QString::fromLatin1(text, 8), QStringLiteral("yyyyMMdd"));
}

bool Choosable(const Calendar& c, QDate d)
{
    return d.isValid() && (!c.minimum.isValid() || d >= c.minimum) && (!c.maximum.isValid() || d <= c.maximum);
}

// Whether a month has a day that can be chosen.
bool MonthAllowed(const Calendar& c, int year, int month)
{
    const QDate first(year, month, 1);
    if (!first.isValid())
        return false;
    // Comparing the month's last day with the minimum and its first with the maximum lets a partly
    // covered month through. With a minimum of 15 March, March passes because 31 March is later,
    // and February fails.
    const QDate last = first.addDays(first.daysInMonth() - 1);
    return (!c.minimum.isValid() || last >= c.minimum) && (!c.maximum.isValid() || first <= c.maximum);
}

QDate FirstCell(const Calendar& c)
{
    const QDate first(c.shownYear, c.shownMonth, 1);
    // Qt numbers Monday 1 to Sunday 7, so the remainder by 7 is the number of days since Sunday. A
    // month starting on Wednesday goes back three days; one starting on Sunday goes back none.
    return first.addDays(-(first.dayOfWeek() % 7)); // Sunday first
}

// Cell positions shared by Paint and OnClick, so that a click lands in the cell that was drawn
// there.
struct Geometry {
    int width = 0;
    int height = 0;
    int gridTop = 0;
    // The difference of two rounded edges, so the columns fill the width without gaps. At width
    // 100 column 3 runs from 42 to 57 and is 15 wide, while column 0 is 14 wide.
    int cellWidth(int col) const { return (width * (col + 1)) / 7 - (width * col) / 7; }
    int cellLeft(int col) const { return (width * col) / 7; }
    int cellTop(int row) const { return gridTop + ((height - gridTop) * row) / kCalRows; }
};

Geometry Layout(HWND hwnd)
{
    RECT r{};
    ::GetClientRect(hwnd, &r);
    Geometry g;
    g.width = r.right;
    g.height = r.bottom;
    g.gridTop = kCalMonthHeaderHeight + kCalWeekDayHeaderHeight;
    return g;
}

// SendMessage returns only after the parent has handled the message, so lParam may point at a
// caller's local; the parent must copy what it wants to keep. The handler may also destroy the
// calendar and with it the record, so callers notify as their last step.
void Notify(HWND hwnd, UINT message, LPARAM lParam)
{
    ::SendMessage(::GetParent(hwnd), message, static_cast<WPARAM>(::GetDlgCtrlID(hwnd)), lParam);
}

void Show(HWND hwnd, Calendar& c, int year, int month)
{
    // No change means no repaint and no CALN_MONTHCHANGED; SelectDay relies on this for moves
    // inside the shown month.
    if (c.shownYear == year && c.shownMonth == month)
        return;
    c.shownYear = year;
    c.shownMonth = month;
    ::InvalidateRect(hwnd, nullptr, TRUE);
    Notify(hwnd, CALN_MONTHCHANGED, 0);
}

void Page(HWND hwnd, Calendar& c, int months)
{
    // Counting from day 1 keeps the step exact, as every month has that day. One month on from
    // December gives January of the next year.
    const QDate target = QDate(c.shownYear, c.shownMonth, 1).addMonths(months);
    if (!target.isValid() || !MonthAllowed(c, target.year(), target.month()))
        return;
    Show(hwnd, c, target.year(), target.month());
}

// Keyboard selection. A day outside the limits leaves everything as it was; a day in another month
// brings that month into view, and CALN_MONTHCHANGED is then the only message sent.
void SelectDay(HWND hwnd, Calendar& c, QDate d)
{
    if (!Choosable(c, d))
        return;
    c.selected = d;
    ::InvalidateRect(hwnd, nullptr, FALSE);
    Show(hwnd, c, d.year(), d.month());
}

// The element's font wins over the calendar's. The caller owns the returned handle and must delete
// it; null means the device context keeps the font it has.
HFONT MakeFont(const Calendar& c, const Element* e)
{
    if (e && e->hasFont)
        return ::CreateFontIndirectW(&e->font);
    if (c.hasFont)
        return ::CreateFontIndirectW(&c.font);
    return nullptr;
}

void Text(CDC& dc, const Calendar& c, const Element* e, const QString& text, RECT r, COLORREF colour)
{
    HFONT font = MakeFont(c, e);
    HGDIOBJ old = font ? ::SelectObject(dc.m_hDC, font) : nullptr;
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(colour);
    dc.DrawText(text, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The old font goes back first, because a font must not be deleted while it is selected into a
    // device context.
    if (font) {
        ::SelectObject(dc.m_hDC, old);
        ::DeleteObject(font);
    }
}

void Paint(HWND hwnd, Calendar& c)
{
    PAINTSTRUCT ps{};
    CDC dc;
    dc.Attach(::BeginPaint(hwnd, &ps));
    const Geometry g = Layout(hwnd);
    // These references stay valid while the following lookups add missing elements, since
    // inserting into a std::map does not move its entries.
    const Element& days = c.elements[1];
    const Element& weekHeader = c.elements[2];
    const Element& monthHeader = c.elements[4];
    const Element& selected = c.elements[8];
    const Element& today = c.elements[14];

    // Month header with its paging buttons.
    const RECT header{0, 0, g.width, kCalMonthHeaderHeight};
    dc.FillSolidRect(&header, monthHeader.back);
    const QString name = c.monthNames[static_cast<size_t>(c.shownMonth - 1)].isEmpty()
                             ? QLocale::c().monthName(c.shownMonth)
                             : c.monthNames[static_cast<size_t>(c.shownMonth - 1)];
    Text(dc, c, &monthHeader, name, RECT{kCalPagingButtonWidth, 0, g.width - kCalPagingButtonWidth, header.bottom},
         monthHeader.fore);
    Text(dc, c, &monthHeader, QStringLiteral("<"), RECT{0, 0, kCalPagingButtonWidth, header.bottom}, monthHeader.fore);
    Text(dc, c, &monthHeader, QStringLiteral(">"), RECT{g.width - kCalPagingButtonWidth, 0, g.width, header.bottom},
         monthHeader.fore);
    // The separator takes the last pixel row of the header, so it has to be drawn after the
    // header's fill.
    dc.FillSolidRect(0, header.bottom - 1, g.width, 1, c.headerSeparator);

    // Week-day header.
    const RECT week{0, header.bottom, g.width, g.gridTop};
    dc.FillSolidRect(&week, weekHeader.back);
    for (int col = 0; col < 7; ++col)
        Text(dc, c, &weekHeader, c.dayNames[static_cast<size_t>(col)],
             RECT{g.cellLeft(col), week.top, g.cellLeft(col) + g.cellWidth(col), week.bottom}, weekHeader.fore);
    dc.FillSolidRect(0, g.gridTop - 1, g.width, 1, c.headerSeparator);

    // Days.
    const QDate first = FirstCell(c);
    const QDate now = QDate::currentDate();
    for (int row = 0; row < kCalRows; ++row)
        for (int col = 0; col < 7; ++col) {
            const QDate d = first.addDays(row * 7 + col);
            const RECT cell{g.cellLeft(col), g.cellTop(row), g.cellLeft(col) + g.cellWidth(col), g.cellTop(row + 1)};
            const bool inMonth = d.month() == c.shownMonth;
            const Element* e = &days;
            COLORREF back = days.back;
            COLORREF fore = days.fore;
            // The order of the cases sets their priority: gray before selected, selected before
            // today. A selected day that is also today therefore gets the selected look.
            if (!inMonth || !Choosable(c, d)) {
                back = c.grayBack;
                fore = c.grayFore;
            } else if (d == c.selected) {
                e = &selected;
                back = selected.back;
                fore = selected.fore;
            } else if (d == now) {
                e = &today;
                back = today.back;
                fore = today.fore;
            }
            dc.FillSolidRect(&cell, back);
            // A day of the shown month keeps its number even when the limits turn it gray.
            if (inMonth || c.grayStyle != 0)
                Text(dc, c, e, QString::number(d.day()), cell, fore);
            if (c.gridStyle != 0) {
                dc.FillSolidRect(cell.left, cell.bottom - 1, cell.right - cell.left, 1, c.gridColour);
                dc.FillSolidRect(cell.right - 1, cell.top, 1, cell.bottom - cell.top, c.gridColour);
            }
        }
    CBrush outline(c.borderOutline);
    const RECT all{0, 0, g.width, g.height};
    // Drawn last, over the fills and grid lines that reach the edge.
    dc.FrameRect(&all, &outline);
    ::EndPaint(hwnd, &ps);
    // The handle belongs to the BeginPaint and EndPaint pair, so dc has to let go of it before it
    // is destroyed.
    dc.Detach();
}

void OnClick(HWND hwnd, Calendar& c, int x, int y)
{
    const Geometry g = Layout(hwnd);
    if (y < kCalMonthHeaderHeight) {
        if (x < kCalPagingButtonWidth)
            Page(hwnd, c, -1);
        else if (x >= g.width - kCalPagingButtonWidth)
            Page(hwnd, c, 1);
        return;
    }
    if (y < g.gridTop)
        return;
    int col = 0;
    // Stops at the last column, so an x beyond the right edge still counts as column 6. At width
    // 100, x 56 gives column 3 and x 57 gives column 4. The row search below works the same way.
    while (col < 6 && x >= g.cellLeft(col + 1))
        ++col;
    int row = 0;
    while (row < kCalRows - 1 && y >= g.cellTop(row + 1))
        ++row;
    const QDate d = FirstCell(c).addDays(row * 7 + col);
    // Gray cells do not react, whether they belong to a neighbouring month or lie outside the
    // limits.
    if (d.month() != c.shownMonth || !Choosable(c, d))
        return;
    c.selected = d;
    ::InvalidateRect(hwnd, nullptr, FALSE);
    CalSelectInfo info{};
    info.month = static_cast<SHORT>(d.month());
    info.day = static_cast<SHORT>(d.day());
    info.year = static_cast<SHORT>(d.year());
    Notify(hwnd, CALN_SELCHANGE, reinterpret_cast<LPARAM>(&info));
}

void OnKey(HWND hwnd, Calendar& c, UINT key)
{
    switch (key) {
    case VK_LEFT:
        SelectDay(hwnd, c, c.selected.addDays(-1));
        break;
    case VK_RIGHT:
        SelectDay(hwnd, c, c.selected.addDays(1));
        break;
    case VK_UP:
        SelectDay(hwnd, c, c.selected.addDays(-7));
        break;
    case VK_DOWN:
        SelectDay(hwnd, c, c.selected.addDays(7));
        break;
    case VK_PRIOR:
        Page(hwnd, c, -1);
        break;
    case VK_NEXT:
        Page(hwnd, c, 1);
        break;
    // Enter confirms the selection: the parent gets a pointer to three SHORTs in the order month,
    // day, year. Nothing is sent when the limits exclude the selected day.
    case VK_RETURN:
        if (Choosable(c, c.selected)) {
            SHORT parts[3] = {static_cast<SHORT>(c.selected.month()), static_cast<SHORT>(c.selected.day()),
                              static_cast<SHORT>(c.selected.year())};
            Notify(hwnd, CALN_DATE, reinterpret_cast<LPARAM>(parts));
        }
        break;
    default:
        break;
    }
}

LRESULT CalendarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        // The record is made here because WM_NCCREATE precedes the messages that need it. Messages
        // arriving before it, or after WM_NCDESTROY, find no record and take the default handling.
        g_calendars[hwnd] = std::make_unique<Calendar>();
        return ::DefWindowProc(hwnd, message, wParam, lParam);
    case WM_NCDESTROY:
        g_calendars.erase(hwnd);
        return ::DefWindowProc(hwnd, message, wParam, lParam);
    default:
        break;
    }
    Calendar* c = Of(hwnd);
    if (!c)
        return ::DefWindowProc(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_SETFONT: {
        LOGFONTW lf{};
        // Copies the font's description, not its handle, so the sender remains free to delete the
        // font. A null handle keeps the earlier font.
        if (wParam && ::GetObjectW(reinterpret_cast<HGDIOBJ>(wParam), sizeof(lf), &lf)) {
            c->font = lf;
            c->hasFont = true;
        }
        if (lParam)
            ::InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1; // every pixel is painted
    case WM_PAINT:
        Paint(hwnd, *c);
        return 0;
    case WM_LBUTTONDOWN:
        ::SetFocus(hwnd);
        OnClick(hwnd, *c, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_KEYDOWN:
        OnKey(hwnd, *c, static_cast<UINT>(wParam));
        return 0;
    case WM_GETDLGCODE:
        // When asked about Enter the control claims the key, which a dialog would otherwise use
        // for its default button. For other keys it asks for arrows and characters only, leaving
        // Tab to the dialog.
        return wParam == VK_RETURN ? DLGC_WANTALLKEYS : (DLGC_WANTARROWS | DLGC_WANTCHARS);
    default:
        return ::DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// Common path of the setters: FALSE for a window without a record, otherwise the result of f, with
// a repaint only if f succeeded.
template <class F> BOOL With(HWND hwnd, F&& f)
{
    Calendar* c = Of(hwnd);
    if (!c)
        return FALSE;
    const BOOL ok = f(*c);
    if (ok)
        ::InvalidateRect(hwnd, nullptr, TRUE);
    return ok;
}

const bool g_registered = CalRegisterClass();

} // namespace

BOOL CalRegisterClass()
{
    // The static local runs the registration once, whichever caller comes first, and later calls
    // return the stored result. The initialiser of g_registered makes a call during static
    // initialisation.
    static const bool done = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = CalendarProc;
        wc.lpszClassName = kCalendarClass;
        return ::RegisterClass(&wc) != 0;
    }();
    (void)g_registered;
    return done ? TRUE : FALSE;
}

BOOL CalSetElement(HWND cal, int element)
{
    return With(cal, [&](Calendar& c) {
        c.current = element;
        Element& e = Current(c);
        // Gives the element a copy of the font held now. A later WM_SETFONT does not reach this
        // copy, so different fonts for different elements are set by alternating WM_SETFONT and
        // CalSetElement.
        if (c.hasFont) {
            e.font = c.font;
            e.hasFont = true;
        }
        return TRUE;
    });
}

BOOL CalSetElementBackColor(HWND cal, COLORREF colour)
{
    return With(cal, [&](Calendar& c) { return (Current(c).back = colour, TRUE); });
}

BOOL CalSetElementForeColor(HWND cal, COLORREF colour)
{
    return With(cal, [&](Calendar& c) { return (Current(c).fore = colour, TRUE); });
}

BOOL CalSetMonthHeaderStyle(HWND cal, int)
{
    return With(cal, [](Calendar&) { return TRUE; });
}

BOOL CalSetGrayAreaBackColor(HWND cal, COLORREF colour)
{
    return With(cal, [&](Calendar& c) { return (c.grayBack = colour, TRUE); });
}

BOOL CalSetGrayAreaForeColor(HWND cal, COLORREF colour)
{
    return With(cal, [&](Calendar& c) { return (c.grayFore = colour, TRUE); });
}

BOOL CalSetBorderOutlineColor(HWND cal, COLORREF colour)
{
    return With(cal, [&](Calendar& c) { return (c.borderOutline = colour, TRUE); });
}

BOOL CalSetGridLineStyle(HWND cal, int style)
{
    return With(cal, [&](Calendar& c) { return (c.gridStyle = style, TRUE); });
}

BOOL CalSetGridLineColor(HWND cal, COLORREF colour)
{
    return With(cal, [&](Calendar& c) { return (c.gridColour = colour, TRUE); });
}

BOOL CalSetHeaderSeparatorColor(HWND cal, COLORREF colour)
{
    return With(cal, [&](Calendar& c) { return (c.headerSeparator = colour, TRUE); });
}

BOOL CalSetBorderGrayAreaColor(HWND cal, COLORREF colour)
{
    return With(cal, [&](Calendar& c) { return (c.borderGray = colour, TRUE); });
}

BOOL CalSetGrayAreaStyle(HWND cal, int style)
{
    return With(cal, [&](Calendar& c) { return (c.grayStyle = style, TRUE); });
}

BOOL CalSetHeaderStyle(HWND cal, int)
{
    return With(cal, [](Calendar&) { return TRUE; });
}

BOOL CalSetYearHeaderStyle(HWND cal, int)
{
    return With(cal, [](Calendar&) { return TRUE; });
}

BOOL CalSetWeekDayHeader(HWND cal, int)
{
    return With(cal, [](Calendar&) { return TRUE; });
}

BOOL CalSetLongDayName(HWND cal, int day, const char* name)
{
    // Day 1 is Sunday, the first column.
    if (day < 1 || day > 7 || !name)
        return FALSE;
    return With(cal, [&](Calendar& c) { return (c.dayNames[static_cast<size_t>(day - 1)] = Narrow(c, name), TRUE); });
}

BOOL CalSetLongMonthName(HWND cal, int month, const char* name)
{
    if (month < 1 || month > 12 || !name)
        return FALSE;
    return With(cal,
                [&](Calendar& c) { return (c.monthNames[static_cast<size_t>(month - 1)] = Narrow(c, name), TRUE); });
}

BOOL CalSetDateMin(HWND cal, const char* date)
{
    const QDate d = ParseDate(date);
    // A null or malformed date is refused and the former limit stays.
    if (!d.isValid())
        return FALSE;
    return With(cal, [&](Calendar& c) { return (c.minimum = d, TRUE); });
}

BOOL CalSetDateMax(HWND cal, const char* date)
{
    const QDate d = ParseDate(date);
    if (!d.isValid())
        return FALSE;
    return With(cal, [&](Calendar& c) { return (c.maximum = d, TRUE); });
}

namespace {
// Sets one part of the selected day; a day past the month's end is held to its last day.
BOOL SetPart(HWND cal, int day, int month, int year)
{
    return With(cal, [&](Calendar& c) {
        const int y = year >= 0 ? year : c.selected.year();
        const int m = month >= 0 ? month : c.selected.month();
        const QDate first(y, m, 1);
        // A month such as 13 is refused before anything is written, so the old selection stays
        // whole.
        if (!first.isValid())
            return FALSE;
        const int d = std::clamp(day >= 0 ? day : c.selected.day(), 1, first.daysInMonth());
        c.selected = QDate(y, m, d);
        c.shownYear = y;
        c.shownMonth = m;
        return TRUE;
    });
}
} // namespace

BOOL CalSetDay(HWND cal, int day)
{
    // A negative day changes nothing and only tells whether the window is a calendar; month and
    // year below do the same.
    return day < 0 ? (Of(cal) != nullptr) : SetPart(cal, day, -1, -1);
}

BOOL CalSetMonth(HWND cal, int month)
{
    return month < 0 ? (Of(cal) != nullptr) : SetPart(cal, -1, month, -1);
}

BOOL CalSetYear(HWND cal, int year)
{
    return year < 0 ? (Of(cal) != nullptr) : SetPart(cal, -1, -1, year);
}

// Gives the month in view, which differs from the selected day's month once the user has paged.
// CalGetYear goes by the view too.
BOOL CalGetMonth(HWND cal, int* month)
{
    Calendar* c = Of(cal);
    if (!c || !month)
        return FALSE;
    *month = c->shownMonth;
    return TRUE;
}

BOOL CalGetYear(HWND cal, int* year)
{
    Calendar* c = Of(cal);
    if (!c || !year)
        return FALSE;
    *year = c->shownYear;
    return TRUE;
}
