// The skinned control base: defaults and colour resolution, what invalidates, the focus-cue
// decision, fonts, time and date texts, text fitting on whole characters, the property exchange
// round trip and making a control in a dialog item's place.
#include <QVariantMap>
#include <QWidget>

#include "ui/toolkit/ambient.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/kivcontrol.h"
#include "ui/toolkit/propexchange.h"
#include "ui/toolkit/tests/toolkit_env.h"

using namespace tktest;

namespace {

// The smallest real control: a plain child window with the shared base.
class Plain : public CWnd, public CKivControl {
public:
    // CWnd is listed first among the bases, so it is already constructed when CKivControl receives
    // the pointer. The using declarations below make bare calls on a Plain name one particular
    // base.
    Plain() : CKivControl(this) {}
    using CKivControl::SetFont;
    using CWnd::Create;
    using CWnd::EnableWindow;
    using CWnd::GetClientRect;
    using CWnd::GetWindowRect;
    using CWnd::IsWindow;
    using CWnd::MoveWindow;
    using CWnd::ShowWindow;
    using CWnd::SubclassDlgItem;
    bool Create(UINT id, const RECT& rect, CWnd* parent) override
    {
        // Counted before the refusal is checked, so a refused attempt shows up in the count too.
        ++created;
        return !refuseCreate && CWnd::Create(nullptr, u"", WS_CHILD | WS_VISIBLE, rect, parent, id);
    }
    // Takes over an existing dialog item only under the class name Static.
    bool SubclassDlgItem(UINT id, CWnd* parent) override { return SubclassDlgItemOfClass(id, parent, u"Static"); }
    int created = 0;
    // Makes Create fail without touching the window system, for the test of a failed replacement.
    bool refuseCreate = false;
};

class Parent : public CWnd {
public:
    Parent() { CreateEx(0, nullptr, u"parent", WS_POPUP | WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr); }
};

// Gives each test a fresh control with id 7, 100 wide and 30 high, in a visible parent. The parent
// is declared first, so the control is destroyed before it. SetUp ends by validating, which leaves
// no pending paint from creation to be mistaken for the effect of a setter.
class Control : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        RegisterKivControlClasses();
        ASSERT_TRUE(control.Create(7, CRect(10, 10, 110, 40), &parent));
        Validate();
    }
    void Validate() { ::ValidateRect(control.m_hWnd, nullptr); }
    bool Invalidated()
    {
        RECT rc{};
        // GetUpdateRect reports the pending area without clearing it, so a test has to call
        // Validate between two checks. FALSE keeps the query from erasing the background.
        return ::GetUpdateRect(control.m_hWnd, &rc, FALSE) != FALSE;
    }
    Parent parent;
    Plain control;
};

TEST_F(Control, StartsWithTheSkinsDefaults)
{
    EXPECT_EQ(control.GetForeColor(), 0xFFFFFFu);
    EXPECT_EQ(control.GetBackColor(), 0x523E38u);
    // Colours are COLORREF values with red in the lowest byte: 0x523E38 is red 0x38, green 0x3E,
    // blue 0x52.
    EXPECT_EQ(control.GetKeyingColor(), 0xFF00FFu);
    EXPECT_EQ(control.GetUseFocus(), 1);
    EXPECT_TRUE(control.IsEnabled());
    EXPECT_TRUE(control.GetUseAmbientForeColor());
    EXPECT_TRUE(control.GetUseAmbientBackColor());
    EXPECT_FALSE(control.GetUsePalette());
    // Negative indices name the two base colours: -1 is the background and -2 the foreground.
    EXPECT_EQ(control.GetColor(-1), 0x523E38u);
    EXPECT_EQ(control.GetColor(-2), 0xFFFFFFu);
    const NUMBERFMTW nf = control.GetNumberFormat();
    EXPECT_EQ(nf.LeadingZero, 0u);
    // NUMBERFMTW carries its separators as raw pointers, so they need to point at strings before
    // the structure can be used for formatting.
    ASSERT_NE(nf.lpDecimalSep, nullptr);
    ASSERT_NE(nf.lpThousandSep, nullptr);
}

TEST_F(Control, TheAmbientBackgroundWinsOverTheOwnUntilSwitchedOff)
{
    control.SetBackColor(0x112233);
    EXPECT_EQ(control.GetBackColor(), 0x112233u);
    // The setter stores 0x112233 and the getter returns it, but the resolved colour stays ambient
    // while the switch is on.
    EXPECT_EQ(control.GetColor(-1), 0x523E38u);
    control.SetUseAmbientBackColor(false);
    EXPECT_EQ(control.GetColor(-1), 0x112233u);
    control.SetForeColor(0x010203);
    control.SetUseAmbientForeColor(false);
    EXPECT_EQ(control.GetColor(-2), 0x010203u);
}

TEST_F(Control, OnlyAChangedColourInvalidatesButThePaletteSwitchAlwaysDoes)
{
    // White is already the foreground, so this call changes nothing and must not cause a repaint.
    control.SetForeColor(0xFFFFFF);
    EXPECT_FALSE(Invalidated());
    control.SetForeColor(0x00FF00);
    EXPECT_TRUE(Invalidated());
    Validate();
    // The palette is already off; unlike a colour setter, this one invalidates even when the value
    // stays the same.
    control.SetUsePalette(false);
    EXPECT_TRUE(Invalidated());
    Validate();
    // Only kinds 0 to 2 appear as stored palettes in these tests. Kind 3 still invalidates,
    // although its colour is dropped.
    control.SetPalette(3, {0x123456});
    EXPECT_TRUE(Invalidated());
    control.SetUsePalette(true);
    EXPECT_EQ(control.GetColor(0), 0u) << "kind 3 stored nothing: the active palette stays empty";
}

TEST_F(Control, WithoutRedrawControlNoSetterInvalidates)
{
    control.SetRedrawControl(false);
    // Placed after the switch, so that just the four setters below are judged.
    Validate();
    control.SetForeColor(0x00FF00);
    control.SetUsePalette(true);
    control.SetText(u"other"_qs);
    control.SetFont(12, 400);
    EXPECT_FALSE(Invalidated());
}

// One look of the control and the colour that palette index 1 must resolve to. The flag
// buildFromActive is applied to the disabled and the inactive look alike.
struct PaletteCase {
    bool enabled;
    bool inactive;
    bool buildFromActive;
    std::vector<COLORREF> own; // the disabled or inactive palette
    COLORREF expected;
};

class Palettes : public Control, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(Palettes, TheLookPicksOrDerivesTheColour)
{
    const PaletteCase& c = GetParam();
    // Kind 0 is the active palette, 1 the inactive and 2 the disabled one. The two active entries
    // differ, so a result of 0xBB shows that index 1 was really used.
    control.SetPalette(0, {0x0000AA, 0x0000BB});
    control.SetPalette(1, c.inactive ? c.own : std::vector<COLORREF>{});
    control.SetPalette(2, c.enabled ? std::vector<COLORREF>{} : c.own);
    control.SetBuildDisabledFromActivePalette(c.buildFromActive);
    control.SetBuildInactiveFromActivePalette(c.buildFromActive);
    control.SetUsePalette(true);
    control.SetInactive(c.inactive);
    control.SetEnabled(c.enabled);
    EXPECT_EQ(control.GetColor(1), c.expected);
    // SetEnabled must change the window's own state along with the look.
    EXPECT_EQ(control.IsWindowEnabled() != FALSE, c.enabled);
}

// The active look gives its own entry, 0xBB. A disabled or inactive look uses its own second entry
// only if building from the active palette is off and that palette is filled; otherwise the
// derived 0x362925 appears. That value equals two thirds of each channel of the background
// 0x523E38, rounded down: 0x52 is 82, giving 54 or 0x36; 0x3E is 62, giving 41 or 0x29; 0x38 is
// 56, giving 37 or 0x25.
INSTANTIATE_TEST_SUITE_P(Looks, Palettes,
                         ::testing::Values(PaletteCase{true, false, true, {}, 0x0000BB},
                                           PaletteCase{false, false, true, {0x11, 0x22}, 0x362925},
                                           PaletteCase{false, false, false, {0x11, 0x22}, 0x22},
                                           PaletteCase{false, false, false, {}, 0x362925},
                                           PaletteCase{true, true, false, {0x33, 0x44}, 0x44},
                                           PaletteCase{true, true, true, {0x33, 0x44}, 0x362925}));

TEST_F(Control, TheFocusCueFollowsThePolicy)
{
    control.SetFocus();
    // Without the focus each cue would be refused, and the checks for false below would pass for
    // the wrong reason.
    ASSERT_TRUE(control.HasFocus());
    EXPECT_FALSE(control.ShouldDrawFocus(ODA_FOCUS, true)) << "policy 1: focus by mouse shows no cue";
    // The order of these checks matters: this true is the decision that the full paint on the next
    // line repeats.
    EXPECT_TRUE(control.ShouldDrawFocus(ODA_FOCUS, false));
    EXPECT_TRUE(control.ShouldDrawFocus(ODA_DRAWENTIRE, true)) << "a full paint keeps the last decision";
    EXPECT_FALSE(control.ShouldDrawFocus(ODA_SELECT, false));
    // A single-use permission: the first focus change by mouse uses it up, and the second is
    // refused again.
    control.RequestFocus(true);
    EXPECT_TRUE(control.ShouldDrawFocus(ODA_FOCUS, true)) << "once after the program gave the focus";
    EXPECT_FALSE(control.ShouldDrawFocus(ODA_FOCUS, true));
    control.SetUseFocus(2);
    // Policy 2 shows the cue even for a selection change by mouse, which policy 1 refuses without
    // the mouse as well. Policy 0 refuses it even for a focus change without the mouse.
    EXPECT_TRUE(control.ShouldDrawFocus(ODA_SELECT, true));
    control.SetUseFocus(0);
    EXPECT_FALSE(control.ShouldDrawFocus(ODA_FOCUS, false));
    control.SetUseFocus(2);
    EXPECT_TRUE(control.ShouldDrawFocus(ODA_FOCUS, false));
    ::SetFocus(parent.m_hWnd);
    EXPECT_FALSE(control.ShouldDrawFocus(ODA_FOCUS, false)) << "no cue without the focus";
}

TEST_F(Control, ANegativeFontHeightBecomesMinusEight)
{
    control.SetFont(-5, 700);
    // The request of -5 ends up as -8, while the weight of 700 passes through unchanged.
    EXPECT_EQ(control.GetLogFont().lfHeight, -8);
    EXPECT_EQ(control.GetLogFont().lfWeight, 700);
    EXPECT_EQ(std::u16string_view(control.GetLogFont().lfFaceName), u"Arial");
    // The drawing font comes from the shared cache by record, so handles can be compared directly.
    // With the ambient switch on, the control's own record no longer decides.
    EXPECT_EQ(control.GetDrawingFont(), GetCachedFont(control.GetLogFont()));
    control.SetUseAmbientFont(true);
    EXPECT_EQ(control.GetDrawingFont(), control.Ambient().GetFont());
}

// Kind selects how much is shown: 0 the hour, 1 hour and minute, 2 the seconds too.
struct TimeCase {
    int hour, minute, second, kind;
    bool hours24;
    const char16_t* expected;
};

class Times : public Control, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(Times, WithoutTheLocale)
{
    const TimeCase& c = GetParam();
    EXPECT_EQ(control.FormatTime(c.hour, c.minute, c.second, c.kind, false, c.hours24), QString::fromUtf16(c.expected));
}

// Twelve-hour texts turn hour 0 into 12 AM and 13 into 01 PM, with two digits kept. Hour 24 and
// minute 60 are out of range and give an empty text, not a wrapped time.
INSTANTIATE_TEST_SUITE_P(Texts, Times,
                         ::testing::Values(TimeCase{0, 5, 9, 2, false, u"12:05:09 AM"},
                                           TimeCase{13, 5, 9, 1, false, u"01:05 PM"},
                                           TimeCase{13, 5, 9, 1, true, u"13:05"},
                                           TimeCase{12, 0, 0, 0, false, u"12 PM"}, TimeCase{24, 0, 0, 2, true, u""},
                                           TimeCase{10, 60, 0, 2, true, u""}));

// Order 0 puts the month first, 1 the day and 2 the year.
struct DateCase {
    int day, month, year, order;
    const char16_t* expected;
};

class Dates : public Control, public ::testing::WithParamInterface<DateCase> {};

TEST_P(Dates, WithoutTheLocale)
{
    const DateCase& c = GetParam();
    EXPECT_EQ(control.FormatDate(c.day, c.month, c.year, c.order, false, true), QString::fromUtf16(c.expected));
}

// The day 31 February and the unknown order 3 both give an empty text; neither is moved to a
// neighbouring valid value.
INSTANTIATE_TEST_SUITE_P(Texts, Dates,
                         ::testing::Values(DateCase{7, 3, 2009, 2, u"2009-03-07"},
                                           DateCase{7, 3, 2009, 0, u"03-07-2009"},
                                           DateCase{7, 3, 2009, 1, u"07-03-2009"}, DateCase{31, 2, 2009, 2, u""},
                                           DateCase{7, 3, 2009, 3, u""}));

TEST_F(Control, TheLocaleTextsAreThoseOfTheLocalization)
{
    // The exact wording depends on the machine's locale, so only presence is checked. An
    // impossible date must stay empty on this path too.
    EXPECT_FALSE(control.FormatTime(13, 5, 9, 2, true, true).isEmpty());
    EXPECT_FALSE(control.FormatDate(7, 3, 2009, 0, true, true).isEmpty());
    EXPECT_TRUE(control.FormatDate(31, 2, 2009, 0, true, true).isEmpty());
}

TEST_F(Control, NegativeDigitsTakeTheLocalesCount)
{
    EXPECT_EQ(control.SetNumDigits(4), 4);
    EXPECT_EQ(control.GetNumberFormat().NumDigits, 4u);
    // The return value is the count now in force, not the -1 passed in, and the number format must
    // hold the same count.
    const int locale = control.SetNumDigits(-1);
    EXPECT_GE(locale, 0);
    EXPECT_EQ(control.GetNumberFormat().NumDigits, static_cast<UINT>(locale));
}

TEST_F(Control, TheTooltipIsACopyTheCallerFrees)
{
    control.SetToolTip(u"Hint"_qs);
    // The caller owns this string and has to release it with SysFreeString. Its length comes from
    // SysStringLen, not from a search for the terminator.
    BSTR tip = control.GetToolTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(QString::fromUtf16(tip, SysStringLen(tip)), u"Hint"_qs);
    SysFreeString(tip);
    control.SetToolTip(u"Hint  "_qs);
    // Trailing blanks are gone from the text that the tooltip shows.
    EXPECT_EQ(control.GetControlTooltip().GetText(), u"Hint"_qs);
}

TEST_F(Control, TheStylesChangeButTheIdStays)
{
    DWORD style = WS_CHILD | WS_VISIBLE | 0x0B;
    DWORD exStyle = 0x20;
    EXPECT_TRUE(control.SetStyles(&style, &exStyle));
    EXPECT_EQ(control.GetStyle(), style);
    EXPECT_EQ(control.GetExStyle(), exStyle);
    // The identifier must survive the style change, because the parent finds the control by it.
    EXPECT_EQ(control.GetDlgCtrlID(), 7);
}

// Text fitting measures in the control's font; the widths come from the same font.
class Fitting : public Control {
protected:
    void SetUp() override
    {
        // The base creates the control, so it has to run before the font is set.
        Control::SetUp();
        control.SetFont(14, 400);
    }
    int Width(const QString& text)
    {
        CClientDC dc(&control);
        // The previous font goes back before the device context is released. The drawing font is
        // shared through the cache and is therefore not deleted here.
        HGDIOBJ old = dc.SelectObject(control.GetDrawingFont());
        const int w = dc.GetTextExtent(text).cx;
        dc.SelectObject(old);
        return w;
    }
};

TEST_F(Fitting, AFittingTextGivesMinusOneAndNothingElse)
{
    control.SetText(u"ab"_qs);
    // Filled beforehand, so that the check for empty strings proves that the call clears both.
    QString full = u"x"_qs, fitting = u"y"_qs;
    EXPECT_EQ(control.GetFittingText(full, fitting, 2), -1);
    EXPECT_TRUE(full.isEmpty());
    EXPECT_TRUE(fitting.isEmpty());
}

TEST_F(Fitting, ATooWideTextGivesTheIdTheTextAndTheLongestPrefix)
{
    const QString text = u"The quick brown fox jumps over the lazy dog"_qs;
    control.SetText(text);
    QString full, fitting;
    // The result is the control's id, 7, when the text had to be cut, and -1 when it fits.
    EXPECT_EQ(control.GetFittingText(full, fitting, 3), 7);
    EXPECT_EQ(full, text);
    // The control runs from 10 to 110, so it is 100 wide; a margin of 3 on both sides leaves 94.
    const int available = 100 - 6;
    ASSERT_FALSE(fitting.isEmpty());
    EXPECT_TRUE(text.startsWith(fitting));
    EXPECT_LT(Width(fitting), available);
    // One more character must reach 94 or beyond, which proves that the prefix is the longest.
    // That character exists because the whole text did not fit.
    EXPECT_GE(Width(text.left(fitting.size() + 1)), available);
}

// Each text is wider than the control; the cut must fall between whole characters.
struct WholeCase {
    const char* name;
    QString unit; // one user-perceived character of more than one UTF-16 unit
};

class WholeCharacters : public Fitting, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(WholeCharacters, NeverCutInsideOne)
{
    const QString unit = GetParam().unit;
    QString text;
    // Forty copies make the text wider than the control. A surrogate pair gives 80 units, and a
    // cut after an odd number of them would split a character and leave a remainder of 1.
    for (int i = 0; i < 40; ++i)
        text += unit;
    control.SetText(text);
    QString full, fitting;
    ASSERT_EQ(control.GetFittingText(full, fitting, 0), 7);
    EXPECT_EQ(fitting.size() % unit.size(), 0) << qPrintable(fitting);
    EXPECT_FALSE(fitting.isEmpty());
    EXPECT_LT(fitting.size(), text.size());
}

// The units are 2, 2, 3 and 3 UTF-16 code units long. The marks stay separate because fromUtf16
// does not compose them, so a cut between base and mark remains possible.
INSTANTIATE_TEST_SUITE_P(Texts, WholeCharacters,
                         ::testing::Values(WholeCase{"SurrogatePair", QString::fromUtf16(u"\U0001D11E")},
                                           WholeCase{"CombiningMark", QString::fromUtf16(u"e\u0301")},
                                           WholeCase{"TwoMarks", QString::fromUtf16(u"a\u0308\u0323")},
                                           WholeCase{"PairWithMark", QString::fromUtf16(u"\U0001D400\u0301")}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Control, ExchangedSkinPropertiesComeBackOnAnotherControl)
{
    control.SetUseAmbientForeColor(false);
    control.SetEnabled(false);
    control.SetUsePalette(true);
    control.SetUseFocus(2);
    control.SetKeyingColor(0x00FF00);
    control.SetBackColor(0x102030);
    // Above the range of a signed 32-bit integer, so the round trip also shows that the top bit
    // survives.
    control.SetForeColor(0xFFFFFFFE);
    control.SetToolTip(u"Tip"_qs);
    control.SetText(u"Label"_qs);
    QVariantMap bag;
    // Not loading, and with the last flag set, so that values equal to their default are written
    // as well.
    CPropExchange save(bag, false, true);
    control.DoPropExchange(&save);
    // Nine properties were set above, yet the bag holds all 15 exchanged ones. Adding a property
    // to the exchange changes this count.
    EXPECT_EQ(bag.size(), 15);

    // A fresh control starts from the defaults, and each value set above differs from them, so a
    // property that is not loaded shows up.
    Plain other;
    ASSERT_TRUE(other.Create(8, CRect(0, 0, 20, 20), &parent));
    CPropExchange load(bag, true);
    other.DoPropExchange(&load);
    EXPECT_FALSE(other.GetUseAmbientForeColor());
    EXPECT_FALSE(other.IsEnabled());
    EXPECT_FALSE(other.IsWindowEnabled());
    EXPECT_TRUE(other.GetUsePalette());
    EXPECT_EQ(other.GetUseFocus(), 2);
    EXPECT_EQ(other.GetKeyingColor(), 0x00FF00u);
    EXPECT_EQ(other.GetBackColor(), 0x102030u);
    EXPECT_EQ(other.GetForeColor(), 0xFFFFFFFEu);
    EXPECT_EQ(other.GetControlTooltip().GetText(), u"Tip"_qs);
    EXPECT_EQ(other.GetText(), u"Label"_qs);
}

TEST_F(Control, ASaveWritesOnlyWhatDiffersFromItsDefaultUnlessAllAreAsked)
{
    QVariantMap bag;
    CPropExchange save(bag, false);
    control.DoPropExchange(&save);
    EXPECT_TRUE(bag.isEmpty()) << "every default is the current value but the string id's, which is 0";
}

TEST_F(Control, LoadingAnEmptyBagChangesNothing)
{
    control.SetText(u"kept"_qs);
    control.SetBackColor(0x445566);
    Validate();
    QVariantMap bag;
    CPropExchange load(bag, true);
    control.DoPropExchange(&load);
    // A missing key keeps the current value; it does not reset the property to its default, which
    // for the background would be 0x523E38.
    EXPECT_EQ(control.GetText(), u"kept"_qs);
    EXPECT_EQ(control.GetBackColor(), 0x445566u);
    EXPECT_TRUE(control.IsEnabled());
    EXPECT_EQ(control.GetUseFocus(), 1);
}

TEST_F(Control, AnUnreadableValueLeavesItsPropertyAndTheOthersStillLoad)
{
    // Three values have the wrong type and one is good. The number 5 is refused as a text,
    // although QVariant itself could turn it into a string.
    QVariantMap bag{
        {u"BackColor"_qs, u"blue"_qs}, {u"Enabled"_qs, QVariantList{}}, {u"ForeColor"_qs, 0x0A0B0C}, {u"Text"_qs, 5}};
    control.SetText(u"kept"_qs);
    CPropExchange load(bag, true);
    control.DoPropExchange(&load);
    EXPECT_EQ(control.GetBackColor(), 0x523E38u);
    EXPECT_TRUE(control.IsEnabled());
    EXPECT_EQ(control.GetForeColor(), 0x0A0B0Cu);
    EXPECT_EQ(control.GetText(), u"kept"_qs);
}

TEST_F(Control, ReplacingAnItemTakesItsPlaceAndState)
{
    CWnd before, item, after;
    ASSERT_TRUE(before.Create(nullptr, u"", WS_CHILD, CRect(0, 0, 5, 5), &parent, 20));
    ASSERT_TRUE(item.Create(u"Static", u"", WS_CHILD, CRect(30, 40, 90, 60), &parent, 21));
    ASSERT_TRUE(after.Create(nullptr, u"", WS_CHILD, CRect(0, 0, 5, 5), &parent, 22));
    item.EnableWindow(FALSE);
    // Kept as a plain handle, since the replacement destroys this window and the check afterwards
    // needs the old value.
    const HWND placeholder = item.m_hWnd;
    Plain replacement;
    EXPECT_TRUE(replacement.IsDlgItemOfClass(21, &parent, u"Static"));
    // The class name is compared with regard to case.
    EXPECT_FALSE(replacement.IsDlgItemOfClass(21, &parent, u"static"));
    ASSERT_TRUE(replacement.ReplaceDlgItem(21, &parent, u"Static"));
    EXPECT_FALSE(::IsWindow(placeholder));
    CRect rc;
    replacement.GetWindowRect(&rc);
    // GetWindowRect gives screen coordinates, while the item was placed in the parent's client
    // area.
    parent.ScreenToClient(&rc);
    EXPECT_EQ(rc, CRect(30, 40, 90, 60));
    EXPECT_EQ(replacement.GetDlgCtrlID(), 21);
    // The disabled state of the placeholder carries over to the control that replaces it.
    EXPECT_FALSE(replacement.IsEnabled());
    // Stacked under the item's previous sibling, over its next one (Qt lists the lowest first).
    const QObjectList stack = vt::ui::WidgetOf(parent.m_hWnd)->children();
    const auto level = [&](const CWnd& w) { return stack.indexOf(vt::ui::WidgetOf(w.m_hWnd)); };
    EXPECT_GT(level(before), level(replacement));
    EXPECT_GT(level(replacement), level(after));
    // indexOf gives -1 for a widget that is not in the list, which would satisfy the comparison
    // above; this line rules that out.
    EXPECT_GE(level(after), 0);
}

TEST_F(Control, APlaceholderStaysWhenTheControlCannotBeMade)
{
    CWnd item;
    ASSERT_TRUE(item.Create(u"Static", u"", WS_CHILD, CRect(30, 40, 90, 60), &parent, 31));
    Plain replacement;
    replacement.refuseCreate = true;
    EXPECT_FALSE(replacement.ReplaceDlgItem(31, &parent, u"Static"));
    // The old item may go only after the new control exists, so a failed creation leaves the
    // dialog as it was.
    EXPECT_TRUE(::IsWindow(item.m_hWnd));
    EXPECT_FALSE(replacement.ReplaceDlgItem(32, &parent, u"Static")) << "no such item";
    // Only the first call got as far as Create; for the missing item 32 no creation is attempted.
    EXPECT_EQ(replacement.created, 1);
}

} // namespace
