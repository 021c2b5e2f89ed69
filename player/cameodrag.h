// The block a camera drag carries ("Kardo Drag Object"): a header (its size, the writer's
// process id, the item count, the items' offset, a flag) and items of 1548 bytes: three UTF-16LE
// texts of 256 units and three 32-bit integers, the last the item kind; little-endian. The
// player writes a 20-byte header, the tree control 28. Between Qt applications it travels under
// the MIME type below, the bytes unchanged.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

inline constexpr char kCameoDragFormat[] = "Kardo Drag Object";
inline constexpr char kCameoDragMimeType[] = "application/x-kardo-drag-object";

// Drop effects as a drop target answers them.
inline constexpr std::uint32_t kDropEffectNone = 0;
inline constexpr std::uint32_t kDropEffectCopy = 1;
inline constexpr std::uint32_t kDropEffectMove = 2;
inline constexpr std::uint32_t kDropEffectLink = 4;

// Item kinds the player reads.
enum CameoDragKind : std::int32_t {
    kDragStoredView = 1,
    kDragCamera = 2,
    kDragCamera5 = 5,
    kDragCamera8 = 8,
    kDragDevice = 9,
    kDragPlayback = 10,
    kDragTrack = 11,
    kDragSource = 12,
    kDragSequence = 14,
};

struct CameoDragItem {
    QString text1, text2, text3;
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t kind = 0;
};

// Why a block from outside is refused; the checks run in this order, so a block of another
// process is refused before anything else of it is read.
enum class CameoDragRefusal {
    kNone,
    kOtherProcess, // too short for a process id, or written by another process
    kHeaderSize, // shorter than its header, or a header size below 20
    kTooManyItems, // more items than a data object holds
    kBlockSize, // the items do not fit in the block
    kTextNotTerminated, // a text fills its 256 units without a terminating zero
};

class CCameoDragData {
public:
    static constexpr std::uint32_t kHeaderSize = 20;
    static constexpr std::uint32_t kItemSize = 1548;
    static constexpr std::uint32_t kTextUnits = 256;
    static constexpr std::uint32_t kCapacity = 512;

    // A block of this process, without items.
    CCameoDragData();

    // Adds an item with text 3 (cut at 255 units) and the three integers; false when the
    // object is full.
    bool AddItem(const QString& device, std::int32_t a, std::int32_t b, std::int32_t kind);
    const std::vector<CameoDragItem>& Items() const { return m_items; }
    std::uint32_t ProcessId() const { return m_processId; }
    std::uint32_t HeaderSize() const { return m_headerSize; }

    // The block: the 20-byte header and the items.
    QByteArray GetData() const;
    // The checked block of a drag from outside; nothing when refused (why in refusal).
    static std::optional<CCameoDragData> SetData(const QByteArray& block, std::uint32_t ownProcess,
                                                 CameoDragRefusal* refusal = nullptr);

private:
    std::uint32_t m_headerSize = kHeaderSize;
    std::uint32_t m_processId = 0;
    std::vector<CameoDragItem> m_items;
};

// This process's id as blocks carry it.
std::uint32_t CurrentDragProcessId();
