// The bit cursor every ZLM coder works on: a window over the caller's bytes, big-endian
// integers, bit fields most significant bit first. Failures return false and consume nothing.
#pragma once

#include <cstdint>
#include <cstring>

namespace vca {

class C_ZLMBitStream {
public:
    C_ZLMBitStream() = default;
    C_ZLMBitStream(const std::uint8_t* buffer, std::uint32_t size) { Attach(buffer, size); }

    void Attach(const std::uint8_t* buffer, std::uint32_t size)
    {
        m_base = const_cast<std::uint8_t*>(buffer);
        m_size = size;
        m_byte = 0;
        m_bit = 0;
    }

    std::uint8_t* Base() const { return m_base; }
    std::uint32_t Size() const { return m_size; }
    std::uint32_t BytePosition() const { return m_byte; }
    std::uint32_t BitPosition() const { return m_bit; }
    std::uint8_t* Current() const { return m_base + m_byte; }

    // A partly used byte counts as used.
    std::uint32_t RemainingBytes() const
    {
        const std::uint32_t left = m_size - m_byte;
        return m_bit ? (left ? left - 1 : 0) : left;
    }
    std::uint64_t RemainingBits() const { return std::uint64_t(m_size - m_byte) * 8 - m_bit; }
    std::uint32_t UsedBytes() const { return m_byte + (m_bit ? 1 : 0); }
    std::uint64_t BitOffset() const { return std::uint64_t(m_byte) * 8 + m_bit; }

    bool ReadBits(unsigned n, std::uint32_t* value);
    bool ReadSignedBits(unsigned n, std::int32_t* value);
    bool ReadBit(bool* flag);
    bool ReadU8(std::uint8_t* value);
    bool ReadU16(std::uint16_t* value);
    bool ReadU32(std::uint32_t* value);
    bool ReadBytes(std::uint8_t* destination, std::uint32_t n);
    bool SkipBits(std::uint64_t n);
    bool SkipBytes(std::uint32_t n);
    void Align()
    {
        if (m_bit) {
            ++m_byte;
            m_bit = 0;
        }
    }
    // The current byte becomes the first of the window; the bit position stays.
    void Rebase()
    {
        m_base += m_byte;
        m_size -= m_byte;
        m_byte = 0;
    }
    // A fresh cursor over the n bytes at the current byte.
    C_ZLMBitStream View(std::uint32_t n) const { return C_ZLMBitStream(Current(), n); }

    bool WriteBits(std::uint32_t value, unsigned n);
    bool WriteBit(bool flag) { return WriteBits(flag ? 1 : 0, 1); }
    bool WriteU8(std::uint8_t value);
    bool WriteU16(std::uint16_t value);
    bool WriteU32(std::uint32_t value);
    bool WriteBytes(const std::uint8_t* source, std::uint32_t n);
    // Fills the rest of a partly written byte.
    bool Pad(bool ones);

    // Moves the position back to `byte` (bit 0); used by writers that undo a failed record.
    void Seek(std::uint32_t byte, std::uint32_t bit = 0)
    {
        m_byte = byte;
        m_bit = bit;
    }

private:
    std::uint8_t* m_base = nullptr;
    std::uint32_t m_size = 0;
    std::uint32_t m_byte = 0;
    std::uint32_t m_bit = 0;
};

// Inline: the decoders call it for every few bits of a day's metadata.
inline bool C_ZLMBitStream::ReadBits(unsigned n, std::uint32_t* value)
{
    if (n > 32 || !value)
        return false;
    if (n == 0) {
        // Nothing to take; the word path below would shift by its full width.
        *value = 0;
        return true;
    }
    const std::uint32_t need = (m_bit + n + 7) / 8;
    if (m_size - m_byte < need)
        return false;
    std::uint64_t acc = 0;
    unsigned loaded = need;
    if (m_size - m_byte >= 8) {
        // The common case inside a payload: one 8-byte load.
        std::uint64_t word;
        std::memcpy(&word, m_base + m_byte, 8);
        acc = __builtin_bswap64(word);
        loaded = 8;
    } else {
        for (std::uint32_t i = 0; i < need; ++i)
            acc = acc << 8 | m_base[m_byte + i];
    }
    const unsigned tail = loaded * 8 - m_bit - n;
    acc >>= tail;
    *value = n == 32 ? static_cast<std::uint32_t>(acc) : static_cast<std::uint32_t>(acc & ((1ull << n) - 1));
    const std::uint32_t bits = m_bit + n;
    m_byte += bits / 8;
    m_bit = bits % 8;
    return true;
}

// The number of hexadecimal digits of v (1 for 0).
inline unsigned HexDigits(std::uint32_t v)
{
    unsigned n = 1;
    while (v >>= 4)
        ++n;
    return n;
}

// The number of bits of v (0 for 0).
inline unsigned BitLength(std::uint32_t v)
{
    unsigned n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

inline std::uint32_t LoadBe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint16_t LoadBe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline void StoreBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline void StoreBe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

} // namespace vca
