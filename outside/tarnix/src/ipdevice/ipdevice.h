// The SDK's IP-device proxy ("Yra.Kelta.DeviceProxy"): a recorder reached by RTSP whose recorded
// tracks play through the replay plug-in's data stream ("Kelta_QRN.KeltaDataStream") into the
// playback engine, as an export file's tracks do.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

#include "tarnix/playback.h"

namespace TNX::Kelta {

struct RecordedTrack {
    ULONG id = 0;
    DATE start = 0, end = 0;
};

// What the device's objects share: the address the plug-in is given, the tracks found at
// connection, and where a lost connection is reported (nowhere once the proxy is gone).
struct Recorder {
    QString address; // as the plug-in reads it, user information included
    QString shownAddress; // without user information
    bool preferTcp = true;
    std::vector<RecordedTrack> tracks;

    void ReportLost();
    void SetLostHandler(std::function<void()> handler);

private:
    std::mutex m_lock;
    std::function<void()> m_lost;
};

// Where the track's objects say they come from: the address without user information, and the
// track's number.
QString TrackURL(const Recorder& recorder, const RecordedTrack& track);

// The device address of a connection URL (docs/vorppmedia.md): "rtsp://[user:password@]host
// [:port]/path[#start=S]" or "[user:password@]host[:port]"; a trailing ":ipw=" part is cut.
// Empty for a URL that names no host or carries control characters or blanks.
QString DeviceAddressOf(const QString& url);

// The tracks of the recorder, asked one by one from 1 until the first that is not there.
std::vector<RecordedTrack> FindTracks(const QString& address, int timeoutMs);

// A session for the track, entered into the controller's sessions; it relays the controller's
// events to its own sinks.
HRESULT CreateRecordedSession(std::shared_ptr<Recorder> recorder, const RecordedTrack& track,
                              IPlaybackController* controller, IMediaSession** ppSession);

} // namespace TNX::Kelta
