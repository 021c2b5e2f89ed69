// Retrieving the calling thread's messages while a test waits: work posted to the thread (its
// hooks, owner-thread hand-offs, timers) runs inside the retrieval, as in the program.
#pragma once

#include <chrono>
#include <functional>

namespace vt::testing {

// Retrieves and dispatches what is queued for the calling thread now; how many messages.
int PumpPending();

// The one wait of the tests: delivers the calling thread's Qt events (where an application
// serves the thread: its timers, queued signals and the queue as the program takes it) and its
// queued messages until done() holds or the limit passes; returns done(). Generous limits: a
// loaded machine is slow, and a passing test never waits them out.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
bool PumpUntil(const std::function<bool()>& done, int seconds);

// Delivers the same for the given time, for tests that check that nothing (more) arrives.
void PumpFor(std::chrono::milliseconds time);

} // namespace vt::testing
