// Hostile metadata items through the tag parser: the first byte sets the segment size the rest
// is cut into, so records cross segment bounds at every place; every result is walked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "halvik/zlm/tagparser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Segments of 1 byte up to a whole memory block.
    const std::size_t piece = 1 + std::size_t(data[0]) * (qenlib::MemoryBlock::kSize - 1) / 255;
    std::vector<std::unique_ptr<qenlib::MemoryBlock>> blocks;
    for (std::size_t at = 1; at < size; at += piece) {
        auto b = std::make_unique<qenlib::MemoryBlock>();
        b->used = static_cast<std::uint32_t>(std::min(piece, size - at));
        std::memcpy(b->data, data + at, b->used);
        if (!blocks.empty())
            blocks.back()->next = b.get();
        blocks.push_back(std::move(b));
    }
    static Kelta::ZLMTagParser parser;
    parser.parse(blocks.empty() ? nullptr : blocks.front().get());
    std::uint64_t sum = 0;
    for (const auto& [id, item] : parser.result())
        for (std::uint8_t b : *item.data)
            sum += b + id + static_cast<std::uint64_t>(item.alarmEventTime);
    return sum == 1 ? 1 : 0;
}
