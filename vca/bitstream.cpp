/*
 * Moves bits, big-endian integers and byte runs between the caller's variables and the window,
 * advancing the cursor as it goes. Each call checks the room left before it touches the buffer or
 * the position. The byte calls work on whole bytes at m_byte and do not shift by m_bit, so a bit
 * field has to be ended with Align or Pad before them.
 */
#include "vca/bitstream.h"

#include <cstring>

namespace vca {

bool C_ZLMBitStream::ReadSignedBits(unsigned n, std::int32_t* value)
{
    std::uint32_t raw = 0;
    if (n == 0 || !value || !ReadBits(n, &raw))
        return false;
    // Extends the sign of a two's complement field: n = 4 with 1011 becomes 0xFFFFFFFB, which is
    // -5. A full 32-bit field needs none, and a shift by 32 would be undefined.
    if (n < 32 && (raw >> (n - 1)) & 1)
        raw |= ~((1u << n) - 1);
    *value = static_cast<std::int32_t>(raw);
    return true;
}

bool C_ZLMBitStream::ReadBit(bool* flag)
{
    std::uint32_t v = 0;
    if (!flag || !ReadBits(1, &v))
        return false;
    *flag = v != 0;
    return true;
}

bool C_ZLMBitStream::ReadU8(std::uint8_t* value)
{
    if (!value || m_byte >= m_size)
        return false;
    *value = m_base[m_byte++];
    return true;
}

bool C_ZLMBitStream::ReadU16(std::uint16_t* value)
{
    if (!value || RemainingBytes() < 2)
        return false;
    *value = LoadBe16(m_base + m_byte);
    m_byte += 2;
    return true;
}

bool C_ZLMBitStream::ReadU32(std::uint32_t* value)
{
    if (!value || RemainingBytes() < 4)
        return false;
    *value = LoadBe32(m_base + m_byte);
    m_byte += 4;
    return true;
}

bool C_ZLMBitStream::ReadBytes(std::uint8_t* destination, std::uint32_t n)
{
    if (!destination || RemainingBytes() < n)
        return false;
    if (n)
        std::memmove(destination, m_base + m_byte, n);
    m_byte += n;
    return true;
}

bool C_ZLMBitStream::SkipBits(std::uint64_t n)
{
    if (RemainingBits() < n)
        return false;
    // From bit 5, skipping 6 gives 11: one byte on, at bit 3.
    const std::uint64_t bits = m_bit + n;
    m_byte += static_cast<std::uint32_t>(bits / 8);
    m_bit = static_cast<std::uint32_t>(bits % 8);
    return true;
}

bool C_ZLMBitStream::SkipBytes(std::uint32_t n)
{
    if (RemainingBytes() < n)
        return false;
    m_byte += n;
    return true;
}

bool C_ZLMBitStream::WriteBits(std::uint32_t value, unsigned n)
{
    if (n > 32 || RemainingBits() < n)
        return false;
    // Goes from bit n - 1 of the value down to bit 0, ignoring higher ones. Bits of the buffer
    // outside the field keep their values, so fields can share a byte.
    for (unsigned i = n; i-- > 0;) {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> m_bit);
        if ((value >> i) & 1)
            m_base[m_byte] |= mask;
        else
            m_base[m_byte] &= static_cast<std::uint8_t>(~mask);
        if (++m_bit == 8) {
            m_bit = 0;
            ++m_byte;
        }
    }
    return true;
}

bool C_ZLMBitStream::WriteU8(std::uint8_t value)
{
    if (RemainingBytes() < 1)
        return false;
    m_base[m_byte++] = value;
    return true;
}

bool C_ZLMBitStream::WriteU16(std::uint16_t value)
{
    if (RemainingBytes() < 2)
        return false;
    StoreBe16(m_base + m_byte, value);
    m_byte += 2;
    return true;
}

bool C_ZLMBitStream::WriteU32(std::uint32_t value)
{
    if (RemainingBytes() < 4)
        return false;
    StoreBe32(m_base + m_byte, value);
    m_byte += 4;
    return true;
}

bool C_ZLMBitStream::WriteBytes(const std::uint8_t* source, std::uint32_t n)
{
    if (!source || RemainingBytes() < n)
        return false;
    // The source may overlap the window, which memmove allows.
    if (n)
        std::memmove(m_base + m_byte, source, n);
    m_byte += n;
    return true;
}

bool C_ZLMBitStream::Pad(bool ones)
{
    if (m_bit == 0)
        return true;
    // At bit 3 five bits are left, so ones writes 31; the cursor then stands on a byte boundary.
    const unsigned n = 8 - m_bit;
    return WriteBits(ones ? (1u << n) - 1 : 0, n);
}

} // namespace vca
