// The process's status texts by channel (see ICommentator). A channel's newest text reaches its
// listener at once when nothing of the channel was waiting; a worker runs the same delivery at
// a fixed period for what is still waiting.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "sdkaccess/facade.h"

class CCommentator : public ICommentator {
public:
    CCommentator() = default;
    // Stops and waits for a running worker.
    ~CCommentator() override;
    CCommentator(const CCommentator&) = delete;
    CCommentator& operator=(const CCommentator&) = delete;

    // Does not clear an earlier stop: a worker started after Stop ends at once.
    void Start() override;
    void Stop() override;
    bool SetRate(int rate) override;
    int GetRate() const override;
    void AddComment(int key, const QString& text, bool flush) override;
    void AddBlankToAll() override;
    void AddBlank(int key) override;
    void SetListener(int key, ICommentListener* listener) override;
    void RemoveListener(ICommentListener* listener) override;

    int GetPeriod() const { return m_period.load(); }

private:
    // With the lock held: every waiting channel hands its newest text to its listener, if any,
    // and is emptied.
    void Deliver();
    void Run();

    std::atomic<int> m_period{41};
    mutable std::recursive_mutex m_lock;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::map<int, std::deque<QString>> m_comments;
    std::map<int, ICommentListener*> m_listeners;
    // Channels whose listener is being called.
    std::set<int> m_delivering;
};
