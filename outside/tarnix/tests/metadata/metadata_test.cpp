// The objects the video control reads from a metadata item: whole items, and items whose packet
// lengths or bytes are damaged, which end the reading without reaching past the item.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "vca/layerencoder.h"
#include "vca/metadata.h"
#include "vca/object.h"
#include "vca/zlm.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One RTP packet of payload type 98 carrying one object unit per box.
Bytes Packet(const std::vector<QRect>& boxes, std::uint16_t sequence)
{
    // The encoder writes into this fixed buffer. Only the bytes it reports as used are copied into
    // the packet below, so the unused zeros at the end never reach the reader.
    Bytes units(4000);
    vca::C_ZLMLayerEncoder e(vca::C_ZLMBitStream(units.data(), static_cast<std::uint32_t>(units.size())));
    auto shape = std::make_unique<vca::C_ZLMShape>();
    // Numbering starts again at 1 in each packet, so in the case with one object per packet both
    // boxes carry id 1, and the reader must still give both.
    std::uint32_t id = 1;
    for (const QRect& box : boxes) {
        Bytes object(600);
        vca::C_ZLMObjectEncoder o(vca::C_ZLMBitStream(object.data(), static_cast<std::uint32_t>(object.size())));
        *shape = vca::C_ZLMShape{};
        // QRect's corners are inclusive, so right() is left + width - 1. The first box, (10, 20)
        // to (42, 68), is 33 by 49, has its centre at (26, 44) and an area of 1617.
        shape->left = shape->startX = box.left();
        shape->top = shape->startY = box.top();
        shape->right = box.right();
        shape->bottom = box.bottom();
        shape->centerX = box.center().x();
        shape->centerY = box.center().y();
        shape->area = static_cast<std::uint32_t>(box.width() * box.height());
        shape->codeCount = 4;
        const std::uint8_t codes[4] = {0, 6, 4, 2};
        for (unsigned i = 0; i < 4; ++i)
            shape->SetCode(i, codes[i]);
        // The calls run left to right and stop at the first that fails: the object has to be begun
        // before it takes a shape, and hold the shape before it joins the packet's units.
        EXPECT_TRUE(o.BeginObject(id++, vca::kObjectHasValue, 20000) && o.WriteShape(*shape) && e.WriteObject(o));
    }
    Bytes packet(vca::kRtpHeaderLength);
    vca::WriteRtpHeader(packet.data(), true, sequence, 90000);
    packet.insert(packet.end(), units.begin(), units.begin() + e.GetOutput().UsedBytes());
    return packet;
}

// Packets each after its length, little-endian, as the replay hands them on.
void Append(Bytes& item, const Bytes& packet, std::uint32_t length)
{
    // Lowest byte first, the cast keeping eight bits each time: 300 (0x12C) becomes 2C 01 00 00.
    // The length is a parameter of its own so that a case can state one the packet does not have.
    for (int shift = 0; shift < 32; shift += 8)
        item.push_back(static_cast<std::uint8_t>(length >> shift));
    item.insert(item.end(), packet.begin(), packet.end());
}

// Both boxes are 33 by 49 and differ only in position, so a mix-up of the two shows in the
// corners.
const QRect kFirst(QPoint(10, 20), QPoint(42, 68)), kSecond(QPoint(100, 50), QPoint(132, 98));

struct ItemCase {
    // Used as the end of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    // A function rather than finished bytes, so the packets are built inside the running test and
    // a failed EXPECT in Packet is reported there.
    std::function<Bytes()> item;
    std::vector<QRect> boxes;
};

class MetadataItem : public ::testing::TestWithParam<ItemCase> {};

TEST_P(MetadataItem, GivesTheBoxesReadBeforeAnyDamage)
{
    const Bytes item = GetParam().item();
    // Whole vectors are compared, so a missing box, an extra one or a changed order fails as well
    // as a wrong corner.
    EXPECT_EQ(TNX::Vca::ObjectsOfMetadata(item.data(), static_cast<std::uint32_t>(item.size())), GetParam().boxes);
}

INSTANTIATE_TEST_SUITE_P(Items, MetadataItem,
                         ::testing::Values(ItemCase{"TwoObjectsInOnePacket",
                                                    [] {
                                                        Bytes item;
                                                        const Bytes p = Packet({kFirst, kSecond}, 1);
                                                        Append(item, p, static_cast<std::uint32_t>(p.size()));
                                                        return item;
                                                    },
                                                    {kFirst, kSecond}},
                                           ItemCase{"OneObjectPerPacket",
                                                    [] {
                                                        Bytes item;
                                                        const Bytes a = Packet({kFirst}, 1), b = Packet({kSecond}, 2);
                                                        Append(item, a, static_cast<std::uint32_t>(a.size()));
                                                        // The second length starts right after the first
                                                        // packet's last byte, with no padding between them.
                                                        Append(item, b, static_cast<std::uint32_t>(b.size()));
                                                        return item;
                                                    },
                                                    {kFirst, kSecond}},
                                           ItemCase{"ALengthPastTheItemEndsTheReading",
                                                    [] {
                                                        Bytes item;
                                                        const Bytes a = Packet({kFirst}, 1), b = Packet({kSecond}, 2);
                                                        Append(item, a, static_cast<std::uint32_t>(a.size()));
                                                        // All of b's bytes are present; only its length is
                                                        // wrong. It lies 16 below 2^32, so adding it to the
                                                        // reading position in 32 bits would wrap to a small
                                                        // number that seems to fit.
                                                        Append(item, b, 0xFFFFFFF0u);
                                                        return item;
                                                    },
                                                    {kFirst}},
                                           ItemCase{"AnItemCutInsideItsPacket",
                                                    [] {
                                                        Bytes item;
                                                        const Bytes p = Packet({kFirst}, 1);
                                                        Append(item, p, static_cast<std::uint32_t>(p.size()));
                                                        // The length still counts the five bytes removed, so
                                                        // the packet no longer fits and none of it is read,
                                                        // not even the part of the object that is left.
                                                        item.resize(item.size() - 5);
                                                        return item;
                                                    },
                                                    {}},
                                           ItemCase{"APacketOfAnotherPayloadType",
                                                    [] {
                                                        Bytes item;
                                                        Bytes p = Packet({kFirst}, 1);
                                                        // The second byte of an RTP header holds the marker
                                                        // in its top bit and the payload type in the other
                                                        // seven. The marker is kept and 98 becomes 96, so
                                                        // 0xE2 would turn into 0xE0.
                                                        p[1] = static_cast<std::uint8_t>((p[1] & 0x80) | 96);
                                                        Append(item, p, static_cast<std::uint32_t>(p.size()));
                                                        return item;
                                                    },
                                                    {}},
                                           ItemCase{"ALengthCutShort",
                                                    [] {
                                                        // Two of the four bytes a length needs: there is no
                                                        // length to read, let alone a packet.
                                                        return Bytes{0x10, 0x00};
                                                    },
                                                    {}},
                                           ItemCase{"Nothing", [] { return Bytes{}; }, {}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(MetadataItem, NoBytesAtAllGiveNoBoxes)
{
    // The pointer is null although the size claims 100 bytes, so the size alone must not start the
    // reading.
    EXPECT_TRUE(TNX::Vca::ObjectsOfMetadata(nullptr, 100).empty());
}

} // namespace
