// A simulated network of live devices. The SDK's own device proxies of recording servers and
// recorders (ProgIDs "Yra.Fenwo.DeviceProxy", "Yra.TavikA.DeviceProxy", "Yra.TavikB.DeviceProxy"
// and "Yra.TavikE.DeviceProxy") connect to the devices placed here by host instead of reaching
// real hardware. A device answers with the identity, item counts and connect result it was
// given; the events a real device sends are fired on request. What it does is described in
// docs/device-proxy.md.
//
// The network is process-wide; its functions run on any thread, while a device's events are
// fired on the caller's thread (tests call them on the thread that owns the connector).
#pragma once

#include <QString>

#include "netdevice/directb.h"
#include "tarnix/enums.h"
#include "tarnix/ids.h"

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

    // ---- Family B and C recorders (directb.h): the proxy's direct control and archive writer.
    DirectBSpec directB;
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

} // namespace TNX::Net
