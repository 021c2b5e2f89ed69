/*
 * Copies a time span of chosen tracks from an open recording into a new file set, and estimates
 * beforehand how large that set will be. Callers set span, tracks, name and size limit under
 * m_lock; StartRecording then fills a job and posts it to the hidden window of a worker thread,
 * which copies the samples merged by time and finishes the set through a second message.
 * Estimation and events run on the thread that created the writer, reached through a relay.
 * m_status decides whether a new start is allowed, and m_cancel stops a copy between samples.
 * Initialize comes before any start, and FinalRelease ends the worker before the shared objects
 * go.
 */
#include "quendar/archivewriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/bstr.h"
#include "platform/base/nativepath.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/eventcheck.h"
#include "platform/com/safearray.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "platform/win32/window.h"
#include "quendar/readerwrapper.h"
#include "quendar/runtime/logger.h"
#include "quendar/runtime/threadhook.h"
#include "quendar/search/searchtools.h"
#include "records/timevalues.h"
#include "tarnix/classes.h"
#include "tarnix/results.h"

namespace Quendar {

namespace {

// The argument types must agree in order and type with what Fire passes: the writer as IDispatch
// first, then the value. The size is VT_I8 because a byte count may not fit in 32 bits.
const vt::EventDeclaration kArchiveWriterEventTypes{
    vt::uuidof<TavikADirect::_IArchiveWriterEvents>(),
    {
        {TavikADirect::_IArchiveWriterEvents::Dispid::RecordingProgress, {VT_DISPATCH, VT_I4}},
        {TavikADirect::_IArchiveWriterEvents::Dispid::EstimationProgress, {VT_DISPATCH, VT_I4}},
        {TavikADirect::_IArchiveWriterEvents::Dispid::SizeEstimation, {VT_DISPATCH, VT_I8}},
    }};

// What the reader answers at the end of a track's data.
constexpr HRESULT kEndOfTrackData = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
// The highest value put_MaxFileSize takes, itself included: 0x500000 is 5242880.
constexpr LONG kMaxFileSizeLimit = 0x500000;
// The copy loop can pass several samples within moments; progress is posted only when more than
// this has gone by since the last report.
constexpr auto kProgressInterval = std::chrono::milliseconds(1000);
// Only the time after which FinalRelease logs that it is still waiting. It is no limit on the wait
// itself, since the join that follows has none.
constexpr auto kReleaseWait = std::chrono::milliseconds(5000);

// Both results mean that the set ran out of room, not that reading or writing broke. FinishArchive
// reports them as awsDiskFull, and OnWriteArchive traces them as information instead of logging an
// error.
bool IsSizeLimit(HRESULT hr)
{
    return hr == TNX::hrFileSetSizeLimit || hr == TNX::hrDiskFull;
}

// The call's outcome goes to *result, which must not be null. An empty list therefore has two
// meanings, a failure or a set without tracks, and callers have to look at *result to tell them
// apart.
std::vector<ULONG> TrackIdsOf(TNX::IMediaFileReader* reader, HRESULT* result)
{
    std::vector<ULONG> ids;
    SAFEARRAY* array = nullptr;
    *result = reader->GetTrackIds(&array);
    if (FAILED(*result))
        return ids;
    if (array) {
        // With these starting values the loop does not run if neither bound can be read. SAFEARRAY
        // bounds are inclusive, hence the <= below: bounds 0 and 2 give three elements.
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        for (LONG i = lower; i <= upper; ++i) {
            ULONG id = 0;
            if (SUCCEEDED(SafeArrayGetElement(array, &i, &id)))
                ids.push_back(id);
        }
        // The array came back through an out parameter, so it belongs to this function and is
        // destroyed after its elements have been copied out.
        SafeArrayDestroy(array);
    }
    return ids;
}

// Works as TrackIdsOf does, for the paths of the set's files. OpenCopyReader relies on the first
// entry being the file through which the whole set is opened.
std::vector<QString> FilesOf(TNX::IMediaFileReader* reader, HRESULT* result)
{
    std::vector<QString> files;
    SAFEARRAY* array = nullptr;
    *result = reader->GetFiles(&array);
    if (FAILED(*result))
        return files;
    if (array) {
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        for (LONG i = lower; i <= upper; ++i) {
            BSTR name = nullptr;
            if (SUCCEEDED(SafeArrayGetElement(array, &i, &name))) {
                files.push_back(vt::FromBstr(name));
                // SafeArrayGetElement hands out a copy of a BSTR, which the caller has to free
                // apart from the array.
                SysFreeString(name);
            }
        }
        SafeArrayDestroy(array);
    }
    return files;
}

// Links the window to its writer. CreateWindowEx passes the writer as creation parameter,
// WM_NCCREATE stores it in the window's user data, and later messages find it there. A message
// that arrives before WM_NCCREATE finds null and goes to DefWindowProc.
LRESULT MessageWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* writer = reinterpret_cast<CArchiveWriter*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (writer && message != WM_NCCREATE)
        return writer->OnWindowMessage(hwnd, message, wParam, lParam);
    // WM_NCCREATE must end here as well: its result decides whether the window's creation goes on.
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Registered on first use by any writer; a class of the name that exists already is used as it
// is. The window is never shown, so it is a plain window of the window layer, never a Qt one.
void RegisterMessageWindowClass()
{
    WNDCLASSEX wc;
    wc.lpfnWndProc = MessageWindowProc;
    wc.lpszClassName = reinterpret_cast<LPCWSTR>(kArchiveWriterWindowClass);
    vt::RegisterWindowClass(wc, [](const CREATESTRUCT&) { return std::make_shared<vt::WindowBase>(); });
}

} // namespace

// ---- Relay

// The owner-thread side of a writer: bound to the thread that created the writer, it runs the
// estimation there and fires the progress events while the writer is alive.
class CArchiveWriterRelay final : public CThreadHook, public CRL_RefCounted {
public:
    static RefPtr<CArchiveWriterRelay> Create(IRelayTarget* target)
    {
        return RefPtr<CArchiveWriterRelay>::Adopt(new CArchiveWriterRelay(target));
    }

    // Both overrides lead to the one count in CRL_RefCounted, so references taken through the hook
    // and those held by a RefPtr keep the same object alive.
    ULONG AddRef() override { return CRL_RefCounted::AddRef(); }
    ULONG Release() override { return CRL_RefCounted::Release(); }
    const HookMap* GetHookMap() const override
    {
        // The map carries no length, so the None entry has to stay last as the end mark.
        static const HookMapEntry entries[] = {
            {HookMessage::ArchiveWriterSizeEstimation, HookHandlerOf(&CArchiveWriterRelay::OnSizeEstimation)},
            {HookMessage::ArchiveWriterRecordingProgress, HookHandlerOf(&CArchiveWriterRelay::OnRecordingProgress)},
            {HookMessage::ArchiveWriterEstimationProgress, HookHandlerOf(&CArchiveWriterRelay::OnEstimationProgress)},
            {HookMessage::None, nullptr},
        };
        static const HookMap map{nullptr, entries};
        return &map;
    }

    // Can be called from any thread that holds the relay; the worker uses it for progress. The
    // value travels in the WPARAM and the LPARAM stays 0.
    bool Post(HookMessage message, WPARAM first) { return PostHookMessage(message, first, 0) != FALSE; }
    // After this returns, no message still in the queue can reach the writer: Forward finds a null
    // target and drops it. A Forward that is already past its lock holds a reference of its own.
    void Detach()
    {
        std::lock_guard lock(m_mutex);
        m_target = nullptr;
    }

private:
    // Binds the hook to the calling thread. As the writer's constructor creates the relay, the
    // thread that constructs the writer is the one that runs estimations and receives events.
    explicit CArchiveWriterRelay(IRelayTarget* target) : CThreadHook(GetCurrentThreadId()), m_target(target) {}
    ~CArchiveWriterRelay() override = default;

    // Testing the target and taking a reference happen under one lock, because otherwise Detach
    // and the end of the writer could fall between the two. AcquireForRelay may refuse, and the
    // message is then dropped.
    void Forward(HookMessage message, WPARAM first)
    {
        IRelayTarget* target = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_target && m_target->AcquireForRelay())
                target = m_target;
        }
        // Outside the lock: the handler fires events, and a sink may release the writer.
        if (target) {
            target->OnRelayed(message, first, 0);
            // This can be the last reference, in which case FinalRelease runs right here and calls
            // Detach, which locks m_mutex. With the mutex still held that would deadlock. The
            // target must not be touched after this line.
            target->ReleaseFromRelay();
        }
    }
    void OnSizeEstimation(WPARAM first, LPARAM, LRESULT*) { Forward(HookMessage::ArchiveWriterSizeEstimation, first); }
    void OnRecordingProgress(WPARAM first, LPARAM, LRESULT*)
    {
        Forward(HookMessage::ArchiveWriterRecordingProgress, first);
    }
    void OnEstimationProgress(WPARAM first, LPARAM, LRESULT*)
    {
        Forward(HookMessage::ArchiveWriterEstimationProgress, first);
    }

    std::mutex m_mutex;
    // A plain pointer guarded by m_mutex, null after Detach. A counted reference would form a
    // cycle with the writer's m_relay, and neither object would ever go.
    IRelayTarget* m_target;
};

// ---- Recording stream

CRecordingStream::CRecordingStream(ULONG trackId, TNX::IArchiveFileWriter* writer)
    : m_trackId(trackId), m_writer(writer)
{
    Trace("CRecordingStream::CRecordingStream", vt::LogLevel::Method, u"Begin");
    Trace("CRecordingStream::CRecordingStream", vt::LogLevel::Method, u"End");
}

CRecordingStream::~CRecordingStream()
{
    Trace("CRecordingStream::~CRecordingStream", vt::LogLevel::Method, u"Begin");
    Trace("CRecordingStream::~CRecordingStream", vt::LogLevel::Method, u"End");
}

HRESULT CRecordingStream::AddTrackToFile(TNX::IMediaFileTrack* track)
{
    Trace("CRecordingStream::AddTrackToFile", vt::LogLevel::Method, u"Begin");
    const HRESULT hr = m_writer ? m_writer->AddTrack(track) : E_UNEXPECTED;
    Trace("CRecordingStream::AddTrackToFile", vt::LogLevel::Method, u"End");
    return hr;
}

// The sample is filed under the track id of the source recording, the same id by which CopySpan
// asks the reader for the next sample. The track must have been added through AddTrackToFile
// first.
HRESULT CRecordingStream::AddMediaSampleToFile(TNX::IMediaFileSample* sample)
{
    Trace("CRecordingStream::AddMediaSampleToFile", vt::LogLevel::Method, u"Begin");
    const HRESULT hr = m_writer ? m_writer->AddSample(m_trackId, sample) : E_UNEXPECTED;
    Trace("CRecordingStream::AddMediaSampleToFile", vt::LogLevel::Method, u"End");
    return hr;
}

// ---- Writer

CArchiveWriter::CArchiveWriter()
    : m_relay(CArchiveWriterRelay::Create(this)), m_propertyNotify(static_cast<TavikADirect::IArchiveWriter*>(this)),
      m_events(static_cast<TavikADirect::IArchiveWriter*>(this), vt::uuidof<TavikADirect::_IArchiveWriterEvents>())
{
    AddConnectionPoint(m_propertyNotify);
    AddConnectionPoint(m_events);
}

// Starts the worker and does not return before the worker has said whether it has a window, so
// later starts can rely on m_window. Call it once per writer: assigning to a std::thread that is
// still joinable ends the process.
HRESULT CArchiveWriter::Initialize(ULONG trackCount, TNX::IDeviceProxy* proxy, TNX::IMediaFileReader* reader)
{
    {
        CScopedLock lock(m_lock);
        m_trackCount = trackCount;
        m_proxy = proxy;
        m_reader = reader;
    }
    HRESULT hr = S_OK;
    try {
        m_worker = std::thread([this] { ArchiveWriterThread(); });
    } catch (const std::system_error& e) {
        Log("CArchiveWriter::Initialize", u"Error", vt::LogLevel::Error, u"Error creating thread. GetLastError=%d",
            e.code().value());
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        // The worker tells as its first act whether it has its window.
        std::unique_lock lock(m_workerMutex);
        // The predicate covers a worker that signalled before this wait began, as well as spurious
        // wake-ups.
        m_workerSignal.wait(lock, [&] { return m_workerStarted; });
        // Without a window the worker skips its message loop and ends by itself. The thread stays
        // joinable all the same, and FinalRelease joins it.
        if (!m_window.load()) {
            Log("CArchiveWriter::Initialize", u"Error", vt::LogLevel::Error, u"Setting error 0x%X at location %s:%d",
                E_FAIL, u"CArchiveWriter", __LINE__);
            hr = E_FAIL;
        }
    }
    m_status.store(SUCCEEDED(hr) ? TavikADirect::awsInitialized : TavikADirect::awsFailure);
    return hr;
}

// The order matters. The relay goes first so that no event reaches a dying object, then the worker
// is stopped and joined, and only then are the job, the readers and the sinks given up, since the
// worker uses them up to its last step.
void CArchiveWriter::FinalRelease()
{
    Trace("CArchiveWriter::FinalRelease", vt::LogLevel::Method, u"Begin");
    if (m_relay) {
        m_relay->Detach();
        m_relay = {};
    }
    // A copy under way stops after its current sample.
    m_cancel.store(true);
    if (m_worker.joinable()) {
        // WM_QUIT makes the worker's GetMessage return 0 and so ends its loop. The loop sees it
        // only between messages, which is why m_cancel is set first to cut a running copy short.
        if (const HWND window = m_window.load())
            PostMessage(window, WM_QUIT, 0, 0);
        std::unique_lock lock(m_workerMutex);
        if (!m_workerSignal.wait_for(lock, kReleaseWait, [&] { return m_workerEnded; }))
            Log("CArchiveWriter::FinalRelease", u"Error", vt::LogLevel::Error,
                u"The worker thread has not ended within %d ms; waiting for its current step", 5000);
        lock.unlock();
        // The worker holds no reference to the writer, so this is never the worker itself; it
        // ends once its current read or write returns.
        m_worker.join();
    }
    // A recording the worker could not finish (its quit came first) is finished here.
    if (m_status.load() == TavikADirect::awsRecording)
        FinishArchive();
    // No lock is needed from here on: the worker has been joined and the relay is detached.
    m_streams.clear();
    m_tracks.clear();
    m_job = {};
    m_reader.Release();
    m_proxy.Release();
    m_events.UnadviseAll();
    m_propertyNotify.UnadviseAll();
    Trace("CArchiveWriter::FinalRelease", vt::LogLevel::Method, u"End");
}

// ---- Members

HRESULT CArchiveWriter::AddTrack(LONG trackId)
{
    // The pointer is copied under the lock and the reader is asked without it, so a slow reader
    // does not hold up the other members.
    CComPtr<TNX::IMediaFileReader> reader;
    {
        CScopedLock lock(m_lock);
        Trace("CArchiveWriter::AddTrack", vt::LogLevel::Info, u"Track id %d, number of tracks %d", trackId,
              m_trackCount);
        reader = m_reader;
    }
    if (!reader)
        return E_UNEXPECTED;
    HRESULT hr = S_OK;
    const std::vector<ULONG> ids = TrackIdsOf(reader, &hr);
    if (FAILED(hr))
        return hr;
    // The caller's value is signed while the reader's ids are unsigned. A negative number keeps
    // its bits, so -1 becomes 4294967295 and is refused unless the reader lists that id.
    const ULONG id = static_cast<ULONG>(trackId);
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        return E_INVALIDARG;
    CScopedLock lock(m_lock);
    // A set, so choosing a track twice counts once. Its ascending order is also the order in which
    // StartRecording adds the tracks to the new file.
    m_tracks.insert(id);
    return hr;
}

// A recording under way is not affected, as it copies from m_streams, which was built when it
// started.
HRESULT CArchiveWriter::ClearTracks()
{
    CScopedLock lock(m_lock);
    m_tracks.clear();
    return S_OK;
}

// StartRecording turns the value into job.start, so a change during a recording counts for the
// next one. An estimation reads it when its posted message runs, not when StartSizeEstimation is
// called.
HRESULT CArchiveWriter::put_StartTime(DATE value)
{
    CScopedLock lock(m_lock);
    m_startTime = value;
    return S_OK;
}

HRESULT CArchiveWriter::get_StartTime(DATE* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    CScopedLock lock(m_lock);
    *pValue = m_startTime;
    return S_OK;
}

// Taken over at the same moments as the start time. For a recording the end is exclusive: a sample
// that begins exactly there is left out, unless start and end are equal.
HRESULT CArchiveWriter::put_EndTime(DATE value)
{
    CScopedLock lock(m_lock);
    m_endTime = value;
    return S_OK;
}

HRESULT CArchiveWriter::get_EndTime(DATE* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    CScopedLock lock(m_lock);
    *pValue = m_endTime;
    return S_OK;
}

HRESULT CArchiveWriter::put_Filename(BSTR value)
{
    CScopedLock lock(m_lock);
    m_filename = vt::FromBstr(value);
    return S_OK;
}

// Returns the name that was asked for. The name the file writer really used is kept in the job and
// can differ. The caller owns the returned string.
HRESULT CArchiveWriter::get_Filename(BSTR* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    CScopedLock lock(m_lock);
    *pValue = vt::ToBstr(m_filename);
    return *pValue ? S_OK : E_OUTOFMEMORY;
}

// Reads m_status without m_lock, so a client can poll it while StartRecording or FinishArchive
// holds the lock.
HRESULT CArchiveWriter::get_Status(TavikADirect::ArchiveWriterStatusEnum* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = static_cast<TavikADirect::ArchiveWriterStatusEnum>(m_status.load());
    return S_OK;
}

// The same value as get_Status, but typed as LONG; the dispatch table uses this one for the Status
// property.
HRESULT CArchiveWriter::GetStatusValue(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = m_status.load();
    return S_OK;
}

// Takes 1 to 5242880. For 0, -1 or 5242881 it returns E_INVALIDARG and the former limit stays. The
// value is handed to the file writer when a recording starts.
HRESULT CArchiveWriter::put_MaxFileSize(LONG value)
{
    if (value <= 0 || value > kMaxFileSizeLimit)
        return E_INVALIDARG;
    CScopedLock lock(m_lock);
    m_maxFileSize = value;
    return S_OK;
}

HRESULT CArchiveWriter::get_MaxFileSize(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    CScopedLock lock(m_lock);
    *pValue = m_maxFileSize;
    return S_OK;
}

// Both start methods call this with m_lock held and change m_status under the same lock, so two
// callers cannot both find the writer free.
bool CArchiveWriter::IsBusy() const
{
    const LONG status = m_status.load();
    return status == TavikADirect::awsEstimating || status == TavikADirect::awsRecording;
}

// Only asks for the stop and returns at once; awsCancelled appears later, when FinishArchive has
// run. Outside a recording it does nothing and still returns S_OK, so an estimation is not stopped
// by it.
HRESULT CArchiveWriter::Cancel()
{
    Trace("CArchiveWriter::Cancel", vt::LogLevel::Method, u"Begin");
    {
        // FinishArchive releases m_job.writer under this lock, so the writer cannot vanish between
        // the test and the call.
        CScopedLock lock(m_lock);
        if (m_status.load() == TavikADirect::awsRecording) {
            m_cancel.store(true);
            // The file writer stops too: a copy or a wait for the disk in progress is not
            // waited out, and the set it keeps is not synced.
            CComPtr<TNX::IArchiveFileWriterCancel> stop;
            // A cancel that fails leaves the job to m_cancel alone.
            if (m_job.writer && SUCCEEDED(m_job.writer->QueryInterface(&stop.p)))
                stop->Cancel();
        }
    }
    Trace("CArchiveWriter::Cancel", vt::LogLevel::Method, u"End");
    return S_OK;
}

// ---- Estimation

HRESULT CArchiveWriter::StartSizeEstimation()
{
    Trace("CArchiveWriter::StartSizeEstimation", vt::LogLevel::Method, u"Begin");
    CScopedLock lock(m_lock);
    HRESULT hr = S_OK;
    if (IsBusy()) {
        Log("CArchiveWriter::StartSizeEstimation", u"Error", vt::LogLevel::Error,
            u"This Archive Writer is already busy recording/estimating");
        hr = E_FAIL;
    } else if (!m_window.load()) {
        // Without its worker the writer was never set up; it would report nothing.
        Log("CArchiveWriter::StartSizeEstimation", u"Error", vt::LogLevel::Error,
            u"The archive writer has no worker thread");
        hr = E_FAIL;
    } else {
        // The status changes before the post because the owner thread may be another one: it could
        // finish the estimation first, and a later store would then overwrite awsCompleted. If the
        // post fails, the former status returns, for example awsInitialized.
        const LONG before = m_status.exchange(TavikADirect::awsEstimating);
        if (!PostRelay(HookMessage::ArchiveWriterSizeEstimation, 0)) {
            m_status.store(before);
            hr = E_FAIL;
        }
    }
    Trace("CArchiveWriter::StartSizeEstimation", vt::LogLevel::Method, u"End");
    return hr;
}

// Runs on the owner thread and keeps it busy until the estimate is done. Settings are copied under
// m_lock and events are fired without it, since a sink may call back into the writer.
void CArchiveWriter::OnSizeEstimation()
{
    Trace("CArchiveWriter::OnSizeEstimation", vt::LogLevel::Method, u"Begin");
    CComPtr<TNX::IMediaFileReader> reader;
    std::set<ULONG> chosen;
    DATE startTime = 0, endTime = 0;
    {
        CScopedLock lock(m_lock);
        reader = m_reader;
        chosen = m_tracks;
        startTime = m_startTime;
        endTime = m_endTime;
    }
    const std::int64_t start = FilterUnits(startTime), end = FilterUnits(endTime);
    LONG progress = 1;
    // The tracks share about 30 points of the progress. Integer division gives 10 each for three
    // tracks, so 1 grows to 31; with more than 30 tracks the step is 0 and the files carry the
    // progress alone.
    const LONG trackStep = chosen.empty() ? 0 : 30 / static_cast<LONG>(chosen.size());
    Fire(TavikADirect::_IArchiveWriterEvents::Dispid::EstimationProgress, CComVariant(progress));

    // The set's bytes per unit of recorded track time, times the recorded time of the chosen
    // tracks that lies in the span: every track of the set shares the set's bytes.
    HRESULT hr = reader ? S_OK : E_UNEXPECTED;
    double recorded = 0, covered = 0;
    std::size_t withSamples = 0, chosenWithSamples = 0;
    std::vector<ULONG> ids;
    if (SUCCEEDED(hr))
        ids = TrackIdsOf(reader, &hr);
    for (const ULONG id : ids) {
        if (FAILED(hr))
            break;
        LONGLONG first = 0, last = 0;
        // Kept apart from hr, so that a track without samples is skipped instead of failing the
        // whole estimate.
        HRESULT edge = reader->GetFirstTime(id, &first);
        if (SUCCEEDED(edge))
            edge = reader->GetLastTime(id, &last);
        if (edge == kEndOfTrackData)
            continue; // a track without samples holds none of the bytes
        if (FAILED(edge)) {
            hr = edge;
            break;
        }
        ++withSamples;
        recorded += static_cast<double>(last - first);
        if (chosen.count(id)) {
            ++chosenWithSamples;
            // The part of the track inside the span. For a span of 50 to 200 and a track from 100
            // to 400 that is 100 to 200, so 100 units; without an overlap nothing is added.
            const std::int64_t from = std::max<std::int64_t>(start, first), to = std::min<std::int64_t>(end, last);
            if (to > from)
                covered += static_cast<double>(to - from);
            progress += trackStep;
            Fire(TavikADirect::_IArchiveWriterEvents::Dispid::EstimationProgress, CComVariant(progress));
        }
    }
    double total = 0;
    if (SUCCEEDED(hr)) {
        const std::vector<QString> files = FilesOf(reader, &hr);
        // The files share what the tracks left. At 31 with three files the step is 23, giving 54,
        // 77 and then 99: the cap holds 100 back until the estimate is ready.
        const LONG fileStep = files.empty() ? 0 : (100 - progress) / static_cast<LONG>(files.size());
        for (const QString& file : files) {
            struct stat st {};
            // A file whose size cannot be read is logged and counts as nothing; the estimate goes
            // on with the others.
            if (::stat(vt::NativePath(file).constData(), &st) == 0)
                total += static_cast<double>(st.st_size);
            else
                Log("CArchiveWriter::StartSizeEstimation", u"Error", vt::LogLevel::Error,
                    u"StartSizeEstimation, retrieving file size failed due to error: %d", errno);
            progress = std::min<LONG>(progress + fileStep, 99);
            Fire(TavikADirect::_IArchiveWriterEvents::Dispid::EstimationProgress, CComVariant(progress));
        }
    }
    if (SUCCEEDED(hr)) {
        // Example: tracks of 100 and 300 units make recorded 400. If 150 units of the second lie
        // in the span and the files hold 800 bytes, the estimate is 800 * 150 / 400 = 300. When
        // the recorded time is 0, because each track's first and last times coincide, the number
        // of tracks decides: one chosen of four gives a quarter. Without samples it stays 0.
        double estimate = 0;
        if (recorded > 0)
            estimate = total * covered / recorded;
        else if (withSamples > 0)
            estimate = total * static_cast<double>(chosenWithSamples) / static_cast<double>(withSamples);
        Fire(TavikADirect::_IArchiveWriterEvents::Dispid::EstimationProgress, CComVariant(100));
        Fire(TavikADirect::_IArchiveWriterEvents::Dispid::SizeEstimation,
             CComVariant(static_cast<long long>(estimate)));
    } else {
        Log("CArchiveWriter::OnSizeEstimation", u"Error", vt::LogLevel::Error, u"Estimation failed, result = %x", hr);
    }
    // Set after a failure too, which frees the writer for the next start. A client can tell the
    // failure by the missing SizeEstimation event.
    m_status.store(TavikADirect::awsCompleted);
    Trace("CArchiveWriter::OnSizeEstimation", vt::LogLevel::Method, u"End");
}

// ---- Recording

HRESULT CArchiveWriter::OpenCopyReader(TNX::IMediaFileReader** ppReader)
{
    // Called by StartRecording with m_lock held. The copy gets a reader of its own, so the worker
    // does not share m_reader with the callers' threads.
    HRESULT hr = S_OK;
    const std::vector<QString> files = FilesOf(m_reader, &hr);
    if (FAILED(hr))
        return hr;
    if (files.empty())
        return E_UNEXPECTED;
    // Holds the new reader until Open has succeeded, so an early return releases it; Detach then
    // passes the reference on to the caller.
    CComPtr<TNX::IMediaFileReader> reader;
    if (FAILED(hr = CreateMediaFileReader(&reader.p)))
        return hr;
    CComBSTR name(files.front()), options(u"");
    if (FAILED(hr = reader->Open(name, options)))
        return hr;
    *ppReader = reader.Detach();
    return S_OK;
}

HRESULT CArchiveWriter::StartRecording()
{
    Trace("CArchiveWriter::StartRecording", vt::LogLevel::Method, u"Begin");
    // Held for the whole start, so that no setter can change span, tracks or name halfway and no
    // second start can slip in.
    CScopedLock lock(m_lock);
    HRESULT hr = S_OK;
    if (IsBusy()) {
        Log("CArchiveWriter::StartRecording", u"Error", vt::LogLevel::Error,
            u"This Archive Writer is already busy recording/estimating");
        hr = E_FAIL;
    } else if (!m_window.load()) {
        // Nothing would ever copy or finish: the recording would stay "recording" for good.
        Log("CArchiveWriter::StartRecording", u"Error", vt::LogLevel::Error,
            u"The archive writer has no worker thread");
        hr = E_FAIL;
    } else if (!m_reader) {
        hr = E_UNEXPECTED;
    }
    // Built up locally and copied to m_job only when everything is ready, so Cancel and the worker
    // do not meet a half-filled job.
    Job job;
    if (SUCCEEDED(hr))
        hr = OpenCopyReader(&job.reader.p);
    if (SUCCEEDED(hr))
        hr = CreateStarted(TNX::CLSID_ArchiveFileWriter, &job.writer.p);
    if (SUCCEEDED(hr)) {
        CComBSTR name(m_filename);
        hr = job.writer->CreateFileSet(name, m_maxFileSize, -2, -1);
    }
    if (SUCCEEDED(hr)) {
        // The name is read back because the set has to be deleted under the name it really has. If
        // the call fails, setName stays empty and nothing is deleted later.
        CComBSTR made;
        if (SUCCEEDED(job.writer->get_FileName(&made)))
            job.setName = made.ToQString();
        m_streams.clear();
        for (const ULONG id : m_tracks) {
            auto stream = std::make_unique<CRecordingStream>(id, job.writer);
            CComPtr<TNX::IMediaFileTrack> track;
            hr = job.reader->GetTrack(id, &track.p);
            if (SUCCEEDED(hr))
                hr = stream->AddTrackToFile(track);
            if (FAILED(hr))
                break;
            m_streams.emplace(id, std::move(stream));
        }
        // Comes after the loop, so every chosen track has been added before writing begins.
        if (SUCCEEDED(hr))
            hr = job.writer->StartWriting();
        if (SUCCEEDED(hr)) {
            job.start = FilterUnits(m_startTime);
            job.end = FilterUnits(m_endTime);
            // The worker reads the job, m_copyResult and m_cancel without m_lock once the message
            // arrives, so all of them are set before the post. Clearing m_cancel also keeps an
            // earlier request from stopping this recording.
            m_job = job;
            m_copyResult = S_OK;
            m_cancel.store(false);
            const LONG before = m_status.exchange(TavikADirect::awsRecording);
            if (!PostMessage(m_window.load(), kWriteArchiveMessage, 0, 0)) {
                m_status.store(before);
                hr = E_FAIL;
            }
        }
        if (FAILED(hr)) {
            // What the failed start made does not stay behind as an empty or half-made set.
            m_streams.clear();
            // Needed when the post was what failed, as m_job then already holds the writer.
            m_job = {};
            job.writer.Release();
            if (!job.setName.isEmpty())
                ::unlink(vt::NativePath(job.setName).constData());
        }
    }
    if (FAILED(hr))
        Log("CArchiveWriter::StartRecording", u"Error", vt::LogLevel::Error, u"Recording could not start, result = %x",
            hr);
    Trace("CArchiveWriter::StartRecording", vt::LogLevel::Method, u"End");
    return hr;
}

// Runs on the worker and returns only when the copy is over. Cancellation is tested first, because
// a writer that was told to stop may answer with a failure that is no error here.
void CArchiveWriter::OnWriteArchive()
{
    Trace("CArchiveWriter::OnWriteArchive", vt::LogLevel::Method, u"Begin");
    m_copyResult = CopySpan(m_job);
    if (m_cancel.load())
        Trace("CArchiveWriter::OnWriteArchive", vt::LogLevel::Info, u"Recording cancelled");
    else if (IsSizeLimit(m_copyResult))
        Trace("CArchiveWriter::OnWriteArchive", vt::LogLevel::Info,
              u"Maximum file size exceeded or disk full, result = %x", m_copyResult);
    else if (FAILED(m_copyResult))
        Log("CArchiveWriter::OnWriteArchive", u"Error", vt::LogLevel::Error, u"Recording failed, result = %x",
            m_copyResult);
    // Finishing is a message of its own, so a waiting WM_QUIT can end the loop before it;
    // FinalRelease then finishes the set. If the post fails, the set is finished directly, or the
    // status would stay awsRecording.
    if (!PostMessage(m_window.load(), kFinishArchiveMessage, 0, 0))
        OnFinishArchive();
    Trace("CArchiveWriter::OnWriteArchive", vt::LogLevel::Method, u"End");
}

// Reads m_streams without m_lock: StartRecording refuses while the status is awsRecording, and
// FinishArchive clears the streams only after the copy. A cancel returns S_OK, so callers have to
// look at m_cancel to tell it from a full copy.
HRESULT CArchiveWriter::CopySpan(const Job& job)
{
    // Each track from the sample that holds the span's start (or its own first sample, when it
    // begins later) to its last sample before the span's end, all of them merged by time: the
    // next sample written is always the earliest one still to copy, and a track that ends leaves
    // the others running. A sample is a whole GOV: one that begins at the end holds nothing of
    // the span but its first picture, and the other formats' exports end before that picture.
    struct Pending {
        CRecordingStream* stream;
        CComPtr<TNX::IMediaFileSample> sample;
        LONGLONG time;
    };
    std::vector<Pending> pending; // ascending track id
    // Starts out reversed, so that the first track sets both edges through min and max.
    std::int64_t spanFirst = job.end, spanLast = job.start;
    for (const auto& [id, stream] : m_streams) {
        if (m_cancel.load())
            return S_OK;
        LONGLONG first = 0, last = 0;
        HRESULT hr = job.reader->GetFirstTime(id, &first);
        if (SUCCEEDED(hr))
            hr = job.reader->GetLastTime(id, &last);
        if (hr == kEndOfTrackData)
            continue; // no samples at all
        if (FAILED(hr))
            return hr;
        if (first > job.end || last < job.start)
            continue; // nothing of the track lies in the span
        CComPtr<TNX::IMediaFileSample> sample;
        // Also sets the place from which GetNextSample goes on for this track in the loop below.
        if (FAILED(hr = job.reader->GetSampleAt(id, std::max<std::int64_t>(job.start, first), &sample.p)))
            return hr;
        LONGLONG time = 0;
        if (FAILED(hr = sample->get_Time(&time)))
            return hr;
        // The first sample may begin before the span. For a span of 100 to 500, with the first
        // sample at 90 and the track's last at 420, progress runs from 90 to 420.
        spanFirst = std::min<std::int64_t>(spanFirst, time);
        spanLast = std::max<std::int64_t>(spanLast, std::min<std::int64_t>(last, job.end));
        pending.push_back({stream.get(), sample, time});
    }
    auto lastReport = std::chrono::steady_clock::now();
    while (!pending.empty()) {
        if (m_cancel.load())
            return S_OK;
        // A linear search for the earliest sample, with one entry per track. The strict comparison
        // lets the lower track id go first when two times are equal.
        std::size_t next = 0;
        for (std::size_t i = 1; i < pending.size(); ++i)
            if (pending[i].time < pending[next].time)
                next = i;
        Pending& p = pending[next];
        // For a span of 100 to 500 the sample at 500 ends its track; for a span of 100 to 100 the
        // sample at 100 is still copied, or a single moment would give nothing. The erase makes p
        // invalid, hence the continue.
        if (p.time > job.end || (p.time == job.end && job.end > job.start)) {
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(next));
            continue;
        }
        HRESULT hr = p.stream->AddMediaSampleToFile(p.sample);
        if (FAILED(hr))
            return hr;
        // Saved now, because p is overwritten or erased before the report below uses the time.
        const LONGLONG written = p.time;
        CComPtr<TNX::IMediaFileSample> following;
        hr = job.reader->GetNextSample(p.stream->TrackId(), &following.p);
        if (hr == kEndOfTrackData) {
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(next));
        } else if (FAILED(hr)) {
            return hr;
        } else {
            LONGLONG time = 0;
            if (FAILED(hr = following->get_Time(&time)))
                return hr;
            p.sample = following;
            p.time = time;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport > kProgressInterval) {
            lastReport = now;
            ReportRecordingProgress(written, spanFirst, spanLast);
        }
    }
    return S_OK;
}

void CArchiveWriter::ReportRecordingProgress(std::int64_t time, std::int64_t first, std::int64_t last)
{
    // Of the span the chosen tracks cover, not of the span asked for, whose default runs from
    // 1800 to 2100.
    LONG percent = 0;
    // With first 100, last 500 and time 300 this gives 200 / 400 * 99 = 49.5, cut to 49. When all
    // lies at one moment the result stays 0, which avoids a division by zero.
    if (last > first)
        percent = static_cast<LONG>(static_cast<double>(time - first) / static_cast<double>(last - first) * 99.0);
    // 100 is left to OnFinishArchive. The clamp also keeps a negative value from turning into a
    // huge one in the unsigned WPARAM.
    PostRelay(HookMessage::ArchiveWriterRecordingProgress, static_cast<WPARAM>(std::clamp<LONG>(percent, 0, 99)));
}

// The 100 is posted after FinishArchive has stored the final status, so a client that reacts to it
// reads the outcome. It is sent after a cancel or a failure as well, so 100 means ended, not
// succeeded.
void CArchiveWriter::OnFinishArchive()
{
    Trace("CArchiveWriter::OnFinishArchive", vt::LogLevel::Method, u"Begin");
    FinishArchive();
    PostRelay(HookMessage::ArchiveWriterRecordingProgress, 100);
    Trace("CArchiveWriter::OnFinishArchive", vt::LogLevel::Method, u"End");
}

// Runs on the worker after the copy, or in FinalRelease once the worker has been joined. Writer
// and name are copied out so that Finish runs without m_lock, and a Cancel can still reach the
// writer meanwhile.
void CArchiveWriter::FinishArchive()
{
    CComPtr<TNX::IArchiveFileWriter> writer;
    QString setName;
    {
        CScopedLock lock(m_lock);
        writer = m_job.writer;
        setName = m_job.setName;
    }
    // The copy's own failure outranks one from Finish. A copy that hit the size limit stays
    // awsDiskFull even if finishing fails too.
    HRESULT hr = m_copyResult;
    const HRESULT finished = writer ? writer->Finish() : E_UNEXPECTED;
    if (SUCCEEDED(hr) && FAILED(finished))
        hr = finished;
    LONG status = TavikADirect::awsCompleted;
    // A cancel comes before every other outcome, since the stop itself can cause failures in the
    // copy or in Finish.
    if (m_cancel.load())
        status = TavikADirect::awsCancelled;
    else if (IsSizeLimit(hr))
        status = TavikADirect::awsDiskFull;
    else if (FAILED(hr))
        status = TavikADirect::awsFailure;
    {
        CScopedLock lock(m_lock);
        // The writer lets its files go before they are deleted.
        m_streams.clear();
        m_job.writer.Release();
        m_job.reader.Release();
        // The local reference has to go along with those of the streams and the job, or the writer
        // would still hold its files.
        writer.Release();
        // A completed or cancelled set is kept, the latter with what was copied so far. After a
        // full disk or a failure the whole set is removed.
        if (status != TavikADirect::awsCompleted && status != TavikADirect::awsCancelled && !setName.isEmpty())
            DeleteFileset(setName);
        m_cancel.store(false);
        // Stored last, after the deletion, so IsBusy refuses a new start until the old files are
        // gone.
        m_status.store(status);
    }
}

// Opens the set once more to learn which files belong to it, then removes each. If the list cannot
// be had, only the catalogue is removed. The set's writer must have been released before, and
// FinishArchive calls this with m_lock held.
void CArchiveWriter::DeleteFileset(const QString& catalogue)
{
    Trace("CArchiveWriter::DeleteFileset", vt::LogLevel::Method, u"Begin");
    std::vector<QString> files;
    CComPtr<TNX::IMediaFileReader> reader;
    HRESULT hr = CreateMediaFileReader(&reader.p);
    if (SUCCEEDED(hr)) {
        CComBSTR name(catalogue), options(u"");
        hr = reader->Open(name, options);
    }
    if (SUCCEEDED(hr))
        files = FilesOf(reader, &hr);
    // Only the file list was wanted: a failed close leaves nothing to undo.
    if (reader)
        reader->Close();
    // A catalogue that does not open has no data files beside it yet.
    if (files.empty())
        files.push_back(catalogue);
    // One failure does not stop the rest. A file that is already gone (ENOENT) counts as removed
    // and is not logged.
    for (const QString& file : files)
        if (::unlink(vt::NativePath(file).constData()) != 0 && errno != ENOENT)
            Log("CArchiveWriter::DeleteFileset", u"Error", vt::LogLevel::Error, u"DeleteFile failed due to error: %d",
                errno);
    Trace("CArchiveWriter::DeleteFileset", vt::LogLevel::Method, u"End");
}

// ---- Worker thread

void CArchiveWriter::ArchiveWriterThread()
{
    vt::SetCurrentThreadName("quendar-archive");
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Trace("CArchiveWriter::ArchiveWriterThread", vt::LogLevel::Method, u"Begin");
    RegisterMessageWindowClass();
    const HWND window = CreateWindowEx(0, reinterpret_cast<LPCWSTR>(kArchiveWriterWindowClass),
                                       reinterpret_cast<LPCWSTR>(kArchiveWriterWindowTitle), WS_POPUP, 0, 0, 100, 100,
                                       nullptr, nullptr, nullptr, this);
    if (!window)
        Log("CArchiveWriter::ArchiveWriterThread", u"Error", vt::LogLevel::Error,
            u"Error creating message window. GetLastError=%d", static_cast<LONG>(GetLastError()));
    {
        // m_workerStarted is set even when there is no window, because Initialize waits for it
        // without a time limit.
        std::lock_guard lock(m_workerMutex);
        m_window.store(window);
        m_workerStarted = true;
    }
    m_workerSignal.notify_all();
    if (window) {
        MSG msg{};
        // GetMessage returns 0 for WM_QUIT and -1 on an error; testing for > 0 ends the loop on
        // both.
        while (GetMessage(&msg, window, 0, 0) > 0)
            DispatchMessage(&msg);
        // Cleared before the window is destroyed, so a start that comes later finds no worker and
        // refuses instead of posting to a dead window.
        m_window.store(nullptr);
        DestroyWindow(window);
    }
    // Only a successful CoInitializeEx may be paired with this call; S_FALSE counts as success
    // too.
    if (SUCCEEDED(com))
        CoUninitialize();
    Trace("CArchiveWriter::ArchiveWriterThread", vt::LogLevel::Method, u"End");
    {
        std::lock_guard lock(m_workerMutex);
        m_workerEnded = true;
    }
    m_workerSignal.notify_all();
}

// Called on the worker from within DispatchMessage. While OnWriteArchive copies, no other message
// is taken from the queue.
LRESULT CArchiveWriter::OnWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kWriteArchiveMessage:
        OnWriteArchive();
        return 0;
    case kFinishArchiveMessage:
        OnFinishArchive();
        return 0;
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// ---- Owner thread

bool CArchiveWriter::PostRelay(HookMessage message, WPARAM first)
{
    // Returns false once FinalRelease has dropped the relay. StartSizeEstimation treats that as a
    // failed start, while for progress the report is simply lost.
    const RefPtr<CArchiveWriterRelay> relay = m_relay;
    return relay && relay->Post(message, first);
}

// A plain AddRef would not do: the last reference may already be gone while the relay still knows
// the writer. False tells Forward to leave it alone.
bool CArchiveWriter::AcquireForRelay()
{
    return AcquireLiveReference(m_dwRef);
}

void CArchiveWriter::ReleaseFromRelay()
{
    static_cast<TavikADirect::IArchiveWriter*>(this)->Release();
}

// Arrives on the owner thread with a reference held by Forward, so the writer outlives the call
// even if a sink releases it.
void CArchiveWriter::OnRelayed(HookMessage message, WPARAM first, LPARAM)
{
    switch (message) {
    case HookMessage::ArchiveWriterSizeEstimation:
        OnSizeEstimation();
        break;
    case HookMessage::ArchiveWriterRecordingProgress:
        Fire(TavikADirect::_IArchiveWriterEvents::Dispid::RecordingProgress, CComVariant(static_cast<LONG>(first)));
        break;
    case HookMessage::ArchiveWriterEstimationProgress:
        Fire(TavikADirect::_IArchiveWriterEvents::Dispid::EstimationProgress, CComVariant(static_cast<LONG>(first)));
        break;
    default:
        break;
    }
}

// Call it on the owner thread and without m_lock, as the sinks run inside this call and may use
// the writer's members.
void CArchiveWriter::Fire(DISPID dispid, const CComVariant& value)
{
    vt::FireDispatchEvent(
        m_events, dispid,
        {CComVariant(static_cast<IDispatch*>(static_cast<TavikADirect::IArchiveWriter*>(this))), value});
}

// ---- Dispatch

namespace {
using W = TavikADirect::IArchiveWriter;
// A property that can be read and written has two entries with the same id, told apart by the
// flag. The time getters name VT_DATE because DATE is a plain double, whose type alone would not
// show that it is a date.
const vt::DispMember<CArchiveWriter> kWriterMembers[] = {
    {W::Dispid::AddTrack, u"AddTrack", DISPATCH_METHOD, vt::DispFn<&W::AddTrack>},
    {W::Dispid::ClearTracks, u"ClearTracks", DISPATCH_METHOD, vt::DispFn<&W::ClearTracks>},
    {W::Dispid::StartTime, u"StartTime", DISPATCH_PROPERTYGET, vt::DispFn<&W::get_StartTime, VT_DATE>},
    {W::Dispid::StartTime, u"StartTime", DISPATCH_PROPERTYPUT, vt::DispFn<&W::put_StartTime>},
    {W::Dispid::EndTime, u"EndTime", DISPATCH_PROPERTYGET, vt::DispFn<&W::get_EndTime, VT_DATE>},
    {W::Dispid::EndTime, u"EndTime", DISPATCH_PROPERTYPUT, vt::DispFn<&W::put_EndTime>},
    {W::Dispid::StartSizeEstimation, u"StartSizeEstimation", DISPATCH_METHOD, vt::DispFn<&W::StartSizeEstimation>},
    {W::Dispid::StartRecording, u"StartRecording", DISPATCH_METHOD, vt::DispFn<&W::StartRecording>},
    {W::Dispid::Cancel, u"Cancel", DISPATCH_METHOD, vt::DispFn<&W::Cancel>},
    {W::Dispid::Filename, u"Filename", DISPATCH_PROPERTYGET, vt::DispFn<&W::get_Filename>},
    {W::Dispid::Filename, u"Filename", DISPATCH_PROPERTYPUT, vt::DispFn<&W::put_Filename>},
    {W::Dispid::Status, u"Status", DISPATCH_PROPERTYGET, vt::DispFn<&CArchiveWriter::GetStatusValue>},
    {W::Dispid::MaxFileSize, u"MaxFileSize", DISPATCH_PROPERTYGET, vt::DispFn<&W::get_MaxFileSize>},
    {W::Dispid::MaxFileSize, u"MaxFileSize", DISPATCH_PROPERTYPUT, vt::DispFn<&W::put_MaxFileSize>},
};
// Each method here takes at most one argument, so every parameter name stands for position 0.
const vt::DispName kWriterNames[] = {
    {u"trackId", 0},
    {u"pValue", 0},
    {u"Value", 0},
};
} // namespace

const vt::DispatchTable<CArchiveWriter> CArchiveWriter::kDispatchTable{kWriterMembers, kWriterNames,
                                                                       u"Quendar.ArchiveWriter"};

// On success the caller gets one reference; on a failed creation *ppWriter is null. The calling
// thread becomes the owner thread on which the events arrive.
HRESULT CreateArchiveWriter(ULONG trackCount, TNX::IDeviceProxy* source, TNX::IMediaFileReader* reader,
                            TavikADirect::IArchiveWriter** ppWriter)
{
    if (!ppWriter)
        return E_INVALIDARG;
    *ppWriter = nullptr;
    CComObject<CArchiveWriter>* writer = nullptr;
    HRESULT hr = CComObject<CArchiveWriter>::CreateInstance(&writer);
    if (FAILED(hr))
        return hr;
    // CreateInstance returns an object with a count of zero. This reference keeps it alive through
    // Initialize, and its release on return leaves the caller's as the only one.
    CComPtr<TavikADirect::IArchiveWriter> held(static_cast<TavikADirect::IArchiveWriter*>(writer));
    // A writer whose worker could not start is handed out all the same; it reports awsFailure.
    writer->Initialize(trackCount, source, reader);
    return held->QueryInterface(ppWriter);
}

} // namespace Quendar
