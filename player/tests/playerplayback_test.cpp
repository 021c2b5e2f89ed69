// The player's playback rules over a playback controller that only stores its state: speeds and
// rates, the shuttle scale, stepping with its auto-repeat and the recorded-range guard.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "player/playerplayback.h"
#include "player/playmode.h"

namespace {

// Drives CPlayerPlayback through a host that records what it is told. The playback object reads
// mode, speed, rate and time back from the host, so a test can put the player in a given state by
// writing the host's fields, then compare fields, events and seeks after a call. Timers are just
// entries in a map: none fires by itself, and a test plays the clock by calling OnTimer with an
// id.
struct FakeHost : IPlayerPlaybackHost {
    // Speed and rate start at 1, which is normal speed, so setting speed 1 on a new host is no
    // change and brings no event.
    int mode = 0, speed = 1, rate = 1;
    DATE time = 0;
    int sourceMode = 0;
    int cleaned = 0;
    int steps = 0;
    bool keyFrames = false, tilesKeyFrames = false;
    bool tavik = false;
    // Empty stands for no range being available; GetRecordingRange then returns false and leaves
    // its arguments alone.
    std::optional<std::pair<DATE, DATE>> range;
    std::map<UINT, UINT> timers;
    std::vector<std::string> events;
    std::vector<DATE> seeks;

    void SetControllerPlayMode(int m) override
    {
        mode = m;
        if (m == 3 || m == 4)
            ++steps;
    }
    int GetControllerPlayMode() override { return mode; }
    int GetControllerSpeed() override { return speed; }
    void SetControllerSpeed(int s) override { speed = s; }
    int GetControllerModeRate() override { return rate; }
    void SetControllerModeRate(int r) override { rate = r; }
    DATE GetControllerTime() override { return time; }
    void SetControllerTime(DATE t) override
    {
        time = t;
        seeks.push_back(t);
    }
    void SetControllerSourceMode(int m) override { sourceMode = m; }
    void CleanMediaSessions() override { ++cleaned; }
    bool GetControllerKeyFrameOnly() override { return keyFrames; }
    void SetControllerKeyFrameOnly(bool on) override { keyFrames = on; }
    void SetTilesKeyFrameOnly(bool on) override { tilesKeyFrames = on; }
    bool GetRecordingRange(DATE& first, DATE& last) override
    {
        if (!range)
            return false;
        first = range->first;
        last = range->second;
        return true;
    }
    bool HasFlaggedTavikEDevice() override { return tavik; }
    void StartTimer(UINT id, UINT ms) override { timers[id] = ms; }
    void KillTimer(UINT id) override { timers.erase(id); }
    void Fire_PlaybackSpeedChanged(int s) override { events.push_back("speed " + std::to_string(s)); }
    void Fire_PlayModeRateChanged(int r) override { events.push_back("rate " + std::to_string(r)); }
    void Fire_PlaybackTimeSet(double t) override { events.push_back("set " + std::to_string(t)); }
    void Fire_PlaybackTimeChanged(double t) override { events.push_back("time " + std::to_string(t)); }
    void Fire_TrickPlayModeChange(int m) override { events.push_back("mode " + std::to_string(m)); }
};

TEST(PlayerPlayback, MultipliersOfEverySpeedOnBothScales)
{
    const float slow[] = {0.04f, 0.06f, 0.09f, 0.125f, 0.25f, 0.5f, 1.0f};
    const float fast[] = {1, 2, 4, 8, 16, 32, 64};
    // Rate 2 picks the slow scale; rates 1 and 0 both pick the fast one, so speed 3 means 0.09 ×
    // or 4 ×.
    for (int s = 1; s <= 7; ++s) {
        EXPECT_FLOAT_EQ(PlaybackMultiplier(s, 2), slow[s - 1]) << s;
        EXPECT_FLOAT_EQ(PlaybackMultiplier(s, 1), fast[s - 1]) << s;
        EXPECT_FLOAT_EQ(PlaybackMultiplier(s, 0), fast[s - 1]) << s;
    }
    for (int s : {0, 8, -3})
        for (int r : {1, 2})
            EXPECT_FLOAT_EQ(PlaybackMultiplier(s, r), 1.0f) << s << " " << r;
}

struct SignedCase {
    int signedSpeed;
    int rate, speed, mode;
    bool changed;
};

TEST(PlayerPlayback, SignedSpeedsPickScaleSpeedAndDirection)
{
    // The sign gives the direction and the magnitude the notch: 1 to 6 are speeds 1 to 6 of the
    // slow scale, 7 to 13 are speeds 1 to 7 of the fast one. So −12 is 12 − 6 = speed 6 in
    // reverse, 32 ×. 7 returns false although it starts playback, because the speed number was 1
    // already.
    const SignedCase cases[] = {
        {0, 1, 1, PlayModePause, true},     {7, 1, 1, PlayModeForward, false},  {-12, 1, 6, PlayModeReverse, true},
        {13, 1, 7, PlayModeForward, true},  {-7, 1, 1, PlayModeReverse, false}, {3, 2, 3, PlayModeForward, true},
        {-1, 2, 1, PlayModeReverse, false}, {6, 2, 6, PlayModeForward, true},
    };
    for (const SignedCase& k : cases) {
        FakeHost host;
        CPlayerPlayback playback(host);
        EXPECT_EQ(playback.SetSignedPlaybackSpeed(k.signedSpeed), k.changed) << k.signedSpeed;
        EXPECT_EQ(host.rate, k.rate) << k.signedSpeed;
        EXPECT_EQ(host.speed, k.speed) << k.signedSpeed;
        EXPECT_EQ(host.mode, k.mode) << k.signedSpeed;
    }
    FakeHost host;
    CPlayerPlayback playback(host);
    EXPECT_TRUE(playback.SetSignedPlaybackSpeed(6));
    EXPECT_TRUE(playback.SetSignedPlaybackSpeed(7));
    EXPECT_EQ(host.events, (std::vector<std::string>{"rate 2", "speed 6", "mode 5", "rate 1", "speed 1"}));
}

TEST(PlayerPlayback, EventsOnlyForChangesExceptSteps)
{
    FakeHost host;
    CPlayerPlayback playback(host);
    EXPECT_FALSE(playback.SetPlaybackSpeed(1));
    playback.SetPlaybackModeRate(1);
    EXPECT_TRUE(host.events.empty());
    playback.SetPlayMode(PlayModeForward);
    playback.SetPlayMode(PlayModeForward);
    // A second step sets the same mode number again, yet it has to be reported because it moves
    // the picture.
    playback.SetPlayMode(PlayModeStepForward);
    playback.SetPlayMode(PlayModeStepForward);
    EXPECT_EQ(host.events, (std::vector<std::string>{"mode 5", "mode 3", "mode 3"}));
    // A stored rate waits for the next mode or speed change.
    playback.SetPlaybackModeRate(2);
    EXPECT_EQ(host.rate, 2);
    EXPECT_EQ(host.events.back(), "rate 2");
    playback.SetPlaybackTime(45000.5);
    EXPECT_EQ(host.seeks, (std::vector<DATE>{45000.5}));
    EXPECT_EQ(host.events.back(), "set 45000.500000");
}

// The multiplier after each notch, signed by direction, 0 for pause.
double Signed(const FakeHost& host)
{
    if (host.mode == PlayModePause)
        return 0;
    // Only PlayModeReverse gives a minus sign, so rate 2, speed 1 in reverse is −0.04. The shuttle
    // modes at the end of the walk are checked by mode and speed instead.
    return (host.mode == PlayModeReverse ? -1 : 1) * PlaybackMultiplier(host.speed, host.rate);
}

TEST(PlayerPlayback, TheShuttleWalksTheWholeScaleBothWays)
{
    // Fourteen notches, seven from each scale. 1 appears twice because slow speed 7 and fast speed
    // 1 are separate notches with the same multiplier.
    const std::vector<double> forward = {0.04, 0.06, 0.09, 0.125, 0.25, 0.5, 1, 1, 2, 4, 8, 16, 32, 64};
    FakeHost host;
    host.mode = PlayModePause;
    CPlayerPlayback playback(host);
    for (double expected : forward) {
        EXPECT_TRUE(playback.ShuttleForward());
        EXPECT_NEAR(Signed(host), expected, 1e-6);
    }
    EXPECT_FALSE(playback.ShuttleForward());
    EXPECT_EQ(Signed(host), 64);
    // Backward from 64 × forward: down the scale, through pause, into reverse and up to 64 × reverse.
    std::vector<double> walk(forward.rbegin() + 1, forward.rend());
    // The reversed list skips the 64 × already reached, leaving 13 notches down; with the pause
    // and 14 in reverse, the way back takes 28.
    walk.push_back(0);
    for (double m : forward)
        walk.push_back(-m);
    for (double expected : walk) {
        EXPECT_TRUE(playback.ShuttleBackward());
        EXPECT_NEAR(Signed(host), expected, 1e-6);
    }
    EXPECT_FALSE(playback.ShuttleBackward());
    // And from 0.04 × reverse one notch forward pauses.
    host.mode = PlayModeReverse, host.rate = 2, host.speed = 1;
    EXPECT_TRUE(playback.ShuttleForward());
    EXPECT_EQ(host.mode, PlayModePause);
    // Shuttle modes 7 and 8 count as forward and reverse.
    host.mode = PlayModeShuttleForward, host.rate = 1, host.speed = 3;
    playback.ShuttleForward();
    EXPECT_EQ(host.mode, PlayModeShuttleForward);
    EXPECT_EQ(host.speed, 4);
    // The speed is still 4 from the notch before. A forward notch in reverse means slower, so it
    // drops to 3.
    host.mode = PlayModeShuttleReverse;
    playback.ShuttleForward();
    EXPECT_EQ(host.speed, 3);
}

TEST(PlayerPlayback, StepsPauseFirstAndRepeatUntilAnotherMode)
{
    FakeHost host;
    host.mode = PlayModeForward;
    CPlayerPlayback playback(host);
    playback.StepForward();
    EXPECT_EQ(host.events, (std::vector<std::string>{"mode 2", "mode 3"}));
    EXPECT_EQ(host.steps, 1);
    EXPECT_EQ(host.timers, (std::map<UINT, UINT>{{202, 300}}));
    // After 300 ms: a step and the 100 ms repeat.
    EXPECT_TRUE(playback.OnTimer(202));
    EXPECT_EQ(host.steps, 2);
    EXPECT_EQ(host.timers, (std::map<UINT, UINT>{{203, 100}}));
    EXPECT_TRUE(playback.OnTimer(203));
    EXPECT_TRUE(playback.OnTimer(203));
    EXPECT_EQ(host.steps, 4);
    EXPECT_EQ(host.mode, PlayModeStepForward);
    playback.SetPlayMode(PlayModeForward);
    // Ticks that arrive after the mode has changed are still taken as playback's own, but they
    // make no step, and no timer is left running afterwards.
    EXPECT_TRUE(playback.OnTimer(203));
    EXPECT_TRUE(playback.OnTimer(202));
    EXPECT_EQ(host.steps, 4);
    EXPECT_TRUE(host.timers.empty());
    // Already paused: no second pause.
    host.events.clear();
    host.mode = PlayModePause;
    playback.StepBackward();
    EXPECT_EQ(host.events, (std::vector<std::string>{"mode 4"}));
    // False tells the caller that the timer id is not one of playback's own.
    EXPECT_FALSE(playback.OnTimer(204));
}

TEST(PlayerPlayback, StartingToPlayUsesTheFamilysStartSpeed)
{
    for (bool tavik : {false, true}) {
        SCOPED_TRACE(tavik);
        // 0.5 × is speed 6 of the slow scale, so with the marked recorder the rate has to change
        // as well as the speed.
        const float start = tavik ? 0.5f : 1.0f;
        {
            FakeHost host;
            // The player is left at 8 × (fast speed 4), so the check shows that an old setting is
            // not carried into new playback.
            host.tavik = tavik, host.rate = 1, host.speed = 4, host.mode = PlayModePause;
            CPlayerPlayback playback(host);
            playback.PlayForward();
            EXPECT_EQ(host.mode, PlayModeForward);
            EXPECT_FLOAT_EQ(PlaybackMultiplier(host.speed, host.rate), start);
            playback.PlayReverse();
            EXPECT_EQ(host.mode, PlayModeReverse);
            EXPECT_FLOAT_EQ(PlaybackMultiplier(host.speed, host.rate), start);
        }
        {
            FakeHost host;
            host.tavik = tavik, host.speed = 4, host.mode = PlayModePause;
            CPlayerPlayback playback(host);
            // From pause the number gives only the direction: 10 would be 8 × while playing, but
            // starting uses the start speed.
            EXPECT_TRUE(playback.IncreaseSpeed(10));
            EXPECT_EQ(host.mode, PlayModeForward);
            EXPECT_FLOAT_EQ(PlaybackMultiplier(host.speed, host.rate), start);
        }
        {
            FakeHost host;
            host.tavik = tavik, host.speed = 4, host.mode = PlayModeNone;
            CPlayerPlayback playback(host);
            EXPECT_TRUE(playback.ApplySignedSpeed(-10));
            EXPECT_EQ(host.mode, PlayModeReverse);
            EXPECT_FLOAT_EQ(PlaybackMultiplier(host.speed, host.rate), start);
        }
    }
}

TEST(PlayerPlayback, SpeedKeysWhilePlaying)
{
    struct Case {
        bool increase;
        int modeBefore, n;
        int mode;
        bool result;
    };
    // The columns are the call, mode before, number, mode after and result; each case begins at 1
    // ×. 0 pauses, and 9 is fast speed 3, a change. 7 and −7 are 1 ×, so the result is false even
    // where −7 turns forward play into reverse: it reports the speed number, not the direction.
    const Case cases[] = {
        {true, 5, 9, 5, true},  {true, 6, 9, 5, true},  {true, 6, 0, 2, true},
        {true, 5, 0, 2, true},  {true, 5, 7, 5, false}, {false, 6, -9, 6, true},
        {false, 5, 0, 2, true}, {false, 6, 0, 2, true}, {false, 5, -7, 6, false},
    };
    for (const Case& k : cases) {
        FakeHost host;
        host.mode = k.modeBefore;
        CPlayerPlayback playback(host);
        const bool result = k.increase ? playback.IncreaseSpeed(k.n) : playback.ApplySignedSpeed(k.n);
        EXPECT_EQ(result, k.result) << k.increase << " " << k.modeBefore << " " << k.n;
        EXPECT_EQ(host.mode, k.mode) << k.increase << " " << k.modeBefore << " " << k.n;
    }
}

TEST(PlayerPlayback, RecordedPlaybackReportsNewTimesOnly)
{
    FakeHost host;
    CPlayerPlayback playback(host);
    host.time = 100;
    EXPECT_EQ(playback.GetPlaybackTime(), 100);
    EXPECT_TRUE(host.events.empty());
    playback.SetAVSourceMode(1);
    EXPECT_EQ(host.sourceMode, 1);
    EXPECT_EQ(host.cleaned, 1);
    EXPECT_EQ(host.timers, (std::map<UINT, UINT>{{201, 500}}));
    // Reading the time is what raises the event, and the value last reported is remembered: two
    // reads at 100 give one event, the read at 101 a second.
    playback.GetPlaybackTime();
    playback.GetPlaybackTime();
    host.time = 101;
    playback.GetPlaybackTime();
    EXPECT_EQ(host.events, (std::vector<std::string>{"time 100.000000", "time 101.000000"}));
    // Live again: the timer stays but does nothing.
    playback.SetAVSourceMode(0);
    EXPECT_EQ(host.timers.count(201), 1u);
    host.range = {{200, 300}};
    // Time 101 lies outside 200 to 300, but in live mode the tick is taken without a seek.
    EXPECT_TRUE(playback.OnTimer(201));
    EXPECT_TRUE(host.seeks.empty());
    playback.SetEnableKeyFrameModeOnly(true);
    EXPECT_TRUE(host.keyFrames);
    EXPECT_TRUE(host.tilesKeyFrames);
    EXPECT_TRUE(playback.GetEnableKeyFrameModeOnly());
}

// One tick of the guard: the state before it, and the mode and seeks expected after it. Times and
// ranges are in days.
struct GuardCase {
    const char* what;
    DATE time;
    std::optional<std::pair<DATE, DATE>> range;
    int modeBefore;
    int modeAfter;
    std::vector<DATE> seeks;
};

TEST(PlayerPlayback, TheRangeGuardKeepsPlaybackInsideTheRecordings)
{
    // Outside the range the guard seeks to the nearer end and pauses only if play was heading
    // further out: 301 in reverse goes to 300 and keeps playing. On an end it pauses without a
    // seek when play would leave the range. 1e-11 days is about 0.9 µs and counts as the end,
    // while one picture of 0.04 s does not. An empty range, no range or time 0 leaves everything
    // alone.
    const GuardCase cases[] = {
        {"inside", 250, {{200, 300}}, 5, 5, {}},
        {"after, forward", 301, {{200, 300}}, 5, 2, {300}},
        {"after, reverse", 301, {{200, 300}}, 6, 6, {300}},
        {"before, reverse", 199, {{200, 300}}, 6, 2, {200}},
        {"before, forward", 199, {{200, 300}}, 5, 5, {200}},
        // Play that has run out rests on the end picture, whose time is the range's end.
        {"on the first, reverse", 200, {{200, 300}}, 6, 2, {}},
        {"on the last, forward", 300, {{200, 300}}, 5, 2, {}},
        {"on the first, forward", 200, {{200, 300}}, 5, 5, {}},
        {"on the last, reverse", 300, {{200, 300}}, 6, 6, {}},
        {"on the first, stepping back", 200, {{200, 300}}, 4, 4, {}},
        // The picture's time and the range's end may differ by a microsecond either way.
        {"a microsecond after the first, reverse", 200 + 1e-11, {{200, 300}}, 6, 2, {}},
        {"a microsecond before the last, forward", 300 - 1e-11, {{200, 300}}, 5, 2, {}},
        {"a picture after the first, reverse", 200 + 0.04 / 86400, {{200, 300}}, 6, 6, {}},
        {"a picture before the last, forward", 300 - 0.04 / 86400, {{200, 300}}, 5, 5, {}},
        {"on the last, paused", 300, {{200, 300}}, 2, 2, {}},
        {"nothing recorded", 199, {{250, 250}}, 6, 6, {}},
        {"no manager", 199, std::nullopt, 6, 6, {}},
        {"time not known yet", 0, {{200, 300}}, 6, 6, {}},
        {"time not known yet, forward", 0, {{200, 300}}, 5, 5, {}},
    };
    for (const GuardCase& k : cases) {
        FakeHost host;
        CPlayerPlayback playback(host);
        playback.SetAVSourceMode(1);
        // Written straight into the host after recorded mode is on, so the list of seeks holds the
        // guard's own and nothing else.
        host.time = k.time, host.range = k.range, host.mode = k.modeBefore;
        EXPECT_TRUE(playback.OnTimer(201));
        EXPECT_EQ(host.mode, k.modeAfter) << k.what;
        EXPECT_EQ(host.seeks, k.seeks) << k.what;
    }
}

} // namespace
