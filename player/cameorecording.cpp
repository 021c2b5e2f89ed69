// The tile's manual recording through the recorder, and the bit rate of its transcoded stream.
#include <algorithm>

#include "common/trace.h"
#include "model/device.h"
#include "player/cameooverlays.h"
#include "player/cameowindow.h"
#include "player/playerwnd.h"
#include "sdkaccess/facade.h"
#include "tarnix/media.h"

// Null without a facade: the tile then attaches to nothing, and the tests of m_recorder throughout
// this code lead to kRecordUnavailable.
IRecorder* ICameoSources::GetRecorder()
{
    ISDKFacade* facade = FindFacade();
    return facade ? facade->GetRecorder() : nullptr;
}

// ---- the record button ----

int CTNXCameoWindow::GetRecordState() const
{
    // The state lives in the button itself. -1 means there is no button, and the callers below
    // take any negative state as a reason to do nothing.
    return m_overlays && m_overlays->record ? m_overlays->record->GetRecordState() : -1;
}

void CTNXCameoWindow::SetRecordState(int state)
{
    // Without a button the state is dropped, so GetRecordState stays at -1 and SetManualRecording,
    // which asks for kRecordReady, starts nothing.
    if (m_overlays && m_overlays->record)
        m_overlays->record->SetRecordState(state);
}

bool CTNXCameoWindow::GetManualRecordingEnabled()
{
    // A running recording counts as enabled because it can still be switched off.
    const int state = GetRecordState();
    return state == kRecordRecording || state == kRecordReady;
}

bool CTNXCameoWindow::GetManualRecording()
{
    return GetRecordState() == kRecordRecording;
}

int CTNXCameoWindow::DerivedRecordState()
{
    // Room to record wins over any reason against it. Of the reasons, the job limit is asked
    // before the quota, so with both reached the button tells of too many jobs.
    if (!m_recorder)
        return kRecordUnavailable;
    if (m_recorder->CheckRecordingRoom())
        return kRecordReady;
    if (m_recorder->IsManualRecordingLimitReached())
        return kRecordTooManyJobs;
    if (m_recorder->IsQuotaExhausted())
        return kRecordFolderFull;
    return kRecordUnavailable;
}

void CTNXCameoWindow::SetManualRecording(bool on)
{
    // Switching on takes a ready button, a job from the recorder and its start; switching off
    // stops the job and leaves its release to OnRecordingEnded.
    if (!m_recorder) {
        SetRecordState(kRecordUnavailable);
        return;
    }
    const int state = GetRecordState();
    if (state != kRecordRecording) {
        // Switching off what does not record, or starting from any state but ready, changes
        // nothing.
        if (state != kRecordReady || !on)
            return;
        ClearRecordingNotice();
        // Set before the recorder is asked: should it announce the new job during the call,
        // OnManualRecordingStarted sees a recording tile and does not join the same job a second
        // time.
        SetRecordState(kRecordRecording);
        ISDKMediaFileWriter* job = nullptr;
        const bool started = m_recorder->StartManualRecording(m_currentCamera, m_audioCamera, &job);
        if (started && job) {
            if (m_job)
                EndJob(std::exchange(m_job, nullptr), false);
            // The reference the recorder handed out stays with m_job until OnRecordingEnded or
            // ReleaseEndedJobs releases it. The observer is attached before Start so that a status
            // given while starting is heard.
            m_job = job;
            job->AttachObserver(this);
            job->Start();
            return;
        }
        // A job can come back even where the start is reported as failed; its reference ends here.
        if (job)
            job->Release();
        TraceIn(TraceGroup::Player, TRACE_ERROR, u"CTNXCameoWindow::SetManualRecording",
                u"Unable to start MediaFileWriter");
        // Nothing records: the button says why, and so does the tile for a while.
        const int now = DerivedRecordState();
        // The state may come out as ready again, when there is room and the start failed for
        // another reason. The button then allows a new try while the notice says that recording is
        // not available.
        SetRecordState(now);
        ShowRecordingNotice(now);
        return;
    }
    if (on)
        return;
    SetRecordState(DerivedRecordState());
    // Out of the member first: the job may tell of its end while it stops.
    if (ISDKMediaFileWriter* job = std::exchange(m_job, nullptr)) {
        // With m_job already empty, OnStatus ignores a final status given during Stop, so the job
        // is handed to EndJob once and not twice.
        job->Stop(2);
        EndJob(job, false);
    }
}

LRESULT CTNXCameoWindow::OnRecordAction(WPARAM, LPARAM)
{
    SetManualRecording(!GetManualRecording());
    return 0;
}

void CTNXCameoWindow::EndJob(ISDKMediaFileWriter* job, bool send)
{
    // The list takes over the caller's reference. A sent message releases the job before this
    // returns; a posted one waits until the present call has unwound, which OnStatus needs because
    // it may be running inside the job's own callback.
    m_endedJobs.push_back(job);
    if (send)
        SendMessage(WM_CAMEO_RECORDING_ENDED, reinterpret_cast<WPARAM>(job), 0);
    else
        PostMessage(WM_CAMEO_RECORDING_ENDED, reinterpret_cast<WPARAM>(job), 0);
}

// Only a job the tile handed to this message is let go: the message names it, the list holds it.
LRESULT CTNXCameoWindow::OnRecordingEnded(WPARAM w, LPARAM)
{
    auto* job = reinterpret_cast<ISDKMediaFileWriter*>(w);
    // The pointer is only compared until the list confirms it, since a message may name a job that
    // ReleaseEndedJobs has already let go.
    const auto it = std::find(m_endedJobs.begin(), m_endedJobs.end(), job);
    if (it == m_endedJobs.end())
        return 0;
    m_endedJobs.erase(it);
    if (m_recorder)
        SetRecordState(DerivedRecordState());
    job->DetachObserver(this);
    job->Release();
    return 0;
}

void CTNXCameoWindow::ReleaseEndedJobs()
{
    // The list is emptied before the releases, so a message that still arrives finds no entry and
    // cannot release a job twice.
    for (ISDKMediaFileWriter* job : std::exchange(m_endedJobs, {})) {
        job->DetachObserver(this);
        job->Release();
    }
}

void CTNXCameoWindow::OnStatus(ISDKMediaFileWriter* job, int status)
{
    // News of a job that is no longer m_job, such as one being stopped, is ignored: its end is
    // already under way.
    if (job && job == m_job && IsFinalWriterStatus(status))
        EndJob(std::exchange(m_job, nullptr), false);
}

void CTNXCameoWindow::OnRecordingAllowedChanged(bool allowed)
{
    // A tile without a requested camera or without a button has nothing to show, and a running
    // recording keeps its state until the job itself ends.
    const int state = GetRecordState();
    if (!m_requestedCamera.IsValid() || state < 0 || state == kRecordRecording)
        return;
    if (allowed)
        SetRecordState(kRecordReady);
    else if (m_recorder && m_recorder->IsManualRecordingLimitReached())
        SetRecordState(kRecordTooManyJobs);
    else if (m_recorder && m_recorder->IsQuotaExhausted())
        SetRecordState(kRecordFolderFull);
    else
        SetRecordState(kRecordUnavailable);
}

// A recording of the tile's two cameras started elsewhere shows here as recording too.
void CTNXCameoWindow::OnManualRecordingStarted(const CameraId& video, const CameraId& audio, ISDKMediaFileWriter* job)
{
    const int state = GetRecordState();
    // The tile follows one job at a time, and the one it started or joined first stays.
    if (!job || m_job || state < 0 || state == kRecordRecording)
        return;
    // The streams are compared besides the ids, so a recording of another stream of the same
    // camera is not shown here.
    if (!(video == m_currentCamera && video.GetStream() == m_currentCamera.GetStream()) ||
        !(audio == m_audioCamera && audio.GetStream() == m_audioCamera.GetStream()))
        return;
    // The job is only lent to this call, while the way through EndJob releases one reference;
    // AddRef provides it.
    job->AddRef();
    m_job = job;
    job->AttachObserver(this);
    SetRecordState(kRecordRecording);
}

// A camera of a recording server is recorded there.
bool CTNXCameoWindow::IsRecordingBlocked() const
{
    if (!m_currentCamera.IsValid() || m_currentCamera.GetType() == CameraId::typeDevice)
        return false;
    const IDevice* system = m_sources->FindSystemDevice(m_currentCamera.DeviceText());
    return system && IsRecordingServerType(system->GetTypeCode());
}

void CTNXCameoWindow::UpdateRecordStateForStream()
{
    // The former stream's job is let go without being stopped. The message is sent, not posted:
    // its handler sets the button's state, and a later arrival would overwrite the state chosen
    // below.
    if (ISDKMediaFileWriter* job = std::exchange(m_job, nullptr))
        EndJob(job, true);
    ISDKMediaFileWriter* running = nullptr;
    // From here on the pointer alone tells whether a recording of these cameras runs.
    if (m_recorder && !m_recorder->FindManualRecording(m_currentCamera, m_audioCamera, &running))
        running = nullptr;
    const bool blocked = IsRecordingBlocked();
    if (m_recorder && m_pIVideoStream && !blocked) {
        if (running) {
            // The reference from FindManualRecording passes to m_job, so there is no AddRef as in
            // OnManualRecordingStarted.
            m_job = running;
            running->AttachObserver(this);
            SetRecordState(kRecordRecording);
            return;
        }
        if (m_recorder->CheckRecordingRoom())
            SetRecordState(kRecordReady);
        else if (m_recorder->IsManualRecordingLimitReached())
            SetRecordState(kRecordTooManyJobs);
        else if (m_recorder->IsQuotaExhausted())
            SetRecordState(kRecordFolderFull);
        return;
    }
    // A recording that was found but not joined gives its reference back.
    if (running)
        running->Release();
    SetRecordState(kRecordUnavailable);
}

void CTNXCameoWindow::ShowRecordingNotice(int state)
{
    // The reason the button gives, or plainly that recording is not available.
    m_recordingNotice =
        RecordStateText(state == kRecordFolderFull || state == kRecordTooManyJobs ? state : kRecordUnavailable);
    // A timer that already runs is not started again; ClearRecordingNotice stops it on its first
    // tick, so the notice shows for one period.
    if (m_hWnd && !m_noticeTimer)
        m_noticeTimer = SetTimer(kCameoRecordingNoticeTimer, kCameoRecordingNoticePeriod) != 0;
    UpdateOverlays();
}

void CTNXCameoWindow::ClearRecordingNotice()
{
    if (m_noticeTimer && m_hWnd)
        KillTimer(kCameoRecordingNoticeTimer);
    m_noticeTimer = false;
    // Without a notice on show the overlays need no update.
    if (m_recordingNotice.isEmpty())
        return;
    m_recordingNotice.clear();
    UpdateOverlays();
}

bool CTNXCameoWindow::AudioAllowed() const
{
    // A parent that is not a player sets no limit; a player allows sound only while its video is
    // visible.
    const auto* player = dynamic_cast<const CTNXPlayerWnd*>(m_parent);
    return !player || player->GetVideoVisible();
}

// ---- bit rate ----

void CTNXCameoWindow::PutVolume(LONG volume, const char16_t* call)
{
    // The stream's volume property carries the bit rate here. A stream that does not implement it
    // answers E_NOTIMPL, which is expected and not traced.
    CComPtr<TNX::IDataStream> stream;
    if (!m_pIVideoStream || FAILED(m_pIVideoStream->QueryInterface(&stream)))
        return;
    const HRESULT hr = stream->put_Volume(volume);
    if (FAILED(hr) && hr != E_NOTIMPL)
        TraceHResult(call, hr);
}

void CTNXCameoWindow::OnStreamVolumeChanged(LONG volume)
{
    if (volume <= 0)
        return;
    // The value the stream reports becomes both the upper bound and the current rate. After a
    // report of 2000, a step with the slider still at 2000 sends nothing.
    m_bandwidthMaximum = m_bandwidth = static_cast<int>(volume);
    if (m_overlays)
        m_overlays->bandwidthSlider.SetValue(volume);
}

LRESULT CTNXCameoWindow::OnBandwidthStep(WPARAM, LPARAM)
{
    // Until the stream has reported a positive rate, the slider has no maximum to work with and
    // its steps are ignored.
    if (!m_pIVideoStream || m_bandwidthMaximum <= 0 || !m_overlays)
        return 0;
    const int chosen = static_cast<int>(m_overlays->bandwidthSlider.GetValue());
    if (chosen <= 0 || chosen == m_bandwidth)
        return 0;
    m_bandwidth = chosen;
    PutVolume(chosen, u"CTNXCameoWindow::OnBandwidthChange HRESULT(pIDS->put_Volume(lNewBandwidth))");
    return 0;
}

// 0 lifts the limit.
LRESULT CTNXCameoWindow::OnBandwidthCheck(WPARAM, LPARAM)
{
    if (m_pIVideoStream)
        PutVolume(0, u"CTNXCameoWindow::OnBandwidthCheck HRESULT(pIDS->put_Volume(0))");
    return 0;
}
