// Feeds arbitrary bytes as a run of RTP packets (each preceded by its length, a big-endian u16) to both
// layer decoders, and every complete unit to every tag accessor. Beyond the sanitizers' checks
// it traps when a unit lies outside the decoder's buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vca/layerdecoder.h"
#include "vca/object.h"

using namespace vca;

namespace {
void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Calls the accessors on the current unit whatever its tag, so each one also meets units that are
// not its own. Results are ignored except where a bound can be checked.
void Accessors(const C_ZLMLayerDecoder& d, const std::uint8_t* buffer, std::uint32_t size)
{
    // The payload must lie in the decoder's buffer, not in the packet. This comes first because
    // checks below measure against the payload.
    Require(d.GetPayloadData() >= buffer && d.GetPayloadData() + d.GetPayloadSize() <= buffer + size);
    std::uint16_t a = 0, b = 0, c = 0, text[40];
    std::uint32_t u = 0, v = 0, w = 0, x = 0;
    ZlmTime t0, t1;
    ZlmTag58 r58;
    ZlmTag56 r56;
    ZlmTag50 r50;
    static ZlmTag10List r10;
    static C_ZLMMotionMap motion;
    static C_ZLMBlockTrackingMap block;
    static C_ZLMBlockTrackingMapPolar polar;
    C_ZLMTrajectory trajectory;
    C_ZLMBitStream rest;
    std::uint8_t identity[16], number = 0;
    d.GetTag58(&r58);
    d.GetLayerInfo(&a, &u, &v);
    d.GetLayerInfoTimes(&a, &t0, &t1);
    d.GetTag1(&a, &b, &c);
    d.GetTag2Flags(&u);
    d.GetMotionMap(&motion);
    d.GetBlockTrackingMap(&block);
    d.GetBlockTrackingMapPolar(&polar);
    d.GetTag5Flags(&u);
    d.GetTag7(&u, &v, &w);
    // The ceiling is one point per payload bit, plus one: a payload of 10 bytes allows 81 points.
    if (d.GetTrajectory(&trajectory))
        Require(trajectory.points.size() <= 8 * std::size_t(d.GetPayloadSize()) + 1);
    d.GetTag10List(&r10);
    if (d.GetTag8(&u, &a, &rest))
        Require(rest.Base() + rest.Size() <= d.GetPayloadData() + d.GetPayloadSize());
    d.GetTag16(&u, &v, &w);
    d.GetTag17(&u, &v, &w);
    d.GetTag18(&u, &v, &w, &x);
    d.GetTag56(&r56);
    if (d.GetTag50(&r50))
        Require(r50.text[31] == 0);
    d.GetConfigInfo(&number, identity);
    // The array is not cleared beforehand, so the accessor itself has to leave a zero in the last
    // place, for a short name too.
    if (d.GetConfigName(text, 40))
        Require(text[39] == 0);
}

// One decoder and one buffer serve the whole input, so whatever state a packet leaves in the
// decoder meets the next packet.
template <class Decoder> void Run(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> buffer(1500);
    Decoder d(C_ZLMBitStream(buffer.data(), static_cast<std::uint32_t>(buffer.size())));
    for (std::size_t at = 0; at < size;) {
        if (size - at < 2)
            break;
        // The length is cut to what is left: 05 DC asks for 1500 bytes but gets 10 when only 10
        // follow. The test above keeps size - at - 2 from wrapping around.
        const std::size_t n = std::min<std::size_t>(std::size_t(data[at]) << 8 | data[at + 1], size - at - 2);
        std::vector<std::uint8_t> packet(data + at + 2, data + at + 2 + n); // exact size for the sanitizers
        d.ReadPacketData(packet.data(), static_cast<std::uint32_t>(n));
        for (int guard = 0; d.HasUnit() && guard < 10000; ++guard) {
            Accessors(d, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
            d.NextUnit();
        }
        // Closes the packet after its units have been walked and before the next ReadPacketData.
        d.EndOfPacket();
        at += 2 + n;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Both decoders get the same bytes, each with a fresh buffer and fresh state.
    Run<C_ZLMLayerDecoder_RTP>(data, size);
    Run<C_ZLMLayerDecoder_RTP_Reverse>(data, size);
    return 0;
}
