// What the recorder families' own controls and sessions share: the proxy's direct control of a
// family, the byte count of an archive writer's size estimate, and the sessions' common face.
#pragma once

#include <cstddef>
#include <vector>

#include <QString>

#include "common/trace.h"
#include "mediadb/mediadatabase.h"

#include "platform/com/atlbase.h"
#include "platform/com/comerror.h"
#include "platform/com/ptr.h"
#include "platform/com/variant.h"
#include "sdkaccess/dispatchsink.h"
#include "tarnix/device.h"

namespace mediadb {

// A search the recorder runs on its own (not an SDK search session).
struct IRecorderSearchSession {
    virtual ~IRecorderSearchSession() = default;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
};

// The family's direct control of the recorder; null without a proxy or when the recorder has
// none (E_NOINTERFACE). Any other failure of the query raises _com_error.
template <class Control> CComPtr<Control> QueryDirectControl(TNX::IDeviceProxy* proxy)
{
    CComPtr<Control> control;
    const HRESULT hr = proxy ? proxy->QueryInterface(&control.p) : E_NOINTERFACE;
    if (FAILED(hr) && hr != E_NOINTERFACE)
        throw _com_error(hr);
    return control;
}

// Sets the family's archive writer up for the span and the tracks; a failed call is traced under
// place (the family's session).
template <class Writer>
void SetUpArchiveWriter(Writer* writer, DATE start, DATE end, const TrackSet& tracks, const QString& place)
{
    const auto check = [&](QStringView call, auto&& invoke) {
        QString text = place;
        text += QStringView(u" HRESULT(");
        text += call;
        text += u')';
        vt::CheckSdkCall(reinterpret_cast<LPCWSTR>(text.utf16()), invoke);
    };
    check(u"writer->put_StartTime(start)", [&] { return writer->put_StartTime(start); });
    check(u"writer->put_EndTime(end)", [&] { return writer->put_EndTime(end); });
    for (ULONG track : tracks)
        check(u"writer->AddTrack(track)", [&] { return writer->AddTrack(static_cast<LONG>(track)); });
}

// The byte count of a size estimate: an unsigned 64-bit value, whatever integer kind carried it;
// 0 when the event has no such argument.
inline unsigned long long EstimatedBytes(const std::vector<CComVariant>& args, std::size_t index)
{
    if (index >= args.size())
        return 0;
    const VARIANT& v = args[index];
    if (v.vt == VT_UI8 || v.vt == VT_I8)
        return v.ullVal;
    return static_cast<unsigned long long>(static_cast<ULONG>(DispatchArgLong(args, index)));
}

} // namespace mediadb
