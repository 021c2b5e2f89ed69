// Hostile hive files: parsing never crashes, and whatever parses writes back to a text that
// parses to the same hive. Read as a layer over the same text read as a hive, the layer that
// turns the base into the merged view gives that view again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/system/registry_format.h"

namespace {
void RoundTrips(const vt::reg::Key& tree, const QString& root, std::uint64_t generation, bool layer)
{
    const QByteArray text = vt::reg::SerializeHive(tree, root, generation);
    auto again = vt::reg::ParseHive(text.constData(), static_cast<size_t>(text.size()), root, 0, layer);
    if (!again.root || vt::reg::SerializeHive(*again.root, root, again.generation) != text) {
        std::fprintf(stderr, "hive text does not round-trip\n");
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString root = QStringLiteral("HKEY_LOCAL_MACHINE");
    const char* text = reinterpret_cast<const char*>(data);
    auto plain = vt::reg::ParseHive(text, size, root, 0);
    if (plain.root)
        RoundTrips(*plain.root, root, plain.generation, false);
    auto layer = vt::reg::ParseHive(text, size, root, 0, true);
    if (!layer.root) {
        if (plain.root) {
            std::fprintf(stderr, "a hive that does not read as a layer\n");
            std::abort();
        }
        return 0;
    }
    RoundTrips(*layer.root, root, layer.generation, true);
    vt::reg::Key empty;
    empty.name = root;
    const vt::reg::Key& base = plain.root ? *plain.root : empty;
    auto merged = vt::reg::CloneTree(base);
    vt::reg::ApplyLayer(*merged, *layer.root);
    auto again = vt::reg::CloneTree(base);
    vt::reg::ApplyLayer(*again, *vt::reg::LayerBetween(base, *merged));
    if (vt::reg::SerializeHive(*again, root, 0) != vt::reg::SerializeHive(*merged, root, 0)) {
        std::fprintf(stderr, "the layer between a base and its merged view does not give the view\n");
        std::abort();
    }
    return 0;
}
