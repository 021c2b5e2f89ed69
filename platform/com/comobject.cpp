/*
 * Keeps the atomic process-wide count behind the module lock functions.
 */
#include "platform/com/comobject.h"

namespace {
std::atomic<long> g_moduleLocks{0};
} // namespace

namespace vt {
void ComModuleLock()
{
    g_moduleLocks.fetch_add(1, std::memory_order_relaxed);
}
void ComModuleUnlock()
{
    // Pairs with the acquire load: a reader of the lowered count also sees earlier writes.
    g_moduleLocks.fetch_sub(1, std::memory_order_acq_rel);
}
long ComModuleLockCount()
{
    return g_moduleLocks.load(std::memory_order_acquire);
}
} // namespace vt
