// The block a drag carries between trees, processes and the player ("Kardo Drag Object"): a
// 28-byte header and 1548-byte records, little-endian, strings of 256 UTF-16 code units. A
// block from outside is checked before anything of it is used.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace branwel {

inline constexpr char kDragFormatName[] = "Kardo Drag Object";
// The MIME type the block travels under between Qt applications.
inline constexpr char kDragMimeType[] = "application/x-kardo-drag-object";

struct DragObjectItem {
    QString strings[3];
    std::int32_t value1 = 0; // offset 1536
    std::int32_t value2 = 0; // offset 1540
    std::int32_t kind = 0; // offset 1544
};

class CDragDataObjectImpl {
public:
    static constexpr std::size_t kHeaderSize = 28;
    static constexpr std::size_t kRecordSize = 1548;
    static constexpr std::size_t kStringUnits = 256;
    // The most records a block holds; a drag of more stops adding there.
    static constexpr std::size_t kCapacity = 512;

    std::uint32_t processId = 0;
    std::uint32_t flags = 1;
    std::uint32_t sourceWindow = 0;
    std::uint32_t sourceItem = 0;

    // False when the block is full: the record is not added.
    bool Append(const DragObjectItem& record);
    const std::vector<DragObjectItem>& Records() const { return records_; }

    QByteArray Serialize() const;
    // Nothing for a block that is too short, whose offsets or count do not fit its size, or
    // that claims more records than a block holds. Strings end at their first NUL or after
    // 255 units, whatever the block holds.
    static std::optional<CDragDataObjectImpl> Parse(const QByteArray& bytes);

    // The source item, only when the drag comes from this process and this window; a handle of
    // another tree names nothing here.
    std::uint32_t SourceItemFor(std::uint32_t ownProcess, std::uint32_t ownWindow) const
    {
        return processId == ownProcess && (flags & 1) && sourceWindow == ownWindow ? sourceItem : 0;
    }

private:
    std::vector<DragObjectItem> records_;
};

} // namespace branwel
