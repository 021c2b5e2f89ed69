/*
 * Keeps the process-wide set of player observers and the current VCA manager pointer, and passes
 * each player switch to the observers in no fixed order.
 */
#include "sdkaccess/playerevents.h"

#include <vector>

#include "sdkaccess/vcaapi.h"

namespace {

IVcaManager* g_pVcaManager = nullptr;

// A copy: an observer may leave the set while it is told.
template <class F> void ForEachStaticObserver(F&& call)
{
    const std::vector<ISDKPlayerStaticEvents*> copy(PlayerStaticObservers().begin(), PlayerStaticObservers().end());
    // An observer erased by an earlier call is skipped, since its pointer may dangle; one inserted
    // meanwhile is first told of the next event.
    for (ISDKPlayerStaticEvents* o : copy)
        if (PlayerStaticObservers().contains(o))
            call(o);
}

} // namespace

std::unordered_set<ISDKPlayerStaticEvents*>& PlayerStaticObservers()
{
    // Built on the first call, so observers can register even during static initialisation.
    static std::unordered_set<ISDKPlayerStaticEvents*> set;
    return set;
}

void FirePlayerActivated(ISDKPlayer* player)
{
    ForEachStaticObserver([&](ISDKPlayerStaticEvents* o) { o->OnPlayerActivated(player); });
}

void FirePlayerDeactivated(ISDKPlayer* player)
{
    ForEachStaticObserver([&](ISDKPlayerStaticEvents* o) { o->OnPlayerDeactivated(player); });
}

IVcaManager* CurrentVcaManager()
{
    return g_pVcaManager;
}

void SetCurrentVcaManager(IVcaManager* manager)
{
    g_pVcaManager = manager;
}
