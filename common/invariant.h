// VT_ASSERT(condition): an invariant of the code, one that no input, file or device can break,
// only a fault of the program. A broken one is reported (standard error and the trace) with its
// expression and place, and the process aborts.
//
// Active in every build, Release included: the invariants checked are cheap tests at the
// boundaries of a component, not inside its loops, and a broken one in a build that skipped the
// check would go on as undefined behaviour (an index past a table, a missing object) and show,
// if at all, far from its cause. Conditions a user, a file or a device can bring about are
// handled where they arise; they are never asserted.
#pragma once

namespace vt {
[[noreturn]] void InvariantFailed(const char* expression, const char* file, int line, const char* function) noexcept;
}

#define VT_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::vt::InvariantFailed(#condition, __FILE__, __LINE__, __func__))
