// The about box: sized to its picture, closed by clicks and keys except the Ctrl combinations
// that must not close it.
#include <gtest/gtest.h>

#include <QTimer>

#include <functional>

#include "platform/ui/resource.h"
#include "ui/toolkit/aboutdlg.h"
#include "ui/toolkit/guitests/controlhost.h"

namespace {

// Shows the box, lets act work on it once it is up, and tells whether it closed by itself.
struct Outcome {
    // True when the dialog ended with IDCANCEL, the result its own input handling gives. The
    // fallback timer ends it with IDOK, so the two endings can be told apart.
    bool closedByInput = false;
    INT_PTR result = 0;
};

// DoModal does not return until the box is ended, so the work is driven from timers that fire in
// its loop: poll waits for the window and runs act once, then late puts a limit on how long the
// box may stay.
Outcome Show(const std::function<void(CKivAboutDlg&)>& act)
{
    CKivAboutDlg box(QStringLiteral("Vantrel Viewer"));
    Outcome out;
    QTimer late; // both timers go with this call
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The first ticks can come before DoModal has created and shown the window; they do
        // nothing and the next tick, 20 ms later, looks again.
        if (!box.m_hWnd || !box.IsWindowVisible())
            return;
        // Stopped before act, so that a tick arriving while act handles events cannot run act a
        // second time.
        poll.stop();
        EXPECT_TRUE(guitest::Show(box.m_hWnd));
        act(box);
        // What input did not close is ended a little later with another result.
        late.start(300);
    });
    late.setSingleShot(true);
    // Input may have closed the box within the 300 ms, so the window is checked before it is
    // ended.
    QObject::connect(&late, &QTimer::timeout, [&] {
        if (box.m_hWnd)
            box.EndDialog(IDOK);
    });
    poll.start(20);
    out.result = box.DoModal();
    out.closedByInput = out.result == IDCANCEL;
    return out;
}

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool closes;
};

class AboutKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(AboutKeys, CloseOrNot)
{
    const KeyCase& c = GetParam();
    const Outcome out = Show([&](CKivAboutDlg&) {
        // Ctrl by itself is only pressed, with its own modifier set; the other cases go through
        // Key with the modifiers of their row.
        if (c.key == Qt::Key_Control)
            guitest::KeyPress(Qt::Key_Control, Qt::ControlModifier);
        else
            guitest::Key(c.key, c.modifiers);
    });
    // A case that must not close the box ends through the late timer with IDOK, so it takes at
    // least 300 ms.
    EXPECT_EQ(out.closedByInput, c.closes);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AboutKeys,
    ::testing::Values(KeyCase{"CtrlAlone", Qt::Key_Control, Qt::ControlModifier, false},
                      KeyCase{"CtrlM", Qt::Key_M, Qt::ControlModifier, false},
                      KeyCase{"CtrlKeypadMinus", Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, false},
                      KeyCase{"A", Qt::Key_A, Qt::NoModifier, true}, KeyCase{"Tab", Qt::Key_Tab, Qt::NoModifier, true},
                      KeyCase{"M", Qt::Key_M, Qt::NoModifier, true},
                      KeyCase{"Escape", Qt::Key_Escape, Qt::NoModifier, true}),
    [](const auto& p) { return std::string(p.param.name); });

struct ClickCase {
    const char* name;
    Qt::MouseButton button;
};

class AboutClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(AboutClicks, AnyButtonCloses)
{
    const Outcome out =
        Show([&](CKivAboutDlg& box) { guitest::Press(box.Picture(), QPoint(100, 40), GetParam().button); });
    // The press alone closes the box, so Show returns with the button still down. It is let go
    // here, or the next test would start with it held.
    guitest::ReleaseHeld(GetParam().button);
    EXPECT_TRUE(out.closedByInput);
}

INSTANTIATE_TEST_SUITE_P(Buttons, AboutClicks,
                         ::testing::Values(ClickCase{"Left", Qt::LeftButton}, ClickCase{"Right", Qt::RightButton},
                                           ClickCase{"Middle", Qt::MiddleButton}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(About, IsAsLargeAsItsPictureWithTheTitleOnIt)
{
    const QImage picture = vt::LoadResourceBitmap(CKivAboutDlg::kPicture);
    ASSERT_FALSE(picture.isNull());
    // Nothing in this act closes the box, so the late timer ends it and the outcome is of no
    // interest.
    Show([&](CKivAboutDlg& box) {
        CRect client;
        box.GetClientRect(&client);
        EXPECT_EQ(client.Width(), picture.width());
        EXPECT_EQ(client.Height(), picture.height());
        const QImage shot = guitest::Grab(box.m_hWnd);
        // White title pixels in its rectangle; the picture elsewhere.
        int white = 0;
        // The scan covers 182 by 24 pixels and counts exact white only. Smoothed glyph edges do
        // not count, hence the low threshold of 20.
        for (int y = 62; y < 86; ++y)
            for (int x = 18; x < 200; ++x)
                white += guitest::ColourAt(shot, x, y) == RGB(255, 255, 255);
        EXPECT_GT(white, 20);
        // This point lies right of and above the scanned title area, so the picture must show
        // through unchanged.
        EXPECT_EQ(shot.pixel(300, 40), picture.pixel(300, 40));
        EXPECT_EQ(box.Picture().m_strTitle, QStringLiteral("Vantrel Viewer"));
    });
}

} // namespace
