// Simulated devices put on the SDK stand-in's network and connected through its connector, as
// the device layer connects one.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include <QString>

#include "netdevice/netdevice.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"

namespace sdkfake {

// Adds the device at host and connects it with the plug-in progId; null, with a failed
// expectation, when the connector cannot be made or refuses.
inline CComPtr<TNX::IDeviceProxy> ConnectSimulated(const QString& host, const TNX::Net::DeviceSpec& spec,
                                                   const QString& progId)
{
    TNX::Net::AddDevice(host, spec);
    CComPtr<TNX::IDeviceConnector> connector;
    EXPECT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                               reinterpret_cast<void**>(&connector.p)),
              S_OK);
    CComPtr<TNX::IDeviceProxy> proxy;
    if (connector) {
        CComBSTR url(QStringLiteral("tavik://") + host), id(progId);
        EXPECT_EQ(connector->Connect(url, id, &proxy.p), S_OK);
    }
    return proxy;
}

} // namespace sdkfake

// A family D recorder on the simulated network.
namespace tavdtest {

inline const QString kHost = QStringLiteral("10.9.6.2");

inline CComPtr<TNX::IDeviceProxy> ConnectRecorder(const TNX::Net::RecorderDSpec& recorder, LONG videoInputs = 4)
{
    TNX::Net::DeviceSpec spec;
    spec.type = 0x600;
    spec.videoInputs = videoInputs;
    spec.recorderD = recorder;
    return sdkfake::ConnectSimulated(kHost, spec, QStringLiteral("Yra.TavikA.DeviceProxy"));
}

inline TNX::Net::RecorderDSpec Recorder()
{
    TNX::Net::RecorderDSpec spec;
    spec.directControl = true;
    return spec;
}

// The commands the recorder was sent, "command|argument" each.
inline std::vector<QString> Commands()
{
    std::vector<QString> out;
    for (const auto& [command, argument] : TNX::Net::RecorderDActivityOf(kHost).commands)
        out.push_back(command + u'|' + argument);
    return out;
}

} // namespace tavdtest
