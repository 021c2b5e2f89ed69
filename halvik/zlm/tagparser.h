// The additional data that the analysis attaches to alarm notifications, as one metadata item
// carries it: the item's RTP packets are decoded, announcements (tag 50) open an entry per
// notification id, data chunks (tag 67) fill it, and tag 7 gives the absolute time against
// which the alarm event's clock is read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "qenlib/memory.h"

namespace Kelta {

struct AdditionalData {
    std::uint16_t id = 0; // 12 bits
    std::int64_t alarmEventTime = 0; // ms
    std::uint32_t frameClock = 0; // RTP timestamp of the packet with the announcement
    std::uint32_t count = 1;
    std::uint32_t knockOutCount = 0;
    bool finished = false;
    std::shared_ptr<std::vector<std::uint8_t>> data;
};

class ZLMTagParser {
public:
    static constexpr std::uint32_t kReassemblyBytes = 24192;
    static constexpr std::uint32_t kMaxPacket = 1512;

    ZLMTagParser();
    ~ZLMTagParser();
    ZLMTagParser(const ZLMTagParser&) = delete;
    ZLMTagParser& operator=(const ZLMTagParser&) = delete;

    // A metadata item: records of a 4-byte little-endian length and one RTP packet, over the
    // item's segments (a record may cross from one into the next).
    void parse(const qenlib::MemoryBlock* first);
    void parse(const qenlib::MemoryBlockChain& item) { parse(item.first); }
    // By notification id; kept until the next parse.
    const std::map<std::uint16_t, AdditionalData>& result() const { return m_result; }

private:
    struct State;
    void packet(const std::uint8_t* bytes, std::uint32_t length);

    std::unique_ptr<State> m_state;
    std::map<std::uint16_t, AdditionalData> m_result;
};

} // namespace Kelta
