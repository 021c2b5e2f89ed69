#include "sdkaccess/families/families.h"

#include "mediadb/familydb.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/families/hesk.h"

void InstallDeviceFamilies()
{
    DeviceAdapterMakers adapters = GetDeviceAdapterMakers();
    DeviceIoMakers io = GetDeviceIoMakers();

    // Encoders, transcoders and recording servers.
    adapters.hesk = &CreateHeskProxy;
    adapters.fenwoDatabase = &mediadb::CreateFenwoMediaDatabase;
    adapters.wrappingDatabase = &mediadb::CreateHeskWrappingDatabase;

    // Recorders of family D.

    // Recorders of families B and C.

    // Video inputs.

    // Video outputs, contacts and relays.

    SetDeviceAdapterMakers(std::move(adapters));
    SetDeviceIoMakers(std::move(io));
}
