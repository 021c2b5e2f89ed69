// The tree window of the control: draws the visible items with the control's colours and font,
// its own vertical scroll bar in the colours of the control, and takes the user's input (clicks
// with Ctrl and Shift selection, double click, expansion, wheel, keys, label editing). It is a
// child of the site window the host gives the control and follows the site's size.
#pragma once

#include <QElapsedTimer>
#include <QString>

#include "branwel/dragblock.h"
#include "branwel/scrollbar.h"
#include "branwel/tree.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/gdi.h"
#include "ui/toolkit/tooltip.h"

#include <functional>
#include <memory>
#include <optional>

class QDrag;

namespace branwel {

class CBranwelCtrl;

class CTreeWnd : public CWnd {
public:
    static constexpr int kRowHeight = 20;
    static constexpr int kIndent = 19;
    static constexpr int kHorizontalLine = 8; // pixels a line of the horizontal bar scrolls
    static constexpr UINT_PTR kRepeatFirst = 65501, kRepeatNext = 65502;

    static constexpr UINT_PTR kJoystickX = 0x4A01, kJoystickY = 0x4A02;

    // The repeat period of a joystick axis: (16 - |v|) × 20 ms, |v| taken as 1 to 15, so that
    // no axis value from outside gives a period of 0 or below.
    static int JoystickPeriod(int value);

    explicit CTreeWnd(CBranwelCtrl& control);
    ~CTreeWnd() override;

    bool CreateIn(HWND site);
    void Refresh();
    void SetRedraw(bool on);
    const CFCScrollBar& VerticalBar() const { return vbar_; }
    const CFCScrollBar& HorizontalBar() const { return hbar_; }
    void SetVerticalPos(int pos);
    void EnsureVisible(Item item);
    bool EditLabel(Item item);
    bool Editing() const { return editing_ != 0; }
    // The item tooltip (null before the mouse first moved over the window).
    CTooltip* Tooltip() const { return tooltip_.get(); }
    // Ends a label edit: the new text, or cancelled.
    void EndLabelEdit(bool cancel);

    // The in-process automation interface (tests): the operations of the window's automation
    // message. Dumps also go to the clipboard; -1 answers an index beyond the visible items.
    LRESULT Automation(WPARAM op, LPARAM arg, QString* dump = nullptr);

    // Layout, in client coordinates.
    int VisibleCount() const;
    RECT RowRect(Item item) const; // the whole row; empty when not shown
    RECT LabelRect(Item item) const;
    RECT BarRect(int bar = 1) const; // the vertical bar (1) or the horizontal bar (0); empty when hidden

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnSize(UINT type, int cx, int cy) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnRButtonDown(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnTimer(UINT_PTR id) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnChar(UINT ch, UINT repeat, UINT flags) override;
    void OnSetFocus(CWnd* old) override;
    void OnKillFocus(CWnd* next) override;
    void OnMouseLeave() override;
    UINT OnGetDlgCode() override { return DLGC_WANTALLKEYS | DLGC_WANTCHARS; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    enum class Hit { None, Button, Label, Indent };
    Hit HitTest(CPoint p, Item* item) const;
    void Click(Item item, bool ctrl, bool shift);
    void ToggleExpand(Item item);
    void UpdateBar();
    // A scroll code for the vertical bar (1, rows) or the horizontal bar (0, pixels).
    void Scroll(int code, int pos, int bar);
    void PaintBar(CDC& dc, int bar);
    // The room an item's image takes before its label (none without the image list).
    static int ImageRoom();
    void PaintImages(CDC& dc, const Tree::Entry& e, int left, int top);
    void Hatch(CDC& dc, const RECT& r, COLORREF fg, COLORREF bg);
    void ArrowButton(CDC& dc, const RECT& r, int direction, bool pressed, bool inactive);
    void Wheel(int delta);
    HFONT Font(bool bold, bool underlined = false);
    static LRESULT SiteProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    CBranwelCtrl& control_;
    HWND site_ = nullptr;
    WNDPROC siteProc_ = nullptr;
    bool redraw_ = true;
    CFCScrollBar vbar_, hbar_;
    int trackedBar_ = 1;
    Item anchor_ = 0;
    // Label editing.
    Item editing_ = 0;
    QString savedLabel_;
    QString editText_;
    bool editSelectAll_ = false;
    // Tracking of the bar.
    BarPart tracked_ = kNowhere;
    bool dragging_ = false;
    bool trackedPressed_ = false;
    int dragOffset_ = 0, dragStart_ = 0, dragLast_ = 0;
    RECT dragBar_{};
    int dragThumbOffset_ = 0;
    CFont normal_, bold_, underlined_, boldUnderlined_;
    QElapsedTimer clock_;
    std::unique_ptr<CTooltip> tooltip_;
    // Drags: the item pressed and where, and the filter taking drops on the window's widget.
    Item pressItem_ = 0;
    CPoint pressPoint_;
    std::unique_ptr<QObject> dropFilter_;
    void StartDrag(Item item);
    void Feedback(Item target, int position);
    void AutoScrollTick();
    void AutoExpandTick();
    std::optional<CDragDataObjectImpl> dragData_;
    QByteArray dragBytes_;
    Item lastTarget_ = 0, hilite_ = 0, mark_ = 0;
    int lastPosition_ = -1;
    bool markAfter_ = false, scrollTimer_ = false, expandTimer_ = false;
    CPoint dragPoint_;

public:
    // Drops onto the window (Qt's drag events arrive here): the block a drag over the window
    // carries, checked on entering; the effect a point gives (DropEffect bits, 0: refused), with
    // the drop highlight or the insert mark and the auto-scroll and auto-expand timers; the
    // drop itself (false when nothing was dropped).
    enum DropEffect : unsigned { kEffectNone = 0, kEffectMove = 2, kEffectLink = 4, kEffectScroll = 0x80000000u };
    static constexpr UINT_PTR kAutoScroll = 101, kAutoExpand = 102;
    static constexpr int kScrollZone = 27;
    bool DragEnter(const QByteArray& bytes, CPoint point);
    unsigned DragOver(CPoint point);
    void DragLeave();
    bool DropAt(CPoint point);
    bool Dragging() const { return dragData_.has_value(); }
    // The item drop-highlighted, and the item the insert mark is at (after it or before it).
    Item DropHighlight() const { return hilite_; }
    Item InsertMark(bool* after) const { return *after = markAfter_, mark_; }
    // What runs a drag the user starts (QDrag::exec unless replaced; tests replace it).
    using DragRunner = std::function<void(QDrag&)>;
    static void SetDragRunner(DragRunner runner);
    // The item and position a drop at the point in client coordinates goes to.
    Item DropTarget(CPoint point, int* position) const;
    void DecideTooltip(CPoint point);
    // Joystick axes: value, period and the time of the last key sent; the repeat runs on this
    // window's own timers, so stopping it never waits for another thread.
    struct Axis {
        int value = 0;
        int period = 0;
        qint64 last = 0;
        bool timer = false;
    };
    Axis axes_[2];
    void Joystick(LPARAM lParam);
    void JoystickTick(int axis);
};

} // namespace branwel
