/*
 * Answers the recorder's questions by walking from the facade or the system setup to the object
 * that knows, stopping at the first null with a neutral answer. Settings are read anew on each
 * call, so a change shows at the next question. Callers go through GetRecorderEnvironment, which
 * picks the replacement set by SetRecorderEnvironment or, without one, a single built-in instance.
 */
#include "export/recorderenv.h"

#include <filesystem>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/appfolders.h"
#include "export/playercopy.h"
#include "export/recorderstrings.h"
#include "export/trackwriters.h"
#include "export/volumes.h"
#include "model/device.h"
#include "model/system.h"
#include "model/systemapplication.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkaccess/mediafilemanager.h"
#include "ui/toolkit/language.h"

namespace {

// Null means that the built-in instance answers.
RecorderEnvironment* g_pEnvironment = nullptr;

} // namespace

std::optional<int> RecorderEnvironment::DeviceKind(const CameraId& camera)
{
    ISDKFacade* facade = GetFacade();
    ISDKMediaDatabase* database = facade ? facade->GetCameraMediaDatabase(camera) : nullptr;
    if (!database)
        return std::nullopt;
    return database->GetFamilyKind();
}

// Client leaves the switch and shares the last return with any value outside the enumeration, so a
// client writer is the default.
ISDKTrackWriter* RecorderEnvironment::MakeTrackWriter(TrackWriterKind kind)
{
    switch (kind) {
    case TrackWriterKind::TavikD:
        return CreateTavikDTrackWriter();
    case TrackWriterKind::TavikB:
        return CreateTavikBTrackWriter();
    case TrackWriterKind::Client:
        break;
    }
    return CreateClientTrackWriter();
}

bool RecorderEnvironment::IsRemovableVolume(const QString& path)
{
    return IsOnRemovableVolume(path);
}

std::optional<std::int64_t> RecorderEnvironment::FreeBytes(const QString& folder)
{
    // With an error code the query reports a missing folder or volume here instead of throwing.
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder.toStdString(), error);
    if (error)
        return std::nullopt;
    return static_cast<std::int64_t>(space.available);
}

QString RecorderEnvironment::LoggedCameraName(const CameraId& camera)
{
    const LONG type = camera.GetType();
    if (type == CameraId::typeVideo) {
        ISystem* system = GetSystemSetup();
        if (!system || !system->FindDevice(camera.DeviceText()))
            return {};
        QString name;
        system->GetStoredCameraName(CDeviceItem(camera.DeviceText(), camera.GetNumber(), 0), name);
        // The model answers with the device text when the camera has no name.
        return name == camera.DeviceText() ? QString() : name;
    }
    if (type == CameraId::typeTrack || type == CameraId::typeSource) {
        ISDKFacade* facade = GetFacade();
        ISDKMediaDatabase* database = facade ? facade->GetMediaDatabase(camera.DeviceText()) : nullptr;
        return database ? database->GetTrackName(static_cast<int>(camera.GetNumber())) : QString();
    }
    return {};
}

QString RecorderEnvironment::CurrentUserName()
{
    IUserSetup* users = GetUserSetup();
    IUser* user = users ? users->GetCurrentUser() : nullptr;
    return user ? user->GetName() : QString();
}

// Without an application object the answer is 0: no option bit is set, so the export log file is
// written.
int RecorderEnvironment::ExportOptions()
{
    ISystem* system = GetSystemSetup();
    IApplication* application = system ? system->GetApplication() : nullptr;
    return application ? application->GetExportOptions() : 0;
}

// Tells three cases apart: none for an unknown device or one of another type, false when a primary
// recorder has no media database or refuses the entry, and true when it took it.
std::optional<bool> RecorderEnvironment::AddToRecorderLog(const QString& device, DATE start, DATE end, int mask)
{
    ISystem* system = GetSystemSetup();
    IDevice* found = system ? system->FindDevice(device) : nullptr;
    if (!found || !IsPrimaryRecorderType(found->GetTypeCode()))
        return std::nullopt;
    ISDKFacade* facade = GetFacade();
    ISDKMediaDatabase* database = facade ? facade->GetMediaDatabase(device) : nullptr;
    return database && database->LogArchive(start, end, mask);
}

QString RecorderEnvironment::RecordingFolder()
{
    ISystem* system = GetSystemSetup();
    IApplication* application = system ? system->GetApplication() : nullptr;
    const QString folder = application ? application->GetRecordingFolder() : QString();
    // A relative value (the start-up's placeholder among them) names no folder.
    if (!folder.isEmpty() && QDir::isAbsolutePath(folder))
        return folder;
    // The fallback folder is named by the string table, or by the fixed word when that text is
    // missing.
    QString name = LoadKivString(IDS_RECORDING_FOLDER);
    if (name.isEmpty())
        name = QStringLiteral("Recording");
    return GetDataSubFolder(name);
}

int RecorderEnvironment::RecordingQuota()
{
    ISystem* system = GetSystemSetup();
    IApplication* application = system ? system->GetApplication() : nullptr;
    return application ? application->GetRecordingLimit() : 10;
}

// Without an application object the answer is false, so no recording is deleted unless the setting
// could be read and says so.
bool RecorderEnvironment::DeleteOldestRecordings()
{
    ISystem* system = GetSystemSetup();
    IApplication* application = system ? system->GetApplication() : nullptr;
    return application && application->GetRecordingOverwrite();
}

QString RecorderEnvironment::VideoInputName(const CameraId& camera)
{
    ISDKFacade* facade = GetFacade();
    ISDKVideoInput* input = facade ? facade->FindCamera(camera) : nullptr;
    return input ? input->GetName() : QString();
}

void RecorderEnvironment::ReleasePlayerCopy(const QString& folder)
{
    RemoveUnusedPlayerCopy(folder);
}

void RecorderEnvironment::ReleaseMediaFile(const QString& path)
{
    if (IMediaFileManager* files = GetMediaFileManager())
        files->CloseMediaFile(path);
}

std::chrono::steady_clock::time_point RecorderEnvironment::Now()
{
    return std::chrono::steady_clock::now();
}

RecorderEnvironment& GetRecorderEnvironment()
{
    // Built at the first call and kept until the program ends. The pointer is tested on each call,
    // so a replacement takes effect at once, though references obtained earlier still lead to the
    // former environment.
    static RecorderEnvironment program;
    return g_pEnvironment ? *g_pEnvironment : program;
}

// The caller must keep the object alive until it sets another one or null.
void SetRecorderEnvironment(RecorderEnvironment* environment)
{
    g_pEnvironment = environment;
}
