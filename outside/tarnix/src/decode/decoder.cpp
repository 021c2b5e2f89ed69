#include "decode/decoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/buffer.h>
}

#include "tarnix/media.h"

namespace TNX::Decode {

std::optional<AVCodecID> CodecForCodingType(const GUID& codingType)
{
    if (codingType == CodingTypeH264Video)
        return AV_CODEC_ID_H264;
    if (codingType == CodingTypeJpegVideo)
        return AV_CODEC_ID_MJPEG;
    if (codingType == kCodingTypeMpeg4Video)
        return AV_CODEC_ID_MPEG4;
    // The layer is read from the first frame (RefineCodec).
    if (codingType == CodingTypeMpegAudio)
        return AV_CODEC_ID_MP3;
    // The archive's four G.711 unit types carry mu-law, as the recorders write it.
    if (codingType == CodingTypeG711Unit9 || codingType == CodingTypeG711Unit10 || codingType == CodingTypeG711Unit11 ||
        codingType == CodingTypeG711Unit12)
        return AV_CODEC_ID_PCM_MULAW;
    return std::nullopt;
}

AVCodecID RefineCodec(AVCodecID codec, const std::uint8_t* data, std::size_t size)
{
    if (codec != AV_CODEC_ID_MP3 || !data || size < 4 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0)
        return codec;
    switch ((data[1] >> 1) & 3) {
    case 3:
        return AV_CODEC_ID_MP1;
    case 2:
        return AV_CODEC_ID_MP2;
    default:
        return AV_CODEC_ID_MP3;
    }
}

PacketPool::~PacketPool()
{
    av_buffer_pool_uninit(&m_pool);
}

PacketPtr PacketPool::Make(const std::uint8_t* data, std::size_t size, std::int64_t pts, bool key)
{
    if (!data || size == 0 || size > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return nullptr;
    const std::size_t need = size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (need > m_poolSize) {
        // Buffers still out keep the old pool alive until they come back.
        av_buffer_pool_uninit(&m_pool);
        m_poolSize = std::max<std::size_t>(need * 2, 64 * 1024);
        m_pool = av_buffer_pool_init(m_poolSize, nullptr);
        if (!m_pool) {
            m_poolSize = 0;
            return nullptr;
        }
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return nullptr;
    packet->buf = av_buffer_pool_get(m_pool);
    if (!packet->buf)
        return nullptr;
    packet->data = packet->buf->data;
    packet->size = static_cast<int>(size);
    std::memcpy(packet->data, data, size);
    std::memset(packet->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->pts = pts;
    packet->dts = AV_NOPTS_VALUE;
    if (key)
        packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

Decoder::~Decoder()
{
    avcodec_free_context(&m_context);
}

bool Decoder::IsVideo() const
{
    return m_context && m_context->codec_type == AVMEDIA_TYPE_VIDEO;
}

bool Decoder::Open(AVCodecID codec, int threads)
{
    avcodec_free_context(&m_context);
    m_codec = AV_CODEC_ID_NONE;
    m_draining = false;
    const AVCodec* decoder = avcodec_find_decoder(codec);
    if (!decoder)
        return false;
    m_context = avcodec_alloc_context3(decoder);
    if (!m_context)
        return false;
    if (decoder->type == AVMEDIA_TYPE_AUDIO) {
        // Items carry no parameters: G.711 gets the telephone rate, one channel; MPEG audio
        // reads its own from every frame.
        m_context->sample_rate = 8000;
        av_channel_layout_default(&m_context->ch_layout, 1);
    }
    m_context->thread_count = threads;
    // Frame threads keep several pictures in flight: what fast play needs. A paused seek pays
    // for them with a few more units decoded before its picture comes out.
    m_context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    m_context->pkt_timebase = AVRational{1, 10'000'000};
    if (avcodec_open2(m_context, decoder, nullptr) < 0) {
        avcodec_free_context(&m_context);
        return false;
    }
    m_codec = codec;
    return true;
}

bool Decoder::Send(const AVPacket* packet)
{
    if (!m_context || !packet || packet->size <= 0)
        return false;
    if (m_draining)
        Flush();
    int rc = avcodec_send_packet(m_context, packet);
    if (rc == AVERROR(EAGAIN)) {
        // The caller did not take the frames out first; they are lost to keep the unit.
        AVFrame* discard = av_frame_alloc();
        while (discard && avcodec_receive_frame(m_context, discard) == 0)
            av_frame_unref(discard);
        av_frame_free(&discard);
        rc = avcodec_send_packet(m_context, packet);
    }
    return rc >= 0;
}

void Decoder::Drain()
{
    if (m_context && !m_draining) {
        avcodec_send_packet(m_context, nullptr);
        m_draining = true;
    }
}

bool Decoder::Receive(AVFrame* frame)
{
    if (!m_context || !frame)
        return false;
    av_frame_unref(frame);
    return avcodec_receive_frame(m_context, frame) == 0;
}

void Decoder::Flush()
{
    if (m_context)
        avcodec_flush_buffers(m_context);
    m_draining = false;
}

} // namespace TNX::Decode
