/*
 * Runs a Qt date-time editor as a window control and keeps a cached copy of the last accepted
 * value beside it. Program writes go through SetDateTime or SetRange, which raise m_bQuiet so that
 * Qt's change signal is ignored. User edits arrive by the same signal in OnDateTimeChanged, which
 * checks them against the cache and the range before storing and reporting them. Each report goes
 * to a callback if one is set, otherwise as a message to the window Target picks. When the focus
 * leaves, WindowProc reports the end of editing and then, if m_bChanged is set, the change.
 */
#include "ui/qthosted/spindatetime.h"

#include <QLocale>
#include <QRegularExpression>

#include "common/timeutils.h"

namespace {

const QTime kFirstTime(0, 0, 0);
const QTime kLastTime(23, 59, 59);

// A part out of range gives a null QTime, whose isValid is false. SetDateTime relies on that to
// refuse, for instance, the -1 values SetTime passes for an invalid time.
QTime TimeOf(int hour, int minute, int second)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return QTime();
    return QTime(hour, minute, second);
}

} // namespace

CKivSpinDateTime::CKivSpinDateTime() : QDateTimeEdit(nullptr)
{
    AttachWidget();
    // The locale's date order with a four-digit year, and the time with seconds.
    QString date = QLocale().dateFormat(QLocale::ShortFormat);
    // A short format of dd.MM.yy becomes dd.MM.yyyy; a year already written yyyy stays as it is.
    date.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    setDisplayFormat(date + QStringLiteral(" HH:mm:ss"));
    // A typed value that is not a date goes back to the last accepted one.
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    SetRange(1, 1, 1900, 0, 0, 0, 1, 1, 2100, 23, 59, 59);
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& v) { OnDateTimeChanged(v); });
}

CKivSpinDateTime::~CKivSpinDateTime()
{
    // Done here because the Qt base is destroyed before CKivQTControl, whose own destructor would
    // run when the widget is already gone.
    DetachWidget();
}

void CKivSpinDateTime::WriteQuietly(const QDateTime& value)
{
    const BOOL was = m_bQuiet;
    m_bQuiet = TRUE;
    setDateTime(value);
    m_bQuiet = was;
}

BOOL CKivSpinDateTime::SetDateTime(int day, int month, int year, int hour, int minute, int second)
{
    const QDate date(year, month, day);
    const QTime time = TimeOf(hour, minute, second);
    // Comparing dates is enough, because the range runs from 00:00:00 on its first day to 23:59:59
    // on its last. A refusal leaves the cache and the editor untouched.
    if (!date.isValid() || !time.isValid() || date < minimumDate() || date > maximumDate() || time < kFirstTime ||
        time > kLastTime)
        return FALSE;
    m_day = day;
    m_month = month;
    m_year = year;
    m_hour = hour;
    m_minute = minute;
    m_second = second;
    WriteQuietly(QDateTime(date, time));
    return TRUE;
}

void CKivSpinDateTime::SetRange(int, int, int firstYear, int, int, int, int lastDay, int lastMonth, int lastYear, int,
                                int, int)
{
    const QDate first(firstYear, 1, 1);
    const QDate last(lastYear, lastMonth, lastDay);
    // 1 January 1752 lies before this day, so 1753 is the earliest first year that is accepted.
    const QDate calendarStart(1752, 9, 14);
    if (!first.isValid() || !last.isValid() || first < calendarStart || last < first)
        return;
    const QDateTime start(first, kFirstTime);
    const QDateTime end(last, kLastTime);
    // Read first, since setDateTimeRange may itself move the value. With an end of 31 December
    // 2010, a value in 2015 becomes 31 December 2010 23:59:59.
    const QDateTime before = dateTime();
    const BOOL was = m_bQuiet;
    m_bQuiet = TRUE;
    setDateTimeRange(start, end);
    if (!before.isValid() || before < start)
        setDateTime(start);
    else if (before > end)
        setDateTime(end);
    m_bQuiet = was;
    const QDate shown = date();
    m_day = shown.day();
    m_month = shown.month();
    m_year = shown.year();
}

BOOL CKivSpinDateTime::SetTime(const COleDateTime& gmt)
{
    const COleDateTime local = CTimeUtils::Gmt2Local(gmt);
    const bool valid = local.GetStatus() == COleDateTime::valid;
    return SetDateTime(valid ? local.GetDay() : -1, valid ? local.GetMonth() : -1, valid ? local.GetYear() : -1,
                       valid ? local.GetHour() : -1, valid ? local.GetMinute() : -1, valid ? local.GetSecond() : -1);
}

void CKivSpinDateTime::GetDateTime(int* day, int* month, int* year, int* hour, int* minute, int* second) const
{
    const QDateTime value = dateTime();
    const bool valid = value.date().isValid() && value.time().isValid();
    // 13:45:30 is 49,530,000 ms: 13 whole hours, a rest of 2,730,000 ms giving 45 minutes, and
    // 49,530 seconds modulo 60 giving 30.
    const int ms = valid ? value.time().msecsSinceStartOfDay() : 0;
    const int fields[6] = {valid ? value.date().day() : -1,     valid ? value.date().month() : -1,
                           valid ? value.date().year() : -1,    valid ? ms / 3600000 : -1,
                           valid ? (ms % 3600000) / 60000 : -1, valid ? (ms / 1000) % 60 : -1};
    int* out[6] = {day, month, year, hour, minute, second};
    for (int i = 0; i < 6; ++i)
        if (out[i])
            *out[i] = fields[i];
}

COleDateTime CKivSpinDateTime::CachedTime() const
{
    COleDateTime value;
    if (m_year < 0 || value.SetDateTime(m_year, m_month, m_day, m_hour, m_minute, m_second) != 0)
        value.SetStatus(COleDateTime::invalid);
    return value;
}

CWnd* CKivSpinDateTime::Target() const
{
    return m_pOwnerWnd ? m_pOwnerWnd : (m_hWnd ? CWnd::FromHandle(::GetParent(m_hWnd)) : nullptr);
}

void CKivSpinDateTime::Send(UINT message, const int (&fields)[6])
{
    if (CWnd* target = Target(); target && m_hWnd)
        ::SendMessage(target->m_hWnd, message, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(fields));
}

void CKivSpinDateTime::OnDateTimeChanged(const QDateTime& value)
{
    if (m_bQuiet)
        return;
    const QDate d = value.date();
    const QTime t = value.time();
    // An invalid date counts as the same, so an unfinished entry with an unchanged time takes the
    // branch below instead of being stored.
    const bool sameDate = !d.isValid() || (d.year() == m_year && d.month() == m_month && d.day() == m_day);
    const bool sameTime = t.isValid() && t.hour() == m_hour && t.minute() == m_minute && t.second() == m_second;
    if (sameDate && sameTime) {
        if (value.isValid())
            return;
        // m_yearEdit becomes 1 on a value whose year differs from the cached one, and 2 once an
        // invalid value follows. While it is not 0 the invalid value is left alone; at 0 the
        // cached value is put back quietly if the editor holds no valid one.
        if (m_yearEdit != 0) {
            m_yearEdit = 2;
            return;
        }
        if (!dateTime().isValid())
            SetDateTime(m_day, m_month, m_year, m_hour, m_minute, m_second);
        return;
    }
    if (d.year() == m_year)
        m_yearEdit = 0;
    else
        m_yearEdit = m_yearEdit == 2 ? 0 : 1;
    if (!d.isValid() || d < minimumDate() || d > maximumDate())
        return;
    m_day = d.day();
    m_month = d.month();
    m_year = d.year();
    m_hour = t.hour();
    m_minute = t.minute();
    m_second = t.second();
    m_bChanged = TRUE;
    if (m_pOnDateTimeChanged) {
        m_pOnDateTimeChanged->Notify(this, CachedTime());
    } else {
        const int fields[6] = {m_day, m_month, m_year, m_hour, m_minute, m_second};
        Send(WM_KIVDATETIME_CHANGED, fields);
    }
}

LRESULT CKivSpinDateTime::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KIVQT_FOCUSLEAVE:
    case WM_KIVQT_FOCUSLEAVECHILD: {
        int fields[6];
        GetDateTime(&fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5]);
        // Both copies are taken before anyone is told, so a handler that sets a new value does not
        // alter the second report. Callbacks get the cached value, messages the fields read from
        // the editor.
        const COleDateTime cached = CachedTime();
        if (m_pOnEditDone)
            m_pOnEditDone->Notify(this, cached);
        else
            Send(WM_KIVDATETIME_EDITDONE, fields);
        if (m_bChanged) {
            // Cleared before the report, so a handler that makes the focus leave again does not
            // repeat it.
            m_bChanged = FALSE;
            if (m_pOnDateTimeChanged)
                m_pOnDateTimeChanged->Notify(this, cached);
            else
                Send(WM_KIVDATETIME_CHANGEDONLEAVE, fields);
        }
        return 1;
    }
    case WM_MOUSEACTIVATE:
        if (m_pOnActivate) {
            m_pOnActivate->Notify(this);
        } else if (CWnd* target = Target()) {
            ::SendMessage(target->m_hWnd, WM_KIVDATETIME_ACTIVATE, static_cast<WPARAM>(GetDlgCtrlID()), 0);
        }
        // The base handler still runs, but its result gives way to 1 (MA_ACTIVATE), which
        // activates the window and keeps the click.
        CKivQTControl::WindowProc(message, wParam, lParam);
        return 1; // activate
    default:
        return CKivQTControl::WindowProc(message, wParam, lParam);
    }
}

void CKivSpinDateTime::BuildPalette()
{
    CKivQTControl::BuildPalette();
    if (!GetUseAmbientBackColor())
        return;
    const QColor dim(71, 81, 104);
    m_palette.setColor(QPalette::Active, QPalette::Base, IsInactive() ? dim : QColor(100, 117, 146));
    m_palette.setColor(QPalette::Inactive, QPalette::Base, dim);
    setPalette(m_palette);
}
