// Drawing routines of the skinned controls' paint handlers: text fitted into a rectangle
// (aligned, word-wrapped or shortened), the dotted focus frame, bitmaps with a transparent
// colour, a background colour or the flat look of a disabled control, and the expansion of 16-
// and 24-bit pixels to 32 bits. None keeps state.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "platform/ui/dc.h"

struct KivTextLayout {
    int horizontal = 0; // 0 left, 1 centre, 2 right
    int vertical = 0; // 0 top, 1 centre, 2 bottom
    BOOL shorten = FALSE; // a single line too wide is shortened; else too wide text is wrapped
    BOOL mark = FALSE; // the shortened text carries the mark "."
    BOOL enabled = TRUE; // when clear, drawn in the disabled grey
    int reserved = 0;
    RECT rect{};
};

constexpr COLORREF kKivDisabledText = RGB(0x7A, 0x80, 0x8F);

// 1 when the text did not fit whole (shortened, clipped or lines dropped). Text is never read
// for mnemonic prefixes: what is drawn is the text as given.
BOOL DrawTextInRect(const QString& text, CDC* dc, KivTextLayout layout);
// Appends the lines of text wrapped to width; 0 when not even one character fits.
BOOL WrapText(const QString& text, CDC* dc, int width, QStringList& lines);
// Shortens text until it is narrower than width, dropping characters from the left or right.
void ElideTextToWidth(QString& text, CDC* dc, BOOL fromLeft, int width, BOOL withMark);
// The offsets in text where a user-perceived character begins or ends, 0 and the length
// included: a surrogate pair or a base with its combining marks is never split between them.
QList<qsizetype> CharacterBoundaries(const QString& text);
// The longest prefix of whole characters narrower than width by measure (monotonic in the
// prefix's length); "" when not even one character is.
template <class Measure> QString LongestFittingPrefix(const QString& text, int width, Measure measure)
{
    const QList<qsizetype> cuts = CharacterBoundaries(text);
    qsizetype lo = 0; // cuts[lo] fits (the empty prefix counts as fitting)
    qsizetype hi = cuts.size() - 1;
    if (measure(text) < width)
        return text;
    while (hi - lo > 1) {
        const qsizetype mid = (lo + hi) / 2;
        if (measure(text.left(cuts[mid])) < width)
            lo = mid;
        else
            hi = mid;
    }
    return text.left(cuts[lo]);
}
// Every second pixel along the inside border, clockwise from the top-left, alternating all round.
void DrawDottedFrame(CDC* dc, const RECT* rect, BOOL startOnCorner, COLORREF colour);

// The colour pointers may be null. Refused (0): null contexts, an empty size, only one of
// highlight and shadow, a background without a transparent colour.
BOOL DrawBitmapEx(HDC dest, int x, int y, int width, int height, HBITMAP bitmap, int srcX, int srcY,
                  const COLORREF* transparent, const COLORREF* background, const COLORREF* highlight,
                  const COLORREF* shadow);
BOOL DrawBitmapFromDC(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                      const COLORREF* transparent, const COLORREF* background, const COLORREF* highlight,
                      const COLORREF* shadow);
// The picture as a flat shadow-coloured shape (everything not in the source context's background
// colour) on a highlight-coloured field.
BOOL DrawBitmapDisabled(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, COLORREF highlight,
                        COLORREF shadow);

// Pixels in the byte order blue, green, red, 0.
std::unique_ptr<std::uint8_t[]> BitmapBits16ToRgb32(const void* bits, int width, int height);
std::unique_ptr<std::uint8_t[]> BitmapBits24ToRgb32(const void* bits, int width, int height);

// The index of pattern in text, both lower-cased; -1 when absent.
int FindNoCase(const QString& text, const QString& pattern);

// A control's paint through an off-screen picture of its client area in the shared default font,
// filled with the background: draw into Dc(); the picture reaches the window when this goes.
class CWnd;

class CBufferedPaint {
public:
    CBufferedPaint(CWnd* wnd, COLORREF background);
    ~CBufferedPaint();
    CBufferedPaint(const CBufferedPaint&) = delete;
    CBufferedPaint& operator=(const CBufferedPaint&) = delete;

    // An empty client area gets no picture: nothing to draw.
    bool Empty() const { return m_client.IsRectEmpty(); }
    CDC& Dc() { return m_mem; }
    const CRect& Client() const { return m_client; }

private:
    CPaintDC m_paint;
    CRect m_client;
    CDC m_mem;
    CBitmap m_buffer;
    CBitmap* m_oldBitmap = nullptr;
    CFont* m_oldFont = nullptr;
};
