// Texts, fonts, bitmaps and path shortening between the window layer and Qt.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>

#include "ui/qthosted/qtbridge.h"

namespace {

class App : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "qthosted_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
};
const auto* const g_app = ::testing::AddGlobalTestEnvironment(new App);

TEST(QtBridge, TextsCrossUnchangedSurrogatesIncluded)
{
    const std::u16string text = u"Kamera \u00e4 \U0001F600 \uFFFF end";
    EXPECT_EQ(ToCString(ToQString(text)), text);
    EXPECT_EQ(ToQString(text).size(), static_cast<qsizetype>(text.size()));
    EXPECT_TRUE(ToQString(static_cast<const char16_t*>(nullptr)).isNull());
    EXPECT_FALSE(ToQString(u"").isNull());
}

TEST(QtBridge, LogFontBecomesQtFont)
{
    struct Case {
        LONG height;
        LONG weight;
        const char16_t* face;
        QString family;
        int points;
        QFont::Weight qtWeight;
    };
    const Case cases[] = {
        {-12, 400, u"", QStringLiteral("Arial"), 12, QFont::Normal},
        {-30, 700, u"Tahoma", QStringLiteral("Tahoma"), 12, QFont::Bold},
        {9, 300, u"Verdana", QStringLiteral("Verdana"), 9, QFont::Light},
        {14, 600, u"", QStringLiteral("Arial"), 14, QFont::DemiBold},
        {11, 900, u"", QStringLiteral("Arial"), 11, QFont::Black},
        {11, 800, u"", QStringLiteral("Arial"), 11, QFont::Normal},
    };
    for (const Case& c : cases) {
        LOGFONTW lf{};
        lf.lfHeight = c.height;
        lf.lfWeight = c.weight;
        lf.lfItalic = 1;
        std::char_traits<char16_t>::copy(lf.lfFaceName, c.face, std::char_traits<char16_t>::length(c.face));
        const QFont font = LogFontToQFont(lf);
        EXPECT_EQ(font.family(), c.family) << c.height;
        EXPECT_EQ(font.pointSize(), c.points) << c.height;
        EXPECT_EQ(font.weight(), c.qtWeight) << c.weight;
        EXPECT_FALSE(font.italic());
    }
}

HBITMAP Colour2x2(QRgb a, QRgb b)
{
    const DWORD pixels[4] = {a & 0xFFFFFF, b & 0xFFFFFF, b & 0xFFFFFF, a & 0xFFFFFF};
    return ::CreateBitmap(2, 2, 1, 32, pixels);
}

TEST(QtBridge, ColourBitmapBecomesPixmapOverItsOwnBuffer)
{
    const HBITMAP bitmap = Colour2x2(qRgb(10, 20, 30), qRgb(200, 150, 100));
    QPixmapData data(bitmap);
    ASSERT_NE(data.pixmap, nullptr);
    ASSERT_NE(data.bits, nullptr);
    const QImage image = data.pixmap->toImage();
    EXPECT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, qRgb(10, 20, 30) & 0xFFFFFF);
    EXPECT_EQ(image.pixel(1, 0) & 0xFFFFFF, qRgb(200, 150, 100) & 0xFFFFFF);
    // The buffer is the bitmap's bytes: blue, green, red, 0.
    EXPECT_EQ(data.bits[0], 30);
    EXPECT_EQ(data.bits[2], 10);
    EXPECT_EQ(data.BitsSize(), 16u);

    QPixmapData same(bitmap);
    const HBITMAP brighter = Colour2x2(qRgb(11, 20, 30), qRgb(200, 150, 100));
    QPixmapData other(brighter);
    EXPECT_EQ(data.CompareBits(same), 0);
    EXPECT_EQ(data.CompareBits(other), -1);
    EXPECT_EQ(other.CompareBits(data), 1);
    // Words at bytes 0, 16 / 3 = 5 and 12.
    const auto word = [&](size_t at) {
        std::uint32_t w;
        std::memcpy(&w, data.bits + at, 4);
        return w;
    };
    EXPECT_EQ(data.BitsKey(), static_cast<int>(word(0) + word(5) + word(12)));
    ::DeleteObject(bitmap);
    ::DeleteObject(brighter);
}

TEST(QtBridge, MonochromeBitmapMasksOutItsSetPixels)
{
    // Row 0: white (set, transparent), black, white, black...; rows are padded to 16 bits.
    const BYTE bits[2] = {0xAA, 0x00};
    const HBITMAP mono = ::CreateBitmap(8, 1, 1, 1, bits);
    const DWORD red[8] = {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000};
    const HBITMAP colour = ::CreateBitmap(8, 1, 1, 32, red);
    QBitmapData mask(mono);
    ASSERT_NE(mask.bitmap, nullptr);
    EXPECT_EQ(mask.bits[0], 0x55); // inverted

    QPixmapWithMask pair(colour);
    pair.SetMask(mask);
    EXPECT_EQ(mask.bitmap, nullptr); // taken over
    EXPECT_EQ(mask.bits, nullptr);
    ASSERT_NE(pair.maskPart.bitmap, nullptr);
    const QImage shown = pair.pixmapPart.pixmap->toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(shown.pixel(1, 0)), 255);
    pair.Reset();
    EXPECT_EQ(pair.pixmapPart.pixmap, nullptr);
    EXPECT_EQ(pair.maskPart.bitmap, nullptr);
    ::DeleteObject(mono);
    ::DeleteObject(colour);
}

// Widths in characters of a fixed-pitch font, so that the expected shapes can be written down.
class ElidePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        font = QFont(QStringLiteral("DejaVu Sans Mono"));
        font.setStyleHint(QFont::Monospace);
        font.setHintingPreference(QFont::PreferFullHinting);
        // A size whose advance is a whole pixel: widths are then sums of characters.
        for (int pixels = 8; pixels <= 24; ++pixels) {
            font.setPixelSize(pixels);
            const QFontMetrics m(font);
            const int one = m.horizontalAdvance(QStringLiteral("x"));
            if (QFontInfo(font).fixedPitch() && m.horizontalAdvance(QString(40, u'x')) == 40 * one &&
                m.horizontalAdvance(QStringLiteral("/~.")) == 3 * one)
                return;
        }
        GTEST_SKIP() << "no fixed-pitch font with whole-pixel advances";
    }
    QFont font;
};

TEST_F(ElidePathTest, ShortensToTheExpectedShapes)
{
    const QFontMetrics metrics(font);
    // Strings of one length have one width; a single character's rounded width would drift.
    const auto width = [&](int chars) { return chars < 0 ? -1 : metrics.horizontalAdvance(QString(chars, u'x')); };
    struct Case {
        const char* path;
        int maxChars;
        const char* expected;
        BOOL result;
    };
    const Case cases[] = {
        // Fits: unchanged.
        {"/home/user/file.txt", 19, "/home/user/file.txt", TRUE},
        // Nothing to shorten by: no separator, or nothing at all.
        {"averyveryverylongname", 5, "averyveryverylongname", FALSE},
        {"", -1, "", FALSE},
        // One level: the head, "~" and the end of the name.
        {"dir/abcdefghij", 10, "dir/~ghij", TRUE},
        {"/home/abcdefghijkl", 12, "/home/~ijkl", TRUE},
        {"/abcdefghijkl", 8, "/~hijkl", TRUE},
        // Narrower than the head and "~": the name goes entirely.
        {"dir/abcdef", 2, "dir/~", TRUE},
        // Absolute paths keep their first folder, then "../" and the last folders.
        {"/home/user/projects/x/report.txt", 24, "/home/../x/report.txt", TRUE},
        {"/home/user/docs/report.txt", 25, "/home/../report.txt", TRUE},
        // ... or "~" and the end of the first kept folder.
        {"/home/user/verylongfoldername/report.txt", 30, "/home/../~ldername/report.txt", TRUE},
        {"/home/user/docs/report.txt", 20, "/home/../~eport.txt", TRUE},
    };
    for (const Case& c : cases) {
        QString out;
        const QString path = QString::fromLatin1(c.path);
        EXPECT_EQ(ElidePath(path, width(c.maxChars), metrics, out), c.result) << c.path;
        EXPECT_EQ(out.toStdString(), c.expected) << c.path << " in " << c.maxChars;
        if (c.result && c.maxChars >= 10) {
            EXPECT_LE(metrics.horizontalAdvance(out), width(c.maxChars)) << c.path;
        }
    }
}

} // namespace
