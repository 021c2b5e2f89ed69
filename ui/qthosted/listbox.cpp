/*
 * Turns a QTreeWidget into a list control that tells its parent window what the user does. Qt's
 * signals and the overridden mouse, key and drop events lead to the On... methods, which note
 * point and column in the item where they have them and then send a message with the item's
 * address. Items keep their pictures, colours and open state themselves and hand them to Qt
 * through data(). The guard on the current item and selectionCommand together keep items that may
 * not be selected out of reach. The striped background is painted first, and the rows go over it.
 */
#include "ui/qthosted/listbox.h"
#include "ui/qthosted/qtbridge.h"
#include "ui/qthosted/scrollbar.h"
#include "ui/toolkit/ambient.h"

#include <QCursor>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeWidgetItemIterator>

#include <cmath>

// Names the editor as the program's finders expect and reports an accepted rename.
class CKivRenameDelegate : public QStyledItemDelegate {
public:
    // The list is the Qt parent as well as the receiver of the report, so the delegate is deleted
    // with the list and m_list stays valid as long as it is used.
    explicit CKivRenameDelegate(CKivListBox* list) : QStyledItemDelegate(list), m_list(list) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        editor->setObjectName(QStringLiteral("qt_renamebox"));
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setFrame(true);
        return editor;
    }
    // Qt calls this only when the edit is committed; an edit given up with Escape never comes
    // here. The base writes the text into the item first, and Accepted then reads it from there.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        QStyledItemDelegate::setModelData(editor, model, index);
        if (auto* item = static_cast<CKivListItem*>(m_list->itemFromIndex(index)))
            m_list->Accepted(item, index.column());
    }

private:
    CKivListBox* m_list;
};

namespace {

// A COLORREF keeps red in its lowest byte and blue in the third: 0xFEE7DE gives red 222, green
// 231, blue 254.
QColor FromColorref(COLORREF c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// The square between the scroll bars, in the control's background colour.
class CornerSquare : public QWidget {
public:
    explicit CornerSquare(const CKivListBox* list) : m_list(list) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Asked for at each paint, so a changed colour shows with the next repaint and needs no
        // update here.
        painter.fillRect(rect(), m_list->GetQColor(-1));
    }

private:
    const CKivListBox* m_list;
};

} // namespace

// The item is in the list, and owned by it, as soon as it is built. Without an "after" it becomes
// the first one.
CKivListItem::CKivListItem(CKivListBox* list, CKivListItem* after) : QTreeWidgetItem(list, after)
{
}

CKivListItem::CKivListItem(CKivListItem* parent, CKivListItem* after) : QTreeWidgetItem(parent, after)
{
}

void CKivListItem::TakeChildItem(CKivListItem* item)
{
    // removeChild deletes nothing: the item and its subtree belong to the caller until they are
    // inserted somewhere again.
    removeChild(item);
}

void CKivListItem::InsertChildItem(CKivListItem* item)
{
    // Goes in as the first child. Qt ignores an item that still has a parent or a tree, so it has
    // to be taken out there first.
    insertChild(0, item);
}

CKivListBox* CKivListItem::GetListBox() const
{
    // Null while the item is in no tree, or in one that is not a CKivListBox; each caller has to
    // expect that.
    return dynamic_cast<CKivListBox*>(treeWidget());
}

void CKivListItem::SetOpenPicture(const QPixmap& picture)
{
    m_openPicture = picture;
    // Makes the view ask data() for the decoration again; the picture is a member that Qt knows
    // nothing of.
    emitDataChanged();
}

void CKivListItem::SetClosedPicture(const QPixmap& picture)
{
    m_closedPicture = picture;
    emitDataChanged();
}

// Touches the one flag and keeps the others. Without it neither a click on the selected item nor
// StartRename opens an editor.
void CKivListItem::SetRenameEnabled(bool on)
{
    setFlags(on ? flags() | Qt::ItemIsEditable : flags() & ~Qt::ItemIsEditable);
}

// An item marked m_bNoOpen stays closed even when it is asked to open. The picture flag is set
// here and not left to the expand and collapse signals, because these do not come when the state
// stays the same.
void CKivListItem::SetOpen(bool open)
{
    const bool opens = open && !m_bNoOpen;
    m_bShowClosed = !opens;
    setExpanded(opens);
    emitDataChanged();
}

QVariant CKivListItem::data(int column, int role) const
{
    if (column == 0 && role == Qt::DecorationRole) {
        const QPixmap& shown = m_bShowClosed ? m_closedPicture : m_openPicture;
        // Without a picture of its own for this state, the item falls back on an icon set the
        // usual way.
        if (!shown.isNull())
            return shown;
    }
    if (role == Qt::ToolTipRole) {
        const CKivListBox* list = GetListBox();
        // The tip is the text of the cell itself. With tips switched off, or outside a list, the
        // answer is empty, and a tip set on the item is not used either.
        return list && list->ShowsToolTips() ? QVariant(text(column)) : QVariant();
    }
    if (role == Qt::ForegroundRole && !m_strTextColor.isEmpty())
        return QBrush(QColor::fromString(m_strTextColor));
    if (role == Qt::BackgroundRole && !m_strBackColor.isEmpty()) {
        const QColor back = QColor::fromString(m_strBackColor);
        const CKivListBox* list = GetListBox();
        // A back colour equal to the list's base colour is not returned as a brush, so the stripes
        // stay visible behind the row.
        if (!list || back != list->palette().color(QPalette::Base))
            return QBrush(back);
    }
    return QTreeWidgetItem::data(column, role);
}

// Qt sorts with this. A compare function set for the sort column decides, and a negative result
// puts this item first; without one Qt's own comparison is used.
bool CKivListItem::operator<(const QTreeWidgetItem& other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (const CKivListBox* list = GetListBox())
        if (KivCompareFunction compare = list->CompareFunctionOf(column)) {
            // The function gets the addresses of these two copies, which are good only during the
            // call.
            const QString mine = text(column);
            const QString theirs = other.text(column);
            return compare(&mine, &theirs) < 0;
        }
    return QTreeWidgetItem::operator<(other);
}

CKivListBox::CKivListBox()
{
    setColumnCount(1);
    setHeaderLabels({QStringLiteral("Workaround")});
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(true);
    header()->hide();
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setLineWidth(1);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // A double-click opens or closes the item before the double-click is told (mouseDoubleClickEvent).
    setExpandsOnDoubleClick(false);
    // Renaming starts with a click on an item already selected or with the edit key, and only
    // where the item is editable.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // setItemDelegate does not take ownership; the delegate is freed because the list is its
    // parent.
    setItemDelegate(new CKivRenameDelegate(this));
    // paintEvent covers the whole viewport with bands, so a fill before it would only be painted
    // over.
    viewport()->setAutoFillBackground(false);

    // Palette and font of QToolTip are shared by the whole application, so each list that is built
    // sets them for all tool tips.
    QPalette tips = QToolTip::palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        tips.setColor(g, QPalette::ToolTipBase, QColor(222, 231, 254));
        tips.setColor(g, QPalette::Window, QColor(222, 231, 254));
        tips.setColor(g, QPalette::ToolTipText, Qt::black);
        tips.setColor(g, QPalette::WindowText, Qt::black);
    }
    QToolTip::setPalette(tips);
    QFont tipFont = LogFontToQFont(Ambient().GetLogFont());
    // A font given in pixels reports -1 points and is left as it is. Otherwise the tips get 4
    // points less, 9 becoming 5; the limit of 5 keeps the result at 1 or more.
    const int points = int(std::lround(tipFont.pointSizeF()));
    if (points >= 5) {
        tipFont.setPointSize(points - 4);
        QToolTip::setFont(tipFont);
    }

    // One place for the one column. SetCompareFunction refuses columns beyond the size of this
    // vector.
    m_compareFunctions.assign(1, nullptr);
    m_pCorner = new CornerSquare(this);
    setCornerWidget(m_pCorner);

    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { OnItemCollapsed(static_cast<CKivListItem*>(item)); });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* i) {
        auto* item = static_cast<CKivListItem*>(i);
        // Qt can open an item by its own means, by a key for instance, without asking SetOpen.
        // Such an item is closed again here, and its opening is not told.
        if (item->m_bNoOpen) {
            item->SetOpen(false);
            return;
        }
        // Set before the report, so whoever handles it already sees the open picture.
        item->m_bShowClosed = false;
        OnItemExpanded(item);
    });
    // Connected after the reporting slot above, and slots run in the order of their connection, so
    // OnItemCollapsed is called before this flag is set.
    connect(this, &QTreeWidget::itemCollapsed, this,
            [](QTreeWidgetItem* item) { static_cast<CKivListItem*>(item)->m_bShowClosed = true; });
    // Qt sends this signal and the next one only while mouse tracking is on or a button is held.
    connect(this, &QAbstractItemView::viewportEntered, this, [this] { OnViewport(); });
    connect(this, &QTreeWidget::itemEntered, this,
            [this](QTreeWidgetItem* item, int) { OnItem(static_cast<CKivListItem*>(item)); });
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
        // The signal brings no point, so the cursor is asked; the point is in screen coordinates,
        // like the ones from mouseReleaseEvent.
        OnClicked(static_cast<CKivListItem*>(item), QCursor::pos(), column);
    });
    connect(this, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* item, int column) {
        // itemPressed comes for any button and does not say which, so the state of the buttons is
        // read to report the left one only.
        if (QGuiApplication::mouseButtons() & Qt::LeftButton)
            OnPressed(static_cast<CKivListItem*>(item), QCursor::pos(), column);
    });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { OnDoubleClicked(static_cast<CKivListItem*>(item)); });
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
        // Setting the current item back below raises this signal again; without the flag that step
        // back would be reported as a change.
        if (m_restoringCurrent)
            return;
        if (now && !MaySelect(now)) {
            m_restoringCurrent = true;
            // By now the current item has already moved, so it can only be put back. NoUpdate
            // leaves the selection as it is.
            setCurrentItem(before, 0, QItemSelectionModel::NoUpdate);
            m_restoringCurrent = false;
            return;
        }
        if (now)
            OnCurrentChanged(static_cast<CKivListItem*>(now));
    });
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        // With single selection the parent gets the same message twice, first with the item and
        // then with 0 from OnSelectionChanged. An emptied selection gives only the 0.
        if (selectionMode() == QAbstractItemView::SingleSelection) {
            const QList<QTreeWidgetItem*> selected = selectedItems();
            if (!selected.isEmpty())
                OnItemSelectionChanged(static_cast<CKivListItem*>(selected.front()));
        }
        OnSelectionChanged();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        const QScrollBar* bar = verticalScrollBar();
        // An empty range would divide by zero. Otherwise the position goes out in whole percent,
        // cut off: 25 in 0 to 200 is 12.5 and is sent as 12.
        if (bar->maximum() > bar->minimum())
            Send(WM_KIVLIST_SCROLLED,
                 LPARAM(double(value - bar->minimum()) * 100.0 / double(bar->maximum() - bar->minimum())));
    });
    AttachWidget();
}

CKivListBox::~CKivListBox()
{
    // Done here, while the QTreeWidget part of the object still exists.
    DetachWidget();
}

// Either pointer may be null. The masks only clear bits, and the base class gets what is left to
// adjust further.
bool CKivListBox::AdjustStyles(DWORD* style, DWORD* exStyle)
{
    if (style)
        *style &= 0xFF3BFFFF;
    if (exStyle)
        *exStyle &= 0xFFBDF8FF;
    return CKivQTControl::AdjustStyles(style, exStyle);
}

void CKivListBox::BuildPalette()
{
    CKivQTControl::BuildPalette();
    // An enabled, active list takes one window colour for both groups, so it looks the same with
    // and without the focus.
    if (IsEnabled() && !IsInactive()) {
        m_palette.setColor(QPalette::Active, QPalette::Window, GetQColor(0));
        m_palette.setColor(QPalette::Inactive, QPalette::Window, GetQColor(0));
    } else {
        // The disabled group, with its own highlight, is the inactive group too.
        m_palette.setColor(QPalette::Disabled, QPalette::Highlight, GetQColor(14));
        // Must follow the highlight set above, as that is copied along. Afterwards Inactive and
        // Disabled do not differ in any role.
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = static_cast<QPalette::ColorRole>(role);
            m_palette.setBrush(QPalette::Inactive, r, m_palette.brush(QPalette::Disabled, r));
        }
    }
    m_scrollBarPalette = BuildScrollBarPalette(GetUsePalette());
    setPalette(m_palette);
    // The bars get a palette of their own; otherwise they would take over the list's, as child
    // widgets do.
    verticalScrollBar()->setPalette(m_scrollBarPalette);
    horizontalScrollBar()->setPalette(m_scrollBarPalette);
}

// SendMessage returns only when the parent has handled the message, so pointers in lParam need to
// live no longer than this call. Without a parent window nothing is sent.
void CKivListBox::Send(UINT message, LPARAM lParam, WPARAM wParam)
{
    CWnd* parent = GetParentWnd();
    if (parent && parent->m_hWnd)
        ::SendMessage(parent->m_hWnd, message, wParam, lParam);
}

void CKivListBox::Send(UINT message, LPARAM lParam)
{
    // Before the control has a window there is no id to ask for, and 0 is sent in its place.
    Send(message, lParam, WPARAM(m_hWnd ? GetDlgCtrlID() : 0));
}

// Leaves the details with the item because the message has room only for its address. A column of
// -1 keeps the one stored before; the point is replaced each time.
void CKivListBox::Store(CKivListItem* item, const QPoint& point, int column)
{
    if (!item)
        return;
    if (column >= 0)
        item->m_nColumn = column;
    item->m_ptAction = point;
}

CKivListItem* CKivListBox::CreateItem(CKivListItem* after)
{
    return new CKivListItem(this, after);
}

// Answers only with single selection, and only if the current item is selected too. With multiple
// selection it is null; GetSelectedItems is the way there.
CKivListItem* CKivListBox::GetSelectedItem() const
{
    if (selectionMode() != QAbstractItemView::SingleSelection)
        return nullptr;
    auto* item = static_cast<CKivListItem*>(currentItem());
    return item && item->isSelected() ? item : nullptr;
}

void CKivListBox::SetSelected(CKivListItem* item, BOOL selected)
{
    if (!item)
        return;
    // One selection means the selected item is the current one.
    if (selected && selectionMode() == QAbstractItemView::SingleSelection)
        setCurrentItem(item);
    item->setSelected(selected);
    viewport()->update();
}

CKivListItem* CKivListBox::GetCurrentItem() const
{
    return static_cast<CKivListItem*>(currentItem());
}

void CKivListBox::SetCurrentItem(CKivListItem* item)
{
    // Works only with multiple selection. In single mode the current item is the selected one, and
    // SetSelected moves both.
    if (!item || selectionMode() != QAbstractItemView::ExtendedSelection)
        return;
    setCurrentItem(item);
    viewport()->update();
}

// Looks at the item's own hidden flag only: an item scrolled out of view or inside a closed parent
// still counts as visible.
BOOL CKivListBox::IsItemVisible(CKivListItem* item) const
{
    return item && !item->isHidden();
}

CKivListItem* CKivListBox::GetFirstItem() const
{
    return static_cast<CKivListItem*>(topLevelItem(0));
}

CKivListItem* CKivListBox::GetNextSibling(CKivListItem* item) const
{
    if (!item)
        return nullptr;
    // A nested item has its siblings in its parent, any other in the list itself. After the last
    // one the index is one too high and Qt returns null.
    if (QTreeWidgetItem* parent = item->parent())
        return static_cast<CKivListItem*>(parent->child(parent->indexOfChild(item) + 1));
    return static_cast<CKivListItem*>(topLevelItem(indexOfTopLevelItem(item) + 1));
}

int CKivListBox::GetItemCount() const
{
    int n = 0;
    // Counts items of every depth, in closed parents too. The iterator wants a list that is not
    // const, but nothing is changed through it.
    for (QTreeWidgetItemIterator it(const_cast<CKivListBox*>(this)); *it; ++it)
        ++n;
    return n;
}

void CKivListBox::EnableSorting(BOOL on)
{
    m_bSortingEnabled = on;
    // While sorting is on, Qt keeps the rows in order by itself through CKivListItem::operator<,
    // so positions chosen by the caller do not last.
    setSortingEnabled(on);
    if (on)
        sortByColumn(0, Qt::AscendingOrder);
}

int CKivListBox::GetColumnAlignment(int column) const
{
    if (column < 0 || column >= columnCount())
        return 0;
    // The header item holds the alignment of its column. Its vertical part is masked off, and
    // whatever is neither centred nor right counts as 0, left.
    const int align = headerItem()->textAlignment(column) & Qt::AlignHorizontal_Mask;
    if (align == Qt::AlignHCenter)
        return 1;
    if (align == Qt::AlignRight)
        return 2;
    return 0;
}

void CKivListBox::SetColumnAlignment(int kind, int column)
{
    if (column < 0 || column >= columnCount() || kind == GetColumnAlignment(column))
        return;
    const Qt::Alignment align = kind == 0   ? Qt::AlignLeft
                                : kind == 1 ? Qt::AlignHCenter
                                : kind == 2 ? Qt::AlignRight
                                            : Qt::Alignment();
    headerItem()->setTextAlignment(column, align | Qt::AlignVCenter);
    // Sets the items that are there now, at every depth; one made later does not get its alignment
    // from here.
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        (*it)->setTextAlignment(column, align | Qt::AlignVCenter);
    viewport()->update();
}

// Appends enough blanks to cover the pixels, rounded up: 10 pixels with blanks of 4 give (10 + 3)
// / 4 = 3. The count is returned so that SetColumnIndent can cut off as many again.
int CKivListBox::MakeIndent(int pixels, QString& text) const
{
    if (pixels <= 0)
        return 0;
    // At least 1, since the next line divides by it.
    const int space = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    const int n = (pixels + space - 1) / space;
    text.append(QString(n, u' '));
    return n;
}

// Once column 0 has an indent, its text has to be set this way: SetColumnIndent later cuts the old
// blanks off by count and would take letters from a text that lacks them.
void CKivListBox::SetItemText(CKivListItem* item, const QString& text)
{
    if (!item)
        return;
    QString shown;
    const auto it = m_columnIndents.find(0);
    if (it != m_columnIndents.end())
        MakeIndent(it->second, shown);
    item->setText(0, shown + text);
}

void CKivListBox::EnsureItemVisible(CKivListItem* item)
{
    if (!item)
        return;
    scrollToItem(item);
    viewport()->update();
}

void CKivListBox::SetColumnIndent(int column, int pixels)
{
    const auto old = m_columnIndents.find(column);
    if (old != m_columnIndents.end()) {
        QString spaces;
        // The old blanks are counted anew from the stored pixels and not looked for in the text.
        // That fits only as long as the font is the one they were made with.
        const int n = MakeIndent(old->second, spaces);
        for (int i = 0; i < topLevelItemCount(); ++i)
            topLevelItem(i)->setText(column, topLevelItem(i)->text(column).mid(n));
    }
    m_columnIndents[column] = pixels;
    QString spaces;
    MakeIndent(pixels, spaces);
    // Goes over the top-level items only, as does the loop above.
    for (int i = 0; i < topLevelItemCount(); ++i)
        topLevelItem(i)->setText(column, spaces + topLevelItem(i)->text(column));
    viewport()->update();
}

CKivListItem* CKivListBox::GetItemAt(int index) const
{
    return static_cast<CKivListItem*>(topLevelItem(index));
}

BOOL CKivListBox::SwapItems(int i, int j)
{
    // topLevelItem gives null for a position outside the list, so such positions are refused
    // before anything is taken out.
    if (i == j || !topLevelItem(i) || !topLevelItem(j))
        return FALSE;
    const int a = std::min(i, j);
    const int b = std::max(i, j);
    // The later one is taken first so that the earlier position still holds, and they go back in
    // the opposite order. Swapping 1 and 3 in w x y z: w x y, w y, w z y, w z y x.
    QTreeWidgetItem* later = takeTopLevelItem(b);
    QTreeWidgetItem* earlier = takeTopLevelItem(a);
    insertTopLevelItem(a, later);
    insertTopLevelItem(b, earlier);
    return TRUE;
}

BOOL CKivListBox::SetCompareFunction(KivCompareFunction function, int column)
{
    if (column < 0 || column >= int(m_compareFunctions.size()))
        return FALSE;
    // Null brings Qt's own comparison back. The list is not sorted again here.
    m_compareFunctions[size_t(column)] = function;
    return TRUE;
}

KivCompareFunction CKivListBox::CompareFunctionOf(int column) const
{
    return column >= 0 && column < int(m_compareFunctions.size()) ? m_compareFunctions[size_t(column)] : nullptr;
}

void CKivListBox::SetMultiSelection(const void* flag)
{
    if (flag) {
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        return;
    }
    QTreeWidgetItem* current = currentItem();
    clearSelection();
    // Leaves one selected item at most, the current one, so that GetSelectedItem has an answer
    // again after the change of mode.
    setSelectionMode(QAbstractItemView::SingleSelection);
    if (current)
        current->setSelected(true);
}

// Adds to the vector without emptying it first. An item comes before its children, so the order is
// that of the rows.
void CKivListBox::GetSelectedItems(std::vector<CKivListItem*>& out) const
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        // Selection signals also fire while an item is being built or torn down, when it is no
        // list item yet or any more: such an item is not one of the selection.
        auto* item = dynamic_cast<CKivListItem*>(topLevelItem(i));
        if (!item)
            continue;
        if (item->isSelected())
            out.push_back(item);
        CollectChildren(item, out);
    }
}

void CKivListBox::SetItemOpen(CKivListItem* item, BOOL open)
{
    if (item)
        item->SetOpen(open);
}

// Takes the item out with its subtree, at any depth, and does not delete it; it is the caller's
// until it is inserted again.
void CKivListBox::TakeItem(CKivListItem* item)
{
    if (!item)
        return;
    if (QTreeWidgetItem* parent = item->parent())
        parent->removeChild(item);
    else
        takeTopLevelItem(indexOfTopLevelItem(item));
}

void CKivListBox::InsertItem(CKivListItem* item)
{
    // Goes to the top level as the first item, wherever it was before.
    if (item)
        insertTopLevelItem(0, item);
}

void CKivListBox::StartRename(CKivListItem* item, int column)
{
    if (!item)
        return;
    setCurrentItem(item, column);
    // Opens an editor only if the item was made editable by SetRenameEnabled.
    editItem(item, column);
}

void CKivListBox::Accepted(CKivListItem* item, int column)
{
    // The parent is told before m_strStored changes, so during the message it finds the new name
    // in the item's text and the earlier stored one still in m_strStored.
    OnItemRenamed(item, column, item->text(column));
    item->m_strStored = item->text(column);
}

// 18 stands in for an empty list. A first row that has no height yet is measured by its size hint,
// and the result is never below 1, because paintEvent steps by it and would not end with 0.
int CKivListBox::RowHeight() const
{
    QTreeWidgetItem* first = topLevelItem(0);
    if (!first)
        return 18;
    const int h = rowHeight(indexFromItem(first));
    if (h > 0)
        return h;
    return std::max(1, sizeHintForRow(0));
}

void CKivListBox::OnItemRenamed(CKivListItem* item, int column, const QString&)
{
    // A rename has no point of its own; handing back the stored one changes the column alone.
    Store(item, item->m_ptAction, column);
    Send(WM_KIVLIST_RENAMED, LPARAM(item));
}

void CKivListBox::OnDropped(QDropEvent* event)
{
    // The event lives only as long as the drop is handled, so the parent has to take what it needs
    // during the message.
    Send(WM_KIVLIST_DROPPED, LPARAM(event));
}

void CKivListBox::OnViewport()
{
    Send(WM_KIVLIST_ONVIEWPORT, 0);
}

void CKivListBox::OnItem(CKivListItem* item)
{
    Send(WM_KIVLIST_ONITEM, LPARAM(item));
}

void CKivListBox::OnClicked(CKivListItem* item, const QPoint& point, int column)
{
    if (!item)
        return;
    Store(item, point, column);
    Send(WM_KIVLIST_CLICKED, LPARAM(item));
}

// Also told for empty space, with 0 as the item, unlike the other click reports.
void CKivListBox::OnMouseButtonClicked(int button, CKivListItem* item, const QPoint& point, int column)
{
    Store(item, point, column);
    const WPARAM id = WPARAM(m_hWnd ? GetDlgCtrlID() : 0) & 0xFFFF;
    // The low word is the control id and the high word the button: id 31 and the right button, 2,
    // give 0x0002001F.
    Send(WM_KIVLIST_MOUSECLICK, LPARAM(item), id | (WPARAM(button & 0xFFFF) << 16));
}

void CKivListBox::OnPressed(CKivListItem* item, const QPoint& point, int column)
{
    if (!item)
        return;
    Store(item, point, column);
    Send(WM_KIVLIST_PRESSED, LPARAM(item));
}

void CKivListBox::OnRightButtonClicked(CKivListItem* item, const QPoint& point, int column)
{
    if (!item)
        return;
    Store(item, point, column);
    Send(WM_KIVLIST_RCLICKED, LPARAM(item));
}

void CKivListBox::OnReturnPressed(CKivListItem* item)
{
    if (item)
        Send(WM_KIVLIST_RETURN, LPARAM(item));
}

void CKivListBox::OnDoubleClicked(CKivListItem* item)
{
    if (item)
        Send(WM_KIVLIST_DBLCLK, LPARAM(item));
}

void CKivListBox::OnCurrentChanged(CKivListItem* item)
{
    if (item)
        Send(WM_KIVLIST_CURCHANGED, LPARAM(item));
}

void CKivListBox::OnItemSelectionChanged(CKivListItem* item)
{
    Send(WM_KIVLIST_SELCHANGED, LPARAM(item));
}

void CKivListBox::OnSelectionChanged()
{
    Send(WM_KIVLIST_SELCHANGED, 0);
}

LRESULT CKivListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KILLFOCUS) {
        const HWND to = reinterpret_cast<HWND>(wParam);
        // wParam is the window that gets the focus. The list itself or a window inside it, such as
        // an editor, does not count as leaving; null does.
        if (!(to && (to == m_hWnd || ::IsChild(m_hWnd, to))))
            Send(WM_KIVLIST_KILLFOCUS, 0);
    }
    return CKivQTControl::WindowProc(message, wParam, lParam);
}

void CKivListBox::paintEvent(QPaintEvent* event)
{
    // The bands follow the rows' places in the view, so the empty area continues them and
    // scrolling by one row swaps the colours of the items.
    {
        // The braces end this painter before QTreeWidget opens its own on the same viewport, as
        // only one may be active on it at a time.
        QPainter painter(viewport());
        const int h = RowHeight();
        const QRect area = viewport()->rect();
        const QColor light = FromColorref(kLightBand);
        const QColor dark = FromColorref(kDarkBand);
        int k = 0;
        // The first band is light. Each is one pixel higher than the row, and the next one covers
        // the excess, so no gap is left between them.
        for (int top = 0; top <= area.bottom(); top += h, ++k)
            painter.fillRect(QRect(area.left(), top, area.width(), h + 1), k % 2 ? dark : light);
    }
    QTreeWidget::paintEvent(event);
}

void CKivListBox::resizeEvent(QResizeEvent* event)
{
    QTreeWidget::resizeEvent(event);
    // Comes after the base call, when the viewport has its new width with the scroll bar already
    // taken off.
    header()->resize(viewport()->width(), header()->height());
    update();
}

// What is dropped is the owner's to judge: the list only reports it.
void CKivListBox::dragEnterEvent(QDragEnterEvent* event)
{
    // Without this Qt would send neither the moves nor the drop.
    event->acceptProposedAction();
}

void CKivListBox::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void CKivListBox::dropEvent(QDropEvent* event)
{
    // The base class is not called, so Qt moves no items itself. The parent has handled the drop
    // by the time the event is accepted.
    OnDropped(event);
    event->acceptProposedAction();
}

void CKivListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Done before the base call, which raises itemDoubleClicked, so the parent hears of the
    // opening first and then of the double click. An item without children is opened only if it is
    // set to show its indicator.
    if (event->button() == Qt::LeftButton)
        if (auto* item = static_cast<CKivListItem*>(itemAt(event->position().toPoint()));
            item && item->childIndicatorPolicy() != QTreeWidgetItem::DontShowIndicator &&
            (item->childCount() > 0 || item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator))
            item->SetOpen(!item->isExpanded());
    QTreeWidget::mouseDoubleClickEvent(event);
}

void CKivListBox::mousePressEvent(QMouseEvent* event)
{
    // Null over empty space, and a release there then counts as the same place.
    m_pressedItem = itemAt(event->position().toPoint());
    m_pressedButton = event->button();
    QTreeWidget::mousePressEvent(event);
}

void CKivListBox::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(at);
    const int column = item ? columnAt(at.x()) : -1;
    const QPoint screen = event->globalPosition().toPoint();
    // A click counts only if press and release meet the same item with the same button; a pull
    // from one row to another tells nothing below.
    const bool same = item == m_pressedItem && event->button() == m_pressedButton;
    m_pressedItem = nullptr;
    // A left click raises itemClicked in here, so WM_KIVLIST_CLICKED comes before
    // WM_KIVLIST_MOUSECLICK. Item, column and point were read beforehand, from the rows as the
    // user saw them.
    QTreeWidget::mouseReleaseEvent(event);
    if (!same)
        return;
    auto* kivItem = static_cast<CKivListItem*>(item);
    // A right click is told twice, first as such, if there is an item, and then as a click with
    // its button.
    if (event->button() == Qt::RightButton)
        OnRightButtonClicked(kivItem, screen, column);
    OnMouseButtonClicked(int(event->button()), kivItem, screen, column);
}

void CKivListBox::keyPressEvent(QKeyEvent* event)
{
    // While a name is being edited, Return belongs to the edit and goes on to the base. Otherwise
    // it is reported for the current item, if there is one, and ends here.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState) {
        OnReturnPressed(static_cast<CKivListItem*>(currentItem()));
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

QItemSelectionModel::SelectionFlags CKivListBox::selectionCommand(const QModelIndex& index, const QEvent* event) const
{
    // Keeps clicks and keys from selecting such an item; the handler of currentItemChanged keeps
    // it from becoming the current one. Empty space has no valid index and is left to Qt.
    if (index.isValid() && !MaySelect(itemFromIndex(index)))
        return QItemSelectionModel::NoUpdate;
    return QTreeWidget::selectionCommand(index, event);
}
