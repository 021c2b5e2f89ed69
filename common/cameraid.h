// Identifiers of device items and video sources. Device texts compare by their UTF-16 code
// units, case-sensitively; the data word travels with an identifier but never takes part in
// equality or ordering.
#pragma once

#include <QString>
#include <QStringView>

#include "common/objecttracker.h"
#include "platform/base/types.h"

class CDeviceItem : public CObjectTracker {
public:
    CDeviceItem(QStringView device, ULONG number, LONG data);
    CDeviceItem(const CDeviceItem&) = default;
    // Copies device and number; data keeps its value.
    CDeviceItem& operator=(const CDeviceItem& other);
    ~CDeviceItem() override = default;

    // Borrowed, zero-terminated; valid while the item and its device text live.
    virtual LPCWSTR GetDevice() const;
    virtual ULONG GetNumber() const { return m_number; }
    virtual LONG GetData() const { return m_data; }
    virtual void SetData(LONG data) { m_data = data; }
    // Does nothing here; model items that own their device text override it.
    virtual void SetDevice(LPCWSTR device);

    const QString& DeviceText() const { return m_device; }

protected:
    QString m_device;
    ULONG m_number = 0;
    LONG m_data = 0;
};

class CameraId : public CDeviceItem {
public:
    enum : LONG { typeNone = 0, typeVideo = 1, typeDevice = 2, typeTrack = 3, typeSource = 4 };

    CameraId();
    CameraId(const CameraId& other);
    CameraId(QStringView device, ULONG number, LONG type, LONG stream);
    // The device itself: type 2, number 0.
    explicit CameraId(QStringView device);
    CameraId(const CameraId& other, LONG stream);
    CameraId(const CameraId& other, QStringView device);
    ~CameraId() override = default;

    // Copies device, number, type and stream; data keeps its value.
    CameraId& operator=(const CameraId& other);

    bool operator==(const CameraId& other) const;
    bool operator!=(const CameraId& other) const { return !(*this == other); }
    bool operator<(const CameraId& other) const;

    bool IsValid() const;
    LONG GetType() const { return m_type; }
    LONG GetStream() const { return m_stream; }
    ULONG GetPhysicalCameraNumber() const { return m_number; }
    ULONG GetTrackNumber() const { return m_number; }

private:
    LONG m_type = 0;
    LONG m_stream = 0;
};
