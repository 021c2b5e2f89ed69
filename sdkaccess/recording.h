// The recorder's contracts as the program's other parts see them: a job (one export or manual
// recording) is an ISDKMediaFileWriter, each of its cameras is written by an ISDKTrackWriter,
// and the recorder (IRecorder in facade.h) hands jobs out and tells IRecorderEvents of them.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "common/threading.h"
#include "platform/com/unknwn.h"
#include "platform/time/oledatetime.h"
#include "platform/win32/wintypes.h"

inline constexpr int EXPORT_FORMAT_NATIVE = 0;
inline constexpr int EXPORT_FORMAT_ASF = 1;
inline constexpr int EXPORT_FORMAT_MP4 = 2;

// A job's mode: 0 until a caller gave its cameras.
inline constexpr int kWriterModeManualRecording = 1;
inline constexpr int kWriterModeExport = 2;

// The video source and the audio source of one camera of a job; an audio id with an empty
// device string stands for a camera without audio.
using CameraPair = std::pair<CameraId, CameraId>;

struct ISDKTrackWriter;

// Stop reasons of a track writer: RecordingStoppedEnum of the SDK, 0 to 7.
struct ISDKTrackWriterEvents {
    virtual ~ISDKTrackWriterEvents() = default;
    // A writer that knows its total time; pCurrentTime answers TNX::ITime64.
    virtual void OnProgress(ISDKTrackWriter* writer, int totalSeconds, int elapsedSeconds, int64_t kilobytes,
                            IUnknown* pCurrentTime, int errorCount) = 0;
    virtual void OnTrackProgress(ISDKTrackWriter* writer, int percent) = 0;
    virtual void OnStopped(ISDKTrackWriter* writer, int reason) = 0;
};

// The writer of one camera's file.
struct ISDKTrackWriter {
    // Stops writing.
    virtual ~ISDKTrackWriter() = default;
    virtual void AttachObserver(ISDKTrackWriterEvents* observer) = 0;
    virtual void DetachObserver(ISDKTrackWriterEvents* observer) = 0;
    virtual void SetCameraId(const CameraId& video, const CameraId& audio) = 0;
    virtual void SetStartTime(DATE utc) = 0;
    virtual void SetEndTime(DATE utc) = 0;
    // The writer appends its own extension to the name; false when nothing was started.
    virtual bool StartRecording(const QString& fileName) = 0;
    virtual void StopRecording() = 0;
    // 0 native, 1 ASF, 2 MPEG-4; false when the writer cannot write it.
    virtual bool SetFormat(int format) = 0;
    // 1 for ASF, otherwise 0.
    virtual int GetFormat() = 0;
    virtual void SetMode(int mode) = 0;
    // The extensions of the files StartRecording writes, the media file's first (".qzt",
    // ".ind"; ".mp4", ".m3u"; ".asf", ".asx"), so that the job can size and remove them.
    virtual std::vector<QString> GetFileExtensions() = 0;
};

struct ISDKMediaFileWriter;

// Job statuses: 0 created, 1 a camera started; 2 to 8 final, reported exactly once.
struct ISDKMediaFileWriterEvents {
    virtual ~ISDKMediaFileWriterEvents() = default;
    virtual void OnProgress(ISDKMediaFileWriter* /*writer*/, int /*value*/, int64_t /*kilobytes*/,
                            const COleDateTime& /*current*/)
    {
    }
    virtual void OnStatus(ISDKMediaFileWriter* /*writer*/, int /*status*/) {}
};

inline bool IsFinalWriterStatus(int status)
{
    return status >= 2 && status <= 8;
}

// One export or manual-recording job; starts with one reference for its creator.
struct ISDKMediaFileWriter : CRL_RefCounted {
    virtual void AttachObserver(ISDKMediaFileWriterEvents* observer) = 0;
    virtual void DetachObserver(ISDKMediaFileWriterEvents* observer) = 0;
    virtual void Start() = 0;
    virtual void Stop(int reason) = 0;
    virtual int GetStatus() = 0;
    virtual QString GetTrackFileName(const CameraId& video, bool withExtension) = 0;
    virtual QString GetPath(bool withExtension) = 0;
    virtual QString GetName() = 0;
    virtual COleDateTime GetStartTime() = 0;
    virtual COleDateTime GetTrackTime(const CameraId& video) = 0;
    virtual const std::vector<CameraId>& GetCameras() = 0;
    virtual int GetMode() = 0;
    virtual int GetFormat() = 0;

protected:
    ~ISDKMediaFileWriter() override = default;
};

struct IRecorderEvents {
    virtual ~IRecorderEvents() = default;
    virtual void OnRecordingAllowedChanged(bool /*allowed*/) {}
    virtual void OnManualRecordingStarted(const CameraId& /*video*/, const CameraId& /*audio*/,
                                          ISDKMediaFileWriter* /*writer*/)
    {
    }
    virtual void OnWriterAdded(ISDKMediaFileWriter* /*writer*/) {}
    virtual void OnStopRequested(ISDKMediaFileWriter* /*writer*/, int /*reason*/) {}
};
