// The Qt-backed kind of window (internal to this library): a vt::WindowBase whose screen
// presence is a QWidget. Qt's input, paint, size, move, focus, show, activation and close
// events become the matching window messages with the Win32 parameter layouts: input and
// paint as if retrieved from the queue (WH_GETMESSAGE hooks, the thread's message filter, then
// dispatch), the others sent (WH_CALLWNDPROC and WH_CALLWNDPROCRET hooks around the procedure).
#pragma once

#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <memory>

#include "platform/ui/winuser.h"
#include "platform/win32/window.h"

namespace vt::ui {

class WindowWidget;

class QtWindow final : public vt::WindowBase {
public:
    explicit QtWindow(const CREATESTRUCT& cs);
    ~QtWindow() override;

    QWidget* widget() const;
    bool isChild() const { return (style() & WS_CHILD) != 0; }

    LRESULT defaultProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool writeLong(int index, LONG_PTR value, LONG_PTR* previous) override;
    void attached() override;
    void created() override;
    void destroyed() override;

    // Text (the widget's object name and, for a top-level window, its title follow it).
    const QString& text() const { return text_; }
    void setText(const QString& text);

    // Geometry: the window rectangle in the parent's client coordinates (child) or on the
    // screen (top-level); the client area has the same size (no non-client area of ours).
    QRect windowRect() const; // in the screen's coordinates
    QPoint clientOrigin() const; // screen position of client (0, 0)
    QSize clientSize() const;
    // Moves and sizes without telling; sends WM_MOVE/WM_SIZE afterwards when they changed.
    void setGeometry(const QRect& inParentOrScreen, bool move, bool size);
    void reportGeometry();
    // A change between minimised, maximised and normal that Qt made (or the window manager
    // through it): told as the system tells its windows, WM_SIZE of the new kind.
    void reportState(Qt::WindowStates old);

    // Showing; sends WM_SHOWWINDOW first when notify is set.
    void show(bool visible, bool activate, bool notify);
    // Follows a new parent window (null: none).
    void reparent(HWND parent);

    // Painting.
    QImage& backing();
    QRegion& updateRegion() { return update_; }
    bool& erasePending() { return erase_; }
    void invalidate(const QRegion& region, bool erase);
    void validate(const QRegion& region);
    // Shows what was drawn into the buffer outside WM_PAINT, without asking for painting.
    void showDrawn(const QRegion& region);
    // Inside WM_PAINT: what BeginPaint may paint.
    bool inPaint() const { return inPaint_; }
    QRegion paintRegion() const { return paintRegion_; }
    void setPainted() { painted_ = true; }
    // Runs WM_PAINT for the update region (queued: as retrieved; else sent).
    void runPaint(bool queued);

    // Called from the widget.
    void paintEvent(const QRegion& region);
    // UpdateWindow: WM_PAINT sent at once for the update region; Qt shows the result later.
    void paintNow();
    void applyShape(const QRegion* shape);

    bool trackLeave = false;
    // TrackMouseEvent with TME_NONCLIENT: WM_NCMOUSELEAVE once the cursor leaves the window's
    // own frame (for the client area or elsewhere).
    bool trackNcLeave = false;
    // Whether the cursor at the screen point lies on this window's non-client area.
    bool overNonClient(POINT screen) const;
    // Posts the frame's leave when it is awaited and the cursor is no longer on the frame.
    void ncLeaveUnlessOver(POINT screen);
    // The non-client area (nonclient.h): margins around the client area inside the widget, and
    // the picture shown in them.
    QMargins nonClient; // the frame's margins plus the menu bar's band
    QMargins frameMargins;
    QImage nonClientImage;
    // The menu bar (menu.h): a band of the non-client area below the frame's top margin, shown
    // over the frame's picture.
    int menuBarHeight = 0;
    QImage menuBarImage;
    QRect menuBarRect() const
    {
        return QRect(frameMargins.left(), frameMargins.top(),
                     std::max(0, windowRect().width() - frameMargins.left() - frameMargins.right()), menuBarHeight);
    }
    QPoint clientOffset() const { return QPoint(nonClient.left(), nonClient.top()); }

private:
    // Keeps what was drawn where it still fits; new pixels are black.
    void resizeBacking(QSize size);
    // WM_SIZE of the widget's kind with the client size, and the frame painted again.
    void sendSize();

    QPointer<WindowWidget> widget_;
    QString text_;
    QImage backing_;
    QRegion update_; // the Win32 update region
    QRegion requested_; // what we asked Qt to repaint and it has not yet
    bool erase_ = false;
    bool inPaint_ = false;
    bool painted_ = false;
    QRegion paintRegion_;
    QRect reportedGeometry_;
    bool reported_ = false;
    bool visibleAtCreation_ = false;
};

// The widget of a QtWindow; carries the handle, never a pointer to the window object.
class WindowWidget final : public QWidget {
public:
    WindowWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags);
    HWND hwnd() const { return hwnd_; }
    void setHwnd(HWND hwnd) { hwnd_ = hwnd; }
    // While Qt delivers an event to this widget: destruction waits until it returns.
    int eventDepth = 0;
    bool deleteWhenIdle = false;

protected:
    bool event(QEvent* e) override;

private:
    void mouse(QEvent* e);
    void key(QEvent* e);
    HWND hwnd_;
};

inline QWidget* QtWindow::widget() const
{
    return widget_.data();
}

// Registers the window classes the system provides ("#32770" dialogs, "tooltips_class32") and
// makes Qt-backed windows the default kind; once per process, from the first window call.
void EnsureWindowLayer();

} // namespace vt::ui
