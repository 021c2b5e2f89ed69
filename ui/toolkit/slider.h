// The toolkit's slider: a channel, optional ticks with labels and a picture thumb; the user picks
// an integer in a range by dragging, clicking, keys or the wheel. Position changes go to two
// callback objects or, when those are not set, as two messages to the parent.
#pragma once

#include <QStringList>

#include "platform/ui/afxwin.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/kivcontrol.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/sliderparts.h"

// To the parent: wParam the slider's id, lParam the absolute position.
constexpr UINT WM_KIVSLIDER_CHANGED = WM_USER + 30;
constexpr UINT WM_KIVSLIDER_CHANGING = WM_USER + 31;

class CKivSlider : public CWnd, public CKivControl, public CComponent {
public:
    CKivSlider();
    ~CKivSlider() override;

    using CKivControl::SetFont;
    using CWnd::Create;
    using CWnd::EnableWindow;
    using CWnd::GetClientRect;
    using CWnd::GetWindowRect;
    using CWnd::IsWindow;
    using CWnd::MoveWindow;
    using CWnd::ShowWindow;
    using CWnd::SubclassDlgItem;
    bool Create(UINT id, const RECT& rect, CWnd* parent) override;
    bool SubclassDlgItem(UINT id, CWnd* parent) override;
    // The control's keys, then the slider's: "UseTickMarks", "UseAutoTicks" (booleans),
    // "LineSize", "ChannelWidth", "Orientation", "PageSize", "TickFrequency",
    // "PictureThumbEnabled", "PictureThumbDisabled", "PictureThumbSelected", "ShiftChannel",
    // "ShiftTickMarks", "TickMarkStyle", "ChannelLeftBottomPos"; an absent key loads the default.
    void DoPropExchange(CPropExchange* px) override;
    // 1 when the value lay inside the range, 0 when it was clamped; nothing is notified.
    BOOL SetPos(int value);
    int GetPos() const { return m_rangeMin + m_position; }
    int GetRangeMin() const { return m_rangeMin; }
    int GetRangeMax() const { return m_rangeMin + m_upper; }
    // 0 for maximum < minimum (nothing changes); the absolute position is kept where it fits.
    BOOL SetRange(int minimum, int maximum);
    void SetOrientation(int orientation);
    void SetPictureThumbEnabled(UINT id);
    void SetPictureThumbDisabled(UINT id) { m_thumbDisabled = id; }
    void SetPictureThumbSelected(UINT id) { m_thumbSelected = id; }
    void SetTickLabels(const QStringList& labels);
    void Redraw() override;

    // Skin properties.
    void SetUseTickMarks(BOOL on)
    {
        m_useTickMarks = on;
        Redraw();
    }
    void SetUseAutoTicks(BOOL on)
    {
        m_useAutoTicks = on;
        Redraw();
    }
    void SetLineSize(int v) { m_lineSize = v; }
    void SetPageSize(int v) { m_pageSize = v; }
    void SetChannelWidth(int v)
    {
        m_channelWidth = v;
        Redraw();
    }
    void SetTickFrequency(int v)
    {
        m_tickFrequency = v;
        Redraw();
    }
    void SetShiftChannel(int v)
    {
        m_shiftChannel = v;
        Redraw();
    }
    void SetShiftTickMarks(int v)
    {
        m_shiftTickMarks = v;
        Redraw();
    }
    void SetTickMarkStyle(int v)
    {
        m_tickMarkStyle = v;
        Redraw();
    }
    // Distance of both channel ends from the control's ends; a negative value is taken as 0.
    void SetChannelLeftBottomPos(int v)
    {
        m_channelLeftBottomPos = std::max(v, 0);
        Redraw();
    }
    void SetClickMode(int mode) { m_clickMode = mode; }
    // The channel beyond the thumb; up to it the channel shows the value colour when filled.
    void SetChannelColor(COLORREF colour)
    {
        m_channelColour = colour;
        Redraw();
    }
    COLORREF GetChannelColor() const { return m_channelColour; }
    void SetFillToThumb(BOOL on)
    {
        m_fillToThumb = on;
        Redraw();
    }
    int GetOrientation() const { return m_orientation; }
    UINT GetPictureThumbEnabled() const { return m_thumbEnabled; }
    UINT GetPictureThumbDisabled() const { return m_thumbDisabled; }
    UINT GetPictureThumbSelected() const { return m_thumbSelected; }
    BOOL GetUseTickMarks() const { return m_useTickMarks; }
    BOOL GetUseAutoTicks() const { return m_useAutoTicks; }
    int GetLineSize() const { return m_lineSize; }
    int GetPageSize() const { return m_pageSize; }
    int GetChannelWidth() const { return m_channelWidth; }
    int GetTickFrequency() const { return m_tickFrequency; }
    int GetShiftChannel() const { return m_shiftChannel; }
    int GetShiftTickMarks() const { return m_shiftTickMarks; }
    int GetTickMarkStyle() const { return m_tickMarkStyle; }
    int GetChannelLeftBottomPos() const { return m_channelLeftBottomPos; }
    DWORD StyleWord() const;
    const CKivSliderThumb& Thumb() const { return m_thumb; }
    const CKivSliderBackGround& Background() const { return m_background; }

    INotifyLongEvent* m_pOnPositionChanging = nullptr;
    INotifyLongEvent* m_pOnPositionChanged = nullptr;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnSetFocus(CWnd* oldWnd) override;
    void OnKillFocus(CWnd* newWnd) override;
    UINT OnGetDlgCode() override;

private:
    void Layout();
    void Notify();
    // Moves by d within the range; true when it moved.
    bool Step(int d);
    void Press(CPoint point);
    RECT TrackArea() const;
    void RegisterThumbs();

    COLORREF m_frameColour = 0;
    COLORREF m_channelColour = kKivSliderValueColour;
    int m_rangeMin = 0;
    CKivSliderBackGround m_background;
    CKivSliderThumb m_thumb;
    BOOL m_notifyOnRelease = FALSE;
    BOOL m_buttonDown = FALSE;
    int m_clickMode = 1;
    float m_valuesPerPixel = 0;
    int m_position = 40;
    int m_positionAtPress = 0;
    int m_settled = 0;
    int m_lower = 0;
    int m_upper = 100;
    BOOL m_useTickMarks = FALSE;
    BOOL m_useAutoTicks = FALSE;
    int m_lineSize = 0;
    int m_channelWidth = 4;
    int m_orientation = 0;
    int m_pageSize = 0;
    int m_tickFrequency = 0;
    UINT m_thumbEnabled = 2026;
    UINT m_thumbDisabled = 2027;
    UINT m_thumbSelected = 2028;
    int m_shiftChannel = 0;
    int m_shiftTickMarks = 10;
    int m_tickMarkStyle = 0;
    int m_channelLeftBottomPos = 25;
    BOOL m_fillToThumb = FALSE;
    bool m_inRedraw = false;
};
