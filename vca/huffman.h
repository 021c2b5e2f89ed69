// The four fixed prefix codes of ZLM payloads, named in the stream by their number 1 to 4.
#pragma once

#include <cstdint>
#include <memory>

namespace vca {

// What the four codes have in common.
class C_HuffmanCodeBase {
public:
    virtual ~C_HuffmanCodeBase() = default;
    // Decodes exactly `count` symbols from bit `startBit` of data; the bits consumed, 0 on failure.
    virtual std::uint32_t Decode(const std::uint8_t* data, std::uint32_t size, std::uint8_t* destination,
                                 std::uint32_t count, std::uint32_t startBit) const = 0;
    // Writes the codes of `count` symbols from bit `startBit`; the bits written, 0 on failure.
    virtual std::uint32_t Encode(std::uint8_t* buffer, std::uint32_t size, const std::uint8_t* symbols,
                                 std::uint32_t count, std::uint32_t startBit) const = 0;
    // 0 for a symbol outside the alphabet.
    virtual unsigned CodeLength(std::uint8_t symbol) const = 0;
};

struct ZLM_Code1_traits;
struct ZLM_Code2_traits;
struct ZLM_Code3_traits;
struct ZLM_Code4_traits;

// One fixed code, its table given by the traits type; one instance per code.
template <class Traits> class C_HuffmanCode final : public C_HuffmanCodeBase {
public:
    static const C_HuffmanCode& Instance();
    ~C_HuffmanCode() override;
    std::uint32_t Decode(const std::uint8_t* data, std::uint32_t size, std::uint8_t* destination, std::uint32_t count,
                         std::uint32_t startBit) const override;
    std::uint32_t Encode(std::uint8_t* buffer, std::uint32_t size, const std::uint8_t* symbols, std::uint32_t count,
                         std::uint32_t startBit) const override;
    unsigned CodeLength(std::uint8_t symbol) const override;

private:
    C_HuffmanCode();
    std::unique_ptr<const C_HuffmanCodeBase> m_code;
};

extern template class C_HuffmanCode<ZLM_Code1_traits>;
extern template class C_HuffmanCode<ZLM_Code2_traits>;
extern template class C_HuffmanCode<ZLM_Code3_traits>;
extern template class C_HuffmanCode<ZLM_Code4_traits>;

// The code numbered n (1..4), or none: C_HuffmanCode<ZLM_Code<n>_traits>.
const C_HuffmanCodeBase* HuffmanCode(unsigned n);

// With code n; n = 0 or n > 4 returns 0 and touches nothing.
std::uint32_t HuffmanDecode(unsigned n, const std::uint8_t* data, std::uint32_t size, std::uint8_t* destination,
                            std::uint32_t count, std::uint32_t startBit);
std::uint32_t HuffmanEncode(unsigned n, std::uint8_t* buffer, std::uint32_t size, const std::uint8_t* symbols,
                            std::uint32_t count, std::uint32_t startBit);

} // namespace vca
