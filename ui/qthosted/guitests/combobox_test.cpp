// The combo box as a dialog and a user meet it: insertion, sorting and duplicates, picking with
// the keyboard, typing new entries, the drop-down and leaving after typing.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLineEdit>

#include "ui/qthosted/combobox.h"
#include "ui/qthosted/editbox.h"
#include "ui/qthosted/guitests/host.h"

namespace {

using qthost::Host;

// The host window records the combo's messages. The edit box below the combo is there to be
// clicked, so that the combo loses the focus.
class ComboBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.watched = {WM_KIVCOMBO_LEAVEEDIT, WM_KIVCOMBO_SELCHANGE, WM_KIVCOMBO_DROPDOWN, WM_KIVCOMBO_EDITCHANGE};
        // The tests read the text of these two messages; for the other two they look at lParam or
        // just the count.
        host.texts = {WM_KIVCOMBO_LEAVEEDIT, WM_KIVCOMBO_EDITCHANGE};
        ASSERT_TRUE(host.Open(300, 200));
        ASSERT_TRUE(combo.Create(41, CRect(10, 10, 210, 34), &host));
        ASSERT_TRUE(other.Create(42, CRect(10, 120, 210, 144), &host));
        guitest::Drain();
    }
    std::vector<QString> Texts() const
    {
        std::vector<QString> out;
        for (const auto& item : combo.GetItems())
            out.push_back(item.text);
        return out;
    }
    // What Qt's widget shows, while Texts() reads the control's own item list. Tests compare the
    // two to prove that both hold the same entries in the same order.
    std::vector<QString> QtTexts() const
    {
        std::vector<QString> out;
        for (int i = 0; i < combo.count(); ++i)
            out.push_back(combo.itemText(i));
        return out;
    }
    // For WM_KIVCOMBO_SELCHANGE the lParam is the newly selected index, so the result reads as the
    // sequence of selections.
    std::vector<LPARAM> Of(UINT message) const
    {
        std::vector<LPARAM> out;
        for (const qthost::Sent& s : host.Of(message))
            out.push_back(s.lParam);
        return out;
    }
    Host host;
    CKivComboBox combo;
    CKivEditBox other;
};

QStringList List(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* t : texts)
        out << QString::fromUtf8(t);
    return out;
}

TEST_F(ComboBox, InsertionOrderSelectsEachUniqueDataValue)
{
    combo.SetSortMode(2);
    EXPECT_EQ(combo.SendMessage(CB_GETCURSEL), -1);
    // In sort mode 2 an index of -1 appends. Each data value here is new, so each insert also
    // moves the selection, which ends on index 2, "PNG".
    combo.InsertItem(QStringLiteral("JPEG"), 0, -1);
    combo.InsertItem(QStringLiteral("BMP"), 1, -1);
    combo.InsertItem(QStringLiteral("PNG"), 2, -1);
    EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("JPEG"), QStringLiteral("BMP"), QStringLiteral("PNG")}));
    EXPECT_EQ(QtTexts(), Texts());
    EXPECT_EQ(combo.SendMessage(CB_GETCURSEL), 2);
    EXPECT_TRUE(combo.SelectByData(0));
    EXPECT_EQ(combo.SendMessage(CB_GETCURSEL), 0);
    EXPECT_EQ(combo.GetSelectedData(), 0);
    // A second holder of a data value leaves the selection; a listed text is not inserted again.
    combo.InsertItem(QStringLiteral("TIFF"), 0, 1);
    // "BMP" is listed already, so its data 7 is not stored either: SelectByData(7) fails below and
    // the count stays at 4. "TIFF" went in at index 1, behind the selected "JPEG", whose index 0
    // therefore holds.
    combo.InsertItem(QStringLiteral("BMP"), 7, -1);
    EXPECT_EQ(combo.SendMessage(CB_GETCURSEL), 0);
    EXPECT_EQ(QtTexts(), (std::vector<QString>{QStringLiteral("JPEG"), QStringLiteral("TIFF"), QStringLiteral("BMP"),
                                               QStringLiteral("PNG")}));
    EXPECT_FALSE(combo.SelectByData(7));
    EXPECT_EQ(combo.SendMessage(CB_GETCOUNT), 4);
    // Program selections tell nothing.
    EXPECT_TRUE(host.Of(WM_KIVCOMBO_SELCHANGE).empty());
}

// Compares without regard to case and reduces the result to -1, 0 or 1; "b" against "B" gives 0.
int NoCase(const QString* a, const QString* b)
{
    const int c = QString::compare(*a, *b, Qt::CaseInsensitive);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST_F(ComboBox, SortsByCodeUnitsOrByTheCompareFunction)
{
    struct Case {
        int mode;
        CKivComboBox::CompareFunction compare;
        QStringList expected;
    };
    // By code units "B" (0x42) comes before "a" (0x61), and "ä" (0xE4) after both. Mode 1 gives
    // the exact reverse of mode 0.
    const Case cases[] = {
        {0, nullptr, List({"B", "a", "ab", "b", "\u00e4"})},
        {1, nullptr, List({"\u00e4", "b", "ab", "a", "B"})},
        {0, &NoCase, List({"a", "ab", "B", "\u00e4"})}, // "b" equals "B" there but is still listed
    };
    for (const Case& c : cases) {
        CKivComboBox box;
        box.SetSortMode(c.mode);
        box.SetCompareFunction(c.compare);
        for (const char* t : {"b", "a", "B", "ab", "\u00e4", "a"})
            box.InsertItem(QString::fromUtf8(t), 5, -1);
        QStringList shown;
        for (int i = 0; i < box.count(); ++i)
            shown << box.itemText(i);
        if (c.compare) {
            shown.removeAll(QStringLiteral("b")); // where an equal pair lands is not fixed
            shown.removeAll(QStringLiteral("B"));
            QStringList expected = c.expected;
            // The expected list names only "B" of the equal pair, so one removal is enough. Both
            // sides are then "a", "ab", "ä".
            expected.removeAll(QStringLiteral("B"));
            EXPECT_EQ(shown, expected) << c.mode;
        } else {
            EXPECT_EQ(shown, c.expected) << c.mode;
        }
        // Duplicates are found by exact text even when a compare function is set: "b" and "B" both
        // stay, so six inserts leave five items in each case.
        EXPECT_EQ(box.GetItems().size(), 5u); // the second "a" was a duplicate
    }
}

TEST_F(ComboBox, SortedInsertKeepsTheSelectedItem)
{
    // The default mode sorts. "m" is selected at index 0, "z" lands behind it, and "a" lands in
    // front, which pushes "m" to index 1; the selection must follow the item and not the number.
    combo.InsertItem(QStringLiteral("m"), 1, -1);
    combo.InsertItem(QStringLiteral("z"), 1, -1); // data shared: the selection stays on "m"
    combo.InsertItem(QStringLiteral("a"), 1, -1);
    EXPECT_EQ(combo.SendMessage(CB_GETCURSEL), 1);
    EXPECT_EQ(combo.currentText(), QStringLiteral("m"));
}

TEST_F(ComboBox, PickingWithTheKeyboardReportsTheSelection)
{
    combo.SetSortMode(2);
    for (int i = 0; i < 3; ++i)
        combo.InsertItem(QStringLiteral("Stream %1").arg(i + 1), 10 + i, -1);
    // The inserts left the third item selected. Starting from the first one gives the two Down
    // keys below somewhere to go: index 1, then 2, whose data is 10 + 2 = 12.
    combo.SelectByData(10);
    guitest::Click(combo, QPoint(30, 12));
    guitest::Key(Qt::Key_Escape); // the click opened the list
    // Drops what the click and Escape may have caused, so that only the Down keys are counted.
    host.sent.clear();
    ASSERT_TRUE(guitest::WaitFor([&] { return !combo.view()->isVisible(); }));
    guitest::Key(Qt::Key_Down);
    guitest::Key(Qt::Key_Down);
    EXPECT_EQ(Of(WM_KIVCOMBO_SELCHANGE), (std::vector<LPARAM>{1, 2}));
    EXPECT_EQ(combo.GetSelectedData(), 12);
    EXPECT_EQ(combo.GetText(), QStringLiteral("Stream 3"));
    // A disabled box reports nothing.
    combo.EnableControl(FALSE);
    ::SendMessage(combo, CB_SETCURSEL, 0, 0);
    EXPECT_EQ(Of(WM_KIVCOMBO_SELCHANGE).size(), 2u);
}

TEST_F(ComboBox, TypedEntriesTakeTheirLeadingDigitsAsData)
{
    combo.SetSortMode(2);
    combo.SetEditable(1);
    combo.InsertItem(QStringLiteral("1 first"), 1, -1);
    struct Case {
        QString typed;
        int data;
    };
    const Case cases[] = {{QStringLiteral("42abc"), 42}, {QStringLiteral("cam"), 0}, {QStringLiteral("7"), 7}};
    for (const Case& c : cases) {
        guitest::Click(combo, QPoint(30, 12));
        // The box still shows the previous entry, which would otherwise mix with the typed text.
        // The recorded messages are cleared after this, so that the last edit change seen comes
        // from typing.
        combo.lineEdit()->clear();
        host.sent.clear();
        guitest::Type(c.typed);
        EXPECT_EQ(host.Of(WM_KIVCOMBO_EDITCHANGE).back().text, c.typed);
        EXPECT_EQ(combo.SendMessage(CB_GETCURSEL), -1); // typing drops the tracked selection
        // Return adds the typed text as a new item, last because mode 2 does not sort, and selects
        // it. "42abc" yields data 42; "cam" has no leading digit and yields 0.
        guitest::Key(Qt::Key_Return);
        ASSERT_FALSE(combo.GetItems().empty());
        EXPECT_EQ(combo.GetItems().back().text, c.typed);
        EXPECT_EQ(combo.GetItems().back().data, c.data) << c.typed.toStdString();
        EXPECT_EQ(combo.GetSelectedData(), c.data);
        EXPECT_EQ(QtTexts(), Texts());
    }
}

TEST_F(ComboBox, CountsAndLimits)
{
    EXPECT_EQ(combo.SendMessage(CB_GETCOUNT), 0);
    EXPECT_EQ(combo.SendMessage(CB_GETCURSEL), -1);
    // Index 0 is out of range while the box is empty. With one item it becomes valid and 1 is the
    // first index refused.
    EXPECT_EQ(combo.SendMessage(CB_SETCURSEL, 0), CB_ERR);
    combo.InsertItem(QStringLiteral("a"), 1, -1);
    EXPECT_EQ(combo.SendMessage(CB_SETCURSEL, 1), CB_ERR);
    EXPECT_EQ(combo.SendMessage(CB_SETCURSEL, 0), 0);
    // The limit arrives in Qt one lower: 10 becomes a maxCount of 9.
    combo.SetMaxCount(10);
    EXPECT_EQ(combo.maxCount(), 9);
}

TEST_F(ComboBox, OpeningTheDropDownTellsTheParentWithOrWithoutQtsList)
{
    combo.InsertItem(QStringLiteral("a"), 1, -1);
    combo.SetUseQtPopup(FALSE);
    // The box is 200 wide, so x = 190 hits the arrow at its right end.
    guitest::Click(combo, QPoint(190, 12));
    EXPECT_FALSE(combo.view()->isVisible());
    EXPECT_EQ(host.Of(WM_KIVCOMBO_DROPDOWN).size(), 1u);
    combo.SetUseQtPopup(TRUE);
    guitest::Click(combo, QPoint(190, 12));
    EXPECT_TRUE(guitest::WaitFor([&] { return combo.view()->isVisible(); }));
    // The messages were not cleared in between, so this is the total of both clicks, one each.
    EXPECT_EQ(host.Of(WM_KIVCOMBO_DROPDOWN).size(), 2u);
    // The list is still open at this point and is closed before the fixture goes away.
    combo.hidePopup();
}

TEST_F(ComboBox, LeavingAfterTypingTellsTheTextOnce)
{
    combo.SetEditable(1);
    guitest::Click(combo, QPoint(30, 12));
    guitest::Type(QStringLiteral("D:"));
    // Clicking the other control takes the focus from the combo, and that loss sends the message.
    guitest::Click(other, QPoint(20, 12));
    ASSERT_EQ(host.Of(WM_KIVCOMBO_LEAVEEDIT).size(), 1u);
    EXPECT_EQ(host.Of(WM_KIVCOMBO_LEAVEEDIT)[0].text, QStringLiteral("D:"));
    // The wParam carries the control id given to Create in SetUp.
    EXPECT_EQ(host.Of(WM_KIVCOMBO_LEAVEEDIT)[0].wParam, 41u);
    // A second visit without typing must send nothing: the count stays at 1 and the text typed
    // earlier is kept.
    guitest::Click(combo, QPoint(30, 12));
    guitest::Click(other, QPoint(20, 12));
    EXPECT_EQ(host.Of(WM_KIVCOMBO_LEAVEEDIT).size(), 1u);
    EXPECT_EQ(combo.currentText(), QStringLiteral("D:"));
}

} // namespace
