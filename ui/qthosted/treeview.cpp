/*
 * Extends the list box into a tree whose items can be inserted, walked, swapped, indented and
 * collected, and passes opened or closed items on as messages that carry the item pointer.
 * Indentation is real text in front of a column's own text. m_columnIndents keeps the width last
 * applied to each column, so setting a new indent first cuts off the old one at every level and
 * then adds the new one.
 */
#include "ui/qthosted/treeview.h"

#include <QHeaderView>

CKivTreeView::CKivTreeView()
{
    setRootIsDecorated(true);
}

void CKivTreeView::OnItemCollapsed(CKivListItem* item)
{
    Send(WM_KIVTREE_COLLAPSED, LPARAM(item));
}

void CKivTreeView::OnItemExpanded(CKivListItem* item)
{
    Send(WM_KIVTREE_EXPANDED, LPARAM(item));
}

void CKivTreeView::SetColumnIndent(int column, int pixels)
{
    // MakeIndent runs on the stored width again to learn how many characters to cut. The items
    // must still carry that indent at this point, because mid(n) drops the first n characters
    // whatever they are.
    const auto old = m_columnIndents.find(column);
    if (old != m_columnIndents.end()) {
        QString spaces;
        const int n = MakeIndent(old->second, spaces);
        for (int i = 0; i < topLevelItemCount(); ++i) {
            auto* item = static_cast<CKivListItem*>(topLevelItem(i));
            item->setText(column, item->text(column).mid(n));
            UnindentChildren(item, n, column);
        }
    }
    m_columnIndents[column] = pixels;
    QString spaces;
    MakeIndent(pixels, spaces);
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* item = static_cast<CKivListItem*>(topLevelItem(i));
        item->setText(column, spaces + item->text(column));
        IndentChildren(item, spaces, column);
    }
    viewport()->update();
}

int CKivTreeView::GetChildCount(CKivListItem* item) const
{
    return item ? item->childCount() : topLevelItemCount();
}

CKivListItem* CKivTreeView::InsertChild(CKivListItem* parent, CKivListItem* after)
{
    if (!parent)
        return CreateItem(after);
    return new CKivListItem(parent, after);
}

CKivListItem* CKivTreeView::GetParentItem(CKivListItem* item) const
{
    return item ? static_cast<CKivListItem*>(item->parent()) : nullptr;
}

CKivListItem* CKivTreeView::GetFirstChild(CKivListItem* item) const
{
    if (!item)
        return nullptr;
    // Children are sorted on request, so this const call can reorder them and change what
    // GetNthChild returns for an index. A sort column of -1 falls back to column 0.
    if (IsSortingEnabled())
        item->sortChildren(sortColumn() < 0 ? 0 : sortColumn(), header()->sortIndicatorOrder());
    return static_cast<CKivListItem*>(item->child(0));
}

CKivListItem* CKivTreeView::GetNthChild(CKivListItem* parent, int n) const
{
    if (!parent || n < 0)
        return nullptr;
    return static_cast<CKivListItem*>(parent->child(n));
}

bool CKivTreeView::SwapChildren(CKivListItem* parent, int i, int j)
{
    if (!parent || i == j || !parent->child(i) || !parent->child(j))
        return false;
    const int a = std::min(i, j);
    const int b = std::max(i, j);
    // The later child is taken first so that index a stays valid, and put back first so that index
    // b is right again. Swapping 1 and 3 in A B C D gives A C after both takes, then A D C, then A
    // D C B.
    QTreeWidgetItem* later = parent->takeChild(b);
    QTreeWidgetItem* earlier = parent->takeChild(a);
    parent->insertChild(a, later);
    parent->insertChild(b, earlier);
    return true;
}

void CKivTreeView::IndentChildren(CKivListItem* item, const QString& indent, int column)
{
    if (!item)
        return;
    for (int i = 0; i < item->childCount(); ++i) {
        auto* child = static_cast<CKivListItem*>(item->child(i));
        child->setText(column, indent + child->text(column));
        IndentChildren(child, indent, column);
    }
}

void CKivTreeView::UnindentChildren(CKivListItem* item, int count, int column)
{
    if (!item)
        return;
    for (int i = 0; i < item->childCount(); ++i) {
        auto* child = static_cast<CKivListItem*>(item->child(i));
        child->setText(column, child->text(column).mid(count));
        UnindentChildren(child, count, column);
    }
}

void CKivTreeView::CollectChildren(CKivListItem* item, std::vector<CKivListItem*>& out) const
{
    for (int i = 0; i < item->childCount(); ++i) {
        // A child of another item class is passed over together with everything below it. A
        // selected parent comes before its selected descendants.
        auto* child = dynamic_cast<CKivListItem*>(item->child(i));
        if (!child)
            continue;
        if (child->isSelected())
            out.push_back(child);
        CollectChildren(child, out);
    }
}

bool CKivTreeView::MaySelect(const QTreeWidgetItem* item) const
{
    return m_topLevelSelectable || !item || item->parent();
}

LRESULT CKivTreeView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // wParam is the window receiving the focus. Moving into a child window of the tree does not
    // count as leaving it, and a null wParam sends nothing.
    if (message == WM_KILLFOCUS && wParam) {
        const HWND to = reinterpret_cast<HWND>(wParam);
        if (to != m_hWnd && !::IsChild(m_hWnd, to))
            Send(WM_KIVTREE_KILLFOCUS, 0);
    }
    return CKivListBox::WindowProc(message, wParam, lParam);
}
