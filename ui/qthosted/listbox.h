// The toolkit's list and report view: a Qt tree widget hosted in a dialog, whose rows are
// CKivListItems. Qt's signals become window messages to the parent; the rows and the empty area
// below them are painted in alternating bands that follow the rows' places in the view; vertical
// scrolling moves by whole rows and reports its position in percent; items can be renamed in
// place. The folder tree (CKivTreeView) builds on it.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QTreeWidget>

#include <map>
#include <vector>

#include "ui/qthosted/qtcontrol.h"

constexpr UINT WM_KIVLIST_RENAMED = WM_USER + 142;
constexpr UINT WM_KIVLIST_DROPPED = 0x48F;
constexpr UINT WM_KIVLIST_ONVIEWPORT = 0x490;
constexpr UINT WM_KIVLIST_ONITEM = 0x491;
constexpr UINT WM_KIVLIST_CLICKED = 0x492;
constexpr UINT WM_KIVLIST_PRESSED = 0x493;
constexpr UINT WM_KIVLIST_RCLICKED = 0x494;
constexpr UINT WM_KIVLIST_RETURN = 0x495;
constexpr UINT WM_KIVLIST_DBLCLK = 0x496;
constexpr UINT WM_KIVLIST_CURCHANGED = 0x497;
constexpr UINT WM_KIVLIST_SELCHANGED = 0x498;
constexpr UINT WM_KIVLIST_SCROLLED = 0x49B;
constexpr UINT WM_KIVLIST_MOUSECLICK = 0x49C;
constexpr UINT WM_KIVLIST_KILLFOCUS = 0x49D;

class CKivListBox;

class CKivListItem : public QTreeWidgetItem {
public:
    explicit CKivListItem(CKivListBox* list, CKivListItem* after = nullptr);
    explicit CKivListItem(CKivListItem* parent, CKivListItem* after = nullptr);

    virtual void TakeChildItem(CKivListItem* item);
    virtual void InsertChildItem(CKivListItem* item);
    virtual CKivListBox* GetListBox() const;

    QString GetText(int column) const { return text(column); }
    // The stored key, else column 0's text.
    QString GetStoredString() const { return m_strStored.isEmpty() ? text(0) : m_strStored; }
    void SetOpenPicture(const QPixmap& picture);
    void SetClosedPicture(const QPixmap& picture);
    const QPixmap& GetOpenPicture() const { return m_openPicture; }
    const QPixmap& GetClosedPicture() const { return m_closedPicture; }
    // Opening is refused while m_bNoOpen is set; the picture follows the state.
    virtual void SetOpen(bool open);
    bool IsShowingClosed() const { return m_bShowClosed; }
    // Repaints the item after its owner changed a colour name.
    void Changed() { emitDataChanged(); }
    // Lets the user rename the item in place (Qt's editing of column texts).
    void SetRenameEnabled(bool on);

    QVariant data(int column, int role) const override;
    bool operator<(const QTreeWidgetItem& other) const override;

    int m_nColumn = -1;
    QPoint m_ptAction{-1, -1};
    void* m_pUserData = nullptr;
    QString m_strTextColor;
    QString m_strBackColor;
    bool m_bNoOpen = false;
    QString m_strStored;

private:
    friend class CKivListBox;
    QPixmap m_openPicture;
    QPixmap m_closedPicture;
    bool m_bShowClosed = true;
};

// Compares two texts: -1, 0 or 1.
using KivCompareFunction = int (*)(const QString*, const QString*);

class CKivListBox : public CKivQTControl, public QTreeWidget {
public:
    CKivListBox();
    ~CKivListBox() override;

    QWidget* GetWidget() const override { return const_cast<CKivListBox*>(this); }
    QFrame* GetFrame() const override { return const_cast<CKivListBox*>(this); }
    bool SubclassDlgItem(UINT id, CWnd* parent) override { return ReplaceDlgItem(id, parent, u"ListBox"); }
    bool AdjustStyles(DWORD* style, DWORD* exStyle) override;
    void BuildPalette() override;

    virtual CKivListItem* CreateItem(CKivListItem* after);
    // The current item when it is selected, in single-selection mode only.
    virtual CKivListItem* GetSelectedItem() const;
    virtual void SetSelected(CKivListItem* item, BOOL selected);
    virtual CKivListItem* GetCurrentItem() const;
    // Only in multiple-selection mode.
    virtual void SetCurrentItem(CKivListItem* item);
    virtual BOOL IsItemVisible(CKivListItem* item) const;
    virtual CKivListItem* GetFirstItem() const;
    virtual CKivListItem* GetNextSibling(CKivListItem* item) const;
    // Every item, children included.
    virtual int GetItemCount() const;
    virtual BOOL IsSortingEnabled() const { return m_bSortingEnabled; }
    virtual void EnableSorting(BOOL on);
    // 0 left, 1 centred, 2 right.
    virtual int GetColumnAlignment(int column) const;
    virtual void SetColumnAlignment(int kind, int column);
    virtual void SetItemText(CKivListItem* item, const QString& text);
    virtual void SetRootIsDecorated(BOOL on) { setRootIsDecorated(on); }
    virtual void Clear() { clear(); }
    // Rows tell their whole text as a tooltip.
    virtual void SetShowToolTips(BOOL on) { m_showToolTips = on; }
    bool ShowsToolTips() const { return m_showToolTips; }
    virtual void EnsureItemVisible(CKivListItem* item);
    virtual void SetColumnIndent(int column, int pixels);
    virtual CKivListItem* GetItemAt(int index) const;
    virtual BOOL SwapItems(int i, int j);
    // Only for a column that has an entry (column 0).
    virtual BOOL SetCompareFunction(KivCompareFunction function, int column);
    virtual void GetCompareFunctions(std::vector<KivCompareFunction>& out) const { out = m_compareFunctions; }
    // Non-null: extended selection; null: single, keeping the current item selected.
    virtual void SetMultiSelection(const void* flag);
    virtual void GetSelectedItems(std::vector<CKivListItem*>& out) const;
    virtual void SetItemOpen(CKivListItem* item, BOOL open);
    virtual void TakeItem(CKivListItem* item);
    virtual void InsertItem(CKivListItem* item);
    // Opens the in-place editor on the item's column ("qt_renamebox").
    void StartRename(CKivListItem* item, int column);
    // Appends ceil(pixels / width of a space) spaces; returns their number.
    int MakeIndent(int pixels, QString& text) const;
    // The compare function of a column, or null.
    KivCompareFunction CompareFunctionOf(int column) const;
    // Band colours of the rows (light first at the view's top).
    static constexpr COLORREF kLightBand = 0x59443D;
    static constexpr COLORREF kDarkBand = 0x523E38;
    int RowHeight() const;
    // The square between the two scroll bars (Qt shows it while both bars are).
    QWidget* GetCornerSquare() const { return m_pCorner; }

protected:
    virtual void OnItemCollapsed(CKivListItem*) {}
    virtual void OnItemExpanded(CKivListItem*) {}
    virtual void OnItemRenamed(CKivListItem* item, int column, const QString& text);
    // lParam is the drop event, valid during the message only.
    virtual void OnDropped(QDropEvent* event);
    virtual void OnViewport();
    virtual void OnItem(CKivListItem* item);
    virtual void OnContextMenu(CKivListItem*, const QPoint&, int) {}
    virtual void OnClicked(CKivListItem* item, const QPoint& point, int column);
    virtual void OnMouseButtonClicked(int button, CKivListItem* item, const QPoint& point, int column);
    virtual void OnPressed(CKivListItem* item, const QPoint& point, int column);
    virtual void OnRightButtonClicked(CKivListItem* item, const QPoint& point, int column);
    virtual void OnReturnPressed(CKivListItem* item);
    virtual void OnDoubleClicked(CKivListItem* item);
    virtual void OnCurrentChanged(CKivListItem* item);
    virtual void OnItemSelectionChanged(CKivListItem* item);
    virtual void OnSelectionChanged();
    // The tree adds the selected descendants.
    virtual void CollectChildren(CKivListItem*, std::vector<CKivListItem*>&) const {}
    // Whether Qt may make the item current or select it.
    virtual bool MaySelect(const QTreeWidgetItem*) const { return true; }

    void Send(UINT message, LPARAM lParam, WPARAM wParam);
    void Send(UINT message, LPARAM lParam);
    static void Store(CKivListItem* item, const QPoint& point, int column);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;

    BOOL m_bSortingEnabled = FALSE;
    QPalette m_scrollBarPalette;
    std::map<int, int> m_columnIndents;
    std::vector<KivCompareFunction> m_compareFunctions;
    bool m_showToolTips = true;

private:
    friend class CKivRenameDelegate;
    void Accepted(CKivListItem* item, int column);
    QTreeWidgetItem* m_pressedItem = nullptr;
    Qt::MouseButton m_pressedButton = Qt::NoButton;
    QTreeWidgetItem* m_lastCurrent = nullptr;
    bool m_restoringCurrent = false;
    QWidget* m_pCorner = nullptr;
};
