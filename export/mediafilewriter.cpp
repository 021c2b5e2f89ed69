#include "export/mediafilewriter.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/timeutils.h"
#include "common/trace.h"
#include "export/devicequeue.h"
#include "export/exportlock.h"
#include "export/recorderenv.h"
#include "export/recorderstrings.h"
#include "export/trackwriters.h"
#include "tarnix/time64.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/msgbox.h"

namespace {

// The player's text (player.strings), whose table has no id header.
constexpr UINT IDS_REMOVE_CAPTION = 61204;
constexpr double kSecondsPerDay = 86400.0;

// The file names live jobs of this process took, so that a second job never writes the files
// of a first one that has not written them yet.
struct TakenNames {
    std::mutex lock;
    std::set<QString> names;
};
TakenNames& Taken()
{
    static TakenNames* taken = new TakenNames();
    return *taken;
}

bool IsRecorderKind(const std::optional<int>& kind)
{
    return kind && (*kind == 2 || *kind == 3 || *kind == 7 || *kind == 11);
}

bool HasContainerExtension(const QString& path)
{
    static const char16_t* const kExtensions[] = {u".mp4", u".m3u", u".qzt", u".asf", u".asx"};
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char16_t* e) { return path.endsWith(QStringView(e), Qt::CaseInsensitive); });
}

// A manual recording of a live camera records the stream the camera sends, which the client
// writer takes from the camera's input: it needs no media database of the device.
bool IsLiveRecording(int mode, LONG type)
{
    return mode == kWriterModeManualRecording && type == CameraId::typeVideo;
}

// The writer a camera needs; none when its media cannot be reached.
std::optional<TrackWriterKind> ChooseWriter(LONG type, int format, const std::optional<int>& kind, int mode)
{
    if (type == CameraId::typeVideo || type == CameraId::typeSource) {
        if (!kind)
            return IsLiveRecording(mode, type) ? std::optional(TrackWriterKind::Client) : std::nullopt;
        if (format == EXPORT_FORMAT_NATIVE && *kind == 3)
            return TrackWriterKind::TavikD;
        if (format == EXPORT_FORMAT_NATIVE && (*kind == 2 || *kind == 11))
            return TrackWriterKind::TavikB;
        return TrackWriterKind::Client;
    }
    if (type == CameraId::typeTrack) {
        if (!kind)
            return std::nullopt;
        if (format == EXPORT_FORMAT_NATIVE && *kind == 7)
            return TrackWriterKind::TavikD;
        return TrackWriterKind::Client;
    }
    return TrackWriterKind::Client;
}

DATE ReadUtc(IUnknown* time)
{
    DATE utc = 0;
    TNX::ITime64* t = nullptr;
    if (time && SUCCEEDED(time->QueryInterface(&t)) && t) {
        const HRESULT hr = t->get_UTC(&utc);
        t->Release();
        if (!SdkSucceeded(u"CTNXMediaFileWriter::OnProgress HRESULT(piTime->get_UTC(&curTime))", hr))
            utc = 0;
    }
    return utc;
}

void RemoveFile(const QString& name)
{
    if (QFileInfo::exists(name) && !QFile::remove(name))
        VT_TRACE(TRACE_ERROR, u"CTNXMediaFileWriter::DeleteMediaFile", u"%s could not be removed.", name);
}

// Anything of the name, a link (dangling or not) or a folder among them.
bool NameInUse(const QString& name)
{
    struct stat st;
    return ::lstat(QFile::encodeName(name).constData(), &st) == 0 || errno != ENOENT;
}

} // namespace

CTNXMediaFileWriter::CTNXMediaFileWriter() : m_gate(new ExportStartGate(this))
{
}

CTNXMediaFileWriter::~CTNXMediaFileWriter()
{
    DeviceExportQueue::Remove(m_gate);
    m_gate->Forget();
    // Deleting a track writer ends its writing; its lock file goes once it can no longer write.
    for (auto& [key, track] : m_tracks) {
        if (track.writer) {
            track.writer->DetachObserver(this);
            track.writer.reset();
            if (track.cleaned)
                RemoveTrackFiles(track); // what it wrote while it was let go
        }
        DropLock(track);
    }
    {
        TakenNames& taken = Taken();
        std::lock_guard guard(taken.lock);
        for (const auto& [key, track] : m_tracks)
            taken.names.erase(track.fileName);
    }
    m_gate->Release();
}

IJobWriter* CreateMediaFileWriter()
{
    return new (std::nothrow) CTNXMediaFileWriter();
}

QString CTNXMediaFileWriter::LockFileName(const QString& fileName)
{
    return fileName + QStringLiteral(".lck");
}

int CTNXMediaFileWriter::StatusOfReason(int reason, int jobStatus, std::optional<std::int64_t> freeBytes)
{
    switch (reason) {
    case 0:
        return jobStatus == 8 ? 3 : jobStatus == 7 ? 7 : 2;
    case 1:
    case 2:
        return 5;
    case 4:
    case 6:
        return 3;
    case 3:
    case 7:
        if (!freeBytes)
            return 6;
        return *freeBytes < kLowSpaceBytes ? 7 : 6;
    default:
        return 4;
    }
}

// ---- Observers and queries -----------------------------------------------------------------

void CTNXMediaFileWriter::AttachObserver(ISDKMediaFileWriterEvents* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CTNXMediaFileWriter::DetachObserver(ISDKMediaFileWriterEvents* observer)
{
    std::erase(m_observers, observer);
}

std::vector<ISDKMediaFileWriterEvents*> CTNXMediaFileWriter::Observers() const
{
    return m_observers;
}

void CTNXMediaFileWriter::ReportProgress(int value, std::int64_t kilobytes, const COleDateTime& time)
{
    for (ISDKMediaFileWriterEvents* o : Observers())
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->OnProgress(this, value, kilobytes, time);
}

void CTNXMediaFileWriter::ReportStatus(int status)
{
    for (ISDKMediaFileWriterEvents* o : Observers())
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->OnStatus(this, status);
}

CTNXMediaFileWriter::Track* CTNXMediaFileWriter::FindTrack(const ISDKTrackWriter* writer)
{
    if (!writer)
        return nullptr;
    for (auto& [key, track] : m_tracks)
        if (track.writer.get() == writer)
            return &track;
    return nullptr;
}

CTNXMediaFileWriter::Track* CTNXMediaFileWriter::FindTrack(const CameraId& video)
{
    for (auto& [key, track] : m_tracks)
        if (track.video == video)
            return &track;
    return nullptr;
}

QString CTNXMediaFileWriter::MediaFileName(const Track& track) const
{
    if (track.fileName.isEmpty() || !track.writer)
        return track.fileName;
    const std::vector<QString> extensions = track.writer->GetFileExtensions();
    return extensions.empty() ? track.fileName : track.fileName + extensions.front();
}

QString CTNXMediaFileWriter::GetTrackFileName(const CameraId& video, bool withExtension)
{
    Track* track = FindTrack(video);
    if (!track)
        return {};
    // Generated names carry no extension of their own (a dot in them belongs to the title).
    return withExtension ? MediaFileName(*track) : track->fileName;
}

QString CTNXMediaFileWriter::GetPath(bool withExtension)
{
    if (withExtension || !HasContainerExtension(m_path))
        return m_path;
    return m_path.left(m_path.lastIndexOf(u'.'));
}

QString CTNXMediaFileWriter::GetName()
{
    if (!m_name.isEmpty())
        return m_name;
    const QString path = GetPath(false);
    return path.mid(path.lastIndexOf(u'/') + 1);
}

COleDateTime CTNXMediaFileWriter::GetTrackTime(const CameraId& video)
{
    Track* track = FindTrack(video);
    return track ? track->time : COleDateTime(0.0);
}

// ---- Configuration -------------------------------------------------------------------------

void CTNXMediaFileWriter::SetExportCameras(const std::vector<CameraPair>& cameras)
{
    m_mode = kWriterModeExport;
    m_cameras.clear();
    m_tracks.clear();
    int key = 1;
    std::map<QString, int> kind3, kind2;
    for (const auto& [video, audio] : cameras) {
        m_cameras.push_back(video);
        Track& track = m_tracks[key++];
        track.video = video;
        track.audio = audio;
        track.time = COleDateTime(0.0);
        const LONG type = video.GetType();
        if (type == CameraId::typeVideo || type == CameraId::typeSource) {
            const std::optional<int> kind = GetRecorderEnvironment().DeviceKind(video);
            if (kind == 3)
                ++kind3[video.DeviceText()];
            else if (kind == 2)
                ++kind2[video.DeviceText()];
        }
    }
    // Two cameras of one such recorder are written one after the other.
    for (const auto* counts : {&kind3, &kind2})
        for (const auto& [device, count] : *counts)
            if (count > 1)
                m_limit = 1;
}

void CTNXMediaFileWriter::SetRecordingCamera(const CameraId& video, const CameraId& audio)
{
    m_mode = kWriterModeManualRecording;
    m_cameras.assign(1, video);
    m_tracks.clear();
    m_recordingStart = CTimeUtils::GetCurrentGmt();
    Track& track = m_tracks[1];
    track.video = video;
    track.audio = audio;
    track.time = m_recordingStart;
}

void CTNXMediaFileWriter::StartClock()
{
    m_duration = kRecordingSeconds;
    m_start = CTimeUtils::GetCurrentGmt();
    m_end = 0;
}

void CTNXMediaFileWriter::SetTimes(DATE start, DATE end)
{
    m_start = start;
    m_end = end;
}

// ---- Start -----------------------------------------------------------------------------------

QString CTNXMediaFileWriter::ChooseFileName(int key, const std::vector<QString>& extensions, int* lockFd) const
{
    const QString base =
        const_cast<CTNXMediaFileWriter*>(this)->GetPath(false) + QStringLiteral("_%T") + QString::number(key);
    TakenNames& taken = Taken();
    std::lock_guard guard(taken.lock);
    const auto isTaken = [&](const QString& name) {
        if (taken.names.contains(name) || NameInUse(name) || NameInUse(LockFileName(name)))
            return true;
        return std::any_of(extensions.begin(), extensions.end(), [&](const QString& e) { return NameInUse(name + e); });
    };
    *lockFd = -1;
    QString name = base;
    for (int n = 1;; ++n) {
        if (!isTaken(name)) {
            // The lock file is the name's claim: another process that took the name after the
            // look makes the creation fail, and the next name is tried. It is held open while
            // the camera is written, so that a killed export's lock is known as abandoned.
            int error = 0;
            *lockFd = exportlock::Claim(LockFileName(name), &error);
            if (*lockFd >= 0)
                break;
            if (error != EEXIST && error != ELOOP) {
                VT_TRACE(TRACE_ERROR, u"CTNXMediaFileWriter::CreateLockFile", u"%s could not be created.",
                         LockFileName(name));
                break;
            }
        }
        name = base + QStringLiteral("_(%1)").arg(n);
    }
    taken.names.insert(name);
    return name;
}

void CTNXMediaFileWriter::StartNow(Track& track)
{
    if (!track.writer->StartRecording(track.fileName))
        EndCamera(track, 7);
}

void CTNXMediaFileWriter::Start()
{
    if (m_final)
        return;
    m_deleteFiles = false;
    m_asked = false;
    RecorderEnvironment& env = GetRecorderEnvironment();
    bool setUp = false;
    ++m_starting;
    for (auto it = m_tracks.begin(); it != m_tracks.end();) {
        if (static_cast<unsigned>(m_running) >= m_limit)
            break;
        Track& track = it->second;
        if (track.state != 0) {
            ++it;
            continue;
        }
        track.kind = env.DeviceKind(track.video);
        const std::optional<TrackWriterKind> which = ChooseWriter(track.video.GetType(), m_format, track.kind, m_mode);
        if (!track.writer) {
            ISDKTrackWriter* made = which ? env.MakeTrackWriter(*which) : nullptr;
            if (!made) {
                it = m_tracks.erase(it);
                continue;
            }
            track.writer.reset(made);
        }
        if (!track.writer->SetFormat(m_format)) {
            // The camera cannot be written in this format: it ends as a writing error.
            EndCamera(track, 7);
            ++it;
            continue;
        }
        track.writer->SetMode(m_mode);
        track.writer->SetCameraId(track.video, track.audio);
        if (m_mode == kWriterModeExport) {
            track.writer->SetStartTime(m_start);
            track.writer->SetEndTime(m_end);
        } else if (m_mode == kWriterModeManualRecording && which && *which != TrackWriterKind::Client) {
            track.writer->SetStartTime(m_recordingStart);
            track.writer->SetEndTime(m_recordingStart + COleDateTimeSpan(0, 0, 0, m_duration + 10));
        }
        ++m_running;
        track.running = true;
        const QString folder = QFileInfo(GetPath(false)).path();
        QDir().mkpath(folder);
        // Every format is written under its lock file, so that an unfinished file never passes
        // for an export (the watcher does not list it, the quota scan counts it as written).
        track.fileName = ChooseFileName(it->first, track.writer->GetFileExtensions(), &track.lockFd);
        track.lock = track.lockFd >= 0;
        track.state = 1;
        m_status = 1;
        setUp = true;
        track.writer->AttachObserver(this);
        if (IsRecorderKind(track.kind) && DeviceExportQueue::Enqueue(track.video.DeviceText(), m_gate, it->first))
            track.queued = true;
        else if (track.kind || IsLiveRecording(m_mode, track.video.GetType()))
            StartNow(track);
        ++it;
    }
    --m_starting;
    if (m_final)
        return;
    if (setUp)
        ReportStatus(1);
    // Cameras that ended while being set up, or a job left with nothing to write.
    Evaluate(-1);
}

void CTNXMediaFileWriter::StartQueuedCamera(int key, ExportStartGate* gate)
{
    const auto it = m_tracks.find(key);
    if (m_final || it == m_tracks.end() || !it->second.queued) {
        gate->Open();
        return;
    }
    Track& track = it->second;
    track.queued = false;
    const bool started = track.writer->StartRecording(track.fileName);
    DeviceExportQueue::Mark(m_gate, DeviceExportQueue::kRunning);
    gate->Open();
    if (!started)
        EndCamera(track, 7);
}

// ---- Stops and the job's end -------------------------------------------------------------------

void CTNXMediaFileWriter::Stop(int reason)
{
    if (m_final)
        return;
    AddRef();
    m_status = reason;
    m_stopping = true;
    // Every writer is asked first; a stop each one reports meanwhile is taken as it comes.
    for (auto& [key, track] : m_tracks)
        if (track.writer && track.running && !track.queued)
            track.writer->StopRecording();
    for (auto& [key, track] : m_tracks)
        EndCamera(track, 0);
    m_stopping = false;
    Evaluate(StatusOfReason(0, reason, std::nullopt));
    Release();
}

void CTNXMediaFileWriter::StopAtExit()
{
    m_atExit = true;
    Stop(2);
}

void CTNXMediaFileWriter::EndCamera(Track& track, int reason)
{
    if (track.state >= 2)
        return;
    std::optional<std::int64_t> freeBytes;
    if (reason == 3 || reason == 7) {
        freeBytes = GetRecorderEnvironment().FreeBytes(QFileInfo(GetPath(false)).path());
        if (freeBytes && !QFileInfo::exists(track.fileName))
            *freeBytes -= track.kilobytes * 1024;
    }
    int status = StatusOfReason(reason, m_status, freeBytes);
    if (reason == 3 || reason == 7) {
        const auto* space = dynamic_cast<const ISpaceReportingTrackWriter*>(track.writer.get());
        if (space && space->StoppedForLackOfSpace())
            status = 7;
    }
    if (track.running) {
        --m_running;
        track.running = false;
    }
    track.queued = false;
    track.state = status;
    if (m_final) {
        Clean(track);
        return;
    }
    Evaluate(status);
}

void CTNXMediaFileWriter::Evaluate(int cameraStatus)
{
    if (m_final || m_starting > 0 || m_stopping)
        return;
    bool pending = false;
    bool doneWell = true;
    int failure = 0;
    int last = 0;
    for (const auto& [key, track] : m_tracks) {
        if (track.state == 0 || track.state == 1) {
            pending = true;
            doneWell = false;
        } else if (track.state == 2 || track.state == 3) {
            last = track.state;
        } else {
            doneWell = false;
            failure = track.state;
        }
    }
    if (cameraStatus == 2) {
        Finish(2);
    } else if (m_tracks.empty()) {
        // Nothing could be set up for any camera.
        Finish(StatusOfReason(7, m_status, GetRecorderEnvironment().FreeBytes(QFileInfo(GetPath(false)).path())));
    } else if (doneWell) {
        Finish(cameraStatus == 3 || cameraStatus == 2 ? cameraStatus : last);
    } else if (failure != 0) {
        Finish(failure);
    } else if (pending && cameraStatus >= 0) {
        // A camera ended well: the next waiting ones start.
        Start();
    }
}

void CTNXMediaFileWriter::Finish(int status)
{
    m_final = true;
    m_status = status;
    AddRef();
    if (status == 3 && m_mode == kWriterModeManualRecording)
        ReportProgress(600, 0, COleDateTime(0.0));
    else if (m_mode == kWriterModeExport && status != 2)
        ReportProgress(100, 0, COleDateTime(0.0));
    // The other cameras close their files; their lock files stay until they stopped.
    for (auto& [key, track] : m_tracks) {
        if (track.state == 0 || track.queued) {
            track.queued = false;
            if (track.running) {
                --m_running;
                track.running = false;
            }
            track.state = track.state == 0 ? 0 : status;
        } else if (track.state == 1 && track.writer) {
            track.writer->StopRecording();
        }
    }
    DeviceExportQueue::Remove(m_gate);
    ReportStatus(status);
    if (m_mode == kWriterModeExport && status == 2 && !m_asked && !m_atExit) {
        m_asked = true;
        if (KivMessageBox(LoadKivString(IDS_REMOVE_INCOMPLETE_EXPORT), IDS_REMOVE_CAPTION,
                          MB_YESNO | MB_ICONQUESTION) == IDYES)
            m_deleteFiles = true;
    }
    for (auto& [key, track] : m_tracks)
        if (track.state >= 2)
            Clean(track);
    // The player copy the dialog put beside a native export serves nothing once the export failed
    // (its set is gone) or the user had its files removed.
    if (m_mode == kWriterModeExport && m_format == EXPORT_FORMAT_NATIVE &&
        ((status >= 4 && status <= 7) || (status == 2 && m_deleteFiles)))
        GetRecorderEnvironment().ReleasePlayerCopy(QFileInfo(GetPath(false)).path());
    Release();
}

void CTNXMediaFileWriter::DropLock(Track& track)
{
    if (!track.lock)
        return;
    track.lock = false;
    exportlock::Release(LockFileName(track.fileName), std::exchange(track.lockFd, -1));
}

void CTNXMediaFileWriter::Clean(Track& track)
{
    if (m_deleteFiles && !track.cleaned && !track.fileName.isEmpty() && track.writer) {
        track.cleaned = true;
        track.removed = track.writer->GetFileExtensions();
        RemoveTrackFiles(track);
    }
    DropLock(track);
}

void CTNXMediaFileWriter::RemoveTrackFiles(const Track& track)
{
    RecorderEnvironment& env = GetRecorderEnvironment();
    for (const QString& extension : track.removed) {
        env.ReleaseMediaFile(track.fileName + extension);
        RemoveFile(track.fileName + extension);
    }
}

// ---- Progress --------------------------------------------------------------------------------

int CTNXMediaFileWriter::AverageProgress(std::int64_t& kilobytes) const
{
    kilobytes = 0;
    int sum = 0;
    int count = 0;
    for (const auto& [key, track] : m_tracks) {
        if (track.percent < 0)
            continue;
        sum += track.percent;
        kilobytes += track.kilobytes;
        ++count;
    }
    return count ? sum / count : 0;
}

void CTNXMediaFileWriter::UpdateTrack(Track& track, int elapsed, int percent, const COleDateTime& time)
{
    track.elapsed = elapsed;
    track.time = time;
    // A native set keeps its pictures in data files beside the small catalogue: count them all.
    if (!track.fileName.isEmpty() && track.writer) {
        std::int64_t bytes = 0;
        bool any = false;
        for (const QString& extension : track.writer->GetFileExtensions()) {
            const QFileInfo file(track.fileName + extension);
            if (file.exists()) {
                bytes += file.size();
                any = true;
            }
        }
        if (any)
            track.kilobytes = bytes / 1024;
    }
    track.percent = percent;
    std::int64_t kilobytes = 0;
    int value = AverageProgress(kilobytes);
    if (m_mode == kWriterModeManualRecording)
        value = static_cast<int>((DATE(time) - DATE(m_recordingStart)) * kSecondsPerDay);
    ReportProgress(value, kilobytes, time);
}

void CTNXMediaFileWriter::OnProgress(ISDKTrackWriter* writer, int totalSeconds, int elapsedSeconds, int64_t,
                                     IUnknown* pCurrentTime, int)
{
    const COleDateTime time(ReadUtc(pCurrentTime));
    Track* track = FindTrack(writer);
    if (!track || m_final)
        return;
    track->total = m_mode == kWriterModeManualRecording ? 60 * m_duration : totalSeconds;
    const int percent = track->total ? static_cast<int>(elapsedSeconds * 100LL / track->total) : -1;
    UpdateTrack(*track, elapsedSeconds, percent, time);
}

void CTNXMediaFileWriter::OnTrackProgress(ISDKTrackWriter* writer, int percent)
{
    Track* track = FindTrack(writer);
    if (!track || m_final)
        return;
    track->total =
        m_mode == kWriterModeManualRecording ? 60 * m_duration : static_cast<int>((m_end - m_start) * kSecondsPerDay);
    // A recorder-side writer tells only how far it got. Of an exported range, the recording time
    // it stands at is that share of the range, the range's end once it is through: the wall
    // clock is no recording time, and the export log gives this one as the camera's end.
    COleDateTime time = CTimeUtils::GetCurrentGmt();
    if (m_mode == kWriterModeExport && m_end > m_start)
        time = COleDateTime(m_start + (m_end - m_start) * std::clamp(percent, 0, 100) / 100.0);
    UpdateTrack(*track, track->elapsed, percent, time);
}

void CTNXMediaFileWriter::OnStopped(ISDKTrackWriter* writer, int reason)
{
    VT_TRACE(TRACE_INFO, u"CTNXMediaFileWriter::OnStopped", u"Reason=%d", reason);
    if (Track* track = FindTrack(writer)) {
        AddRef();
        // A writer asked to stop may close its files after the user had them removed; its stop
        // report comes once it wrote its last one.
        if (track->cleaned)
            RemoveTrackFiles(*track);
        EndCamera(*track, reason);
        Release();
    }
}
