// The slider's two painters without windows of their own: the channel with its ticks and labels,
// and the thumb's geometry (where it sits for a value, which pixels are its, how a drag moves
// it). The slider fills both in its layout step.
#pragma once

#include <QStringList>

#include "platform/ui/afxwin.h"

// Bits of the slider's style word.
constexpr DWORD KSS_AUTOTICKS = 0x0001;
constexpr DWORD KSS_VERTICAL = 0x0002;
constexpr DWORD KSS_TICKS_NEAR = 0x0010;
constexpr DWORD KSS_TICKS_FAR = 0x0020;
constexpr DWORD KSS_TICKS_BOTH = 0x0040;
constexpr DWORD KSS_DISABLED = 0x1000;
constexpr DWORD KSS_NOTICKS = 0x2000;
constexpr DWORD KSS_NEAR_SIDE = KSS_TICKS_NEAR | KSS_TICKS_BOTH;
constexpr DWORD KSS_FAR_SIDE = KSS_TICKS_FAR | KSS_TICKS_BOTH;

constexpr COLORREF kKivSliderValueColour = 0x0AB4FF;
constexpr COLORREF kKivDisabledGrey = RGB(0x7A, 0x80, 0x8F);

class CKivSliderBackGround {
public:
    virtual ~CKivSliderBackGround() = default;

    void DrawChannel(CDC* dc, const RECT& client, int fillUpTo);
    void DrawEndTicks(CDC* dc, const RECT& client, BOOL enabled);
    void DrawTicks(CDC* dc, const RECT& client, BOOL enabled);

    COLORREF m_backColour = 0;
    COLORREF m_frameColour = 0;
    COLORREF m_channelColour = 0;
    COLORREF m_textColour = 0;
    COLORREF m_valueColour = kKivSliderValueColour;
    float m_tickSpacing = 0;
    DWORD m_style = 0;
    int m_controlHeight = 0;
    int m_channelWidth = 4;
    QStringList m_labels;
    int m_crossPosition = 0;
    int m_start = 0;
    int m_farTickOffset = 0;
    int m_nearTickGap = 0;
    int m_tickShift = 0;
    BOOL m_stackedLabels = FALSE;

private:
    bool Vertical() const { return (m_style & KSS_VERTICAL) != 0; }
    void Tick(CDC* dc, int x0, int y0, int x1, int y1, COLORREF colour) const;
    CSize Label(CDC* dc, const QString& text) const;
    void Text(CDC* dc, int x, int y, const QString& text, COLORREF colour) const;
};

class CKivSliderThumb {
public:
    CKivSliderThumb();
    virtual ~CKivSliderThumb() = default;

    POINT GetCenter() const;
    RECT GetRect() const;
    BOOL HitTest(POINT p);
    // Follows the mouse while dragging and invalidates what moved.
    void Track(CWnd* slider, POINT p);
    void InvalidateMove(CWnd* slider, const RECT& previous);
    void SetShape(const CRgn* shape);

    int m_dragging = 0;
    CRgn m_shape;
    int m_channelWidth = 4;
    int m_trackLength = 0;
    int m_start = 0;
    int m_value = 0;
    int m_upper = 0;
    int m_lower = 0;
    int m_controlHeight = 0;
    DWORD m_style = 0;
    int m_crossPosition = 0;
    int m_startAgain = 0;

private:
    // Pixels per value unit.
    double Scale() const;
    bool Vertical() const { return (m_style & KSS_VERTICAL) != 0; }
};

// Half away from zero.
int RoundAway(double v);
// The integer part of v + 0.5.
int RoundHalfUp(double v);
