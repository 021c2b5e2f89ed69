// The program's trace facility: zones, method scopes and the texts of failed result codes,
// written to the SDK's logging object through one process-wide tracer.
//
// Off by default: no tracer and every mask 0, so a call costs one mask test at the call site
// (the VT_TRACE macros) or one null test, and formats nothing. The tracer, once set, must
// outlive every trace call; it is set before threads start and not replaced while they run.
#pragma once

#include <atomic>
#include <utility>

#include <QString>
#include <QStringView>

#include "platform/base/checkedcall.h"
#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/com/comerror.h"
#include "platform/text/format.h"

namespace TNX {
struct ILog;
}

// Zone indexes and the bits that enable them in every mask.
enum TraceZoneIndex : int { TRACE_ERROR = 0, TRACE_INFO = 1, TRACE_DETAIL = 2, TRACE_METHOD = 3 };
constexpr DWORD TRACE_BIT_ERROR = 0x1;
constexpr DWORD TRACE_BIT_INFO = 0x2;
constexpr DWORD TRACE_BIT_DETAIL = 0x4;
constexpr DWORD TRACE_BIT_METHOD = 0x8;
// Category bits of the device-access and system-model group; a line needs its zone bit and
// its category bit.
constexpr DWORD TRACE_CATEGORY_DEVICE = 0x10;
constexpr DWORD TRACE_CATEGORY_SETUP = 0x20;

// The three groups of code, each with its mask and its table of zone names.
enum class TraceGroup {
    Player, // g_traceFlags: display, player, search, archive, export, time, owner-thread hook
    System, // g_traceFlagsSystem: device access and the system model (zones 4 "Device", 5 "Setup")
    Timeline, // g_traceFlagsTimeline: timeline cache and windows, the SDK facade, media-file writer
};

class CTracer;

extern std::atomic<CTracer*> g_pTracer;
extern std::atomic<DWORD> g_traceFlags;
extern std::atomic<DWORD> g_traceFlagsSystem;
extern std::atomic<DWORD> g_traceFlagsTimeline;

// The one sink. Splits the place ("Class::Method") into class and method and hands the line
// to the logging object at vt::LogLevel::Error: the masks have chosen the line already.
class CTracer {
public:
    // Takes a reference on log (which may be null: every write then fails with E_POINTER).
    CTracer(QString componentName, QString logLocation, TNX::ILog* log);
    ~CTracer();
    CTracer(const CTracer&) = delete;
    CTracer& operator=(const CTracer&) = delete;

    void Write(LPCWSTR zoneName, QStringView place, QStringView message);
    const QString& LogLocation() const { return m_logLocation; }

private:
    QString m_componentName;
    QString m_logLocation;
    TNX::ILog* m_pLog;
};

namespace vt::trace_detail {
// The group's mask.
std::atomic<DWORD>& MaskOf(TraceGroup group);
// Null for an index the group has no name for.
LPCWSTR ZoneName(TraceGroup group, int zone);
// Cuts the message to 511 characters and writes it; never throws.
void Emit(LPCWSTR zoneName, QStringView place, const QString& message) noexcept;
// Stops in an attached debugger; nothing happens without one.
void BreakIfDebugged() noexcept;

template <class... Args> void Format(LPCWSTR zoneName, LPCWSTR place, LPCWSTR format, const Args&... args) noexcept
{
    QString message;
    try {
        message = vt::FormatW(format, args...);
    } catch (...) {
        return;
    }
    Emit(zoneName, place ? QStringView(place) : QStringView(), message);
}
} // namespace vt::trace_detail

template <class... Args>
void TraceIn(TraceGroup group, int zone, LPCWSTR place, LPCWSTR format, const Args&... args) noexcept
{
    if (!g_pTracer.load(std::memory_order_acquire))
        return;
    if (LPCWSTR name = vt::trace_detail::ZoneName(group, zone))
        vt::trace_detail::Format(name, place, format, args...);
}

// Trace of the player group (the group of this layer's own code).
template <class... Args> void Trace(int zone, LPCWSTR place, LPCWSTR format, const Args&... args) noexcept
{
    TraceIn(TraceGroup::Player, zone, place, format, args...);
}
template <class... Args> void TraceSystem(int zone, LPCWSTR place, LPCWSTR format, const Args&... args) noexcept
{
    TraceIn(TraceGroup::System, zone, place, format, args...);
}
template <class... Args> void TraceTimeline(int zone, LPCWSTR place, LPCWSTR format, const Args&... args) noexcept
{
    TraceIn(TraceGroup::Timeline, zone, place, format, args...);
}

// The zone given by name.
template <class... Args> void TraceZone(LPCWSTR zoneName, LPCWSTR place, LPCWSTR format, const Args&... args) noexcept
{
    if (!g_pTracer.load(std::memory_order_acquire))
        return;
    vt::trace_detail::Format(zoneName, place, format, args...);
}

// text: "<place> HRESULT(<call as written>)". Writes the SDK's text of the code, or
// "Unknown result 0x%08.8X", under the zone "HRESULT". For failed results only.
void TraceHResult(LPCWSTR text, HRESULT hr) noexcept;

// The tracer's log location, or empty without a tracer.
QString GetTraceLogName();

// The call-site tests: arguments are evaluated only when the bits are set and a tracer exists.
#define VT_TRACE(zone, place, ...)                                                \
    do {                                                                          \
        if ((g_traceFlags.load(std::memory_order_relaxed) & (1u << (zone))) != 0) \
            ::Trace((zone), (place), __VA_ARGS__);                                \
    } while (0)
#define VT_TRACE_SYSTEM(category, zone, place, ...)                                              \
    do {                                                                                         \
        const DWORD vtTraceBits_ = static_cast<DWORD>(category) | (1u << (zone));                \
        if ((g_traceFlagsSystem.load(std::memory_order_relaxed) & vtTraceBits_) == vtTraceBits_) \
            ::TraceSystem((zone), (place), __VA_ARGS__);                                         \
    } while (0)
#define VT_TRACE_TIMELINE(zone, place, ...)                                               \
    do {                                                                                  \
        if ((g_traceFlagsTimeline.load(std::memory_order_relaxed) & (1u << (zone))) != 0) \
            ::TraceTimeline((zone), (place), __VA_ARGS__);                                \
    } while (0)

// Method tracing: "+Begin" on entry and "-End" on exit, each when the method bit (and, in the
// system group, the category bit) is set at that moment. place must outlive the scope (a
// literal).
class CTraceScope {
public:
    explicit CTraceScope(LPCWSTR place) : CTraceScope(TraceGroup::Player, place) {}
    CTraceScope(TraceGroup group, LPCWSTR place, DWORD category = 0);
    ~CTraceScope();
    CTraceScope(const CTraceScope&) = delete;
    CTraceScope& operator=(const CTraceScope&) = delete;

private:
    bool enabled() const;
    TraceGroup m_group;
    LPCWSTR m_place;
    DWORD m_bits;
};

namespace vt {
// The check around every call into the SDK: a _com_error becomes its code; any other exception
// stops in an attached debugger, is swallowed and gives E_UNEXPECTED; a failed result goes to
// TraceHResult with the call's text. Returns the result.
template <class Call> HRESULT CheckSdkCall(LPCWSTR text, Call&& call) noexcept
{
    HRESULT hr = S_OK;
    try {
        hr = std::forward<Call>(call)();
    } catch (const _com_error& e) {
        hr = e.Error();
    } catch (...) {
        trace_detail::BreakIfDebugged();
        hr = E_UNEXPECTED;
    }
    CheckedResult(&TraceHResult, text, hr);
    return hr;
}
} // namespace vt

// The program's binding of the one result check (platform/base/checkedcall.h): a failed
// result goes to TraceHResult with text. The call's exceptions stay the caller's: VT_SDK_CALL is
// the guard that also turns them into results.
inline bool SdkSucceeded(LPCWSTR text, HRESULT hr) noexcept
{
    return vt::CheckedResult(&TraceHResult, text, hr);
}

// VT_SDK_CALL(u"CTNXVideoInput::GetIsControllable", m_pICameraController->get_IsControllable(&b))
// keeps "CTNXVideoInput::GetIsControllable HRESULT(m_pICameraController->get_IsControllable(&b))"
// for the trace. place must be a wide literal.
#define VT_SDK_CALL(place, call) ::vt::CheckSdkCall(place u" HRESULT(" #call u")", [&]() -> HRESULT { return (call); })

// VT_SDK_OK(u"MakeTime", time->put_UTC(value)): true when the call succeeded; a failure is
// traced with the text VT_SDK_CALL gives. Unlike VT_SDK_CALL it lets exceptions through.
#define VT_SDK_OK(place, call) ::SdkSucceeded(place u" HRESULT(" #call u")", (call))
