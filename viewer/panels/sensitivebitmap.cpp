/*
 * Runs a panel of irregularly shaped controls painted from one full-size picture per state, and
 * finds the control under the mouse by the colour of a hit-map pixel. Create has to load the hit
 * map before objects are made, because each object cuts its mask and region out of it on
 * construction. The window reduces mouse messages to two shared pointers, the hovered and the
 * pressed object, and tells the objects of enter, leave, move, press and release. Objects work out
 * their state from those pointers and their own flags and call the attached handlers. OnPaint
 * composes the complete frame in memory each time.
 */
#include "viewer/panels/sensitivebitmap.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/dc.h"
#include "platform/ui/picture.h"
#include "platform/ui/resource.h"

namespace {

// A static image lets GetStateBitmap return a reference for the hidden state too; DrawState takes
// a null image as nothing to draw.
const QImage& NullImage()
{
    static const QImage image;
    return image;
}

// Points outside the mask read as unset, so callers may pass coordinates beyond its edges.
bool MaskBit(const QImage& mask, int x, int y)
{
    return x >= 0 && y >= 0 && x < mask.width() && y < mask.height() && mask.pixelIndex(x, y) == 1;
}

QImage NewMask(int width, int height)
{
    QImage mask(width, height, QImage::Format_Mono);
    mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // A new QImage has undefined contents, so the bits are cleared before the selected ones are
    // set.
    mask.fill(0);
    return mask;
}

// COLORREF keeps red in the lowest byte and QRgb keeps blue there. Key constants are therefore
// read as blue, green, red: 0x80FF00 has blue 0x80, green 0xFF and red 0.
COLORREF PixelAt(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return RGB(qRed(p), qGreen(p), qBlue(p));
}

// Index in the panel's picture table; the normal picture for states without one.
int StateSlot(int state)
{
    // The slots follow the order of the ids in CSensitiveBitmap::Create: state 6 takes slot 4, the
    // pressed picture, and state 7 takes slot 5, its latched form.
    switch (state) {
    case 3:
        return 1;
    case 4:
        return 2;
    case 5:
        return 3;
    case 6:
        return 4;
    case 7:
        return 5;
    case 8:
        return 6;
    default:
        return 0;
    }
}

} // namespace

namespace sbm {

COLORREF RoundTo16Bit(COLORREF key)
{
    // Goes to the nearest of the given levels and back to 0 to 255. A component of 100 becomes
    // step 12 of 31 and returns as 99 for red and blue; with the 63 levels of green it becomes
    // step 25 and returns as 101.
    const auto round = [](int c, float levels) {
        const float steps = std::trunc(static_cast<float>(c) / 255.0f * levels + 0.5f);
        return static_cast<int>(std::trunc(steps / levels * 255.0f + 0.5f));
    };
    return RGB(round(GetRValue(key), 31.0f), round(GetGValue(key), 63.0f), round(GetBValue(key), 31.0f));
}

// Selects the pixels of rect that match the key, or with differing set those that do not. The mask
// counts from the corner of rect, while the region keeps the coordinates of the source picture.
void BuildMaskAndRegion(const QImage& source, COLORREF key, bool differing, const QRect& rect, QImage* mask,
                        QRegion* region)
{
    const COLORREF rounded = RoundTo16Bit(key);
    const QImage pixels = source.convertToFormat(QImage::Format_RGB32);
    QImage bits = NewMask(rect.width(), rect.height());
    QRegion area;
    for (int y = 0; y < rect.height(); ++y) {
        int runStart = -1;
        // The loop runs one column past the width so that a run touching the right edge is closed:
        // with width 4 and pixels 2 and 3 selected, the run from 2 ends at x = 4 and is 2 wide.
        for (int x = 0; x <= rect.width(); ++x) {
            bool selected = false;
            if (x < rect.width()) {
                const int sx = rect.left() + x;
                const int sy = rect.top() + y;
                const bool inside = sx >= 0 && sy >= 0 && sx < pixels.width() && sy < pixels.height();
                const COLORREF c = inside ? PixelAt(pixels, sx, sy) : 0;
                const bool matches = inside && (c == key || c == rounded);
                // Points outside the source are left unselected in both modes; otherwise they
                // would count as differing from the key.
                selected = inside && (differing ? !matches : matches);
            }
            if (selected) {
                bits.setPixel(x, y, 1);
                if (runStart < 0)
                    runStart = x;
            } else if (runStart >= 0) {
                area += QRect(rect.left() + runStart, rect.top() + y, x - runStart, 1);
                runStart = -1;
            }
        }
    }
    if (mask)
        *mask = bits;
    if (region)
        *region = area;
}

// Angle in degrees, counter-clockwise from the positive x axis, with y pointing up. A zero dx is
// handled first because of the division, and (0, 0) gives 90. The arctangent covers only the right
// half, so (-1, 1) yields -45 + 180 = 135 and (1, -1) yields -45 + 360 = 315.
float VectorAngle(float dx, float dy)
{
    if (dx == 0.0f)
        return dy >= 0.0f ? 90.0f : 270.0f;
    float a = static_cast<float>(std::atan(dy / dx) * 180.0f / 3.141592653589793f);
    if (dx < 0.0f)
        a += 180.0f;
    else if (dy < 0.0f)
        a += 360.0f;
    return a;
}

} // namespace sbm

// ---- objects ----

CSensitiveBitmapObject::CSensitiveBitmapObject(const QString& name, CSensitiveBitmap* parent, COLORREF key)
    : m_key(key), m_name(name), m_pParent(parent)
{
    // The mask has the size of the whole hit map, so panel coordinates index it directly. A key
    // that does not occur in the map leaves mask, region and box empty.
    m_pParent->AddObject(this);
    const QImage& hitMap = m_pParent->GetHitMap();
    sbm::BuildMaskAndRegion(hitMap, key, false, QRect(QPoint(0, 0), hitMap.size()), &m_mask, &m_region);
    m_box = m_region.boundingRect();
}

CSensitiveBitmapObject::~CSensitiveBitmapObject()
{
    m_pParent->RemoveObject(this);
}

bool CSensitiveBitmapObject::IsInert() const
{
    return m_bHidden || !m_bEnabled || !m_pParent->IsActive();
}

bool CSensitiveBitmapObject::IsPressedObject() const
{
    return m_pParent->GetPressedObject() == this;
}

bool CSensitiveBitmapObject::IsHoveredObject() const
{
    return m_pParent->GetHoveredObject() == this;
}

void CSensitiveBitmapObject::RedrawPanel()
{
    m_pParent->Redraw();
}

// Reports whether the flag changed, as SetEnabled and SetLatched do; none of the three redraws, so
// that is left to the caller.
bool CSensitiveBitmapObject::SetHidden(bool hidden)
{
    const bool changed = m_bHidden != hidden;
    m_bHidden = hidden;
    return changed;
}

bool CSensitiveBitmapObject::SetEnabled(bool enabled)
{
    const bool changed = m_bEnabled != enabled;
    m_bEnabled = enabled;
    return changed;
}

bool CSensitiveBitmapObject::SetLatched(bool latched)
{
    const bool changed = m_bLatched != latched;
    m_bLatched = latched;
    return changed;
}

void CSensitiveBitmapObject::MouseEnter()
{
    // The panel still records an inert object as hovered, but m_bHover stays false. If it is
    // enabled under a resting cursor, the hover picture waits for the next enter.
    if (m_bHidden || !m_bEnabled || !m_pParent->IsActive())
        return;
    m_bHover = true;
    RedrawPanel();
    if (m_pOnHoverEnter)
        m_pOnHoverEnter->Notify(this);
}

void CSensitiveBitmapObject::MouseLeave()
{
    // A control that was hovered when it went inert still loses its hover.
    if (IsInert() && !m_bHover)
        return;
    m_bHover = false;
    m_lastX = -1;
    m_lastY = -1;
    RedrawPanel();
    if (m_pOnHoverLeave)
        m_pOnHoverLeave->Notify(this);
}

void CSensitiveBitmapObject::MouseMove(int x, int y, bool)
{
    m_lastX = x;
    m_lastY = y;
}

int CSensitiveBitmapObject::GetState() const
{
    if (m_bHidden)
        return kSbmStateHidden;
    int state = kSbmStateNormal;
    // The pressed picture needs hover and press together, so a button held while the cursor is
    // elsewhere shows its normal picture. The latched form of a state is the next number.
    if (!m_bEnabled || !m_pParent->IsActive())
        state = kSbmStateDisabled;
    else if (m_bHover)
        state = IsPressedObject() ? kSbmStatePressed : kSbmStateHover;
    return m_bLatched ? state + 1 : state;
}

bool CSensitiveBitmapObject::HitTest(int x, int y) const
{
    // The box test is cheap and spares the pixel lookup for most of the panel.
    return m_box.contains(x, y) && m_pParent->HitColour(x, y) == m_key;
}

void CSensitiveBitmapObject::Draw(QImage& target)
{
    m_pParent->DrawState(target, GetState(), m_mask, m_box);
}

// ---- buttons ----

CSensitiveBitmapButton::CSensitiveBitmapButton(const QString& name, CSensitiveBitmap* parent, COLORREF key)
    : CSensitiveBitmapObject(name, parent, key)
{
}

CSensitiveBitmapButton::~CSensitiveBitmapButton()
{
    // The running timer holds a pointer to this object's m_onTimer, so it must stop before that
    // member goes.
    StopRepeat();
}

void CSensitiveBitmapButton::Press()
{
    if (IsInert())
        return;
    FirePress();
    // The timer starts with the first delay; OnRepeatTick changes it to the repeat interval on its
    // first tick.
    if (m_pOnRepeat)
        m_timer.Start(m_nFirstDelay, &m_onTimer);
}

void CSensitiveBitmapButton::OnRepeatTick()
{
    // The handler can be taken away while the timer is running.
    if (!m_pOnRepeat) {
        StopRepeat();
        return;
    }
    if (m_timer.GetElapse() != m_nRepeatInterval)
        m_timer.Start(m_nRepeatInterval, &m_onTimer);
    m_pOnRepeat->Notify(this);
}

void CSensitiveBitmapButton::Release()
{
    // A click needs the press and the release on the same button. OnLButtonUp keeps the pressed
    // pointer set during this call for that test; when it is already cleared, this just stops the
    // repeat.
    if (!IsInert() && IsPressedObject()) {
        FireRelease();
        if (IsHoveredObject())
            FireClick();
    }
    StopRepeat();
}

void CSensitiveBitmapButton::MouseEnter()
{
    CSensitiveBitmapObject::MouseEnter();
    if (!IsPressedObject() || IsInert())
        return;
    // Back on the button while it is still held.
    FirePress();
    // Coming back skips the first delay: the repeat handler runs at once and then at the repeat
    // interval.
    if (m_pOnRepeat) {
        m_timer.Start(m_nRepeatInterval, &m_onTimer);
        OnRepeatTick();
    }
}

void CSensitiveBitmapButton::MouseLeave()
{
    CSensitiveBitmapObject::MouseLeave();
    // Leaving while held counts as a release and ends the repeat, but the panel keeps its pressed
    // pointer, which lets MouseEnter press again on return.
    if (IsPressedObject() && !IsInert())
        FireRelease();
    StopRepeat();
}

// ---- indicator ----

CSensitiveBitmapIndicator::CSensitiveBitmapIndicator(CSensitiveBitmap* parent)
    : CSensitiveBitmapObject(QStringLiteral("Digital zoom indicator"), parent, 0x80FF00)
{
}

void CSensitiveBitmapIndicator::SetRange(int minimum, int maximum)
{
    m_nMinimum = minimum;
    m_nMaximum = maximum;
    SetPosition(m_nPosition);
}

void CSensitiveBitmapIndicator::SetPosition(int position)
{
    // std::clamp requires the lower bound not to exceed the upper one; the inner max keeps that
    // true for a reversed range, which then yields the minimum.
    m_nPosition = std::clamp(position, m_nMinimum, std::max(m_nMinimum, m_nMaximum));
    RedrawPanel();
}

void CSensitiveBitmapIndicator::Draw(QImage& target)
{
    const int state = GetState();
    // Hidden and disabled bars, and those with an empty range, are drawn whole in one state. The
    // range test also guards the divisions below against zero.
    if (state < 2 || state > 7 || m_nMaximum <= m_nMinimum) {
        m_pParent->DrawState(target, state, m_mask, m_box);
        return;
    }
    const int range = m_nMaximum - m_nMinimum;
    const int done = m_nPosition - m_nMinimum;
    QRect filled = m_box;
    QRect rest = m_box;
    switch (m_nDirection) {
    case 0: {
        // A box 50 wide with range 0 to 10 and position 3 gives w = 15: the first 15 columns are
        // filled and the rest begins at column 15. The other cases fill from the right, from the
        // top and from the bottom.
        const int w = m_box.width() * done / range;
        filled.setWidth(w);
        rest.setLeft(m_box.left() + w);
        break;
    }
    case 1: {
        const int w = m_box.width() * done / range;
        // QRect::right() is the last column inside, hence the + 1: for columns 0 to 49 and w = 15
        // the filled part begins at 35 and the rest ends at 34.
        filled.setLeft(m_box.right() + 1 - w);
        rest.setRight(m_box.right() - w);
        break;
    }
    case 2: {
        const int h = m_box.height() * done / range;
        filled.setHeight(h);
        rest.setTop(m_box.top() + h);
        break;
    }
    default: {
        const int h = m_box.height() * done / range;
        filled.setTop(m_box.bottom() + 1 - h);
        rest.setBottom(m_box.bottom() - h);
        break;
    }
    }
    // Odd states are the latched pictures, so the filled part shows the latched form of the
    // current state and the rest its plain form.
    m_pParent->DrawState(target, state | 1, m_mask, filled);
    m_pParent->DrawState(target, state & ~1, m_mask, rest);
}

// ---- circular slider ----

CSensitiveBitmapCircularSlider::CSensitiveBitmapCircularSlider(CSensitiveBitmap* parent)
    : CSensitiveBitmapObject(QStringLiteral("Play slider"), parent, 0x9C5221)
{
    m_knob = vt::LoadResourceBitmap(IDB_SENSITIVE_KNOB);
    // Here the key marks what is not knob: every pixel of another colour belongs to it. Without
    // the knob picture, Draw shows the track alone.
    if (!m_knob.isNull())
        sbm::BuildMaskAndRegion(m_knob, 0xFF00FF, true, QRect(QPoint(0, 0), m_knob.size()), &m_knobMask, &m_knobRegion);
    m_bCreated = true;
}

// Measures the dial from its mask: the first and last angle in the upper half, the same in the
// lower half, the total span and the radius. Each half is kept as one pair of angles, so the arc
// is taken as continuous within a half. Call it again if the centre changes.
void CSensitiveBitmapCircularSlider::SetCentre(float cx, float cy)
{
    m_fCentreX = cx;
    m_fCentreY = cy;
    // The start values are inverted pairs, last below first, which marks a half where no pixel was
    // found.
    float upperFirst = 181;
    float upperLast = -1;
    float lowerFirst = 361;
    float lowerLast = 179;
    double sum = 0;
    long count = 0;
    for (int y = m_box.top(); y <= m_box.bottom(); ++y) {
        for (int x = m_box.left(); x <= m_box.right(); ++x) {
            if (!MaskBit(m_mask, x, y))
                continue;
            const float dx = static_cast<float>(x) - cx;
            const float dy = cy - static_cast<float>(y);
            const float a = sbm::VectorAngle(dx, dy);
            sum += static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
            ++count;
            if (a <= 180) {
                upperFirst = std::min(upperFirst, a);
                upperLast = std::max(upperLast, a);
            }
            // The direction of angle 0 counts as 0 in the upper half and as 360 in the lower one,
            // and 180 belongs to both, so that the two parts meet without a gap.
            const float lower = a == 0 ? 360.0f : a;
            if (lower >= 180) {
                lowerFirst = std::min(lowerFirst, lower);
                lowerLast = std::max(lowerLast, lower);
            }
        }
    }
    // An arc lying in the lower half alone moves into the upper fields, and -1 marks the lower
    // ones as empty. An arc from 200 to 340 is thus stored as upper 200 to 340, and the later test
    // sets its span to 140.
    if (upperLast < upperFirst) {
        upperFirst = lowerFirst;
        upperLast = lowerLast;
        lowerFirst = -1;
        lowerLast = -1;
        m_fSpan = 0;
    } else {
        m_fSpan = upperLast - upperFirst;
    }
    if (lowerLast < lowerFirst || lowerFirst < 0) {
        lowerFirst = -1;
        lowerLast = -1;
    } else {
        m_fSpan += lowerLast - lowerFirst;
    }
    // An empty upper part moved in from the lower one still spans its own extent.
    if (m_fSpan == 0 && upperLast > upperFirst)
        m_fSpan = upperLast - upperFirst;
    m_fUpperFirst = upperFirst;
    m_fUpperLast = upperLast;
    m_fLowerFirst = lowerFirst;
    m_fLowerLast = lowerLast;
    // The root mean square of the pixel distances puts the knob inside the thickness of the band:
    // distances of 40 and 50 give about 45.3.
    m_fRadius = count > 0 ? static_cast<float>(std::sqrt(sum) / std::sqrt(static_cast<double>(count))) : 0.0f;
}

void CSensitiveBitmapCircularSlider::SetRange(int minimum, int maximum)
{
    m_nMinimum = minimum;
    m_nMaximum = maximum;
    SetPosition(m_nPosition);
}

void CSensitiveBitmapCircularSlider::SetPosition(int position)
{
    m_nPosition = std::clamp(position, m_nMinimum, std::max(m_nMinimum, m_nMaximum));
    RedrawPanel();
}

// Converts the angle of the point into an offset along the arc, with the lower part first and the
// upper part after it. With lower 210 to 360, upper 0 to 150 and range 0 to 100 the span is 300:
// angle 300 has offset 90 and gives 30, angle 90 has offset 90 + 150 = 240 and gives 80.
int CSensitiveBitmapCircularSlider::PositionFromPoint(int x, int y) const
{
    // No arc was measured, and the division by the span below would fail.
    if (m_fSpan <= 0)
        return std::clamp(m_nMinimum, m_nMinimum, m_nMaximum);
    const float a = sbm::VectorAngle(static_cast<float>(x) - m_fCentreX, m_fCentreY - static_cast<float>(y));
    const bool inUpper = a >= m_fUpperFirst && a <= m_fUpperLast;
    float offset = 0;
    if (m_fLowerFirst >= 0) {
        const float lowerAngle = a == 0 ? 360.0f : a;
        if (lowerAngle >= m_fLowerFirst && lowerAngle <= m_fLowerLast)
            offset = lowerAngle - m_fLowerFirst;
        else if (inUpper)
            offset = a - m_fUpperFirst + (m_fLowerLast - m_fLowerFirst);
        else
            offset = a;
    } else if (inUpper) {
        offset = a - m_fUpperFirst;
    } else {
        // Outside the arc: the nearer end.
        const float middle = m_fUpperLast + (m_fUpperFirst + 360.0f - m_fUpperLast) / 2.0f;
        offset = (a > m_fUpperLast && a <= middle) ? m_fSpan : 0.0f;
    }
    const int value =
        static_cast<int>(std::trunc(static_cast<float>(m_nMaximum - m_nMinimum) * offset / m_fSpan + 0.5f));
    const int position = m_nReversed ? m_nMaximum - value : m_nMinimum + value;
    return std::clamp(position, m_nMinimum, std::max(m_nMinimum, m_nMaximum));
}

void CSensitiveBitmapCircularSlider::SetPositionFromLastPoint()
{
    SetPosition(PositionFromPoint(m_lastX, m_lastY));
}

// The inverse of PositionFromPoint. In the example there, position 80 has offset 240, plus 210
// makes 450, and less a full turn it is angle 90. A reversed dial mirrors the position first: in a
// range of -7 to 7, 3 becomes -3.
QPointF CSensitiveBitmapCircularSlider::KnobCentre() const
{
    const int p = m_nReversed ? m_nMaximum + m_nMinimum - m_nPosition : m_nPosition;
    const int range = m_nMaximum - m_nMinimum;
    float angle = range > 0 ? static_cast<float>(p - m_nMinimum) * m_fSpan / static_cast<float>(range) : 0.0f;
    if (m_fLowerFirst >= 0) {
        angle += m_fLowerFirst;
        if (angle >= 360)
            angle -= 360;
    } else {
        angle += m_fUpperFirst;
    }
    const double rad = angle * 3.141592653589793 / 180.0;
    // The sine is subtracted because pixel rows grow downwards.
    return QPointF(m_fCentreX + m_fRadius * std::cos(rad), m_fCentreY - m_fRadius * std::sin(rad));
}

void CSensitiveBitmapCircularSlider::Draw(QImage& target)
{
    CSensitiveBitmapObject::Draw(target);
    if (GetState() == kSbmStateHidden || m_knob.isNull())
        return;
    // The knob is centred on the band and may reach past the edge of the panel, so each pixel is
    // checked against the target.
    const QPointF centre = KnobCentre();
    const int left = static_cast<int>(std::lround(centre.x())) - m_knob.width() / 2;
    const int top = static_cast<int>(std::lround(centre.y())) - m_knob.height() / 2;
    const QImage knob = m_knob.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < knob.height(); ++y)
        for (int x = 0; x < knob.width(); ++x)
            if (MaskBit(m_knobMask, x, y) && target.rect().contains(left + x, top + y))
                target.setPixel(left + x, top + y, knob.pixel(x, y));
}

void CSensitiveBitmapCircularSlider::Press()
{
    if (IsInert())
        return;
    // OnLButtonDown stores the point through SetLastPoint before it calls Press, so the dial jumps
    // to the place of the press.
    SetPositionFromLastPoint();
    FireRelative(m_pOnPressed);
}

void CSensitiveBitmapCircularSlider::MouseMove(int x, int y, bool inside)
{
    // The base call stores the point that the position is computed from, so it comes first. The
    // panel also passes on moves outside the dial while it is pressed, and the drag goes on there.
    CSensitiveBitmapObject::MouseMove(x, y, inside);
    if (!IsPressedObject() || IsInert())
        return;
    SetPositionFromLastPoint();
    FireRelative(m_pOnMoved);
}

void CSensitiveBitmapCircularSlider::Release()
{
    if (IsInert())
        return;
    if (IsPressedObject()) {
        SetPositionFromLastPoint();
        FireRelative(m_pOnReleased);
    } else if (!m_pParent->GetPressedObject()) {
        FireRelative(m_pOnReleased);
    }
}

void CSensitiveBitmapCircularSlider::MouseEnter()
{
    CSensitiveBitmapObject::MouseEnter();
    if (!IsPressedObject() || IsInert())
        return;
    // OnMouseMove reports the enter before it passes on the new point, so this uses the previous
    // one; the move that follows at once corrects the position.
    SetPositionFromLastPoint();
    FireRelative(m_pOnPressed);
}

void CSensitiveBitmapCircularSlider::MouseLeave()
{
    CSensitiveBitmapObject::MouseLeave();
    if (!IsPressedObject() || IsInert())
        return;
    // The point has just been reset: the position snaps to the end nearest (-1, -1).
    SetPositionFromLastPoint();
    FireRelative(m_pOnReleased);
}

// Entry for callers that have a position instead of a mouse point. It does not look at the enabled
// state, and the position is clamped before the handler runs.
void CSensitiveBitmapCircularSlider::FirePressedAt(int position)
{
    SetPosition(position);
    Fire(m_pOnPressed, 0, 0);
}

void CSensitiveBitmapCircularSlider::FireReleasedAt(int position)
{
    SetPosition(position);
    Fire(m_pOnReleased, 0, 0);
}

void CSensitiveBitmapCircularSlider::FireMovedAt(int position)
{
    SetPosition(position);
    Fire(m_pOnMoved, 0, 0);
}

// ---- the panel ----

namespace {
// Windows assigns the number of a registered message at run time, so it is fetched once here and
// the message map refers to the variable.
const UINT g_joystickRotationMessage = ::RegisterWindowMessage(u"WM_JOYSTICKROTATION");
} // namespace

BEGIN_MESSAGE_MAP(CSensitiveBitmap, CWnd)
ON_REGISTERED_MESSAGE(g_joystickRotationMessage, OnJoystickMessage)
END_MESSAGE_MAP()

CSensitiveBitmap::CSensitiveBitmap() : CComponent(this)
{
    m_pOnReleasedElsewhere = &m_onReleasedOutside;
}

CSensitiveBitmap::~CSensitiveBitmap()
{
    // The window goes first, so that no paint or mouse message can reach an object that has been
    // deleted.
    if (m_hWnd)
        DestroyWindow();
    DeleteObjects();
}

void CSensitiveBitmap::DeleteObjects()
{
    m_pPressed = nullptr;
    m_pHovered = nullptr;
    m_pCircularSlider = nullptr;
    // Each deletion changes the list through RemoveObject, so the loop takes the front element
    // anew instead of iterating.
    while (!m_objects.empty())
        delete m_objects.front(); // its destructor takes it off the list
}

void CSensitiveBitmap::RemoveObject(CSensitiveBitmapObject* object)
{
    m_objects.remove(object);
    if (m_pPressed == object)
        m_pPressed = nullptr;
    if (m_pHovered == object)
        m_pHovered = nullptr;
    if (m_pCircularSlider == object)
        m_pCircularSlider = nullptr;
}

BOOL CSensitiveBitmap::Create(int x, int y, CWnd* parent)
{
    // The size of the hit map is also the size of the window; without the map there is neither
    // shape nor control, so creation fails.
    m_hitMap = vt::LoadResourceBitmap(IDB_SENSITIVE_HITMAP).convertToFormat(QImage::Format_RGB32);
    if (m_hitMap.isNull())
        return FALSE;
    if (!CreateEx(0, AfxRegisterWndClass(CS_DBLCLKS), u"PanelPlaybackControls.PlaybackControls", WS_CHILD | WS_VISIBLE,
                  x, y, m_hitMap.width(), m_hitMap.height(), parent ? parent->GetSafeHwnd() : nullptr,
                  reinterpret_cast<HMENU>(std::uintptr_t{IDB_SENSITIVE_HITMAP})))
        return FALSE;
    const UINT ids[7] = {IDB_SENSITIVE_NORMAL,        IDB_SENSITIVE_LATCHED, IDB_SENSITIVE_HOVER,
                         IDB_SENSITIVE_HOVER_LATCHED, IDB_SENSITIVE_PRESSED, IDB_SENSITIVE_PRESSED_LATCHED,
                         IDB_SENSITIVE_DISABLED};
    for (int i = 0; i < 7; ++i)
        m_states[i] = vt::LoadResourceBitmap(ids[i]).convertToFormat(QImage::Format_RGB32);
    // Everything but the shape key belongs to the panel, the controls' pixels included.
    // RemoveFromMask later takes pixels out of the mask, but the region keeps them for the
    // clipping in OnPaint.
    sbm::BuildMaskAndRegion(m_hitMap, kShapeKey, true, QRect(QPoint(0, 0), m_hitMap.size()), &m_panelMask,
                            &m_panelRegion);
    // Set last because the window is created visible: a paint that comes earlier finds pictures
    // and masks unfinished and returns.
    m_bCreated = true;
    return TRUE;
}

CSensitiveBitmapCircularSlider* CSensitiveBitmap::CreateCircularSlider()
{
    m_pCircularSlider = new CSensitiveBitmapCircularSlider(this);
    RemoveFromMask(m_pCircularSlider);
    return m_pCircularSlider;
}

// Keeps the background pass of OnPaint off the object's pixels, which the object paints itself.
// While the object is hidden they stay black.
void CSensitiveBitmap::RemoveFromMask(const CSensitiveBitmapObject* object)
{
    const QImage& mask = object->GetMask();
    for (int y = 0; y < std::min(mask.height(), m_panelMask.height()); ++y)
        for (int x = 0; x < std::min(mask.width(), m_panelMask.width()); ++x)
            if (mask.pixelIndex(x, y) == 1)
                m_panelMask.setPixel(x, y, 0);
}

const QImage& CSensitiveBitmap::GetStateBitmap(int state) const
{
    if (state == kSbmStateHidden)
        return NullImage();
    return m_states[StateSlot(state)];
}

void CSensitiveBitmap::DrawState(QImage& target, int state, const QImage& mask, const QRect& rect) const
{
    const QImage& source = GetStateBitmap(state);
    if (source.isNull())
        return;
    // Cutting the rectangle to both images keeps every pixel access below in bounds.
    const QRect area = rect & target.rect() & source.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (MaskBit(mask, x, y))
                target.setPixel(x, y, source.pixel(x, y));
}

// Matches the key exactly or in its 16-bit rounding, and the first object in the list wins. Keys
// must therefore stay distinct after rounding too.
CSensitiveBitmapObject* CSensitiveBitmap::FindObject(COLORREF colour) const
{
    for (CSensitiveBitmapObject* object : m_objects)
        if (object->GetKey() == colour || sbm::RoundTo16Bit(object->GetKey()) == colour)
            return object;
    return nullptr;
}

CSensitiveBitmapObject* CSensitiveBitmap::FindObjectByName(const QString& name) const
{
    for (CSensitiveBitmapObject* object : m_objects)
        if (object->GetName() == name)
            return object;
    return nullptr;
}

COLORREF CSensitiveBitmap::HitColour(int x, int y) const
{
    if (!m_hitMap.rect().contains(x, y))
        return 0;
    return PixelAt(m_hitMap, x, y);
}

CSensitiveBitmapObject* CSensitiveBitmap::ObjectAt(CPoint point) const
{
    // HitColour returns 0 outside the map, which equals a black pixel, so the bounds are tested
    // before the colour is looked up.
    if (!m_hitMap.rect().contains(point.x, point.y))
        return nullptr;
    return FindObject(HitColour(point.x, point.y));
}

void CSensitiveBitmap::SetActive(bool active)
{
    if (m_bActive == active)
        return;
    // Objects ask the panel for this flag when they work out their state, so one redraw shows them
    // all disabled or live again.
    m_bActive = active;
    Redraw();
}

void CSensitiveBitmap::Redraw()
{
    if (m_hWnd)
        Invalidate(FALSE);
}

BOOL CSensitiveBitmap::OnEraseBkgnd(CDC*)
{
    // Skipping the erase avoids flicker and leaves the pixels outside the panel's shape untouched.
    return TRUE;
}

void CSensitiveBitmap::OnPaint()
{
    CPaintDC dc(this);
    if (!m_bCreated)
        return;
    QImage frame(m_hitMap.size(), QImage::Format_RGB32);
    frame.fill(Qt::black);
    DrawState(frame, kSbmStateNormal, m_panelMask, frame.rect());
    for (CSensitiveBitmapObject* object : m_objects)
        object->Draw(frame);
    // Only the panel's shape is painted; what lies outside it stays the parent's.
    QRegion shape;
    for (CSensitiveBitmapObject* object : m_objects)
        shape += object->GetRegion();
    shape += m_panelRegion;
    CRgn clip;
    clip.Attach(::CreateRectRgn(0, 0, 0, 0));
    for (const QRect& r : shape) {
        CRgn part;
        // CreateRectRgn excludes its right and bottom edges, while QRect::right() is the last
        // column inside; adding the width keeps that last column.
        part.Attach(::CreateRectRgn(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()));
        clip.CombineRgn(&clip, &part, RGN_OR);
    }
    dc.SelectClipRgn(&clip);
    vt::ui::PaintImage(dc.GetSafeHdc(), RECT{0, 0, frame.width(), frame.height()}, frame);
    dc.SelectClipRgn(nullptr);
}

void CSensitiveBitmap::OnMouseMove(UINT, CPoint point)
{
    // The hover is settled first, so an object receives its enter or leave before the move that
    // belongs to it.
    TrackHover(point);
    if (m_pPressed && m_pPressed != m_pHovered)
        m_pPressed->MouseMove(point.x, point.y, false);
    if (m_pHovered)
        m_pHovered->MouseMove(point.x, point.y, true);
    // Each move sets the poll again under the same id. OnTimer uses it to notice that the cursor
    // has left the window.
    SetTimer(kLeaveTimer, kLeavePollMs);
}

void CSensitiveBitmap::TrackHover(CPoint point)
{
    CSensitiveBitmapObject* object = ObjectAt(point);
    if (object != m_pHovered) {
        CSensitiveBitmapObject* old = m_pHovered;
        // Changed before the callbacks, because objects compare themselves with this pointer. The
        // old object leaves before the new one enters, so a handler that hides something runs
        // before one that shows it.
        m_pHovered = object;
        if (old)
            old->MouseLeave();
        if (object)
            object->MouseEnter();
    }
}

void CSensitiveBitmap::OnTimer(UINT_PTR id)
{
    if (id != kLeaveTimer) {
        CWnd::OnTimer(id);
        return;
    }
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ScreenToClient(&cursor);
    RECT client{};
    GetClientRect(&client);
    // Still inside: the timer keeps polling. Once outside, it stops and the hovered object gets
    // its leave.
    if (cursor.x >= client.left && cursor.x < client.right && cursor.y >= client.top && cursor.y < client.bottom)
        return;
    KillTimer(kLeaveTimer);
    CSensitiveBitmapObject* hovered = m_pHovered;
    if (hovered)
        hovered->MouseLeave();
    m_pHovered = nullptr;
}

void CSensitiveBitmap::OnLButtonDown(UINT, CPoint point)
{
    // A press where no move came first (the window appeared under a still cursor) hovers too.
    if (!m_pPressed) {
        TrackHover(point);
        SetTimer(kLeaveTimer, kLeavePollMs);
    }
    m_pPressed = ObjectAt(point);
    if (m_pPressed) {
        m_pPressed->SetLastPoint(point.x, point.y);
        m_pPressed->Press();
        Redraw();
    }
}

void CSensitiveBitmap::OnLButtonDblClk(UINT flags, CPoint point)
{
    // Qt reports a double click after the second press, which has pressed already.
    if (m_pPressed)
        return;
    OnLButtonDown(flags, point);
}

void CSensitiveBitmap::OnLButtonUp(UINT, CPoint point)
{
    // The object under the cursor is told first, even if the press began elsewhere; it checks for
    // itself whether it was the pressed one. The pointer is cleared after both calls, since
    // Release depends on it.
    CSensitiveBitmapObject* object = ObjectAt(point);
    if (object)
        object->Release();
    if (m_pPressed && m_pPressed != object) {
        m_pPressed->Release();
        Redraw();
    }
    m_pPressed = nullptr;
    Redraw();
    if (CWnd* parent = GetParent())
        parent->SetFocus();
}

void CSensitiveBitmap::OnReleasedOutside()
{
    CSensitiveBitmapObject* pressed = m_pPressed;
    if (!pressed)
        return;
    // Cleared before Release, unlike in OnLButtonUp: a button then stops repeating without firing
    // a release or click, while the dial still reports its release.
    m_pPressed = nullptr;
    pressed->Release();
    Redraw();
}

void CSensitiveBitmap::OnDestroy()
{
    KillTimer(kLeaveTimer);
    CWnd::OnDestroy();
}

LRESULT CSensitiveBitmap::OnJoystickMessage(WPARAM w, LPARAM)
{
    return OnJoystickRotation(w);
}

LRESULT CSensitiveBitmap::OnJoystickRotation(WPARAM w)
{
    if (m_pCircularSlider)
        m_pCircularSlider->FireMovedAt(2 * static_cast<int>(static_cast<LONG>(w)));
    return 0;
}

// Operates a control by name without the mouse. An indicator returns its position whatever its
// state; for the others 0 comes back whether or not a handler ran.
LRESULT CSensitiveBitmap::PressControlByName(const QString& name, int action, LPARAM value, bool ignoreEnabled)
{
    CSensitiveBitmapObject* object = FindObjectByName(name);
    if (!object)
        return kSbmNoSuchControl;
    if (auto* indicator = dynamic_cast<CSensitiveBitmapIndicator*>(object))
        return indicator->GetPosition();
    const bool inert = object->IsHidden() || !object->IsEnabled() || !m_bActive;
    // With ignoreEnabled set, hidden controls and those of an inactive panel respond too, not just
    // disabled ones.
    if (inert && !ignoreEnabled)
        return 0;
    if (auto* button = dynamic_cast<CSensitiveBitmapButton*>(object)) {
        // Action 0 clicks, 1 presses and 2 releases. The handlers are called directly, so the
        // pressed pointer and the repeat timer stay as they are.
        if (action == 0)
            button->FireClick();
        else if (action == 1)
            button->FirePress();
        else if (action == 2)
            button->FireRelease();
    } else if (auto* slider = dynamic_cast<CSensitiveBitmapCircularSlider*>(object)) {
        // The dial has no click; value is the position to set before the handler runs.
        if (action == 1)
            slider->FirePressedAt(static_cast<int>(value));
        else if (action == 2)
            slider->FireReleasedAt(static_cast<int>(value));
    }
    return 0;
}
