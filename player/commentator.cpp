#include "player/commentator.h"

#include <chrono>

CCommentator::~CCommentator()
{
    Stop();
}

void CCommentator::Start()
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { Run(); });
}

void CCommentator::Stop()
{
    m_stop = true;
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool CCommentator::SetRate(int rate)
{
    // A period below 1 ms would spin the worker, and 0 divides by zero.
    if (rate < 1 || rate > 1000)
        return false;
    m_period = 1000 / rate;
    return true;
}

int CCommentator::GetRate() const
{
    return 1000 / m_period.load();
}

void CCommentator::AddComment(int key, const QString& text, bool flush)
{
    std::lock_guard lock(m_lock);
    std::deque<QString>& queue = m_comments[key];
    const bool wasEmpty = queue.empty();
    queue.push_back(text);
    if (flush || wasEmpty)
        Deliver();
}

void CCommentator::AddBlankToAll()
{
    std::lock_guard lock(m_lock);
    for (auto& [key, queue] : m_comments)
        queue.emplace_back();
    Deliver();
}

void CCommentator::AddBlank(int key)
{
    AddComment(key, QString(), true);
}

void CCommentator::SetListener(int key, ICommentListener* listener)
{
    std::lock_guard lock(m_lock);
    m_listeners[key] = listener;
}

void CCommentator::RemoveListener(ICommentListener* listener)
{
    std::lock_guard lock(m_lock);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (it->second == listener) {
            m_listeners.erase(it);
            return;
        }
    }
}

void CCommentator::Deliver()
{
    for (auto& [key, queue] : m_comments) {
        // A listener may add texts from inside: one added to its own channel is dropped with
        // the rest when the channel is emptied, and a pass it starts for another channel leaves
        // this one to the pass that is delivering it.
        if (queue.empty() || m_delivering.contains(key))
            continue;
        const auto it = m_listeners.find(key);
        if (it != m_listeners.end() && it->second) {
            const QString newest = queue.back();
            m_delivering.insert(key);
            it->second->OnComment(newest);
            m_delivering.erase(key);
        }
        queue.clear();
    }
}

void CCommentator::Run()
{
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_period.load()));
        {
            std::lock_guard lock(m_lock);
            Deliver();
        }
    }
}
