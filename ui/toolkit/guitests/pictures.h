// Small pictures for the drawing tests: a memory context over a 32-bit bitmap that can be read
// back, and expected images written as rows of characters.
#pragma once

#include <QImage>
#include <QString>

#include <cstring>
#include <map>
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

} // namespace tkpics
