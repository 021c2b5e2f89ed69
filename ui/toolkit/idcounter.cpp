/*
 * Hands out ids from one atomic counter shared by all threads; after the largest DWORD it starts
 * again at kFirstGeneratedId.
 */
#include "ui/toolkit/idcounter.h"

#include <atomic>

namespace vt {
namespace {
std::atomic<DWORD> g_next{kFirstGeneratedId};
}

DWORD TakeGeneratedId()
{
    DWORD current = g_next.load(std::memory_order_relaxed);
    for (;;) {
        DWORD next = current + 1;
        if (next < kFirstGeneratedId)
            next = kFirstGeneratedId;
        // On failure current is reloaded with the stored value, so next is worked out afresh.
        if (g_next.compare_exchange_weak(current, next, std::memory_order_relaxed))
            return current;
    }
}

void SetNextGeneratedId(DWORD next)
{
    g_next.store(next, std::memory_order_relaxed);
}

} // namespace vt
