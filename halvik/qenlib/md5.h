// MD5 (RFC 1321) for content fingerprints in diagnostics; not for anything that must resist
// an adversary.
#pragma once

#include <cstdint>
#include <string>

namespace qenlib {

class Md5 {
public:
    Md5() { reset(); }
    void resetAndUpdate(const void* data, std::size_t length);
    // After `digest` a new digest starts. A length of 0 digests nothing: binary data is never
    // taken for a zero-terminated text.
    void update(const void* data, std::size_t length);
    // Text without its terminating zero.
    void updateText(const char* text);
    // Finalises once; later calls return the same bytes.
    const std::uint8_t* digest();
    const std::string& hex()
    {
        digest();
        return m_hex;
    }

private:
    void reset();
    void block(const std::uint8_t* p);

    std::uint32_t m_state[4] = {};
    std::uint64_t m_bits = 0;
    std::uint8_t m_buffer[64] = {};
    std::uint8_t m_digest[16] = {};
    std::string m_hex;
    bool m_final = false;
};

} // namespace qenlib
