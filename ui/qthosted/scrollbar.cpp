/*
 * Runs a Qt scroll bar as a hosted control and reports its movements through callbacks. Drags and
 * value changes come from Qt's signals, line and page steps from its actions, while keys and the
 * wheel take paths of their own so that one step is told once. The placement rectangle gives the
 * bar's thickness, and the orientation is read from the style word only when the bar replaces a
 * dialog item. Its palette comes from a fixed table instead of the control's colour list.
 */
#include "ui/qthosted/scrollbar.h"

#include <QKeyEvent>
#include <QWheelEvent>

#include <cstdlib>

QPalette BuildScrollBarPalette(bool usePalette)
{
    static constexpr COLORREF kColours[17] = {0x6C5349, 0x523E38, 0x523E38, 0xFFFFFF, 0x523E38, 0xFFFFFF,
                                              0x6C5349, 0x523E38, 0x523E38, 0xFFFFFF, 0x362925, 0x6C5349,
                                              0xFFFFFF, 0xFFFFFF, 0x523E38, 0xFFFFFF, 0x362925};
    // The four numbers are indices into kColours, one for each colour group; the disabled group
    // has two, chosen by usePalette.
    struct Role {
        QPalette::ColorRole role;
        int active, inactive, disabledFlag, disabledNoFlag;
    };
    static constexpr Role kRoles[] = {
        {QPalette::Base, 2, 0, 0, 14},         {QPalette::Window, 0, 0, 0, 14},
        {QPalette::WindowText, 1, 1, 1, 15},   {QPalette::Text, 3, 1, 1, 15},
        {QPalette::Highlight, 11, 11, 11, 11}, {QPalette::HighlightedText, 12, 12, 12, 12},
        {QPalette::Light, 6, 6, 3, 3},         {QPalette::Midlight, 7, 7, 0, 14},
        {QPalette::Dark, 8, 8, 3, 3},          {QPalette::Mid, 9, 1, 0, 14},
        {QPalette::Shadow, 10, 10, 0, 14},     {QPalette::Button, 4, 4, 0, 14},
        {QPalette::ButtonText, 5, 5, 5, 16},
    };
    QPalette palette;
    for (const Role& r : kRoles) {
        palette.setColor(QPalette::Active, r.role, CKivQTControl::ToQColor(kColours[r.active]));
        palette.setColor(QPalette::Inactive, r.role, CKivQTControl::ToQColor(kColours[r.inactive]));
        // Only the disabled group depends on the flag: Base takes entry 0 (0x6C5349) with it and
        // entry 14 (0x523E38) without it.
        palette.setColor(QPalette::Disabled, r.role,
                         CKivQTControl::ToQColor(kColours[usePalette ? r.disabledFlag : r.disabledNoFlag]));
    }
    return palette;
}

CKivScrollBar::CKivScrollBar() : QScrollBar(nullptr)
{
    // Called from the constructor, so the virtual calls inside it reach this class's overrides and
    // not those of a class derived from it.
    AttachWidget();
    setUpdatesEnabled(true);
    connect(this, &QAbstractSlider::sliderMoved, this, [this](int value) {
        if (m_pOnSliderMoved)
            m_pOnSliderMoved->Notify(this, value);
    });
    connect(this, &QAbstractSlider::sliderPressed, this, [this] { Fire(m_pOnSliderPressed, this); });
    connect(this, &QAbstractSlider::valueChanged, this, [this](int value) {
        // Silent while SetPos runs, so a value set by the program is not reported back to it.
        if (!m_bSetting && m_pOnValueChanged)
            m_pOnValueChanged->Notify(this, value);
    });
    connect(this, &QAbstractSlider::sliderReleased, this, [this] { Fire(m_pOnSliderReleased, this); });
    // Qt tells line and page steps as actions.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) { OnAction(action); });
}

CKivScrollBar::~CKivScrollBar()
{
    // Runs while the QScrollBar part is still whole, since detaching hides the widget and changes
    // its parent.
    DetachWidget();
}

void CKivScrollBar::Fire(INotifyEvent* callback, void* sender)
{
    if (callback)
        callback->Notify(sender);
}

void CKivScrollBar::OnAction(int action)
{
    // Qt triggers the same actions for keys; without this check a Page Down would be told here and
    // again in keyPressEvent.
    if (m_inKey)
        return; // keys tell their own steps
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        Fire(m_pOnPrevLine, this);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        Fire(m_pOnNextLine, this);
        break;
    case QAbstractSlider::SliderPageStepSub:
        Fire(m_pOnPrevPage, this);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        Fire(m_pOnNextPage, this);
        break;
    // Jumps to either end and drags are no steps and fire nothing here.
    default:
        break;
    }
}

BOOL CKivScrollBar::SetPos(int value)
{
    // Refused, not clamped: with a range of 0 to 100, 101 returns FALSE and the value stays.
    if (value < minimum() || value > maximum())
        return FALSE;
    m_bSetting = TRUE;
    if (value != this->value())
        setValue(value);
    Redraw();
    m_bSetting = FALSE;
    return TRUE;
}

void CKivScrollBar::SetThickness()
{
    // The extent across the bar: a vertical bar placed 16 wide and 200 high has thickness 16, a
    // horizontal one of that shape 200.
    m_nThickness = orientation() == Qt::Vertical ? m_rcPlacement.right - m_rcPlacement.left
                                                 : m_rcPlacement.bottom - m_rcPlacement.top;
}

void CKivScrollBar::SetOrientation(int code)
{
    // Any other code keeps the orientation but still goes on to the style clean-up.
    if (code == 0 || code == 1) {
        setOrientation(code == 0 ? Qt::Vertical : Qt::Horizontal);
        SetThickness();
    }
    // Done once, and only when there is a window; a call before that leaves the flag unset for a
    // later one.
    if (!m_bStylesCleaned && m_hWnd) {
        // Clears the border, frame and both scroll bar styles. WS_VISIBLE is kept from the current
        // style, so SetStyles does not change whether the window shows.
        DWORD style = GetStyle() & 0xFF0BFFFF;
        DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE)) & 0xFFBDF8FF;
        CKivQTControl::SetStyles(&style, &exStyle);
        m_bStylesCleaned = TRUE;
    }
    update();
}

void CKivScrollBar::Move(int left, int top, int right, int bottom)
{
    m_rcPlacement = RECT{left, top, right, bottom};
    SetThickness();
    SetGeometry(&m_rcPlacement);
}

bool CKivScrollBar::Create(UINT id, const RECT& rect, CWnd* parent)
{
    m_rcPlacement = rect;
    // Set before the base's Create, which calls AdjustStyles: the bar then keeps the orientation
    // it has.
    m_bStyleOrientation = FALSE;
    return CKivQTControl::Create(id, rect, parent);
}

bool CKivScrollBar::SubclassDlgItem(UINT id, CWnd* parent)
{
    if (!parent)
        return false;
    // The placement is taken before ReplaceDlgItem destroys the placeholder, and SetOrientation,
    // called on the way, works out the thickness from it.
    if (const HWND item = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) {
        RECT rect{};
        ::GetWindowRect(item, &rect);
        ::ScreenToClient(parent->m_hWnd, reinterpret_cast<POINT*>(&rect.left));
        ::ScreenToClient(parent->m_hWnd, reinterpret_cast<POINT*>(&rect.right));
        m_rcPlacement = rect;
    }
    m_bStyleOrientation = TRUE;
    return ReplaceDlgItem(id, parent, u"ScrollBar");
}

bool CKivScrollBar::AdjustStyles(DWORD* style, DWORD*)
{
    if (!m_bStyleOrientation)
        return true;
    // SBS_HORZ is zero and cannot be tested, so a word without SBS_VERT, or no word, means
    // horizontal.
    SetOrientation(style && (*style & SBS_VERT) ? 0 : 1);
    return true;
}

void CKivScrollBar::BuildPalette()
{
    m_palette = BuildScrollBarPalette(GetUsePalette());
    setPalette(m_palette);
}

void CKivScrollBar::keyPressEvent(QKeyEvent* event)
{
    // Qt's scroll bar inverts the controls for the wheel's sake, which turns Left and Right
    // around: Right moves towards the maximum here.
    const bool inverted = invertedControls();
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)
        setInvertedControls(false);
    // Held only for the call below, where OnAction has to stay silent.
    m_inKey = true;
    QScrollBar::keyPressEvent(event);
    m_inKey = false;
    // Put back at once, so the wheel keeps the direction Qt gave it.
    setInvertedControls(inverted);
    // Arrow keys count only along the bar's own axis; page keys count for both orientations. The
    // callbacks run after Qt has moved the bar, and also when it already stands at its end.
    const bool vertical = orientation() == Qt::Vertical;
    switch (event->key()) {
    case Qt::Key_Left:
        if (!vertical)
            Fire(m_pOnPrevLine, this);
        break;
    case Qt::Key_Up:
        if (vertical)
            Fire(m_pOnPrevLine, this);
        break;
    case Qt::Key_Right:
        if (!vertical)
            Fire(m_pOnNextLine, this);
        break;
    case Qt::Key_Down:
        if (vertical)
            Fire(m_pOnNextLine, this);
        break;
    case Qt::Key_PageUp:
        Fire(m_pOnPrevPage, this);
        break;
    case Qt::Key_PageDown:
        Fire(m_pOnNextPage, this);
        break;
    default:
        break;
    }
}

void CKivScrollBar::wheelEvent(QWheelEvent* event)
{
    // Accepted even without a window, so the event does not pass on to the parent widget.
    event->accept();
    if (!m_hWnd)
        return;
    const QPoint global = event->globalPosition().toPoint();
    // A purely sideways wheel still scrolls. The casts below keep the sign in 16 bits: -120
    // travels as 0xFF88 and WindowProc reads -120 again.
    const int delta = event->angleDelta().y() ? event->angleDelta().y() : event->angleDelta().x();
    ::SendMessage(m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<SHORT>(delta))),
                  MAKELPARAM(static_cast<WORD>(global.x()), static_cast<WORD>(global.y())));
}

LRESULT CKivScrollBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Handled before the base sees it. The value is not changed here; the line callbacks are told
    // and have to scroll.
    if (message == WM_MOUSEWHEEL) {
        const int delta = static_cast<SHORT>(HIWORD(wParam));
        // One step for each full 120: a delta of 240 fires the previous line twice, -120 the next
        // line once, and 60 nothing.
        const int notches = std::abs(delta / 120);
        for (int i = 0; i < notches; ++i)
            Fire(delta <= 0 ? m_pOnNextLine : m_pOnPrevLine, this);
        return 0;
    }
    return CKivQTControl::WindowProc(message, wParam, lParam);
}
