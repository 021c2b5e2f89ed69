/*
 * Lets the user pick one export file in a resizable window whose child controls are created in
 * code. OnInitDialog makes the plain child windows, attaches the member controls to them by id and
 * points the browser at the folder that StartFolderOf derives. From then on the browser's messages
 * arrive in WindowProc, which refreshes the Open button or, on a request to open, goes on to OnOK.
 * OnOK asks the browser again, stores the cleaned path and ends the dialog. m_cx and m_cy hold the
 * last client size, from which a resize works out how far to move things.
 */
#include "viewer/dialogs/opendialog.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <tuple>

#include "platform/base/nativepath.h"
#include "platform/ui/nonclient.h"
#include "ui/qthosted/listbox.h"
#include "ui/qthosted/qtcontrol.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/viewerstrings.h"

namespace {

// A COLORREF holds blue, green, red from the high byte down: red 0x38, green 0x3E, blue 0x52.
constexpr COLORREF kPanelBack = 0x523E38;
// The browser's answer for an existing file.
constexpr int kExistingFile = 3;

// The dialog's layout in dialog units (4 x 8 per character of the dialog font), as pixels of the
// font's 6 x 13 base units.
CRect Units(int x, int y, int cx, int cy)
{
    // Rounds to the nearest pixel. The edges are converted, not the sizes, so rectangles that
    // share an edge in units share it in pixels too. 324 x 196 units give 1946 / 4 = 486 by 2552 /
    // 8 = 319 pixels.
    const auto px = [](int u) { return (u * 6 + 2) / 4; };
    const auto py = [](int u) { return (u * 13 + 4) / 8; };
    return CRect(px(x), py(y), px(x + cx), py(y + cy));
}

HWND Item(CWnd* parent, const char16_t* className, UINT id, const CRect& rect, DWORD style = 0,
          const char16_t* text = u"")
{
    // For a child window the menu argument carries the control id, by which SubclassDlgItem finds
    // the window later.
    return ::CreateWindowEx(0, className, text, WS_CHILD | WS_VISIBLE | style, rect.left, rect.top, rect.Width(),
                            rect.Height(), parent->m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr,
                            nullptr);
}

} // namespace

// The size set here is the bare client size; OnInitDialog adds the frame once the window exists
// and its margins can be measured.
CDlgOpen::CDlgOpen(const QString& startFolder, CWnd* /*unused*/) : CKivDialog(kTemplate, nullptr)
{
    m_strStartFolder = startFolder.isEmpty() ? GetProgramFolder() : startFolder;
    m_dwStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
    m_rcDialog = CRect(0, 0, Units(0, 0, 324, 196).Width(), Units(0, 0, 324, 196).Height());
}

CDlgOpen::~CDlgOpen() = default;

QString CDlgOpen::StartFolderOf(const QString& text)
{
    // The browser knows folders only by their absolute, clean paths, and it joins the chosen
    // file's name to this one.
    QString folder = vt::AbsolutePath(text);
    // The separator is put back if the absolute path has lost it, because it marks the text as a
    // folder even when that folder is missing: "/x/gone/" ends as "/x/gone", but "/x/gone" as
    // "/x".
    if (text.endsWith(u'/') && !folder.endsWith(u'/'))
        folder += u'/';
    if (!vt::StatPath(folder).isDir) {
        // Cuts after the last separator: "/media/a.mp4" becomes "/media/", and the loop below
        // drops the end "/". A file directly under the root has its slash at 0 and gives "/".
        const qsizetype slash = folder.lastIndexOf(u'/');
        folder = slash <= 0 ? QStringLiteral("/") : folder.left(slash + 1);
    }
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

BOOL CDlgOpen::OnInitDialog()
{
    // Qt stacks override cursors, so this must be paired with the restore at the end; a return
    // added in between would leave the wait cursor on.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    CKivDialog::OnInitDialog();
    m_icon.SetIcon(m_hWnd);

    // The client area in dialog units, the frame around it.
    const CRect client = Units(0, 0, 324, 196);
    const RECT margins = vt::ui::GetNonClientMargins(m_hWnd);
    SetWindowPos(nullptr, 0, 0, client.Width() + margins.left + margins.right,
                 client.Height() + margins.top + margins.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // The windows are created before the SubclassDlgItem calls below, which look them up by id.
    RegisterKivControlClasses();
    RegisterKivQtPlaceholderClasses();
    Item(this, u"Static", kLocationLabelId, Units(4, 7, 54, 11));
    Item(this, u"SysTreeView32", kBrowserId, Units(60, 4, 253, 160), WS_TABSTOP);
    Item(this, u"Static", kVideoLabelId, Units(4, 35, 53, 12));
    // The buttons' window texts are their dotted names; the captions are set below.
    Item(this, u"Button", IDOK, Units(185, 171, 62, 18), WS_TABSTOP, u"DlgOpen.btnOpen");
    Item(this, u"Button", IDCANCEL, Units(251, 171, 62, 18), WS_TABSTOP, u"DlgOpen.btnCancel");

    // Normalised before the browser gets it; GetStartFolder returns this form from here on.
    m_strStartFolder = StartFolderOf(m_strStartFolder);

    m_browser.m_strControlName = QStringLiteral("DlgOpen.Browser");
    m_browser.SubclassDlgItem(kBrowserId, this);
    m_browser.SetViewMode(0);
    // The shell's browser layout: the list right below the path box.
    m_browser.SetSpacing(4);
    m_browser.SetTreeHeight(150);
    m_browser.SetFilters({QStringLiteral("*.mp4"), QStringLiteral("*.qzt")});
    m_browser.CreateChildren(CKivBrowser::RootComputer, QStringLiteral("/"), false);
    m_browser.SelectPath(m_strStartFolder, false);
    m_browser.SelectPath(m_strStartFolder, true);
    m_browser.ShowLowerChild();
    static_cast<CKivControl&>(m_browser).SetFont(10, 400);

    SetTitle(LoadKivString(IDS_OPEN_TITLE));

    for (auto [label, id, text] : {std::tuple{&m_lblLocation, kLocationLabelId, IDS_OPEN_LOCATION},
                                   std::tuple{&m_lblVideo, kVideoLabelId, IDS_OPEN_VIDEO}}) {
        label->SubclassDlgItem(id, this);
        label->SetFont(16, 500);
        label->SetText(LoadKivString(text));
        label->SetUseAmbientBackColor(false);
        label->SetBackColor(kPanelBack);
    }

    m_btnOpen.SubclassDlgItem(IDOK, this);
    m_btnOpen.SetText(LoadKivString(IDS_OPEN_BUTTON));
    m_btnCancel.SubclassDlgItem(IDCANCEL, this);
    m_btnCancel.SetText(LoadKivString(IDS_KIV_CANCEL));

    // Needs both the browser and the button attached, so it comes after them.
    UpdateOpenButton();

    m_btnCancel.PostMessage(WM_SETFOCUS);
    // The baseline for OnSizeChanged, taken after the resize above so that the first drag moves
    // the controls only by its own difference.
    CRect now;
    GetClientRect(&now);
    m_cx = now.Width();
    m_cy = now.Height();
    QGuiApplication::restoreOverrideCursor();
    return TRUE;
}

void CDlgOpen::UpdateOpenButton()
{
    // Only the browser's answer counts here; the path it fills in is dropped.
    QString path;
    // Only an existing file can be opened: a folder or a new name in one names nothing to play.
    m_btnOpen.EnableWindow(m_browser.GetFullName(path) == kExistingFile);
}

void CDlgOpen::OnOK()
{
    // The path is used even when the answer is not kExistingFile, since IsListedFile then judges
    // it. An early return leaves the dialog open and the selected path unchanged.
    QString path;
    // Enter reaches here with Open disabled too: nothing that cannot be opened is returned, but
    // a file the list showed is, even when it has gone since: the viewer then tells the user so
    // instead of the button doing nothing.
    if (m_browser.GetFullName(path) != kExistingFile && !IsListedFile(path))
        return;
    m_strSelectedPath = QDir::cleanPath(path);
    EndDialog(IDOK);
}

bool CDlgOpen::IsListedFile(const QString& path)
{
    // The folder and name are taken from the text alone, so this works for a file no longer on
    // disk. Both folders are cleaned before the comparison, so that "/a/b/" and "/a/b" match.
    const QFileInfo info(path);
    if (!info.isAbsolute() || vt::StatPath(path).isDir ||
        QDir::cleanPath(info.path()) != QDir::cleanPath(m_browser.GetCurrentFolder()))
        return false;
    CKivListBox& files = m_browser.FileList();
    for (int i = 0; i < files.topLevelItemCount(); ++i) {
        if (const CKivListItem* item = files.GetItemAt(i); item && item->GetStoredString() == info.fileName())
            return true;
    }
    return false;
}

void CDlgOpen::OnSizeChanged(int width, int height)
{
    // WM_SIZE can come before the controls exist; then only the size is recorded.
    if (m_browser.m_hWnd && (width != m_cx || height != m_cy)) {
        // The browser grows by the difference and the buttons move by it: from 486 to 500 wide,
        // the browser gets 14 pixels wider and both buttons go 14 to the right. The labels stay
        // put.
        const int dx = width - m_cx;
        const int dy = height - m_cy;
        CRect r;
        m_browser.CWnd::GetWindowRect(&r);
        ScreenToClient(&r);
        m_browser.CWnd::SetWindowPos(nullptr, 0, 0, r.Width() + dx, r.Height() + dy,
                                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        for (CWnd* button : {static_cast<CWnd*>(&m_btnCancel), static_cast<CWnd*>(&m_btnOpen)}) {
            if (button->m_hWnd)
                MoveChild(button, CPoint(dx, dy));
        }
    }
    m_cx = width;
    m_cy = height;
    Invalidate();
}

void CDlgOpen::KeepMinimumSize(UINT edge, RECT& rect)
{
    const bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
    const bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
    const bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
    const bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
    // The edge being dragged gives way, so the window does not wander. Dragging the left edge to
    // 200 with the right at 400 leaves 200 pixels, so left becomes 400 - 330 = 70. An axis is
    // corrected only when the drag moves one of its edges.
    if (rect.right - rect.left < kMinWidth) {
        if (left)
            rect.left = rect.right - kMinWidth;
        else if (right)
            rect.right = rect.left + kMinWidth;
    }
    if (rect.bottom - rect.top < kMinHeight) {
        if (top)
            rect.top = rect.bottom - kMinHeight;
        else if (bottom)
            rect.bottom = rect.top + kMinHeight;
    }
}

LRESULT CDlgOpen::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE: {
        // The base class handles the new size first, then the children are laid out for it.
        const LRESULT r = CKivDialog::WindowProc(message, wParam, lParam);
        OnSizeChanged(LOWORD(static_cast<DWORD>(lParam)), HIWORD(static_cast<DWORD>(lParam)));
        return r;
    }
    case WM_SIZING:
        if (auto* rect = reinterpret_cast<RECT*>(lParam))
            KeepMinimumSize(static_cast<UINT>(wParam), *rect);
        // TRUE tells the sender that the rectangle was processed, so the corrected one is used.
        return TRUE;
    case WM_KIVLIST_SELCHANGED:
    case WM_BROWSE_FILESELECTED:
    case WM_BROWSE_NEWFOLDERSELECTED:
        UpdateOpenButton();
        return 0;
    case WM_BROWSE_FILEOPEN:
        if (wParam == kBrowserId) {
            // OnOK makes its own check, so a request to open something unusable leaves the dialog
            // up.
            UpdateOpenButton();
            OnOK();
        }
        return 0;
    default:
        return CKivDialog::WindowProc(message, wParam, lParam);
    }
}
