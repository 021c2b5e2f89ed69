// Feeds hostile drag blocks to the block parser, as if this process had written them (the
// process id is taken from the block, so the checks after it run too): whatever it accepts has
// at most an object's items, lies inside the block, and reads back the same after writing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "player/cameodrag.h"

#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::uint32_t writer = size >= 8 ? std::uint32_t(data[4]) | std::uint32_t(data[5]) << 8 |
                                                 std::uint32_t(data[6]) << 16 | std::uint32_t(data[7]) << 24
                                           : 0;
    FUZZ_CHECK(!CCameoDragData::SetData(bytes, writer + 1));
    const auto block = CCameoDragData::SetData(bytes, writer);
    if (!block)
        return 0;
    FUZZ_CHECK(block->Items().size() <= CCameoDragData::kCapacity);
    FUZZ_CHECK(size >= block->HeaderSize() + block->Items().size() * CCameoDragData::kItemSize);
    for (const CameoDragItem& item : block->Items())
        for (const QString* text : {&item.text1, &item.text2, &item.text3})
            FUZZ_CHECK(text->size() < static_cast<qsizetype>(CCameoDragData::kTextUnits));
    const auto again = CCameoDragData::SetData(block->GetData(), block->ProcessId());
    FUZZ_CHECK(again && again->Items().size() == block->Items().size());
    for (std::size_t i = 0; i < block->Items().size(); ++i) {
        const CameoDragItem& a = block->Items()[i];
        const CameoDragItem& b = again->Items()[i];
        FUZZ_CHECK(a.kind == b.kind && a.a == b.a && a.b == b.b);
        FUZZ_CHECK(a.text1 == b.text1 && a.text2 == b.text2 && a.text3 == b.text3);
    }
    return 0;
}
