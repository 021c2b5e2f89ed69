// ffmpeg's digests of the pictures libavcodec decodes from a media file, for the tests that
// compare what a writer wrote with what ffmpeg made of the same pictures.
#pragma once

#include <QFile>
#include <QString>

#include <string>
#include <vector>

#include "playback/consumer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vt::testing {

// ffmpeg's frame digests (framemd5) of the pictures of a file's first video stream as
// libavcodec decodes them, in presentation order.
inline std::vector<std::string> DecodedDigests(const QString& path)
{
    std::vector<std::string> out;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(ctx, nullptr);
    const AVCodec* codec = nullptr;
    const int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* dec = v >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
    if (dec && avcodec_parameters_to_context(dec, ctx->streams[v]->codecpar) >= 0 &&
        avcodec_open2(dec, codec, nullptr) >= 0) {
        AVPacket* p = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(dec, f) >= 0) {
                out.push_back(TNX::FrameMd5(f));
                av_frame_unref(f);
            }
        };
        while (av_read_frame(ctx, p) >= 0) {
            if (p->stream_index == v && avcodec_send_packet(dec, p) >= 0)
                drain();
            av_packet_unref(p);
        }
        avcodec_send_packet(dec, nullptr);
        drain();
        av_frame_free(&f);
        av_packet_free(&p);
    }
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);
    return out;
}

} // namespace vt::testing
