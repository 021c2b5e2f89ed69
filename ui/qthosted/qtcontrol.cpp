/*
 * Keeps a Qt widget and the window that stands for it in step. AttachWidget records the widget and
 * registers the control with the router; the window comes later through CreateEx, which puts the
 * widget inside it. From then on size, focus and enabled state pass between the two, and the
 * router brings Qt's focus changes and presses back to the control. Colour setters rebuild one
 * colour list, and Redraw turns that list into the widget's palette. A concrete class has to
 * detach its widget before the widget part is destroyed, because the router and the control hold
 * plain pointers to it.
 */
#include "ui/qthosted/qtcontrol.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>

#include <unordered_map>

#include "platform/ui/nonclient.h"
#include "platform/ui/winuser.h"
#include "ui/qthosted/qtbridge.h"
#include "ui/toolkit/ambient.h"
#include "ui/toolkit/bitmaputil.h"

// Qt's focus changes and presses inside hosted widgets, routed to their controls: one filter on
// the application serves every control.
class CKivQtRouter final : public QObject {
public:
    static CKivQtRouter& Instance()
    {
        static CKivQtRouter* router = new CKivQtRouter; // lives with the application
        return *router;
    }
    // Keyed by the widget's address, so ControlOf can climb from a pressed or focused child to its
    // control without asking any control.
    void Add(CKivQTControl* control) { m_controls[control->GetWidget()] = control; }
    void Remove(CKivQTControl* control)
    {
        // Searched by control and not by widget: the base destructor also calls this, when the
        // concrete class's GetWidget can no longer be called.
        for (auto it = m_controls.begin(); it != m_controls.end(); ++it)
            if (it->second == control) {
                m_controls.erase(it);
                return;
            }
    }
    // The control whose widget is w or holds it.
    CKivQTControl* ControlOf(QWidget* w) const
    {
        // The nearest registered widget wins, starting with w itself. For a press on a child of a
        // hosted widget, the first lookup misses and the second, on the parent, finds the control.
        // A null w gives null.
        for (; w; w = w->parentWidget()) {
            auto it = m_controls.find(w);
            if (it != m_controls.end())
                return it->second;
        }
        return nullptr;
    }

protected:
    // Only a widget's events are read: other threads post to objects that are none (the message
    // queues' wake events), and those events are theirs to read once they have synchronised with
    // the poster, which an application filter running before them has not.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched->isWidgetType() &&
            (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick))
            if (CKivQTControl* control = ControlOf(static_cast<QWidget*>(watched)))
                control->OnWidgetPressed();
        // The router only listens: false lets the press go on to its widget.
        return false;
    }

private:
    CKivQtRouter()
    {
        // Needs the QApplication, so the first Instance() call must come after it has been made.
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            // The first FocusChanged below sends window messages, whose handlers may delete the
            // widget gaining the focus; the guard then reads null and the second step finds no
            // control.
            QPointer<QWidget> guardNow = now;
            // The one that lost the focus hears it first, then the one that got it.
            if (CKivQTControl* from = ControlOf(old))
                from->FocusChanged(old, now);
            // When the focus moves between two children of one control, that control has already
            // been told once, so it is skipped here.
            if (CKivQTControl* to = ControlOf(guardNow.data()); to && to != ControlOf(old))
                to->FocusChanged(old, guardNow.data());
        });
    }
    std::unordered_map<QWidget*, CKivQTControl*> m_controls;
};

namespace {

bool Inside(const QWidget* root, const QWidget* w)
{
    // isAncestorOf is false for the widget itself, hence the separate comparison. A null on either
    // side counts as outside.
    return w && root && (w == root || root->isAncestorOf(w));
}

} // namespace

void RegisterKivQtPlaceholderClasses()
{
    // The static's initialiser runs on the first call only; later calls find the classes
    // registered and do nothing.
    static const bool once = [] {
        for (const char16_t* name : {u"Edit", u"ComboBox", u"ListBox", u"ScrollBar", u"SysTreeView32"}) {
            WNDCLASS wc{};
            wc.lpfnWndProc = &::DefWindowProc;
            wc.hInstance = AfxGetInstanceHandle();
            wc.lpszClassName = name;
            ::RegisterClass(&wc);
        }
        return true;
    }();
    (void)once;
}

QColor CKivQTControl::ToQColor(COLORREF colour)
{
    // A COLORREF keeps red in its lowest byte: 0x523E38 becomes red 0x38, green 0x3E, blue 0x52.
    return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

// Starting from the application's palette gives every role a value before the colour groups
// overwrite theirs.
CKivQTControl::CKivQTControl() : CWnd(), CKivControl(this), m_palette(QApplication::palette())
{
}

CKivQTControl::~CKivQTControl()
{
    // The widget part is gone already; only the routing is left to undo.
    if (m_attached)
        CKivQtRouter::Instance().Remove(this);
    // Both are cleared before the window goes, so that the OnDestroy it triggers finds no widget
    // to touch.
    m_attached = false;
    m_widget = nullptr;
    if (m_hWnd)
        CWnd::DestroyWindow();
}

void CKivQTControl::DetachWidget()
{
    if (!m_attached)
        return;
    // Cleared first, which makes a second call return at once.
    m_attached = false;
    // Unregistered before the widget is hidden, so a focus change caused by the hiding is no
    // longer routed to this control.
    CKivQtRouter::Instance().Remove(this);
    UnhostWidget();
    m_widget = nullptr;
}

void CKivQTControl::UnhostWidget()
{
    // DetachWidget and OnDestroy both come here, in either order; a widget without a parent has
    // been taken out already, or was never hosted.
    QWidget* w = m_widget;
    if (!w || !w->parentWidget())
        return;
    // The proxy must be cleared while the parent can still be reached; after setParent(nullptr)
    // the host's pointer is gone.
    w->parentWidget()->setFocusProxy(nullptr);
    w->hide();
    w->setParent(nullptr);
}

void CKivQTControl::AttachWidget()
{
    QWidget* w = GetWidget();
    if (!w)
        return;
    w->setEnabled(true);
    w->setUpdatesEnabled(true);
    w->setFocusPolicy(Qt::StrongFocus);
    // The base's version is named on purpose: the override would set the widget's policy again,
    // which the line above has just done.
    CKivControl::SetUseFocus(2);
    // A provisional size; HostWidget fits the widget to the window's client area.
    w->setGeometry(10, 10, 100, 100);
    // Set before ApplyDefaultColors, whose Redraw reaches the widget through this member for
    // palette, font and update.
    m_widget = w;
    CKivQtRouter::Instance().Add(this);
    m_attached = true;
    ApplyDefaultColors();
}

bool CKivQTControl::EnsureWindow(DWORD style, DWORD exStyle, const RECT& rect, CWnd* parent, UINT id)
{
    // An existing window is kept and the other arguments are ignored, so callers apply styles,
    // parent, id and rectangle themselves afterwards.
    if (m_hWnd)
        return true;
    return CreateEx(exStyle, nullptr, u"", style, rect, parent, id) != FALSE;
}

BOOL CKivQTControl::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                             int height, HWND parent, HMENU idOrMenu, LPVOID param)
{
    if (!CWnd::CreateEx(exStyle, className, windowName, style, x, y, width, height, parent, idOrMenu, param))
        return FALSE;
    // Only a window that was really made gets the widget; after a failure the widget stays
    // unhosted and a later attempt can still host it.
    HostWidget();
    return TRUE;
}

void CKivQTControl::HostWidget()
{
    QWidget* w = m_widget;
    if (!w || !vt::ui::HostOwnedWidget(m_hWnd, w))
        return;
    // Hosting has given the widget a parent, the window's own widget, which the focus proxy below
    // needs.
    QWidget* host = w->parentWidget();
    RECT rc{};
    ::GetClientRect(m_hWnd, &rc);
    w->setGeometry(0, 0, rc.right - rc.left, rc.bottom - rc.top);
    w->show();
    // The window layer gives the window's widget the focus; ours takes it.
    host->setFocusProxy(w);
    // SetObjectName may have run before there was a window; the name kept then becomes the window
    // text now.
    if (!m_strName.isEmpty())
        ::SetWindowText(m_hWnd, reinterpret_cast<LPCWSTR>(m_strName.utf16()));
    // Changing parents can change what the widget inherits, so the control's own palette and font
    // are applied again.
    Redraw();
}

bool CKivQTControl::CreatePopup(const RECT* rect, CWnd* owner)
{
    if (!owner || !rect)
        return false;
    // Stored before the window is made, so GetParentWnd has an owner to fall back on from the
    // start.
    SetOwnerWnd(owner);
    // The mask clears WS_POPUP, WS_CHILD and WS_BORDER, since a window that was a child may become
    // a pop-up here; WS_POPUP is then set again. WS_VISIBLE is not added, so a newly made pop-up
    // stays hidden until it is shown.
    DWORD style = (m_hWnd ? GetStyle() : 0) & 0x3F7FFFFF;
    style |= WS_POPUP;
    DWORD exStyle = (m_hWnd ? static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE)) : 0) | WS_EX_TOOLWINDOW;
    if (!EnsureWindow(style, exStyle, *rect, owner, 0))
        return false;
    // Needed for an existing window too, which EnsureWindow returned with its old styles.
    const bool result = AdjustStyles(&style, &exStyle);
    SetGeometry(rect);
    return result;
}

bool CKivQTControl::Create(UINT id, const RECT& rect, CWnd* parent)
{
    // A window that exists keeps its other styles; without one the word starts from zero.
    DWORD style = ((m_hWnd ? GetStyle() : 0) & ~static_cast<DWORD>(WS_BORDER)) | WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    DWORD exStyle = m_hWnd ? static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE)) : 0;
    if (!parent)
        style = (style & ~static_cast<DWORD>(WS_CHILD)) | WS_POPUP; // no parent: a window of its own
    if (!EnsureWindow(style, exStyle, rect, parent, id))
        return false;
    // EnsureWindow ignores the parent of an existing window, so it is set here, before
    // SetGeometry, whose rectangle is in that parent's coordinates.
    CWnd::SetParent(parent);
    const bool result = AdjustStyles(&style, &exStyle);
    SetGeometry(&rect);
    SetDlgCtrlID(static_cast<int>(id));
    return result;
}

bool CKivQTControl::ReplaceDlgItem(UINT id, CWnd* parent, const char16_t* className)
{
    if (!parent)
        return false;
    // Another class is replaced all the same: the caller names the item it means.
    (void)IsDlgItemOfClass(id, parent, className);
    // Looked up before the control's window is made, because both carry the same id and a later
    // search could find either.
    const HWND item = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    if (!item)
        return false;
    DWORD style = (static_cast<DWORD>(::GetWindowLongPtr(item, GWL_STYLE)) & ~static_cast<DWORD>(WS_BORDER)) | WS_CHILD;
    DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtr(item, GWL_EXSTYLE));
    // Screen coordinates become the parent's client coordinates, corner by corner: with the client
    // area's origin at (100, 200), an item at (110, 220)-(210, 240) gives (10, 20)-(110, 40).
    RECT rect{};
    ::GetWindowRect(item, &rect);
    ::ScreenToClient(parent->m_hWnd, reinterpret_cast<POINT*>(&rect.left));
    ::ScreenToClient(parent->m_hWnd, reinterpret_cast<POINT*>(&rect.right));
    // Dialogs tab through their children in z-order, so the neighbours are noted while the
    // placeholder still stands between them. Either one is null at an end of the order.
    const HWND previous = ::GetWindow(item, GW_HWNDPREV);
    const HWND next = ::GetWindow(item, GW_HWNDNEXT);
    const bool enabled = ::IsWindowEnabled(item) != FALSE;
    // The window is made enabled whatever the placeholder was; EnableControl below carries the
    // noted state over to widget, window and stored flag together.
    if (!EnsureWindow(style & ~static_cast<DWORD>(WS_DISABLED), exStyle, rect, parent, id))
        return false;
    CWnd::SetParent(parent);
    AdjustStyles(&style, &exStyle);
    SetZOrder(previous ? CWnd::FromHandle(previous) : nullptr, next ? CWnd::FromHandle(next) : nullptr);
    SetGeometry(&rect);
    SetDlgCtrlID(static_cast<int>(id));
    EnableControl(enabled ? TRUE : FALSE);
    // Destroyed last, after everything was read from it. The result is the destruction's: false
    // here can mean that the control is in place but the placeholder remains.
    return ::DestroyWindow(item) != FALSE;
}

bool CKivQTControl::AdjustStyles(DWORD* style, DWORD* exStyle)
{
    // Create, CreatePopup and ReplaceDlgItem pass their styles through this hook; the scroll bar
    // overrides it to read its orientation from them.
    return SetStyles(style, exStyle);
}

bool CKivQTControl::SetFieldStyles(DWORD* style, DWORD* exStyle)
{
    // Clears WS_BORDER, WS_DLGFRAME, WS_VSCROLL and WS_THICKFRAME, in the caller's word as well;
    // WS_HSCROLL stays.
    if (style)
        *style &= 0xFF1BFFFF;
    if (exStyle)
        *exStyle &= 0xFFBDF8FF;
    return SetStyles(style, exStyle);
}

bool CKivQTControl::SetStyles(DWORD* style, DWORD* exStyle)
{
    if (!m_hWnd)
        return false;
    // The enabled state is the control's: a style word does not take it away.
    DWORD kept = style ? *style : 0;
    // Worked on a copy, so the caller's word keeps its WS_DISABLED bit. For an enabled control the
    // bit is dropped, for a disabled one it is set, whatever was passed.
    if (style)
        kept = (kept & ~static_cast<DWORD>(WS_DISABLED)) | (IsEnabled() ? 0 : WS_DISABLED);
    CKivControl::SetStyles(style ? &kept : nullptr, exStyle);
    // SW_SHOWNA shows the window without activating it, so restyling does not steal the
    // activation. A null style leaves the visibility as it is.
    if (style)
        ::ShowWindow(m_hWnd, (*style & WS_VISIBLE) ? SW_SHOWNA : SW_HIDE);
    return true;
}

void CKivQTControl::EnableControl(BOOL enable)
{
    // Set even when the stored state already matches, because AttachWidget enables the widget
    // without looking at that state.
    if (QWidget* w = m_widget)
        w->setEnabled(enable != FALSE);
    if (IsEnabled() != (enable != FALSE)) {
        SetEnabled(enable != FALSE); // stores, enables the window, redraws
    }
}

void CKivQTControl::SetGeometry(const RECT* rect)
{
    if (!rect)
        return;
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    // With a window only the window is moved; OnSize then fits the widget. Without one the
    // rectangle goes straight to the widget.
    if (m_hWnd)
        ::MoveWindow(m_hWnd, rect->left, rect->top, width, height, TRUE);
    else if (QWidget* w = m_widget)
        w->setGeometry(rect->left, rect->top, width, height);
}

void CKivQTControl::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // The widget fills the client area, so its position is always the origin. An unhosted widget
    // keeps its own geometry.
    if (QWidget* w = m_widget; w && w->parentWidget())
        w->setGeometry(0, 0, cx, cy);
}

CWnd* CKivQTControl::GetParentWnd() const
{
    // The window's own parent comes first; the stored owner answers when there is no window or it
    // has no parent.
    if (m_hWnd)
        if (HWND parent = ::GetParent(m_hWnd))
            return CWnd::FromHandle(parent);
    return m_pOwnerWnd;
}

void CKivQTControl::SetDisabledTextColor(COLORREF colour)
{
    std::vector<COLORREF> colours = GetColors();
    // Entries 14 to 16 hold the disabled colours, so the list needs 17; missing ones are filled
    // with black.
    if (colours.size() < 17)
        colours.resize(17, 0);
    // SetDisabledColorGroup reads entry 15 for WindowText and Text, unless GetUsePalette() makes
    // BuildPalette take entry 1 instead. The next colour setter that rebuilds the default list
    // replaces this value.
    colours[15] = colour;
    SetColors(colours);
    Redraw();
}

void CKivQTControl::SetDisabledBackColor(COLORREF colour)
{
    std::vector<COLORREF> colours = GetColors();
    if (colours.size() < 17)
        colours.resize(17, 0);
    // Entry 14 is the shared background of a disabled control: Base, Window, Button and three
    // shading roles take it.
    colours[14] = colour;
    SetColors(colours);
    Redraw();
}

BOOL CKivQTControl::IsWidgetVisible() const
{
    // Qt also answers false while a parent is hidden, so a hosted widget in a hidden window does
    // not count as visible.
    const QWidget* w = m_widget;
    return w && w->isVisible();
}

void CKivQTControl::SetFrameShadow(int kind)
{
    QFrame* frame = GetFrame();
    if (!frame)
        return;
    frame->setFrameShadow(kind == 1 ? QFrame::Raised : kind == 2 ? QFrame::Sunken : QFrame::Plain);
}

void CKivQTControl::SetMouseTracking(BOOL on)
{
    if (QWidget* w = m_widget)
        w->setMouseTracking(on != FALSE);
}

BOOL CKivQTControl::HasMouseTracking() const
{
    const QWidget* w = m_widget;
    return w && w->hasMouseTracking();
}

void CKivQTControl::SetFocusMode(int kind)
{
    // Kind 2 and unknown kinds keep these two defaults.
    Qt::FocusPolicy policy = Qt::StrongFocus;
    int use = 2;
    switch (kind) {
    case 0:
        use = 1;
        policy = Qt::TabFocus;
        break;
    case 1:
        policy = Qt::ClickFocus;
        break;
    case 3:
        policy = Qt::WheelFocus;
        break;
    case 4:
        use = 0;
        policy = Qt::NoFocus;
        break;
    default:
        break;
    }
    SetUseFocus(use);
    // Must follow SetUseFocus, which knows three policies only: for kind 1 it sets StrongFocus,
    // and this line narrows that to ClickFocus.
    if (QWidget* w = m_widget)
        w->setFocusPolicy(policy);
}

void CKivQTControl::SetUseFocus(int policy)
{
    if (QWidget* w = m_widget)
        w->setFocusPolicy(policy == 0 ? Qt::NoFocus : policy == 1 ? Qt::TabFocus : Qt::StrongFocus);
    CKivControl::SetUseFocus(policy);
}

void CKivQTControl::SetObjectName(const char16_t* name)
{
    // Cut first, then replaced one for one, so the length stays within 79: "Main.List" becomes
    // "Main_List".
    QString text = ToQString(name).left(79);
    text.replace(u'.', u'_');
    m_strName = text;
    if (QWidget* w = m_widget)
        w->setObjectName(text);
    if (m_hWnd)
        ::SetWindowText(m_hWnd, reinterpret_cast<LPCWSTR>(text.utf16()));
}

void CKivQTControl::ApplyDefaultColors()
{
    // The base's setters are named because each override would rebuild the list and redraw; here
    // both happen once, at the end.
    CKivControl::SetAmbientBackColor(0x523E38);
    CKivControl::SetAmbientForeColor(0xFFFFFF);
    SetDefaultColorList();
    // Until this is set, Redraw leaves the palette alone, since the list is not filled yet.
    m_bColorsReady = TRUE;
    Redraw();
}

void CKivQTControl::SetDefaultColorList()
{
    const COLORREF fore = GetColor(-2);
    const COLORREF back = GetColor(-1);
    // The order is fixed by the readers: SetGroup takes entries 1 to 13, SetDisabledColorGroup
    // takes 3, 11, 12 and 14 to 16. The foreground goes into 1, 9 and 13, the background into 2.
    SetColors({0x523E38, fore, back, 0xFFFFFF, 0xCCB1A1, 0x000000, 0x362925, 0xB7C7C4, 0x362925, fore, 0x362925,
               0x7D6356, 0xFFFFFF, fore, 0x523E38, 0x8F807A, 0x8F807A});
}

void CKivQTControl::SetAmbientBackColor(COLORREF colour)
{
    CKivControl::SetAmbientBackColor(colour);
    // The list holds copies of the foreground and background, so it is rebuilt after a change, or
    // the palette would keep the old ones.
    SetDefaultColorList();
    Redraw();
}

void CKivQTControl::SetAmbientForeColor(COLORREF colour)
{
    CKivControl::SetAmbientForeColor(colour);
    SetDefaultColorList();
    Redraw();
}

void CKivQTControl::SetForeColor(COLORREF colour)
{
    CKivControl::SetForeColor(colour);
    SetDefaultColorList();
    Redraw();
}

void CKivQTControl::SetBackColor(COLORREF colour)
{
    CKivControl::SetBackColor(colour);
    SetDefaultColorList();
    Redraw();
}

QColor CKivQTControl::GetQColor(int index) const
{
    return ToQColor(GetColor(index));
}

namespace {

void SetGroup(QPalette& palette, QPalette::ColorGroup group, const std::vector<QColor>& c)
{
    // A short list leaves the group as it was rather than setting half of it. Entry 0 sets no role
    // here.
    if (c.size() < 14)
        return;
    palette.setColor(group, QPalette::WindowText, c[1]);
    palette.setColor(group, QPalette::Base, c[2]);
    palette.setColor(group, QPalette::Text, c[3]);
    palette.setColor(group, QPalette::Button, c[4]);
    palette.setColor(group, QPalette::ButtonText, c[5]);
    palette.setColor(group, QPalette::Light, c[6]);
    palette.setColor(group, QPalette::Midlight, c[7]);
    palette.setColor(group, QPalette::Dark, c[8]);
    palette.setColor(group, QPalette::Mid, c[9]);
    palette.setColor(group, QPalette::Shadow, c[10]);
    palette.setColor(group, QPalette::Highlight, c[11]);
    palette.setColor(group, QPalette::HighlightedText, c[12]);
    palette.setColor(group, QPalette::BrightText, c[13]);
}

} // namespace

void CKivQTControl::SetActiveColorGroup(const std::vector<QColor>& colours)
{
    SetGroup(m_palette, QPalette::Active, colours);
}

void CKivQTControl::SetInactiveColorGroup(const std::vector<QColor>& colours)
{
    SetGroup(m_palette, QPalette::Inactive, colours);
}

void CKivQTControl::SetDisabledColorGroup(const std::vector<QColor>& c)
{
    if (c.size() < 17)
        return;
    // An enabled but inactive (read-only) control shows these colours too: Qt paints an enabled
    // widget with its active and inactive groups only.
    std::vector<QPalette::ColorGroup> groups{QPalette::Disabled};
    if (IsEnabled())
        groups = {QPalette::Disabled, QPalette::Active, QPalette::Inactive};
    for (QPalette::ColorGroup g : groups) {
        m_palette.setColor(g, QPalette::Light, c[3]);
        m_palette.setColor(g, QPalette::Dark, c[3]);
        m_palette.setColor(g, QPalette::Highlight, c[11]);
        m_palette.setColor(g, QPalette::HighlightedText, c[12]);
        // One colour for all these roles makes the surface flat; the edges, Light and Dark, come
        // from entry 3 above.
        for (QPalette::ColorRole role :
             {QPalette::Base, QPalette::Window, QPalette::Midlight, QPalette::Mid, QPalette::Shadow, QPalette::Button})
            m_palette.setColor(g, role, c[14]);
        m_palette.setColor(g, QPalette::WindowText, c[15]);
        m_palette.setColor(g, QPalette::Text, c[15]);
        m_palette.setColor(g, QPalette::ButtonText, c[16]);
    }
}

void CKivQTControl::BuildPalette()
{
    std::vector<QColor> colours;
    // A disabled control gets a fixed entry 3, which SetDisabledColorGroup uses for the edges. An
    // enabled but inactive one keeps its own.
    for (int i = 0; i < 14; ++i)
        colours.push_back(i == 3 && !IsEnabled() ? ToQColor(0x362925) : GetQColor(i));
    if (IsEnabled() && !IsInactive()) {
        SetActiveColorGroup(colours);
        SetInactiveColorGroup(colours);
    } else {
        // Named arrays: the lists of a conditional would die before the loop reads them.
        static constexpr int kFromPalette[] = {0, 1, 5};
        static constexpr int kOwn[] = {14, 15, 16};
        // These land at indices 14, 15 and 16. With the palette flag, entry 0 becomes the
        // background, 1 the text and 5 the button text.
        for (int i : GetUsePalette() ? kFromPalette : kOwn)
            colours.push_back(GetQColor(i));
        SetDisabledColorGroup(colours);
    }
    if (QWidget* w = m_widget)
        w->setPalette(m_palette);
}

void CKivQTControl::Redraw()
{
    if (m_bColorsReady) {
        // A Redraw called again while the palette is being built returns at once, font and update
        // included; the outermost call finishes the work. The scope ends with this block, so
        // ApplyFont runs outside it.
        CKivRedrawScope scope(RedrawDepth());
        if (!scope.Outermost())
            return;
        BuildPalette();
    }
    ApplyFont();
    if (QWidget* w = m_widget)
        w->update();
}

void CKivQTControl::ApplyFont()
{
    QWidget* w = m_widget;
    if (!w)
        return;
    // A default QFont sets no attributes of its own, so nothing of the earlier font remains when
    // the new one is applied.
    w->setFont(QFont());
    const LOGFONTW& font = GetUseAmbientFont() ? Ambient().GetLogFont() : GetLogFont();
    w->setFont(LogFontToQFont(font));
}

QColor CKivQTControl::GetDerivedColor(unsigned kind) const
{
    return ToQColor(GetDerivedColorRef(kind));
}

COLORREF CKivQTControl::GetDerivedColorRef(unsigned kind) const
{
    // Computed from the current background on each call, so the result follows SetBackColor
    // without being stored.
    const COLORREF back = GetColor(-1);
    return ColorFromPalette(kind, GetRValue(back), GetGValue(back), GetBValue(back));
}

void CKivQTControl::PaintWidget()
{
    // repaint() paints before it returns, unlike the update() in Redraw, which only queues a
    // paint.
    if (QWidget* w = m_widget)
        w->repaint();
}

UINT CKivQTControl::GetDlgCode()
{
    // The dialog then leaves arrows and characters to the control; Tab is not claimed and still
    // moves between controls.
    return DLGC_WANTARROWS | DLGC_WANTCHARS;
}

bool CKivQTControl::ShowWindow(int command)
{
    // Other show commands are refused and change nothing.
    if (command != SW_SHOW && command != SW_HIDE)
        return false;
    if (m_hWnd)
        ::ShowWindow(m_hWnd, command);
    else if (QWidget* w = m_widget)
        w->setVisible(command == SW_SHOW);
    return true;
}

void CKivQTControl::NotifyParent(int code)
{
    CWnd* parent = GetParentWnd();
    if (!parent || !m_hWnd)
        return;
    // The header lives on the stack and travels as a pointer, so it has to be sent, not posted.
    NMHDR header{};
    header.hwndFrom = m_hWnd;
    header.idFrom = static_cast<UINT_PTR>(::GetWindowLongPtr(m_hWnd, GWL_ID));
    header.code = static_cast<UINT>(code);
    ::SendMessage(parent->m_hWnd, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

LRESULT CKivQTControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // The toolkit's filter sees each message first; what it handles reaches neither the dialog
    // code below nor CWnd.
    if (CKivControl::FilterMessage(message, wParam, lParam, &result))
        return result;
    if (message == WM_GETDLGCODE)
        return static_cast<LRESULT>(GetDlgCode());
    return CWnd::WindowProc(message, wParam, lParam);
}

void CKivQTControl::OnSetFocus(CWnd* oldWnd)
{
    CWnd::OnSetFocus(oldWnd);
    // A focus change from the window to itself is not reported; a null old window counts as
    // another one.
    if (!oldWnd || oldWnd->m_hWnd != m_hWnd)
        NotifyParent(NM_SETFOCUS);
}

void CKivQTControl::OnKillFocus(CWnd* newWnd)
{
    if (!newWnd || newWnd->m_hWnd != m_hWnd)
        NotifyParent(NM_KILLFOCUS);
    // Qt's focus leaves with the window layer's, also when no window takes it.
    if (QWidget* focus = QApplication::focusWidget(); Inside(m_widget, focus))
        focus->clearFocus();
    CWnd::OnKillFocus(newWnd);
}

void CKivQTControl::OnDestroy()
{
    // Has to happen before the window's own widget goes, which would delete this one as its child.
    // m_widget is kept, so a window made later can host it again.
    UnhostWidget();
    if (m_widget)
        m_widget->setFont(QFont());
    CWnd::OnDestroy();
}

void CKivQTControl::OnWidgetPressed()
{
    // Qt takes the press itself, so the window is told by hand. Whatever the button, it is
    // reported as a left press in the client area, with the root window as the one being
    // activated.
    if (m_hWnd)
        ::SendMessage(m_hWnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(::GetAncestor(m_hWnd, GA_ROOT)),
                      MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
}

void CKivQTControl::FocusChanged(QWidget* old, QWidget* now)
{
    QWidget* w = m_widget;
    const bool wasIn = Inside(w, old);
    const bool isIn = Inside(w, now);
    // Moves inside the widget match neither branch. When the focus arrives, SetFocus is called
    // only if the window lacks it, which keeps the two focus systems from calling each other in
    // circles.
    if (wasIn && !isIn) {
        if (m_hWnd)
            ::SendMessage(m_hWnd, old == w ? WM_KIVQT_FOCUSLEAVE : WM_KIVQT_FOCUSLEAVECHILD, 0, 0);
    } else if (isIn && !wasIn && m_hWnd && ::GetFocus() != m_hWnd) {
        ::SetFocus(m_hWnd);
    }
}
