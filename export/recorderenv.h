// What the recorder, its jobs and its log ask of the rest of the program: media databases, the
// track-writer makers, volumes, the system model and the settings of manual recording. The
// program's answers come from the facade and the model; tests put their own in place.
// User-interface thread only, except FreeBytes and IsRemovableVolume.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <QString>

#include "common/cameraid.h"
#include "platform/win32/wintypes.h"

struct ISDKTrackWriter;

enum class TrackWriterKind { Client, TavikD, TavikB };

struct RecorderEnvironment {
    virtual ~RecorderEnvironment() = default;

    // The family kind of the camera's media database; none without a database.
    virtual std::optional<int> DeviceKind(const CameraId& camera);
    // A new track writer the caller owns; null when it cannot be made.
    virtual ISDKTrackWriter* MakeTrackWriter(TrackWriterKind kind);
    // The volume that holds the path is a removable medium.
    virtual bool IsRemovableVolume(const QString& path);
    // The bytes the caller may still write on the folder's volume; none when unknown.
    virtual std::optional<std::int64_t> FreeBytes(const QString& folder);

    // The export log's name of a camera: the model's camera name (type 1) or the track name of
    // the media database (types 3 and 4); empty when unknown.
    virtual QString LoggedCameraName(const CameraId& camera);
    // Empty when no user is current.
    virtual QString CurrentUserName();
    // Bit 4: nothing is written to the export log file.
    virtual int ExportOptions();
    // For a recorder of the family that keeps its own export log: whether it took the entry
    // (start, end UTC; mask: bit per camera number). None for other devices.
    virtual std::optional<bool> AddToRecorderLog(const QString& device, DATE start, DATE end, int mask);

    // Manual recording's settings: an absolute folder, the quota in GiB, delete oldest.
    virtual QString RecordingFolder();
    virtual int RecordingQuota();
    virtual bool DeleteOldestRecordings();
    // The name of the video input the camera shows; empty when there is none.
    virtual QString VideoInputName(const CameraId& camera);
    // The media-file manager lets go of the file before it is deleted.
    virtual void ReleaseMediaFile(const QString& path);
    // A native export into the folder failed or had its files removed: the player copy made
    // for it goes when nothing else there needs it (export/playercopy.h).
    virtual void ReleasePlayerCopy(const QString& folder);
    virtual std::chrono::steady_clock::time_point Now();
};

RecorderEnvironment& GetRecorderEnvironment();
// Not owned; null puts the program's answers back.
void SetRecorderEnvironment(RecorderEnvironment* environment);
