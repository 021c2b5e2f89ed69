// The progress bar's picture: frame, bars, scale and texts where the layout puts them.
#include <gtest/gtest.h>

#include <QPainter>

#include "ui/toolkit/ambient.h"
#include "ui/toolkit/guitests/controlhost.h"
#include "ui/toolkit/guitests/pictures.h"
#include "ui/toolkit/progressbar.h"

namespace {

// COLORREF values hold blue in the high byte: 0x523E38 is red 56, green 62, blue 82.
// guitest::Pixel turns them into the image's order.
constexpr COLORREF kBack = 0x523E38;
constexpr COLORREF kFrame = 0x362925;
constexpr COLORREF kInterior = 0x6C5349;
constexpr COLORREF kBar = 0xB9A092;

// Each test sets the control's fields, calls Show to repaint and grab it, and compares the shot
// with a picture built by Expected and Text. The numbers in Expected restate the layout, so a
// change of the control's layout has to be made there too.
class Progress : public ::testing::Test {
protected:
    // 150 wide: the bar runs from 15 to 135 (120 pixels), rows 5 ... 24.
    void SetUp() override
    {
        ASSERT_TRUE(host.Open(200, 60));
        ASSERT_TRUE(bar.Create(5, CRect(0, 0, 150, 40), &host));
        bar.m_upper[0] = 100;
        bar.m_upper[1] = 100;
        // The limits are written straight into the fields, so the scale has to be worked out again
        // after each change; the call returns the range.
        EXPECT_EQ(bar.UpdateScale(0), 100);
        bar.UpdateScale(1);
    }
    // What the bar should show: frame, interior, bars of the given widths, the six scale lines.
    static QImage Expected(int width0, int width1 = 0, COLORREF colour1 = kBar)
    {
        // The order of the fills matters, as later ones cover earlier ones: frame, interior, first
        // bar, second bar, scale lines.
        QImage image = guitest::Canvas(150, 40, kBack);
        QPainter p(&image);
        auto fill = [&](int x, int y, int w, int h, COLORREF c) {
            p.fillRect(QRect(x, y, w, h), QColor(guitest::Pixel(c)));
        };
        fill(15, 5, 120, 20, kFrame);
        fill(16, 6, 118, 18, kInterior);
        // A bar starts at column 15, on top of the left frame line, which the first scale line
        // then paints again. A width of 0 draws nothing.
        fill(15, 6, width0, 18, kBar);
        fill(15, 6, width1, 18, colour1);
        // The lines stand 24 pixels apart, a fifth of 120. The last would fall on 135, just
        // outside the bar, and is drawn at 134. They reach down to row 29, five rows below the
        // bar.
        for (int x : {15, 39, 63, 87, 111, 134})
            fill(x, 5, 1, 25, kFrame);
        return image;
    }
    // Text in the control's font and colour with its top-left at the point.
    static void Text(QImage& image, int x, int y, const QString& text)
    {
        // The picture is copied into a bitmap, written on through the toolkit's own text output
        // and read back, so the glyphs match those of the control. Painting them with Qt could
        // smooth the edges differently.
        tkpics::Surface s(image.width(), image.height(), 0);
        QImage copy = image;
        s.bitmap.SetBitmapBits(static_cast<DWORD>(copy.sizeInBytes()), copy.constBits());
        s.dc.SelectObject(CFont::FromHandle(GetSharedDefaultFont()->m_hFont));
        s.dc.SetBkMode(TRANSPARENT);
        s.dc.SetTextColor(0xFFFFFF);
        s.dc.TextOut(x, y, text);
        image = s.Image();
    }
    static CSize Extent(const QString& text)
    {
        // Only measuring happens here, so a surface of one pixel is enough.
        tkpics::Surface s(1, 1, 0);
        s.dc.SelectObject(CFont::FromHandle(GetSharedDefaultFont()->m_hFont));
        return s.dc.GetTextExtent(text);
    }
    void Show()
    {
        // Setting a field directly does not repaint by itself in these tests, so the redraw comes
        // before the grab.
        bar.Redraw();
        shot = guitest::Grab(bar);
    }
    tkhost::Host host;
    CKivProgressBar bar;
    QImage shot;
};

TEST_F(Progress, HalfOfTheRangeFillsHalfTheBar)
{
    // 50 of 100 over 120 pixels is a bar 60 wide.
    bar.m_value[0] = 50;
    Show();
    EXPECT_TRUE(guitest::SameImage(shot, Expected(60)));
}

// The background is the control's effective colour: the ambient one, or its own once the
// ambient one is switched off.
struct BackCase {
    const char* name;
    bool useAmbient;
    COLORREF expected;
};

// Progress already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class ProgressBack : public Progress, public ::testing::WithParamInterface<BackCase> {};

TEST_P(ProgressBack, FillsWithTheEffectiveBackground)
{
    // Both colours are set in both cases, so the switch alone decides which one appears.
    bar.SetAmbientBackColor(RGB(10, 200, 30));
    bar.SetBackColor(RGB(90, 20, 160));
    bar.SetUseAmbientBackColor(GetParam().useAmbient);
    Show();
    EXPECT_EQ(guitest::ColourAt(shot, 2, 2), GetParam().expected);
    EXPECT_EQ(guitest::ColourAt(shot, 148, 38), GetParam().expected);
    // The point lies inside the bar, where no value covers the interior.
    EXPECT_EQ(guitest::ColourAt(shot, 20, 10), kInterior) << "the colour list keeps the bar's own colours";
}

INSTANTIATE_TEST_SUITE_P(Back, ProgressBack,
                         ::testing::Values(BackCase{"Ambient", true, RGB(10, 200, 30)},
                                           BackCase{"Own", false, RGB(90, 20, 160)}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Progress, TheSecondBarPaintsOverTheFirst)
{
    // The list runs interior, frame, first bar, second bar; only the last one differs from the
    // usual colours.
    bar.SetColors({0x6C5349, 0x362925, 0xB9A092, RGB(200, 30, 30)});
    bar.m_value[0] = 30;
    bar.m_value[1] = 60;
    Show();
    // 30 and 60 of 100 give 36 and 72 pixels, so the longer second bar hides the first completely.
    EXPECT_TRUE(guitest::SameImage(shot, Expected(36, 72, RGB(200, 30, 30))));
}

TEST_F(Progress, AValueAboveTheRangeRunsPastTheBar)
{
    // 150 of 100 gives 180 pixels from column 15. The value is not limited to the range, and only
    // the control's right edge at 149 cuts the bar.
    bar.m_value[0] = 150;
    Show();
    EXPECT_EQ(guitest::ColourAt(shot, 140, 15), kBar);
    EXPECT_EQ(guitest::ColourAt(shot, 149, 15), kBar);
    // Row 4 is just above the bar: the overrun goes sideways only.
    EXPECT_EQ(guitest::ColourAt(shot, 140, 4), kBack);
}

TEST_F(Progress, AnEmptyRangeShowsAnEmptyBar)
{
    bar.m_upper[0] = bar.m_upper[1] = 0;
    bar.m_value[0] = 5;
    EXPECT_EQ(bar.UpdateScale(0), 0);
    bar.UpdateScale(1);
    // An empty range gives a scale of 1 in place of a division by zero.
    EXPECT_EQ(bar.m_scale[0], 1.0f);
    bar.m_value[0] = 0;
    bar.SetDisplayProgressValue(1);
    Show();
    QImage expected = Expected(0);
    const QString zero = QStringLiteral("0%");
    Text(expected, 31, 5 + (20 - Extent(zero).cy) / 2, zero);
    EXPECT_TRUE(guitest::SameImage(shot, expected));
    // Set to nothing directly, the scale divides nothing.
    bar.m_scale[0] = 0;
    // The percentage is still switched on, so painting has to cope with a scale of 0 in the text
    // as well as in the bar. Only the fact that a picture comes back is checked.
    bar.m_value[0] = 7;
    Show();
    EXPECT_FALSE(shot.isNull());
}

struct TextCase {
    const char* name;
    int progressMode;
    int endsMode;
    int minimum;
    // The span above the minimum, not the highest value: minimum 10 and upper 90 show 100 at the
    // high end.
    int upper;
    int value;
    const char* inside;
    const char* low;
    const char* high;
};

class ProgressTexts : public Progress, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ProgressTexts, ShowTheValueAndTheEnds)
{
    const TextCase& c = GetParam();
    bar.m_minimum[0] = c.minimum;
    bar.m_upper[0] = c.upper;
    bar.m_value[0] = c.value;
    bar.UpdateScale(0);
    bar.SetDisplayProgressValue(c.progressMode);
    bar.SetDisplayMaxMinValues(c.endsMode);
    // The mode set before must stay in force, or the text expected below would be missing.
    bar.SetDisplayProgressValue(7); // not a mode: ignored
    Show();
    // The value counts from the minimum, so it is not subtracted: 45 of 90 gives 60 pixels. Adding
    // 0.5 rounds to the nearest pixel.
    QImage expected = Expected(static_cast<int>(c.value * 120.0 / c.upper + 0.5));
    const QString inside = QString::fromLatin1(c.inside);
    if (!inside.isEmpty())
        Text(expected, 31, 5 + (20 - Extent(inside).cy) / 2, inside);
    const QString low = QString::fromLatin1(c.low);
    const QString high = QString::fromLatin1(c.high);
    if (!low.isEmpty()) {
        // Each end text is centred on its end of the bar, at 15 and at 135, and starts at row 32,
        // below the scale lines.
        Text(expected, 15 - Extent(low).cx / 2, 32, low);
        Text(expected, 135 - Extent(high).cx / 2, 32, high);
    }
    EXPECT_TRUE(guitest::SameImage(shot, expected));
}

// In the absolute mode the minimum is added to the value, so 10 and 45 show "55". The last case
// has end texts but no text in the bar.
INSTANTIATE_TEST_SUITE_P(Modes, ProgressTexts,
                         ::testing::Values(TextCase{"Percentage", 1, 0, 0, 100, 50, "50%", "", ""},
                                           TextCase{"AbsoluteWithEnds", 2, 2, 10, 90, 45, "55", "10", "100"},
                                           TextCase{"PercentEnds", 0, 1, 0, 100, 25, "", "0%", "100%"}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
