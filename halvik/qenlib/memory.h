// Pooled 4000-byte blocks for media data: frames are chains of blocks, recycled at the packet
// rate instead of freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qenlib {

struct MemoryBlock {
    static constexpr std::uint32_t kSize = 4000;
    std::uint32_t used = 0;
    MemoryBlock* next = nullptr;
    std::uint8_t data[kSize];
};

struct MemoryBlockChain {
    MemoryBlock* first = nullptr;
    MemoryBlock* last = nullptr;
    std::uint64_t length = 0;
};

class MemoryBlockPool {
public:
    static constexpr std::uint32_t kMaxAppend = 2097152;
    static constexpr std::uint64_t kMaxKept = 10000;

    static MemoryBlockPool& instance();

    // A zeroed block, or null when there is no memory.
    MemoryBlock* getBlock();
    // False (nothing appended) for more than kMaxAppend bytes at once, a chain that would grow
    // beyond `limit` bytes, or no memory for a block; what the chain held stays.
    bool append(MemoryBlockChain& chain, const void* bytes, std::uint32_t length, std::uint64_t limit = UINT64_MAX);
    void releaseChain(MemoryBlockChain& chain);
    void drain();

    std::uint64_t available() const { return m_available; }
    std::uint64_t existing() const { return m_existing; }

    ~MemoryBlockPool() { drain(); }

private:
    void trim();

    std::mutex m_lock;
    std::vector<MemoryBlock*> m_free;
    std::atomic<std::uint64_t> m_available{0}, m_existing{0};
};

// The bytes of a chain, in order (tests and diagnostics).
std::vector<std::uint8_t> ChainBytes(const MemoryBlockChain& chain);

} // namespace qenlib
