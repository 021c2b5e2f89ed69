// One depacketised frame of a replay connection with its time, flags, the metadata frames
// attached to it and the additional data of alarm notifications. Items are counted; whoever
// holds one reference releases it once, on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halvik/rtp/deencapsulator.h"
#include "halvik/zlm/tagparser.h"

namespace Kelta {

// The replay connection that makes items. It counts its items (under its registry lock) and
// takes their frames back into the depacketisers that made them (under its depacketiser lock);
// the release of its last item may destroy it.
class MediaItemOwner {
public:
    virtual void mediaItemCreated() noexcept = 0;
    virtual void mediaItemReleased() noexcept = 0;
    virtual void returnFrame(qenmm::rtp::FramePtr frame) noexcept = 0;

protected:
    ~MediaItemOwner() = default;
};

// Seconds since 2000-01-01 00:00:00 UTC <-> the SDK's DATE (days since 1899-12-30), without any
// time-zone conversion; the milliseconds are rounded. Negative seconds give 0.
double SecondsToDate(double seconds);
double DateToSeconds(double date);

class MediaItem {
public:
    static constexpr std::uint32_t kGapStart = 0x100;
    static constexpr std::uint32_t kNoCoding = 0xFFFF;

    // A new item with one reference; `owner` may be null (frames then go back to the pool).
    static MediaItem* create(MediaItemOwner* owner);
    MediaItem(const MediaItem&) = delete;
    MediaItem& operator=(const MediaItem&) = delete;

    void addRef() noexcept { m_references.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept;

    bool isKeyItem() const;
    // The SDK's item coding (MediaItemCodingEnum) of the frame's coding word; kNoCoding without
    // a frame or for a word that has none.
    std::uint32_t coding() const;
    // AuthenticityStateEnum: the frame's watermark state when it is 1 or 2, else 0.
    int authenticity() const;
    bool isGapStart() const { return eventFlags & kGapStart; }
    std::uint64_t dataSize() const { return frame ? frame->data.length : 0; }
    // The first RTP sequence number of the frame, 0 without one.
    std::uint16_t firstSequence() const { return frame ? frame->firstSequence : 0; }
    // The RTP clock of the frame (its time stamp at 90 kHz), 0 without a frame.
    std::uint32_t rtpClock() const;

    // The attached metadata frames' bytes, concatenated in their order; built once, on the
    // first request, and kept. Empty when there are none. Attach no frame after the first call.
    const std::vector<std::uint8_t>& metadataBuffer();
    std::uint64_t metadataSize() const;
    // One record per additional-data entry in ascending order of notification id: the alarm
    // event time as DATE (8 bytes), the length (signed 32) and the bytes, all little-endian.
    // Built once, on the first request.
    const std::vector<std::uint8_t>& transparentBuffer();

    std::uint32_t instanceId() const { return m_instanceId; }
    MediaItemOwner* owner() const { return m_owner; }
    // Items of the process alive now.
    static std::uint64_t liveCount();

    qenmm::rtp::FramePtr frame;
    std::vector<qenmm::rtp::FramePtr> metadataFrames;
    std::map<std::uint16_t, AdditionalData> additionalData;
    bool recordingStart = false;
    bool recordingEnd = false;
    std::uint32_t eventFlags = 0;
    std::string macAddress;
    std::u16string name, ownerName, uniqueId;
    std::uint32_t sampleRate = 0;
    double time = -1.0;
    std::optional<bool> keyOverride;
    std::int32_t timezoneOffset = 0;

private:
    explicit MediaItem(MediaItemOwner* owner);
    ~MediaItem();

    MediaItemOwner* m_owner;
    const std::uint32_t m_instanceId;
    std::atomic<long> m_references{1};
    // Two SDK threads may ask for a buffer at once: it is built under this lock, once.
    std::mutex m_buildLock;
    std::optional<std::vector<std::uint8_t>> m_metadata, m_transparent;
};

// Releases the items of an array and empties it.
void ReleaseItems(std::vector<MediaItem*>& items);

} // namespace Kelta
