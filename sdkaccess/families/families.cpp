#include "sdkaccess/families/families.h"

#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceio.h"

// Video outputs, contacts and relays.
#include "model/system.h"
#include "sdkaccess/contacts.h"
#include "sdkaccess/videooutput.h"

void InstallDeviceFamilies()
{
    DeviceAdapterMakers adapters = GetDeviceAdapterMakers();
    DeviceIoMakers io = GetDeviceIoMakers();

    // Encoders, transcoders and recording servers.

    // Recorders of family D.

    // Recorders of families B and C.

    // Video inputs.

    // Video outputs, contacts and relays.
    io.videoOutput = [](ISDKDeviceProxy* device, int n) -> ISDKVideoOutput* {
        return new CTNXVideoOutput(device, n, GetSystemSetup());
    };
    io.contact = [](ISDKDeviceProxy* device, int n) -> ISDKContact* {
        return new CTNXContact(device, n, GetSystemSetup());
    };
    io.relay = [](ISDKDeviceProxy* device, int n) -> ISDKRelay* {
        return new CTNXRelayOutput(device, n, GetSystemSetup());
    };

    SetDeviceAdapterMakers(std::move(adapters));
    SetDeviceIoMakers(std::move(io));
}
