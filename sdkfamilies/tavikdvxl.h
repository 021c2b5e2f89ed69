// The command language (VXL) of family D recorders: commands with a text argument sent through
// the SDK proxy's direct control, answered with a return code and key/value pairs, or started
// as jobs whose result streams in chunks; and the queries the adapter, the media database and
// the authenticator make with it.
//
// Every value pasted into an argument goes through EscapeVxlValue, so that no text (a service-log
// line, a name) can add a key or change the command.
#pragma once

#include <QString>
#include <QStringView>

#include "platform/com/ptr.h"
#include "platform/time/oledatetime.h"
#include "tarnix/direct.h"
#include "tarnix/enums.h"

namespace TNX {
struct IDeviceProxy;
}

namespace TavikD {

inline constexpr LONG kVxlJobChunkSize = 500;

// Percent-encodes "%", "&", "=" and control characters (as UTF-8 bytes); other text is kept.
QString EscapeVxlValue(QStringView value);

// The command's answer, null when the call failed (traced). Raise _com_error: E_POINTER for a
// null proxy or one without direct control, any other failure of the interface query as is.
CComPtr<IVXLResponseData> VXLCommand(TNX::IDeviceProxy* proxy, const QString& command, const QString& argument);
CComPtr<IVXLResponseData> VXLConfig(TNX::IDeviceProxy* proxy, const QString& key);
// The job, not started; null when the recorder refused it (traced). Raises as VXLCommand.
CComPtr<IVXLJob> VXLJob(TNX::IDeviceProxy* proxy, const QString& command, const QString& argument);
// Raises as VXLCommand.
void SetZeroInstallMode(TNX::IDeviceProxy* proxy);

// "%d-%02d-%02dT%02d:%02d:%02d"; a part that cannot be had is -1.
QString FormatVxlTime(const COleDateTime& t);

// The queries never fail their caller: no proxy, no direct control, a failed call or an answer
// without success give the default (0; the PC's time in UTC).
int GetUserIndex(TNX::IDeviceProxy* proxy);
int GetSchemaVersion(TNX::IDeviceProxy* proxy);
COleDateTime GetTavikTime(TNX::IDeviceProxy* proxy);

// Reading answers: a missing answer, a failed read (traced) or another code is no success.
bool IsVxlSuccess(IVXLResponseData* response);
// The value at key; null when there is none.
QString VxlValueAtKey(IVXLResponseData* response, const QString& key);
QString VxlValueAtIndex(IVXLResponseData* response, LONG index);
// The leading decimal digits (after an optional sign) as a number; 0 without any.
int VxlLeadingInt(QStringView text);

// A recorder's time text "YYYY-M-DTh:m:s" followed by "Z", "+hh:mm", "-hh:mm" (or nothing) as
// UTC. False, leaving utc alone, when it has fewer than the six date and time fields or names no
// valid time.
bool ParseTavikTime(QStringView text, COleDateTime& utc);

} // namespace TavikD
