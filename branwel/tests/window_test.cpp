// The control in a host window, driven as a user drives it: clicks with Ctrl and Shift, double
// clicks, the expand button, label editing, the wheel and the scroll bar. The control's own
// dumps of its items are the oracle, with pixels where the look is the point.
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "branwel/treewnd.h"
#include "fixture.h"
#include "platform/com/activation.h"
#include "platform/ui/atlhost.h"
#include "platform/ui/menu.h"
#include "platform/ui/picture.h"
#include "platform/ui/winuser.h"
#include "testsupport/guidriver.h"

namespace branwel::testing {
namespace {

// Row n covers the client pixels from n * kRow up to (n + 1) * kRow while the tree is scrolled to
// the top. The points and pixel checks below count on that.
constexpr int kRow = CTreeWnd::kRowHeight;

// Handles nothing itself: the frame is only a top-level parent for the window that hosts the
// control, so what a test observes comes from the control.
LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Builds a chain of three windows for each test: the frame, the ATL host inside it and the
// control's tree inside that. Input goes to tree_, commands go through ctrl_, and whatever the
// control fires is recorded by sink_, so a test acts on one end and compares at the others.
class BranwelWindow : public ::testing::Test {
protected:
    // Runs once for each suite built on this fixture, so the derived suites register the same
    // frame class again. The result of RegisterClassEx is therefore not checked; a class that is
    // really absent shows up as a null frame_ in SetUp.
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        WNDCLASSEX wc{};
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = u"branwel_test.Frame";
        RegisterClassEx(&wc);
        AtlAxWinInit();
    }

    void SetUp() override
    {
        // The image list is the process's: each test starts without one, whatever ran before.
        SharedImageList() = ImageList{};
        frame_ = CreateWindowEx(0, u"branwel_test.Frame", u"frame", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
        ASSERT_NE(frame_, nullptr);
        // The ATL host reads its window text as the name of the control to create. The class must
        // be creatable by now, which registration_ provides: as a member it is constructed before
        // SetUp runs.
        host_ = CreateWindowEx(0, kAtlAxWinClass, u"{076AB98A-367D-47D5-98CA-441126982263}", WS_CHILD | WS_VISIBLE, 0,
                               0, 300, 200, frame_, nullptr, nullptr, nullptr);
        ASSERT_NE(host_, nullptr);
        CComPtr<IUnknown> control;
        ASSERT_EQ(AtlAxGetControl(host_, &control.p), S_OK);
        ASSERT_EQ(control->QueryInterface(&ctrl_.p), S_OK);
        // CreateInstance returns an object with a reference count of zero, so hold_ takes the
        // first reference. It keeps the sink alive for as long as the tests read it through the
        // raw sink_, whatever the connection point does with its own references.
        CComObject<Sink>::CreateInstance(&sink_);
        hold_ = sink_;
        // Advised before Initialize, so that events fired from that call onwards are recorded too.
        // Tests that compare exact event lists empty the record first.
        ASSERT_EQ(AtlAdvise(ctrl_, sink_, DIID__IBranwelCtrlEvents, &cookie_), S_OK);
        ctrl_->Initialize();
        tree_ = guitest::FindByText(host_, QStringLiteral("System Tree Control"));
        ASSERT_NE(tree_, nullptr);
        ASSERT_TRUE(guitest::Show(frame_));
    }

    // GoogleTest calls this even when an ASSERT ended SetUp early, hence the null checks. The
    // order matters: the sink is disconnected while ctrl_ still refers to the control, that
    // reference is given up next, and the windows go last.
    void TearDown() override
    {
        if (ctrl_)
            AtlUnadvise(ctrl_, DIID__IBranwelCtrlEvents, cookie_);
        ctrl_.Release();
        if (frame_)
            DestroyWindow(frame_);
    }

    CTreeWnd* Wnd() const { return Impl(ctrl_)->window(); }
    // Operation 0 lists the whole tree and operation 1 only the rows that are shown, leaving out
    // the children of collapsed items. Each line has one tab per level, the item's text and two
    // numbers in braces.
    QString Dump(int op)
    {
        QString text;
        Wnd()->Automation(op, 0, &text);
        return text;
    }
    // A point on the label of the row-th visible row at depth.
    static QPoint Label(int row, int depth = 0) { return {(depth + 1) * CTreeWnd::kIndent + 8, row * kRow + kRow / 2}; }
    // Aims at the expand button, which lies left of the label of the same depth: Button(1, 1) is
    // at x = kIndent + 9, Label(1, 1) at x = 2 * kIndent + 8. Both count rows from the top of the
    // window, so a scrolled tree shifts which item they hit.
    static QPoint Button(int row, int depth = 0) { return {depth * CTreeWnd::kIndent + 9, row * kRow + kRow / 2}; }
    // Reads the selection through the control's public enumeration rather than the window's state,
    // and returns the texts in the enumerator's order. A result other than S_OK, or no enumerator,
    // gives an empty list.
    QStringList Selected()
    {
        QStringList out;
        CComPtr<IEnumUnknown> e;
        if (ctrl_->get_SelectedNodes(&e.p) != S_OK || !e)
            return out;
        // Next hands over a reference with each item, which the Release at the end of the loop
        // body gives back. The smart pointer node holds a separate one from QueryInterface.
        IUnknown* item = nullptr;
        while (e->Next(1, &item, nullptr) == S_OK) {
            CComPtr<ITreeNode> node;
            item->QueryInterface(&node.p);
            out << TextOf(node);
            item->Release();
        }
        return out;
    }
    // Hands out the recorded ids and empties the record, so each call covers just what was fired
    // since the one before. Tests call it once merely to discard the events of their preparation;
    // sink_->Count also starts again from zero after it.
    std::vector<DISPID> Events()
    {
        std::vector<DISPID> ids = sink_->Ids();
        sink_->fired.clear();
        return ids;
    }

    // Only frame_ is destroyed explicitly. The other two windows lie below it, and destroying a
    // window destroys its children.
    HWND frame_ = nullptr, host_ = nullptr, tree_ = nullptr;
    CComPtr<IBranwelCtrl> ctrl_;
    CComObject<Sink>* sink_ = nullptr;
    CComPtr<IDispatch> hold_;
    DWORD cookie_ = 0;
    // Ties the control's class id to CreateBranwelCtrl for the life of the fixture, so the host
    // window gets the control from this process and no installed library is needed.
    vt::ClassRegistration registration_{CLSID_BranwelCtrl,
                                        [](REFIID riid, void** ppv) { return CreateBranwelCtrl(riid, ppv); }};
};

TEST_F(BranwelWindow, ClickSelectsAndReclickFiresOnlyNodeClicked)
{
    auto a = Insert(ctrl_, nullptr, {ExportFile, "alpha", "/a"}, true);
    auto b = Insert(ctrl_, nullptr, {ExportFile, "beta", "/b"}, true);
    guitest::Drain();
    Events();
    guitest::Click(tree_, Label(1));
    ASSERT_TRUE(guitest::WaitFor([&] { return !sink_->fired.empty(); }));
    // The whole order is compared: 25 is the focus reaching the tree, 1 and 2 belong to the change
    // of selection, 19 to the click on a node. The second click below gives 19 alone, because
    // focus and caret are already there.
    EXPECT_EQ(Events(), (std::vector<DISPID>{25, 1, 2, 19}));
    EXPECT_EQ(Selected(), QStringList{"beta"});
    guitest::Click(tree_, Label(1));
    // Drain rather than WaitFor: a list that must not contain further events can be judged only
    // after the pending input has been handled.
    guitest::Drain();
    EXPECT_EQ(Events(), (std::vector<DISPID>{19})) << "the caret again: no selection events";
    // A click on empty space removes the caret.
    guitest::Click(tree_, {100, 5 * kRow});
    guitest::Drain();
    // The selection changes, so 1 is fired, but 2 is not, since no node takes the caret. The click
    // hit no node either, so 27 comes instead of 19.
    EXPECT_EQ(Events(), (std::vector<DISPID>{1, 27}));
    CComPtr<ITreeNode> none;
    EXPECT_EQ(ctrl_->get_SelectedNode(&none.p), S_FALSE);
}

TEST_F(BranwelWindow, CtrlAndShiftSelectSeveral)
{
    // The five nodes occupy rows 0 to 4, so Label(2) is "c". The rows are addressed by number from
    // here on.
    for (const char* n : {"a", "b", "c", "d", "e"})
        Insert(ctrl_, nullptr, {ExportFile, n, QString("/") + n}, true);
    guitest::Click(tree_, Label(0));
    guitest::Click(tree_, Label(0), Qt::LeftButton, Qt::ControlModifier);
    guitest::Drain();
    EXPECT_EQ(Selected(), QStringList{"a"}) << "Ctrl on the only selected node does not toggle it";
    guitest::Click(tree_, Label(2), Qt::LeftButton, Qt::ControlModifier);
    guitest::Drain();
    EXPECT_EQ(Selected(), (QStringList{"a", "c"}));
    // With "a" and "c" selected Ctrl can take "a" away. The same click a few lines earlier did
    // nothing, because "a" was then the only selected node.
    guitest::Click(tree_, Label(0), Qt::LeftButton, Qt::ControlModifier);
    guitest::Drain();
    EXPECT_EQ(Selected(), QStringList{"c"}) << "Ctrl toggles a selected node off";
    // Shift from the anchor marks the siblings up to it.
    guitest::Click(tree_, Label(1));
    // The plain click on row 1 dropped the earlier selection and made "b" the anchor, so Shift on
    // row 3 takes rows 1 to 3.
    guitest::Click(tree_, Label(3), Qt::LeftButton, Qt::ShiftModifier);
    guitest::Drain();
    EXPECT_EQ(Selected(), (QStringList{"b", "c", "d"}));
    CComPtr<ITreeNode> single;
    EXPECT_EQ(ctrl_->get_SelectedNode(&single.p), S_FALSE) << "no single node while several are selected";
    // A plain click ends the multiple selection.
    guitest::Click(tree_, Label(4));
    guitest::Drain();
    EXPECT_EQ(Selected(), QStringList{"e"});
}

TEST_F(BranwelWindow, DoubleClickAsksForTheDefaultActionWithoutExpanding)
{
    auto file = Insert(ctrl_, nullptr, {ExportFile, "clip", "/c"});
    Insert(ctrl_, file, {FileTrack, "track", "t", 1});
    guitest::Drain();
    const QString before = Dump(1);
    // The track is missing from this dump because its parent is still collapsed; that makes
    // operation 1 the means to notice an unwanted expansion.
    EXPECT_EQ(before, "clip{0, 0}\n");
    Events();
    guitest::DoubleClick(tree_, Label(0));
    ASSERT_TRUE(guitest::WaitFor([&] { return sink_->Count(3) == 1; }));
    // The double click fires other events as well, so the one with id 3 is searched for. The empty
    // Fired is only there for the lambda to return something: the wait above has already
    // established that there is one.
    const Fired action = [&] {
        for (const auto& f : sink_->fired)
            if (f.dispid == 3)
                return f;
        return Fired{};
    }();
    // The argument types are checked along with the values: the event carries an object and a
    // VT_I2, not a VT_BOOL, which matters to a handler that looks at the variant type.
    EXPECT_EQ(action.types, (std::vector<VARTYPE>{VT_DISPATCH, VT_I2}));
    EXPECT_EQ(action.firstText, "clip");
    EXPECT_EQ(action.flag, VARIANT_FALSE);
    EXPECT_EQ(Dump(1), before) << "a double click does not expand";
    guitest::Click(tree_, Button(0));
    guitest::Drain();
    EXPECT_EQ(Dump(1), "clip{0, 0}\n\ttrack{0, 0}\n");
    // With everything expanded nothing is hidden, so the full dump and the dump of shown rows must
    // agree.
    EXPECT_EQ(Dump(0), Dump(1));
}

// One edit of a view called "Hall" with the number 4. The field changed decides whether the rename
// event, id 4, is expected once or not at all.
struct RenameCase {
    const char* name;
    PrefixStyleEnum style;
    const char* typed;
    const char* label; // the item's text afterwards
    bool changed;
};

class BranwelRename : public BranwelWindow, public ::testing::WithParamInterface<RenameCase> {};

// Edits the label in place with real key strokes and checks both results: the text the item has
// afterwards, and the event with the label it had before. The number in the node's specification
// is what PSFirstGen shows as "[4] ".
TEST_P(BranwelRename, LabelEditing)
{
    const RenameCase& c = GetParam();
    ctrl_->put_PrefixStyle(c.style);
    auto view = Insert(ctrl_, nullptr, {View, "Hall", "v1", 0, 4});
    guitest::Drain();
    Events();
    ASSERT_EQ(ctrl_->EditNode(view), S_OK);
    // Type and Key name no window, so the text arrives in the editor only if EditNode has left the
    // focus there.
    guitest::Type(QString::fromUtf8(c.typed));
    guitest::Key(Qt::Key_Return);
    guitest::Drain();
    EXPECT_EQ(Dump(0), QString::fromUtf8(c.label) + "{0, 0}\n");
    EXPECT_EQ(sink_->Count(4), c.changed ? 1 : 0);
    if (c.changed) {
        for (const auto& f : sink_->fired) {
            if (f.dispid == 4) {
                // The recorded text ends with a bar and the old label exactly as it was displayed.
                // For PSFirstGen that includes the prefix, "|[4] Hall"; for PSNo it is "|Hall".
                EXPECT_TRUE(f.firstText.endsWith(c.style == PSNo ? "|Hall" : "|[4] Hall")) << f.firstText.toStdString();
            }
        }
    }
}

// In blanksRestore the input is empty once trimmed, so the old name stays and nothing is fired. In
// prefixStripped the typed "[9] " is dropped and the node's own number put in front again, so
// typing a prefix cannot renumber a view.
INSTANTIATE_TEST_SUITE_P(Cases, BranwelRename,
                         ::testing::Values(RenameCase{"plain", PSNo, "Lobby", "Lobby", true},
                                           RenameCase{"trimmed", PSNo, "  Lobby  ", "Lobby", true},
                                           RenameCase{"blanksRestore", PSNo, "   ", "Hall", false},
                                           RenameCase{"prefixStripped", PSFirstGen, "[9] Lobby", "[4] Lobby", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(BranwelWindow, EditingNeedsARequestAndAnEditableKind)
{
    auto device = Insert(ctrl_, nullptr, {Device, "box", "d", 0});
    // StartLabelEdit takes no node and works on the selected one, so the device has to be selected
    // first. The refusal is S_FALSE, which SUCCEEDED() accepts, so a caller has to compare the
    // value.
    ctrl_->SelectNode(device, VARIANT_FALSE);
    EXPECT_EQ(ctrl_->StartLabelEdit(), S_FALSE) << "devices are not renamed in place";
    EXPECT_FALSE(Wnd()->Editing());
}

// Adds 40 rows, more than the 200 pixel high window can show. The names run from "file 00" to
// "file 39", padded to two digits, while the keys stay unpadded, "/f0" to "/f39".
class BranwelScrolling : public BranwelWindow {
protected:
    void SetUp() override
    {
        BranwelWindow::SetUp();
        // All insertions happen in batch mode. It is switched off and the queue drained before a
        // test starts, so the bar's range and page are settled when they are first read.
        ctrl_->SetBatchMode(1);
        for (int i = 0; i < 40; ++i)
            Insert(ctrl_, nullptr,
                   {ExportFile, QStringLiteral("file %1").arg(i, 2, 10, QChar(u'0')), QStringLiteral("/f%1").arg(i)},
                   true);
        ctrl_->SetBatchMode(0);
        guitest::Drain();
    }
    // The -1 it starts from is no valid position, so a call that fails to fill the value cannot be
    // mistaken for the top of the list.
    LONG Pos()
    {
        LONG pos = -1;
        ctrl_->get_ScrollPos(&pos);
        return pos;
    }
    // Gives the middle of the vertical bar across and the caller's y as it stands. The y is in the
    // tree's client coordinates, not relative to the bar, so an offset along the bar needs bar.top
    // added.
    QPoint BarPoint(int y) const
    {
        const RECT bar = Wnd()->BarRect();
        return {static_cast<int>(bar.left + bar.right) / 2, y};
    }
};

TEST_F(BranwelScrolling, WheelMovesThreeRowsPerNotch)
{
    ASSERT_EQ(Pos(), 0);
    guitest::Click(tree_, Label(2)); // the wheel goes to the focus window
    // One notch is 120, and negative values scroll down: -120 goes from row 0 to row 3.
    guitest::Wheel(tree_, Label(2), -120);
    ASSERT_TRUE(guitest::WaitFor([&] { return Pos() == 3; }));
    // Two notches up ask for six rows, but the position is only 3, so this already stops at 0. The
    // next notch then starts from the end of the range.
    guitest::Wheel(tree_, Label(2), 240);
    ASSERT_TRUE(guitest::WaitFor([&] { return Pos() == 0; }));
    guitest::Wheel(tree_, Label(2), 120);
    guitest::Drain();
    EXPECT_EQ(Pos(), 0) << "the position stays inside the range";
    EXPECT_EQ(Wnd()->Automation(8, 0), 1) << "the first row is in view";
}

TEST_F(BranwelScrolling, ArrowsPagesAndThumb)
{
    const RECT bar = Wnd()->BarRect();
    ASSERT_GT(bar.right, bar.left) << "40 rows do not fit: the bar shows";
    guitest::Click(tree_, BarPoint(static_cast<int>(bar.bottom) - 5));
    guitest::Drain();
    EXPECT_EQ(Pos(), 1) << "the down arrow scrolls one row";
    // 30 pixels above the end is past the arrow button and on the track. The position was 1 after
    // the arrow click, hence the 1 added to the page.
    guitest::Click(tree_, BarPoint(static_cast<int>(bar.bottom) - 30));
    guitest::Drain();
    EXPECT_EQ(Pos(), 1 + Wnd()->VisibleCount()) << "the track below the thumb scrolls a page";
    ctrl_->put_ScrollPos(0);
    // Holding the arrow repeats: once at once, again after 300 ms, then every 55 ms.
    guitest::Press(tree_, BarPoint(static_cast<int>(bar.bottom) - 5));
    // Reaching 4 takes both stages of the repeat: from 0 the rows come at about 0, 300, 355 and
    // 410 ms. A press that scrolled once, or repeated once, would never get there.
    EXPECT_TRUE(guitest::WaitFor([&] { return Pos() >= 4; }, std::chrono::seconds(3)));
    guitest::Release(tree_, BarPoint(static_cast<int>(bar.bottom) - 5));
    guitest::Drain();
    const LONG held = Pos();
    // A condition that is never true turns WaitFor into a pause that still handles events. 200 ms
    // is more than three repeat periods of 55 ms, so a timer still running would move the
    // position.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(Pos(), held) << "the release stops the repeat";
    // Dragging the thumb to the end of the track scrolls to the end; far off the bar it jumps back.
    ctrl_->put_ScrollPos(0);
    guitest::Drain();
    // ThumbFor works along the bar from its length and knows nothing of the window, so bar.top is
    // added to get a point to press. Half the size puts the grab in the middle of the thumb.
    const CFCScrollBar::Thumb t = Wnd()->VerticalBar().ThumbFor(static_cast<int>(bar.bottom - bar.top));
    const QPoint grab = BarPoint(static_cast<int>(bar.top) + t.start + t.size / 2);
    guitest::Press(tree_, grab);
    guitest::Move(tree_, BarPoint(static_cast<int>(bar.bottom)));
    guitest::Drain();
    // The last position is the one that puts row 39 at the bottom: with 10 visible rows it would
    // be 30.
    const LONG last = 40 - Wnd()->VisibleCount();
    EXPECT_EQ(Pos(), last);
    // The button is still down here. 60 pixels to the left exceeds the limit of 24, so the
    // position returns to where the drag began.
    guitest::Move(tree_, {static_cast<int>(bar.left) - 60, static_cast<int>(bar.bottom)});
    guitest::Drain();
    EXPECT_EQ(Pos(), 0) << "more than 24 pixels across the bar: back to the start";
    // Coming back onto the bar resumes the same drag, so the jump back was only provisional; the
    // position under the pointer at the release is the one that stays.
    guitest::Move(tree_, BarPoint(static_cast<int>(bar.bottom)));
    guitest::Release(tree_, BarPoint(static_cast<int>(bar.bottom)));
    guitest::Drain();
    EXPECT_EQ(Pos(), last);
    // Operation 8 takes a row's index and answers 1 when the row is in view, 0 when it is scrolled
    // out and -1 when there is no such row. The rows are 0 to 39, so 40 is the first index past
    // the end.
    EXPECT_EQ(Wnd()->Automation(8, last), 1);
    EXPECT_EQ(Wnd()->Automation(8, last - 1), 0) << "the row above the window is out of view";
    EXPECT_EQ(Wnd()->Automation(8, 40), -1);
}

// A label wider than the window brings the horizontal bar at the bottom, painted like the
// vertical one; its arrows scroll by a line of pixels, its track by the window's width, its
// thumb to the label's end; with both bars the corner between them is filled.
TEST_F(BranwelWindow, HorizontalBarForWideLabels)
{
    auto wide =
        Insert(ctrl_, nullptr,
               {Device, "a device name far too long for the narrow window that shows it, cut off", "d", 0}, true);
    guitest::Drain();
    // BarRect(0) is the horizontal bar and BarRect(1) the vertical one. A bar that is not shown
    // has a rectangle of no width, which is how its absence is tested here.
    const RECT bar = Wnd()->BarRect(0);
    ASSERT_GT(bar.right, bar.left) << "the label does not fit";
    EXPECT_EQ(Wnd()->BarRect(1).right, Wnd()->BarRect(1).left) << "one row fits";
    const CFCScrollBar& h = Wnd()->HorizontalBar();
    const Item item = NodeOf(wide)->item;
    // Measured before any scrolling, as the base for the check that the label shifts by exactly as
    // much as the bar.
    const LONG left = Wnd()->LabelRect(item).left;
    const int middle = static_cast<int>(bar.top + bar.bottom) / 2;
    QImage shot = guitest::Grab(tree_);
    // The colours are COLORREF values with red in the lowest byte: 0x6C5349 is red 0x49, green
    // 0x53, blue 0x6C. QColor and HTML notation have the bytes the other way round.
    EXPECT_EQ(guitest::ColourAt(shot, static_cast<int>(bar.left) + 3, static_cast<int>(bar.top) + 3), 0x6C5349u)
        << "the left arrow's face";
    EXPECT_EQ(guitest::ColourAt(shot, static_cast<int>(bar.left), middle), 0x362925u) << "its frame";
    guitest::Click(tree_, {static_cast<int>(bar.right) - 5, middle});
    guitest::Drain();
    EXPECT_EQ(h.info.nPos, CTreeWnd::kHorizontalLine);
    EXPECT_EQ(Wnd()->LabelRect(item).left, left - CTreeWnd::kHorizontalLine) << "the label moves with the bar";
    // The thumb dragged to the end shows the label's end inside the window.
    const int length = static_cast<int>(bar.right - bar.left);
    const CFCScrollBar::Thumb t = h.ThumbFor(length);
    guitest::Press(tree_, {static_cast<int>(bar.left) + t.start + t.size / 2, middle});
    guitest::Move(tree_, {static_cast<int>(bar.right), middle});
    guitest::Release(tree_, {static_cast<int>(bar.right), middle});
    guitest::Drain();
    // nMax is inclusive, as in Win32 scroll information, hence the + 1: with nMax 499 and a page
    // of 300 the last position is 200.
    const int end = h.info.nMax - static_cast<int>(h.info.nPage) + 1;
    EXPECT_EQ(h.info.nPos, end);
    EXPECT_LE(Wnd()->LabelRect(item).right, bar.right);
    // Together with the line above, this puts the label's right end within the last ten pixels of
    // the window: scrolled far enough to read all of it, but not on into empty space.
    EXPECT_GT(Wnd()->LabelRect(item).right, bar.right - 10);
    // The track before the thumb scrolls back a window's width.
    guitest::Click(tree_, {static_cast<int>(bar.left) + h.arrow + 2, middle});
    guitest::Drain();
    // A page can be larger than the whole scroll range, so the expected value is clamped: an end
    // of 200 and a page of 300 give 0.
    EXPECT_EQ(h.info.nPos, std::max(0, end - static_cast<int>(h.info.nPage)));
    // Rows enough for the vertical bar as well: the corner is filled.
    for (int i = 0; i < 12; ++i)
        Insert(ctrl_, nullptr, {ExportFile, QStringLiteral("f%1").arg(i), QStringLiteral("/f%1").arg(i)}, true);
    guitest::Drain();
    const RECT v = Wnd()->BarRect(1), under = Wnd()->BarRect(0);
    ASSERT_GT(v.right, v.left);
    EXPECT_EQ(v.bottom, under.top) << "the vertical bar ends above the horizontal one";
    EXPECT_EQ(under.right, v.left);
    shot = guitest::Grab(tree_);
    // The sample lies to the right of where the horizontal bar ends and below where the vertical
    // one ends, so neither bar paints it.
    EXPECT_EQ(guitest::ColourAt(shot, static_cast<int>(v.left) + 8, static_cast<int>(under.top) + 8), 0x6C5349u);
}

TEST_F(BranwelWindow, SelectedItemsArePaintedInTheSelectionColours)
{
    Insert(ctrl_, nullptr, {ExportFile, "one", "/1"}, true);
    Insert(ctrl_, nullptr, {ExportFile, "two", "/2"}, true);
    guitest::Click(tree_, Label(0));
    guitest::Click(tree_, Label(1), Qt::LeftButton, Qt::ControlModifier);
    guitest::Drain();
    const QImage shot = guitest::Grab(tree_);
    // The rectangle of the first root item serves for both rows: the two labels start at the same
    // indent, so the second box is found by adding kRow to y.
    const RECT first = Wnd()->LabelRect(Impl(ctrl_)->tree.Children(0)[0]);
    // Inside the label box, left of the text, and far right of it on the background.
    EXPECT_EQ(guitest::ColourAt(shot, first.left + 1, first.top + 2), COLORREF{0x7D6356});
    EXPECT_EQ(guitest::ColourAt(shot, first.left + 1, kRow + first.top + 2), COLORREF{0x7D6356});
    EXPECT_EQ(guitest::ColourAt(shot, 250, 3 * kRow), COLORREF{0x523E38});
    guitest::Click(tree_, {100, 5 * kRow});
    guitest::Drain();
    const QImage after = guitest::Grab(tree_);
    // The same pixel as before, now in the background colour, which shows that the selection had
    // coloured it.
    EXPECT_EQ(guitest::ColourAt(after, first.left + 1, first.top + 2), COLORREF{0x523E38});
}

// Right-clicks row and acts on the pop-up once it shows; a menu that input did not end is
// ended as a cancel.
void RightClickMenu(HWND tree, QPoint at, const std::function<void()>& act)
{
    // A pop-up menu runs its own message loop until it is closed, so act cannot simply follow the
    // click. The timers are set up first and fire inside that loop: poll looks for the menu, stop
    // puts a limit on it.
    QTimer poll, stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, [] { EndMenu(); });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The pop-up window can exist before it is shown, and a grab or key sent that early would
        // miss it, so both conditions must hold.
        const HWND popup = guitest::FindByClass(nullptr, QString::fromUtf16(kPopupMenuClass));
        if (!popup || !::IsWindowVisible(popup))
            return;
        // Stopped before act runs, because act handles events itself and another timeout would
        // enter it a second time.
        poll.stop();
        act();
        stop.start(400);
    });
    poll.start(10);
    guitest::Click(tree, at, Qt::RightButton);
    // Both timers are idle only when act has run and its 400 ms are over. The five seconds are for
    // a menu that never appears, in which case act is not called at all.
    guitest::WaitFor([&] { return !poll.isActive() && !stop.isActive(); }, std::chrono::seconds(5));
}

// The pop-ups are drawn dark: the background a blend of the bar colours, the selected item in
// the selection colour with a frame, a grayed item never highlighted; the stream submenu has
// the check strip and a box on the checked stream.
TEST_F(BranwelWindow, MenusAreOwnerDrawnInTheControlsColours)
{
    auto view = Insert(ctrl_, nullptr, {View, "hall", "v"}, true);
    auto ref = Insert(ctrl_, view, {CameraReference, "cam", "dev", 1}, true);
    CComPtr<ICameraNode> camera;
    ASSERT_EQ(ref->QueryInterface(&camera.p), S_OK);
    camera->put_HasAlternativeStream(1);
    // Stream 2 is Alt, so the submenu has its check on the second entry, the one sampled for the
    // box below.
    camera->put_CurrPreffStream(2);
    CComBSTR login(QStringLiteral("Login"));
    ctrl_->put_Localization(static_cast<LocalizationEnum>(2), login);
    ctrl_->SelectNode(view, VARIANT_FALSE);
    // Expanding the view brings the camera into row 1, where the right click is aimed. The dump
    // confirms it before the menu is opened.
    guitest::Click(tree_, Button(0));
    guitest::Drain();
    ASSERT_EQ(Dump(1), "hall{0, 0}\n\tcam{0, 0}\n");
    const COLORREF background = 0x685047, strip = 0x56413A, box = 0x6F3832, highlight = 0x7D6356, frame = 0x362925;
    // The menu and its submenu use the same window class, so the class alone cannot tell them
    // apart; the handle of the menu each window shows does.
    const auto popupOf = [](HMENU menu) {
        return guitest::Find(nullptr, [menu](HWND h) {
            char16_t name[16];
            const int n = ::GetClassName(h, name, 16);
            return QString::fromUtf16(name, n) == QString::fromUtf16(kPopupMenuClass) &&
                   vt::ui::MenuOfWindow(h) == menu;
        });
    };
    // An ASSERT inside the lambda leaves only the lambda, and the lambda may not run at all. The
    // flag is set by its last statement, so the check after the menu covers both.
    bool checked = false;
    RightClickMenu(tree_, Label(1, 1), [&] {
        HMENU menu = Impl(ctrl_)->popup();
        HWND top = popupOf(menu);
        ASSERT_TRUE(top);
        QImage shot = guitest::Grab(top);
        // The samples treat an entry as 23 pixels high: 11 is the middle of the first, 23 + 11
        // that of the second. Near the right edge there is no text to disturb the colour.
        EXPECT_EQ(guitest::ColourAt(shot, shot.width() - 4, 11), background) << "Login, not selected";
        guitest::Key(Qt::Key_Down);
        shot = guitest::Grab(top);
        EXPECT_EQ(guitest::ColourAt(shot, shot.width() - 6, 11), highlight) << "Login selected";
        EXPECT_EQ(guitest::ColourAt(shot, 1, 11), frame);
        guitest::Key(Qt::Key_Down);
        shot = guitest::Grab(top);
        EXPECT_EQ(guitest::ColourAt(shot, shot.width() - 6, 23 + 11), background) << "Logout is grayed";
        // Two presses have reached Logout, entry 1. Three more lead to entry 4, the stream
        // submenu, and Right opens it.
        for (int i = 0; i < 3; ++i)
            guitest::Key(Qt::Key_Down);
        guitest::Key(Qt::Key_Right);
        HMENU streams = GetSubMenu(menu, 4);
        HWND sub = nullptr;
        // The submenu's window is not there at once, so the wait both finds it and stores it in
        // sub for the grab.
        ASSERT_TRUE(guitest::WaitFor([&] { return (sub = popupOf(streams)) != nullptr && ::IsWindowVisible(sub); }));
        shot = guitest::Grab(sub);
        EXPECT_EQ(guitest::ColourAt(shot, 2, 3), strip) << "the check strip of Master";
        EXPECT_EQ(guitest::ColourAt(shot, 30, 11 + 23), background) << "Alt's text area";
        EXPECT_EQ(guitest::ColourAt(shot, 4, 23 + 4), box) << "the box of the checked Alt";
        EXPECT_EQ(guitest::ColourAt(shot, 2, 23 + 1), frame) << "its frame";
        checked = true;
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(vt::ui::GetMenuItemText(Impl(ctrl_)->popup(), 0, MF_BYPOSITION), "Login")
        << "the menu is plain again afterwards";
}

// One way to leave the file menu. A positive downs is the number of Down keys before Return; the
// events are those expected afterwards, in order and without the focus event.
struct MenuCase {
    const char* name;
    int downs; // -1: Escape
    std::vector<DISPID> events;
};

class BranwelMenu : public BranwelWindow, public ::testing::WithParamInterface<MenuCase> {};

// The file menu: Rename, Delete, a separator, Properties. The selection moves to the clicked
// item; its event comes before the command, after it, or never, as the command needs.
TEST_P(BranwelMenu, FileCommandsBecomeEvents)
{
    const MenuCase& c = GetParam();
    Insert(ctrl_, nullptr, {ExportFile, "one", "/1"}, true);
    Insert(ctrl_, nullptr, {ExportFile, "two", "/2"}, true);
    // Puts the selection on the first row, so that the right click on the second has a selection
    // to move.
    guitest::Click(tree_, Label(0));
    guitest::Drain();
    Events();
    RightClickMenu(tree_, Label(1), [&] {
        if (c.downs < 0)
            guitest::Key(Qt::Key_Escape);
        for (int i = 0; i < c.downs; ++i)
            guitest::Key(Qt::Key_Down);
        if (c.downs >= 0)
            guitest::Key(Qt::Key_Return);
    });
    guitest::Drain();
    // The focus coming back to the tree after the pop-up is not what is checked here.
    std::vector<DISPID> events = Events();
    std::erase(events, 25);
    EXPECT_EQ(events, c.events);
    // Holds in all the cases, also where no selection event is expected: the selection itself
    // moves with the right click, and only its event is delayed or left out.
    EXPECT_EQ(Selected(), QStringList{"two"});
}

// Event 23 comes with the menu and 2 with the new selection. For "properties" 2 comes before the
// command's 12, for "cancel" it comes at the end, and for "delete" only the command's 6 follows.
// Down skips the separator, so Properties is the third press and not the fourth.
INSTANTIATE_TEST_SUITE_P(Cases, BranwelMenu,
                         ::testing::Values(MenuCase{"properties", 3, {23, 2, 12}}, MenuCase{"delete", 2, {23, 6}},
                                           MenuCase{"cancel", -1, {23, 2}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(BranwelWindow, RenameFromTheMenuEditsTheLabel)
{
    Insert(ctrl_, nullptr, {ExportFile, "clip", "/c"}, true);
    guitest::Drain();
    // One Down lands on Rename, the first entry. RightClickMenu returns only after the menu is
    // over, and the editor has to be open then to take the typed text.
    RightClickMenu(tree_, Label(0), [] {
        guitest::Key(Qt::Key_Down);
        guitest::Key(Qt::Key_Return);
    });
    guitest::Drain();
    ASSERT_TRUE(Wnd()->Editing());
    guitest::Type(QStringLiteral("renamed"));
    guitest::Key(Qt::Key_Return);
    guitest::Drain();
    EXPECT_EQ(Dump(0), "renamed{0, 0}\n");
    EXPECT_EQ(sink_->Count(4), 1);
}

// The menu expected for one kind of node under given settings. An empty setup means the settings
// of a new control and is skipped, since calling an empty std::function throws.
struct MenuContentCase {
    const char* name;
    NodeSpec spec;
    std::function<void(IBranwelCtrl*)> setup;
    QStringList entries; // "-" a separator, "(x)" a grayed entry
};

// Needs no window: the menu is built directly for an item and read entry by entry, without being
// shown.
class BranwelMenuContent : public ::testing::TestWithParam<MenuContentCase> {};

// Turns a menu into a list of texts that can be compared at once. A null menu gives an empty list,
// which is how a kind without a menu is expected. Submenus appear as their own entry only, without
// their contents.
QStringList Entries(HMENU menu)
{
    QStringList out;
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if (state & MF_SEPARATOR) {
            out << "-";
            continue;
        }
        const QString text = vt::ui::GetMenuItemText(menu, static_cast<UINT>(i), MF_BYPOSITION);
        out << ((state & MF_GRAYED) ? "(" + text + ")" : text);
    }
    return out;
}

TEST_P(BranwelMenuContent, EntriesByKindAndSettings)
{
    const MenuContentCase& c = GetParam();
    auto ctrl = MakeControl();
    for (int i = 0; i < LocalizationCount; ++i) {
        // Entry i is the text for the LocalizationEnum value i, so the order is binding and the 19
        // entries have to cover LocalizationCount. "Delete" stands at both 0 and 9.
        static const char* defaults[] = {"Delete",
                                         "Rename",
                                         "Login",
                                         "Logout",
                                         "Acknowledge",
                                         "Properties",
                                         "Toggle",
                                         "Sequence",
                                         "Save",
                                         "Delete",
                                         "Authenticate",
                                         "Main",
                                         "New View",
                                         "Preffered stream",
                                         "Master",
                                         "Alt",
                                         "TCoded",
                                         "JPEG",
                                         "LoginHighBandwidth"};
        CComBSTR t(QString::fromUtf8(defaults[i]));
        ctrl->put_Localization(static_cast<LocalizationEnum>(i), t);
    }
    // The settings are made before the node is inserted and the menu is built, so the menu can
    // reflect them.
    if (c.setup)
        c.setup(ctrl);
    auto node = Insert(ctrl, nullptr, c.spec);
    ASSERT_TRUE(node);
    EXPECT_EQ(Entries(Impl(ctrl)->BuildMenu(NodeOf(node)->item)), c.entries);
}

// Hiding and forbidding differ: a hidden command disappears, and the separator with it when
// nothing is left above, while a missing right leaves Delete in place but grayed. "()" is a grayed
// entry with an empty text, and "Send to monitor" is not one of the texts set above.
INSTANTIATE_TEST_SUITE_P(
    Cases, BranwelMenuContent,
    ::testing::Values(MenuContentCase{"file", {ExportFile, "f", "/f"}, {}, {"Rename", "Delete", "-", "Properties"}},
                      MenuContentCase{"fileWithoutRenameAndDelete",
                                      {ExportFile, "f", "/f"},
                                      [](IBranwelCtrl* c) {
                                          c->SetPlaybackRenameVisible(0);
                                          c->SetPlaybackDeleteVisible(0);
                                      },
                                      {"Properties"}},
                      MenuContentCase{"fileWithoutDeleteRight",
                                      {ExportFile, "f", "/f"},
                                      [](IBranwelCtrl* c) { c->SetEntitlements(0); },
                                      {"Rename", "(Delete)", "-", "Properties"}},
                      MenuContentCase{"relayWithoutControl", {Relay, "r", "dev", 1}, {}, {"Properties"}},
                      MenuContentCase{"site", {Site, "s", "s"}, {}, {"Login", "LoginHighBandwidth", "Logout"}},
                      MenuContentCase{"groupHasNone", {Group, "g", "g"}, {}, {}},
                      MenuContentCase{"viewInPlayback",
                                      {View, "v", "v"},
                                      [](IBranwelCtrl* c) { c->SetPlayback(1); },
                                      {"(Sequence)", "-", "Send to monitor", "(Save)", "()", "()", "-", "Properties"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Which streams the camera reports and which one is preferred. The command ids follow the
// preference: 32780 plus the number, so a preferred stream of 3 is expected as "32783*".
struct StreamCase {
    const char* name;
    BYTE alternative, tcoded, jpeg;
    LONG preferred;
    bool grayed; // the submenu's entry
    QStringList commands; // of the submenu, "*" after a checked one
};

class BranwelStreamMenu : public ::testing::TestWithParam<StreamCase> {};

// The stream submenu of a camera reference lists the streams its camera has and checks the
// preferred one; without other streams the submenu is grayed.
TEST_P(BranwelStreamMenu, StreamsOfTheCamera)
{
    const StreamCase& c = GetParam();
    auto ctrl = MakeControl();
    auto view = Insert(ctrl, nullptr, {View, "v", "v"});
    auto ref = Insert(ctrl, view, {CameraReference, "cam", "dev", 1}, true);
    CComPtr<ICameraNode> camera;
    ASSERT_EQ(ref->QueryInterface(&camera.p), S_OK);
    camera->put_HasAlternativeStream(c.alternative);
    camera->put_HasTCodedStream(c.tcoded);
    camera->put_HasJPEGStream(c.jpeg);
    camera->put_CurrPreffStream(c.preferred);
    HMENU menu = Impl(ctrl)->BuildMenu(NodeOf(ref)->item);
    ASSERT_TRUE(menu);
    int position = -1;
    // Finds the stream submenu by the id of its first command rather than by its text, so no
    // localization is needed. With no match position stays -1 and the assertion stops the test
    // before the handle is used.
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        if (GetSubMenu(menu, i) && GetMenuItemID(GetSubMenu(menu, i), 0) == 32781)
            position = i;
    ASSERT_EQ(position, 4);
    EXPECT_EQ((GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_GRAYED) != 0, c.grayed);
    HMENU sub = GetSubMenu(menu, position);
    QStringList commands;
    for (int i = 0; i < GetMenuItemCount(sub); ++i) {
        const bool checked = GetMenuState(sub, static_cast<UINT>(i), MF_BYPOSITION) & MF_CHECKED;
        commands << QString::number(GetMenuItemID(sub, i)) + (checked ? "*" : "");
    }
    EXPECT_EQ(commands, c.commands);
}

// The grayed submenu is a case of its own: it lists 32783 and 32784 although the camera has
// neither stream, and checks nothing. Once the submenu is enabled, the commands follow the flags,
// as in "jpegPreferred", where only the first and the last remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, BranwelStreamMenu,
    ::testing::Values(StreamCase{"onlyMaster", 0, 0, 0, 1, true, {"32781", "32783", "32784"}},
                      StreamCase{"masterPreferred", 1, 0, 0, 1, false, {"32781*", "32782"}},
                      StreamCase{"transcodedPreferred", 1, 1, 1, 3, false, {"32781", "32782", "32783*", "32784"}},
                      StreamCase{"jpegPreferred", 0, 0, 1, 4, false, {"32781", "32784*"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Only a label the window cuts off shows a tooltip: the node's text and its tooltip text.
TEST_F(BranwelWindow, TooltipsForLabelsThatDoNotFit)
{
    auto shortOne = Insert(ctrl_, nullptr, {Device, "short", "d1", 0}, true);
    auto longOne =
        Insert(ctrl_, nullptr, {Device, "a rather long device name that the narrow window cuts off", "d2", 0}, true);
    CComBSTR tip(QStringLiteral("front door"));
    shortOne->put_Tooltip(tip);
    longOne->put_Tooltip(tip);
    guitest::Drain();
    guitest::Move(tree_, Label(0));
    // Gives a tooltip that should not come 400 ms in which to appear. Afterwards there may be no
    // tooltip object at all, so the check accepts null as well as an inactive one.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_TRUE(!Wnd()->Tooltip() || !Wnd()->Tooltip()->IsActive()) << "a label that fits shows none";
    guitest::Move(tree_, Label(1));
    ASSERT_TRUE(guitest::WaitFor([&] { return Wnd()->Tooltip() && Wnd()->Tooltip()->IsActive(); }));
    // The full label comes first and the node's own tooltip text on a second line. The short node
    // has the same tooltip text, so it is the width of the label that decides.
    EXPECT_EQ(Wnd()->Tooltip()->GetText(), "a rather long device name that the narrow window cuts off\nfront door");
    guitest::Move(tree_, Label(0));
    guitest::Drain();
    EXPECT_FALSE(Wnd()->Tooltip()->IsActive()) << "another item hides it";
}

// The tooltip of a cut-off label comes up where the pointer is, not at the label's corner.
TEST_F(BranwelWindow, ATooltipShowsAtTheCursor)
{
    Insert(ctrl_, nullptr, {Device, "short", "d1", 0}, true);
    Insert(ctrl_, nullptr, {Device, "a rather long device name that the narrow window cuts off", "d2", 0}, true);
    guitest::Drain();
    // The offset keeps the pointer well away from the label's corner, so a tooltip placed at the
    // corner would fail the comparison.
    const QPoint at = Label(1) + QPoint(37, 3);
    guitest::Move(tree_, at);
    ASSERT_TRUE(guitest::WaitFor([&] { return Wnd()->Tooltip() && Wnd()->Tooltip()->m_hWnd; }));
    // GetPosition is compared in the tree's client coordinates, the box and the cursor below in
    // screen coordinates. The box may start up to 2 pixels right of the pointer and 1 to 24 pixels
    // under it.
    EXPECT_EQ(Wnd()->Tooltip()->GetPosition(), CPoint(at.x(), at.y()));
    CRect box;
    ::GetWindowRect(Wnd()->Tooltip()->m_hWnd, &box);
    POINT cursor{};
    GetCursorPos(&cursor);
    EXPECT_GE(box.left, cursor.x);
    EXPECT_LE(box.left, cursor.x + 2);
    EXPECT_GT(box.top, cursor.y) << "below the pointer";
    EXPECT_LE(box.top, cursor.y + 24);
}

// A drop from another application reaches the window as Qt's drag events: a relay onto a view
// is taken, a malformed block is refused before anything of it is used.
TEST_F(BranwelWindow, DropsFromOutside)
{
    auto view = Insert(ctrl_, nullptr, {View, "hall", "v"});
    guitest::Drain();
    QWidget* widget = vt::ui::WidgetOf(tree_);
    ASSERT_TRUE(widget);
    CDragDataObjectImpl block;
    block.processId = 1;
    block.Append({{QString(), QStringLiteral("Siren"), QStringLiteral("dev")}, 2, 0, 4});
    // Sends enter, move and drop straight to the widget in the order Qt uses. The data lives on
    // the stack, which is enough because sendEvent returns only after the event is handled. A drop
    // counts as taken only if the move before it was accepted too.
    const auto drop = [&](const QByteArray& bytes) {
        QMimeData mime;
        mime.setData(QString::fromLatin1(kDragMimeType), bytes);
        const QPointF at(Label(0));
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &move);
        const bool moveAccepted = move.isAccepted();
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &dropped);
        return moveAccepted && dropped.isAccepted();
    };
    // One byte short of a valid block. It is sent first, so the zero count shows that nothing was
    // inserted, and the good block afterwards shows that the refusal left the window able to take
    // a drop.
    QByteArray bad = block.Serialize();
    bad.chop(1);
    EXPECT_FALSE(drop(bad));
    EXPECT_EQ(sink_->Count(5), 0);
    EXPECT_TRUE(drop(block.Serialize()));
    EXPECT_EQ(sink_->Count(5), 1);
    EXPECT_EQ(Dump(0), "hall{0, 0}\n\tSiren{41, 0}\n");
}

// The items' pictures from the shared image list appear before their labels, the mask colour
// left out, the overlay drawn over the picture; the label moves right of the picture.
TEST_F(BranwelWindow, ItemsShowTheirImagesAndOverlays)
{
    ctrl_->InitializeImagelist(16, 16, 255, 0, 255);
    const ImageList& list = SharedImageList();
    // The size is read back from the list rather than taken from the request. At least 8 pixels
    // each way keep the three sampled places apart: with 16 the corners are sampled at 1 and 14
    // and the centre at 8.
    const int cx = list.cx, cy = list.cy;
    ASSERT_GE(cx, 8);
    const QColor mask(255, 0, 255);
    // Starts each picture filled with the mask colour, so whatever paint leaves alone is
    // transparent. The returned smart pointer owns the picture.
    const auto picture = [&](const std::function<void(QImage&)>& paint) {
        QImage image(cx, cy, QImage::Format_RGB32);
        image.fill(mask);
        paint(image);
        CComPtr<IPictureDisp> p;
        EXPECT_EQ(vt::ui::CreatePictureFromImage(image, vt::uuidof<IPictureDisp>(), reinterpret_cast<void**>(&p.p)),
                  S_OK);
        return p;
    };
    auto red = picture([&](QImage& i) {
        i.fill(Qt::red);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                i.setPixelColor(x, y, mask);
    });
    // Only the 3 by 3 pixels at the lower right are opaque, so the overlay must change that corner
    // and leave the centre as it was.
    auto blue = picture([&](QImage& i) {
        for (int y = cy - 3; y < cy; ++y)
            for (int x = cx - 3; x < cx; ++x)
                i.setPixelColor(x, y, Qt::blue);
    });
    LONG image = -1, overlay = -1;
    ASSERT_EQ(ctrl_->AddTreeImage(red, &image), S_OK);
    ASSERT_EQ(ctrl_->AddOverlayImage(blue, overlayAlarm, &overlay), S_OK);
    ASSERT_GE(image, 0);
    auto view = Insert(ctrl_, nullptr, {View, "hall", "v"});
    ctrl_->SetNodeImage(view, image);
    guitest::Drain();
    // The picture starts one pixel after the indent and is centred in the row's height; with row 0
    // at the top no further offset is needed.
    const int left = CTreeWnd::kIndent + 1, top = (kRow - cy) / 2;
    QImage shot = guitest::Grab(tree_);
    EXPECT_EQ(guitest::ColourAt(shot, left + cx / 2, top + cy / 2), 0x0000FFu) << "the picture";
    EXPECT_EQ(guitest::ColourAt(shot, left + 1, top + 1), 0x523E38u) << "the mask colour shows the background";
    // The overlay has been added to the list but not given to the node, so the red picture still
    // fills this corner.
    EXPECT_EQ(guitest::ColourAt(shot, left + cx - 2, top + cy - 2), 0x0000FFu) << "no overlay yet";
    ctrl_->SetNodeOverlayImage(view, overlayAlarm);
    shot = guitest::Grab(tree_);
    EXPECT_EQ(guitest::ColourAt(shot, left + cx - 2, top + cy - 2), 0xFF0000u) << "the overlay over it";
    EXPECT_EQ(guitest::ColourAt(shot, left + cx / 2, top + cy / 2), 0x0000FFu);
    // For operation 5 the low word of the answer is the label's x. With a picture 16 pixels wide
    // that is kIndent + 21.
    EXPECT_EQ(LOWORD(Wnd()->Automation(5, 0)), CTreeWnd::kIndent + cx + 3 + 2) << "the label after the picture";
}

// Selecting a camera that streams through a transcoder underlines the devices of the same
// transcoder in the group the host names; another transcoder's camera moves the underline.
TEST_F(BranwelWindow, DevicesOfTheSelectedTranscoderAreUnderlined)
{
    // The key the sink gives when the control asks for the group. It equals the key of the group
    // inserted next, whose devices are the ones to be underlined.
    sink_->transcoderGroup = QStringLiteral("grp");
    auto group = Insert(ctrl_, nullptr, {Group, "store", "grp", 0, 0, 0, true}, true);
    // Makes a device that is also a camera with a transcoded stream; the storage manager's id is
    // what ties devices to the same transcoder, here "T1" for two of them and "T2" for the third.
    const auto device = [&](const char* name, const char* transcoder) {
        auto node = Insert(ctrl_, group, {Device, name, name, 0}, true);
        CComPtr<IDeviceNode> d;
        node->QueryInterface(&d.p);
        d->put_CameraNode(VARIANT_TRUE);
        CComPtr<ICameraNode> camera;
        EXPECT_EQ(node->QueryInterface(&camera.p), S_OK);
        camera->put_HasTCodedStream(1);
        CComBSTR id(QString::fromLatin1(transcoder));
        camera->put_StorageManagerID(id);
        return NodeOf(node)->item;
    };
    const Item one = device("one", "T1"), two = device("two", "T1"), three = device("three", "T2");
    guitest::Drain();
    // An underline: a row inside the label that is text colour from one end of the text to the other.
    const auto underlined = [&](Item item) {
        const QImage shot = guitest::Grab(tree_);
        const RECT label = Wnd()->LabelRect(item);
        for (int y = static_cast<int>(label.top); y < static_cast<int>(label.bottom); ++y) {
            bool line = true;
            // Looks for a row of pixels entirely in the text colour. Letters leave gaps in a row,
            // an underline does not. Three pixels at each end are left out, because the box is
            // wider than its text.
            for (int x = static_cast<int>(label.left) + 3; x < static_cast<int>(label.right) - 3 && line; ++x)
                line = guitest::ColourAt(shot, x, y) == 0xFFFFFFu;
            if (line)
                return true;
        }
        return false;
    };
    ASSERT_FALSE(underlined(two));
    guitest::Click(tree_, Label(1, 1));
    guitest::Drain();
    ASSERT_EQ(sink_->Count(32), 1);
    EXPECT_EQ(Selected(), QStringList{"one"});
    EXPECT_TRUE(underlined(two)) << "the same transcoder";
    EXPECT_FALSE(underlined(three));
    // The group is row 0 and the devices follow, so row 3 is "three", the only one on T2.
    guitest::Click(tree_, Label(3, 1));
    guitest::Drain();
    EXPECT_EQ(sink_->Count(32), 3) << "once to clear T1, once to mark T2";
    EXPECT_FALSE(underlined(two));
    EXPECT_FALSE(underlined(one));
    // The selected device carries the mark as well. It is read from the tree's data here, not from
    // pixels.
    EXPECT_TRUE(Impl(ctrl_)->tree.Get(three)->transcoderMark);
}

// The events a platform's drag sends over the window, with a block of the tree's format.
class DragOverWindow {
public:
    // The events sent later only point to mime_, so this object has to outlive the drag it plays.
    // Call Enter first, then Move, and finish with Drop or Leave, as a platform drag does.
    DragOverWindow(HWND tree, const QByteArray& bytes) : widget_(vt::ui::WidgetOf(tree))
    {
        mime_.setData(QString::fromLatin1(kDragMimeType), bytes);
    }
    bool Enter(QPoint at)
    {
        QDragEnterEvent e(at, kActions, &mime_, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget_, &e);
        return e.isAccepted();
    }
    // The action a move offers, IgnoreAction when refused.
    Qt::DropAction Move(QPoint at)
    {
        // A fresh event for every move, so the answer depends on the window's state and not on
        // what an earlier event was set to.
        QDragMoveEvent e(at, kActions, &mime_, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget_, &e);
        return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
    }
    bool Drop(QPoint at)
    {
        QDropEvent e(QPointF(at), kActions, &mime_, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget_, &e);
        return e.isAccepted();
    }
    void Leave()
    {
        QDragLeaveEvent e;
        QCoreApplication::sendEvent(widget_, &e);
    }

private:
    // All three actions are offered, so the one a move returns is the window's own choice: a link
    // for a device's relay, a move for a view.
    static constexpr Qt::DropActions kActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QWidget* widget_;
    QMimeData mime_;
};

// While the test runs, a drag the user starts is handed to run instead of the platform.
class DragRunnerScope {
public:
    // The runner is static and shared by all tree windows, so it has to be reset whatever way a
    // test ends; the destructor does that even after a failed ASSERT.
    explicit DragRunnerScope(CTreeWnd::DragRunner run) { CTreeWnd::SetDragRunner(std::move(run)); }
    ~DragRunnerScope() { CTreeWnd::SetDragRunner({}); }
    // Not copyable, since the destructor of a copy would clear the runner while the original scope
    // is still in use.
    DragRunnerScope(const DragRunnerScope&) = delete;
    DragRunnerScope& operator=(const DragRunnerScope&) = delete;
};

// A relay dragged with the mouse from its device onto a view: the view is drop-highlighted in
// the selection colours while the drag is over it, the drag offers a link (the device takes no
// relays) and the drop makes the reference.
TEST_F(BranwelWindow, MouseDragOfARelayOntoAView)
{
    Insert(ctrl_, nullptr, {View, "hall", "v-hall"}, true);
    Insert(ctrl_, nullptr, {View, "yard", "v-yard"}, true);
    auto device = Insert(ctrl_, nullptr, {Device, "cam1", "dev", 0, 0, 0, true}, true);
    Insert(ctrl_, device, {Relay, "Horn", "dev", 3}, true);
    guitest::Drain();
    ASSERT_EQ(Dump(1), "hall{0, 0}\nyard{0, 0}\ncam1{0, 0}\n\tHorn{0, 0}\n");
    // Three pixels inside the label box of row 1 and left of the text, so the sample shows the
    // box's fill and not a letter.
    const QPoint yardLabel(CTreeWnd::kIndent + 3, kRow + 3);
    const COLORREF background = 0x523E38, selection = 0x7D6356;
    ASSERT_EQ(guitest::ColourAt(guitest::Grab(tree_), yardLabel.x(), yardLabel.y()), background);
    bool ran = false;
    DragRunnerScope scope([&](QDrag& drag) {
        ran = true;
        EXPECT_FALSE(drag.dragCursor(Qt::LinkAction).isNull());
        // The bytes come from the drag the control itself started and go back in through the drop
        // side, so writing and reading the format are checked against each other.
        const QByteArray bytes = drag.mimeData()->data(QString::fromLatin1(kDragMimeType));
        const auto block = CDragDataObjectImpl::Parse(bytes);
        ASSERT_TRUE(block);
        ASSERT_EQ(block->Records().size(), 1u);
        EXPECT_EQ(block->Records()[0].kind, 4);
        DragOverWindow over(tree_, bytes);
        ASSERT_TRUE(over.Enter(Label(1)));
        EXPECT_EQ(over.Move(Label(1)), Qt::LinkAction);
        EXPECT_EQ(guitest::ColourAt(guitest::Grab(tree_), yardLabel.x(), yardLabel.y()), selection);
        EXPECT_EQ(over.Move(Label(2)), Qt::IgnoreAction) << "a device takes no relays";
        EXPECT_EQ(guitest::ColourAt(guitest::Grab(tree_), yardLabel.x(), yardLabel.y()), background);
        // The view is entered again before the drop, because the move onto the device took the
        // highlight and the offer away.
        EXPECT_EQ(over.Move(Label(1)), Qt::LinkAction);
        EXPECT_TRUE(over.Drop(Label(1)));
    });
    guitest::Drag(tree_, Label(3, 1), Label(1));
    // The runner is called from within the mouse drag. Without this check a drag that never
    // started would skip all the expectations inside it.
    ASSERT_TRUE(ran);
    guitest::Drain();
    // The relay is still under its device and the view has a new child: a link adds a reference
    // and moves nothing.
    EXPECT_EQ(Dump(0), "hall{0, 0}\nyard{0, 0}\n\tHorn{41, 0}\ncam1{0, 0}\n\tHorn{0, 0}\n");
    EXPECT_EQ(sink_->Count(5), 1);
    EXPECT_EQ(Wnd()->DropHighlight(), 0u);
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(tree_), yardLabel.x(), yardLabel.y()), background);
}

// A view dragged beside views shows the insert mark at the edge of the row it would go beside
// (before the upper fifth of a row, after the lower fifth) and moves there when dropped.
TEST_F(BranwelWindow, InsertMarkShowsWhereAViewGoes)
{
    for (const char* n : {"a", "b", "c"})
        Insert(ctrl_, nullptr, {View, n, QString("key-") + n}, true);
    guitest::Drain();
    const COLORREF mark = 0xFFFFFF, background = 0x523E38;
    const int x = 250; // right of every label
    bool ran = false;
    DragRunnerScope scope([&](QDrag& drag) {
        ran = true;
        DragOverWindow over(tree_, drag.mimeData()->data(QString::fromLatin1(kDragMimeType)));
        // Two pixels into row 1, so in its upper fifth: the place between "a" and "b". Dropping
        // "a" there would change nothing, and the move is refused.
        ASSERT_TRUE(over.Enter({40, kRow + 2}));
        EXPECT_EQ(over.Move({40, kRow + 2}), Qt::IgnoreAction) << "before b is where a is";
        EXPECT_EQ(over.Move({40, 2 * kRow + 2}), Qt::MoveAction);
        QImage image = guitest::Grab(tree_);
        // The mark before a row covers its two uppermost pixels, here 2 * kRow and 2 * kRow + 1,
        // with background from the third on.
        EXPECT_EQ(guitest::ColourAt(image, x, 2 * kRow), mark) << "before c";
        EXPECT_EQ(guitest::ColourAt(image, x, 2 * kRow + 1), mark);
        EXPECT_EQ(guitest::ColourAt(image, x, 2 * kRow + 2), background);
        EXPECT_EQ(over.Move({40, 3 * kRow - 2}), Qt::MoveAction);
        image = guitest::Grab(tree_);
        EXPECT_EQ(guitest::ColourAt(image, x, 2 * kRow), background);
        // The mark after a row lies on its lowest pixels instead. 3 * kRow - 3 is still
        // background, so it is no thicker here than before a row.
        EXPECT_EQ(guitest::ColourAt(image, x, 3 * kRow - 1), mark) << "after c";
        EXPECT_EQ(guitest::ColourAt(image, x, 3 * kRow - 3), background);
        EXPECT_TRUE(over.Drop({40, 3 * kRow - 2}));
    });
    guitest::Drag(tree_, Label(0), {40, 3 * kRow - 2});
    ASSERT_TRUE(ran);
    guitest::Drain();
    EXPECT_EQ(Dump(0), "b{0, 0}\nc{0, 0}\na{0, 0}\n");
    EXPECT_EQ(sink_->Count(11), 1);
    bool after = true;
    EXPECT_EQ(Wnd()->InsertMark(&after), 0u);
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(tree_), x, 3 * kRow - 1), background) << "the mark goes with the drop";
}

// Hovering over a collapsed item with children expands it after a while; hovering within the
// bottom zone scrolls line by line to the end; leaving ends the drag's timers and feedback.
TEST_F(BranwelWindow, HoverExpandsAndScrolls)
{
    auto hall = Insert(ctrl_, nullptr, {View, "hall", "v-hall"}, true);
    Insert(ctrl_, hall, {RelayReference, "Siren", "dev", 2}, true);
    // With "hall" that makes 16 rows, and 17 once it is expanded, more than the window shows, so
    // there is something to scroll.
    for (int i = 0; i < 15; ++i)
        Insert(ctrl_, nullptr, {View, QString("v%1").arg(i, 2, 10, QChar(u'0')), QString("k%1").arg(i)}, true);
    guitest::Drain();
    ASSERT_FALSE(Dump(1).contains("\tSiren"));
    CDragDataObjectImpl block;
    block.processId = 1;
    block.Append({{QString(), QStringLiteral("Bell"), QStringLiteral("other")}, 1, 0, 4});
    DragOverWindow over(tree_, block.Serialize());
    // Half way down row 0, away from the upper and lower fifth, so the drop is aimed at the item
    // itself and not beside it.
    const QPoint middle(40, kRow / 2);
    ASSERT_TRUE(over.Enter(middle));
    EXPECT_EQ(over.Move(middle), Qt::MoveAction);
    EXPECT_EQ(Wnd()->DropHighlight(), NodeOf(hall)->item);
    ASSERT_TRUE(guitest::WaitFor([&] { return Dump(1).contains("\tSiren"); }, std::chrono::seconds(3)));
    EXPECT_EQ(Wnd()->VerticalBar().info.nPos, 0) << "the top zone scrolls nothing at the top";
    const QPoint bottom(40, 10 * kRow - 5);
    over.Move(bottom);
    // Worked out only after the expansion, because the new row has lengthened the range. As nMax
    // is inclusive, an nMax of 16 and a page of 10 give 7.
    const int end = Wnd()->VerticalBar().info.nMax - static_cast<int>(Wnd()->VerticalBar().info.nPage) + 1;
    ASSERT_GT(end, 0);
    ASSERT_TRUE(guitest::WaitFor([&] { return Wnd()->VerticalBar().info.nPos == end; }, std::chrono::seconds(4)));
    // Another 300 ms in the bottom zone, to see that the scrolling stops at the end and does not
    // run past it.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(Wnd()->VerticalBar().info.nPos, end);
    over.Leave();
    EXPECT_FALSE(Wnd()->Dragging());
    EXPECT_EQ(Wnd()->DropHighlight(), 0u);
    EXPECT_EQ(sink_->Count(5), 0) << "nothing was dropped";
}

// The operator joystick moves the caret by repeated keys while an axis is turned.
TEST_F(BranwelWindow, JoystickRepeatsKeysWhileTurned)
{
    for (const char* n : {"a", "b", "c", "d", "e", "f"})
        Insert(ctrl_, nullptr, {ExportFile, n, QString("/") + n}, true);
    guitest::Click(tree_, Label(0));
    // The same string gives the same message number in every window of the session, which is how
    // the test and the control agree on it without a shared constant.
    const UINT rotation = RegisterWindowMessage(u"WM_JOYSTICKROTATION");
    ASSERT_NE(rotation, 0u);
    // The turn of the axis is in the high word, and positive values move down. It is sent once:
    // getting from "a" to "f" takes five steps, which must come from the control's own repetition.
    SendMessage(tree_, rotation, 0, MAKELONG(0, 15));
    ASSERT_TRUE(guitest::WaitFor([&] { return Selected() == QStringList{"f"}; }, std::chrono::seconds(3)));
    // -32768 has no positive counterpart in 16 bits, so taking its magnitude in that width would
    // overflow. As the word 0x8000 it must still count as a strong turn upwards.
    SendMessage(tree_, rotation, 0, MAKELONG(0, static_cast<WORD>(-32768)));
    ASSERT_TRUE(guitest::WaitFor([&] { return Selected() == QStringList{"a"}; }, std::chrono::seconds(3)))
        << "the strongest value upwards moves like 15";
    SendMessage(tree_, rotation, 0, 0);
    guitest::Click(tree_, Label(3));
    // Without the 0 sent before, the repeated keys would carry the caret away from "d" within this
    // time.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(Selected(), QStringList{"d"}) << "a value of 0 sends no keys";
}

} // namespace
} // namespace branwel::testing
