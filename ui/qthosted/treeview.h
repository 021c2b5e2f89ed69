// The browser's folder tree: the list box with children, reporting opened and closed items to its
// parent, and able to refuse making its top-level items current or selected.
#pragma once

#include "ui/qthosted/listbox.h"

constexpr UINT WM_KIVTREE_COLLAPSED = WM_USER + 140;
constexpr UINT WM_KIVTREE_EXPANDED = WM_USER + 141;
constexpr UINT WM_KIVTREE_KILLFOCUS = WM_USER + 153;

class CKivTreeView : public CKivListBox {
public:
    CKivTreeView();

    bool SubclassDlgItem(UINT id, CWnd* parent) override { return ReplaceDlgItem(id, parent, u"SysTreeView32"); }
    void SetColumnIndent(int column, int pixels) override;

    // Of the item, or of the list for none.
    virtual int GetChildCount(CKivListItem* item) const;
    virtual bool IsItemOpen(CKivListItem* item) const { return item && item->isExpanded(); }
    // Under the parent after the sibling (first without one); a top-level item without a parent.
    virtual CKivListItem* InsertChild(CKivListItem* parent, CKivListItem* after);
    virtual CKivListItem* GetParentItem(CKivListItem* item) const;
    // Sorts the children first when sorting is on.
    virtual CKivListItem* GetFirstChild(CKivListItem* item) const;
    virtual CKivListItem* GetNthChild(CKivListItem* parent, int n) const;
    virtual bool SwapChildren(CKivListItem* parent, int i, int j);
    virtual void SetTopLevelSelectable(int on) { m_topLevelSelectable = on; }
    virtual void IndentChildren(CKivListItem* item, const QString& indent, int column);
    virtual void UnindentChildren(CKivListItem* item, int count, int column);

protected:
    void OnItemCollapsed(CKivListItem* item) override;
    void OnItemExpanded(CKivListItem* item) override;
    void CollectChildren(CKivListItem* item, std::vector<CKivListItem*>& out) const override;
    bool MaySelect(const QTreeWidgetItem* item) const override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    int m_topLevelSelectable = 1;
};
