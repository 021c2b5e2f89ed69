// The playback cursor members of a replay stream object (IOpenPlaybackCursor): the track range
// once per object, seeks and moves through the pipeline's compatibility cursor, and the items
// wrapped for the SDK. The stream object keeps one and forwards its cursor calls to it; the
// pipeline cursor object below is the same members as a COM object of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "deviceproxywrapper.h"
#include "platform/com/comobject.h"
#include "tarnix/replay.h"

namespace Kelta {

class DataStream;

class PlaybackCursorMembers {
public:
    // The pipeline of the stream object; with `create` it is made (and connected) when missing.
    // Null with the failure when there is none.
    using StreamSource = std::function<DataStream*(bool create, HRESULT* failure)>;

    PlaybackCursorMembers(StreamSource source, DeviceProxySurrogateWrapper* proxy, std::uint32_t track, int mediaKind);

    void setLogToFile(bool on) { m_logToFile = on; }
    void setExportMode(bool on) { m_exportMode = on; }

    HRESULT GetFirstTimeStamp(DATE* pTime);
    HRESULT GetLastTimeStamp(DATE* pTime);
    HRESULT MoveTo(DATE time, TNX::IOpenMediaItems** ppItems, LONG timeoutMs);
    HRESULT MoveNext(TNX::IOpenMediaItems** ppItems, LONG timeoutMs);
    HRESULT MovePrevious(TNX::IOpenMediaItems** ppItems, LONG timeoutMs);

private:
    HRESULT trackTime(bool end, DATE* pTime);
    HRESULT move(bool forward, TNX::IOpenMediaItems** ppItems, LONG timeoutMs);

    StreamSource m_source;
    DeviceProxySurrogateWrapper* m_proxy;
    std::uint32_t m_track;
    int m_mediaKind;
    bool m_logToFile = false;
    bool m_exportMode = false;
    std::mutex m_searchLock;
    bool m_searched = false;
};

// IOpenPlaybackCursor over one pipeline and medium, without a stream object around it.
class PipelineCursor final : public vt::UnknownImpl<TNX::IOpenPlaybackCursor> {
public:
    PipelineCursor(DataStream* stream, DeviceProxySurrogateWrapper* proxy, std::uint32_t track, int mediaKind);

    HRESULT GetFirstTimeStamp(DATE* pTime) override { return m_members.GetFirstTimeStamp(pTime); }
    HRESULT GetLastTimeStamp(DATE* pTime) override { return m_members.GetLastTimeStamp(pTime); }
    HRESULT MovePrevious(TNX::IOpenMediaItems** ppItems, LONG timeoutMs) override
    {
        return m_members.MovePrevious(ppItems, timeoutMs);
    }
    HRESULT MoveTo(DATE time, TNX::IOpenMediaItems** ppItems, LONG timeoutMs) override
    {
        return m_members.MoveTo(time, ppItems, timeoutMs);
    }
    HRESULT MoveNext(TNX::IOpenMediaItems** ppItems, LONG timeoutMs) override
    {
        return m_members.MoveNext(ppItems, timeoutMs);
    }
    HRESULT SetKeyItemsOnly(VARIANT_BOOL keyItemsOnly) override;
    // Export mode is bit 4 with bits 0, 1 and 2.
    HRESULT SetFlags(LONG flags) override;
    HRESULT GetMaxKeyItemDistance(LONG* pValue) override;
    HRESULT GetMaxItemTimeDistance(LONG* pValue) override;

private:
    DataStream* m_stream;
    int m_mediaKind;
    PlaybackCursorMembers m_members;
};

} // namespace Kelta
