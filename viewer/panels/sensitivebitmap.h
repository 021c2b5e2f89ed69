// A child window that draws a set of controls from same-sized pictures and finds the control
// under the mouse by the colour of one of them, the hit map, where every control is painted in
// a key colour of its own. Each control's mask, region and bounding box come from the hit map's
// pixels when the control is made. Controls: push buttons with press, auto-repeat, release and
// click callbacks, bar indicators, and a circular slider whose track is an arc of hit-map pixels.
//
// The panel also lets code of this process press a control by name (PressControlByName, for
// tests and automation) and turn its circular slider (the joystick rotation); neither crosses
// the process boundary, and a disabled control does not react. UI thread only.
#pragma once

#include <list>

#include <QImage>
#include <QRegion>
#include <QString>

#include "platform/ui/afxwin.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/timer.h"

class CSensitiveBitmap;

// Picture ids of the panel.
constexpr UINT IDB_SENSITIVE_HITMAP = 3601;
constexpr UINT IDB_SENSITIVE_NORMAL = 3600;
constexpr UINT IDB_SENSITIVE_PRESSED = 3602;
constexpr UINT IDB_SENSITIVE_HOVER = 3603;
constexpr UINT IDB_SENSITIVE_DISABLED = 3604;
constexpr UINT IDB_SENSITIVE_LATCHED = 3605;
constexpr UINT IDB_SENSITIVE_PRESSED_LATCHED = 3606;
constexpr UINT IDB_SENSITIVE_HOVER_LATCHED = 3607;
constexpr UINT IDB_SENSITIVE_KNOB = 3608;

// Object states; 1 is added when latched.
constexpr int kSbmStateNormal = 2;
constexpr int kSbmStateHover = 4;
constexpr int kSbmStatePressed = 6;
constexpr int kSbmStateDisabled = 8;
constexpr int kSbmStateHidden = 16;

// The answer of PressControlByName when no object has the name.
constexpr LRESULT kSbmNoSuchControl = 0xFFFF;

namespace sbm {

// The key rounded to 16-bit colour (5, 6 and 5 bits), as a display of that depth shows it.
COLORREF RoundTo16Bit(COLORREF key);
// Selected pixels of the rectangle: those matching the key (exactly or rounded) or, with
// differing set, those matching neither. The mask is a Format_Mono image of the rectangle's size
// with index 1 where selected; the region is the union of the selected pixels' row runs,
// offset by the rectangle's top left.
void BuildMaskAndRegion(const QImage& source, COLORREF key, bool differing, const QRect& rect, QImage* mask,
                        QRegion* region);
// Angle of a vector with y pointing up, degrees from 0 to below 360.
float VectorAngle(float dx, float dy);

} // namespace sbm

class CSensitiveBitmapObject {
public:
    CSensitiveBitmapObject(const QString& name, CSensitiveBitmap* parent, COLORREF key);
    virtual ~CSensitiveBitmapObject();
    CSensitiveBitmapObject(const CSensitiveBitmapObject&) = delete;
    CSensitiveBitmapObject& operator=(const CSensitiveBitmapObject&) = delete;

    virtual void MouseEnter();
    virtual void MouseLeave();
    virtual void Press() {}
    virtual void Release() {}
    virtual void MouseMove(int x, int y, bool inside);
    virtual int GetState() const;
    virtual bool HitTest(int x, int y) const;
    virtual void Draw(QImage& target);

    COLORREF GetKey() const { return m_key; }
    const QString& GetName() const { return m_name; }
    const QImage& GetMask() const { return m_mask; }
    const QRect& GetBoundingBox() const { return m_box; }
    const QRegion& GetRegion() const { return m_region; }
    CSensitiveBitmap* GetParent() const { return m_pParent; }
    bool IsHidden() const { return m_bHidden; }
    bool IsEnabled() const { return m_bEnabled; }
    bool IsLatched() const { return m_bLatched; }
    bool IsHovered() const { return m_bHover; }
    // True when the state changed (the caller redraws).
    bool SetHidden(bool hidden);
    bool SetEnabled(bool enabled);
    bool SetLatched(bool latched);
    QPoint GetLastPoint() const { return QPoint(m_lastX, m_lastY); }
    void SetLastPoint(int x, int y)
    {
        m_lastX = x;
        m_lastY = y;
    }

    INotifyEvent* m_pOnHoverEnter = nullptr;
    INotifyEvent* m_pOnHoverLeave = nullptr;

protected:
    // Hidden, disabled or the panel inactive.
    bool IsInert() const;
    bool IsPressedObject() const;
    bool IsHoveredObject() const;
    void RedrawPanel();

    COLORREF m_key;
    QString m_name;
    QImage m_mask;
    QRect m_box;
    QRegion m_region;
    CSensitiveBitmap* m_pParent;
    bool m_bHidden = false;
    bool m_bEnabled = true;
    bool m_bLatched = false;
    bool m_bHover = false;
    int m_lastX = -1;
    int m_lastY = -1;
};

class CSensitiveBitmapButton : public CSensitiveBitmapObject {
public:
    static constexpr int kFirstRepeatMs = 100;
    static constexpr int kRepeatMs = 50;

    CSensitiveBitmapButton(const QString& name, CSensitiveBitmap* parent, COLORREF key);
    ~CSensitiveBitmapButton() override;

    void MouseEnter() override;
    void MouseLeave() override;
    void Press() override;
    void Release() override;

    // The named control's actions: 0 click, 1 press, 2 release.
    void FireClick() { Fire(m_pOnClick); }
    void FirePress() { Fire(m_pOnPress); }
    void FireRelease() { Fire(m_pOnRelease); }
    bool IsRepeating() const { return m_timer.GetCallback() != nullptr; }

    INotifyEvent* m_pOnPress = nullptr;
    INotifyEvent* m_pOnRepeat = nullptr;
    INotifyEvent* m_pOnRelease = nullptr;
    INotifyEvent* m_pOnClick = nullptr;

private:
    void OnRepeatTick();
    void StopRepeat() { m_timer.Stop(); }
    void Fire(INotifyEvent* callback)
    {
        if (callback)
            callback->Notify(this);
    }
    using COnTimer = CNotifyCall<CSensitiveBitmapButton, &CSensitiveBitmapButton::OnRepeatTick>;

    COnTimer m_onTimer{this};
    int m_nFirstDelay = kFirstRepeatMs;
    int m_nRepeatInterval = kRepeatMs;
    CTimer m_timer;
};

class CSensitiveBitmapIndicator : public CSensitiveBitmapObject {
public:
    explicit CSensitiveBitmapIndicator(CSensitiveBitmap* parent);

    void Draw(QImage& target) override;
    // The position is clamped to the range; the panel is redrawn.
    void SetRange(int minimum, int maximum);
    void SetPosition(int position);
    void SetDirection(int direction) { m_nDirection = direction; }
    int GetMinimum() const { return m_nMinimum; }
    int GetMaximum() const { return m_nMaximum; }
    int GetPosition() const { return m_nPosition; }

private:
    int m_nMinimum = 0;
    int m_nMaximum = 100;
    int m_nPosition = 50;
    // 0 fills from the left, 1 from the right, 2 from the top, 3 from the bottom.
    int m_nDirection = 3;
};

class CSensitiveBitmapCircularSlider : public CSensitiveBitmapObject {
public:
    explicit CSensitiveBitmapCircularSlider(CSensitiveBitmap* parent);

    void MouseEnter() override;
    void MouseLeave() override;
    void Press() override;
    void Release() override;
    void MouseMove(int x, int y, bool inside) override;
    void Draw(QImage& target) override;

    // Runs the arc analysis over the slider's mask.
    void SetCentre(float x, float y);
    void SetRange(int minimum, int maximum);
    // Clamped to the range; redraws.
    void SetPosition(int position);
    void SetReversed(bool reversed) { m_nReversed = reversed ? 1 : 0; }
    int GetPosition() const { return m_nPosition; }
    int GetMinimum() const { return m_nMinimum; }
    int GetMaximum() const { return m_nMaximum; }
    // The position a point (panel coordinates) stands for, clamped.
    int PositionFromPoint(int x, int y) const;
    // Where the knob's centre is drawn.
    QPointF KnobCentre() const;
    float GetUpperFirst() const { return m_fUpperFirst; }
    float GetUpperLast() const { return m_fUpperLast; }
    float GetLowerFirst() const { return m_fLowerFirst; }
    float GetLowerLast() const { return m_fLowerLast; }
    float GetSpan() const { return m_fSpan; }
    float GetRadius() const { return m_fRadius; }

    // The panel's named-control actions and the joystick: position set, then the callback with (0, 0).
    void FirePressedAt(int position);
    void FireReleasedAt(int position);
    void FireMovedAt(int position);

    INotifyPointEvent* m_pOnPressed = nullptr;
    INotifyPointEvent* m_pOnMoved = nullptr;
    INotifyPointEvent* m_pOnReleased = nullptr;

private:
    void SetPositionFromLastPoint();
    void Fire(INotifyPointEvent* callback, int x, int y)
    {
        if (callback)
            callback->Notify(this, x, y);
    }
    void FireRelative(INotifyPointEvent* callback) { Fire(callback, m_lastX - m_box.left(), m_lastY - m_box.top()); }

    float m_fCentreX = 0;
    float m_fCentreY = 0;
    int m_nReversed = 1;
    float m_fUpperFirst = 181;
    float m_fUpperLast = -1;
    float m_fLowerFirst = -1;
    float m_fLowerLast = -1;
    float m_fSpan = 0;
    float m_fRadius = 0;
    int m_nMinimum = 0;
    int m_nMaximum = 100;
    int m_nPosition = 50;
    bool m_bCreated = false;
    QImage m_knob;
    QImage m_knobMask;
    QRegion m_knobRegion;
};

class CSensitiveBitmap : public CWnd, public CComponent {
public:
    static constexpr UINT_PTR kLeaveTimer = 1285;
    static constexpr UINT kLeavePollMs = 50;
    // The panel's shape: pixels of the hit map in this colour are not part of it.
    static constexpr COLORREF kShapeKey = 0x0A0000;

    CSensitiveBitmap();
    ~CSensitiveBitmap() override;

    // Loads the pictures and creates the visible child window
    // "PanelPlaybackControls.PlaybackControls" (id 3601) at the point with the hit map's size.
    BOOL Create(int x, int y, CWnd* parent);
    CSensitiveBitmapCircularSlider* CreateCircularSlider();
    // Clears in the panel's mask every bit set in the object's.
    void RemoveFromMask(const CSensitiveBitmapObject* object);
    // The picture of a state; unknown states give the normal one.
    const QImage& GetStateBitmap(int state) const;
    // Copies the state's picture into target where the mask is set, inside the rectangle.
    void DrawState(QImage& target, int state, const QImage& mask, const QRect& rect) const;
    // The first object whose key equals the colour, exactly or rounded to 16-bit colour.
    CSensitiveBitmapObject* FindObject(COLORREF colour) const;
    CSensitiveBitmapObject* FindObjectByName(const QString& name) const;
    // The hit map's pixel; 0 outside it.
    COLORREF HitColour(int x, int y) const;

    // Presses a control by name as automation would: for a button action 0 clicks, 1 presses,
    // 2 releases; for the circular slider 1 sets the position to value and reports pressed, 2
    // sets it and reports released. kSbmNoSuchControl when no object has the name; otherwise
    // the indicator's position for an indicator, else 0. A hidden or disabled control (or an
    // inactive panel) does not react unless ignoreEnabled is set.
    LRESULT PressControlByName(const QString& name, int action, LPARAM value, bool ignoreEnabled = false);
    // The joystick's rotation: the circular slider moves to 2 × w (clamped) and reports moved.
    LRESULT OnJoystickRotation(WPARAM w);

    void SetActive(bool active);
    bool IsActive() const { return m_bActive; }
    bool IsCreated() const { return m_bCreated; }
    CSensitiveBitmapObject* GetPressedObject() const { return m_pPressed; }
    CSensitiveBitmapObject* GetHoveredObject() const { return m_pHovered; }
    CSensitiveBitmapCircularSlider* GetCircularSlider() const { return m_pCircularSlider; }
    const std::list<CSensitiveBitmapObject*>& GetObjects() const { return m_objects; }
    const QImage& GetHitMap() const { return m_hitMap; }
    const QImage& GetPanelMask() const { return m_panelMask; }
    const QRegion& GetPanelRegion() const { return m_panelRegion; }
    void Redraw();

    // Objects enter and leave the list themselves.
    void AddObject(CSensitiveBitmapObject* object) { m_objects.push_back(object); }
    void RemoveObject(CSensitiveBitmapObject* object);

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

    DECLARE_MESSAGE_MAP()

private:
    class CHandleLeftMouseUpOutsideComponent final : public INotifyEvent {
    public:
        explicit CHandleLeftMouseUpOutsideComponent(CSensitiveBitmap* panel) : m_pPanel(panel) {}
        void Notify(void*) override { m_pPanel->OnReleasedOutside(); }

    private:
        CSensitiveBitmap* m_pPanel;
    };

    LRESULT OnJoystickMessage(WPARAM w, LPARAM l);
    void OnReleasedOutside();
    // The hovered object becomes the one under the point, with leave and enter.
    void TrackHover(CPoint point);
    CSensitiveBitmapObject* ObjectAt(CPoint point) const;
    void DeleteObjects();

    CHandleLeftMouseUpOutsideComponent m_onReleasedOutside{this};
    std::list<CSensitiveBitmapObject*> m_objects;
    bool m_bActive = true;
    CSensitiveBitmapObject* m_pPressed = nullptr;
    CSensitiveBitmapObject* m_pHovered = nullptr;
    CSensitiveBitmapCircularSlider* m_pCircularSlider = nullptr;
    bool m_bCreated = false;
    QRegion m_panelRegion;
    QImage m_panelMask;
    QImage m_hitMap;
    // Normal, latched, hover, hover latched, pressed, pressed latched, disabled.
    QImage m_states[7];
};
