/*
 * Answers the export dialog's questions by asking the facade, the system model and the user
 * profile afresh on each call, so a profile or view that changes while the dialog is open is seen
 * by the next question. Where one of them is absent, the answer is a neutral value such as an
 * empty list, false or null, and callers need no separate check. GetArchiveEnvironment chooses
 * between this built-in form and an installed one. That choice and the lent parts are file-wide
 * state without a lock.
 */
#include "export/dialogs/archiveenv.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include "common/appfolders.h"
#include "common/trace.h"
#include "mediadb/mediadatabase.h"
#include "mediadb/searchcallback.h"
#include "model/device.h"
#include "model/system.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "platform/com/ptr.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/sdkdevice.h"
#include "tarnix/classes.h"
#include "tarnix/writer.h"
#include "view/sdkview.h"

namespace {

constexpr int kMediaFileFormatAsf = 2;

// A setup without a current user counts as no profile, so the folder methods then read nothing and
// store nothing.
IUserProfile* CurrentProfile()
{
    IUserSetup* setup = GetExistingUserSetup();
    return setup && setup->GetCurrentUser() ? setup->GetCurrentProfile() : nullptr;
}

// The cast gives null when the facade's manager lacks the mediadb interface, so callers test one
// pointer for both cases. This type is distinct from the global ISDKMediaDatabase that
// GetCameraName uses.
mediadb::ISDKMediaDatabase* Manager()
{
    ISDKFacade* facade = FindFacade();
    return facade ? dynamic_cast<mediadb::ISDKMediaDatabase*>(facade->GetMediaDatabaseManager(1)) : nullptr;
}

IDevice* ModelDevice(const CameraId& camera)
{
    ISystem* system = GetSystemSetup();
    return system ? system->FindDevice(camera.DeviceText()) : nullptr;
}

// A camera is offered when the program reaches what recorded it: the opened file or track, or
// the connected device.
bool IsAvailable(ISDKFacade& facade, const CameraId& camera)
{
    if (!camera.IsValid())
        return false;
    // Asked before the device, so a camera from an opened file is offered even when its device is
    // disconnected or unknown.
    if (facade.GetCameraMediaDatabase(camera))
        return true;
    ISDKDeviceProxy* device = facade.GetDevice(camera.DeviceText());
    return device && !device->IsDisconnected();
}

class CProgramEnvironment final : public IArchiveEnvironment {
public:
    std::vector<CameraPair> GetViewCameras() override
    {
        std::vector<CameraPair> cameras;
        ISDKFacade* facade = FindFacade();
        ISDKPlayer* player = facade ? facade->GetPlayer(1) : nullptr;
        ISDKView* view = player ? player->GetCurrentView() : nullptr;
        if (!view)
            return cameras;
        // Tiles are numbered from 1, so the count itself is the last valid tile.
        for (int tile = 1; tile <= view->GetCameoCount(); ++tile) {
            const CameraId video = view->GetCamera(tile);
            if (!IsAvailable(*facade, video))
                continue;
            // The model pairs no audio source with a camera here.
            CameraPair pair{video, CameraId()};
            // Duplicates are judged by the video camera alone: tiles showing A, B, A give A, B,
            // with A keeping its first place.
            bool known = false;
            for (const CameraPair& c : cameras)
                known = known || c.first == video;
            if (!known)
                cameras.push_back(pair);
        }
        return cameras;
    }
    QString GetCameraName(const CameraId& camera) override
    {
        // Sources are tried in order: the facade's video input, the name stored in the system
        // model, then the track name. An empty name from the first two moves on to the next; the
        // track name is returned as it is.
        ISDKFacade* facade = FindFacade();
        if (camera.GetType() == CameraId::typeVideo && facade)
            if (ISDKVideoInput* input = facade->FindCamera(camera))
                if (QString name = input->GetName(); !name.isEmpty())
                    return name;
        // A device found here proves that the system setup exists, which is why the next call uses
        // it without a null check.
        if (ModelDevice(camera)) {
            QString name;
            GetSystemSetup()->GetStoredCameraName(camera, name);
            if (!name.isEmpty())
                return name;
        }
        if (facade)
            if (::ISDKMediaDatabase* database = facade->GetCameraMediaDatabase(camera))
                return database->GetTrackName(static_cast<int>(camera.GetTrackNumber()));
        return {};
    }
    int GetDeviceType(const CameraId& camera) override
    {
        IDevice* device = ModelDevice(camera);
        return device ? device->GetTypeCode() : -1;
    }
    void GetRecordingRange(const std::vector<CameraId>& cameras, DATE& first, DATE& last) override
    {
        // This reversed range is set first and stays as the "nothing known" answer when there is
        // no manager.
        first = 1;
        last = 0;
        if (mediadb::ISDKMediaDatabase* manager = Manager())
            manager->GetCamerasRecordingRange(cameras, first, last);
    }
    bool StartDataSizeSearch(mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end,
                             const std::vector<CameraId>& cameras) override
    {
        mediadb::ISDKMediaDatabase* manager = Manager();
        return manager && manager->QueueDataSizeSearch(callback, start, end, cameras);
    }
    void CancelDataSizeSearches() override
    {
        if (mediadb::ISDKMediaDatabase* manager = Manager())
            manager->CancelSearches(mediadb::kKindDataSize);
    }
    bool IsAsfAvailable() override
    {
        // Availability is found by trial: a writer must be created and must accept the format. It
        // is released on return.
        CComPtr<TNX::IMediaFileWriter> writer;
        const HRESULT hr = ::CoCreateInstance(vt::uuidof<TNX::MediaFileWriter>(), nullptr, vt::kClsctxAll,
                                              vt::uuidof<TNX::IMediaFileWriter>(), reinterpret_cast<void**>(&writer.p));
        if (FAILED(hr) || !writer) {
            TraceHResult(u"CDlgArchive::OnInitDialog HRESULT(writer.CoCreateInstance(MediaFileWriter))", hr);
            return false;
        }
        return SUCCEEDED(writer->put_FileFormat(kMediaFileFormatAsf));
    }
    IRecorder* GetRecorder() override
    {
        ISDKFacade* facade = FindFacade();
        return facade ? facade->GetRecorder() : nullptr;
    }
    std::vector<QString> GetRecentFolders() override
    {
        IUserProfile* profile = CurrentProfile();
        if (!profile)
            return {};
        // Copied out, so adding a folder to the profile later does not disturb the caller's list.
        const LocationList& list = profile->GetExportLocations();
        return std::vector<QString>(list.begin(), list.end());
    }
    void AddRecentFolder(const QString& folder) override
    {
        if (IUserProfile* profile = CurrentProfile())
            profile->AddExportLocation(folder);
    }
    void AddMonitorLocation(const QString& folder) override
    {
        if (IUserProfile* profile = CurrentProfile())
            profile->AddExportMonitorLocation(folder);
    }
    void CloseMediaFile(const QString& path) override
    {
        if (IMediaFileManager* files = GetMediaFileManager())
            files->CloseMediaFile(path);
    }
    bool IsFileBeingWritten(const QString& path) override { return IsExportFileBeingWritten(path); }
    std::optional<int64_t> GetFreeBytes(const QString& folder) override
    {
        std::error_code ec;
        const std::filesystem::space_info space = std::filesystem::space(QFile::encodeName(folder).toStdString(), ec);
        if (ec)
            return std::nullopt;
        // Uses the space open to this user, which can be less than the volume's free space where
        // some is reserved.
        return static_cast<int64_t>(space.available);
    }
};

// Not owned: whoever installs an environment must keep it alive until another, or null, replaces
// it.
IArchiveEnvironment* g_installed = nullptr;
ArchiveDialogParts g_parts;

} // namespace

bool IsExportFileBeingWritten(const QString& path)
{
    const QFileInfo file(path);
    // For "a.b.mp4" the two names tried are "a.b.lck" and "a.b.mp4.lck".
    const QString lock = file.dir().filePath(file.completeBaseName() + QStringLiteral(".lck"));
    if (QFileInfo::exists(lock) || QFileInfo::exists(path + QStringLiteral(".lck")))
        return true;
    // Removing a file that a running export of this process still writes would succeed here
    // and lose that export.
    std::error_code ec;
    // The descriptor links read below hold resolved absolute paths, so the target must be resolved
    // too, or a path through a symbolic link would not match. The weak form also accepts a file
    // that does not exist.
    const std::filesystem::path target = std::filesystem::weakly_canonical(QFile::encodeName(path).toStdString(), ec);
    if (ec)
        return false;
    // Lists this process's own descriptors; a file written by another process is noticed through
    // its lock file alone. If the folder cannot be opened, the loop does not run and the answer is
    // false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        // Kept apart from ec so that a descriptor whose link cannot be read is skipped and the
        // search goes on.
        std::error_code linkError;
        const std::filesystem::path open = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && open == target)
            return true;
    }
    return false;
}

IArchiveEnvironment* GetArchiveEnvironment()
{
    static CProgramEnvironment program;
    return g_installed ? g_installed : &program;
}

void SetArchiveEnvironment(IArchiveEnvironment* environment)
{
    g_installed = environment;
}

void SetArchiveDialogParts(ArchiveDialogParts parts)
{
    // Replaces the whole set, so a part left empty in the new one clears the earlier one. Callers
    // must test a part before calling it, as an empty std::function throws.
    g_parts = std::move(parts);
}

const ArchiveDialogParts& GetArchiveDialogParts()
{
    return g_parts;
}
