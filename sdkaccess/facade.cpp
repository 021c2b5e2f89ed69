/*
 * Gives the program one access point for connected devices, media databases, player windows and
 * shared services, and relays main-window moves. Device lookups go through the device layer, and
 * URLs without a connected device go to the media-file manager. The subsystem services come from
 * the installed IFacadeServices: some are made on first request and kept, while players, timelines
 * and the recorder are made by explicit calls. SetFacadeServices must run before the first
 * GetFacade, because the facade takes the maker pointer when it is constructed.
 */
#include "sdkaccess/facade.h"

#include "common/cameraid.h"
#include "model/device.h"
#include "sdkaccess/captureserver.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/filemanager.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/sdkdevice.h"
#include "view/tnxview.h"

namespace {
// Read only when GetFacade constructs a facade, so a later change does not reach a facade that
// already exists.
IFacadeServices* g_pServices = nullptr;
ISDKFacade* g_pFacade = nullptr;
ISDKAppl* g_pAppl = nullptr;
} // namespace

CTNXFacade::CTNXFacade(IFacadeServices* services) : m_services(services)
{
}

CTNXFacade::~CTNXFacade()
{
    delete m_audioPlayer;
    m_audioPlayer = nullptr;
    // The reference to the slot lets the loop clear the member itself and not a copy of the
    // pointer.
    for (IMediaDatabaseManager*& manager : m_managers) {
        delete manager;
        manager = nullptr;
    }
    DeleteMediaFileManager();
    DeleteDeviceManager();
    DeleteDeviceConnector();
    // The watcher's own destructor stops it and waits for its thread.
    delete m_fileManager;
    // Cleared before DestroyRecorder, which would otherwise call DetachObserver on the deleted
    // watcher.
    m_fileManager = nullptr;
    DestroyRecorder();
    if (m_commentator)
        m_commentator->Stop();
    delete m_commentator;
    m_commentator = nullptr;
    DestroyVcaManager();
    // Drops the pointers without destroying the players, since their parent windows do that.
    m_players.clear();
}

ISDKPlayer* CTNXFacade::CreatePlayer(const WindowPlacement& where, int index, const PlayerColours& colours, int value)
{
    // The maker sees index 4 as 0, while other values pass unchanged. For example, index 2 arrives
    // as 2 and is stored under 2 below, but index 4 arrives as 0 and is not stored, so it cannot
    // displace the real player 0.
    ISDKPlayer* player = m_services ? m_services->CreatePlayer(where, colours, index == 4 ? 0 : index, value) : nullptr;
    if (!player)
        return nullptr;
    if (index == 2)
        player->SetDropTarget(false);
    if (index >= 0 && index <= 3)
        m_players[index] = player;
    return player;
}

ISDKPlayer* CTNXFacade::GetPlayer(int index)
{
    const auto it = m_players.find(index);
    return it == m_players.end() ? nullptr : it->second;
}

void CTNXFacade::DestroyPlayer(int index)
{
    const auto it = m_players.find(index);
    if (it == m_players.end())
        return;
    ISDKPlayer* player = it->second;
    // The entry goes before the window is destroyed, so a lookup made during Destroy no longer
    // finds the dying player.
    m_players.erase(it);
    player->Destroy();
}

// Reaches the players kept at this moment. A player created later does not get the observer, so
// callers attach after creating the players they want to follow.
void CTNXFacade::AttachPlayerObserver(ISDKPlayerEvents* observer)
{
    for (const auto& [index, player] : m_players)
        player->AttachObserver(observer);
}

void CTNXFacade::DetachPlayerObserver(ISDKPlayerEvents* observer)
{
    for (const auto& [index, player] : m_players)
        player->DetachObserver(observer);
}

ISDKPlayer* CTNXFacade::CreateMonitorWallPlayer(const WindowPlacement& where, const PlayerColours& colours, int value,
                                                int wallValue)
{
    return m_services ? m_services->CreateMonitorWallPlayer(where, colours, value, wallValue) : nullptr;
}

ISDKTimeline* CTNXFacade::CreateTimeline(const WindowPlacement& where, int kind, ISDKPlayer* player)
{
    // The kind is used directly as an index into the two-element array, so other values must be
    // turned away first.
    if (kind != 0 && kind != 1)
        return nullptr;
    ISDKTimeline* timeline = m_services ? m_services->CreateTimeline(where, kind, player) : nullptr;
    // A failed creation leaves the timeline already stored under this kind in place.
    if (timeline)
        m_timelines[kind] = timeline;
    return timeline;
}

ISDKTimeline* CTNXFacade::GetTimeline(int kind)
{
    return (kind == 0 || kind == 1) ? m_timelines[kind] : nullptr;
}

void CTNXFacade::DestroyTimeline(int kind)
{
    if ((kind != 0 && kind != 1) || !m_timelines[kind])
        return;
    // The slot is emptied before Destroy runs, so GetTimeline answers null while the window is
    // being torn down.
    ISDKTimeline* timeline = std::exchange(m_timelines[kind], nullptr);
    timeline->Destroy();
}

// Asks the kept players 0 to 3 and stops at the first match. Monitor-wall players and players made
// with index 4 are not in the map and do not count.
bool CTNXFacade::IsCameraShown(const CameraId& camera)
{
    for (const auto& [index, player] : m_players) {
        if (player->IsCameraShown(camera))
            return true;
    }
    return false;
}

ISDKView* CTNXFacade::CreateCameraView(int layout)
{
    return new CTNXView(layout);
}

ISDKAudioPlayer* CTNXFacade::GetAudioPlayer()
{
    if (!m_audioPlayer && m_services)
        m_audioPlayer = m_services->CreateAudioPlayer();
    // The receiver is checked on each call, so the same object can be withheld now and handed out
    // later once the receiver exists.
    return m_audioPlayer && m_audioPlayer->HasReceiver() ? m_audioPlayer : nullptr;
}

void CTNXFacade::CreateRecorder()
{
    // Removes the previous recorder first, so that it is detached from the watcher before the new
    // one is attached and at most one exists.
    DestroyRecorder();
    m_recorder = m_services ? m_services->CreateRecorder() : nullptr;
    if (m_recorder) {
        // Makes the watcher if there is none yet, because the recorder depends on its
        // notifications.
        if (IFileManager* files = GetFileManager())
            files->AttachObserver(m_recorder);
    }
}

void CTNXFacade::DestroyRecorder()
{
    if (!m_recorder)
        return;
    // Uses the member and not GetFileManager, which would make a watcher just to detach from it.
    if (m_fileManager)
        m_fileManager->DetachObserver(m_recorder);
    delete std::exchange(m_recorder, nullptr);
}

ISDKSequencer* CTNXFacade::CreateSequencer()
{
    return m_services ? m_services->CreateSequencer() : nullptr;
}

ISDKMonitorWallSequencer* CTNXFacade::CreateMonitorWallSequencer()
{
    return m_services ? m_services->CreateMonitorWallSequencer() : nullptr;
}

IVcaManager* CTNXFacade::GetVcaManager()
{
    if (!m_vcaManager && m_services)
        m_vcaManager = m_services->CreateVcaManager();
    return m_vcaManager;
}

void CTNXFacade::DestroyVcaManager()
{
    delete std::exchange(m_vcaManager, nullptr);
}

void CTNXFacade::ReplaceCameraDevice(const QString& oldDevice, const QString& newDevice)
{
    for (const auto& [index, player] : m_players)
        player->ReplaceDevice(oldDevice, newDevice);
}

ISDKDeviceProxy* CTNXFacade::GetCameraDevice(const CDeviceItem& item)
{
    return GetDevice(QString::fromUtf16(reinterpret_cast<const char16_t*>(item.GetDevice())));
}

ISDKDeviceProxy* CTNXFacade::GetDevice(const QString& url)
{
    IDeviceLayer* layer = GetDeviceLayer();
    return layer ? layer->FindConnectedDevice(url) : nullptr;
}

ISDKVideoInput* CTNXFacade::FindCamera(const CameraId& camera)
{
    ISDKDeviceProxy* device = GetDevice(QString::fromUtf16(reinterpret_cast<const char16_t*>(camera.GetDevice())));
    if (!device)
        return nullptr;
    // Zero means no input. It stays zero when a source camera's device has no media database, and
    // the range check at the end then answers null.
    int number = 0;
    switch (camera.GetType()) {
    case CameraId::typeVideo:
        number = static_cast<int>(camera.GetNumber());
        break;
    case CameraId::typeSource:
        // For this type the camera's number is a track number, which the database translates into
        // the number of the input.
        if (ISDKMediaDatabase* database = device->GetMediaDatabase())
            number = database->GetTrackCameraNumber(static_cast<int>(camera.GetNumber()));
        break;
    default:
        return nullptr;
    }
    // Inputs count from 1. On a device with 4 inputs, numbers 1 to 4 give an input, while 0 and 5
    // give null.
    return number >= 1 && number <= device->GetVideoInputCount() ? device->GetVideoInput(number) : nullptr;
}

ISDKMediaDatabase* CTNXFacade::GetCameraMediaDatabase(const CameraId& camera)
{
    const QString device = QString::fromUtf16(reinterpret_cast<const char16_t*>(camera.GetDevice()));
    switch (camera.GetType()) {
    case CameraId::typeVideo:
    case CameraId::typeSource:
        return GetMediaDatabase(device);
    case CameraId::typeTrack: {
        // Tracks are looked up among the media files alone, even if a connected device has the
        // same device string.
        IMediaFileManager* files = FindMediaFileManager();
        return files ? files->GetMediaDatabase(device) : nullptr;
    }
    default:
        return nullptr;
    }
}

ISDKMediaDatabase* CTNXFacade::GetMediaDatabase(const QString& url)
{
    // A connected device decides the answer: if its database is null, null is returned without
    // trying the media files.
    if (ISDKDeviceProxy* device = GetDevice(url))
        return device->GetMediaDatabase();
    IMediaFileManager* files = FindMediaFileManager();
    return files ? files->GetMediaDatabase(url) : nullptr;
}

IMediaDatabaseManager* CTNXFacade::GetMediaDatabaseManager(int kind)
{
    if (kind != 1 && kind != 2)
        return nullptr;
    // Kind 1 uses slot 0 and kind 2 slot 1. The reference stores the new manager in the member. If
    // making it fails, the slot stays null and the next request tries again.
    IMediaDatabaseManager*& manager = m_managers[kind - 1];
    if (!manager && m_services)
        manager = m_services->CreateMediaDatabaseManager(kind);
    return manager;
}

IFileManager* CTNXFacade::GetFileManager()
{
    if (!m_fileManager && m_services)
        m_fileManager = m_services->CreateFileManager();
    return m_fileManager;
}

ICommentator* CTNXFacade::GetCommentator()
{
    if (!m_commentator && m_services) {
        m_commentator = m_services->CreateCommentator();
        // Started once, right after it is made, so callers receive a commentator that is already
        // started.
        if (m_commentator)
            m_commentator->Start();
    }
    return m_commentator;
}

void CTNXFacade::StartMediaDatabaseUpdates()
{
    for (int kind : {1, 2}) {
        if (IMediaDatabaseManager* manager = GetMediaDatabaseManager(kind))
            manager->StartUpdates();
    }
}

void CTNXFacade::StopMediaDatabaseUpdates()
{
    for (int kind : {1, 2}) {
        if (IMediaDatabaseManager* manager = GetMediaDatabaseManager(kind))
            manager->StopUpdates();
    }
}

void CTNXFacade::FireDatabasesChanged(ISDKMediaDatabase* database)
{
    // Walks the slots directly, so a notification does not create a manager that has nothing to
    // drop.
    for (IMediaDatabaseManager* manager : m_managers) {
        if (manager)
            manager->FireDatabasesChanged(database);
    }
}

void SetFacadeServices(IFacadeServices* services)
{
    g_pServices = services;
}

ISDKFacade* GetFacade()
{
    if (!g_pFacade)
        g_pFacade = new CTNXFacade(g_pServices);
    return g_pFacade;
}

ISDKFacade* FindFacade()
{
    return g_pFacade;
}

void DeleteFacade()
{
    ISDKFacade* facade = g_pFacade;
    // Cleared before the delete, so FindFacade answers null while the destructor runs and nobody
    // gets a half-destroyed facade from it.
    g_pFacade = nullptr;
    delete facade;
    // The capture server is no part of the facade, but its loader threads must not outlive the
    // program's shutdown, which ends here.
    DeleteCaptureServer();
}

void CAppl::OnAppWindowMoved(int x, int y)
{
    // The copy lets a listener add or remove listeners during its call without invalidating this
    // loop.
    const std::set<IEvents*> listeners = m_listeners;
    // Listeners get the distance and not the position: a move from (100, 50) to (130, 40) arrives
    // as 30, -10. The last position starts at (0, 0), so the first call passes the full
    // coordinates.
    for (IEvents* listener : listeners)
        listener->OnAppWindowMoved(x - m_lastX, y - m_lastY);
    m_lastX = x;
    m_lastY = y;
}

ISDKAppl* GetAppl()
{
    if (!g_pAppl)
        g_pAppl = new CAppl;
    return g_pAppl;
}

void DeleteAppl()
{
    ISDKAppl* appl = g_pAppl;
    g_pAppl = nullptr;
    delete appl;
}
