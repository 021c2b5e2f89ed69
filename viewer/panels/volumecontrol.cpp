/*
 * Shows the audio player's volume and mute state on a button and a slider, and passes slider
 * movements on to the player. Create places both controls and connects the slider; each movement
 * goes to the player first, then Update reads the player's state back and sets the controls from
 * it. The player is fetched anew each time and may be absent, which leaves both controls disabled
 * and the slider at 0.
 */
#include "viewer/panels/volumecontrol.h"

#include "sdkaccess/facade.h"
#include "ui/toolkit/language.h"

namespace {

constexpr UINT kTooltipMute = 1690;
constexpr UINT kTooltipVolume = 1117;
// Each of these is the first of four consecutive pictures. For kLow, 1311 is up, 1312 rollover,
// 1313 down or selected and 1314 disabled.
constexpr UINT kMuted = 1301;
constexpr UINT kLow = 1311;
constexpr UINT kMiddle = 1321;
constexpr UINT kHigh = 1331;

ISDKAudioPlayer* AudioPlayer()
{
    ISDKFacade* facade = GetFacade();
    return facade ? facade->GetAudioPlayer() : nullptr;
}

} // namespace

// Moving the slider also ends muting. Without a player nothing is stored, and Update puts the
// thumb back to 0.
void CVolumeControl::COnVolumeSliderMoved::Notify(void*, LONG position)
{
    if (ISDKAudioPlayer* audio = AudioPlayer()) {
        if (audio->GetMute())
            audio->SetMute(false);
        audio->SetVolume(static_cast<int>(position));
    }
    m_pControl->Update();
}

void CVolumeControl::Create(CWnd* parent, int x, int y)
{
    m_btnVolume.Create(kMuteButtonId, CRect(x, y, x + 32, y + 30), parent);
    m_btnVolume.SetButtonStyle(0);
    m_btnVolume.SetUseDrawFrame(FALSE);
    m_btnVolume.SetToolTip(LoadKivString(kTooltipMute));
    m_btnVolume.SetWindowText(u".btnVolume");

    m_sldVolume.Create(kSliderId, CRect(x + 36, y - 6, x + 84, y + 24), parent);
    m_sldVolume.SetChannelLeftBottomPos(3);
    m_sldVolume.SetOrientation(1);
    // The position goes to the player as the volume without scaling, so this range has to match
    // the player's.
    m_sldVolume.SetRange(0, 100);
    m_sldVolume.SetPictureThumbEnabled(1335);
    m_sldVolume.SetPictureThumbDisabled(1337);
    m_sldVolume.SetPictureThumbSelected(1336);
    m_sldVolume.SetToolTip(LoadKivString(kTooltipVolume));
    m_sldVolume.SetUseAmbientForeColor(false);
    m_sldVolume.SetForeColor(0xFFFFFF);
    m_sldVolume.SetUseAmbientBackColor(false);
    m_sldVolume.SetBackColor(0x6C5349);
    m_sldVolume.SetFont(12, 400);
    m_sldVolume.SetUseAutoTicks(TRUE);
    m_sldVolume.SetUseTickMarks(TRUE);
    m_sldVolume.SetTickFrequency(10);
    m_sldVolume.SetTickMarkStyle(1);
    m_sldVolume.SetPageSize(10);
    m_sldVolume.SetLineSize(1);
    m_sldVolume.SetChannelWidth(4);
    m_sldVolume.SetFillToThumb(TRUE);
    m_sldVolume.SetWindowText(u".sldVolume");
    // Both events share one handler, so the volume follows the thumb during a drag as well as at
    // its end.
    m_sldVolume.m_pOnPositionChanging = &m_onVolumeSliderMoved;
    m_sldVolume.m_pOnPositionChanged = &m_onVolumeSliderMoved;
    Update();
}

void CVolumeControl::Update()
{
    ISDKAudioPlayer* audio = AudioPlayer();
    if (m_btnVolume.GetSafeHwnd())
        m_btnVolume.EnableWindow(audio != nullptr);
    if (m_sldVolume.GetSafeHwnd())
        m_sldVolume.EnableWindow(audio != nullptr);
    if (!audio) {
        m_sldVolume.SetPos(0);
        m_nPictureBase = kMuted;
    } else {
        const int volume = audio->GetVolume();
        m_sldVolume.SetPos(volume);
        // Muting decides the picture only; the slider keeps showing the volume. Otherwise up to 33
        // is low, 34 to 66 middle and 67 upwards high.
        m_nPictureBase = audio->GetMute() ? kMuted : volume <= 33 ? kLow : volume <= 66 ? kMiddle : kHigh;
    }
    m_btnVolume.SetPictureUp(m_nPictureBase);
    m_btnVolume.SetPictureRollover(m_nPictureBase + 1);
    m_btnVolume.SetPictureDown(m_nPictureBase + 2);
    m_btnVolume.SetPictureSelected(m_nPictureBase + 2);
    m_btnVolume.SetPictureDisabled(m_nPictureBase + 3);
    m_btnVolume.SetPictureDisabledAndSelected(m_nPictureBase + 3);
}
