// The facts of the frame that the active tile shows, as finished display text in the user's
// language: each read from the frame's image object first and, where the frame gives nothing
// usable, from what the program's model knows of the camera's device. Built once in the
// constructor and read-only afterwards; building never fails. A missing fact reads "Unknown" or
// stays empty. User-interface thread only.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "common/objecttracker.h"
#include "platform/base/types.h"
#include "platform/time/oledatetime.h"

namespace TNX {
struct ICameoImage;
}

// What the record asks of the model when the frame is silent. Every answer may be missing.
struct IFrameInfoSources {
    // The model camera of an id of type 1 or 4: its name and live states.
    struct Camera {
        QString name;
        bool videoLoss = false;
        bool alarmInputAlarm = false;
        bool motionAlarm = false;
        bool textAlarm = false;
        bool fireAlarm = false;
    };
    struct Device {
        QString name;
        // A connected device's model object path; a model device's MAC-address text.
        QString address;
        // Device type code 1536 or 1537.
        bool detailRecorder = false;
    };

    virtual ~IFrameInfoSources() = default;
    virtual std::optional<Camera> FindCamera(const CameraId& camera) = 0;
    // The connected device named by the device text.
    virtual std::optional<Device> FindConnectedDevice(const QString& device) = 0;
    // The system model's device entered under the key.
    virtual std::optional<Device> FindModelDevice(const QString& key) = 0;
    // The name of video input number (from 1) of the model device under the key.
    virtual QString ModelDeviceInputName(const QString& key, int input) = 0;
    // The camera's media database and what it knows of its tracks.
    virtual bool HasMediaDatabase(const CameraId& camera) = 0;
    virtual std::vector<ULONG> CameraTracks(const CameraId& camera) = 0;
    virtual QString TrackName(const CameraId& camera, ULONG track) = 0;
    virtual QString TrackDeviceAddress(const CameraId& camera, ULONG track) = 0;
    // The video input number of the camera whose track it is.
    virtual int TrackCameraInput(const CameraId& camera, ULONG track) = 0;
    // The current user profile's ".ShowDeviceTime" option.
    virtual bool ShowDeviceTime() = 0;
};

// The program's own model: the facade, the device manager, the system model and the user setup.
IFrameInfoSources& ModelFrameInfoSources();

class CFrameInfo : public CObjectTracker {
public:
    // Label first, value second.
    using Entry = std::pair<QString, QString>;

    // image: the still of the frame on display, or null. Neither argument is kept.
    CFrameInfo(TNX::ICameoImage* image, const CameraId& camera);
    CFrameInfo(TNX::ICameoImage* image, const CameraId& camera, IFrameInfoSources& sources);
    ~CFrameInfo() override;

    CFrameInfo(const CFrameInfo&) = delete;
    CFrameInfo& operator=(const CFrameInfo&) = delete;

    Entry m_deviceName;
    Entry m_macAddress;
    Entry m_cameraName;
    Entry m_dateTime;
    Entry m_events;
    Entry m_uniqueId;
    Entry m_imageSize;
    Entry m_compression;
    Entry m_imageFormat;
    Entry m_authenticity;
    // The frame's UTC time; 0.0 (valid) when the frame gives none.
    COleDateTime m_frameTime;
};
