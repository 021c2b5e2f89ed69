/*
 * Turns decoded pictures into comparable digests and records what was delivered, so another thread
 * can check it. Each delivery appends under one mutex and wakes the waiters; the readers copy
 * their results out under the same lock.
 */
#include "playback/consumer.h"

#include <chrono>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

namespace TNX {

std::string FrameMd5(const AVFrame* frame)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return {};
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (!desc)
        return {};
    AVMD5* md5 = av_md5_alloc();
    if (!md5)
        return {};
    av_md5_init(md5);
    int linesizes[4] = {};
    if (av_image_fill_linesizes(linesizes, static_cast<AVPixelFormat>(frame->format), frame->width) >= 0) {
        for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
            const bool chroma = plane == 1 || plane == 2;
            // Rounds up, so an odd height keeps its last chroma row: 1081 rows in 4:2:0 give 541.
            // A fourth plane, alpha, has full height.
            const int rows = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
            // The frame's stride only steps between rows; the hashed length is the unpadded row,
            // so alignment cannot change the digest.
            for (int y = 0; y < rows; ++y)
                av_md5_update(md5, frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane],
                              static_cast<size_t>(linesizes[plane]));
        }
    }
    std::uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    static const char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    return text;
}

void HeadlessConsumer::OnVideoFrame(const AVFrame* frame, DATE time)
{
    // Hashed before the lock is taken, so readers don't wait for it. A null frame is still
    // recorded, with no digest and pts 0.
    Shown shown{time, m_digests ? FrameMd5(frame) : std::string(), frame ? frame->best_effort_timestamp : 0};
    std::lock_guard lock(m_mutex);
    m_frames.push_back(std::move(shown));
    m_changed.notify_all();
}

void HeadlessConsumer::OnAudioFrame(const AVFrame* frame, DATE /*time*/)
{
    std::lock_guard lock(m_mutex);
    if (frame)
        m_audioSamples += frame->nb_samples;
}

std::vector<HeadlessConsumer::Shown> HeadlessConsumer::Frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

std::size_t HeadlessConsumer::FrameCount() const
{
    std::lock_guard lock(m_mutex);
    return m_frames.size();
}

std::int64_t HeadlessConsumer::AudioSamples() const
{
    std::lock_guard lock(m_mutex);
    return m_audioSamples;
}

bool HeadlessConsumer::WaitForFrames(std::size_t n, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // The count is checked before sleeping, so pictures already recorded satisfy the wait at once.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= n; });
}

void HeadlessConsumer::Clear()
{
    std::lock_guard lock(m_mutex);
    m_frames.clear();
    m_audioSamples = 0;
}

} // namespace TNX
