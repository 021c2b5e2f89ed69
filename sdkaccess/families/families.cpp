#include "sdkaccess/families/families.h"

#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceio.h"

void InstallDeviceFamilies()
{
    DeviceAdapterMakers adapters = GetDeviceAdapterMakers();
    DeviceIoMakers io = GetDeviceIoMakers();

    // Encoders, transcoders and recording servers.

    // Recorders of family D.

    // Recorders of families B and C.

    // Video inputs.

    // Video outputs, contacts and relays.

    SetDeviceAdapterMakers(std::move(adapters));
    SetDeviceIoMakers(std::move(io));
}
