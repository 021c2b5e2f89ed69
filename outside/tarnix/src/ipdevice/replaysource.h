// The SDK's IP-device proxy side of a replay plug-in: the device proxy object the plug-in asks
// for the recorder's address, and one medium of a recorded track pulled group by group from
// the plug-in's data stream ("Kelta_QRN.KeltaDataStream", created by ProgID): bound to the
// device proxy and the media session, started, asked for its format and its playback cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

#include "platform/com/ptr.h"
#include "tarnix/replay.h"

namespace TNX::Kelta {

// A device proxy answering the recorder's address ("rtsp://host:port/path") and the TCP
// preference. One reference for the caller.
HRESULT CreateDeviceProxy(const QString& address, bool preferTcp, IKeltaDeviceProxy** ppProxy);

// One item as the SDK reads it: its bytes are copied out of the plug-in's block chain, no more
// than the size the item reports.
struct ReplayItem {
    double time = 0; // DATE
    bool key = false;
    bool gap = false; // event flag 0x100
    LONG coding = 0;
    std::vector<std::uint8_t> data;
    bool clipped = false; // the chain held more than the reported size
};

class ReplaySource {
public:
    ReplaySource() = default;
    ~ReplaySource() { close(); }
    ReplaySource(const ReplaySource&) = delete;
    ReplaySource& operator=(const ReplaySource&) = delete;

    // Creates the plug-in's stream, binds and starts it, and takes its cursor (the stream itself
    // or the monitor it hands out); `flags` go to the cursor (PlaybackCursorFlagsEnum).
    HRESULT open(IKeltaDeviceProxy* proxy, MediaTypeEnum mediaType, ULONG track, IUnknown* mediaSession,
                 LONG flags = 3);
    // The stream's format id; E_FAIL while its coding is unknown.
    HRESULT format(GUID* pFormat);
    HRESULT range(DATE* pFirst, DATE* pLast);
    // S_FALSE when the group found starts after `time`; an empty group is S_OK without items.
    HRESULT seek(DATE time, LONG timeoutMs, std::vector<ReplayItem>* items);
    HRESULT next(LONG timeoutMs, std::vector<ReplayItem>* items) { return step(true, timeoutMs, items); }
    HRESULT previous(LONG timeoutMs, std::vector<ReplayItem>* items) { return step(false, timeoutMs, items); }
    // Stops the stream and lets go of the media session and the stream.
    void close();

    IUnknown* stream() const { return m_stream; }
    // Told of the stream's connection states (ConnectionStateChanged, and Disconnected as
    // creConnectionTerminated) on the thread that opened it, as its messages are handled; set
    // before open.
    std::function<void(ConnectResultEnum)> onConnectionState;
    // Items whose data the plug-in reported shorter than it holds.
    long clippedItems() const { return m_clipped; }

private:
    HRESULT step(bool forward, LONG timeoutMs, std::vector<ReplayItem>* items);
    HRESULT read(HRESULT moved, IOpenMediaItems* items, std::vector<ReplayItem>* out);

    CComPtr<IUnknown> m_stream;
    CComPtr<IOpenPlaybackCursor> m_cursor;
    CComPtr<IDispatch> m_listener;
    DWORD m_cookie = 0;
    bool m_started = false;
    long m_clipped = 0;
};

} // namespace TNX::Kelta
