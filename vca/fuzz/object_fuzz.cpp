// Feeds arbitrary bytes as one object payload to the object decoder and every property to every
// accessor; traps when a property lies outside the object.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vca/object.h"

using namespace vca;

namespace {
void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size lets the sanitizers catch a read just past the end of the
    // object.
    std::vector<std::uint8_t> bytes(data, data + size);
    C_ZLMObjectDecoder d;
    static C_ZLMShape shape;
    C_ZLMCalibratedPosition position;
    std::uint8_t a128[128], a16[16], a192[192], b1 = 0, b2 = 0;
    std::uint16_t u1 = 0, u2 = 0;
    std::uint32_t v = 0;
    bool more = d.ReadObjectData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The guard ends the loop even if NextProperty kept returning true.
    for (int guard = 0; more && guard < 100000; ++guard) {
        const C_ZLMBitStream p = d.GetPropertyPayload();
        // Both ends are tested, as a wrong property could start before the object as well as run
        // past it; an empty payload at the very end passes.
        Require(p.Base() >= bytes.data() && p.Base() + p.Size() <= bytes.data() + bytes.size());
        d.GetProperty0Ex(&u1, &u2, &v);
        d.GetProperty1(&u1, &u2);
        d.GetProperty2(&v);
        // Checked only after success, because the static shape may still hold values from an
        // earlier property or input.
        if (d.GetShape(&shape))
            Require(shape.codeCount <= kMaxChainCodes && shape.vertexCount <= kMaxVertices + 1);
        d.GetShapeHeaderWithValue(&shape, &v);
        d.GetShapeWithValue(&shape, &v);
        d.GetProperty7(a128, a16);
        d.GetProperty8(a192);
        d.GetProperty6(&b1, &b2);
        d.GetProperty9(&position);
        more = d.NextProperty();
    }
    return 0;
}
