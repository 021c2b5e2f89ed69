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

#include <map>
#include <vector>

#include <QString>
#include <QStringList>

#include "netdevice/directb.h"
#include "netdevice/encoder.h"
#include "netdevice/inputs.h"
#include "netdevice/recorderd.h"
#include "tarnix/enums.h"
#include "tarnix/ids.h"

namespace TNX {
struct IOpenDeviceConnect;
}

namespace TNX::Net {

// ---- Video outputs, contacts and relays (outputs.cpp)
// Items 1.. of the counts in DeviceSpec; an item without an entry here takes the defaults.
struct OutputSpec {
    QString name;
    // The layout descriptions the output supports, in the device's order.
    QStringList layouts{QStringLiteral("Single"), QStringLiteral("2x2")};
    // The layout shown at the start; empty: the first supported one.
    QString layout;
    SHORT channels = 4;
    bool decoder = true; // the channels take streams (ConnectTo)
};
struct SwitchSpec {
    QString name;
    bool controllable = true; // contacts: IsControllable; relays: Enabled
    bool on = false;
    bool failing = false; // the IsControllable or Enabled query fails
};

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

    // ---- Family D recorder (recorderd.h): its command language, authenticity job and archive
    // writer through the proxy's direct control.
    RecorderDSpec recorderD;
    // ---- video outputs, contacts and relays
    std::vector<OutputSpec> outputItems;
    std::vector<SwitchSpec> contactItems;
    std::vector<SwitchSpec> relayItems;
    // ---- Family B and C recorders (directb.h): the proxy's direct control and archive writer.
    DirectBSpec directB;
    // ---- Video inputs (inputs.h): the VideoInputSpecs of inputs 1, 2, ...; inputs up to
    // videoInputs without one here get the defaults, those beyond it are ignored.
    std::vector<VideoInputSpec> inputs;
    // ---- Audio inputs (inputs.h), numbered from 1. get_Info's Audio is `audio` all the same.
    std::vector<AudioInputSpec> audioInputs;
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

// ---- Video outputs, contacts and relays (outputs.cpp)
// The items' states belong to the placed device: every proxy of the host sees the same objects,
// and the functions below fire their events on the caller's thread. Numbers count from 1; an
// unknown host or number gives false, empty or 0.

// What a simulated decoder channel asks a stream given to ConnectTo: the address of the device
// its pictures come from and the input number. A stream without it is shown with an empty
// source.
struct IStreamOrigin : IUnknown {
    virtual HRESULT GetOrigin(BSTR* pUrl, LONG* pInput) = 0;

protected:
    ~IStreamOrigin() = default;
};

struct ChannelState {
    bool connected = false;
    QString sourceUrl;
    LONG sourceId = 0;
    LONG encoder = 0; // of the stream given to ConnectTo; 0 for sources placed by ShowOnChannel
    LONG audioFlags = 0;
};

// The description of the output's layout in force.
QString OutputLayout(const QString& host, int output);
// The cameo mapping of the configuration in force (cameo -> channel).
std::map<LONG, LONG> OutputCameoMapping(const QString& host, int output);
// How often SetDisplayConfiguration was accepted.
int ConfigurationWrites(const QString& host, int output);
// The device's own layout change (another client, its front panel): DisplayConfigurationChanged.
bool SetOutputLayout(const QString& host, int output, const QString& description);
ChannelState ChannelStateOf(const QString& host, int output, int channel);
// Another client puts a source on a channel (Connection) or takes it off (DisConnection).
bool ShowOnChannel(const QString& host, int output, int channel, const QString& url, LONG input);
bool ClearChannel(const QString& host, int output, int channel);
// A contact or relay changes at the device (StateChanged when it changed).
bool SetContactState(const QString& host, int number, bool on);
bool SetRelayState(const QString& host, int number, bool on);
bool ContactState(const QString& host, int number);
bool RelayState(const QString& host, int number);
// ---- Simulated encoders (encoder.cpp). The encoders' ProgID "Yra.Hesk.DeviceProxy" also
// names the .mp4 plug-in for files: a URL with a scheme other than "file" and a host goes to
// the device placed at that host instead, through the network's own proxy.
bool IsEncoderUrl(const QString& progId, const QString& url);
HRESULT CreateEncoderProxy(IOpenDeviceConnect** pp);

} // namespace TNX::Net

VT_DEFINE_IID(TNX::Net::IStreamOrigin, "{AFB5596F-27FA-4550-BC9E-29639CD770AC}");
