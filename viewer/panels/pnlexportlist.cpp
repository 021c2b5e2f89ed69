/*
 * Shows the open export files and their tracks in a hosted COM tree control and passes the user's
 * choices on to the player, the properties dialogs and the authenticity check. Nodes come from two
 * sources: RefillTree reads what the file manager already holds when the window is created, and
 * the manager's notifications add or remove nodes afterwards. The tree's own events arrive through
 * m_sink in OnDispatchEvent. Node operations throw _com_error on failure, and the outer entry
 * points catch and trace it. The tree pointer is null before creation, after destruction and when
 * the control cannot be loaded, so the notification paths test it first.
 */
#include "viewer/panels/pnlexportlist.h"

#include <QFileInfo>

#include "branwel/branwel.h"
#include "common/trace.h"
#include "mediadb/mediadatabase.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "platform/base/nativepath.h"
#include "platform/com/comerror.h"
#include "platform/ui/atlhost.h"
#include "platform/ui/picture.h"
#include "platform/ui/resource.h"
#include "player/playerwnd.h"
#include "sdkaccess/facade.h"
#include "viewer/dialogs/progressdlg.h"
#include "viewer/dialogs/properties.h"
#include "viewer/panelslot.h"

using namespace branwel;

namespace {

constexpr LONG kTreeStyleBit = 0x0004;

// One set of dialogs for the whole program, made on first use and shared by all panels.
CPnlExportList::PropertiesDialogs& PropertiesHook()
{
    static CPnlExportList::PropertiesDialogs dialogs;
    return dialogs;
}

// A failed node operation of the tree ends the operation in progress.
void Check(HRESULT hr)
{
    // Throws _com_error. Only failure codes do so; success codes such as S_FALSE pass.
    if (FAILED(hr))
        _com_issue_error(hr);
}

// Serves as a test of a node's kind: a null input or an interface the object lacks gives an empty
// pointer, while any other failure throws. The reference that QueryInterface adds is released by
// the returned CComPtr.
template <class Q> CComPtr<Q> Query(IUnknown* unknown)
{
    CComPtr<Q> out;
    if (!unknown)
        return out;
    const HRESULT hr = unknown->QueryInterface(&out.p);
    if (FAILED(hr) && hr != E_NOINTERFACE)
        _com_issue_error(hr);
    return out;
}

QString FileNamePart(const QString& setName)
{
    // Both separators count, and the later one wins: "a/b\c.x" has them at 1 and 3 and gives
    // "c.x". lastIndexOf returns -1 for a missing one, so a name without either comes back whole.
    const qsizetype slash = std::max(setName.lastIndexOf(u'/'), setName.lastIndexOf(u'\\'));
    return slash < 0 ? setName : setName.mid(slash + 1);
}

// One track with a recording is enough; a file with no tracks has none.
bool HasRecordings(::ISDKMediaDatabase* database)
{
    for (const int track : database->GetTrackNumbers())
        if (!database->IsTrackWithoutRecording(track))
            return true;
    return false;
}

// Without a user setup or a current user the answer is no.
bool MayListExports()
{
    IUserSetup* users = GetUserSetup();
    IUser* user = users ? users->GetCurrentUser() : nullptr;
    return user && user->HasExportRight();
}

} // namespace

BEGIN_MESSAGE_MAP(CPnlExportList, CWnd)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_PAINT()
ON_WM_DESTROY()
ON_MESSAGE(CPnlExportList::kPropertiesMessage, OnProperties)
END_MESSAGE_MAP()

CPnlExportList::CPnlExportList(IMediaFileManager* manager)
    : m_pGivenManager(manager), m_pManager(manager ? manager : GetMediaFileManager()),
      m_sink(this, DIID__IBranwelCtrlEvents), m_stallMs(CDlgProgress::kDefaultStallMs)
{
    // The order matters: with both bitmaps loaded, the file set picture gets index 0 and the track
    // picture 1, the numbers GetFileSetNode and AddTrackNode put into nImageIndex.
    int index = 0;
    for (UINT id : {kFileSetPicture, kTrackPicture})
        if (HBITMAP bitmap = ::LoadBitmap(nullptr, MAKEINTRESOURCE(static_cast<WORD>(id))))
            m_images[index++] = bitmap;
    // Observing starts before there is a window. Files opened in between add no nodes, as there is
    // no tree yet; RefillTree picks them up in OnCreate.
    if (m_pManager)
        m_pManager->AttachObserver(this);
}

CPnlExportList::~CPnlExportList()
{
    // Done here so that OnDestroy of this class still runs and lets go of the tree before the
    // members are destroyed.
    if (m_hWnd)
        DestroyWindow();
    // Bitmaps that never passed to a picture are still the panel's.
    for (const auto& [index, bitmap] : m_images)
        ::DeleteObject(bitmap);
    if (IMediaFileManager* manager = Manager())
        manager->DetachObserver(this);
}

IMediaFileManager* CPnlExportList::Manager() const
{
    // The program's manager may be gone at the end: it is looked up again.
    return m_pGivenManager ? m_pGivenManager : FindMediaFileManager();
}

void CPnlExportList::SetPropertiesDialogs(PropertiesDialogs dialogs)
{
    // Replaces both dialogs at once. One left empty falls back to the built-in dialog in
    // ShowProperties.
    PropertiesHook() = std::move(dialogs);
}

BOOL CPnlExportList::Create(LPCWSTR name, const RECT& rect, CWnd* parent, UINT id)
{
    // WS_CLIPCHILDREN keeps the fill in OnPaint from painting over the tree.
    return CWnd::Create(nullptr, name, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, rect, parent, id);
}

int CPnlExportList::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    CRect client;
    GetClientRect(&client);
    client.top = 4;
    // Registers the host window class, without which the CreateWindowEx below would fail.
    AtlAxWinInit();
    // The ATL host takes the window text as the class id of the control to create.
    m_hTreeHost = ::CreateWindowEx(0, kAtlAxWinClass, u"{076AB98A-367D-47D5-98CA-441126982263}", WS_CHILD | WS_VISIBLE,
                                   client.left, client.top, client.Width(), std::max(0, client.Height()), m_hWnd,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kTreeId)), nullptr, nullptr);
    CComPtr<IUnknown> control;
    // A missing host window is the harder failure: it cancels the panel, whereas a missing control
    // only leaves it empty.
    if (!m_hTreeHost)
        return -1;
    // Without the tree control (its plug-in not registered) the panel stays empty: the viewer
    // still opens and plays files, and the failure is traced.
    if (FAILED(VT_SDK_CALL(u"CPnlExportList::OnCreate", AtlAxGetControl(m_hTreeHost, &control.p))) || !control)
        return 0;
    // m_pTree is a plain pointer that holds the reference added here until OnDestroy releases it.
    VT_SDK_CALL(u"CPnlExportList::OnCreate", control->QueryInterface(&m_pTree));
    if (!m_pTree)
        return 0;
    // Connected before the tree is set up and filled, so events are received from the start.
    // OnDestroy disconnects.
    m_sink.Advise(control);
    // The results of these settings are not tested, so one that fails does not keep the others
    // from being made.
    VT_SDK_CALL(u"CPnlExportList::OnCreate", m_pTree->Initialize());
    VT_SDK_CALL(u"CPnlExportList::OnCreate", m_pTree->SetPlayback(1));
    VT_SDK_CALL(u"CPnlExportList::OnCreate", m_pTree->SetPlaybackRenameVisible(0));
    VT_SDK_CALL(u"CPnlExportList::OnCreate", m_pTree->SetPlaybackDeleteVisible(0));
    VT_SDK_CALL(u"CPnlExportList::OnCreate", m_pTree->put_Sorted(VARIANT_TRUE));
    try {
        // The image list has to exist before AddPictures adds to it. A throw in this block skips
        // the steps after it, RefillTree included, but the window is still created.
        Check(m_pTree->InitializeImagelist(22, 22, 56, 62, 82));
        AddPictures();
        ::SetWindowLong(m_hTreeHost, GWL_STYLE, ::GetWindowLong(m_hTreeHost, GWL_STYLE) | kTreeStyleBit);
        RefillTree();
    } catch (const _com_error& e) {
        TraceHResult(u"CPnlExportList::OnCreate", e.Error());
    }
    return 0;
}

void CPnlExportList::AddPictures()
{
    while (!m_images.empty()) {
        const auto first = m_images.begin();
        PICTDESC desc;
        desc.picType = PICTYPE_BITMAP;
        desc.bmp.hbitmap = first->second;
        // Taken off the list before the picture is made, so the destructor cannot delete the same
        // bitmap again. If Check throws further down, the bitmaps not yet reached are still listed
        // and the destructor frees them.
        m_images.erase(first);
        CComPtr<IPictureDisp> picture;
        // The picture owns the bitmap from here on, whether or not the tree takes it.
        if (FAILED(VT_SDK_CALL(u"CPnlExportList::OnCreate",
                               OleCreatePictureIndirect(&desc, vt::uuidof<IPictureDisp>(), TRUE,
                                                        reinterpret_cast<void**>(&picture.p))))) {
            ::DeleteObject(desc.bmp.hbitmap);
            // No picture was made to own this bitmap, so it has just been deleted by hand; the
            // loop goes on with the next one.
            continue;
        }
        LONG index = 0;
        Check(m_pTree->AddTreeImage(picture, &index));
    }
}

void CPnlExportList::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // The host fills the whole client area. The handle is null until OnCreate has made it.
    if (m_hTreeHost)
        ::MoveWindow(m_hTreeHost, 0, 0, cx, cy, TRUE);
}

void CPnlExportList::OnPaint()
{
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kFrameBackColour);
}

void CPnlExportList::OnDestroy()
{
    // Events are cut off first, so none arrives while the tree is being released.
    m_sink.Unadvise();
    if (m_pTree)
        m_pTree->Release();
    // The panel stays an observer of the manager until its destructor runs. With the pointer null,
    // notifications in that time do nothing.
    m_pTree = nullptr;
    m_hTreeHost = nullptr;
    CWnd::OnDestroy();
}

void CPnlExportList::RefillTree()
{
    if (!m_pTree)
        return;
    // Comes before the tests for a manager and for the user's right, so when either fails nothing
    // is added back.
    Check(m_pTree->RemoveNode(nullptr));
    IMediaFileManager* manager = Manager();
    if (!manager || !MayListExports())
        return;
    const MediaFileSets sets = manager->GetFileSets();
    // Grouped by set name, then by path. Files without a database and files without a single
    // recording are left out.
    for (const auto& [setName, files] : sets)
        for (const auto& [path, database] : files)
            if (database && HasRecordings(database))
                AddFileTracks(setName, path, database);
}

ITreeNode* CPnlExportList::FindFileSetNode(const QString& setName)
{
    if (!m_pTree)
        return nullptr;
    // The search data holds only a plain pointer to the string, so this local must live until
    // FindNode returns. The three values searched for must stay the same as those GetFileSetNode
    // inserts, or sets would be added twice.
    CComBSTR host(setName);
    SearchData search;
    search.bstrHostID = host;
    search.nIndex = 0;
    search.nNodeType = ExportFile;
    ITreeNode* node = nullptr;
    Check(m_pTree->FindNode(nullptr, &search, &node));
    return node;
}

// Finds the set or makes it, so a set gets one node however many files it has. The result may be
// null, and it carries a reference the caller must release; callers do so by attaching it to a
// CComPtr.
ITreeNode* CPnlExportList::GetFileSetNode(const QString& setName)
{
    if (ITreeNode* found = FindFileSetNode(setName))
        return found;
    // The set is found by its real name; the user reads it with what is no text as escapes.
    const QString shown = vt::DisplayPath(FileNamePart(setName));
    // The shown name goes into the id string and the full set name into the host string, so two
    // sets with the same file name in different folders stay apart.
    CComBSTR id(shown), host(setName);
    TreeNodeData data;
    data.bstrIDString = id;
    data.bstrHostID = host;
    data.nIndex = 0;
    data.nDeviceType = 0;
    data.nImageIndex = 0;
    data.nNodeType = ExportFile;
    ITreeNode* node = nullptr;
    Check(m_pTree->InsertNode(nullptr, nullptr, &data, &node));
    if (node) {
        CComBSTR text(shown);
        Check(node->put_Text(text));
    }
    return node;
}

ITreeNode* CPnlExportList::FindTrackNode(ITreeNode* set, const QString& path, int track)
{
    // The path is part of the key because files in one set can have the same track numbers: track
    // 1 of two files makes two nodes.
    CComBSTR host(path);
    SearchData search;
    search.bstrHostID = host;
    search.nIndex = track;
    search.nNodeType = FileTrack;
    ITreeNode* node = nullptr;
    Check(m_pTree->FindNode(set, &search, &node));
    return node;
}

void CPnlExportList::AddTrackNode(ITreeNode* set, const QString& path, int track, const QString& label)
{
    CComBSTR id(label), host(path);
    TreeNodeData data;
    data.bstrIDString = id;
    data.bstrHostID = host;
    data.nIndex = track;
    data.nDeviceType = 0;
    data.nImageIndex = 1;
    data.nNodeType = FileTrack;
    // The new node is not used further; the CComPtr only releases the returned reference.
    CComPtr<ITreeNode> node;
    Check(m_pTree->InsertNode(set, nullptr, &data, &node.p));
}

void CPnlExportList::AddFileTracks(const QString& setName, const QString& path, ::ISDKMediaDatabase* database)
{
    if (!m_pTree || setName.isEmpty())
        return;
    const std::vector<int> tracks = database->GetTrackNumbers();
    CComPtr<ITreeNode> set;
    // Attach takes over the reference from GetFileSetNode without adding another.
    set.Attach(GetFileSetNode(setName));
    if (!set)
        return;
    for (const int track : tracks) {
        CComPtr<ITreeNode> found;
        found.Attach(FindTrackNode(set, path, track));
        // Tracks already listed are skipped, so a repeated notification for a file adds nothing
        // twice.
        if (!found)
            AddTrackNode(set, path, track, database->GetTrackName(track));
    }
}

QString CPnlExportList::TrackNumberLabel(int track)
{
    const unsigned number = static_cast<unsigned>(track);
    // Pads to four digits, and from 0x10000 up shows only the high 16 bits: 7 gives "0007",
    // 0x30000 gives "0003". Four is the least width, so 12345 stays "12345". The cast to unsigned
    // makes the shift well defined for a negative number.
    return QStringLiteral("%1").arg(number >= 0x10000u ? number >> 16 : number, 4, 10, QLatin1Char('0'));
}

void CPnlExportList::AddTrack(const QString& setName, const QString& path, ::ISDKMediaDatabase* database, int track)
{
    if (!m_pTree || setName.isEmpty())
        return;
    CComPtr<ITreeNode> set;
    set.Attach(GetFileSetNode(setName));
    if (!set)
        return;
    CComPtr<ITreeNode> found;
    found.Attach(FindTrackNode(set, path, track));
    if (found)
        return;
    QString label = database->GetTrackName(track);
    // A track without a name is listed by its number, so that its node has a text to show.
    if (label.isEmpty())
        label = TrackNumberLabel(track);
    AddTrackNode(set, path, track, label);
}

// Shared frame of the two opening notifications: it finds the path and the set, then calls add. A
// file that belongs to no set is ignored. The catch keeps a tree failure from reaching the manager
// that sent the notification; place only names the source in the trace.
void CPnlExportList::AddFromFile(::ISDKMediaDatabase* database, LPCWSTR place,
                                 const std::function<void(const QString& setName, const QString& path)>& add)
{
    IMediaFileManager* manager = Manager();
    if (!database || !manager)
        return;
    const QString path = database->GetUrl();
    const QString setName = manager->GetFileSetName(path);
    if (setName.isEmpty())
        return;
    try {
        add(setName, path);
    } catch (const _com_error& e) {
        TraceHResult(place, e.Error());
    }
}

void CPnlExportList::OnBlockFormatOpened(::ISDKMediaDatabase* database)
{
    AddFromFile(database, u"CPnlExportList::OnFileOpened", [&](const QString& setName, const QString& path) {
        if (HasRecordings(database))
            AddFileTracks(setName, path, database);
    });
}

void CPnlExportList::OnMediaFileOpened(::ISDKMediaDatabase* database, int track)
{
    AddFromFile(database, u"CPnlExportList::OnTrackAdded",
                [&](const QString& setName, const QString& path) { AddTrack(setName, path, database, track); });
}

void CPnlExportList::OnMediaFileClosed(const QString& path)
{
    IMediaFileManager* manager = Manager();
    if (!m_pTree || !manager)
        return;
    try {
        CComPtr<ITreeNode> set;
        set.Attach(FindFileSetNode(manager->GetFileSetName(path)));
        if (!set)
            return;
        // The track numbers come from the database, so the manager must still have the file when
        // it sends this notification.
        if (::ISDKMediaDatabase* database = manager->GetMediaDatabase(path)) {
            for (const int track : database->GetTrackNumbers()) {
                CComPtr<ITreeNode> node;
                node.Attach(FindTrackNode(set, path, track));
                if (node)
                    Check(m_pTree->RemoveNode(node));
            }
        }
        // Counted after the removals: the set's node goes only when no track of its other files is
        // left under it.
        short children = 0;
        Check(set->get_Children(&children));
        if (children == 0)
            Check(m_pTree->RemoveNode(set));
    } catch (const _com_error& e) {
        TraceHResult(u"CPnlExportList::OnFileClosed", e.Error());
    }
}

void CPnlExportList::OnDefaultAction(ITreeNode* node, bool /*keyboard*/)
{
    // At most one kind is acted on, track before file set. A node that is neither does nothing.
    CComPtr<IFileNode> file = Query<IFileNode>(node);
    CComPtr<ITrackNode> track = Query<ITrackNode>(node);
    ISDKFacade* facade = GetFacade();
    auto* player = facade ? dynamic_cast<CTNXPlayerWnd*>(facade->GetPlayer(1)) : nullptr;
    if (!player)
        return;
    if (track) {
        CComBSTR path;
        LONG number = 0;
        Check(track->get_TrackIdentifier(&path));
        Check(track->get_Index(&number));
        // The next tile becomes active after each assignment, so choosing several tracks in turn
        // spreads them over the tiles.
        player->AssignCameraAndActivateNext(CameraId(path.ToQString(), number, CameraId::typeTrack, 0));
    } else if (file) {
        CComBSTR location;
        Check(file->get_Location(&location));
        IMediaFileManager* manager = Manager();
        if (!manager)
            return;
        // A file set assigns the tracks of all its files one after another, just as if each had
        // been chosen.
        for (const auto& [path, database] : manager->GetFileSet(location.ToQString())) {
            if (!database)
                continue;
            for (const int number : database->GetTrackNumbers())
                player->AssignCameraAndActivateNext(CameraId(path, static_cast<ULONG>(number), CameraId::typeTrack, 0));
        }
    }
}

// Exceptions are turned into their HRESULT here, because they must not cross the COM call from the
// tree. Events not handled are answered with DISP_E_MEMBERNOTFOUND.
HRESULT CPnlExportList::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    try {
        switch (static_cast<BranwelEvent>(id)) {
        case BranwelEvent::DefaultActionRequested: {
            CComPtr<ITreeNode> node = DispatchArgObject<ITreeNode>(args, 0);
            OnDefaultAction(node, DispatchArgLong(args, 1) != 0);
            return S_OK;
        }
        case BranwelEvent::ShowProperties:
            if (CComPtr<IUnknown> node = DispatchArgObject<IUnknown>(args, 0)) {
                // The message holds a reference until it is handled.
                IUnknown* held = node.Detach();
                // Posted rather than called, so the tree's event call returns before a modal
                // dialog opens. Detach passes the reference to the message and OnProperties takes
                // it over; if the post fails nobody will, so it is released here.
                if (!PostMessage(kPropertiesMessage, reinterpret_cast<WPARAM>(held), 0))
                    held->Release();
            }
            return S_OK;
        case BranwelEvent::AuthenticateRequest:
            OnAuthenticateRequest(DispatchArgObject<IUnknown>(args, 0));
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    } catch (const _com_error& e) {
        TraceHResult(u"CPnlExportList::OnEvent", e.Error());
        return e.Error();
    }
}

LRESULT CPnlExportList::OnProperties(WPARAM wParam, LPARAM)
{
    CComPtr<IUnknown> node;
    // Takes over the posted reference without adding one; it is released on return, also after an
    // exception.
    node.Attach(reinterpret_cast<IUnknown*>(wParam));
    try {
        CComPtr<ITreeNode> tree = Query<ITreeNode>(node);
        ShowProperties(tree);
    } catch (const _com_error& e) {
        TraceHResult(u"CPnlExportList::OnProperties", e.Error());
    }
    return 0;
}

void CPnlExportList::ShowProperties(ITreeNode* node)
{
    CComPtr<IFileNode> file = Query<IFileNode>(node);
    CComPtr<ITrackNode> track = Query<ITrackNode>(node);
    const PropertiesDialogs& dialogs = PropertiesHook();
    if (track) {
        // A dialog set through SetPropertiesDialogs replaces the built-in modal one, separately
        // for tracks and for file sets.
        if (dialogs.track) {
            dialogs.track(this, track);
        } else {
            CDlgArchiveTrackInfo dialog(track, Manager());
            dialog.DoModal();
        }
    } else if (file) {
        if (dialogs.fileSet) {
            dialogs.fileSet(this, file);
        } else {
            CDlgExportFileInfo dialog(file, Manager());
            dialog.DoModal();
        }
    }
}

void CPnlExportList::OnAuthenticateRequest(IUnknown* node)
{
    // Only track nodes can be checked; a request for another node is dropped.
    CComPtr<ITrackNode> track = Query<ITrackNode>(node);
    if (!track)
        return;
    CComBSTR path;
    Check(track->get_TrackIdentifier(&path));
    IMediaFileManager* manager = Manager();
    auto* database =
        dynamic_cast<mediadb::ISDKMediaDatabase*>(manager ? manager->GetMediaDatabase(path.ToQString()) : nullptr);
    // Without a database the check says that nothing could be checked.
    DATE first = 0, last = 0;
    // Without a database both dates stay 0.
    if (database)
        database->GetRecordingRange(first, last);
    RunAuthenticityCheck(database, first, last, m_stallMs);
}
