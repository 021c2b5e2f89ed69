// Decoding of stream items with libavcodec: one decoder per stream, chosen by the item's coding
// type. Frames come back as reference-counted AVFrames that the caller may keep (av_frame_ref)
// without copying the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/base/guid.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace TNX::Decode {

// MPEG-4 part 2 video: the coding type our own device proxies give such items (the archive
// format has no unit type for it).
inline constexpr GUID kCodingTypeMpeg4Video = vt::GuidLiteral("{6F1B2A0C-3D4E-4B5A-9C8D-7E6F5A4B3C2D}");

// The libavcodec codec for an item coding type; none for a type that carries no media.
std::optional<AVCodecID> CodecForCodingType(const GUID& codingType);

// MPEG audio items do not say their layer; the frame header does. Gives the codec of the layer
// for AV_CODEC_ID_MP3 and an MPEG audio frame header at data, else codec unchanged.
AVCodecID RefineCodec(AVCodecID codec, const std::uint8_t* data, std::size_t size);

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Coded units in padded buffers, as libavcodec reads up to the padding beyond the data. The
// buffers come from a pool: once the decoder lets go of a unit its buffer is used again, so
// steady playback allocates nothing per unit. One thread makes the units; any thread may free
// them.
class PacketPool {
public:
    PacketPool() = default;
    ~PacketPool();
    PacketPool(const PacketPool&) = delete;
    PacketPool& operator=(const PacketPool&) = delete;

    // A copy of the unit carrying pts; null when the unit is empty or too large, or memory ran out.
    PacketPtr Make(const std::uint8_t* data, std::size_t size, std::int64_t pts, bool key);

private:
    AVBufferPool* m_pool = nullptr;
    std::size_t m_poolSize = 0;
};

class Decoder {
public:
    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens (or reopens) the decoder. The stream must be self-describing (Annex B H.264, JPEG,
    // MPEG audio, and G.711 at 8 kHz mono). threads 0 lets libavcodec choose.
    bool Open(AVCodecID codec, int threads = 0);
    bool IsOpen() const { return m_context != nullptr; }
    AVCodecID Codec() const { return m_codec; }
    bool IsVideo() const;

    // Hands one coded unit, made by a PacketPool (or otherwise padded), to the decoder; its pts
    // is carried through to the frames it produces (best_effort_timestamp). False when the
    // decoder rejects it as broken input; the stream can go on with the next unit.
    bool Send(const AVPacket* packet);
    // Signals the end of the units: the frames still held come out through Receive.
    void Drain();
    // The next decoded frame into frame (which is unreferenced first); false when none is
    // ready now.
    bool Receive(AVFrame* frame);
    // Forgets every unit and frame in flight (after a reposition or a drain).
    void Flush();

private:
    AVCodecContext* m_context = nullptr;
    AVCodecID m_codec = AV_CODEC_ID_NONE;
    bool m_draining = false;
};

} // namespace TNX::Decode
