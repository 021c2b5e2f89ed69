/*
 * Searches the selected tracks for VCA configurations and reports each with its start and end
 * time. Search runs SearchTrack on one track at a time; that starts the VCA library on a replay
 * client and waits, while the library calls OnConfiguration for what it finds. The callback packs
 * bytes and times into a result and posts it, and OnDelivered fires the event. The callback and
 * the waiting loop share m_endMarker, where -1 means the library has made its last call.
 * InitializeVca must have stored a reader before Search runs.
 */
#include "quendar/search/vcaconfigsearch.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/com/activation.h"
#include "platform/com/safearray.h"
#include "platform/system/registry.h"
#include "quendar/runtime/logger.h"
#include "quendar/runtime/time64.h"
#include "quendar/search/searchtools.h"
#include "quendar/search/vcareplay.h"
#include "records/timevalues.h"
#include "tarnix/classes.h"
#include "vca/configsearch.h"
#include "vca/vcalog.h"

namespace Quendar {

namespace {

// Positional entries in the field order of CSearchSession::Texts. The null stands where the track
// search has its "already started" text.
const CSearchSession::Texts kConfigTexts{
    "CVcaConfigSearchSession::Start",
    "CVcaConfigSearchSession::Stop",
    "CVcaConfigSearchSession::OnProgress",
    "CVcaConfigSearchSession::SearchTimeoutHandler",
    u"VCA config search progress %d",
    u"Timeout exceeded for VCACONFIG search, stopping search",
    nullptr,
    true,
};

const char16_t kTarnixKey[] = u"Software\\Zolvo\\Tarnix5";

// Handed to the VCA library by InitializeVca as a function, so it takes no session state. A value
// that is absent or of another registry type leaves the default in VcaLogSettings.
vca::VcaLogSettings ReadLogSettings()
{
    vca::VcaLogSettings s;
    if (const std::optional<QString> folder = VcaMachineString(u"VcaLogPath")) {
        s.hasFolder = true;
        s.folder = folder->toStdString();
    }
    DWORD level = 0, bytes = sizeof level;
    if (RegGetValue(HKEY_LOCAL_MACHINE, kTarnixKey, u"VcaLogLevel", RRF_RT_REG_DWORD, nullptr, &level, &bytes) ==
        ERROR_SUCCESS)
        s.level = level;
    return s;
}

// How often a waiting search looks at its stop flag.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

// The instant `seconds` and `milliseconds` after 2000-01-01 00:00:00 UTC.
HRESULT TimeOfSeconds(std::uint32_t seconds, std::uint32_t milliseconds, TNX::ITime64** out)
{
    // Widened before multiplying: in 32 bits the product would overflow from 4294968 seconds on,
    // which is less than 50 days.
    const std::uint64_t ms = std::uint64_t(seconds) * 1000 + milliseconds;
    // 36526 is the DATE of 2000-01-01 and 86400000 the milliseconds in a day, so 43200 seconds
    // give 36526.5, noon on that day.
    return DateToTime64(36526.0 + static_cast<double>(ms) / 86400000.0, out);
}

} // namespace

// ---- Configuration bytes

HRESULT ReadVcaConfigBytes(TNX::IVcaConfigData* data, std::vector<std::uint8_t>* out)
{
    if (!data || !out)
        return E_INVALIDARG;
    SAFEARRAY* array = nullptr;
    HRESULT hr = data->get_Buffer(&array);
    if (FAILED(hr))
        return hr;
    // Cleared only after get_Buffer succeeded, so a failing source leaves the caller's vector as
    // it was. A null array counts as an empty configuration.
    out->clear();
    if (!array)
        return S_OK;
    void* bytes = nullptr;
    const ULONG count = array->rgsabound[0].cElements;
    if (SUCCEEDED(hr = SafeArrayAccessData(array, &bytes))) {
        out->assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + count);
        SafeArrayUnaccessData(array);
    }
    // get_Buffer passes ownership of the array to its caller, so it is destroyed here whether or
    // not the bytes could be reached.
    SafeArrayDestroy(array);
    return hr;
}

// Wraps raw bytes in a configuration object that the caller must release. `bytes` may be null only
// when `length` is 0. On failure `*out` stays null.
HRESULT MakeVcaConfigData(const std::uint8_t* bytes, std::uint32_t length, TNX::IVcaConfigData** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, length);
    if (!array)
        return E_OUTOFMEMORY;
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array, &data);
    if (SUCCEEDED(hr)) {
        // memcpy must not be given a null pointer, even for zero bytes.
        if (length)
            std::memcpy(data, bytes, length);
        SafeArrayUnaccessData(array);
    }
    CComPtr<TNX::IVcaConfigData> config;
    // The registered class is tried first. Where it cannot be created, the CVcaConfigBytes of this
    // module takes its place, and callers see the same interface either way.
    if (SUCCEEDED(hr) &&
        FAILED(CoCreateInstance(TNX::CLSID_VcaConfigData, nullptr, 0x17, vt::uuidof<TNX::IVcaConfigData>(),
                                reinterpret_cast<void**>(&config.p)))) {
        CComObject<CVcaConfigBytes>* own = nullptr;
        hr = CComObject<CVcaConfigBytes>::CreateInstance(&own);
        if (SUCCEEDED(hr))
            config = own;
    }
    if (SUCCEEDED(hr) && !config)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = config->put_Buffer(array);
    // The array was only lent to put_Buffer, so it is destroyed on success and failure alike.
    SafeArrayDestroy(array);
    if (SUCCEEDED(hr))
        *out = config.Detach();
    return hr;
}

// The id is the first four bytes, highest first: 00 00 01 02 gives 0x00000102, or 258. Fewer than
// four bytes give 0, the value OnConfiguration treats as no configuration.
HRESULT CVcaConfigBytes::get_ID(ULONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_bytes.size() >= 4
                  ? ULONG(m_bytes[0]) << 24 | ULONG(m_bytes[1]) << 16 | ULONG(m_bytes[2]) << 8 | m_bytes[3]
                  : 0;
    return S_OK;
}

HRESULT CVcaConfigBytes::get_BufferSize(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = static_cast<LONG>(m_bytes.size());
    return S_OK;
}

// Each call builds a new array that the caller must destroy; changing it does not touch the stored
// bytes.
HRESULT CVcaConfigBytes::get_Buffer(SAFEARRAY** ppBuffer)
{
    if (!ppBuffer)
        return E_INVALIDARG;
    ObjectLock lock(this);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(m_bytes.size()));
    if (!array)
        return E_OUTOFMEMORY;
    void* data = nullptr;
    const HRESULT hr = SafeArrayAccessData(array, &data);
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
    }
    if (!m_bytes.empty())
        std::memcpy(data, m_bytes.data(), m_bytes.size());
    SafeArrayUnaccessData(array);
    *ppBuffer = array;
    return S_OK;
}

// Copies the bytes and leaves the array with the caller. The check for one dimension matters
// because the count below is taken from the first bound alone.
HRESULT CVcaConfigBytes::put_Buffer(SAFEARRAY* pBuffer)
{
    if (!pBuffer || pBuffer->cDims != 1)
        return E_INVALIDARG;
    void* data = nullptr;
    const HRESULT hr = SafeArrayAccessData(pBuffer, &data);
    if (FAILED(hr))
        return hr;
    const ULONG count = pBuffer->rgsabound[0].cElements;
    {
        ObjectLock lock(this);
        m_bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + count);
    }
    SafeArrayUnaccessData(pBuffer);
    return S_OK;
}

// ---- Results

HRESULT CVcaConfigSearchResult::get_ConfigStartTime(TNX::ITime64** ppTime)
{
    if (!ppTime)
        return E_INVALIDARG;
    *ppTime = nullptr;
    ObjectLock lock(this);
    // A time that was never set gives S_OK with a null pointer, so callers must test both, as
    // OnDelivered does.
    return m_start ? m_start->QueryInterface(ppTime) : S_OK;
}

HRESULT CVcaConfigSearchResult::get_ConfigEndTime(TNX::ITime64** ppTime)
{
    if (!ppTime)
        return E_INVALIDARG;
    *ppTime = nullptr;
    ObjectLock lock(this);
    return m_end ? m_end->QueryInterface(ppTime) : S_OK;
}

HRESULT CVcaConfigSearchResult::get_Configuration(TNX::IVcaConfigData** ppConfiguration)
{
    if (!ppConfiguration)
        return E_INVALIDARG;
    *ppConfiguration = nullptr;
    ObjectLock lock(this);
    return m_configuration ? m_configuration->QueryInterface(ppConfiguration) : S_OK;
}

// Must run before the result is posted, since the getters give null until then.
void CVcaConfigSearchResult::Fill(TNX::ITime64* start, TNX::ITime64* end, TNX::IVcaConfigData* configuration)
{
    ObjectLock lock(this);
    m_start = start;
    m_end = end;
    m_configuration = configuration;
}

// ---- The session

std::int32_t FilterSeconds2000(DATE date)
{
    // Whole seconds, with the fraction dropped. The library takes 32-bit times, so the 64-bit
    // count is clamped: -5 becomes 0 and 3000000000 becomes 2147483647.
    const std::int64_t seconds = FilterUnits(date) / kUnitsPerSecond;
    if (seconds < 0)
        return 0;
    return seconds > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(seconds);
}

// Keeps the reader's order and lists a track once however often the filter names it: tracks 1, 2,
// 3 with filter 3, 1, 3 give 1, 3. An empty filter selects every track. If the ids cannot be read
// the list is empty, and Search then has nothing to do.
std::vector<ULONG> SelectedVcaTracks(TNX::IMediaFileReader* reader, const std::vector<LONG>& filter)
{
    std::vector<ULONG> tracks, selected;
    if (FAILED(ReadTrackIds(reader, &tracks)))
        return selected;
    for (ULONG id : tracks)
        if (filter.empty() || std::find(filter.begin(), filter.end(), static_cast<LONG>(id)) != filter.end())
            selected.push_back(id);
    return selected;
}

std::optional<QString> VcaMachineString(const char16_t* name)
{
    char16_t value[1024] = {};
    // One character is held back, so the zeroed buffer always ends in a null. A longer value makes
    // the call fail and gives nullopt, like a missing one; a value that exists but is empty gives
    // an empty string.
    DWORD bytes = sizeof value - sizeof(char16_t);
    if (RegGetValue(HKEY_LOCAL_MACHINE, kTarnixKey, name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromUtf16(value);
}

HRESULT CVcaSessionBase::InitializeVca(CMediaFileReaderInternal* wrapper, LONG type)
{
    // Set before InitializeCommon, so the library can find its log settings by the time a search
    // starts.
    vca::SetVcaLogSettingsReader(&ReadLogSettings);
    CComPtr<TNX::IMediaFileReader> reader;
    if (!wrapper || FAILED(wrapper->GetReader(&reader.p)) || !reader)
        return E_FAIL;
    {
        ObjectLock lock(this);
        m_reader = reader;
    }
    return InitializeCommon(wrapper, type);
}

// Returns a counted copy, so the caller can go on using the reader after the lock is released.
CComPtr<TNX::IMediaFileReader> CVcaSessionBase::Reader()
{
    ObjectLock lock(this);
    return m_reader;
}

// Types from 1 up are refused with E_NOTIMPL; only 0 and negative values reach KeepEventType.
HRESULT CVcaSessionBase::AddEventFilter(LONG eventType)
{
    return eventType >= 1 ? E_NOTIMPL : KeepEventType(eventType);
}

HRESULT CVcaSessionBase::ClearEventFilter()
{
    return ClearEventTypes();
}

HRESULT CVcaSessionBase::Stop()
{
    // Logged before the base class acts, so the trace shows the state the stop request met.
    Trace(ClassTexts().stopPlace, 2, u"Stopping search, search state %d", State());
    return CSearchSession::Stop();
}

HRESULT CVcaConfigSearchSession::Initialize(CMediaFileReaderInternal* wrapper)
{
    Trace("CVcaConfigSearchSession::Initialize", 3, u"Begin");
    const HRESULT hr = InitializeVca(wrapper, kVcaConfigSearchType);
    Trace("CVcaConfigSearchSession::Initialize", 3, u"End");
    return hr;
}

const CSearchSession::Texts& CVcaConfigSearchSession::ClassTexts() const
{
    return kConfigTexts;
}

void CVcaConfigSearchSession::LogStart(const QString& from, const QString& to, LONG timeoutMs)
{
    Trace(kConfigTexts.startPlace, 3, u"Begin");
    Trace(kConfigTexts.startPlace, 2, u"Starting VCACONFIG search from %s to %s with timeout of %d ms", from, to,
          timeoutMs);
    Trace(kConfigTexts.startPlace, 3, u"End");
}

HRESULT CVcaConfigSearchSession::Search()
{
    Trace("CVcaConfigSearchSession::PerformVcaConfigSearch", 3, u"Begin");
    DATE from = 0, to = 0;
    HRESULT hr = ReadFilters(&from, &to);
    const CComPtr<TNX::IMediaFileReader> reader = Reader();
    if (SUCCEEDED(hr) && !reader)
        hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        const std::vector<ULONG> tracks = SelectedVcaTracks(reader, IdentifierFilter());
        // The first failing track ends the search with its error, while a stop request ends it
        // with the result so far. Progress counts tracks handled: with four tracks the reports run
        // from 1 of 4 to 4 of 4.
        for (std::size_t i = 0; i < tracks.size() && SUCCEEDED(hr) && !StopRequested(); ++i) {
            hr = SearchTrack(tracks[i], FilterSeconds2000(from), FilterSeconds2000(to));
            ReportTracksDone(i + 1, tracks.size());
        }
    }
    Trace("CVcaConfigSearchSession::PerformVcaConfigSearch", 3, u"End");
    return hr;
}

// Runs the library over one track and returns when it has finished or a stop is requested; both
// give S_OK. Results do not come back from here but through OnConfiguration.
HRESULT CVcaConfigSearchSession::SearchTrack(ULONG track, std::int32_t from, std::int32_t to)
{
    const CComPtr<TNX::IMediaFileReader> reader = Reader();
    const auto wakeUp = std::make_shared<CVcaWakeUp>();
    const std::shared_ptr<CKERTProxyReplayClient> client = CKERTProxyReplayClient::Create(reader, track, wakeUp);
    // What the configuration replay reads: the layer information, the time references, the
    // configuration's number and name, and the configuration records (240 to 255).
    for (std::uint16_t type : {0, 7, 48, 51})
        client->AddRecordType(type);
    // The counter must be wider than 8 bits: a byte would wrap from 255 to 0 and the loop would
    // never end.
    for (std::uint16_t type = 240; type <= 255; ++type)
        client->AddRecordType(type);
    // Reset before the start, because the track before may have left -1 here, and because a reset
    // after the start could wipe out a marker the library had already set.
    m_endMarker.store(0);
    // The library keeps `this` as its user pointer, so the session must stay alive until the
    // marker is seen or SEARCH_stop has been called.
    const vca::SEARCH_Handle context = vca::SEARCH_start(client->MakeWrapper(), from, to, 0, this, &OnConfiguration);
    if (!context) {
        client->Shutdown();
        return E_FAIL;
    }
    // Each wait is limited to kStopPoll, so a stop request is noticed even when nothing signals
    // wakeUp.
    while (!StopRequested() && m_endMarker.load() != -1)
        wakeUp->Wait(kStopPoll);
    // Read afresh, since the marker may arrive just after a stop request ended the loop.
    // SEARCH_stop is called only if the library has not reported its own end.
    if (m_endMarker.load() == -1)
        Trace("CVcaConfigSearchSession::PerformVcaConfigSearch", 2,
              u"VCA lib signaled an error, end of file is reached, search is finished");
    else
        vca::SEARCH_stop(context);
    client->Shutdown();
    return S_OK;
}

void CVcaConfigSearchSession::OnConfiguration(void* user, std::uint32_t startSeconds, std::uint32_t startMilliseconds,
                                              std::uint32_t endSeconds, std::uint32_t endMilliseconds,
                                              const std::uint8_t* configuration, std::uint32_t length)
{
    auto* self = static_cast<CVcaConfigSearchSession*>(user);
    if (!self)
        return;
    Trace("CVcaConfigSearchSession::ConfigCallbackHandler", 2,
          u"ptr %p, startTime %u.%u endTime %u.%u, config %p, len %d", static_cast<const void*>(user), startSeconds,
          startMilliseconds, endSeconds, endMilliseconds, static_cast<const void*>(configuration),
          static_cast<LONG>(length));
    // A null configuration is the end marker only if both second counts are 0; with other times
    // the call is ignored and the wait goes on.
    if (!configuration) {
        // The last call: nothing after the marker touches the session, which may go once it
        // is seen.
        if (startSeconds == 0 && endSeconds == 0)
            self->m_endMarker.store(-1);
        return;
    }
    // Read in the same byte order as CVcaConfigBytes::get_ID. Data shorter than four bytes gets id
    // 0 and is dropped below.
    const std::uint32_t id = length >= 4
                                 ? std::uint32_t(configuration[0]) << 24 | std::uint32_t(configuration[1]) << 16 |
                                       std::uint32_t(configuration[2]) << 8 | configuration[3]
                                 : 0;
    Trace("CVcaConfigSearchSession::ConfigCallbackHandler", 2, u"Detected data with viproc id 0x%08x, %d", id,
          static_cast<LONG>(id));
    if (id == 0)
        return;
    CComPtr<TNX::IVcaConfigData> data;
    CComPtr<TNX::ITime64> start, end;
    // The callback has no way to return an error, so a configuration that cannot be wrapped is
    // passed over and the search continues.
    if (FAILED(MakeVcaConfigData(configuration, length, &data.p)) ||
        FAILED(TimeOfSeconds(startSeconds, startMilliseconds, &start.p)) ||
        FAILED(TimeOfSeconds(endSeconds, endMilliseconds, &end.p)))
        return;
    CComObject<CVcaConfigSearchResult>* result = nullptr;
    if (FAILED(CComObject<CVcaConfigSearchResult>::CreateInstance(&result)))
        return;
    // Takes the first reference to the new object, which keeps it alive through Fill and
    // PostResult.
    CComPtr<TNX::IVcaConfigSearchResult> hold(result);
    result->Fill(start, end, data);
    self->PostResult(HookMessage::SearchSessionVcaConfigAvailable, hold.p);
}

void CVcaConfigSearchSession::OnDelivered(HookMessage message, IUnknown* result)
{
    if (message != HookMessage::SearchSessionVcaConfigAvailable || !result)
        return;
    auto* found = static_cast<TNX::IVcaConfigSearchResult*>(result);
    CComPtr<TNX::ITime64> start, end;
    // The zero dates stand in the trace line when a result has no time or the time cannot be read.
    DATE from = 0, to = 0;
    if (SUCCEEDED(found->get_ConfigStartTime(&start.p)) && start)
        start->get_UTC(&from);
    if (SUCCEEDED(found->get_ConfigEndTime(&end.p)) && end)
        end->get_UTC(&to);
    Trace("CVcaConfigSearchSession::OnVcaConfigDataAvailable", 2, u"VCA Config result found from %s to %s",
          DateText(from), DateText(to));
    FireEvent(TNX::_ISearchSessionEvents::Dispid::VcaConfigResultAvailable, m_type, found);
}

// ---- Dispatch

namespace {
using C = TNX::IVcaConfigData;
// Late-bound callers reach only the id and the size; the bytes themselves go through get_Buffer
// and put_Buffer on the interface.
const vt::DispMember<CVcaConfigBytes> kBytesMembers[] = {
    {C::Dispid::ID, u"ID", DISPATCH_PROPERTYGET, vt::DispFn<&C::get_ID>},
    {C::Dispid::BufferSize, u"BufferSize", DISPATCH_PROPERTYGET, vt::DispFn<&C::get_BufferSize>},
};
const vt::DispName kBytesNames[] = {{u"pValue", 0}};

using V = TNX::IVcaConfigSearchResult;
const vt::DispMember<CVcaConfigSearchResult> kResultMembers[] = {
    {V::Dispid::ConfigStartTime, u"ConfigStartTime", DISPATCH_PROPERTYGET, vt::DispFn<&V::get_ConfigStartTime>},
    {V::Dispid::ConfigEndTime, u"ConfigEndTime", DISPATCH_PROPERTYGET, vt::DispFn<&V::get_ConfigEndTime>},
    {V::Dispid::Configuration, u"Configuration", DISPATCH_PROPERTYGET, vt::DispFn<&V::get_Configuration>},
};
const vt::DispName kResultNames[] = {{u"ppTime", 0}, {u"ppConfiguration", 0}};
} // namespace

const vt::DispatchTable<CVcaConfigBytes> CVcaConfigBytes::kDispatchTable{kBytesMembers, kBytesNames,
                                                                         u"Quendar.VcaConfigData"};
const vt::DispatchTable<CVcaConfigSearchResult> CVcaConfigSearchResult::kDispatchTable{
    kResultMembers, kResultNames, u"Quendar.CVcaConfigSearchResult"};

} // namespace Quendar
