// A simulated encoder (netdevice.h) met through the device layer as the program meets one: the
// plain adapter for the encoder family, the layer's own video-input objects, and the device
// connected through the SDK stand-in's encoder proxy. A test that uses it links the device layer
// (vantrel_sdkaccess) and tarnix_internal.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <QString>

#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/atlbase.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/videoinput.h"
#include "tarnix/device.h"
#include "tarnix/plugin.h"
#include "testsupport/pump.h"

namespace vt::testing {

inline constexpr LONG kEncoderType = 22;

// An encoder named "Encoder" with the given camera inputs, to put on the simulated network.
inline TNX::Net::DeviceSpec EncoderSpec(std::vector<TNX::Net::VideoInputSpec> inputs)
{
    TNX::Net::DeviceSpec spec;
    spec.type = kEncoderType;
    spec.name = QStringLiteral("Encoder");
    spec.videoInputs = static_cast<int>(inputs.size());
    spec.inputs = std::move(inputs);
    return spec;
}

// Makes the encoder family's devices plain adapters and their cameras the layer's video-input
// objects, whose port functions `ports` answers (the remote-control side is not simulated).
inline void InstallEncoderLayer(PortFunctionQuery ports)
{
    DeviceAdapterMakers adapters;
    adapters.hesk = [](IDevice*, TNX::IDeviceProxy* proxy, ISDKDeviceProxy*) -> IDeviceProxy* {
        return new CDeviceProxy(proxy);
    };
    SetDeviceAdapterMakers(adapters);
    DeviceIoMakers io;
    io.videoInput = [](ISDKDeviceProxy* d, int n) -> ISDKVideoInput* { return new CTNXVideoInput(d, n, nullptr); };
    SetDeviceIoMakers(io);
    SetPortFunctionQuery(std::move(ports));
}

// The program's own makers and query again.
inline void RemoveEncoderLayer()
{
    SetPortFunctionQuery({});
    SetDeviceIoMakers({});
    SetDeviceAdapterMakers({});
}

// Connects the device to the encoder at `url` through the stand-in's encoder proxy and gives it
// the proxy as initialised.
inline void ConnectEncoder(CDevice& device, const QString& url)
{
    device.ResetConnection();
    CComPtr<TNX::IOpenDeviceConnect> connect;
    ASSERT_EQ(TNX::Net::CreateEncoderProxy(&connect.p), S_OK);
    CComPtr<TNX::IDeviceProxy> proxy;
    TNX::ConnectResultEnum result = TNX::creConnectionFailure;
    CComBSTR u(url);
    ASSERT_EQ(connect->Connect(u, 1000, &result, &proxy.p), S_OK);
    ASSERT_TRUE(proxy);
    ASSERT_TRUE(device.SetDeviceProxy(proxy, TNX::creInitialized));
}

// Waits until camera input n of the connected device has its port functions.
inline void WaitForPortFunctions(CDevice& device, int n)
{
    auto* input = dynamic_cast<CTNXVideoInput*>(device.GetVideoInput(n));
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !input->IsQueryingPortFunctions(); }));
}

} // namespace vt::testing
