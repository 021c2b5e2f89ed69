// The media database of a recording as the SDK stand-in's device proxies hand it out (the IP
// device's and the .mp4 device's), with its track searches and the tracks they find. A search
// runs on the thread that made it, after Start has returned, and reports there.
//
// RecordedTrackObject<T>: T gives Id(), Start() and End() (the recorded span), get_MediaType,
// get_Name, get_SourceURL, GetMediaSession and its dispatch table (from kTrackMembers).
// RecordedSearchSession<T>: T gives Run() (on the owner thread; it ends with Finish()), may give
// Starting() (what Start does before it posts the run), and its dispatch table (from
// kSearchMembers). RecordedMediaDatabase<T, Search, Source>: T gives Searches(type) (the kinds
// of search it makes), Session(), EraseTrack, ProtectTrack, UnprotectTrack and its dispatch table
// (kDatabaseMembers); a Search is set up by Init(m_source, type).
#pragma once

#include <atomic>
#include <cstddef>
#include <set>
#include <utility>

#include "core/ownerthread.h"
#include "core/time64.h"
#include "ipdevice/newobject.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "tarnix/mediadb.h"
#include "tarnix/playback.h"
#include "tarnix/results.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"

namespace TNX {

// ---- Track ----------------------------------------------------------------------------------

template <class T>
class RecordedTrackObject : public CComObjectRootEx<CComMultiThreadModel>, public vt::DispatchImpl<T, ITrack> {
public:
    using ComInterfaces = vt::InterfaceMap<ITrack, vt::Via<IDispatch, ITrack>>;

    HRESULT get_TrackID(LONG* p) override { return p ? (*p = Self().Id(), S_OK) : E_INVALIDARG; }
    HRESULT get_SourceID(LONG* p) override { return get_TrackID(p); }
    HRESULT get_StartTime(ITime64** pp) override { return pp ? Core::NewTime64(Self().Start(), pp) : E_INVALIDARG; }
    HRESULT get_EndTime(ITime64** pp) override { return pp ? Core::NewTime64(Self().End(), pp) : E_INVALIDARG; }

protected:
    // What every track answers through IDispatch; a track that tells its source adds the last two.
    static const vt::DispMember<T> kTrackMembers[7];
    static constexpr std::size_t kPlainTrackMembers = 5;

private:
    const T& Self() const { return static_cast<const T&>(*this); }
};

template <class T>
const vt::DispMember<T> RecordedTrackObject<T>::kTrackMembers[7] = {
    {ITrack::Dispid::TrackID, u"TrackID", DISPATCH_PROPERTYGET, vt::DispFn<&ITrack::get_TrackID>},
    {ITrack::Dispid::Name, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&ITrack::get_Name>},
    {ITrack::Dispid::GetMediaSession, u"GetMediaSession", DISPATCH_METHOD, vt::DispFn<&ITrack::GetMediaSession>},
    {ITrack::Dispid::StartTime, u"StartTime", DISPATCH_PROPERTYGET, vt::DispFn<&ITrack::get_StartTime>},
    {ITrack::Dispid::EndTime, u"EndTime", DISPATCH_PROPERTYGET, vt::DispFn<&ITrack::get_EndTime>},
    {ITrack::Dispid::SourceURL, u"SourceURL", DISPATCH_PROPERTYGET, vt::DispFn<&ITrack::get_SourceURL>},
    {ITrack::Dispid::SourceID, u"SourceID", DISPATCH_PROPERTYGET, vt::DispFn<&ITrack::get_SourceID>},
};

// ---- Search session -------------------------------------------------------------------------

template <class T>
class RecordedSearchSession : public CComObjectRootEx<CComMultiThreadModel>,
                              public vt::DispatchImpl<T, ISearchSession>,
                              public vt::ConnectionPointContainerImpl {
public:
    using ComInterfaces =
        vt::InterfaceMap<ISearchSession, vt::Via<IDispatch, ISearchSession>, IConnectionPointContainer>;

    RecordedSearchSession() : m_events(static_cast<ISearchSession*>(this), vt::uuidof<_ISearchSessionEvents>())
    {
        AddConnectionPoint(m_events);
    }
    void FinalRelease() { m_events.UnadviseAll(); }
    void Starting() {}

    HRESULT get_Type(LONG* p) override { return p ? (*p = m_type, S_OK) : E_INVALIDARG; }
    HRESULT put_StringFilter(BSTR) override { return S_FALSE; }
    HRESULT get_StringFilter(BSTR*) override { return S_FALSE; }
    HRESULT put_TimelineGranularity(LONG) override { return S_FALSE; }
    HRESULT get_TimelineGranularity(LONG*) override { return S_FALSE; }
    HRESULT put_StartTimeFilter(ITime64* t) override { return Keep(m_from, t); }
    HRESULT get_StartTimeFilter(ITime64** pp) override { return Give(m_from, pp); }
    HRESULT put_EndTimeFilter(ITime64* t) override { return Keep(m_to, t); }
    HRESULT get_EndTimeFilter(ITime64** pp) override { return Give(m_to, pp); }
    HRESULT AddEventFilter(LONG) override { return S_FALSE; }
    HRESULT AddIdentifierFilter(LONG id) override
    {
        ObjectLock lock(this);
        m_ids.insert(id);
        return S_OK;
    }
    HRESULT put_FirstAndLastOnly(VARIANT_BOOL) override { return S_FALSE; }
    HRESULT get_FirstAndLastOnly(VARIANT_BOOL*) override { return S_FALSE; }
    HRESULT ClearEventFilter() override { return S_FALSE; }
    HRESULT ClearIdentifierFilter() override
    {
        ObjectLock lock(this);
        m_ids.clear();
        return S_OK;
    }
    HRESULT Start(LONG) override
    {
        if (m_running.exchange(true))
            return E_FAIL;
        m_complete = false;
        static_cast<T&>(*this).Starting();
        CComPtr<ISearchSession> self(static_cast<ISearchSession*>(this));
        if (PostToOwnerThread(m_owner, [self] { static_cast<T*>(self.p)->Run(); }))
            return S_OK;
        m_running = false;
        return E_FAIL;
    }
    HRESULT Stop() override
    {
        m_stopped = true;
        return S_OK;
    }
    HRESULT get_IsComplete(VARIANT_BOOL* p) override
    {
        return p ? (*p = m_complete ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_INVALIDARG;
    }
    HRESULT put_VcaConfigDataFilter(IVcaConfigData*) override { return CO_E_NOT_SUPPORTED; }
    HRESULT get_VcaConfigDataFilter(IVcaConfigData**) override { return CO_E_NOT_SUPPORTED; }

protected:
    // What every search answers through IDispatch; a timeline search adds the last one.
    static const vt::DispMember<T> kSearchMembers[8];
    static constexpr std::size_t kTrackSearchMembers = 7;

    // The start of Init: the search reports on the calling thread.
    void Begin(SearchTypeEnum type)
    {
        EnsureOwnerThread();
        m_owner = GetCurrentThreadId();
        m_type = type;
    }
    // The identifier filter lets the track through; under the object lock.
    bool Listed(LONG id) const { return m_ids.empty() || m_ids.count(id) > 0; }
    IDispatch* AsDispatch() { return static_cast<IDispatch*>(static_cast<ISearchSession*>(this)); }
    // Reports a track found: a new Track set up by Init(args...).
    template <class Track, class... Args> void Report(Args&&... args)
    {
        CComObject<Track>* track = nullptr;
        if (FAILED(CComObject<Track>::CreateInstance(&track)))
            return;
        CComPtr<ITrack> keep(static_cast<ITrack*>(track));
        track->Init(std::forward<Args>(args)...);
        vt::FireDispatchEvent(m_events, _ISearchSessionEvents::Dispid::TrackAvailable,
                              {CComVariant(static_cast<LONG>(m_type)), CComVariant(static_cast<IDispatch*>(keep.p)),
                               CComVariant(AsDispatch())});
    }
    // The end of a run: complete unless stopped, and ready to start again.
    void Finish()
    {
        m_complete = !m_stopped;
        m_running = false;
        vt::FireDispatchEvent(m_events, _ISearchSessionEvents::Dispid::Progress,
                              {CComVariant(LONG{100}), CComVariant(AsDispatch())});
    }

    vt::ConnectionPoint<IDispatch> m_events;
    SearchTypeEnum m_type = steTrack;
    DWORD m_owner = 0;
    CComPtr<ITime64> m_from, m_to; // under the object lock
    std::set<LONG> m_ids; // under the object lock
    std::atomic<bool> m_running{false}, m_stopped{false}, m_complete{false};

private:
    HRESULT Keep(CComPtr<ITime64>& slot, ITime64* t)
    {
        if (!t)
            return E_INVALIDARG;
        ObjectLock lock(this);
        slot = t;
        return S_OK;
    }
    HRESULT Give(CComPtr<ITime64>& slot, ITime64** pp)
    {
        if (!pp)
            return E_INVALIDARG;
        ObjectLock lock(this);
        if ((*pp = slot))
            (*pp)->AddRef();
        return S_OK;
    }
};

template <class T>
const vt::DispMember<T> RecordedSearchSession<T>::kSearchMembers[8] = {
    {ISearchSession::Dispid::Type, u"Type", DISPATCH_PROPERTYGET, vt::DispFn<&ISearchSession::get_Type>},
    {ISearchSession::Dispid::StartTimeFilter, u"StartTimeFilter", DISPATCH_PROPERTYPUTREF,
     vt::DispFn<&ISearchSession::put_StartTimeFilter>},
    {ISearchSession::Dispid::EndTimeFilter, u"EndTimeFilter", DISPATCH_PROPERTYPUTREF,
     vt::DispFn<&ISearchSession::put_EndTimeFilter>},
    {ISearchSession::Dispid::AddIdentifierFilter, u"AddIdentifierFilter", DISPATCH_METHOD,
     vt::DispFn<&ISearchSession::AddIdentifierFilter>},
    {ISearchSession::Dispid::Start, u"Start", DISPATCH_METHOD, vt::DispFn<&ISearchSession::Start>},
    {ISearchSession::Dispid::Stop, u"Stop", DISPATCH_METHOD, vt::DispFn<&ISearchSession::Stop>},
    {ISearchSession::Dispid::IsComplete, u"IsComplete", DISPATCH_PROPERTYGET,
     vt::DispFn<&ISearchSession::get_IsComplete>},
    {ISearchSession::Dispid::TimelineGranularity, u"TimelineGranularity", DISPATCH_PROPERTYPUT,
     vt::DispFn<&ISearchSession::put_TimelineGranularity>},
};

// ---- Media database -------------------------------------------------------------------------

template <class T, class Search, class Source>
class RecordedMediaDatabase : public CComObjectRootEx<CComMultiThreadModel>,
                              public vt::DispatchImpl<T, IMediaDatabase> {
public:
    using ComInterfaces = vt::InterfaceMap<IMediaDatabase, vt::Via<IDispatch, IMediaDatabase>>;

    Source m_source;

    HRESULT CreateSearchSession(SearchTypeEnum type, ISearchSession** pp) override
    {
        if (!pp)
            return E_INVALIDARG;
        *pp = nullptr;
        if (!T::Searches(type))
            return E_NOTIMPL;
        return NewObject<Search>(pp, [&](Search& s) { return s.Init(m_source, type); });
    }
    HRESULT GetMediaSession(LONG trackId, IPlaybackController* controller, IMediaSession** pp) override
    {
        if (!pp)
            return E_INVALIDARG;
        *pp = nullptr;
        if (!controller)
            return E_UNEXPECTED;
        return static_cast<T&>(*this).Session(trackId, controller, pp);
    }
    HRESULT get_Capabilities(LONG* p) override { return p ? (*p = 0, S_OK) : E_INVALIDARG; }
    // No recording here carries digests to check.
    HRESULT PerformAuthentication(ITime64*, ITime64*, LONG*) override { return hrAuthenticationNotSupported; }
    HRESULT CancelOperation(LONG) override { return S_OK; }

protected:
    static const vt::DispMember<T> kDatabaseMembers[2];
};

template <class T, class Search, class Source>
const vt::DispMember<T> RecordedMediaDatabase<T, Search, Source>::kDatabaseMembers[2] = {
    {IMediaDatabase::Dispid::GetMediaSession, u"GetMediaSession", DISPATCH_METHOD,
     vt::DispFn<&IMediaDatabase::GetMediaSession>},
    {IMediaDatabase::Dispid::Capabilities, u"Capabilities", DISPATCH_PROPERTYGET,
     vt::DispFn<&IMediaDatabase::get_Capabilities>},
};

} // namespace TNX
