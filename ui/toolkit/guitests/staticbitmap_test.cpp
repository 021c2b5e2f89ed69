// The static picture: its size, its keyed picture over the background, clicks and the
// alternation as the user sees them.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/ui/controlmsg.h"
#include "platform/ui/resource.h"
#include "ui/toolkit/guitests/controlhost.h"
#include "ui/toolkit/guitests/pictures.h"
#include "ui/toolkit/staticbitmap.h"

namespace {

constexpr COLORREF kKey = RGB(0xFF, 0x00, 0xFF);
constexpr COLORREF kRed = RGB(0xD0, 0x20, 0x20);
constexpr COLORREF kBlue = RGB(0x20, 0x20, 0xD0);
// The background a newly created control shows before any colour is set; with blue in the high
// byte it is RGB(21, 59, 99).
constexpr COLORREF kCreatedBackground = 0x633B15;

// 80 x 20 pictures: 9301 red with a key-coloured left half, 9302 blue.
void AddPictures()
{
    // Static, so the folder and its files last until the program ends and can be loaded by each
    // later test.
    static QTemporaryDir dir;
    // Set only at the very end, so the folder is registered once per run, and a failed save is
    // tried again by the next test.
    static bool done = false;
    if (done)
        return;
    QDir(dir.path()).mkpath(QStringLiteral("bitmaps"));
    QImage red = guitest::Canvas(80, 20, kRed);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            red.setPixel(x, y, guitest::Pixel(kKey));
    ASSERT_TRUE(red.save(dir.path() + QStringLiteral("/bitmaps/9301.png")));
    ASSERT_TRUE(guitest::Canvas(80, 20, kBlue).save(dir.path() + QStringLiteral("/bitmaps/9302.png")));
    vt::AddResourceFolder(dir.path());
    done = true;
}

class StaticBitmap : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddPictures();
        host.watched = {WM_NOTIFY};
        ASSERT_TRUE(host.Open(200, 100));
        // Created at 20 x 20, smaller than either picture, so that a change of size can be seen.
        ASSERT_TRUE(picture.Create(31, CRect(10, 10, 30, 30), &host));
    }
    std::vector<UINT> Codes() const
    {
        std::vector<UINT> out;
        for (const tkhost::Sent& s : host.sent) {
            EXPECT_EQ(s.wParam, 31u);
            out.push_back(s.code);
        }
        return out;
    }
    tkhost::Host host;
    CKivStaticBitmap picture;
};

// The control grows from 20 x 20 to 80 x 20, and the background shows through the key-coloured
// left half.
TEST_F(StaticBitmap, TakesThePicturesSizeAndShowsItOverItsBackground)
{
    ASSERT_TRUE(picture.SetBitmap(9301));
    CRect rc;
    picture.GetClientRect(&rc);
    EXPECT_EQ(rc.Size(), CSize(80, 20));
    QImage expected = guitest::Canvas(80, 20, kRed);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            expected.setPixel(x, y, guitest::Pixel(kCreatedBackground));
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(picture), expected));
}

TEST_F(StaticBitmap, APictureThatCannotBeLoadedLeavesTheBackgroundAtTheOldSize)
{
    EXPECT_FALSE(picture.SetBitmap(0));
    // No picture with this number was added, so this is a failed lookup, while 0 above names no
    // picture at all.
    EXPECT_FALSE(picture.SetBitmap(9399));
    EXPECT_EQ(picture.GetCurrentPicture(), nullptr);
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(picture), guitest::Canvas(20, 20, kCreatedBackground)));
}

TEST_F(StaticBitmap, ClicksAndDoubleClicksInsideAreTold)
{
    picture.SetBitmap(9302);
    guitest::Click(picture, QPoint(5, 5));
    guitest::DoubleClick(picture, QPoint(6, 6));
    const std::vector<UINT> codes = Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), NM_CLICK);
    // Searched for and not tied to a place, since a double click may tell further codes before it.
    EXPECT_NE(std::find(codes.begin(), codes.end(), NM_DBLCLK), codes.end());
    ASSERT_FALSE(host.sent.empty());
    EXPECT_EQ(host.sent.front().from, picture.m_hWnd);
}

// (120, 50) is outside the 80 x 20 picture, so the press that began inside must not count as a
// click.
TEST_F(StaticBitmap, APressReleasedOutsideTellsNothing)
{
    picture.SetBitmap(9302);
    guitest::Press(picture, QPoint(5, 5));
    guitest::Move(picture, QPoint(120, 50));
    guitest::Release(picture, QPoint(120, 50));
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(StaticBitmap, AlternatesWithTheSecondPictureOnItsTimer)
{
    ASSERT_TRUE(picture.SetBitmap(9302));
    ASSERT_TRUE(picture.m_alternate.LoadBitmap(9301));
    // Must be the id given to SetTimer, as that is how the control knows the tick meant for the
    // alternation.
    picture.m_alternationTimer = 7;
    picture.SetTimer(7, 30);
    // Two points tell the pictures apart: at x 70 blue turns to red, and at x 10 blue turns to
    // background, because 9301 has its key colour there.
    auto colourAt70 = [&] { return guitest::ColourAt(guitest::Grab(picture), 70, 10); };
    auto colourAt10 = [&] { return guitest::ColourAt(guitest::Grab(picture), 10, 10); };
    ASSERT_EQ(colourAt70(), kBlue);
    EXPECT_TRUE(guitest::WaitFor([&] { return colourAt10() == kCreatedBackground; }));
    EXPECT_EQ(colourAt70(), kRed);
    // The way back to blue shows that it keeps alternating and does not stop after one change.
    EXPECT_TRUE(guitest::WaitFor([&] { return colourAt10() == kBlue; }));
    picture.KillTimer(7);
}

} // namespace
