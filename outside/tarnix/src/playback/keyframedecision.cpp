/*
 * Keeps a sliding window of recent pictures, each marked late or not, and switches between full
 * and key-only play on it. Presented and Dropped feed the window through Note; Decide trims it,
 * counts the late ones and may switch. Nothing changes unless Decide is called, and a switch
 * clears the window so that earlier pictures don't count against the new mode.
 */
#include "playback/keyframedecision.h"

#include <algorithm>
#include <limits>

namespace TNX::Playback {

void KeyFrameDecision::Reset(double now)
{
    m_keyOnly = false;
    m_hold = kFirstHold;
    m_backAt = -std::numeric_limits<double>::infinity();
    Restart(now);
}

void KeyFrameDecision::Restart(double now)
{
    m_seen.clear();
    m_start = now + kSettle;
}

void KeyFrameDecision::Note(double now, bool late)
{
    if (now >= m_start)
        m_seen.push_back({now, late});
}

void KeyFrameDecision::Presented(double now, double lateSeconds)
{
    Note(now, lateSeconds > kLate);
}

void KeyFrameDecision::Dropped(double now)
{
    Note(now, true);
}

bool KeyFrameDecision::Decide(double now)
{
    while (!m_seen.empty() && m_seen.front().at < now - kWindow)
        m_seen.pop_front();
    const auto late =
        static_cast<std::size_t>(std::count_if(m_seen.begin(), m_seen.end(), [](const Seen& s) { return s.late; }));
    if (!m_keyOnly) {
        const bool relapse = now - m_backAt < kRelapse;
        if (!relapse)
            m_hold = kFirstHold;
        const bool seenEnough = now >= m_start + kWindow && m_seen.size() >= kMinPictures;
        // The share must be exceeded: of 10 pictures, 5 late ones change nothing and 6 switch.
        // Relapses stretch the hold from 1 to 2, 4 and at most 8 seconds.
        if (seenEnough && static_cast<double>(late) > kLateShare * static_cast<double>(m_seen.size())) {
            if (relapse)
                m_hold = std::min(m_hold * 2, kMaxHold);
            m_keyOnly = true;
            m_switched = now;
            Restart(now);
        }
    } else if (now - m_switched >= m_hold && late == 0) {
        // Even the key pictures arriving late would say that the machine cannot keep up at all.
        m_keyOnly = false;
        m_backAt = now;
        Restart(now);
    }
    return m_keyOnly;
}

} // namespace TNX::Playback
