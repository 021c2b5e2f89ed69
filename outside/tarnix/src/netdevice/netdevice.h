// A simulated network of live devices. The SDK's own device proxies of recording servers and
// recorders (ProgIDs "Yra.Fenwo.DeviceProxy", "Yra.TavikA.DeviceProxy", "Yra.TavikB.DeviceProxy"
// and "Yra.TavikE.DeviceProxy") connect to the devices placed here by host instead of reaching
// real hardware. A device answers with the identity, item counts and connect result it was
// given; the events a real device sends are fired on request. Encoders, reached by
// "Yra.Hesk.DeviceProxy" with a network URL, are placed the same way (encoder.h), and every
// device serves its video inputs (inputs.h). What it does is described in docs/device-proxy.md.
//
// The network is process-wide; its functions run on any thread, while a device's events are
// fired on the caller's thread (tests call them on the thread that owns the connector).
#pragma once

#include <QString>

#include <vector>

#include "netdevice/encoder.h"
#include "netdevice/inputs.h"
#include "tarnix/enums.h"
#include "tarnix/ids.h"

namespace TNX {
struct IOpenDeviceConnect;
}

namespace TNX::Net {

struct DeviceSpec {
    LONG type = 0x300;
    LONG subType = 0;
    QString name;
    QString macAddress;
    QString softwareVersion; // "major.minor.build"; empty: the device reports none
    bool audio = false;
    bool infoFlag = false;
    bool reportsInfo = true; // false: get_Info fails
    LONG videoInputs = 0;
    LONG videoOutputs = 0;
    LONG alarmInputs = 0;
    LONG relays = 0;
    AlarmStateEnum alarmState = aseNoAlarm;
    // What a connection attempt gives; the proxy's state afterwards.
    ConnectResultEnum connectResult = creInitialized;
    // A password the connection must bring (":ipw=" or the URL's own); empty: none asked.
    QString password;

    // ---- Video inputs (inputs.h): the VideoInputSpecs of inputs 1, 2, ...; inputs up to
    // videoInputs without one here get the defaults, those beyond it are ignored.
    std::vector<VideoInputSpec> inputs;
    // ---- Simulated encoders (encoder.h): a transcoding device's sessions (recording managers
    // and intermediate devices), and a media database for the devices asked for one; it
    // searches nothing. Without it get_MediaDatabase gives null.
    TranscoderSpec transcoder;
    bool mediaDatabase = false;
};

// Places a device at the host (the URL's authority without credentials), replacing one there.
void AddDevice(const QString& host, const DeviceSpec& spec);
void RemoveDevice(const QString& host);
void ClearDevices();

// The host a URL reaches: its authority without credentials, query or ":ipw=" part.
QString HostOfUrl(const QString& url);

// Counts of the host's device since it was placed.
int ConnectCount(const QString& host);
int DisconnectCount(const QString& host);

// Events of the host's connected proxies; false when none is connected. A connection state
// also becomes the proxy's ConnectionState.
bool FireConnectionState(const QString& host, ConnectResultEnum state);
bool FireDeviceEvent(const QString& host, LONG type, LONG number, LONG state, LONG alarm);
bool FireAlarmState(const QString& host, AlarmStateEnum state);

// ---- Simulated encoders (encoder.cpp). The encoders' ProgID "Yra.Hesk.DeviceProxy" also
// names the .mp4 plug-in for files: a URL with a scheme other than "file" and a host goes to
// the device placed at that host instead, through the network's own proxy.
bool IsEncoderUrl(const QString& progId, const QString& url);
HRESULT CreateEncoderProxy(IOpenDeviceConnect** pp);

} // namespace TNX::Net
