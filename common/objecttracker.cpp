#include "common/objecttracker.h"

#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/thread/sync.h"

namespace {

struct Registry {
    vt::CriticalSection lock;
    std::unordered_map<const void*, std::uint64_t> live;
    std::uint64_t counter = 0;
};

// Built once and never destroyed: objects with static storage (global icons, cached
// identifiers) are destroyed at exit in an order we do not control and still unregister.
Registry& TheRegistry()
{
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static std::once_flag once;
    std::call_once(once, [] { new (storage) Registry(); });
    return *std::launder(reinterpret_cast<Registry*>(storage));
}

void Register(const void* object)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.live[object] = ++r.counter;
}

} // namespace

CObjectTracker::CObjectTracker()
{
    Register(this);
}

CObjectTracker::CObjectTracker(const CObjectTracker&)
{
    Register(this);
}

CObjectTracker::~CObjectTracker()
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.live.erase(this);
}

std::uint64_t CObjectTracker::SerialOf(const void* object)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    const auto it = r.live.find(object);
    return it == r.live.end() ? 0 : it->second;
}

std::size_t CObjectTracker::LiveCount()
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    return r.live.size();
}
