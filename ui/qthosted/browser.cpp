/*
 * Runs a folder and file chooser: a path combo, a file list or name edit below it, and two
 * pop-ups, a folder tree and a history list, that take the lower child's place while open.
 * CreateChildren builds the children, and Layout skips those not yet created. The children report
 * by window messages to WindowProc, whose handlers update the current folder and full name and
 * tell the parent through Notify. m_openDropDown and m_viewMode decide which child shows;
 * ShowLowerChild closes a drop-down and sees that the focus comes back. An application-wide event
 * filter supplies the clicks and Escape presses that close it from outside.
 */
#include "ui/qthosted/browser.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "platform/base/nativepath.h"
#include "ui/qthosted/qtbridge.h"
#include "ui/qthosted/qthostedstrings.h"
#include "ui/toolkit/ambient.h"
#include "ui/toolkit/language.h"

namespace {

// Posted by the browser to itself, so that a drop-down losing the focus is closed after the focus
// change has been handled and not in the middle of it.
constexpr UINT kCloseDropDown = WM_USER + 2500;

// Adds a separator only where none is there: "/home" gives "/home/", while "/" stays "/". An empty
// folder also gives "/".
QString WithSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// A trailing separator goes from paths longer than the root, as a drive root kept its own.
QString WithoutTrailingSlash(const QString& path)
{
    QString out = path;
    // The length test keeps "/" whole. One separator goes at most, so "/home/" gives "/home".
    if (out.size() > 1 && (out.endsWith(u'/') || out.endsWith(u'\\')))
        out.chop(1);
    return out;
}

} // namespace

// Qt keeps override cursors on a stack, so the constructor's push must be matched by the
// destructor's one pop. Scopes may nest, and an early return still restores the cursor.
CKivWaitCursor::CKivWaitCursor()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

CKivWaitCursor::~CKivWaitCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

// Taking the focus closes an open drop-down before the combo handles the message. The message goes
// on to the base class in either case.
LRESULT CKivBrowserCombo::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETFOCUS && m_pBrowser) {
        if (!m_pBrowser->GetDropDownClosed() || m_pBrowser->GetOpenDropDown())
            m_pBrowser->ShowLowerChild();
        // Choosing a folder in name-edit mode makes the browser ignore the next arrow press. Fresh
        // focus on the combo ends that, so the arrow works at once.
        m_pBrowser->SetIgnoreArrow(0);
    }
    return CKivComboBox::WindowProc(message, wParam, lParam);
}

CKivBrowser::CKivBrowser() : CKivControl(this), m_watch(std::make_unique<CKivFolderWatch>())
{
    // The combo must not drop a list of its own: its arrow arrives as WM_KIVCOMBO_DROPDOWN, and
    // the browser opens the history list or the tree instead.
    m_combo.SetUseQtPopup(FALSE);
    m_tree.SetCompareFunction(
        [](const QString* a, const QString* b) -> int {
            // Volumes ("/" and mount folders) before folders; then by name, ignoring case.
            const bool av = a->startsWith(u'/');
            const bool bv = b->startsWith(u'/');
            // If just one of the two starts with "/", it goes first whatever the names: "/mnt"
            // sorts before "Documents". Two of the same sort fall through to the name comparison.
            if (av != bv)
                return av ? -1 : 1;
            const int c = a->compare(*b, Qt::CaseInsensitive);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        },
        0);
    m_tree.EnableSorting(TRUE);
    m_tree.SetTopLevelSelectable(0);
}

// A press anywhere but in the open drop-down and the path combo (whose arrow opens and closes it
// itself) closes the drop-down before the press goes on, as a click outside a drop-down list
// does, and the pressed control takes the focus. Nothing else would tell the browser: a pop-up
// that holds Qt's focus keeps it from a window the window manager thinks active. Escape typed
// into the drop-down or the combo closes it and goes no further (it would cancel the dialog).
class CKivBrowser::DropDownInput final : public QObject {
public:
    // The filter sits on the application object because the presses that matter land on widgets
    // outside the browser. QObject's destructor takes it off again.
    explicit DropDownInput(CKivBrowser* browser) : m_browser(browser) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        const QEvent::Type type = e->type();
        // This comes before the open test below, since it serves drop-downs that are already
        // hidden. The application filter also sees events for objects that are not widgets, hence
        // the type test before the cast.
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWidgetType() &&
            !m_browser->m_dying && ForwardFromHidden(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(e)))
            return true;
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::KeyPress)
            return false;
        if (!watched->isWidgetType() || m_browser->m_dying || !m_browser->IsDropDownOpen())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        // isAncestorOf does not count the widget itself, so equality is tested as well.
        const auto inside = [w](QWidget* root) { return w == root || root->isAncestorOf(w); };
        const bool inDropDown = inside(m_browser->m_tree.window()) || inside(m_browser->m_historyList.window());
        const bool inCombo = inside(&m_browser->m_combo);
        if (type == QEvent::KeyPress) {
            // Only Escape is taken, and only from the drop-down or the combo. Other keys, and
            // Escape typed elsewhere, go on untouched.
            if (static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape || !(inDropDown || inCombo))
                return false;
            m_browser->ShowLowerChild();
            return true;
        }
        if (inDropDown || inCombo)
            return false;
        m_browser->ShowLowerChild();
        // Qt gave the press its focus before this filter saw it, while the pop-up was active.
        for (QWidget* f = w; f; f = f->parentWidget()) {
            // Walks up from the pressed widget to the first enabled one that takes focus by click,
            // as a press on a label inside a control should focus the control. The walk ends at
            // the window.
            if (f->isEnabled() && (f->focusPolicy() & Qt::ClickFocus)) {
                f->setFocus(Qt::MouseFocusReason);
                break;
            }
            if (f->isWindow())
                break;
        }
        // The press is not consumed, so the control under the mouse still acts on the click that
        // closed the drop-down.
        return false;
    }

private:
    // A key that still reaches a hidden drop-down goes to the window that has the focus instead:
    // the window system may go on sending the keys to the pop-up's window after it is hidden,
    // until the window manager gives the dialog back its focus.
    bool ForwardFromHidden(QWidget* w, QKeyEvent* e)
    {
        for (QWidget* pop : {m_browser->m_tree.window(), m_browser->m_historyList.window()}) {
            // Skips a pop-up that is on screen, or that the key was not sent to; only keys
            // reaching a hidden one are redirected.
            if (pop->isVisible() || !(w == pop || pop->isAncestorOf(w)))
                continue;
            const HWND focus = ::GetFocus();
            QWidget* target = focus ? vt::ui::WidgetOf(focus) : nullptr;
            // Qt hands a widget's focus to its proxy, and sendEvent does not follow that by
            // itself, so the chain is walked to its end.
            while (target && target->focusProxy())
                target = target->focusProxy();
            // A target inside the same hidden pop-up would bring the key back through this filter
            // again and again.
            if (target && target->window() != pop) {
                QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->nativeScanCode(), e->nativeVirtualKey(),
                               e->nativeModifiers(), e->text(), e->isAutoRepeat(), ushort(e->count()));
                QCoreApplication::sendEvent(target, &copy);
            }
            // The key is consumed even when no target was found; a hidden drop-down must not act
            // on it.
            return true;
        }
        return false;
    }

    CKivBrowser* m_browser;
};

// The order matters: the event filter goes first because it holds a plain pointer to this browser,
// then the watch stops. m_dying then makes WindowProc pass messages that arrive while the members
// are torn down straight to CWnd, without touching the children.
CKivBrowser::~CKivBrowser()
{
    m_dropDownInput.reset();
    // The watch ends before anything it marks or reads goes.
    m_watch->Stop();
    m_dying = true;
}

bool CKivBrowser::Create(UINT id, const RECT& rect, CWnd* parent)
{
    RegisterKivControlClasses();
    return CreateEx(0, u"Button", u"KivBrowser", WS_CHILD | WS_VISIBLE | WS_TABSTOP | 0x0B, rect, parent, id);
}

bool CKivBrowser::SubclassDlgItem(UINT id, CWnd* parent)
{
    return ReplaceDlgItem(id, parent, u"SysTreeView32");
}

QString CKivBrowser::JoinFolder(const QString& folder, const QString& name) const
{
    return WithSlash(folder) + name;
}

// Sends the text to the parent with this control's id in WPARAM. The text is kept in a member, so
// the pointer in LPARAM holds while the parent handles the message, but the next Notify replaces
// it: a parent that needs it longer must copy it.
void CKivBrowser::Notify(UINT message, const QString& text)
{
    m_sentText = ToCString(text);
    if (CWnd* parent = GetParent())
        ::SendMessage(parent->m_hWnd, message, WPARAM(GetDlgCtrlID()), LPARAM(m_sentText.c_str()));
}

void CKivBrowser::ClearAll()
{
    m_tree.Clear();
    m_fileList.Clear();
    m_historyList.Clear();
}

// Places the created children from the client size. The lower child starts m_spacing below the
// combo, while the drop-down starts right under it. The pop-ups are windows of their own, so they
// need screen coordinates.
void CKivBrowser::Layout()
{
    CRect client;
    CWnd::GetClientRect(&client);
    const int l = client.left, t = client.top, r = client.right, b = client.bottom;
    const int H = m_comboHeight, S = m_spacing, E = m_editHeight, T = m_treeHeight;
    // A QRect made from two points includes both, so one is taken off right and bottom. With a
    // client of 200 by 300, a combo height of 24 and a tree height of 100, it runs from (0, 24) to
    // (199, 123), which is 200 by 100. A height of -1 reaches down to the client's bottom.
    m_treeRect = QRect(QPoint(l, t + H), QPoint(r - 1, (T == -1 ? b : t + H + T) - 1));
    const RECT combo{l, t, r, t + H};
    const RECT list{l, t + H + S, r, b};
    const RECT edit{l, t + H + S, r, t + H + S + E};
    if (m_created[0])
        m_combo.SetGeometry(&combo);
    if (m_created[2])
        m_fileList.SetGeometry(&list);
    if (m_created[3])
        m_nameEdit.SetGeometry(&edit);
    const QRect screen = ScreenTreeRect();
    // Back to a RECT, whose right and bottom edges lie outside the area, so the one taken off
    // above is added again.
    const RECT popup{screen.left(), screen.top(), screen.right() + 1, screen.bottom() + 1};
    if (m_created[1])
        m_tree.SetGeometry(&popup);
    if (m_created[4])
        m_historyList.SetGeometry(&popup);
}

QRect CKivBrowser::ScreenTreeRect() const
{
    POINT origin{m_treeRect.left(), m_treeRect.top()};
    ::ClientToScreen(m_hWnd, &origin);
    return QRect(QPoint(origin.x, origin.y), m_treeRect.size());
}

void CKivBrowser::SetTreeHeight(int height)
{
    m_treeHeight = height;
    if (m_created[1])
        Layout();
}

// Builds the children, with m_created guarding each so that a second call makes only what is
// missing. Returns FillTree's result, or 1 when filling is deferred.
int CKivBrowser::CreateChildren(int rootKind, const QString& rootPath, bool deferFill)
{
    m_rootKind = rootKind;
    if (rootKind == RootPath)
        m_rootPathArg = WithoutTrailingSlash(rootPath);
    Layout();
    const QString name = m_strControlName;
    if (!m_created[0]) {
        const RECT r{0, 0, 10, m_comboHeight};
        m_created[0] = m_combo.Create(kComboId, r, this);
        m_combo.SetObjectName(ToCString(name + ".CKivComboBox").c_str());
        // The combo is made editable just for the insertion of its single row, whose text
        // SetCurrentFolder later replaces with the shown path.
        m_combo.SetEditable(1);
        m_combo.InsertItem(QString(), 0, 0);
        m_combo.SetEditable(0);
        m_combo.setFocusPolicy(Qt::StrongFocus);
    }
    if (!m_created[1]) {
        const RECT r{0, 0, 10, 10};
        m_created[1] = m_tree.CreatePopup(&r, this);
        m_tree.SetObjectName(ToCString(name + ".CKivTreeView").c_str());
        m_tree.ShowWindow(SW_HIDE);
    }
    if (!m_created[4]) {
        const RECT r{0, 0, 10, 10};
        m_created[4] = m_historyList.CreatePopup(&r, this);
        ::SetWindowLongPtr(m_historyList.m_hWnd, GWLP_ID, kHistoryId);
        m_historyList.SetObjectName(ToCString(name + ".CKivListBox").c_str());
        m_historyList.ShowWindow(SW_HIDE);
    }
    if (!m_created[2]) {
        const RECT r{0, 0, 10, 10};
        m_created[2] = m_fileList.Create(kFileListId, r, this);
        m_fileList.SetObjectName(ToCString(name + ".CKivListBox").c_str());
    }
    if (!m_created[3]) {
        const RECT r{0, 0, 10, 10};
        m_created[3] = m_nameEdit.Create(kNameEditId, r, this);
        m_nameEdit.SetObjectName(ToCString(name + ".CKivEditBox").c_str());
        m_nameEdit.SetInvalidChars(QStringLiteral("\\/:*?\"<>|"));
    }
    m_combo.SetBrowser(this);
    if (!m_dropDownInput)
        m_dropDownInput = std::make_unique<DropDownInput>(this);
    // The first Layout ran before the children were there to place; this one gives them their real
    // geometry, which the width below depends on.
    Layout();
    // Leaves a square as wide as the combo is high free of text: a combo of 200 by 24 gives 176
    // for the path. A combo narrower than its height gives 0, not a negative width.
    m_elisionWidth = std::max(0, m_combo.width() - m_combo.height());

    m_deferFill = deferFill;
    int result = 1;
    // Marking the watch dirty is what makes ShowTree fill the tree when it is first opened.
    if (deferFill)
        m_watch->SetDirty();
    else
        result = FillTree(true);

    if (m_viewMode == 0)
        ShowFileList();
    else
        ShowNameEdit();
    SetFocus();
    return result;
}

// Keeps the full path in m_currentFolder and the tooltip, and an elided one in the combo's row 0.
// With "/home/a" and the file name "x.txt" the full name becomes "/home/a/x.txt". A folder not
// starting with "/", such as the "Desktop" an empty path turns into, is its own full name without
// the file name.
void CKivBrowser::SetCurrentFolder(const QString& path)
{
    m_currentFolder = path.isEmpty() ? QStringLiteral("Desktop") : path;
    if (!m_currentFolder.startsWith(u'/'))
        m_fullName = m_currentFolder;
    else
        m_fullName = JoinFolder(m_currentFolder, m_fileName);
    QString shown;
    ElidePath(m_currentFolder, m_elisionWidth, QFontMetrics(m_combo.font()), shown);
    if (m_combo.count() == 0)
        m_combo.addItem(QString());
    m_combo.setItemText(0, shown);
    m_combo.SetToolTip(m_currentFolder);
}

// Makes the path current, either directly or by finding it in the tree. Only the tree search can
// return 1; the direct way returns 0 although the folder was set.
int CKivBrowser::SelectPath(const QString& path, bool selectInTree)
{
    if (path.endsWith(u'/')) {
        m_fullName = path + m_fileName;
    } else {
        m_fullName = m_fileName.isEmpty() ? path : JoinFolder(path, m_fileName);
    }
    const QString folder = WithoutTrailingSlash(path);
    int result = 0;
    if (!selectInTree) {
        SetCurrentFolder(folder);
    } else if (IsSelectableFolder(folder)) {
        if (CKivListItem* root = m_tree.GetFirstItem())
            result = FindPathFrom(root, folder) ? 1 : 0;
        // Closes the drop-down and resets m_openDropDown as a side effect, which ShowTree has to
        // allow for.
        if (result)
            ShowLowerChild();
    }
    m_reselect = 0;
    return result;
}

// Classifies the full name: 3 is an existing file, and 4 an existing folder or a new name in an
// existing folder. A missing name that ends in "/" gives 0. An empty name, one not starting with
// "/" or one whose folder is missing gives 2. The name is written to out in all these cases.
int CKivBrowser::GetFullName(QString& out) const
{
    out = m_fullName;
    if (m_fullName.isEmpty() || !m_fullName.startsWith(u'/'))
        return 2;
    CKivFileFind find;
    if (find.FindFile(m_fullName)) {
        // As in MFC, FindFile only starts the search; the attributes can be read after the first
        // FindNextFile.
        find.FindNextFile();
        return find.IsDirectory() ? 4 : 3;
    }
    const int slash = m_fullName.lastIndexOf(u'/');
    if (slash < 0)
        return 2;
    if (slash == m_fullName.size() - 1)
        return 0;
    // For a name directly under the root, such as "/x", left(0) would be empty, so the root is
    // named outright.
    const QString folder = slash == 0 ? QStringLiteral("/") : m_fullName.left(slash);
    return const_cast<CKivBrowser*>(this)->PathExists(folder) ? 4 : 2;
}

void CKivBrowser::SetFileName(const QString& name)
{
    // An empty name clears the full name too, and leaves the edit's text alone.
    if (name.isEmpty()) {
        m_fileName.clear();
        m_fullName.clear();
        return;
    }
    m_fileName = name;
    m_nameEdit.SetText(name);
    m_fullName = JoinFolder(m_currentFolder, m_fileName);
}

// Casts the five children to their common base, so that one setter serves them all despite their
// different types.
template <typename Setter> void CKivBrowser::ForEachChild(Setter set)
{
    set(static_cast<CKivQTControl&>(m_combo));
    set(static_cast<CKivQTControl&>(m_tree));
    set(static_cast<CKivQTControl&>(m_fileList));
    set(static_cast<CKivQTControl&>(m_nameEdit));
    set(static_cast<CKivQTControl&>(m_historyList));
}

void CKivBrowser::Redraw()
{
    // The setters called on the children may ask for a redraw again; the depth held by the scope
    // below turns such nested calls away.
    if (RedrawDepth() > 0)
        return;
    {
        CKivRedrawScope scope(RedrawDepth());
        const LOGFONTW font = GetUseAmbientFont() ? Ambient().GetLogFont() : GetLogFont();
        if (m_hWnd)
            SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(GetDrawingFont()), 0);
        ForEachChild([&font](CKivQTControl& c) { c.SetLogFont(font); });
        if (m_hWnd)
            RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    }
    CKivControl::Redraw();
}

void CKivBrowser::SetAllUsePalette(bool on)
{
    ForEachChild([on](CKivQTControl& c) { c.SetUsePalette(on); });
    CKivControl::SetUsePalette(on);
    Redraw();
}

void CKivBrowser::SetAllBuildInactiveFromActivePalette(bool on)
{
    ForEachChild([on](CKivQTControl& c) { c.SetBuildInactiveFromActivePalette(on); });
    CKivControl::SetBuildInactiveFromActivePalette(on);
    Redraw();
}

void CKivBrowser::SetAllBuildDisabledFromActivePalette(bool on)
{
    ForEachChild([on](CKivQTControl& c) { c.SetBuildDisabledFromActivePalette(on); });
    CKivControl::SetBuildDisabledFromActivePalette(on);
    Redraw();
}

// The children are set even if the browser's own flag already has this value, as they may differ
// from it. Only a change of its own flag leads to a redraw.
void CKivBrowser::SetAllRedrawControl(bool on)
{
    ForEachChild([on](CKivQTControl& c) { c.SetRedrawControl(on); });
    if (on == GetRedrawControl())
        return;
    CKivControl::SetRedrawControl(on);
    Redraw();
}

void CKivBrowser::SetPalette(int kind, const std::vector<COLORREF>& colours)
{
    ForEachChild([&](CKivQTControl& c) { c.SetPalette(kind, colours); });
}

void CKivBrowser::SetChildrenFrameShadow(int kind)
{
    m_combo.SetFrameShadow(kind);
    m_tree.SetFrameShadow(kind);
    m_fileList.SetFrameShadow(kind);
    m_nameEdit.SetFrameShadow(kind);
    m_historyList.SetFrameShadow(kind);
}

// Puts the newest folder first. With a maximum of 3, adding d to c, b, a gives d, c, b. A folder
// already listed keeps its place, and a maximum of 0 or less sets no limit.
void CKivBrowser::AddHistory(const QString& path, int maximum)
{
    const QString entry = path.size() > 1 ? WithoutTrailingSlash(path) : path;
    if (m_history.contains(entry))
        return;
    if (maximum > 0 && m_history.size() >= maximum)
        m_history.removeLast();
    m_history.prepend(entry);
}

// Compares exactly, so the path must have the form AddHistory stored: no trailing separator,
// except for the root.
void CKivBrowser::RemoveHistory(const QString& path)
{
    m_history.removeOne(path);
}

// Uses the stored name, not the row's text, which may be altered for display. A null item gives an
// empty result.
void CKivBrowser::GetItemFileName(CKivListItem* item, QString& out) const
{
    out = item ? JoinFolder(m_currentFolder, item->GetStoredString()) : QString();
}

void CKivBrowser::ShowLowerChild()
{
    // Read before anything is hidden, because hiding a window that has the focus can move it.
    const HWND focus = ::GetFocus();
    const bool focusInDropDown = focus && (focus == m_tree.m_hWnd || focus == m_historyList.m_hWnd);
    m_dropDownClosed = 1;
    if (m_viewMode == 0)
        ShowFileList();
    else
        ShowNameEdit();
    // A hidden drop-down keeps no focus: the lower child takes it.
    if (focusInDropDown) {
        if (m_viewMode == 0)
            m_fileList.SetFocus();
        else
            m_nameEdit.SetFocus();
    }
    HandBackKeys();
}

void CKivBrowser::HandBackKeys()
{
    // Qt's focus and activation follow the window layer's only on a change. A drop-down that had
    // them keeps them when hidden, or leaves no window active at all; the window manager still
    // thinks the dialog active, so a click there does not take them back, and the keys went on to
    // the hidden tree. They return to the browser's window and the window that has the focus.
    const auto inDropDown = [this](const QWidget* w) {
        return w && (w->window() == m_tree.window() || w->window() == m_historyList.window());
    };
    QWidget* active = QApplication::activeWindow();
    // Nothing to do when another window is active and the focus is outside the drop-downs. With no
    // active window at all it goes on, since the keys then have nowhere to go.
    if (!inDropDown(QApplication::focusWidget()) && active && !inDropDown(active))
        return;
    QWidget* own = vt::ui::WidgetOf(m_hWnd);
    if (!own || !own->window()->isVisible())
        return;
    QWidget* top = own->window();
    QApplication::setActiveWindow(top);
    top->activateWindow();
    const HWND focus = ::GetFocus();
    // The focus widget is set only if it belongs to the window just activated, so that the focus
    // is not pulled out of another one.
    if (QWidget* w = focus ? vt::ui::WidgetOf(focus) : nullptr; w && w->window() == top)
        w->setFocus(Qt::OtherFocusReason);
}

void CKivBrowser::ShowFileList()
{
    // Opening a drop-down hides the file list, so closing it leads to a refill for the folder
    // chosen meanwhile. A list that is in view with rows is kept, along with its selection, unless
    // m_reselect asks for a new one.
    const bool refill = !m_fileList.isVisible() || m_fileList.topLevelItemCount() == 0 || m_reselect;
    m_reselect = 0;
    if (refill) {
        m_fileList.Clear();
        const QString folder = WithSlash(m_currentFolder);
        const QStringList patterns = m_filters.isEmpty() ? QStringList{QStringLiteral("*.*")} : m_filters;
        CKivListItem* last = nullptr;
        for (const QString& pattern : patterns) {
            CKivFileFind find;
            // Only folders starting with "/" are searched, so the list stays empty for a place
            // such as "Desktop".
            bool more = m_currentFolder.startsWith(u'/') && find.FindFile(folder + pattern);
            bool added = false;
            while (more) {
                // FindNextFile loads the current match and tells whether another follows. It must
                // run before the match is read, and a false result still leaves the last match to
                // be added.
                more = find.FindNextFile();
                if (find.IsDirectory() || find.IsDots())
                    continue;
                last = new CKivListItem(&m_fileList, last);
                // Shown as well as it reads, chosen by its real name.
                last->setText(0, vt::DisplayPath(find.GetFileName()));
                last->m_strStored = find.GetFileName();
                added = true;
            }
            if (added) {
                // Runs after each pattern that added something, selecting the last row added so
                // far.
                m_fileList.SetSelected(last, TRUE);
                m_fileList.EnsureItemVisible(last);
            }
        }
    }
    if (!m_dropDownClosed || m_openDropDown) {
        m_dropDownClosed = 1;
        m_historyList.ShowWindow(SW_HIDE);
    }
    m_tree.ShowWindow(SW_HIDE);
    m_openDropDown = 0;
    m_nameEdit.ShowWindow(SW_HIDE);
    m_fileList.ShowWindow(SW_SHOW);
}

void CKivBrowser::ShowNameEdit()
{
    m_nameEdit.ShowWindow(SW_SHOW);
    m_fileList.ShowWindow(SW_HIDE);
    m_historyList.ShowWindow(SW_HIDE);
    m_tree.ShowWindow(SW_HIDE);
    m_openDropDown = 0;
    m_dropDownClosed = 1;
    m_nameEdit.SetText(m_fileName);
}

// Opens the history list, or the tree directly while the history has fewer than two entries.
// m_openDropDown is 1 for the history list, 2 for the tree and 0 for neither.
void CKivBrowser::OpenDropDown()
{
    if (m_history.size() < 2) {
        ShowTree();
        return;
    }
    m_openDropDown = 1;
    // With a deferred fill the dirty mark is not even asked for here, so it stays for ShowTree to
    // take.
    if (!m_deferFill && m_watch->TakeDirty()) {
        FillTree(false);
        SelectPath(m_currentFolder, true);
    }
    // Must come before the geometry, which counts the rows: four rows of 20 pixels give a height
    // of 82, the extra 2 included.
    FillHistoryList();
    m_nameEdit.ShowWindow(SW_HIDE);
    m_fileList.ShowWindow(SW_HIDE);
    const QRect screen = ScreenTreeRect();
    const int rowHeight = m_historyList.RowHeight();
    const RECT r{screen.left(), screen.top(), screen.right() + 1,
                 screen.top() + m_historyList.GetItemCount() * rowHeight + 2};
    m_historyList.SetGeometry(&r);
    m_historyList.ShowWindow(SW_SHOW);
    // WindowProc compares this with the current place to tell whether the browser has moved away
    // from its drop-down.
    m_dropDownPlace = screen;
}

void CKivBrowser::ShowTree()
{
    const CKivWaitCursor wait;
    m_openDropDown = 2;
    // A refill keeps the folder the user is in: the first fill gave the current folder already,
    // or the owner did before a deferred one.
    if (m_watch->TakeDirty())
        FillTree(false);
    SelectPath(m_currentFolder, true);
    // Set again because SelectPath, on finding the folder, calls ShowLowerChild, which resets it
    // to 0. Without this the arrow would try to open the tree again instead of closing it.
    m_openDropDown = 2;
    m_historyList.ShowWindow(SW_HIDE);
    m_nameEdit.ShowWindow(SW_HIDE);
    m_fileList.ShowWindow(SW_HIDE);
    const QRect screen = ScreenTreeRect();
    const RECT r{screen.left(), screen.top(), screen.right() + 1, screen.bottom() + 1};
    m_tree.SetGeometry(&r);
    m_tree.ShowWindow(SW_SHOW);
    m_dropDownPlace = screen;
}

// RDW_UPDATENOW makes the erase arrive during the call, while the flag is still set, and
// WindowProc then does not take it for a reason to close the drop-down.
void CKivBrowser::RedrawOwn()
{
    m_redrawingOwn = true;
    RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    m_redrawingOwn = false;
}

void CKivBrowser::FillHistoryList()
{
    m_historyList.Clear();
    CKivListItem* last = nullptr;
    const QFontMetrics metrics(m_historyList.font());
    for (const QString& entry : m_history) {
        last = new CKivListItem(&m_historyList, last);
        QString shown;
        ElidePath(entry, m_elisionWidth, metrics, shown);
        last->setText(0, shown);
        // The shown text may be elided, so a selection reads the whole path from here.
        last->m_strStored = entry;
        if (entry == m_currentFolder) {
            m_historyList.setCurrentItem(last);
            m_historyList.SetSelected(last, TRUE);
        }
    }
    // The browse row must stay last: the selection and double-click handlers know it by its
    // position, not by its text.
    last = new CKivListItem(&m_historyList, last);
    QString browse = LoadKivString(IDS_BROWSE_ENTRY);
    last->setText(0, browse.isEmpty() ? QStringLiteral("Browse...") : browse);
}

// Handles both a chosen file and a chosen folder, told apart by the sender's id. A zero lParam
// changes nothing. Selecting the browse row does nothing yet; a double-click on it opens the tree.
void CKivBrowser::OnSelectionChanged(WPARAM from, LPARAM lParam)
{
    if (from == kFileListId) {
        CKivListItem* item = m_fileList.GetSelectedItem();
        if (item && lParam) {
            GetItemFileName(item, m_fullName);
            Notify(WM_BROWSE_FILESELECTED, m_fullName);
        }
        return;
    }
    CKivListItem* item = nullptr;
    if (m_openDropDown == 1 && m_historyList.isVisible()) {
        item = m_historyList.GetSelectedItem();
        if (item && item == m_historyList.GetItemAt(m_historyList.topLevelItemCount() - 1))
            return; // "Browse..."
    } else {
        item = m_tree.GetSelectedItem();
    }
    if (!item || !lParam)
        return;
    SetCurrentFolder(item->treeWidget() == &m_historyList ? item->GetStoredString() : GetItemPath(item));
    // While m_reselect is set, the folder changes without the parent being told.
    if (!m_reselect) {
        if (m_viewMode == 1) {
            // The next time the name edit loses the focus, the name is reported for the new folder
            // even if its text did not change.
            m_confirmOnLeave = 1;
            m_ignoreArrow = 1;
        } else {
            m_fullName.clear();
        }
        Notify(WM_BROWSE_NEWFOLDERSELECTED, m_currentFolder);
    }
    // In file-list mode the flag stays set, for ShowFileList to see and clear.
    if (m_viewMode == 1)
        m_reselect = 0;
}

void CKivBrowser::OnDoubleClicked(WPARAM from, LPARAM lParam)
{
    auto* item = reinterpret_cast<CKivListItem*>(lParam);
    if (from == kFileListId) {
        if (item) {
            GetItemFileName(m_fileList.GetSelectedItem(), m_fullName);
            Notify(WM_BROWSE_FILEOPEN, m_fullName);
        }
        return;
    }
    if (m_openDropDown == 1 && m_historyList.isVisible()) {
        CKivListItem* selected = m_historyList.GetSelectedItem();
        if (selected && selected == m_historyList.GetItemAt(m_historyList.topLevelItemCount() - 1)) {
            // Returns before the code below, which would close the tree just opened.
            ShowTree();
            return;
        }
    }
    if (item && !item->parent() && item->treeWidget() == &m_tree)
        m_tree.SetItemOpen(item, TRUE); // the tree stays in view
    else
        ShowLowerChild();
    m_openDropDown = 0;
    RedrawOwn();
}

void CKivBrowser::OnNameEdit(UINT message, WPARAM from, LPARAM lParam)
{
    if (from != kNameEditId)
        return;
    const QString text = lParam ? QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam)) : QString();
    QString name = text;
    // Trailing blanks are no part of the name: "report.txt  " is handled as "report.txt". Leading
    // ones stay.
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    if (message == WM_KIVEDIT_CHANGE) {
        m_fileName = name;
        m_fullName = JoinFolder(m_currentFolder, name);
        Notify(WM_BROWSE_CHANGEEDITBOX, m_fullName);
        return;
    }
    if (message == WM_KIVEDIT_KILLFOCUS) {
        // Every loss of focus starts here; it reports the name at most once, whether asked for by
        // a chosen folder or by a change.
        m_savedThisLeave = false;
        // After a folder was chosen, KILLFOCUS reports the name and sets m_savedThisLeave; a
        // MODIFIED that follows only clears that flag. With no folder chosen, KILLFOCUS reports
        // nothing and MODIFIED does.
        if (m_confirmOnLeave) {
            m_fullName = JoinFolder(m_currentFolder, name);
            Notify(WM_BROWSE_FILESAVE, m_fullName);
            m_savedThisLeave = true;
        }
        m_confirmOnLeave = 0;
        return;
    }
    // WM_KIVEDIT_MODIFIED
    m_fullName = JoinFolder(m_currentFolder, name);
    if (m_savedThisLeave) {
        m_savedThisLeave = false;
        return;
    }
    Notify(WM_BROWSE_FILESAVE, m_fullName);
}

LRESULT CKivBrowser::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Comes before FilterMessage and the handlers, which use members that may already be gone.
    if (m_dying)
        return CWnd::WindowProc(message, wParam, lParam);
    LRESULT filtered = 0;
    if (FilterMessage(message, wParam, lParam, &filtered))
        return filtered;
    // wParam names the other window in the focus change. It is 0 when there is none, and also in
    // the message sent again below, which is therefore not taken for another move.
    const bool focusMoved = (message == WM_SETFOCUS || message == WM_KILLFOCUS) && wParam != 0;
    // An erase closes the drop-down only once the browser has moved away from it on the screen.
    // The window layer erases the browser whenever Qt repaints it, as it does after a child's
    // own change (the path shown, a hover), and the drop-down must survive those. The browser's
    // own repaint (after its arrow or a double-click) is no reason to close either.
    const bool erased = message == WM_ERASEBKGND && !m_redrawingOwn && ScreenTreeRect() != m_dropDownPlace;
    if ((focusMoved || erased) && IsDropDownOpen()) {
        ShowLowerChild();
        const HWND focus = ::GetFocus();
        // If the focus did not end up in one of the children, the message is sent once more with
        // zero parameters and handled afresh; otherwise it goes on to the switch.
        if (!(focus && ::IsChild(m_hWnd, focus))) {
            ::SendMessage(m_hWnd, message, 0, 0);
            return 1;
        }
    }
    switch (message) {
    case WM_SIZE: {
        const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        Layout();
        return r;
    }
    case WM_SETFOCUS:
        // The browser does not keep the focus: after the default handling it passes to the combo,
        // once that exists.
        CWnd::WindowProc(message, wParam, lParam);
        if (m_created[0])
            m_combo.SetFocus();
        return 0;
    case WM_GETDLGCODE:
        return GetDlgCode();
    case WM_PAINT: {
        // The children cover the browser but for the spacing below the combo.
        CPaintDC dc(this);
        CRect rc;
        CWnd::GetClientRect(&rc);
        dc.FillSolidRect(&rc, GetColor(-1));
        return 0;
    }
    case WM_CHAR:
        if (wParam == 0x1B)
            return 0;
        break;
    case WM_KIVTREE_EXPANDED:
        OnTreeExpanded(reinterpret_cast<CKivListItem*>(lParam));
        return 0;
    case WM_KIVCOMBO_DROPDOWN:
        if (!m_ignoreArrow) {
            if (m_openDropDown) {
                ShowLowerChild();
            } else {
                OpenDropDown();
                // Set after OpenDropDown, since the selection made while opening can go through
                // ShowLowerChild, which sets it to 1.
                m_dropDownClosed = 0;
            }
        }
        // An ignored arrow press is used up here, so the next one works again.
        m_ignoreArrow = 0;
        RedrawOwn();
        return 0;
    case WM_KIVLIST_SELCHANGED:
        OnSelectionChanged(wParam & 0xFFFF, lParam);
        return 0;
    case WM_KIVLIST_DBLCLK:
        OnDoubleClicked(wParam & 0xFFFF, lParam);
        return 0;
    case WM_KIVCOMBO_LEAVEEDIT:
        return 0;
    case WM_KIVEDIT_CHANGE:
    case WM_KIVEDIT_MODIFIED:
    case WM_KIVEDIT_KILLFOCUS:
        OnNameEdit(message, wParam & 0xFFFF, lParam);
        return 0;
    case WM_KIVTREE_KILLFOCUS:
        if (m_openDropDown) {
            if (CWnd* parent = GetParent())
                ::SendMessage(parent->m_hWnd, WM_KIVTREE_KILLFOCUS, WPARAM(GetDlgCtrlID()), 0);
            // The parent hears of the lost focus first; the closing waits in the queue until this
            // message is done.
            PostMessage(kCloseDropDown);
        }
        return 0;
    case kCloseDropDown:
        ShowLowerChild();
        return 0;
    case WM_KIVLIST_KILLFOCUS:
        if (m_historyList.isVisible())
            m_historyList.ShowWindow(SW_HIDE);
        return 0;
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
