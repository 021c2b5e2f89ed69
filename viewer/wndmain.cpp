#include "viewer/wndmain.h"

#include <array>

#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include "common/appfolders.h"
#include "common/cameraid.h"
#include "platform/base/nativepath.h"
#include "platform/system/registry.h"
#include "player/playerwnd.h"
#include "player/playmode.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/recording.h"
#include "timeline/timelinewnd.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/msgbox.h"
#include "view/sdkview.h"
#include "viewer/appmain.h"
#include "viewer/dialogs/snapshotdialog.h"
#include "viewer/frmmain.h"
#include "viewer/viewerstrings.h"

namespace {

// Shows a failure once the handler that found it has returned (a modal box must not run inside
// the media-file manager's notification).
constexpr UINT WM_VIEWER_SHOWFAILURE = WM_USER + 0x301;
constexpr UINT WM_VIEWER_SHOWNOTICE = WM_USER + 0x302;

CTNXPlayerWnd* FindPlayer()
{
    ISDKFacade* facade = FindFacade();
    return facade ? dynamic_cast<CTNXPlayerWnd*>(facade->GetPlayer(kPlayerNumber)) : nullptr;
}

// The text of a data file's fault, of the four given in the order missing, not a file,
// unreadable, damaged; 0 for none.
UINT FaultText(MediaFileFault::Kind kind, const std::array<UINT, 4>& texts)
{
    switch (kind) {
    case MediaFileFault::Missing:
        return texts[0];
    case MediaFileFault::NotAFile:
        return texts[1];
    case MediaFileFault::Unreadable:
        return texts[2];
    case MediaFileFault::Damaged:
        return texts[3];
    case MediaFileFault::None:
        break;
    }
    return 0;
}

// The wait cursor for the length of one open.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

} // namespace

CWndMain::CWndMain() = default;
CWndMain::~CWndMain() = default;

QString CWndMain::DisplayName(const QString& path)
{
    QString name = path.mid(path.lastIndexOf(u'/') + 1);
    if (const qsizetype mark = name.indexOf(QStringLiteral("_%T")); mark >= 0)
        name.truncate(mark);
    return name;
}

std::pair<int, int> CWndMain::SplitForTextView(int x0, int d)
{
    const int q = (2 * d - 8) / 3;
    return {x0 + q, x0 + q + 4};
}

namespace {

// Tells the user of an export that ended without its files complete; the recorder's writers
// report it nowhere else. Lives as long as the process: a job may outlive the window.
class CExportFailures final : public IRecorderEvents, public ISDKMediaFileWriterEvents {
public:
    void OnWriterAdded(ISDKMediaFileWriter* writer) override
    {
        if (writer && writer->GetMode() == kWriterModeExport)
            writer->AttachObserver(this);
    }
    void OnStatus(ISDKMediaFileWriter* writer, int status) override
    {
        UINT text = 0;
        switch (status) {
        case 4:
            text = IDS_VIEWER_EXPORT_FAILED;
            break;
        case 5:
            text = IDS_VIEWER_EXPORT_DISCONNECTED;
            break;
        case 6:
            text = IDS_VIEWER_EXPORT_WRITE_FAILED;
            break;
        case 7:
            text = IDS_VIEWER_EXPORT_DISK_FULL;
            break;
        default:
            return;
        }
        // Shown after the writer's own report; a job reports its final status once.
        const QString message = KivFormat(LoadKivString(text), {writer->GetPath(false)});
        QTimer::singleShot(0, qApp, [message] { KivMessageBox(message, IDS_KIV_ERROR, MB_OK | MB_ICONHAND); });
    }
};

CExportFailures& ExportFailures()
{
    static CExportFailures* failures = new CExportFailures;
    return *failures;
}

} // namespace

int CWndMain::OnCreate(LPCREATESTRUCT cs)
{
    m_pMainFrame = CAppMain::Instance() ? CAppMain::Instance()->GetMainFrame() : nullptr;
    if (!m_pMainFrame)
        m_pMainFrame = dynamic_cast<CFrmMain*>(GetParent());
    if (m_pMainFrame)
        m_pMainFrame->SetTextViewHandler(&m_onShowTextView);
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    CRect client;
    GetClientRect(&client);

    ISDKFacade* facade = GetFacade();
    facade->GetVcaManager();
    // Exports from the timeline's selection go to the recorder; made on this, the UI thread.
    facade->CreateRecorder();
    if (IRecorder* recorder = facade->GetRecorder())
        recorder->AttachObserver(&ExportFailures());
    WindowPlacement where;
    where.rect = client;
    where.parent = m_hWnd;
    where.controlId = kIdPlayerWindow;
    PlayerColours colours;
    colours.colours[0] = 0x362925;
    colours.colours[1] = 0xFFFFFF;
    colours.colours[2] = 0x523E38;
    colours.colours[3] = 0xFF8C00;
    colours.fifth = 0x523E38;
    m_pPlayer = dynamic_cast<CTNXPlayerWnd*>(facade->CreatePlayer(where, kPlayerNumber, colours, kPlayerTiles));
    if (!m_pPlayer)
        return -1;
    m_pPlayer->SetVcaOverlayAllowed(true);
    m_pPlayer->SetAVSourceMode(1);
    m_pPlayer->SetPlayMode(PlayModeForward);
    m_pPlayer->SetDisplayMode(1, false);
    m_pPlayer->SetVideoVisible(true);

    if (!m_textView.CWnd::Create(nullptr, u"TextView", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, client, this, 0))
        return -1;
    m_textView.SetCloseCallback(&m_onHideTextView);

    // The main timeline of the player, the road to a selection and its export; hidden until
    // the browser bar's timeline button asks for it.
    where.controlId = kIdTimelineWindow;
    m_pTimeline = dynamic_cast<timeline::CTNXTimelineWnd*>(facade->CreateTimeline(where, 0, m_pPlayer));
    if (m_pTimeline)
        m_pTimeline->ShowWindow(SW_HIDE);
    m_pPlayer->AttachObserver(&m_tilesWatch);
    return 0;
}

void CWndMain::OnPaint()
{
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kFrameBackColour);
}

void CWndMain::OnDestroy()
{
    if (m_textView.GetSafeHwnd())
        m_textView.DestroyWindow();
    if (m_pPlayer)
        m_pPlayer->DetachObserver(&m_tilesWatch);
    // The timeline leaves the player it follows before the player goes; one the facade no
    // longer keeps (a later kind 0 replaced it) is ours to destroy.
    if (m_pTimeline) {
        ISDKFacade* facade = FindFacade();
        if (facade && facade->GetTimeline(0) == m_pTimeline)
            facade->DestroyTimeline(0);
        else
            m_pTimeline->Destroy();
        m_pTimeline = nullptr;
    }
    if (ISDKFacade* facade = FindFacade())
        facade->DestroyPlayer(kPlayerNumber);
    m_pPlayer = nullptr;
    // The files are released with the media-file manager at the application's shut-down, after
    // the panels that observe their databases are gone.
    if (IMediaFileManager* files = FindMediaFileManager())
        files->DetachObserver(this);
    CWnd::OnDestroy();
}

bool CWndMain::OpenFile(const QString& path)
{
    m_bRangeSeen = false;
    if (!m_pPlayer || m_pPlayer->GetAVSourceMode() != 1)
        return false;
    const WaitCursor wait;
    m_strPath = path;
    m_strLastError.clear();
    m_bFailureTold = false;
    const QString name = DisplayName(path);

    if (std::unique_ptr<ISDKView> view{m_pPlayer->GetView()}) {
        for (int tile = view->GetCameoCount(); tile >= 1; --tile) {
            if (view->GetCamera(tile).DeviceText() == path)
                return false;
        }
    }
    // A file already shown is not opened again, nor told of again.
    m_bMemberTold = false;

    IMediaFileManager* files = GetMediaFileManager();
    if (files) {
        const MediaFileSets sets = files->GetFileSets();
        for (const auto& [setName, set] : sets) {
            for (const auto& [file, database] : set)
                files->CloseMediaFile(file);
        }
        files->AttachObserver(this);
        files->SetFileFilter(name);
    }
    if (IFileManager* watcher = GetFacade()->GetFileManager())
        watcher->AddFolder(QFileInfo(path).absolutePath(), kFileListChanged);
    if (files)
        files->Init();

    if (std::unique_ptr<ISDKView> view{m_pPlayer->GetView()}) {
        for (int tile = view->GetCameoCount(); tile >= 1; --tile)
            view->SetCamera(tile, CameraId());
        view->SetActiveCameo(1);
        m_pPlayer->SetView(view.get(), true);
    }
    m_pPlayer->SetPlayMode(PlayModePause);
    m_pPlayer->SetPlaybackSpeed(1);
    m_pPlayer->TakeFocus();

    // What the watcher cannot list is told at once: nothing else would ever answer for it.
    const vt::PathStatus info = vt::StatPath(path);
    const QString shown = vt::DisplayPath(path);
    if (!info.exists)
        ReportFailure(KivFormat(LoadKivString(IDS_VIEWER_FILE_MISSING), {shown}));
    else if (info.isDir)
        ReportFailure(KivFormat(LoadKivString(IDS_VIEWER_FILE_FOLDER), {shown}));
    else if (!info.isFile)
        ReportFailure(KivFormat(LoadKivString(IDS_VIEWER_FILE_NOT_OPENED), {shown}));
    else if (info.size == 0)
        ReportFailure(KivFormat(LoadKivString(IDS_VIEWER_FILE_EMPTY), {shown}));
    // An ASF export (or the playlist beside it) is written for other players: it would never
    // be opened nor answered for.
    else if (const QString suffix = QFileInfo(path).suffix().toLower();
             suffix == QLatin1String("asf") || suffix == QLatin1String("asx"))
        ReportFailure(KivFormat(LoadKivString(IDS_VIEWER_FILE_NOT_PLAYED), {shown}));
    return true;
}

void CWndMain::OnMediaFileOpened(::ISDKMediaDatabase* database, int)
{
    if (!database)
        return;
    database->AttachObserver(this);
    const QString url = database->GetUrl();
    CTNXPlayerWnd* player = FindPlayer();
    // The first track is the smallest number: an archive keeps its own track ids.
    const std::vector<int> tracks = database->GetTrackNumbers();
    if (!player || tracks.empty())
        return;
    CameraId active;
    player->GetActiveCamera(&active);
    if (active.GetType() == 0 && url == m_strPath)
        player->AssignCameraAndActivateNext(CameraId(url, static_cast<ULONG>(tracks.front()), CameraId::typeTrack, 0));
    if (url == m_strPath && !std::exchange(m_bMemberTold, true))
        TellMemberFault(url);
    // A range known before this window observed the database is its first report.
    OnTrackRangeChanged(database, tracks.front());
}

void CWndMain::OnMediaFileClosed(const QString& path)
{
    if (IMediaFileManager* files = FindMediaFileManager()) {
        if (::ISDKMediaDatabase* database = files->GetMediaDatabase(path))
            database->DetachObserver(this);
    }
    // The open file left its folder while the user watched it.
    if (path == m_strPath && !vt::StatPath(path).exists)
        ReportFailure(KivFormat(LoadKivString(IDS_VIEWER_FILE_REMOVED), {vt::DisplayPath(path)}));
}

void CWndMain::OnMediaFileFailed(const QString& path, int)
{
    if (path != m_strPath)
        return;
    // Without the plug-in that reads such files, the file itself says nothing.
    if (const QString plugin = MissingPlugin(MediaFileProgId(path)); !plugin.isEmpty()) {
        // A damaged registry hides every plug-in: the damage is what the user can mend.
        if (const std::optional<vt::RegistryDamage> damage = vt::RegistryDamageOf(HKEY_CLASSES_ROOT)) {
            ReportFailure(
                KivFormat(LoadKivString(IDS_VIEWER_REGISTRY_DAMAGED),
                          {vt::DisplayPath(path), vt::DisplayPath(vt::PathFromNative(damage->file)), damage->why}));
            return;
        }
        ReportFailure(KivFormat(LoadKivString(IDS_VIEWER_PLUGIN_MISSING), {vt::DisplayPath(path), plugin}));
        return;
    }
    // A data file beside the opened file is named by its file name: it lies in the same folder.
    const IMediaFileManager* files = FindMediaFileManager();
    const MediaFileFault fault = files ? files->GetFileFault(path) : MediaFileFault();
    const UINT text = !fault.file.isEmpty() && QFileInfo(fault.file) != QFileInfo(path)
                          ? FaultText(fault.kind, {IDS_VIEWER_MEMBER_MISSING, IDS_VIEWER_MEMBER_NOT_A_FILE,
                                                   IDS_VIEWER_MEMBER_UNREADABLE, IDS_VIEWER_MEMBER_DAMAGED})
                          : 0;
    if (text)
        ReportFailure(
            KivFormat(LoadKivString(text), {vt::DisplayPath(path), vt::DisplayPath(QFileInfo(fault.file).fileName())}));
    else
        ReportFailure(KivFormat(LoadKivString(IDS_VIEWER_FILE_NOT_OPENED), {vt::DisplayPath(path)}));
}

void CWndMain::TellMemberFault(const QString& path)
{
    // The set plays without the data file: the pictures jump over its time, and only this says why.
    const MediaFileFault fault = ProbeMemberFault(path);
    const UINT text = FaultText(fault.kind, {IDS_VIEWER_PLAYED_WITHOUT_MISSING, IDS_VIEWER_PLAYED_WITHOUT_NOT_A_FILE,
                                             IDS_VIEWER_PLAYED_WITHOUT_UNREADABLE, IDS_VIEWER_PLAYED_WITHOUT_DAMAGED});
    if (!text)
        return;
    TellNotice(
        KivFormat(LoadKivString(text), {vt::DisplayPath(path), vt::DisplayPath(QFileInfo(fault.file).fileName())}));
}

void CWndMain::OnTrackRangeChanged(::ISDKMediaDatabase* database, int)
{
    if (!database || m_bRangeSeen)
        return;
    DATE first = 0;
    for (const int track : database->GetTrackNumbers()) {
        const DATE start = database->GetTrackStart(track);
        if (start > 0 && (first == 0 || start < first))
            first = start;
    }
    if (first > 0)
        OnRecordingRangeChanged(database, first, 0);
}

void CWndMain::OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE)
{
    // Only the opened file's own range starts its playback: the files it replaces may still
    // report while they close.
    if (!database || first <= 0 || database->GetUrl() != m_strPath)
        return;
    if (std::exchange(m_bRangeSeen, true))
        return;
    CTNXPlayerWnd* player = FindPlayer();
    if (!player)
        return;
    player->SetPlaybackTime(first);
    if (player->GetPlaybackMode() == PlayModePause) {
        player->SetPlaybackSpeed(1);
        player->SetPlayMode(PlayModeForward);
    }
}

void CWndMain::ReportFailure(const QString& text)
{
    // One box per opened file: the open's own checks and the media-file manager may both find
    // the same file unusable.
    if (std::exchange(m_bFailureTold, true))
        return;
    m_strLastError = text;
    if (m_hWnd)
        PostMessage(WM_VIEWER_SHOWFAILURE);
}

void CWndMain::TellNotice(const QString& text)
{
    m_notices << text;
    if (m_hWnd)
        PostMessage(WM_VIEWER_SHOWNOTICE);
}

LRESULT CWndMain::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_VIEWER_SHOWNOTICE) {
        for (const QString& text : std::exchange(m_notices, {}))
            KivMessageBox(text, IDS_VIEWER_TITLE, MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    if (message == WM_VIEWER_SHOWFAILURE) {
        if (!m_strLastError.isEmpty())
            KivMessageBox(m_strLastError, IDS_KIV_ERROR, MB_OK | MB_ICONHAND);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void CWndMain::Layout()
{
    if (!m_pMainFrame || !m_hWnd)
        return;
    CRect mine, frame;
    GetClientRect(&mine);
    m_pMainFrame->GetClientRect(&frame);
    const int d = std::min(mine.Width(), frame.Width());
    const int f = std::min(mine.Height(), frame.Height());
    ClientToScreen(&mine);
    m_pMainFrame->ClientToScreen(&frame);
    int x0 = std::max(0, static_cast<int>(frame.left - mine.left));
    int y0 = std::max(0, static_cast<int>(frame.top - mine.top));
    if (x0 + d > mine.Width())
        x0 = mine.Width() - d;
    if (y0 + f > mine.Height())
        y0 = mine.Height() - f;
    CRect visible(x0, y0, x0 + d, y0 + f);
    if (m_bTextViewShown && m_textView.GetSafeHwnd()) {
        const auto [playerRight, textLeft] = SplitForTextView(x0, d);
        m_textView.MoveWindow(textLeft, y0, x0 + d - textLeft, f);
        m_textView.ShowWindow(SW_SHOW);
        visible.right = playerRight;
    } else if (m_textView.GetSafeHwnd()) {
        m_textView.ShowWindow(SW_HIDE);
    }
    // The timeline takes the bottom of the player's part; the text view keeps its whole height.
    if (m_bTimelineShown && m_pTimeline && m_pTimeline->GetSafeHwnd()) {
        const int height = std::min(kTimelineWindowHeight, std::max(0, visible.Height() / 2));
        m_pTimeline->MoveWindow(visible.left, visible.bottom - height, visible.Width(), height);
        if (!m_pTimeline->IsWindowVisible())
            m_pTimeline->ShowWindow(SW_SHOW);
        visible.bottom -= height + kTimelineWindowGap;
    } else if (m_pTimeline && m_pTimeline->GetSafeHwnd() && m_pTimeline->IsWindowVisible()) {
        m_pTimeline->ShowWindow(SW_HIDE);
    }
    if (m_pPlayer)
        m_pPlayer->SetPlayerPosition(visible);
}

void CWndMain::ToggleTimeline()
{
    if (!m_pTimeline)
        return;
    m_bTimelineShown = !m_bTimelineShown;
    if (m_bTimelineShown)
        ShowTilesOnTimeline();
    Layout();
    // Shown, it opens on the playback marker in its middle.
    if (m_bTimelineShown)
        m_pTimeline->CenterPlaybackMarkerPosition();
}

std::vector<CameraId> CWndMain::ShownCameras() const
{
    std::vector<CameraId> cameras;
    if (!m_pPlayer)
        return cameras;
    if (std::unique_ptr<ISDKView> view{m_pPlayer->GetView()}) {
        for (int tile = 1; tile <= view->GetCameoCount(); ++tile) {
            const CameraId camera = view->GetCamera(tile);
            if (camera.GetType() != 0)
                cameras.push_back(camera);
        }
    }
    return cameras;
}

void CWndMain::ShowTilesOnTimeline()
{
    if (!m_pTimeline)
        return;
    std::vector<CameraId> cameras = ShownCameras();
    if (cameras == m_timelineCameras)
        return;
    m_timelineCameras = cameras;
    // The player keeps its place: the file plays from where the user or the open put it.
    if (cameras.empty())
        m_pTimeline->ClearCameras();
    else
        m_pTimeline->SetCameras(std::move(cameras), false);
}

void CWndMain::ShowTextView()
{
    m_bTextViewShown = true;
    Layout();
}

void CWndMain::HideTextView()
{
    m_bTextViewShown = false;
    Layout();
}

void CWndMain::TakeSnapshot()
{
    if (m_strPath.isEmpty())
        return;
    // One folder for the whole run, whichever button closed the dialog.
    static QString folder;
    if (folder.isEmpty())
        folder = GetDataSubFolder(LoadKivString(IDS_VIEWER_SCREENSHOTS));
    CDlgFrameShot dialog(QString(), folder);
    dialog.DoModal();
    folder = dialog.GetFolder();
}
