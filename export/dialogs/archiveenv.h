// What the export dialog asks of the rest of the program: the cameras of the shown view, the
// system model's devices and names, the media-database manager's recording range and data-size
// searches, the recorder, the user's export folders and the disk. The program's form reads the
// facade, the system model and the current user profile; tests install their own. It also holds
// the parts other code of the program lends the dialog: the location control, the copy of the
// player program, and where that program lies. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "sdkaccess/facade.h"
#include "sdkaccess/recording.h"

class CKivBrowser;

namespace mediadb {
struct ISDKSearchSessionCallback;
}

struct IArchiveEnvironment {
    // The exportable cameras of player 1's view with the audio the model pairs with each, in
    // view order, each once; the view may hold more than the dialog offers.
    virtual std::vector<CameraPair> GetViewCameras() = 0;
    // The camera's name as the operator knows it; empty when none is known.
    virtual QString GetCameraName(const CameraId& camera) = 0;
    // The type code of the camera's device in the system model; -1 when the model has none.
    virtual int GetDeviceType(const CameraId& camera) = 0;
    // First and last recorded moment of the cameras in GMT; first lies after last when no
    // database knows them.
    virtual void GetRecordingRange(const std::vector<CameraId>& cameras, DATE& first, DATE& last) = 0;
    // Starts the data-size search over the cameras (times in GMT); false when it cannot start.
    // The result reaches the callback later, on this thread.
    virtual bool StartDataSizeSearch(mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                     const std::vector<CameraId>& cameras) = 0;
    virtual void CancelDataSizeSearches() = 0;
    // The media-file writer can write ASF files.
    virtual bool IsAsfAvailable() = 0;
    // Null while the program has none.
    virtual IRecorder* GetRecorder() = 0;
    // The user's recently used export folders, newest first, and adding one at the front.
    virtual std::vector<QString> GetRecentFolders() = 0;
    virtual void AddRecentFolder(const QString& folder) = 0;
    // The folders the export-folder watcher scans.
    virtual void AddMonitorLocation(const QString& folder) = 0;
    // Closes the file where an opened file set holds it.
    virtual void CloseMediaFile(const QString& path) = 0;
    // The file is being written: a lock file stands beside it or this process holds it open.
    virtual bool IsFileBeingWritten(const QString& path) = 0;
    // Bytes the user may still write on the folder's volume; none when that cannot be asked.
    virtual std::optional<int64_t> GetFreeBytes(const QString& folder) = 0;

protected:
    ~IArchiveEnvironment() = default;
};

// A lock file stands beside the file (its extension replaced or appended), or this process holds
// it open: an export is still writing it.
bool IsExportFileBeingWritten(const QString& path);

// The program's environment unless one was installed; installing null goes back to it.
IArchiveEnvironment* GetArchiveEnvironment();
void SetArchiveEnvironment(IArchiveEnvironment* environment);

// The parts other code lends the dialog, installed once at start-up; each empty one falls back
// to what is said beside it.
struct ArchiveDialogParts {
    // The location control on item 12411, not yet created; by default the toolkit's browser.
    std::function<std::unique_ptr<CKivBrowser>()> makeLocation;
    // Whether the location control asks for the export's folder to join the folders the
    // export-folder watcher scans; by default yes.
    std::function<bool(CKivBrowser& location)> addToMonitor;
    // Puts the copy of the player program next to a native export in the folder; by default
    // nothing is copied.
    std::function<void(const QString& folder)> copyPlayer;
    // The bytes the copy of the player takes, and those of a copy already in a folder (given
    // back when it is replaced); by default the running program's file and its namesake there.
    std::function<int64_t()> playerBytes;
    std::function<int64_t(const QString& folder)> existingPlayerBytes;
};

void SetArchiveDialogParts(ArchiveDialogParts parts);
const ArchiveDialogParts& GetArchiveDialogParts();
