// The manager's configuration comes from the network: no document may crash, hang or leave a
// record that breaks the rules the system relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "model/sorvconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString document = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::unique_ptr<Sorv::DeviceList> list;
    (void)Sorv::ParseConfiguration(Sorv::StripDeclarations(document), {nullptr, &list});
    if (list)
        for (const auto& device : *list) {
            if (device->mac != device->mac.toLower())
                std::abort();
            for (const auto& camera : device->cameras)
                if (camera.id == -1 || (camera.controller && camera.controller->first.isEmpty()))
                    std::abort();
        }
    return 0;
}
