/*
 * Turns a list of camera items into the little-endian byte block of a drag and back. AddItem fills
 * a CCameoDragData, GetData lays its items out behind a 20-byte header, and SetData checks a
 * received block step by step before it builds a new object from it. Both directions share the
 * field offsets inside an item, so a change to one needs the same change in the other. The read
 * helpers test no bounds themselves and rely on the size checks SetData makes first.
 */
#include "player/cameodrag.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// The caller must have made sure that four bytes lie at this offset. Bytes 14 00 00 00 in hex give
// 20.
std::uint32_t ReadU32(const QByteArray& b, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void WriteU32(QByteArray& b, qsizetype at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The text of 256 units at at; false when no unit of it is zero.
bool ReadText(const QByteArray& b, qsizetype at, QString* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    for (std::uint32_t n = 0; n < CCameoDragData::kTextUnits; ++n) {
        const auto unit = static_cast<char16_t>(p[2 * n] | p[2 * n + 1] << 8);
        if (unit == 0)
            return true;
        out->append(QChar(unit));
    }
    return false;
}

void WriteText(QByteArray& b, qsizetype at, const QString& text)
{
    // One unit less than the field holds: GetData fills the block with zeros first, so the unit
    // left over is the terminator that ReadText demands.
    const qsizetype n = std::min<qsizetype>(text.size(), CCameoDragData::kTextUnits - 1);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text.at(i).unicode();
        b[at + 2 * i] = static_cast<char>(unit & 0xFF);
        b[at + 2 * i + 1] = static_cast<char>(unit >> 8);
    }
}

// Offsets within an item; text 1 is at 0. Each text takes 256 units of two bytes, and the last
// integer ends at 1544 + 4 = 1548, the item size.
constexpr qsizetype kText2 = 512, kText3 = 1024, kValueA = 1536, kValueB = 1540, kKind = 1544;

} // namespace

std::uint32_t CurrentDragProcessId()
{
    return static_cast<std::uint32_t>(QCoreApplication::applicationPid());
}

CCameoDragData::CCameoDragData() : m_processId(CurrentDragProcessId())
{
}

bool CCameoDragData::AddItem(const QString& device, std::int32_t a, std::int32_t b, std::int32_t kind)
{
    if (m_items.size() >= kCapacity)
        return false;
    CameoDragItem item;
    item.text3 = device.left(kTextUnits - 1);
    item.a = a;
    item.b = b;
    item.kind = kind;
    m_items.push_back(std::move(item));
    return true;
}

QByteArray CCameoDragData::GetData() const
{
    // Two items make 20 + 2 * 1548 = 3116 bytes. The zero fill also supplies the header's last
    // four bytes, which no line below writes.
    QByteArray b(qsizetype(kHeaderSize + m_items.size() * kItemSize), '\0');
    WriteU32(b, 0, kHeaderSize);
    WriteU32(b, 4, m_processId);
    WriteU32(b, 8, static_cast<std::uint32_t>(m_items.size()));
    WriteU32(b, 12, kHeaderSize);
    qsizetype at = kHeaderSize;
    for (const CameoDragItem& item : m_items) {
        WriteText(b, at, item.text1);
        WriteText(b, at + kText2, item.text2);
        WriteText(b, at + kText3, item.text3);
        WriteU32(b, at + kValueA, static_cast<std::uint32_t>(item.a));
        WriteU32(b, at + kValueB, static_cast<std::uint32_t>(item.b));
        WriteU32(b, at + kKind, static_cast<std::uint32_t>(item.kind));
        at += kItemSize;
    }
    return b;
}

std::optional<CCameoDragData> CCameoDragData::SetData(const QByteArray& block, std::uint32_t ownProcess,
                                                      CameoDragRefusal* refusal)
{
    auto refuse = [&](CameoDragRefusal why) -> std::optional<CCameoDragData> {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    };
    const auto size = static_cast<std::uint64_t>(block.size());
    if (size < 8 || ReadU32(block, 4) != ownProcess)
        return refuse(CameoDragRefusal::kOtherProcess);
    if (size < kHeaderSize)
        return refuse(CameoDragRefusal::kHeaderSize);
    const std::uint64_t header = ReadU32(block, 0);
    if (header < kHeaderSize || header > size)
        return refuse(CameoDragRefusal::kHeaderSize);
    const std::uint64_t count = ReadU32(block, 8);
    // The count is limited before it is multiplied, and the sum is made in 64 bits, so it cannot
    // wrap. A 28-byte header with one item needs 1576 bytes.
    if (count > kCapacity)
        return refuse(CameoDragRefusal::kTooManyItems);
    if (header + count * kItemSize > size)
        return refuse(CameoDragRefusal::kBlockSize);
    CCameoDragData data;
    // Keeps the size the writer used, such as 28, for HeaderSize(); GetData still writes a 20-byte
    // header.
    data.m_headerSize = static_cast<std::uint32_t>(header);
    data.m_processId = ownProcess;
    data.m_items.resize(count);
    qsizetype at = static_cast<qsizetype>(header);
    for (CameoDragItem& item : data.m_items) {
        if (!ReadText(block, at, &item.text1) || !ReadText(block, at + kText2, &item.text2) ||
            !ReadText(block, at + kText3, &item.text3))
            return refuse(CameoDragRefusal::kTextNotTerminated);
        item.a = static_cast<std::int32_t>(ReadU32(block, at + kValueA));
        item.b = static_cast<std::int32_t>(ReadU32(block, at + kValueB));
        item.kind = static_cast<std::int32_t>(ReadU32(block, at + kKind));
        at += kItemSize;
    }
    if (refusal)
        *refusal = CameoDragRefusal::kNone;
    return data;
}
