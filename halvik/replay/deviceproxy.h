// What the replay proxy asks of the SDK's device proxy: the recorder's address and whether to
// carry the media over TCP. Counted like the SDK's objects.
#pragma once

#include <string>

namespace Kelta {

class IDeviceProxy {
public:
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;
    // The device address, UTF-8 (docs/vorppmedia.md gives its form).
    virtual std::string address() = 0;
    // Non-zero: the media go over TCP.
    virtual int tcpPreference() = 0;

protected:
    virtual ~IDeviceProxy() = default;
};

} // namespace Kelta
