// The audio part of the browser bar: a mute button whose picture shows the volume's band and a
// small volume slider, both acting on the facade's audio player. Without an audio player both are
// disabled and the slider stands at 0.
#pragma once

#include "ui/toolkit/bitmapbutton.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/slider.h"

class CVolumeControl {
public:
    static constexpr UINT kMuteButtonId = 1;
    static constexpr UINT kSliderId = 0;

    // The mute button at (x, y), the slider beside it.
    void Create(CWnd* parent, int x, int y);
    // Enables the controls and shows the audio player's volume and mute state.
    void Update();

    CKivBitmapButton& GetMuteButton() { return m_btnVolume; }
    CKivSlider& GetSlider() { return m_sldVolume; }
    // The first of the mute button's four pictures: 1301 muted, else 1311, 1321 or 1331 by
    // volume band; with no audio player 1301.
    UINT GetPictureBase() const { return m_nPictureBase; }

private:
    class COnVolumeSliderMoved final : public INotifyLongEvent {
    public:
        explicit COnVolumeSliderMoved(CVolumeControl* control) : m_pControl(control) {}
        void Notify(void* sender, LONG position) override;

    private:
        CVolumeControl* m_pControl;
    };

    COnVolumeSliderMoved m_onVolumeSliderMoved{this};
    CKivBitmapButton m_btnVolume;
    CKivSlider m_sldVolume;
    UINT m_nPictureBase = 1301;
};
