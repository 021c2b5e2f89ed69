// The folder tree as the browser uses it: clicks on a top-level item that may not be selected do
// nothing while its children can be chosen, opening and closing tell the parent, and children are
// reached, swapped and indented at every depth.
#include <gtest/gtest.h>

#include "ui/qthosted/guitests/host.h"
#include "ui/qthosted/treeview.h"

namespace {

using qthost::Host;

class TreeView : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterKivQtPlaceholderClasses();
        host.watched = {WM_KIVTREE_EXPANDED, WM_KIVTREE_COLLAPSED, WM_KIVLIST_SELCHANGED, WM_KIVLIST_CURCHANGED};
        ASSERT_TRUE(host.Open(300, 240));
        ASSERT_TRUE(tree.Create(31, CRect(10, 10, 250, 220), &host));
        // No parent means the top level: this is the one top-level item of the tree.
        root = tree.InsertChild(nullptr, nullptr);
        root->setText(0, QStringLiteral("Computer"));
        // Each child goes in after the one before it, which gives the order a, b, c that the swaps
        // below start from.
        CKivListItem* after = nullptr;
        for (const char* name : {"a", "b", "c"}) {
            after = tree.InsertChild(root, after);
            after->setText(0, QString::fromLatin1(name));
        }
        grandchild = tree.InsertChild(tree.GetNthChild(root, 1), nullptr);
        grandchild->setText(0, QStringLiteral("b1"));
        guitest::Drain();
    }
    // visualItemRect counts from the viewport, while the clicks are given in the tree's own
    // coordinates. The item must be showing, so its parents have to be opened first.
    QPoint CentreOf(CKivListItem* item) { return tree.viewport()->mapTo(&tree, tree.visualItemRect(item).center()); }
    QStringList Children(CKivListItem* parent)
    {
        // Walks by first child and next sibling, so a wrong link after a swap shows up as a wrong
        // list.
        QStringList out;
        for (CKivListItem* c = tree.GetFirstChild(parent); c; c = tree.GetNextSibling(c))
            out << c->text(0);
        return out;
    }
    Host host;
    CKivTreeView tree;
    // Both items belong to the tree, which deletes them; the tests only look at them.
    CKivListItem* root = nullptr;
    CKivListItem* grandchild = nullptr;
};

TEST_F(TreeView, ATopLevelItemThatMayNotBeSelectedIgnoresClicksWhileChildrenAreChosen)
{
    tree.SetTopLevelSelectable(0);
    tree.SetItemOpen(root, TRUE);
    guitest::Drain();
    guitest::Click(tree, CentreOf(root));
    EXPECT_FALSE(root->isSelected());
    EXPECT_NE(tree.GetCurrentItem(), root);
    // A message about some other item becoming current is allowed, only not one that names the
    // root.
    EXPECT_TRUE(host.Of(WM_KIVLIST_CURCHANGED).empty() || host.Of(WM_KIVLIST_CURCHANGED).back().lParam != LPARAM(root));

    CKivListItem* b = tree.GetNthChild(root, 1);
    guitest::Click(tree, CentreOf(b));
    EXPECT_EQ(tree.GetSelectedItem(), b);
    ASSERT_FALSE(host.Of(WM_KIVLIST_SELCHANGED).empty());
    // The first message is the one that names the item; CKivListBox sends the same message again
    // with 0 after it.
    EXPECT_EQ(host.Of(WM_KIVLIST_SELCHANGED).front().lParam, LPARAM(b));
}

TEST_F(TreeView, OpeningAndClosingByTheUserTellTheParent)
{
    tree.SetItemOpen(root, TRUE);
    guitest::Drain();
    // Drops whatever opening the root has told, so the counts below belong to the double clicks
    // alone.
    host.sent.clear();
    CKivListItem* b = tree.GetNthChild(root, 1);
    // Double clicking a folder opens it (Qt's tree), and once more closes it.
    guitest::DoubleClick(tree, CentreOf(b));
    ASSERT_EQ(host.Of(WM_KIVTREE_EXPANDED).size(), 1u);
    EXPECT_EQ(host.Of(WM_KIVTREE_EXPANDED)[0].lParam, LPARAM(b));
    // The control id given to Create.
    EXPECT_EQ(host.Of(WM_KIVTREE_EXPANDED)[0].wParam, 31u);
    guitest::DoubleClick(tree, CentreOf(b));
    ASSERT_EQ(host.Of(WM_KIVTREE_COLLAPSED).size(), 1u);
    EXPECT_EQ(host.Of(WM_KIVTREE_COLLAPSED)[0].lParam, LPARAM(b));
}

TEST_F(TreeView, ChildrenAreReachedSwappedAndIndentedAtEveryDepth)
{
    EXPECT_EQ(tree.GetChildCount(root), 3);
    EXPECT_EQ(tree.GetChildCount(nullptr), 1);
    EXPECT_EQ(tree.GetNthChild(root, 3), nullptr);
    EXPECT_EQ(tree.GetParentItem(grandchild), tree.GetNthChild(root, 1));
    EXPECT_EQ(tree.GetParentItem(root), nullptr);

    // The order of the two positions does not matter: a, b, c becomes b, a, c, and the swap of 0
    // and 2 then gives c, a, b.
    EXPECT_TRUE(tree.SwapChildren(root, 1, 0));
    EXPECT_EQ(Children(root), (QStringList{"b", "a", "c"}));
    EXPECT_TRUE(tree.SwapChildren(root, 0, 2));
    EXPECT_EQ(Children(root), (QStringList{"c", "a", "b"}));
    // The same position twice and a position past the end are both refused, and the order stays.
    EXPECT_FALSE(tree.SwapChildren(root, 1, 1));
    EXPECT_FALSE(tree.SwapChildren(root, 1, 5));
    EXPECT_EQ(tree.GetNthChild(root, 2)->child(0), grandchild); // the subtree moves along

    const int space = tree.fontMetrics().horizontalAdvance(QLatin1Char(' '));
    // The indent is given in pixels but made of blanks, so it is measured in the tree's own font:
    // twice the width of a blank gives two of them.
    tree.SetColumnIndent(0, 2 * space);
    EXPECT_EQ(root->text(0), "  Computer");
    EXPECT_EQ(grandchild->text(0), "  b1");
    tree.SetColumnIndent(0, space);
    // The two earlier blanks are taken off before the new one goes on; otherwise there would be
    // three.
    EXPECT_EQ(grandchild->text(0), " b1");

    // Selected items of every depth, depth first.
    tree.SetMultiSelection(&tree);
    grandchild->setSelected(true);
    tree.GetNthChild(root, 0)->setSelected(true);
    std::vector<CKivListItem*> selected;
    tree.GetSelectedItems(selected);
    // The order is that of the tree after the swaps and not that of selecting: c stands first, and
    // b1 follows under b at the end.
    EXPECT_EQ(selected, (std::vector<CKivListItem*>{tree.GetNthChild(root, 0), grandchild}));
}

} // namespace
