// The one check of a call's result (an SDK or COM call): a failed result goes, with the call's
// text, to the trace facility of the binary that made the call, and the caller learns whether
// the call succeeded. Each binary binds it to its facility once (the viewer's binding is
// SdkSucceeded in common/trace.h), so code shared by two binaries traces into the right one.
#pragma once

#include "platform/base/hresult.h"
#include "platform/base/types.h"

namespace vt {
// A binary's trace of a failed result: text names the place and the call.
using FailedResultTrace = void (*)(LPCWSTR text, HRESULT hr) noexcept;

// True for a success code (S_FALSE included); a failure is traced once and gives false.
inline bool CheckedResult(FailedResultTrace trace, LPCWSTR text, HRESULT hr) noexcept
{
    if (SUCCEEDED(hr))
        return true;
    trace(text, hr);
    return false;
}
} // namespace vt
