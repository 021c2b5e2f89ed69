/*
 * Holds work queued for particular threads, each piece under a token, until its owner thread takes
 * it or it is dropped. A thread must call Open before Put accepts work for it; Open also adds the
 * queue to a thread-local list, whose destructor closes the queue for that thread when it ends.
 * One mutex per queue guards the token counter, the pending work and the set of open threads, and
 * dropped work is destroyed only after that mutex is released.
 */
#include "platform/thread/ownerthread.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/thread/thread.h"

namespace vt {

struct OwnerThreadQueue::State {
    mutable std::mutex mutex;
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::pair<DWORD, std::function<void()>>> pending;
    std::set<DWORD> open;
};

// The queues the calling thread opened; closed, and their work dropped, when the thread ends.
struct OpenedQueues {
    std::vector<OwnerThreadQueue*> queues;
    ~OpenedQueues()
    {
        const DWORD self = GetCurrentThreadId();
        // Moved to a local first, so the loop runs over a list that nothing else can change while
        // dropped work is being destroyed.
        const std::vector<OwnerThreadQueue*> closing = std::move(queues);
        for (OwnerThreadQueue* queue : closing)
            queue->Close(self);
    }
};
namespace {
thread_local OpenedQueues t_opened;
}

OwnerThreadQueue::OwnerThreadQueue() : m_state(std::make_shared<State>())
{
}

void OwnerThreadQueue::Open()
{
    const DWORD self = GetCurrentThreadId();
    {
        std::lock_guard lock(m_state->mutex);
        // A second Open on the same thread stops here, so the queue is listed, and later closed,
        // once for it.
        if (!m_state->open.insert(self).second)
            return;
    }
    t_opened.queues.push_back(this);
}

bool OwnerThreadQueue::IsOpen(DWORD thread) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->open.contains(thread);
}

std::uint64_t OwnerThreadQueue::Put(DWORD thread, std::function<void()> work)
{
    if (!work)
        return 0;
    {
        std::lock_guard lock(m_state->mutex);
        // Checked under the same lock that adds the work, so Close cannot run in between and leave
        // work behind for an ended thread.
        if (m_state->open.contains(thread)) {
            const std::uint64_t token = m_state->next++;
            m_state->pending.emplace(token, std::make_pair(thread, std::move(work)));
            return token;
        }
    }
    // `work` is dropped here, outside the lock: its destructor may release objects that post.
    return 0;
}

std::function<void()> OwnerThreadQueue::Take(std::uint64_t token)
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->pending.find(token);
    // Another thread asking with a valid token gets nothing, and the work stays queued for its
    // owner.
    if (it == m_state->pending.end() || it->second.first != GetCurrentThreadId())
        return {};
    std::function<void()> work = std::move(it->second.second);
    m_state->pending.erase(it);
    return work;
}

void OwnerThreadQueue::Cancel(std::uint64_t token)
{
    std::function<void()> dropped;
    std::lock_guard lock(m_state->mutex);
    if (const auto it = m_state->pending.find(token); it != m_state->pending.end()) {
        dropped = std::move(it->second.second);
        m_state->pending.erase(it);
    }
    // Unlocked before `dropped` goes (declared first, destroyed last).
}

std::size_t OwnerThreadQueue::Pending(DWORD thread) const
{
    std::lock_guard lock(m_state->mutex);
    std::size_t n = 0;
    for (const auto& [token, record] : m_state->pending)
        n += record.first == thread;
    return n;
}

void OwnerThreadQueue::Close(DWORD thread)
{
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open.erase(thread);
        for (auto it = m_state->pending.begin(); it != m_state->pending.end();) {
            if (it->second.first == thread) {
                dropped.push_back(std::move(it->second.second));
                it = m_state->pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Released outside the lock: a dropped reference may destroy an object that posts again.
}

} // namespace vt
