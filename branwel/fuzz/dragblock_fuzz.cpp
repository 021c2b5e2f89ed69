// Feeds hostile drag blocks to the block parser: whatever it accepts has at most a block's
// records, strings within their room, and reads back the same after writing it again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "branwel/dragblock.h"

// Its own macro keeps the checks in builds with NDEBUG, where assert vanishes; the do/while makes
// it one statement, fit for the body of an unbraced for.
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
    const auto block = branwel::CDragDataObjectImpl::Parse(bytes);
    // Refusing the input is a correct answer, so such a run simply ends.
    if (!block)
        return 0;
    FUZZ_CHECK(block->Records().size() <= branwel::CDragDataObjectImpl::kCapacity);
    // Ties the record count to the bytes received: three records need kHeaderSize + 3 *
    // kRecordSize bytes of input.
    FUZZ_CHECK(size >= branwel::CDragDataObjectImpl::kHeaderSize +
                           block->Records().size() * branwel::CDragDataObjectImpl::kRecordSize);
    // The test is strict, so the longest accepted string has kStringUnits - 1 units.
    for (const auto& r : block->Records())
        for (const auto& s : r.strings)
            FUZZ_CHECK(s.size() < static_cast<qsizetype>(branwel::CDragDataObjectImpl::kStringUnits));
    const auto again = branwel::CDragDataObjectImpl::Parse(block->Serialize());
    // The equal counts are checked before the loop, which indexes both lists with the same i.
    FUZZ_CHECK(again && again->Records().size() == block->Records().size());
    for (std::size_t i = 0; i < block->Records().size(); ++i) {
        const auto& a = block->Records()[i];
        const auto& b = again->Records()[i];
        FUZZ_CHECK(a.kind == b.kind && a.value1 == b.value1 && a.value2 == b.value2);
        for (int s = 0; s < 3; ++s)
            FUZZ_CHECK(a.strings[s] == b.strings[s]);
    }
    FUZZ_CHECK(again->processId == block->processId);
    return 0;
}
