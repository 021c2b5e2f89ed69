// Dialog items adopted by the adapters: a button in the frame look with white bold text and no
// focus cue, its window text painted but kept, a static that shows only what the dialog sets,
// and a progress item replaced by the skinned bar.
#include <gtest/gtest.h>

#include "ui/toolkit/dlgadapters.h"
#include "ui/toolkit/guitests/controlhost.h"
#include "ui/toolkit/guitests/pictures.h"

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;

// Counts exact matches only. Smoothed edges of letters have mixed colours and are left out, which
// is why the tests ask for just more than 10 pixels of white text.
int CountColour(const QImage& image, COLORREF colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += guitest::ColourAt(image, x, y) == colour;
    return n;
}

class Adapters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The control classes are registered before a test creates or replaces an item, and the
        // host must be open because the items become its children.
        RegisterKivControlClasses();
        ASSERT_TRUE(host.Open(300, 160));
    }
    HWND Item(const char16_t* className, const char16_t* text, const CRect& rect, UINT id)
    {
        // For a child window the menu argument carries the control's id, which is how
        // SubclassDlgItem finds the item afterwards.
        return ::CreateWindowEx(0, className, text, WS_CHILD | WS_VISIBLE, rect.left, rect.top, rect.Width(),
                                rect.Height(), host.m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr,
                                nullptr);
    }
    tkhost::Host host;
};

TEST_F(Adapters, AnAdoptedButtonHasTheFrameLookWhiteBoldTextAndNoFocusCue)
{
    ASSERT_TRUE(Item(u"Button", u"OK", CRect(10, 10, 90, 40), 1));
    CKivButton button;
    ASSERT_TRUE(button.SubclassDlgItem(1, &host));
    EXPECT_TRUE(button.GetUseDrawFrame());
    EXPECT_EQ(button.GetLogFont().lfHeight, 16);
    EXPECT_EQ(button.GetLogFont().lfWeight, 700);
    EXPECT_EQ(button.GetUseFocus(), 0);
    // The low four bits of a button's style hold its type, so the mask removes the other style
    // bits before comparing.
    EXPECT_EQ(button.GetStyle() & 0x0F, BS_OWNERDRAW);
    CRect rc;
    button.GetClientRect(&rc);
    // The item was made at (10, 10) to (90, 40), so adopting it must leave 80 x 30 pixels.
    EXPECT_EQ(rc.Size(), CSize(80, 30)) << "the item's own size";

    button.SetText(u"OK"_qs);
    // The reference is taken before the button gets the focus. It must contain white text, or two
    // equally empty pictures would pass the comparison below.
    const QImage plain = guitest::Grab(button);
    EXPECT_GT(CountColour(plain, kWhite), 10) << "white text";
    button.SetFocus();
    guitest::Drain();
    // Painted again after the focus messages have been handled, so the second picture shows the
    // focused state and not what was left from before.
    button.Redraw();
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(button), plain)) << "focused, it shows no cue";
}

TEST_F(Adapters, SetWindowTextChangesThePaintedTextButNotTheWindowText)
{
    ASSERT_TRUE(Item(u"Button", u"Template", CRect(10, 10, 130, 40), 2));
    CKivButton button;
    ASSERT_TRUE(button.SubclassDlgItem(2, &host));
    button.SetText(u"One"_qs);
    const QImage one = guitest::Grab(button);
    // The adapter keeps the painted text apart from the window's own: GetText and the picture
    // follow this call, while GetWindowText still returns what the item was created with.
    button.SetWindowText(u"Other text"_qs);
    EXPECT_EQ(button.GetText(), u"Other text"_qs);
    EXPECT_FALSE(guitest::SameImage(guitest::Grab(button), one));
    EXPECT_EQ(button.GetWindowText(), u"Template"_qs);
}

TEST_F(Adapters, ACreatedButtonTakesItsWindowTextAsItsText)
{
    // Unlike an adopted item, a button made through Create has its caption as painted text from
    // the start, with no SetText call.
    CKivButton button;
    ASSERT_TRUE(button.Create(u"Apply", 0x5001000B, CRect(10, 50, 90, 80), &host, 3));
    EXPECT_EQ(button.GetText(), u"Apply"_qs);
}

TEST_F(Adapters, AnAdoptedStaticShowsNoTextUntilTheDialogSetsOne)
{
    ASSERT_TRUE(Item(u"Static", u"Template text", CRect(10, 10, 210, 40), 4));
    CKivStatic label;
    ASSERT_TRUE(label.SubclassDlgItem(4, &host));
    EXPECT_EQ(label.GetVerAlignment(), 1);
    EXPECT_EQ(label.GetLogFont().lfHeight, 16);
    EXPECT_EQ(label.GetLogFont().lfWeight, 500);
    // The whole 200 x 30 picture must be the bare background, so even one pixel of the item's own
    // text would fail. A COLORREF keeps red in its lowest byte: 0xCCB1A1 is red 161, green 177,
    // blue 204.
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(label), guitest::Canvas(200, 30, 0xCCB1A1)));
    label.SetText(u"Shown"_qs);
    EXPECT_GT(CountColour(guitest::Grab(label), kWhite), 10);
}

TEST_F(Adapters, AProgressItemIsReplacedByTheBarWithPercentEnds)
{
    // The placeholder is a plain static. The bar that takes its place has to keep its id and its
    // rectangle, so that the dialog's layout and lookups by id still hold.
    ASSERT_TRUE(Item(u"Static", u"", CRect(10, 60, 210, 110), 5));
    CKivProgressCtrl bar;
    ASSERT_TRUE(bar.SubclassDlgItem(5, &host));
    ASSERT_TRUE(bar.GetSafeHwnd());
    EXPECT_EQ(bar.GetDlgCtrlID(), 5);
    EXPECT_EQ(bar.m_barWidth, 13);
    EXPECT_EQ(bar.m_upper[0], 0);
    EXPECT_EQ(bar.m_upper[1], 100);
    EXPECT_EQ(bar.m_displayMaxMinValues, 1);
    CRect rc;
    bar.GetWindowRect(&rc);
    // GetWindowRect answers in screen coordinates, while the item was placed in the host's client
    // area; converted, the two can be compared.
    host.ScreenToClient(&rc);
    EXPECT_EQ(rc, CRect(10, 60, 210, 110));
}

} // namespace
