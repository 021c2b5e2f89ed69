// Conversions of the program's time values (COleDateTime; device and SDK times are GMT) between
// GMT, the PC's local time and a device's local time, with their milliseconds kept, and their
// texts in the user's locale.
//
// A conversion that fails gives a value with status invalid (never a valid-looking
// 1899-12-30), except that the device conversions give their input back when the zone step
// itself is refused; an Info trace reports either.
#pragma once

#include <atomic>

#include <QString>

#include "platform/base/types.h"
#include "platform/time/oledatetime.h"

class CTimeUtils {
public:
    static constexpr double kMillisecond = 1.1574074074e-8;
    static constexpr double kHalfSecond = 5.787037037e-6;

    static COleDateTime Local2Gmt(const COleDateTime& t);
    static COleDateTime Gmt2Local(const COleDateTime& t);
    // A fixed offset (local minus UTC, seconds, truncated to whole minutes); no daylight rule.
    static COleDateTime Gmt2DeviceLocal(const COleDateTime& t, LONG offsetSeconds);
    // With the process-wide device UTC offset.
    static COleDateTime DeviceLocal2Gmt(const COleDateTime& t);
    static COleDateTime Gmt2DisplayTime(const COleDateTime& t);
    static COleDateTime DisplayTime2Gmt(const COleDateTime& t);
    static COleDateTime GetCurrentGmt();

    // t as calendar fields with its milliseconds; a fraction that rounds to 0 or 1000 ms gives
    // the nearest whole second. False for a value that is not valid or out of range.
    static bool SplitMilliseconds(const COleDateTime& t, SYSTEMTIME& out);

    static QString FormatDatePart(const COleDateTime& t);
    static QString FormatTimePart(const COleDateTime& t, bool withSeconds);
    static QString ConvertToLocalSettingsFormattedDateTime(const COleDateTime& t);
    // offsetMinutes > 0 gives " (GMT +hh:mm)", otherwise " (GMT -hh:mm)".
    static QString ConvertToLocalSettingsFormattedDateTimeAndOffset(const COleDateTime& t, LONG offsetMinutes);
    // "%04d%02d%02dT%02d%02d%02d"; a component that cannot be had is -1.
    static QString FormatTimestamp(const COleDateTime& t);

    // The display steering: times are shown in the device's local time when set.
    static void SetUseDeviceTime(bool on) { s_useDeviceTime.store(on, std::memory_order_relaxed); }
    static bool UseDeviceTime() { return s_useDeviceTime.load(std::memory_order_relaxed); }
    // Local minus UTC in seconds, set by the player from the active tile's device (0 unknown).
    static void SetDeviceUtcOffset(LONG seconds) { s_deviceUtcOffset.store(seconds, std::memory_order_relaxed); }
    static LONG GetDeviceUtcOffset() { return s_deviceUtcOffset.load(std::memory_order_relaxed); }

    // The locale texts (date of kind 0; time of kind 2 with seconds, 1 without). The toolkit
    // installs its localisation here; by default they come from the user's QLocale.
    struct Localization {
        QString (*date)(const SYSTEMTIME& st) = nullptr;
        QString (*time)(const SYSTEMTIME& st, bool withSeconds) = nullptr;
    };
    static void SetLocalization(const Localization& texts);

private:
    static std::atomic<bool> s_useDeviceTime;
    static std::atomic<LONG> s_deviceUtcOffset;
};
