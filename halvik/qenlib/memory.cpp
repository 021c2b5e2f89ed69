/*
 * Hands out fixed-size blocks from a shared free list and builds byte chains from them. Appending
 * takes blocks and fills them, and releasing a chain puts its blocks back on the list, which is
 * then cut to its maximum. The mutex guards the list; one counter follows the blocks waiting
 * there, the other the blocks allocated, including those in use.
 */
#include "memory.h"

#include <cstring>
#include <new>

namespace qenlib {

MemoryBlockPool& MemoryBlockPool::instance()
{
    static MemoryBlockPool pool;
    return pool;
}

MemoryBlock* MemoryBlockPool::getBlock()
{
    MemoryBlock* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_free.empty()) {
            block = m_free.back();
            m_free.pop_back();
            --m_available;
        }
    }
    // Allocation happens outside the lock, so other threads can use the list meanwhile.
    if (!block) {
        block = new (std::nothrow) MemoryBlock;
        if (!block)
            return nullptr;
        ++m_existing;
    }
    block->next = nullptr;
    block->used = 0;
    // A recycled block still holds its former bytes, hence the clearing.
    std::memset(block->data, 0, sizeof block->data);
    return block;
}

bool MemoryBlockPool::append(MemoryBlockChain& chain, const void* bytes, std::uint32_t length, std::uint64_t limit)
{
    if (length == 0)
        return true;
    if (!bytes || length > kMaxAppend || chain.length + length > limit)
        return false;
    // Blocks are taken first, so that a failure leaves the chain as it was.
    const std::uint32_t room = chain.last ? MemoryBlock::kSize - chain.last->used : 0;
    MemoryBlock* added = nullptr;
    MemoryBlock* addedLast = nullptr;
    // With 3900 bytes used in the last block, 5000 new ones find room for 100; the remaining 4900
    // need two blocks, filled with 4000 and 900.
    for (std::uint64_t need = length > room ? length - room : 0; need > 0;) {
        MemoryBlock* b = getBlock();
        if (!b) {
            // Gives back the blocks gathered so far; they were not yet linked to the chain.
            MemoryBlockChain undo{added, addedLast, 0};
            releaseChain(undo);
            return false;
        }
        (addedLast ? addedLast->next : added) = b;
        addedLast = b;
        need -= std::min<std::uint64_t>(need, MemoryBlock::kSize);
    }
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t left = length;
    if (chain.last && room) {
        const std::uint32_t take = std::min(room, left);
        std::memcpy(chain.last->data + chain.last->used, p, take);
        chain.last->used += take;
        p += take;
        left -= take;
    }
    if (added) {
        (chain.last ? chain.last->next : chain.first) = added;
        chain.last = addedLast;
        for (MemoryBlock* b = added; b; b = b->next) {
            const std::uint32_t take = std::min(MemoryBlock::kSize, left);
            std::memcpy(b->data, p, take);
            b->used = take;
            p += take;
            left -= take;
        }
    }
    chain.length += length;
    return true;
}

void MemoryBlockPool::releaseChain(MemoryBlockChain& chain)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (MemoryBlock* b = chain.first; b;) {
            MemoryBlock* next = b->next;
            m_free.push_back(b);
            ++m_available;
            b = next;
        }
    }
    chain = {};
    // Called after the lock's scope ends, because trim takes the same non-recursive mutex and
    // would deadlock.
    trim();
}

void MemoryBlockPool::trim()
{
    std::lock_guard<std::mutex> lock(m_lock);
    while (m_free.size() > kMaxKept) {
        delete m_free.back();
        m_free.pop_back();
        --m_available;
        --m_existing;
    }
}

// Frees only blocks on the free list; those still in chains stay valid and counted as existing.
void MemoryBlockPool::drain()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (MemoryBlock* b : m_free) {
        delete b;
        --m_available;
        --m_existing;
    }
    m_free.clear();
}

std::vector<std::uint8_t> ChainBytes(const MemoryBlockChain& chain)
{
    std::vector<std::uint8_t> out;
    out.reserve(chain.length);
    for (const MemoryBlock* b = chain.first; b; b = b->next)
        out.insert(out.end(), b->data, b->data + b->used);
    return out;
}

} // namespace qenlib
