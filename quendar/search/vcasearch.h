// The forensic VCA search (type 5): runs the recorded ZLM metadata of every selected track
// through the VCA plug-in that serves the configuration filter's algorithm and delivers each
// alarm span as a search result (event type 4) through ResultAvailable.
//
// Each track is a run of the engine of its own, with its own alarm state, so alarms are never
// carried from one track or search to another and every result names its track in full.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <QString>

#include "quendar/search/vcaconfigsearch.h"
#include "tarnix/archive.h"
#include "tarnix/vca.h"
#include "vca/forensic.h"

namespace Quendar {

inline constexpr LONG kVcaSearchType = 5;
inline constexpr LONG kVcaAlarmEventType = 4;

// The parsed "alarmStateInfo" option: start and end in the 100 ns base since 2000, and text.
struct VcaAlarmInfo {
    std::optional<std::int64_t> start, end;
    QString text;
};
VcaAlarmInfo ParseVcaAlarmInfo(const QString& option);

// The plug-in folder of the whole process: the machine's "VcaPluginPathOverride" when set,
// else the SDK's vca_plugins folder beside this library's.
QString VcaPluginFolder();

class CVcaSearchSession : public CVcaSessionBase {
public:
    HRESULT Initialize(CMediaFileReaderInternal* wrapper);
    HRESULT put_VcaConfigDataFilter(TNX::IVcaConfigData* pConfiguration) override;
    HRESULT get_VcaConfigDataFilter(TNX::IVcaConfigData** ppConfiguration) override;

    static void OnEngineReport(void* user, std::uint32_t seconds, std::uint32_t milliseconds, std::int32_t progress,
                               std::int32_t alarm);

protected:
    const Texts& ClassTexts() const override;
    void LogStart(const QString& from, const QString& to, LONG timeoutMs) override;
    HRESULT Search() override;
    void OnDelivered(HookMessage message, IUnknown* result) override;

private:
    HRESULT SearchTrack(ULONG track, std::size_t index, std::size_t count, const std::vector<std::uint8_t>& bytes,
                        std::int32_t from, std::int32_t to);
    void OnReport(std::int64_t time, std::int32_t progress, std::int32_t alarm);
    void Post(std::int64_t start, std::int64_t end, const QString& text);

    CComPtr<TNX::IVcaConfigData> m_filter;

    // One run of the engine (one track).
    std::atomic<vca::KERT_SearchHandle*> m_handle{nullptr};
    std::atomic<std::int32_t> m_progress{0};
    std::mutex m_alarmLock; // the alarm state and the open start
    std::int32_t m_lastAlarm = 0;
    std::optional<std::int64_t> m_openStart;
    ULONG m_track = 0;
    LONG m_algorithm = 0;
};

} // namespace Quendar
