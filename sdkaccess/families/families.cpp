#include "sdkaccess/families/families.h"

#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/families/tavikb.h"

void InstallDeviceFamilies()
{
    DeviceAdapterMakers adapters = GetDeviceAdapterMakers();
    DeviceIoMakers io = GetDeviceIoMakers();

    // Encoders, transcoders and recording servers.

    // Recorders of family D.

    // Recorders of families B and C.
    adapters.tavikB = [](IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy*) {
        return CreateTavikBProxy(device, proxy);
    };
    adapters.tavikC = [](IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy*) {
        return CreateTavikCProxy(device, proxy);
    };

    // Video inputs.

    // Video outputs, contacts and relays.

    SetDeviceAdapterMakers(std::move(adapters));
    SetDeviceIoMakers(std::move(io));
}
