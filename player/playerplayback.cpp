/*
 * Turns play, step, speed and shuttle requests into calls on the host, which holds the
 * controller's mode, speed and rate; only the AV source mode and the last reported time are kept
 * here. A pace is a pair of rate scale and speed 1 to 7, and signed speeds and the shuttle both
 * move along that pair. Timer ticks come back through OnTimer, which repeats single steps and, in
 * source mode 1, holds playback to the recorded range and reports time changes on the way.
 */
#include "player/playerplayback.h"

// Speed 5 is 0.25 on the slow scale and 16 on the fast one. The scales meet at normal speed, slow
// 7 and fast 1; a speed outside 1 to 7 counts as normal.
float PlaybackMultiplier(int speed, int rate)
{
    static const float slow[] = {0.04f, 0.06f, 0.09f, 0.125f, 0.25f, 0.5f, 1.0f};
    static const float fast[] = {1, 2, 4, 8, 16, 32, 64};
    if (speed < 1 || speed > 7)
        return 1.0f;
    return rate == kModeRateSlow ? slow[speed - 1] : fast[speed - 1];
}

namespace {

bool IsPaused(int mode)
{
    return mode == PlayModePause || mode == PlayModePauseOld;
}
bool IsPlaying(int mode)
{
    return mode == PlayModeForward || mode == PlayModeReverse;
}

} // namespace

bool CPlayerPlayback::SetPlaybackSpeed(int speed)
{
    if (speed == m_host.GetControllerSpeed())
        return false;
    m_host.SetControllerSpeed(speed);
    m_host.Fire_PlaybackSpeedChanged(speed);
    return true;
}

void CPlayerPlayback::SetPlaybackModeRate(int rate)
{
    if (rate == m_host.GetControllerModeRate())
        return;
    m_host.SetControllerModeRate(rate);
    m_host.Fire_PlayModeRateChanged(rate);
}

// Maps one signed number to direction, rate and speed: magnitudes 1 to 6 are the slow speeds, and
// from 7 on the fast ones begin at 1. So -9 plays in reverse at fast speed 3, 4 times normal. Slow
// 7 is not used, as it equals fast 1. 0 pauses.
bool CPlayerPlayback::SetSignedPlaybackSpeed(int signedSpeed)
{
    if (signedSpeed == 0) {
        SetPlayMode(PlayModePause);
        return true;
    }
    const int magnitude = signedSpeed < 0 ? -signedSpeed : signedSpeed;
    int speed = magnitude;
    if (magnitude < 7) {
        SetPlaybackModeRate(kModeRateSlow);
    } else {
        SetPlaybackModeRate(kModeRateFast);
        speed = magnitude - 6;
    }
    const bool changed = SetPlaybackSpeed(speed);
    SetPlayMode(signedSpeed < 0 ? PlayModeReverse : PlayModeForward);
    return changed;
}

// Reading has a side effect: in source mode 1 a time that differs from the last one reported fires
// the change event. The new time is stored first, so a handler that reads the same time again sets
// off no second event.
double CPlayerPlayback::GetPlaybackTime()
{
    const double time = m_host.GetControllerTime();
    if (m_nAVSourceMode == 1 && time != m_dLastPlaybackTime) {
        m_dLastPlaybackTime = time;
        m_host.Fire_PlaybackTimeChanged(time);
    }
    return time;
}

void CPlayerPlayback::SetPlaybackTime(DATE time)
{
    m_host.SetControllerTime(time);
    m_host.Fire_PlaybackTimeSet(time);
}

void CPlayerPlayback::SetPlayMode(int mode)
{
    const int old = m_host.GetControllerPlayMode();
    m_host.SetControllerPlayMode(mode);
    const bool step = mode == PlayModeStepForward || mode == PlayModeStepBackward;
    // A step is announced even if the mode stays the same, since it is a further step, and it
    // rearms the delay that leads to auto-repeat.
    if (step)
        m_host.StartTimer(kTimerStepDelay, 300);
    if (mode != old || step)
        m_host.Fire_TrickPlayModeChange(mode);
}

void CPlayerPlayback::Step(int mode)
{
    if (!IsPaused(m_host.GetControllerPlayMode()))
        SetPlayMode(PlayModePause);
    SetPlayMode(mode);
}

void CPlayerPlayback::SetAVSourceMode(int mode)
{
    m_nAVSourceMode = mode;
    m_host.SetControllerSourceMode(mode);
    m_host.CleanMediaSessions();
    if (mode == 1)
        m_host.StartTimer(kTimerRangeGuard, 500);
}

void CPlayerPlayback::SetEnableKeyFrameModeOnly(bool on)
{
    m_host.SetControllerKeyFrameOnly(on);
    m_host.SetTilesKeyFrameOnly(on);
}

void CPlayerPlayback::StartSpeed()
{
    if (m_host.HasFlaggedTavikEDevice()) {
        SetPlaybackModeRate(kModeRateSlow);
        SetPlaybackSpeed(6);
    } else {
        SetPlaybackModeRate(kModeRateFast);
        SetPlaybackSpeed(1);
    }
}

void CPlayerPlayback::PlayForward()
{
    StartSpeed();
    SetPlayMode(PlayModeForward);
}

void CPlayerPlayback::PlayReverse()
{
    StartSpeed();
    SetPlayMode(PlayModeReverse);
}

// When nothing plays, the argument is not used: the call starts forward play at the starting
// speed, slow 6 (half) for flagged devices and fast 1 (normal) for others.
bool CPlayerPlayback::IncreaseSpeed(int signedSpeed)
{
    const int mode = m_host.GetControllerPlayMode();
    if (!IsPlaying(mode)) {
        SetPlayMode(PlayModeForward);
        if (m_host.HasFlaggedTavikEDevice())
            SetSignedPlaybackSpeed(6);
        else
            StartSpeed();
        return true;
    }
    bool result = SetSignedPlaybackSpeed(signedSpeed);
    if (signedSpeed == 0 && mode == PlayModeReverse) {
        SetPlayMode(PlayModePause);
        result = true;
    }
    return result;
}

// The counterpart of IncreaseSpeed for reverse: with nothing playing it starts reverse play, where
// -6 means slow 6 backwards.
bool CPlayerPlayback::ApplySignedSpeed(int signedSpeed)
{
    const int mode = m_host.GetControllerPlayMode();
    if (!IsPlaying(mode)) {
        SetPlayMode(PlayModeReverse);
        if (m_host.HasFlaggedTavikEDevice())
            SetSignedPlaybackSpeed(-6);
        else
            StartSpeed();
        return true;
    }
    const bool result = SetSignedPlaybackSpeed(signedSpeed);
    if (signedSpeed == 0 && mode == PlayModeForward)
        SetPlayMode(PlayModePause);
    return result;
}

bool CPlayerPlayback::Shuttle(int direction)
{
    const int rate = m_host.GetControllerModeRate();
    int mode = m_host.GetControllerPlayMode();
    int speed = m_host.GetControllerSpeed();
    bool changed = true;
    const bool faster = direction > 0 ? (mode == PlayModeForward || mode == PlayModeShuttleForward)
                                      : (mode == PlayModeReverse || mode == PlayModeShuttleReverse);
    const bool slower = direction > 0 ? (mode == PlayModeReverse || mode == PlayModeShuttleReverse)
                                      : (mode == PlayModeForward || mode == PlayModeShuttleForward);
    if (IsPaused(mode)) {
        SetPlaybackModeRate(kModeRateSlow);
        mode = direction > 0 ? PlayModeForward : PlayModeReverse;
        speed = 1;
    } else if (faster) {
        if (speed < 7) {
            ++speed;
        } else if (rate == kModeRateSlow) {
            // 1 × on the slow scale is 1 × on the fast one.
            SetPlaybackModeRate(kModeRateFast);
            speed = 1;
        } else {
            changed = false;
        }
    } else if (slower) {
        if (speed > 1) {
            --speed;
        } else if (rate != kModeRateSlow) {
            SetPlaybackModeRate(kModeRateSlow);
            speed = 7;
        } else {
            mode = PlayModePause;
        }
    }
    SetPlaybackSpeed(speed);
    SetPlayMode(mode);
    return changed;
}

void CPlayerPlayback::GuardRecordedRange()
{
    const double time = GetPlaybackTime();
    // 0 is no time yet (just after opening or a seek): seeking then would pin playback to the start.
    if (time == 0.0)
        return;
    DATE first = 0, last = 0;
    if (!m_host.GetRecordingRange(first, last) || first == last)
        return;
    // The SDK rests on the first or last picture when play runs out, and that picture's time is
    // the range's end: play that has reached an end stops there, as play beyond it does. The two
    // times come by different conversions and may differ by a microsecond either way; a
    // millisecond is far less than the time between two pictures.
    constexpr DATE kSameTime = 0.001 / 86400.0;
    const int mode = m_host.GetControllerPlayMode();
    if (time <= first + kSameTime) {
        // Only play heading out of the range is paused, so forward play can start from the first
        // picture. Within the millisecond the time is left alone; only a time before the range is
        // moved to its start.
        if (mode == PlayModeReverse)
            SetPlayMode(PlayModePause);
        if (time < first && first != 0.0)
            SetPlaybackTime(first);
    } else if (time >= last - kSameTime) {
        if (mode == PlayModeForward)
            SetPlayMode(PlayModePause);
        if (time > last && last != 0.0)
            SetPlaybackTime(last);
    }
}

bool CPlayerPlayback::OnTimer(UINT id)
{
    switch (id) {
    case kTimerRangeGuard:
        if (m_nAVSourceMode == 1)
            GuardRecordedRange();
        return true;
    case kTimerStepDelay:
    case kTimerStepRepeat: {
        const int mode = m_host.GetControllerPlayMode();
        if (mode == PlayModeStepForward || mode == PlayModeStepBackward) {
            SetPlayMode(mode);
            if (id == kTimerStepDelay)
                m_host.StartTimer(kTimerStepRepeat, 100);
        } else if (id == kTimerStepRepeat) {
            m_host.KillTimer(kTimerStepRepeat);
        }
        // SetPlayMode above has rearmed the delay timer, so the kill must come after it. From here
        // the repeat timer steps every 100 ms until the mode is no longer a step.
        if (id == kTimerStepDelay)
            m_host.KillTimer(kTimerStepDelay);
        return true;
    }
    default:
        return false;
    }
}
