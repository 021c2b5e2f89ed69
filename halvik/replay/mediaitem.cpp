/*
 * Keeps one frame of a replay, with its metadata and alarm data, alive by a reference count and
 * derives from it what the SDK asks for. create starts the count at one; the last release gives
 * the frames back to the owner, tells it that the item is gone and deletes the item. The two byte
 * buffers are built on demand under m_buildLock and kept, so what they are built from must be
 * complete before the first request.
 */
#include "mediaitem.h"

#include <cmath>
#include <cstring>

#include "kelta/log.h"

namespace Kelta {
namespace {

constexpr double kDate2000 = 36526.0; // 2000-01-01 as DATE
std::atomic<std::uint32_t> g_instances{0};
std::atomic<std::uint64_t> g_live{0};

const LogSource kDestructor{"MediaItem", "~MediaItem"};

void AppendLittleEndian(std::vector<std::uint8_t>& out, const void* value, std::size_t size)
{
    // The host is little-endian (x86-64, arm64 Linux), as the SDK's readers of these bytes.
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    out.insert(out.end(), bytes, bytes + size);
}

} // namespace

double SecondsToDate(double seconds)
{
    if (seconds < 0)
        return 0;
    // Rounded to whole milliseconds first: 43200.0004 s becomes 43200000 ms and then 36526.5.
    const double ms = std::round(seconds * 1000.0);
    return kDate2000 + ms / 86400000.0;
}

double DateToSeconds(double date)
{
    const double ms = std::round((date - kDate2000) * 86400000.0);
    return ms / 1000.0;
}

MediaItem* MediaItem::create(MediaItemOwner* owner)
{
    return new MediaItem(owner);
}

MediaItem::MediaItem(MediaItemOwner* owner)
    : m_owner(owner), m_instanceId(g_instances.fetch_add(1, std::memory_order_relaxed) + 1)
{
    g_live.fetch_add(1, std::memory_order_relaxed);
    if (m_owner)
        m_owner->mediaItemCreated();
}

MediaItem::~MediaItem()
{
    // The count still includes this item, so the pool is reported when at most four items, this
    // one among them, are alive, and for every tenth id.
    if (m_instanceId % 10 == 0 || g_live.load() <= 4) {
        auto& pool = qenlib::MemoryBlockPool::instance();
        ModuleLog::log(kDestructor, Kelta_Device, 1, "Memory block usage: %ld available, %ld existing",
                       static_cast<long>(pool.available()), static_cast<long>(pool.existing()));
    }
    g_live.fetch_sub(1, std::memory_order_relaxed);
}

void MediaItem::release() noexcept
{
    // fetch_sub returns the count before the step, so 1 marks the last holder. acq_rel makes what
    // other holders wrote visible before the teardown.
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    MediaItemOwner* owner = m_owner;
    if (owner) {
        // Frames must go back while the owner still exists, hence before mediaItemReleased.
        if (frame)
            owner->returnFrame(std::move(frame));
        for (auto& f : metadataFrames)
            owner->returnFrame(std::move(f));
    }
    frame.reset();
    metadataFrames.clear();
    m_metadata.reset();
    m_transparent.reset();
    additionalData.clear();
    // The owner may go with its last item: nothing of it is touched after this.
    if (owner)
        owner->mediaItemReleased();
    delete this;
}

bool MediaItem::isKeyItem() const
{
    // The override comes first, because a gap item has no frame to judge by.
    if (keyOverride)
        return *keyOverride;
    if (!frame)
        return false;
    return frame->kind == qenmm::rtp::kKindAudio || (frame->kind & qenmm::rtp::kKindIntra);
}

std::uint32_t MediaItem::coding() const
{
    if (!frame)
        return kNoCoding;
    // Two words share coding 3, and 8 becomes 0x100, which CodingName in the monitor prints as
    // Mpeg4.
    switch (frame->coding) {
    case 1:
        return 0;
    case 2:
        return 5;
    case 4:
        return 1;
    case 8:
        return 0x100;
    case 16:
        return 6;
    case 0x10000:
    case 0x20000:
        return 3;
    case 0x80000:
        return 8;
    case 0x800000:
        return 7;
    default:
        return kNoCoding;
    }
}

int MediaItem::authenticity() const
{
    if (!frame)
        return 0;
    return frame->watermark == 1 || frame->watermark == 2 ? frame->watermark : 0;
}

std::uint32_t MediaItem::rtpClock() const
{
    // A time stamp of 1000 gives 90000.
    return frame ? static_cast<std::uint32_t>(frame->timestamp * 90) : 0;
}

std::uint64_t MediaItem::metadataSize() const
{
    std::uint64_t total = 0;
    for (const auto& f : metadataFrames)
        total += f ? f->data.length : 0;
    return total;
}

const std::vector<std::uint8_t>& MediaItem::metadataBuffer()
{
    std::lock_guard lock(m_buildLock);
    if (!m_metadata) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(metadataSize());
        for (const auto& f : metadataFrames) {
            if (!f)
                continue;
            for (const qenlib::MemoryBlock* b = f->data.first; b; b = b->next)
                bytes.insert(bytes.end(), b->data, b->data + b->used);
        }
        m_metadata = std::move(bytes);
    }
    return *m_metadata;
}

const std::vector<std::uint8_t>& MediaItem::transparentBuffer()
{
    std::lock_guard lock(m_buildLock);
    if (!m_transparent) {
        std::vector<std::uint8_t> bytes;
        for (const auto& [id, entry] : additionalData) {
            const double date = SecondsToDate(static_cast<double>(entry.alarmEventTime) / 1000.0);
            // An entry without data still gets its 12 bytes of date and length, with length 0;
            // five bytes of data make a record of 17.
            const std::size_t size = entry.data ? entry.data->size() : 0;
            const auto length = static_cast<std::int32_t>(size);
            AppendLittleEndian(bytes, &date, sizeof date);
            AppendLittleEndian(bytes, &length, sizeof length);
            if (size)
                bytes.insert(bytes.end(), entry.data->begin(), entry.data->end());
        }
        m_transparent = std::move(bytes);
    }
    return *m_transparent;
}

std::uint64_t MediaItem::liveCount()
{
    return g_live.load();
}

void ReleaseItems(std::vector<MediaItem*>& items)
{
    for (MediaItem* item : items)
        if (item)
            item->release();
    items.clear();
}

} // namespace Kelta
