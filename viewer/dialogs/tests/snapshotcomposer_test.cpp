// The snapshot image: the picture centred on top, the information table below it on the light
// background, the preview fitted into its area, and the file written in the chosen format with
// the old file kept when the new one cannot be written.
#include <gtest/gtest.h>

#include <QImageReader>

#include <filesystem>

#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "viewer/dialogs/snapshotcomposer.h"
#include "viewer/dialogs/tests/framefakes.h"
#include "viewer/dialogs/texttable.h"

namespace fs = std::filesystem;
using framefake::Facts;
using framefake::FakeCameo;
using framefake::FakeSources;
using vt::testing::Q;

namespace {

// Serves both as the key in sources.connected and as the path in the CameraId, so the two have to
// stay equal for the recorder's data to be found.
const QString kExport = QStringLiteral("/exports/gate.qzt");
const QRgb kBack = qRgb(213, 219, 229);
const QRgb kPictureColour = qRgb(10, 120, 40);

// The composer is declared last and so destroyed first, while the control and the sources it was
// built from still exist.
struct Shot {
    CComPtr<FakeCameo> cameo;
    FakeSources sources;
    std::unique_ptr<CSnapshotComposer> composer;

    // A still of w x h pixels in one colour (none when h is 0); a detail recorder when asked.
    Shot(int w, int h, bool detail)
    {
        // Attach takes over the reference the new object starts with and adds none, so the
        // pointer's release is the matching one.
        cameo.Attach(new FakeCameo);
        // With either size at 0 the fake keeps its default facts and no picture, which is the case
        // without a still.
        if (w > 0 && h > 0) {
            Facts facts;
            facts.width = w;
            facts.height = h;
            cameo->facts = facts;
            cameo->picture = QImage(w, h, QImage::Format_RGB32);
            cameo->picture.fill(kPictureColour);
        }
        sources.connected[kExport] = {QStringLiteral("Tavik 16"), QStringLiteral("/site/t16"), detail};
        // Built last because the constructor already has the still prepared: facts, picture and
        // sources set after this line would come too late.
        composer = std::make_unique<CSnapshotComposer>(cameo, CameraId(kExport, 1, CameraId::typeTrack, 0), sources);
    }
    // The table the image shows, measured on its own.
    QSize Table(bool detail)
    {
        // Builds a second table from the composer's own cells and lays it out, so the tests can
        // work out the image's size without fixed numbers that depend on the font.
        const auto cells = composer->TableCells(detail);
        CTextPropertyTable table;
        table.Initialise(static_cast<UINT>(cells.size()), 2, 2, 1024);
        for (UINT r = 0; r < cells.size(); ++r)
            for (UINT p = 0; p < 2; ++p)
                table.SetProperty(r, p, cells[r][p]->first, cells[r][p]->second);
        // A memory context compatible with the screen is enough to measure text, so no window is
        // needed. Layout has to run before GetSize.
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        table.GetTable()->Layout(&dc);
        const CSize size = table.GetTable()->GetSize();
        return QSize(size.cx, size.cy);
    }
};

// Compares colours without their alpha byte. QRect's right() and bottom() are the last column and
// row inside, hence the <=. An empty area gives true, and the area has to lie within the image.
bool AllOf(const QImage& image, const QRect& area, QRgb colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF))
                return false;
    return true;
}

TEST(SnapshotComposer, TakesTheStillTheControlPreparesWithArgumentZero)
{
    Shot shot(64, 48, false);
    // Nothing but the constructor has run here, so the list shows that it prepares the still
    // exactly once.
    EXPECT_EQ(shot.cameo->prepared, std::vector<LONG>{0});
    EXPECT_EQ(shot.composer->GetFrameInfo().m_imageSize.second, "64 (h) x 48 (v)");
}

// A w and h of 0 mean no picture; rows is the number of table rows expected.
struct LayoutCase {
    const char* name;
    int w;
    int h;
    bool detail;
    size_t rows;
};

class SnapshotLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SnapshotLayout, PictureOnTopTableBelowOnTheBackground)
{
    guitest::EnsureApplication();
    const LayoutCase& c = GetParam();
    Shot shot(c.w, c.h, c.detail);
    // The two extra rows need both a detail recorder and a picture. The case without a picture has
    // detail set and still expects 3 rows.
    const bool fiveRows = c.detail && c.h > 0;
    EXPECT_EQ(shot.composer->TableCells(fiveRows).size(), c.rows);
    const QSize table = shot.Table(fiveRows);
    const QImage image = shot.composer->Render(true);
    // The wider of picture and table sets the width, with a margin of 4 pixels on every side. A 60
    // x 40 picture over a table of 200 x 90 would give 208 x 138.
    const int widest = std::max(c.w, table.width());
    ASSERT_EQ(image.size(), QSize(widest + 8, c.h + table.height() + 8));
    EXPECT_EQ(image.pixel(1, 1) & 0xFFFFFF, kBack & 0xFFFFFF);
    // The size checked above still keeps room for the table, but neither picture nor text may be
    // drawn in it.
    if (c.h == 0) {
        EXPECT_TRUE(AllOf(image, image.rect(), kBack)) << "background only";
        return;
    }
    // Centres the picture within the widest part: 60 pixels over a table of 200 start at 4 + 70 =
    // 74.
    const int left = 4 + (widest - c.w) / 2;
    EXPECT_TRUE(AllOf(image, QRect(left, 4, c.w, c.h), kPictureColour));
    EXPECT_TRUE(AllOf(image, QRect(left - 1, 4, 1, c.h), kBack)) << "nothing left of the picture";
    // The table's text lies below the picture, inside the table's width from its left edge.
    const int tableLeft = table.width() < c.w ? (c.w - table.width()) / 2 : 4;
    // One pixel that differs from the background is enough to show that text was drawn.
    EXPECT_FALSE(AllOf(image, QRect(tableLeft, c.h + 4, table.width(), table.height()), kBack)) << "text drawn";
    EXPECT_TRUE(AllOf(image, QRect(0, c.h + 4, tableLeft, table.height()), kBack)) << "nothing left of the table";
    EXPECT_TRUE(AllOf(image, QRect(0, image.height() - 3, image.width(), 3), kBack)) << "margin below";
}

INSTANTIATE_TEST_SUITE_P(Cases, SnapshotLayout,
                         ::testing::Values(LayoutCase{"WidePictureThreeRows", 704, 576, false, 3},
                                           LayoutCase{"DetailRecorderFiveRows", 704, 576, true, 5},
                                           LayoutCase{"NarrowPictureCentredOverTheTable", 60, 40, true, 5},
                                           LayoutCase{"NoPictureOnlyBackground", 0, 0, true, 3}),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                             // The name becomes part of the test's name, so it has to be unique
                             // and made of letters, digits and underscores.
                             return std::string(param.param.name);
                         });

TEST(SnapshotComposer, PreviewFitsTheAreaAndCarriesItsMark)
{
    guitest::EnsureApplication();
    Shot shot(704, 576, false);
    const QImage full = shot.composer->Render(true);
    // The area has to be set before Render(false), which fits the image into it.
    shot.composer->m_rcPreview = {0, 0, 360, 304};
    const QImage preview = shot.composer->Render(false);
    // The side that would overflow sets the scale, and fractions are cut off. A full image of 712
    // x 700 gives r = 0.983; 360 * r is 353, more than 304, so the preview is 309 x 304.
    const float r = static_cast<float>(full.height()) / static_cast<float>(full.width());
    const QSize expected =
        360 * r > 304 ? QSize(static_cast<int>(304 / r), 304) : QSize(360, static_cast<int>(360 * r));
    EXPECT_EQ(preview.size(), expected);
    EXPECT_EQ(preview.pixel(0, 0) & 0xFFFFFF, qRgb(56, 62, 82) & 0xFFFFFF);
    // The scale is at most 360 / 712, so the top margin of 4 shrinks to about 2 rows and row 10
    // lies in the picture; the middle column does too, as the picture is centred.
    EXPECT_EQ(preview.pixel(preview.width() / 2, 10) & 0xFFFFFF, kPictureColour & 0xFFFFFF) << "scaled picture";
}

TEST(SnapshotComposer, PreviewWithoutPictureIsTheBackgroundAtFullSize)
{
    guitest::EnsureApplication();
    Shot shot(0, 0, false);
    // The area is far smaller than the image, so any scaling would show in the size compared
    // below.
    shot.composer->m_rcPreview = {0, 0, 20, 20};
    const QImage preview = shot.composer->Render(false);
    EXPECT_EQ(preview.size(), shot.composer->Render(true).size()) << "no preview scaling";
    // Covers the corner as well, so the preview's mark is absent too.
    EXPECT_TRUE(AllOf(preview, preview.rect(), kBack));
}

struct FormatCase {
    int type;
    const char* extension;
    const char* format;
};

class SnapshotFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SnapshotFormats, WritesTheImageInTheFormatOfTheType)
{
    guitest::EnsureApplication();
    Shot shot(96, 64, false);
    const fs::path file = vt::testing::FreshFolder() / (std::string("shot") + GetParam().extension);
    ASSERT_EQ(shot.composer->Save(Q(file), GetParam().type), S_OK);
    QImageReader reader(Q(file));
    EXPECT_EQ(reader.format(), QByteArray(GetParam().format));
    const QImage read = reader.read();
    EXPECT_EQ(read.size(), shot.composer->Render(true).size());
    EXPECT_EQ(SnapshotExtension(GetParam().type), QString::fromLatin1(GetParam().extension).left(4));
}

// Type 7 is none of the three named types and falls back to bmp, in the file as in
// SnapshotExtension.
INSTANTIATE_TEST_SUITE_P(Types, SnapshotFormats,
                         ::testing::Values(FormatCase{kSnapshotBmp, ".bmp", "bmp"},
                                           FormatCase{kSnapshotJpg, ".jpg", "jpeg"},
                                           FormatCase{kSnapshotPng, ".png", "png"}, FormatCase{7, ".bmp", "bmp"}),
                         [](const ::testing::TestParamInfo<FormatCase>& param) {
                             // The type's number keeps the two bmp cases apart, as test names may
                             // not repeat.
                             return std::string(param.param.format) + std::to_string(param.param.type);
                         });

TEST(SnapshotComposer, AFailedWriteKeepsTheOldFile)
{
    guitest::EnsureApplication();
    Shot shot(32, 24, false);
    // The longest name a file may have: the new image cannot be written beside it.
    const fs::path file = vt::testing::FreshFolder() / (std::string(251, 'n') + ".png");
    // 251 letters and ".png" make 255 characters, so a longer temporary name in the same folder is
    // refused.
    vt::testing::WriteAll(file, "the user's picture");
    EXPECT_EQ(shot.composer->Save(Q(file), kSnapshotPng), E_FAIL);
    EXPECT_EQ(vt::testing::ReadAll(file), "the user's picture");
    // The one entry counted is the old file itself; a partly written image would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
        << "nothing left behind";
}

TEST(SnapshotComposer, ReplacesAnExistingFileWhole)
{
    guitest::EnsureApplication();
    Shot shot(32, 24, false);
    const fs::path file = vt::testing::FreshFolder() / "shot.png";
    // These three bytes are no image, so the format read below can come only from the new file.
    vt::testing::WriteAll(file, "old");
    ASSERT_EQ(shot.composer->Save(Q(file), kSnapshotPng), S_OK);
    EXPECT_EQ(QImageReader(Q(file)).format(), QByteArray("png"));
}

} // namespace
