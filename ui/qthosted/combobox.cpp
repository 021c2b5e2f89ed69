/*
 * Keeps a list of texts with numbers, m_items, in step with the rows of a Qt combo box and reports
 * to the parent by window messages. A row number must mean the same item in both lists, so
 * inserting and sorting update the two together, and m_nCurSel holds the tracked row or -1. User
 * choices arrive in OnActivated and typed text in OnTextChanged; when the focus leaves, WindowProc
 * calls OnLeave, which reports the edit and sorts again. Changes made by code run under a guard so
 * that they are not taken for typing.
 */
#include "ui/qthosted/combobox.h"

#include <QLineEdit>
#include <QMenu>

#include <algorithm>

// Marks text changes as made by code while it lives; OnTextChanged ignores them. It restores the
// earlier value instead of FALSE, so an inner guard that ends leaves an outer one in force.
class CKivComboBox::Programmatic {
public:
    explicit Programmatic(CKivComboBox& box) : m_flag(box.m_bProgrammatic), m_was(box.m_bProgrammatic)
    {
        m_flag = TRUE;
    }
    ~Programmatic() { m_flag = m_was; }
    Programmatic(const Programmatic&) = delete;
    Programmatic& operator=(const Programmatic&) = delete;

private:
    BOOL& m_flag;
    BOOL m_was;
};

CKivComboBox::CKivComboBox() : CComponent(static_cast<CWnd*>(this)), QComboBox(nullptr)
{
    QComboBox::setEditable(false);
    // InsertItem reads this setting itself, because Qt applies it only to texts the user enters.
    setDuplicatesEnabled(false);
    AttachWidget();
    connect(this, &QComboBox::editTextChanged, this, [this](const QString& text) { OnTextChanged(text); });
    // Qt emits activated only for a user's choice, so setCurrentIndex calls do not reach
    // OnActivated.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { OnActivated(index); });
}

CKivComboBox::~CKivComboBox()
{
    DetachWidget();
}

// The parent handles the message before this returns, so a text pointer in lParam need only live
// for the call. Without a parent or a window nothing is sent.
void CKivComboBox::Send(UINT message, LPARAM lParam)
{
    if (CWnd* parent = GetParentWnd(); parent && m_hWnd)
        ::SendMessage(parent->m_hWnd, message, static_cast<WPARAM>(GetDlgCtrlID()), lParam);
}

void CKivComboBox::SetCurrent(int index)
{
    Programmatic quiet(*this);
    setCurrentIndex(index);
}

// Adds an item at the index in sort mode 2; the sorted modes ignore the index. A text already
// listed is refused unless duplicates are enabled.
void CKivComboBox::InsertItem(const QString& text, int data, int index)
{
    const bool listed = std::any_of(m_items.begin(), m_items.end(), [&](const Item& i) { return i.text == text; });
    if (duplicatesEnabled() || !listed) {
        if (m_nSortMode == 2) {
            const int count = static_cast<int>(m_items.size());
            // A negative index or one past the end appends.
            if (index < 0 || index > count)
                index = count;
            m_items.insert(m_items.begin() + index, Item{text, data});
            if (!m_bSkipQtInsert) {
                Programmatic quiet(*this);
                QComboBox::insertItem(index, text);
            }
        } else {
            m_items.push_back(Item{text, data});
            SortItems();
        }
    }
    // Cleared even when the text was refused, so that it cannot affect the next insertion.
    m_bSkipQtInsert = FALSE;
    // The item is selected only if no other holds the same number: adding 5, 5 and 7 selects on
    // the first and third call. A refused duplicate can still select the item already there.
    const auto holders = std::count_if(m_items.begin(), m_items.end(), [&](const Item& i) { return i.data == data; });
    if (holders == 1)
        SelectByData(data);
}

// Selects the first item with this number without telling the parent. If none has it the selection
// stays, except that an empty list resets it to -1.
BOOL CKivComboBox::SelectByData(int data)
{
    if (m_items.empty())
        m_nCurSel = -1;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].data == data) {
            SetCurrent(static_cast<int>(i));
            m_nCurSel = static_cast<int>(i);
            return TRUE;
        }
    return FALSE;
}

int CKivComboBox::GetSelectedData() const
{
    const int current = currentIndex();
    if (current < 0 || static_cast<size_t>(current) >= m_items.size())
        return 0;
    const Item& item = m_items[static_cast<size_t>(current)];
    // In an editable combo the field may no longer match the current row; typed text then gives 0,
    // as does no selection. An item whose own number is 0 cannot be told apart from these.
    return currentText() == item.text ? item.data : 0;
}

// Sorts m_items, upwards in mode 0 and downwards in mode 1, then rebuilds Qt's rows from it. Other
// modes keep their order.
void CKivComboBox::SortItems()
{
    if (m_nSortMode != 0 && m_nSortMode != 1)
        return;
    const bool descending = m_nSortMode == 1;
    // The tracked item stays selected wherever the sort puts it.
    const bool tracked = m_nCurSel >= 0 && static_cast<size_t>(m_nCurSel) < m_items.size();
    // Copied, because the sort moves the items and the old index then points at another one.
    const Item selected = tracked ? m_items[static_cast<size_t>(m_nCurSel)] : Item{};
    std::sort(m_items.begin(), m_items.end(), [&](const Item& a, const Item& b) {
        // The comparison function must return exactly -1 or 1 for unequal texts; other values
        // count as equal here.
        if (m_pfnCompare)
            return m_pfnCompare(&a.text, &b.text) == (descending ? 1 : -1);
        // UTF-16 code units, case-sensitive; a prefix first.
        const int c = QString::compare(a.text, b.text, Qt::CaseSensitive);
        return descending ? c > 0 : c < 0;
    });
    if (tracked) {
        const auto it = std::find_if(m_items.begin(), m_items.end(),
                                     [&](const Item& i) { return i.text == selected.text && i.data == selected.data; });
        m_nCurSel = static_cast<int>(it - m_items.begin());
    }
    Programmatic quiet(*this);
    // Qt makes the first row added to an empty combo current, which would replace typed text, so
    // the text is saved and put back when no item is tracked.
    const QString edited = isEditable() ? currentText() : QString();
    clear();
    for (const Item& item : m_items)
        addItem(item.text);
    if (tracked)
        setCurrentIndex(m_nCurSel);
    if (isEditable() && !tracked)
        setEditText(edited);
}

void CKivComboBox::SetEditable(int mode)
{
    if (mode == 0) {
        QComboBox::setEditable(false);
    } else if (mode == 1) {
        QComboBox::setEditable(true);
        setValidator(nullptr);
        // Making the combo editable creates a new line edit, which has none of these connections
        // yet.
        ConnectField();
        Redraw();
    }
}

void CKivComboBox::ConnectField()
{
    QLineEdit* field = lineEdit();
    // A second connection to the same field would send NM_RETURN twice for one key press.
    if (!field || field == m_connectedField)
        return;
    m_connectedField = field;
    // Return in the field, after Qt's own handling of it.
    connect(field, &QLineEdit::returnPressed, this, [this] { NotifyParent(NM_RETURN); });
    field->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(field, &QWidget::customContextMenuRequested, this, [this, field](const QPoint& at) {
        // The caller owns this menu. As popup returns at once, the menu has to delete itself when
        // it closes.
        QMenu* menu = field->createStandardContextMenu();
        menu->setPalette(m_editPalette);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(field->mapToGlobal(at));
    });
}

void CKivComboBox::SetSizeLimit(int rows)
{
    setMaxVisibleItems(rows);
}

void CKivComboBox::SetMaxCount(int count)
{
    // Allows one row fewer than asked: 20 gives 19. Both 1 and 0 give 0, since Qt rejects a
    // negative maximum.
    setMaxCount(std::max(0, count - 1));
}

bool CKivComboBox::SubclassDlgItem(UINT id, CWnd* parent)
{
    return ReplaceDlgItem(id, parent, u"ComboBox");
}

bool CKivComboBox::AdjustStyles(DWORD* style, DWORD* exStyle)
{
    return SetFieldStyles(style, exStyle);
}

void CKivComboBox::SetText(const QString& text)
{
    // The guard keeps WM_KIVCOMBO_EDITCHANGE from being sent. A combo that is not editable keeps
    // its current row and only the control's own text changes.
    if (isEditable()) {
        Programmatic quiet(*this);
        setEditText(text);
    }
    CKivControl::SetText(text);
}

void CKivComboBox::SetUseFocus(int policy)
{
    // A new field takes the policy too: make one, then restore the editability.
    const bool editable = isEditable();
    QComboBox::setEditable(false);
    CKivQTControl::SetUseFocus(policy);
    QComboBox::setEditable(true);
    QComboBox::setEditable(editable);
    if (editable)
        ConnectField();
}

// Shortens the text from its end until it fits the field in pixels. It returns -1 when all of it
// fits, otherwise the control's id, and an editable combo then shows the shortened text.
int CKivComboBox::GetFittingText(QString& full, QString& fitting, int)
{
    full = currentText();
    fitting = full;
    // A combo that is not editable has no field to measure, so one is made for the moment and
    // removed again.
    const bool editable = isEditable();
    QComboBox::setEditable(true);
    const int room = lineEdit() ? lineEdit()->width() : width();
    QComboBox::setEditable(editable);
    if (editable)
        ConnectField();
    const QFontMetrics metrics(font());
    while (!fitting.isEmpty() && metrics.horizontalAdvance(fitting) > room)
        fitting.chop(1);
    if (fitting.size() == full.size())
        return -1;
    if (isEditable()) {
        Programmatic quiet(*this);
        setCurrentText(fitting);
    }
    return GetDlgCtrlID();
}

void CKivComboBox::OnActivated(int index)
{
    // With a stale 0 here, the first text typed into an empty list would look like the row already
    // selected and be ignored.
    if (m_items.empty())
        m_nCurSel = -1;
    if (index == m_nCurSel)
        return;
    // Set before InsertItem, so that a sort tracks the new item, which is appended at this very
    // index.
    m_nCurSel = index;
    const QString text = currentText();
    if (index == static_cast<int>(m_items.size())) {
        // A new text typed into the field, which Qt appended.
        m_bSkipQtInsert = TRUE;
        // The leading digits become the item's number: "12 pt" gives 12. A text without them gives
        // 0, as does a number too large for an int.
        qsizetype digits = 0;
        while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9')
            ++digits;
        const int data = digits ? text.left(digits).toInt() : 0;
        InsertItem(text, data, index);
    }
    CKivControl::SetText(text);
    ReportSelection();
    // With focus policy 0 the combo does not keep the focus after a choice.
    if (GetUseFocus() == 0)
        if (CWnd* parent = GetParentWnd())
            parent->SetFocus();
}

void CKivComboBox::ReportSelection()
{
    if (IsEnabled())
        Send(WM_KIVCOMBO_SELCHANGE, m_nCurSel);
}

void CKivComboBox::OnTextChanged(const QString& text)
{
    if (m_bProgrammatic)
        return;
    const QString copy = text;
    CKivControl::SetText(copy);
    Send(WM_KIVCOMBO_EDITCHANGE, reinterpret_cast<LPARAM>(copy.utf16()));
    m_bEdited = TRUE;
    // Typed text belongs to no item until it is entered or chosen.
    m_nCurSel = -1;
}

// Ends an edit when the focus leaves. If text was typed, the parent's answer is returned and
// handled is set, so WindowProc skips the base class; otherwise the base class still gets the
// message.
LRESULT CKivComboBox::OnLeave(bool* handled)
{
    *handled = false;
    if (m_bEdited) {
        // Cleared before the send, so that a further focus change caused by the parent's handler
        // does not report the same edit again.
        m_bEdited = FALSE;
        const QString text = currentText();
        LRESULT answer = 0;
        if (CWnd* parent = GetParentWnd(); parent && m_hWnd)
            answer = ::SendMessage(parent->m_hWnd, WM_KIVCOMBO_LEAVEEDIT, static_cast<WPARAM>(GetDlgCtrlID()),
                                   reinterpret_cast<LPARAM>(text.utf16()));
        if (m_items.empty())
            m_nCurSel = -1;
        SortItems();
        Programmatic quiet(*this);
        // An index of -1 empties the field, so the typed text is written back afterwards.
        setCurrentIndex(m_nCurSel);
        if (isEditable())
            setCurrentText(text);
        *handled = true;
        return answer;
    }
    if (m_bUseQtPopup && m_nCurSel != -1) {
        SortItems();
        SetCurrent(m_nCurSel);
    }
    return 0;
}

void CKivComboBox::showPopup()
{
    // Without Qt's own list only the message goes out, and the parent can show something of its
    // own.
    if (m_bUseQtPopup)
        QComboBox::showPopup();
    Send(WM_KIVCOMBO_DROPDOWN, 0);
}

LRESULT CKivComboBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case CB_GETCOUNT:
        return static_cast<LRESULT>(m_items.size());
    case CB_GETCURSEL:
        return GetCurSel();
    case CB_SETCURSEL: {
        const auto index = static_cast<size_t>(wParam);
        // A wParam of -1 becomes a huge unsigned value, so it also gives CB_ERR and leaves the
        // selection as it was.
        if (index >= m_items.size())
            return CB_ERR;
        SetCurrent(static_cast<int>(index));
        m_nCurSel = static_cast<int>(index);
        // Unlike SelectByData, this path tells the parent.
        ReportSelection();
        return 0;
    }
    case WM_KIVQT_FOCUSLEAVE:
    case WM_KIVQT_FOCUSLEAVECHILD: {
        bool handled = false;
        const LRESULT answer = OnLeave(&handled);
        if (handled)
            return answer;
        break;
    }
    default:
        break;
    }
    return CKivQTControl::WindowProc(message, wParam, lParam);
}

void CKivComboBox::BuildPalette()
{
    CKivQTControl::BuildPalette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        // The test does not depend on the group, so both groups are recoloured or neither; a
        // disabled or inactive combo keeps the base class's colours.
        if (!IsEnabled() || IsInactive())
            break;
        m_palette.setColor(g, QPalette::Base, QColor(100, 117, 146));
        m_palette.setColor(g, QPalette::Window, GetQColor(0));
        m_palette.setColor(g, QPalette::WindowText, GetQColor(1));
        m_palette.setColor(g, QPalette::Text, GetQColor(3));
        m_palette.setColor(g, QPalette::Highlight, GetQColor(11));
        m_palette.setColor(g, QPalette::HighlightedText, GetQColor(12));
        m_palette.setColor(g, QPalette::Midlight, QColor(196, 199, 182));
        m_palette.setColor(g, QPalette::Mid, GetQColor(9));
        m_palette.setColor(g, QPalette::Shadow, QColor(50, 59, 84));
        m_palette.setColor(g, QPalette::Button, QColor(120, 139, 169));
        m_palette.setColor(g, QPalette::ButtonText, GetQColor(5));
        m_palette.setColor(g, QPalette::BrightText, GetQColor(13));
        m_palette.setColor(g, QPalette::Dark, GetQColor(8));
        m_palette.setColor(g, QPalette::Light, GetQColor(6));
    }
    if (!IsEnabled() || IsInactive())
        m_palette.setColor(QPalette::Disabled, QPalette::Mid, GetQColor(16));
    setPalette(m_palette);
    if (isEditable()) {
        // Copied after m_palette is complete, so the field's palette differs from the combo's only
        // in the roles set below.
        m_editPalette = m_palette;
        m_editPalette.setColor(QPalette::Active, QPalette::Button, GetQColor(4));
        m_editPalette.setColor(QPalette::Inactive, QPalette::Button, GetQColor(4));
        m_editPalette.setColor(QPalette::Disabled, QPalette::Text, GetQColor(GetUsePalette() ? 0 : 14));
        for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::Light, QPalette::Button})
            m_editPalette.setColor(QPalette::Disabled, role, GetQColor(4));
    }
}
