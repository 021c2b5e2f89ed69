#include "viewer/services.h"

#include "export/dialogs/archiveenv.h"
#include "export/filemanager.h"
#include "export/locationbrowser.h"
#include "export/playercopy.h"
#include "export/recorder.h"
#include "mediadb/devicemediadb.h"
#include "mediadb/manager.h"
#include "player/audioplayer.h"
#include "player/commentator.h"
#include "player/monitorwallplayer.h"
#include "player/playerwnd.h"
#include "player/sequencer.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/playerevents.h"
#include "sdkfamilies/tavikddb.h"
#include "sdkvca/vcamanager.h"
#include "timeline/timelinewnd.h"

namespace {

// The tiles of the facade's player of one number, which a manager takes its member databases
// from. The manager may be made before the main window makes the player: the player is looked
// up whenever the manager asks, and a player made later is bound by CreatePlayer.
class CPlayerTiles final : public mediadb::IManagedPlayer, public ISDKPlayerEvents {
public:
    explicit CPlayerTiles(int index) : m_index(index) {}

    void AttachObserver(mediadb::IManagedPlayerEvents* observer) override
    {
        m_observer = observer;
        Current();
    }
    void DetachObserver(mediadb::IManagedPlayerEvents* observer) override
    {
        if (m_observer != observer)
            return;
        m_observer = nullptr;
        if (ISDKPlayer* player = Current())
            player->DetachObserver(this);
        m_bound = nullptr;
    }
    ISDKView* GetCurrentView() override
    {
        ISDKPlayer* player = Current();
        return player ? player->GetCurrentView() : nullptr;
    }
    // The facade made the player of this number.
    void Bind(ISDKPlayer* player)
    {
        if (!player || player == m_bound)
            return;
        m_bound = player;
        player->AttachObserver(this);
        if (m_observer)
            m_observer->OnCameoAssignmentChanged();
    }
    void CameoAssignmentChanged(ISDKPlayer*, int, const CameraId*, const CameraId*) override
    {
        if (m_observer)
            m_observer->OnCameoAssignmentChanged();
    }

private:
    // The player while the facade still has it; a destroyed one is forgotten.
    ISDKPlayer* Current()
    {
        ISDKFacade* facade = FindFacade();
        ISDKPlayer* player = facade ? facade->GetPlayer(m_index) : nullptr;
        if (player != m_bound) {
            m_bound = nullptr;
            Bind(player);
        }
        return player;
    }

    int m_index;
    ISDKPlayer* m_bound = nullptr;
    mediadb::IManagedPlayerEvents* m_observer = nullptr;
};

// The viewer knows no recording devices: a camera's database is the opened export file's,
// through the facade.
class CViewerDirectory final : public mediadb::IMediaDbDirectory {
public:
    mediadb::IMediaDbDevice* FindDevice(const QString&) override { return nullptr; }
    mediadb::IMediaDbDevice* FindDeviceByAuthority(const QString&) override { return nullptr; }
    mediadb::IMediaDbDevice* FindDeviceByHost(const QString&) override { return nullptr; }
    mediadb::IMediaDbDevice* FindConnectedDevice(const QString&) override { return nullptr; }
    mediadb::ISDKMediaDatabase* ResolveCameraDatabase(const CameraId& camera) override
    {
        if (camera.GetType() != CameraId::typeTrack && camera.GetType() != CameraId::typeSource)
            return nullptr;
        ISDKFacade* facade = FindFacade();
        return facade ? dynamic_cast<mediadb::ISDKMediaDatabase*>(facade->GetCameraMediaDatabase(camera)) : nullptr;
    }
};

// Manager kind n follows player n.
CPlayerTiles& TilesOf(int kind)
{
    static CPlayerTiles tiles[2] = {CPlayerTiles(1), CPlayerTiles(2)};
    return tiles[kind == 2 ? 1 : 0];
}

} // namespace

IMediaDatabaseManager* CViewerServices::CreateMediaDatabaseManager(int kind)
{
    if (kind != 1 && kind != 2)
        return nullptr;
    // The managers follow the open export files shown in the tiles of their player; the
    // viewer's panels, the timeline and the export dialog read kind 1.
    return new mediadb::CMediaDatabaseManager(kind, &TilesOf(kind), GetMediaFileManager());
}

IFileManager* CViewerServices::CreateFileManager()
{
    return CreateExportFolderWatcher();
}

ICommentator* CViewerServices::CreateCommentator()
{
    return new CCommentator();
}

IRecorder* CViewerServices::CreateRecorder()
{
    return ::CreateRecorder();
}

ISDKPlayer* CViewerServices::CreatePlayer(const WindowPlacement& where, const PlayerColours& colours, int index,
                                          int value)
{
    const CameoColourScheme scheme{colours.colours[0], colours.colours[1], colours.colours[2], colours.colours[3],
                                   colours.fifth};
    auto* player = new CTNXPlayerWnd(scheme, index, value);
    if (!player->Create(where.rect, CWnd::FromHandle(where.parent), where.controlId)) {
        delete player;
        return nullptr;
    }
    if (index == 1 || index == 2)
        TilesOf(index).Bind(player);
    return player;
}

ISDKAudioPlayer* CViewerServices::CreateAudioPlayer()
{
    return new CTNXAudioPlayer();
}

ISDKPlayer* CViewerServices::CreateMonitorWallPlayer(const WindowPlacement& where, const PlayerColours& colours,
                                                     int value, int wallValue)
{
    return CreateMonitorWallPlayerWindow(where, colours, value, wallValue != 0);
}

ISDKTimeline* CViewerServices::CreateTimeline(const WindowPlacement& where, int kind, ISDKPlayer* player)
{
    return timeline::CreateTimelineWindow(where, kind, player);
}

ISDKSequencer* CViewerServices::CreateSequencer()
{
    return new CTNXSequencer();
}

ISDKMonitorWallSequencer* CViewerServices::CreateMonitorWallSequencer()
{
    return new CTNXMonitorWallSequencer();
}

IVcaManager* CViewerServices::CreateVcaManager()
{
    return vca::CreateVcaManager();
}

CViewerServices& GetViewerServices()
{
    static CViewerServices services;
    // The player plays what the media databases of the opened files give it: each file kind's
    // family database, so that an archive numbers its cameras and estimates export sizes as its
    // recorder family does.
    static const bool factory = (SetFileDatabaseFactory(mediadb::CreateExportFileDatabase), true);
    // The media-database managers find their tiles' databases in the opened files.
    static CViewerDirectory directory;
    static const bool directoryInstalled = (mediadb::SetDirectory(&directory), true);
    (void)directoryInstalled;
    (void)factory;
    // The export dialog's location control is the export location browser, and a native export
    // takes a copy of this program along.
    static const bool exportParts = [] {
        ArchiveDialogParts parts = GetArchiveDialogParts();
        parts.makeLocation = [] { return std::unique_ptr<CKivBrowser>(new CAppBrowser()); };
        parts.addToMonitor = [](CKivBrowser& location) {
            auto* browser = dynamic_cast<CAppBrowser*>(&location);
            return !browser || browser->IsAddToMonitorChecked();
        };
        parts.copyPlayer = [](const QString& folder) { CopyPlayer(folder); };
        parts.playerBytes = [] { return static_cast<int64_t>(PlayerCopyBytes()); };
        parts.existingPlayerBytes = [](const QString& folder) {
            return static_cast<int64_t>(ExistingPlayerCopyBytes(folder));
        };
        SetArchiveDialogParts(std::move(parts));
        return true;
    }();
    (void)exportParts;
    return services;
}
