/*
 * Carries trace lines from the call sites to the SDK's logging object. A line that passes its
 * group's mask gets its zone name, is formatted and cut to length, and reaches the tracer, which
 * splits the place into class and method. Failed result codes take a shorter way that tests no
 * mask. The tracer pointer and the masks are process-wide atomics, and without a tracer nothing is
 * written. A write that fails is itself reported through the same tracer, once.
 */
#include "common/trace.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/base/bstr.h"
#include "platform/base/diagnostics.h"
#include "platform/base/loglevel.h"
#include "platform/com/atlbase.h"
#include "tarnix/log.h"
#include "tarnix/results.h"

// Read with acquire, so whoever sets it must store with at least release order: a thread that sees
// the pointer then also sees the finished tracer.
std::atomic<CTracer*> g_pTracer{nullptr};
std::atomic<DWORD> g_traceFlags{0};
std::atomic<DWORD> g_traceFlagsSystem{0};
std::atomic<DWORD> g_traceFlagsTimeline{0};

namespace {

// The position in a table is the zone index of trace.h, so entries may not be reordered.
constexpr LPCWSTR kZonesPlayer[] = {u"Error", u"Info", u"Detail", u"Method"};
// Zones 4 and 5 share their bits with the categories: 1 << 4 is TRACE_CATEGORY_DEVICE and 1 << 5
// is TRACE_CATEGORY_SETUP.
constexpr LPCWSTR kZonesSystem[] = {u"Error", u"Info", u"Detail", u"Method", u"Device", u"Setup"};
constexpr int kMessageChars = 511;

constexpr LPCWSTR kWriteFailureText =
    u"CTracer::Write HRESULT(m_pLog->LogMessage(_bstr_t(csClassName), _bstr_t(csMethodName), "
    u"_bstr_t(pszZoneName), 1, _bstr_t(pszMessage)))";

// Set while this thread reports a failed write, so that a sink which keeps failing is told
// once and not asked again from inside its own failure report.
thread_local bool t_reportingWriteFailure = false;

// Linux gives the id of the tracing process in /proc/self/status, 0 when there is none. The file
// is read on each call, so a debugger attached later is noticed; if it cannot be opened, the
// answer is false.
bool DebuggerAttached()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            attached = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return attached;
}

} // namespace

namespace vt::trace_detail {

// Gives a reference to the live mask, so each load through it sees the current setting.
std::atomic<DWORD>& MaskOf(TraceGroup group)
{
    switch (group) {
    case TraceGroup::System:
        return g_traceFlagsSystem;
    case TraceGroup::Timeline:
        return g_traceFlagsTimeline;
    case TraceGroup::Player:
        break;
    }
    return g_traceFlags;
}

// A null result makes TraceIn drop the line. The timeline group uses the player's names, so zone 4
// has a name in the system group alone.
LPCWSTR ZoneName(TraceGroup group, int zone)
{
    if (zone < 0)
        return nullptr;
    if (group == TraceGroup::System)
        return zone < static_cast<int>(std::size(kZonesSystem)) ? kZonesSystem[zone] : nullptr;
    return zone < static_cast<int>(std::size(kZonesPlayer)) ? kZonesPlayer[zone] : nullptr;
}

void Emit(LPCWSTR zoneName, QStringView place, const QString& message) noexcept
{
    CTracer* tracer = g_pTracer.load(std::memory_order_acquire);
    if (!tracer)
        return;
    try {
        tracer->Write(zoneName, place, QStringView(message).left(kMessageChars));
    } catch (...) {
        // Tracing never ends a caller.
    }
}

// The platform layer's diagnostics are error lines of the player group's trace.
void PlatformDiagnostic(const char* place, const QString& text)
{
    if (MaskOf(TraceGroup::Player).load(std::memory_order_relaxed) & TRACE_BIT_ERROR)
        Emit(ZoneName(TraceGroup::Player, TRACE_ERROR), QString::fromUtf8(place), text);
}
// Exists for its initialiser, which installs the sink during static initialisation. Diagnostics
// that arrive before a tracer is set are dropped in Emit.
[[maybe_unused]] const bool g_diagnosticsRouted = (vt::SetDiagnosticSink(&PlatformDiagnostic), true);

void BreakIfDebugged() noexcept
{
    // Without a debugger the default action of SIGTRAP would end the process.
    if (DebuggerAttached())
        std::raise(SIGTRAP);
}

} // namespace vt::trace_detail

CTracer::CTracer(QString componentName, QString logLocation, TNX::ILog* log)
    : m_componentName(std::move(componentName)), m_logLocation(std::move(logLocation)), m_pLog(log)
{
    if (m_pLog)
        m_pLog->AddRef();
}

CTracer::~CTracer()
{
    if (m_pLog)
        m_pLog->Release();
}

void CTracer::Write(LPCWSTR zoneName, QStringView place, QStringView message)
{
    QString className = m_componentName;
    QString methodName;
    // With component "App", the place "CTimeUtils::Local2Gmt" gives class "App::CTimeUtils" and
    // method "Local2Gmt". A place without a colon is all method, under the bare component name.
    const qsizetype colon = place.indexOf(u':');
    if (colon >= 0) {
        className += u"::";
        className += place.left(colon);
        if (colon + 2 < place.size())
            methodName = place.mid(colon + 2).toString();
    } else {
        methodName = place.toString();
    }

    // Kept when there is no logging object, so that case is reported like any failed write.
    HRESULT hr = E_POINTER;
    try {
        if (m_pLog) {
            CComBSTR cls(className);
            CComBSTR method(methodName);
            CComBSTR zone(zoneName ? QString::fromUtf16(zoneName) : QString());
            CComBSTR text(message.toString());
            hr = m_pLog->LogMessage(cls, method, zone, vt::LogLevel::Error, text);
        }
    } catch (const _com_error& e) {
        hr = e.Error();
    } catch (...) {
        vt::trace_detail::BreakIfDebugged();
        return;
    }
    // The report calls Write again on this thread. If that fails too, the flag stops it here
    // instead of recursing without end. TraceHResult lets no exception out, so the flag is sure to
    // be reset.
    if (FAILED(hr) && !t_reportingWriteFailure) {
        t_reportingWriteFailure = true;
        TraceHResult(kWriteFailureText, hr);
        t_reportingWriteFailure = false;
    }
}

void TraceHResult(LPCWSTR text, HRESULT hr) noexcept
{
    CTracer* tracer = g_pTracer.load(std::memory_order_acquire);
    if (!tracer)
        return;
    const std::u16string_view known = TNX::ResultText(hr);
    if (!known.empty()) {
        try {
            // The SDK's text goes to Write directly and not through the formatter, so a percent
            // sign in it stays plain text.
            tracer->Write(u"HRESULT", text ? QStringView(text) : QStringView(),
                          QStringView(known.data(), static_cast<qsizetype>(known.size())));
        } catch (...) {
        }
        return;
    }
    TraceZone(u"HRESULT", text, u"Unknown result 0x%08.8X", static_cast<DWORD>(hr));
}

QString GetTraceLogName()
{
    CTracer* tracer = g_pTracer.load(std::memory_order_acquire);
    return tracer ? tracer->LogLocation() : QString();
}

CTraceScope::CTraceScope(TraceGroup group, LPCWSTR place, DWORD category)
    : m_group(group), m_place(place), m_bits(TRACE_BIT_METHOD | category)
{
    if (enabled())
        TraceIn(m_group, TRACE_METHOD, m_place, u"+Begin");
}

CTraceScope::~CTraceScope()
{
    if (enabled())
        TraceIn(m_group, TRACE_METHOD, m_place, u"-End");
}

bool CTraceScope::enabled() const
{
    // All the bits must be set, not just one: with method and device category (0x18), a mask of
    // 0x8 writes nothing.
    return (vt::trace_detail::MaskOf(m_group).load(std::memory_order_relaxed) & m_bits) == m_bits;
}
