/*
 * Replays one track of an archive to the codec: a thread walks the samples, cuts out the ZLM units
 * and passes time references and packets to the registered callbacks. The codec's start launches
 * that thread and its stop clears the running flag, which is tested between samples, units and
 * packets. One gate guards the callbacks with their user pointers and is held during a callback,
 * so clearing them waits for a call in progress on another thread. Wrapper and session share
 * ownership of the client; Shutdown joins the thread and then sets the wake-up.
 */
#include "quendar/search/vcareplay.h"

#include <system_error>

#include "platform/thread/thread.h"
#include "quendar/runtime/logger.h"
#include "quendar/search/searchtools.h"
#include "records/govrecord.h"
#include "records/payload.h"
#include "records/timevalues.h"

namespace Quendar {

namespace {

// In bytes. It sizes m_packets and is also the limit given to MakePackets, so the two must stay
// equal.
constexpr std::uint32_t kPacketBuffer = 8192;

// What the codec holds: forwards to the client while the client exists, forgets it when
// destroyed.
class CKERTReplayCientWrapper final : public vca::KERT_ReplayClient {
public:
    // The shared pointer keeps the client's memory valid for the codec even when the session has
    // dropped its reference first.
    explicit CKERTReplayCientWrapper(std::shared_ptr<CKERTProxyReplayClient> client) : m_client(std::move(client))
    {
        Trace("CKERTReplayCientWrapper::CKERTReplayCientWrapper", 3, u"Begin");
        Trace("CKERTReplayCientWrapper::CKERTReplayCientWrapper", 3, u"End");
    }
    ~CKERTReplayCientWrapper() override
    {
        Trace("CKERTReplayCientWrapper::~CKERTReplayCientWrapper", 3, u"Begin");
        // Clears the codec's pointers in a client that may live on through the session. It does
        // not stop the thread, which goes on without callbacks until the flag is cleared or the
        // track ends.
        m_client->Forget();
        Trace("CKERTReplayCientWrapper::~CKERTReplayCientWrapper", 3, u"End");
    }
    void start(std::int32_t timeoutMs, std::int32_t speed, std::int32_t layer, std::int32_t startSecond,
               vca::KERT_PacketCallback callback, void* user) override
    {
        Trace("CKERTReplayCientWrapper::start", 3, u"Begin");
        m_client->start(timeoutMs, speed, layer, startSecond, callback, user);
        Trace("CKERTReplayCientWrapper::start", 3, u"End");
    }
    void stop() override
    {
        Trace("CKERTReplayCientWrapper::stop", 3, u"Begin");
        m_client->stop();
        Trace("CKERTReplayCientWrapper::stop", 3, u"End");
    }
    void registerSyncInfoCallback(vca::KERT_SyncInfoCallback callback, void* user) override
    {
        Trace("CKERTReplayCientWrapper::registerSyncInfoCallback", 3, u"Begin");
        m_client->registerSyncInfoCallback(callback, user);
        Trace("CKERTReplayCientWrapper::registerSyncInfoCallback", 3, u"End");
    }

private:
    std::shared_ptr<CKERTProxyReplayClient> m_client;
};

} // namespace

// The flag outlasts the notification, so a Set that comes before the Wait is not lost. Several
// calls before one Wait count as one.
void CVcaWakeUp::Set()
{
    std::lock_guard lock(m_lock);
    m_set = true;
    m_cv.notify_all();
}

bool CVcaWakeUp::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    // The predicate covers spurious wake-ups and a flag set earlier, which returns without
    // waiting. The reset follows under the same lock, so one Set releases one waiter.
    const bool set = m_cv.wait_for(lock, timeout, [this] { return m_set; });
    m_set = false;
    return set;
}

// The object belongs to a shared_ptr from the start because MakeWrapper calls shared_from_this,
// which throws for an object that no shared_ptr owns.
std::shared_ptr<CKERTProxyReplayClient> CKERTProxyReplayClient::Create(TNX::IMediaFileReader* reader, ULONG trackId,
                                                                       std::shared_ptr<CVcaWakeUp> wakeUp)
{
    return std::shared_ptr<CKERTProxyReplayClient>(new CKERTProxyReplayClient(reader, trackId, std::move(wakeUp)));
}

CKERTProxyReplayClient::CKERTProxyReplayClient(TNX::IMediaFileReader* reader, ULONG trackId,
                                               std::shared_ptr<CVcaWakeUp> wakeUp)
    : m_reader(reader), m_trackId(trackId), m_wakeUp(std::move(wakeUp)), m_packetiser(1, this), m_packets(kPacketBuffer)
{
    Trace("CKERTProxyReplayClient::CKERTProxyReplayClient", 3, u"Begin");
    Trace("CKERTProxyReplayClient::CKERTProxyReplayClient", 3, u"End");
}

CKERTProxyReplayClient::~CKERTProxyReplayClient()
{
    Trace("CKERTProxyReplayClient::~CKERTProxyReplayClient", 3, u"Begin");
    Shutdown();
    Trace("CKERTProxyReplayClient::~CKERTProxyReplayClient", 3, u"End");
}

std::unique_ptr<vca::KERT_ReplayClient> CKERTProxyReplayClient::MakeWrapper()
{
    return std::make_unique<CKERTReplayCientWrapper>(shared_from_this());
}

// Touches the packetiser without a lock, so it belongs before start, while no replay thread is
// using it.
void CKERTProxyReplayClient::AddRecordType(std::uint16_t type)
{
    m_packetiser.AddRecordType(type);
}

// Registers the callback on each call but does not replay twice: a finished thread stays joinable
// until Shutdown takes it, so a second call just replaces the callback. The time-out and the layer
// are ignored.
void CKERTProxyReplayClient::start(std::int32_t, std::int32_t speed, std::int32_t, std::int32_t startSecond,
                                   vca::KERT_PacketCallback callback, void* user)
{
    Trace("CKERTProxyReplayClient::start", 3, u"Begin");
    {
        // Function and user pointer change together under the gate, so a packet cannot reach the
        // new function with the old user.
        std::lock_guard gate(m_gate);
        m_packetCallback = callback;
        m_packetUser = user;
    }
    std::lock_guard lock(m_threadLock);
    if (!m_thread.joinable() && !m_shutDown.load()) {
        m_speed = speed;
        m_startSecond = startSecond;
        // Set before the thread exists, because SearchThread tests the flag first and would skip
        // the track if it were still false.
        m_running.store(true);
        try {
            m_thread = std::thread([this] { SearchThread(); });
        } catch (const std::system_error& e) {
            m_running.store(false);
            Log("CKERTProxyReplayClient::start", u"Error", 1, u"Failed to create thread, error %d", e.code().value());
        }
    }
    Trace("CKERTProxyReplayClient::start", 3, u"End");
}

void CKERTProxyReplayClient::stop()
{
    Trace("CKERTProxyReplayClient::stop", 3, u"Begin");
    // Only asks the thread to end and joins nothing, so it can be called from inside a callback on
    // the replay thread.
    m_running.store(false);
    Trace("CKERTProxyReplayClient::stop", 3, u"End");
}

void CKERTProxyReplayClient::registerSyncInfoCallback(vca::KERT_SyncInfoCallback callback, void* user)
{
    std::lock_guard gate(m_gate);
    m_syncCallback = callback;
    m_syncUser = user;
}

void CKERTProxyReplayClient::Forget()
{
    // The gate is recursive because the codec may destroy its wrapper inside a callback, when the
    // replay thread already holds the gate and has to enter it again.
    std::lock_guard gate(m_gate);
    m_packetCallback = nullptr;
    m_packetUser = nullptr;
    m_syncCallback = nullptr;
    m_syncUser = nullptr;
}

void CKERTProxyReplayClient::Shutdown()
{
    std::thread thread;
    {
        std::lock_guard lock(m_threadLock);
        // Decided under the lock that start also takes, so a start either has its thread collected
        // here or sees the flag and launches none. Later calls, such as the destructor's, return
        // at once.
        if (m_shutDown.exchange(true))
            return;
        // Moved out so that the join runs without m_threadLock. Otherwise a callback calling start
        // would block on the lock while this call waits for that same thread.
        thread = std::move(m_thread);
    }
    if (thread.joinable() || m_running.load()) {
        Trace("CKERTProxyReplayClient::~CKERTProxyReplayClient", 2, u"Searchthread still active, stopping it");
        stop();
    }
    // The thread stops at its next sample, unit or packet; it never waits on anything else.
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    if (m_wakeUp)
        m_wakeUp->Set();
}

void CKERTProxyReplayClient::SearchThread()
{
    vt::SetCurrentThreadName("quendar-vcareplay");
    Trace("CKERTProxyReplayClient::SearchThread", 3, u"Begin");
    // This thread calls the reader, a COM object, and so initialises COM for itself. Only a
    // successful call may be balanced by CoUninitialize below.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<ULONG> tracks;
    if (SUCCEEDED(ReadTrackIds(m_reader, &tracks)))
        for (ULONG id : tracks)
            if (id == m_trackId && m_running.load()) {
                ReplayTrack(id);
                break;
            }
    // Whatever ended the replay (its end, a reader failure, no such track), the codec learns it
    // unless it was stopped.
    if (m_running.load()) {
        std::lock_guard gate(m_gate);
        if (m_packetCallback) {
            Trace("CKERTProxyReplayClient::SearchThread", 2,
                  u"Signaling ERROR to VCA lib to notify this thread is going to end");
            // Null data with length -1 is the end signal; real packets arrive through OnPacket
            // with their length.
            m_packetCallback(m_packetUser, nullptr, -1);
        }
    }
    m_running.store(false);
    if (SUCCEEDED(com))
        CoUninitialize();
    Trace("CKERTProxyReplayClient::SearchThread", 3, u"End");
}

HRESULT CKERTProxyReplayClient::ReplayTrack(ULONG track)
{
    LONGLONG first = 0, last = 0;
    m_reader->GetFirstTime(track, &first);
    m_reader->GetLastTime(track, &last);
    Trace("CKERTProxyReplayClient::SearchThread", 2, u"File first timestamp %s, last timestamp %s",
          DateText(UnitsToDate(first)), DateText(UnitsToDate(last)));
    const bool forward = m_speed > 0;
    std::int64_t position = std::int64_t(m_startSecond) * kUnitsPerSecond;
    // A start outside the track moves to the edge the replay runs from. Going forward from second
    // 0 in a track that begins at 5 s, position 0 becomes 50,000,000.
    if (forward && position < first)
        position = first;
    if (!forward && position > last)
        position = last;
    m_currentTrack.store(track);
    Trace("CKERTProxyReplayClient::SearchThread", 2, u"Tolsk search start searching @ %s for track %d, speed %d",
          DateText(UnitsToDate(position)), static_cast<LONG>(track), static_cast<LONG>(m_speed));
    CComPtr<TNX::IMediaFileSample> sample;
    HRESULT hr = m_reader->GetSampleAt(track, position, &sample.p);
    // Success without a sample counts as a failure, so the loop does not pass a null sample on.
    if (SUCCEEDED(hr) && !sample)
        hr = E_FAIL;
    std::int64_t lastTime = position;
    while (SUCCEEDED(hr) && m_running.load()) {
        hr = UnitsOfSample(sample);
        ReadSampleTime(sample, &lastTime);
        if (FAILED(hr))
            break;
        CComPtr<TNX::IMediaFileSample> next;
        // These calls name no time and go on from the reader's own place in the track. Failing is
        // the usual way out at the end of the track, while a stop leaves hr successful.
        hr = forward ? m_reader->GetNextSample(track, &next.p) : m_reader->GetPreviousSample(track, &next.p);
        if (SUCCEEDED(hr) && !next)
            hr = E_FAIL;
        if (FAILED(hr))
            Log("CKERTProxyReplayClient::SearchThread", u"Error", 1,
                u"Getting next mediasample from file failed (probably EOF reached), last successful sample read @ %s",
                DateText(UnitsToDate(lastTime)));
        sample = next;
    }
    Trace("CKERTProxyReplayClient::SearchThread", 2,
          u"Tolsk search finished for track %d, result %0x, analyzed %u ZLM units", static_cast<LONG>(track),
          static_cast<LONG>(hr), static_cast<ULONG>(m_units.load()));
    return hr;
}

HRESULT CKERTProxyReplayClient::UnitsOfSample(TNX::IMediaFileSample* sample)
{
    SamplePayload payload;
    if (FAILED(payload.Read(sample))) {
        Log("CKERTProxyReplayClient::GetZlmUnitsFromMediaSample", u"Error", 1,
            u"Failed to get payload data from mediasample");
        Log("CKERTProxyReplayClient::GetZlmUnitsFromMediaSample", u"Error", 1, u"Failed to read GOV header");
        return E_FAIL;
    }
    const RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    std::uint64_t consumed = 0;
    if (!gov || FAILED(gov->Read(payload.Data(), payload.Size(), &consumed))) {
        Log("CKERTProxyReplayClient::GetZlmUnitsFromMediaSample", u"Error", 1, u"Failed to read GOV header");
        return E_FAIL;
    }
    const std::uint8_t* end = payload.Data() + payload.Size();
    // The units follow the GOV header, so the walk starts behind the bytes it consumed: with 1000
    // bytes and a header of 24, the walker gets 976.
    UnitWalker walker(payload.Data() + consumed, payload.Size() - consumed);
    UnitView view;
    HRESULT hr = S_OK;
    while (m_running.load() && (hr = walker.Next(&view)) == S_OK) {
        if (StreamKindOf(view.type) != StreamKind::Zlm)
            continue;
        const RefPtr<CUnitHeader> held = MakeRef<CUnitHeader>();
        std::uint64_t used = 0;
        // A unit whose header cannot be read is skipped and does not end the track.
        if (!held || FAILED(held->Read(view.unit, static_cast<std::uint64_t>(end - view.unit), &used)))
            continue;
        const CUnitHeader& unit = *held;
        // Counted before the payload is parsed, so a unit without a readable time reference still
        // counts and is still turned into packets.
        m_units.fetch_add(1);
        // The time reference goes first, so that the unit's own packets already have it.
        ZlmPayload zlm;
        if (SUCCEEDED(ParseZlmPayload(unit.Payload(), unit.PayloadLength(), &zlm)) && m_running.load()) {
            const std::int64_t units = StampUnits(unit.Stamp());
            const auto seconds = static_cast<std::uint32_t>(units / kUnitsPerSecond);
            // Splits the 100 ns units: 12,345,678 gives 1 second and 1234 - 1000 = 234
            // milliseconds.
            const auto milliseconds = static_cast<std::uint32_t>(units / 10000 - std::int64_t(seconds) * 1000);
            std::lock_guard gate(m_gate);
            if (m_syncCallback)
                m_syncCallback(m_syncUser, seconds, milliseconds, zlm.rtpTimeStamp);
        }
        DATE itemTime = StampDate(unit.Stamp());
        m_packetiser.MakePackets(unit, m_packets.data(), kPacketBuffer, &itemTime);
    }
    if (hr == E_FAIL)
        Log("CKERTProxyReplayClient::GetZlmUnitsFromMediaSample", u"Error", 1, u"Failed to read unit header");
    // Anything but S_OK ends the walk, but only E_FAIL ends the track; other results count as the
    // end of this sample.
    return hr == E_FAIL ? hr : S_OK;
}

void CKERTProxyReplayClient::OnPacket(const std::uint8_t* packet, std::uint32_t length, DATE)
{
    // Tested for every packet, so a stop also takes effect in the middle of a unit.
    if (!m_running.load())
        return;
    std::lock_guard gate(m_gate);
    if (m_packetCallback)
        m_packetCallback(m_packetUser, packet, static_cast<std::int32_t>(length));
}

} // namespace Quendar
