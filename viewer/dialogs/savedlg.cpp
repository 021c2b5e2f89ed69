/*
 * Runs a modal dialog that asks for a folder and a file name and hands back one full path; the
 * disk is only probed with a read-only open. RunSaveDialog sets title and extension, then
 * OnInitDialog builds the controls. From then on the embedded browser holds the live path: its
 * change messages reach WindowProc, which re-evaluates the Save button. OnOK pulls the path back
 * through UpdateData, completes the extension, asks before an overwrite and stores the result just
 * before ending the dialog.
 */
#include "viewer/dialogs/savedlg.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <tuple>

#include "common/appfolders.h"
#include "common/trace.h"
#include "ui/qthosted/qtcontrol.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/dialogs/dialogitems.h"
#include "viewer/viewerstrings.h"

namespace {

constexpr COLORREF kPanelBack = 0x523E38;
// The browser's answers: an existing file, an existing folder or a new name in one.
constexpr int kExistingFile = 3;
constexpr int kNameInFolder = 4;

// The extension of a name with its dot (empty when none); the title is the rest.
std::pair<QString, QString> SplitName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

QString WithDot(const QString& extension)
{
    return extension.isEmpty() || extension.startsWith(u'.') ? extension : u'.' + extension;
}

} // namespace

CDlgSave::CDlgSave(int /*unused*/, const QString* folder, CWnd* parent) : CKivDialog(kTemplate, parent)
{
    CTraceScope scope(u"CDlgSave::CDlgSave");
    m_strFolder = folder ? *folder : GetProgramFolder();
    m_strTitle = LoadKivString(IDS_SAVE_DIALOG_SCREENSHOT);
    m_dwStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    const CRect client = dialogitems::Units(0, 0, 407, 380);
    m_rcDialog = CRect(0, 0, client.Width(), client.Height());
}

CDlgSave::~CDlgSave() = default;

// Everything after the last slash is dropped, so a folder text keeps its last folder only when it
// ends with a slash: "/home/a/" gives "/home/a", but "/home/a" gives "/home". Without a slash the
// result is empty.
QString CDlgSave::StartFolderOf(const QString& folder)
{
    const qsizetype slash = folder.lastIndexOf(u'/');
    QString start = slash < 0 ? QString() : folder.left(slash + 1);
    while (start.size() > 1 && start.endsWith(u'/'))
        start.chop(1);
    return start;
}

QString CDlgSave::NameWithExtension(const QString& typed, const QString& defaultExtension)
{
    const auto [title, extension] = SplitName(typed);
    const QString wanted = WithDot(defaultExtension);
    // A bare ".txt" or an empty text has no title and comes back unchanged; the empty name then
    // makes OnOK leave the dialog open.
    if (title.isEmpty())
        return extension;
    // A foreign extension is kept as part of the name: "a.b" with the default "txt" becomes
    // "a.b.txt".
    if (extension.compare(wanted, Qt::CaseInsensitive) != 0)
        return title + extension + wanted;
    // Here the extensions differ at most in case, and the default's spelling wins: "a.TXT" becomes
    // "a.txt".
    return title + wanted;
}

BOOL CDlgSave::OnInitDialog()
{
    CTraceScope scope(u"CDlgSave::OnInitDialog");
    using dialogitems::Item;
    using dialogitems::Units;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ShowWindow(SW_HIDE);
    CKivDialog::OnInitDialog();

    m_strFolder = StartFolderOf(m_strFolder);

    RegisterKivControlClasses();
    RegisterKivQtPlaceholderClasses();
    Item(this, u"Static", kLocationLabelId, Units(0, 0, 54, 11));
    Item(this, u"SysTreeView32", kBrowserId, Units(0, 0, 158, 35), WS_TABSTOP);
    Item(this, u"Static", kNameLabelId, Units(0, 0, 54, 11));
    // The buttons' window texts are their dotted names; the captions are set below.
    Item(this, u"Button", IDOK, Units(0, 0, 62, 18), WS_TABSTOP, u"DlgSave.btnSave");
    Item(this, u"Button", IDCANCEL, Units(0, 0, 62, 18), WS_TABSTOP, u"DlgSave.btnCancel");
    Item(this, u"Edit", kNameBoxId, Units(0, 0, 158, 15));

    m_browser.m_strControlName = QStringLiteral("DlgSave.Browser");
    m_browser.SubclassDlgItem(kBrowserId, this);
    m_browser.SetViewMode(1);
    m_nameBox.SubclassDlgItem(kNameBoxId, this);
    // This box stays hidden, since place() is not called for it. It still has to exist: its height
    // sets the row pitch of the layout and its width the right edge of the buttons. The name
    // itself is typed in the browser's own edit.
    m_nameBox.ShowWindow(SW_HIDE);
    m_browser.SetSpacing(4);
    m_browser.SetTreeHeight(150);
    m_browser.CreateChildren(CKivBrowser::RootComputer, QStringLiteral("/"), false);
    m_browser.SetTreeHeight(150);
    m_browser.SelectPath(m_strFolder, true);

    // Copied once, so SetDefaultExtension has an effect only before the dialog is initialised.
    m_extension = m_strDefaultExtension;

    m_lblLocation.SubclassDlgItem(kLocationLabelId, this);
    m_lblName.SubclassDlgItem(kNameLabelId, this);
    m_btnCancel.SubclassDlgItem(IDCANCEL, this);
    m_btnSave.SubclassDlgItem(IDOK, this);

    const auto sizeOf = [](CWnd& w) {
        CRect r;
        w.GetClientRect(&r);
        return r.Size();
    };
    const CSize l = sizeOf(m_lblLocation), e = sizeOf(m_nameBox), b = sizeOf(m_browser), c = sizeOf(m_btnCancel);
    const auto place = [](CWnd& w, int x, int y, CSize size) {
        w.SetWindowPos(nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    };
    // With e.cy 20 and l.cy 12 the rows span 4 to 24 and 28 to 48, the labels are centred in them
    // at y 8 and 32, and the buttons follow at 56.
    place(m_lblLocation, 4, (e.cy - l.cy) / 2 + 4, l);
    place(m_lblName, 4, (e.cy - l.cy) / 2 + e.cy + 8, l);
    place(m_browser, l.cx + 8, 4, b);
    // With l.cx 50, e.cx 150 and c.cx 60, Cancel spans 148 to 208 and Save 84 to 144, a gap of 4.
    // Save is given Cancel's size.
    place(m_btnCancel, l.cx + 8 + e.cx - c.cx, 2 * e.cy + 16, c);
    place(m_btnSave, l.cx + 4 + e.cx - 2 * c.cx, 2 * e.cy + 16, c);

    CKivDialog::SetTitle(m_strTitle);
    for (auto [label, text] :
         {std::tuple{&m_lblLocation, IDS_SAVE_DIALOG_LOCATION}, std::tuple{&m_lblName, IDS_SAVE_DIALOG_NAME}}) {
        label->SetUseAmbientBackColor(false);
        label->SetBackColor(kPanelBack);
        label->SetText(LoadKivString(text));
    }
    m_btnSave.SetText(LoadKivString(IDS_SAVE_DIALOG_SAVE));
    FitToButton(&m_btnCancel);
    static_cast<CKivControl&>(m_browser).SetFont(10, 400);
    m_btnCancel.SetText(LoadKivString(IDS_KIV_CANCEL));

    UpdateData(FALSE);
    EnableOk();
    ShowWindow(SW_SHOW);
    m_browser.NameEdit().SetFocus();
    QGuiApplication::restoreOverrideCursor();
    // FALSE tells the dialog manager that the focus is already set; TRUE would let it move the
    // focus away from the name edit.
    return FALSE;
}

BOOL CDlgSave::UpdateData(BOOL save)
{
    CTraceScope scope(u"CDlgSave::UpdateData");
    if (!save) {
        m_browser.SelectPath(m_strFolder, true);
        m_browser.SetFileName(m_strName);
        return TRUE;
    }
    QString path;
    m_browser.GetFullName(path);
    // "/home/a/b" is cut into "/home/a/" and "b". The folder keeps its slash, because OnOK joins
    // the two parts without adding one.
    const qsizetype slash = path.lastIndexOf(u'/');
    m_strFolder = slash < 0 ? QString() : path.left(slash + 1);
    m_strName = NameWithExtension(slash < 0 ? path : path.mid(slash + 1), m_extension);
    return TRUE;
}

void CDlgSave::OnOK()
{
    CTraceScope scope(u"CDlgSave::OnOK");
    UpdateData(TRUE);
    if (m_strName.isEmpty())
        return;
    const QString path = m_strFolder + m_strName;
    if (CheckFileNameOk(path)) {
        m_strResultPath = path;
        EndDialog(IDOK);
        return;
    }
    EnableOk();
}

bool CDlgSave::CheckFileNameOk(const QString& path)
{
    CTraceScope scope(u"CDlgSave::CheckFileNameOk");
    {
        // The inner block ends the file object's life, and so closes the file, before the question
        // is shown and before the caller goes on to write.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return true;
    }
    const QString message = KivFormat(LoadKivString(IDS_SAVE_DIALOG_OVERWRITE), {QFileInfo(path).fileName()});
    if (KivMessageBox(message, IDS_KIV_WARNING, MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
        VT_TRACE(TRACE_INFO, u"CDlgSave::CheckFileNameOk", u"Overwriting file %s", path);
        return true;
    }
    VT_TRACE(TRACE_INFO, u"CDlgSave::CheckFileNameOk", u"File %s already exists", path);
    return false;
}

void CDlgSave::EnableOk()
{
    CTraceScope scope(u"CDlgSave::EnableOk");
    QString path;
    // A status outside 0 to 4 leaves the button as it is.
    const int status = m_browser.GetFullName(path);
    if (status == kExistingFile || status == kNameInFolder)
        m_btnSave.EnableWindow(TRUE);
    else if (status >= 0 && status <= 2)
        m_btnSave.EnableWindow(FALSE);
}

LRESULT CDlgSave::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kNameBoxId && HIWORD(wParam) == EN_CHANGE) {
            CTraceScope scope(u"CDlgSave::OnChangeName");
            EnableOk();
            return 0;
        }
        break;
    case WM_KIVEDIT_CHANGE:
    case WM_BROWSE_CHANGEEDITBOX:
        // wParam carries the sender's id; a change from another control goes on to the base class.
        if (wParam == kNameBoxId || wParam == kBrowserId) {
            CTraceScope scope(u"CDlgSave::OnChangeEditBox");
            EnableOk();
            return 0;
        }
        break;
    case WM_BROWSE_FILESAVE:
    case WM_BROWSE_FILESELECTED: {
        CTraceScope scope(u"CDlgSave::OnBrowseFileSave");
        EnableOk();
        return 0;
    }
    case WM_BROWSE_NEWFOLDERSELECTED: {
        CTraceScope scope(u"CDlgSave::OnBrowseNewFolderSelected");
        EnableOk();
        return 0;
    }
    case WM_DESTROY: {
        CTraceScope scope(u"CDlgSave::OnDestroy");
        break;
    }
    default:
        break;
    }
    return CKivDialog::WindowProc(message, wParam, lParam);
}

QString RunSaveDialog(CWnd* parent, const QString& folder, const QString& title, const QString& extension)
{
    // An empty folder is passed as null, which makes the constructor take the program's folder.
    CDlgSave dialog(0, folder.isEmpty() ? nullptr : &folder, parent);
    dialog.SetDialogTitle(title);
    dialog.SetDefaultExtension(extension);
    return dialog.DoModal() == IDOK ? dialog.GetResultPath() : QString();
}
