/*
 * Turns a drag block into bytes and back. Serialize writes a fixed header and then the records at
 * fixed offsets, and Parse reads the same offsets after checking the sizes the block claims. The
 * two share one layout through Put32, Get32 and the size constants, so a changed offset must
 * change on both sides.
 */
#include "branwel/dragblock.h"

#include <QtEndian>

#include <cstring>

namespace branwel {

namespace {
void Put32(QByteArray& b, std::size_t at, std::uint32_t v)
{
    qToLittleEndian(v, b.data() + at);
}
std::uint32_t Get32(const QByteArray& b, std::size_t at)
{
    return qFromLittleEndian<std::uint32_t>(b.constData() + at);
}
} // namespace

bool CDragDataObjectImpl::Append(const DragObjectItem& record)
{
    if (records_.size() >= kCapacity)
        return false;
    records_.push_back(record);
    return true;
}

QByteArray CDragDataObjectImpl::Serialize() const
{
    // Zero filling ends and pads the strings, as only their own units are written below. Two
    // records give 28 + 2 * 1548 = 3124 bytes.
    QByteArray b(static_cast<qsizetype>(kHeaderSize + records_.size() * kRecordSize), '\0');
    Put32(b, 0, kHeaderSize);
    Put32(b, 4, processId);
    Put32(b, 8, static_cast<std::uint32_t>(records_.size()));
    Put32(b, 12, kHeaderSize);
    Put32(b, 16, flags);
    Put32(b, 20, sourceWindow);
    Put32(b, 24, sourceItem);
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const std::size_t at = kHeaderSize + i * kRecordSize;
        const DragObjectItem& r = records_[i];
        for (int s = 0; s < 3; ++s) {
            // Cutting at 255 units leaves the last of the 256 at zero, so a full-length string
            // still has its NUL.
            const QString text = r.strings[s].left(static_cast<qsizetype>(kStringUnits - 1));
            for (qsizetype u = 0; u < text.size(); ++u)
                qToLittleEndian<std::uint16_t>(text[u].unicode(), b.data() + at + static_cast<std::size_t>(s) * 512 +
                                                                      2 * static_cast<std::size_t>(u));
        }
        Put32(b, at + 1536, static_cast<std::uint32_t>(r.value1));
        Put32(b, at + 1540, static_cast<std::uint32_t>(r.value2));
        Put32(b, at + 1544, static_cast<std::uint32_t>(r.kind));
    }
    return b;
}

std::optional<CDragDataObjectImpl> CDragDataObjectImpl::Parse(const QByteArray& bytes)
{
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    if (size < kHeaderSize)
        return std::nullopt;
    // The records begin where the block says, so a header longer than 28 bytes is accepted and its
    // extra bytes are passed over.
    const std::uint32_t first = Get32(bytes, 0);
    const std::uint32_t count = Get32(bytes, 8);
    if (first < kHeaderSize || count > kCapacity)
        return std::nullopt;
    // Summed in 64 bits: in 32 bits a start of 4294967295 plus one record would wrap to 1547 and
    // pass. With a start of 28, one record needs at least 1576 bytes.
    if (static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(count) * kRecordSize > size)
        return std::nullopt;
    CDragDataObjectImpl block;
    block.processId = Get32(bytes, 4);
    block.flags = Get32(bytes, 16);
    // Without bit 0 the source fields keep their zeros, and SourceItemFor answers 0.
    if (block.flags & 1) {
        block.sourceWindow = Get32(bytes, 20);
        block.sourceItem = Get32(bytes, 24);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = first + static_cast<std::size_t>(i) * kRecordSize;
        DragObjectItem r;
        for (int s = 0; s < 3; ++s) {
            const std::size_t base = at + static_cast<std::size_t>(s) * 512;
            QString text;
            for (std::size_t u = 0; u < kStringUnits - 1; ++u) {
                const auto unit = qFromLittleEndian<std::uint16_t>(bytes.constData() + base + 2 * u);
                if (unit == 0)
                    break;
                text += QChar(unit);
            }
            r.strings[s] = text;
        }
        r.value1 = static_cast<std::int32_t>(Get32(bytes, at + 1536));
        r.value2 = static_cast<std::int32_t>(Get32(bytes, at + 1540));
        r.kind = static_cast<std::int32_t>(Get32(bytes, at + 1544));
        block.records_.push_back(r);
    }
    return block;
}

} // namespace branwel
