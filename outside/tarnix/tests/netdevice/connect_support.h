// How the simulated network's tests reach a recorder: placed at its host and connected through
// the SDK's device connector, as the program connects.
#pragma once

#include <QString>

#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"

// Places the device at the host and connects to "tavik://host" with the ProgID; `proxy` is null
// when the connection fails.
inline HRESULT PlaceAndConnect(const QString& host, const TNX::Net::DeviceSpec& spec, const QString& progId,
                               CComPtr<TNX::IDeviceProxy>& proxy)
{
    proxy.Release();
    TNX::Net::AddDevice(host, spec);
    CComPtr<TNX::IDeviceConnector> connector;
    HRESULT hr = CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                  reinterpret_cast<void**>(&connector.p));
    if (FAILED(hr))
        return hr;
    CComBSTR url(QStringLiteral("tavik://") + host), id(progId);
    return connector->Connect(url, id, &proxy.p);
}
