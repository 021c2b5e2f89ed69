/*
 * Holds one sink in an atomic pointer; Diagnostic loads it once into a local, so a concurrent
 * replacement cannot make it null between the test and the call.
 */
#include "platform/base/diagnostics.h"

#include <atomic>

namespace vt {
namespace {
std::atomic<DiagnosticSink> g_sink{nullptr};
}

void SetDiagnosticSink(DiagnosticSink sink)
{
    g_sink.store(sink, std::memory_order_release);
}

DiagnosticSink CurrentDiagnosticSink()
{
    return g_sink.load(std::memory_order_acquire);
}

void Diagnostic(const char* place, const QString& text) noexcept
{
    if (DiagnosticSink sink = g_sink.load(std::memory_order_acquire)) {
        try {
            sink(place, text);
        } catch (...) {
            // A diagnostic never takes its caller down.
        }
    }
}

} // namespace vt
