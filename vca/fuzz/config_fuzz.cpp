// Feeds arbitrary bytes as a configuration blob to the configuration decoder, every record to
// every accessor, and embedded configurations (kind 16) one level down.
#include <cstddef>
#include <cstdint>

#include "vca/config.h"

using namespace vca;

namespace {
// A trap also works in builds with NDEBUG, where an assert would vanish, and the fuzzer reports it
// as a crash together with the input that caused it.
void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void Walk(const C_ZLMBitStream& blob, int depth)
{
    C_VCAConfigDecoder d;
    // The static records are shared by every nesting level, so a value has to be checked right
    // after its getter, before a nested Walk overwrites it.
    static VcaRecord0 r0;
    static VcaRecord26 r26;
    static VcaRecord17 r17;
    static VcaValueList values;
    VcaLine line;
    VcaRecord10 r10;
    VcaPolygon polygon;
    VcaRecord29 r29;
    VcaRoute route;
    VcaRecord13 r13;
    VcaRecord19 r19;
    VcaPolygonSet set;
    std::uint16_t a = 0, b = 0, c = 0;
    std::uint8_t p = 0, q = 0;
    C_ZLMBitStream inner;
    bool more = d.BeginRead(blob);
    // The guard ends the loop after 100000 records even if NextRecord kept returning true.
    for (int guard = 0; more && guard < 100000; ++guard) {
        d.GetRecord0(&r0);
        d.GetRecord26(&r26);
        // GetRecord16 stands first so that it runs at every depth; only the descent stops at depth
        // 4, which limits the recursion to five nested calls of Walk.
        if (d.GetRecord16(&p, &inner) && depth < 4) {
            // The nested blob must end within the outer one. Since inner becomes the blob of the
            // next call, the limit tightens with each level.
            Require(inner.Base() + inner.Size() <= blob.Base() + blob.Size());
            Walk(inner, depth + 1);
        }
        d.GetRecord17(&p, &a, &q, &inner);
        if (d.GetRecord17Data(&r17))
            Require(r17.length <= VcaRecord17::kMaxData);
        d.GetRecord20(&line);
        d.GetRecord10(&r10);
        if (d.GetRecord2(&polygon))
            Require(polygon.count >= 3 && polygon.count <= VcaPolygon::kMaxPoints);
        d.GetRecord29(&r29);
        if (d.GetRecord21(&route))
            Require(route.count >= 2 && route.count <= VcaRoute::kMaxPoints);
        d.GetRecord13(&r13);
        d.GetRecord19(&r19);
        d.GetRecord3(&a, &b, &c);
        d.GetRecord6(&a, &b, &c);
        d.GetRecord11(&a);
        if (d.GetRecord4096(&values))
            Require(values.count <= VcaValueList::kMaxValues);
        if (d.GetRecord34(&set))
            Require(set.count <= VcaPolygonSet::kMaxPolygons);
        more = d.NextRecord();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Walk(C_ZLMBitStream(data, static_cast<std::uint32_t>(size)), 0);
    return 0;
}
