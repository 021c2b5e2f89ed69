/*
 * Keeps the timeline's lines with their marks, the view, zoom and selection, and the playback
 * time, and tells observers of changes. A new zoom level, or a view nearing the edge of the cached
 * range, leads through UpdateCache to RequestTimelineSearch, which asks the manager for marks over
 * a range wider than the view. Results come back through OnSearchTimelineResultAvailable into the
 * lines, and the end through OnSearchProgress or OnSearchFinished. Marks added by
 * AddSearchResultMark are also held in m_ownMarks, apart from the lines, so that they outlast a
 * change of cameras.
 */
#include "timeline/cache.h"

#include <algorithm>
#include <cmath>

#include "common/timeutils.h"
#include "platform/com/comerror.h"
#include "player/playmode.h"

namespace timeline {
namespace {

struct ZoomRow {
    DATE span;
    int granularity;
};
// Spans are in days, granularities in seconds. From the 15-minute row on a view holds 900 to about
// 1005 steps: one day is 86400 s / 86 s, about 1005. The whole-recording level has no row, because
// its values come from the recording itself.
constexpr ZoomRow kZoom[kWholeRecording] = {
    {3.0 / 1440, 1}, {5.0 / 1440, 1}, {15.0 / 1440, 1}, {30.0 / 1440, 2}, {1.0 / 24, 4}, {2.0 / 24, 8}, {0.125, 12},
    {0.25, 24},      {0.5, 48},       {1, 86},          {2, 172},         {7, 604},      {14, 1208},    {31, 2678},
};

// Two times COleDateTime takes for equal: within half a second.
bool SameMoment(DATE a, DATE b)
{
    return std::fabs(a - b) < CTimeUtils::kHalfSecond;
}

DATE NowGmt()
{
    return CTimeUtils::GetCurrentGmt().m_dt;
}

} // namespace

// Playback time, view centre and both selection ends start at the same GMT moment, so the
// selection is empty at first. Members are initialised in the order of their declaration, so
// m_playbackTime must be declared ahead of the three that copy it.
CTNXTimelineCache::CTNXTimelineCache(ITimelinePlayer* player, int zoomLevel, ITimelineSystem* system)
    : m_zoomLevel(zoomLevel), m_playbackTime(NowGmt()), m_viewCenter(m_playbackTime), m_selBegin(m_playbackTime),
      m_selEnd(m_playbackTime), m_player(player), m_system(system ? system : GetSystemTimelineEnvironment())
{
    // The player's kind selects the database, so it has to be known before GetManager() is asked.
    if (m_player)
        m_selector = m_player->GetPlayerKind();
    // The manager attached to is remembered, so that the destructor detaches from that one
    // whatever GetManager() returns by then.
    m_observed = GetManager();
    if (m_observed)
        m_observed->AttachObserver(this);
    AttachPlaybackObserver(this);
}

CTNXTimelineCache::~CTNXTimelineCache()
{
    // ClearKind deletes the own marks of a kind and also empties that kind in the lines, so it has
    // to run before the lines are deleted below.
    for (int kind : {30, 32, 31})
        ClearKind(kind);
    DetachPlaybackObserver(this);
    if (m_observed)
        m_observed->DetachObserver(this);
    for (auto& [number, line] : *this)
        delete line;
    clear();
}

// Looked up afresh on each call; null without a system, which callers have to check.
mediadb::ISDKMediaDatabase* CTNXTimelineCache::GetManager() const
{
    return m_system ? m_system->GetManager(m_selector) : nullptr;
}

// Both ends are 0 without a manager, which the callers then see as a recording of no length.
void CTNXTimelineCache::GetRecordingRange(DATE& first, DATE& last) const
{
    first = last = 0;
    if (mediadb::ISDKMediaDatabase* manager = GetManager())
        manager->GetRecordingRange(first, last);
}

// The observers are called one after another before this returns, so a setter must have finished
// its own changes before it fires: an observer may read them from within the call.
template <class Call> void CTNXTimelineCache::Fire(Call&& call)
{
    for (ITNXTimelineCacheEvents* observer : m_observers)
        call(observer);
}

void CTNXTimelineCache::FireSelectionRangeChanged()
{
    Fire([](ITNXTimelineCacheEvents* o) { o->OnSelectionRangeChanged(); });
}
void CTNXTimelineCache::FireViewRangeChanged()
{
    Fire([](ITNXTimelineCacheEvents* o) { o->OnViewRangeChanged(); });
}
void CTNXTimelineCache::FireZoomLevelChanged(int level)
{
    Fire([level](ITNXTimelineCacheEvents* o) { o->OnZoomLevelChanged(level); });
}
void CTNXTimelineCache::FirePlaybackTimeChanged()
{
    Fire([](ITNXTimelineCacheEvents* o) { o->OnPlaybackTimeChanged(); });
}
void CTNXTimelineCache::FireNumberOfLinesChanged()
{
    Fire([](ITNXTimelineCacheEvents* o) { o->OnNumberOfLinesChanged(); });
}
void CTNXTimelineCache::FireMarkDataChanged()
{
    Fire([](ITNXTimelineCacheEvents* o) { o->OnMarkDataChanged(); });
}
void CTNXTimelineCache::FireProgressChanged(int percent)
{
    Fire([percent](ITNXTimelineCacheEvents* o) { o->OnProgressChanged(percent); });
}
void CTNXTimelineCache::FireSearchStarted()
{
    Fire([](ITNXTimelineCacheEvents* o) { o->OnSearchStarted(); });
}
void CTNXTimelineCache::FireSearchCompleted()
{
    Fire([](ITNXTimelineCacheEvents* o) { o->OnSearchCompleted(); });
}

// Lines

void CTNXTimelineCache::SetCameras(const std::vector<CameraId>& cameras)
{
    CacheLines lines;
    unsigned int number = 0;
    for (const CameraId& camera : cameras) {
        const LONG type = camera.GetType();
        if (type != CameraId::typeVideo && type != CameraId::typeTrack && type != CameraId::typeSource)
            continue;
        const auto existing = FindLine(camera);
        lines[number++] = existing == end() ? new CTNXTimelineCacheCamera(camera, m_system)
                                            : new CTNXTimelineCacheCamera(*existing->second);
    }
    for (auto& [n, line] : *this) {
        line->ClearMarks();
        delete line;
    }
    CacheLines::swap(lines);
    // A line number may now stand for another camera, so whatever was kept by number is dropped.
    m_linePlayback.clear();
    m_active.clear();
    for (auto& [n, line] : *this) {
        // The flag has to be set first, since ApplyOwnMarks copies marks only for an active line.
        m_active[n] = true;
        ApplyOwnMarks(line->GetCamera());
    }
    FireNumberOfLinesChanged();
}

void CTNXTimelineCache::ClearCameras(bool notify)
{
    if (empty())
        return;
    // Reports a change of marks while the lines still exist. The `notify` argument governs only
    // the later report of the number of lines.
    ClearCache();
    for (auto& [n, line] : *this)
        delete line;
    clear();
    if (notify)
        FireNumberOfLinesChanged();
}

CTNXTimelineCacheCamera* CTNXTimelineCache::GetLine(unsigned int line) const
{
    const auto it = find(line);
    return it == end() ? nullptr : it->second;
}

QString CTNXTimelineCache::GetLineLabel(unsigned int line) const
{
    const CTNXTimelineCacheCamera* l = GetLine(line);
    return l ? l->GetLabel() : QStringLiteral("Invalid");
}

// The id is put together anew from its parts; a line that does not exist gives a default one.
CameraId CTNXTimelineCache::GetCamID(unsigned int line) const
{
    const CTNXTimelineCacheCamera* l = GetLine(line);
    if (!l)
        return {};
    const CameraId& c = l->GetCamera();
    return CameraId(c.DeviceText(), c.GetNumber(), c.GetType(), c.GetStream());
}

CacheLines::const_iterator CTNXTimelineCache::FindLine(const CameraId& camera) const
{
    // Comparing addresses first spares the comparison by value when the caller passes a line's own
    // camera. If several lines show one camera, the first of them is found.
    return std::find_if(begin(), end(), [&](const auto& entry) {
        return &entry.second->GetCamera() == &camera || entry.second->GetCamera() == camera;
    });
}

// Time ranges and zoom

DATE CTNXTimelineCache::SpanOfLevel(int level) const
{
    // The result is in days, and 0 for a level out of range. When both ends of the recording
    // coincide, as they do without a manager, the whole-recording level borrows the 31-day span,
    // so that the view keeps a width.
    if (level < 0 || level > kWholeRecording)
        return 0;
    if (level < kWholeRecording)
        return kZoom[level].span;
    DATE first = 0, last = 0;
    GetRecordingRange(first, last);
    return SameMoment(first, last) ? kZoom[13].span : last - first;
}

int CTNXTimelineCache::GetGranularityInSeconds(int level) const
{
    if (level < 0 || level > kWholeRecording)
        return 0;
    if (level < kWholeRecording)
        return kZoom[level].granularity;
    DATE first = 0, last = 0;
    GetRecordingRange(first, last);
    if (SameMoment(first, last))
        return kZoom[13].granularity;
    // 64-bit: a range of decades in seconds does not fit 32 bits once multiplied out.
    const long long seconds = std::llround((last - first) * 86400.0);
    // A thousandth of the range, but at least 1 second: 100 days are 8640000 s and give 8640,
    // while ten minutes are 600 s and would give 0.
    return static_cast<int>(std::max<long long>(1, seconds / 1000));
}

// Begin, centre and end change together: a begin of 100 with a span of 2 gives a centre of 101 and
// an end of 102. Setting the present begin again does nothing, so observers hear only of a change.
void CTNXTimelineCache::SetBeginViewRange(DATE begin)
{
    if (begin == m_viewBegin)
        return;
    const DATE span = GetTimeSpanViewRange();
    m_viewBegin = begin;
    m_viewCenter = begin + span / 2;
    m_viewEnd = begin + span;
    FireViewRangeChanged();
}

void CTNXTimelineCache::SetEndViewRange(DATE end)
{
    // GetRecordingRange leaves 0 as the end when there is no manager; taking it would put the
    // begin at minus one span.
    if (end == m_viewEnd || end == 0)
        return;
    const DATE span = GetTimeSpanViewRange();
    m_viewBegin = end - span;
    m_viewCenter = end - span / 2;
    m_viewEnd = end;
    FireViewRangeChanged();
}

void CTNXTimelineCache::SetCenterViewRange(DATE centre, bool force)
{
    if (centre == m_viewCenter)
        return;
    const DATE span = GetTimeSpanViewRange();
    bool pinned = false;
    if (!force) {
        DATE first = 0, last = 0;
        GetRecordingRange(first, last);
        // With playback closer than half a span to an end of the recording, a view centred on it
        // would reach beyond the recording, so the centre is not applied. For a recording from 0
        // to 10, a span of 4 and playback at 1, the first test is 2 > 1 and pins the view. The
        // test looks at the playback time, not at `centre`.
        pinned = span / 2 > m_playbackTime - first || span / 2 > last - m_playbackTime;
    }
    if (pinned) {
        // This may move the view and fire by itself, so observers can hear of one call twice.
        EnsurePlaybackWithinViewRange();
    } else {
        m_viewBegin = centre - span / 2;
        m_viewCenter = centre;
        m_viewEnd = centre + span / 2;
    }
    FireViewRangeChanged();
}

// Fits the view to the current zoom level while `anchor` keeps its relative place. With a view
// from 10 to 14, an anchor at 11 and a new span of 8, frac is 0.25, the offset 2 and the view
// becomes 9 to 17. An anchor outside the view, or a view without width, puts the anchor in the
// middle. The new level must already be stored in m_zoomLevel.
void CTNXTimelineCache::UpdateViewRange(DATE anchor)
{
    double frac = 0.5;
    if (m_viewEnd - m_viewBegin > 0)
        frac = (anchor - m_viewBegin) / (m_viewEnd - m_viewBegin);
    m_granularity = GetGranularityInSeconds(m_zoomLevel);
    const DATE span = GetTimeSpanViewRange();
    const DATE offset = (frac >= 0 && frac <= 1) ? span * frac : span * 0.5;
    m_viewBegin = anchor - offset;
    m_viewEnd = m_viewBegin + span;
    m_viewCenter = m_viewBegin + (m_viewEnd - m_viewBegin) * 0.5;
    FireViewRangeChanged();
}

void CTNXTimelineCache::EnsurePlaybackWithinViewRange()
{
    if (!m_player)
        return;
    const int mode = m_player->GetPlaybackMode();
    if (mode < PlayModePause || mode > PlayModeReverse)
        return;
    DATE first = 0, last = 0;
    GetRecordingRange(first, last);
    const DATE span = GetTimeSpanViewRange();
    if (m_viewBegin + 0.1 * span > m_playbackTime) {
        const DATE begin = std::max(m_playbackTime - 0.1 * span, first);
        if (begin != m_viewBegin)
            SetBeginViewRange(begin);
    } else if (m_playbackTime > m_viewBegin + 0.9 * span) {
        const DATE end = std::min(m_playbackTime + 0.1 * span, last);
        if (end != m_viewEnd)
            SetEndViewRange(end);
    }
}

void CTNXTimelineCache::SetZoomLevelViewRange(int level, DATE anchor)
{
    if (level == m_zoomLevel)
        return;
    // Stored before the view is changed, because UpdateViewRange takes its granularity from the
    // stored level.
    m_zoomLevel = level;
    if (level == kWholeRecording) {
        DATE first = 0, last = 0;
        GetRecordingRange(first, last);
        SetBeginViewRange(first);
        SetEndViewRange(last);
    } else {
        UpdateViewRange(anchor);
    }
    // Has to follow the change of the view, since the cached range is derived from the view's
    // ends.
    UpdateCache();
    FireZoomLevelChanged(level);
}

bool CTNXTimelineCache::IncreaseZoom(DATE anchor)
{
    // Lower levels have shorter spans, so zooming in counts down and ends at level 0.
    if (m_zoomLevel <= 0)
        return false;
    SetZoomLevelViewRange(m_zoomLevel - 1, anchor);
    return true;
}

void CTNXTimelineCache::SetSelectionRange(DATE a, DATE b)
{
    // The two ends may come in either order, and both are pulled into the recording. With a
    // recording from 10 to 20, the ends 25 and 5 give 10 to 20, while 1 and 5 both land on 10 and
    // leave an empty selection.
    DATE lo = std::min(a, b), hi = std::max(a, b);
    DATE first = 0, last = 0;
    GetRecordingRange(first, last);
    if (lo < first)
        lo = first;
    if (lo > last)
        lo = last;
    if (hi > last)
        hi = last;
    if (hi < first)
        hi = first;
    if (lo == m_selBegin && hi == m_selEnd)
        return;
    m_selBegin = lo;
    m_selEnd = hi;
    FireSelectionRangeChanged();
}

void CTNXTimelineCache::SetPlaybackTime(DATE time)
{
    // Without a player the time is not stored either, and a time already known is not sent to the
    // player again.
    if (!m_player || time == m_playbackTime)
        return;
    m_player->SetPlaybackTime(time);
    m_playbackTime = time;
    m_hasPlayerTime = true;
    FirePlaybackTimeChanged();
}

// Update cycle

void CTNXTimelineCache::UpdateCacheRange()
{
    // One and a half view widths are added on each side, four widths in all: a view from 10 to 12
    // gives a cached range from 7 to 15.
    const DATE width = m_viewEnd - m_viewBegin;
    m_cacheBegin = m_viewBegin - 1.5 * width;
    m_cacheEnd = m_viewEnd + 1.5 * width;
}

void CTNXTimelineCache::UpdateCache()
{
    // The range follows the view even while updates are switched off; only the search is left out
    // then.
    UpdateCacheRange();
    if (m_updateEnabled && !empty())
        RequestTimelineSearch();
}

void CTNXTimelineCache::Update()
{
    // Judged by the old playback time, before the player is asked for the new one: the view
    // follows only playback that was inside it, and a view moved elsewhere stays where it is.
    const bool inside = m_viewBegin < m_playbackTime && m_playbackTime < m_viewEnd;
    if (!m_player)
        return;
    m_playbackTime = m_player->GetPlaybackTime();
    m_hasPlayerTime = true;
    FirePlaybackTimeChanged();
    if (!m_updateEnabled)
        return;
    if (inside)
        EnsurePlaybackWithinViewRange();
    if (m_zoomLevel != kWholeRecording) {
        const DATE width = m_viewEnd - m_viewBegin;
        // A new search starts once less than one view width of cached range is left on either
        // side, before the view runs out of marks. With a cached range from 7 to 15 and a width of
        // 2, that is when the view's end passes 13 or its begin falls below 9.
        if (m_viewEnd > m_cacheEnd - width || m_viewBegin < m_cacheBegin + width)
            UpdateCache();
    }
}

// Searches

void CTNXTimelineCache::RequestTimelineSearch()
{
    mediadb::ISDKMediaDatabase* manager = GetManager();
    if (m_searchRequested) {
        // Cleared first: the end the cancelled search reports is not this request's end.
        m_searchRequested = false;
        if (manager)
            manager->CancelSearches(kTimelineSearchKind);
        FireProgressChanged(0);
    }
    DATE first = 0, last = 0;
    GetRecordingRange(first, last);
    // The recording may have changed since the view was set, so at this level the granularity and
    // the view are taken from it again, and the cached range has to follow the moved view.
    if (first != 0 && last != 0 && m_zoomLevel == kWholeRecording) {
        m_granularity = GetGranularityInSeconds(kWholeRecording);
        if (m_viewBegin != first || m_viewEnd != last) {
            SetBeginViewRange(first);
            SetEndViewRange(last);
            UpdateCacheRange();
        }
    }
    // A view without width gives an empty cached range, and there is nothing to search.
    if (m_cacheBegin < 0 || m_cacheBegin >= m_cacheEnd)
        return;
    mediadb::CameraList cameras;
    for (const auto& [n, line] : *this) {
        const CameraId& camera = line->GetCamera();
        if (camera.DeviceText().isEmpty() && camera.GetType() == CameraId::typeNone)
            continue;
        // The first line of a camera decides for all its lines whether it is searched. The check
        // below then lets each camera in once, however many lines show it.
        const auto head = FindLine(camera);
        if (head == end() || !m_active[head->first])
            continue;
        if (std::find(cameras.begin(), cameras.end(), camera) == cameras.end())
            cameras.push_back(camera);
    }
    bool started = false;
    if (!cameras.empty() && manager) {
        const mediadb::EventTypeSet kinds(std::begin(kSearchedKinds), std::end(kSearchedKinds));
        try {
            manager->StartContinuousTimelineSearch(this, m_cacheBegin, m_cacheEnd, cameras, kinds,
                                                   GetGranularityInSeconds(m_zoomLevel));
            started = true;
        } catch (const _com_error&) {
            // A database that refuses the search leaves the marks as they are.
        }
    }
    // Set before EndSearch can be called, which returns at once unless a request is open and not
    // yet ended.
    m_searchRequested = true;
    m_searchEnded = false;
    FireSearchStarted();
    // Nothing runs that could report an end, so the request ends here: whoever shows a search
    // in progress between the start and the end would wait for ever.
    if (!started)
        EndSearch();
}

// Reports the end of a request once: the first call sets m_searchEnded, and further calls return
// until RequestTimelineSearch clears it. Repeated progress steps of 100 therefore cause one
// report.
void CTNXTimelineCache::EndSearch()
{
    if (!m_searchRequested || m_searchEnded)
        return;
    m_searchEnded = true;
    FireMarkDataChanged();
    FireSearchCompleted();
}

void CTNXTimelineCache::OnSearchProgress(LONG percent, double)
{
    FireProgressChanged(static_cast<int>(percent));
    // The databases report no end of a timeline search besides its last progress step; a search
    // that fails before its first result would otherwise never end.
    if (percent >= 100)
        EndSearch();
}

void CTNXTimelineCache::OnSearchTimelineResultAvailable(mediadb::ISDKMediaDatabase*,
                                                        mediadb::ISDKSearchResultTimeline* result)
{
    if (!result)
        return;
    mediadb::ISDKMediaDatabase* db = result->GetSource();
    ResultRows rows;
    result->GetData(rows);
    // A result belongs only to lines whose camera lies in the database it came from. The clearing
    // has to come before the adding, or it would run over the marks just added.
    for (auto& [n, line] : *this) {
        mediadb::ISDKMediaDatabase* lineDb = m_system ? m_system->GetCameraDatabase(line->GetCamera()) : nullptr;
        if (lineDb && lineDb == db) {
            line->ClearResultRows(rows);
            line->AddTimelineResult(result);
        }
    }
    m_resultBegin = result->GetStartTime();
    m_resultEnd = result->GetEndTime();
    // Fired for each result, so observers can hear it several times in one search and before
    // EndSearch reports the end.
    FireSearchCompleted();
}

void CTNXTimelineCache::OnSearchFinished(mediadb::ISDKMediaDatabase*, int kind, bool)
{
    // The end of another kind of search says nothing about the timeline's and is passed over.
    if (kind != kTimelineSearchKind)
        return;
    m_searchEnded = true;
    FireMarkDataChanged();
    FireSearchCompleted();
}

void CTNXTimelineCache::OnRecordingRangeChanged(::ISDKMediaDatabase*, DATE, DATE)
{
    // Starts the first search when the recording range arrives after the cameras were set.
    // m_searchRequested stays set when a search ends, so later changes of the range start none
    // from here.
    if (!m_searchRequested && !empty())
        RequestTimelineSearch();
}

void CTNXTimelineCache::OnPlaybackTime(const CameraId& camera, DATE time)
{
    // A time for a camera without a line is dropped; with several lines of one camera, only the
    // first keeps it.
    const auto line = FindLine(camera);
    if (line != end())
        m_linePlayback[line->first] = time;
}

// A result of 0 means that no time has been reported for the line since the cameras were last set.
DATE CTNXTimelineCache::GetLinePlaybackTime(unsigned int line) const
{
    const auto it = m_linePlayback.find(line);
    return it == m_linePlayback.end() ? 0 : it->second;
}

// Marks

void CTNXTimelineCache::GetMarks(unsigned int line, int kind, const ISDKTimeInterval& interval, MarkSet& out) const
{
    if (const CTNXTimelineCacheCamera* l = GetLine(line))
        l->GetMarks(kind, interval, out);
}

// Also true when there are no lines, or when none of them has a set for this kind.
bool CTNXTimelineCache::IsKindEmpty(int kind) const
{
    return std::none_of(begin(), end(), [kind](const auto& entry) {
        const CTNXTimelineCacheCameraMarks* marks = entry.second->GetKindMarks(kind);
        return marks && !marks->Marks().empty();
    });
}

bool CTNXTimelineCache::IsKindInSelection(int kind) const
{
    const mediadb::CTNXTimeInterval selection(m_selBegin, m_selEnd);
    return std::any_of(begin(), end(), [&](const auto& entry) {
        const CTNXTimelineCacheCameraMarks* marks = entry.second->GetKindMarks(kind);
        return marks && marks->HasMarkIn(selection);
    });
}

// The lines stay, and so do the sets in m_ownMarks, from which ApplyOwnMarks can fill the lines
// again.
void CTNXTimelineCache::ClearCache()
{
    for (auto& [n, line] : *this)
        line->ClearMarks();
    m_resultBegin = m_resultEnd = 0;
    FireMarkDataChanged();
}

void CTNXTimelineCache::ClearCache(DATE begin, DATE end)
{
    const mediadb::CTNXTimeInterval interval(begin, end);
    // The parameters hide the container's begin() and end() here, but a loop over *this still
    // finds them, because it looks them up in the class.
    for (auto& [n, line] : *this)
        line->RemoveMarksWithin(interval);
    FireMarkDataChanged();
}

void CTNXTimelineCache::SetLineActive(const CameraId& camera, bool active)
{
    const auto line = FindLine(camera);
    if (line == end())
        return;
    const auto flag = m_active.find(line->first);
    if (flag == m_active.end())
        return;
    // The flag has to change before ApplyOwnMarks, which asks for it. Switching a line off leaves
    // its marks in place and keeps its camera out of the next search.
    flag->second = active;
    if (active)
        ApplyOwnMarks(camera);
}

bool CTNXTimelineCache::IsLineActive(const CameraId& camera) const
{
    const auto line = FindLine(camera);
    if (line == end())
        return false;
    const auto flag = m_active.find(line->first);
    return flag != m_active.end() && flag->second;
}

// Own kinds

bool& CTNXTimelineCache::RememberedShown(int kind)
{
    // Any kind other than 30 and 32 ends at the flag of 31, so callers test IsOwnKind first.
    return kind == 30 ? m_shown30 : kind == 32 ? m_shown32 : m_shown31;
}

// Changes only the remembered flag; the lines keep their present state until ApplyOwnMarks passes
// the flags on.
void CTNXTimelineCache::ForgetKindShown(int kind)
{
    if (IsOwnKind(kind))
        RememberedShown(kind) = false;
}

// The marks go to two places: to the own set of this kind and camera, made on first need and held
// by m_ownMarks, and to the present lines of the camera. The own set is what ApplyOwnMarks later
// copies from when the cameras change or a line is switched on.
void CTNXTimelineCache::AddSearchResultMark(int kind, const mediadb::ISDKSearchResult* result)
{
    if (!result)
        return;
    const CameraId& camera = result->GetCameraId();
    const auto own = std::find_if(m_ownMarks.begin(), m_ownMarks.end(), [&](const CTNXTimelineCacheCameraMarks* m) {
        return m->GetKind() == kind && m->GetCamera() == camera;
    });
    if (own != m_ownMarks.end()) {
        result->AddMarks((*own)->Marks());
    } else {
        auto* marks = new CTNXTimelineCacheCameraMarks(camera, kind, m_system);
        result->AddMarks(marks->Marks());
        m_ownMarks.insert(marks);
    }
    // A result for another stream than 0 stays in the own set and is not spread over the lines
    // here.
    if (camera.GetStream() != 0)
        return;
    for (auto& [n, line] : *this) {
        if (CameraId(line->GetCamera(), 0) != camera)
            continue;
        CTNXTimelineCacheCameraMarks* marks = line->GetKindMarks(kind);
        if (line->GetCamera().GetType() != CameraId::typeTrack) {
            if (marks)
                result->AddMarks(marks->Marks());
            continue;
        }
        mediadb::ISDKMediaDatabase* db = m_system ? m_system->GetCameraDatabase(line->GetCamera()) : nullptr;
        if (!db)
            continue;
        // A track line takes the marks only if a track of its database bears the line's label;
        // without this test each track line of the camera would get them.
        mediadb::TrackSet tracks;
        db->GetAllTracks(tracks);
        for (ULONG track : tracks) {
            QString name;
            db->GetTrackName(name, track);
            if (name == line->GetLabel()) {
                if (marks)
                    result->AddMarks(marks->Marks());
                // One match is enough: going on to a second track of the same name would add the
                // marks again.
                break;
            }
        }
    }
}

void CTNXTimelineCache::RemoveMarks(int kind, const CameraId& camera, DATE begin, DATE end)
{
    for (auto it = m_ownMarks.begin(); it != m_ownMarks.end();) {
        if ((*it)->GetKind() == kind && (*it)->GetCamera() == camera) {
            // m_ownMarks holds plain pointers, so the object is deleted by hand; erase then drops
            // the pointer and gives the next position, which keeps the loop valid.
            delete *it;
            it = m_ownMarks.erase(it);
        } else {
            ++it;
        }
    }
    const mediadb::CTNXTimeInterval interval(begin, end);
    for (auto& [n, line] : *this)
        if (line->GetCamera() == camera)
            line->RemoveMarksWithin(interval);
}

// Cuts the interval out of the camera's own sets of every kind. The sets themselves remain, and
// the lines are not touched.
void CTNXTimelineCache::RemoveOwnMarks(const CameraId& camera, DATE begin, DATE end)
{
    const mediadb::CTNXTimeInterval interval(begin, end);
    for (CTNXTimelineCacheCameraMarks* own : m_ownMarks)
        if (own->GetCamera() == camera)
            own->RemoveMarksWithin(interval);
}

// The kind has to go from both places: marks left in m_ownMarks would return to the lines with the
// next ApplyOwnMarks. Observers are not told from here.
void CTNXTimelineCache::ClearKind(int kind)
{
    for (auto it = m_ownMarks.begin(); it != m_ownMarks.end();) {
        if ((*it)->GetKind() == kind) {
            delete *it;
            it = m_ownMarks.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [n, line] : *this)
        if (CTNXTimelineCacheCameraMarks* marks = line->GetKindMarks(kind))
            marks->Clear();
}

void CTNXTimelineCache::ApplyOwnMarks(const CameraId& camera)
{
    const auto first = FindLine(camera);
    const bool active = first != end() && IsLineActive(camera);
    for (auto& [n, line] : *this) {
        if (!active || line->GetCamera() != camera)
            continue;
        for (const CTNXTimelineCacheCameraMarks* own : m_ownMarks)
            if (own->GetCamera() == camera)
                line->CopyOwnMarks(*own);
    }
    // Done for all lines, even if the camera is inactive or has no line, because a newly made line
    // does not yet know the remembered flags.
    for (auto& [n, line] : *this) {
        line->SetShown(30, m_shown30);
        line->SetShown(32, m_shown32);
        line->SetShown(31, m_shown31);
    }
}

// Lines without the kind are left alone. For an own kind the choice is remembered too, so that
// ApplyOwnMarks can give it to lines made later.
void CTNXTimelineCache::SetKindShown(int kind, bool shown)
{
    for (auto& [n, line] : *this)
        if (line->HasKind(kind))
            line->SetShown(kind, shown);
    if (IsOwnKind(kind))
        RememberedShown(kind) = shown;
}

bool CTNXTimelineCache::IsKindShown(int kind) const
{
    // Only the first line is asked, and without lines no kind counts as shown.
    return !empty() && begin()->second->IsShown(kind);
}

} // namespace timeline
