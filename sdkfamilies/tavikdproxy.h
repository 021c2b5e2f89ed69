// The adapter of family D recorders (device types 0x600 and 0x601): reads the recorder's
// configuration through its command language when it is made (user index, schema version, user
// names, first camera offset, clock offset) and makes the device's media database when the user
// may play back.
//
// Nothing the recorder answers or fails to answer leaves the constructor as an exception (it runs
// inside the SDK's connection event): every query falls back to its default.
#pragma once

#include <QString>

#include "sdkaccess/deviceadapter.h"

struct IDevice;

namespace TavikD {

class CTavikDProxy : public CDeviceProxy {
public:
    CTavikDProxy(IDevice* device, TNX::IDeviceProxy* proxy);

    int GetUserIndex() override { return m_userIndex; }
    int GetFirstCameraOffset() override { return m_firstCameraOffset; }
    // The text is one value of the service-log command, escaped.
    void LogService(const QString& text) override;

    int GetSchemaVersion() const { return m_schemaVersion; }
    // The user names as read, by position ("?" for a user the recorder did not name).
    const std::vector<QString>& GetUserNames() const { return m_userNames; }
    COleDateTimeSpan GetDeviceTimeOffset() const { return m_deviceTimeOffset; }

    // The user-name keys for a schema version: 5 for versions 0 and 1, else 8.
    static std::vector<QString> UserNameKeys(int schemaVersion);

private:
    void InitializeConfigurationData(const QString& devicePath);
    void InitZeroInstallMode();
    void InitUserNames();
    void InitDeviceData();

    int m_userIndex = 0;
    int m_schemaVersion = 0;
    int m_firstCameraOffset = 0;
};

// The adapter maker installed for types 0x600 and 0x601.
IDeviceProxy* CreateTavikDProxy(IDevice* device, TNX::IDeviceProxy* proxy);

} // namespace TavikD
