/*
 * Turns one metadata item into a map of additional data by notification id. Segments joins the
 * item's memory blocks into one run of bytes, parse cuts that into length-prefixed records, and
 * packet checks each RTP header before the decoder splits the packet into units. Order matters: a
 * time reference must precede an announcement, and an announcement its data chunks, or the later
 * unit is ignored. The time reference and decoder are shared by all packets of an item and start
 * afresh with the next.
 */
#include "tagparser.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "decoder.h"

namespace Kelta {

namespace {

// Reads across the segments of an item.
class Segments {
public:
    explicit Segments(const qenlib::MemoryBlock* first) : m_block(first)
    {
        // The fill level is capped at kSize here just as in here(), so the total agrees with what
        // the blocks yield; otherwise take could run past the last block.
        for (const qenlib::MemoryBlock* b = first; b; b = b->next)
            m_left += std::min<std::uint32_t>(b->used, qenlib::MemoryBlock::kSize);
        skipEmpty();
    }
    std::uint64_t left() const { return m_left; }

    // The next n bytes: in place when they lie in one segment, else copied to `spare`.
    const std::uint8_t* take(std::uint32_t n, std::uint8_t* spare)
    {
        // A request for more than is left consumes nothing.
        if (n > m_left)
            return nullptr;
        const std::uint8_t* result = nullptr;
        if (n <= here()) {
            // The pointer is taken before advance, which may already move m_block to the next
            // block.
            result = m_block->data + m_offset;
            advance(n);
            return result;
        }
        // Gathers a piece per block: for n = 4 with 3 bytes left in this block, it copies 3 and
        // then 1 from the next one with data. The spare buffer must hold n bytes.
        for (std::uint32_t done = 0; done < n;) {
            const std::uint32_t piece = std::min(n - done, here());
            std::memcpy(spare + done, m_block->data + m_offset, piece);
            advance(piece);
            done += piece;
        }
        return spare;
    }

private:
    std::uint32_t here() const { return std::min<std::uint32_t>(m_block->used, qenlib::MemoryBlock::kSize) - m_offset; }
    void advance(std::uint32_t n)
    {
        m_offset += n;
        m_left -= n;
        skipEmpty();
    }
    void skipEmpty()
    {
        // A loop, as several empty blocks may follow one another. At the end of the list m_block
        // becomes null, so here() may be called only while bytes are left.
        while (m_block && here() == 0) {
            m_block = m_block->next;
            m_offset = 0;
        }
    }

    const qenlib::MemoryBlock* m_block;
    std::uint32_t m_offset = 0;
    std::uint64_t m_left = 0;
};

} // namespace

// Working memory kept across calls. The decoder works on a view of reassembly, which therefore has
// to live as long as it does.
struct ZLMTagParser::State {
    std::uint8_t reassembly[kReassemblyBytes];
    std::uint8_t record[kMaxPacket];
    std::uint8_t length[4];
    std::optional<halvik::C_ZLMLayerDecoder_RTP> decoder;
    std::optional<std::int64_t> referenceTime; // ms
    std::uint32_t referenceClock = 0;
};

ZLMTagParser::ZLMTagParser() : m_state(std::make_unique<State>())
{
}
ZLMTagParser::~ZLMTagParser() = default;

void ZLMTagParser::parse(const qenlib::MemoryBlock* first)
{
    State& st = *m_state;
    m_result.clear();
    st.referenceTime.reset();
    st.referenceClock = 0;
    st.decoder.emplace(vca::C_ZLMBitStream(st.reassembly, kReassemblyBytes));
    Segments in(first);
    // The smallest record is 16 bytes, a 4-byte length and a 12-byte packet, so taking the length
    // can't fail here.
    while (in.left() > 15) {
        const std::uint8_t* l = in.take(4, st.length);
        const std::uint32_t n =
            std::uint32_t(l[0]) | std::uint32_t(l[1]) << 8 | std::uint32_t(l[2]) << 16 | std::uint32_t(l[3]) << 24;
        // A bad length ends the whole item, because the start of the next record is then unknown.
        // The kMaxPacket limit also keeps a copied record within st.record.
        if (n <= 11 || n > kMaxPacket || n > in.left())
            break;
        packet(in.take(n, st.record), n);
    }
    // Drops announcements for which no chunk arrived; their data pointer is still null.
    std::erase_if(m_result, [](const auto& entry) { return !entry.second.data; });
}

void ZLMTagParser::packet(const std::uint8_t* p, std::uint32_t length)
{
    State& st = *m_state;
    // Every length is checked against the packet before it is used; the padding a sender may
    // add (P bit, its count in the last byte) is no unit data.
    const std::uint32_t csrc = 4u * (p[0] & 0x0F);
    // A first byte of 0x92 names two CSRC entries, so csrc is 8 and at least 23 bytes are
    // required.
    if (length < csrc + 15)
        return;
    std::uint32_t header = 12 + csrc;
    if (p[0] & 0x10) {
        if (length < header + 4)
            return;
        // The extension's length counts 32-bit words without its own 4-byte head: 3 words add 4 +
        // 12 = 16 bytes.
        header += 4 + 4u * (std::uint32_t(p[header + 2]) << 8 | p[header + 3]);
    }
    if (header >= length)
        return;
    if (p[0] & 0x20) {
        const std::uint32_t padding = p[length - 1];
        // The subtraction can't wrap, since header < length was established above. Padding that
        // fills all the rest passes here and is caught by the check after it.
        if (padding == 0 || padding > length - header)
            return;
        length -= padding;
        if (header >= length)
            return;
    }
    halvik::C_ZLMLayerDecoder_RTP& decoder = *st.decoder;
    decoder.ReadPacketData(p, length);
    for (; decoder.HasUnit(); decoder.NextUnit()) {
        switch (decoder.GetTag()) {
        case vca::ZLM_TimeReferenceTag: {
            std::uint32_t clock = 0, high = 0, low = 0;
            if (decoder.GetTag7(&clock, &high, &low) && high != vca::kRelativeTimeHigh) {
                // The top bits of the time hold a local offset, not ticks.
                st.referenceTime = static_cast<std::int64_t>(vca::ZlmTime{high, low}.Ticks51() / 90);
                // Belongs to referenceTime and must change with it, as event clocks are converted
                // by their distance from this value.
                st.referenceClock = clock;
            }
            break;
        }
        case vca::ZLM_Tag50: {
            vca::ZlmTag50 a;
            if (!st.referenceTime || !decoder.GetTag50(&a))
                break;
            AdditionalData& item = m_result[a.id];
            // A repeated announcement starts the entry over and lets go of the data gathered so
            // far.
            item = AdditionalData{};
            item.id = a.id;
            // The unsigned difference is read as signed, so it survives a wrap of the clock:
            // reference 0xFFFFFC7C and clock 0x384 differ by 1800 ticks, giving +20 ms. A clock
            // 900 ticks before the reference gives -10 ms.
            item.alarmEventTime = *st.referenceTime + static_cast<std::int32_t>(a.clock - st.referenceClock) / 90;
            item.frameClock = decoder.GetTimestamp();
            item.finished = a.flags[1] != 0;
            break;
        }
        case vca::ZLM_Tag67: {
            halvik::ZlmTag67 chunk;
            if (!decoder.GetTag67(&chunk))
                break;
            auto it = m_result.find(chunk.id);
            if (it == m_result.end())
                break;
            // Created with the first chunk, even an empty one, which is enough to keep the entry
            // at the end of parse.
            if (!it->second.data)
                it->second.data = std::make_shared<std::vector<std::uint8_t>>();
            // Chunks are appended in order of arrival, and copied because chunk.data is valid only
            // until the decoder moves on.
            it->second.data->insert(it->second.data->end(), chunk.data, chunk.data + chunk.length);
            break;
        }
        default:
            break;
        }
    }
}

} // namespace Kelta
