/*
 * Answers searches on one opened .mp4 file and hands out its tracks and media sessions, all from
 * the index that File::Open built. CreateMediaDatabase gives the database its file; search
 * sessions and tracks hold the same file through a shared pointer, so the index lives as long as
 * one of them does. A session's Run takes the timeline or the track path by search type and then
 * calls Finish. Playback from the database and from a found track both go through
 * CreateMediaSession with the file and a track id.
 */
#include "mp4/database.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

#include "core/ownerthread.h"
#include "core/ticks.h"
#include "core/time64.h"
#include "ipdevice/recordeddatabase.h"
#include "mp4/module.h"
#include "mp4/replay.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "tarnix/classes.h"
#include "tarnix/playback.h"
#include "tarnix/results.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"

namespace TNX::Mp4 {
namespace {

using Core::DateFromTicks;
using Core::NewTime64;

// ---- Track ----------------------------------------------------------------------------------

class CTrack : public RecordedTrackObject<CTrack>, public Counted {
public:
    static const vt::DispatchTable<CTrack> kDispatchTable;

    // The track must belong to this file: m_track points into the file's own track list, and
    // m_file keeps that list alive. The getters use m_track unchecked, so Init has to come first.
    void Init(std::shared_ptr<const File> file, const Track& track)
    {
        m_file = std::move(file);
        m_track = &track;
    }
    LONG Id() const { return m_track->id; }
    DATE Start() const { return DateFromTicks(m_track->video.start); }
    // video.end is the time of the last picture, so its display time is added: pictures at 0, 40
    // and 80 ms with a 40 ms frame end at 120 ms.
    DATE End() const { return DateFromTicks(m_track->video.end + m_track->video.frame); }

    HRESULT get_MediaType(LONG index, MediaTypeEnum* p) override
    {
        if (!p)
            return E_INVALIDARG;
        // Index 0 is video and index 1 audio, if the track has any. Past the end the call fails,
        // so a caller can count up until it does.
        std::vector<MediaTypeEnum> media{mteVideo};
        if (m_track->audio.stream >= 0)
            media.push_back(mteAudio);
        if (index < 0 || static_cast<std::size_t>(index) >= media.size())
            return E_INVALIDARG;
        *p = media[static_cast<std::size_t>(index)];
        return S_OK;
    }
    HRESULT get_Name(BSTR* p) override { return p ? (*p = vt::ToBstr(m_track->name), S_OK) : E_INVALIDARG; }
    HRESULT GetMediaSession(IPlaybackController* controller, IMediaSession** pp) override
    {
        return CreateMediaSession(m_file, m_track->id, controller, pp);
    }
    HRESULT get_SourceURL(BSTR* p) override
    {
        // The aspect an export recorded comes first, where the media database reads a track's
        // aspect code.
        const QString track = QStringLiteral("track=%1").arg(m_track->id);
        // AspectQuery brings its own question mark. With "?aspect=3", track 2 becomes
        // path?aspect=3&track=2; without an aspect it is path?track=2.
        const QString query = m_file->AspectQuery().isEmpty() ? u'?' + track : m_file->AspectQuery() + u'&' + track;
        return p ? (*p = vt::ToBstr(m_file->Path() + query), S_OK) : E_INVALIDARG;
    }

private:
    std::shared_ptr<const File> m_file;
    const Track* m_track = nullptr;
};

const vt::DispatchTable<CTrack> CTrack::kDispatchTable{kTrackMembers, {}, u"Yra.Hesk.Track"};

// ---- Search session -------------------------------------------------------------------------

// Track and timeline searches. The file's index is in memory, so a search is computed at once;
// its results are posted to the owner thread and fired there after Start has returned.
class CSearchSession : public RecordedSearchSession<CSearchSession>, public Counted {
public:
    static const vt::DispatchTable<CSearchSession> kDispatchTable;

    // A DATE counts days from 30 December 1899, so the starting span runs from 1 January 1800 to 1
    // January 2100.
    HRESULT Init(std::shared_ptr<const File> file, SearchTypeEnum type)
    {
        Begin(type);
        m_file = std::move(file);
        HRESULT hr = NewTime64(-36522.0, &m_from.p);
        if (SUCCEEDED(hr))
            hr = NewTime64(73051.0, &m_to.p);
        return hr;
    }

    // S_FALSE tells the caller that a track search has no use for the value, without failing the
    // call.
    HRESULT put_TimelineGranularity(LONG seconds) override
    {
        if (!IsTimeline())
            return S_FALSE;
        if (seconds < 1)
            return E_INVALIDARG;
        m_granularity = seconds;
        return S_OK;
    }
    HRESULT get_TimelineGranularity(LONG* p) override
    {
        if (!IsTimeline())
            return S_FALSE;
        return p ? (*p = m_granularity, S_OK) : E_INVALIDARG;
    }
    HRESULT AddEventFilter(LONG eventType) override
    {
        if (!IsTimeline())
            return S_FALSE;
        // An .mp4 records video only: that is the one kind of row it can fill.
        if (eventType != eteVideoRecorded)
            return E_NOTIMPL;
        ObjectLock lock(this);
        m_eventFilter.insert(eventType);
        return S_OK;
    }
    HRESULT ClearEventFilter() override
    {
        ObjectLock lock(this);
        m_eventFilter.clear();
        return S_OK;
    }

    void Run()
    {
        // The span is read here and not in Init, because the time objects are shared and may have
        // been changed since.
        DATE from = 0, to = 0;
        m_from->get_UTC(&from);
        m_to->get_UTC(&to);
        if (!m_stopped && IsTimeline())
            RunTimeline(from, to);
        else if (!m_stopped)
            RunTracks(from, to);
        Finish();
    }

private:
    bool IsTimeline() const { return m_type == steTimeline || m_type == steContinuousTimeline; }
    // Holds the lock for this one lookup, so the work done between two tracks runs without it.
    bool Wanted(int id)
    {
        ObjectLock lock(this);
        return Listed(id);
    }

    // A track counts if any part touches the span: one recorded from 10:00 to 10:20 is found by a
    // span of 10:15 to 11:00. A stop takes effect before the next track.
    void RunTracks(DATE from, DATE to)
    {
        for (const Track& t : m_file->Tracks()) {
            if (m_stopped)
                return;
            if (!Wanted(t.id))
                continue;
            // Only tracks recorded in the span.
            if (DateFromTicks(t.video.end) < from || DateFromTicks(t.video.start) > to)
                continue;
            Report<CTrack>(m_file, t);
        }
    }

    // Builds a grid with one row per wanted track and one column per granularity step, then fires
    // it as a single event. An unusable span or a failed creation returns without that event.
    void RunTimeline(DATE from, DATE to)
    {
        // Written as a negation so that a NaN in either time is turned away too.
        if (!(to > from))
            return;
        // Days times 86400 are seconds; a started column counts as a whole one. 90 seconds at a
        // granularity of 60 give 1.5, hence 2 columns.
        const double columns = std::ceil((to - from) * 86400.0 / m_granularity);
        // The upper bound also keeps the casts to LONG in range. The starting span of 109573 days
        // at 60 seconds would need 157,785,120 columns, so a timeline needs a narrower span or
        // coarser steps.
        if (columns < 1 || columns > 4'000'000)
            return;
        std::vector<const Track*> rows;
        for (const Track& t : m_file->Tracks())
            if (Wanted(t.id))
                rows.push_back(&t);
        CComPtr<ITimeline> timeline;
        if (FAILED(CoCreateInstance(CLSID_Timeline, nullptr, CLSCTX_ALL, vt::uuidof<ITimeline>(),
                                    reinterpret_cast<void**>(&timeline.p))) ||
            !timeline)
            return;
        CComPtr<ITimelineFill> fill;
        if (FAILED(timeline->QueryInterface(&fill)))
            return;
        fill->SetSearchType(m_type);
        fill->SetGranularity(m_granularity);
        fill->SetRowCount(static_cast<LONG>(rows.size()));
        fill->SetColCount(static_cast<LONG>(columns));
        fill->SetStartTime(m_from);
        fill->SetEndTime(m_to);
        // The timeline numbers rows and columns from 1, the loops here from 0, hence each + 1.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            CComPtr<ITimelineRowInfoFill> row;
            if (SUCCEEDED(CoCreateInstance(CLSID_TimelineRowInfo, nullptr, CLSCTX_ALL,
                                           vt::uuidof<ITimelineRowInfoFill>(), reinterpret_cast<void**>(&row.p))) &&
                row) {
                row->SetTrackID(rows[r]->id);
                row->SetEventType(eteVideoRecorded);
                fill->SetRowInfo(static_cast<LONG>(r + 1), row);
            }
            // A cell is set when any of its span was recorded: the file records without gaps.
            const double first = (DateFromTicks(rows[r]->video.start) - from) * 86400.0 / m_granularity;
            const double last =
                (DateFromTicks(rows[r]->video.end + rows[r]->video.frame) - from) * 86400.0 / m_granularity;
            // (DATE arithmetic is off by far less than a microsecond; a second's cell is not.)
            const LONG c0 = static_cast<LONG>(std::max(0.0, std::floor(first + 1e-6)));
            // With 60-second cells from 10:00:00, a recording from 10:01:30 to 10:03:00 gives
            // first 1.5 and last 3.0, so cells 1 and 2 are set, which are columns 2 and 3. The
            // limits cut off what lies outside the span; a track wholly outside leaves c0 at or
            // above c1 and sets nothing.
            const LONG c1 = static_cast<LONG>(std::min(columns, std::ceil(last - 1e-6)));
            for (LONG c = c0; c < c1; ++c)
                fill->SetCell(static_cast<LONG>(r + 1), c + 1, 1);
        }
        vt::FireDispatchEvent(m_events, _ISearchSessionEvents::Dispid::TimelineAvailable,
                              {CComVariant(static_cast<LONG>(m_type)), CComVariant(static_cast<IDispatch*>(timeline.p)),
                               CComVariant(AsDispatch())});
    }

    std::shared_ptr<const File> m_file;
    // Seconds per column. It stays at 1 or more, since RunTimeline divides by it.
    LONG m_granularity = 60;
    std::set<LONG> m_eventFilter;
};

const vt::DispatchTable<CSearchSession> CSearchSession::kDispatchTable{kSearchMembers, {}, u"Yra.Hesk.SearchSession"};

// ---- Media database -------------------------------------------------------------------------

class CMediaDatabase : public RecordedMediaDatabase<CMediaDatabase, CSearchSession, std::shared_ptr<const File>>,
                       public Counted {
public:
    static const vt::DispatchTable<CMediaDatabase> kDispatchTable;

    // Both track types are answered alike by RunTracks: File::Open keeps no track without
    // pictures, so each track has a recording.
    static bool Searches(SearchTypeEnum type)
    {
        switch (type) {
        case steTimeline:
        case steContinuousTimeline:
        case steTrack:
        case steTrackWithRecording:
            return true;
        default:
            return false;
        }
    }
    HRESULT Session(LONG trackId, IPlaybackController* controller, IMediaSession** pp)
    {
        return CreateMediaSession(m_source, trackId, controller, pp);
    }
    // The file is held as const and only read, so erasing and protecting are refused whatever the
    // arguments, and the LONG result stays unwritten.
    HRESULT EraseTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_UNEXPECTED; }
    HRESULT ProtectTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_UNEXPECTED; }
    HRESULT UnprotectTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_UNEXPECTED; }
};

const vt::DispatchTable<CMediaDatabase> CMediaDatabase::kDispatchTable{kDatabaseMembers, {}, u"Yra.Hesk.MediaDatabase"};

} // namespace

HRESULT CreateMediaDatabase(std::shared_ptr<const File> file, IMediaDatabase** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    CComObject<CMediaDatabase>* db = nullptr;
    HRESULT hr = CComObject<CMediaDatabase>::CreateInstance(&db);
    if (FAILED(hr))
        return hr;
    // The file is set before QueryInterface hands the object out, so no caller can reach a
    // database without its source.
    db->m_source = std::move(file);
    return db->QueryInterface(pp);
}

} // namespace TNX::Mp4
