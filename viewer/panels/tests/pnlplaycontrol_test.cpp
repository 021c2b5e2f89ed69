// The play-control panel as a user meets it, over a player that keeps what it is told: each
// control through real mouse input, stepped speeds, the jumps to the ends of the recording, the
// jog dial and the speed slider, the date-time field, zoom, tooltips, and the disabled state
// before any tile shows a camera (also for automation).
#include <gtest/gtest.h>

#include "common/timeutils.h"
#include "platform/ui/dc.h"
#include "playtest.h"
#include "ui/toolkit/language.h"

using namespace playtest;

namespace {

// A DATE counts days, so the fraction .25 puts the start at 06:00 and the end comes one hour
// later, at 07:00.
constexpr DATE kFirst = 46000.25; // a recording of one hour
constexpr DATE kLast = kFirst + 3600 * kSecond;

// Each test gets its own player, system and window. The panel is driven through messages to those
// windows, and the outcome is read back from the fields of the two fakes.
class PlayControl : public ::testing::Test {
protected:
    // The fakes are filled in before the panel is created, so that it never sees a system without
    // a player. The playback time is ten minutes into the recording, far enough from both ends
    // that Play and its neighbours don't jump in tests that aren't about jumping. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override
    {
        system.player = &player;
        system.first = kFirst;
        system.last = kLast;
        player.time = kFirst + 600 * kSecond;
        ASSERT_TRUE(host.Open(200, 260));
        ASSERT_TRUE(panel.Create(CRect(0, 0, 176, 240), &host, 1008));
        guitest::Drain();
    }
    // The panel goes before the host, because destroying a parent window takes its children with
    // it. The last drain handles what both left in the queue.
    void TearDown() override
    {
        panel.DestroyWindow();
        host.DestroyWindow();
        guitest::Drain();
    }
    // Puts a recorded track in the player, which is what enables the controls. Nearly every test
    // starts with it, since a click on a disabled button changes nothing.
    void ShowTrack() { player.Assign(CameraId(u"/exports/a.qzt", 1, CameraId::typeTrack, 0)); }
    // The buttons aren't windows of their own: they are areas of this one window, so their mouse
    // input is sent here, at points in its coordinates.
    HWND Bitmap() const
    {
        return guitest::FindByText(host.GetSafeHwnd(), QStringLiteral("PanelPlaybackControls.PlaybackControls"));
    }
    CSensitiveBitmapButton& Button(const char* name)
    {
        CSensitiveBitmapButton* b = panel.GetButton(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return *b;
    }
    // Moves to the point before clicking, as a real mouse would, so that the panel sees the hover
    // before the press.
    void ClickOn(const char* name)
    {
        const QPoint p = Inside(Button(name));
        guitest::Move(Bitmap(), p);
        guitest::Click(Bitmap(), p);
    }

    // The order matters: members are destroyed in reverse, so the panel, which holds a pointer to
    // the system and is a child of the host, goes first.
    FakePlayer player;
    FakeSystem system;
    Host host;
    CPnlPlayControl panel{&system};
};

TEST_F(PlayControl, StartsDisabledAndPausedUntilATileShowsACamera)
{
    EXPECT_EQ(player.mode, 2);
    EXPECT_FALSE(panel.IsControlsEnabled());
    for (const char* name : {"Play", "Pause", "Play forward", "Play reverse", "Step forward", "Step reverse",
                             "Goto earliest", "Goto latest"})
        EXPECT_FALSE(Button(name).IsEnabled()) << name;
    EXPECT_FALSE(panel.GetJogDial()->IsEnabled());
    EXPECT_FALSE(panel.GetSpeedSlider().IsWindowEnabled());
    EXPECT_FALSE(panel.GetDateTimeField().IsWindowEnabled());
    // Neither a mouse click nor a press by name gets through a disabled button. The press by name
    // also reports this by returning 0.
    ClickOn("Play");
    EXPECT_EQ(player.mode, 2);
    EXPECT_EQ(player.speed, 1);
    EXPECT_EQ(panel.GetBitmapPanel().PressControlByName(QStringLiteral("Play"), 0, 0), 0);
    EXPECT_EQ(player.mode, 2);

    ShowTrack();
    EXPECT_TRUE(panel.IsControlsEnabled());
    EXPECT_TRUE(Button("Play").IsEnabled());
    EXPECT_TRUE(panel.GetSpeedSlider().IsWindowEnabled());
    EXPECT_TRUE(panel.GetDateTimeField().IsWindowEnabled());
    // This button doesn't follow the others: it stays disabled even with a camera shown.
    EXPECT_FALSE(Button("FrameInfo").IsEnabled());
}

TEST_F(PlayControl, AViewWithoutCamerasDisablesItAgainAndPauses)
{
    ShowTrack();
    ClickOn("Play");
    // Without this check the final mode of 2 would prove nothing, since the player starts out
    // paused.
    ASSERT_EQ(player.mode, 5);
    // Writing the tiles directly tells nobody, so the loop below notifies the observers by hand.
    player.tiles = {CameraId()};
    for (ISDKPlayerEvents* o : player.observers)
        o->CameoAssignmentChanged(&player, 1, nullptr, nullptr);
    EXPECT_FALSE(panel.IsControlsEnabled());
    EXPECT_EQ(player.mode, 2);
}

// Modes are the player's numbers: 2 is paused, 3 and 4 step forward and back, 5 plays forward and
// 6 plays in reverse. The speed is a step from 1 to 7, not a factor: step n plays at 2 to the
// power n - 1, so step 3 is 4x.
struct ClickCase {
    const char* button;
    int mode;
    int speed;
    const char* latched;
};

class ControlClick : public PlayControl, public ::testing::WithParamInterface<ClickCase> {};

// All four buttons are checked, not just the clicked one, so a latch left behind on another button
// fails too.
TEST_P(ControlClick, SetsThePlayersModeAndSpeedAndLatchesItsButton)
{
    ShowTrack();
    ClickOn(GetParam().button);
    EXPECT_EQ(player.mode, GetParam().mode);
    EXPECT_EQ(player.speed, GetParam().speed);
    for (const char* name : {"Play", "Pause", "Play forward", "Play reverse"})
        EXPECT_EQ(Button(name).IsLatched(), std::string(name) == GetParam().latched) << name;
}

// From pause, Play forward starts at step 2 because step 1 is what Play gives, while Play reverse
// has no such partner and starts at step 1.
INSTANTIATE_TEST_SUITE_P(FromPause, ControlClick,
                         ::testing::Values(ClickCase{"Play", 5, 1, "Play"},
                                           ClickCase{"Play forward", 5, 2, "Play forward"},
                                           ClickCase{"Play reverse", 6, 1, "Play reverse"},
                                           ClickCase{"Pause", 2, 1, "Pause"}));

TEST_F(PlayControl, PlayForwardStepsTheSpeedUpTo64xAndStaysThere)
{
    ShowTrack();
    std::vector<int> speeds;
    for (int i = 0; i < 8; ++i) {
        ClickOn("Play forward");
        speeds.push_back(player.speed);
    }
    // Six clicks go from step 2 to step 7, which is 64x. The last two show that the speed neither
    // wraps round nor drops back.
    EXPECT_EQ(speeds, (std::vector<int>{2, 3, 4, 5, 6, 7, 7, 7}));
    EXPECT_EQ(player.mode, 5);
    // From normal play the first press also gives step 2.
    ClickOn("Play");
    ASSERT_EQ(player.speed, 1);
    ClickOn("Play forward");
    EXPECT_EQ(player.speed, 2);
}

TEST_F(PlayControl, PlayReverseAtTheTopSpeedKeepsIt)
{
    ShowTrack();
    // The first press from pause gives step 1, so at one step a press the seventh reaches step 7
    // and two are left over to push against the limit.
    for (int i = 0; i < 9; ++i)
        ClickOn("Play reverse");
    EXPECT_EQ(player.speed, 7);
    EXPECT_EQ(player.mode, 6);
}

// One click made at the time `before`. `after` is the single seek expected from it, and `mode` is
// the player's mode afterwards.
struct EndCase {
    const char* button;
    DATE before;
    DATE after; // 0: no seek
    int mode;
};
class AtTheEnds : public PlayControl, public ::testing::WithParamInterface<EndCase> {};

TEST_P(AtTheEnds, PlayingIntoAnEndJumpsToTheOtherFirst)
{
    ShowTrack();
    player.time = GetParam().before;
    ClickOn(GetParam().button);
    if (GetParam().after == 0) {
        EXPECT_TRUE(player.seeks.empty());
    } else {
        ASSERT_EQ(player.seeks.size(), 1u);
        EXPECT_DOUBLE_EQ(player.seeks[0], GetParam().after);
    }
    EXPECT_EQ(player.mode, GetParam().mode);
}

// Half a second from an end counts as being there, five seconds doesn't. The two Goto buttons stop
// one second inside the recording instead of on its very edge, and leave a paused player paused.
INSTANTIATE_TEST_SUITE_P(Range, AtTheEnds,
                         ::testing::Values(EndCase{"Play reverse", kFirst + 0.5 * kSecond, kLast, 6},
                                           EndCase{"Play reverse", kFirst + 5 * kSecond, 0, 6},
                                           EndCase{"Play", kLast - 0.5 * kSecond, kFirst, 5},
                                           EndCase{"Play", kLast - 5 * kSecond, 0, 5},
                                           EndCase{"Play forward", kLast, kFirst, 5},
                                           EndCase{"Goto earliest", kFirst + 100 * kSecond, kFirst + kSecond, 2},
                                           EndCase{"Goto latest", kFirst + 100 * kSecond, kLast - kSecond, 2}));

TEST_F(PlayControl, WithoutAMediaDatabaseManagerNothingJumps)
{
    ShowTrack();
    system.hasManager = false;
    // At this time Play would jump to the start if the range could be asked for. Play still
    // starts, and the mode of 5 at the end shows that the two Goto clicks didn't touch it.
    player.time = kLast;
    ClickOn("Play");
    ClickOn("Goto earliest");
    ClickOn("Goto latest");
    EXPECT_TRUE(player.seeks.empty());
    EXPECT_EQ(player.mode, 5);
}

TEST_F(PlayControl, AManagerThatKnowsNoRecordingMovesNothingToTheZeroDate)
{
    // The viewer's manager of recorders' databases has none: its range is empty.
    ShowTrack();
    // With an end of 0 the player's time lies past the end, so a plain comparison would make Play
    // seek to date 0. An empty range has to be recognised before the ends are compared.
    system.first = system.last = 0;
    for (const char* name : {"Play", "Play forward", "Pause", "Play reverse", "Pause"})
        ClickOn(name);
    EXPECT_TRUE(player.seeks.empty());
    EXPECT_EQ(player.mode, 2);
}

// Press and release are sent apart, because the stepping mode and the latch exist only while the
// button is held. The second round also depends on the first release having paused the player,
// since step buttons are disabled during playback.
TEST_F(PlayControl, HoldingAStepButtonStepsAndLatchesItReleasingPauses)
{
    ShowTrack();
    for (auto [name, mode] : {std::pair{"Step forward", 3}, std::pair{"Step reverse", 4}}) {
        const QPoint p = Inside(Button(name));
        guitest::Move(Bitmap(), p);
        guitest::Press(Bitmap(), p);
        EXPECT_EQ(player.mode, mode) << name;
        EXPECT_TRUE(Button(name).IsLatched()) << name;
        guitest::Release(Bitmap(), p);
        EXPECT_EQ(player.mode, 2) << name;
        EXPECT_FALSE(Button(name).IsLatched()) << name;
    }
}

TEST_F(PlayControl, StepButtonsAreOnlyEnabledWhilePausedOrStepping)
{
    ShowTrack();
    ClickOn("Play");
    EXPECT_FALSE(Button("Step forward").IsEnabled());
    EXPECT_FALSE(Button("Step reverse").IsEnabled());
    ClickOn("Pause");
    EXPECT_TRUE(Button("Step forward").IsEnabled());
}

TEST_F(PlayControl, TheJogDialPlaysByItsAngleAndSpringsBackToPauseOnRelease)
{
    ShowTrack();
    CSensitiveBitmapCircularSlider* dial = panel.GetJogDial();
    // Two points at the far right and far left of the dial's arc: the first means full speed
    // forward, the second full speed in reverse.
    const QPoint start(150, 50), left(44, 52);
    guitest::Move(Bitmap(), start);
    guitest::Press(Bitmap(), start);
    EXPECT_EQ(player.mode, 5);
    EXPECT_EQ(player.speed, 7);
    // The button is still down, so the dial follows the drag and turns the direction round without
    // a pause between.
    guitest::Move(Bitmap(), left);
    EXPECT_EQ(player.mode, 6);
    EXPECT_EQ(player.speed, 7);
    guitest::Release(Bitmap(), left);
    EXPECT_EQ(player.mode, 2);
    EXPECT_EQ(dial->GetPosition(), 0);
}

TEST_F(PlayControl, TheSpeedSliderPlaysBySignAndStepAndShowsTheFactorInItsTooltip)
{
    ShowTrack();
    CKivSlider& slider = panel.GetSpeedSlider();
    EXPECT_EQ(guitest::FindByText(host.GetSafeHwnd(), QStringLiteral("PlayControl.Playback speed")),
              slider.GetSafeHwnd());
    EXPECT_EQ(::GetDlgCtrlID(slider.GetSafeHwnd()), 3001);
    const POINT c = slider.Thumb().GetCenter();
    CRect rc;
    slider.GetClientRect(&rc);
    // The slider runs from -7 to 7, which is 14 steps over the channel, and the channel is the
    // client width less the same margin on both sides. Dragging the thumb three such steps left of
    // the middle gives -3.
    const double perStep = (rc.Width() - 2.0 * slider.GetChannelLeftBottomPos()) / 14.0;
    guitest::Press(slider.GetSafeHwnd(), QPoint(c.x, c.y));
    guitest::Move(slider.GetSafeHwnd(), QPoint(static_cast<int>(c.x - 3 * perStep), c.y));
    guitest::Release(slider.GetSafeHwnd(), QPoint(static_cast<int>(c.x - 3 * perStep), c.y));
    EXPECT_EQ(slider.GetPos(), -3);
    EXPECT_EQ(player.mode, 6);
    EXPECT_EQ(player.speed, 3);
    // Step 3 is a factor of 4, and the minus sign stands for reverse, hence -4x. The string
    // belongs to the caller, who must free it.
    BSTR tip = slider.GetToolTip();
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(tip)),
              LoadKivString(1774) + QStringLiteral(": -4x"));
    ::SysFreeString(tip);
    // Back to the middle pauses.
    guitest::Press(slider.GetSafeHwnd(), QPoint(slider.Thumb().GetCenter().x, c.y));
    guitest::Move(slider.GetSafeHwnd(), QPoint(c.x, c.y));
    guitest::Release(slider.GetSafeHwnd(), QPoint(c.x, c.y));
    EXPECT_EQ(player.mode, 2);
}

// The other direction: the player changes and the panel follows. The mode is set first because the
// slider takes its sign from it, and the speed call is what brings the panel up to date.
TEST_F(PlayControl, TheSliderAndTooltipMirrorThePlayersSpeed)
{
    ShowTrack();
    player.mode = 6;
    player.SetPlaybackSpeed(3);
    EXPECT_EQ(panel.GetSpeedSlider().GetPos(), -3);
    EXPECT_TRUE(Button("Play reverse").IsLatched());
    player.mode = 5;
    player.SetPlaybackSpeed(7);
    EXPECT_EQ(panel.GetSpeedSlider().GetPos(), 7);
    BSTR tip = panel.GetSpeedSlider().GetToolTip();
    EXPECT_TRUE(QString::fromUtf16(reinterpret_cast<const char16_t*>(tip)).endsWith(QStringLiteral(": 64x")));
    ::SysFreeString(tip);
    // While paused the slider rests at 0 whatever speed the player holds.
    player.mode = 2;
    player.SetPlaybackSpeed(7);
    EXPECT_EQ(panel.GetSpeedSlider().GetPos(), 0);
}

TEST_F(PlayControl, TheDateTimeFieldShowsThePlayersTimeWithoutSeekingAndATypedTimeSeeks)
{
    ShowTrack();
    CKivSpinDateTime& field = panel.GetDateTimeField();
    // The player reports GMT and the field shows local time, so the expected parts are converted
    // first.
    const COleDateTime reported(2025, 11, 30, 14, 5, 6);
    player.Report(reported);
    guitest::Drain();
    int d, mo, y, h, mi, s;
    field.GetDateTime(&d, &mo, &y, &h, &mi, &s);
    const COleDateTime local = CTimeUtils::Gmt2Local(reported);
    EXPECT_EQ((std::vector<int>{d, mo, y, h, mi, s}),
              (std::vector<int>{local.GetDay(), local.GetMonth(), local.GetYear(), local.GetHour(), local.GetMinute(),
                                local.GetSecond()}));
    // Filling in the field from the player must not count as an edit, or each report would send
    // the player back to its own time.
    EXPECT_TRUE(player.seeks.empty());

    // The user changes the year: the field's value, taken as local time, becomes the playback time.
    QWidget* editor = field.GetWidget();
    const QPoint inEditor(editor->width() / 2, editor->height() / 2);
    guitest::Click(field.GetSafeHwnd(), inEditor);
    guitest::Drain();
    // The click gives the editor the focus but may land in another section, so the year is
    // selected explicitly before the Up key raises it from 2025 to 2026.
    static_cast<QDateTimeEdit*>(&field)->setSelectedSection(QDateTimeEdit::YearSection);
    guitest::Key(Qt::Key_Up);
    ASSERT_TRUE(guitest::WaitFor([&] { return !player.seeks.empty(); }));
    const COleDateTime expected =
        CTimeUtils::Local2Gmt(COleDateTime(2026, 11, 30, local.GetHour(), local.GetMinute(), local.GetSecond()));
    EXPECT_NEAR(player.seeks.back(), static_cast<DATE>(expected), 0.5 * kSecond);
}

TEST_F(PlayControl, HoldingZoomInZoomsAtOnceThenRepeatsAndStopsAt16)
{
    ShowTrack();
    const QPoint p = Inside(Button("Digital zoom plus"));
    guitest::Move(Bitmap(), p);
    guitest::Press(Bitmap(), p);
    // Checked straight after the press, before any waiting: the first step comes from the press
    // itself, not from the repeat.
    ASSERT_EQ(player.zooms.size(), 1u);
    EXPECT_FLOAT_EQ(player.zooms[0], CPnlPlayControl::kZoomStep);
    ASSERT_TRUE(guitest::WaitFor([&] { return player.zooms.size() >= 8; }, std::chrono::seconds(10)));
    // The condition never holds, so this simply lets 200 ms pass with the button down, giving a
    // ninth step the chance to show up.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(200));
    guitest::Release(Bitmap(), p);
    // Never from 15.99 or more: eight steps of the square root of 2 reach 16.
    EXPECT_EQ(player.zooms.size(), 8u);
    EXPECT_NEAR(player.zoom, 16.0f, 0.01f);
    // The bar stands at 1 without zoom and rises by one a step, so eight steps bring it to 9. One
    // step back from 16 is about 11.31.
    EXPECT_EQ(panel.GetZoomBar()->GetPosition(), 9);
    ClickOn("Digital zoom min");
    EXPECT_NEAR(player.zoom, 16.0f / CPnlPlayControl::kZoomStep, 0.01f);
}

TEST_F(PlayControl, ZoomNeedsAValidActiveCameraAndALiveDeviceInitialised)
{
    EXPECT_FALSE(Button("Digital zoom plus").IsEnabled());
    EXPECT_EQ(panel.GetZoomBar()->GetPosition(), 1);
    system.hasDevice = true;
    system.deviceState = 0;
    player.Assign(CameraId(u"10.0.0.7", 2, CameraId::typeVideo, 0));
    EXPECT_FALSE(Button("Digital zoom plus").IsEnabled());
    system.deviceState = 7;
    // Assigning the same camera again makes the panel look at the device's state anew; only the
    // state differs from the refused attempt above.
    player.Assign(CameraId(u"10.0.0.7", 2, CameraId::typeVideo, 0));
    EXPECT_TRUE(Button("Digital zoom plus").IsEnabled());
    EXPECT_TRUE(panel.GetZoomBar()->IsEnabled());
}

TEST_F(PlayControl, HoveringAControlShowsItsTooltipAfterAQuarterSecond)
{
    ShowTrack();
    CTooltip& tooltip = panel.GetObjectTooltip();
    const QPoint p = Inside(Button("Goto latest"));
    guitest::Move(Bitmap(), p);
    EXPECT_EQ(tooltip.GetText(), LoadKivString(1445));
    // The literal text is checked besides the lookup, so a string table that returns the wrong
    // entry, or nothing, is noticed.
    EXPECT_EQ(tooltip.GetText(), QStringLiteral("Go to latest recording"));
    EXPECT_EQ(tooltip.GetTimer().GetElapse(), 250);
    // A tooltip without a window counts as hidden, here and in the last wait.
    EXPECT_FALSE(tooltip.GetSafeHwnd() && tooltip.IsWindowVisible());
    EXPECT_TRUE(guitest::WaitFor([&] { return tooltip.GetSafeHwnd() && tooltip.IsWindowVisible(); }));
    guitest::Move(Bitmap(), Background(panel.GetBitmapPanel()));
    EXPECT_TRUE(guitest::WaitFor([&] { return !tooltip.GetSafeHwnd() || !tooltip.IsWindowVisible(); }));
}

TEST_F(PlayControl, TheFrameInfoButtonStaysDisabledButAutomationThatIgnoresThatOpensTheDialog)
{
    ShowTrack();
    ClickOn("FrameInfo");
    EXPECT_EQ(system.frameInfos, 0);
    EXPECT_EQ(panel.GetBitmapPanel().PressControlByName(QStringLiteral("FrameInfo"), 0, 0), 0);
    EXPECT_EQ(system.frameInfos, 0);
    // The last argument makes the press ignore the disabled state. The two attempts before it show
    // that nothing else opens the dialog.
    panel.GetBitmapPanel().PressControlByName(QStringLiteral("FrameInfo"), 0, 0, true);
    EXPECT_EQ(system.frameInfos, 1);
}

TEST_F(PlayControl, DrawsItsBackgroundAndFrameInThePanelColours)
{
    const QImage shown = guitest::Grab(panel.GetSafeHwnd());
    // The panel is 176 by 240, so these are its first and last pixels, both on the frame.
    EXPECT_EQ(guitest::ColourAt(shown, 0, 0), CPnlPlayControl::kFrame);
    EXPECT_EQ(guitest::ColourAt(shown, 175, 239), CPnlPlayControl::kFrame);
    EXPECT_EQ(guitest::ColourAt(shown, 3, 3), CPnlPlayControl::kBackground);
}

// Right and bottom are exclusive, one past the last pixel: Play, from 68 to 124, is 56 pixels
// wide.
struct Layout {
    const char* name;
    int left, top, right, bottom;
};

// The layout the pictures are drawn to: each object's pixels lie where its key colour has them.
TEST_F(PlayControl, EveryObjectLiesWhereThePanelsLayoutPutsIt)
{
    const Layout layout[] = {
        {"Digital zoom plus", 10, 11, 43, 28},
        {"Digital zoom indicator", 10, 33, 26, 82},
        {"Digital zoom min", 10, 87, 43, 104},
        {"Play", 68, 30, 124, 86},
        {"Pause", 64, 10, 129, 37},
        {"Play reverse", 49, 25, 75, 90},
        {"Play forward", 117, 25, 144, 90},
        {"FrameInfo", 64, 78, 129, 105},
        {"Play slider", 42, 1, 151, 55},
        {"Goto earliest", 2, 116, 40, 139},
        {"Goto latest", 42, 116, 78, 139},
        {"Step reverse", 83, 116, 121, 139},
        {"Step forward", 123, 116, 159, 139},
    };
    // The count catches an object added to the panel without an entry here, which the loop over
    // the table would miss.
    ASSERT_EQ(panel.GetBitmapPanel().GetObjects().size(), std::size(layout));
    for (const Layout& l : layout) {
        const CSensitiveBitmapObject* o = panel.GetBitmapPanel().FindObjectByName(QString::fromLatin1(l.name));
        ASSERT_NE(o, nullptr) << l.name;
        const QRect box = o->GetBoundingBox();
        EXPECT_NEAR(box.left(), l.left, 3) << l.name;
        EXPECT_NEAR(box.top(), l.top, 3) << l.name;
        // QRect::right() is the last pixel inside the box, so one is added to compare it with the
        // exclusive edge. The same goes for the bottom.
        EXPECT_NEAR(box.right() + 1, l.right, 3) << l.name;
        EXPECT_NEAR(box.bottom() + 1, l.bottom, 3) << l.name;
    }
}

// Plain functions that need no window, and a suite name of their own because a gtest suite can't
// mix TEST with TEST_F. A step outside 1 to 7 starts again at 1, so 8 gives 1 while 7 stays 7. The
// factor for such a step is 0.
TEST(PlayControlSteps, NextStepAndFactor)
{
    const int steps[][2] = {{1, 2}, {6, 7}, {7, 7}, {0, 1}, {-2, 1}, {8, 1}};
    for (const auto& s : steps)
        EXPECT_EQ(CPnlPlayControl::NextSpeedStep(s[0]), s[1]) << s[0];
    EXPECT_EQ(CPnlPlayControl::SpeedFactor(1), 1);
    EXPECT_EQ(CPnlPlayControl::SpeedFactor(3), 4);
    EXPECT_EQ(CPnlPlayControl::SpeedFactor(7), 64);
    EXPECT_EQ(CPnlPlayControl::SpeedFactor(8), 0);
}

// The player outlives the panel and would otherwise go on calling an observer that is gone.
// TearDown destroys the panel a second time after this, so that has to be harmless.
TEST_F(PlayControl, DestroyingItLeavesThePlayer)
{
    EXPECT_EQ(player.observers.count(&panel), 1u);
    panel.DestroyWindow();
    EXPECT_EQ(player.observers.count(&panel), 0u);
}

} // namespace

TEST_F(PlayControl, TheSpeedSliderChannelIsDrawnInTheShellsChannelColour)
{
    ShowTrack();
    CKivSlider& slider = panel.GetSpeedSlider();
    const QImage shown = guitest::Grab(slider.GetSafeHwnd());
    ASSERT_FALSE(shown.isNull());
    const QRgb channel = guitest::Pixel(0xFF8C00);
    int found = 0;
    // Counts exact matches over the whole image, so it doesn't matter in which rows the channel
    // lies.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            found += shown.pixel(x, y) == channel;
    // The channel runs along most of the slider's width.
    EXPECT_GT(found, shown.width() / 2);
}
