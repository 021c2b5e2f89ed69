// Calling a model object's observers.
#pragma once

// Calls the event on each observer attached when the call starts and still attached when its
// turn comes: an observer may detach itself or another one while it is called.
template <class Observers, class Event, class... Args>
void NotifyObservers(const Observers& observers, Event event, Args&&... args)
{
    const Observers snapshot = observers;
    for (auto* observer : snapshot)
        if (observers.count(observer))
            (observer->*event)(args...);
}
