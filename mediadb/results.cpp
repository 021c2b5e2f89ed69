/*
 * Turns the SDK's search objects into result objects whose constructors copy ids, times, names and
 * texts into members, so that these values are read later without an SDK call. Times pass through
 * TimeOf as DATE values counted in days, where 0 stands for no time. An event is built in order:
 * track id, camera, times, text and type, and last the flags drawn from them. Timelines and VCA
 * configurations also keep their SDK object, because rows, cells and configuration data are
 * fetched on demand. Event, text and timeline results then allocate marks into a container the
 * caller owns.
 */
#include "mediadb/results.h"

#include "common/trace.h"
#include "platform/com/atlbase.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"
#include "tarnix/vca.h"

namespace mediadb {

namespace {
// The row type that AddMarks lays over event types 1, 4, 8 and 21, to keep their marks to recorded
// cells.
constexpr LONG kRecordedRowType = 6; // eteVideoRecorded

// Builds the id from the track's device path, but only when the directory knows a device under
// that path; otherwise a default id comes back, which the text result tests with IsValid before it
// asks the database itself.
CameraId DeviceCameraOf(ISDKMediaDatabase* source, ULONG track)
{
    if (!source)
        return {};
    QString path;
    source->GetTrackDevicePath(path, track);
    IMediaDbDirectory* directory = GetDirectory();
    if (!path.isEmpty() && directory && directory->FindDevice(path))
        return CameraId(path, track, CameraId::typeSource, 0);
    return {};
}
} // namespace

// One interval starts inside the other, or the other ends or starts inside this one. Bounds count:
// 1 to 5 and 5 to 9 overlap, because the first contains the other's start.
bool CTNXTimeInterval::Overlaps(const ISDKTimeInterval& other) const
{
    return other.Contains(m_begin) || Contains(other.GetEnd()) || Contains(other.GetStart());
}

DATE TimeOf(TNX::ITime64* time)
{
    DATE d = 0;
    if (time)
        VT_SDK_CALL(u"mediadb::TimeOf", time->get_UTC(&d));
    return d;
}

// For "?track=12&x=3" the text is cut at "&" and reading starts seven characters after the "?",
// which gives 12. The result is 0 without a "?", with nothing after the name, or without digits.
LONG QueryNumberOfUrl(const QString& url)
{
    const qsizetype q = url.indexOf(u'?');
    if (q < 0)
        return 0;
    qsizetype cut = url.indexOf(u'&', q);
    const QString head = cut < 0 ? url : url.left(cut);
    qsizetype from = q + 7;
    // A six-letter name keeps its "=": the aspect an export writes ("?aspect=16") reads back.
    if (from < head.size() && head[from] == u'=')
        ++from;
    if (from >= head.size())
        return 0;
    const QString digits = head.mid(from);
    // Leading blanks and one sign are accepted, and the first character that is no digit ends the
    // number: " -12ab" gives -12.
    qsizetype i = 0;
    while (i < digits.size() && digits[i] == u' ')
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-'))
        negative = digits[i++] == u'-';
    long long value = 0;
    bool any = false;
    // isDigit also accepts digits of other scripts, for which subtracting '0' gives no digit
    // value, hence the ASCII bound.
    for (; i < digits.size() && digits[i].isDigit() && digits[i].unicode() < 128; ++i) {
        value = value * 10 + (digits[i].unicode() - u'0');
        any = true;
        // Stopping here keeps a long run of digits from overflowing the 64-bit value.
        if (value > 0x7FFFFFFFLL)
            break;
    }
    return any ? static_cast<LONG>(negative ? -value : value) : 0;
}

CTNXSearchResultTrack::CTNXSearchResultTrack(TNX::ITrack* track, bool withRecording) : m_withRecording(withRecording)
{
    if (!track)
        return;
    CComBSTR url;
    VT_SDK_CALL(u"CTNXSearchResultTrack::CTNXSearchResultTrack", track->get_SourceURL(&url));
    const QString urlText = url.ToQString();
    m_url.Parse(urlText);
    CComPtr<TNX::ITime64> start, end;
    // The test is for S_OK and not for SUCCEEDED, so S_FALSE also leaves the time at 0.
    if (track->get_StartTime(&start.p) == S_OK)
        m_start = TimeOf(start);
    if (track->get_EndTime(&end.p) == S_OK)
        m_end = TimeOf(end);
    VT_SDK_CALL(u"CTNXSearchResultTrack::CTNXSearchResultTrack", track->get_SourceID(&m_camera));
    LONG id = 0;
    VT_SDK_CALL(u"CTNXSearchResultTrack::CTNXSearchResultTrack", track->get_TrackID(&id));
    m_track = static_cast<ULONG>(id);
    CComBSTR name;
    VT_SDK_CALL(u"CTNXSearchResultTrack::CTNXSearchResultTrack", track->get_Name(&name));
    m_name = name.ToQString();
    m_query = QueryNumberOfUrl(urlText);
}

CTNXSearchResultEvent::CTNXSearchResultEvent(ISDKMediaDatabase* source, TNX::ISearchResult* result) : m_source(source)
{
    if (!result)
        return;
    LONG id = 0;
    VT_SDK_CALL(u"CTNXSearchResultEvent::CTNXSearchResultEvent", result->get_TrackID(&id));
    m_track = static_cast<ULONG>(id);

    CameraId found;
    if (source) {
        source->GetTrackCameraId(found, m_track);
        // The database's own camera id comes first; the device path is tried only when that id is
        // invalid.
        if (!found.IsValid())
            found = DeviceCameraOf(source, m_track);
    }
    const int family = source ? source->GetFamilyKind() : 0;
    const bool recorded = family == 7 || family == 8 || family == 9;
    // Only the device text of the found id is used. The event's own track is put in, and the
    // family chooses the type: 8 gives typeTrack, 6 gives typeSource. SetFlags depends on that
    // type.
    m_camera = CameraId(found.DeviceText(), m_track, recorded ? CameraId::typeTrack : CameraId::typeSource, 0);

    CComPtr<TNX::ITime64> start, end;
    if (SUCCEEDED(VT_SDK_CALL(u"CTNXSearchResultEvent::CTNXSearchResultEvent", result->get_StartTime(&start.p))))
        m_start = TimeOf(start);
    if (SUCCEEDED(VT_SDK_CALL(u"CTNXSearchResultEvent::CTNXSearchResultEvent", result->get_EndTime(&end.p))))
        m_end = TimeOf(end);
    CComBSTR text;
    VT_SDK_CALL(u"CTNXSearchResultEvent::CTNXSearchResultEvent", result->get_Text(&text));
    // Line breaks become blanks before SetFlags compares the text with "Alarm".
    m_text = text.ToQString().replace(u'\n', u' ');
    VT_SDK_CALL(u"CTNXSearchResultEvent::CTNXSearchResultEvent", result->get_EventType(&m_type));
    // Has to come last: it reads m_camera, m_text and m_type.
    SetFlags();
}

void CTNXSearchResultEvent::SetFlags()
{
    bool textLabel = m_camera.GetType() == CameraId::typeTrack;
    if (!textLabel) {
        IMediaDbDirectory* directory = GetDirectory();
        IMediaDbDevice* device = directory ? directory->FindConnectedDevice(m_camera.DeviceText()) : nullptr;
        textLabel = device && device->IsTavikA();
    }
    // Without a text label the literal is compared with itself, so the answer is true. An event of
    // type 1 with the text "Door" is therefore a contact without alarm on a typeTrack camera, but
    // a contact with alarm on a device that has no text label.
    const bool labelIsAlarm = (textLabel ? m_text : QStringLiteral("Alarm")) == QStringLiteral("Alarm");
    switch (m_type) {
    case 1:
        m_contact = true;
        m_alarm = labelIsAlarm;
        break;
    case 4:
        m_motion = true;
        m_alarm = labelIsAlarm;
        break;
    case 5:
        m_system = true;
        break;
    case 6:
    case 7:
        m_recording = true;
        break;
    case 8:
        m_videoLoss = m_alarm = true;
        break;
    case 9:
        m_protected = true;
        break;
    // Types 20 and 21 set contact and motion like 1 and 4, but never the alarm, whatever the text
    // says.
    case 20:
        m_contact = true;
        break;
    case 21:
        m_motion = true;
        break;
    case 22:
        m_extended = true;
        break;
    case 23:
        m_extended = true;
        m_alarm = labelIsAlarm;
        break;
    case 24:
        m_type24 = true;
        break;
    default:
        break;
    }
}

void CTNXSearchResultEvent::AddMarks(MarkContainer& marks) const
{
    // An event lacking either time gives no mark. The set orders pointers by address, so equal
    // marks from two events both stay, and iterating does not follow time.
    if (m_start != 0 && m_end != 0)
        marks.insert(new CTimelineMarkData(m_start, m_end, m_type, m_markText));
}

CTNXSearchResultText::CTNXSearchResultText(ISDKMediaDatabase* source, ULONG track, DATE time)
    : m_source(source), m_track(track), m_time(time)
{
    if (!source)
        return;
    // The event result asks in the opposite order: here the device path comes first and the
    // database's camera id is the fallback.
    m_camera = DeviceCameraOf(source, track);
    if (!m_camera.IsValid())
        source->GetTrackCameraId(m_camera, track);
}

void CTNXSearchResultText::AddMarks(MarkContainer& marks) const
{
    if (m_time != 0)
        marks.insert(new CTimelineMarkData(m_time, m_time, 0, m_markText));
}

CTNXSearchResultTimeline::CTNXSearchResultTimeline(ISDKMediaDatabase* source, TNX::ITimeline* timeline)
    : m_source(source), m_timeline(timeline)
{
    if (!timeline)
        return;
    const int family = source ? source->GetFamilyKind() : 0;
    // For these two families later calls go through ITimeline2 if the object offers it; if not,
    // the interface passed in stays.
    if (family == 6 || family == 10) {
        CComPtr<TNX::ITimeline2> second;
        if (timeline->QueryInterface(&second.p) == S_OK && second)
            m_timeline = second.p;
    }
    CComPtr<TNX::ITime64> start, end;
    if (SUCCEEDED(
            VT_SDK_CALL(u"CTNXSearchResultTimeline::CTNXSearchResultTimeline", m_timeline->get_StartTime(&start.p))))
        m_start = TimeOf(start);
    if (SUCCEEDED(VT_SDK_CALL(u"CTNXSearchResultTimeline::CTNXSearchResultTimeline", m_timeline->get_EndTime(&end.p))))
        m_end = TimeOf(end);
    VT_SDK_CALL(u"CTNXSearchResultTimeline::CTNXSearchResultTimeline", m_timeline->get_RowCount(&m_rows));
    VT_SDK_CALL(u"CTNXSearchResultTimeline::CTNXSearchResultTimeline", m_timeline->get_ColCount(&m_cols));
    LONG seconds = 0;
    // Seconds become days, the unit of DATE: 60 gives 60 / 86400. A failed call or a value of 0 or
    // less keeps the default width of one second.
    if (SUCCEEDED(m_timeline->get_Granularity(&seconds)) && seconds > 0)
        m_cellWidth = seconds / 86400.0;
}

LONG CTNXSearchResultTimeline::FindRowNumber(LONG eventType, ULONG track) const
{
    if (!m_timeline)
        return -1;
    for (LONG r = 0; r < m_rows; ++r) {
        // The SDK counts rows from 1, this class from 0. A row whose information can't be read is
        // skipped, and the first match wins.
        CComPtr<TNX::ITimelineRowInfo> info;
        if (FAILED(m_timeline->get_TimelineInfo(r + 1, &info.p)) || !info)
            continue;
        LONG type = 0, id = 0;
        VT_SDK_OK(u"CTNXSearchResultTimeline::FindRowNumber", info->get_EventType(&type));
        VT_SDK_OK(u"CTNXSearchResultTimeline::FindRowNumber", info->get_TrackID(&id));
        if (type == eventType && static_cast<ULONG>(id) == track)
            return r;
    }
    return -1;
}

void CTNXSearchResultTimeline::GetData(std::vector<std::pair<LONG, ULONG>>& rows) const
{
    if (!m_timeline)
        return;
    for (LONG r = 0; r < m_rows; ++r) {
        CComPtr<TNX::ITimelineRowInfo> info;
        LONG type = 0, id = 0;
        if (SUCCEEDED(m_timeline->get_TimelineInfo(r + 1, &info.p)) && info) {
            VT_SDK_OK(u"CTNXSearchResultTimeline::GetData", info->get_EventType(&type));
            VT_SDK_OK(u"CTNXSearchResultTimeline::GetData", info->get_TrackID(&id));
        }
        // An unreadable row is still added, as (0, 0), so that positions in the vector stay equal
        // to row numbers.
        rows.emplace_back(type, static_cast<ULONG>(id));
    }
}

std::vector<std::uint8_t> CTNXSearchResultTimeline::Row(LONG row) const
{
    const std::size_t cols = static_cast<std::size_t>(std::max<LONG>(m_cols, 0));
    if (!m_cellsRead) {
        // Set before the attempt, so that a grid the SDK fails to deliver is not requested again
        // for each row.
        m_cellsRead = true;
        CComSafeArray<BYTE> grid;
        VARTYPE type = VT_EMPTY;
        // The copy is accepted only as a one-dimensional byte array of exactly rows times columns,
        // since the slicing below relies on that size.
        if (SUCCEEDED(m_timeline->GetRawData(grid.GetSafeArrayPtr())) && grid.m_psa &&
            SafeArrayGetDim(grid.m_psa) == 1 && SUCCEEDED(SafeArrayGetVartype(grid.m_psa, &type)) && type == VT_UI1 &&
            grid.GetCount() == cols * static_cast<std::size_t>(std::max<LONG>(m_rows, 0))) {
            const BYTE* data = static_cast<const BYTE*>(grid.m_psa->pvData);
            m_cells.assign(data, data + grid.GetCount());
        }
    }
    if (!m_cells.empty() && row >= 0 && row < m_rows) {
        // With 100 columns, row 2 is the bytes from 200 up to but not including 300. Any nonzero
        // byte becomes 1, matching what the cell-by-cell way returns.
        std::vector<std::uint8_t> cells(m_cells.begin() + static_cast<std::ptrdiff_t>(row * cols),
                                        m_cells.begin() + static_cast<std::ptrdiff_t>((row + 1) * cols));
        for (std::uint8_t& cell : cells)
            cell = cell ? 1 : 0;
        return cells;
    }
    std::vector<std::uint8_t> cells(cols, 0);
    for (LONG c = 0; c < m_cols; ++c) {
        VARIANT_BOOL set = VARIANT_FALSE;
        VT_SDK_OK(u"CTNXSearchResultTimeline::Row", m_timeline->GetCell(row + 1, c + 1, &set));
        cells[static_cast<std::size_t>(c)] = set != VARIANT_FALSE ? 1 : 0;
    }
    return cells;
}

void CTNXSearchResultTimeline::AddMarks(LONG eventType, ULONG track, MarkContainer& marks) const
{
    LONG recordingRow = -1;
    if (eventType == 1 || eventType == 4 || eventType == 8 || eventType == 21)
        recordingRow = FindRowNumber(kRecordedRowType, track);
    const LONG row = FindRowNumber(eventType, track);
    if (row < 0)
        return;
    std::vector<std::uint8_t> cells = Row(row);
    // Without a recorded row the cells stay unfiltered. Both vectors have one entry per column, so
    // one index serves both.
    if (recordingRow >= 0) {
        const std::vector<std::uint8_t> recorded = Row(recordingRow);
        for (std::size_t c = 0; c < cells.size(); ++c)
            cells[c] = cells[c] && recorded[c];
    }
    bool previous = false;
    DATE runStart = 0;
    // With m_start 45000 and cells of 0.25 days, the cells 0 1 1 0 give one mark from 45000.25 to
    // 45000.75. A run that reaches the last column has no unset cell to close it, so 0 0 1 1 is
    // closed at the grid's end, 45001.
    for (LONG c = 0; c < m_cols; ++c) {
        const bool set = cells[static_cast<std::size_t>(c)] != 0;
        if (set && !previous)
            runStart = m_start + c * m_cellWidth;
        if (!set && previous)
            marks.insert(new CTimelineMarkData(runStart, m_start + c * m_cellWidth, 0, QString()));
        else if (set && c == m_cols - 1)
            marks.insert(new CTimelineMarkData(runStart, m_start + (c + 1) * m_cellWidth, 0, QString()));
        previous = set;
    }
}

CTNXSearchResultVcaConfig::CTNXSearchResultVcaConfig(TNX::IVcaConfigSearchResult* result) : m_result(result)
{
    if (!result)
        return;
    CComPtr<TNX::ITime64> start, end;
    if (SUCCEEDED(VT_SDK_CALL(u"CTNXSearchResultVcaConfig::CTNXSearchResultVcaConfig",
                              result->get_ConfigStartTime(&start.p))))
        m_start = TimeOf(start);
    if (SUCCEEDED(
            VT_SDK_CALL(u"CTNXSearchResultVcaConfig::CTNXSearchResultVcaConfig", result->get_ConfigEndTime(&end.p))))
        m_end = TimeOf(end);
}

TNX::IVcaConfigData* CTNXSearchResultVcaConfig::GetVcaConfigData() const
{
    if (!m_result)
        return nullptr;
    CComPtr<TNX::IVcaConfigData> data;
    VT_SDK_CALL(u"CTNXSearchResultVcaConfig::GetVcaConfigData", m_result->get_Configuration(&data.p));
    // The result holds the configuration for as long as it lives; the caller borrows it.
    return data.p;
}

CTNXSearchResultDataSize::CTNXSearchResultDataSize(TNX::IDataSizeResult* result)
{
    if (!result)
        return;
    VT_SDK_CALL(u"CTNXSearchResultDataSize::CTNXSearchResultDataSize", result->get_ResultCode(&m_code));
    CComPtr<TNX::ITime64> start, end;
    if (SUCCEEDED(VT_SDK_CALL(u"CTNXSearchResultDataSize::CTNXSearchResultDataSize", result->get_StartTime(&start.p))))
        m_start = TimeOf(start);
    if (SUCCEEDED(VT_SDK_CALL(u"CTNXSearchResultDataSize::CTNXSearchResultDataSize", result->get_EndTime(&end.p))))
        m_end = TimeOf(end);
    VT_SDK_CALL(u"CTNXSearchResultDataSize::CTNXSearchResultDataSize", result->get_DataSize(&m_size));
    LONG id = 0;
    // The SDK object names a single track, so the set holds at most one; the other constructor
    // takes a whole set.
    if (SUCCEEDED(VT_SDK_CALL(u"CTNXSearchResultDataSize::CTNXSearchResultDataSize", result->get_TrackID(&id))))
        m_tracks.insert(static_cast<ULONG>(id));
}

} // namespace mediadb
