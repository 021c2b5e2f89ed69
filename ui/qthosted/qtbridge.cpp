/*
 * Copies the pixels out of bitmap handles and builds Qt pixmaps and masks from them, next to plain
 * text and font conversions. Both bitmap constructors read through ReadBitmap, adapt the bytes and
 * keep the buffer beside the Qt object; when reading fails both pointers stay null, which the
 * comparisons and BitsKey accept. SetMask then joins a mask to a colour pixmap, moving or
 * borrowing it by its notOwning flag. ElidePath is independent of the rest and works only on
 * measured text widths.
 */
#include "ui/qthosted/qtbridge.h"

#include <QImage>

#include <cstring>

#include "ui/toolkit/drawing.h"

QString ToQString(const char16_t* text)
{
    return text ? QString::fromUtf16(text) : QString();
}

QString ToQString(const std::u16string& text)
{
    // The length is passed along, so a NUL inside the text survives; the pointer overload stops at
    // the first one.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToCString(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

QFont LogFontToQFont(const LOGFONTW& font)
{
    QFont::Weight weight = QFont::Normal;
    switch (font.lfWeight) {
    case 300:
        weight = QFont::Light;
        break;
    case 600:
        weight = QFont::DemiBold;
        break;
    case 700:
        weight = QFont::Bold;
        break;
    case 900:
        weight = QFont::Black;
        break;
    default:
        break;
    }
    QString family = QString::fromUtf16(font.lfFaceName);
    if (family.isEmpty())
        family = QStringLiteral("Arial");
    const int points = font.lfHeight >= 0 ? static_cast<int>(font.lfHeight) : 12;
    return QFont(family, points, weight, false);
}

namespace {

bool ReadBitmap(HBITMAP bitmap, BITMAP& info, std::unique_ptr<std::uint8_t[]>& bits)
{
    info = BITMAP{};
    if (!bitmap || ::GetObjectW(bitmap, sizeof(info), &info) != sizeof(info) || info.bmWidth <= 0 || info.bmHeight <= 0)
        return false;
    // bmWidthBytes includes the row padding: a 24-bit row of 3 pixels holds 9 bytes but takes 10,
    // so width times depth would come out too small.
    const size_t size = static_cast<size_t>(info.bmWidthBytes) * static_cast<size_t>(info.bmHeight);
    bits = std::make_unique<std::uint8_t[]>(size);
    return ::GetBitmapBits(bitmap, static_cast<LONG>(size), bits.get()) > 0;
}

int CompareBytes(const std::uint8_t* a, const std::uint8_t* b, size_t size)
{
    // A missing buffer sorts before a present one, and two missing ones are equal, so memcmp never
    // sees null.
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    const int c = std::memcmp(a, b, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

QPixmapData::QPixmapData(HBITMAP bitmap)
{
    BITMAP info;
    std::unique_ptr<std::uint8_t[]> read;
    if (!ReadBitmap(bitmap, info, read))
        return;
    std::unique_ptr<std::uint8_t[]> rgb32;
    switch (info.bmBitsPixel) {
    case 16:
        rgb32 = BitmapBits16ToRgb32(read.get(), info.bmWidth, info.bmHeight);
        break;
    case 24:
        rgb32 = BitmapBits24ToRgb32(read.get(), info.bmWidth, info.bmHeight);
        break;
    case 32:
        rgb32 = std::move(read); // used as read: no copy step
        break;
    default:
        return; // other depths are the caller's fault
    }
    if (!rgb32)
        return;
    // The QImage wraps this buffer without copying it, so the member takes ownership first. Rows
    // of 32-bit pixels need no padding, hence no stride is passed.
    bits = rgb32.release();
    const QImage image(bits, info.bmWidth, info.bmHeight, QImage::Format_RGB32);
    pixmap = new QPixmap(QPixmap::fromImage(image));
}

QPixmapData::~QPixmapData()
{
    if (notOwning)
        return;
    delete pixmap;
    delete[] bits;
}

size_t QPixmapData::BitsSize() const
{
    if (!pixmap)
        return 0;
    return static_cast<size_t>(pixmap->width()) * static_cast<size_t>(pixmap->height()) * static_cast<size_t>(depth) /
           8;
}

int QPixmapData::CompareBits(const QPixmapData& other) const
{
    return CompareBytes(bits, other.bits, BitsSize());
}

int QPixmapData::BitsKey() const
{
    const size_t size = BitsSize();
    // Three whole words need 12 bytes; anything smaller, or no buffer, gets key 0.
    if (!bits || size < 12)
        return 0;
    // Copies the word out because its offset may be unaligned: a 16 x 16 pixmap has 1024 bytes, so
    // the words start at 0, 341 and 1020.
    const auto word = [this](size_t at) {
        std::uint32_t w = 0;
        std::memcpy(&w, bits + at, sizeof(w));
        return w;
    };
    const std::uint32_t sum = word(0) + word(size / 3) + word(size - 4);
    return static_cast<int>(sum);
}

QBitmapData::QBitmapData(HBITMAP source)
{
    BITMAP info;
    std::unique_ptr<std::uint8_t[]> read;
    if (!ReadBitmap(source, info, read))
        return;
    m_size = static_cast<size_t>(info.bmWidthBytes) * static_cast<size_t>(info.bmHeight);
    // Inverts each byte, 0xF0 becoming 0x0F, because Qt draws where a mask bit is set. The padding
    // bits flip too, but the image width leaves them out.
    for (size_t i = 0; i < m_size; ++i)
        read[i] = static_cast<std::uint8_t>(255 - read[i]);
    bits = read.release();
    // Rows as the bitmap lays them out, most significant bit first.
    QImage image(bits, info.bmWidth, info.bmHeight, info.bmWidthBytes, QImage::Format_Mono);
    // Index 1 must be black, since a QBitmap treats black as opaque and white as transparent.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    bitmap = new QBitmap(QBitmap::fromImage(image, Qt::MonoOnly));
}

QBitmapData::~QBitmapData()
{
    if (notOwning)
        return;
    delete bitmap;
    delete[] bits;
}

int QBitmapData::CompareBits(const QBitmapData& other) const
{
    return CompareBytes(bits, other.bits, m_size);
}

QPixmapWithMask::~QPixmapWithMask()
{
    // Each part frees what it owns by its own flag.
}

void QPixmapWithMask::SetMask(QBitmapData& mask)
{
    if (!maskPart.notOwning) {
        delete maskPart.bitmap;
        delete[] maskPart.bits;
    }
    maskPart.bitmap = mask.bitmap;
    maskPart.bits = mask.bits;
    maskPart.notOwning = mask.notOwning;
    // A borrowed mask stays with the source, whose owner must keep it alive as long as this object
    // uses it.
    if (!mask.notOwning) {
        mask.bitmap = nullptr;
        mask.bits = nullptr;
    }
    if (pixmapPart.pixmap && maskPart.bitmap)
        pixmapPart.pixmap->setMask(*maskPart.bitmap);
}

void QPixmapWithMask::Reset()
{
    delete pixmapPart.pixmap;
    delete[] pixmapPart.bits;
    delete maskPart.bitmap;
    delete[] maskPart.bits;
    pixmapPart.pixmap = nullptr;
    pixmapPart.bits = nullptr;
    maskPart.bitmap = nullptr;
    maskPart.bits = nullptr;
}

BOOL ElidePath(const QString& path, int maxWidth, const QFontMetrics& metrics, QString& out)
{
    out = path;
    // A path that fits returns TRUE here, before the separator test, even if it has no separator.
    if (metrics.horizontalAdvance(path) <= maxWidth)
        return TRUE;
    const QChar sep(u'/');
    if (path.isEmpty() || !path.contains(sep))
        return FALSE;
    // The head ends at the first separator after a name; an absolute path keeps its root and
    // first folder ("/home/"), one with only the root keeps "/".
    qsizetype firstName = 0;
    while (firstName < path.size() && path[firstName] == sep)
        ++firstName;
    qsizetype headEnd = path.indexOf(sep, firstName);
    // With no separator after the first name, as in "/file", the head ends at the last leading
    // separator, here index 0.
    if (headEnd < 0)
        headEnd = firstName - 1;
    QString head = path.left(headEnd + 1);
    const qsizetype last = path.lastIndexOf(sep);
    QString name = path.mid(last + 1);
    const QString tilde(u'~');
    const auto width = [&metrics](const QString& s) { return metrics.horizontalAdvance(s); };

    // Only one name follows the head, so it loses characters from the front and keeps its ending:
    // "dir/longname.txt" may become "dir/~name.txt".
    if (last == headEnd) {
        const int limit = maxWidth - width(head + tilde);
        while (!name.isEmpty() && width(name) >= limit)
            name.remove(0, 1);
        out = head + tilde + name;
        return TRUE;
    }

    head += QStringLiteral("../");
    const int limit = maxWidth - width(head + tilde);
    QString rest = path.left(last);
    // Takes folders back from the right while the name is still narrow enough. For
    // "/home/user/docs/file.txt" it adds "docs/", then stops at the separator that ends the head,
    // so "user" is always dropped and "/home/../docs/file.txt" is the longest result.
    while (width(name) < limit) {
        const qsizetype slash = rest.lastIndexOf(sep);
        if (slash <= headEnd)
            break;
        name = rest.mid(slash + 1) + sep + name;
        rest = rest.left(slash);
    }
    if (width(name) < limit) {
        out = head + name;
        return TRUE;
    }
    // Reached when the last folder added made the name too wide, or the file name alone already
    // was.
    for (;;) {
        name.remove(0, 1);
        const qsizetype slash = name.indexOf(sep);
        // When five or fewer characters of the cut folder remain, the stump is dropped with its
        // separator: "docs/file.txt" goes straight to "file.txt". What is left was narrow enough
        // before that folder was added.
        if (slash >= 1 && slash <= 5) {
            out = head + name.mid(slash + 1);
            return TRUE;
        }
        // An empty name ends the loop, so even a tiny maxWidth gives the head and "~".
        if (name.isEmpty() || width(name) < limit) {
            out = head + tilde + name;
            return TRUE;
        }
    }
}
