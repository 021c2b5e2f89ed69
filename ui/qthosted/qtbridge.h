// Crossings between the window layer's world (UTF-16 texts, LOGFONT, bitmap handles) and Qt's
// (QString, QFont, QPixmap/QBitmap), and the shortening of a long path with "~" so that it fits a
// pixel width. UI thread only.
#pragma once

#include <QBitmap>
#include <QFont>
#include <QFontMetrics>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/gdi.h"

// Code units one to one; a null pointer gives Qt's null string.
QString ToQString(const char16_t* text);
QString ToQString(const std::u16string& text);
std::u16string ToCString(const QString& text);

// Weight 300/600/700/900 keep their Qt weight, others are normal; an empty face is "Arial"; a
// negative (pixel) height becomes 12 points. Italic, underline, strike-out and character set are
// not carried over.
QFont LogFontToQFont(const LOGFONTW& font);

// A Qt pixmap made from a colour bitmap of 16, 24 or 32 bits per pixel, with the 32-bit buffer it
// was made from. A holder that does not own leaves both to another holder.
class QPixmapData {
public:
    QPixmapData() = default;
    explicit QPixmapData(HBITMAP bitmap);
    virtual ~QPixmapData();
    QPixmapData(const QPixmapData&) = delete;
    QPixmapData& operator=(const QPixmapData&) = delete;

    // The buffers compared as unsigned bytes over this pixmap's size (both must have it).
    int CompareBits(const QPixmapData& other) const;
    // Three words of the buffer summed: a cheap order before a full comparison.
    int BitsKey() const;
    size_t BitsSize() const;

    QPixmap* pixmap = nullptr;
    std::uint8_t* bits = nullptr;
    bool notOwning = false;
    int depth = 32;
};

// A Qt mask made from a monochrome bitmap; set bits of the bitmap (transparent) are clear here.
class QBitmapData {
public:
    QBitmapData() = default;
    explicit QBitmapData(HBITMAP bitmap);
    virtual ~QBitmapData();
    QBitmapData(const QBitmapData&) = delete;
    QBitmapData& operator=(const QBitmapData&) = delete;

    int CompareBits(const QBitmapData& other) const;
    size_t BitsSize() const { return m_size; }

    QBitmap* bitmap = nullptr;
    std::uint8_t* bits = nullptr;
    bool notOwning = false;

private:
    size_t m_size = 0;
};

// A colour pixmap and its mask; the mask part's flag doubles as the pair's.
class QPixmapWithMask {
public:
    QPixmapWithMask() = default;
    explicit QPixmapWithMask(HBITMAP colour) : pixmapPart(colour) {}
    virtual ~QPixmapWithMask();
    QPixmapWithMask(const QPixmapWithMask&) = delete;
    QPixmapWithMask& operator=(const QPixmapWithMask&) = delete;

    // Takes over the mask's bitmap and bits (the source is emptied unless it does not own) and
    // makes it the pixmap's mask; the pixmap must exist.
    void SetMask(QBitmapData& mask);
    void Reset();

    QPixmapData pixmapPart;
    QBitmapData maskPart;
};

// Shortens path with "~" (and "../" for dropped middle folders) until it is narrower than
// maxWidth. The head kept is the part up to the first separator after a name: "/home/" of
// "/home/user/file", "dir/" of "dir/file", "/" of "/file". FALSE only for an empty path or one
// without a separator; out is then the path.
BOOL ElidePath(const QString& path, int maxWidth, const QFontMetrics& metrics, QString& out);
