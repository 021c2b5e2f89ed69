// One job of the recorder: an export of up to four cameras or a manual recording of one. Every
// camera gets a track writer and a file name; cameras that recording devices write wait in the
// device queue; the cameras' progress and stops become the job's progress and its one final
// status. User-interface thread only, but for the start gate the export worker uses.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <QString>

#include "common/objecttracker.h"
#include "export/jobwriter.h"

class ExportStartGate;

class CTNXMediaFileWriter : public CObjectTracker, public IJobWriter, public ISDKTrackWriterEvents {
public:
    // Free space below this on the target's volume turns a writing error into status 7.
    static constexpr std::int64_t kLowSpaceBytes = 1048576;
    static constexpr int kRecordingSeconds = 600;

    CTNXMediaFileWriter();

    // ISDKMediaFileWriter
    void AttachObserver(ISDKMediaFileWriterEvents* observer) override;
    void DetachObserver(ISDKMediaFileWriterEvents* observer) override;
    void Start() override;
    void Stop(int reason) override;
    int GetStatus() override { return m_status; }
    QString GetTrackFileName(const CameraId& video, bool withExtension) override;
    QString GetPath(bool withExtension) override;
    QString GetName() override;
    COleDateTime GetStartTime() override { return COleDateTime(m_start); }
    COleDateTime GetTrackTime(const CameraId& video) override;
    const std::vector<CameraId>& GetCameras() override { return m_cameras; }
    int GetMode() override { return m_mode; }
    int GetFormat() override { return m_format; }

    // IJobWriter
    void SetExportCameras(const std::vector<CameraPair>& cameras) override;
    void SetRecordingCamera(const CameraId& video, const CameraId& audio) override;
    void StartClock() override;
    void SetPath(const QString& path) override { m_path = path; }
    void SetName(const QString& name) override { m_name = name; }
    void SetTimes(DATE start, DATE end) override;
    DATE GetEndTime() override { return m_end; }
    void SetFormat(int format) override { m_format = format; }
    void SetConcurrencyLimit(unsigned limit) override { m_limit = limit; }
    void StopAtExit() override;

    // ISDKTrackWriterEvents
    void OnProgress(ISDKTrackWriter* writer, int totalSeconds, int elapsedSeconds, int64_t kilobytes,
                    IUnknown* pCurrentTime, int errorCount) override;
    void OnTrackProgress(ISDKTrackWriter* writer, int percent) override;
    void OnStopped(ISDKTrackWriter* writer, int reason) override;

    // The export worker's start of the queued camera, on this job's thread.
    void StartQueuedCamera(int key, ExportStartGate* gate);

    // The lock file beside a file being written: the name with ".lck" appended.
    static QString LockFileName(const QString& fileName);
    // The job status of a camera's stop reason; jobStatus is the job's status before the stop.
    // freeBytes: what is left on the target's volume (none: unknown).
    static int StatusOfReason(int reason, int jobStatus, std::optional<std::int64_t> freeBytes);

    unsigned GetConcurrencyLimit() const { return m_limit; }

private:
    ~CTNXMediaFileWriter() override;

    struct Track {
        std::unique_ptr<ISDKTrackWriter> writer;
        int total = 0;
        int elapsed = 0;
        std::int64_t kilobytes = 0;
        COleDateTime time;
        QString fileName;
        CameraId video;
        CameraId audio;
        int state = 0;
        int percent = 0;
        std::optional<int> kind; // the family kind of the camera's media database
        bool queued = false; // waits in the device queue for the worker
        bool running = false; // counted in m_running
        bool lock = false; // its lock file exists
        int lockFd = -1; // held open (and flocked) while the lock exists
        bool cleaned = false;
        std::vector<QString> removed; // the extensions of the files the user had removed
    };

    Track* FindTrack(const ISDKTrackWriter* writer);
    Track* FindTrack(const CameraId& video);
    // The first free name for the key: nothing (file, link, folder) has the name, its lock's or
    // that of any extension the writer gives it, and no live job of this process took it.
    // *lockFd: the descriptor of its lock file, held until the lock goes; -1 when none was made.
    QString ChooseFileName(int key, const std::vector<QString>& extensions, int* lockFd) const;
    QString MediaFileName(const Track& track) const;
    // The camera ended (it had been started when running): its status, then the job's.
    void EndCamera(Track& track, int reason);
    void Evaluate(int cameraStatus);
    void Finish(int status);
    // When asked for, every file the job wrote of this camera; then its lock file.
    void Clean(Track& track);
    void DropLock(Track& track);
    void RemoveTrackFiles(const Track& track);
    void StartNow(Track& track);
    void ReportProgress(int value, std::int64_t kilobytes, const COleDateTime& time);
    void ReportStatus(int status);
    void UpdateTrack(Track& track, int elapsed, int percent, const COleDateTime& time);
    int AverageProgress(std::int64_t& kilobytes) const;
    std::vector<ISDKMediaFileWriterEvents*> Observers() const;

    ExportStartGate* m_gate;
    std::vector<ISDKMediaFileWriterEvents*> m_observers;
    std::map<int, Track> m_tracks;
    QString m_path;
    QString m_name;
    int m_status = 0;
    DATE m_start = 0;
    DATE m_end = 0;
    int m_duration = 0;
    COleDateTime m_recordingStart;
    int m_mode = 0;
    int m_format = 0;
    unsigned m_limit = ~0u;
    int m_running = 0;
    std::vector<CameraId> m_cameras;
    bool m_deleteFiles = false;
    bool m_asked = false;
    bool m_final = false;
    bool m_atExit = false;
    bool m_stopping = false;
    int m_starting = 0;
};
