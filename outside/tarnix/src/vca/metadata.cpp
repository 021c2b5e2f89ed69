/*
 * Splits a metadata item into its length-prefixed RTP packets, feeds them to a layer decoder and
 * collects one box per object. Units that a packet completes are drained before the next packet is
 * read. Units with another tag or a layer other than 0 are skipped.
 */
#include "vca/metadata.h"

#include <memory>

#include "vca/layerdecoder.h"
#include "vca/object.h"
#include "vca/zlm.h"

namespace TNX::Vca {

std::vector<QRect> ObjectsOfMetadata(const std::uint8_t* data, std::uint32_t size)
{
    std::vector<QRect> boxes;
    if (!data)
        return boxes;
    // Units of one item fit a few packets; the decoder joins fragments within this buffer.
    std::vector<std::uint8_t> buffer(4 * vca::kMaxRtpPacket);
    vca::C_ZLMLayerDecoder_RTP decoder(vca::C_ZLMBitStream(buffer.data(), static_cast<std::uint32_t>(buffer.size())));
    auto shape = std::make_unique<vca::C_ZLMShape>();
    // `at` never passes `size`, so the unsigned subtraction cannot wrap; comparing `length` with
    // what is left avoids an overflowing sum.
    for (std::uint32_t at = 0; size - at >= 4;) {
        const std::uint32_t length = std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 |
                                     std::uint32_t(data[at + 2]) << 16 | std::uint32_t(data[at + 3]) << 24;
        at += 4;
        if (length > size - at)
            break;
        decoder.ReadPacketData(data + at, length);
        at += length;
        for (; decoder.HasUnit(); decoder.NextUnit()) {
            if (decoder.GetTag() != vca::ZLM_ObjectTag || decoder.GetLayer() != 0)
                continue;
            vca::C_ZLMObjectDecoder object;
            // The first property with a well-ordered shape gives the object's box; an object
            // without one adds nothing.
            for (bool more = object.ReadObject(decoder.GetPayload()); more; more = object.NextProperty()) {
                if (!object.GetShape(shape.get()) || shape->right < shape->left || shape->bottom < shape->top)
                    continue;
                boxes.push_back(QRect(QPoint(shape->left, shape->top), QPoint(shape->right, shape->bottom)));
                break;
            }
        }
    }
    return boxes;
}

} // namespace TNX::Vca
