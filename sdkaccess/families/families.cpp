#include "sdkaccess/families/families.h"

#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/videoinput.h"

void InstallDeviceFamilies()
{
    DeviceAdapterMakers adapters = GetDeviceAdapterMakers();
    DeviceIoMakers io = GetDeviceIoMakers();

    // Encoders, transcoders and recording servers.

    // Recorders of family D.

    // Recorders of families B and C.

    // Video inputs.
    io.videoInput = &MakeVideoInput;

    // Video outputs, contacts and relays.

    SetDeviceAdapterMakers(std::move(adapters));
    SetDeviceIoMakers(std::move(io));
}
