// The simulated network devices' video outputs (with channels, layouts and display
// configuration), alarm inputs and relays: real items behind the proxies' collections.
#pragma once

#include <memory>

#include <QString>

#include "netdevice/netdevice.h"
#include "tarnix/io.h"

namespace TNX::Net {

// The items of one placed device, shared by all its proxies.
class DeviceItems;

std::shared_ptr<DeviceItems> MakeDeviceItems(const DeviceSpec& spec);
// A new collection over the items; an empty one without items.
HRESULT VideoOutputsOf(const std::shared_ptr<DeviceItems>& items, IVideoOutputs** pp);
HRESULT AlarmInputsOf(const std::shared_ptr<DeviceItems>& items, IAlarmInputs** pp);
HRESULT RelaysOf(const std::shared_ptr<DeviceItems>& items, IRelays** pp);

// The items of the device placed at the host; null when there is none (netdevice.cpp).
std::shared_ptr<DeviceItems> ItemsOfHost(const QString& host);

} // namespace TNX::Net
