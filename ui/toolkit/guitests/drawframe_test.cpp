// The bevelled frame: fill, outline and band as pixels.
#include <gtest/gtest.h>

#include <QPainter>

#include "ui/toolkit/drawframe.h"
#include "ui/toolkit/guitests/pictures.h"

namespace {

constexpr COLORREF kBack = RGB(10, 20, 30);
constexpr COLORREF kFill = RGB(200, 180, 160);
constexpr COLORREF kOutline = RGB(0, 250, 0);
// As a COLORREF, with red in the lowest byte, this is red 37, green 41, blue 54.
constexpr COLORREF kSkin = 0x362925;

// One row of the table below: band and kind go to the frame under test, and bandColour is what
// that kind must produce.
struct FrameCase {
    const char* name;
    int band;
    int kind;
    RECT rect;
    bool fill;
    bool outline;
    COLORREF bandColour;
};

// What the frame means: the fill, then a one-pixel outline, then rings of the band colour.
QImage Expected(const FrameCase& c, int w, int h)
{
    QImage image = guitest::Canvas(w, h, kBack);
    QPainter p(&image);
    // A RECT's right and bottom lie just outside it, while QRect's right() and bottom() are the
    // last pixels inside. For {0, 0, 10, 6} the width is 10 and right() is 9, so the rings below
    // stay within the rectangle.
    const QRect r(c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top);
    if (c.fill)
        p.fillRect(r, QColor(guitest::Pixel(kFill)));
    // Each ring is four filled strips one pixel thick, moved inwards by inset on all sides.
    auto ring = [&](int inset, COLORREF colour) {
        const QRect q = r.adjusted(inset, inset, -inset, -inset);
        const QColor col(guitest::Pixel(colour));
        p.fillRect(QRect(q.left(), q.top(), q.width(), 1), col);
        p.fillRect(QRect(q.left(), q.bottom(), q.width(), 1), col);
        p.fillRect(QRect(q.left(), q.top(), 1, q.height()), col);
        p.fillRect(QRect(q.right(), q.top(), 1, q.height()), col);
    };
    // The order matters: the first band ring also has inset 0 and covers the outline. With a band
    // of 1 or more the outline is therefore hidden, and it shows only in the case with band 0.
    if (c.outline)
        ring(0, kOutline);
    // A band of 2 draws insets 0 and 1; a band of 0 or less draws nothing, which is what the case
    // with -3 expects.
    for (int j = 0; j < c.band; ++j)
        ring(j, c.bandColour);
    return image;
}

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, PaintFillOutlineAndBand)
{
    const FrameCase& c = GetParam();
    tkpics::Surface s(16, 12, kBack);
    CKivDrawFrame frame(c.band);
    // The band width is fixed by the constructor, while colours, rectangle and kind come with
    // Create; Draw only paints what was laid out.
    frame.Create(kFill, &c.rect, kOutline, c.outline, c.kind, c.fill);
    frame.Draw(&s.dc);
    EXPECT_TRUE(guitest::SameImage(s.Image(), Expected(c, 16, 12)));
}

// Kinds 0, 1 and 3 give the skin colour, while 2 and the unlisted 9 give black. The rectangles
// differ in offset and size but stay within the 16 x 12 surface, so a stray pixel outside them
// shows up as well.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Frames,
    ::testing::Values(FrameCase{"Band2Kind0FillOutline", 2, 0, {0, 0, 10, 6}, true, true, kSkin},
                      FrameCase{"Band2Kind2IsBlack", 2, 2, {1, 1, 12, 9}, true, false, RGB(0, 0, 0)},
                      FrameCase{"Band1Kind3", 1, 3, {3, 2, 15, 9}, false, false, kSkin},
                      FrameCase{"Band1Kind1Outline", 1, 1, {2, 2, 9, 11}, false, true, kSkin},
                      FrameCase{"NoBandOnlyFillAndOutline", 0, 0, {2, 1, 14, 10}, true, true, kSkin},
                      FrameCase{"NegativeBand", -3, 1, {2, 1, 14, 10}, true, false, kSkin},
                      FrameCase{"AnyOtherKindIsBlack", 2, 9, {0, 0, 16, 12}, false, false, RGB(0, 0, 0)}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Frame, NothingBeforeCreate)
{
    tkpics::Surface s(8, 8, kBack);
    CKivDrawFrame frame(2);
    // With no layout made yet, drawing has to leave the surface as it was.
    frame.Draw(&s.dc);
    EXPECT_TRUE(guitest::SameImage(s.Image(), guitest::Canvas(8, 8, kBack)));
}

TEST(Frame, CreatingAgainReplacesTheLayout)
{
    tkpics::Surface s(16, 12, kBack);
    CKivDrawFrame frame(2);
    const RECT first{0, 0, 16, 12};
    const RECT second{4, 3, 12, 9};
    frame.Create(kFill, &first, kOutline, FALSE, 0, FALSE);
    // The second rectangle lies well inside the first. If the first layout were kept, its ring at
    // the edge of the surface would show up in the comparison.
    frame.Create(kFill, &second, kOutline, FALSE, 0, FALSE);
    frame.Draw(&s.dc);
    EXPECT_TRUE(guitest::SameImage(s.Image(), Expected({"", 2, 0, second, false, false, kSkin}, 16, 12)));
}

TEST(Frame, AOnePixelWideRectangleIsOneColumn)
{
    tkpics::Surface s(7, 6, kBack);
    CKivDrawFrame frame(1);
    // Right is left + 1, so the left and right sides are the same column, x = 3, and must neither
    // vanish nor spill into x = 4.
    const RECT column{3, 0, 4, 6};
    frame.Create(kFill, &column, kOutline, FALSE, 0, FALSE);
    frame.Draw(&s.dc);
    const std::map<char, COLORREF> legend{{'.', kBack}, {'#', kSkin}};
    EXPECT_TRUE(guitest::SameImage(
        s.Image(), tkpics::Art({"...#...", "...#...", "...#...", "...#...", "...#...", "...#..."}, legend)));
}

} // namespace
