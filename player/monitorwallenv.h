// What the monitor-wall player asks of the system around it: the current user's rights, the
// model's devices and video inputs, the current profile's stored views and sequences, and which
// wall outputs can show them. Devices are named by their key, compared exactly. UI thread only.
#pragma once

#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "platform/base/types.h"

struct ISDKView;
struct ISDKVideoOutput;
struct ISequence;

struct IMonitorWallEnvironment {
    virtual bool HasCurrentUser() = 0;
    virtual bool HasCurrentProfile() = 0;
    // The current user may use every monitor of the wall (the account's Configuration right).
    virtual bool HasMonitorRight() = 0;

    virtual bool IsDeviceKnown(const QString& device) = 0;
    // A recorder (type codes 1536 to 1541) or a recording server (768, 769); false for a device
    // the model does not know.
    virtual bool IsRecordingDevice(const QString& device) = 0;
    // The device's flag for the camera; true when it keeps none.
    virtual bool IsCameraEnabled(const QString& device, ULONG number) = 0;
    // The aspect code the device keeps for the input (12 when none).
    virtual int GetInputType(const QString& device, ULONG number) = 0;
    // The device's per-camera stream value; 0 when it keeps none.
    virtual LONG GetCameraStream(const QString& device, ULONG number) = 0;
    // The name the device gives the camera; empty for a device the model does not know.
    virtual QString GetCameraName(const QString& device, ULONG number) = 0;
    // The model's video inputs that are enabled, whose device the model knows and that the
    // current user may see (type 1, stream 0), by device in the model's order, then by number;
    // nothing without a current user.
    virtual std::vector<CameraId> GetVisibleCameras() = 0;

    // The run-time view of the current profile's stored view of the name; null without a
    // profile, such a view or a run-time view.
    virtual ISDKView* FindStoredView(const QString& name) = 0;
    // The current profile's stored sequence of the name; null without a profile or such a
    // sequence.
    virtual ISequence* FindStoredSequence(const QString& name) = 0;
    // The wall lists the output among those that can show the view or sequence.
    virtual bool CanOutputShowView(ISDKVideoOutput* output, const ISDKView* view) = 0;
    virtual bool CanOutputShowSequence(ISDKVideoOutput* output, const ISequence* sequence) = 0;

protected:
    ~IMonitorWallEnvironment() = default;
};

// The system model and the user setup of this process.
IMonitorWallEnvironment* GetSystemMonitorWallEnvironment();
