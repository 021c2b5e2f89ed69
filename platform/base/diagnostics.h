// Diagnostics of the platform layer: a hive set aside, a plug-in that cannot load, a handler or
// thread body that threw. The layer has no log of its own; the program's trace takes them once it
// is set up (common/trace), and until a sink is set they are dropped, as trace lines are while
// tracing is off. Nothing here writes to the standard streams.
#pragma once

#include <QString>

namespace vt {

// place: "Area::Function", as trace lines name theirs.
using DiagnosticSink = void (*)(const char* place, const QString& text);

// Replaces the sink (null: none); safe against concurrent Diagnostic calls.
void SetDiagnosticSink(DiagnosticSink sink);
DiagnosticSink CurrentDiagnosticSink();
void Diagnostic(const char* place, const QString& text) noexcept;

} // namespace vt
