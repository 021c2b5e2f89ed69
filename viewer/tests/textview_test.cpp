// The text view beside a real player 1, driven as a user drives it: lines of the active tile's
// camera move into the list on the poll timer in order, without duplicates and capped; the
// Pause button freezes the list and unlocks Save and Copy; copying takes the selected lines (or
// all) with single line feeds; saving writes UTF-16 LE with a byte-order mark; a double-click
// moves the player without clearing the list, while seeks, reverse play and another camera
// clear it.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include <sys/stat.h>

#include "platform/base/nativepath.h"
#include "platform/ui/msgmap.h"
#include "player/playmode.h"
#include "testsupport/guidriver.h"
#include "textview_support.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/textview.h"

namespace {

using viewertest::PlayerHost;

// DATE counts days, so one second is 1/86400; the tests give line times in seconds and scale them
// with this.
constexpr DATE kSecond = 1.0 / 86400.0;
constexpr DATE kBase = 37402.0; // 2002-05-26

// The ids differ in the track number alone, which is enough for the view to treat them as
// different cameras.
CameraId Track(int n)
{
    return CameraId(u"/exports/shop.qzt", static_cast<ULONG>(n), CameraId::typeTrack, 0);
}

struct CloseCount final : INotifyEvent {
    int n = 0;
    void Notify(void*) override { ++n; }
};

// Shows a 300 x 400 view beside a player with two cameras. Tests feed it lines through Say, let
// the timer run with Moved and read the result with Lines.
class TextView : public PlayerHost {
protected:
    void SetUp() override
    {
        PlayerHost::SetUp();
        // A failed ASSERT in the base SetUp leaves just that function, so the failure has to be
        // checked here before the player is used.
        if (HasFatalFailure())
            return;
        ShowCameras(2, {Track(1), Track(2)});
        CameraId active;
        player->GetActiveCamera(&active);
        ASSERT_EQ(active, Track(1)) << "the active tile keeps the view's camera";
        view = std::make_unique<CTextView>();
        ASSERT_TRUE(view->Create(nullptr, nullptr, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                 CRect(564, 0, 864, 400), &main, 0));
        // The view keeps a bare pointer to closed, which is why TearDown destroys the view while
        // the fixture's members still exist.
        view->SetCloseCallback(&closed);
        // Showing is what makes the view take over the active camera and start its poll timer.
        // Without it Say would have no effect, as the line's camera would not match.
        view->ShowWindow(SW_SHOW);
        guitest::Drain();
    }
    void TearDown() override
    {
        // The dialog hook is shared by the whole process. The one set by Saving captures its
        // fixture, so it must not outlive the test.
        CTextView::SetSaveDialog({});
        if (view && view->GetSafeHwnd())
            view->DestroyWindow();
        // The view goes before the player does, because it detaches itself from the player when it
        // is destroyed.
        view.reset();
        PlayerHost::TearDown();
    }
    // Finds a button by its window text, the name that CTextView::OnCreate gives it.
    HWND Control(const char* name) const { return guitest::FindByText(view->GetSafeHwnd(), QString::fromLatin1(name)); }
    void ClickControl(const char* name)
    {
        const HWND button = Control(name);
        ASSERT_NE(button, nullptr) << name;
        // The middle of a 32 x 24 button.
        guitest::Click(button, QPoint(16, 12));
        guitest::Drain();
    }
    // Calls the observer method directly, so no recording with text is needed. The line is queued
    // at most: it reaches the list on a later timer tick, and not at all if the track is not the
    // active one or the view is paused.
    void Say(double seconds, const QString& text, int track = 1)
    {
        const CameraId camera = Track(track);
        view->TextMessageReceived(player, &camera, kBase + seconds * kSecond, text);
    }
    // Waits until the poll timer has moved what is queued.
    bool Moved()
    {
        // An empty queue also counts as moved, so this says nothing about whether a line was
        // accepted; tests check Lines afterwards.
        return guitest::WaitFor([&] { return view->GetPendingCount() == 0; });
    }
    QStringList Lines()
    {
        QStringList out;
        for (int i = 0; i < view->GetList().topLevelItemCount(); ++i)
            out.push_back(view->GetList().topLevelItem(i)->text(0));
        return out;
    }
    QPoint LineCentre(int i)
    {
        CKivListBox& list = view->GetList();
        // visualItemRect is in viewport coordinates while the click goes to the list's own window,
        // hence the mapping.
        return list.viewport()->mapTo(&list, list.visualItemRect(list.topLevelItem(i)).center());
    }
    // Gives line i the time kBase + i seconds, so the third line lies at 2 s. The list must be
    // empty beforehand or the comparison fails. An ASSERT in here ends just this helper, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Fill(const QStringList& texts)
    {
        for (int i = 0; i < texts.size(); ++i)
            Say(i, texts[i]);
        ASSERT_TRUE(Moved());
        ASSERT_EQ(Lines(), texts);
    }

    std::unique_ptr<CTextView> view;
    CloseCount closed;
};

TEST_F(TextView, ControlsSitWhereTheLayoutPutsThemAndSaveAndCopyStartDisabled)
{
    // Changing the height from 400 to 360 makes the positions come from Layout instead of from
    // OnCreate.
    view->MoveWindow(CRect(564, 0, 864, 360));
    guitest::Drain();
    struct Expected {
        const char* name;
        int x;
        bool enabled;
    };
    // The buttons are 32 wide with gaps of 4, so they start 36 apart: 4, 40, 76, 112.
    for (const Expected& e : {Expected{"TextView.btnPause", 4, true}, Expected{"TextView.btnSave", 40, false},
                              Expected{"TextView.btnCopy", 76, false}, Expected{"TextView.btnClear", 112, true}}) {
        const HWND button = Control(e.name);
        ASSERT_NE(button, nullptr) << e.name;
        RECT r{};
        ::GetWindowRect(button, &r);
        // GetWindowRect gives screen coordinates, but the layout is stated relative to the view.
        POINT topLeft{r.left, r.top};
        ::ScreenToClient(view->GetSafeHwnd(), &topLeft);
        EXPECT_EQ(topLeft.x, e.x) << e.name;
        EXPECT_EQ(topLeft.y, 360 - 28) << e.name;
        EXPECT_EQ(r.right - r.left, 32) << e.name;
        EXPECT_EQ(r.bottom - r.top, 24) << e.name;
        EXPECT_EQ(::IsWindowEnabled(button) != FALSE, e.enabled) << e.name;
    }
    RECT list{};
    ::GetWindowRect(view->GetList().GetSafeHwnd(), &list);
    // The list runs from 4 to 296 across and from 24 to 328 down, which gives 292 x 304.
    EXPECT_EQ(list.right - list.left, 300 - 8);
    EXPECT_EQ(list.bottom - list.top, 360 - 32 - 24);
    EXPECT_EQ(::GetDlgCtrlID(view->GetList().GetSafeHwnd()), static_cast<int>(CTextView::kListId));

    const QImage shown = guitest::Grab(view->GetSafeHwnd());
    // The frame is one pixel wide, at columns 0 and 299. Column 2 lies between the frame and the
    // list, and (200, 345) lies below the list and to the right of the last button, which ends at
    // 144.
    EXPECT_EQ(guitest::ColourAt(shown, 0, 100), CTextView::kFrameColour);
    EXPECT_EQ(guitest::ColourAt(shown, 299, 100), CTextView::kFrameColour);
    EXPECT_EQ(guitest::ColourAt(shown, 2, 100), CTextView::kBackColour);
    EXPECT_EQ(guitest::ColourAt(shown, 200, 345), CTextView::kBackColour);
}

TEST_F(TextView, LinesOfTheActiveCameraArriveOnTheTimerInOrderWithoutDuplicates)
{
    Say(1, QStringLiteral("Till 1: receipt 1"));
    Say(2, QStringLiteral("Till 1: receipt 2"));
    // Nothing has run the message loop since the lines were queued, so the timer had no chance to
    // fire.
    EXPECT_EQ(Lines(), QStringList()) << "lines wait for the poll timer";
    EXPECT_EQ(view->GetPendingCount(), 2u);
    ASSERT_TRUE(Moved());
    Say(2, QStringLiteral("Till 1: receipt 2")); // the last line again
    Say(1.5, QStringLiteral("late")); // between the first and the last line
    // A line at the time of the last one is a duplicate only if its text is the same too, so this
    // one stays.
    Say(2, QStringLiteral("Till 1: other text")); // same time, other text
    Say(3, QStringLiteral("from camera 2"), 2);
    Say(4, QStringLiteral("Till 1: receipt 4"));
    ASSERT_TRUE(Moved());
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("Till 1: receipt 1"), QStringLiteral("Till 1: receipt 2"),
                                    QStringLiteral("Till 1: other text"), QStringLiteral("Till 1: receipt 4")}));
}

TEST_F(TextView, TheListKeepsTheNewest999Lines)
{
    for (int i = 0; i < 1005; ++i)
        Say(i, QString::number(i));
    ASSERT_TRUE(Moved());
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 999);
    EXPECT_EQ(lines.front(), QStringLiteral("6"));
    EXPECT_EQ(lines.back(), QStringLiteral("1004"));
    // The newest line is scrolled into view->
    CKivListBox& list = view->GetList();
    EXPECT_TRUE(list.viewport()->rect().intersects(list.visualItemRect(list.topLevelItem(998))));
}

class PollPeriod : public TextView, public ::testing::WithParamInterface<std::pair<int, UINT>> {};

TEST_P(PollPeriod, FollowsThePlayersSpeed)
{
    const auto [speed, period] = GetParam();
    // Another speed is set first so that the second call is a real change for each parameter: 2
    // and then 1 for speed 1, otherwise 1 and then the speed.
    player->SetPlaybackSpeed(speed == 1 ? 2 : 1);
    player->SetPlaybackSpeed(speed);
    EXPECT_EQ(view->GetPollPeriod(), period);
    EXPECT_EQ(CTextView::PollPeriod(speed), period);
}

// The values lie on both sides of the steps at 4 and 6. A negative speed falls below both and gets
// the shortest period.
INSTANTIATE_TEST_SUITE_P(Speeds, PollPeriod,
                         ::testing::Values(std::pair{1, 100u}, std::pair{3, 100u}, std::pair{4, 250u},
                                           std::pair{5, 250u}, std::pair{6, 500u}, std::pair{7, 500u},
                                           std::pair{-5, 100u}));

TEST_F(TextView, PauseFreezesTheListAndUnlocksSaveAndCopy)
{
    ASSERT_NO_FATAL_FAILURE(Fill({QStringLiteral("one")}));
    ClickControl("TextView.btnPause");
    EXPECT_TRUE(view->IsPaused());
    EXPECT_TRUE(::IsWindowEnabled(Control("TextView.btnSave")));
    EXPECT_TRUE(::IsWindowEnabled(Control("TextView.btnCopy")));
    Say(5, QStringLiteral("while frozen"));
    // Text that arrives during a pause is dropped on arrival, not queued for later.
    EXPECT_EQ(view->GetPendingCount(), 0u);
    // The condition is never met, so this just keeps the message loop running for 300 ms, long
    // enough for ticks of a 100 ms timer.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("one")});

    // Clearing keeps the pause but locks Save and Copy again.
    ClickControl("TextView.btnClear");
    EXPECT_EQ(Lines(), QStringList());
    EXPECT_TRUE(view->IsPaused());
    EXPECT_FALSE(::IsWindowEnabled(Control("TextView.btnCopy")));

    ClickControl("TextView.btnPause");
    EXPECT_FALSE(view->IsPaused());
    EXPECT_FALSE(::IsWindowEnabled(Control("TextView.btnSave")));
    Say(6, QStringLiteral("running again"));
    ASSERT_TRUE(Moved());
    // The line sent during the pause does not turn up after it.
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("running again")});
}

TEST_F(TextView, CopyTakesTheSelectedLinesOrAllOfThemWithSingleLineFeeds)
{
    ASSERT_NO_FATAL_FAILURE(Fill({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
    // Copy is disabled until the view is paused.
    ClickControl("TextView.btnPause");
    QClipboard* clipboard = QGuiApplication::clipboard();

    ClickControl("TextView.btnCopy");
    EXPECT_EQ(clipboard->text(), QStringLiteral("a\nb\nc\nd"));

    // A plain click selects b and a Ctrl click adds d. The line c between them must stay out of
    // the copied text.
    guitest::Click(view->GetList().GetSafeHwnd(), LineCentre(1));
    guitest::Click(view->GetList().GetSafeHwnd(), LineCentre(3), Qt::LeftButton, Qt::ControlModifier);
    guitest::Drain();
    ClickControl("TextView.btnCopy");
    EXPECT_EQ(clipboard->text(), QStringLiteral("b\nd"));
}

TEST_F(TextView, CtrlCCopiesOnlyWhileFrozen)
{
    ASSERT_NO_FATAL_FAILURE(Fill({QStringLiteral("first"), QStringLiteral("second")}));
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known text makes an unwanted copy visible.
    clipboard->setText(QStringLiteral("untouched"));
    // The click selects a line and gives the list the focus, the state in which Qt's own copy
    // would act on Ctrl+C if the view's key filter let it through.
    guitest::Click(view->GetList().GetSafeHwnd(), LineCentre(0));
    guitest::Key(Qt::Key_C, Qt::ControlModifier);
    guitest::Drain();
    EXPECT_EQ(clipboard->text(), QStringLiteral("untouched"));

    ClickControl("TextView.btnPause");
    guitest::Click(view->GetList().GetSafeHwnd(), LineCentre(1));
    guitest::Key(Qt::Key_C, Qt::ControlModifier);
    guitest::Drain();
    EXPECT_EQ(clipboard->text(), QStringLiteral("second"));
}

TEST_F(TextView, ClickingASelectedLineAgainDeselectsIt)
{
    ASSERT_NO_FATAL_FAILURE(Fill({QStringLiteral("a"), QStringLiteral("b")}));
    const HWND list = view->GetList().GetSafeHwnd();
    // The first click changes the selection, so the view leaves it alone. The second changes
    // nothing, and that is how the view knows to deselect the line.
    guitest::Click(list, LineCentre(1));
    guitest::Drain();
    EXPECT_TRUE(view->GetList().topLevelItem(1)->isSelected());
    guitest::Click(list, LineCentre(1));
    guitest::Drain();
    EXPECT_FALSE(view->GetList().topLevelItem(1)->isSelected());
    ClickControl("TextView.btnPause");
    EXPECT_EQ(view->GetText(), QStringLiteral("a\nb")) << "nothing selected: every line";
}

TEST_F(TextView, DoubleClickMovesThePlayerAndKeepsTheListWhileAnotherSeekClearsIt)
{
    ASSERT_NO_FATAL_FAILURE(Fill({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    guitest::DoubleClick(view->GetList().GetSafeHwnd(), LineCentre(2));
    guitest::Drain();
    // The line at index 2 has the time 2 s. The tolerance of 1e-9 days is about 0.09 ms.
    EXPECT_NEAR(player->GetPlaybackTime(), kBase + 2 * kSecond, 1e-9);
    EXPECT_EQ(Lines().size(), 3);

    // This seek does not come from the list, so it clears it. It also shows that the exception for
    // the double-click held for one seek only.
    player->SetPlaybackTime(kBase + 100 * kSecond);
    EXPECT_EQ(Lines(), QStringList());
}

TEST_F(TextView, AnotherCameraOrReversePlayClearsTheListAndTheSameCameraDoesNot)
{
    ASSERT_NO_FATAL_FAILURE(Fill({QStringLiteral("a")}));
    player->ActivateCameo(1);
    EXPECT_EQ(Lines().size(), 1) << "the same tile again";
    player->SetPlayMode(PlayModeForward);
    EXPECT_EQ(Lines().size(), 1) << "forward play";
    player->SetPlayMode(PlayModeReverse);
    EXPECT_EQ(Lines(), QStringList()) << "reverse play";

    // The player is still in reverse here. The list is cleared when the mode changes, not for as
    // long as it lasts, so new lines are accepted.
    ASSERT_NO_FATAL_FAILURE(Fill({QStringLiteral("b")}));
    player->ActivateCameo(2);
    EXPECT_EQ(Lines(), QStringList());
    // Both lines have the same time, so the camera alone decides which one is taken.
    Say(9, QStringLiteral("camera 2 now"), 2);
    Say(9, QStringLiteral("camera 1 is not shown"), 1);
    ASSERT_TRUE(Moved());
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("camera 2 now")});
}

TEST_F(TextView, HiddenTheViewStopsPollingAndStopsListening)
{
    ASSERT_NO_FATAL_FAILURE(Fill({QStringLiteral("kept")}));
    // WM_CLOSE hides the view and does not destroy it, so it can be shown again below.
    view->SendMessage(WM_CLOSE);
    guitest::Drain();
    EXPECT_FALSE(view->IsWindowVisible());
    EXPECT_EQ(view->GetPollPeriod(), 0u);
    // A view that still listened would restart its timer at the new speed and clear its list on
    // the seek.
    player->SetPlaybackSpeed(6);
    player->SetPlaybackTime(kBase);
    EXPECT_EQ(view->GetPollPeriod(), 0u);
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("kept")}) << "hiding keeps the content";

    view->ShowWindow(SW_SHOW);
    guitest::Drain();
    EXPECT_EQ(view->GetPollPeriod(), 500u) << "the player's speed is taken at once";
    // The callback belongs to the button in the title row; WM_CLOSE does not go through it.
    EXPECT_EQ(closed.n, 0);
}

TEST_F(TextView, TheCloseButtonCallsTheCloseCallback)
{
    // The close button gets no name in OnCreate, so it is found by its size of 13 x 13.
    const HWND close = guitest::Find(view->GetSafeHwnd(), [](HWND h) {
        RECT r{};
        ::GetWindowRect(h, &r);
        return r.right - r.left == 13 && r.bottom - r.top == 13;
    });
    ASSERT_NE(close, nullptr);
    guitest::Click(close, QPoint(6, 6));
    guitest::Drain();
    EXPECT_EQ(closed.n, 1);
}

// Replaces the save dialog with one that answers with path and notes the title and extension it
// was asked with.
class Saving : public TextView {
protected:
    void SetUp() override
    {
        TextView::SetUp();
        if (HasFatalFailure())
            return;
        path = dir.filePath(QStringLiteral("text.txt"));
        // The lambda reads path when it is called, so a test can still change path after SetUp.
        CTextView::SetSaveDialog([this](CWnd*, const QString&, const QString& title, const QString& extension) {
            asked.push_back(title + QLatin1Char('|') + extension);
            return path;
        });
    }
    // A missing or unreadable file gives an empty array, which differs from a saved empty text, as
    // that has its two mark bytes.
    QByteArray Saved() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
    QString path;
    QStringList asked;
};

TEST_F(Saving, TheFileIsUtf16LittleEndianWithAByteOrderMarkAndLineFeeds)
{
    ASSERT_NO_FATAL_FAILURE(Fill({QStringLiteral("Till 1"), QStringLiteral("\u00fcber \u20ac")}));
    ClickControl("TextView.btnPause");
    ClickControl("TextView.btnSave");
    EXPECT_EQ(asked, QStringList{QStringLiteral("Save text|.txt")});
    // 13 characters of two bytes each and the two mark bytes make 28. The length is given because
    // the text contains zero bytes. The literal is split before the 1, as \0 followed by 1 would
    // be read as one octal escape.
    const QByteArray expected("\xFF\xFE"
                              "T\0i\0l\0l\0 \0"
                              "1\0\n\0\xFC\0"
                              "b\0e\0r\0 \0\xAC\x20",
                              28);
    EXPECT_EQ(Saved(), expected);
}

TEST_F(Saving, AReadOnlyFileIsReplacedAndCtrlSSavesToo)
{
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old content is longer than the four new bytes, so a file that was not truncated
        // would show a leftover tail.
        old.write("an older and longer text than the new one");
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    ASSERT_NO_FATAL_FAILURE(Fill({QStringLiteral("x")}));
    ClickControl("TextView.btnPause");
    guitest::Click(view->GetList().GetSafeHwnd(), LineCentre(0));
    guitest::Key(Qt::Key_S, Qt::ControlModifier);
    guitest::Drain();
    EXPECT_EQ(Saved(), QByteArray("\xFF\xFEx\0", 4));
}

// The message box that the call opens, closed with OK: its caption and its text's pixels.
struct BoxSeen {
    QString caption;
    QImage text;
};
// A message box runs its own loop until it is closed, so open() does not return before that. The
// timer ticks inside that loop, finds the box by its label, records it and posts OK. If no box
// appears, the returned image is null.
BoxSeen CloseBoxWithOk(const std::function<void()>& open)
{
    BoxSeen seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const HWND label = guitest::FindById(nullptr, CKivMsgBox::kLabelId);
        const HWND box = label ? ::GetParent(label) : nullptr;
        // The box may exist before it is on screen; the next tick tries again.
        if (!box || !::IsWindowVisible(box) || !guitest::Show(box))
            return;
        // Stopped before the grab, so that a further tick cannot handle the same box twice.
        poll.stop();
        char16_t buffer[256];
        seen.caption = QString::fromUtf16(buffer, ::GetWindowText(box, buffer, 256));
        seen.text = guitest::Grab(label);
        ::PostMessage(box, WM_COMMAND, IDOK, 0);
    });
    poll.start(20);
    open();
    poll.stop();
    return seen;
}

// A folder or name of bytes that are no UTF-8 (a disk of another system): the file is written
// under those very bytes.
TEST(SavingText, ANameOfBytesThatAreNoTextIsWrittenByThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A lone byte E9 is not valid UTF-8, so an ordinary conversion of this name would not give the
    // same bytes back.
    const QByteArray folder = dir.path().toUtf8() + "/d\xe9p";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QString path = vt::PathFromNative(folder + "/caf\xe9.txt");
    ASSERT_EQ(CTextView::WriteTextFile(path, QStringLiteral("line")), 0);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/caf\xe9.txt").constData(), &st), 0);
    // Two mark bytes and four characters of two bytes: 10.
    EXPECT_EQ(st.st_size, 2 + 4 * 2);
}

TEST_F(Saving, AFileThatCannotBeCreatedIsReported)
{
    // The parent folders do not exist, so open fails with ENOENT, which the view does not count
    // among the errors of rights or space.
    path = dir.filePath(QStringLiteral("missing/folder/text.txt"));
    ASSERT_NO_FATAL_FAILURE(Fill({QStringLiteral("x")}));
    ClickControl("TextView.btnPause");
    const BoxSeen seen = CloseBoxWithOk([&] { ClickControl("TextView.btnSave"); });
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_FALSE(seen.text.isNull()) << "no message box";
    // The label is captured as pixels, so boxes with the known texts are opened and compared as
    // images.
    const BoxSeen unknown = CloseBoxWithOk([] {
        KivMessageBox(QStringLiteral("Requested operation failed due to unknown error"), IDS_KIV_ERROR, MB_ICONHAND);
    });
    const BoxSeen rights = CloseBoxWithOk([] {
        KivMessageBox(
            QStringLiteral("Failed to create file.\nPlease check for sufficient disk space and access rights."),
            IDS_KIV_ERROR, MB_ICONHAND);
    });
    EXPECT_EQ(seen.caption, unknown.caption);
    EXPECT_TRUE(guitest::SameImage(seen.text, unknown.text));
    // The other message must look different, or the match above would prove nothing.
    EXPECT_FALSE(guitest::SameImage(seen.text, rights.text));
}

} // namespace
