/*
 * Draws text and bitmaps for the skinned controls through GDI. DrawTextInRect chooses between one
 * line, a shortened line and wrapped lines; it rests on WrapText and ElideTextToWidth, which
 * measure with the font selected in the context, so the font must be selected beforehand.
 * DrawBitmapEx wraps a bitmap in a memory context for DrawBitmapFromDC, which builds masks for
 * transparency and hands the disabled look to DrawBitmapDisabled. CBufferedPaint collects a
 * window's painting in memory and copies it to the screen on destruction.
 */
#include "ui/toolkit/drawing.h"

#include "platform/ui/afxwin.h"
#include "ui/toolkit/ambient.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace {

int TextWidth(CDC* dc, const QString& text)
{
    SIZE s{};
    ::GetTextExtentPoint32W(dc->GetSafeHdc(), reinterpret_cast<LPCWSTR>(text.utf16()), static_cast<int>(text.size()),
                            &s);
    return s.cx;
}

void DrawLine(CDC* dc, const QString& text, RECT rc, UINT flags)
{
    // DT_NOPREFIX shows an ampersand as itself instead of underlining the next character. The
    // rectangle is a copy because DrawText takes a writable one.
    dc->DrawText(text, &rc, flags | DT_NOPREFIX);
}

constexpr UINT kHorizontalFlags[3] = {DT_LEFT, DT_CENTER, DT_RIGHT};
constexpr UINT kVerticalFlags[3] = {DT_TOP, DT_VCENTER, DT_BOTTOM};

} // namespace

// Returns whether part of the text was cut off, in width, height or number of lines. The text
// colour is put back before returning; the font is left alone.
BOOL DrawTextInRect(const QString& text, CDC* dc, KivTextLayout layout)
{
    const RECT& r = layout.rect;
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    const UINT flags =
        (layout.horizontal >= 0 && layout.horizontal <= 2 ? kHorizontalFlags[layout.horizontal] : DT_LEFT) |
        DT_SINGLELINE;
    const UINT vflag = layout.vertical >= 0 && layout.vertical <= 2 ? kVerticalFlags[layout.vertical] : DT_TOP;
    const COLORREF oldColour = dc->GetTextColor();
    if (!layout.enabled)
        dc->SetTextColor(kKivDisabledText);
    SIZE whole{};
    ::GetTextExtentPoint32W(dc->GetSafeHdc(), reinterpret_cast<LPCWSTR>(text.utf16()), static_cast<int>(text.size()),
                            &whole);
    const bool hasLineFeed = text.contains(QLatin1Char('\n'));
    BOOL clipped = FALSE;
    // A line feed leads to wrapping only when shortening is off; with shortening on, a text that
    // fits in width stays on one line.
    if (whole.cx <= w && !(!layout.shorten && hasLineFeed)) {
        DrawLine(dc, text, r, flags | vflag);
        clipped = whole.cy > h;
    } else if (whole.cx > w && layout.shorten) {
        QString shortened = text;
        // Right-aligned text loses its beginning and keeps its end; the other alignments keep the
        // beginning.
        ElideTextToWidth(shortened, dc, layout.horizontal == 2, w, layout.mark);
        DrawLine(dc, shortened, r, flags | vflag);
        clipped = TRUE;
    } else {
        QStringList lines;
        const QStringList parts = text.split(QLatin1Char('\n'));
        // The empty part after a final line feed adds no line, but empty parts elsewhere do: "a\n"
        // gives one line and "a\n\nb" gives three.
        for (qsizetype i = 0; i < parts.size(); ++i)
            if (!(i == parts.size() - 1 && parts[i].isEmpty()))
                WrapText(parts[i], dc, w, lines);
        TEXTMETRICW tm{};
        dc->GetTextMetrics(&tm);
        const int lineHeight = tm.tmHeight + tm.tmExternalLeading;
        // A font without height shows no line; it never divides the rectangle by zero.
        const int visible = lineHeight > 0 ? h / lineHeight : 0;
        const int count = static_cast<int>(lines.size());
        clipped = count > visible;
        const int shown = std::min(count, visible);
        if (layout.vertical == 0 || layout.vertical == 1) {
            for (int i = 0; i < shown; ++i) {
                QString line = lines[i];
                // The last visible line is shortened even if it fits by itself, because that call
                // also adds the mark showing that more lines follow.
                if (clipped && i == shown - 1)
                    ElideTextToWidth(line, dc, FALSE, w, layout.mark);
                DrawLine(dc, line, RECT{r.left, r.top + i * lineHeight, r.right, r.top + (i + 1) * lineHeight}, flags);
            }
        } else if (layout.vertical == 2) {
            for (int k = 0; k < shown; ++k) {
                const int i = count - 1 - k;
                QString line = lines[i];
                if (clipped && k == shown - 1)
                    ElideTextToWidth(line, dc, TRUE, w, layout.mark);
                DrawLine(dc, line, RECT{r.left, r.bottom - (k + 1) * lineHeight, r.right, r.bottom - k * lineHeight},
                         flags);
            }
        }
    }
    dc->SetTextColor(oldColour);
    return clipped;
}

// Appends the wrapped lines to the list without clearing it. Returns FALSE when not even one
// character fits the width; the lines found until then stay in the list. An empty text gives one
// empty line.
BOOL WrapText(const QString& text, CDC* dc, int width, QStringList& lines)
{
    // A line is measured on its own words only, never with the rest of the text after it, and the
    // rest is never copied: wrapping stays linear in the text's length however long it is.
    const qsizetype n = text.size();
    // The end of the blanks and the word from i, not looked for past limit.
    const auto wordEnd = [&text](qsizetype i, qsizetype limit) {
        while (i < limit && text[i].isSpace())
            ++i;
        while (i < limit && !text[i].isSpace())
            ++i;
        return i;
    };
    const auto widthOf = [dc, &text](qsizetype from, qsizetype to) { return TextWidth(dc, text.mid(from, to - from)); };
    // No font draws a character narrower than a quarter of a pixel: a line never holds more.
    const qsizetype most = 4 * static_cast<qsizetype>(std::max(width, 0)) + 16;
    const auto fits = [&](qsizetype from, qsizetype to) { return to - from <= most && widthOf(from, to) <= width; };
    qsizetype start = 0;
    for (;;) {
        // The limit reaches one character past the most a line can hold, so a word cut off there
        // is already too long for fits and cannot be taken for a whole word. A width of 100 gives
        // at most 416 characters and looks at 417.
        const qsizetype limit = std::min(n, start + most + 1);
        qsizetype end = wordEnd(start, limit);
        QString line;
        if (!fits(start, end)) {
            // A word wider than the line breaks inside, between whole characters; the prefix is
            // sought among twice as many as fit at most, so a long word costs what its lines hold.
            qsizetype span = std::min<qsizetype>(end - start, 16);
            // The span doubles from 16 until it is at least as wide as the line or reaches the end
            // of the word or the cap, so only a short piece is handed to the prefix search.
            while (span < std::min(end - start, most) && widthOf(start, start + span) < width)
                span = std::min(span * 2, std::min(end - start, most));
            line =
                LongestFittingPrefix(text.mid(start, span), width, [dc](const QString& s) { return TextWidth(dc, s); });
            // An empty line would leave start where it is and the loop would not end.
            if (line.isEmpty())
                return FALSE;
        } else {
            // wordEnd takes the blanks before a word along with it, so they are measured with the
            // word, while blanks before a word that no longer fits stay out of the line.
            for (qsizetype next = wordEnd(end, limit); next > end && fits(start, next); next = wordEnd(end, limit))
                end = next;
            qsizetype after = end;
            while (after < n && text[after].isSpace())
                ++after;
            // The last line keeps its trailing blanks when they fit too.
            if (after == n && end < n && fits(start, n))
                end = n;
            line = text.mid(start, end - start);
        }
        lines.append(line);
        start += line.size();
        // Blanks at a break belong to neither line. With room for 7 equally wide characters, "aaa
        // bbb ccc" becomes "aaa bbb" and "ccc".
        while (start < n && text[start].isSpace())
            ++start;
        if (start >= n)
            return TRUE;
    }
}

// Searches by halves for the largest number of whole characters that, with the mark, is narrower
// than the width. The mark is added even when the whole text fits, so callers use this only for
// text they know is cut. If no character fits, the mark alone remains, whatever its width.
void ElideTextToWidth(QString& text, CDC* dc, BOOL fromLeft, int width, BOOL withMark)
{
    const QString mark = withMark ? QStringLiteral(".") : QString();
    const QList<qsizetype> cuts = CharacterBoundaries(text);
    const auto keep = [&](qsizetype i) {
        // For "abcd" the cuts are 0 to 4; keeping 2 gives "ab." from the start, or ".cd" when
        // fromLeft is set.
        return fromLeft ? mark + text.mid(cuts[cuts.size() - 1 - i]) : text.left(cuts[i]) + mark;
    };
    // Kept characters from the whole text down to none; the width falls as fewer are kept.
    qsizetype lo = 0; // known to fit, or none at all
    qsizetype hi = cuts.size() - 1;
    if (TextWidth(dc, keep(hi)) < width) {
        text = keep(hi);
        return;
    }
    // At each step hi is known not to fit, so the loop ends with lo as the largest count that
    // does, or 0.
    while (hi - lo > 1) {
        const qsizetype mid = (lo + hi) / 2;
        if (TextWidth(dc, keep(mid)) < width)
            lo = mid;
        else
            hi = mid;
    }
    text = keep(lo);
}

// Returns the offsets between user-visible characters, with 0 first and the text's size last, so a
// cut there cannot split a surrogate pair or a combining accent. A letter with a combining accent
// followed by "x" gives 0, 2, 3; an empty text gives just 0.
QList<qsizetype> CharacterBoundaries(const QString& text)
{
    QList<qsizetype> cuts{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        cuts.append(at);
    if (cuts.back() != text.size())
        cuts.append(text.size());
    return cuts;
}

void DrawDottedFrame(CDC* dc, const RECT* rect, BOOL startOnCorner, COLORREF colour)
{
    const int l = rect->left;
    const int t = rect->top;
    const int r = rect->right - 1;
    const int b = rect->bottom - 1;
    if (r < l || b < t)
        return;
    // The border as one clockwise path, so the dots alternate across the corners.
    std::vector<POINT> path;
    for (int x = l; x <= r; ++x)
        path.push_back({x, t});
    // These tests keep a rectangle one pixel high or wide from visiting its pixels twice. A 4 by 3
    // rectangle gives 4 + 2 + 3 + 1 = 10 pixels; a full border has an even count, so the dots also
    // alternate where the path closes.
    if (b > t) {
        for (int y = t + 1; y <= b; ++y)
            path.push_back({r, y});
        if (r > l) {
            for (int x = r - 1; x >= l; --x)
                path.push_back({x, b});
            for (int y = b - 1; y > t; --y)
                path.push_back({l, y});
        }
    }
    for (std::size_t i = startOnCorner ? 0 : 1; i < path.size(); i += 2)
        dc->SetPixel(path[i], colour);
}

BOOL DrawBitmapEx(HDC dest, int x, int y, int width, int height, HBITMAP bitmap, int srcX, int srcY,
                  const COLORREF* transparent, const COLORREF* background, const COLORREF* highlight,
                  const COLORREF* shadow)
{
    if (!dest || !bitmap)
        return FALSE;
    HDC mem = ::CreateCompatibleDC(dest);
    if (!mem)
        return FALSE;
    // The bitmap stays the caller's: it is selected just for the drawing and taken out again
    // before the context is deleted.
    HGDIOBJ old = ::SelectObject(mem, bitmap);
    const BOOL ok =
        DrawBitmapFromDC(dest, x, y, width, height, mem, srcX, srcY, transparent, background, highlight, shadow);
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
    return ok;
}

namespace {

// A memory context with a bitmap of its own, freed with it.
struct WorkDC {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    // Colour like like, or monochrome when like is null.
    WorkDC(HDC like, int width, int height)
    {
        dc = ::CreateCompatibleDC(like);
        if (!dc)
            return;
        // A new memory context holds a monochrome bitmap, so a bitmap compatible with that context
        // is monochrome, while one compatible with like has its colours.
        bitmap = ::CreateCompatibleBitmap(like ? like : dc, width, height);
        if (bitmap)
            old = ::SelectObject(dc, bitmap);
    }
    ~WorkDC()
    {
        // GDI does not delete a bitmap that is still selected, so the old one goes back first.
        if (old)
            ::SelectObject(dc, old);
        if (bitmap)
            ::DeleteObject(bitmap);
        if (dc)
            ::DeleteDC(dc);
    }
    bool ok() const { return dc && bitmap; }
    WorkDC(const WorkDC&) = delete;
    WorkDC& operator=(const WorkDC&) = delete;
};

// Monochrome into colour: white to white and black to black, whatever the context's colours.
struct PlainColours {
    HDC dc;
    COLORREF text;
    COLORREF back;
    PlainColours(HDC d, COLORREF forBlack, COLORREF forWhite) : dc(d)
    {
        // When GDI copies monochrome to colour, 0 bits take the text colour and 1 bits the
        // background colour. Swapping the two arguments therefore inverts the mask.
        text = ::SetTextColor(dc, forBlack);
        back = ::SetBkColor(dc, forWhite);
    }
    ~PlainColours()
    {
        ::SetTextColor(dc, text);
        ::SetBkColor(dc, back);
    }
};

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
// Both codes choose bit by bit between brush and destination, so the mask must arrive as pure
// black and white; PlainColours sees to that.
constexpr DWORD kBrushWhereMaskIsSet = 0x00E20746;
constexpr DWORD kBrushWhereMaskIsClear = 0x00B8074A;

} // namespace

// Reduces the picture to two colours: pixels of the source context's background colour become
// highlight, all others shadow. The whole rectangle is overwritten.
BOOL DrawBitmapDisabled(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, COLORREF highlight,
                        COLORREF shadow)
{
    if (!dest || !src || width <= 0 || height <= 0)
        return FALSE;
    WorkDC mask(nullptr, width, height);
    if (!mask.ok())
        return FALSE;
    ::PatBlt(mask.dc, 0, 0, width, height, WHITENESS);
    ::BitBlt(mask.dc, 0, 0, width, height, src, srcX, srcY, SRCAND);
    HBRUSH field = ::CreateSolidBrush(highlight);
    const RECT rc{x, y, x + width, y + height};
    ::FillRect(dest, &rc, field);
    ::DeleteObject(field);
    HBRUSH brush = ::CreateSolidBrush(shadow);
    HGDIOBJ oldBrush = ::SelectObject(dest, brush);
    BOOL ok;
    {
        // The field is already filled with highlight, so this copy only has to put the shadow
        // brush where the mask is 0.
        PlainColours plain(dest, kBlack, kWhite);
        ok = ::BitBlt(dest, x, y, width, height, mask.dc, 0, 0, kBrushWhereMaskIsClear);
    }
    ::SelectObject(dest, oldBrush);
    ::DeleteObject(brush);
    return ok;
}

BOOL DrawBitmapFromDC(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                      const COLORREF* transparent, const COLORREF* background, const COLORREF* highlight,
                      const COLORREF* shadow)
{
    // Highlight and shadow come together or not at all, and a background needs a transparent
    // colour to replace.
    if (!dest || !src || width <= 0 || height <= 0 || (!highlight != !shadow) || (background && !transparent))
        return FALSE;
    const bool disabled = highlight && shadow;
    if (!transparent) {
        if (disabled)
            return DrawBitmapDisabled(dest, x, y, width, height, src, srcX, srcY, *highlight, *shadow);
        return ::BitBlt(dest, x, y, width, height, src, srcX, srcY, SRCCOPY);
    }
    WorkDC work(dest, width, height);
    WorkDC mask(nullptr, width, height);
    if (!work.ok() || !mask.ok())
        return FALSE;
    // The disabled look goes into the work bitmap only; the mask below is still taken from the
    // source, where the transparent colour can be recognised.
    if (disabled)
        DrawBitmapDisabled(work.dc, 0, 0, width, height, src, srcX, srcY, *highlight, *shadow);
    else
        ::BitBlt(work.dc, 0, 0, width, height, src, srcX, srcY, SRCCOPY);
    {
        // Transparent pixels become 1 in the mask.
        const COLORREF oldBack = ::SetBkColor(src, *transparent);
        ::BitBlt(mask.dc, 0, 0, width, height, src, srcX, srcY, SRCCOPY);
        ::SetBkColor(src, oldBack);
    }
    // With a background the picture is completed in memory, the brush replacing the transparent
    // pixels, and reaches the destination in a single copy.
    if (background) {
        HBRUSH brush = ::CreateSolidBrush(*background);
        HGDIOBJ oldBrush = ::SelectObject(work.dc, brush);
        {
            PlainColours plain(work.dc, kBlack, kWhite);
            ::BitBlt(work.dc, 0, 0, width, height, mask.dc, 0, 0, kBrushWhereMaskIsSet);
        }
        ::SelectObject(work.dc, oldBrush);
        ::DeleteObject(brush);
        return ::BitBlt(dest, x, y, width, height, work.dc, 0, 0, SRCCOPY);
    }
    {
        // The inverted mask blackens the transparent pixels of the work bitmap, and the plain mask
        // then blackens the opaque pixels of the destination. The final OR joins them: an opaque
        // 0x123456 meets 0 and stays itself, while a transparent pixel adds 0 to what was there.
        PlainColours inverted(work.dc, kWhite, kBlack);
        ::BitBlt(work.dc, 0, 0, width, height, mask.dc, 0, 0, SRCAND);
    }
    {
        PlainColours plain(dest, kBlack, kWhite);
        ::BitBlt(dest, x, y, width, height, mask.dc, 0, 0, SRCAND);
    }
    return ::BitBlt(dest, x, y, width, height, work.dc, 0, 0, SRCPAINT);
}

// Expands 5-6-5 pixels, low byte first and rows without padding, to blue, green, red and a zero
// byte. The low bits stay 0, so 0xFFFF becomes 248, 252, 248. A negative size counts as 0;
// otherwise the input must hold width * height * 2 bytes.
std::unique_ptr<std::uint8_t[]> BitmapBits16ToRgb32(const void* bits, int width, int height)
{
    const std::size_t count =
        static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    auto out = std::make_unique<std::uint8_t[]>(count * 4);
    const auto* in = static_cast<const std::uint8_t*>(bits);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned p = in[2 * i] | (unsigned(in[2 * i + 1]) << 8);
        out[4 * i] = static_cast<std::uint8_t>((p & 0x1F) * 8);
        out[4 * i + 1] = static_cast<std::uint8_t>(((p >> 5) & 0x3F) * 4);
        out[4 * i + 2] = static_cast<std::uint8_t>((p >> 11) * 8);
        out[4 * i + 3] = 0;
    }
    return out;
}

std::unique_ptr<std::uint8_t[]> BitmapBits24ToRgb32(const void* bits, int width, int height)
{
    const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
    const std::size_t h = static_cast<std::size_t>(std::max(height, 0));
    // Input rows are padded to an even number of bytes: 3 pixels take 9 bytes and fill 10, 2
    // pixels take exactly 6. The output has no padding.
    const std::size_t stride = (w * 3 + 1) & ~std::size_t(1);
    auto out = std::make_unique<std::uint8_t[]>(w * h * 4);
    const auto* in = static_cast<const std::uint8_t*>(bits);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* p = in + y * stride + x * 3;
            std::uint8_t* q = out.get() + (y * w + x) * 4;
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
            q[3] = 0;
        }
    return out;
}

// Returns the position in the lower-cased text, or -1 when the pattern does not occur.
int FindNoCase(const QString& text, const QString& pattern)
{
    return static_cast<int>(text.toLower().indexOf(pattern.toLower()));
}

CBufferedPaint::CBufferedPaint(CWnd* wnd, COLORREF background) : m_paint(wnd)
{
    wnd->GetClientRect(&m_client);
    if (Empty())
        return;
    m_mem.CreateCompatibleDC(&m_paint);
    // The buffer is made compatible with the paint context, because the fresh memory context would
    // give a monochrome one.
    m_buffer.CreateCompatibleBitmap(&m_paint, m_client.Width(), m_client.Height());
    m_oldBitmap = m_mem.SelectObject(&m_buffer);
    m_oldFont = m_mem.SelectObject(CFont::FromHandle(GetSharedDefaultFont()->m_hFont));
    m_mem.FillSolidRect(&m_client, background);
}

CBufferedPaint::~CBufferedPaint()
{
    if (Empty())
        return;
    // The copy must come while the buffer is still selected; afterwards the old font and bitmap go
    // back, so that neither the shared font nor the buffer is in use when the members are
    // destroyed.
    m_paint.BitBlt(0, 0, m_client.Width(), m_client.Height(), &m_mem, 0, 0, SRCCOPY);
    m_mem.SelectObject(m_oldFont);
    m_mem.SelectObject(m_oldBitmap);
}
