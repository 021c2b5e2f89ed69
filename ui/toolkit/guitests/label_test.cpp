// The skinned label as it shows itself: the caption line's pieces around the text, shortening
// from either side, wrapping, the sunken frame, measuring, and clicks that pass through it.
// Shortening and wrapping cut texts only between whole characters.
#include <gtest/gtest.h>

#include "ui/toolkit/drawing.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/guitests/controlhost.h"
#include "ui/toolkit/guitests/pictures.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/localization.h"

namespace {

// Checks a label by grabbing its picture and counting coloured pixels in a row, or by comparing it
// with a second label that shows the expected text plainly. The expected cuts are worked out with
// the toolkit's own measuring and wrapping functions, so no font width is written down here. A
// second fixture calls the shortening and wrapping functions on a drawing surface, with characters
// made of several UTF-16 units. In both fixtures the font must be set before anything is measured.
constexpr COLORREF kBack = 0x523E38;
// The three line colours differ from each other and from the background, so a count of one does
// not pick up another.
constexpr COLORREF kFrame = RGB(0xE0, 0x10, 0x10);
constexpr COLORREF kUpper = RGB(0x10, 0xE0, 0x10);
constexpr COLORREF kLower = RGB(0x10, 0x10, 0xE0);

class Label : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.watched = {WM_LBUTTONDOWN};
        ASSERT_TRUE(host.Open(320, 200));
        // 200 x 30 pixels; the counts and row numbers in the tests rest on this size.
        ASSERT_TRUE(label.Create(40, CRect(10, 10, 210, 40), &host));
        label.SetFont(14, 400);
        label.SetColors({kFrame, kUpper, kLower, 0xA59E9B});
    }
    // A label that shows only the text given, the same way, for the expected image.
    QImage Plain(const QString& text, int horizontal, int width = 200, int height = 30)
    {
        // Lives only for this call and sits at y 100, below the label under test, so the two do
        // not overlap.
        CKivLabel other;
        EXPECT_TRUE(other.Create(41, CRect(0, 100, width, 100 + height), &host));
        other.SetFont(14, 400);
        // Off, so that the text given is drawn as it stands and not shortened a second time.
        other.SetElideText(false);
        other.SetHorAlignment(horizontal);
        // Copied from the label under test, which must therefore have its alignment set before
        // this is called.
        other.SetVerAlignment(label.GetVerAlignment());
        other.SetText(text);
        return guitest::Grab(other);
    }
    // Measured sizes include a margin of 2, which is taken off to get the text alone.
    int Width(const QString& text) { return label.GetTextSize(text, 0).cx - 2; }
    // Counts matching pixels of row y from "from" up to but not including "to".
    static int Count(const QImage& image, int y, int from, int to, COLORREF colour)
    {
        int n = 0;
        for (int x = from; x < to; ++x)
            n += guitest::ColourAt(image, x, y) == colour;
        return n;
    }
    // Declared before the label, so the label is destroyed first, while its parent still exists.
    tkhost::Host host;
    CKivLabel label;
};

TEST_F(Label, TheCaptionLineStopsBeforeTheTextAndGoesOnAfterIt)
{
    label.m_bUseLine = TRUE;
    label.m_nLineIndent = 10;
    label.m_nLineSpacing = 4;
    label.SetVerAlignment(1);
    label.SetText(u"Group"_qs);
    const int w = Width(u"Group"_qs);
    const QImage shot = guitest::Grab(label);
    const int y = 15;
    EXPECT_EQ(Count(shot, y, 0, 10, kUpper), 10);
    EXPECT_EQ(Count(shot, y + 1, 0, 10, kLower), 10);
    EXPECT_EQ(Count(shot, y, 10, 18 + w, kUpper), 0);
    // The gap runs from the indent of 10 over spacing, text and spacing: 10 + 4 + w + 4 = 18 + w.
    // For a text 35 wide the line resumes at 53 and has 147 pixels.
    EXPECT_EQ(Count(shot, y, 18 + w, 200, kUpper), 200 - 18 - w);
    EXPECT_EQ(Count(shot, y + 1, 18 + w, 200, kLower), 200 - 18 - w);
    // The text itself starts at indent + spacing.
    const QImage text = Plain(u"Group"_qs, 0, 200 - 14);
    // Only the top ten rows are compared, which keeps clear of the line in rows 15 and 16.
    EXPECT_TRUE(guitest::SameImage(shot.copy(14, 0, 60, 10), text.copy(0, 0, 60, 10)));

    label.SetHorAlignment(1);
    const QImage centred = guitest::Grab(label);
    EXPECT_EQ(Count(centred, y, 0, 200, kUpper), 0) << "no line unless left-aligned";
}

TEST_F(Label, AnEmptyTextLeavesAGapOfTwiceTheSpacingAfterTheIndent)
{
    label.m_bUseLine = TRUE;
    label.m_nLineIndent = 20;
    label.m_nLineSpacing = 6;
    label.SetVerAlignment(1);
    label.Redraw();
    const QImage shot = guitest::Grab(label);
    EXPECT_EQ(Count(shot, 15, 0, 20, kUpper), 20);
    EXPECT_EQ(Count(shot, 15, 20, 32, kUpper), 0);
    // With no text the line resumes at 20 + 2 * 6 = 32, which leaves 200 - 32 = 168 pixels.
    EXPECT_EQ(Count(shot, 15, 32, 200, kUpper), 168);
}

TEST_F(Label, ATooWideTextIsShortenedFromTheRightOrFromTheLeftWithTheMark)
{
    const QString text = u"A caption much too long for the label to show it whole"_qs;
    label.SetText(text);
    // The mark is measured together with the text, since both have to fit within the 200 pixels.
    QString right = LongestFittingPrefix(text, 200, [&](const QString& s) { return Width(s + u"."_qs); });
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(label), Plain(right + u"."_qs, 0)));

    label.SetHorAlignment(2);
    QString left;
    // Tries the longest ending first and stops at the first that fits together with the mark in
    // front.
    for (qsizetype n = text.size(); n >= 0; --n)
        if (Width(u"."_qs + text.right(n)) < 200) {
            left = u"."_qs + text.right(n);
            break;
        }
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(label), Plain(left, 2)));

    label.m_nTruncateStyle = 0;
    label.SetHorAlignment(0);
    const QString bare = LongestFittingPrefix(text, 200, [&](const QString& s) { return Width(s); });
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(label), Plain(bare, 0)));
}

TEST_F(Label, WithoutShorteningALongTextWrapsAndDropsWhatDoesNotFit)
{
    label.SetElideText(false);
    // Without the mark the last line shown is drawn as it is.
    label.m_nTruncateStyle = 0;
    label.MoveWindow(10, 10, 120, 34);
    label.SetText(u"one two three four five six seven eight nine ten"_qs);
    const QImage shot = guitest::Grab(label);
    CClientDC dc(&label);
    // WrapText measures with the font selected in the DC, so the label's own font goes in to get
    // the same breaks.
    HGDIOBJ old = dc.SelectObject(label.GetDrawingFont());
    QStringList lines;
    ASSERT_TRUE(WrapText(label.GetText(), &dc, 120, lines));
    // The old font goes back before the DC is released.
    dc.SelectObject(old);
    // More than two lines are needed for the test to mean anything, as the label must have
    // something to drop.
    ASSERT_GT(lines.size(), 2);
    // Two lines fit in 34 pixels of a 14-pixel font; the second is the last shown.
    EXPECT_TRUE(guitest::SameImage(shot, Plain(lines[0] + u"\n"_qs + lines[1], 0, 120, 34)));
}

TEST_F(Label, TheSunkenFrameSurroundsTheTextTwoPixelsInside)
{
    label.m_bUseSunkenFrame = TRUE;
    label.SetText(u"x"_qs);
    const QImage shot = guitest::Grab(label);
    EXPECT_EQ(Count(shot, 0, 0, 200, kFrame), 200);
    EXPECT_EQ(Count(shot, 29, 0, 200, kFrame), 200);
    EXPECT_EQ(guitest::ColourAt(shot, 0, 15), kFrame);
    EXPECT_EQ(guitest::ColourAt(shot, 199, 15), kFrame);
    // The frame is one pixel thick: the next pixel inwards is background again.
    EXPECT_EQ(guitest::ColourAt(shot, 1, 1), kBack);
}

TEST_F(Label, TwoLinesMeasureAsTheLongerWidthAndBothHeightsWithAMargin)
{
    const SIZE one = label.GetTextSize(u"ab"_qs, 0);
    const SIZE two = label.GetTextSize(u"abcdefgh"_qs, 0);
    const SIZE both = label.GetTextSize(u"ab\nabcdefgh"_qs, 0);
    EXPECT_EQ(both.cx, two.cx);
    EXPECT_EQ(both.cy - 2, (one.cy - 2) + (two.cy - 2));
    EXPECT_GT(two.cx, one.cx);
    // A label without a window measures as the bare margin, 2 x 2.
    CKivLabel unmade;
    EXPECT_EQ(unmade.GetTextSize(u"ab"_qs, 0).cx, 2);
    EXPECT_EQ(unmade.GetTextSize(u"ab"_qs, 0).cy, 2);
    // The limit has room for two of the four words, so the text takes two lines.
    const SIZE wrapped = label.GetTextSize(u"abc abc abc abc"_qs, Width(u"abc abc"_qs) + 1);
    EXPECT_EQ(wrapped.cy - 2, 2 * (one.cy - 2));
}

TEST_F(Label, AClickOnTheLabelReachesTheWindowBelow)
{
    label.SetText(u"Click through"_qs);
    guitest::Click(label, QPoint(20, 10));
    ASSERT_TRUE(guitest::WaitFor([&] { return !host.Of(WM_LBUTTONDOWN).empty(); }));
    const LPARAM at = host.Of(WM_LBUTTONDOWN).front().lParam;
    // The click at (20, 10) in the label arrives in the host's coordinates, moved by the label's
    // position of (10, 10).
    EXPECT_EQ(GET_X_LPARAM(at), 30);
    EXPECT_EQ(GET_Y_LPARAM(at), 20);
    // -1 is HTTRANSPARENT, the hit-test answer that passes the mouse on to the window below.
    EXPECT_EQ(label.SendMessage(WM_NCHITTEST, 0, 0), -1);
}

TEST_F(Label, NegativeDigitsStayInThePropertyAndTheFormatTakesTheLocales)
{
    label.SetNumDigits(-1);
    EXPECT_EQ(label.m_nSignificantDigits, -1);
    // The property keeps the -1; it is replaced by the locale's number only when the format is
    // built.
    EXPECT_EQ(label.GetNumberFormat().NumDigits, CKivLocalization::GetNumberOfDigits());
}

// One user-perceived character of more than one UTF-16 unit, repeated into a text too wide.
struct Unit {
    const char* name;
    QString unit;
};

class WholeCharacters : public ::testing::TestWithParam<Unit> {
protected:
    void SetUp() override
    {
        LOGFONTW lf{};
        FillArialFont(lf, 14, 400);
        font.CreateFontIndirect(&lf);
        // The previous font is kept because the font member is destroyed before the surface;
        // TearDown puts the old one back so that the font is not deleted while selected.
        old = surface.dc.SelectObject(&font);
        for (int i = 0; i < 30; ++i)
            text += GetParam().unit;
    }
    void TearDown() override { surface.dc.SelectObject(old); }
    // Whole when the text is made of whole units only.
    bool Whole(const QString& s) const
    {
        const QString unit = GetParam().unit;
        // Half a surrogate pair leaves an odd length and fails the first test. An empty text
        // counts as whole, so callers check for that themselves.
        return s.size() % unit.size() == 0 && s == QString(unit).repeated(s.size() / unit.size());
    }
    int Width(const QString& s) { return surface.dc.GetTextExtent(s).cx; }
    tkpics::Surface surface{300, 40, 0xFFFFFF};
    CFont font;
    CFont* old = nullptr;
    QString text;
};

TEST_P(WholeCharacters, ShorteningKeepsThemWhole)
{
    // A third of the full width holds roughly ten of the thirty units, so a cut is certain.
    const int width = Width(text) / 3;
    for (BOOL fromLeft : {FALSE, TRUE}) {
        QString s = text;
        ElideTextToWidth(s, &surface.dc, fromLeft, width, TRUE);
        ASSERT_TRUE(fromLeft ? s.startsWith(u'.') : s.endsWith(u'.'));
        // Takes off the one-character mark, which the line above has just proved to be there.
        const QString kept = fromLeft ? s.mid(1) : s.chopped(1);
        EXPECT_TRUE(Whole(kept)) << GetParam().name << (fromLeft ? " from the left" : " from the right");
        EXPECT_FALSE(kept.isEmpty());
        EXPECT_LT(Width(s), width);
    }
}

TEST_P(WholeCharacters, WrappingBreaksBetweenThem)
{
    QStringList lines;
    ASSERT_TRUE(WrapText(text, &surface.dc, Width(text) / 3, lines));
    // Lines no wider than a third of the text need at least three of them.
    ASSERT_GE(lines.size(), 3);
    for (const QString& line : lines)
        EXPECT_TRUE(Whole(line)) << GetParam().name;
    // Joined again the lines give the original, so nothing is lost or added at the breaks.
    EXPECT_EQ(lines.join(QString()), text);
}

// The units are 2, 2, 3 and 3 UTF-16 units long; the last joins a surrogate pair and a combining
// mark, so it can be split wrongly in two places.
INSTANTIATE_TEST_SUITE_P(Texts, WholeCharacters,
                         ::testing::Values(Unit{"SurrogatePair", QString::fromUtf16(u"\U0001D11E")},
                                           Unit{"CombiningMark", QString::fromUtf16(u"e\u0301")},
                                           Unit{"TwoMarks", QString::fromUtf16(u"a\u0308\u0323")},
                                           Unit{"PairWithMark", QString::fromUtf16(u"\U0001D400\u0301")}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
