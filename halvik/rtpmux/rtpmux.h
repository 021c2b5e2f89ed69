// RTP packets from ffmpeg's own RTP muxer, in-process: a clip that the ffmpeg program encodes
// is demuxed (its packets are the reference frames) and muxed to RTP through a custom I/O
// whose every write is one packet. For the tests and the benchmark of the depacketisers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace halviktest {

using Bytes = std::vector<std::uint8_t>;

struct Muxed {
    std::vector<Bytes> packets; // RTP, RTCP left out
    std::vector<Bytes> frames; // the demuxer's packets
    std::vector<bool> keys;
    double frameMs = 0; // the frame period the packets were timed with
    std::string error; // what failed; the lists hold what was made before
};

inline bool Encode(const std::string& args, const std::string& out)
{
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + out;
    return std::system(cmd.c_str()) == 0;
}

inline int CollectPacket(void* opaque, std::uint8_t* buf, int size)
{
    auto* m = static_cast<Muxed*>(opaque);
    if (size >= 2 && (buf[1] < 200 || buf[1] > 204)) // RTCP sender reports are not media
        m->packets.emplace_back(buf, buf + size);
    return size;
}

inline Muxed MuxToRtp(const std::string& path, int payloadType, const std::string& rtpflags)
{
    Muxed result;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) {
        result.error = "cannot open " + path;
        return result;
    }
    avformat_find_stream_info(in, nullptr);
    AVStream* is = in->streams[0];
    AVFormatContext* out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, "rtp", nullptr);
    AVStream* os = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(os->codecpar, is->codecpar);
    os->codecpar->codec_tag = 0;
    os->time_base = is->time_base;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(1472));
    out->pb = avio_alloc_context(buffer, 1472, 1, &result, nullptr, CollectPacket, nullptr);
    // Room below the packet limit, so that tests can add padding to a full packet.
    out->pb->max_packet_size = 1400;
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* opts = nullptr;
    av_dict_set_int(&opts, "payload_type", payloadType, 0);
    av_dict_set_int(&opts, "ssrc", 0x1234, 0);
    av_dict_set_int(&opts, "seq", 65500, 0); // the sequence wraps during the clip
    av_dict_set(&opts, "rtpflags", (rtpflags.empty() ? "skip_rtcp" : rtpflags + "+skip_rtcp").c_str(), 0);
    if (avformat_write_header(out, &opts) < 0) {
        result.error = "rtp muxer refused " + path;
    } else {
        AVPacket* pkt = av_packet_alloc();
        std::int64_t index = 0;
        const AVRational frameRate = is->avg_frame_rate.num ? is->avg_frame_rate : AVRational{25, 1};
        result.frameMs = 1000.0 * frameRate.den / frameRate.num;
        while (av_read_frame(in, pkt) >= 0) {
            result.frames.emplace_back(pkt->data, pkt->data + pkt->size);
            result.keys.push_back(pkt->flags & AV_PKT_FLAG_KEY);
            if (is->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                // Raw streams carry no times: one frame period each.
                pkt->dts = pkt->pts = av_rescale_q(index++, av_inv_q(frameRate), is->time_base);
            }
            av_packet_rescale_ts(pkt, is->time_base, os->time_base);
            pkt->stream_index = 0;
            av_write_frame(out, pkt);
            av_packet_unref(pkt);
        }
        av_write_trailer(out);
        av_packet_free(&pkt);
    }
    av_dict_free(&opts);
    av_freep(&out->pb->buffer);
    avio_context_free(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return result;
}

} // namespace halviktest
