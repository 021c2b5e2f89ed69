/*
 * Sends command-language requests to a recorder through its direct-control interface and reads the
 * answers. VXLCommand and VXLJob make the calls; the value readers turn an answer into text, and
 * the parsers turn that text into numbers and times. Failure takes two forms: a proxy without the
 * interface throws _com_error, while a failed call is only traced, and the readers take a null
 * answer as no value. The queries for user index, schema version and time absorb both and return a
 * default.
 */
#include "sdkfamilies/tavikdvxl.h"

#include "common/timeutils.h"
#include "common/trace.h"
#include "mediadb/recordercontrol.h"
#include "platform/base/bstr.h"
#include "platform/com/atlbase.h"
#include "platform/com/comerror.h"
#include "tarnix/device.h"

namespace TavikD {

namespace {

// Gives a usable pointer or throws, so callers need no null check of their own but have to expect
// _com_error.
CComPtr<IDeviceDirectControl> DirectControl(TNX::IDeviceProxy* proxy)
{
    CComPtr<IDeviceDirectControl> direct = mediadb::QueryDirectControl<IDeviceDirectControl>(proxy);
    if (!direct)
        throw _com_error(E_POINTER);
    return direct;
}

// Digits starting at pos (after an optional sign when allowed); false when there are none.
bool ReadInt(QStringView text, qsizetype& pos, int& value, int maxDigits, bool sign)
{
    qsizetype i = pos;
    bool negative = false;
    if (sign && i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    const qsizetype start = i;
    long long v = 0;
    // At most maxDigits are taken, and the rest stays for the next step: with 4, "12345" gives
    // 1234 and pos rests on the 5. The callers allow up to 9 digits, which fit an int.
    while (i < text.size() && i - start < maxDigits && text[i] >= u'0' && text[i] <= u'9') {
        v = v * 10 + (text[i].unicode() - u'0');
        ++i;
    }
    if (i == start)
        return false;
    value = static_cast<int>(negative ? -v : v);
    pos = i;
    return true;
}

bool Expect(QStringView text, qsizetype& pos, char16_t c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

// '%' is escaped as well, so that an escape can be told from a literal percent sign. "a&b" becomes
// "a%26b"; characters above 0x7F pass unchanged.
QString EscapeVxlValue(QStringView value)
{
    static const char* const kHex = "0123456789ABCDEF";
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        const char16_t u = c.unicode();
        if (u == u'%' || u == u'&' || u == u'=' || u < 0x20 || u == 0x7F) {
            out += u'%';
            // Only codes below 0x80 get here, so two hex digits are enough and the index stays
            // within the table.
            out += QLatin1Char(kHex[u >> 4]);
            out += QLatin1Char(kHex[u & 0xF]);
        } else {
            out += c;
        }
    }
    return out;
}

// The argument goes out as it is, so its values have to be escaped by the caller while separators
// stay bare.
CComPtr<IVXLResponseData> VXLCommand(TNX::IDeviceProxy* proxy, const QString& command, const QString& argument)
{
    CComPtr<IDeviceDirectControl> direct = DirectControl(proxy);
    CComPtr<IVXLResponseData> response;
    CComBSTR cmd(command), arg(argument);
    const HRESULT hr = VT_SDK_CALL(u"TavikD::VXLCommand", direct->ExecuteVXL(cmd, arg, VARIANT_FALSE, 0, &response.p));
    if (FAILED(hr))
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"TavikD::VXLCommand",
                        u"Communication error while executing: %s %s", command, argument);
    return response;
}

CComPtr<IVXLResponseData> VXLConfig(TNX::IDeviceProxy* proxy, const QString& key)
{
    return VXLCommand(proxy, QStringLiteral("config"), key);
}

// The job is returned not yet started, which lets the caller connect to its events first. Null
// when the call failed.
CComPtr<IVXLJob> VXLJob(TNX::IDeviceProxy* proxy, const QString& command, const QString& argument)
{
    CComPtr<IDeviceDirectControl> direct = DirectControl(proxy);
    CComPtr<IVXLJob> job;
    CComBSTR cmd(command), arg(argument);
    const HRESULT hr =
        VT_SDK_CALL(u"TavikD::VXLJob", direct->ExecuteVXLJob(cmd, arg, kVxlJobChunkSize, VARIANT_TRUE, &job.p));
    if (FAILED(hr)) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"TavikD::VXLJob",
                        u"Communication error while starting job: %s %s", command, argument);
        job.Release();
    }
    return job;
}

void SetZeroInstallMode(TNX::IDeviceProxy* proxy)
{
    CComPtr<IDeviceDirectControl> direct = DirectControl(proxy);
    VT_SDK_CALL(u"TavikD::SetZeroInstallMode", direct->SetZeroInstallMode());
}

// Writes the fields as they are, with no zone mark or conversion: "2024-05-01T08:07:09".
QString FormatVxlTime(const COleDateTime& t)
{
    return QString::asprintf("%d-%02d-%02dT%02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(),
                             t.GetMinute(), t.GetSecond());
}

bool IsVxlSuccess(IVXLResponseData* response)
{
    if (!response)
        return false;
    LONG code = 0;
    if (FAILED(VT_SDK_CALL(u"TavikD::IsVxlSuccess", response->get_ReturnCode(&code))))
        return false;
    return code == VXLSuccess;
}

QString VxlValueAtKey(IVXLResponseData* response, const QString& key)
{
    if (!response)
        return {};
    CComBSTR k(key);
    BSTR value = nullptr;
    if (FAILED(VT_SDK_CALL(u"TavikD::VxlValueAtKey", response->GetValueAtKey(k, &value))))
        return {};
    // A missing value stays a null string, which InitUserNames tells apart from an empty name.
    QString text = value ? vt::FromBstr(value) : QString();
    SysFreeString(value);
    return text;
}

QString VxlValueAtIndex(IVXLResponseData* response, LONG index)
{
    if (!response)
        return {};
    BSTR value = nullptr;
    if (FAILED(VT_SDK_CALL(u"TavikD::VxlValueAtIndex", response->GetValueAtIndex(index, &value))))
        return {};
    QString text = value ? vt::FromBstr(value) : QString();
    SysFreeString(value);
    return text;
}

// Leading blanks are skipped and trailing text is ignored: " 12abc" gives 12. Text without a
// number gives 0, so a 0 may mean either.
int VxlLeadingInt(QStringView text)
{
    qsizetype pos = 0;
    while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t'))
        ++pos;
    int value = 0;
    return ReadInt(text, pos, value, 9, true) ? value : 0;
}

// Turns a local time with an offset into UTC: "2024-05-01T10:00:00.250+02:00" has the offset 120
// minutes and gives 08:00:00. Without an offset the time counts as UTC, and a trailing "Z" is
// ignored. utc is written only on success.
bool ParseTavikTime(QStringView text, COleDateTime& utc)
{
    qsizetype pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ReadInt(text, pos, year, 4, true) || !Expect(text, pos, u'-') || !ReadInt(text, pos, month, 9, true) ||
        !Expect(text, pos, u'-') || !ReadInt(text, pos, day, 9, true) || !Expect(text, pos, u'T') ||
        !ReadInt(text, pos, hour, 9, true) || !Expect(text, pos, u':') || !ReadInt(text, pos, minute, 9, true) ||
        !Expect(text, pos, u':') || !ReadInt(text, pos, second, 9, true))
        return false;
    // Fractions of a second are dropped.
    if (Expect(text, pos, u'.'))
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9')
            ++pos;
    // The offset is one signed quantity: "-03:30" is three and a half hours behind UTC.
    int offsetMinutes = 0;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        const int sign = text[pos] == u'-' ? -1 : 1;
        ++pos;
        int hours = 0, minutes = 0;
        if (!ReadInt(text, pos, hours, 2, false))
            return false;
        if (Expect(text, pos, u':') && !ReadInt(text, pos, minutes, 2, false))
            return false;
        if (hours > 23 || minutes > 59)
            return false;
        offsetMinutes = sign * (hours * 60 + minutes);
    }
    COleDateTime local;
    // Field ranges are checked here, so month 13 fails though it parsed.
    if (local.SetDateTime(year, month, day, hour, minute, second) != COleDateTime::valid)
        return false;
    // A DATE counts days of 1440 minutes; subtracting -210 for "-03:30" moves the time forward.
    COleDateTime result(static_cast<DATE>(local) - offsetMinutes / 1440.0);
    result.SetStatus(COleDateTime::valid);
    utc = result;
    return true;
}

int GetUserIndex(TNX::IDeviceProxy* proxy)
{
    try {
        CComPtr<IVXLResponseData> answer = VXLCommand(proxy, QStringLiteral("zp-remote-user-number"), QString());
        if (IsVxlSuccess(answer))
            return VxlLeadingInt(VxlValueAtKey(answer, QStringLiteral("userNumber")));
    } catch (const _com_error& e) {
        TraceHResult(u"TavikD::GetUserIndex", e.Error());
    }
    return 0;
}

// A result of 0 has its own meaning to the callers: the entitlement question is skipped and five
// user names are read.
int GetSchemaVersion(TNX::IDeviceProxy* proxy)
{
    try {
        CComPtr<IVXLResponseData> answer = VXLConfig(proxy, QStringLiteral("schema.version"));
        if (IsVxlSuccess(answer))
            return VxlLeadingInt(VxlValueAtIndex(answer, 1));
    } catch (const _com_error& e) {
        TraceHResult(u"TavikD::GetSchemaVersion", e.Error());
    }
    return 0;
}

COleDateTime GetTavikTime(TNX::IDeviceProxy* proxy)
{
    // Read before the query, as the result for a null proxy, a failed command or an unparsable
    // time.
    COleDateTime now = CTimeUtils::Local2Gmt(COleDateTime::GetCurrentTime());
    if (!proxy)
        return now;
    try {
        // The return code is not looked at: a "time" value is taken from any answer.
        CComPtr<IVXLResponseData> answer = VXLCommand(proxy, QStringLiteral("ZP-TIME"), QString());
        COleDateTime utc;
        if (ParseTavikTime(VxlValueAtKey(answer, QStringLiteral("time")), utc))
            return utc;
    } catch (const _com_error& e) {
        TraceHResult(u"TavikD::GetTavikTime", e.Error());
    }
    return now;
}

} // namespace TavikD
