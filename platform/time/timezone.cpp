#include "platform/time/timezone.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include "platform/base/hresult.h"
#include "platform/time/calendar_p.h"

namespace {

using namespace vt::detail;

constexpr int kMinYear = 1601;
constexpr int kMaxYear = 30827;
constexpr std::int64_t kMsPerMinute = 60'000;

// ---- the current zone ----------------------------------------------------------------------

// Qt re-reads TZ on every systemTimeZone() call, which costs a lookup in the zone database; we
// keep the zone per TZ value instead, so that a changed TZ (tests set it) still takes effect.
std::string ZoneKey()
{
    const char* tz = std::getenv("TZ");
    return tz ? std::string("=") + tz : std::string();
}

struct ZoneCache {
    std::mutex mutex;
    bool filled = false;
    std::string key;
    QTimeZone zone;
};

ZoneCache& Zones()
{
    static ZoneCache cache;
    return cache;
}

struct InfoCache {
    std::mutex mutex;
    bool filled = false;
    std::string key;
    qint64 validUntilMs = 0;
    TIME_ZONE_INFORMATION info;
    DWORD id = TIME_ZONE_ID_UNKNOWN;
};

InfoCache& Infos()
{
    static InfoCache cache;
    return cache;
}

QDateTime UtcAt(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, QTimeZone::utc());
}

QDateTime StartOfYearUtc(int year)
{
    return QDateTime(QDate(year, 1, 1), QTime(0, 0), QTimeZone::utc());
}

// ---- rule derivation ------------------------------------------------------------------------

struct Change {
    qint64 atMs; // the instant, UTC
    int before; // offset from UTC before it, seconds
    int after;
};

std::vector<Change> ChangesIn(const QTimeZone& zone, int year)
{
    std::vector<Change> out;
    if (!zone.hasTransitions())
        return out;
    const auto list = zone.transitions(StartOfYearUtc(year), StartOfYearUtc(year + 1).addMSecs(-1));
    for (const auto& t : list) {
        const int before = zone.offsetFromUtc(t.atUtc.addMSecs(-1));
        if (before != t.offsetFromUtc) // name or flag changes alone are no change of the clock
            out.push_back({t.atUtc.toMSecsSinceEpoch(), before, t.offsetFromUtc});
    }
    return out;
}

// The year's change onto the higher offset (daylight start) and back, when the year has both and
// they mirror each other.
bool FindDaylightPair(const QTimeZone& zone, int year, Change& up, Change& down)
{
    const auto changes = ChangesIn(zone, year);
    const auto u = std::find_if(changes.begin(), changes.end(), [](const Change& c) { return c.after > c.before; });
    const auto d = std::find_if(changes.begin(), changes.end(), [](const Change& c) { return c.after < c.before; });
    if (u == changes.end() || d == changes.end() || u->before != d->after || u->after != d->before)
        return false;
    up = *u;
    down = *d;
    return true;
}

// Wall time of a change, read on the clock that was in force before it.
SYSTEMTIME WallBefore(const Change& c)
{
    SYSTEMTIME st;
    SystemTimeFromWallMs(c.atMs + c.before * std::int64_t{1000}, st);
    return st;
}

bool IsLastOfMonth(const SYSTEMTIME& st)
{
    return st.wDay + 7 > DaysInMonth(st.wYear, st.wMonth);
}

SYSTEMTIME RuleOf(const Change& change, const std::optional<Change>& nextYear)
{
    SYSTEMTIME wall = WallBefore(change);
    SYSTEMTIME rule = wall;
    rule.wYear = 0;
    const int week = (wall.wDay - 1) / 7 + 1;
    rule.wDay = static_cast<WORD>(IsLastOfMonth(wall) ? 5 : week);
    if (week == 4 && IsLastOfMonth(wall) && nextYear) {
        // The fourth weekday that happens to be the last one: a year in which it is not the last
        // tells "week 4" from "last".
        const SYSTEMTIME next = WallBefore(*nextYear);
        if (next.wMonth == wall.wMonth && (next.wDay - 1) / 7 + 1 == 4 && !IsLastOfMonth(next))
            rule.wDay = 4;
    }
    return rule;
}

void CopyName(const QString& name, WCHAR (&target)[32])
{
    const qsizetype n = std::min<qsizetype>(name.size(), 31);
    std::fill(std::begin(target), std::end(target), u'\0');
    std::copy_n(reinterpret_cast<const char16_t*>(name.utf16()), n, target);
}

QString LongName(const QTimeZone& zone, qint64 atMs)
{
    // Qt builds the zone's name tables lazily inside the shared zone data, unguarded, so two
    // threads naming copies of one zone race; we name zones one at a time.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    return zone.displayName(UtcAt(atMs), QTimeZone::LongName, QLocale::c());
}

// ---- rule evaluation ------------------------------------------------------------------------

bool IsValidRuleDate(const SYSTEMTIME& r)
{
    if (r.wMonth < 1 || r.wMonth > 12 || r.wHour > 23 || r.wMinute > 59 || r.wSecond > 59 || r.wMilliseconds > 999)
        return false;
    if (r.wYear == 0)
        return r.wDayOfWeek <= 6 && r.wDay >= 1 && r.wDay <= 5;
    return r.wDay >= 1 && r.wDay <= DaysInMonth(r.wYear, r.wMonth);
}

// Wall-clock milliseconds of the change a rule makes in year; none when it makes none that year.
std::optional<std::int64_t> RuleWallMs(const SYSTEMTIME& r, std::int64_t year)
{
    int day = r.wDay;
    if (r.wYear != 0) {
        if (r.wYear != year)
            return std::nullopt;
    } else {
        const int first = DayOfWeek(DaysFromCivil(year, r.wMonth, 1));
        day = 1 + (r.wDayOfWeek - first + 7) % 7 + (r.wDay - 1) * 7;
        while (day > DaysInMonth(year, r.wMonth))
            day -= 7;
    }
    return DaysFromCivil(year, r.wMonth, day) * kMsPerDay +
           ((r.wHour * 60 + r.wMinute) * 60 + r.wSecond) * std::int64_t{1000} + r.wMilliseconds;
}

struct Rule {
    std::int64_t standardBiasMs; // UTC minus local, standard time
    std::int64_t daylightBiasMs;
    bool daylight; // the zone has a rule at all
};

bool ReadRule(const TIME_ZONE_INFORMATION& z, Rule& rule)
{
    rule.standardBiasMs = (std::int64_t{z.Bias} + z.StandardBias) * kMsPerMinute;
    rule.daylightBiasMs = (std::int64_t{z.Bias} + z.DaylightBias) * kMsPerMinute;
    rule.daylight = z.StandardDate.wMonth != 0;
    if (!rule.daylight)
        return true;
    return IsValidRuleDate(z.StandardDate) && IsValidRuleDate(z.DaylightDate);
}

std::int64_t YearOfWallMs(std::int64_t wallMs)
{
    return CivilFromDays(FloorDiv(wallMs, kMsPerDay)).year;
}

std::int64_t RuleUtcToLocal(const TIME_ZONE_INFORMATION& z, const Rule& rule, std::int64_t utc)
{
    if (!rule.daylight)
        return utc - rule.standardBiasMs;
    const std::int64_t year = YearOfWallMs(utc - rule.standardBiasMs);
    const auto start = RuleWallMs(z.DaylightDate, year);
    const auto end = RuleWallMs(z.StandardDate, year);
    if (!start || !end)
        return utc - rule.standardBiasMs;
    const std::int64_t startUtc = *start + rule.standardBiasMs;
    const std::int64_t endUtc = *end + rule.daylightBiasMs;
    const bool daylight = startUtc < endUtc ? (utc >= startUtc && utc < endUtc) : (utc >= startUtc || utc < endUtc);
    return utc - (daylight ? rule.daylightBiasMs : rule.standardBiasMs);
}

std::int64_t RuleLocalToUtc(const TIME_ZONE_INFORMATION& z, const Rule& rule, std::int64_t local)
{
    if (!rule.daylight)
        return local + rule.standardBiasMs;
    const std::int64_t year = YearOfWallMs(local);
    const auto start = RuleWallMs(z.DaylightDate, year);
    const auto end = RuleWallMs(z.StandardDate, year);
    if (!start || !end)
        return local + rule.standardBiasMs;
    // Daylight time begins at the first wall time after the skipped ones; the repeated wall times
    // before the end still count as daylight (their first occurrence).
    const std::int64_t gap = std::max<std::int64_t>(rule.standardBiasMs - rule.daylightBiasMs, 0);
    const std::int64_t first = *start + gap;
    const bool daylight = first < *end ? (local >= first && local < *end) : (local >= first || local < *end);
    return local + (daylight ? rule.daylightBiasMs : rule.standardBiasMs);
}

// ---- the current zone's history -------------------------------------------------------------

std::int64_t OffsetMsAt(const QTimeZone& zone, std::int64_t utc)
{
    return std::int64_t{zone.offsetFromUtc(UtcAt(utc))} * 1000;
}

std::int64_t ZoneLocalToUtc(const QTimeZone& zone, std::int64_t local)
{
    // Real offsets stay within a day of UTC, so the offsets a day either side are the only two a
    // wall time can have (zones do not change twice within two days).
    const std::int64_t early = OffsetMsAt(zone, local - kMsPerDay);
    const std::int64_t late = OffsetMsAt(zone, local + kMsPerDay);
    std::optional<std::int64_t> best;
    for (const std::int64_t offset : {early, late}) {
        const std::int64_t utc = local - offset;
        if (OffsetMsAt(zone, utc) == offset && (!best || utc < *best))
            best = utc;
    }
    return best ? *best : local - early; // a skipped wall time: the offset before the change
}

BOOL Finish(std::int64_t wallMs, SYSTEMTIME* out)
{
    SYSTEMTIME st;
    if (!SystemTimeFromWallMs(wallMs, st) || st.wYear < kMinYear || st.wYear > kMaxYear) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *out = st;
    return TRUE;
}

enum class Direction { ToLocal, ToUtc };

BOOL Convert(Direction direction, const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* in, SYSTEMTIME* out)
{
    Rule rule{};
    if (!in || !out || !IsValidSystemTime(*in, kMinYear, kMaxYear) || (zone && !ReadRule(*zone, rule))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::int64_t value = WallMsFromSystemTime(*in);
    if (zone)
        return Finish(direction == Direction::ToLocal ? RuleUtcToLocal(*zone, rule, value)
                                                      : RuleLocalToUtc(*zone, rule, value),
                      out);
    const QTimeZone current = vt::CurrentTimeZone();
    return Finish(direction == Direction::ToLocal ? value + OffsetMsAt(current, value) : ZoneLocalToUtc(current, value),
                  out);
}

} // namespace

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universalTime,
                                     SYSTEMTIME* localTime)
{
    return Convert(Direction::ToLocal, zone, universalTime, localTime);
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* localTime,
                                     SYSTEMTIME* universalTime)
{
    return Convert(Direction::ToUtc, zone, localTime, universalTime);
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info)
{
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    const std::string key = ZoneKey();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    InfoCache& cache = Infos();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.filled && cache.key == key && nowMs < cache.validUntilMs) {
            *info = cache.info;
            return cache.id;
        }
    }
    // The answer holds until the next change of the clock or the next year, whichever comes first.
    const QTimeZone zone = vt::CurrentTimeZone();
    TIME_ZONE_INFORMATION derived;
    const DWORD id = vt::DeriveTimeZoneInformation(zone, now, &derived);
    qint64 validUntil = StartOfYearUtc(now.date().year() + 1).toMSecsSinceEpoch();
    if (zone.hasTransitions()) {
        const auto next = zone.nextTransition(now);
        if (next.atUtc.isValid())
            validUntil = std::min(validUntil, next.atUtc.toMSecsSinceEpoch());
    }
    {
        std::lock_guard lock(cache.mutex);
        cache.filled = true;
        cache.key = key;
        cache.validUntilMs = validUntil;
        cache.info = derived;
        cache.id = id;
    }
    *info = derived;
    return id;
}

namespace vt {

QTimeZone CurrentTimeZone()
{
    const std::string key = ZoneKey();
    ZoneCache& cache = Zones();
    std::lock_guard lock(cache.mutex);
    if (!cache.filled || cache.key != key) {
        QTimeZone zone = QTimeZone::systemTimeZone();
        cache.zone = zone.isValid() ? zone : QTimeZone::utc();
        cache.key = key;
        cache.filled = true;
    }
    return cache.zone;
}

DWORD DeriveTimeZoneInformation(const QTimeZone& zoneIn, const QDateTime& at, TIME_ZONE_INFORMATION* info)
{
    if (!info || !at.isValid()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    const QTimeZone zone = zoneIn.isValid() ? zoneIn : QTimeZone::utc();
    *info = TIME_ZONE_INFORMATION{};
    const int year = at.toUTC().date().year();
    const int offsetNow = zone.offsetFromUtc(at);
    Change up{};
    Change down{};
    if (!FindDaylightPair(zone, year, up, down)) {
        info->Bias = -offsetNow / 60;
        const QString name = LongName(zone, at.toMSecsSinceEpoch());
        CopyName(name, info->StandardName);
        CopyName(name, info->DaylightName);
        return TIME_ZONE_ID_UNKNOWN;
    }
    Change nextUp{};
    Change nextDown{};
    const bool haveNext = FindDaylightPair(zone, year + 1, nextUp, nextDown);
    info->Bias = -up.before / 60;
    info->StandardBias = 0;
    info->DaylightBias = -(up.after - up.before) / 60;
    info->DaylightDate = RuleOf(up, haveNext ? std::optional<Change>(nextUp) : std::nullopt);
    info->StandardDate = RuleOf(down, haveNext ? std::optional<Change>(nextDown) : std::nullopt);
    CopyName(LongName(zone, down.atMs), info->StandardName);
    CopyName(LongName(zone, up.atMs), info->DaylightName);
    return offsetNow == up.after ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

} // namespace vt
