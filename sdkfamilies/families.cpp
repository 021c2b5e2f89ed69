#include "sdkfamilies/families.h"

#include "mediadb/familydb.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/videoinput.h"
#include "sdkfamilies/hesk.h"
#include "sdkfamilies/tavikb.h"
#include "sdkfamilies/transcoderdiscovery.h"

#include "sdkfamilies/tavikdproxy.h" // recorders of family D
#include "sdkfamilies/tavikdvxl.h"

// Video outputs, contacts and relays.
#include "model/system.h"
#include "sdkaccess/contacts.h"
#include "sdkaccess/videooutput.h"

void InstallDeviceFamilies()
{
    DeviceAdapterMakers adapters = GetDeviceAdapterMakers();
    DeviceIoMakers io = GetDeviceIoMakers();

    // Encoders, transcoders and recording servers.
    adapters.hesk = &CreateHeskProxy;
    adapters.fenwoDatabase = &mediadb::CreateFenwoMediaDatabase;
    adapters.wrappingDatabase = &mediadb::CreateHeskWrappingDatabase;
    // A transcoder's track search brings the devices behind its tracks into the system.
    InstallTranscoderDiscovery();

    // Recorders of family D, and their command language for the model's synchronisation.
    adapters.vxlCommand = &TavikD::VXLCommand;
    adapters.tavikD = [](IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy*) {
        return TavikD::CreateTavikDProxy(device, proxy);
    };

    // Recorders of families B and C.
    adapters.tavikB = [](IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy*) {
        return CreateTavikBProxy(device, proxy);
    };
    adapters.tavikC = [](IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy*) {
        return CreateTavikCProxy(device, proxy);
    };

    // Video inputs.
    io.videoInput = &MakeVideoInput;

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
