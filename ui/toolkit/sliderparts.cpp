/*
 * Paints the slider's channel, ticks and labels, and converts between a value and the thumb's
 * place in pixels, both for drawing and for following a drag. Neither class works out its own
 * layout: style word, start, cross position and lengths are public fields that must be filled in
 * before a call, and the two classes need matching ones for thumb and channel to line up. On a
 * vertical slider values grow upwards, so a distance along the track is subtracted from the
 * control height. GetCenter places the thumb for its value; GetRect and HitTest build on it, and
 * Track uses the same rounding.
 */
#include "ui/toolkit/sliderparts.h"

#include <algorithm>
#include <cmath>

int RoundAway(double v)
{
    return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5);
}
// 2.5 gives 3, but below zero the cast cuts towards zero, so -1.7 gives -1.
int RoundHalfUp(double v)
{
    return static_cast<int>(v + 0.5);
}

void CKivSliderBackGround::DrawChannel(CDC* dc, const RECT& client, int fillUpTo)
{
    const int width = client.right - client.left;
    RECT channel = Vertical()
                       ? RECT{m_crossPosition, m_start, m_crossPosition + m_channelWidth, m_controlHeight - m_start}
                       : RECT{m_start, m_crossPosition, width - m_start, m_crossPosition + m_channelWidth};
    dc->FillSolidRect(&channel, m_channelColour);
    // fillUpTo is a client coordinate, not a length; 0 stands for no fill.
    if (fillUpTo != 0) {
        RECT filled = channel;
        if (Vertical())
            filled.bottom = fillUpTo;
        else
            filled.right = fillUpTo;
        dc->FillSolidRect(&filled, m_valueColour);
    }
    // The frame comes last because the fills also cover the channel's edge pixels.
    dc->Draw3dRect(&channel, m_frameColour, m_frameColour);
}

void CKivSliderBackGround::Tick(CDC* dc, int x0, int y0, int x1, int y1, COLORREF colour) const
{
    CPen pen(PS_SOLID, 1, colour);
    CPen* old = dc->SelectObject(&pen);
    dc->MoveTo(x0, y0);
    // LineTo leaves out its end point, so a line from n to n - 4 colours 4 pixels.
    dc->LineTo(x1, y1);
    // The pen has to leave the DC before its destructor deletes it at the end of the scope.
    dc->SelectObject(old);
}

CSize CKivSliderBackGround::Label(CDC* dc, const QString& text) const
{
    return dc->GetTextExtent(text);
}

void CKivSliderBackGround::Text(CDC* dc, int x, int y, const QString& text, COLORREF colour) const
{
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    const COLORREF oldColour = dc->SetTextColor(colour);
    dc->TextOut(x, y, text);
    dc->SetTextColor(oldColour);
    dc->SetBkMode(oldMode);
}

// Labels go on one side per orientation: the far side when vertical, the near side when
// horizontal; the opposite side gets plain ticks. The first label belongs to the low end (bottom
// or left), the last to the high end. A list of one label shows it at both ends.
void CKivSliderBackGround::DrawEndTicks(CDC* dc, const RECT& client, BOOL enabled)
{
    const COLORREF colour = enabled ? m_textColour : kKivDisabledGrey;
    const int n = m_crossPosition - m_nearTickGap;
    const int f = m_crossPosition + m_farTickOffset;
    const int width = client.right - client.left;
    const QString first = m_labels.isEmpty() ? QString() : m_labels.first();
    const QString last = m_labels.isEmpty() ? QString() : m_labels.last();
    if (Vertical()) {
        if (m_style & KSS_NEAR_SIDE) {
            Tick(dc, n, m_controlHeight - m_start, n - 4, m_controlHeight - m_start, colour);
            Tick(dc, n, m_start, n - 4, m_start, colour);
        }
        if (m_style & KSS_FAR_SIDE) {
            if (!first.isEmpty())
                Text(dc, f + 4, m_controlHeight - Label(dc, first).cy / 2 - m_start, first, colour);
            else
                Tick(dc, f, m_controlHeight - m_start, f + 4, m_controlHeight - m_start, colour);
            if (!last.isEmpty())
                Text(dc, f + 4, m_start - Label(dc, last).cy / 2, last, colour);
            else
                Tick(dc, f, m_start, f + 4, m_start, colour);
        }
        return;
    }
    if (m_style & KSS_NEAR_SIDE) {
        auto end = [&](int x, const QString& label) {
            if (!label.isEmpty()) {
                const CSize s = Label(dc, label);
                // A stacked label sits above its 5 pixel tick: with a text height of 13 its top is
                // 12 + 5 = 17 above n. Otherwise the text is centred on n and takes the tick's
                // place.
                const int top = m_stackedLabels ? n - (s.cy / 2 * 2 + 5) : n - s.cy / 2;
                // Centred on the end, but kept inside the control: a wide label ("-64") at an end
                // near the edge would otherwise lose its first or last character.
                const int left = std::max(0, std::min(x - static_cast<int>(s.cx) / 2, width - static_cast<int>(s.cx)));
                Text(dc, left, top, label, colour);
            }
            if (label.isEmpty() || m_stackedLabels)
                Tick(dc, x, n, x, n - (m_stackedLabels && !label.isEmpty() ? 5 : 4), colour);
        };
        end(m_start, first);
        end(width - m_start, last);
    }
    if (m_style & KSS_FAR_SIDE) {
        Tick(dc, m_start, f, m_start, f + 4, colour);
        Tick(dc, width - m_start, f, width - m_start, f + 4, colour);
    }
}

// Draws the ticks between the two ends, which belong to DrawEndTicks. With spacing 12.5, start 10
// and width 120 they fall at 23, 35, 48, 60, 73, 85 and 98; the next, 110, reaches the limit and
// ends the loop.
void CKivSliderBackGround::DrawTicks(CDC* dc, const RECT& client, BOOL enabled)
{
    if (!(m_style & KSS_AUTOTICKS))
        return;
    // A spacing that rounds to nothing (or runs backwards) draws no ticks instead of looping.
    if (!std::isfinite(m_tickSpacing) || RoundHalfUp(m_tickSpacing) <= 0)
        return;
    const COLORREF colour = enabled ? m_textColour : kKivDisabledGrey;
    const int n = m_crossPosition - m_nearTickGap;
    const int f = m_crossPosition + m_farTickOffset;
    const int width = client.right - client.left;
    const int limit = (Vertical() ? m_controlHeight : width) - m_start;
    for (int k = 1;; ++k) {
        // Multiplying afresh for each k keeps rounding errors from adding up along the track.
        const int distance = RoundHalfUp(k * static_cast<double>(m_tickSpacing)) + m_start;
        if (distance >= limit)
            break;
        // Index 0 and the last index are the end labels, so neither is used here; a tick without a
        // label of its own stays plain.
        const QString label = k < m_labels.size() - 1 ? m_labels[k] : QString();
        if (Vertical()) {
            const int y = m_controlHeight - distance;
            if (m_style & KSS_NEAR_SIDE) {
                if (!label.isEmpty()) {
                    const CSize s = Label(dc, label);
                    Text(dc, n - s.cx, y - s.cy / 2, label, colour);
                } else {
                    Tick(dc, n, y, n - 3, y, colour);
                }
            }
            if (m_style & KSS_FAR_SIDE) {
                if (!label.isEmpty())
                    Text(dc, f + 4, y - Label(dc, label).cy / 2, label, colour);
                else
                    Tick(dc, f, y, f + 3, y, colour);
            }
            continue;
        }
        const int x = distance;
        if (m_style & KSS_NEAR_SIDE) {
            if (!label.isEmpty()) {
                const CSize s = Label(dc, label);
                const int top = m_stackedLabels ? n - (s.cy / 2 * 2 + 5) : n - s.cy / 2;
                // Centred on the end, but kept inside the control: a wide label ("-64") at an end
                // near the edge would otherwise lose its first or last character.
                const int left = std::max(0, std::min(x - static_cast<int>(s.cx) / 2, width - static_cast<int>(s.cx)));
                Text(dc, left, top, label, colour);
            }
            // Plain ticks are 3 pixels, one shorter than at the ends; with stacked labels they are
            // 5, labelled or not.
            if (label.isEmpty() || m_stackedLabels)
                Tick(dc, x, n, x, n - (m_stackedLabels ? 5 : 3), colour);
        }
        if (m_style & KSS_FAR_SIDE)
            Tick(dc, x, f, x, f + 3, colour);
    }
}

CKivSliderThumb::CKivSliderThumb()
{
    // CopyRgn in SetShape needs an existing region to copy into, so an empty one is made here.
    m_shape.CreateRectRgn(0, 0, 0, 0);
}

double CKivSliderThumb::Scale() const
{
    // With an upper limit of 0 there is nothing to divide by, and the whole track counts as one
    // unit.
    return m_upper != 0 ? static_cast<double>(m_trackLength) / m_upper : static_cast<double>(m_trackLength);
}

// With a track of 200, upper limit 100, value 40 and both starts 25, p is 80 and a horizontal
// centre lies at x = 105. That branch adds m_startAgain while Track subtracts m_start, so the two
// must be equal for the thumb to stay under the cursor.
POINT CKivSliderThumb::GetCenter() const
{
    const int p = RoundHalfUp(m_value * Scale());
    if (Vertical())
        return POINT{m_channelWidth / 2 + m_crossPosition, m_controlHeight - p - m_start};
    return POINT{p + m_startAgain, m_channelWidth / 2 + m_crossPosition};
}

RECT CKivSliderThumb::GetRect() const
{
    RECT box{};
    m_shape.GetRgnBox(&box);
    const int hw = (box.right - box.left) / 2;
    const int hh = (box.bottom - box.top) / 2;
    const POINT c = GetCenter();
    // Right and bottom are exclusive, hence the + 1: a shape 11 wide gives 5 + 5 + 1 = 11, and one
    // 10 wide also gives 11, so no edge is missed when repainting.
    return RECT{c.x - hw, c.y - hh, c.x + hw + 1, c.y + hh + 1};
}

BOOL CKivSliderThumb::HitTest(POINT p)
{
    RECT box{};
    m_shape.GetRgnBox(&box);
    const POINT c = GetCenter();
    // Moves the stored region itself onto the current centre and leaves it there. The offset is
    // taken from wherever the region lies now, so repeated calls don't drift, and GetRect uses
    // just its size.
    m_shape.OffsetRgn(c.x - (box.left + box.right) / 2, c.y - (box.top + box.bottom) / 2);
    return m_shape.PtInRegion(p);
}

void CKivSliderThumb::Track(CWnd* slider, POINT p)
{
    const RECT old = GetRect();
    const double s = Scale();
    if (m_dragging && m_upper > 0) {
        // A track without length has no pixel per value: the thumb stays where it is.
        if (s > 0) {
            const int e = Vertical() ? m_controlHeight - p.y : p.x;
            // The distance from the thumb's drawn centre, in values. With 2 pixels per value,
            // start 25 and value 40, a mouse at x = 112 gives (112 - 25 - 80) / 2 = 3.5, so d is 4
            // and the value becomes 44. The limits below then keep it between m_lower and m_upper.
            int d = RoundAway((e - m_start - RoundHalfUp(m_value * s)) / s);
            if (d > 0)
                d = std::min(d, m_upper - m_value);
            else
                d = std::max(d, m_lower - m_value);
            m_value += d;
        }
        const RECT now = GetRect();
        RECT both{std::min(old.left, now.left), std::min(old.top, now.top), std::max(old.right, now.right),
                  std::max(old.bottom, now.bottom)};
        slider->InvalidateRect(&both, FALSE);
        return;
    }
    if (!m_dragging) {
        slider->InvalidateRect(&old, FALSE);
        slider->UpdateWindow();
    }
}

// previous must come from GetRect before the value was changed, or the old thumb stays on the
// screen.
void CKivSliderThumb::InvalidateMove(CWnd* slider, const RECT& previous)
{
    const RECT now = GetRect();
    RECT both{std::min(previous.left, now.left), std::min(previous.top, now.top), std::max(previous.right, now.right),
              std::max(previous.bottom, now.bottom)};
    slider->InvalidateRect(&both, TRUE);
}

void CKivSliderThumb::SetShape(const CRgn* shape)
{
    // A null or handleless region leaves the former shape in place.
    if (shape && shape->GetSafeHandle())
        m_shape.CopyRgn(shape);
}
