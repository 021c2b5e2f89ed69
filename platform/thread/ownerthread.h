// The owner-thread hand-off beneath every "post to the thread that created an object": work
// queued from any thread for one owner thread, taken and run there inside its message
// retrieval, or dropped unrun.
//
// Each kind of hand-off (the viewer's thread hooks, the SDK's owner-thread calls, a plug-in's
// hooks) has one queue for the process. The poster queues work and announces its token to the
// owner thread (a registered thread message); the owner's message hook takes the work by that
// token and runs it. Work that is never taken does not leak: it is dropped, that is destroyed
// without running so that whatever it holds (references on its targets) is released, when its
// poster cancels it (the announcement failed), or when its owner thread ends, since nothing will
// retrieve that thread's messages again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/types.h"

namespace vt {

class OwnerThreadQueue {
public:
    // A queue lives for the process: threads that end after static destruction began still drop
    // their work into it. Make it with new and keep it.
    OwnerThreadQueue();
    OwnerThreadQueue(const OwnerThreadQueue&) = delete;
    OwnerThreadQueue& operator=(const OwnerThreadQueue&) = delete;

    // The calling thread takes this queue's work from now on, until it ends.
    void Open();
    bool IsOpen(DWORD thread) const;

    // Queues work for the thread; its token (never 0, never reused), or 0 when the thread does
    // not take this queue's work (it never opened it, or it has ended). Refused work is dropped.
    std::uint64_t Put(DWORD thread, std::function<void()> work);
    // On the owner thread: the work of the token, off the queue. Empty when there is none for
    // the calling thread (taken already, cancelled, dropped, or another thread's).
    std::function<void()> Take(std::uint64_t token);
    // Drops the token's work unrun.
    void Cancel(std::uint64_t token);
    // How much work waits for the thread.
    std::size_t Pending(DWORD thread) const;

private:
    struct State;
    friend struct OpenedQueues;
    void Close(DWORD thread);
    std::shared_ptr<State> m_state;
};

} // namespace vt
