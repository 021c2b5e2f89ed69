// Retrieving the calling thread's messages while a test waits: work posted to the thread (its
// hooks, owner-thread hand-offs, timers) runs inside the retrieval, as in the program.
#pragma once

#include <chrono>
#include <functional>

namespace vt::testing {

// Retrieves and dispatches what is queued for the calling thread now; how many messages.
int PumpPending();

// What a wait delivers on the calling thread: its queued messages (work posted to the thread,
// its timers), Qt's events (Qt's timers and queued signals; where an application serves the
// thread, the queue as the program takes it), or both, the messages first.
enum class Deliver { Messages, QtEvents, Both };

// The one wait of the tests: delivers what `what` says until done() holds or the limit passes;
// returns done(). Generous limits: a loaded machine is slow, and a passing test never waits them
// out.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
               Deliver what = Deliver::Messages);
bool PumpUntil(const std::function<bool()>& done, int seconds, Deliver what = Deliver::Messages);

// Delivers messages for the given time, for tests that check that nothing (more) arrives.
void PumpFor(std::chrono::milliseconds time);

} // namespace vt::testing
