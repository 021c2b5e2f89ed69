// The encoders' own parts on the simulated network: the transcoder sessions of a transcoding
// device (recording managers and intermediate devices hand out transcoded streams) and the
// media database a device may be asked for.
#pragma once

#include <QString>

#include "tarnix/ids.h"

namespace TNX {
struct IMediaDatabase;
}

namespace TNX::Net {

// ITranscoderSessions of the device proxy. A result other than S_OK is what the property
// answers instead of its value (E_NOTIMPL: the device does not say).
struct TranscoderSpec {
    bool present = false; // the proxy answers ITranscoderSessions
    LONG maxSessions = 4;
    HRESULT maxResult = S_OK;
    LONG availableSessions = 4;
    HRESULT availableResult = S_OK;
};

// Sets the host's session values and fires _ITranscoderSessionsEvents::AvailabilityChanged on
// the caller's thread; false when the host's device has no sessions object.
bool SetTranscoderSessions(const QString& host, LONG maxSessions, LONG availableSessions);
// Sinks advised on the host's sessions object; -1 when it has none.
int TranscoderSinkCount(const QString& host);

// The host's media-database objects (get_MediaDatabase) still held by somebody: a viewer that
// keeps one for a camera and lets the camera go releases it.
int HeldMediaDatabases(const QString& host);

namespace Encoder {
// Hooks of the network (netdevice.cpp).
void Place(const QString& host, const TranscoderSpec& spec);
void Remove(const QString& host);
void Clear();
// The host's sessions object as `riid`; E_NOINTERFACE when it has none.
HRESULT Sessions(const QString& host, REFIID riid, void** ppv);
// A media database of the host that searches nothing and plays nothing (E_NOTIMPL
// throughout), for the devices whose database is asked for only to know that they have one.
HRESULT EmptyMediaDatabase(const QString& host, IMediaDatabase** pp);
} // namespace Encoder

} // namespace TNX::Net
