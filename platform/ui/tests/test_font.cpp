#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>

#include <cstring>

#include "platform/base/hresult.h"
#include "platform/ui/gdi.h"
#include "platform/ui/gdiobject.h"
#include "testsupport/uitest.h"

namespace {

LOGFONTW Font(const char16_t* face, LONG height, LONG weight = FW_NORMAL)
{
    LOGFONTW lf;
    std::memset(&lf, 0, sizeof lf);
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    lf.lfPitchAndFamily = FF_SWISS;
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i)
        lf.lfFaceName[i] = face[i];
    return lf;
}

QFont QtFontOf(HFONT font)
{
    auto object = vt::ui::FindGdiObjectAs<vt::ui::FontObject>(font);
    EXPECT_TRUE(object);
    return object ? object->font : QFont();
}

class Fonts : public ::testing::Test {
protected:
    // Font matching and metrics need the font database, which lives with the GUI application.
    static void SetUpTestSuite() { uitest::AppEnvironment().SetUp(); }
};

TEST_F(Fonts, RecordBecomesTheQtFont)
{
    LOGFONTW styled = Font(u"Arial", -11, FW_BOLD);
    styled.lfItalic = 1;
    styled.lfUnderline = 1;
    styled.lfStrikeOut = 1;
    const struct {
        const char* what;
        LOGFONTW lf;
        int pixels;
        int weight;
        bool decorated;
        const char* family; // what fontconfig stands in
    } cases[] = {
        {"ambient", Font(u"Arial", -12, FW_MEDIUM), 12, QFont::Medium, false, "Liberation Sans"},
        {"styled", styled, 11, QFont::Bold, true, "Liberation Sans"},
        {"light", Font(u"Arial", -24, FW_LIGHT), 24, QFont::Light, false, "Liberation Sans"},
        {"don't care", Font(u"Arial", -11, FW_DONTCARE), 11, QFont::Normal, false, "Liberation Sans"},
        {"serif", Font(u"Times New Roman", -16), 16, QFont::Normal, false, "Liberation Serif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HFONT font = CreateFontIndirectW(&c.lf);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(GetObjectType(font), OBJ_FONT);
        const QFont q = QtFontOf(font);
        EXPECT_EQ(q.pixelSize(), c.pixels);
        EXPECT_EQ(q.weight(), c.weight);
        EXPECT_EQ(q.italic(), c.decorated);
        EXPECT_EQ(q.underline(), c.decorated);
        EXPECT_EQ(q.strikeOut(), c.decorated);
        EXPECT_FALSE(q.kerning());
        EXPECT_EQ(QFontInfo(q).family(), QString::fromLatin1(c.family));
        EXPECT_TRUE(DeleteObject(font));
        EXPECT_EQ(GetObjectType(font), 0u);
    }
}

TEST_F(Fonts, EmptyFaceTakesTheFamilysUsualFace)
{
    const struct {
        BYTE pitchAndFamily;
        const char* family;
    } cases[] = {
        {FF_SWISS, "Liberation Sans"},
        {FF_DONTCARE, "Liberation Sans"},
        {FF_ROMAN, "Liberation Serif"},
        {FF_MODERN, "Liberation Mono"},
        {FF_DONTCARE | FIXED_PITCH, "Liberation Mono"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        LOGFONTW lf = Font(u"", -12);
        lf.lfPitchAndFamily = c.pitchAndFamily;
        HFONT font = CreateFontIndirectW(&lf);
        EXPECT_EQ(QFontInfo(QtFontOf(font)).family(), QString::fromLatin1(c.family));
        DeleteObject(font);
    }
}

TEST_F(Fonts, PositiveHeightIsTheCellAndWidthTheAverage)
{
    for (LONG cell : {13L, 16L, 40L}) {
        SCOPED_TRACE(cell);
        LOGFONTW lf = Font(u"Arial", cell);
        HFONT font = CreateFontIndirectW(&lf);
        const QFontMetricsF m(QtFontOf(font));
        EXPECT_NEAR(m.ascent() + m.descent(), cell, 1.0);
        DeleteObject(font);
    }
    LOGFONTW narrow = Font(u"Arial", -20);
    narrow.lfWidth = 5;
    LOGFONTW natural = Font(u"Arial", -20);
    HFONT a = CreateFontIndirectW(&narrow);
    HFONT b = CreateFontIndirectW(&natural);
    const double narrowWidth = QFontMetricsF(QtFontOf(a)).horizontalAdvance(QStringLiteral("xxxxxxxxxx"));
    const double naturalWidth = QFontMetricsF(QtFontOf(b)).horizontalAdvance(QStringLiteral("xxxxxxxxxx"));
    EXPECT_LT(narrowWidth, naturalWidth * 0.8);
    DeleteObject(a);
    DeleteObject(b);
}

TEST_F(Fonts, QualityChoosesAntialiasing)
{
    const struct {
        BYTE quality;
        QFont::StyleStrategy strategy;
    } cases[] = {
        {NONANTIALIASED_QUALITY, QFont::NoAntialias},
        {CLEARTYPE_QUALITY, QFont::PreferAntialias},
        {ANTIALIASED_QUALITY, QFont::PreferAntialias},
        {DEFAULT_QUALITY, QFont::PreferDefault}, // neither
    };
    for (const auto& c : cases) {
        LOGFONTW lf = Font(u"Arial", -12);
        lf.lfQuality = c.quality;
        HFONT font = CreateFontIndirectW(&lf);
        const int antialiasing = QFont::NoAntialias | QFont::PreferAntialias;
        EXPECT_EQ(QtFontOf(font).styleStrategy() & antialiasing, c.strategy & antialiasing) << int(c.quality);
        DeleteObject(font);
    }
}

TEST_F(Fonts, RecordComesBackByteForByte)
{
    LOGFONTW lf = Font(u"Arial", -12);
    lf.lfFaceName[20] = u'x'; // behind the terminator: part of the record all the same
    lf.lfEscapement = 900;
    HFONT font = CreateFontIndirectW(&lf);
    LOGFONTW back;
    std::memset(&back, 0xAB, sizeof back);
    ASSERT_EQ(GetObjectW(font, sizeof back, &back), static_cast<int>(sizeof back));
    EXPECT_EQ(std::memcmp(&lf, &back, sizeof lf), 0);
    EXPECT_EQ(GetObjectW(font, 0, nullptr), static_cast<int>(sizeof(LOGFONTW)));
    DeleteObject(font);
    SetLastError(0);
    EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Fonts, WrappersOwnOrBorrow)
{
    const LOGFONTW lf = Font(u"Arial", -11);
    HFONT owned = nullptr;
    {
        CFont font;
        ASSERT_TRUE(font.CreateFontIndirect(&lf));
        EXPECT_FALSE(font.CreateFontIndirect(&lf)); // holds one already
        LOGFONTW back{};
        EXPECT_EQ(font.GetLogFont(&back), static_cast<int>(sizeof back));
        EXPECT_EQ(back.lfHeight, -11);
        owned = font;

        CFont* borrowed = CFont::FromHandle(owned);
        ASSERT_NE(borrowed, nullptr);
        EXPECT_EQ(CFont::FromHandle(owned), borrowed);
        EXPECT_EQ(static_cast<HFONT>(*borrowed), owned);
    }
    // The owner deleted its font; no wrapper is handed out for the dead handle.
    EXPECT_EQ(GetObjectType(owned), 0u);
    EXPECT_EQ(CFont::FromHandle(owned), nullptr);

    HFONT kept = CreateFontIndirectW(&lf);
    CFont* borrowed = CFont::FromHandle(kept);
    ASSERT_NE(borrowed, nullptr);
    EXPECT_EQ(CFont::FromHandle(reinterpret_cast<HFONT>(GetStockObject(BLACK_BRUSH))), nullptr);
    EXPECT_EQ(GetObjectType(kept), OBJ_FONT); // borrowing never deletes
    EXPECT_TRUE(DeleteObject(kept));
}

} // namespace
