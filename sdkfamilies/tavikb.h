// Recorders of families B (type codes 0x602, 0x603) and C (0x604, 0x605): queried through their
// own direct control on the SDK proxy, which answers plain values. The adapter reads the user's
// index, the recorder's user names, its clock and its Rusqel status once, when it is made.
#pragma once

#include <QString>

#include "platform/base/types.h"
#include "sdkaccess/deviceadapter.h"

struct IDevice;

namespace TavikB {

// Each asks the proxy for its direct control: a refusal other than E_NOINTERFACE raises
// _com_error; a missing interface or a failing call is traced and gives the default.
// Default 0.
LONG GetUserIndex(TNX::IDeviceProxy* proxy);
// Default: the PC's current time in UTC.
DATE GetDVRTimeUtc(TNX::IDeviceProxy* proxy);
// Default empty.
QString GetUserNameAt(TNX::IDeviceProxy* proxy, LONG index);
// Default false: a recorder that does not say it is a Rusqel one is not taken for one.
bool GetRusqelStatus(TNX::IDeviceProxy* proxy);

class CTavikBProxy : public CDeviceProxy {
public:
    // Names read from a recorder at most: one that never ends its list cannot hold the caller.
    static constexpr int kMaxUserNames = 256;

    explicit CTavikBProxy(TNX::IDeviceProxy* proxy);
    // With playback rights the family's media database, then the recorder's configuration.
    virtual void Initialize(IDevice* device, TNX::IDeviceProxy* proxy);

    int GetUserIndex() override { return m_userIndex; }

protected:
    void InitializeConfigurationData();
    void InitUserNames();

    int m_userIndex = 0;
};

} // namespace TavikB

namespace TavikC {

class CTavikCProxy : public TavikB::CTavikBProxy {
public:
    using TavikB::CTavikBProxy::CTavikBProxy;
    void Initialize(IDevice* device, TNX::IDeviceProxy* proxy) override;
};

} // namespace TavikC

// The adapter, whatever its initialisation found.
IDeviceProxy* CreateTavikBProxy(IDevice* device, TNX::IDeviceProxy* proxy);
IDeviceProxy* CreateTavikCProxy(IDevice* device, TNX::IDeviceProxy* proxy);
