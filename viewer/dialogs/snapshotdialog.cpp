/*
 * Shows the still of the active camera tile in a modal dialog and saves it as a picture under a
 * name and folder the user picks. OnInitDialog builds the controls, then BuildPreview obtains a
 * composer, which supplies both the preview and a suggested name. The name lives in two places,
 * the name box and the browser; OnNameChanged copies the first into the second, because OnOK takes
 * the full path from the browser. UpdateSaveButton is the gate for OnOK, and the composer kept
 * since the preview writes the file, so the saved frame is the one shown.
 */
#include "viewer/dialogs/snapshotdialog.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <cerrno>
#include <cstdio>

#include "common/appfolders.h"
#include "common/timeutils.h"
#include "platform/ui/dc.h"
#include "platform/ui/nonclient.h"
#include "platform/ui/picture.h"
#include "player/playerwnd.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/mediafilepath.h"
#include "tarnix/cameo.h"
#include "ui/qthosted/qtcontrol.h"
#include "ui/toolkit/idcounter.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/dialogs/opendialog.h"
#include "viewer/viewerstrings.h"

namespace {

constexpr COLORREF kPanelBack = 0x523E38;
// With these two answers of GetFullName Save may be enabled; with other values UpdateSaveButton
// disables it.
constexpr int kExistingFile = 3;
constexpr int kExistingFolder = 4;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 25;
// Caps title, typed extension and folder separately, before they are joined.
constexpr int kPartLimit = 256;
constexpr UINT kQuestionStyle = 0x34;

// The id travels in the menu argument, as Win32 expects for a child window. Callers ignore the
// returned handle and reach the control by this id through SubclassDlgItem.
HWND Item(CWnd* parent, const char16_t* className, UINT id, const CRect& rect, const char16_t* text = u"")
{
    return ::CreateWindowEx(0, className, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect.left, rect.top, rect.Width(),
                            rect.Height(), parent->m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr,
                            nullptr);
}

QString WithTrailingSeparator(const QString& folder)
{
    return folder.endsWith(u'/') || folder.endsWith(u'\\') ? folder : folder + u'/';
}

} // namespace

// ---- CSnapshotPreview ----

BOOL CSnapshotPreview::Create(UINT id, const RECT& rect, CWnd* parent)
{
    // The class has no background brush, so OnPaint has to fill the whole client area itself.
    return CreateEx(0, AfxRegisterWndClass(0), u"", WS_CHILD | WS_VISIBLE, rect, parent, id);
}

void CSnapshotPreview::SetImage(const QImage& image)
{
    // May be set before the window exists; the first paint then shows it.
    m_image = image;
    if (m_hWnd)
        Invalidate();
}

void CSnapshotPreview::OnPaint()
{
    // Constructed even when there is no image, because it validates the update region; otherwise
    // WM_PAINT would keep coming.
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kPanelBack);
    if (m_image.isNull())
        return;
    // The image is centred and not scaled: 359 pixels in a client width of 392 start at 16. A
    // larger image gets a negative offset and is cut on both sides.
    const int x = (client.Width() - m_image.width()) / 2;
    const int y = (client.Height() - m_image.height()) / 2;
    vt::ui::PaintImage(dc, RECT{x, y, x + m_image.width(), y + m_image.height()}, m_image);
}

// ---- CDlgFrameShot ----

CDlgFrameShot::CDlgFrameShot(const QString& name, const QString& folder, ComposerSource source)
    : CKivDialog(kTemplate, nullptr), m_source(std::move(source)), m_strName(name), m_strFolder(folder)
{
    // An empty folder becomes the program's folder. A text of four or more characters gets a
    // closing separator, so "/pics" becomes "/pics/"; a shorter one is taken as it is.
    if (m_strFolder.isEmpty())
        m_strFolder = GetProgramFolder();
    else if (m_strFolder.size() >= 4)
        m_strFolder = WithTrailingSeparator(m_strFolder);
    // A caller may supply its own source of composers; an empty one falls back to the player's
    // active tile.
    if (!m_source)
        m_source = &CDlgFrameShot::ComposerOfPlayer;
    m_dwStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    m_rcDialog = CRect(0, 0, kWidth, 480);
}

CDlgFrameShot::~CDlgFrameShot() = default;

std::unique_ptr<CSnapshotComposer> CDlgFrameShot::ComposerOfPlayer()
{
    ISDKFacade* facade = FindFacade();
    auto* player = facade ? dynamic_cast<CTNXPlayerWnd*>(facade->GetPlayer(1)) : nullptr;
    if (!player)
        return nullptr;
    CComPtr<IUnknown> control;
    // GetActiveCameoControl returns a reference that is ours to release; Attach takes it over
    // without adding one.
    control.Attach(player->GetActiveCameoControl());
    if (!control)
        return nullptr;
    CComPtr<TNX::ICameo> cameo;
    // A control without this interface still leads to a composer, one with no still but with the
    // camera's frame information.
    if (FAILED(control->QueryInterface(&cameo.p)))
        cameo.Release();
    CameraId camera;
    player->GetActiveCamera(&camera);
    return std::make_unique<CSnapshotComposer>(cameo, camera);
}

QString CDlgFrameShot::NamePart(const QString& text)
{
    QString name = text;
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype separator = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    // Only a dot after the last separator starts an extension: "/a.b/shot" stays whole, "shot.png"
    // gives "shot", and ".png" gives an empty name, which keeps Save disabled.
    if (dot > separator)
        name.truncate(dot);
    return name.trimmed();
}

BOOL CDlgFrameShot::OnInitDialog()
{
    // The window stays hidden while it is built: the modal run shows it afterwards.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    CKivDialog::OnInitDialog();
    SetTitle(LoadKivString(IDS_SNAPSHOT_TITLE));

    const QString startFolder = CDlgOpen::StartFolderOf(m_strFolder);

    CRect window;
    GetWindowRect(&window);
    // The width is fixed before the client area is measured, because the positions below derive
    // from it.
    SetWindowPos(nullptr, 0, 0, kWidth, window.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CRect client;
    GetClientRect(&client);
    const int W = client.Width();
    // The name box gets about three quarters of the row and the type list the rest: a client width
    // of 400 gives N = 294, so the box spans 4 to 294 and the list 298 to 396.
    const int N = ((W - 8) / 4) * 3;

    RegisterKivControlClasses();
    RegisterKivQtPlaceholderClasses();
    m_preview.Create(kPreviewId, CRect(4, 4, W - 4, 308), this);

    // The label needs no id known elsewhere, but creation and subclassing must use the same one.
    const UINT folderLabelId = vt::TakeGeneratedId();
    Item(this, u"Static", folderLabelId, CRect(4, 312, W - 4, 328), u"TaskCapture.lblDirectory");
    m_lblFolder.SubclassDlgItem(folderLabelId, this);
    Item(this, u"SysTreeView32", kBrowserId, CRect(4, 332, W - 4, 356));
    m_browser.m_strControlName = QStringLiteral("TaskCapture.ctlDirectory");
    m_browser.SubclassDlgItem(kBrowserId, this);
    m_browser.SetViewMode(1);
    m_browser.SetSpacing(4);
    m_browser.SetTreeHeight(150);
    // The font first: the location is shortened to fit the box in the font it is shown in.
    static_cast<CKivControl&>(m_browser).SetFont(10, 500);
    m_browser.CreateChildren(CKivBrowser::RootComputer, QStringLiteral("/"), false);
    m_browser.SelectPath(startFolder, false);
    m_browser.SelectPath(startFolder, true);

    const UINT nameLabelId = vt::TakeGeneratedId();
    Item(this, u"Static", nameLabelId, CRect(4, 364, N, 380), u"TaskCapture.lblFilename");
    m_lblName.SubclassDlgItem(nameLabelId, this);
    for (auto [label, text] :
         {std::pair{&m_lblFolder, IDS_SNAPSHOT_LOCATION}, std::pair{&m_lblName, IDS_SNAPSHOT_NAME}}) {
        label->SetFont(16, 500);
        label->SetText(LoadKivString(text));
        label->SetUseAmbientBackColor(false);
        label->SetBackColor(kPanelBack);
    }

    Item(this, u"Edit", kNameId, CRect(4, 384, N, 408));
    m_edtName.SubclassDlgItem(kNameId, this);
    m_edtName.SetObjectName(u"TaskCapture.ctlFilename");
    // The list holds the characters that Windows bars from file names, both path separators among
    // them.
    m_edtName.SetInvalidChars(QStringLiteral("\\/:*?\"<>|"));
    static_cast<CKivControl&>(m_edtName).SetFont(10, 500);

    Item(this, u"ComboBox", kTypeId, CRect(N + 4, 384, W - 4, 408));
    m_cmbType.SubclassDlgItem(kTypeId, this);
    m_cmbType.SetObjectName(u"TaskCapture.ctlType");
    m_cmbType.SetEditable(0);
    // The item data are the SnapshotImageType values that OnOK reads back and passes to Save, so
    // the texts and their order can change freely.
    m_cmbType.InsertItem(LoadKivString(IDS_TYPE_BMP), kSnapshotBmp, -1);
    m_cmbType.InsertItem(LoadKivString(IDS_TYPE_JPG), kSnapshotJpg, -1);
    m_cmbType.InsertItem(LoadKivString(IDS_TYPE_PNG), kSnapshotPng, -1);
    m_cmbType.SelectByData(kSnapshotBmp);
    static_cast<CKivControl&>(m_cmbType).SetFont(10, 400);

    // The template's buttons: Cancel's right edge on the preview's, Save directly left of it.
    const CRect cancel(W - 4 - kButtonWidth, 416, W - 4, 416 + kButtonHeight);
    Item(this, u"Button", IDCANCEL, cancel, u"TaskCapture.btnCancel");
    Item(this, u"Button", IDOK, CRect(cancel.left - kButtonWidth, 416, cancel.left, 416 + kButtonHeight),
         u"TaskCapture.btnSave");
    m_btnCancel.SubclassDlgItem(IDCANCEL, this);
    m_btnCancel.SetText(LoadKivString(IDS_KIV_CANCEL));
    m_btnSave.SubclassDlgItem(IDOK, this);
    m_btnSave.SetText(LoadKivString(IDS_SNAPSHOT_SAVE));
    FitToButton(&m_btnCancel);

    // Comes after all controls exist: it measures the preview window and fills the browser and the
    // name box, which UpdateSaveButton then reads.
    BuildPreview();
    UpdateSaveButton();
    QGuiApplication::restoreOverrideCursor();
    return TRUE;
}

void CDlgFrameShot::BuildPreview()
{
    // Kept as a member for OnOK. Fetching a new composer there could save a later frame than the
    // one previewed.
    m_pComposer = m_source();
    if (!m_pComposer) {
        m_preview.SetImage(QImage());
        return;
    }
    CRect area;
    m_preview.GetClientRect(&area);
    // Render(false) scales into this rectangle, so it must be set first.
    m_pComposer->m_rcPreview = area;
    m_preview.SetImage(m_pComposer->Render(false));

    QString name;
    const CFrameInfo& info = m_pComposer->GetFrameInfo();
    // Without a frame time the suggested name stays empty, and Save is disabled until the user
    // types one.
    if (info.m_frameTime.m_dt != 0.0) {
        name = QStringLiteral("%1-%2").arg(CTimeUtils::FormatTimestamp(info.m_frameTime), info.m_cameraName.second);
        ValidateFileName(name, true);
    }
    // Browser and name box must agree: the path is read from the first, the check for a usable
    // name from the second.
    m_browser.SetFileName(name);
    m_edtName.SetText(name);
    m_strName = name;
}

void CDlgFrameShot::UpdateSaveButton()
{
    QString path;
    const int status = m_browser.GetFullName(path);
    // A local copy, so the validation below cannot change what the user sees while typing.
    QString name = NamePart(m_edtName.text());
    const bool usable =
        (status == kExistingFile || status == kExistingFolder) && !name.isEmpty() && ValidateFileName(name, false);
    m_btnSave.EnableWindow(usable);
}

void CDlgFrameShot::OnNameChanged()
{
    // The browser is updated first, since UpdateSaveButton asks it for the path.
    m_browser.SetFileName(m_edtName.text());
    // The list follows a typed image extension.
    if (const int typed = SnapshotTypeOfName(m_edtName.text()); typed >= 0 && typed != m_cmbType.GetSelectedData())
        m_cmbType.SelectByData(typed);
    UpdateSaveButton();
}

void CDlgFrameShot::OnOK()
{
    // Enter reaches here with Save disabled too.
    if (!m_btnSave.IsWindowEnabled())
        return;
    QString path;
    m_browser.GetFullName(path);
    const QFileInfo chosen(path);
    const QString fileName = chosen.fileName();
    // A negative result means that no extension was found, and the whole file name is the title.
    // With 4 for "shot.png" the parts are "shot" and ".png".
    const qsizetype e = FindMediaFileExtension(fileName);
    QString title = (e >= 0 ? fileName.left(e) : fileName).left(kPartLimit);
    const QString typedExtension = (e >= 0 ? fileName.mid(e) : QString()).left(kPartLimit);
    ValidateFileName(title, true);
    // absolutePath has no closing separator except for the root, and the target is joined by plain
    // concatenation.
    m_strFolder = WithTrailingSeparator(chosen.absolutePath()).left(kPartLimit);

    QString extension = typedExtension;
    while (!extension.isEmpty() && extension.back().isSpace())
        extension.chop(1);
    // The file's content is what its extension says: a typed image extension chooses the type,
    // and any other extension stays part of the name, followed by the type's own.
    int type = m_cmbType.GetSelectedData();
    // The question names the file as typed (the folder is not shown).
    QString asTyped = title + typedExtension;
    // With BMP selected, "shot.png" is written as PNG under that name. With JPEG selected,
    // "shot.txt" becomes "shot.txt.jpg", and a lone closing dot is dropped, so "shot." becomes
    // "shot.jpg".
    if (const int typed = SnapshotTypeOfName(extension); typed >= 0) {
        type = typed;
        m_cmbType.SelectByData(type);
    } else {
        if (extension != QStringLiteral("."))
            title += extension;
        extension = SnapshotExtension(type);
    }
    const QString target = m_strFolder + title + extension;

    // Cleared because a successful open need not reset it, and a stale EINVAL must not be taken
    // for the result of this one.
    errno = 0;
    if (FILE* existing = std::fopen(QFile::encodeName(target).constData(), "r")) {
        // Opened only as a test for existence, and closed before the question and before the
        // composer replaces the file.
        std::fclose(existing);
        if (KivMessageBoxFormat(IDS_SNAPSHOT_OVERWRITE, IDS_KIV_WARNING, kQuestionStyle, {asTyped}) != IDYES)
            return;
    } else if (errno == EINVAL) {
        KivMessageBox(LoadKivString(IDS_SNAPSHOT_ERROR), IDS_KIV_ERROR, MB_OK | MB_ICONHAND);
        // The dialog stays open so that the user can correct the name.
        return;
    }

    // Nothing is deleted on failure: the composer writes beside the old file and replaces it
    // only once the new one is complete.
    const HRESULT hr = m_pComposer ? m_pComposer->Save(target, type) : E_FAIL;
    if (FAILED(hr)) {
        // The composer's Save reports failure as E_FAIL, as does a null composer here, so both
        // lead to the disk error text.
        const UINT text = hr == E_FAIL || hr == E_OUTOFMEMORY ? IDS_DISK_ERROR : IDS_SNAPSHOT_ERROR;
        KivMessageBox(LoadKivString(text), IDS_KIV_ERROR, MB_OK | MB_ICONHAND);
    }
    EndDialog(IDOK);
}

LRESULT CDlgFrameShot::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KIVEDIT_CHANGE:
        if (wParam == kNameId)
            OnNameChanged();
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kNameId && HIWORD(wParam) == EN_CHANGE) {
            OnNameChanged();
            return 0;
        }
        break;
    case WM_BROWSE_CHANGEEDITBOX:
        // A change in another edit alters the path but not the name box, so only the button needs
        // a new look.
        if (wParam == kNameId) {
            OnNameChanged();
            return 0;
        }
        UpdateSaveButton();
        return 0;
    case WM_BROWSE_FILESELECTED:
    case WM_BROWSE_FILESAVE:
    case WM_BROWSE_FILEOPEN:
    case WM_BROWSE_NEWFOLDERSELECTED:
    case WM_KIVLIST_SELCHANGED:
        UpdateSaveButton();
        return 0;
    case WM_KIVCOMBO_SELCHANGE:
        if (wParam == kTypeId)
            UpdateSaveButton();
        return 0;
    case WM_DESTROY:
        // Releases the still and its COM references with the window, not only when the dialog
        // object dies. The base class still gets the message.
        m_pComposer.reset();
        break;
    default:
        break;
    }
    return CKivDialog::WindowProc(message, wParam, lParam);
}
