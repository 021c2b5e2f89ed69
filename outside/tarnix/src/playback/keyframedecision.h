// Whether the engine plays key frames only, decided from what the viewer sees: how late the
// video pictures reach the screen against the clock. The time a decoding thread spends per
// picture says little on a machine shared with other programs (its wall time grows with every
// other busy thread, although the pictures still arrive in time), so it is not looked at.
//
// Times are seconds on a monotonic clock, handed in by the caller, so that a test can make
// pictures late or on time without waiting.
#pragma once

#include <cstddef>
#include <deque>

namespace TNX::Playback {

class KeyFrameDecision {
public:
    // A picture presented this much after it fell due is late (a stutter anyone sees).
    static constexpr double kLate = 0.1;
    // The window the decision looks at, and the start of a new one that is not counted (the
    // decoder refills after a reposition and its first pictures are late by nature).
    static constexpr double kWindow = 1.0;
    static constexpr double kSettle = 0.5;
    // Key frames only when more than this share of the pictures due in the window were late or
    // dropped, and at least kMinPictures were due.
    static constexpr double kLateShare = 0.5;
    static constexpr std::size_t kMinPictures = 10;
    // Key-only lasts at least the hold, then every picture is tried again. A try that fails
    // within kRelapse doubles the hold (up to kMaxHold); full play that lasts longer resets it.
    static constexpr double kFirstHold = 1.0;
    static constexpr double kMaxHold = 8.0;
    static constexpr double kRelapse = 4.0;

    // Every picture, a fresh window and the first hold: a new rate.
    void Reset(double now);
    // A fresh window, the decision kept: a new position.
    void Restart(double now);
    // A video picture presented `lateSeconds` after it fell due (negative: early).
    void Presented(double now, double lateSeconds);
    // A video picture that fell due but was not shown, as a later one was due too.
    void Dropped(double now);
    // The decision at `now`; a switch either way restarts the window.
    bool Decide(double now);
    bool KeyOnly() const { return m_keyOnly; }
    double Hold() const { return m_hold; }

private:
    struct Seen {
        double at;
        bool late;
    };
    void Note(double now, bool late);

    std::deque<Seen> m_seen;
    double m_start = 0; // of the window's counting (after the settling)
    double m_switched = 0; // the last switch
    double m_backAt = -1e300; // the last return to every picture
    double m_hold = kFirstHold;
    bool m_keyOnly = false;
};

} // namespace TNX::Playback
