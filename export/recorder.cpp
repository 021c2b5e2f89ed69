/*
 * Keeps the list of running export jobs and manual recordings and ends them through two posted
 * messages. Starting either kind creates a writer, sets it up, attaches this object to it and
 * lists it in m_jobs under a fresh serial. Writers report back through OnProgress and OnStatus,
 * which post that serial; OnStopMessage and OnReleaseMessage look it up again and act. Room for
 * manual recordings is judged from m_usedKilobytes plus the sizes the running jobs last reported,
 * and m_allowed holds the last verdict.
 */
#include "export/recorder.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include "common/appfolders.h"
#include "common/trace.h"
#include "export/manualrecording.h"
#include "export/recorderenv.h"
#include "platform/time/systime.h"
#include "platform/win32/message.h"
#include "ui/toolkit/language.h"

namespace {

// In the player's and the program's tables, neither with a header this layer may include.
constexpr UINT IDS_UNKNOWN = 1993;

UINT StopMessage()
{
    // Windows gives the same id for the same text throughout a session, so one registration kept
    // in a static is enough.
    static const UINT message = RegisterWindowMessage(reinterpret_cast<LPCWSTR>(u"WM_STOP_MFW"));
    return message;
}

UINT ReleaseMessage()
{
    static const UINT message = RegisterWindowMessage(reinterpret_cast<LPCWSTR>(u"WM_RELEASE_MFW"));
    return message;
}

} // namespace

BEGIN_THREAD_HOOK_MAP(CRecorder, CThreadHook)
ON_THREAD_HOOK_MESSAGE(StopMessage(), OnStopMessage)
ON_THREAD_HOOK_MESSAGE(ReleaseMessage(), OnReleaseMessage)
END_THREAD_HOOK_MAP()

CRecorder::CRecorder()
{
    m_log = std::make_unique<CExportLogger>(this, QString());
    m_log->SetFolder(GetCommonDataFolder());
    m_usedKilobytes = manualrecording::ScanKilobytes(Folder(), true);
    m_worker = StartExportWorker();
}

CRecorder::~CRecorder()
{
    // Jobs end first, while the worker, the log and the lock still exist.
    StopJobs(true);
    m_worker.reset();
    m_log.reset();
}

IRecorder* CreateRecorder()
{
    return new CRecorder();
}

void CRecorder::AttachObserver(IRecorderEvents* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CRecorder::DetachObserver(IRecorderEvents* observer)
{
    std::erase(m_observers, observer);
}

void CRecorder::StopAll()
{
    StopJobs(false);
}

// Detaches from each writer before stopping it, so its final status brings no OnStatus and no
// release message; the list's reference is dropped here instead.
void CRecorder::StopJobs(bool atExit)
{
    std::vector<RecorderJob> jobs;
    jobs.swap(m_jobs);
    for (RecorderJob& job : jobs) {
        job.writer->DetachObserver(this);
        if (atExit)
            job.writer->StopAtExit();
        else
            job.writer->Stop(2);
        job.writer->Release();
    }
}

QString CRecorder::Folder()
{
    const QString folder = GetRecorderEnvironment().RecordingFolder();
    QDir().mkpath(folder);
    return folder;
}

int CRecorder::ManualCount() const
{
    return static_cast<int>(
        std::count_if(m_jobs.begin(), m_jobs.end(), [](const RecorderJob& j) { return !j.isExport; }));
}

CRecorder::RecorderJob* CRecorder::FindJob(const ISDKMediaFileWriter* writer)
{
    const auto it =
        std::find_if(m_jobs.begin(), m_jobs.end(), [&](const RecorderJob& j) { return j.writer == writer; });
    return it == m_jobs.end() ? nullptr : &*it;
}

// Observers() returns a copy, so an observer may attach or detach during its call without
// upsetting the loop.
void CRecorder::TellAllowed(bool allowed)
{
    for (IRecorderEvents* o : Observers())
        o->OnRecordingAllowedChanged(allowed);
}

// ---- Manual recording's room -------------------------------------------------------------

bool CRecorder::DeleteOldest()
{
    std::int64_t kilobytes = 0;
    if (!manualrecording::DeleteOldest(Folder(), GetRecorderEnvironment(), kilobytes))
        return false;
    // Adjusts the total without a new scan. The floor at 0 covers a file larger than the total
    // knew of, such as 350 freed from 300.
    m_usedKilobytes = std::max<std::int64_t>(0, m_usedKilobytes - kilobytes);
    return true;
}

// The total must stay below the quota: with a quota of 1000, 940 used and 60 running there is no
// room. If deletion is switched on, one oldest recording then goes and the answer is true without
// measuring again.
bool CRecorder::RoomCheck()
{
    RecorderEnvironment& env = GetRecorderEnvironment();
    std::int64_t sum = 0;
    int count = 0;
    for (const RecorderJob& job : m_jobs) {
        if (!job.isExport) {
            sum += job.kilobytes;
            ++count;
        }
    }
    const QString folder = Folder();
    // With a manual recording running, the total is kept by adding and subtracting instead, as
    // running sizes are summed apart.
    if (count == 0)
        m_usedKilobytes = manualrecording::ScanKilobytes(folder, true);
    const std::int64_t quota = manualrecording::QuotaKilobytes(env.RecordingQuota());
    if (m_usedKilobytes + sum < quota && manualrecording::ScanKilobytes(folder, false) <= quota)
        return true;
    return env.DeleteOldestRecordings() && DeleteOldest();
}

// At the limit of simultaneous recordings the answer is no without a look at the disk. Otherwise
// the loop ends when RoomCheck finds or makes room, or when nothing more may or can be deleted.
bool CRecorder::CheckRecordingRoom()
{
    const bool deleteOldest = GetRecorderEnvironment().DeleteOldestRecordings();
    bool allowed = ManualCount() < kMaxManualRecordings;
    while (allowed) {
        if (RoomCheck())
            break;
        allowed = deleteOldest && DeleteOldest();
    }
    m_allowed = allowed;
    TellAllowed(allowed);
    return allowed;
}

bool CRecorder::IsQuotaExhausted()
{
    // With delete oldest on there is always a way to room; asking deletes nothing.
    return !GetRecorderEnvironment().DeleteOldestRecordings() && !RoomCheck();
}

bool CRecorder::IsManualRecordingLimitReached()
{
    return ManualCount() >= kMaxManualRecordings;
}

// The caller gets a reference of its own through out; the one from the writer's creation stays
// with m_jobs until the job is released.
bool CRecorder::StartManualRecording(const CameraId& video, const CameraId& audio, ISDKMediaFileWriter** out)
{
    if (!out)
        return false;
    RecorderEnvironment& env = GetRecorderEnvironment();
    IJobWriter* writer = nullptr;
    {
        CScopedLock guard(m_lock);
        if (!CheckRecordingRoom())
            return false;
        writer = CreateMediaFileWriter();
        if (!writer)
            return false;
        QString camera = env.VideoInputName(video);
        if (camera.isEmpty())
            camera = LoadKivString(IDS_UNKNOWN);
        if (camera.isEmpty())
            camera = QStringLiteral("Unknown");
        SYSTEMTIME now{};
        GetSystemTime(&now);
        const QString folder = Folder();
        const QString path = manualrecording::FileName(folder, now, camera, video.DeviceText(), video.GetNumber());
        writer->SetRecordingCamera(video, audio);
        writer->AttachObserver(this);
        if (env.IsRemovableVolume(folder))
            writer->SetConcurrencyLimit(1);
        writer->SetPath(path);
        writer->SetName(manualrecording::DisplayName(now, camera));
        writer->StartClock();
        m_usedKilobytes = manualrecording::ScanKilobytes(folder, true);
        m_jobs.push_back(RecorderJob{
            writer, COleDateTime::GetCurrentTime(), env.Now(), 0, {CameraPair(video, audio)}, false, ++m_nextSerial});
    }
    for (IRecorderEvents* o : Observers())
        o->OnManualRecordingStarted(video, audio, writer);
    for (IRecorderEvents* o : Observers())
        o->OnWriterAdded(writer);
    writer->AddRef();
    *out = writer;
    // With a limit of two, the second start withdraws the permission CheckRecordingRoom has just
    // given; after the first start it stands.
    if (ManualCount() >= kMaxManualRecordings) {
        m_allowed = false;
        TellAllowed(false);
    }
    return true;
}

bool CRecorder::FindManualRecording(const CameraId& video, const CameraId& audio, ISDKMediaFileWriter** out)
{
    if (!out)
        return false;
    CScopedLock guard(m_lock);
    for (const RecorderJob& job : m_jobs) {
        if (job.isExport || job.cameras.empty())
            continue;
        // A manual job is listed with exactly one pair, so the front is its whole key.
        if (job.cameras.front().first == video && job.cameras.front().second == audio) {
            job.writer->AddRef();
            *out = job.writer;
            return true;
        }
    }
    return false;
}

// ---- Export jobs -----------------------------------------------------------------------------

bool CRecorder::AddExportJob(const std::vector<CameraPair>& cameras, const DATE* start, const DATE* end, QString path,
                             int format, ISDKMediaFileWriter** out)
{
    IJobWriter* writer = nullptr;
    {
        CScopedLock guard(m_lock);
        writer = CreateMediaFileWriter();
        if (!writer)
            return false;
        writer->SetExportCameras(cameras);
        writer->AttachObserver(this);
        if (GetRecorderEnvironment().IsRemovableVolume(QFileInfo(path).path()))
            writer->SetConcurrencyLimit(1);
        writer->SetPath(path);
        writer->SetTimes(start ? *start : 0, end ? *end : 0);
        writer->SetFormat(format);
        m_jobs.push_back(RecorderJob{writer, COleDateTime::GetCurrentTime(), GetRecorderEnvironment().Now(), 0, cameras,
                                     true, ++m_nextSerial});
    }
    for (IRecorderEvents* o : Observers())
        o->OnWriterAdded(writer);
    // This reference is the caller's; without an out pointer it is given back and the one in
    // m_jobs remains.
    writer->AddRef();
    if (out)
        *out = writer;
    else
        writer->Release();
    return true;
}

// ---- Events ----------------------------------------------------------------------------------

void CRecorder::OnFileManagerChanged(int what)
{
    if (what == 1)
        CheckRecordingRoom();
}

void CRecorder::OnStatus(ISDKMediaFileWriter* writer, int status)
{
    if (!IsFinalWriterStatus(status))
        return;
    // Serials start at 1, so 0 can mean that the writer isn't listed. A serial is posted rather
    // than a pointer because the job may be gone when the message arrives.
    std::uint64_t serial = 0;
    {
        CScopedLock guard(m_lock);
        if (RecorderJob* job = FindJob(writer))
            serial = job->serial;
    }
    // Released later, outside the writer's own report.
    if (serial != 0)
        PostHookMessage(ReleaseMessage(), static_cast<WPARAM>(serial), status);
}

void CRecorder::OnProgress(ISDKMediaFileWriter* writer, int, int64_t kilobytes, const COleDateTime&)
{
    // The last report of a recording that ended asks for nothing more.
    if (!writer || IsFinalWriterStatus(writer->GetStatus()))
        return;
    RecorderEnvironment& env = GetRecorderEnvironment();
    std::int64_t sum = 0;
    RecorderJob* mine = nullptr;
    for (RecorderJob& job : m_jobs) {
        if (job.isExport)
            continue;
        if (job.writer == writer) {
            job.kilobytes = kilobytes;
            mine = &job;
        }
        sum += job.kilobytes;
    }
    // Exports end here; neither the time limit nor the quota applies to them.
    if (!mine)
        return;
    const std::uint64_t serial = mine->serial;
    // A steady clock keeps changes of the system time out of the limit. Later reports may post the
    // stop again; OnStopMessage drops it once the writer has ended.
    if (env.Now() - mine->since >= kMaxRecordingTime)
        PostHookMessage(StopMessage(), static_cast<WPARAM>(serial), 8);
    const std::int64_t quota = manualrecording::QuotaKilobytes(env.RecordingQuota());
    // Reaching the quota exactly is still allowed here, unlike in RoomCheck. With a quota of 1000,
    // 900 used and recordings of 60 and 50, the sum is 1010: one oldest file goes, or else the
    // reporting recording is asked to stop.
    if (m_usedKilobytes + sum > quota || manualrecording::ScanKilobytes(Folder(), false) > quota) {
        if (!(env.DeleteOldestRecordings() && DeleteOldest()))
            PostHookMessage(StopMessage(), static_cast<WPARAM>(serial), 7);
    }
}

void CRecorder::OnStopMessage(WPARAM serial, LPARAM reason, LRESULT*)
{
    IJobWriter* writer = nullptr;
    {
        CScopedLock guard(m_lock);
        for (RecorderJob& job : m_jobs) {
            if (job.serial == serial) {
                writer = job.writer;
                // Keeps the writer alive after the lock is left, whatever becomes of its job.
                writer->AddRef();
                break;
            }
        }
    }
    if (!writer)
        return;
    if (IsFinalWriterStatus(writer->GetStatus())) {
        writer->Release();
        return;
    }
    writer->Stop(static_cast<int>(reason));
    for (IRecorderEvents* o : Observers())
        o->OnStopRequested(writer, static_cast<int>(reason));
    writer->Release();
}

void CRecorder::OnReleaseMessage(WPARAM serial, LPARAM, LRESULT*)
{
    IJobWriter* released = nullptr;
    {
        CScopedLock guard(m_lock);
        const auto it =
            std::find_if(m_jobs.begin(), m_jobs.end(), [&](const RecorderJob& j) { return j.serial == serial; });
        if (it != m_jobs.end()) {
            // The size moves from the running sum to the used total: 500 used and 80 running count
            // as 580 before and after. RoomCheck relies on this while another recording runs.
            if (it->writer->GetMode() == kWriterModeManualRecording)
                m_usedKilobytes += it->kilobytes;
            it->writer->DetachObserver(this);
            released = it->writer;
            m_jobs.erase(it);
        }
    }
    if (released)
        released->Release();
    CheckRecordingRoom();
}
