// The drawing context: pixels of fills, frames, lines, blits with raster operations, clipping,
// text layout and regions, read back from memory bitmaps.
#include <QFontMetrics>

#include <algorithm>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/gdiobject.h"
#include "testsupport/uitest.h"

using namespace uitest;

namespace {

// A memory context with a 32-bit bitmap of the size, filled with a colour.
struct Canvas {
    CDC dc;
    CBitmap bitmap;
    // The bitmap the new context held at first; it is selected again before this canvas's bitmap
    // is destroyed.
    CBitmap* old = nullptr;
    Canvas(int w, int h, COLORREF fill = 0xFFFFFF, bool mono = false)
    {
        dc.CreateCompatibleDC(nullptr);
        if (mono)
            bitmap.CreateBitmap(w, h, 1, 1, nullptr);
        else
            bitmap.CreateBitmap(w, h, 1, 32, nullptr);
        // A new memory context holds only a one-pixel monochrome bitmap, so ours must be selected
        // before anything is drawn.
        old = dc.SelectObject(&bitmap);
        dc.FillSolidRect(0, 0, w, h, fill);
    }
    // Members are destroyed in reverse order, the bitmap before the context. GDI does not delete a
    // bitmap that is still selected, so it is taken out here.
    ~Canvas() { dc.SelectObject(old); }
    // Gives a COLORREF with red in the low byte: 0x0000FF is red and 0xFF0000 is blue.
    COLORREF at(int x, int y) const { return dc.GetPixel(x, y); }
};

TEST(Colour, ColorrefIsBlueGreenRedInOnePlace)
{
    // 0x38 is red in the low byte, 0x3E green, and 0x52 blue in the third byte, which gives
    // 0x523E38.
    EXPECT_EQ(RGB(0x38, 0x3E, 0x52), 0x523E38u);
    EXPECT_EQ(GetRValue(0x523E38), 0x38);
    EXPECT_EQ(GetBValue(0x523E38), 0x52);
    Canvas c(2, 2, 0x523E38);
    // Reads the image behind the bitmap directly. at() converts colours back, so it could hide red
    // and blue being swapped on the way in.
    const QImage* img = vt::ui::BitmapPixels(c.bitmap);
    ASSERT_TRUE(img);
    const QRgb p = img->pixel(0, 0);
    EXPECT_EQ(qRed(p), 0x38);
    EXPECT_EQ(qGreen(p), 0x3E);
    EXPECT_EQ(qBlue(p), 0x52);
    EXPECT_EQ(c.at(1, 1), 0x523E38u);
}

TEST(Shapes, RectanglesLeaveOutTheirRightAndBottomEdge)
{
    Canvas c(10, 10);
    // Covers columns 2 to 5 and rows 2 to 4, so (5, 4) is the last pixel filled, and (6, 4) and
    // (5, 5) lie just outside.
    CRect r(2, 2, 6, 5);
    c.dc.FillSolidRect(&r, 0x362925);
    EXPECT_EQ(c.at(2, 2), 0x362925u);
    EXPECT_EQ(c.at(5, 4), 0x362925u);
    EXPECT_EQ(c.at(6, 4), 0xFFFFFFu);
    EXPECT_EQ(c.at(5, 5), 0xFFFFFFu);

    Canvas f(10, 10);
    CBrush b(0x6C5349);
    // The frame is one pixel wide, drawn with the brush inside the rectangle: columns 1 and 7,
    // rows 1 and 5.
    f.dc.FrameRect(CRect(1, 1, 8, 6), &b);
    EXPECT_EQ(f.at(1, 1), 0x6C5349u);
    EXPECT_EQ(f.at(7, 5), 0x6C5349u);
    EXPECT_EQ(f.at(4, 3), 0xFFFFFFu); // inside
    EXPECT_EQ(f.at(8, 6), 0xFFFFFFu);
}

TEST(Shapes, RectangleOutlinesWithThePenAndFillsWithTheBrush)
{
    Canvas c(10, 10);
    CBrush brush(0x0000FF);
    CPen pen(PS_SOLID, 1, 0x00FF00);
    c.dc.SelectObject(&brush);
    c.dc.SelectObject(&pen);
    // The one-pixel outline lies on columns and rows 1 and 5; the brush fills 2 to 4.
    c.dc.Rectangle(1, 1, 6, 6);
    EXPECT_EQ(c.at(1, 1), 0x00FF00u);
    EXPECT_EQ(c.at(5, 5), 0x00FF00u);
    EXPECT_EQ(c.at(3, 3), 0x0000FFu);
    EXPECT_EQ(c.at(6, 6), 0xFFFFFFu);
    // The red brush stays selected, so the next rectangle is filled without an outline. With a pen
    // it would reach pixel 9, without one it ends at 8.
    c.dc.SelectStockObject(NULL_PEN);
    c.dc.Rectangle(7, 7, 10, 10); // without a pen one pixel smaller
    EXPECT_EQ(c.at(8, 8), 0x0000FFu);
    EXPECT_EQ(c.at(9, 9), 0xFFFFFFu);
}

TEST(Shapes, LinesLeaveOutTheirEndPixel)
{
    Canvas c(10, 10);
    CPen pen(PS_SOLID, 1, 0x000000);
    c.dc.SelectObject(&pen);
    c.dc.MoveTo(1, 1);
    // Draws columns 1 to 4 and moves the current position to (5, 1) without painting that pixel.
    c.dc.LineTo(5, 1);
    EXPECT_EQ(c.at(1, 1), 0u);
    EXPECT_EQ(c.at(4, 1), 0u);
    EXPECT_EQ(c.at(5, 1), 0xFFFFFFu);
    // Begins at (5, 1), so the pixel the first line left out is painted now; rows 1 to 3 are drawn
    // and row 4 is not.
    c.dc.LineTo(5, 4); // from the current position
    EXPECT_EQ(c.at(5, 1), 0u);
    EXPECT_EQ(c.at(5, 3), 0u);
    EXPECT_EQ(c.at(5, 4), 0xFFFFFFu);
}

TEST(Shapes, Draw3dRectPutsEachCornerInTheRightColour)
{
    Canvas c(10, 10);
    // Takes a position and a size, not two corners: 5 x 4 from (1, 1) covers columns 1 to 5 and
    // rows 1 to 4. The first colour is for top and left, the second for right and bottom.
    c.dc.Draw3dRect(1, 1, 5, 4, 0x111111, 0x222222);
    EXPECT_EQ(c.at(1, 1), 0x111111u); // top-left
    EXPECT_EQ(c.at(4, 1), 0x111111u); // top, before the right column
    EXPECT_EQ(c.at(5, 1), 0x222222u); // top-right belongs to the right edge
    EXPECT_EQ(c.at(1, 4), 0x222222u); // bottom-left belongs to the bottom edge
    EXPECT_EQ(c.at(5, 4), 0x222222u);
    EXPECT_EQ(c.at(3, 2), 0xFFFFFFu);
}

// Blits: destination, source and brush of fixed colours through each raster operation.
struct RopCase {
    const char* name;
    DWORD rop;
    // Source and destination are filled evenly with their colours, so one pixel inside the blit
    // shows the result.
    COLORREF src, dst, brush, expected;
};

class Rops : public ::testing::TestWithParam<RopCase> {};

TEST_P(Rops, GiveTheirTruthTableResult)
{
    const RopCase& t = GetParam();
    Canvas src(4, 4, t.src);
    Canvas dst(4, 4, t.dst);
    CBrush brush(t.brush);
    dst.dc.SelectObject(&brush);
    // Only the middle 2 x 2 of the 4 x 4 destination is written, which leaves (0, 0) to show that
    // the blit keeps to its rectangle.
    ASSERT_TRUE(dst.dc.BitBlt(1, 1, 2, 2, &src.dc, 0, 0, t.rop));
    EXPECT_EQ(dst.at(1, 1), t.expected) << t.name;
    EXPECT_EQ(dst.at(0, 0), t.dst) << t.name; // outside the blit
}

// Each byte is combined bit by bit: 0x0F with 0x3C gives 0x0C for AND, 0x3F for OR and 0x33 for
// XOR, and inverting 0x0F gives 0xF0.
INSTANTIATE_TEST_SUITE_P(
    Table, Rops,
    ::testing::Values(RopCase{"SRCCOPY", SRCCOPY, 0x123456, 0xABCDEF, 0, 0x123456},
                      RopCase{"SRCAND", SRCAND, 0x0F0F0F, 0x3C3C3C, 0, 0x0C0C0C},
                      RopCase{"SRCPAINT", SRCPAINT, 0x0F0F0F, 0x3C3C3C, 0, 0x3F3F3F},
                      RopCase{"SRCINVERT", SRCINVERT, 0x0F0F0F, 0x3C3C3C, 0, 0x333333},
                      RopCase{"PATCOPY", PATCOPY, 0x000000, 0x3C3C3C, 0x523E38, 0x523E38},
                      RopCase{"BLACKNESS", BLACKNESS, 0x123456, 0x3C3C3C, 0, 0x000000},
                      RopCase{"NOTSRCCOPY", NOTSRCCOPY, 0x0F0F0F, 0x3C3C3C, 0, 0xF0F0F0},
                      // Brush through a mask: where the mask is white the brush, else the picture.
                      RopCase{"brush where white", 0x00E20746, 0xFFFFFF, 0x3C3C3C, 0x523E38, 0x523E38},
                      RopCase{"picture where black", 0x00E20746, 0x000000, 0x3C3C3C, 0x523E38, 0x3C3C3C},
                      // The brush where the mask is black.
                      RopCase{"brush where black", 0x00B8074A, 0x000000, 0x3C3C3C, 0x523E38, 0x523E38},
                      RopCase{"picture where white", 0x00B8074A, 0xFFFFFF, 0x3C3C3C, 0x523E38, 0x3C3C3C}),
    [](const auto& param) {
        std::string n = param.param.name;
        // GoogleTest allows only letters, digits and underscores in these names, so "brush where
        // white" becomes "brush_where_white".
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST(Blits, MonochromeMasksComeFromTheBackgroundColourAndGoBackThroughTextAndBackground)
{
    Canvas colour(3, 1, 0xFF00FF);
    colour.dc.SetPixel(1, 0, 0x123456);
    Canvas mask(3, 1, 0, true);
    // Set on the source context, because its background colour decides which pixels turn white
    // when colour is copied to monochrome.
    colour.dc.SetBkColor(0xFF00FF);
    // Pixels equal to the background colour become white and the others black, so the mask reads
    // white, black, white.
    mask.dc.BitBlt(0, 0, 3, 1, &colour.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(mask.at(0, 0), 0xFFFFFFu); // the background colour
    EXPECT_EQ(mask.at(1, 0), 0x000000u);

    Canvas out(3, 1, 0x777777);
    out.dc.SetBkColor(0x00AA00);
    out.dc.SetTextColor(0x0000BB);
    // From monochrome to colour the destination's own colours count: white becomes its background
    // colour and black its text colour.
    out.dc.BitBlt(0, 0, 3, 1, &mask.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(out.at(0, 0), 0x00AA00u);
    EXPECT_EQ(out.at(1, 0), 0x0000BBu);
}

TEST(Blits, CompatibleBitmapsOfAMemoryContextWithItsFirstBitmapAreMonochrome)
{
    CDC mem;
    mem.CreateCompatibleDC(nullptr);
    CBitmap bm;
    // The bitmap takes its depth from the one selected in the context, here still the monochrome
    // one of a new memory context.
    ASSERT_TRUE(bm.CreateCompatibleBitmap(&mem, 4, 4));
    BITMAP info{};
    bm.GetBitmap(&info);
    EXPECT_EQ(info.bmBitsPixel, 1);
}

TEST(Blits, StretchAndTransparentCopies)
{
    Canvas src(2, 1, 0x111111);
    src.dc.SetPixel(1, 0, 0xFF00FF);
    Canvas dst(4, 2, 0xEEEEEE);
    // Each source pixel becomes a 2 x 2 block, so columns 0 and 1 take the first colour and
    // columns 2 and 3 the second.
    dst.dc.StretchBlt(0, 0, 4, 2, &src.dc, 0, 0, 2, 1, SRCCOPY);
    EXPECT_EQ(dst.at(1, 1), 0x111111u);
    EXPECT_EQ(dst.at(2, 0), 0xFF00FFu);

    Canvas keyed(4, 2, 0xEEEEEE);
    keyed.dc.TransparentBlt(0, 0, 4, 2, &src.dc, 0, 0, 2, 1, 0xFF00FF);
    EXPECT_EQ(keyed.at(1, 1), 0x111111u);
    EXPECT_EQ(keyed.at(2, 0), 0xEEEEEEu); // the key colour leaves the picture
}

TEST(Blits, ABlitWithinOnePictureReadsWhatWasThere)
{
    Canvas c(4, 1, 0x000000);
    c.dc.SetPixel(0, 0, 0x0000FF);
    c.dc.SetPixel(1, 0, 0x00FF00);
    // Source columns 0 to 2 and destination columns 1 to 3 overlap. Copying in place from the left
    // would overwrite column 1 before it is read and repeat 0x0000FF in column 2.
    c.dc.BitBlt(1, 0, 3, 1, &c.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(c.at(1, 0), 0x0000FFu);
    EXPECT_EQ(c.at(2, 0), 0x00FF00u);
}

TEST(Clipping, ClipRegionsAndOriginsLimitWhereDrawingGoes)
{
    Canvas c(10, 10);
    CRgn clip;
    clip.CreateRectRgn(0, 0, 5, 10);
    c.dc.SelectClipRgn(&clip);
    // The fill asks for the whole canvas, but the clip region lets only columns 0 to 4 through.
    c.dc.FillSolidRect(0, 0, 10, 10, 0x000000);
    EXPECT_EQ(c.at(5, 4), CLR_INVALID); // outside the clip region nothing is read either
    // Taking the clip away changes no pixels; it only makes the right half readable again.
    c.dc.SelectClipRgn(nullptr);
    EXPECT_EQ(c.at(4, 4), 0u);
    EXPECT_EQ(c.at(5, 4), 0xFFFFFFu);
    // Leaves out the corner of 2 x 2 pixels, so (1, 1) keeps the black of the first fill while the
    // rest turns green.
    c.dc.ExcludeClipRect(0, 0, 2, 2);
    c.dc.FillSolidRect(0, 0, 10, 10, 0x00FF00);
    c.dc.SelectClipRgn(nullptr);
    EXPECT_EQ(c.at(1, 1), 0u);
    EXPECT_EQ(c.at(6, 6), 0x00FF00u);
    const int saved = c.dc.SaveDC();
    // Logical (0, 0) now means pixel (3, 3). RestoreDC brings the old origin back, so at() below
    // reads by the bitmap's own coordinates.
    c.dc.SetViewportOrg(3, 3);
    c.dc.SetPixel(0, 0, 0x0000FF);
    c.dc.RestoreDC(saved);
    EXPECT_EQ(c.at(3, 3), 0x0000FFu);
    EXPECT_EQ(c.dc.GetViewportOrg(), CPoint(0, 0));
}

TEST(Regions, CombineTestAndMove)
{
    CRgn a, b, both;
    a.CreateRectRgn(0, 0, 10, 10);
    b.CreateRectRgn(5, 5, 15, 15);
    // CombineRgn writes into a region that must exist already; an empty one is enough.
    both.CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(both.CombineRgn(&a, &b, RGN_AND), SIMPLEREGION);
    CRect box;
    both.GetRgnBox(&box);
    EXPECT_EQ(box, CRect(5, 5, 10, 10));
    EXPECT_EQ(both.CombineRgn(&a, &b, RGN_OR), COMPLEXREGION);
    EXPECT_TRUE(both.PtInRegion(12, 12));
    // The point lies inside the union's bounding box of 15 x 15 but in neither square, so the test
    // has to look at the shape and not at its box.
    EXPECT_FALSE(both.PtInRegion(12, 2));
    EXPECT_EQ(both.CombineRgn(&a, &a, RGN_DIFF), NULLREGION);
    a.OffsetRgn(100, 0);
    // Moved by 100, the square covers columns 100 to 109.
    EXPECT_TRUE(a.PtInRegion(100, 0));
    EXPECT_FALSE(a.PtInRegion(110, 0)); // right edge excluded
}

TEST(Bitmaps, BitsRoundTripInTheirDepths)
{
    // 24-bit rows (blue, green, red) padded to 16 bits: 2 pixels = 6 bytes.
    const BYTE bgr[] = {0x52, 0x3E, 0x38, 0x36, 0x29, 0x25};
    CBitmap bm;
    ASSERT_TRUE(bm.CreateBitmap(2, 1, 1, 24, bgr));
    Canvas view(1, 1);
    // Takes the place of the canvas's own bitmap, so at() reads the pixels of bm.
    view.dc.SelectObject(&bm);
    EXPECT_EQ(view.at(0, 0), 0x523E38u);
    EXPECT_EQ(view.at(1, 0), 0x362925u);
    view.dc.SelectObject(view.old);
    BYTE out[8] = {};
    // The bits come back with four bytes to a pixel, not the three that went in: 2 pixels make 8
    // bytes, and the second pixel's red is at index 6.
    EXPECT_EQ(bm.GetBitmapBits(8, out), 8);
    EXPECT_EQ(out[0], 0x52); // blue first
    EXPECT_EQ(out[2], 0x38);
    EXPECT_EQ(out[6], 0x25);
}

TEST(Bitmaps, ThirtyTwoBitRowsComeOutBlueGreenRedAndZeroWhateverTheBuffer)
{
    // 3 x 2 pixels in, the fourth byte of each set: it comes out as zero.
    const BYTE in[] = {0x01, 0x02, 0x03, 0xFF, 0x11, 0x12, 0x13, 0xFF, 0x21, 0x22, 0x23, 0xFF,
                       0x31, 0x32, 0x33, 0xFF, 0x41, 0x42, 0x43, 0xFF, 0x51, 0x52, 0x53, 0xFF};
    std::vector<BYTE> expected(in, in + sizeof in);
    // Index 3 is the fourth byte of the first pixel, and every fourth byte after it belongs to the
    // next one.
    for (std::size_t i = 3; i < expected.size(); i += 4)
        expected[i] = 0;
    CBitmap bm;
    ASSERT_TRUE(bm.CreateBitmap(3, 2, 1, 32, in));
    const struct {
        // The bitmap holds 3 x 2 x 4 = 24 bytes. A size of 12 is one row, 10 stops in the middle
        // of the third pixel, and 40 asks for more than there is.
        LONG size;
        std::size_t offset; // into the caller's buffer: a word-aligned one and one that is not
    } cases[] = {{24, 0}, {24, 1}, {10, 0}, {10, 3}, {12, 2}, {40, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", offset " << c.offset);
        // The filler 0xEE does not occur in the expected bytes, so an overwritten byte shows. The
        // largest end, offset 1 plus 24, stays well inside the 64 bytes.
        std::vector<BYTE> buffer(64, 0xEE);
        // The call returns the bytes copied, so asking for 40 gives 24.
        const LONG n = std::min<LONG>(c.size, 24);
        EXPECT_EQ(bm.GetBitmapBits(c.size, buffer.data() + c.offset), n);
        EXPECT_EQ(std::vector<BYTE>(buffer.begin() + c.offset, buffer.begin() + c.offset + n),
                  std::vector<BYTE>(expected.begin(), expected.begin() + n));
        EXPECT_EQ(buffer[c.offset + n], 0xEE); // nothing past what was asked for
    }
}

// Gives each test a white canvas with the same font selected. The application is set up first
// because Qt needs it for fonts.
class Text : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AppEnvironment().SetUp(); }
    void SetUp() override
    {
        LOGFONTW lf{};
        // A negative height is the character height without internal leading, which the metrics
        // check below uses as 11.
        lf.lfHeight = -11;
        lf.lfWeight = FW_NORMAL;
        const char16_t face[] = u"Arial";
        // The array's end includes the terminator, so the face name is copied complete with it.
        std::copy(std::begin(face), std::end(face), lf.lfFaceName);
        font.CreateFontIndirect(&lf);
        old = c.dc.SelectObject(&font);
    }
    // Puts the old font back while the canvas still exists, because font is destroyed before c.
    void TearDown() override { c.dc.SelectObject(old); }
    // Ink() scans exactly this size, so the two have to change together.
    Canvas c{200, 100};
    CFont font;
    CFont* old = nullptr;

    // The columns and rows where text ink is (non-white).
    QRect Ink() const
    {
        // Starts as a null rectangle and grows around each pixel that is not white, so it stays
        // empty when nothing was drawn. Faint pixels at the edges of letters count too.
        QRect r;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                if (c.at(x, y) != 0xFFFFFFu)
                    r |= QRect(x, y, 1, 1);
        return r;
    }
};

TEST_F(Text, CalcRectMeasuresAsTheTextExtent)
{
    CRect rc(10, 10, 10, 10);
    // DT_CALCRECT keeps the upper left corner and moves the right and bottom edges to fit the
    // text; the return value is the height.
    const int h = c.dc.DrawText(QStringLiteral("Archives"), &rc, DT_CALCRECT | DT_SINGLELINE);
    const CSize ext = c.dc.GetTextExtent(QStringLiteral("Archives"));
    EXPECT_EQ(rc.Width(), ext.cx);
    EXPECT_EQ(rc.Height(), ext.cy);
    EXPECT_EQ(h, ext.cy);
    TEXTMETRICW tm{};
    ASSERT_TRUE(c.dc.GetTextMetrics(&tm));
    EXPECT_EQ(tm.tmHeight, ext.cy);
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 11); // character height 11
    EXPECT_EQ(c.at(15, 15), 0xFFFFFFu); // measuring draws nothing
}

TEST_F(Text, PrefixesAreTakenOutUnlessNoPrefix)
{
    CRect a(0, 0, 0, 0), b(0, 0, 0, 0), d(0, 0, 0, 0);
    c.dc.DrawText(QStringLiteral("&File"), &a, DT_CALCRECT | DT_SINGLELINE);
    c.dc.DrawText(QStringLiteral("File"), &b, DT_CALCRECT | DT_SINGLELINE);
    // Without prefix handling the ampersand is an ordinary character and adds to the width.
    c.dc.DrawText(QStringLiteral("&File"), &d, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_GT(d.Width(), b.Width());
    CRect amp(0, 0, 0, 0), one(0, 0, 0, 0);
    // A doubled ampersand stands for a single visible one, so it measures the same as "a&b" taken
    // literally.
    c.dc.DrawText(QStringLiteral("a&&b"), &amp, DT_CALCRECT | DT_SINGLELINE);
    c.dc.DrawText(QStringLiteral("a&b"), &one, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(amp.Width(), one.Width());
}

TEST_F(Text, WordBreaksWrapAtTheRectangleWidth)
{
    const QString text = QStringLiteral("one two three four five six");
    // Taken from the Qt font behind the handle, so the expected heights follow whatever font the
    // machine uses for Arial.
    const int line = QFontMetrics(vt::ui::FindGdiObjectAs<vt::ui::FontObject>(font.m_hObject)->font).height();
    CRect wide(0, 0, 1000, 0), narrow(0, 0, c.dc.GetTextExtent(QStringLiteral("three four")).cx, 0);
    EXPECT_EQ(c.dc.DrawText(text, &wide, DT_CALCRECT | DT_WORDBREAK), line);
    const int h = c.dc.DrawText(text, &narrow, DT_CALCRECT | DT_WORDBREAK);
    // The height must be a whole number of lines, and at the width of "three four" the six words
    // need at least three.
    EXPECT_EQ(h % line, 0);
    EXPECT_GE(h, 3 * line);
    EXPECT_LE(narrow.Width(), c.dc.GetTextExtent(QStringLiteral("three four")).cx);
    // A word wider than the line stands alone and keeps its width.
    CRect tiny(0, 0, 5, 0);
    // Measuring widens the rectangle from 5 to the width of the word, since there is no space to
    // break at.
    c.dc.DrawText(QStringLiteral("unbreakable"), &tiny, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_EQ(tiny.Width(), c.dc.GetTextExtent(QStringLiteral("unbreakable")).cx);
}

TEST_F(Text, CentredSingleLinesAreCentredAndClipped)
{
    c.dc.SetBkMode(TRANSPARENT);
    CRect rc(0, 0, 200, 100);
    c.dc.DrawText(QStringLiteral("Warning"), &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    const QRect ink = Ink();
    ASSERT_FALSE(ink.isEmpty());
    // The tolerance allows for letters that do not fill their cell evenly, such as the tail of the
    // g below the baseline.
    EXPECT_NEAR(ink.center().x(), 100, 3);
    EXPECT_NEAR(ink.center().y(), 50, 4);

    Canvas clipped(200, 100);
    clipped.dc.SelectObject(&font);
    clipped.dc.SetBkMode(TRANSPARENT);
    CRect small(0, 0, 10, 100);
    // Without DT_NOCLIP the text is cut at the rectangle's right edge, so nothing may appear from
    // column 10 on.
    clipped.dc.DrawText(QStringLiteral("Warning"), &small, DT_SINGLELINE);
    for (int y = 0; y < 100; ++y)
        for (int x = 10; x < 200; ++x)
            ASSERT_EQ(clipped.at(x, y), 0xFFFFFFu) << x << "," << y;
}

TEST_F(Text, EllipsisKeepsTheTextInsideTheWidth)
{
    const QString text = QStringLiteral("A rather long caption that cannot fit");
    // Measured and not fixed, so the caption is too long for the rectangle whatever font is used.
    const int width = c.dc.GetTextExtent(QStringLiteral("A rather long")).cx;
    c.dc.SetBkMode(TRANSPARENT);
    CRect rc(0, 0, width, 40);
    // DT_NOCLIP turns clipping off, so ink that stays inside the width shows that the text itself
    // was shortened.
    c.dc.DrawText(text, &rc, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP);
    EXPECT_LE(Ink().right(), width);
    // The lower bound rules out passing with little or no text drawn.
    EXPECT_GT(Ink().right(), width / 2);
}

TEST_F(Text, OpaqueBackgroundFillsBehindTheText)
{
    c.dc.SetBkMode(OPAQUE);
    c.dc.SetBkColor(0x523E38);
    c.dc.TextOut(5, 5, QStringLiteral("x"));
    // The corner of the text's cell, where a small x has no ink, so its colour comes from the
    // background fill alone.
    EXPECT_EQ(c.at(5, 5), 0x523E38u);
    c.dc.SetBkMode(TRANSPARENT);
    c.dc.TextOut(50, 5, QStringLiteral("x"));
    EXPECT_EQ(c.at(50, 5), 0xFFFFFFu);
}

} // namespace
