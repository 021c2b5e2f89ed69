// What the recorder needs of a job's media-file writer beyond ISDKMediaFileWriter, and the
// worker that starts the cameras queued for recording devices one device at a time.
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "sdkaccess/recording.h"

struct IJobWriter : ISDKMediaFileWriter {
    // Export mode; one track record per camera, keys from 1 in the given order.
    virtual void SetExportCameras(const std::vector<CameraPair>& cameras) = 0;
    // Manual-recording mode: one track record under key 1; the recording start is now (UTC).
    virtual void SetRecordingCamera(const CameraId& video, const CameraId& audio) = 0;
    // Manual recordings: duration 600 s, start now (UTC), end 0.
    virtual void StartClock() = 0;
    virtual void SetPath(const QString& path) = 0;
    virtual void SetName(const QString& name) = 0;
    // UTC.
    virtual void SetTimes(DATE start, DATE end) = 0;
    // The end of the range the job was asked for (UTC); 0 when it has none (a manual recording).
    virtual DATE GetEndTime() = 0;
    virtual void SetFormat(int format) = 0;
    // At most this many track writers run at once; all bits set: no limit.
    virtual void SetConcurrencyLimit(unsigned limit) = 0;
    // At program exit: stops with reason 2 and asks nothing; what was written is kept.
    virtual void StopAtExit() = 0;
};

// A new writer with one reference for the caller; null when it cannot be made.
IJobWriter* CreateMediaFileWriter();

struct IExportWorker {
    // Ends the worker and waits for it; a start it waits for is given up.
    virtual ~IExportWorker() = default;
};

// The recorder holds it from its construction to its destruction.
std::unique_ptr<IExportWorker> StartExportWorker();
