// Hostile bytes as a language module's string table and as a binary whose version record is
// looked for. Checks that what the table parser keeps is what a second parse keeps too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/ui/resource.h"

namespace {

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    vt::StringTable table;
    QStringList problems;
    if (vt::ParseStringTable(bytes, &table, &problems)) {
        vt::StringTable again;
        Require(vt::ParseStringTable(bytes, &again, nullptr) && again == table);
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            Require(it.key() <= 0xFFFF);
    }

    vt::VersionResource record;
    if (vt::ReadVersionResource(bytes, &record))
        Require(record.companyName[vt::VersionResource::kTextSize - 1] == 0 &&
                record.productVersionText[vt::VersionResource::kTextSize - 1] == 0);
    return 0;
}
