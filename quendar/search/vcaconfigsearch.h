// The VCA configuration search (type 6): replays the ZLM metadata of every selected track
// through the codec's configuration search and delivers each configuration found, with the span
// it was in force, as an IVcaConfigSearchResult through VcaConfigResultAvailable.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "quendar/module.h"
#include "quendar/search/searchsession.h"
#include "tarnix/archive.h"
#include "tarnix/search.h"
#include "tarnix/vca.h"

namespace Quendar {

inline constexpr LONG kVcaConfigSearchType = 6;

// Configuration bytes as IVcaConfigData: the SDK's VcaConfigData where it is registered, else
// this library's own object of the same behaviour.
HRESULT MakeVcaConfigData(const std::uint8_t* bytes, std::uint32_t length, TNX::IVcaConfigData** out);
// The bytes of an IVcaConfigData (its Buffer).
HRESULT ReadVcaConfigBytes(TNX::IVcaConfigData* data, std::vector<std::uint8_t>* out);

class CVcaConfigBytes : public CComObjectRootEx<CComMultiThreadModel>,
                        public ModuleCounted,
                        public vt::DispatchImpl<CVcaConfigBytes, TNX::IVcaConfigData> {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IVcaConfigData, vt::Via<IDispatch, TNX::IVcaConfigData>>;
    static const vt::DispatchTable<CVcaConfigBytes> kDispatchTable;

    // The algorithm: the first four bytes, big-endian (0 for fewer).
    HRESULT get_ID(ULONG* pValue) override;
    HRESULT get_BufferSize(LONG* pValue) override;
    HRESULT get_Buffer(SAFEARRAY** ppBuffer) override;
    HRESULT put_Buffer(SAFEARRAY* pBuffer) override;

private:
    std::vector<std::uint8_t> m_bytes;
};

class CVcaConfigSearchResult : public CComObjectRootEx<CComMultiThreadModel>,
                               public ModuleCounted,
                               public vt::DispatchImpl<CVcaConfigSearchResult, TNX::IVcaConfigSearchResult> {
public:
    using ComInterfaces =
        vt::InterfaceMap<TNX::IVcaConfigSearchResult, vt::Via<IDispatch, TNX::IVcaConfigSearchResult>>;
    static const vt::DispatchTable<CVcaConfigSearchResult> kDispatchTable;

    HRESULT get_ConfigStartTime(TNX::ITime64** ppTime) override;
    HRESULT get_ConfigEndTime(TNX::ITime64** ppTime) override;
    HRESULT get_Configuration(TNX::IVcaConfigData** ppConfiguration) override;

    // Keeps a reference on each, releasing what it held.
    void Fill(TNX::ITime64* start, TNX::ITime64* end, TNX::IVcaConfigData* configuration);

private:
    CComPtr<TNX::ITime64> m_start, m_end;
    CComPtr<TNX::IVcaConfigData> m_configuration;
};

// Seconds since 2000-01-01 of a filter time; earlier times are 0, later ones than the count
// holds its largest value.
std::int32_t FilterSeconds2000(DATE date);

// A text value of the machine's VCA settings (HKEY_LOCAL_MACHINE\Software\Zolvo\Tarnix5).
std::optional<QString> VcaMachineString(const char16_t* name);

// What both VCA searches share: a reader of their own, the event filter's rule and the stop line.
class CVcaSessionBase : public CSearchSession {
public:
    // E_NOTIMPL from 1 upwards; 0 and below are kept (and read by nobody).
    HRESULT AddEventFilter(LONG eventType) override;
    HRESULT ClearEventFilter() override;
    HRESULT Stop() override;

protected:
    // Takes a reader of its own from the wrapper, then the common part; E_FAIL without one.
    HRESULT InitializeVca(CMediaFileReaderInternal* wrapper, LONG type);
    CComPtr<TNX::IMediaFileReader> Reader();

private:
    CComPtr<TNX::IMediaFileReader> m_reader;
};

class CVcaConfigSearchSession : public CVcaSessionBase {
public:
    HRESULT Initialize(CMediaFileReaderInternal* wrapper);

    // The configuration callback of the codec (its user is the session).
    static void OnConfiguration(void* user, std::uint32_t startSeconds, std::uint32_t startMilliseconds,
                                std::uint32_t endSeconds, std::uint32_t endMilliseconds,
                                const std::uint8_t* configuration, std::uint32_t length);

protected:
    const Texts& ClassTexts() const override;
    void LogStart(const QString& from, const QString& to, LONG timeoutMs) override;
    HRESULT Search() override;
    void OnDelivered(HookMessage message, IUnknown* result) override;

private:
    // One track's replay, until it ends or the search is stopped.
    HRESULT SearchTrack(ULONG track, std::int32_t from, std::int32_t to);

    std::atomic<std::int32_t> m_endMarker{0};
};

// The tracks a VCA search replays: the filter's ids that the archive has, in the archive's
// order (all of them for an empty filter), each by its full id.
std::vector<ULONG> SelectedVcaTracks(TNX::IMediaFileReader* reader, const std::vector<LONG>& filter);

} // namespace Quendar
