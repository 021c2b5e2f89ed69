/*
 * Answers the playback cursor calls of one track: its time range, seeks and steps.
 * PlaybackCursorMembers keeps no pipeline of its own but asks its source callback for one,
 * collects MediaItem pointers from that pipeline's compatibility cursor and has WrapMediaItems
 * turn them into the caller's object. MoveTo and the two time stamp calls let the source create
 * the pipeline, while MoveNext and MovePrevious fail until there is one. PipelineCursor runs the
 * same members over a fixed pipeline and passes flags and the key item setting to it.
 */
#include "streamcursor.h"

#include <vector>

#include "datastream.h"
#include "fenwocursor.h"
#include "kelta/log.h"
#include "keltamediaitem.h"

namespace Kelta {
namespace {

void Trace(const char* method, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Trace(const char* method, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ModuleLog::vlog({"KeltaDataStream", method}, Kelta_Replay, 1, format, args);
    va_end(args);
}

std::once_flag g_install;

} // namespace

PlaybackCursorMembers::PlaybackCursorMembers(StreamSource source, DeviceProxySurrogateWrapper* proxy,
                                             std::uint32_t track, int mediaKind)
    : m_source(std::move(source)), m_proxy(proxy), m_track(track), m_mediaKind(mediaKind)
{
    // The cursor type is installed once per process, however many objects are built; a second
    // thread waits here until the first has finished.
    std::call_once(g_install, [] { FenwoPlaybackCursor::Install(); });
}

HRESULT PlaybackCursorMembers::trackTime(bool end, DATE* pTime)
{
    const char* method = end ? "GetLastTimeStamp" : "GetFirstTimeStamp";
    if (!pTime)
        return E_POINTER;
    HRESULT failure = E_FAIL;
    DataStream* stream = m_source(true, &failure);
    if (!stream) {
        Trace(method, "Failed to create data stream");
        return failure;
    }
    {
        // The first caller runs the event search and waits for it under the lock, so a concurrent
        // caller gets no range before it has ended. Later calls skip it.
        std::lock_guard lock(m_searchLock);
        if (!m_searched && m_proxy) {
            m_proxy->startEventSearchAndWaitForSearchEnd(m_track);
            m_searched = true;
        }
    }
    double start = stream->hasClient() ? stream->trackStartTime() : 0.0;
    if (!end) {
        *pTime = SecondsToDate(start);
        return S_OK;
    }
    double last = stream->hasClient() ? stream->trackEndTime() : 4294967295.0;
    // The end is pulled in by 5 seconds, but not to before the start: with a start of 100, an end
    // of 200 gives 195, and an end of 103 gives 98, which is raised to 100.
    if (last > 5)
        last -= 5;
    if (last < start)
        last = start;
    *pTime = SecondsToDate(last);
    return S_OK;
}

HRESULT PlaybackCursorMembers::GetFirstTimeStamp(DATE* pTime)
{
    return trackTime(false, pTime);
}
HRESULT PlaybackCursorMembers::GetLastTimeStamp(DATE* pTime)
{
    return trackTime(true, pTime);
}

HRESULT PlaybackCursorMembers::MoveTo(DATE time, TNX::IOpenMediaItems** ppItems, LONG timeoutMs)
{
    HRESULT failure = E_FAIL;
    DataStream* stream = m_source(true, &failure);
    if (!stream) {
        Trace("MoveTo", "Failed to create data stream");
        return failure;
    }
    if (!ppItems)
        return E_POINTER;
    *ppItems = nullptr;
    const double seek = DateToSeconds(time);
    FenwoPlaybackCursor* cursor = stream->compatibilityCursor();
    std::vector<MediaItem*> items;
    if (!cursor || !cursor->MoveTo(m_mediaKind, seek, timeoutMs, m_logToFile, m_exportMode, items)) {
        Trace("MoveTo", "Failed to execute MoveTo");
        return E_FAIL;
    }
    HRESULT result = S_OK;
    if (!items.empty()) {
        if (items[0]->frame)
            items[0]->frame->discontinuity = false;
        // Up to 20 ms past the target still counts as a hit: for a seek to 10.00 an item at 10.015
        // gives S_OK, one at 10.03 S_FALSE. S_FALSE is a success code, so the items are still
        // wrapped and handed over.
        if (items[0]->time > seek + 0.02) {
            Trace("MoveTo", "Received GOP with start time %f is not before seek time %f, returning S_FALSE",
                  items[0]->time, seek);
            result = S_FALSE;
        }
    }
    if (FAILED(WrapMediaItems(items, ppItems))) {
        Trace("MoveTo", "Failed to wrap media items with open media items");
        return E_FAIL;
    }
    return result;
}

HRESULT PlaybackCursorMembers::move(bool forward, TNX::IOpenMediaItems** ppItems, LONG timeoutMs)
{
    const char* method = forward ? "MoveNext" : "MovePrevious";
    if (!ppItems)
        return E_POINTER;
    *ppItems = nullptr;
    DataStream* stream = m_source(false, nullptr);
    if (!stream) {
        Trace(method, "Datastream not yet connected");
        return E_FAIL;
    }
    FenwoPlaybackCursor* cursor = stream->compatibilityCursor();
    std::vector<MediaItem*> items;
    const bool ok = cursor && (forward ? cursor->MoveNext(m_mediaKind, timeoutMs, m_logToFile, items)
                                       : cursor->MovePrevious(m_mediaKind, timeoutMs, m_logToFile, items));
    if (!ok) {
        Trace(method, forward ? "Failed to execute MoveNext" : "Failed to execute MovePrevious");
        return E_FAIL;
    }
    // Only a step back clears the mark on its first item; after a step forward the caller still
    // sees it.
    if (!forward && !items.empty() && items[0]->frame)
        items[0]->frame->discontinuity = false;
    if (FAILED(WrapMediaItems(items, ppItems))) {
        Trace(method, "Failed to wrap media items with open media items");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT PlaybackCursorMembers::MoveNext(TNX::IOpenMediaItems** ppItems, LONG timeoutMs)
{
    return move(true, ppItems, timeoutMs);
}

HRESULT PlaybackCursorMembers::MovePrevious(TNX::IOpenMediaItems** ppItems, LONG timeoutMs)
{
    return move(false, ppItems, timeoutMs);
}

// The source ignores its create argument and hands back the given pipeline each time. The pointer
// is not owned and is used unchecked, so the pipeline must exist and outlive this object.
PipelineCursor::PipelineCursor(DataStream* stream, DeviceProxySurrogateWrapper* proxy, std::uint32_t track,
                               int mediaKind)
    : m_stream(stream), m_mediaKind(mediaKind),
      m_members([stream](bool, HRESULT*) { return stream; }, proxy, track, mediaKind)
{
}

HRESULT PipelineCursor::SetKeyItemsOnly(VARIANT_BOOL keyItemsOnly)
{
    if (FenwoPlaybackCursor* cursor = m_stream->compatibilityCursor())
        cursor->SetKeyItemsOnly(keyItemsOnly != VARIANT_FALSE);
    return S_OK;
}

HRESULT PipelineCursor::SetFlags(LONG flags)
{
    // All four bits are needed: 0x17 switches export mode on, 0x07 and 0x13 switch it off. The
    // whole value goes on to the pipeline either way.
    m_members.setExportMode((flags & 7) == 7 && (flags & 0x10));
    m_stream->setFlags(m_mediaKind, static_cast<std::uint32_t>(flags));
    return S_OK;
}

HRESULT PipelineCursor::GetMaxKeyItemDistance(LONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = m_mediaKind == kVideo ? 60 : 1;
    return S_OK;
}

HRESULT PipelineCursor::GetMaxItemTimeDistance(LONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = 2000;
    return S_OK;
}

} // namespace Kelta
