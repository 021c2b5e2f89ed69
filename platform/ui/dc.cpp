/*
 * Implements GDI device contexts and the CDC wrapper on top of Qt images. An HDC is looked up in a
 * handle table to find a DcObject, whose state holds the selected objects, colours, origins and
 * clip. Drawing calls map logical coordinates to device pixels with ToDevice or DeviceRect, take
 * the image from target() and stay inside drawable(). Fills, thin lines and blits write 32-bit
 * pixels directly, while text, wide lines and curved shapes go through QPainter. Window contexts
 * draw into the window's backing image, and ReleaseDC or EndPaint then hands the drawn region to
 * the window to be shown.
 */
#include "platform/ui/dc.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/qtwindow.h"
#include "platform/win32/internal.h"

namespace vt::ui {
namespace {

// The table is allocated once and not deleted, so contexts can still be looked up while other
// static objects are being destroyed.
vt::detail::HandleTable<DcObject>& Dcs()
{
    static auto* table = new vt::detail::HandleTable<DcObject>(0x80000, 4);
    return *table;
}

HDC AddDc(std::shared_ptr<DcObject> dc)
{
    return reinterpret_cast<HDC>(Dcs().add(std::move(dc), [](DcObject&, std::uintptr_t) {}));
}

// Every context starts with the stock objects GDI selects.
HBITMAP DefaultBitmap()
{
    // One 1 by 1 bitmap with one bit per pixel is shared by the memory contexts as their first
    // selection. A new memory context therefore has almost nothing to draw on until a real bitmap
    // is selected.
    static HBITMAP bitmap = [] {
        HBITMAP b = CreateBitmap(1, 1, 1, 1, nullptr);
        FindGdiObject(b)->stock = true;
        return b;
    }();
    return bitmap;
}

// Stores the handle, which SelectObject later returns as the previous one, together with a shared
// pointer to the object. The pointer keeps the object alive while it is selected, whatever happens
// to its handle. The two must change together.
void Select(DcState& s, HGDIOBJ h, const std::shared_ptr<GdiObject>& obj)
{
    switch (obj->kind) {
    case OBJ_PEN:
        s.pen = h;
        s.penObj = obj;
        break;
    case OBJ_BRUSH:
        s.brush = h;
        s.brushObj = obj;
        break;
    case OBJ_FONT:
        s.font = h;
        s.fontObj = obj;
        break;
    case OBJ_BITMAP:
        s.bitmap = h;
        s.bitmapObj = obj;
        break;
    default:
        break;
    }
}

// Only memory contexts get a bitmap; the others draw on a window's image or on their own and leave
// the bitmap fields as they were.
void SelectStock(DcState& s, bool memory)
{
    for (int stock : {BLACK_PEN, WHITE_BRUSH, SYSTEM_FONT})
        if (HGDIOBJ h = GetStockObject(stock))
            if (auto obj = FindGdiObject(h))
                Select(s, h, obj);
    if (memory)
        Select(s, DefaultBitmap(), FindGdiObject(DefaultBitmap()));
}

// Subtracts the window origin and adds the viewport origin; there is no scaling. With window
// origin 10 and viewport origin 100, logical x = 15 lands on device x = 105.
QPoint ToDevice(const DcState& s, int x, int y)
{
    return QPoint(x - s.windowOrg.x + s.viewportOrg.x, y - s.windowOrg.y + s.viewportOrg.y);
}

// Accepts edges in either order and treats the larger ones as exclusive. l = 5 and r = 2 are
// swapped and give a width of 3, covering pixels 2 to 4 before the origins are applied. Callers
// for whom a reversed rectangle means "nothing" must test for that first.
QRect DeviceRect(const DcState& s, int l, int t, int r, int b)
{
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    const QPoint tl = ToDevice(s, l, t);
    return QRect(tl.x(), tl.y(), r - l, b - t);
}

// Falls back to Arial at 16 pixels when no font object is selected, so that measuring and drawing
// agree on the same font.
QFont FontOf(const DcState& s)
{
    if (auto f = std::dynamic_pointer_cast<FontObject>(s.fontObj))
        return f->font;
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    return font;
}

// Sets none for a missing brush and for BS_NULL. The colour is still returned in both cases, so a
// caller that must not paint has to look at none, which may not be a null pointer.
COLORREF BrushColour(const std::shared_ptr<GdiObject>& obj, bool* none)
{
    auto b = std::dynamic_pointer_cast<BrushObject>(obj);
    *none = !b || b->lb.lbStyle == BS_NULL;
    return b ? b->lb.lbColor : 0;
}

// Fills with a colour inside what may be drawn.
void FillDevice(DcObject& dc, const QRect& r, QRgb colour)
{
    QImage* img = dc.target();
    if (!img || r.isEmpty())
        return;
    // The drawable region already lies within the image, so the intersection keeps the raw pixel
    // writes below in bounds even when r reaches outside.
    const QRegion area = dc.drawable().intersected(r);
    for (const QRect& part : area) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img->scanLine(y));
            // QRect::right() is the last pixel inside the rectangle, while std::fill wants one
            // past the end, hence the + 1.
            std::fill(line + part.left(), line + part.right() + 1, colour);
        }
    }
}

// Writes single pixels for DeviceLine. Target and drawable region are fetched once on construction
// rather than for each pixel, so a writer must not outlive a change of clip or bitmap.
struct PixelWriter {
    QImage* img;
    QRegion area;
    bool simple;
    QRect box;
    explicit PixelWriter(DcObject& dc) : img(dc.target()), area(dc.drawable())
    {
        // A region of at most one rectangle equals its bounding box, so put can use the cheaper
        // box test. An empty region gives an empty box, which contains no point.
        simple = area.rectCount() <= 1;
        box = area.boundingRect();
    }
    void put(int x, int y, QRgb c)
    {
        if (!img)
            return;
        if (simple ? !box.contains(x, y) : !area.contains(QPoint(x, y)))
            return;
        reinterpret_cast<QRgb*>(img->scanLine(y))[x] = c;
    }
};

// Dash patterns of one-pixel styled pens (on, off, ...), in pixels.
std::vector<int> PatternOf(UINT style)
{
    switch (style) {
    case PS_DASH:
        return {18, 6};
    case PS_DOT:
        return {3, 3};
    case PS_DASHDOT:
        return {9, 6, 3, 6};
    case PS_DASHDOTDOT:
        return {9, 3, 3, 3, 3, 3};
    default:
        return {};
    }
}

// A line from a to b without its end pixel, in device coordinates.
void DeviceLine(DcObject& dc, QPoint a, QPoint b)
{
    auto pen = std::dynamic_pointer_cast<PenObject>(dc.state.penObj);
    if (!pen || pen->lp.lopnStyle == PS_NULL)
        return;
    const QRgb colour = ToPixel(pen->lp.lopnColor);
    const int width = pen->lp.lopnWidth.x;
    // Wide pens go through QPainter with round caps and joins and are drawn solid whatever their
    // style; the patterns apply only to the pixel loop below.
    if (width > 1) {
        QImage* img = dc.target();
        if (!img)
            return;
        QPainter p(img);
        p.setClipRegion(dc.drawable());
        QPen qpen(QColor::fromRgb(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(qpen);
        p.drawLine(a, b);
        return;
    }
    const std::vector<int> pattern = PatternOf(pen->lp.lopnStyle);
    PixelWriter out(dc);
    // Bresenham's line in integers, with dy held negative. From (0,0) to (3,1), dx = 3, dy = -1
    // and err = 2. The loop draws (0,0), (1,0) and (2,1), then stops on reaching (3,1).
    int dx = std::abs(b.x() - a.x()), sx = a.x() < b.x() ? 1 : -1;
    int dy = -std::abs(b.y() - a.y()), sy = a.y() < b.y() ? 1 : -1;
    int err = dx + dy;
    int x = a.x(), y = a.y();
    std::size_t seg = 0;
    int left = pattern.empty() ? 0 : pattern[0];
    while (x != b.x() || y != b.y()) {
        if (pattern.empty() || seg % 2 == 0)
            out.put(x, y, colour);
        // left counts the pixels remaining in the current run. With {3, 3}, three pixels are
        // drawn, seg moves to 1 and three are skipped, then seg wraps to 0.
        if (!pattern.empty() && --left == 0) {
            seg = (seg + 1) % pattern.size();
            left = pattern[seg];
        }
        // e2 is taken once before either step, because both tests must judge the same error value;
        // a diagonal move passes both.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// One ternary raster operation on whole pixels: bit i of the code gives the result for
// pattern bit (i & 4), source bit (i & 2) and destination bit (i & 1).
inline quint32 Rop3(quint32 code, quint32 p, quint32 s, quint32 d)
{
    // The common codes are answered directly; the loop after the switch handles the remaining
    // codes and would give the same results more slowly.
    switch (code) {
    case 0xCC:
        return s;
    case 0x88:
        return s & d;
    case 0xEE:
        return s | d;
    case 0x66:
        return s ^ d;
    case 0xF0:
        return p;
    case 0x00:
        return 0;
    case 0xFF:
        return 0xFFFFFFFFu;
    case 0x55:
        return ~d;
    case 0x5A:
        return p ^ d;
    default:
        break;
    }
    // Each set bit adds the pixels where pattern, source and destination match its index. Code
    // 0x22 has bits 1 and 5 set, giving (~p & ~s & d) | (p & ~s & d), which is d & ~s.
    quint32 r = 0;
    for (int i = 0; i < 8; ++i)
        if ((code >> i) & 1)
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r;
}

// The source matters when result bits that differ only in the source bit are unequal, that is bits
// 0, 1, 4, 5 against 2, 3, 6, 7. For 0xCC the shift and XOR give 0xFF, and masking with 0x33
// leaves a value: source needed. For 0xF0 they give 0xCC, and the mask leaves zero.
bool UsesSource(DWORD rop)
{
    return (((rop >> 2) ^ rop) & 0x330000) != 0;
}

// Only a memory context can be monochrome, since the other kinds do not draw on their selected
// bitmap.
bool IsMonochrome(const DcObject& dc)
{
    if (dc.kind != DcObject::Memory)
        return false;
    auto bm = std::dynamic_pointer_cast<BitmapObject>(dc.state.bitmapObj);
    return bm && bm->monochrome;
}

// The core of every blit: src (already scaled to the destination's size) at srcOrigin onto the
// destination rectangle. Pixels with alpha 0 in src have no source and are left alone.
void Blit(DcObject& dst, const QRect& dest, const QImage* src, QPoint srcOrigin, DWORD rop, bool srcMono,
          COLORREF srcBk, bool skipAlpha)
{
    QImage* img = dst.target();
    if (!img)
        return;
    // The operation index sits in bits 16 to 23 of the code: SRCCOPY, 0x00CC0020, yields 0xCC.
    const quint32 code = (rop >> 16) & 0xFF;
    bool noBrush = false;
    const COLORREF brush = BrushColour(dst.state.brushObj, &noBrush);
    const quint32 pattern = ToPixel(brush);
    const bool dstMono = IsMonochrome(dst);
    // Alpha is masked off here and below so that colours compare by their RGB part alone.
    const QRgb bkPixel = ToPixel(dst.state.bkColor) & 0xFFFFFF;
    const QRgb textPixel = ToPixel(dst.state.textColor) & 0xFFFFFF;
    const QRgb srcBkPixel = ToPixel(srcBk) & 0xFFFFFF;
    const QRegion area = dst.drawable().intersected(dest);
    for (const QRect& part : area) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img->scanLine(y));
            const int sy = y - dest.top() + srcOrigin.y();
            const QRgb* sline = nullptr;
            if (src) {
                if (sy < 0 || sy >= src->height())
                    continue;
                sline = reinterpret_cast<const QRgb*>(src->constScanLine(sy));
            }
            for (int x = part.left(); x <= part.right(); ++x) {
                quint32 s = 0;
                if (src) {
                    const int sx = x - dest.left() + srcOrigin.x();
                    if (sx < 0 || sx >= src->width())
                        continue;
                    const QRgb raw = sline[sx];
                    if (skipAlpha && qAlpha(raw) == 0)
                        continue;
                    s = raw & 0xFFFFFF;
                    // Colour into monochrome: the source's background colour is white, the
                    // rest black. Monochrome into colour: white is the background colour,
                    // black the text colour.
                    if (dstMono && !srcMono)
                        s = s == srcBkPixel ? 0xFFFFFF : 0;
                    else if (srcMono && !dstMono)
                        s = s == 0xFFFFFF ? bkPixel : textPixel;
                }
                // The NOT operations also flip the alpha bits, so the result is cut to 24 bits
                // here and made opaque again when it is stored.
                quint32 r = Rop3(code, pattern, s, line[x]) & 0xFFFFFF;
                // A monochrome target may hold only black or white, so mixed results are rounded
                // by brightness. 0x808080 sums to 384 and becomes white; 0x7F7F7F sums to 381 and
                // becomes black.
                if (dstMono)
                    r = r == 0xFFFFFF ? 0xFFFFFF
                                      : (r == 0 ? 0 : ((qRed(r) + qGreen(r) + qBlue(r)) >= 384 ? 0xFFFFFF : 0));
                line[x] = 0xFF000000u | r;
            }
        }
    }
}

// The source pixels for a destination of w x h, scaled to the nearest pixel; pixels that fall
// outside the source have alpha 0.
QImage Scaled(const QImage& src, int sx, int sy, int sw, int sh, int w, int h)
{
    QImage out(std::abs(w), std::abs(h), QImage::Format_ARGB32);
    out.fill(0);
    // A negative size mirrors the axis. When both the source and the destination are negative the
    // two flips cancel, so only a difference in sign mirrors.
    const bool mirrorX = (w < 0) != (sw < 0);
    const bool mirrorY = (h < 0) != (sh < 0);
    const int aw = std::abs(w), ah = std::abs(h), asw = std::abs(sw), ash = std::abs(sh);
    // A negative extent runs back from sx: sx = 10 with sw = -4 covers columns 6 to 9, so the copy
    // starts at 6.
    const int ox = sw < 0 ? sx + sw : sx;
    const int oy = sh < 0 ? sy + sh : sy;
    for (int y = 0; y < ah; ++y) {
        const int ty = mirrorY ? ah - 1 - y : y;
        // The product is formed in 64 bits because two large extents multiplied could overflow an
        // int.
        const int py = oy + static_cast<int>((static_cast<long long>(ty) * ash) / std::max(ah, 1));
        if (py < 0 || py >= src.height())
            continue;
        const auto* sline = reinterpret_cast<const QRgb*>(src.constScanLine(py));
        auto* oline = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < aw; ++x) {
            const int tx = mirrorX ? aw - 1 - x : x;
            const int px = ox + static_cast<int>((static_cast<long long>(tx) * asw) / std::max(aw, 1));
            if (px < 0 || px >= src.width())
                continue;
            // Copied pixels are made opaque, so alpha 0 is left to mean "outside the source",
            // which Blit can skip.
            oline[x] = 0xFF000000u | (sline[px] & 0xFFFFFF);
        }
    }
    return out;
}

// Text laid out as DrawText does.
struct TextLine {
    QString text; // prefix characters removed
    int underline = -1; // index of the prefixed character, -1 for none
    int width = 0;
};

// Turns "&File" into "File" with underline 0, and "A&&B" into "A&B" with no underline. If several
// characters are marked, the last one wins; a lone & at the very end is dropped. With prefix false
// the text comes back unchanged.
QString StripPrefix(const QString& in, bool prefix, int* underline)
{
    *underline = -1;
    if (!prefix)
        return in;
    QString out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == u'&' && i + 1 < in.size()) {
            ++i;
            // The index is taken before the character is appended, so out.size() is the place it
            // is about to occupy.
            if (in[i] != u'&')
                *underline = static_cast<int>(out.size());
            out += in[i];
        } else if (in[i] != u'&') {
            out += in[i];
        }
    }
    return out;
}

// Eight average characters; the lower bound of 1 keeps WalkTabs from dividing by zero.
int TabWidth(const QFontMetrics& fm)
{
    return 8 * std::max(1, fm.averageCharWidth());
}

// Text with its tabs expanded: piece(x, part) for each part between tabs, at its offset; gives
// the advance.
template <class F> int WalkTabs(const QFontMetrics& fm, const QString& text, F&& piece)
{
    int x = 0;
    const int tab = TabWidth(fm);
    const QStringList parts = text.split(u'\t');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        piece(x, parts[i]);
        x += fm.horizontalAdvance(parts[i]);
        // Moves to the next stop strictly beyond x, so a tab is at least one pixel wide: with
        // stops every 56 pixels, both 10 and 55 go to 56, and 56 goes to 112. The last part has no
        // tab after it.
        if (i + 1 < parts.size())
            x = (x / tab + 1) * tab;
    }
    return x;
}

// The width of a text as DrawSegment would draw it. Both must get the same tabs flag, or alignment
// and underlines would no longer match the drawn text.
int Advance(const QFontMetrics& fm, const QString& text, bool tabs)
{
    if (!tabs || !text.contains(u'\t'))
        return fm.horizontalAdvance(text);
    return WalkTabs(fm, text, [](int, const QString&) {});
}

// Returns the text itself if it fits, so callers can compare the result with the input to see
// whether it was cut. If not even the dots fit, the dots alone are returned.
QString Ellipsize(const QFontMetrics& fm, const QString& text, int width, bool tabs)
{
    if (Advance(fm, text, tabs) <= width)
        return text;
    const QString dots = QStringLiteral("...");
    qsizetype lo = 0, hi = text.size();
    while (lo < hi) { // the longest prefix that fits with the dots
        // Rounding up matters: with lo = 3 and hi = 4, mid is 4, so either branch ends the loop.
        // Rounding down would give 3 again and never finish.
        const qsizetype mid = (lo + hi + 1) / 2;
        if (Advance(fm, text.left(mid) + dots, tabs) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return text.left(lo) + dots;
}

// Splits the text into lines, strips the prefixes, breaks words, adds the ellipses and measures,
// in that order. Prefixes go before measuring so that an & takes up no width. DT_SINGLELINE turns
// line breaks into spaces and overrides DT_WORDBREAK. An empty text still gives one empty line.
std::vector<TextLine> Layout(const QFontMetrics& fm, const QString& raw, UINT format, int width)
{
    const bool prefix = !(format & DT_NOPREFIX);
    const bool tabs = (format & DT_EXPANDTABS) != 0;
    QStringList paragraphs;
    if (format & DT_SINGLELINE) {
        QString one = raw;
        // The pair is replaced first; otherwise CR LF would turn into two spaces, or into two line
        // breaks in the other branch.
        one.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        one.replace(u'\n', u' ');
        one.replace(u'\r', u' ');
        paragraphs << one;
    } else {
        QString t = raw;
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        t.replace(u'\r', u'\n');
        paragraphs = t.split(u'\n');
    }
    std::vector<TextLine> lines;
    for (const QString& para : paragraphs) {
        TextLine whole;
        whole.text = StripPrefix(para, prefix, &whole.underline);
        if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
            lines.push_back(whole);
            continue;
        }
        // Greedy breaking at spaces; a word wider than the line stands alone on it.
        const QString& t = whole.text;
        qsizetype start = 0;
        while (start <= t.size()) {
            // end is where the search for the next space starts, and lastFit is the furthest break
            // that fits so far. With "aa bb cc" and room for "aa bb", the breaks 2 and 5 fit and 8
            // does not, so the line is "aa bb" and the next one starts at 6.
            qsizetype end = start, lastFit = -1;
            while (true) {
                qsizetype next = t.indexOf(u' ', end);
                if (next < 0)
                    next = t.size();
                const int w = Advance(fm, t.mid(start, next - start), tabs);
                // The first word is accepted even if it is too wide. Without that, lastFit would
                // stay at -1 and the outer loop would make no progress.
                if (w <= width || lastFit < 0) {
                    lastFit = next;
                    if (w > width || next >= t.size())
                        break;
                    end = next + 1;
                } else {
                    break;
                }
            }
            TextLine line;
            line.text = t.mid(start, lastFit - start);
            // The underline index refers to the whole paragraph and is made relative to the one
            // line that contains the character.
            if (whole.underline >= start && whole.underline < lastFit)
                line.underline = static_cast<int>(whole.underline - start);
            lines.push_back(line);
            start = lastFit + 1;
            // Spaces at the break are swallowed so that the next line does not begin with a gap.
            while (start < t.size() && t[start] == u' ')
                ++start;
            if (lastFit >= t.size())
                break;
        }
    }
    for (TextLine& l : lines) {
        if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) {
            const QString cut = Ellipsize(fm, l.text, width, tabs);
            // If the marked character was cut off, its index now points at the dots or beyond. In
            // "abc..." of size 6, an underline at 3 or more is dropped.
            if (cut != l.text && l.underline >= cut.size() - 3)
                l.underline = -1;
            l.text = cut;
        }
        // Measured last, because the ellipsis may have changed the text.
        l.width = Advance(fm, l.text, tabs);
    }
    return lines;
}

void DrawSegment(QPainter& p, const QFontMetrics& fm, int x, int baseline, const QString& text, bool tabs)
{
    if (!tabs || !text.contains(u'\t')) {
        p.drawText(QPoint(x, baseline), text);
        return;
    }
    WalkTabs(fm, text, [&](int cx, const QString& part) { p.drawText(QPoint(x + cx, baseline), part); });
}

// The clip must be set before the caller translates the painter: drawable() is in device pixels,
// and QPainter reads a clip in the coordinates current at that moment.
void SetupTextPainter(QPainter& p, DcObject& dc, const QFont& font)
{
    p.setClipRegion(dc.drawable());
    p.setFont(font);
    p.setPen(QColor::fromRgb(ToPixel(dc.state.textColor)));
}

} // namespace

// Returns null when there is nothing to draw on: the window has gone or no bitmap is selected.
// Callers must check. The image belongs to the context, window or bitmap, so the pointer holds
// only as long as they do and the selection stays the same.
QImage* DcObject::target()
{
    switch (kind) {
    case Screen:
        return &screen;
    // The context holds only a weak reference, so it does not keep a closed window alive. The
    // returned pointer refers to the window's image, not to the temporary w.
    case Window:
        if (auto w = window.lock())
            return &w->backing();
        return nullptr;
    case Memory:
        if (auto bm = std::dynamic_pointer_cast<BitmapObject>(state.bitmapObj))
            return &bm->image;
        return nullptr;
    }
    return nullptr;
}

// The image's bounds, narrowed by the paint limit and then by the clip, all in device pixels. The
// limit is kept outside the state, so neither a new clip nor RestoreDC can widen what BeginPaint
// allowed.
QRegion DcObject::drawable()
{
    QImage* img = target();
    if (!img)
        return QRegion();
    QRegion r(img->rect());
    if (limited)
        r &= limit;
    if (state.hasClip)
        r &= state.clip;
    return r;
}

// The shared pointer keeps the context usable for its caller even if the handle is deleted
// meanwhile. A null or unknown handle gives null, which the drawing functions report as failure.
std::shared_ptr<DcObject> FindDc(HDC dc)
{
    return dc ? Dcs().find(reinterpret_cast<std::uintptr_t>(dc)) : nullptr;
}

// Without a matching window the context gets a private 1 by 1 image: text can still be measured,
// but drawing has no visible effect. hwnd is recorded in either case for WindowFromDC. A non-null
// limit is copied, so the caller's region may be temporary.
HDC CreateWindowDc(HWND hwnd, const QRegion* limit)
{
    auto dc = std::make_shared<DcObject>();
    auto w = FindQtWindow(hwnd);
    if (w) {
        dc->kind = DcObject::Window;
        dc->window = w;
    } else {
        dc->kind = DcObject::Screen;
        dc->screen = NewImage(1, 1);
    }
    dc->hwnd = hwnd;
    if (limit) {
        dc->limited = true;
        dc->limit = *limit;
    }
    SelectStock(dc->state, false);
    return AddDc(std::move(dc));
}

} // namespace vt::ui

using vt::ui::DcObject;
using vt::ui::FindDc;
using vt::ui::FindGdiObject;
using vt::ui::ToPixel;

// ---------------------------------------------------------------------------------------------
// Contexts

HDC CreateCompatibleDC(HDC)
{
    auto dc = std::make_shared<DcObject>();
    dc->kind = DcObject::Memory;
    vt::ui::SelectStock(dc->state, true);
    return vt::ui::AddDc(std::move(dc));
}

// Removes the context from the table; the object itself goes once the last shared pointer held by
// a running call is released. A second call with the same handle finds nothing and returns FALSE.
BOOL DeleteDC(HDC dc)
{
    return vt::ui::Dcs().take(reinterpret_cast<std::uintptr_t>(dc)) ? TRUE : FALSE;
}

HDC GetDC(HWND hwnd)
{
    return vt::ui::CreateWindowDc(hwnd, nullptr);
}
HDC GetWindowDC(HWND hwnd)
{
    return vt::ui::CreateWindowDc(hwnd, nullptr);
}

HWND WindowFromDC(HDC dc)
{
    auto obj = FindDc(dc);
    return obj ? obj->hwnd : nullptr;
}

// An unknown handle returns 0 before the window is touched, so releasing a context twice does not
// show anything again.
int ReleaseDC(HWND hwnd, HDC dc)
{
    auto obj = FindDc(dc);
    if (!obj)
        return 0;
    DeleteDC(dc);
    // What was drawn shows at once, without asking the window to paint. Inside the window's
    // own paint, what that paint covers is shown when it ends: asking again would only show
    // the same pixels once more (a control measuring its text in every paint).
    if (auto w = vt::ui::FindQtWindow(hwnd)) {
        QRegion drawn(QRect(QPoint(0, 0), w->clientSize()));
        if (w->inPaint())
            drawn -= w->paintRegion();
        w->showDrawn(drawn);
    }
    return 1;
}

// The context is limited to the region being painted. Inside the window's own paint that is the
// region of the paint; otherwise it is the pending update region. Without a window the caller
// still gets a context, with an empty rcPaint.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps)
{
    if (!ps)
        return nullptr;
    *ps = PAINTSTRUCT{};
    auto w = vt::ui::FindQtWindow(hwnd);
    if (!w) {
        ps->hdc = vt::ui::CreateWindowDc(hwnd, nullptr);
        return ps->hdc;
    }
    QRegion region =
        (w->inPaint() ? w->paintRegion() : w->updateRegion()).intersected(QRect(QPoint(0, 0), w->clientSize()));
    // Read before validate, like the region above: both must describe the window as it stood
    // before this paint takes the update over.
    const bool erase = w->erasePending();
    w->validate(QRegion(QRect(QPoint(0, 0), w->clientSize())));
    w->setPainted();
    ps->hdc = vt::ui::CreateWindowDc(hwnd, &region);
    ps->rcPaint = vt::ui::BoxRect(region.boundingRect());
    // The background is erased through the new, limited context, so hdc must be set before the
    // message is sent. fErase stays TRUE only if an erase was due and the window procedure
    // returned 0, which leaves the erasing to the caller.
    ps->fErase =
        erase ? (SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) ? FALSE : TRUE) : FALSE;
    return ps->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps)
{
    if (!ps)
        return FALSE;
    // obj is fetched before DeleteDC because the limit is needed to know what to show. Inside the
    // window's own paint nothing is shown here.
    auto obj = FindDc(ps->hdc);
    QRegion drawn = obj && obj->limited ? obj->limit : QRegion();
    DeleteDC(ps->hdc);
    if (auto w = vt::ui::FindQtWindow(hwnd))
        if (!w->inPaint())
            w->showDrawn(drawn);
    return TRUE;
}

// Returns the object being replaced, so the caller can put it back. Null means an unknown context
// or object, or a kind that cannot be selected, and the state is then unchanged.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    auto dc = FindDc(hdc);
    auto obj = FindGdiObject(h);
    if (!dc || !obj)
        return nullptr;
    vt::ui::DcState& s = dc->state;
    HGDIOBJ previous = nullptr;
    switch (obj->kind) {
    case OBJ_PEN:
        previous = s.pen;
        break;
    case OBJ_BRUSH:
        previous = s.brush;
        break;
    case OBJ_FONT:
        previous = s.font;
        break;
    case OBJ_BITMAP:
        // Window and screen contexts have a fixed image; only a memory context draws into the
        // bitmap selected.
        if (dc->kind != DcObject::Memory)
            return nullptr;
        previous = s.bitmap;
        break;
    // A region is copied into the clip rather than held as a selected object, so the return value
    // is the kind of region and not a previous handle.
    case OBJ_REGION: {
        const int kind = SelectClipRgn(hdc, static_cast<HRGN>(h));
        return reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(kind));
    }
    default:
        return nullptr;
    }
    vt::ui::Select(s, h, obj);
    return previous;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return nullptr;
    switch (type) {
    case OBJ_PEN:
        return dc->state.pen;
    case OBJ_BRUSH:
        return dc->state.brush;
    case OBJ_FONT:
        return dc->state.font;
    case OBJ_BITMAP:
        return dc->state.bitmap;
    default:
        return nullptr;
    }
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return CreateBitmap(width, height, 1, 32, nullptr); // the screen's
    // As in GDI, a memory context holding a monochrome bitmap gives monochrome bitmaps.
    return CreateBitmap(width, height, 1, vt::ui::IsMonochrome(*dc) ? 1 : 32, nullptr);
}

// Returns the new depth of the stack, which is also the number to pass to RestoreDC. The copy
// holds shared pointers, so the objects selected at this moment stay alive while it is saved.
int SaveDC(HDC hdc)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return 0;
    dc->saved.push_back(dc->state);
    return static_cast<int>(dc->saved.size());
}

// A positive number names a saved level, a negative one counts back from the top. After three
// saves, both -1 and 3 give index 2.
BOOL RestoreDC(HDC hdc, int saved)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return FALSE;
    const int count = static_cast<int>(dc->saved.size());
    const int index = saved < 0 ? count + saved : saved - 1;
    if (index < 0 || index >= count)
        return FALSE;
    dc->state = dc->saved[static_cast<std::size_t>(index)];
    // The restored level and those above it are dropped: restoring level 1 of three empties the
    // stack, so the other two cannot be restored later.
    dc->saved.resize(static_cast<std::size_t>(index));
    return TRUE;
}

// Colour depth and resolution are fixed, and only the screen size comes from Qt. The 96 dots per
// inch match the aspect values in GetTextMetricsW and should change together with them.
int GetDeviceCaps(HDC, int index)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    switch (index) {
    case BITSPIXEL:
        return 32;
    case PLANES:
        return 1;
    case NUMCOLORS:
        return -1;
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case HORZRES:
        return screen ? screen->geometry().width() : 0;
    case VERTRES:
        return screen ? screen->geometry().height() : 0;
    default:
        return 0;
    }
}

// Defines a setter and getter pair for one state field. The setter returns the old value so that
// callers can restore it; both return the given error value when the context is unknown.
#define VT_DC_STATE(Type, Name, field, bad)           \
    Type Set##Name(HDC hdc, Type value)               \
    {                                                 \
        auto dc = FindDc(hdc);                        \
        if (!dc)                                      \
            return bad;                               \
        return std::exchange(dc->state.field, value); \
    }                                                 \
    Type Get##Name(HDC hdc)                           \
    {                                                 \
        auto dc = FindDc(hdc);                        \
        return dc ? dc->state.field : bad;            \
    }
VT_DC_STATE(COLORREF, TextColor, textColor, CLR_INVALID)
VT_DC_STATE(COLORREF, BkColor, bkColor, CLR_INVALID)
VT_DC_STATE(UINT, TextAlign, textAlign, 0xFFFFFFFFu)
#undef VT_DC_STATE

int SetBkMode(HDC hdc, int mode)
{
    auto dc = FindDc(hdc);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    return std::exchange(dc->state.bkMode, mode);
}

int GetBkMode(HDC hdc)
{
    auto dc = FindDc(hdc);
    return dc ? dc->state.bkMode : 0;
}

namespace {
// The member pointer chooses the viewport or window origin, so one function serves both. The old
// value is stored before the change: origin (5,5) moved by (3,-2) becomes (8,3) and previous
// receives (5,5). The clip is kept in device pixels and does not move along.
BOOL SetOrigin(HDC hdc, POINT vt::ui::DcState::*field, int x, int y, bool relative, LPPOINT previous)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return FALSE;
    POINT& p = dc->state.*field;
    if (previous)
        *previous = p;
    p = relative ? POINT{p.x + x, p.y + y} : POINT{x, y};
    return TRUE;
}
} // namespace

BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous)
{
    return SetOrigin(dc, &vt::ui::DcState::viewportOrg, x, y, false, previous);
}
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT previous)
{
    return SetOrigin(dc, &vt::ui::DcState::viewportOrg, dx, dy, true, previous);
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT origin)
{
    auto dc = FindDc(hdc);
    if (!dc || !origin)
        return FALSE;
    *origin = dc->state.viewportOrg;
    return TRUE;
}
BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous)
{
    return SetOrigin(dc, &vt::ui::DcState::windowOrg, x, y, false, previous);
}
BOOL GetWindowOrgEx(HDC hdc, LPPOINT origin)
{
    auto dc = FindDc(hdc);
    if (!dc || !origin)
        return FALSE;
    *origin = dc->state.windowOrg;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Clipping

namespace {
// A context without its own clip counts as one rectangle, since it may draw on its whole target.
int ClipKind(const DcObject& dc)
{
    return dc.state.hasClip ? vt::ui::KindOf(dc.state.clip) : SIMPLEREGION;
}

// Without a clip region of its own a context may draw on its whole target.
QRegion CurrentClip(DcObject& dc)
{
    if (dc.state.hasClip)
        return dc.state.clip;
    QImage* img = dc.target();
    return img ? QRegion(img->rect()) : QRegion();
}
} // namespace

int SelectClipRgn(HDC hdc, HRGN region)
{
    return ExtSelectClipRgn(hdc, region, RGN_COPY);
}

// The region is taken in device pixels, without the origins, and its contents are copied, so it
// can be deleted afterwards. An unknown mode returns ERROR and leaves the old clip in place.
int ExtSelectClipRgn(HDC hdc, HRGN region, int mode)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return ERROR;
    if (!region) {
        if (mode != RGN_COPY)
            return ERROR;
        // Clearing hasClip means "no clip". An empty clip with hasClip set means the opposite:
        // nothing can be drawn.
        dc->state.hasClip = false;
        dc->state.clip = QRegion();
        return SIMPLEREGION;
    }
    auto r = vt::ui::FindGdiObjectAs<vt::ui::RegionObject>(region);
    if (!r)
        return ERROR;
    const QRegion current = CurrentClip(*dc);
    QRegion next;
    switch (mode) {
    case RGN_COPY:
        next = r->region;
        break;
    case RGN_AND:
        next = current.intersected(r->region);
        break;
    case RGN_OR:
        next = current.united(r->region);
        break;
    case RGN_XOR:
        next = current.xored(r->region);
        break;
    case RGN_DIFF:
        next = current.subtracted(r->region);
        break;
    default:
        return ERROR;
    }
    dc->state.hasClip = true;
    dc->state.clip = next;
    return ClipKind(*dc);
}

// The rectangle is in logical coordinates and is mapped first, unlike the region in
// ExtSelectClipRgn. If there is no clip yet, the whole target is the starting point.
int IntersectClipRect(HDC hdc, int l, int t, int r, int b)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return ERROR;
    // CurrentClip reads hasClip, so the flag may be set only after this line; otherwise the old,
    // unset clip would be used.
    dc->state.clip = CurrentClip(*dc).intersected(vt::ui::DeviceRect(dc->state, l, t, r, b));
    dc->state.hasClip = true;
    return ClipKind(*dc);
}

int ExcludeClipRect(HDC hdc, int l, int t, int r, int b)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return ERROR;
    dc->state.clip = CurrentClip(*dc).subtracted(vt::ui::DeviceRect(dc->state, l, t, r, b));
    dc->state.hasClip = true;
    return ClipKind(*dc);
}

// Gives the bounds of what can really be drawn, including the paint limit, in logical coordinates.
int GetClipBox(HDC hdc, LPRECT rect)
{
    auto dc = FindDc(hdc);
    if (!dc || !rect)
        return ERROR;
    const QRect b = dc->drawable().boundingRect();
    // The inverse of ToDevice: with viewport origin 100 and window origin 0, a device edge at 120
    // is reported as 20.
    const POINT o{dc->state.viewportOrg.x - dc->state.windowOrg.x, dc->state.viewportOrg.y - dc->state.windowOrg.y};
    *rect = vt::ui::BoxRect(b.translated(-o.x, -o.y));
    return b.isEmpty() ? NULLREGION : ClipKind(*dc);
}

// Returns 1 with a copy of the clip, 0 if the context has none, and -1 on a bad handle. The
// caller's region changes only in the first case.
int GetClipRgn(HDC hdc, HRGN region)
{
    auto dc = FindDc(hdc);
    auto r = vt::ui::FindGdiObjectAs<vt::ui::RegionObject>(region);
    if (!dc || !r)
        return -1;
    if (!dc->state.hasClip)
        return 0;
    r->region = dc->state.clip;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Shapes

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return FALSE;
    if (previous)
        *previous = dc->state.pos;
    dc->state.pos = POINT{x, y};
    return TRUE;
}

// The end pixel is not drawn but becomes the current position, so the next LineTo draws it as its
// first pixel.
BOOL LineTo(HDC hdc, int x, int y)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return FALSE;
    vt::ui::DeviceLine(*dc, vt::ui::ToDevice(dc->state, dc->state.pos.x, dc->state.pos.y),
                       vt::ui::ToDevice(dc->state, x, y));
    dc->state.pos = POINT{x, y};
    return TRUE;
}

// Neither reads nor changes the current position. The last point of the whole line stays undrawn,
// and a dashed pen starts its pattern again at each segment.
BOOL Polyline(HDC hdc, const POINT* points, int count)
{
    auto dc = FindDc(hdc);
    if (!dc || !points || count < 2)
        return FALSE;
    for (int i = 1; i < count; ++i)
        vt::ui::DeviceLine(*dc, vt::ui::ToDevice(dc->state, points[i - 1].x, points[i - 1].y),
                           vt::ui::ToDevice(dc->state, points[i].x, points[i].y));
    return TRUE;
}

namespace {
// The shape drawn twice through QPainter (aliased): filled with the brush, outlined with the pen.
BOOL PaintShape(HDC hdc, const std::function<void(QPainter&)>& draw)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return FALSE;
    QImage* img = dc->target();
    if (!img)
        return FALSE;
    QPainter p(img);
    // Set while the painter has no translation, since the region is in device pixels; after
    // translate it would be shifted.
    p.setClipRegion(dc->drawable());
    p.translate(dc->state.viewportOrg.x - dc->state.windowOrg.x, dc->state.viewportOrg.y - dc->state.windowOrg.y);
    bool noBrush = false;
    const COLORREF brush = vt::ui::BrushColour(dc->state.brushObj, &noBrush);
    if (!noBrush) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgb(ToPixel(brush)));
        draw(p);
    }
    auto pen = std::dynamic_pointer_cast<vt::ui::PenObject>(dc->state.penObj);
    if (pen && pen->lp.lopnStyle != PS_NULL) {
        p.setBrush(Qt::NoBrush);
        QPen qpen(QColor::fromRgb(ToPixel(pen->lp.lopnColor)), std::max<LONG>(pen->lp.lopnWidth.x, 1));
        // Width 0 also means a one-pixel line, and a cosmetic pen keeps that width whatever the
        // painter's transform.
        qpen.setCosmetic(pen->lp.lopnWidth.x <= 1);
        qpen.setJoinStyle(Qt::MiterJoin);
        p.setPen(qpen);
        draw(p);
    }
    return TRUE;
}
} // namespace

// The points stay in logical coordinates because PaintShape moves the painter. The odd-even rule
// leaves areas enclosed twice by the outline unfilled.
BOOL Polygon(HDC hdc, const POINT* points, int count)
{
    if (!points || count < 2)
        return FALSE;
    QPolygon poly;
    for (int i = 0; i < count; ++i)
        poly << QPoint(points[i].x, points[i].y);
    return PaintShape(hdc, [&](QPainter& p) { p.drawPolygon(poly, Qt::OddEvenFill); });
}

// Drawn with plain fills so that the edges fall on exact pixels. For 0, 0, 10, 10 and a one-pixel
// pen, the outline covers pixels 0 and 9 and the brush 1 to 8; without a pen the brush fills 0 to
// 8.
BOOL Rectangle(HDC hdc, int l, int t, int r, int b)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return FALSE;
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    auto pen = std::dynamic_pointer_cast<vt::ui::PenObject>(dc->state.penObj);
    const bool outlined = pen && pen->lp.lopnStyle != PS_NULL;
    const int pw = outlined ? std::max<LONG>(pen->lp.lopnWidth.x, 1) : 0;
    bool noBrush = false;
    const COLORREF brush = vt::ui::BrushColour(dc->state.brushObj, &noBrush);
    // Without a pen the shape is one pixel smaller on the right and bottom, as in GDI.
    const QRect outer = vt::ui::DeviceRect(dc->state, l, t, outlined ? r : r - 1, outlined ? b : b - 1);
    // Shrunk by the pen width so the fill stays inside the border; pw is 0 without a pen. A border
    // that takes up the whole shape leaves an empty rectangle, which FillDevice ignores.
    if (!noBrush)
        vt::ui::FillDevice(*dc, outer.adjusted(pw, pw, -pw, -pw), ToPixel(brush));
    if (outlined && pen->lp.lopnStyle == PS_SOLID) {
        const QRgb c = ToPixel(pen->lp.lopnColor);
        vt::ui::FillDevice(*dc, QRect(outer.left(), outer.top(), outer.width(), pw), c);
        // bottom() is the last row inside, so a strip of pw rows starts at bottom() - pw + 1; the
        // right strip follows the same rule.
        vt::ui::FillDevice(*dc, QRect(outer.left(), outer.bottom() - pw + 1, outer.width(), pw), c);
        vt::ui::FillDevice(*dc, QRect(outer.left(), outer.top(), pw, outer.height()), c);
        vt::ui::FillDevice(*dc, QRect(outer.right() - pw + 1, outer.top(), pw, outer.height()), c);
    } else if (outlined) {
        // c lies one pixel beyond the corner, so c - 1 is the last row and column. Each side
        // leaves out its end pixel, which the next side draws as its first, so the corners are
        // drawn once.
        const QPoint a = outer.topLeft(), c = outer.bottomRight() + QPoint(1, 1);
        vt::ui::DeviceLine(*dc, a, QPoint(c.x() - 1, a.y()));
        vt::ui::DeviceLine(*dc, QPoint(c.x() - 1, a.y()), QPoint(c.x() - 1, c.y() - 1));
        vt::ui::DeviceLine(*dc, QPoint(c.x() - 1, c.y() - 1), QPoint(a.x(), c.y() - 1));
        vt::ui::DeviceLine(*dc, QPoint(a.x(), c.y() - 1), a);
    }
    return TRUE;
}

BOOL Ellipse(HDC hdc, int l, int t, int r, int b)
{
    // This QRect constructor takes two corners that both belong to the rectangle, so 1 is
    // subtracted from the exclusive right and bottom edges.
    const QRect box(QPoint(std::min(l, r), std::min(t, b)), QPoint(std::max(l, r) - 1, std::max(t, b) - 1));
    return PaintShape(hdc, [&](QPainter& p) { p.drawEllipse(box); });
}

int FillRect(HDC hdc, LPCRECT rect, HBRUSH brush)
{
    auto dc = FindDc(hdc);
    auto b = vt::ui::FindGdiObjectAs<vt::ui::BrushObject>(brush);
    if (!dc || !rect || !b)
        return 0;
    // The order of the edges is tested here because DeviceRect would swap reversed ones and fill
    // an area that should stay empty. Such a rectangle, like a null brush, still counts as
    // success.
    if (b->lb.lbStyle != BS_NULL && rect->right > rect->left && rect->bottom > rect->top)
        vt::ui::FillDevice(*dc, vt::ui::DeviceRect(dc->state, rect->left, rect->top, rect->right, rect->bottom),
                           ToPixel(b->lb.lbColor));
    return 1;
}

// The frame is one pixel thick and lies within the rectangle. It is painted in the brush's colour;
// the selected pen plays no part.
int FrameRect(HDC hdc, LPCRECT rect, HBRUSH brush)
{
    auto dc = FindDc(hdc);
    auto b = vt::ui::FindGdiObjectAs<vt::ui::BrushObject>(brush);
    if (!dc || !rect || !b)
        return 0;
    if (b->lb.lbStyle == BS_NULL || rect->right <= rect->left || rect->bottom <= rect->top)
        return 1;
    const QRect r = vt::ui::DeviceRect(dc->state, rect->left, rect->top, rect->right, rect->bottom);
    const QRgb c = ToPixel(b->lb.lbColor);
    vt::ui::FillDevice(*dc, QRect(r.left(), r.top(), r.width(), 1), c);
    vt::ui::FillDevice(*dc, QRect(r.left(), r.bottom(), r.width(), 1), c);
    vt::ui::FillDevice(*dc, QRect(r.left(), r.top(), 1, r.height()), c);
    vt::ui::FillDevice(*dc, QRect(r.right(), r.top(), 1, r.height()), c);
    return 1;
}

// The operation uses only the destination, so no source is passed. Inverting the same rectangle
// twice brings back the original pixels.
BOOL InvertRect(HDC hdc, LPCRECT rect)
{
    auto dc = FindDc(hdc);
    if (!dc || !rect)
        return FALSE;
    vt::ui::Blit(*dc, vt::ui::DeviceRect(dc->state, rect->left, rect->top, rect->right, rect->bottom), nullptr,
                 QPoint(), DSTINVERT, false, 0, false);
    return TRUE;
}

BOOL FillRgn(HDC hdc, HRGN region, HBRUSH brush)
{
    auto dc = FindDc(hdc);
    auto r = vt::ui::FindGdiObjectAs<vt::ui::RegionObject>(region);
    auto b = vt::ui::FindGdiObjectAs<vt::ui::BrushObject>(brush);
    if (!dc || !r || !b)
        return FALSE;
    if (b->lb.lbStyle == BS_NULL)
        return TRUE;
    // The region is in logical coordinates here, unlike a clip region, so it is moved by the place
    // where logical (0,0) falls.
    const QPoint o = vt::ui::ToDevice(dc->state, 0, 0);
    for (const QRect& part : r->region.translated(o))
        vt::ui::FillDevice(*dc, part, ToPixel(b->lb.lbColor));
    return TRUE;
}

BOOL FrameRgn(HDC hdc, HRGN region, HBRUSH brush, int width, int height)
{
    auto r = vt::ui::FindGdiObjectAs<vt::ui::RegionObject>(region);
    if (!r)
        return FALSE;
    // The frame is the region less the region shrunk by width and height.
    QRegion inner = r->region;
    // The region is intersected with copies shifted by -width, 0 and width, and likewise in
    // height; what survives is the inside. A 10 by 10 square with width and height 1 leaves 8 by
    // 8. The step of at least 1 keeps a zero size from looping for ever.
    for (int dx = -width; dx <= width; dx += std::max(1, width))
        for (int dy = -height; dy <= height; dy += std::max(1, height))
            inner &= r->region.translated(dx, dy);
    // FillRgn needs a handle, so the frame gets a temporary region object, which is deleted
    // whether or not the fill succeeds.
    HRGN frame = CreateRectRgn(0, 0, 0, 0);
    vt::ui::FindGdiObjectAs<vt::ui::RegionObject>(frame)->region = r->region.subtracted(inner);
    const BOOL ok = FillRgn(hdc, frame, brush);
    DeleteObject(frame);
    return ok;
}

BOOL DrawEdge(HDC hdc, LPRECT rect, UINT edge, UINT flags)
{
    auto dc = FindDc(hdc);
    if (!dc || !rect)
        return FALSE;
    CDC* cdc = CDC::FromHandle(hdc);
    CRect r(*rect);
    // Draws one ring and then shrinks r, so a second ring falls just inside the first. Bottom and
    // right are drawn last and therefore own the corners they share with left and top.
    auto ring = [&](COLORREF tl, COLORREF br) {
        if (flags & BF_TOP)
            cdc->FillSolidRect(r.left, r.top, r.Width(), 1, tl);
        if (flags & BF_LEFT)
            cdc->FillSolidRect(r.left, r.top, 1, r.Height(), tl);
        if (flags & BF_BOTTOM)
            cdc->FillSolidRect(r.left, r.bottom - 1, r.Width(), 1, br);
        if (flags & BF_RIGHT)
            cdc->FillSolidRect(r.right - 1, r.top, 1, r.Height(), br);
        r.DeflateRect(1, 1);
    };
    // FillSolidRect leaves its colour behind as the background colour, so the caller's value is
    // kept here and put back after the rings.
    const COLORREF bk = GetBkColor(hdc);
    if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER))
        ring(edge & BDR_RAISEDOUTER ? GetSysColor(COLOR_3DLIGHT) : GetSysColor(COLOR_3DSHADOW),
             edge & BDR_RAISEDOUTER ? GetSysColor(COLOR_3DDKSHADOW) : GetSysColor(COLOR_3DHILIGHT));
    if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER))
        ring(edge & BDR_RAISEDINNER ? GetSysColor(COLOR_3DHILIGHT) : GetSysColor(COLOR_3DDKSHADOW),
             edge & BDR_RAISEDINNER ? GetSysColor(COLOR_3DSHADOW) : GetSysColor(COLOR_3DLIGHT));
    SetBkColor(hdc, bk);
    // The caller gets the area inside the rings: 20 by 20 with an outer and an inner ring comes
    // back as 16 by 16.
    if (flags & BF_ADJUST)
        *rect = r;
    return TRUE;
}

// Returns CLR_INVALID for a point outside the drawable region, so a clipped pixel can be told from
// one that was set.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return CLR_INVALID;
    const QPoint p = vt::ui::ToDevice(dc->state, x, y);
    QImage* img = dc->target();
    if (!img || !dc->drawable().contains(p))
        return CLR_INVALID;
    reinterpret_cast<QRgb*>(img->scanLine(p.y()))[p.x()] = ToPixel(colour);
    return colour & 0xFFFFFF;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return CLR_INVALID;
    const QPoint p = vt::ui::ToDevice(dc->state, x, y);
    QImage* img = dc->target();
    // Reading is bounded by the image and the clip only; the paint limit does not apply here.
    if (!img || !img->rect().contains(p) || (dc->state.hasClip && !dc->state.clip.contains(p)))
        return CLR_INVALID;
    return vt::ui::ToColorRef(reinterpret_cast<const QRgb*>(img->constScanLine(p.y()))[p.x()]);
}

// ---------------------------------------------------------------------------------------------
// Text

int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format)
{
    auto dc = FindDc(hdc);
    if (!dc || !rect || !text)
        return 0;
    const QString str = count < 0 ? QString::fromUtf16(text) : QString::fromUtf16(text, count);
    const QFont font = vt::ui::FontOf(dc->state);
    const QFontMetrics fm(font);
    const bool tabs = (format & DT_EXPANDTABS) != 0;
    const int width = rect->right - rect->left;
    std::vector<vt::ui::TextLine> lines = vt::ui::Layout(fm, str, format, width);
    const int lineHeight = fm.height() + ((format & DT_EXTERNALLEADING) ? std::max(0, fm.leading()) : 0);
    const int total = lineHeight * static_cast<int>(lines.size());
    int widest = 0;
    for (const auto& l : lines)
        widest = std::max(widest, l.width);

    // Only measures: the right and bottom edges are moved to fit and nothing is drawn, so no
    // target image is needed.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }

    int top = rect->top;
    // Vertical alignment applies only to single-line text. For a 16-pixel line in a rectangle 40
    // high, DT_VCENTER starts 12 pixels down; the returned height is then 12 + 16 = 28.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = rect->top + (rect->bottom - rect->top - total) / 2;
        else if (format & DT_BOTTOM)
            top = rect->bottom - total;
    }
    QImage* img = dc->target();
    if (!img)
        return total;
    const QPoint o = vt::ui::ToDevice(dc->state, 0, 0);
    {
        QPainter p(img);
        vt::ui::SetupTextPainter(p, *dc, font);
        // Intersected with the context's own clip, not put in its place. The offset is added by
        // hand because the painter is translated only after this step.
        if (!(format & DT_NOCLIP))
            p.setClipRect(QRect(rect->left + o.x(), rect->top + o.y(), width, rect->bottom - rect->top),
                          Qt::IntersectClip);
        p.translate(o);
        int y = top;
        for (const auto& l : lines) {
            int x = rect->left;
            if (format & DT_CENTER)
                x = rect->left + (width - l.width) / 2;
            else if (format & DT_RIGHT)
                x = rect->right - l.width;
            // Only the area behind each line's text is filled, not the full width of the
            // rectangle.
            if (dc->state.bkMode == OPAQUE)
                p.fillRect(QRect(x, y, l.width, lineHeight), QColor::fromRgb(ToPixel(dc->state.bkColor)));
            vt::ui::DrawSegment(p, fm, x, y + fm.ascent(), l.text, tabs);
            if (l.underline >= 0 && !(format & DT_HIDEPREFIX) && l.underline < l.text.size()) {
                // The advance of the text before the marked character gives the start of the
                // underline, with tabs expanded just as in the drawn line.
                const int ux = x + vt::ui::Advance(fm, l.text.left(l.underline), tabs);
                const int uw = fm.horizontalAdvance(l.text.at(l.underline));
                p.fillRect(QRect(ux, y + fm.ascent() + fm.underlinePos(), uw, std::max(1, fm.lineWidth())),
                           p.pen().color());
            }
            y += lineHeight;
        }
    }
    return (format & (DT_VCENTER | DT_BOTTOM)) && (format & DT_SINGLELINE) ? top - rect->top + total : total;
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, LPCRECT rect, LPCWSTR text, UINT count, const INT*)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return FALSE;
    // Done before the check for empty text, because CDC::FillSolidRect relies on it: it passes a
    // rectangle with no text to get a plain fill.
    if ((options & ETO_OPAQUE) && rect)
        vt::ui::FillDevice(*dc, vt::ui::DeviceRect(dc->state, rect->left, rect->top, rect->right, rect->bottom),
                           ToPixel(dc->state.bkColor));
    if (!text || count == 0)
        return TRUE;
    const QString str = QString::fromUtf16(text, static_cast<qsizetype>(count));
    const QFont font = vt::ui::FontOf(dc->state);
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(str);
    const UINT align = dc->state.textAlign;
    // TA_CENTER contains the TA_RIGHT bit, so it must be compared in full and tested first.
    // TA_BASELINE and TA_BOTTOM below are related in the same way.
    if ((align & TA_CENTER) == TA_CENTER)
        x -= w / 2;
    else if (align & TA_RIGHT)
        x -= w;
    // QPainter places text by its baseline. For y = 100, ascent 12 and descent 3, top alignment
    // gives 112, baseline alignment 100 and bottom alignment 97.
    int baseline = y + fm.ascent();
    if ((align & TA_BASELINE) == TA_BASELINE)
        baseline = y;
    else if (align & TA_BOTTOM)
        baseline = y - fm.descent();
    QImage* img = dc->target();
    if (!img)
        return FALSE;
    QPainter p(img);
    vt::ui::SetupTextPainter(p, *dc, font);
    if ((options & ETO_CLIPPED) && rect)
        p.setClipRect(vt::ui::DeviceRect(dc->state, rect->left, rect->top, rect->right, rect->bottom),
                      Qt::IntersectClip);
    p.translate(vt::ui::ToDevice(dc->state, 0, 0));
    // With ETO_OPAQUE the caller has chosen the area to fill, so the box behind the text is not
    // filled as well.
    if (dc->state.bkMode == OPAQUE && !(options & ETO_OPAQUE))
        p.fillRect(QRect(x, baseline - fm.ascent(), w, fm.height()), QColor::fromRgb(ToPixel(dc->state.bkColor)));
    p.drawText(QPoint(x, baseline), str);
    return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count)
{
    // A negative count would turn into a huge number in the cast to UINT, so it is refused here.
    if (!text || count < 0)
        return FALSE;
    return ExtTextOutW(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

// Measures one line without expanding tabs or removing prefixes, in line with what ExtTextOutW
// draws. An empty text has width 0 but still the full line height.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size)
{
    auto dc = FindDc(hdc);
    if (!dc || !size || count < 0 || (!text && count > 0))
        return FALSE;
    const QFontMetrics fm(vt::ui::FontOf(dc->state));
    size->cx = fm.horizontalAdvance(QString::fromUtf16(text, count));
    size->cy = fm.height();
    return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm)
{
    auto dc = FindDc(hdc);
    if (!dc || !tm)
        return FALSE;
    const QFont font = vt::ui::FontOf(dc->state);
    const QFontMetrics fm(font);
    *tm = TEXTMETRICW{};
    tm->tmAscent = fm.ascent();
    tm->tmDescent = fm.descent();
    tm->tmHeight = fm.ascent() + fm.descent();
    // pixelSize() is -1 for a font sized in points; the full height then stands in and the
    // internal leading comes out as 0. A height of 18 with a 16-pixel font gives 2.
    const int em = font.pixelSize() > 0 ? font.pixelSize() : tm->tmHeight;
    tm->tmInternalLeading = std::max(0, static_cast<int>(tm->tmHeight) - em);
    tm->tmExternalLeading = std::max(0, fm.leading());
    tm->tmAveCharWidth = fm.averageCharWidth();
    tm->tmMaxCharWidth = fm.maxWidth();
    tm->tmWeight = 400;
    if (auto f = std::dynamic_pointer_cast<vt::ui::FontObject>(dc->state.fontObj)) {
        // A weight of 0 in the font record means "not specified" and is reported as the normal
        // 400.
        tm->tmWeight = f->lf.lfWeight ? f->lf.lfWeight : 400;
        tm->tmItalic = f->lf.lfItalic;
        tm->tmUnderlined = f->lf.lfUnderline;
        tm->tmStruckOut = f->lf.lfStrikeOut;
        tm->tmCharSet = f->lf.lfCharSet;
        tm->tmPitchAndFamily = f->lf.lfPitchAndFamily;
    }
    tm->tmDigitizedAspectX = 96;
    tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Blits

BOOL StretchBlt(HDC hdest, int x, int y, int width, int height, HDC hsrc, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop)
{
    auto dst = FindDc(hdest);
    if (!dst)
        return FALSE;
    if (width == 0 || height == 0)
        return TRUE;
    const QRect dest = vt::ui::DeviceRect(dst->state, x, y, x + width, y + height);
    // Handled before hsrc is looked up, so operations such as PATCOPY work with a null source,
    // which is how PatBlt calls this.
    if (!vt::ui::UsesSource(rop)) {
        vt::ui::Blit(*dst, dest, nullptr, QPoint(), rop, false, 0, false);
        return TRUE;
    }
    auto src = FindDc(hsrc);
    if (!src || !src->target())
        return FALSE;
    const QPoint so = vt::ui::ToDevice(src->state, srcX, srcY);
    // The source is copied out first, so that a blit within one picture reads what was there.
    const QImage scaled = vt::ui::Scaled(*src->target(), so.x(), so.y(), srcWidth, srcHeight, width, height);
    // The source's background colour is passed along because Blit needs it to turn a colour
    // picture into black and white.
    vt::ui::Blit(*dst, dest, &scaled, QPoint(0, 0), rop, vt::ui::IsMonochrome(*src), src->state.bkColor, true);
    return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop)
{
    return StretchBlt(dest, x, y, width, height, src, srcX, srcY, width, height, rop);
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop)
{
    // There is no source context here, so an operation that would need one is refused.
    if (vt::ui::UsesSource(rop))
        return FALSE;
    return StretchBlt(dc, x, y, width, height, nullptr, 0, 0, width, height, rop);
}

// Copies the pixels that differ from one colour. Unlike StretchBlt, it refuses zero and negative
// sizes.
BOOL TransparentBlt(HDC hdest, int x, int y, int width, int height, HDC hsrc, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT transparent)
{
    auto dst = FindDc(hdest);
    auto src = FindDc(hsrc);
    if (!dst || !src || !src->target() || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return FALSE;
    const QPoint so = vt::ui::ToDevice(src->state, srcX, srcY);
    QImage scaled = vt::ui::Scaled(*src->target(), so.x(), so.y(), srcWidth, srcHeight, width, height);
    // Compared without alpha, as the scaled pixels are opaque. Matching pixels are set to 0, whose
    // alpha of 0 makes Blit leave the destination as it is.
    const QRgb key = ToPixel(transparent) & 0xFFFFFF;
    for (int row = 0; row < scaled.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(scaled.scanLine(row));
        for (int col = 0; col < scaled.width(); ++col)
            if ((line[col] & 0xFFFFFF) == key)
                line[col] = 0;
    }
    vt::ui::Blit(*dst, vt::ui::DeviceRect(dst->state, x, y, x + width, y + height), &scaled, QPoint(0, 0), SRCCOPY,
                 false, 0, true);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CDC

CDC::~CDC()
{
    if (m_owns && m_hDC)
        ::DeleteDC(m_hDC);
}

// Returns the same wrapper for a handle as long as it stays in the map, which owns it. Callers
// must not delete it or keep it beyond the context's life, since a later call can remove wrappers
// whose context is gone.
CDC* CDC::FromHandle(HDC dc)
{
    if (!dc)
        return nullptr;
    static std::mutex mutex;
    // Allocated once and not deleted, so the wrappers stay valid while static objects are
    // destroyed at exit.
    static auto* wrappers = new std::unordered_map<HDC, std::unique_ptr<CDC>>;
    std::lock_guard<std::mutex> lock(mutex);
    // Wrappers of contexts that are gone are dropped as new ones come.
    if (wrappers->size() > 256)
        std::erase_if(*wrappers, [](const auto& entry) { return !FindDc(entry.first); });
    auto& slot = (*wrappers)[dc];
    if (!slot) {
        slot = std::make_unique<CDC>();
        slot->m_hDC = dc;
    }
    return slot.get();
}

// Takes ownership. It refuses a null handle, and also a second one while a context is held, which
// would otherwise be lost without being deleted.
BOOL CDC::Attach(HDC dc)
{
    if (!dc || m_hDC)
        return FALSE;
    m_hDC = dc;
    m_owns = true;
    return TRUE;
}

// Hands the context back to the caller, who must now delete it; the destructor will leave it
// alone.
HDC CDC::Detach()
{
    m_owns = false;
    return std::exchange(m_hDC, nullptr);
}

BOOL CDC::CreateCompatibleDC(CDC* dc)
{
    return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr));
}

BOOL CDC::DeleteDC()
{
    if (!m_hDC)
        return FALSE;
    // Ownership is read before Detach, which clears it. A context that is only referred to is let
    // go without being deleted, and that counts as success.
    const bool owned = m_owns;
    HDC h = Detach();
    return owned ? ::DeleteDC(h) : TRUE;
}

// This and the overloads below return a wrapper for the object that was selected before, so it can
// be selected again later. A null argument changes nothing and gives null.
CGdiObject* CDC::SelectObject(CGdiObject* obj)
{
    return obj ? vt::ui::TemporaryWrapper(::SelectObject(m_hDC, obj->m_hObject)) : nullptr;
}
CPen* CDC::SelectObject(CPen* pen)
{
    return pen ? CPen::FromHandle(static_cast<HPEN>(::SelectObject(m_hDC, pen->m_hObject))) : nullptr;
}
CBrush* CDC::SelectObject(CBrush* brush)
{
    return brush ? CBrush::FromHandle(static_cast<HBRUSH>(::SelectObject(m_hDC, brush->m_hObject))) : nullptr;
}
CFont* CDC::SelectObject(CFont* font)
{
    return font ? CFont::FromHandle(static_cast<HFONT>(::SelectObject(m_hDC, font->m_hObject))) : nullptr;
}
CBitmap* CDC::SelectObject(CBitmap* bitmap)
{
    return bitmap ? CBitmap::FromHandle(static_cast<HBITMAP>(::SelectObject(m_hDC, bitmap->m_hObject))) : nullptr;
}
// Returns the kind of the resulting clip, not a previous object. Null removes the clip.
int CDC::SelectObject(CRgn* region)
{
    return ::SelectClipRgn(m_hDC, region ? static_cast<HRGN>(*region) : nullptr);
}

CGdiObject* CDC::SelectStockObject(int index)
{
    HGDIOBJ stock = GetStockObject(index);
    if (!stock)
        return nullptr;
    return vt::ui::TemporaryWrapper(::SelectObject(m_hDC, stock));
}

CFont* CDC::GetCurrentFont() const
{
    return CFont::FromHandle(static_cast<HFONT>(::GetCurrentObject(m_hDC, OBJ_FONT)));
}

CPoint CDC::SetViewportOrg(int x, int y)
{
    // p starts at zero, so a missing context yields (0,0) rather than stray values; the functions
    // below do the same.
    POINT p{};
    ::SetViewportOrgEx(m_hDC, x, y, &p);
    return p;
}
CPoint CDC::OffsetViewportOrg(int dx, int dy)
{
    POINT p{};
    ::OffsetViewportOrgEx(m_hDC, dx, dy, &p);
    return p;
}
CPoint CDC::GetViewportOrg() const
{
    POINT p{};
    ::GetViewportOrgEx(m_hDC, &p);
    return p;
}
CPoint CDC::SetWindowOrg(int x, int y)
{
    POINT p{};
    ::SetWindowOrgEx(m_hDC, x, y, &p);
    return p;
}

CPoint CDC::MoveTo(int x, int y)
{
    POINT p{};
    ::MoveToEx(m_hDC, x, y, &p);
    return p;
}

// Fills without needing a brush, by drawing no text with ETO_OPAQUE. The background colour stays
// changed afterwards, so a caller that needs the old one must save it, as DrawEdge does.
void CDC::FillSolidRect(LPCRECT rc, COLORREF colour)
{
    ::SetBkColor(m_hDC, colour);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, rc, nullptr, 0, nullptr);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour)
{
    const RECT rc{x, y, x + cx, y + cy};
    FillSolidRect(&rc, colour);
}

void CDC::Draw3dRect(LPCRECT rc, COLORREF topLeft, COLORREF bottomRight)
{
    Draw3dRect(rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, topLeft, bottomRight);
}

// The top and left lines stop one pixel short, so the top right and bottom left corners take the
// bottomRight colour. With cx = 10 the top line covers 0 to 8 and the right line column 9.
void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight)
{
    FillSolidRect(x, y, cx - 1, 1, topLeft);
    FillSolidRect(x, y, 1, cy - 1, topLeft);
    FillSolidRect(x + cx - 1, y, 1, cy, bottomRight);
    FillSolidRect(x, y + cy - 1, cx, 1, bottomRight);
}

// The length is passed explicitly, so a null character within the text does not end it early.
int CDC::DrawText(const QString& text, LPRECT rc, UINT format)
{
    return ::DrawTextW(m_hDC, reinterpret_cast<LPCWSTR>(text.utf16()), static_cast<int>(text.size()), rc, format);
}

BOOL CDC::TextOut(int x, int y, const QString& text)
{
    return ::TextOutW(m_hDC, x, y, reinterpret_cast<LPCWSTR>(text.utf16()), static_cast<int>(text.size()));
}

BOOL CDC::ExtTextOut(int x, int y, UINT options, LPCRECT rc, const QString& text, const INT* dx)
{
    return ::ExtTextOutW(m_hDC, x, y, options, rc, reinterpret_cast<LPCWSTR>(text.utf16()),
                         static_cast<UINT>(text.size()), dx);
}

CSize CDC::GetTextExtent(const QString& text) const
{
    // Zeroed first, so a failed call reports an empty size.
    SIZE s{};
    ::GetTextExtentPoint32W(m_hDC, reinterpret_cast<LPCWSTR>(text.utf16()), static_cast<int>(text.size()), &s);
    return s;
}

// Without a context the null handle leads to a 32-bit bitmap. With a memory context the depth
// follows the bitmap selected there, so a fresh one, still holding its default bitmap, gives a
// monochrome result.
BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height)
{
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}
