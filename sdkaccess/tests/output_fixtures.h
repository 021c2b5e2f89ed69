// Helpers of the output, contact and relay tests: a connected device over a proxy of the SDK's
// simulated network device and a model device record.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include "device_fixtures.h"
#include "model/device.h"
#include "platform/com/ptr.h"
#include "sdkaccess/sdkdevice.h"
#include "testsupport/sdk/connecteddevice.h"

namespace outputtests {

// What the outputs, contacts and relays ask of their connected device.
class SimulatedDevice final : public sdkfake::ConnectedDevice {
public:
    SimulatedDevice(IDevice* model, const QString& url) : ConnectedDevice(model, devicetests::ConnectSimulated(url)) {}
};

} // namespace outputtests
