/*
 * Reports a broken invariant, first on standard error and then in the trace, and aborts the
 * process.
 */
#include "common/invariant.h"

#include <cstdio>
#include <cstdlib>

#include "common/trace.h"

namespace vt {

void InvariantFailed(const char* expression, const char* file, int line, const char* function) noexcept
{
    std::fprintf(stderr, "VT_ASSERT failed: %s (%s:%d, %s)\n", expression, file, line, function);
    std::fflush(stderr);
    // Comes second because it builds QStrings; the plain line is already out by then.
    VT_TRACE(TRACE_ERROR, u"vt::InvariantFailed", u"%s (%s:%d, %s)", QString::fromUtf8(expression),
             QString::fromUtf8(file), line, QString::fromUtf8(function));
    std::abort();
}

} // namespace vt
