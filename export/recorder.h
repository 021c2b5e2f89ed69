// The program's one recorder: the running export jobs and manual recordings, each a media-file
// writer; it releases a job once the job has ended, keeps the export log, runs the worker that
// starts the cameras recording devices write one device at a time, and holds manual recordings
// to their quota, their ten minutes and their number. User-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/objecttracker.h"
#include "common/threadhook.h"
#include "export/exportlog.h"
#include "export/jobwriter.h"
#include "sdkaccess/facade.h"

class CRecorder : public CObjectTracker, public IRecorder, public ISDKMediaFileWriterEvents, public CThreadHook {
    DECLARE_THREAD_HOOK_MAP()

public:
    static constexpr int kMaxManualRecordings = 2;
    static constexpr std::chrono::minutes kMaxRecordingTime{10};

    CRecorder();
    // Ends every job as at program exit: nothing is asked, what was written stays.
    ~CRecorder() override;

    void AttachObserver(IRecorderEvents* observer) override;
    void DetachObserver(IRecorderEvents* observer) override;
    void StopAll() override;
    bool CheckRecordingRoom() override;
    bool IsQuotaExhausted() override;
    bool IsManualRecordingLimitReached() override;
    bool StartManualRecording(const CameraId& video, const CameraId& audio, ISDKMediaFileWriter** out) override;
    bool FindManualRecording(const CameraId& video, const CameraId& audio, ISDKMediaFileWriter** out) override;
    bool AddExportJob(const std::vector<CameraPair>& cameras, const DATE* start, const DATE* end, QString path,
                      int format, ISDKMediaFileWriter** out) override;

    void OnFileManagerChanged(int what) override;

    void OnProgress(ISDKMediaFileWriter* writer, int value, int64_t kilobytes, const COleDateTime& current) override;
    void OnStatus(ISDKMediaFileWriter* writer, int status) override;

    CExportLogger& ExportLog() { return *m_log; }
    std::int64_t UsedKilobytes() const { return m_usedKilobytes; }
    bool IsRecordingAllowed() const { return m_allowed; }
    std::size_t JobCount() const { return m_jobs.size(); }

private:
    struct RecorderJob {
        IJobWriter* writer; // one reference
        COleDateTime created; // local time
        std::chrono::steady_clock::time_point since;
        std::int64_t kilobytes = 0; // manual recordings: the size last reported
        std::vector<CameraPair> cameras;
        bool isExport = true;
        std::uint64_t serial = 0;
    };

    void OnStopMessage(WPARAM serial, LPARAM reason, LRESULT*);
    void OnReleaseMessage(WPARAM serial, LPARAM status, LRESULT*);
    void StopJobs(bool atExit);
    bool RoomCheck();
    bool DeleteOldest();
    QString Folder();
    int ManualCount() const;
    RecorderJob* FindJob(const ISDKMediaFileWriter* writer);
    std::vector<IRecorderEvents*> Observers() const { return m_observers; }
    void TellAllowed(bool allowed);

    std::vector<IRecorderEvents*> m_observers;
    std::vector<RecorderJob> m_jobs;
    CRL_CriticalSection m_lock;
    bool m_allowed = false;
    std::int64_t m_usedKilobytes = 0;
    std::uint64_t m_nextSerial = 0;
    std::unique_ptr<CExportLogger> m_log;
    std::unique_ptr<IExportWorker> m_worker;
};

// The recorder the program's facade keeps; the caller owns it.
IRecorder* CreateRecorder();
