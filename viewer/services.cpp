#include "viewer/services.h"

#include "export/dialogs/archiveenv.h"
#include "export/filemanager.h"
#include "export/locationbrowser.h"
#include "export/playercopy.h"
#include "export/recorder.h"
#include "mediadb/devicemediadb.h"
#include "mediadb/manager.h"
#include "player/audioplayer.h"
#include "player/playerwnd.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/vcamanager.h"

IMediaDatabaseManager* CViewerServices::CreateMediaDatabaseManager(int kind)
{
    if (kind != 1 && kind != 2)
        return nullptr;
    // The managers follow the open export files; the viewer's panels read kind 1.
    return new mediadb::CMediaDatabaseManager(kind, nullptr, GetMediaFileManager());
}

IFileManager* CViewerServices::CreateFileManager()
{
    return CreateExportFolderWatcher();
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
    return player;
}

ISDKAudioPlayer* CViewerServices::CreateAudioPlayer()
{
    return new CTNXAudioPlayer();
}

IVcaManager* CViewerServices::CreateVcaManager()
{
    return vca::CreateVcaManager();
}

CViewerServices& GetViewerServices()
{
    static CViewerServices services;
    // The player plays what the media databases of the opened files give it.
    static const bool factory = (SetFileDatabaseFactory(mediadb::CreateFileMediaDatabase), true);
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
