// The picture cache: shapes from key colours, first registration wins, and the centring and
// colour helpers.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/ui/resource.h"
#include "ui/toolkit/bitmaputil.h"
#include "ui/toolkit/guitests/pictures.h"

namespace {

// The colour that counts as outside the shape when a test sets no other key.
constexpr COLORREF kKey = RGB(0xFF, 0x00, 0xFF);
constexpr COLORREF kInk = RGB(0x20, 0x40, 0x60);
const std::map<char, COLORREF> kLegend{{'k', kKey}, {'#', kInk}, {'o', RGB(0xFF, 0x80, 0x00)}};

// A resource folder of this process with the pictures the tests name.
void AddPicture(UINT id, const QImage& picture)
{
    static QTemporaryDir dir;
    static bool added = false;
    // The folder is registered once, after the first picture is saved, and later pictures are
    // added to it. The allocator's registrations also last for the whole process, so each test
    // must use ids of its own.
    QDir(dir.path()).mkpath(QStringLiteral("bitmaps"));
    ASSERT_TRUE(picture.save(dir.path() + QStringLiteral("/bitmaps/%1.png").arg(id)));
    if (!added) {
        vt::AddResourceFolder(dir.path());
        added = true;
    }
}

// The region of the id as a picture: '#' inside, '.' outside.
QImage RegionPicture(UINT id, int w, int h)
{
    CRgn r;
    CKivBitmapAllocator::GetRegion(id, &r);
    // Pixels outside stay 0, the value the expected picture gives to '.'.
    QImage image = guitest::Canvas(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (r.PtInRegion(x, y))
                image.setPixel(x, y, guitest::Pixel(kInk));
    return image;
}

// Gives the extent of the shape only; gaps inside it do not show, for which RegionPicture is the
// better check.
CRect Box(UINT id)
{
    CRgn r;
    CKivBitmapAllocator::GetRegion(id, &r);
    RECT box{};
    r.GetRgnBox(&box);
    return box;
}

TEST(BitmapRegion, KeyColouredPixelsAreOutside)
{
    AddPicture(9101, tkpics::Art({"k###", "k###"}, kLegend));
    AddPicture(9102, tkpics::Art({"#o#k", "kk#k", "o#kk"}, kLegend));
    ASSERT_TRUE(CKivBitmapAllocator::SetControlBitmap(9101, TRUE));
    ASSERT_TRUE(CKivBitmapAllocator::SetControlBitmap(9102, TRUE));
    CKivBitmapAllocator::BuildRegion(9101, FALSE);
    CKivBitmapAllocator::BuildRegion(9102, FALSE);
    CRgn expected;
    // Column 0 is key and columns 1 to 3 are ink in both rows. Right and bottom are exclusive,
    // hence (1, 0, 4, 2), a single rectangle and so a SIMPLEREGION.
    expected.CreateRectRgn(1, 0, 4, 2);
    CRgn got;
    EXPECT_EQ(CKivBitmapAllocator::GetRegion(9101, &got), SIMPLEREGION);
    EXPECT_TRUE(got.EqualRgn(&expected));
    const std::map<char, COLORREF> shape{{'.', 0}, {'#', kInk}};
    // Only 'k' is cut out; 'o' counts as inside just like '#', so "#o#k" becomes "###.".
    EXPECT_TRUE(guitest::SameImage(RegionPicture(9102, 4, 3), tkpics::Art({"###.", "..#.", "##.."}, shape)));
    // (1, 0) is the 'o' of the first row and (0, 1) the first 'k' of the second.
    POINT in{1, 0};
    POINT out{0, 1};
    EXPECT_TRUE(CKivBitmapAllocator::PtInRegion(9102, &in));
    EXPECT_FALSE(CKivBitmapAllocator::PtInRegion(9102, &out));
    SIZE size{};
    EXPECT_TRUE(CKivBitmapAllocator::GetBitmapSize(9102, &size));
    EXPECT_EQ(size.cx, 4);
    EXPECT_EQ(size.cy, 3);
}

TEST(BitmapRegion, FullAndEmptyPictures)
{
    AddPicture(9103, tkpics::Art({"###", "#o#"}, kLegend));
    AddPicture(9104, tkpics::Art({"kk", "kk"}, kLegend));
    CKivBitmapAllocator::SetControlBitmap(9103, TRUE);
    CKivBitmapAllocator::SetControlBitmap(9104, TRUE);
    CKivBitmapAllocator::BuildRegion(9103, FALSE);
    CKivBitmapAllocator::BuildRegion(9104, FALSE);
    // Without a key pixel the region is the whole picture, 3 by 2.
    EXPECT_EQ(Box(9103), CRect(0, 0, 3, 2));
    // Nothing but key: the region stays the starting rectangle.
    EXPECT_EQ(Box(9104), CRect(0, 0, 50, 50));
}

TEST(BitmapRegion, ANewKeyColourRebuildsTheShape)
{
    AddPicture(9105, tkpics::Art({"k#o", "k#o"}, kLegend));
    CKivBitmapAllocator::SetControlBitmap(9105, TRUE);
    CKivBitmapAllocator::BuildRegion(9105, FALSE);
    EXPECT_EQ(Box(9105), CRect(1, 0, 3, 2));
    // With 'o' as the key, the former key colour becomes part of the shape: columns 1 and 2 were
    // inside before, columns 0 and 1 are now. BuildRegion has to be called again for this to take
    // effect.
    EXPECT_EQ(CKivBitmapAllocator::SetKeyColor(9105, RGB(0xFF, 0x80, 0x00)), RGB(0xFF, 0x80, 0x00));
    CKivBitmapAllocator::BuildRegion(9105, FALSE);
    EXPECT_EQ(Box(9105), CRect(0, 0, 2, 2));
}

TEST(BitmapRegion, TheFirstRegistrationWins)
{
    AddPicture(9106, tkpics::Art({"##"}, kLegend));
    AddPicture(9107, tkpics::Art({"###", "###"}, kLegend));
    EXPECT_TRUE(CKivBitmapAllocator::SetControlBitmap(9106, TRUE));
    // The second call reports failure, but the bitmap of the first stays in place, as HasBitmap
    // shows below.
    EXPECT_FALSE(CKivBitmapAllocator::SetControlBitmap(9106, TRUE));
    // Registration not allowed: the id is taken with no bitmap, and stays so.
    EXPECT_FALSE(CKivBitmapAllocator::SetControlBitmap(9107, FALSE));
    EXPECT_FALSE(CKivBitmapAllocator::SetControlBitmap(9107, TRUE));
    EXPECT_TRUE(CKivBitmapAllocator::HasBitmap(9106));
    EXPECT_FALSE(CKivBitmapAllocator::HasBitmap(9107));
    SIZE size{};
    EXPECT_FALSE(CKivBitmapAllocator::GetBitmapSize(9107, &size));
    // With no bitmap there is nothing to cut, so the region remains the 50 by 50 starting
    // rectangle.
    CKivBitmapAllocator::BuildRegion(9107, TRUE);
    EXPECT_EQ(Box(9107), CRect(0, 0, 50, 50));
}

TEST(BitmapRegion, MissingAndUnknownPictures)
{
    EXPECT_FALSE(CKivBitmapAllocator::SetControlBitmap(9199, TRUE)); // no such resource
    EXPECT_FALSE(CKivBitmapAllocator::HasBitmap(9199));
    EXPECT_FALSE(CKivBitmapAllocator::HasBitmap(9198)); // never registered
    SIZE size{7, 7};
    EXPECT_FALSE(CKivBitmapAllocator::GetBitmapSize(9198, &size));
    POINT p{0, 0};
    EXPECT_FALSE(CKivBitmapAllocator::PtInRegion(9198, &p));
    CRgn r;
    EXPECT_EQ(CKivBitmapAllocator::GetRegion(9198, &r), ERROR);
    // Id 0 is refused even though registration is allowed.
    EXPECT_FALSE(CKivBitmapAllocator::SetControlBitmap(0, TRUE));
}

TEST(BitmapHelpers, Centring)
{
    CBitmap bm;
    // The pixels are left unset because only the size matters here. Attach hands the handle to bm,
    // which deletes it.
    bm.Attach(::CreateBitmap(5, 3, 1, 32, nullptr));
    // Half the size is rounded down before it is taken off: 10 - 5/2 = 8 and 10 - 3/2 = 9, then
    // the full 5 and 3 are added for right and bottom.
    EXPECT_EQ(CRect(CenterRectOnPoint(bm, POINT{10, 10})), CRect(8, 9, 13, 12));
    // The rectangle's centre is (10, 5), so the corner is 10 - 2 = 8 and 5 - 1 = 4. Halving the
    // free space would give (7, 3) instead.
    EXPECT_EQ(CRect(CenterRectInRect(bm, RECT{0, 0, 20, 10})), CRect(8, 4, 13, 7));
    EXPECT_EQ(GetBitmapSize(bm).cx, 5);
    EXPECT_EQ(GetBitmapSize(static_cast<HBITMAP>(nullptr)).cx, 0);
}

// Kinds 0, 2 and 3 give one fixed dark colour and kind 1 white, whatever the base; kinds 4 and 7
// give the base colour itself.
struct PaletteCase {
    unsigned kind;
    COLORREF expected;
};
class Palette : public ::testing::TestWithParam<PaletteCase> {};
TEST_P(Palette, DerivesFromTheBase)
{
    EXPECT_EQ(ColorFromPalette(GetParam().kind, 0x11, 0x22, 0x33), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Kinds, Palette,
                         ::testing::Values(PaletteCase{0, 0x362925}, PaletteCase{1, 0xFFFFFF}, PaletteCase{2, 0x362925},
                                           PaletteCase{3, 0x362925}, PaletteCase{4, RGB(0x11, 0x22, 0x33)},
                                           PaletteCase{7, RGB(0x11, 0x22, 0x33)}));

TEST(BitmapHelpers, BlendTruncatesAndLimits)
{
    // Each channel is (a * 1 + b * 1) / 2 with the fraction dropped: 31 / 2 = 15, 3 / 2 = 1 and
    // 510 / 2 = 255.
    EXPECT_EQ(BlendColours(RGB(10, 0, 255), 1, RGB(21, 3, 255), 1, 2), RGB(15, 1, 255));
    // The weights add up to more than the divisor: (200 * 2 + 200 * 1) / 2 = 300, which is held at
    // 255 and does not wrap round.
    EXPECT_EQ(BlendColours(RGB(200, 0, 0), 2, RGB(200, 0, 0), 1, 2), RGB(255, 0, 0));
}

} // namespace
