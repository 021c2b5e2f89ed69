// The four fixed codes by their numbers and by their traits types.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vca/huffman.h"

namespace vca {
namespace {

TEST(HuffmanCodes, NumbersNameTheCodesOfTheirTraits)
{
    // The comparison is by address, so HuffmanCode must return the shared Instance object and not
    // an equal copy.
    EXPECT_EQ(HuffmanCode(1), &C_HuffmanCode<ZLM_Code1_traits>::Instance());
    EXPECT_EQ(HuffmanCode(2), &C_HuffmanCode<ZLM_Code2_traits>::Instance());
    EXPECT_EQ(HuffmanCode(3), &C_HuffmanCode<ZLM_Code3_traits>::Instance());
    EXPECT_EQ(HuffmanCode(4), &C_HuffmanCode<ZLM_Code4_traits>::Instance());
    // Valid numbers run from 1 to 4; the neighbours 0 and 5 give null instead of a default code.
    EXPECT_EQ(HuffmanCode(0), nullptr);
    EXPECT_EQ(HuffmanCode(5), nullptr);
}

// Code 4 in bits: 2 = 0, 1 = 10, 0 = 110, 3 = 1110, 4 = 1111.
TEST(HuffmanCodes, CodeFourWritesAndReadsItsBits)
{
    const auto& code = C_HuffmanCode<ZLM_Code4_traits>::Instance();
    const std::uint8_t symbols[] = {2, 1, 0, 3, 4, 2};
    std::uint8_t buffer[4] = {};
    // Six symbols cost 1 + 2 + 3 + 4 + 4 + 1 = 15 bits, which is what Encode returns.
    ASSERT_EQ(code.Encode(buffer, sizeof buffer, symbols, 6, 0), 15u);
    // 0 10 110 1110 1111 0 -> 0101 1011 1011 1100
    EXPECT_EQ(buffer[0], 0x5B);
    // The sixteenth bit is not part of the code and stays 0 from the buffer's initialisation.
    EXPECT_EQ(buffer[1], 0xBC);
    std::vector<std::uint8_t> decoded(6);
    // Decode returns the bits it consumed, so it must agree with Encode.
    ASSERT_EQ(code.Decode(buffer, sizeof buffer, decoded.data(), 6, 0), 15u);
    EXPECT_EQ(decoded, std::vector<std::uint8_t>(std::begin(symbols), std::end(symbols)));
    EXPECT_EQ(code.CodeLength(5), 0u) << "outside the alphabet";
}

} // namespace
} // namespace vca
