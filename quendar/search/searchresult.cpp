/*
 * Holds one search hit and keeps each end of its span in two forms: the time object handed to
 * clients and a raw number for quick reading by Start and End. Fill sets all fields together,
 * SetEnd later moves the end in both forms, and the getters read under the same object lock. Until
 * Fill has run, the getters succeed with null or zero values.
 */
#include "quendar/search/searchresult.h"

#include "platform/base/bstr.h"
#include "quendar/search/searchtools.h"
#include "records/timevalues.h"

namespace Quendar {

HRESULT CSearchResult::Create(CComObject<CSearchResult>** out)
{
    return CComObject<CSearchResult>::CreateInstance(out);
}

// The field comes by reference and is read only under the lock. The reference is added there too,
// so a concurrent Fill cannot release the object between the copy and the AddRef.
HRESULT CSearchResult::GetTime(const CComPtr<TNX::ITime64>& time, TNX::ITime64** ppTime)
{
    if (!ppTime)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *ppTime = time;
    if (time)
        time->AddRef();
    return S_OK;
}

HRESULT CSearchResult::get_StartTime(TNX::ITime64** ppTime)
{
    return GetTime(m_startTime, ppTime);
}
HRESULT CSearchResult::get_EndTime(TNX::ITime64** ppTime)
{
    return GetTime(m_endTime, ppTime);
}

HRESULT CSearchResult::get_EventType(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_eventType;
    return S_OK;
}

HRESULT CSearchResult::get_TrackID(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_trackId;
    return S_OK;
}

HRESULT CSearchResult::get_Text(BSTR* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    // An unfilled result has no text at all and gives null with S_OK; once filled, a null can only
    // mean that the copy failed.
    if (!m_text) {
        *pValue = nullptr;
        return S_OK;
    }
    *pValue = vt::ToBstr(*m_text);
    return *pValue ? S_OK : E_OUTOFMEMORY;
}

HRESULT CSearchResult::get_AlgorithmID(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_algorithmId;
    return S_OK;
}

// Both times are read before any field changes, so a failure leaves the earlier contents whole.
// The calls into the time objects are made without holding the lock.
HRESULT CSearchResult::Fill(LONG trackId, LONG eventType, TNX::ITime64* start, TNX::ITime64* end, const QString& text,
                            LONG algorithmId)
{
    if (!start || !end)
        return E_INVALIDARG;
    DATE from = 0, to = 0;
    HRESULT hr = start->get_UTC(&from);
    if (SUCCEEDED(hr))
        hr = end->get_UTC(&to);
    if (FAILED(hr))
        return hr;
    ObjectLock lock(this);
    m_trackId = trackId;
    m_eventType = eventType;
    m_startTime = start;
    m_endTime = end;
    // A DATE counts days and the raw value 100 ns units: one hour is 1/24 in the first and
    // 36,000,000,000 in the second.
    m_start = CBase2000Time::FromDate(from).Raw();
    m_end = CBase2000Time::FromDate(to).Raw();
    m_text = text;
    m_algorithmId = algorithmId;
    return S_OK;
}

// The number changes under the lock, the time object outside it. Whoever already fetched EndTime
// holds that same object and sees the new end. Before Fill there is no object, and only the number
// is stored.
HRESULT CSearchResult::SetEnd(std::int64_t end)
{
    CComPtr<TNX::ITime64> time;
    {
        ObjectLock lock(this);
        m_end = end;
        time = m_endTime;
    }
    return time ? time->put_UTC(UnitsToDate(end)) : S_OK;
}

std::int64_t CSearchResult::Start() const
{
    auto* self = const_cast<CSearchResult*>(this);
    ObjectLock lock(self);
    return m_start;
}

std::int64_t CSearchResult::End() const
{
    auto* self = const_cast<CSearchResult*>(this);
    ObjectLock lock(self);
    return m_end;
}

namespace {
using R = TNX::ISearchResult;
const vt::DispMember<CSearchResult> kResultMembers[] = {
    {R::Dispid::StartTime, u"StartTime", DISPATCH_PROPERTYGET, vt::DispFn<&R::get_StartTime>},
    {R::Dispid::EndTime, u"EndTime", DISPATCH_PROPERTYGET, vt::DispFn<&R::get_EndTime>},
    {R::Dispid::EventType, u"EventType", DISPATCH_PROPERTYGET, vt::DispFn<&R::get_EventType>},
    {R::Dispid::TrackID, u"TrackID", DISPATCH_PROPERTYGET, vt::DispFn<&R::get_TrackID>},
    {R::Dispid::Text, u"Text", DISPATCH_PROPERTYGET, vt::DispFn<&R::get_Text>},
    {R::Dispid::AlgorithmID, u"AlgorithmID", DISPATCH_PROPERTYGET, vt::DispFn<&R::get_AlgorithmID>},
};
const vt::DispName kResultNames[] = {{u"pValue", 0}, {u"ppTime", 0}};
} // namespace

const vt::DispatchTable<CSearchResult> CSearchResult::kDispatchTable{kResultMembers, kResultNames,
                                                                     u"Quendar.CSearchResult"};

} // namespace Quendar
