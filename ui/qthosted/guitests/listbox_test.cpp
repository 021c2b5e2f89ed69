// The list box as a user meets it: clicks select rows and tell the parent, renaming in place
// reports once on Return and not at all on Escape, clicking a column's header sorts by that
// column with its own comparison, and the rows and the empty area show alternating bands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include "ui/qthosted/guitests/host.h"
#include "ui/qthosted/listbox.h"
#include "ui/qthosted/qtbridge.h"
#include "ui/qthosted/scrollbar.h"
#include "ui/toolkit/ambient.h"

namespace {

using qthost::Host;

// A list with id 21 and the rows "one" to "four" sits in a host that records its messages. The
// tests act on it through clicks, keys, drops or direct calls, then check the rows, the recorded
// messages or the grabbed pixels. The host's texts stay empty, so lParam is kept raw, for many
// messages the address of a row.
class ListBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterKivQtPlaceholderClasses();
        host.watched = {WM_KIVLIST_RENAMED, WM_KIVLIST_CLICKED,    WM_KIVLIST_PRESSED,    WM_KIVLIST_RCLICKED,
                        WM_KIVLIST_DBLCLK,  WM_KIVLIST_CURCHANGED, WM_KIVLIST_SELCHANGED, WM_KIVLIST_MOUSECLICK,
                        WM_KIVLIST_RETURN,  WM_KIVLIST_SCROLLED};
        ASSERT_TRUE(host.Open(300, 240));
        ASSERT_TRUE(list.Create(21, CRect(10, 10, 210, 200), &host));
        // Each new item is created after the previous one, starting from null, which keeps the
        // rows in the order of the names.
        CKivListItem* after = nullptr;
        for (const char* name : {"one", "two", "three", "four"}) {
            after = list.CreateItem(after);
            list.SetItemText(after, QString::fromLatin1(name));
        }
        guitest::Drain();
    }
    CKivListItem* Row(int i) { return list.GetItemAt(i); }
    // visualItemRect answers in viewport coordinates while the clicks are given relative to the
    // list, so the centre is mapped by the offset of frame and header.
    QPoint CentreOf(int i)
    {
        const QRect r = list.visualItemRect(Row(i));
        return list.viewport()->mapTo(&list, r.center());
    }
    std::vector<std::pair<UINT, LPARAM>> Seen() const
    {
        std::vector<std::pair<UINT, LPARAM>> out;
        for (const qthost::Sent& s : host.sent)
            out.emplace_back(s.message, s.lParam);
        return out;
    }
    // The open editor; a closed one waits for its deferred deletion.
    QLineEdit* RenameBox()
    {
        for (QLineEdit* box : list.findChildren<QLineEdit*>(QStringLiteral("qt_renamebox")))
            if (box->isVisible())
                return box;
        return nullptr;
    }
    Host host;
    CKivListBox list;
};

// The scroll bars wear the scroll bars' own palette, enabled or not.
TEST_F(ListBox, TheScrollBarsHaveThePaletteOfTheScrollBars)
{
    for (bool enabled : {true, false}) {
        list.SetEnabled(enabled);
        guitest::Drain();
        const QPalette expected = BuildScrollBarPalette(list.GetUsePalette());
        EXPECT_EQ(list.verticalScrollBar()->palette(), expected) << enabled;
        EXPECT_EQ(list.horizontalScrollBar()->palette(), expected) << enabled;
        EXPECT_NE(list.palette(), expected) << "the list keeps its own";
    }
}

TEST_F(ListBox, ClickingARowSelectsItAndTellsTheParent)
{
    guitest::Click(list, CentreOf(1));
    EXPECT_EQ(list.GetSelectedItem(), Row(1));
    const auto seen = Seen();
    // Searches for an exact pair of message and lParam anywhere in the record, so the order of the
    // messages is left open.
    auto has = [&](UINT m, LPARAM l) {
        return std::find(seen.begin(), seen.end(), std::make_pair(m, l)) != seen.end();
    };
    EXPECT_TRUE(has(WM_KIVLIST_PRESSED, LPARAM(Row(1))));
    EXPECT_TRUE(has(WM_KIVLIST_CURCHANGED, LPARAM(Row(1))));
    EXPECT_TRUE(has(WM_KIVLIST_SELCHANGED, LPARAM(Row(1))));
    // SELCHANGED also arrives with a zero lParam, so a parent must check it before using it as an
    // item.
    EXPECT_TRUE(has(WM_KIVLIST_SELCHANGED, 0));
    EXPECT_TRUE(has(WM_KIVLIST_CLICKED, LPARAM(Row(1))));
    EXPECT_EQ(Row(1)->m_nColumn, 0);
    // The control's id is in the low 16 bits of wParam; the upper half can carry more, such as the
    // mouse button.
    for (const qthost::Sent& s : host.sent)
        EXPECT_EQ(s.wParam & 0xFFFF, 21u);

    // Multiple selection: the selected row is no longer "the" selected item.
    list.SetMultiSelection(&list);
    // Ctrl adds row 2 to row 1, which is still selected from the first click. With two rows
    // selected, GetSelectedItem returns null and GetSelectedItems has to be used.
    guitest::Click(list, CentreOf(2), Qt::LeftButton, Qt::ControlModifier);
    std::vector<CKivListItem*> selected;
    list.GetSelectedItems(selected);
    EXPECT_EQ(selected, (std::vector<CKivListItem*>{Row(1), Row(2)}));
    EXPECT_EQ(list.GetSelectedItem(), nullptr);
}

TEST_F(ListBox, ARightClickOnARowStoresWhereAndOnTheEmptyAreaSendsNothing)
{
    const QPoint at = CentreOf(3);
    guitest::Click(list, at, Qt::RightButton);
    ASSERT_EQ(host.Of(WM_KIVLIST_RCLICKED).size(), 1u);
    EXPECT_EQ(host.Of(WM_KIVLIST_RCLICKED)[0].lParam, LPARAM(Row(3)));
    // m_ptAction holds screen coordinates, so the clicked point is converted before the
    // comparison.
    POINT screen{at.x(), at.y()};
    ::ClientToScreen(list, &screen);
    EXPECT_EQ(Row(3)->m_ptAction, QPoint(screen.x, screen.y));
    const auto clicks = host.Of(WM_KIVLIST_MOUSECLICK);
    ASSERT_FALSE(clicks.empty());
    // The button is in the upper half of wParam: a right click, value 2, on the list with id 21
    // gives 0x00020015.
    EXPECT_EQ(clicks.back().wParam >> 16, WPARAM(Qt::RightButton));

    host.sent.clear();
    // This point has to lie below the fourth row. With much taller rows it would hit one, and the
    // check would no longer be about the empty area.
    guitest::Click(list, QPoint(100, 170), Qt::RightButton);
    EXPECT_TRUE(host.Of(WM_KIVLIST_RCLICKED).empty());
}

TEST_F(ListBox, RenamingReportsOnceOnReturnAndNotOnEscape)
{
    Row(0)->SetRenameEnabled(true);
    // Starts out different from the shown text, so finding "uno" here later proves that the
    // finished rename wrote it.
    Row(0)->m_strStored = QStringLiteral("key-one");
    list.SetFocus();
    list.StartRename(Row(0), 0);
    guitest::Drain();
    QLineEdit* box = RenameBox();
    ASSERT_NE(box, nullptr);
    // Keys go to the editor, Qt's focus inside the hosted widget.
    QTest::keyClicks(box, QStringLiteral("uno"));
    QTest::keyClick(box, Qt::Key_Escape);
    guitest::Drain();
    EXPECT_TRUE(host.Of(WM_KIVLIST_RENAMED).empty());
    EXPECT_EQ(Row(0)->text(0), "one");

    // The item keeps the new text as its key afterwards.
    list.StartRename(Row(0), 0);
    guitest::Drain();
    // Looked up again, because the editor closed by Escape is only waiting to be deleted.
    box = RenameBox();
    ASSERT_NE(box, nullptr);
    // The result is "uno" and not "oneuno", so typing into a freshly opened editor replaces the
    // old text.
    QTest::keyClicks(box, QStringLiteral("uno"));
    QTest::keyClick(box, Qt::Key_Return);
    guitest::Drain();
    ASSERT_EQ(host.Of(WM_KIVLIST_RENAMED).size(), 1u);
    EXPECT_EQ(host.Of(WM_KIVLIST_RENAMED)[0].lParam, LPARAM(Row(0)));
    EXPECT_EQ(Row(0)->text(0), "uno");
    EXPECT_EQ(Row(0)->m_strStored, "uno");
    EXPECT_EQ(Row(0)->m_nColumn, 0);
}

// Compares by length alone. "one" and "two" return 0, which leaves their order to the sort: a
// stable one keeps them as they were.
int ByLength(const QString* a, const QString* b)
{
    return a->size() < b->size() ? -1 : a->size() > b->size() ? 1 : 0;
}

TEST_F(ListBox, ClickingAColumnHeaderSortsByThatColumn)
{
    list.setColumnCount(2);
    // All of these have length 1, so ByLength would call them equal. The order a, b, c, d can
    // therefore only come from comparing the texts, which shows that column 0's function is not
    // applied to column 1.
    const char* second[] = {"d", "b", "a", "c"};
    for (int i = 0; i < 4; ++i)
        Row(i)->setText(1, QString::fromLatin1(second[i]));
    list.header()->show();
    list.EnableSorting(TRUE);
    EXPECT_FALSE(list.SetCompareFunction(&ByLength, 1)); // only column 0 has an entry
    ASSERT_TRUE(list.SetCompareFunction(&ByLength, 0));
    list.sortByColumn(0, Qt::AscendingOrder);
    guitest::Drain();
    // Walks from sibling to sibling, so it reads the rows in their present order and not in that
    // of their creation.
    auto order = [&](int column) {
        QStringList out;
        for (CKivListItem* it = list.GetFirstItem(); it; it = list.GetNextSibling(it))
            out << it->text(column);
        return out;
    };
    EXPECT_EQ(order(0), (QStringList{"one", "two", "four", "three"})); // by length, stable

    // Five pixels into the second section, to stay off the divider, where a press can start a
    // resize instead of a sort.
    const QPoint secondHeader = list.header()->mapTo(&list, QPoint(list.header()->sectionViewportPosition(1) + 5, 5));
    guitest::Click(list, secondHeader);
    EXPECT_EQ(list.sortColumn(), 1);
    EXPECT_EQ(order(1), (QStringList{"a", "b", "c", "d"}));
}

TEST_F(ListBox, RowsAndTheEmptyAreaAlternateBandsThatFollowThePlaces)
{
    const int h = list.RowHeight();
    ASSERT_GT(h, 2);
    const QPoint origin = list.viewport()->mapTo(&list, QPoint(0, 0));
    // Takes a new picture on each call and reads the pixel halfway down the given place, right of
    // the short texts. With rows 20 pixels high, place 3 is read 3 * 20 + 10 = 70 pixels below the
    // viewport's top.
    auto bandAt = [&](int row) {
        const QImage shown = guitest::Grab(list);
        return guitest::ColourAt(shown, origin.x() + 150, origin.y() + row * h + h / 2);
    };
    // Even places are light and odd ones dark. Places 4 to 6 have no item, yet continue the
    // pattern; all seven must fit into the view.
    for (int row = 0; row < 7; ++row) // four items, then the empty area
        EXPECT_EQ(bandAt(row), row % 2 ? CKivListBox::kDarkBand : CKivListBox::kLightBand) << row;

    // The third row taken out: "four" moves up and takes the colour of its new place.
    CKivListItem* taken = Row(2);
    list.TakeItem(taken);
    delete taken; // taking an item hands it to the caller
    guitest::Drain();
    EXPECT_EQ(Row(2)->text(0), "four");
    // At place 3 this row was dark; the band belongs to the place, not to the item.
    EXPECT_EQ(bandAt(2), CKivListBox::kLightBand);

    // A cell with its own background is filled with it, not banded.
    Row(1)->m_strBackColor = QStringLiteral("#10c020");
    // Writing the field alone notifies nobody, so Changed() has to follow before the new colour
    // can be expected on screen.
    Row(1)->Changed();
    guitest::Drain();
    EXPECT_EQ(bandAt(1), RGB(0x10, 0xc0, 0x20));
}

TEST_F(ListBox, AnItemThatRefusesToOpenStaysClosedWithItsClosedPicture)
{
    // Each picture has a single colour, so one pixel is enough to tell which of them the item
    // shows.
    QPixmap closed(8, 8);
    closed.fill(Qt::red);
    QPixmap open(8, 8);
    open.fill(Qt::green);
    // Gives row 0 something to expand. The item count at the end is 5 because it includes this
    // child.
    CKivListItem* child = new CKivListItem(Row(0));
    child->setText(0, QStringLiteral("child"));
    Row(0)->SetClosedPicture(closed);
    Row(0)->SetOpenPicture(open);
    // While this is set, SetItemOpen leaves the row closed and its picture unchanged; once it is
    // cleared, the same call opens the row and switches the picture.
    Row(0)->m_bNoOpen = true;
    list.SetItemOpen(Row(0), TRUE);
    EXPECT_FALSE(Row(0)->isExpanded());
    EXPECT_TRUE(Row(0)->IsShowingClosed());
    EXPECT_EQ(Row(0)->data(0, Qt::DecorationRole).value<QPixmap>().toImage().pixel(0, 0), QColor(Qt::red).rgb());
    Row(0)->m_bNoOpen = false;
    list.SetItemOpen(Row(0), TRUE);
    EXPECT_TRUE(Row(0)->isExpanded());
    EXPECT_EQ(Row(0)->data(0, Qt::DecorationRole).value<QPixmap>().toImage().pixel(0, 0), QColor(Qt::green).rgb());
    EXPECT_EQ(list.GetItemCount(), 5);
}

TEST_F(ListBox, IndentsAreWholeSpacesAndSwapsExchangeRows)
{
    QString text;
    EXPECT_EQ(list.MakeIndent(0, text), 0);
    EXPECT_TRUE(text.isEmpty());
    const int space = list.fontMetrics().horizontalAdvance(QLatin1Char(' '));
    // The width is rounded up to whole spaces and their number returned: with a space 4 pixels
    // wide, 5 pixels need 2 spaces.
    EXPECT_EQ(list.MakeIndent(space + 1, text), 2);
    EXPECT_EQ(text, "  ");

    list.SetColumnIndent(0, space);
    EXPECT_EQ(Row(0)->text(0), " one");
    // A new indent replaces the old one: one space followed by two gives two, not three, and 0
    // brings back the bare text.
    list.SetColumnIndent(0, 2 * space);
    EXPECT_EQ(Row(0)->text(0), "  one");
    list.SetColumnIndent(0, 0);
    EXPECT_EQ(Row(0)->text(0), "one");

    EXPECT_TRUE(list.SwapItems(3, 1));
    EXPECT_EQ(Row(1)->text(0), "four");
    EXPECT_EQ(Row(3)->text(0), "two");
    // Swapping a row with itself, or with an index beyond the last row, returns false.
    EXPECT_FALSE(list.SwapItems(2, 2));
    EXPECT_FALSE(list.SwapItems(0, 9));
}

TEST_F(ListBox, PagingScrollsByWholeRowsAndReportsThePercentage)
{
    CKivListItem* after = list.GetItemAt(3);
    // With these there are 44 rows, far more than the view can show, so the vertical bar appears.
    for (int i = 0; i < 40; ++i) {
        after = list.CreateItem(after);
        list.SetItemText(after, QString::number(i));
    }
    guitest::Drain();
    host.sent.clear();
    // A click into the scroll bar's track below the slider pages down.
    const QScrollBar* bar = list.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // Assumes an arrow button about as high as the bar is wide and goes 4 pixels above it: for a
    // bar of 16 by 180 pixels, y is 180 - 16 - 4 = 160.
    const QPoint track = bar->mapTo(&list, QPoint(bar->width() / 2, bar->height() - bar->width() - 4));
    guitest::Click(list, track);
    ASSERT_GT(bar->value(), 0);
    const auto scrolled = host.Of(WM_KIVLIST_SCROLLED);
    ASSERT_FALSE(scrolled.empty());
    // The percentage loses its fraction: value 7 of maximum 34 is 20.58 and is sent as 20.
    EXPECT_EQ(scrolled.back().lParam, LPARAM(double(bar->value()) * 100.0 / double(bar->maximum())));
    // The top row starts at the view's top edge, and takes the light band there.
    const QModelIndex top = list.indexAt(QPoint(5, 1));
    EXPECT_EQ(list.visualRect(top).top(), 0);
    const QPoint origin = list.viewport()->mapTo(&list, QPoint(0, 0));
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(list), origin.x() + 150, origin.y() + list.RowHeight() / 2),
              CKivListBox::kLightBand);
}

TEST_F(ListBox, SomethingDroppedOnTheViewIsToldToTheParent)
{
    // Not among the messages the fixture watches, so the host would otherwise not record it.
    host.watched.push_back(WM_KIVLIST_DROPPED);
    list.setAcceptDrops(true);
    QMimeData data;
    data.setText(QStringLiteral("dropped"));
    const QPoint at = list.viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &drop);
    const auto dropped = host.Of(WM_KIVLIST_DROPPED);
    ASSERT_EQ(dropped.size(), 1u);
    // lParam is the address of the drop event itself, so a parent must read it during the call.
    // Only the address is compared here.
    EXPECT_EQ(dropped[0].lParam, LPARAM(&drop));
    EXPECT_EQ(dropped[0].wParam & 0xFFFF, 21u);
}

TEST_F(ListBox, TheSquareBetweenBothScrollBarsHasTheBackgroundColour)
{
    list.SetBackColor(RGB(0x20, 0xA0, 0x60));
    list.SetUseAmbientBackColor(false);
    // The square exists only while both bars are shown, and four short rows would not bring them
    // up by themselves.
    list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    guitest::Drain();
    const QScrollBar* across = list.horizontalScrollBar();
    const QScrollBar* down = list.verticalScrollBar();
    ASSERT_TRUE(across->isVisible() && down->isVisible());
    // Right of the horizontal bar and below the vertical one.
    const QPoint square = list.mapFromGlobal(
        QPoint(down->mapToGlobal(QPoint(0, 0)).x() + down->width() / 2, across->mapToGlobal(QPoint(0, 0)).y() + 2));
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(list), square.x(), square.y()), RGB(0x20, 0xA0, 0x60));
}

TEST_F(ListBox, TheHeaderIsAsWideAsTheViewAfterAResize)
{
    // From 200 pixels the window first grows to 260 and then shrinks to 150, so the header has to
    // follow in both directions.
    list.CWnd::MoveWindow(10, 10, 260, 200);
    guitest::Drain();
    EXPECT_EQ(list.header()->width(), list.viewport()->width());
    list.CWnd::MoveWindow(10, 10, 150, 200);
    guitest::Drain();
    EXPECT_EQ(list.header()->width(), list.viewport()->width());
}

TEST_F(ListBox, TooltipsUseTheAmbientFontFourPointsSmaller)
{
    const QFont ambient = LogFontToQFont(list.Ambient().GetLogFont());
    // Taking 4 points off must leave a valid size, for example 12 becomes 8. This also rules out a
    // font sized in pixels, for which pointSize() is -1.
    ASSERT_GE(ambient.pointSize(), 5);
    EXPECT_EQ(QToolTip::font().family(), ambient.family());
    EXPECT_EQ(QToolTip::font().pointSize(), ambient.pointSize() - 4);
}

TEST_F(ListBox, ADisabledListIsInactiveInItsDisabledColours)
{
    list.SetEnabled(false);
    guitest::Drain();
    const QPalette& palette = list.palette();
    // The inactive group must repeat the disabled one, so the list looks disabled whichever of the
    // two groups it is painted with.
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Text, QPalette::WindowText,
                                     QPalette::Highlight, QPalette::HighlightedText, QPalette::Button})
        EXPECT_EQ(palette.color(QPalette::Inactive, role), palette.color(QPalette::Disabled, role)) << role;
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Highlight), list.GetQColor(14));
}

} // namespace
