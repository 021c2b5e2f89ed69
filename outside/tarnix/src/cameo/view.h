// Where a picture goes in the control's window, and its scaling with libswscale: the part of the
// picture the digital zoom shows (crop, in source pixels), where it lands in the client area
// (dest), and the area inside the border (video).
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

extern "C" {
struct AVFrame;
struct SwsContext;
}

namespace TNX::Video {

// The image settings of the control, applied to the picture it presents: per colour channel
// (red, green, blue) a brightness b and a contrast c in -1..1 and a gamma g in 0.1..10, and one
// sharpness s in 0..1 for all channels. A channel value v (0..1) becomes
// ((v - 0.5) * (1 + c) + 0.5 + b) clamped to 0..1 and raised to 1 / g; before that the picture
// is sharpened by s times its difference from its 3x3 box-blurred self (edges repeated).
struct ImageAdjustments {
    double brightness[3] = {0, 0, 0};
    double contrast[3] = {0, 0, 0};
    double gamma[3] = {1, 1, 1};
    double sharpness = 0;
    bool operator==(const ImageAdjustments&) const = default;
    bool IsIdentity() const { return *this == ImageAdjustments{}; }
};

// Applies the adjustments to a 32-bit picture in place.
void Adjust(QImage& image, const ImageAdjustments& adjustments);

struct ViewSettings {
    bool keepAspect = true;
    bool snapToWindow = true;
    int border = 0;
    // Zoom: centre as fractions of the picture, factor >= 1 (1: the whole picture).
    double centreX = 0.5;
    double centreY = 0.5;
    double factor = 1.0;
    ImageAdjustments image;
    bool operator==(const ViewSettings&) const = default;
};

struct Placement {
    QRect crop;
    QRect dest;
    QRect video;
};

// alignX/alignY: the crop's corner is moved down to multiples of these (chroma subsampling), so
// that every plane is cut at a whole sample.
Placement Place(QSize source, QSize client, const ViewSettings& view, int alignX = 1, int alignY = 1);

// The aspect a picture of that size reports: 4 for 4:3, 16 for a wide one. Recorders' 4:3 sizes
// (704x576, 352x288, 720x480) have non-square samples, so anything narrower than 1.55:1 is 4:3.
inline int AspectCode(QSize size)
{
    return size.width() * 100 < size.height() * 155 ? 4 : 16;
}

// Scales frames to 32-bit pictures (QImage::Format_RGB32) with bicubic filtering; keeps its
// context between calls of the same geometry. One thread at a time.
class Scaler {
public:
    Scaler() = default;
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    // The crop of frame scaled to size; a null image for an empty size or an unknown format.
    QImage Scale(const AVFrame* frame, const QRect& crop, QSize size);
    // The whole frame at its own size.
    QImage Whole(const AVFrame* frame)
    {
        return Scale(frame, QRect(0, 0, FrameWidth(frame), FrameHeight(frame)), FrameSize(frame));
    }
    // The chroma alignment of frame's format (1, 2 or 4).
    static void Alignment(const AVFrame* frame, int* x, int* y);
    static int FrameWidth(const AVFrame* frame);
    static int FrameHeight(const AVFrame* frame);
    static QSize FrameSize(const AVFrame* frame) { return QSize(FrameWidth(frame), FrameHeight(frame)); }

private:
    SwsContext* m_context = nullptr;
};

} // namespace TNX::Video
