/*
 * Lists the tracks of a media file's database through an asynchronous search. The constructor
 * obtains the database from the device proxy or throws, then QueueDefaultTrackSearch starts the
 * search. Its events arrive in OnDispatchEvent, which collects the tracks until progress reaches
 * 100 and Finish informs the observers. The getters read the collected list by track numbers that
 * count from 1, and the creation functions at the end turn a failed construction into null.
 */
#include "sdkaccess/filemediadatabase.h"

#include <algorithm>
#include <stdexcept>

#include "common/trace.h"
#include "platform/base/bstr.h"
#include "sdkaccess/mediafilemanager.h"
#include "tarnix/device.h"
#include "tarnix/mediadb.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"

namespace {
constexpr LONG kTrackSearchTimeout = 60000;

// Answers 0 for a missing time object. A track missing both times thus has equal start and end,
// and counts as without recording.
double TimeOf(TNX::ITime64* time)
{
    DATE d = 0;
    if (time)
        VT_SDK_OK(u"CFileMediaDatabase::TimeOf", time->get_UTC(&d));
    return d;
}
} // namespace

CFileMediaDatabase::CFileMediaDatabase(int familyKind, const QString& url, TNX::IDeviceProxy* proxy)
    : m_familyKind(familyKind), m_url(url), m_proxy(proxy), m_searchSink(this, vt::uuidof<TNX::_ISearchSessionEvents>())
{
    // A null proxy leaves the database empty and so ends in the same exception as a device that
    // provides none.
    if (proxy)
        VT_SDK_CALL(u"CFileMediaDatabase::CFileMediaDatabase", proxy->get_MediaDatabase(&m_database.p));
    if (!m_database)
        throw std::runtime_error("the device has no media database");
}

CFileMediaDatabase::~CFileMediaDatabase()
{
    // Disconnected first, so that no search event reaches an object that is being destroyed.
    m_searchSink.Unadvise();
    // A search that fails to stop has no one left to report to.
    if (m_search && !m_tracksKnown)
        m_search->Stop();
}

// Adds a reference for the caller, who must release it.
IUnknown* CFileMediaDatabase::GetVideoDeviceProxy()
{
    if (!m_proxy)
        return nullptr;
    m_proxy.p->AddRef();
    return m_proxy.p;
}

// Each step runs only if the one before succeeded. Returns false when no search is under way.
bool CFileMediaDatabase::QueueDefaultTrackSearch()
{
    HRESULT hr = VT_SDK_CALL(u"CFileMediaDatabase::QueueDefaultTrackSearch",
                             m_database->CreateSearchSession(TNX::steTrack, &m_search.p));
    // The sink is connected before Start, otherwise tracks reported early in the search would be
    // lost.
    if (SUCCEEDED(hr) && m_search)
        hr = m_searchSink.Advise(m_search);
    if (SUCCEEDED(hr) && m_search)
        hr = VT_SDK_CALL(u"CFileMediaDatabase::QueueDefaultTrackSearch", m_search->Start(kTrackSearchTimeout));
    // A call that succeeds without delivering a session counts as a failure too. The tracks are
    // then marked as known with an empty list, so nothing waits for a search that will not report,
    // and observers are not called.
    if (FAILED(hr) || !m_search) {
        m_searchSink.Unadvise();
        m_search.Release();
        m_tracksKnown = true;
        return false;
    }
    return true;
}

HRESULT CFileMediaDatabase::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    switch (id) {
    case TNX::_ISearchSessionEvents::Dispid::TrackAvailable:
        if (auto track = DispatchArgObject<TNX::ITrack>(args, 1)) {
            Track t;
            VT_SDK_OK(u"CFileMediaDatabase::OnDispatchEvent", track->get_TrackID(&t.id));
            CComBSTR name;
            VT_SDK_OK(u"CFileMediaDatabase::OnDispatchEvent", track->get_Name(&name));
            t.name = name.ToQString();
            CComPtr<TNX::ITime64> start, end;
            VT_SDK_OK(u"CFileMediaDatabase::OnDispatchEvent", track->get_StartTime(&start.p));
            VT_SDK_OK(u"CFileMediaDatabase::OnDispatchEvent", track->get_EndTime(&end.p));
            t.start = TimeOf(start);
            t.end = TimeOf(end);
            m_tracks.push_back(t);
        }
        return S_OK;
    case TNX::_ISearchSessionEvents::Dispid::Progress:
        // The flag keeps a repeated report of 100 from notifying the observers twice.
        if (DispatchArgLong(args, 0) >= 100 && !m_tracksKnown)
            Finish();
        return S_OK;
    default:
        return S_OK;
    }
}

// Ends the search and informs the observers in two rounds: first each track, then completion. With
// 3 tracks and 2 observers that stay attached, this makes 6 OnTrackRangeChanged calls followed by
// 2 OnTracksKnown calls.
void CFileMediaDatabase::Finish()
{
    m_tracksKnown = true;
    m_searchSink.Unadvise();
    // Observers may detach themselves or delete nothing but themselves; walk a copy.
    const std::vector<ISDKMediaDatabaseEvents*> observers = m_observers;
    for (int track = 1; track <= GetTrackCount(); ++track) {
        for (ISDKMediaDatabaseEvents* o : observers) {
            // An earlier call may have detached this observer and deleted it, so the copied
            // pointer is used only while it is still in the live list.
            if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
                o->OnTrackRangeChanged(this, track);
        }
    }
    for (ISDKMediaDatabaseEvents* o : observers) {
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->OnTracksKnown(this);
    }
}

QString CFileMediaDatabase::GetFileSetName() const
{
    return MediaFileSetName(m_url);
}

// Track 1 is element 0, and numbers out of range give null, which the getters turn into an empty
// name or 0. The pointer leads into the vector and holds only until another track is appended.
const CFileMediaDatabase::Track* CFileMediaDatabase::At(int track) const
{
    if (track < 1 || track > GetTrackCount())
        return nullptr;
    return &m_tracks[static_cast<std::size_t>(track - 1)];
}

QString CFileMediaDatabase::GetTrackName(int track) const
{
    const Track* t = At(track);
    return t ? t->name : QString();
}

double CFileMediaDatabase::GetTrackStart(int track) const
{
    const Track* t = At(track);
    return t ? t->start : 0;
}

double CFileMediaDatabase::GetTrackEnd(int track) const
{
    const Track* t = At(track);
    return t ? t->end : 0;
}

LONG CFileMediaDatabase::GetTrackId(int track) const
{
    const Track* t = At(track);
    return t ? t->id : 0;
}

bool CFileMediaDatabase::IsTrackWithoutRecording(int track) const
{
    const Track* t = At(track);
    // A track number out of range also counts as without recording.
    return !t || t->start == t->end;
}

bool CFileMediaDatabase::AllTracksHaveRecording() const
{
    // An empty list answers false, so the result is also false before the first track has been
    // reported.
    if (m_tracks.empty())
        return false;
    for (int track = 1; track <= GetTrackCount(); ++track) {
        if (IsTrackWithoutRecording(track))
            return false;
    }
    return true;
}

void CFileMediaDatabase::AttachObserver(ISDKMediaDatabaseEvents* observer)
{
    // Null and repeated observers are ignored, so one detach is enough to remove an observer.
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CFileMediaDatabase::DetachObserver(ISDKMediaDatabaseEvents* observer)
{
    std::erase(m_observers, observer);
}

namespace {
ISDKMediaDatabase* CreateFileMediaDatabase(int kind, const QString& url, TNX::IDeviceProxy* proxy)
{
    try {
        auto db = std::make_unique<CFileMediaDatabase>(kind, url, proxy);
        // The result is ignored on purpose: if the search cannot start, the database is still
        // returned, with no tracks.
        db->QueueDefaultTrackSearch();
        // Until this point the unique_ptr deletes the object if anything throws; from here the
        // caller owns it.
        return db.release();
    } catch (const std::exception&) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"CreateFileMediaDatabase", u"No media database for %s",
                        url);
        return nullptr;
    }
}
} // namespace

ISDKMediaDatabase* CreateTavikDFileMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy)
{
    return CreateFileMediaDatabase(kFamilyTavikDFile, url, proxy);
}

ISDKMediaDatabase* CreateHeskFileMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy)
{
    return CreateFileMediaDatabase(kFamilyHeskFile, url, proxy);
}
