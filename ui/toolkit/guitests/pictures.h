// Small pictures for the drawing tests: a memory context over a 32-bit bitmap that can be read
// back, and expected images written as rows of characters.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <cstring>
#include <map>
#include <ostream>
#include <vector>

#include "platform/ui/dc.h"
#include "testsupport/guidriver.h"

namespace tkpics {

class Surface {
public:
    Surface(int width, int height, COLORREF fill) : m_width(width), m_height(height)
    {
        dc.CreateCompatibleDC(nullptr);
        bitmap.CreateBitmap(width, height, 1, 32, nullptr);
        m_old = dc.SelectObject(&bitmap);
        dc.FillSolidRect(0, 0, width, height, fill);
    }
    ~Surface() { dc.SelectObject(m_old); }
    QImage Image()
    {
        QImage image(m_width, m_height, QImage::Format_RGB32);
        bitmap.GetBitmapBits(static_cast<LONG>(image.sizeInBytes()), image.bits());
        return image.convertToFormat(QImage::Format_RGB32);
    }
    CDC dc;
    CBitmap bitmap;

private:
    int m_width;
    int m_height;
    CBitmap* m_old = nullptr;
};

// Each character of the rows is one pixel of the colour the legend gives it.
inline QImage Art(const std::vector<const char*>& rows, const std::map<char, COLORREF>& legend)
{
    const int h = static_cast<int>(rows.size());
    const int w = rows.empty() ? 0 : static_cast<int>(std::strlen(rows.front()));
    QImage image(w, h, QImage::Format_RGB32);
    int y = 0;
    for (const char* row : rows) {
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, guitest::Pixel(legend.at(row[x])));
        ++y;
    }
    return image;
}

// A bitmap object of the picture.
inline HBITMAP BitmapOf(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    HBITMAP bm = ::CreateBitmap(rgb.width(), rgb.height(), 1, 32, nullptr);
    ::SetBitmapBits(bm, static_cast<DWORD>(rgb.sizeInBytes()), rgb.constBits());
    return bm;
}

// Fills and one-pixel frames of expected pictures (right and bottom edges excluded).
inline void Fill(QImage& image, int l, int t, int r, int b, COLORREF c)
{
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x)
            image.setPixel(x, y, guitest::Pixel(c));
}
inline void Frame(QImage& image, int l, int t, int r, int b, COLORREF c)
{
    Fill(image, l, t, r, t + 1, c);
    Fill(image, l, b - 1, r, b, c);
    Fill(image, l, t, l + 1, b, c);
    Fill(image, r - 1, t, r, b, c);
}

// What differs from the expected picture outside the masks (text whose pixels the font decides):
// how many pixels, the first of them and its colour.
struct Difference {
    int count = 0;
    QPoint first{-1, -1};
    COLORREF colour = 0;
};
inline Difference DifferingOutside(const QImage& shot, const QImage& expected, const std::vector<QRect>& masks)
{
    Difference d;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            bool masked = false;
            for (const QRect& m : masks)
                masked = masked || m.contains(x, y);
            if (masked || shot.pixel(x, y) == expected.pixel(x, y))
                continue;
            if (d.count++ == 0) {
                d.first = QPoint(x, y);
                d.colour = guitest::ColourAt(shot, x, y);
            }
        }
    return d;
}
inline std::ostream& operator<<(std::ostream& out, const Difference& d)
{
    return out << d.count << " pixels, the first at " << d.first.x() << "," << d.first.y() << ": " << std::hex
               << d.colour << std::dec;
}

// The pixels of the colour inside the area.
inline int CountColour(const QImage& image, const QRect& area, COLORREF colour)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += guitest::ColourAt(image, x, y) == colour;
    return n;
}

} // namespace tkpics
