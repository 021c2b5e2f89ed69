// A hit of the event search (and of the text and VCA searches): a span of one track with its
// event type, text and algorithm. Filled by the search before it is handed out.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "quendar/module.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"

namespace Quendar {

class CSearchResult : public CComObjectRootEx<CComMultiThreadModel>,
                      public ModuleCounted,
                      public vt::DispatchImpl<CSearchResult, TNX::ISearchResult> {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::ISearchResult, vt::Via<IDispatch, TNX::ISearchResult>>;
    static const vt::DispatchTable<CSearchResult> kDispatchTable;

    // A new, unfilled result.
    static HRESULT Create(CComObject<CSearchResult>** out);

    // StartTime and EndTime hand out the very objects given to Fill.
    HRESULT get_StartTime(TNX::ITime64** ppTime) override;
    HRESULT get_EndTime(TNX::ITime64** ppTime) override;
    HRESULT get_EventType(LONG* pValue) override;
    HRESULT get_TrackID(LONG* pValue) override;
    // A new copy each call; null before the result was filled.
    HRESULT get_Text(BSTR* pValue) override;
    HRESULT get_AlgorithmID(LONG* pValue) override;

    // Reads both objects' UTC into the 100 ns base and keeps the objects; the text is copied.
    HRESULT Fill(LONG trackId, LONG eventType, TNX::ITime64* start, TNX::ITime64* end, const QString& text,
                 LONG algorithmId);
    // Stores the end and writes it, as DATE, into the end object.
    HRESULT SetEnd(std::int64_t end);

    std::int64_t Start() const;
    std::int64_t End() const;

private:
    HRESULT GetTime(const CComPtr<TNX::ITime64>& time, TNX::ITime64** ppTime);

    CComPtr<TNX::ITime64> m_startTime;
    CComPtr<TNX::ITime64> m_endTime;
    std::int64_t m_start = 0;
    std::int64_t m_end = 0;
    LONG m_trackId = 0;
    LONG m_eventType = 0;
    std::optional<QString> m_text;
    LONG m_algorithmId = 0;
};

} // namespace Quendar
