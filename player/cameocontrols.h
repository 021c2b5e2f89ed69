// The controls along a tile's bottom edge: a translucent black band, the round record button
// that starts and stops workstation recording and shows why it cannot, the button that asks the
// tile to check the stream's bandwidth, and the slider that picks the stream's bit rate from a
// fixed ladder. UI thread only.
#pragma once

#include <array>
#include <vector>

#include "player/cameoactions.h"

// Overlays → tile.
inline constexpr UINT WM_CAMEO_RECORD = WM_USER + 602;
inline constexpr UINT WM_CAMEO_RECORDING_ENDED = WM_USER + 605; // tile → itself, wParam the job
inline constexpr UINT WM_CAMEO_BANDWIDTH_CHECK = WM_USER + 610;
inline constexpr UINT WM_CAMEO_BANDWIDTH_STEP = WM_USER + 611; // wParam the step

// Record button states.
inline constexpr int kRecordRecording = 0, kRecordReady = 1, kRecordUnavailable = 2, kRecordFolderFull = 3,
                     kRecordTooManyJobs = 4;

// The bit rates a stream may be limited to, in kilobits per second: 40 up to 2560 by √2.
const std::array<double, 13>& BandwidthLadder();
// The step of the ladder nearest to a bit rate; a tie goes to the lower step.
int NearestBandwidthStep(double kbps);
// The text of a record state's reason, tooltip and message alike.
QString RecordStateText(int state);

// The black band under the controls; the mouse passes through it to the video.
class CCameoBottomPanelOverlay : public COverlay {
public:
    BOOL CreatePanel(CWnd* tile);

protected:
    void OnPaint() override;
    void OnLButtonDown(UINT, CPoint) override {}
    void OnLButtonUp(UINT, CPoint) override {}
    void OnMouseMove(UINT, CPoint) override {}
};

class CRecordOverlay : public CCameoAction {
public:
    // rect in the tile's client coordinates.
    BOOL CreateRecord(CWnd* tile, const RECT& rect);
    // 0 to 4: shape, opacity range, pictures and tooltip of the state; without a window nothing.
    void SetRecordState(int state);
    int GetRecordState() const { return m_nRecordState; }
    // The button's shape in a state: round while it may record, with a corner for the warning.
    static std::vector<RECT> RegionOf(int state);

    int m_nRecordState = kRecordReady;
    CWnd* m_pTile = nullptr;

protected:
    // The pictures are 23 pixels square in a window of 24: drawn as they are, not stretched.
    void OnPaint() override;
};

class CCameoBandwidthCheckOverlay : public CCameoAction {
public:
    BOOL CreateCheck(CWnd* tile, const RECT& rect);
    CWnd* m_pTile = nullptr;
};

class CCameoBandwidthSliderOverlay;

// Lies under the slider, almost invisible, and hands the slider the presses and moves that its
// transparent pixels would let through.
class CSheetEventHandler : public COverlay {
public:
    CCameoBandwidthSliderOverlay* m_pTarget = nullptr;

protected:
    void OnPaint() override;
    void OnLButtonDown(UINT flags, CPoint p) override;
    void OnLButtonUp(UINT flags, CPoint p) override;
    void OnMouseMove(UINT flags, CPoint p) override;

private:
    void Hand(UINT message, UINT flags, CPoint p);
};

class CCameoBandwidthSliderOverlay : public COverlay {
public:
    BOOL CreateSlider(CWnd* tile);
    // The ladder's value at the current step.
    double GetValue() const;
    // Moves the thumb to the step nearest to a bit rate (kilobits per second).
    void SetValue(double kbps);
    void SetIndex(int index);
    int GetIndex() const { return m_nIndex; }
    int GetMin() const { return m_nMin; }
    int GetMax() const { return m_nMax; }
    bool IsPressed() const { return m_bPressed; }
    CSheetEventHandler& GetSheet() { return m_sheet; }
    // "%.3f Mbps" of the step, as tooltip of the slider and of the sheet.
    void UpdateText();
    // Where the thumb is drawn in a slider of the client size.
    QPoint ThumbPosition(const QSize& client) const;

    CCameoAction::IEvent* m_pEvent = nullptr;

protected:
    void OnOpacityChanging(int level) override;
    void OnPaint() override;
    void OnLButtonDown(UINT flags, CPoint p) override;
    void OnLButtonUp(UINT flags, CPoint p) override;
    void OnMouseMove(UINT flags, CPoint p) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnMove(int x, int y) override;
    void OnShowWindow(BOOL show, UINT status) override;
    void OnDestroy() override;

private:
    void StepFromPoint(POINT p);
    void FollowWithSheet();
    void OnReleasedOutside();
    CNotifyCall<CCameoBandwidthSliderOverlay, &CCameoBandwidthSliderOverlay::OnReleasedOutside> m_onMouseUpOutside{
        this};
    CSheetEventHandler m_sheet;
    bool m_bPressed = false;
    QImage m_bmpThumbNormal, m_bmpThumbHover, m_bmpThumbPressed, m_bmpLow, m_bmpHigh;
    UINT m_nMessage = 0;
    int m_nThumbWidth = 0, m_nThumbHeight = 0;
    int m_nIndex = 0;
    int m_nMin = 0, m_nMax = 100;
};
