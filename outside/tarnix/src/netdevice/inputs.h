// The video inputs of the simulated network devices, with their camera controllers and live
// video. Every device placed on the simulated network (netdevice.h) serves its inputs as real
// items of get_VideoInputs, numbered from 1; the objects belong to the host, so every proxy
// connected to it and every call of get_Item see the same input.
//
// Tests change an input's states and fire its events through the functions below (on the
// caller's thread, like the device events of netdevice.h), and read back every call its camera
// controller got, in order.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "tarnix/ids.h"

namespace TNX {
struct IVideoInputs;
struct IAudioInputs;
} // namespace TNX

namespace TNX::Net {

// One video input of a device. A device with more inputs (DeviceSpec::videoInputs) than
// VideoInputSpecs gives the rest the defaults.
struct VideoInputSpec {
    QString name; // empty: get_Name gives null
    bool signal = true;
    bool motion = false;
    bool alarm = false;

    // The camera controller. `controller` is what get_CameraController answers: S_OK a
    // controller, E_NOTIMPL none (the camera cannot be steered), any other failure a failing
    // query. `callResult` is what every call of the controller answers (it is recorded all the
    // same), so a present controller can fail its commands.
    HRESULT controller = S_OK;
    HRESULT callResult = S_OK;
    bool secondInterface = true; // answers ICameraController2
    bool controllable = true; // get_IsControllable
    SHORT capabilities = -1; // ICameraCapabilities::get_Value
    LONG auxCommands = 8; // items of get_AuxCommands, numbered from 1

    // Live video: a generated .qzt archive whose first video track the input's streams play in
    // a loop at its own rate, with the time of the moment as the pictures' times. Empty: the
    // input has no live stream (get_Stream and CreateStream fail with E_FAIL).
    QString archive;
};

// One audio input of a device (DeviceSpec::audioInputs, numbered from 1): its live audio is the
// G.711 audio of a generated .qzt archive (qztgen --audio), in a loop with live times, the
// same moments a video input playing that archive shows. Empty: get_Stream fails with E_FAIL.
struct AudioInputSpec {
    QString name; // empty: get_Name gives null
    QString archive;
};

// The calls the input's camera controller got since the device was placed (or the record was
// cleared), oldest first, one text each, for instance
//   SetController("Zolvo-Pivorn Zemtra", "", 1)   get_IsControllable()   PTZ(20, 0, 0, 1)
//   Iris(-5)   Focus(5)   SetPreset(3)   GotoPreset(3)   get_AuxCommands()   get_Capabilities()
//   AuxCommands.get_Item(4)   AuxCommand(4).Activate(true)   SendCommand(4, 1)
// Empty for an unknown host or input.
QStringList ControllerCalls(const QString& host, LONG input);
void ClearControllerCalls(const QString& host, LONG input);

// Sets the input's states and fires _IVideoInputEvents::SignalStateChanged on its advised
// sinks; false when the host has no such input.
bool SetSignalState(const QString& host, LONG input, bool signal, bool motion, bool alarm);

// Fires _IVideoInputStateEvents::VideoInputStateChanged (VideoInputStateEnum bits); false when
// the host has no such input. The states of SetSignalState are not changed.
bool FireVideoInputState(const QString& host, LONG input, LONG state);

// Sinks advised on the input's two event points (signal, state); -1 for an unknown input.
int SignalSinkCount(const QString& host, LONG input);
int StateSinkCount(const QString& host, LONG input);

// Live streams of the input still held by somebody (made by get_Stream or CreateStream).
int OpenLiveStreams(const QString& host, LONG input);
// Live streams of the audio input still held by somebody.
int OpenLiveAudioStreams(const QString& host, LONG input);

namespace Inputs {
// Hooks of the network (netdevice.cpp): the host's inputs are made when the device is placed
// and dropped with it.
void Place(const QString& host, LONG count, const std::vector<VideoInputSpec>& specs);
void Remove(const QString& host);
void Clear();
// A connection of the host that ended: its inputs let their shared live streams go (their
// holders keep them), so that the next get_Stream starts anew.
void ConnectionEnded(const QString& host);
// The host's inputs as a collection; an empty one for an unknown host.
HRESULT Collection(const QString& host, IVideoInputs** pp);
// The same of the audio inputs.
void PlaceAudio(const QString& host, const std::vector<AudioInputSpec>& specs);
HRESULT AudioCollection(const QString& host, IAudioInputs** pp);
} // namespace Inputs

} // namespace TNX::Net
