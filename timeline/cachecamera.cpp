/*
 * Keeps the marks of one camera's timeline line, separated by kind, and builds the label for that
 * line. A line makes one marks object per kind and passes results, clearing and queries on to
 * them; each object asks the camera's database for the camera's tracks and takes only the matching
 * rows. A mark belongs to the object whose set holds it, so queries lend pointers while copying
 * between sets makes new marks. Rows have to be cleared before their new result is added, or the
 * clearing would drop the fresh marks too.
 */
#include "timeline/cachecamera.h"

#include <algorithm>

#include "model/uri.h"

namespace timeline {

bool IsOwnKind(int kind)
{
    return kind == 30 || kind == 31 || kind == 32;
}

namespace {

void DeleteAll(MarkSet& marks)
{
    for (ISDKTimeInterval* mark : marks)
        delete mark;
    marks.clear();
}

// Every mark the predicate picks is deleted.
template <class Pick> void DeleteIf(MarkSet& marks, Pick&& pick)
{
    // Erasing returns the next position, so the iterator is advanced by hand only past marks that
    // stay.
    for (auto it = marks.begin(); it != marks.end();) {
        if (pick(**it)) {
            delete *it;
            it = marks.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

QString UnnamedTrackLabel(const QString& url, ULONG track)
{
    CUri uri(url);
    // User name and password are blanked before the address becomes text, since the label is meant
    // for display.
    uri.m_strUser.clear();
    uri.m_strPassword.clear();
    // Track 0x00030001 has a high word and gives 3, written 0003; track 12 has none and gives
    // 0012.
    const ULONG number = (track & 0xFFFF0000u) ? (track >> 16) : track;
    return QStringLiteral("%1/%2").arg(uri.ToString()).arg(number, 4, 10, QLatin1Char('0'));
}

// A null system means no database: results then add nothing and ClearForTrack does nothing, but
// marks can still be copied in.
CTNXTimelineCacheCameraMarks::CTNXTimelineCacheCameraMarks(const CameraId& camera, int kind, ITimelineSystem* system)
    : m_kind(kind), m_database(system ? system->GetCameraDatabase(camera) : nullptr), m_camera(camera)
{
}

CTNXTimelineCacheCameraMarks::~CTNXTimelineCacheCameraMarks()
{
    DeleteAll(m_marks);
}

void CTNXTimelineCacheCameraMarks::RefreshTracks()
{
    if (!m_database)
        return;
    m_tracks.clear();
    m_database->GetTracksOfCamera(m_tracks, m_camera);
}

void CTNXTimelineCacheCameraMarks::AddTimelineResult(const mediadb::ISDKSearchResultTimeline* result)
{
    if (!result)
        return;
    // The track list is read anew for each result, so tracks the camera gained or lost since the
    // last one are respected.
    RefreshTracks();
    for (ULONG track : m_tracks)
        if (result->HasRow(m_kind, track))
            result->AddMarks(m_kind, track, m_marks);
}

// One matching track empties the whole set: for a camera with tracks 1 and 2, clearing track 1
// also drops the marks that came from track 2. The emptiness test spares a needless database
// query.
void CTNXTimelineCacheCameraMarks::ClearForTrack(ULONG track)
{
    if (m_marks.empty() || !m_database)
        return;
    RefreshTracks();
    if (m_tracks.count(track))
        DeleteAll(m_marks);
}

void CTNXTimelineCacheCameraMarks::RemoveMarksWithin(const ISDKTimeInterval& interval)
{
    DeleteIf(m_marks, [&](const ISDKTimeInterval& mark) {
        return interval.Contains(mark.GetStart()) && interval.Contains(mark.GetEnd());
    });
}

bool CTNXTimelineCacheCameraMarks::HasMarkAt(DATE time) const
{
    return std::any_of(m_marks.begin(), m_marks.end(), [&](const ISDKTimeInterval* m) { return m->Contains(time); });
}

bool CTNXTimelineCacheCameraMarks::HasMarkIn(const ISDKTimeInterval& interval) const
{
    return std::any_of(m_marks.begin(), m_marks.end(),
                       [&](const ISDKTimeInterval* m) { return m->Overlaps(interval); });
}

void CTNXTimelineCacheCameraMarks::GetMarks(const ISDKTimeInterval& interval, MarkSet& out) const
{
    for (ISDKTimeInterval* mark : m_marks) {
        // Testing the two ends alone would miss a mark longer than the interval: for 10:00 to
        // 11:00, a mark from 9:00 to 12:00 has neither end inside and is found only this way.
        const bool spans = interval.GetStart() > mark->GetStart() && mark->GetEnd() > interval.GetEnd();
        if (spans || interval.Contains(mark->GetStart()) || interval.Contains(mark->GetEnd()))
            out.insert(mark);
    }
}

void CTNXTimelineCacheCameraMarks::CopyMarksFrom(const MarkSet& source)
{
    // Copying a set onto itself would delete the marks before they could be read.
    if (&source == &m_marks)
        return;
    DeleteAll(m_marks);
    for (const ISDKTimeInterval* mark : source)
        m_marks.insert(new mediadb::CTimelineMarkData(*mark));
}

void CTNXTimelineCacheCameraMarks::Clear()
{
    DeleteAll(m_marks);
}

CTNXTimelineCacheCamera::CTNXTimelineCacheCamera(const CameraId& camera, ITimelineSystem* system)
    : m_camera(camera), m_system(system)
{
    MakeLabel();
    MakeMarks();
    for (int kind : kLineKinds)
        m_shown[kind] = !IsOwnKind(kind);
}

CTNXTimelineCacheCamera::CTNXTimelineCacheCamera(const CTNXTimelineCacheCamera& line)
    : CObjectTracker(), m_camera(line.m_camera), m_label(line.m_label), m_system(line.m_system)
{
    // The first line may have been made when no name could be had, so the copy asks once more.
    if (m_label.isEmpty())
        MakeLabel();
    MakeMarks();
    for (int kind : kLineKinds) {
        m_shown[kind] = line.IsShown(kind);
        if (const CTNXTimelineCacheCameraMarks* from = line.GetKindMarks(kind))
            m_marks[kind]->CopyMarksFrom(from->Marks());
    }
}

CTNXTimelineCacheCamera::~CTNXTimelineCacheCamera()
{
    for (auto& [kind, marks] : m_marks)
        delete marks;
}

void CTNXTimelineCacheCamera::MakeLabel()
{
    if (!m_system)
        return;
    switch (m_camera.GetType()) {
    case CameraId::typeVideo:
        m_label = m_system->GetCameraName(m_camera);
        break;
    case CameraId::typeTrack:
    case CameraId::typeSource:
        // Without a database the label stays empty, as it does for camera types not listed here.
        if (mediadb::ISDKMediaDatabase* db = m_system->GetCameraDatabase(m_camera)) {
            const ULONG track = m_camera.GetTrackNumber();
            db->GetTrackName(m_label, track);
            if (m_label.isEmpty()) {
                QString url;
                db->GetTrackSourceUrl(url, track);
                m_label = UnnamedTrackLabel(url, track);
            }
        }
        break;
    default:
        break;
    }
}

void CTNXTimelineCacheCamera::MakeMarks()
{
    // Runs once per constructor; a second run would overwrite the pointers and leak the first
    // objects.
    for (int kind : kLineKinds)
        m_marks[kind] = new CTNXTimelineCacheCameraMarks(m_camera, kind, m_system);
}

void CTNXTimelineCacheCamera::AddTimelineResult(const mediadb::ISDKSearchResultTimeline* result)
{
    for (auto& [kind, marks] : m_marks)
        marks->AddTimelineResult(result);
}

void CTNXTimelineCacheCamera::ClearResultRows(const ResultRows& rows)
{
    for (const auto& [kind, track] : rows)
        if (CTNXTimelineCacheCameraMarks* marks = GetKindMarks(kind))
            marks->ClearForTrack(track);
}

// Empties the client's own kinds along with the searched ones, and leaves the shown flags alone.
void CTNXTimelineCacheCamera::ClearMarks()
{
    for (auto& [kind, marks] : m_marks)
        marks->Clear();
}

void CTNXTimelineCacheCamera::RemoveMarksWithin(const ISDKTimeInterval& interval)
{
    for (auto& [kind, marks] : m_marks)
        marks->RemoveMarksWithin(interval);
}

void CTNXTimelineCacheCamera::GetMarks(int kind, const ISDKTimeInterval& interval, MarkSet& out) const
{
    if (const CTNXTimelineCacheCameraMarks* marks = GetKindMarks(kind))
        marks->GetMarks(interval, out);
}

void CTNXTimelineCacheCamera::CopyOwnMarks(const CTNXTimelineCacheCameraMarks& own)
{
    if (CTNXTimelineCacheCameraMarks* marks = GetKindMarks(own.GetKind()))
        marks->CopyMarksFrom(own.Marks());
}

CTNXTimelineCacheCameraMarks* CTNXTimelineCacheCamera::GetKindMarks(int kind) const
{
    const auto it = m_marks.find(kind);
    return it == m_marks.end() ? nullptr : it->second;
}

bool CTNXTimelineCacheCamera::IsShown(int kind) const
{
    const auto it = m_shown.find(kind);
    return it != m_shown.end() && it->second;
}

} // namespace timeline
