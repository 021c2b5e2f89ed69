/*
 * Encodes and decodes byte symbols with four fixed prefix codes, at any bit position of a buffer
 * and with the most significant bit first. Each traits struct describes one code; CanonicalCode
 * builds the code words and a lookup table from it, and C_HuffmanCode wraps that behind a shared
 * Instance. HuffmanDecode and HuffmanEncode pick a code by its number, 1 to 4, and pass the call
 * on. A code does not change after its construction, so calls share no mutable state. Results are
 * counts of bits, where 0 means failure or nothing to do.
 */
#include "vca/huffman.h"

#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace vca {

namespace {

// A canonical code given by its counts per length and its symbol order. Decoding looks a code up
// by its run of leading ones and the (at most 4) bits after the 0 that ends the run; a code made
// of ones only has an entry of its own.
class CanonicalCode final : public C_HuffmanCodeBase {
public:
    // Hands out the code words in order: the next code of the same length is one higher, and a
    // further bit doubles the value. For ZLM_Code4_traits the counts 1, 1, 1, 2 give 0, 10, 110,
    // 1110 and 1111 to the symbols 2, 1, 0, 3 and 4. The counts must add up to the number of
    // symbols, at most 256.
    CanonicalCode(std::initializer_list<std::uint8_t> counts, std::initializer_list<std::uint8_t> order,
                  unsigned alphabet)
        : m_alphabet(alphabet)
    {
        std::array<std::uint8_t, 256> symbols{};
        unsigned n = 0;
        if (order.size() == 0)
            for (unsigned s = 0; s < alphabet; ++s)
                symbols[n++] = static_cast<std::uint8_t>(s);
        else
            for (std::uint8_t s : order)
                symbols[n++] = s;
        std::uint32_t value = 0;
        unsigned next = 0;
        unsigned length = 1;
        for (std::uint8_t count : counts) {
            for (unsigned i = 0; i < count; ++i, ++value) {
                const std::uint8_t s = symbols[next++];
                m_code[s] = value;
                m_length[s] = static_cast<std::uint8_t>(length);
                Index(value, length, s);
            }
            // Also runs after a count of 0, so an unused length still adds its bit: in
            // ZLM_Code1_traits the codes go from 0 with one bit to 100 with three.
            value <<= 1;
            ++length;
        }
    }

    // Returns the bits consumed by exactly count symbols. On failure it returns 0, but the symbols
    // decoded up to then are already in the destination.
    std::uint32_t Decode(const std::uint8_t* data, std::uint32_t size, std::uint8_t* destination, std::uint32_t count,
                         std::uint32_t startBit) const override
    {
        if (!data || !destination || count == 0 || startBit >= std::uint64_t(size) * 8)
            return 0;
        const std::uint64_t end = std::uint64_t(size) * 8;
        std::uint64_t pos = startBit;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t window = Peek(data, size, pos);
            // The longest code has 23 bits, so the 32-bit window holds a whole code.
            const unsigned ones = std::countl_one(window);
            // Keeps length 0 when no code matches, which ends the decoding below.
            Entry e{};
            // An all-ones code has no closing 0, so it is recognised by its length alone and
            // tested first. In ZLM_Code4_traits the bits 11110 are 1111 for symbol 4, and the 0
            // already belongs to the next symbol.
            if (m_allOnes.length && ones >= m_allOnes.length)
                e = m_allOnes;
            else if (ones < kRuns)
                e = m_table[ones][(std::uint64_t(window) << (ones + 1) >> 28) & 0xF];
            // The zeros that Peek supplies past the end can look like a code, so one that would
            // reach beyond the data is refused as well.
            if (e.length == 0 || pos + e.length > end)
                return 0;
            destination[i] = e.symbol;
            pos += e.length;
        }
        return static_cast<std::uint32_t>(pos - startBit);
    }

    // Returns the bits written. When a symbol has no code or the space runs out it returns 0, with
    // the bytes completed so far already changed.
    std::uint32_t Encode(std::uint8_t* buffer, std::uint32_t size, const std::uint8_t* symbols, std::uint32_t count,
                         std::uint32_t startBit) const override
    {
        if (!buffer || startBit >= std::uint64_t(size) * 8 || (count && !symbols))
            return 0;
        std::uint32_t byte = startBit / 8;
        unsigned used = startBit % 8;
        std::uint32_t acc = used ? buffer[byte] >> (8 - used) : 0; // the bits before the start stay
        std::uint64_t written = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const unsigned len = CodeLength(symbols[i]);
            if (len == 0)
                return 0;
            const std::uint32_t code = m_code[symbols[i]];
            // With 101 in front of start bit 3, symbol 1 of ZLM_Code4_traits (code 10) makes
            // 10110, which the padding after the loop turns into 0xB0.
            for (unsigned b = len; b-- > 0;) {
                acc = acc << 1 | ((code >> b) & 1);
                if (++used == 8) {
                    if (byte >= size)
                        return 0;
                    buffer[byte++] = static_cast<std::uint8_t>(acc);
                    acc = 0;
                    used = 0;
                }
            }
            written += len;
        }
        // The last, partly filled byte gets zeros after the final code, so bits that stood there
        // are lost. A run that ends on a byte boundary touches no further byte.
        if (used) {
            if (byte >= size)
                return 0;
            buffer[byte] = static_cast<std::uint8_t>(acc << (8 - used));
        }
        return static_cast<std::uint32_t>(written);
    }

    // The length 0 for a symbol outside the alphabet is what makes Encode fail.
    unsigned CodeLength(std::uint8_t symbol) const override { return symbol < m_alphabet ? m_length[symbol] : 0; }

private:
    // Leading ones that the table can tell apart, 0 to 23; the longest run before a 0 in the codes
    // below is 18, in ZLM_Code1_traits.
    static constexpr unsigned kRuns = 24;
    struct Entry {
        std::uint8_t symbol = 0;
        std::uint8_t length = 0;
    };

    // Enters a code in every table slot that its bits can lead to. Code 1010 has one leading 1
    // and, after the 0, the tail 10, so it fills slots 8 to 11 of row 1; whatever two bits follow
    // it, the lookup finds it.
    void Index(std::uint32_t value, unsigned length, std::uint8_t symbol)
    {
        // Leading ones of the code within its length.
        unsigned ones = 0;
        while (ones < length && ((value >> (length - 1 - ones)) & 1))
            ++ones;
        const Entry e{symbol, static_cast<std::uint8_t>(length)};
        if (ones == length) {
            m_allOnes = e;
            return;
        }
        const unsigned rest = length - ones - 1; // bits after the terminating 0, at most 4
        const std::uint32_t tail = value & ((1u << rest) - 1);
        for (std::uint32_t fill = 0; fill < (1u << (4 - rest)); ++fill)
            m_table[ones][(tail << (4 - rest)) | fill] = e;
    }

    // 32 bits from bit `pos`, MSB aligned, zeros past the end.
    static std::uint32_t Peek(const std::uint8_t* data, std::uint32_t size, std::uint64_t pos)
    {
        // Five bytes, because 32 bits that start inside a byte reach into a fifth one.
        std::uint64_t acc = 0;
        const std::uint64_t first = pos / 8;
        for (unsigned i = 0; i < 5; ++i)
            acc = acc << 8 | (first + i < size ? data[first + i] : 0);
        // For pos % 8 = 3 the shift by 5 drops the surplus low bits, and the cast drops the 3 bits
        // before pos.
        return static_cast<std::uint32_t>(acc >> (8 - pos % 8));
    }

    unsigned m_alphabet;
    std::array<std::uint32_t, 256> m_code{};
    std::array<std::uint8_t, 256> m_length{};
    Entry m_table[kRuns][16]{};
    // Length 0 means that the code has no all-ones word, as with ZLM_Code1_traits and
    // ZLM_Code2_traits.
    Entry m_allOnes{};
};

} // namespace

// The codes' tables: counts of codes per length from 1 bit up, and the symbols in code order
// (empty: 0, 1, 2, ...).
struct ZLM_Code1_traits {
    // Small symbols are short: 0 takes 1 bit, 12 to 27 take 8, and each further group of 16 takes
    // one more, up to 23 bits for 252 to 255.
    static constexpr std::initializer_list<std::uint8_t> kCounts{1,  0,  1,  2,  2,  2,  4,  16, 16, 16, 16, 16,
                                                                 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 4};
    static constexpr std::initializer_list<std::uint8_t> kOrder{};
    static constexpr unsigned kAlphabet = 256;
};
struct ZLM_Code2_traits {
    // Symbol 0 takes 2 bits, 1 to 8 take 5, and the groups of 16 after them start at 6 bits; 249
    // to 255 take 21.
    static constexpr std::initializer_list<std::uint8_t> kCounts{0,  1,  0,  0,  8,  16, 16, 16, 16, 16, 16,
                                                                 16, 16, 16, 16, 16, 16, 16, 16, 16, 7};
    static constexpr std::initializer_list<std::uint8_t> kOrder{};
    static constexpr unsigned kAlphabet = 256;
};
struct ZLM_Code3_traits {
    // Here the order matters: 16 comes first and gets the single bit 0, while 2 comes last and
    // gets fourteen ones.
    static constexpr std::initializer_list<std::uint8_t> kCounts{1, 0, 2, 2, 3, 1, 1, 1, 1, 0, 0, 0, 12, 8};
    static constexpr std::initializer_list<std::uint8_t> kOrder{16, 15, 9,  0,  17, 23, 8,  25, 24, 7,  1,
                                                                31, 30, 29, 28, 27, 26, 22, 21, 20, 19, 18,
                                                                14, 13, 12, 11, 10, 6,  5,  4,  3,  2};
    static constexpr unsigned kAlphabet = 32;
};
struct ZLM_Code4_traits {
    static constexpr std::initializer_list<std::uint8_t> kCounts{1, 1, 1, 2};
    static constexpr std::initializer_list<std::uint8_t> kOrder{2, 1, 0, 3, 4};
    static constexpr unsigned kAlphabet = 5;
};

template <class Traits>
C_HuffmanCode<Traits>::C_HuffmanCode()
    : m_code(std::make_unique<CanonicalCode>(Traits::kCounts, Traits::kOrder, Traits::kAlphabet))
{
}

template <class Traits> C_HuffmanCode<Traits>::~C_HuffmanCode() = default;

template <class Traits>
std::uint32_t C_HuffmanCode<Traits>::Decode(const std::uint8_t* data, std::uint32_t size, std::uint8_t* destination,
                                            std::uint32_t count, std::uint32_t startBit) const
{
    return m_code->Decode(data, size, destination, count, startBit);
}

template <class Traits>
std::uint32_t C_HuffmanCode<Traits>::Encode(std::uint8_t* buffer, std::uint32_t size, const std::uint8_t* symbols,
                                            std::uint32_t count, std::uint32_t startBit) const
{
    return m_code->Encode(buffer, size, symbols, count, startBit);
}

template <class Traits> unsigned C_HuffmanCode<Traits>::CodeLength(std::uint8_t symbol) const
{
    return m_code->CodeLength(symbol);
}

// Built on the first call, which the language makes thread-safe, and shared from then on.
template <class Traits> const C_HuffmanCode<Traits>& C_HuffmanCode<Traits>::Instance()
{
    static const C_HuffmanCode code;
    return code;
}

// The member templates are defined only in this file, so other files can link to just these four.
// A fifth code needs a line here, an entry in kCodes and a higher limit in HuffmanCode.
template class C_HuffmanCode<ZLM_Code1_traits>;
template class C_HuffmanCode<ZLM_Code2_traits>;
template class C_HuffmanCode<ZLM_Code3_traits>;
template class C_HuffmanCode<ZLM_Code4_traits>;

namespace {
// Built when the library is loaded.
const C_HuffmanCodeBase* const kCodes[4] = {
    &C_HuffmanCode<ZLM_Code1_traits>::Instance(), &C_HuffmanCode<ZLM_Code2_traits>::Instance(),
    &C_HuffmanCode<ZLM_Code3_traits>::Instance(), &C_HuffmanCode<ZLM_Code4_traits>::Instance()};
} // namespace

// Numbers count from 1; any other number gives null, which the two functions below turn into the
// result 0.
const C_HuffmanCodeBase* HuffmanCode(unsigned n)
{
    return n >= 1 && n <= 4 ? kCodes[n - 1] : nullptr;
}

std::uint32_t HuffmanDecode(unsigned n, const std::uint8_t* data, std::uint32_t size, std::uint8_t* destination,
                            std::uint32_t count, std::uint32_t startBit)
{
    const C_HuffmanCodeBase* code = HuffmanCode(n);
    return code ? code->Decode(data, size, destination, count, startBit) : 0;
}

std::uint32_t HuffmanEncode(unsigned n, std::uint8_t* buffer, std::uint32_t size, const std::uint8_t* symbols,
                            std::uint32_t count, std::uint32_t startBit)
{
    const C_HuffmanCodeBase* code = HuffmanCode(n);
    return code ? code->Encode(buffer, size, symbols, count, startBit) : 0;
}

} // namespace vca
