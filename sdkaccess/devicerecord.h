// What the device layer's record of a model device adds to the model's IDevice: the identity
// that the resolver and the connected devices keep in line with the real device.
#pragma once

struct IDeviceRecord {
    virtual int GetSubType() const = 0;
    // Both ignore 0.
    virtual void SetType(int code) = 0;
    virtual void SetSubType(int code) = 0;
    virtual void SetDeviceInfoFlag(bool on) = 0;

protected:
    ~IDeviceRecord() = default;
};
