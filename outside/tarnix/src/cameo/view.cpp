/*
 * Works out where a picture goes in the window, converts the visible part of a frame to that size,
 * and changes its sharpness and colours. Place gives the crop in source pixels and the destination
 * in client pixels. Its alignment arguments match what Alignment reports, so that Scale can turn
 * the crop's corner into whole chroma samples. Adjust then works in place on an RGB image such as
 * Scale returns. The Scaler keeps one swscale context from call to call.
 */
#include "cameo/view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace TNX::Video {

namespace {
int AlignDown(int v, int a)
{
    return a > 1 ? v / a * a : v;
}
} // namespace

Placement Place(QSize source, QSize client, const ViewSettings& view, int alignX, int alignY)
{
    Placement p;
    const int b = std::max(0, view.border);
    // A border that uses up the client area leaves this empty, and crop and dest then stay at
    // their defaults.
    p.video = QRect(QPoint(0, 0), client).adjusted(b, b, -b, -b);
    if (source.isEmpty() || p.video.isEmpty())
        return p;
    // The visible fraction and centre as the zoom navigator clamps them.
    const double f = std::clamp(1.0 / std::max(1.0, view.factor), 1.0 / 16, 1.0);
    const int w = std::max(1, static_cast<int>(std::lround(source.width() * f)));
    const int h = std::max(1, static_cast<int>(std::lround(source.height() * f)));
    // Keeps the visible part inside the picture: at factor 2, f is 0.5 and the centre stays within
    // 0.25 to 0.75.
    const double cx = std::clamp(view.centreX, f / 2, 1 - f / 2);
    const double cy = std::clamp(view.centreY, f / 2, 1 - f / 2);
    int x = std::clamp(static_cast<int>(std::lround(cx * source.width() - w / 2.0)), 0, source.width() - w);
    int y = std::clamp(static_cast<int>(std::lround(cy * source.height() - h / 2.0)), 0, source.height() - h);
    // Only the corner is aligned, and downwards, so the crop cannot pass the right or bottom edge:
    // 481 with alignment 2 becomes 480.
    p.crop = QRect(AlignDown(x, alignX), AlignDown(y, alignY), w, h);

    QSize size;
    if (!view.snapToWindow) {
        // The picture at its own size: a zoomed part is magnified back to that size.
        size = QSize(static_cast<int>(std::lround(w / f)), static_cast<int>(std::lround(h / f)));
    } else if (!view.keepAspect) {
        // Cross-multiplied aspect ratios, in 64 bits against overflow. A 400x300 crop in a
        // 1000x500 area compares 300000 with 200000, so height limits and the size is 667x500.
        size = p.video.size();
    } else if (static_cast<long long>(p.video.width()) * h > static_cast<long long>(p.video.height()) * w) {
        size = QSize(std::max(1, static_cast<int>(std::lround(static_cast<double>(p.video.height()) * w / h))),
                     p.video.height());
    } else {
        size = QSize(p.video.width(),
                     std::max(1, static_cast<int>(std::lround(static_cast<double>(p.video.width()) * h / w))));
    }
    // Centres the picture; without snapping it can be larger than the area, and the offset is then
    // negative.
    p.dest = QRect(p.video.left() + (p.video.width() - size.width()) / 2,
                   p.video.top() + (p.video.height() - size.height()) / 2, size.width(), size.height());
    return p;
}

void Adjust(QImage& image, const ImageAdjustments& a)
{
    if (a.IsIdentity() || image.isNull())
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    if (a.sharpness != 0) {
        // Neighbours must be read from an unchanged copy, since the loop overwrites image as it
        // goes.
        const QImage source = image.copy();
        for (int y = 0; y < h; ++y) {
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                int sum[3] = {0, 0, 0};
                for (int dy = -1; dy <= 1; ++dy) {
                    // Clamped coordinates repeat the edge pixels, so the sum has nine samples at
                    // the borders too.
                    const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(std::clamp(y + dy, 0, h - 1)));
                    for (int dx = -1; dx <= 1; ++dx) {
                        const QRgb p = row[std::clamp(x + dx, 0, w - 1)];
                        sum[0] += qRed(p);
                        sum[1] += qGreen(p);
                        sum[2] += qBlue(p);
                    }
                }
                const QRgb p = reinterpret_cast<const QRgb*>(source.constScanLine(y))[x];
                const int own[3] = {qRed(p), qGreen(p), qBlue(p)};
                int v[3];
                // Moves each channel away from its 3x3 mean: own 100, mean 84 and sharpness 0.5
                // give 108. A negative sharpness blurs.
                for (int c = 0; c < 3; ++c)
                    v[c] = std::clamp(static_cast<int>(std::lround(own[c] + a.sharpness * (own[c] - sum[c] / 9.0))), 0,
                                      255);
                out[x] = qRgb(v[0], v[1], v[2]);
            }
        }
    }
    std::uint8_t lut[3][256];
    bool plain = true;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) {
            // Contrast pivots on mid grey: 204 with contrast 0.5 and no brightness becomes 0.95,
            // or 242 at gamma 1. The clamp comes before pow because a negative base with a
            // fractional exponent gives NaN.
            double v = (i / 255.0 - 0.5) * (1 + a.contrast[c]) + 0.5 + a.brightness[c];
            v = std::pow(std::clamp(v, 0.0, 1.0), 1 / a.gamma[c]);
            lut[c][i] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v * 255)), 0, 255));
            plain = plain && lut[c][i] == i;
        }
    if (plain)
        return;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgb(lut[0][qRed(row[x])], lut[1][qGreen(row[x])], lut[2][qBlue(row[x])]);
    }
}

Scaler::~Scaler()
{
    sws_freeContext(m_context);
}

int Scaler::FrameWidth(const AVFrame* frame)
{
    return frame ? frame->width : 0;
}
int Scaler::FrameHeight(const AVFrame* frame)
{
    return frame ? frame->height : 0;
}

void Scaler::Alignment(const AVFrame* frame, int* x, int* y)
{
    *x = *y = 1;
    // For 4:2:0 both shifts are 1, giving 2 by 2; a null frame or unknown format keeps 1 by 1.
    if (const AVPixFmtDescriptor* d =
            frame ? av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format)) : nullptr) {
        *x = 1 << d->log2_chroma_w;
        *y = 1 << d->log2_chroma_h;
    }
}

QImage Scaler::Scale(const AVFrame* frame, const QRect& crop, QSize size)
{
    const AVPixFmtDescriptor* d = frame ? av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format)) : nullptr;
    // Hardware frames hold surface handles instead of pixels swscale could read.
    if (!d || size.isEmpty() || crop.isEmpty() || (d->flags & AV_PIX_FMT_FLAG_HWACCEL))
        return {};
    // Returns the same context while the parameters match, otherwise frees it and makes another,
    // so the result must replace the member.
    m_context =
        sws_getCachedContext(m_context, crop.width(), crop.height(), static_cast<AVPixelFormat>(frame->format),
                             size.width(), size.height(), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_context)
        return {};
    // The crop by plane: chroma planes of YUV formats are subsampled.
    const std::uint8_t* src[4] = {};
    int stride[4] = {};
    const bool yuv = !(d->flags & AV_PIX_FMT_FLAG_RGB);
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        int step = 1;
        for (int c = 0; c < d->nb_components; ++c)
            if (d->comp[c].plane == plane)
                step = std::max(step, d->comp[c].step);
        const bool chroma = yuv && (plane == 1 || plane == 2);
        // Moves the plane pointer to the crop's corner: for x 100 in NV12, the chroma column is 50
        // and its step 2, so the offset is 100 bytes.
        const int x = chroma ? crop.x() >> d->log2_chroma_w : crop.x();
        const int y = chroma ? crop.y() >> d->log2_chroma_h : crop.y();
        src[plane] = frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane] + x * step;
        stride[plane] = frame->linesize[plane];
    }
    QImage out(size, QImage::Format_RGB32);
    std::uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(out.bytesPerLine()), 0, 0, 0};
    // The slice starts at row 0 because the source pointers already include the crop offset.
    if (sws_scale(m_context, src, stride, 0, crop.height(), dst, dstStride) <= 0)
        return {};
    return out;
}

} // namespace TNX::Video
