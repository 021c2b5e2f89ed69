// The drawing routines as pixels: dotted frames, keyed, backed and disabled bitmaps, fitted text;
// and the pixel expansions and the case-blind search.
#include <gtest/gtest.h>

#include <QPainter>

#include "ui/toolkit/drawing.h"
#include "ui/toolkit/guitests/pictures.h"

namespace {

constexpr COLORREF kBack = RGB(0x10, 0x60, 0x10);
constexpr COLORREF kDot = RGB(0xF0, 0xF0, 0x00);
constexpr COLORREF kKey = RGB(0xFF, 0x00, 0xFF);
constexpr COLORREF kInk = RGB(0x20, 0x40, 0xC0);
constexpr COLORREF kPaper = RGB(0xFF, 0xFF, 0xFF);

// The art gives both the expected dots and, through its size, the surface to draw on.
struct DottedCase {
    const char* name;
    RECT rect;
    BOOL onCorner;
    std::vector<const char*> art;
};

class Dotted : public ::testing::TestWithParam<DottedCase> {};

TEST_P(Dotted, AlternatesAllRound)
{
    const DottedCase& c = GetParam();
    const QImage expected = tkpics::Art(c.art, {{'.', kBack}, {'#', kDot}});
    tkpics::Surface s(expected.width(), expected.height(), kBack);
    DrawDottedFrame(&s.dc, &c.rect, c.onCorner, kDot);
    EXPECT_TRUE(guitest::SameImage(s.Image(), expected));
}

// The dots alternate along the walk round the edge and not within each side. For 4 x 4 on the
// corner that is 12 edge pixels and 6 dots: (0,0), (2,0), (3,1), (3,3), (1,3), (0,2). Such a frame
// has 2 * (w + h) - 4 edge pixels, an even number, so no two dots meet where the walk closes. The
// case off the corner is the exact opposite.
INSTANTIATE_TEST_SUITE_P(
    Frames, Dotted,
    ::testing::Values(
        DottedCase{"OnCorner4x4", {0, 0, 4, 4}, TRUE, {"#.#.", "...#", "#...", ".#.#"}},
        DottedCase{"OffCorner4x4", {0, 0, 4, 4}, FALSE, {".#.#", "#...", "...#", "#.#."}},
        DottedCase{"OnCorner7x5Inset", {1, 1, 6, 4}, TRUE, {".......", ".#.#.#.", ".......", ".#.#.#.", "......."}},
        DottedCase{"OneRow", {0, 1, 5, 2}, TRUE, {".....", "#.#.#", "....."}},
        DottedCase{"Empty", {3, 3, 3, 5}, TRUE, {".....", ".....", "....."}}),
    [](const auto& p) { return std::string(p.param.name); });

// A 4x2 picture: key in the left column, ink elsewhere with one paper pixel.
HBITMAP Picture()
{
    return tkpics::BitmapOf(tkpics::Art({"k#w#", "k##w"}, {{'k', kKey}, {'#', kInk}, {'w', kPaper}}));
}

// The three flags decide which colour pointers the test passes to DrawBitmapEx; a null pointer
// switches that treatment off.
struct BlitCase {
    const char* name;
    bool transparent;
    bool background;
    bool disabled;
    std::vector<const char*> art; // at (1, 1) on a 6x4 surface of kBack
};

// Differs from the surface's own colour, so a key pixel filled with the given background can be
// told from one left untouched.
constexpr COLORREF kBehind = RGB(0x90, 0x30, 0x30);
constexpr COLORREF kHighlight = RGB(0xE0, 0xE0, 0xE0);
constexpr COLORREF kShadow = RGB(0x50, 0x50, 0x50);

class Blits : public ::testing::TestWithParam<BlitCase> {};

TEST_P(Blits, PaintThePicture)
{
    const BlitCase& c = GetParam();
    tkpics::Surface s(6, 4, kBack);
    CBitmap picture;
    // Attach hands the bitmap over to the CBitmap, which deletes it at the end of the test.
    picture.Attach(Picture());
    // The disabled look treats the source context's background colour (white here) as empty.
    ASSERT_TRUE(DrawBitmapEx(s.dc, 1, 1, 4, 2, picture, 0, 0, c.transparent ? &kKey : nullptr,
                             c.background ? &kBehind : nullptr, c.disabled ? &kHighlight : nullptr,
                             c.disabled ? &kShadow : nullptr));
    const std::map<char, COLORREF> legend{{'.', kBack},   {'k', kKey},       {'#', kInk},   {'w', kPaper},
                                          {'b', kBehind}, {'h', kHighlight}, {'s', kShadow}};
    EXPECT_TRUE(guitest::SameImage(s.Image(), tkpics::Art(c.art, legend)));
}

// Taking the first row k#w#: a copy keeps all four pixels, a key leaves its pixel as it was on the
// surface, and a key with a background fills it. The disabled look turns white into the highlight
// and the rest into the shadow, giving sshs; with a key as well, the first pixel stays untouched.
INSTANTIATE_TEST_SUITE_P(
    Modes, Blits,
    ::testing::Values(BlitCase{"Copy", false, false, false, {"......", ".k#w#.", ".k##w.", "......"}},
                      BlitCase{"KeyShowsWhatWasThere", true, false, false, {"......", "..#w#.", "..##w.", "......"}},
                      BlitCase{"KeyShowsTheBackground", true, true, false, {"......", ".b#w#.", ".b##w.", "......"}},
                      BlitCase{"Disabled", false, false, true, {"......", ".sshs.", ".sssh.", "......"}},
                      BlitCase{"DisabledKeyed", true, false, true, {"......", "..shs.", "..ssh.", "......"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Blit, RefusedArgumentsLeaveTheDestination)
{
    tkpics::Surface s(6, 4, kBack);
    CBitmap picture;
    picture.Attach(Picture());
    // Refused in turn are a zero width, a negative height, a highlight without a shadow, a
    // background without a key colour, a null target and a null bitmap. The one check of the
    // surface at the end covers all six calls.
    EXPECT_FALSE(DrawBitmapEx(s.dc, 0, 0, 0, 2, picture, 0, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(DrawBitmapEx(s.dc, 0, 0, 4, -1, picture, 0, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(DrawBitmapEx(s.dc, 0, 0, 4, 2, picture, 0, 0, nullptr, nullptr, &kHighlight, nullptr));
    EXPECT_FALSE(DrawBitmapEx(s.dc, 0, 0, 4, 2, picture, 0, 0, nullptr, &kBehind, nullptr, nullptr));
    EXPECT_FALSE(DrawBitmapEx(nullptr, 0, 0, 4, 2, picture, 0, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(DrawBitmapEx(s.dc, 0, 0, 4, 2, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(guitest::SameImage(s.Image(), guitest::Canvas(6, 4, kBack)));
}

// Text: each expectation is the plain single-line drawing of the text that should appear.
class Text : public ::testing::Test {
protected:
    static constexpr int kW = 120;
    static constexpr int kH = 60;
    void SetUp() override
    {
        LOGFONTW lf{};
        lf.lfHeight = 14;
        lf.lfWeight = FW_NORMAL;
        std::u16string face = u"DejaVu Sans";
        // Copies the name without its terminator; the zeroed structure supplies it, as the 11
        // characters leave room in the field.
        std::copy(face.begin(), face.end(), lf.lfFaceName);
        font.CreateFontIndirect(&lf);
    }
    // A white surface with the test font already selected, so that measured widths and drawn text
    // agree. The fixture owns the font and thus keeps it alive while it is selected.
    struct Ink {
        Ink(CFont& font, COLORREF colour = kInk) : s(kW, kH, kPaper)
        {
            s.dc.SelectObject(&font);
            s.dc.SetBkMode(TRANSPARENT);
            s.dc.SetTextColor(colour);
        }
        int Width(const QString& t) { return s.dc.GetTextExtent(t).cx; }
        int LineHeight()
        {
            TEXTMETRICW tm{};
            s.dc.GetTextMetrics(&tm);
            // The distance from one line's top to the next: the height of the characters plus the
            // extra space the font asks for between lines.
            return tm.tmHeight + tm.tmExternalLeading;
        }
        tkpics::Surface s;
    };
    // The lines drawn one under the other from top (or up from bottom) in the rectangle.
    QImage Lines(const QStringList& lines, RECT r, UINT align, bool fromBottom = false, COLORREF colour = kInk)
    {
        Ink ink(font, colour);
        const int lh = ink.LineHeight();
        for (int i = 0; i < lines.size(); ++i) {
            // Counts lines from the edge they hang on. With three lines from the bottom, i = 0
            // gets k = 2 and is the highest, while the last gets k = 0 and ends exactly at
            // r.bottom. Reading order stays the same either way.
            const int k = fromBottom ? static_cast<int>(lines.size()) - 1 - i : i;
            RECT line = fromBottom ? RECT{r.left, r.bottom - (k + 1) * lh, r.right, r.bottom - k * lh}
                                   : RECT{r.left, r.top + i * lh, r.right, r.top + (i + 1) * lh};
            // DT_NOPREFIX keeps an ampersand as a character instead of turning it into an
            // underline.
            ink.s.dc.DrawText(lines[i], &line, align | DT_SINGLELINE | DT_NOPREFIX);
        }
        return ink.s.Image();
    }
    CFont font;
};

TEST_F(Text, ACentredLineTallerThanTheRectangleIsDrawnAndReported)
{
    Ink ink(font);
    // The first two values are the horizontal and vertical alignment: 0 is left or top, 1 centre,
    // 2 right or bottom. The rectangle is only 6 pixels high for a font of height 14.
    KivTextLayout layout{1, 1, FALSE, FALSE, TRUE, 0, RECT{10, 10, 110, 16}};
    EXPECT_TRUE(DrawTextInRect(QStringLiteral("fits"), &ink.s.dc, layout));
    Ink expected(font);
    RECT r = layout.rect;
    // DT_VCENTER works only together with DT_SINGLELINE.
    expected.s.dc.DrawText(QStringLiteral("fits"), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EXPECT_TRUE(guitest::SameImage(ink.s.Image(), expected.s.Image()));
    Ink roomy(font);
    layout.rect = RECT{0, 0, kW, kH};
    // FALSE means that the text fitted; the same text in the small rectangle above returned TRUE.
    EXPECT_FALSE(DrawTextInRect(QStringLiteral("fits"), &roomy.s.dc, layout));
}

TEST_F(Text, TooWideAndRightAlignedLosesItsFirstCharacters)
{
    Ink ink(font);
    const QString text = QStringLiteral("recorder_export_2026.qzt");
    // One pixel more than ".2026.qzt" needs, because the shortened text must stay strictly below
    // the width.
    const int width = ink.Width(QStringLiteral(".2026.qzt")) + 1;
    KivTextLayout layout{2, 0, TRUE, TRUE, TRUE, 0, RECT{0, 0, width, 20}};
    EXPECT_TRUE(DrawTextInRect(text, &ink.s.dc, layout));
    QString shortened = text;
    // Changes its first argument in place, hence the copy of text above.
    ElideTextToWidth(shortened, &ink.s.dc, TRUE, width, TRUE);
    EXPECT_TRUE(shortened.startsWith(QLatin1Char('.')));
    // The first character is the dot that stands for the removed part; what follows must be an
    // unbroken end of the original.
    EXPECT_TRUE(text.endsWith(shortened.mid(1)));
    EXPECT_LT(ink.Width(shortened), width);
    // The dot counts in shortened.size(), so text.right() returns one original character more than
    // was kept. For ".2026.qzt" the size is 9 and the longer try is "._2026.qzt".
    EXPECT_GE(ink.Width(QLatin1Char('.') + text.right(shortened.size())), width); // one more would not fit
    EXPECT_TRUE(guitest::SameImage(ink.s.Image(), Lines({shortened}, layout.rect, DT_RIGHT)));
}

TEST_F(Text, ALineFeedMakesTwoLinesAndMarkupStaysText)
{
    Ink ink(font);
    const KivTextLayout layout{0, 0, FALSE, FALSE, TRUE, 0, RECT{2, 2, kW, kH}};
    // FALSE because both lines fit. The ampersand and the tags must come out as typed, so the
    // expected lines hold them unchanged.
    EXPECT_FALSE(DrawTextInRect(QStringLiteral("A&B <b>x</b>\ncam 2"), &ink.s.dc, layout));
    EXPECT_TRUE(guitest::SameImage(
        ink.s.Image(), Lines({QStringLiteral("A&B <b>x</b>"), QStringLiteral("cam 2")}, layout.rect, DT_LEFT)));
}

TEST_F(Text, BottomAlignedKeepsTheLastLinesAndShortensTheTopOne)
{
    Ink ink(font);
    const int lh = ink.LineHeight();
    const QString text = QStringLiteral("one\ntwo\nthree three three three\nfour\nfive");
    // Three lines fit, with two pixels to spare, and the width is that of "three three". The third
    // paragraph wraps into two lines, which makes six in all; the last three are its second half,
    // "four" and "five".
    const KivTextLayout layout{
        0, 2, FALSE, TRUE, TRUE, 0, RECT{0, 0, ink.Width(QStringLiteral("three three")), 3 * lh + 2}};
    EXPECT_TRUE(DrawTextInRect(text, &ink.s.dc, layout));
    QStringList wrapped;
    ASSERT_TRUE(WrapText(QStringLiteral("three three three three"), &ink.s.dc, layout.rect.right, wrapped));
    // Makes sure the paragraph really wraps as the expectation assumes; with another split the top
    // line built below would be the wrong one.
    ASSERT_EQ(wrapped, (QStringList{QStringLiteral("three three"), QStringLiteral("three three")}));
    QString top = QStringLiteral("three three");
    // The top line is shortened although it is the end of its paragraph, because there is text
    // above it that is not shown.
    ElideTextToWidth(top, &ink.s.dc, TRUE, layout.rect.right, TRUE);
    EXPECT_TRUE(guitest::SameImage(
        ink.s.Image(), Lines({top, QStringLiteral("four"), QStringLiteral("five")}, layout.rect, DT_LEFT, true)));
}

TEST_F(Text, DisabledTextIsGreyAndTheColourComesBack)
{
    Ink ink(font);
    const KivTextLayout layout{0, 0, FALSE, FALSE, FALSE, 0, RECT{0, 0, kW, kH}};
    DrawTextInRect(QStringLiteral("Camera"), &ink.s.dc, layout);
    // The grey is set on the caller's device context, so the colour selected before has to be
    // there again afterwards.
    EXPECT_EQ(ink.s.dc.GetTextColor(), kInk);
    EXPECT_TRUE(guitest::SameImage(ink.s.Image(),
                                   Lines({QStringLiteral("Camera")}, layout.rect, DT_LEFT, false, kKivDisabledText)));
}

TEST_F(Text, AFontWithoutHeightDrawsNoWrappedLine)
{
    Ink ink(font);
    // The rectangle has a height of 0, so not even one of the two lines fits: the call reports the
    // cut with TRUE and leaves the paper untouched.
    const KivTextLayout layout{0, 0, FALSE, FALSE, TRUE, 0, RECT{0, 0, kW, 0}};
    EXPECT_TRUE(DrawTextInRect(QStringLiteral("a\nb"), &ink.s.dc, layout));
    EXPECT_TRUE(guitest::SameImage(ink.s.Image(), guitest::Canvas(kW, kH, kPaper)));
}

TEST_F(Text, WrappedLinesAreTheLongestThatFitAtWords)
{
    Ink ink(font);
    QString text;
    const QStringList words{QStringLiteral("north"), QStringLiteral("gate"),     QStringLiteral("camera"),
                            QStringLiteral("a"),     QStringLiteral("recorder"), QStringLiteral("exported")};
    // Words 0, 7, 14 and so on are followed by two spaces, so the wrapping also meets runs of
    // spaces, at line ends as well as within lines.
    for (int i = 0; i < 4000; ++i)
        text += words[i % words.size()] + (i % 7 == 0 ? QStringLiteral("  ") : QStringLiteral(" "));
    const int w = ink.Width(QStringLiteral("camera recorder exported"));
    QStringList lines;
    ASSERT_TRUE(WrapText(text, &ink.s.dc, w, lines));
    ASSERT_GT(lines.size(), 100);
    // simplified() reduces each run of spaces to one on both sides, so this checks that no word is
    // lost, doubled or moved, whatever becomes of the spaces at a break.
    EXPECT_EQ(lines.join(u' ').simplified(), text.simplified());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_LE(ink.Width(lines[i]), w) << i;
        // No line could have taken the next line's first word too.
        if (i + 1 < lines.size()) {
            // Together with the check above this pins down the break: the line fits, and with the
            // next line's first word it would not.
            EXPECT_GT(ink.Width(lines[i] + u' ' + lines[i + 1].section(u' ', 0, 0)), w) << i;
        }
    }
    // A word far longer than a line breaks into lines of whole characters that each fit.
    lines.clear();
    const QString word(200'000, u'm');
    ASSERT_TRUE(WrapText(word, &ink.s.dc, w, lines));
    // Joined with nothing in between, since breaks inside a word may neither drop nor add a
    // character.
    EXPECT_EQ(lines.join(QString()), word);
    EXPECT_LE(ink.Width(lines.front()), w);
    // One more letter must reach at least w; comparing with w - 1 allows a line that stops where
    // the next letter would fit exactly.
    EXPECT_GT(ink.Width(lines.front() + u'm'), w - 1);
}

TEST_F(Text, WrapBreaksAtWordsInsideLongWordsAndRefusesATinyWidth)
{
    Ink ink(font);
    QStringList lines;
    // The width is exactly that of "alpha beta", so the first line must be accepted when it fills
    // the width to the last pixel.
    const int w = ink.Width(QStringLiteral("alpha beta"));
    EXPECT_TRUE(WrapText(QStringLiteral("alpha beta gamma"), &ink.s.dc, w, lines));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("alpha beta"), QStringLiteral("gamma")}));
    lines.clear();
    const int narrow = ink.Width(QStringLiteral("abc"));
    EXPECT_TRUE(WrapText(QStringLiteral("abcdefgh"), &ink.s.dc, narrow, lines));
    // Only a lower limit, because letters differ in width and the number per line depends on the
    // font.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.join(QString()), QStringLiteral("abcdefgh"));
    for (const QString& l : lines)
        EXPECT_LE(ink.Width(l), narrow) << l.toStdString();
    lines.clear();
    // One pixel less than the first letter needs, so no line could take even one character. The
    // call has to return false and add nothing, rather than loop without getting any further.
    EXPECT_FALSE(WrapText(QStringLiteral("wide"), &ink.s.dc, ink.Width(QStringLiteral("w")) - 1, lines));
    EXPECT_TRUE(lines.isEmpty());
}

TEST(PixelExpansion, SixteenBits)
{
    // 0xF800 red, 0x07E0 green, 0x001F blue, 0x8410 a middle grey.
    const std::uint8_t in[] = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84};
    // Each pair of bytes is one pixel, low byte first: 00 F8 is 0xF800. Rows of two pixels take 4
    // bytes and need no padding.
    const auto out = BitmapBits16ToRgb32(in, 2, 2);
    // The output order is blue, green, red, 0. Five-bit channels are shifted left by 3 and green's
    // six bits by 2, with zeros filling up: full red is 31 * 8 = 248, full green 63 * 4 = 252, and
    // 0x8410 gives 128 in all three.
    const std::uint8_t expected[] = {0, 0, 248, 0, 0, 252, 0, 0, 248, 0, 0, 0, 128, 128, 128, 0};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), out.get()));
}

TEST(PixelExpansion, TwentyFourBitsWithEvenRows)
{
    // One pixel per row: 3 bytes padded to 4.
    const std::uint8_t in[] = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};
    // The filler 0xEE makes a wrong row length visible: read without padding, the second pixel
    // would start with 0xEE instead of 4.
    const auto out = BitmapBits24ToRgb32(in, 1, 2);
    const std::uint8_t expected[] = {1, 2, 3, 0, 4, 5, 6, 0};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), out.get()));
}

TEST(Search, FindNoCase)
{
    // The result is the position of the first match counted from 0, and "camera " takes up 0 to 6.
    // No match gives -1, which cannot be confused with a match at the start.
    EXPECT_EQ(FindNoCase(QStringLiteral("camera front door"), QStringLiteral("FRONT")), 7);
    EXPECT_EQ(FindNoCase(QStringLiteral("Camera"), QStringLiteral("camera")), 0);
    EXPECT_EQ(FindNoCase(QStringLiteral("Camera"), QStringLiteral("lens")), -1);
}

} // namespace
