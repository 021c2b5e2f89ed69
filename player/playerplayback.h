// How a player plays recorded video: play modes, speeds and rates, single-frame stepping with
// its auto-repeat, the shuttle of a jog-shuttle control and the guard that keeps playback inside
// the recorded range. The player keeps none of the values: they live in its playback controller,
// reached through the host; this adds the rules and the events. UI thread only.
#pragma once

#include "platform/base/types.h"
#include "player/playmode.h"

// Mode rate 2 picks the slow speed scale, any other the fast one.
constexpr int kModeRateFast = 1;
constexpr int kModeRateSlow = 2;

// The multiplier of normal speed for a speed (1 to 7) on a mode rate.
float PlaybackMultiplier(int speed, int rate);

// Timers of the player window that this part runs.
constexpr UINT kTimerRangeGuard = 201;
constexpr UINT kTimerStepDelay = 202;
constexpr UINT kTimerStepRepeat = 203;

// What the playback operations need of the player window.
struct IPlayerPlaybackHost {
    // The playback controller's stored state and its SDK calls (through the display controller).
    virtual void SetControllerPlayMode(int mode) = 0;
    virtual int GetControllerPlayMode() = 0;
    virtual int GetControllerSpeed() = 0;
    // Re-applies the current play mode.
    virtual void SetControllerSpeed(int speed) = 0;
    virtual int GetControllerModeRate() = 0;
    virtual void SetControllerModeRate(int rate) = 0;
    // 0 when the SDK cannot tell.
    virtual DATE GetControllerTime() = 0;
    virtual void SetControllerTime(DATE time) = 0;
    virtual void SetControllerSourceMode(int mode) = 0;
    virtual void CleanMediaSessions() = 0;
    virtual bool GetControllerKeyFrameOnly() = 0;
    virtual void SetControllerKeyFrameOnly(bool on) = 0;
    // Every tile of the current view.
    virtual void SetTilesKeyFrameOnly(bool on) = 0;

    // The recording range of the player kind's media-database manager; false without a manager.
    virtual bool GetRecordingRange(DATE& first, DATE& last) = 0;
    // The system holds a flagged recorder of the family that starts at half speed.
    virtual bool HasFlaggedTavikEDevice() = 0;

    virtual void StartTimer(UINT id, UINT milliseconds) = 0;
    virtual void KillTimer(UINT id) = 0;

    virtual void Fire_PlaybackSpeedChanged(int speed) = 0;
    virtual void Fire_PlayModeRateChanged(int rate) = 0;
    virtual void Fire_PlaybackTimeSet(double time) = 0;
    virtual void Fire_PlaybackTimeChanged(double time) = 0;
    virtual void Fire_TrickPlayModeChange(int mode) = 0;

protected:
    ~IPlayerPlaybackHost() = default;
};

class CPlayerPlayback {
public:
    explicit CPlayerPlayback(IPlayerPlaybackHost& host) : m_host(host) {}
    CPlayerPlayback(const CPlayerPlayback&) = delete;
    CPlayerPlayback& operator=(const CPlayerPlayback&) = delete;

    int GetPlaybackSpeed() { return m_host.GetControllerSpeed(); }
    bool SetSignedPlaybackSpeed(int signedSpeed);
    bool SetPlaybackSpeed(int speed);
    int GetPlaybackModeRate() { return m_host.GetControllerModeRate(); }
    void SetPlaybackModeRate(int rate);
    double GetPlaybackTime();
    void SetPlaybackTime(DATE time);
    int GetPlaybackMode() { return m_host.GetControllerPlayMode(); }
    void SetPlayMode(int mode);
    void StepBackward() { Step(PlayModeStepBackward); }
    void StepForward() { Step(PlayModeStepForward); }
    int GetAVSourceMode() const { return m_nAVSourceMode; }
    void SetAVSourceMode(int mode);
    void SetEnableKeyFrameModeOnly(bool on);
    bool GetEnableKeyFrameModeOnly() { return m_host.GetControllerKeyFrameOnly(); }
    void PlayForward();
    void PlayReverse();
    bool IncreaseSpeed(int signedSpeed);
    bool ApplySignedSpeed(int signedSpeed);
    bool ShuttleForward() { return Shuttle(+1); }
    bool ShuttleBackward() { return Shuttle(-1); }

    // The player window's timers 201 to 203; false for other ids.
    bool OnTimer(UINT id);

private:
    void Step(int mode);
    void StartSpeed();
    // Walks one notch along the scale toward faster play in the direction (+1 forward).
    bool Shuttle(int direction);
    void GuardRecordedRange();

    IPlayerPlaybackHost& m_host;
    int m_nAVSourceMode = 0;
    double m_dLastPlaybackTime = 0.0;
};
