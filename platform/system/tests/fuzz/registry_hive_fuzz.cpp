// Hostile hive files: parsing never crashes, and whatever parses writes back to a text that
// parses to the same hive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/system/registry_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString root = QStringLiteral("HKEY_LOCAL_MACHINE");
    auto first = vt::reg::ParseHive(reinterpret_cast<const char*>(data), size, root, 0);
    if (!first.root)
        return 0;
    const QByteArray text = vt::reg::SerializeHive(*first.root, root, first.generation);
    auto second = vt::reg::ParseHive(text.constData(), static_cast<size_t>(text.size()), root, 0);
    if (!second.root || vt::reg::SerializeHive(*second.root, root, second.generation) != text) {
        std::fprintf(stderr, "hive text does not round-trip\n");
        std::abort();
    }
    return 0;
}
