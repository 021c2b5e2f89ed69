#include "quendar/search/mediadatabase.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/safearray.h"
#include "platform/thread/thread.h"
#include "quendar/replay/mediasession.h"
#include "quendar/runtime/logger.h"
#include "quendar/search/eventsearch.h"
#include "quendar/search/searchtools.h"
#include "quendar/search/textsearch.h"
#include "quendar/search/timelinesearch.h"
#include "quendar/search/tracksearch.h"
#include "quendar/search/vcaconfigsearch.h"
#include "quendar/search/vcasearch.h"
#include "records/digest.h"
#include "records/govrecord.h"
#include "tarnix/playback.h"
#include "tarnix/results.h"

namespace Quendar {

namespace {
constexpr std::uint8_t kRecordingIntact = 0x04;
// What the reader answers past a track's last sample.
constexpr HRESULT kEndOfTrackData = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
constexpr std::uint8_t kRecordingOfTheSet = 0x08;
constexpr auto kProgressPoll = std::chrono::milliseconds(1000);
// Once cancelled, the reader's check is cancelled again at this pace until it has ended: a cancel
// that came before the check started would otherwise be lost.
constexpr auto kCancelRepeat = std::chrono::milliseconds(20);

// The sample at a time is the last of those with that time (a text record and a GOV often share
// one): moves back to the first of them, so that none is left out.
HRESULT RewindToFirstOfItsTime(TNX::IMediaFileReader* reader, ULONG id, CComPtr<TNX::IMediaFileSample>& sample)
{
    std::int64_t time = 0;
    HRESULT hr = ReadSampleTime(sample, &time);
    if (FAILED(hr))
        return hr;
    for (;;) {
        CComPtr<TNX::IMediaFileSample> previous;
        if (FAILED(reader->GetPreviousSample(id, &previous.p)) || !previous)
            return S_OK; // the track's first: the position stays on it
        std::int64_t t = 0;
        if (FAILED(hr = ReadSampleTime(previous, &t)))
            return hr;
        if (t != time) {
            // One too far: the next one is the first of the time.
            CComPtr<TNX::IMediaFileSample> next;
            if (FAILED(hr = reader->GetNextSample(id, &next.p)))
                return hr;
            sample = next;
            return S_OK;
        }
        sample = previous;
    }
}

template <class Session, class... Args> HRESULT NewSession(TNX::ISearchSession** out, Args&&... args)
{
    CComObject<Session>* session = nullptr;
    HRESULT hr = CComObject<Session>::CreateInstance(&session);
    if (FAILED(hr))
        return hr;
    session->AddRef();
    // A session whose initialisation failed stays in state 0; it is still handed out.
    session->Initialize(std::forward<Args>(args)...);
    hr = session->QueryInterface(out);
    session->Release();
    return hr;
}
} // namespace

LONG MapAuthenticationProgress(LONG value)
{
    if (value < 0)
        return 50 + (-value) / 2;
    if (value < 100)
        return value / 2;
    return 100;
}

CMediaDatabase::CMediaDatabase()
    : m_relay(COwnerRelay::Create(this)), m_propertyNotify(static_cast<TNX::IMediaDatabase*>(this)),
      m_events(static_cast<TNX::IMediaDatabase*>(this), vt::uuidof<TNX::_IMediaDatabaseEvents>())
{
    AddConnectionPoint(m_propertyNotify);
    AddConnectionPoint(m_events);
}

void CMediaDatabase::FinalRelease()
{
    EndOperation();
    if (m_relay) {
        m_relay->Detach();
        m_relay = {};
    }
    DropReader();
    m_events.UnadviseAll();
    m_propertyNotify.UnadviseAll();
}

void CMediaDatabase::DropReader()
{
    RefPtr<CMediaFileReaderInternal> wrapper;
    CComPtr<TNX::IMediaFileReader> reader;
    {
        ObjectLock lock(this);
        wrapper = std::move(m_wrapper);
        reader.Attach(m_reader.Detach());
    }
    if (wrapper)
        wrapper->RemoveObserver(this);
}

HRESULT CMediaDatabase::Initialize(CMediaFileReaderInternal* wrapper, TNX::IMediaFileReader* reader)
{
    if (!wrapper)
        return E_INVALIDARG;
    // The wrapper's lock is never taken inside the database's: the wrapper calls
    // OnStateChanged with its own lock held.
    RefPtr<CMediaFileReaderInternal> previous;
    CComPtr<TNX::IMediaFileReader> previousReader;
    bool observe = false;
    {
        ObjectLock lock(this);
        if (m_wrapper.get() != wrapper) {
            previous = std::move(m_wrapper);
            m_wrapper = RefPtr<CMediaFileReaderInternal>(wrapper);
            observe = true;
        }
        previousReader.Attach(m_reader.Detach());
    }
    if (previous)
        previous->RemoveObserver(this);
    if (observe)
        wrapper->AddObserver(this);
    CComPtr<TNX::IMediaFileReader> opened;
    const HRESULT hr = wrapper->GetReader(&opened.p, reader);
    if (FAILED(hr))
        return hr;
    ObjectLock lock(this);
    m_reader = opened;
    return hr;
}

void CMediaDatabase::OnStateChanged(LONG state)
{
    // Called with the wrapper's lock held; the check's threads never take it, so waiting for
    // them here cannot deadlock. RemoveObserver re-enters the wrapper's lock on this thread.
    if (state != kReaderClosed)
        return;
    EndOperation();
    DropReader();
}

CComPtr<TNX::IMediaFileReader> CMediaDatabase::Reader()
{
    ObjectLock lock(this);
    return m_reader;
}

// ---- Sessions

HRESULT CMediaDatabase::CreateSearchSession(TNX::SearchTypeEnum searchType, TNX::ISearchSession** ppSession)
{
    RefPtr<CMediaFileReaderInternal> wrapper;
    {
        ObjectLock lock(this);
        wrapper = m_wrapper;
    }
    Trace("CMediaDatabase::CreateSearchSession", 2, u"Creating search session type %d for file %s",
          static_cast<LONG>(searchType), wrapper ? wrapper->FileName() : QString());
    if (!ppSession)
        return E_INVALIDARG;
    *ppSession = nullptr;
    switch (searchType) {
    case TNX::steTimeline:
    case TNX::steContinuousTimeline:
        return NewSession<CTimelineSearchSession>(ppSession, wrapper.get(), static_cast<LONG>(searchType));
    case TNX::steEvent:
        return NewSession<CEventSearchSession>(ppSession, wrapper.get());
    case TNX::steTrack:
    case TNX::steTrackWithRecording:
        return NewSession<CTrackSearchSession>(ppSession, wrapper.get(), static_cast<TNX::IMediaDatabase*>(this),
                                               static_cast<LONG>(searchType));
    case TNX::steTextCaseSensitive:
    case TNX::steTextCaseInsensitive:
        return NewSession<CTextSearchSession>(ppSession, wrapper.get(), static_cast<LONG>(searchType));
    case TNX::steVca:
        return NewSession<CVcaSearchSession>(ppSession, wrapper.get());
    case TNX::steVcaConfig:
        return NewSession<CVcaConfigSearchSession>(ppSession, wrapper.get());
    default:
        // Protected clips and data sizes do not exist in an export.
        return E_NOTIMPL;
    }
}

HRESULT CMediaDatabase::CreateSearchSessionValue(LONG searchType, TNX::ISearchSession** ppSession)
{
    return CreateSearchSession(static_cast<TNX::SearchTypeEnum>(searchType), ppSession);
}

HRESULT CMediaDatabase::GetMediaSession(LONG trackId, TNX::IPlaybackController* pController,
                                        TNX::IMediaSession** ppSession)
{
    if (!ppSession)
        return E_INVALIDARG;
    *ppSession = nullptr;
    HRESULT hr = E_UNEXPECTED;
    if (pController) {
        // The sessions the controller holds already; each call adds one of its own.
        CComPtr<TNX::IMediaSessions> sessions;
        LONG count = 0;
        if (FAILED(pController->get_MediaSessions(&sessions.p)) || !sessions || FAILED(sessions->get_Count(&count)))
            return E_UNEXPECTED;
        for (LONG i = 1; i <= count; ++i) {
            CComPtr<TNX::IMediaSession> session;
            if (FAILED(sessions->get_Item(i, &session.p)))
                return E_UNEXPECTED;
        }
        RefPtr<CMediaFileReaderInternal> wrapper;
        {
            ObjectLock lock(this);
            wrapper = m_wrapper;
        }
        hr = CreateMediaSession(trackId, pController, wrapper.get(), ppSession);
    }
    return *ppSession ? hr : E_UNEXPECTED;
}

HRESULT CMediaDatabase::EraseTrack(LONG, TNX::ITime64*, TNX::ITime64*, LONG, LONG*)
{
    return E_UNEXPECTED;
}
HRESULT CMediaDatabase::ProtectTrack(LONG, TNX::ITime64*, TNX::ITime64*, LONG, LONG*)
{
    return E_UNEXPECTED;
}
HRESULT CMediaDatabase::UnprotectTrack(LONG, TNX::ITime64*, TNX::ITime64*, LONG, LONG*)
{
    return E_UNEXPECTED;
}

HRESULT CMediaDatabase::get_Capabilities(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = TNX::mdAuthenticate;
    return S_OK;
}

// ---- Authenticity

HRESULT CMediaDatabase::PerformAuthentication(TNX::ITime64* pStartTime, TNX::ITime64* pEndTime, LONG* pTransactionId)
{
    std::lock_guard lock(m_operationLock);
    if (!pTransactionId)
        return E_INVALIDARG;
    if (m_running.load())
        return E_FAIL;
    CComPtr<TNX::IMediaFileReader> reader = Reader();
    if (!reader)
        return E_UNEXPECTED; // the archive is closed
    RecordSpan span;
    DATE date = 0;
    if (pStartTime) {
        if (const HRESULT hr = pStartTime->get_UTC(&date); FAILED(hr))
            return hr;
        span.start = FilterUnits(date);
    }
    if (pEndTime) {
        if (const HRESULT hr = pEndTime->get_UTC(&date); FAILED(hr))
            return hr;
        span.end = FilterUnits(date);
    }
    if (m_operation.joinable())
        m_operation.join(); // the last one has ended; its thread may still be leaving
    // Cleared here rather than by the new thread, so that a cancel right after this call counts.
    m_cancel.store(false);
    m_running.store(true);
    try {
        m_operation = std::thread([this, reader, span] { OperationThread(reader, span); });
    } catch (const std::system_error&) {
        m_running.store(false);
        return E_OUTOFMEMORY;
    }
    *pTransactionId = m_transactionId;
    return S_OK;
}

HRESULT CMediaDatabase::CancelOperation(LONG transactionId)
{
    std::lock_guard lock(m_operationLock);
    m_cancel.store(true);
    if (!m_running.load())
        return S_OK;
    if (transactionId != m_transactionId)
        return E_FAIL;
    const CComPtr<TNX::IMediaFileReader> reader = Reader();
    return reader ? reader->CancelCheck() : S_OK;
}

void CMediaDatabase::EndOperation()
{
    std::lock_guard lock(m_operationLock);
    if (!m_operation.joinable())
        return;
    if (m_running.load()) {
        m_cancel.store(true);
        const CComPtr<TNX::IMediaFileReader> reader = Reader();
        std::unique_lock done(m_doneLock);
        while (m_running.load()) {
            if (reader)
                reader->CancelCheck();
            m_doneSignal.wait_for(done, kCancelRepeat, [&] { return !m_running.load(); });
        }
    }
    if (m_operation.get_id() == std::this_thread::get_id())
        m_operation.detach();
    else
        m_operation.join();
}

void CMediaDatabase::OperationThread(CComPtr<TNX::IMediaFileReader> reader, RecordSpan span)
{
    vt::SetCurrentThreadName("quendar-auth");
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::mutex verifierLock;
    std::condition_variable verifierDone;
    bool ended = false;
    HRESULT status = TNX::hrAuthenticationFailed;
    std::thread verifier([&] {
        vt::SetCurrentThreadName("quendar-verify");
        const HRESULT verifierCom = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const HRESULT verdict = Verify(reader, span);
        if (SUCCEEDED(verifierCom))
            CoUninitialize();
        std::lock_guard lock(verifierLock);
        status = verdict;
        ended = true;
        verifierDone.notify_all();
    });
    {
        std::unique_lock lock(verifierLock);
        auto poll = std::chrono::steady_clock::now() + kProgressPoll;
        for (;;) {
            const bool cancelling = m_cancel.load();
            const auto until = cancelling ? std::chrono::steady_clock::now() + kCancelRepeat : poll;
            if (verifierDone.wait_until(lock, until, [&] { return ended; }))
                break;
            // A cancel that came before the reader's check began is forgotten by it: repeat it.
            if (cancelling)
                reader->CancelCheck();
            if (std::chrono::steady_clock::now() >= poll) {
                poll += kProgressPoll;
                SHORT percent = 0;
                if (SUCCEEDED(reader->GetCheckProgress(&percent)) && percent >= 1 && percent <= 99)
                    PostProgress(percent, S_OK);
            }
        }
    }
    verifier.join();
    reader.Release();
    if (SUCCEEDED(com))
        CoUninitialize();
    {
        std::lock_guard done(m_doneLock);
        m_running.store(false);
        m_doneSignal.notify_all();
    }
    // Only now the verdict: a client that starts the next check when it arrives is not refused.
    PostProgress(100, status);
}

bool CMediaDatabase::AllRecordingsIntact(TNX::IMediaFileReader* reader)
{
    SAFEARRAY* psa = nullptr;
    if (FAILED(reader->GetFiles(&psa)))
        return false;
    CComSafeArray<BSTR> names;
    if (!psa || FAILED(names.Attach(psa))) {
        SafeArrayDestroy(psa);
        return false;
    }
    for (LONG i = names.GetLowerBound(); i <= names.GetUpperBound(); ++i) {
        CComPtr<TNX::IMediaFileRecording> recording;
        BYTE flags = 0;
        if (FAILED(reader->GetRecording(names.GetAt(i), &recording.p)) || !recording ||
            FAILED(recording->get_Flags(&flags)))
            return false;
        if ((flags & (kRecordingIntact | kRecordingOfTheSet)) != (kRecordingIntact | kRecordingOfTheSet))
            return false;
    }
    return true;
}

HRESULT CMediaDatabase::Verify(TNX::IMediaFileReader* reader, const RecordSpan& span)
{
    if (m_cancel.load())
        return TNX::hrAuthenticationFailed;
    // The record walk runs beside the reader's check of the archive (the two read the same
    // files, the walk hashing, the check summing), and its verdict counts only where the
    // check's answers let it. Its progress is shown once the check is done.
    std::atomic<bool> walkNotNeeded{false};
    std::mutex progressLock;
    bool checked = false;
    LONG walkStep = -1;
    const auto walkProgress = [&](LONG step) {
        std::lock_guard lock(progressLock);
        walkStep = step;
        if (checked)
            PostProgress(-step, S_OK);
    };
    RecordWalk walk;
    std::thread walker([&] {
        walk = WalkRecords(
            reader, span, [&] { return m_cancel.load() || walkNotNeeded.load(); }, walkProgress);
    });
    const auto walkVerdict = [&]() {
        walker.join();
        return SUCCEEDED(walk.result) && walk.genuine && !m_cancel.load();
    };
    const auto abandonWalk = [&]() {
        walkNotNeeded.store(true);
        walker.join();
        return TNX::hrAuthenticationFailed;
    };

    VARIANT_BOOL intact = VARIANT_FALSE;
    const HRESULT hr = reader->CheckArchive(&intact);
    {
        std::lock_guard lock(progressLock);
        checked = true;
        if (walkStep >= 0)
            PostProgress(-walkStep, S_OK);
    }
    if (FAILED(hr) || m_cancel.load())
        return abandonWalk();
    if (intact == VARIANT_TRUE)
        return walkVerdict() ? S_OK : TNX::hrAuthenticationFailed;
    if (intact != VARIANT_FALSE)
        return abandonWalk();
    // A set that was only cut short (its writer stopped) still has genuine records.
    VARIANT_BOOL damaged = VARIANT_TRUE;
    if (FAILED(reader->IsArchiveDamaged(&damaged)) || damaged != VARIANT_FALSE || !AllRecordingsIntact(reader))
        return abandonWalk();
    return walkVerdict() ? TNX::hrUnexpectedEndOfFile : TNX::hrAuthenticationFailed;
}

namespace {

// Digests records on a few threads while the walk reads on, the verdicts taken back in record
// order. What is queued and not yet taken is bounded in records and in bytes, so a set of any
// size is walked in the same memory.
class OrderedChecks {
public:
    OrderedChecks()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // Two cores stay for the parts beside them: the walk's reading and the reader's own
        // check of the set (each takes a few more for a run at a time).
        const unsigned threads = std::clamp(cores > 2 ? cores - 2 : 1u, 1u, kMaxThreads);
        m_maxQueued = threads * 4;
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { Work(); });
    }
    ~OrderedChecks()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    OrderedChecks(const OrderedChecks&) = delete;
    OrderedChecks& operator=(const OrderedChecks&) = delete;

    bool Full() const
    {
        std::lock_guard lock(m_lock);
        return !m_jobs.empty() && (m_jobs.size() >= m_maxQueued || m_bytes >= kMaxQueuedBytes);
    }
    bool Empty() const
    {
        std::lock_guard lock(m_lock);
        return m_jobs.empty();
    }

    void Add(std::unique_ptr<SamplePayload> record)
    {
        {
            std::lock_guard lock(m_lock);
            m_bytes += record->Size();
            m_jobs.push_back(Job{std::move(record), {}, false});
        }
        m_wake.notify_one();
    }

    // The verdict of the oldest record not yet taken, once it is there (`wait`) or only when it
    // already is; false when there is none (yet).
    bool TakeOldest(bool wait, RecordCheck* out)
    {
        std::unique_lock lock(m_lock);
        if (wait)
            m_done.wait(lock, [&] { return m_jobs.empty() || m_jobs.front().done; });
        if (m_jobs.empty() || !m_jobs.front().done)
            return false;
        *out = m_jobs.front().check;
        m_bytes -= m_jobs.front().record->Size();
        m_jobs.pop_front();
        --m_nextToStart;
        return true;
    }

private:
    struct Job {
        std::unique_ptr<SamplePayload> record;
        RecordCheck check;
        bool done;
    };

    void Work()
    {
        CRecordDigest digest;
        std::unique_lock lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || m_nextToStart < m_jobs.size(); });
            if (m_stop)
                return;
            // Elements of a deque stay in place as others are added at its end, and the oldest
            // is removed only once done.
            Job& job = m_jobs[m_nextToStart++];
            lock.unlock();
            const RecordCheck check = CheckGovRecord(digest, job.record->Data(), job.record->Size());
            lock.lock();
            job.check = check;
            job.done = true;
            m_done.notify_all();
        }
    }

    static constexpr unsigned kMaxThreads = 16;
    static constexpr std::uint64_t kMaxQueuedBytes = std::uint64_t{64} << 20;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job> m_jobs;
    std::size_t m_nextToStart = 0; // in m_jobs
    std::uint64_t m_bytes = 0;
    std::size_t m_maxQueued = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// A track's GetNextSample moves, taken in runs where the reader reads a run's records side by
// side (IMediaFileSampleRun): one thread alone copies and sums the records more slowly than the
// pool digests them. Each move gives what the single move gives.
class NextMoves {
public:
    explicit NextMoves(TNX::IMediaFileReader* reader) : m_reader(reader)
    {
        reader->QueryInterface(vt::uuidof<TNX::IMediaFileSampleRun>(), reinterpret_cast<void**>(&m_runs.p));
    }

    HRESULT Next(ULONG id, TNX::IMediaFileSample** out)
    {
        if (!m_runs)
            return m_reader->GetNextSample(id, out);
        if (id != m_track)
            Drop(); // what is left of another track's run is past the span
        m_track = id;
        if (m_at == m_count) {
            Drop();
            TNX::IMediaFileSample* samples[kRun] = {};
            ULONG count = 0;
            if (const HRESULT hr = m_runs->GetNextSamples(id, kRun, samples, m_results, &count); FAILED(hr))
                return hr;
            for (ULONG i = 0; i < count; ++i)
                m_samples[i].Attach(samples[i]);
            m_count = count;
            if (count == 0)
                return E_UNEXPECTED; // a run always holds its last move
        }
        *out = m_samples[m_at].Detach();
        return m_results[m_at++];
    }

private:
    void Drop()
    {
        for (std::size_t i = 0; i < m_count; ++i)
            m_samples[i].Release();
        m_at = m_count = 0;
    }

    static constexpr ULONG kRun = 16;
    TNX::IMediaFileReader* m_reader;
    CComPtr<TNX::IMediaFileSampleRun> m_runs;
    ULONG m_track = 0;
    CComPtr<TNX::IMediaFileSample> m_samples[kRun];
    HRESULT m_results[kRun] = {};
    std::size_t m_at = 0, m_count = 0;
};

} // namespace

RecordWalk CMediaDatabase::WalkRecords(TNX::IMediaFileReader* reader, const RecordSpan& span,
                                       const std::function<bool()>& cancelled,
                                       const std::function<void(LONG)>& progress)
{
    RecordWalk walk;
    std::vector<ULONG> ids;
    if (FAILED(walk.result = ReadTrackIds(reader, &ids))) {
        walk.genuine = false;
        return walk;
    }

    // The estimate, for progress only: each track's span divided by the distance of its first
    // two records. A track with fewer than two records adds nothing; it does not fail the walk.
    std::uint64_t estimate = 0;
    for (const ULONG id : ids) {
        LONGLONG first = 0, last = 0;
        if (FAILED(reader->GetFirstTime(id, &first)) || FAILED(reader->GetLastTime(id, &last)))
            continue;
        const std::int64_t from = std::max<std::int64_t>(first, span.start);
        const std::int64_t to = std::min<std::int64_t>(last, span.end);
        CComPtr<TNX::IMediaFileSample> a, b;
        std::int64_t ta = 0, tb = 0;
        if (SUCCEEDED(reader->GetSampleAt(id, from, &a.p)) && SUCCEEDED(ReadSampleTime(a, &ta)) &&
            SUCCEEDED(reader->GetNextSample(id, &b.p)) && SUCCEEDED(ReadSampleTime(b, &tb)) && tb > ta && to > ta)
            estimate += static_cast<std::uint64_t>(to - ta) / static_cast<std::uint64_t>(tb - ta);
    }

    // The records are read here in order and digested on the pool; the verdicts are taken in
    // the same order, so the walk ends at the record the one-by-one walk ended at, with its
    // answer and its count. A read failure counts only once every record before it passed.
    OrderedChecks checks;
    NextMoves moves(reader);
    std::uint64_t lastStep = ~std::uint64_t{0};
    bool failed = false;
    const auto take = [&](bool wait) {
        RecordCheck check;
        while (!failed && checks.TakeOldest(wait, &check)) {
            if (FAILED(check.result) || !check.genuine) {
                walk.result = check.result;
                walk.genuine = false;
                failed = true;
                return;
            }
            ++walk.checked;
            if (estimate != 0 && progress) {
                const std::uint64_t step = static_cast<std::uint32_t>((walk.checked - 1) * 100 / estimate);
                if (step != lastStep && step < 100 && step % 5 == 0)
                    progress(static_cast<LONG>(step));
                lastStep = step;
            }
        }
    };
    const auto isCancelled = [&] { return cancelled && cancelled(); };
    // Ends the walk with a reader's failure, unless a record before it failed first.
    const auto failWith = [&](HRESULT hr) {
        while (!failed && !checks.Empty() && !isCancelled())
            take(true);
        if (isCancelled()) {
            walk.genuine = false;
            return walk;
        }
        if (!failed) {
            walk.result = hr;
            walk.genuine = false;
        }
        return walk;
    };

    for (const ULONG id : ids) {
        LONGLONG first = 0;
        CComPtr<TNX::IMediaFileSample> sample;
        HRESULT hr = reader->GetFirstTime(id, &first);
        if (SUCCEEDED(hr))
            hr = reader->GetSampleAt(id, std::max<std::int64_t>(first, span.start), &sample.p);
        if (SUCCEEDED(hr))
            hr = RewindToFirstOfItsTime(reader, id, sample);
        if (FAILED(hr))
            return failWith(hr);
        // The sample at the span's start is the one in whose span it lies: it is checked too.
        while (sample && !failed && !isCancelled()) {
            std::int64_t t = 0;
            auto record = std::make_unique<SamplePayload>();
            if (FAILED(hr = ReadSampleTime(sample, &t)) || FAILED(hr = record->Read(sample)))
                return failWith(hr);
            if (t > span.end)
                break;
            while (checks.Full() && !failed)
                take(true);
            if (failed)
                break;
            checks.Add(std::move(record));
            take(false);
            CComPtr<TNX::IMediaFileSample> next;
            hr = moves.Next(id, &next.p);
            // Only the end of the track ends it: a record that cannot be read is not verified.
            if (hr == kEndOfTrackData)
                next.Release();
            else if (FAILED(hr))
                return failWith(hr); // the record before it counts as checked once it passed
            sample = next;
        }
        if (failed)
            return walk;
        if (isCancelled()) {
            walk.genuine = false; // a cancelled walk proves nothing
            return walk;
        }
    }
    while (!failed && !checks.Empty() && !isCancelled())
        take(true);
    if (isCancelled() && !failed)
        walk.genuine = false;
    return walk;
}

void CMediaDatabase::PostProgress(LONG value, HRESULT status)
{
    if (m_relay)
        m_relay->Post(HookMessage::MediaDatabaseProgress, static_cast<WPARAM>(static_cast<std::intptr_t>(value)),
                      static_cast<LPARAM>(status));
}

bool CMediaDatabase::AcquireForRelay()
{
    return AcquireLiveReference(m_dwRef);
}

void CMediaDatabase::ReleaseFromRelay()
{
    static_cast<TNX::IMediaDatabase*>(this)->Release();
}

void CMediaDatabase::OnRelayed(HookMessage message, WPARAM first, LPARAM second)
{
    if (message != HookMessage::MediaDatabaseProgress)
        return;
    const LONG value = static_cast<LONG>(static_cast<std::intptr_t>(first));
    const LONG status = static_cast<LONG>(second);
    vt::FireDispatchEvent(
        m_events, TNX::_IMediaDatabaseEvents::Dispid::Progress,
        {CComVariant(m_transactionId), CComVariant(MapAuthenticationProgress(value)), CComVariant(status)});
}

// ---- Dispatch

namespace {
using D = TNX::IMediaDatabase;
const vt::DispMember<CMediaDatabase> kDatabaseMembers[] = {
    {D::Dispid::CreateSearchSession, u"CreateSearchSession", DISPATCH_METHOD,
     vt::DispFn<&CMediaDatabase::CreateSearchSessionValue>},
    {D::Dispid::GetMediaSession, u"GetMediaSession", DISPATCH_METHOD, vt::DispFn<&D::GetMediaSession>},
    {D::Dispid::EraseTrack, u"EraseTrack", DISPATCH_METHOD, vt::DispFn<&D::EraseTrack>},
    {D::Dispid::ProtectTrack, u"ProtectTrack", DISPATCH_METHOD, vt::DispFn<&D::ProtectTrack>},
    {D::Dispid::UnprotectTrack, u"UnprotectTrack", DISPATCH_METHOD, vt::DispFn<&D::UnprotectTrack>},
    {D::Dispid::Capabilities, u"Capabilities", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_Capabilities>},
    {D::Dispid::PerformAuthentication, u"PerformAuthentication", DISPATCH_METHOD,
     vt::DispFn<&D::PerformAuthentication>},
    {D::Dispid::CancelOperation, u"CancelOperation", DISPATCH_METHOD, vt::DispFn<&D::CancelOperation>},
};
const vt::DispName kDatabaseNames[] = {
    {u"SearchType", 0}, {u"ppSearchSession", 0}, {u"TrackID", 0},        {u"pController", 0},   {u"pStartTime", 0},
    {u"pEndTime", 0},   {u"Occurrence", 0},      {u"pTransactionID", 0}, {u"TransactionID", 0}, {u"pValue", 0},
};
} // namespace

const vt::DispatchTable<CMediaDatabase> CMediaDatabase::kDispatchTable{kDatabaseMembers, kDatabaseNames,
                                                                       u"Quendar.CMediaDatabase"};

} // namespace Quendar
