/*
 * Runs one engine search per selected track and turns the engine's alarm reports into search
 * results. Search reads the configuration bytes and takes the tracks in turn; for each one
 * SearchTrack starts the engine on a replay client and polls the progress that the reports leave
 * in m_progress. A report goes through OnEngineReport to OnReport, which follows the alarm state
 * under m_alarmLock and posts a finished span, and OnDelivered fires the event for it. The
 * per-track state has to be reset before the engine starts.
 */
#include "quendar/search/vcasearch.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "platform/system/module.h"
#include "quendar/runtime/logger.h"
#include "quendar/runtime/time64.h"
#include "quendar/search/searchresult.h"
#include "quendar/search/searchtools.h"
#include "quendar/search/vcaconfigsearch.h"
#include "quendar/search/vcareplay.h"
#include "records/timevalues.h"

namespace Quendar {

namespace {

const CSearchSession::Texts kVcaTexts{
    "CVcaSearchSession::Start",
    "CVcaSearchSession::Stop",
    "CVcaSearchSession::OnProgress",
    "CVcaSearchSession::SearchTimeoutHandler",
    u"VCA search progress %d",
    u"Timeout exceeded for VCA search, stopping search",
    nullptr,
    true,
};

// The longest pause between two looks at the stop request and the progress. Reports do not set the
// wake-up, so the loop depends on this interval to notice them.
constexpr auto kStopPoll = std::chrono::milliseconds(20);
// Counted in char16_t, not bytes: it sizes the buffer and is the limit given to KERT_getOption.
constexpr std::int32_t kOptionCharacters = 2048;
} // namespace

QString VcaPluginFolder()
{
    if (const std::optional<QString> folder = VcaMachineString(u"VcaPluginPathOverride"))
        return *folder;
    // The address of a static in this code leads to the library that contains it, not to the
    // program that loaded it.
    static const int anchor = 0;
    const std::filesystem::path self = vt::ModulePath(vt::ModuleFromAddress(&anchor));
    if (self.empty())
        return {};
    return QString::fromStdString(
        std::filesystem::weakly_canonical(self.parent_path() / ".." / "Zolvo.Tarnix5.Core" / "vca_plugins").string());
}

// The text behind an opening tag runs up to the next tag and is filed under the tag's name. A
// start of 12.5 and an end of 20 give 125,000,000 and 200,000,000. If either is missing, both
// times stay empty and OnReport posts nothing.
VcaAlarmInfo ParseVcaAlarmInfo(const QString& option)
{
    // Elements <name>value</name>, nested ones read into the same map; a tag without its
    // closing '>' ends the reading.
    std::map<QString, std::vector<QString>> values;
    for (qsizetype at = option.indexOf(u'<'); at >= 0;) {
        const qsizetype close = option.indexOf(u'>', at + 1);
        if (close < 0)
            break;
        const bool closing = at + 1 < option.size() && option[at + 1] == u'/';
        const qsizetype next = option.indexOf(u'<', close + 1);
        if (!closing)
            values[option.mid(at + 1, close - at - 1)].push_back(
                option.mid(close + 1, (next < 0 ? option.size() : next) - close - 1));
        at = next;
    }
    VcaAlarmInfo info;
    const auto start = values.find(QStringLiteral("start")), end = values.find(QStringLiteral("end"));
    if (start == values.end() || end == values.end())
        return info;
    // The first value counts when a tag is repeated. Text that is not a number reads as 0, the
    // same as a time that is not set.
    const double from = start->second.front().trimmed().toDouble(), to = end->second.front().trimmed().toDouble();
    const auto toUnits = [](double seconds) { return static_cast<std::int64_t>(seconds * kUnitsPerSecond); };
    // A start of 0 takes the end's value: start 0 and end 20 both become 200,000,000.
    info.start = from == 0 ? toUnits(to) : toUnits(from);
    info.end = toUnits(to);
    if (to != 0) {
        const auto text = values.find(QStringLiteral("text"));
        if (text != values.end())
            info.text = text->second.front();
    }
    return info;
}

HRESULT CVcaSearchSession::Initialize(CMediaFileReaderInternal* wrapper)
{
    const QString folder = VcaPluginFolder();
    // An empty folder leaves the process's plug-in path as it was.
    if (!folder.isEmpty())
        vca::KERT_setPluginPath(folder.toStdString().c_str());
    return InitializeVca(wrapper, kVcaSearchType);
}

HRESULT CVcaSearchSession::put_VcaConfigDataFilter(TNX::IVcaConfigData* pConfiguration)
{
    // Null is refused, so a filter can be replaced but not removed.
    if (!pConfiguration)
        return E_INVALIDARG;
    ObjectLock lock(this);
    m_filter = pConfiguration;
    return S_OK;
}

HRESULT CVcaSearchSession::get_VcaConfigDataFilter(TNX::IVcaConfigData** ppConfiguration)
{
    if (!ppConfiguration)
        return E_INVALIDARG;
    *ppConfiguration = nullptr;
    ObjectLock lock(this);
    if (!m_filter)
        return E_POINTER;
    return m_filter->QueryInterface(ppConfiguration);
}

const CSearchSession::Texts& CVcaSearchSession::ClassTexts() const
{
    return kVcaTexts;
}

void CVcaSearchSession::LogStart(const QString&, const QString&, LONG timeoutMs)
{
    Trace(kVcaTexts.startPlace, 3, u"Begin");
    Trace(kVcaTexts.startPlace, 2, u"Starting VCA search with timeout of %d ms", timeoutMs);
    Trace(kVcaTexts.startPlace, 3, u"End");
}

HRESULT CVcaSearchSession::Search()
{
    CComPtr<TNX::IVcaConfigData> filter;
    {
        ObjectLock lock(this);
        // The search keeps its own reference, so a filter put in the meantime counts for the next
        // search, not this one.
        filter = m_filter;
    }
    const CComPtr<TNX::IMediaFileReader> reader = Reader();
    if (!filter) {
        Log("CVcaSearchSession::PerformVcaSearch", u"Error", 1, u"No Vca Config Data available for search");
        return E_FAIL;
    }
    std::vector<std::uint8_t> bytes;
    LONG size = 0;
    ULONG algorithm = 0;
    HRESULT hr = ReadVcaConfigBytes(filter, &bytes);
    if (SUCCEEDED(hr))
        hr = filter->get_BufferSize(&size);
    if (SUCCEEDED(hr))
        hr = filter->get_ID(&algorithm);
    if (FAILED(hr))
        return hr;
    // The configuration may declare fewer bytes than its buffer holds: 64 bytes with a size of 60
    // are cut to 60. A negative or larger size changes nothing.
    if (size >= 0 && static_cast<std::size_t>(size) < bytes.size())
        bytes.resize(static_cast<std::size_t>(size));
    // Stored before the first run, since Post reads it without a lock.
    m_algorithm = static_cast<LONG>(algorithm);
    DATE from = 0, to = 0;
    if (FAILED(hr = ReadFilters(&from, &to)))
        return hr;
    const std::vector<ULONG> tracks = SelectedVcaTracks(reader, IdentifierFilter());
    // A failing track ends the search with its error, while a stop between tracks leaves hr
    // successful.
    for (std::size_t i = 0; i < tracks.size() && SUCCEEDED(hr) && !StopRequested(); ++i)
        hr = SearchTrack(tracks[i], i, tracks.size(), bytes, FilterSeconds2000(from), FilterSeconds2000(to));
    return hr;
}

HRESULT CVcaSearchSession::SearchTrack(ULONG track, std::size_t index, std::size_t count,
                                       const std::vector<std::uint8_t>& bytes, std::int32_t from, std::int32_t to)
{
    const CComPtr<TNX::IMediaFileReader> reader = Reader();
    {
        std::lock_guard lock(m_alarmLock);
        m_lastAlarm = 0;
        m_openStart.reset();
        m_track = track;
    }
    // Has to be reset for each track, because OnReport does not overwrite a -1 and the loop below
    // would end at once.
    m_progress.store(0);
    m_handle.store(nullptr);
    const auto wakeUp = std::make_shared<CVcaWakeUp>();
    const std::shared_ptr<CKERTProxyReplayClient> client = CKERTProxyReplayClient::Create(reader, track, wakeUp);
    // The engine gets the wrapper, and the client stays here for Shutdown. The address of m_handle
    // goes along because OnReport reads the handle from there.
    vca::KERT_SearchHandle* handle =
        vca::KERT_startSearch(client->MakeWrapper(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), from, to,
                              0, this, &OnEngineReport, &m_handle);
    if (!handle) {
        // No plug-in serves the configuration: the search cannot run, and says so at once.
        client->Shutdown();
        return E_FAIL;
    }
    // Until the engine reports the end of the data (-1) or of the range (100), or a stop.
    std::int32_t progress = 0;
    while (!StopRequested() && (progress = m_progress.load()) != -1 && progress < 100) {
        wakeUp->Wait(kStopPoll);
        // Each track has an equal share: with 4 tracks, the second one at 50 reports 25 * (1 +
        // 0.5) = 37.5.
        const float share = 100.0f / static_cast<float>(count);
        ReportProgress(share * (static_cast<float>(index) + static_cast<float>(std::max(0, progress)) / 100.0f));
    }
    if (progress == -1)
        Trace("CVcaSearchSession::PerformVcaSearch", 2,
              u"VCA lib signaled an error, end of file is reached, search is finished");
    // Also after a run that ended by itself: the engine frees its search. A stop reports a
    // raised alarm (alarm state 0 with progress 100) through the callback on this thread.
    vca::KERT_stopSearch(handle);
    // The handle is cleared last, because a report made during KERT_stopSearch still reads its
    // option through m_handle.
    client->Shutdown();
    m_handle.store(nullptr);
    return S_OK;
}

void CVcaSearchSession::OnEngineReport(void* user, std::uint32_t seconds, std::uint32_t milliseconds,
                                       std::int32_t progress, std::int32_t alarm)
{
    // Widened before multiplying, as 32 bits would overflow beyond 4,294,967 seconds, about 50
    // days. 2 s and 500 ms become 25,000,000.
    if (auto* self = static_cast<CVcaSearchSession*>(user))
        self->OnReport((std::int64_t(seconds) * 1000 + milliseconds) * 10000, progress, alarm);
}

void CVcaSearchSession::OnReport(std::int64_t time, std::int32_t progress, std::int32_t alarm)
{
    char16_t option[kOptionCharacters] = {};
    const std::int32_t read = vca::KERT_getOption(m_handle.load(), "alarmStateInfo", option, kOptionCharacters);
    // With -1 there is no option to read and nothing is posted, but the alarm state and the
    // progress below still move on.
    if (read != -1) {
        const VcaAlarmInfo info = ParseVcaAlarmInfo(read > 0 ? QString::fromUtf16(option) : QString());
        // Filled under the lock and posted after it, because Post takes m_alarmLock too and one
        // thread cannot lock a std::mutex twice.
        std::optional<std::int64_t> post;
        {
            std::lock_guard lock(m_alarmLock);
            if (progress == -1) {
                // The end of the data closes an alarm still open, using the start kept when it
                // rose. The exchange empties it, so a second -1 posts nothing.
                post = std::exchange(m_openStart, std::nullopt);
            } else if (alarm != m_lastAlarm) {
                // Only a change of state gets here. A rise to 1 keeps the start, and a fall to 0
                // posts the span with the start reported at that moment.
                if (alarm == 1) {
                    m_openStart = info.start;
                } else if (alarm == 0) {
                    m_openStart.reset();
                    post = info.start;
                }
            }
        }
        // An alarm still raised when the search ends or stops (its end is 0) ends where the
        // search is, not on 2000-01-01.
        if (post && info.end)
            Post(*post, *info.end != 0 ? *info.end : std::max(time, *post), info.text);
    }
    {
        std::lock_guard lock(m_alarmLock);
        m_lastAlarm = alarm;
    }
    // A -1 stays for the rest of the track, so the 100 reported while stopping does not replace
    // it.
    if (m_progress.load() != -1)
        m_progress.store(progress);
}

void CVcaSearchSession::Post(std::int64_t start, std::int64_t end, const QString& text)
{
    CComPtr<TNX::ITime64> from, to;
    // An alarm whose times or result object cannot be made is dropped, and the search goes on.
    if (FAILED(DateToTime64(UnitsToDate(start), &from.p)) || FAILED(DateToTime64(UnitsToDate(end), &to.p)))
        return;
    CComObject<CSearchResult>* result = nullptr;
    if (FAILED(CSearchResult::Create(&result)))
        return;
    CComPtr<TNX::ISearchResult> hold(result);
    ULONG track = 0;
    {
        std::lock_guard lock(m_alarmLock);
        track = m_track;
    }
    if (SUCCEEDED(result->Fill(static_cast<LONG>(track), kVcaAlarmEventType, from, to, text, m_algorithm)))
        PostResult(HookMessage::SearchSessionResultAvailable, hold.p);
}

void CVcaSearchSession::OnDelivered(HookMessage message, IUnknown* result)
{
    // The cast below relies on Post sending an ISearchResult with this message, so other messages
    // and null are turned away.
    if (message != HookMessage::SearchSessionResultAvailable || !result)
        return;
    auto* found = static_cast<TNX::ISearchResult*>(result);
    DATE from = 0, to = 0;
    ReadSpanDates(found, &from, &to);
    LONG type = 0, track = 0;
    found->get_EventType(&type);
    found->get_TrackID(&track);
    Trace("CVcaSearchSession::OnResultAvailable", 2, u"VCA result found for track %d type %d, from %s to %s", track,
          type, DateText(from), DateText(to));
    FireEvent(TNX::_ISearchSessionEvents::Dispid::ResultAvailable, m_type, found);
}

} // namespace Quendar
