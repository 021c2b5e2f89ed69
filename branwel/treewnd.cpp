/*
 * Draws the tree as rows of equal height with two scroll bars of its own, and turns mouse, key,
 * wheel, joystick, timer and drag input into calls on the control and its tree. Painting and hit
 * testing both start from the tree's visible list and the bar positions, so UpdateBar has to run
 * after a change to rows, labels or size. A press is either tracked on a bar (tracked_) or
 * remembered on an item (pressItem_), and the mouse move, timer and release handlers carry on from
 * that state. Drops arrive through DropFilter as DragEnter, DragOver, then DropAt or DragLeave.
 */
#include "branwel/treewnd.h"

#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QWidget>

#include <map>

#include "branwel/control.h"
#include "platform/com/atlbase.h"
#include "platform/ui/picture.h"

namespace branwel {

namespace {
// COLORREF holds blue, green and red from high byte to low, so 0x6C5349 is red 0x49, green 0x53,
// blue 0x6C.
constexpr COLORREF kBaseDark = 0x6C5349;
constexpr COLORREF kBaseDarker = 0x523E38;
constexpr COLORREF kFrame = 0x362925;
constexpr COLORREF kPressedFg = 0x93ACB6;
constexpr COLORREF kPressedBg = 0xADC1C7;

// SiteProc is a plain callback without an object, so this map leads from the host window to its
// tree window. CreateIn adds the entry and the destructor removes it.
std::map<HWND, CTreeWnd*>& Sites()
{
    static std::map<HWND, CTreeWnd*> sites;
    return sites;
}

// Right and bottom edges are outside. An empty rectangle contains no point, so the empty BarRect
// of a hidden bar is not hit.
bool Contains(const RECT& r, CPoint p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
} // namespace

namespace {
// Takes Qt's drag events on the window's widget and hands them to the window's drop target.
class DropFilter : public QObject {
public:
    // Holds a plain reference, so the filter must not outlive the window; the window owns it and
    // takes it off the widget in its destructor.
    explicit DropFilter(CTreeWnd& wnd) : wnd_(wnd) {}

    // Returning true keeps the event from the widget. Drag events end here, and everything else
    // passes on with false.
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            break;
        case QEvent::DragLeave:
            wnd_.DragLeave();
            return true;
        default:
            return false;
        }
        // The enter and move events derive from QDropEvent, so one cast serves the three types
        // left here.
        auto* e = static_cast<QDropEvent*>(event);
        const QPoint p = e->position().toPoint();
        const CPoint point(p.x(), p.y());
        if (event->type() == QEvent::DragEnter) {
            const QString format = QString::fromLatin1(kDragMimeType);
            // The format is tested first, so DragEnter gets bytes only when the drag carries the
            // control's own MIME type.
            if (!e->mimeData()->hasFormat(format) || !wnd_.DragEnter(e->mimeData()->data(format), point)) {
                e->ignore();
                return true;
            }
            // Entering is always taken, so that the moves over the items follow.
            e->accept();
        }
        if (event->type() == QEvent::Drop) {
            if (wnd_.DropAt(point)) {
                e->setDropAction(Qt::MoveAction);
                e->accept();
            } else {
                e->ignore();
            }
            return true;
        }
        // Runs for entering as well as for moves. The scroll bit alone does not count as
        // acceptance, and a link wins over a move.
        const unsigned effect = wnd_.DragOver(point);
        if (effect & (CTreeWnd::kEffectMove | CTreeWnd::kEffectLink)) {
            e->setDropAction(effect & CTreeWnd::kEffectLink ? Qt::LinkAction : Qt::MoveAction);
            e->accept();
        } else if (event->type() == QEvent::DragMove) {
            e->ignore();
        }
        return true;
    }

private:
    CTreeWnd& wnd_;
};

// One runner for the process, empty until SetDragRunner is called. While it is empty, StartDrag
// runs the drag itself.
CTreeWnd::DragRunner& Runner()
{
    static CTreeWnd::DragRunner runner;
    return runner;
}

// The drag cursors of a dragged kind (first: its copy cursor; link and move follow): an arrow
// with the action's mark and the kind's letter.
QPixmap DragCursorImage(int first, Qt::DropAction action)
{
    // Keyed by the number of the kind's copy cursor. 203 has a null letter, so its cursor shows
    // the arrow and mark alone, as an unlisted number would.
    static const std::map<int, QChar> letters{{203, u'\0'}, {206, u'P'}, {209, u'C'}, {212, u'R'}, {218, u'V'},
                                              {221, u'F'},  {224, u'T'}, {236, u'S'}, {239, u'G'}};
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const QPolygon arrow({{0, 0}, {0, 16}, {4, 12}, {7, 18}, {9, 17}, {6, 11}, {11, 11}});
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawPolygon(arrow);
    p.setBrush(Qt::NoBrush);
    const QRect badge(14, 18, 13, 13);
    // A move has no badge. The badge spans x 14 to 26 and y 18 to 30 with its centre at (20, 24),
    // so the copy plus runs from y 21 to 27 and from x 17 to 23.
    if (action != Qt::MoveAction) {
        p.fillRect(badge, Qt::white);
        p.drawRect(badge);
        if (action == Qt::CopyAction) {
            p.drawLine(badge.center().x(), badge.top() + 3, badge.center().x(), badge.bottom() - 3);
            p.drawLine(badge.left() + 3, badge.center().y(), badge.right() - 3, badge.center().y());
        } else {
            // The link mark is a diagonal from bottom left to top right, with two short strokes
            // forming the head at its upper end.
            p.drawLine(badge.left() + 3, badge.bottom() - 3, badge.right() - 3, badge.top() + 3);
            p.drawLine(badge.right() - 3, badge.top() + 3, badge.right() - 6, badge.top() + 3);
            p.drawLine(badge.right() - 3, badge.top() + 3, badge.right() - 3, badge.top() + 6);
        }
    }
    const auto it = letters.find(first);
    if (it != letters.end() && !it->second.isNull()) {
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(10);
        font.setBold(true);
        p.setFont(font);
        // The letter sits to the right of the arrow and ends above the badge, which starts at y
        // 18.
        p.drawText(QRect(12, 0, 20, 14), Qt::AlignCenter, QString(it->second));
    }
    return pixmap;
}
} // namespace

// Applies to the drags of every tree window in the process; an empty runner brings back the normal
// drag loop.
void CTreeWnd::SetDragRunner(DragRunner runner)
{
    Runner() = std::move(runner);
}

CTreeWnd::CTreeWnd(CBranwelCtrl& control) : control_(control)
{
    LOGFONTW lf{};
    // A negative height asks for a character height of 14 pixels, without the internal leading
    // that a positive cell height includes.
    lf.lfHeight = -14;
    lf.lfWeight = 500;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    lf.lfPitchAndFamily = 0x20;
    const char16_t face[] = u"Arial";
    // The array's end lies past its terminating null, so the null is copied too.
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    // One LOGFONTW is changed step by step between the four fonts, so the order matters: normal,
    // underlined, bold underlined, then bold with the underline taken off again.
    normal_.CreateFontIndirect(&lf);
    // Started here because Joystick and JoystickTick read the elapsed time.
    clock_.start();
    lf.lfUnderline = 1;
    underlined_.CreateFontIndirect(&lf);
    lf.lfWeight = FW_BOLD;
    boldUnderlined_.CreateFontIndirect(&lf);
    lf.lfUnderline = 0;
    bold_.CreateFontIndirect(&lf);
}

// The filter comes off while the widget still exists. The host window gets its old procedure back
// before its map entry goes, so its messages do not pass through SiteProc without an object. The
// tree window itself is destroyed last.
CTreeWnd::~CTreeWnd()
{
    tooltip_.reset();
    if (QWidget* widget = m_hWnd ? vt::ui::WidgetOf(m_hWnd) : nullptr)
        widget->removeEventFilter(dropFilter_.get());
    if (site_) {
        SetWindowLongPtr(site_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(siteProc_));
        Sites().erase(site_);
    }
    if (m_hWnd)
        DestroyWindow();
}

// Creates the tree window over the whole client area of site and then subclasses site, so that the
// tree follows its size. When creation fails, site is left untouched.
bool CTreeWnd::CreateIn(HWND site)
{
    RECT rc{};
    ::GetClientRect(site, &rc);
    if (!CreateEx(0, nullptr, u"System Tree Control", WS_CHILD | WS_VISIBLE, 0, 0, rc.right, rc.bottom, site,
                  reinterpret_cast<HMENU>(1)))
        return false;
    site_ = site;
    // The entry must be in the map before the procedure is swapped, so that a message arriving at
    // once finds its object.
    Sites()[site] = this;
    siteProc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtr(site, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SiteProc)));
    UpdateBar();
    // Drops need both steps: the widget has to accept them, and the filter has to turn Qt's events
    // into calls on this window.
    if (QWidget* widget = vt::ui::WidgetOf(m_hWnd)) {
        dropFilter_ = std::make_unique<DropFilter>(*this);
        widget->setAcceptDrops(true);
        widget->installEventFilter(dropFilter_.get());
    }
    return true;
}

LRESULT CTreeWnd::SiteProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto it = Sites().find(hwnd);
    if (it == Sites().end())
        return ::DefWindowProc(hwnd, message, wParam, lParam);
    CTreeWnd* self = it->second;
    // WM_SIZE carries the new client width in the low word and the height in the high word. The
    // message still goes on to the host's own procedure afterwards.
    if (message == WM_SIZE && self->m_hWnd)
        ::MoveWindow(self->m_hWnd, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
    // siteProc_ can still be null while CreateIn is inside the call that swaps the procedure.
    return self->siteProc_ ? CallWindowProc(self->siteProc_, hwnd, message, wParam, lParam)
                           : ::DefWindowProc(hwnd, message, wParam, lParam);
}

void CTreeWnd::Refresh()
{
    // With redrawing off, changes cost nothing here; SetRedraw(true) catches up with one Refresh.
    if (!m_hWnd || !redraw_)
        return;
    UpdateBar();
    Invalidate(FALSE);
}

void CTreeWnd::SetRedraw(bool on)
{
    redraw_ = on;
    if (on)
        Refresh();
}

void CTreeWnd::OnSize(UINT, int, int)
{
    Refresh();
}

// Counts whole rows above the horizontal bar and leaves out a row that is cut off at the bottom.
// Before the window exists the result is 0.
int CTreeWnd::VisibleCount() const
{
    RECT rc{};
    if (m_hWnd)
        ::GetClientRect(m_hWnd, &rc);
    if (hbar_.shown)
        rc.bottom -= hbar_.thickness;
    return std::max(0, static_cast<int>(rc.bottom) / kRowHeight);
}

void CTreeWnd::UpdateBar()
{
    RECT client{};
    if (m_hWnd)
        ::GetClientRect(m_hWnd, &client);
    const auto visible = control_.tree.Visible();
    // Each bar takes room from the other's page, so a second pass settles them.
    for (int pass = 0; pass < 2; ++pass) {
        BarInfo in;
        // nMax is the last row index and not the count: 50 visible rows give 49. An empty tree
        // gives 0.
        in.nMax = std::max(0, static_cast<int>(visible.size()) - 1);
        in.nPage = static_cast<UINT>(VisibleCount());
        in.nPos = vbar_.info.nPos;
        vbar_.shown = vbar_.Apply(in, kSifRange | kSifPage | kSifPos);
        // A hidden bar must not leave an offset behind, or the rows would stay shifted with no way
        // to scroll them back.
        if (!vbar_.shown)
            vbar_.info.nPos = 0;
        int width = 0;
        for (Item item : visible)
            width = std::max(width, static_cast<int>(LabelRect(item).right) + hbar_.info.nPos);
        BarInfo h;
        h.nMax = std::max(0, width - 1);
        // The page is the width left beside the vertical bar, whose state was settled just above
        // in the same pass.
        h.nPage = static_cast<UINT>(std::max(0, static_cast<int>(client.right) - (vbar_.shown ? vbar_.thickness : 0)));
        h.nPos = hbar_.info.nPos;
        hbar_.shown = hbar_.Apply(h, kSifRange | kSifPage | kSifPos);
        if (!hbar_.shown)
            hbar_.info.nPos = 0;
    }
}

// A nonzero bar means the vertical one, 0 the horizontal one. The result is in client coordinates,
// and empty for a hidden bar. With both shown, each stops short of the corner square, which
// OnPaint fills.
RECT CTreeWnd::BarRect(int bar) const
{
    RECT rc{};
    if (!m_hWnd || !(bar ? vbar_ : hbar_).shown)
        return rc;
    ::GetClientRect(m_hWnd, &rc);
    if (bar) {
        rc.left = rc.right - vbar_.thickness;
        if (hbar_.shown)
            rc.bottom -= hbar_.thickness;
    } else {
        rc.top = rc.bottom - hbar_.thickness;
        if (vbar_.shown)
            rc.right -= vbar_.thickness;
    }
    return rc;
}

// Empty for an item that is 0, unknown or below a collapsed parent; callers test this by comparing
// top and bottom. A row that is merely scrolled away still gets a rectangle, which then lies
// outside the client area.
RECT CTreeWnd::RowRect(Item item) const
{
    const auto visible = control_.tree.Visible();
    auto it = std::find(visible.begin(), visible.end(), item);
    if (it == visible.end())
        return RECT{};
    // Row 0 is the first one shown: the item at index 7 with the bar at 5 is row 2, from 2 to 3
    // times kRowHeight.
    const int row = static_cast<int>(it - visible.begin()) - vbar_.info.nPos;
    RECT rc{};
    ::GetClientRect(m_hWnd, &rc);
    if (vbar_.shown)
        rc.right -= vbar_.thickness;
    return RECT{0, row * kRowHeight, rc.right, (row + 1) * kRowHeight};
}

// The text is measured in the font weight OnPaint uses, so the highlight, the edit box and the
// content width fit the drawn text. Underlining is left out of the measuring.
RECT CTreeWnd::LabelRect(Item item) const
{
    RECT row = RowRect(item);
    if (row.bottom == row.top)
        return row;
    const Tree::Entry* e = control_.tree.Get(item);
    CClientDC dc(const_cast<CTreeWnd*>(this));
    const bool bold = (e->state & kStateBold) || (e->record && e->record->bold);
    dc.SelectObject(CFont::FromHandle(bold ? static_cast<HFONT>(bold_) : static_cast<HFONT>(normal_)));
    SIZE size{};
    // While a label is edited its entry text is empty, so the typed text is measured instead.
    const QString text = item == editing_ ? editText_ : e->text;
    GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(text.utf16()), static_cast<int>(text.size()), &size);
    // One indent step per level, one more for the button column, then the image and a gap of 2.
    // The horizontal position moves it all left.
    const int left = (control_.tree.Depth(item) + 1) * kIndent + ImageRoom() + 2 - hbar_.info.nPos;
    // Four pixels wider than the text, two on either side, as OnPaint starts the text 2 pixels in.
    return RECT{left, row.top + 1, left + size.cx + 4, row.bottom - 1};
}

CTreeWnd::Hit CTreeWnd::HitTest(CPoint p, Item* item) const
{
    *item = 0;
    const auto visible = control_.tree.Visible();
    // Division rounds toward zero, so a point slightly above the window would land in the first
    // row; the test for a negative y catches it.
    const int row = p.y / kRowHeight + vbar_.info.nPos;
    if (p.y < 0 || row < 0 || row >= static_cast<int>(visible.size()))
        return Hit::None;
    if (Contains(BarRect(1), p) || Contains(BarRect(0), p) || (hbar_.shown && p.y >= BarRect(0).top))
        return Hit::None;
    *item = visible[static_cast<size_t>(row)];
    const int depth = control_.tree.Depth(*item);
    // The button column starts after depth indent steps, the same column OnPaint uses. Items
    // without children report the column as indent, so a press there does not toggle them.
    const int buttonLeft = depth * kIndent - hbar_.info.nPos;
    if (p.x >= buttonLeft && p.x < buttonLeft + kIndent)
        return control_.tree.Child(*item) ? Hit::Button : Hit::Indent;
    if (p.x < buttonLeft)
        return Hit::Indent;
    return Hit::Label; // the label or right of it
}

void CTreeWnd::EnsureVisible(Item item)
{
    // Expands the ancestors but not the item itself.
    for (Item p = control_.tree.Parent(item); p != 0; p = control_.tree.Parent(p))
        control_.tree.Get(p)->state |= kStateExpanded;
    // Expanding may have added rows, so the bar needs its new range before a position is applied.
    UpdateBar();
    const auto visible = control_.tree.Visible();
    auto it = std::find(visible.begin(), visible.end(), item);
    if (it == visible.end())
        return;
    const int row = static_cast<int>(it - visible.begin());
    const int count = std::max(1, VisibleCount());
    // Scrolls by the least amount needed. With 10 rows shown from position 0, row 12 gives
    // position 3, which puts it at the bottom of rows 3 to 12.
    if (row < vbar_.info.nPos)
        SetVerticalPos(row);
    else if (row >= vbar_.info.nPos + count)
        SetVerticalPos(row - count + 1);
    Invalidate(FALSE);
}

void CTreeWnd::SetVerticalPos(int pos)
{
    // Brings range and page up to date first. The call below then passes kSifPos alone, so that
    // the empty fields of the new BarInfo do not count.
    UpdateBar();
    BarInfo in;
    in.nPos = pos;
    vbar_.Apply(in, kSifPos);
    Invalidate(FALSE);
}

// ---- Painting ----

HFONT CTreeWnd::Font(bool bold, bool underlined)
{
    // The handles belong to the window's font members, so callers select them but must not delete
    // them.
    if (underlined)
        return bold ? static_cast<HFONT>(boldUnderlined_) : static_cast<HFONT>(underlined_);
    return bold ? static_cast<HFONT>(bold_) : static_cast<HFONT>(normal_);
}

// Paints from back to front: background, rows, insert mark, then the bars. Rows are drawn across
// the full width, and the bars drawn last cover what runs beneath them.
void CTreeWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    // The mask keeps the three colour bytes and drops the top byte of the control's value.
    dc.FillSolidRect(&client, control_.backColor & 0xFFFFFF);
    dc.SetBkMode(TRANSPARENT);
    const auto visible = control_.tree.Visible();
    // One more than the whole rows, so that the row cut off at the bottom is painted too.
    const int count = VisibleCount() + 1;
    for (int i = 0; i < count; ++i) {
        const size_t index = static_cast<size_t>(vbar_.info.nPos + i);
        if (index >= visible.size())
            break;
        const Item item = visible[index];
        const Tree::Entry* e = control_.tree.Get(item);
        const int top = i * kRowHeight;
        const int depth = control_.tree.Depth(item);
        if (control_.tree.Child(item)) {
            // The expand button: a box with a minus, and a plus while collapsed.
            const int bx = depth * kIndent + 5 - hbar_.info.nPos, by = top + 5;
            CPen pen(PS_SOLID, 1, control_.foreColor & 0xFFFFFF);
            dc.SelectObject(&pen);
            dc.SelectStockObject(NULL_BRUSH);
            dc.Rectangle(bx, by, bx + 9, by + 9);
            // LineTo leaves out its end point, so the minus covers bx + 2 to bx + 6, five pixels
            // centred in the nine-pixel box. The plus adds the same stroke vertically.
            dc.MoveTo(bx + 2, by + 4);
            dc.LineTo(bx + 7, by + 4);
            if (!(e->state & kStateExpanded)) {
                dc.MoveTo(bx + 4, by + 2);
                dc.LineTo(bx + 4, by + 7);
            }
        }
        const bool bold = (e->state & kStateBold) || (e->record && e->record->bold);
        PaintImages(dc, *e, (depth + 1) * kIndent + 1 - hbar_.info.nPos, top);
        // Three things give the selected look: the item's own selection, the drop highlight that
        // Feedback sets, and the multi-selection flag in the record.
        const bool selected =
            (e->state & (kStateSelected | kStateDropHilited)) || (e->record && e->record->multiSelected);
        RECT label = LabelRect(item);
        // The devices of the selected camera's transcoder are underlined.
        const bool underlined = e->transcoderMark && e->record && (e->record->kind & kDevice);
        dc.SelectObject(CFont::FromHandle(Font(bold, underlined)));
        // The edited row is drawn as a white box with black text and takes precedence over the
        // selected colours. There is no separate edit window.
        if (item == editing_) {
            dc.FillSolidRect(&label, 0xFFFFFF);
            dc.SetTextColor(0x000000);
        } else if (selected) {
            dc.FillSolidRect(&label, control_.backColorSel & 0xFFFFFF);
            dc.SetTextColor(control_.foreColorSel & 0xFFFFFF);
        } else {
            dc.SetTextColor(control_.foreColor & 0xFFFFFF);
        }
        const QString text = item == editing_ ? editText_ : e->text;
        RECT textRect{label.left + 2, label.top, label.right, label.bottom};
        // DT_NOPREFIX shows an ampersand in a label as it is instead of underlining the next
        // letter.
        dc.DrawText(text, &textRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
    }
    // The insert mark of a drag: two pixels at the edge of the row it goes beside.
    if (const RECT row = RowRect(mark_); row.bottom > row.top) {
        // Without a mark, mark_ is 0 and RowRect is empty, so this block is skipped. After a row
        // the line takes its last two pixels, before a row its first two.
        const LONG y = markAfter_ ? row.bottom - 2 : row.top;
        const RECT line{LabelRect(mark_).left, y, row.right, y + 2};
        dc.FillSolidRect(&line, control_.foreColor & 0xFFFFFF);
    }
    PaintBar(dc, 1);
    PaintBar(dc, 0);
    if (vbar_.shown && hbar_.shown) {
        const RECT v = BarRect(1), h = BarRect(0);
        const RECT corner{v.left, h.top, v.right, h.bottom};
        dc.FillSolidRect(&corner, kBaseDark);
    }
}

// The width taken by an image and its gap, or 0 without a usable image list. LabelRect and
// PaintImages both rely on it, so labels move left when there are no images.
int CTreeWnd::ImageRoom()
{
    const ImageList& list = SharedImageList();
    return list.created && list.cx > 0 ? list.cx + 3 : 0;
}

void CTreeWnd::PaintImages(CDC& dc, const Tree::Entry& e, int left, int top)
{
    const ImageList& list = SharedImageList();
    if (!ImageRoom())
        return;
    // The tree's selected state alone picks the selected image; the drop highlight and the
    // multi-selection flag leave the image as it is.
    const bool selected = e.state & kStateSelected;
    // Centred in the row's height; an image taller than the row sticks out at both edges.
    const RECT place{left, top + (kRowHeight - list.cy) / 2, left + list.cx,
                     top + (kRowHeight - list.cy) / 2 + list.cy};
    if (const QImage* image = list.At(selected ? e.selectedImage : e.image); image && !image->isNull())
        vt::ui::PaintImage(dc, place, *image);
    // The overlay is drawn over the item's image.
    const int overlay = static_cast<int>((e.state & kStateOverlayMask) >> 8);
    // The overlay number comes from bits 8 to 11, so a state of 0x300 gives 3. The map turns it
    // into an image index, and a number without an entry draws nothing.
    const auto it = list.overlays.find(overlay);
    if (const QImage* image = it == list.overlays.end() ? nullptr : list.At(it->second); image && !image->isNull())
        vt::ui::PaintImage(dc, place, *image);
}

void CTreeWnd::Hatch(CDC& dc, const RECT& r, COLORREF fg, COLORREF bg)
{
    // The 8 × 8 pattern of alternating pixels (rows 0xAA and 0x55) from the area's corner.
    dc.FillSolidRect(&r, bg);
    // Odd rows start one pixel further right, which makes the checkerboard. It begins at the
    // area's corner, so it moves along with the area.
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left + ((y - r.top) & 1); x < r.right; x += 2)
            dc.SetPixel(static_cast<int>(x), static_cast<int>(y), fg);
}

// Draws one end button of a bar. An inactive button differs only in its glyph, which is dark
// instead of white.
void CTreeWnd::ArrowButton(CDC& dc, const RECT& r, int direction, bool pressed, bool inactive)
{
    dc.FillSolidRect(&r, kBaseDark);
    CPen frame(PS_SOLID, 1, kFrame);
    dc.SelectObject(&frame);
    dc.MoveTo(r.left, r.top);
    dc.LineTo(r.right - 1, r.top);
    dc.LineTo(r.right - 1, r.bottom - 1);
    dc.LineTo(r.left, r.bottom - 1);
    dc.LineTo(r.left, r.top);
    // The arrow glyph, white, one pixel right and down while pressed.
    const int shift = pressed ? 1 : 0;
    const int cx = (r.left + r.right) / 2 + shift, cy = (r.top + r.bottom) / 2 + shift;
    // Half the base of the triangle, a quarter of the shorter side but at least 2. A 16 by 16
    // button gives 4, so the upward points are (-4, 2), (4, 2) and (0, -3).
    const int h = std::max(2, static_cast<int>(std::min(r.bottom - r.top, r.right - r.left)) / 4);
    // Pointing up, then turned for the other directions (0 left, 1 right, 2 up, 3 down).
    const POINT up[3] = {{-h, h / 2}, {h, h / 2}, {0, -h / 2 - 1}};
    POINT pts[3];
    for (int i = 0; i < 3; ++i) {
        const POINT q = up[i];
        // Swapping or negating the coordinates turns the tip: (0, -3) becomes (0, 3) for down,
        // (-3, 0) for left and (3, 0) for right.
        const POINT turned = direction == 2   ? q
                             : direction == 3 ? POINT{q.x, -q.y}
                             : direction == 0 ? POINT{q.y, q.x}
                                              : POINT{-q.y, q.x};
        pts[i] = {cx + turned.x, cy + turned.y};
    }
    const COLORREF glyph = inactive ? kBaseDarker : 0xFFFFFF;
    CPen pen(PS_SOLID, 1, glyph);
    CBrush brush(glyph);
    dc.SelectObject(&pen);
    dc.SelectObject(&brush);
    dc.Polygon(pts, 3);
}

// Draws both bars with one set of steps by working in distances along the bar, which span turns
// into rectangles. A hidden bar has an empty rectangle and is skipped.
void CTreeWnd::PaintBar(CDC& dc, int which)
{
    const RECT bar = BarRect(which);
    if (bar.bottom == bar.top)
        return;
    CFCScrollBar& sb = which ? vbar_ : hbar_;
    const bool vertical = which == 1;
    // Rectangles by their extent along the bar.
    const auto span = [&](int from, int to) {
        return vertical ? RECT{bar.left, bar.top + from, bar.right, bar.top + to}
                        : RECT{bar.left + from, bar.top, bar.left + to, bar.bottom};
    };
    const int length = static_cast<int>(vertical ? bar.bottom - bar.top : bar.right - bar.left);
    // When two arrows do not fit, they share the length: 20 pixels with arrows of 17 give 10 for
    // each. The size is stored in the bar, so later uses of sb.arrow see it as well.
    if (2 * sb.arrow > length)
        sb.arrow = length / 2;
    const int a = sb.arrow;
    const bool canScroll = sb.CanScroll();
    const bool firstInactive = sb.leftDisabled || !canScroll;
    const bool secondInactive = sb.rightDisabled || !canScroll;
    const bool mine = trackedBar_ == which;
    // A part looks pressed while it is the tracked one and the mouse is over it; OnMouseMove
    // clears trackedPressed_ when the mouse slides off.
    const auto pressed = [&](BarPart part) { return mine && tracked_ == part && trackedPressed_; };
    ArrowButton(dc, span(0, a), vertical ? 2 : 0, pressed(kLineUp), firstInactive);
    ArrowButton(dc, span(length - a, length), vertical ? 3 : 1, pressed(kLineDown), secondInactive);
    if (length - 2 * a <= 0)
        return;
    CFCScrollBar::Thumb t = sb.ThumbFor(length);
    // During a drag the thumb is drawn where the mouse holds it and not where the rounded scroll
    // position would put it, so it moves smoothly. The offset counts from the end of the first
    // arrow.
    if (mine && dragging_)
        t.start = a + dragThumbOffset_;
    // A thumb needs some track to move in. Otherwise the space between the arrows is hatched
    // without one.
    const bool thumbFits = t.size > 0 && t.size < length - 2 * a;
    if (thumbFits && canScroll && !(sb.leftDisabled && sb.rightDisabled)) {
        const RECT before = span(a, t.start), thumb = span(t.start, t.start + t.size),
                   after = span(t.start + t.size, length - a);
        Hatch(dc, before, pressed(kPageUp) ? kPressedFg : kBaseDark, pressed(kPageUp) ? kPressedBg : kBaseDarker);
        Hatch(dc, after, pressed(kPageDown) ? kPressedFg : kBaseDark, pressed(kPageDown) ? kPressedBg : kBaseDarker);
        dc.FillSolidRect(&thumb, kBaseDark);
        CPen frame(PS_SOLID, 1, kFrame);
        dc.SelectObject(&frame);
        dc.MoveTo(thumb.left, thumb.top);
        dc.LineTo(thumb.right - 1, thumb.top);
        dc.LineTo(thumb.right - 1, thumb.bottom - 1);
        dc.LineTo(thumb.left, thumb.bottom - 1);
        dc.LineTo(thumb.left, thumb.top);
    } else {
        Hatch(dc, span(a, length - a), kBaseDark, kBaseDarker);
    }
}

// ---- Scrolling ----

void CTreeWnd::Scroll(int code, int pos, int which)
{
    // The one way in for arrows, track, thumb, wheel and auto-scroll. code is a BarPart or 4, and
    // pos counts for the two absolute codes alone.
    CFCScrollBar& sb = which ? vbar_ : hbar_;
    // Rows vertically; pixels across, a line being one indent step.
    const int line = which ? 1 : kHorizontalLine;
    const int page = which ? std::max(1, VisibleCount()) : std::max(1, static_cast<int>(hbar_.info.nPage));
    int target = sb.info.nPos;
    switch (code) {
    case kLineUp:
        target -= line;
        break;
    case kLineDown:
        target += line;
        break;
    case kPageUp:
        target -= page;
        break;
    case kPageDown:
        target += page;
        break;
    // Both set an absolute position: kThumb during a drag and from the wheel, 4 when the thumb is
    // released.
    case kThumb:
    case 4:
        target = pos;
        break;
    default:
        return;
    }
    if (which) {
        SetVerticalPos(target);
        return;
    }
    // The same steps SetVerticalPos takes for the other bar: refresh the ranges, then apply the
    // position alone.
    UpdateBar();
    BarInfo in;
    in.nPos = target;
    hbar_.Apply(in, kSifPos);
    Invalidate(FALSE);
}

namespace {
// Along, Across and Length restate a point and a bar relative to the bar's own direction, so that
// one hit test serves both bars.
int Along(const RECT& bar, CPoint p, bool vertical)
{
    return static_cast<int>(vertical ? p.y - bar.top : p.x - bar.left);
}
int Across(const RECT& bar, CPoint p, bool vertical)
{
    return static_cast<int>(vertical ? p.x - bar.left : p.y - bar.top);
}
int Length(const RECT& bar, bool vertical)
{
    return static_cast<int>(vertical ? bar.bottom - bar.top : bar.right - bar.left);
}
} // namespace

void CTreeWnd::Wheel(int delta)
{
    if (!vbar_.shown || (vbar_.leftDisabled && vbar_.rightDisabled) || !vbar_.CanScroll())
        return;
    // A notch of 120 moves three rows. A delta of 40 gives one row, while 30 gives 0 and is
    // dropped. Turning the wheel away from the user is positive and lowers the position.
    const int lines = delta * 3 / 120;
    const int pos = std::clamp(vbar_.info.nPos - lines, vbar_.info.nMin, vbar_.info.nMax);
    if (pos != vbar_.info.nPos)
        Scroll(kThumb, pos, 1);
}

// Milliseconds between key presses: a value of 1 gives 300, 5 gives 220, and 15 or more gives 20.
// The sign gives the direction and does not matter here.
int CTreeWnd::JoystickPeriod(int value)
{
    const int magnitude = std::clamp(std::abs(value), 1, 15);
    return (16 - magnitude) * 20;
}

void CTreeWnd::Joystick(LPARAM lParam)
{
    // The low word is the horizontal axis, the high word the vertical one. The casts to short
    // bring back negative values.
    const int values[2] = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    for (int a = 0; a < 2; ++a) {
        Axis& axis = axes_[a];
        const int v = values[a];
        if (v == axis.value)
            continue;
        if (v != 0) {
            axis.period = JoystickPeriod(v);
            // Starting from rest, the first key press is due about 20 ms from now instead of after
            // a full period. With a value of 5 the period is 220, so last is set 200 ms back.
            if (axis.value == 0)
                axis.last = clock_.elapsed() - axis.period + 20;
            // The timer ticks every 10 ms whatever the period; JoystickTick decides when a press
            // is due. Returning to 0 leaves the timer running, and its ticks then do nothing.
            if (!axis.timer) {
                SetTimer(a == 0 ? kJoystickX : kJoystickY, 10);
                axis.timer = true;
            }
        }
        axis.value = v;
    }
}

void CTreeWnd::JoystickTick(int a)
{
    Axis& axis = axes_[a];
    if (axis.value == 0 || clock_.elapsed() - axis.last < axis.period)
        return;
    // Advancing by the period instead of to the present time keeps the average rate steady when
    // ticks come late.
    axis.last += axis.period;
    const UINT key = a == 0 ? (axis.value > 0 ? VK_RIGHT : VK_LEFT) : (axis.value > 0 ? VK_DOWN : VK_UP);
    // Goes through the window's normal key handling, so the stick moves the selection and expands
    // items just as the arrow keys do.
    SendMessage(WM_KEYDOWN, key, 1);
}

void CTreeWnd::OnKillFocus(CWnd*)
{
    for (int a = 0; a < 2; ++a) {
        KillTimer(a == 0 ? kJoystickX : kJoystickY);
        // Clearing the flag lets Joystick start the timer again.
        axes_[a].timer = false;
    }
}

LRESULT CTreeWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Registration gives the number that belongs to this name for the session. It returns 0 on
    // failure, which is also WM_NULL, hence the test for 0 below.
    static const UINT joystick = RegisterWindowMessage(u"WM_JOYSTICKROTATION");
    if (message == joystick && joystick != 0) {
        Joystick(lParam);
        return 0;
    }
    // The pop-up menus the window owns are drawn in the control's look.
    if (message == WM_MEASUREITEM && lParam &&
        control_.menuLook().Measure(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)))
        return TRUE;
    // TRUE goes back only when the menu look handled the item; otherwise the message continues to
    // the base class.
    if (message == WM_DRAWITEM && lParam && control_.menuLook().Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)))
        return TRUE;
    // Not returned from here, so the base class still handles the message after the menu has been
    // marked again.
    if (message == WM_INITMENUPOPUP)
        control_.menuLook().Remark(reinterpret_cast<HMENU>(wParam));
    if (message == WM_MOUSEWHEEL) {
        Wheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// ---- Mouse ----

void CTreeWnd::OnLButtonDown(UINT flags, CPoint point)
{
    SetFocus();
    // A press anywhere in the window ends an edit and keeps the typed text.
    if (editing_)
        EndLabelEdit(false);
    const int which = Contains(BarRect(1), point) ? 1 : Contains(BarRect(0), point) ? 0 : -1;
    if (which >= 0) {
        const RECT bar = BarRect(which);
        const bool vertical = which == 1;
        CFCScrollBar& sb = vertical ? vbar_ : hbar_;
        const int length = Length(bar, vertical);
        const BarPart part = sb.HitTest(Along(bar, point, vertical), Across(bar, point, vertical), length);
        trackedBar_ = which;
        tracked_ = part;
        // A disabled arrow, or a point that hits no part, starts no tracking and takes no capture.
        if ((part == kLineUp && sb.leftDisabled) || (part == kLineDown && sb.rightDisabled) || part == kNowhere) {
            tracked_ = kNowhere;
            return;
        }
        // With the capture, moves and the release reach this window even when the mouse has left
        // it.
        SetCapture();
        if (!sb.AcceptsPresses())
            return;
        if (part == kThumb) {
            dragging_ = true;
            // The bar's rectangle is kept for the whole drag, so later moves are measured against
            // the same place even if the layout changes.
            dragBar_ = bar;
            const CFCScrollBar::Thumb t = sb.ThumbFor(length);
            // Offsets count from the end of the first arrow. With an arrow of 17, a thumb starting
            // at 57 and the mouse at 65, dragStart_ is 40 and dragOffset_ is 8; a move to 85 then
            // gives 85 - 8 - 17 = 60.
            dragStart_ = t.start - sb.arrow;
            dragThumbOffset_ = dragStart_;
            dragOffset_ = Along(bar, point, vertical) - t.start;
            sb.info.nTrackPos = sb.info.nPos;
            dragLast_ = -sb.info.nPos;
            trackedPressed_ = true;
        } else {
            // The part doubles as the scroll code. The first step happens at once, and the timers
            // repeat it after 300 ms and then every 55 ms.
            Scroll(part, 0, which);
            trackedPressed_ = true;
            SetTimer(kRepeatFirst, 300);
        }
        Invalidate(FALSE);
        return;
    }
    Item item = 0;
    const Hit hit = HitTest(point, &item);
    if (hit == Hit::Button) {
        ToggleExpand(item);
        return;
    }
    const Record* r = control_.tree.RecordOf(item);
    // A press beside the labels, or on an item without a node, clears the selection. This check
    // also gives Click the node it needs.
    if (hit != Hit::Label || !r || !r->node) {
        control_.SelectItem(0);
        return;
    }
    Click(item, (flags & MK_CONTROL) != 0, (flags & MK_SHIFT) != 0);
    // Remembered so that OnMouseMove can start a drag once the mouse has moved far enough.
    pressItem_ = item;
    pressPoint_ = point;
}

// Gives the item under the point, with the place within it in position. As Feedback reads it, 1 is
// on the item, 2 after it and 3 before it. Off the labels both are 0.
Item CTreeWnd::DropTarget(CPoint point, int* position) const
{
    Item item = 0;
    *position = 0;
    if (HitTest(point, &item) != Hit::Label)
        return 0;
    const RECT row = RowRect(item);
    const Tree::Entry* e = control_.tree.Get(item);
    *position =
        CBranwelCtrl::DropPosition(static_cast<int>(point.y - row.top), kRowHeight, e && (e->state & kStateExpanded));
    return item;
}

void CTreeWnd::StartDrag(Item item)
{
    QWidget* widget = vt::ui::WidgetOf(m_hWnd);
    const Record* r = control_.tree.RecordOf(item);
    if (!widget || !r)
        return;
    // An item outside the multi-selection is selected before the drag block is built.
    if (!r->multiSelected)
        control_.SelectItem(item);
    int cursor = 0;
    const CDragDataObjectImpl block = control_.DragBlockFor(item, &cursor);
    // setMimeData hands the object over to the drag, so it is not deleted here.
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kDragMimeType), block.Serialize());
    QDrag drag(widget);
    drag.setMimeData(mime);
    // Without a cursor number Qt's own drag cursors are used.
    if (cursor) {
        drag.setDragCursor(DragCursorImage(cursor, Qt::CopyAction), Qt::CopyAction);
        drag.setDragCursor(DragCursorImage(cursor, Qt::LinkAction), Qt::LinkAction);
        drag.setDragCursor(DragCursorImage(cursor, Qt::MoveAction), Qt::MoveAction);
    }
    if (Runner())
        Runner()(drag);
    else
        drag.exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
}

// ---- Drops ----

bool CTreeWnd::DragEnter(const QByteArray& bytes, CPoint point)
{
    // Clears what an earlier drag may have left: its data, timers and highlight.
    DragLeave();
    dragData_ = CDragDataObjectImpl::Parse(bytes);
    if (!dragData_)
        return false;
    // The raw bytes are kept beside the parsed data, because the control's Drop takes the bytes.
    dragBytes_ = bytes;
    lastTarget_ = 0;
    lastPosition_ = -1;
    DragOver(point);
    return true;
}

// Updates the highlight, the auto-scroll and the auto-expand for one mouse position and returns
// the effect bits. Without parsed data from DragEnter nothing happens.
unsigned CTreeWnd::DragOver(CPoint point)
{
    if (!dragData_)
        return kEffectNone;
    dragPoint_ = point;
    RECT client{};
    GetClientRect(&client);
    const int height = static_cast<int>(client.bottom);
    // The scroll zones are bands along the top and bottom edges, edges included; points outside
    // the window's height are in neither.
    const bool inZone =
        (point.y >= 0 && point.y <= kScrollZone) || (point.y >= height - kScrollZone && point.y <= height);
    if (!inZone && scrollTimer_) {
        KillTimer(kAutoScroll);
        scrollTimer_ = false;
    }
    int position = 0;
    const Item target = DropTarget(point, &position);
    Feedback(target, position);
    unsigned effect = kEffectNone;
    if (control_.DropAllowed(*dragData_, target, position)) {
        const Item source = dragData_->SourceItemFor(static_cast<std::uint32_t>(QCoreApplication::applicationPid()),
                                                     control_.WindowId());
        const Item parent = control_.tree.Parent(source);
        // The drop is a link when the source has a parent that would not take this data itself,
        // and a move otherwise. A source of 0 or at the top level has no parent and gives a move.
        effect |= parent && !control_.DropAllowed(*dragData_, parent, 1) ? kEffectLink : kEffectMove;
    }
    // The first scroll step waits 200 ms, so crossing the edge quickly does not scroll.
    // AutoScrollTick then sets the shorter interval.
    if (!scrollTimer_ && target && inZone) {
        effect |= kEffectScroll;
        SetTimer(kAutoScroll, 200);
        scrollTimer_ = true;
    }
    const Tree::Entry* e = control_.tree.Get(target);
    if (!expandTimer_ && e && !e->children.empty() && !(e->state & kStateExpanded) && !dragData_->Records().empty() &&
        (target != lastTarget_ || position != lastPosition_)) {
        // Armed when the mouse comes to a new place on a collapsed item with children. Moving on
        // does not restart it; AutoExpandTick looks at whatever is under the mouse when it fires.
        SetTimer(kAutoExpand, 1000);
        expandTimer_ = true;
    }
    lastTarget_ = target;
    lastPosition_ = position;
    return effect;
}

// Ends a drag in this window. DragEnter and DropAt call it too, so it has to work when no drag is
// under way.
void CTreeWnd::DragLeave()
{
    dragData_.reset();
    dragBytes_.clear();
    KillTimer(kAutoScroll);
    KillTimer(kAutoExpand);
    scrollTimer_ = expandTimer_ = false;
    Feedback(0, 0);
}

bool CTreeWnd::DropAt(CPoint point)
{
    // Copied before DragLeave clears them. The highlight and the timers are gone before the drop
    // changes the tree.
    const QByteArray bytes = dragBytes_;
    const bool held = dragData_.has_value();
    DragLeave();
    if (!held)
        return false;
    int position = 0;
    Item target = DropTarget(point, &position);
    const auto& top = control_.tree.Children(0);
    if (!target && !top.empty()) {
        // Below the last item the drop goes to the last top-level item.
        const auto visible = control_.tree.Visible();
        const RECT last = RowRect(visible.back());
        if (point.y >= last.bottom) {
            target = top.back();
            const RECT row = RowRect(target);
            const Tree::Entry* e = control_.tree.Get(target);
            // The distance is measured from the row of the last top-level item. If that item is
            // expanded, its children lie in between, and the value can be several row heights.
            position =
                CBranwelCtrl::DropPosition(static_cast<int>(point.y - row.top), kRowHeight, e->state & kStateExpanded);
        }
    }
    return control_.Drop(bytes, target, position) > 0;
}

void CTreeWnd::Feedback(Item target, int position)
{
    const Item hilite = position == 1 ? target : 0;
    const Item mark = position == 2 || position == 3 ? target : 0;
    // Mouse moves within the same place stop here and cause no repaint.
    if (hilite == hilite_ && mark == mark_ && markAfter_ == (position == 2))
        return;
    // The old highlight comes off before the new one goes on. Its item may have been deleted
    // meanwhile, in which case Get returns null.
    if (Tree::Entry* e = control_.tree.Get(hilite_))
        e->state &= ~kStateDropHilited;
    if (Tree::Entry* e = control_.tree.Get(hilite))
        e->state |= kStateDropHilited;
    hilite_ = hilite;
    mark_ = mark;
    markAfter_ = position == 2;
    Invalidate(FALSE);
}

void CTreeWnd::AutoScrollTick()
{
    // Setting the same timer again replaces the first 200 ms wait with steps of 100 ms.
    SetTimer(kAutoScroll, 100);
    RECT client{};
    GetClientRect(&client);
    const int height = static_cast<int>(client.bottom);
    const int before = vbar_.info.nPos;
    if (dragPoint_.y >= 0 && dragPoint_.y <= kScrollZone)
        Scroll(kLineUp, 0, 1);
    else if (dragPoint_.y >= height - kScrollZone && dragPoint_.y <= height)
        Scroll(kLineDown, 0, 1);
    // No movement means the end of the list, or a mouse outside the zones. The timer then stops
    // until DragOver sets it again.
    if (vbar_.info.nPos == before) {
        KillTimer(kAutoScroll);
        scrollTimer_ = false;
        return;
    }
    // The rows have moved under a resting mouse, so the target is worked out anew.
    int position = 0;
    const Item target = DropTarget(dragPoint_, &position);
    Feedback(target, position);
}

void CTreeWnd::AutoExpandTick()
{
    int position = 0;
    const Item target = DropTarget(dragPoint_, &position);
    Tree::Entry* e = control_.tree.Get(target);
    // The item must be the one dropped on, not beside. If nothing fits, the timer stays set and
    // looks again a second later.
    if (position != 1 || !e || e->children.empty() || (e->state & kStateExpanded))
        return;
    e->state |= kStateExpanded;
    Refresh();
    KillTimer(kAutoExpand);
    expandTimer_ = false;
}

// Needs an item whose record has a node. Ctrl toggles the item among others, Shift selects from
// the anchor to it, and a plain click selects it alone and makes it the new anchor.
void CTreeWnd::Click(Item item, bool ctrl, bool shift)
{
    CBranwelCtrl& c = control_;
    Tree& tree = c.tree;
    // Its own reference keeps the node alive while selection calls and events run.
    CComPtr<ITreeNode> node(tree.RecordOf(item)->node);
    VARIANT_BOOL was = 0;
    // Read before the selection changes below, since the toggle goes by the earlier state.
    node->get_Selected(&was);
    // The selected nodes, at most two.
    std::vector<Item> selected;
    tree.WalkPostOrder([&](Item i) {
        const Record* r = tree.RecordOf(i);
        if (c.multiSelection ? (r && r->multiSelected) : i == tree.caret)
            selected.push_back(i);
    });
    const size_t count = selected.size();
    // Ctrl toggles while something other than this item is selected. On the sole selected item, or
    // with nothing selected, the click counts as a plain one.
    if (ctrl && !shift && (count >= 2 || (count == 1 && selected.front() != item))) {
        c.SelectItem(item, true);
        node->put_Selected(was ? VARIANT_FALSE : VARIANT_TRUE);
        // Taking an item out of the selection also drops the anchor, so the next Shift click sets
        // a new one.
        anchor_ = was ? 0 : item;
    } else if (shift) {
        if (ctrl) {
            node->put_Selected(VARIANT_TRUE);
        } else {
            c.SelectItem(item, false);
        }
        c.multiSelection = true;
        const auto mark = [&](Item i) {
            if (Record* r = tree.RecordOf(i); r && r->node)
                r->node->put_Selected(VARIANT_TRUE);
        };
        bool found = false;
        // The anchor is looked for among the later siblings, then the earlier ones, and marking
        // starts once it is found. Otherwise a whole run of siblings would be selected for an
        // anchor under another parent. With siblings A to D, anchor A and a click on C, B and A
        // are marked in addition to C.
        if (anchor_ != 0 && tree.Exists(anchor_)) {
            for (Item s = tree.Next(item); s != 0 && !found; s = tree.Next(s))
                found = s == anchor_;
            if (found) {
                for (Item s = tree.Next(item); s != 0; s = tree.Next(s)) {
                    mark(s);
                    if (s == anchor_)
                        break;
                }
            } else {
                for (Item s = tree.Previous(item); s != 0 && !found; s = tree.Previous(s))
                    found = s == anchor_;
                if (found) {
                    for (Item s = tree.Previous(item); s != 0; s = tree.Previous(s)) {
                        mark(s);
                        if (s == anchor_)
                            break;
                    }
                }
            }
        } else {
            // Without an anchor this item becomes it. An existing anchor stays, so further Shift
            // clicks extend from the same place.
            anchor_ = item;
        }
    } else {
        // The first call runs with events on; the clearing and selecting again happen under
        // suppressSelectionEvents. The flag must be off again before FireNodeClicked.
        c.SelectItem(item, false);
        c.suppressSelectionEvents = true;
        c.SelectItem(0, false);
        c.SelectItem(item, false);
        c.suppressSelectionEvents = false;
        anchor_ = item;
    }
    c.FireNodeClicked(item);
    Invalidate(FALSE);
}

void CTreeWnd::ToggleExpand(Item item)
{
    Tree::Entry* e = control_.tree.Get(item);
    if (!e)
        return;
    e->state ^= kStateExpanded;
    const bool expanded = e->state & kStateExpanded;
    // Collapsing would hide a caret inside the subtree, so the selection moves up to the collapsed
    // item.
    if (!expanded && control_.tree.IsDescendant(control_.tree.caret, item))
        control_.SelectItem(item);
    Refresh();
    // Compared as a whole and not as bits: a record with a further kind flag beside the group or
    // site one fires no event.
    if (e->record && (e->record->kind == kGroup || e->record->kind == kSite)) {
        TreeNodeBase* n = NodeOf(e->record->node);
        if (n && n->group) {
            CComPtr<ITreeNode> node(e->record->node);
            control_.Fire(BranwelEvent::ItemExpanded, {CComVariant(static_cast<IUnknown*>(node.p)),
                                                       CComVariant(expanded ? VARIANT_TRUE : VARIANT_FALSE)});
        }
    }
}

void CTreeWnd::OnLButtonDblClk(UINT, CPoint point)
{
    Item item = 0;
    if (HitTest(point, &item) != Hit::Label)
        return;
    const Record* r = control_.tree.RecordOf(item);
    if (!r || !r->node)
        return;
    // The node is selected first, so the default action runs with it as the selection.
    r->node->put_Selected(VARIANT_TRUE);
    control_.FireDefaultAction(item, false);
}

void CTreeWnd::OnRButtonDown(UINT, CPoint point)
{
    Item item = 0;
    if (HitTest(point, &item) != Hit::Label)
        return;
    POINT screen{point.x, point.y};
    // The menu is placed in screen coordinates, while the mouse message gives client ones.
    ClientToScreen(&screen);
    control_.OpenMenu(item, screen);
}

namespace {
// The item the tooltip was last decided for, one for every control of the process.
Item g_hovered = 0;
} // namespace

void CTreeWnd::DecideTooltip(CPoint point)
{
    // A request for WM_MOUSELEAVE ends once that message has come, so it is made again on every
    // move.
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = m_hWnd;
    TrackMouseEvent(&track);
    Item item = 0;
    if (HitTest(point, &item) != Hit::Label)
        item = 0;
    // Moving about on the same item leaves the tooltip as it is.
    if (item == g_hovered)
        return;
    if (tooltip_)
        tooltip_->Hide();
    g_hovered = item;
    const Record* r = control_.tree.RecordOf(item);
    if (!r || !r->node)
        return;
    // Only a label the window cuts off gets a tooltip.
    RECT client{};
    GetClientRect(&client);
    // The vertical bar covers the end of long labels, so its width counts as cut off.
    if (vbar_.shown)
        client.right -= vbar_.thickness;
    const RECT label = LabelRect(item);
    if (label.right <= client.right)
        return;
    CComBSTR text, tip;
    r->node->get_Text(&text);
    r->node->get_Tooltip(&tip);
    // The label's text comes first, with the node's own tooltip on a second line if it has one.
    QString shown = text.ToQString();
    if (tip.Length() > 0)
        shown += u'\n' + tip.ToQString();
    if (!tooltip_)
        tooltip_ = std::make_unique<CTooltip>(this);
    tooltip_->SetText(shown);
    tooltip_->ShowAtCursor(this, false);
}

void CTreeWnd::OnMouseLeave()
{
    if (tooltip_)
        tooltip_->Hide();
}

void CTreeWnd::OnMouseMove(UINT flags, CPoint point)
{
    // The distance is the sum of both directions: 3 across and 1 down is not yet a drag, 3 and 2
    // is. The limit keeps a slightly shaky click from becoming one.
    if (pressItem_ && (flags & MK_LBUTTON) && tracked_ == kNowhere &&
        std::abs(point.x - pressPoint_.x) + std::abs(point.y - pressPoint_.y) > 4) {
        // pressItem_ is cleared before the drag runs, so that mouse moves handled during it do not
        // start a second one.
        StartDrag(std::exchange(pressItem_, 0));
        return;
    }
    if (tracked_ == kNowhere) {
        DecideTooltip(point);
        return;
    }
    const bool vertical = trackedBar_ == 1;
    CFCScrollBar& sb = vertical ? vbar_ : hbar_;
    const RECT bar = dragging_ ? dragBar_ : BarRect(trackedBar_);
    const int length = Length(bar, vertical);
    if (dragging_) {
        // Within 48 pixels along the bar and 24 across it the thumb follows the mouse;
        // further away it goes back to where the drag started.
        const RECT allowed = vertical ? RECT{bar.left - 24, bar.top - 48, bar.right + 24, bar.bottom + 48}
                                      : RECT{bar.left - 48, bar.top - 24, bar.right + 48, bar.bottom + 24};
        // The track left for the thumb: the bar without both arrows and the thumb itself. The
        // offset is held between 0 and this.
        const int room = std::max(0, length - 2 * sb.arrow - sb.ThumbFor(length).size);
        dragThumbOffset_ = Contains(allowed, point)
                               ? std::clamp(Along(bar, point, vertical) - dragOffset_ - sb.arrow, 0, room)
                               : dragStart_;
        const int pos = sb.PositionForThumb(dragThumbOffset_, length);
        // Scrolls when the rounded position changes. The repaint below happens regardless, because
        // the thumb may have moved by less than one step.
        if (pos != dragLast_) {
            dragLast_ = pos;
            sb.info.nTrackPos = pos;
            Scroll(kThumb, pos, trackedBar_);
        }
        Invalidate(FALSE);
        return;
    }
    // Sliding off the pressed part gives it its normal look, and coming back presses it again.
    const bool over = sb.HitTest(Along(bar, point, vertical), Across(bar, point, vertical), length) == tracked_;
    if (over != trackedPressed_) {
        trackedPressed_ = over;
        Invalidate(FALSE);
    }
}

void CTreeWnd::OnLButtonUp(UINT, CPoint)
{
    pressItem_ = 0;
    if (tracked_ == kNowhere)
        return;
    ReleaseCapture();
    // The release may come during the first wait or during the repeats, so both timers are
    // stopped.
    KillTimer(kRepeatFirst);
    KillTimer(kRepeatNext);
    if (dragging_)
        Scroll(4, dragLast_, trackedBar_);
    tracked_ = kNowhere;
    dragging_ = false;
    trackedPressed_ = false;
    Invalidate(FALSE);
}

void CTreeWnd::OnTimer(UINT_PTR id)
{
    if (id == kAutoScroll || id == kAutoExpand) {
        // A tick can still arrive after the drag has ended; it stops its own timer.
        if (!dragData_) {
            KillTimer(id);
            return;
        }
        if (id == kAutoScroll)
            AutoScrollTick();
        else
            AutoExpandTick();
        return;
    }
    if (id == kJoystickX || id == kJoystickY) {
        JoystickTick(id == kJoystickX ? 0 : 1);
        return;
    }
    if (id == kRepeatFirst) {
        // The long first wait is over, so the short repeating interval takes its place.
        KillTimer(kRepeatFirst);
        SetTimer(kRepeatNext, 55);
        return;
    }
    if (id != kRepeatNext || tracked_ == kNowhere)
        return;
    // A timer message brings no mouse position, so the cursor is asked for and turned into client
    // coordinates.
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ScreenToClient(&cursor);
    const bool vertical = trackedBar_ == 1;
    const RECT bar = BarRect(trackedBar_);
    const CPoint at(cursor.x, cursor.y);
    // Repeats while the mouse is over the pressed part. Holding the track therefore stops paging
    // once the thumb has reached the mouse.
    if ((vertical ? vbar_ : hbar_)
            .HitTest(Along(bar, at, vertical), Across(bar, at, vertical), Length(bar, vertical)) == tracked_)
        Scroll(tracked_, 0, trackedBar_);
}

void CTreeWnd::OnSetFocus(CWnd*)
{
    control_.Fire(BranwelEvent::TreeInFocus);
}

// ---- Keys and label editing ----

void CTreeWnd::OnKeyDown(UINT key, UINT, UINT)
{
    // During an edit no key reaches the tree. Text comes in through OnChar, and this part handles
    // Enter, Escape and Backspace.
    if (editing_) {
        if (key == VK_RETURN)
            EndLabelEdit(false);
        else if (key == VK_ESCAPE)
            EndLabelEdit(true);
        else if (key == VK_BACK) {
            // Right after the start the whole label counts as selected, so Backspace empties it;
            // later it removes the last character.
            if (editSelectAll_)
                editText_.clear();
            else
                editText_.chop(1);
            editSelectAll_ = false;
            Invalidate(FALSE);
        }
        return;
    }
    const auto visible = control_.tree.Visible();
    auto it = std::find(visible.begin(), visible.end(), control_.tree.caret);
    Item target = 0;
    switch (key) {
    case VK_DOWN:
        // Down goes to the first row when the caret is on no visible row, and stays on the last
        // one. Up does nothing without a visible caret and stays on the first row.
        target =
            it == visible.end() ? (visible.empty() ? 0 : visible.front()) : (it + 1 == visible.end() ? *it : *(it + 1));
        break;
    case VK_UP:
        target = it == visible.end() || it == visible.begin() ? (it == visible.end() ? 0 : *it) : *(it - 1);
        break;
    case VK_RIGHT:
    case VK_LEFT:
        if (it != visible.end() && control_.tree.Child(*it)) {
            const bool expanded = control_.tree.Get(*it)->state & kStateExpanded;
            // Right acts on collapsed items and Left on expanded ones, so pressing the same key
            // again changes nothing.
            if (expanded != (key == VK_RIGHT))
                ToggleExpand(*it);
        }
        return;
    default:
        return;
    }
    if (target) {
        control_.SelectItem(target);
        EnsureVisible(target);
    }
}

void CTreeWnd::OnChar(UINT ch, UINT, UINT)
{
    // Codes below 0x20 are control characters, among them those of Enter, Escape and Backspace,
    // which OnKeyDown has handled.
    if (!editing_ || ch < 0x20)
        return;
    // The first character typed replaces the whole label.
    if (editSelectAll_)
        editText_.clear();
    editSelectAll_ = false;
    editText_ += QChar(static_cast<char16_t>(ch));
    Invalidate(FALSE);
}

bool CTreeWnd::EditLabel(Item item)
{
    // The mask 0x8640 below is kSequence, kExportFile, kCaptureFile and kView put together. A
    // reference is refused even if one of these is set.
    Record* r = control_.tree.RecordOf(item);
    // Only views, sequences and files are renamed, and only when asked for.
    if (!r || !(r->kind & 0x8640) || (r->kind & kReference) || !control_.editRequested)
        return false;
    Tree::Entry* e = control_.tree.Get(item);
    savedLabel_ = e->text.left(511);
    editText_ = savedLabel_;
    editSelectAll_ = true;
    // The entry holds no text during the edit; drawing and measuring use editText_. EndLabelEdit
    // has to put a text back on each way out.
    e->text.clear();
    editing_ = item;
    // The request is used up, so the next edit needs a new one.
    control_.editRequested = false;
    CComPtr<ITreeNode> node(r->node);
    control_.Fire(BranwelEvent::ItemEditStarted, {CComVariant(static_cast<IUnknown*>(node.p)), CComVariant(LONG{0})});
    SetFocus();
    Invalidate(FALSE);
    return true;
}

void CTreeWnd::EndLabelEdit(bool cancel)
{
    // Cleared first, so a call made while this one runs finds no edit. Without an edit the item is
    // 0, Get gives null and nothing happens.
    const Item item = std::exchange(editing_, 0);
    Tree::Entry* e = control_.tree.Get(item);
    if (!e)
        return;
    // Cancelling and entering nothing but blanks come to the same: the saved label returns.
    QString t = cancel ? QString() : editText_.trimmed();
    // With a prefix style in use, a leading number in brackets is not part of the name: "[12]
    // Gate" becomes "Gate". At most one space after it goes too.
    if (!t.isEmpty() && control_.prefixStyle != PSNo) {
        static const QRegularExpression prefix(QStringLiteral("^\\[\\d+\\] ?"));
        t.remove(prefix);
    }
    Record* r = e->record.get();
    if (t.isEmpty() || !r || !r->node) {
        e->text = savedLabel_;
        Invalidate(FALSE);
        return;
    }
    TreeNodeBase* n = NodeOf(r->node);
    CComBSTR text(t);
    // Views and sequences get their name written straight into the node, and the label is built
    // from it. For files the old label goes back first and put_Text takes the new name.
    if (r->kind & (kView | kSequence)) {
        n->text = n->idString = t;
        e->text = n->FormatNodeText();
    } else {
        e->text = savedLabel_;
        r->node->put_Text(text);
    }
    if (control_.tree.caret != item)
        control_.SelectItem(item);
    // savedLabel_ still holds the label from before the edit, which is passed along with the
    // event.
    if (t != savedLabel_)
        control_.FireTextChanged(item, savedLabel_);
    Invalidate(FALSE);
}

// ---- Automation ----

LRESULT CTreeWnd::Automation(WPARAM op, LPARAM arg, QString* dump)
{
    // Row numbers in the operations below count in this list, taken before the operation changes
    // anything. A number outside it gives item 0, and the operation answers -1.
    const auto visible = control_.tree.Visible();
    const auto nth = [&](LPARAM n) -> Item {
        return n >= 0 && static_cast<size_t>(n) < visible.size() ? visible[static_cast<size_t>(n)] : 0;
    };
    switch (op) {
    case 0:
    case 1: {
        const QString text = control_.Dump(static_cast<int>(op));
        if (dump)
            *dump = text;
        // The text goes to the clipboard as well as to dump, so a caller without a dump pointer
        // can still fetch it.
        if (QGuiApplication::clipboard())
            QGuiApplication::clipboard()->setText(text);
        return 0;
    }
    // These select the row first; then 2 runs its default action, 3 expands it and 4 collapses it.
    case 2:
    case 3:
    case 4: {
        const Item item = nth(arg);
        if (!item)
            return -1;
        control_.SelectItem(item);
        if (op == 2) {
            if (Record* r = control_.tree.RecordOf(item); r && r->node) {
                r->node->put_Selected(VARIANT_TRUE);
                control_.FireDefaultAction(item, false);
            }
        } else {
            Tree::Entry* e = control_.tree.Get(item);
            e->state = op == 3 ? (e->state | kStateExpanded) : (e->state & ~kStateExpanded);
            Refresh();
        }
        return 0;
    }
    case 5: {
        const Item item = nth(arg);
        if (!item)
            return -1;
        control_.SelectItem(item);
        const RECT r = LabelRect(item);
        // The label's corner in client coordinates, left in the low word and top in the high word.
        return MAKELONG(r.left, r.top);
    }
    case 6: {
        // Two rows packed in one argument: 0x00020005 selects row 2 and then row 5.
        const Item first = nth(HIWORD(arg)), second = nth(LOWORD(arg));
        if (!first || !second)
            return -1;
        control_.SelectItem(first);
        control_.SelectItem(second);
        return 0;
    }
    case 7: {
        const Item item = nth(arg);
        if (!item)
            return -1;
        // Deselects the node and clears the selection first, so that selecting the item afterwards
        // is a fresh change, followed by the click event.
        if (Record* r = control_.tree.RecordOf(item); r && r->node)
            r->node->put_Selected(VARIANT_FALSE);
        control_.SelectItem(0);
        control_.SelectItem(item);
        control_.FireNodeClicked(item);
        return 0;
    }
    case 8: {
        const Item item = nth(arg);
        if (!item)
            return -1;
        const auto all = visible;
        const int row = static_cast<int>(std::find(all.begin(), all.end(), item) - all.begin());
        // Answers 1 unless the row is scrolled off above the first one shown.
        return row >= vbar_.info.nPos ? 1 : 0;
    }
    default:
        return -1;
    }
}

} // namespace branwel
