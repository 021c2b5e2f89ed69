// The selection as the ruler, the rows and the user meet it: its duration label, its hit test,
// its pictures (also in a window wider than 3000 pixels), its menu per right and capability,
// and its commands, which check the user's right themselves and tell an unchecked range apart
// from an authentic one.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <functional>

#include "model/device.h"
#include "model/system.h"
#include "msgboxes.h"
#include "sdkaccess/systemdevice.h"
#include "testsupport/guidriver.h"
#include "testsupport/timeline/fakes.h"
#include "timeline/authprogress.h"
#include "timeline/selection.h"
#include "timeline/timelinewnd.h"
#include "ui/toolkit/msgbox.h"

using namespace timeline;
using namespace timeline::testing;

namespace {

// DATE counts days, so a second is 1/86400 of a day. Expected times are built with the same
// expression as the selected range, kT0 + 60 * kSec, which lets the tests compare them exactly
// instead of within a tolerance.
constexpr DATE kT0 = 46000.0;
constexpr DATE kSec = 1.0 / 86400.0;

// The user side as the test sets it: rights are handed back as they stand at the moment of the
// call, so a test can change them between two commands on the same selection.
class Users : public ITimelineUserSystem {
public:
    SelectionRights rights;
    // Keyed by the camera's device text, which the fixture's Camera(n) builds as "dev1", "dev2"
    // and so on.
    std::map<QString, SelectionDevice> devices;
    bool tavik = false;
    SelectionRights GetCurrentRights() override { return rights; }
    SelectionDevice FindDevice(const CameraId& camera) override
    {
        // A lookup with find leaves the map as it is; a camera without an entry gets a default
        // SelectionDevice.
        const auto it = devices.find(camera.DeviceText());
        return it == devices.end() ? SelectionDevice{} : it->second;
    }
    bool HasTavikRecorder() override { return tavik; }
    bool GetInstantPlaybackTime(int&) override { return false; }
};

// A manager whose capabilities and retention answers the test sets; it notes what it was asked.
class Manager : public FakeDatabase {
public:
    // Each capability starts off, so a test turns on just those it is about and a command that
    // slips past its check shows up in calls.
    bool authenticate = false, erase = false, remoteDelete = false, protect = false, unprotect = false,
         restrict = false, unrestrict = false;
    // What the delete, protect and restrict operations and their opposites return. They note the
    // call first, so a failing operation still appears in calls.
    bool succeed = true;
    // Handed out by Delete whatever succeed says; a test of a failed delete sets both.
    std::vector<QString> errors;
    // One entry per operation in the order they came. Retention calls carry the number of cameras,
    // as in "protect 2"; the authentication entries are the bare words "authenticate" and
    // "cancel".
    std::vector<std::string> calls;
    // The status the check ends with, delivered from the event loop; -1: at once with 1.
    int checkStatus = 0;
    // Stays at kAuthNotStarted until the check has ended, so whoever asks too early gets that and
    // not the verdict.
    int finalStatus = mediadb::kAuthNotStarted;
    // The range of the last check, kept apart from the range of the last delete or retention call
    // below.
    std::pair<DATE, DATE> checked{};
    std::pair<DATE, DATE> range{};

    bool CanAuthenticate() override { return authenticate; }
    bool CanErase() override { return erase; }
    bool CanRemoteDelete() override { return remoteDelete; }
    bool CanProtect() override { return protect; }
    bool CanUnprotect() override { return unprotect; }
    bool CanRestrict() override { return restrict; }
    bool CanUnrestrict() override { return unrestrict; }
    // The error texts go out through failed before the call is noted; the result comes from
    // succeed by way of Note.
    bool Delete(DATE b, DATE e, const CameraList& c, std::vector<QString>& failed) override
    {
        failed = errors;
        return Note("delete", b, e, c);
    }
    bool Protect(DATE b, DATE e, const CameraList& c) override { return Note("protect", b, e, c); }
    bool Unprotect(DATE b, DATE e, const CameraList& c) override { return Note("unprotect", b, e, c); }
    bool Restrict(DATE b, DATE e, const CameraList& c) override { return Note("restrict", b, e, c); }
    bool Unrestrict(DATE b, DATE e, const CameraList& c) override { return Note("unrestrict", b, e, c); }
    // Ends the check by one of two routes. With checkStatus 0 or 2 the call returns first and the
    // end comes from a timer 30 ms later, so the caller has to run an event loop. With -1 the
    // observers hear of the end, with status 1, before this call returns.
    void StartAuthentication(DATE b, DATE e, ULONG) override
    {
        checked = {b, e};
        calls.push_back("authenticate");
        const auto end = [this] {
            // Set before the observers are told, so one that asks GetAuthenticationStatus from
            // inside its callback already gets the final value.
            finalStatus = checkStatus < 0 ? 1 : checkStatus;
            // A copy, because an observer may take itself off the list when it hears of the end,
            // which would upset a loop over the list itself.
            const auto list = observers;
            for (auto* o : list)
                if (auto* events = dynamic_cast<mediadb::ISDKMediaDatabaseEvents*>(o))
                    events->OnAuthenticationProgress(this, 100, checkStatus < 0 ? 1 : checkStatus);
        };
        if (checkStatus < 0)
            end();
        else
            QTimer::singleShot(30, end);
    }
    int GetAuthenticationStatus() override { return finalStatus; }
    void CancelAuthentication() override { calls.push_back("cancel"); }
    // The common end of the delete and retention calls: it keeps the operation's name with the
    // camera count and the range, then gives the answer the test chose. With the fixture's two
    // cameras Protect leaves "protect 2".
    bool Note(const char* what, DATE b, DATE e, const CameraList& c)
    {
        calls.push_back(std::string(what) + " " + std::to_string(c.size()));
        range = {b, e};
        return succeed;
    }
};

// A selection of one minute over two cameras, with the manager and the user system replaced by the
// classes above. Tests set rights and capabilities first, then build the menu or send a command,
// and read the outcome from manager.calls, the cache or the message box.
class Selection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { guitest::EnsureApplication(); }
    void SetUp() override
    {
        manager.tracks[1] = {Camera(1), QStringLiteral("One"), QString()};
        manager.tracks[2] = {Camera(2), QStringLiteral("Two"), QString()};
        // The recording reaches a day to either side of kT0, so the selected minute lies well
        // inside it.
        manager.first = kT0 - 1;
        manager.last = kT0 + 1;
        system.manager = &manager;
        system.databases = {&manager};
        cache.SetCameras({Camera(1), Camera(2)});
        selection.SetUserSystem(&users);
        // This range is what the manager is expected to receive; tests that need no selection
        // clear it again.
        cache.SetSelectionRange(kT0, kT0 + 60 * kSec);
    }
    // Camera(2) is input 2 of device "dev2": each camera has a device of its own, so a test can
    // give the two tracks different device records.
    CameraId Camera(ULONG n) const { return CameraId(QStringLiteral("dev%1").arg(n), n, CameraId::typeVideo, 0); }
    // Builds the menu afresh on each call, so it reflects the rights and capabilities of that
    // moment, and gives each item's id with its greyed state in menu order.
    std::vector<std::pair<UINT, bool>> MenuItems()
    {
        selection.BuildContextMenu();
        std::vector<std::pair<UINT, bool>> items;
        const HMENU menu = selection.GetMenu().m_hMenu;
        // Separators have the id 0 and are left out. The state is asked for by position, as the
        // index i is not a command id.
        for (int i = 0; i < ::GetMenuItemCount(menu); ++i)
            if (const UINT id = ::GetMenuItemID(menu, i); id != 0)
                items.emplace_back(id, (::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0);
        return items;
    }
    // The ids alone, greyed items included: being offered and being enabled are tested separately.
    std::vector<UINT> MenuIds()
    {
        std::vector<UINT> ids;
        for (const auto& [id, greyed] : MenuItems())
            ids.push_back(id);
        return ids;
    }

    // The order of these members matters. The cache takes the address of the system and the
    // selection that of the cache, so they are declared after what they point to and destroyed
    // before it.
    Manager manager;
    FakeSystem system;
    Users users;
    CTNXTimelineCache cache{nullptr, 2, &system};
    CTNXTimelineSelection selection{&cache};
};

// The end is given as seconds after begin, so a case can put the start off a whole second and
// still state its length exactly.
struct DurationCase {
    const char* name;
    DATE begin;
    double seconds;
    const char* text;
};

class Duration : public ::testing::TestWithParam<DurationCase> {
protected:
    static void SetUpTestSuite() { guitest::EnsureApplication(); }
};

// The selection needs no cache for this; SetDuration alone makes the text. Rounding acts on the
// whole length: 3599.6 seconds become 3600 and read 1:00:00, while 3599.4 become 3599 and read
// 59:59.
TEST_P(Duration, IsLabelledToTheNearestSecond)
{
    const DurationCase& c = GetParam();
    CTNXTimelineSelection selection(nullptr);
    selection.SetDuration(COleDateTime(c.begin), COleDateTime(c.begin + c.seconds * kSec));
    EXPECT_EQ(selection.GetDurationText(), QString::fromLatin1(c.text));
}

// Below an hour the text has two padded fields, 90 seconds giving 01:30. From an hour on an
// unpadded hour comes first: 3 * 3600 + 7 * 60 + 5 is 11225 seconds, or 3:07:05. Hours run on past
// a day, so 25 hours stay 25:00:00.
INSTANTIATE_TEST_SUITE_P(Labels, Duration,
                         ::testing::Values(DurationCase{"JustUnderAnHourRoundsUp", kT0, 3599.6, "1:00:00"},
                                           DurationCase{"JustUnderAnHourFromAWholeSecond", kT0, 3599.4, "59:59"},
                                           DurationCase{"HoursAreNotWrapped", kT0, 25 * 3600.0, "25:00:00"},
                                           DurationCase{"MinutesAndSeconds", kT0 + 0.25 * kSec, 90.0, "01:30"},
                                           DurationCase{"Empty", kT0, 0.0, "00:00"},
                                           DurationCase{"HoursMinutesSeconds", kT0, 3 * 3600.0 + 7 * 60 + 5,
                                                        "3:07:05"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The two times are 7200 seconds apart, which would read 2:00:00 if both were valid. With the
// hours dropped, the minutes and seconds left over are both zero.
TEST(SelectionDuration, AnInvalidTimeCountsAsNoDuration)
{
    guitest::EnsureApplication();
    CTNXTimelineSelection selection(nullptr);
    COleDateTime invalid(kT0);
    invalid.SetStatus(COleDateTime::invalid);
    selection.SetDuration(invalid, COleDateTime(kT0 + 7200 * kSec));
    // No hours from an invalid time; the minutes and seconds of the whole-second difference.
    EXPECT_EQ(selection.GetDurationText(), QStringLiteral("00:00"));
}

// The hit numbers as the cases use them: 1 and 2 are the knobs at the begin and end, 3 and 4 the
// lines below them, 5 the label strip at the bottom, and 0 is no part.
struct HitCase {
    int x, y, hit;
};

class Hits : public ::testing::TestWithParam<HitCase> {};

// The end handle stands at x = kFull, and kHandle is the height. The other label width passed in
// the test, 150, differs on purpose: the end's hits lie around 200, which shows which of the two
// widths places it.
constexpr int kFull = 200, kHandle = 100;

TEST_P(Hits, FindThePartUnderThePointer)
{
    guitest::EnsureApplication();
    CTNXTimelineSelection selection(nullptr);
    selection.SetHeight(kHandle);
    selection.SetLabelWidths(150, kFull);
    const HitCase& c = GetParam();
    EXPECT_EQ(selection.HitTest(c.x, c.y), c.hit) << c.x << ", " << c.y;
}

// The points sit on both sides of the borders. The begin line takes x from -2 to 1 and no longer
// 2; the end line takes 196 to 203 and no longer 204. At the bottom, x = 195 is the label but 197
// the end line, so a line wins over the label. The strip holds y = 90 but not 79, and y = 100, the
// height itself, is already outside.
INSTANTIATE_TEST_SUITE_P(Parts, Hits,
                         ::testing::Values(HitCase{0, 20, 1}, HitCase{-5, 17, 1}, HitCase{5, 20, 0},
                                           HitCase{kFull - 10, 20, 2}, HitCase{kFull + 9, 24, 2},
                                           HitCase{kFull + 10, 20, 0}, HitCase{1, 40, 3}, HitCase{-2, 40, 3},
                                           HitCase{2, 40, 0}, HitCase{kFull + 3, 40, 4}, HitCase{kFull - 4, 40, 4},
                                           HitCase{kFull + 4, 40, 0}, HitCase{50, kHandle - 10, 5},
                                           HitCase{50, kHandle - 21, 0}, HitCase{kFull - 5, kHandle - 5, 5},
                                           HitCase{kFull - 3, kHandle - 5, 4}, HitCase{0, kHandle, 0}));

// Reads a bitmap into an image pixel by pixel, through a memory DC, since GetPixel works on a DC.
// The bitmap stays the selection's; the caller gives the size, which has to match the one the
// bitmap was built with.
QImage Picture(CBitmap* bitmap, int width, int height)
{
    CDC screen;
    // The screen's DC serves only as the pattern for the memory DC. It is detached when handed to
    // ReleaseDC, because a CDC deletes the handle it still holds, and a DC from GetDC must be
    // released, not deleted.
    screen.Attach(::GetDC(nullptr));
    CDC mem;
    mem.CreateCompatibleDC(&screen);
    ::ReleaseDC(nullptr, screen.Detach());
    CBitmap* old = mem.SelectObject(bitmap);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, guitest::Pixel(mem.GetPixel(x, y)));
    // A bitmap can be selected into only one DC at a time, so it is put back out before the
    // selection uses it again.
    mem.SelectObject(old);
    return image;
}

// The key colour marks pixels left out when the picture is drawn over the timeline, so a true here
// means that nothing shows at this point.
bool IsKey(const QImage& image, int x, int y)
{
    return guitest::ColourAt(image, x, y) == kTransparentKey;
}

// Two rows tell the shapes apart: row 10 runs through the thin bar, row 4 lies above it and is
// covered only by the label's body.
TEST(SelectionLabel, ShowsTheDurationInTheMiddleWhenItFitsAndTheThinBarOtherwise)
{
    guitest::EnsureApplication();
    CTNXTimelineSelection selection(nullptr);
    selection.SetDuration(COleDateTime(kT0), COleDateTime(kT0 + 90 * kSec));
    selection.SetLabelWidths(400, 400);
    ASSERT_TRUE(selection.IsLabelTextShown());
    QImage wide = Picture(selection.GetLabelBitmap(), 400, CTNXTimelineSelection::kLabelHeight);
    // The label's body in the middle, only the thin bar at the ends.
    EXPECT_FALSE(IsKey(wide, 200, 4));
    // Five pixels from the end the body is absent in row 4, yet the bar is there in row 10.
    EXPECT_TRUE(IsKey(wide, 5, 4));
    EXPECT_FALSE(IsKey(wide, 5, 10));
    // Counts pure white pixels in the middle hundred columns. The limit of 10 is low because the
    // exact number depends on the font and its smoothing.
    int white = 0;
    for (int x = 150; x < 250; ++x)
        for (int y = 0; y < CTNXTimelineSelection::kLabelHeight; ++y)
            white += guitest::ColourAt(wide, x, y) == RGB(255, 255, 255);
    EXPECT_GT(white, 10) << "no text";

    // Thirty pixels are too few for the text, so row 4 has to be transparent and row 10 filled in
    // each column.
    selection.SetLabelWidths(30, 30);
    EXPECT_FALSE(selection.IsLabelTextShown());
    QImage narrow = Picture(selection.GetLabelBitmap(), 30, CTNXTimelineSelection::kLabelHeight);
    for (int x = 0; x < 30; ++x) {
        EXPECT_TRUE(IsKey(narrow, x, 4)) << x;
        EXPECT_FALSE(IsKey(narrow, x, 10)) << x;
    }
    // Without a width there is no bitmap at all, so whoever draws the label has to reckon with a
    // null pointer.
    selection.SetLabelWidths(0, 0);
    EXPECT_EQ(selection.GetLabelBitmap(), nullptr);
}

TEST(SelectionLabel, AWindowWiderThanTheBarBufferGetsABarAllAcross)
{
    guitest::EnsureApplication();
    CTNXTimelineSelection selection(nullptr);
    selection.SetDuration(COleDateTime(kT0), COleDateTime(kT0 + 90 * kSec));
    constexpr int kWide = 5000;
    selection.SetLabelWidths(kWide, kWide);
    QImage image = Picture(selection.GetLabelBitmap(), kWide, CTNXTimelineSelection::kLabelHeight);
    // Columns 4000 and 4999 lie beyond 3000 pixels, where a bar taken once from a buffer of that
    // width would break off. The first and last columns show that the ends are covered too.
    for (int x : {0, 1, 999, 2500, 4000, kWide - 1})
        EXPECT_FALSE(IsKey(image, x, 10)) << x;
    EXPECT_FALSE(IsKey(image, kWide / 2, 4)) << "the label is in the middle";
}

// SetLabelHover tells whether the state changed, so repeating the same state gives false and needs
// no redraw. The bitmap is fetched anew after each switch, since the pointer from before may
// belong to the other state.
TEST(SelectionLabel, HoveringSwitchesToTheLighterPictures)
{
    guitest::EnsureApplication();
    CTNXTimelineSelection selection(nullptr);
    selection.SetLabelWidths(300, 300);
    const COLORREF plain = guitest::ColourAt(Picture(selection.GetLabelBitmap(), 300, 20), 10, 10);
    EXPECT_TRUE(selection.SetLabelHover(true));
    EXPECT_FALSE(selection.SetLabelHover(true));
    const COLORREF hovered = guitest::ColourAt(Picture(selection.GetLabelBitmap(), 300, 20), 10, 10);
    EXPECT_NE(plain, hovered);
    // The red part stands for the brightness here: the hovered bar has to be lighter, not merely
    // different.
    EXPECT_GT(GetRValue(hovered), GetRValue(plain));
    EXPECT_TRUE(selection.SetLabelHover(false));
    EXPECT_EQ(guitest::ColourAt(Picture(selection.GetLabelBitmap(), 300, 20), 10, 10), plain);
}

// After SetHeight alone the begin handle has its selecting form; BuildBeginHandle(false) replaces
// it with the plain one, so the picture is taken again.
TEST(SelectionHandles, SelectingShowsTheArrowAndOtherwiseTheFoot)
{
    guitest::EnsureApplication();
    CTNXTimelineSelection selection(nullptr);
    constexpr int H = 120;
    selection.SetHeight(H);
    const int c = CTNXTimelineSelection::kHandleMiddle;
    QImage selecting = Picture(selection.GetBeginHandle(), CTNXTimelineSelection::kHandleWidth, H);
    EXPECT_EQ(guitest::ColourAt(selecting, c, 20), kSelectionColour); // the knob
    EXPECT_EQ(guitest::ColourAt(selecting, c, 60), kSelectionColour); // the line
    EXPECT_EQ(guitest::ColourAt(selecting, c + 1, 60), kSelectionShadow);
    EXPECT_TRUE(IsKey(selecting, 0, 60));
    // Column 4 is off the middle line and empty at row 60, so colour there near the bottom can
    // only be the wider arrow.
    EXPECT_FALSE(IsKey(selecting, 4, H - 10)) << "the arrow at the foot";
    selection.BuildBeginHandle(false);
    QImage plain = Picture(selection.GetBeginHandle(), CTNXTimelineSelection::kHandleWidth, H);
    // The plain foot has a colour of its own, keeps to the middle column and stops short of the
    // bottom: row 110 is filled, row 117 is transparent again.
    EXPECT_EQ(guitest::ColourAt(plain, c, H - 10), kSelectionFoot);
    EXPECT_TRUE(IsKey(plain, 4, H - 10));
    EXPECT_TRUE(IsKey(plain, c, H - 3));
}

// The menu

struct MenuCase {
    // The ids are the whole expected menu in order, without separators, so an extra item or a
    // swapped pair fails as surely as a missing one.
    const char* name;
    SelectionRights rights;
    std::function<void(Manager&)> capabilities;
    std::vector<UINT> ids;
};

class Menu : public Selection, public ::testing::WithParamInterface<MenuCase> {};

// Rights and capabilities are set after the selection was made; that works because MenuIds builds
// the menu at the time of the call.
TEST_P(Menu, OffersWhatTheUserMayAndTheManagerCan)
{
    users.rights = GetParam().rights;
    GetParam().capabilities(manager);
    EXPECT_EQ(MenuIds(), GetParam().ids);
}

const SelectionRights kNobody{};
// The rights are given by position: the second is for deleting, the third for exporting, then
// protect, unprotect, restrict and release. A field added in between would silently shift these
// constants and the four further down.
const SelectionRights kAll{true, true, true, true, true, true, true};
const SelectionRights kNoDelete{true, false, true, true, true, true, true};
const SelectionRights kNoExport{true, true, false, true, true, true, true};

// 1007, 1008, 1009 and 1005 are there even with no rights and no capabilities. The second case
// gives erase and protect to the manager but no right to the user, so just the check, 1001, joins
// them. With both ways of deleting the menu has 1002 and not 1012; 1012 comes in when only the
// remote delete is possible.
INSTANTIATE_TEST_SUITE_P(
    Rights, Menu,
    ::testing::Values(MenuCase{"NoUserNoCapability", kNobody, [](Manager&) {}, {1007, 1008, 1009, 1005}},
                      MenuCase{"AuthenticateNeedsNoRight",
                               kNobody,
                               [](Manager& m) { m.authenticate = m.erase = m.protect = true; },
                               {1007, 1001, 1008, 1009, 1005}},
                      MenuCase{"DeleteWinsOverDeleteUntil",
                               kAll,
                               [](Manager& m) { m.erase = m.remoteDelete = true; },
                               {1007, 1002, 1003, 1008, 1009, 1005}},
                      MenuCase{"DeleteUntilWhereIntervalsCannot",
                               kAll,
                               [](Manager& m) { m.remoteDelete = true; },
                               {1007, 1012, 1003, 1008, 1009, 1005}},
                      MenuCase{"NoDeleteRightNoDelete",
                               kNoDelete,
                               [](Manager& m) { m.erase = m.remoteDelete = true; },
                               {1007, 1003, 1008, 1009, 1005}},
                      MenuCase{"ExportNeedsTheRight", kNoExport, [](Manager&) {}, {1007, 1008, 1009, 1005}},
                      MenuCase{"AllRetention",
                               kAll,
                               [](Manager& m) { m.protect = m.unprotect = m.restrict = m.unrestrict = true; },
                               {1007, 1003, 1004, 1006, 1013, 1014, 1015, 1016, 1008, 1009, 1005}}),
    [](const auto& p) { return std::string(p.param.name); });

// No protected or restricted spans are set up here, so there is nothing to undo: 1006 and 1014 are
// offered but greyed, while 1004 and 1013 stay enabled. The loop compares each item, so one greyed
// by mistake fails as well.
TEST_F(Selection, UnprotectAndReleaseAreGreyedWithoutSuchSpansInTheRange)
{
    users.rights = kAll;
    manager.protect = manager.unprotect = manager.restrict = manager.unrestrict = true;
    for (const auto& [id, greyed] : MenuItems()) {
        const bool expected = id == 1006 || id == 1014 || id == 1016 || id == 1008 || id == 1009;
        EXPECT_EQ(greyed, expected) << id;
    }
}

// 1010 comes in between 1008 and 1009, and no right had to be set for it.
TEST_F(Selection, TheTextResultsAreOfferedOnlyWithARecorderThatMakesThem)
{
    users.tavik = true;
    EXPECT_EQ(MenuIds(), (std::vector<UINT>{1007, 1008, 1010, 1009, 1005}));
}

// The commands

struct RefusalCase {
    // The case runs its command twice with the capability on, first with the rights in lacking and
    // then with those in having, so the right alone makes the difference.
    const char* name;
    UINT command;
    std::function<void(Manager&)> capabilities;
    SelectionRights lacking;
    SelectionRights having;
    const char* call;
};

class Refusal : public Selection, public ::testing::WithParamInterface<RefusalCase> {};

// The operations are reachable without the menu (the timeline's interface and its command
// message): each one checks the right and the capability itself.
TEST_P(Refusal, ACommandRunsOnlyWithTheRightAndTheCapability)
{
    const RefusalCase& c = GetParam();
    users.rights = c.lacking;
    c.capabilities(manager);
    selection.OnCommand(c.command);
    // The user does hold a right at this point, that of the opposite operation. A command that
    // asked for the wrong one of the pair would run here and be caught.
    EXPECT_TRUE(manager.calls.empty());
    users.rights = c.having;
    selection.OnCommand(c.command);
    // Exactly one call in total: the refused attempt left nothing behind and the allowed one ran
    // once.
    ASSERT_EQ(manager.calls.size(), 1u);
    EXPECT_EQ(manager.calls[0], c.call);
    EXPECT_EQ(manager.range.first, kT0);
    EXPECT_EQ(manager.range.second, kT0 + 60 * kSec);
}

// Each of these has the first field and a single operation's right, so a command cannot pass by
// means of a second right.
const SelectionRights kProtectOnly{true, false, false, true, false, false, false};
const SelectionRights kUnprotectOnly{true, false, false, false, true, false, false};
const SelectionRights kRestrictOnly{true, false, false, false, false, true, false};
const SelectionRights kReleaseOnly{true, false, false, false, false, false, true};

INSTANTIATE_TEST_SUITE_P(Rights, Refusal,
                         ::testing::Values(RefusalCase{"Protect", 1004, [](Manager& m) { m.protect = true; },
                                                       kUnprotectOnly, kProtectOnly, "protect 2"},
                                           RefusalCase{"Unprotect", 1006, [](Manager& m) { m.unprotect = true; },
                                                       kProtectOnly, kUnprotectOnly, "unprotect 2"},
                                           RefusalCase{"Restrict", 1013, [](Manager& m) { m.restrict = true; },
                                                       kReleaseOnly, kRestrictOnly, "restrict 2"},
                                           RefusalCase{"Release", 1014, [](Manager& m) { m.unrestrict = true; },
                                                       kRestrictOnly, kReleaseOnly, "unrestrict 2"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The other half of the check: each right is there and no capability. The commands run without
// AnswerBox, so they must be refused before a question comes up, as nobody would answer it.
TEST_F(Selection, ARightWithoutTheManagersCapabilityIsRefusedToo)
{
    users.rights = kAll;
    for (UINT command : {1002u, 1004u, 1006u, 1012u, 1013u, 1014u, 1015u, 1016u})
        selection.OnCommand(command);
    EXPECT_TRUE(manager.calls.empty());
}

// The right and the capability are both there, so only the missing range can stop the command.
// Protect is also called directly, because it can be reached without OnCommand.
TEST_F(Selection, NothingRunsWithoutASelectedRange)
{
    users.rights = kAll;
    manager.protect = true;
    cache.SetSelectionRange(0, 0);
    selection.OnCommand(1004);
    selection.Protect();
    EXPECT_TRUE(manager.calls.empty());
}

// Protect reaches the manager and gets false back; the user has to be told, as nothing else would
// show that the recording is unprotected.
TEST_F(Selection, AFailedProtectIsReported)
{
    users.rights = kAll;
    manager.protect = true;
    manager.succeed = false;
    EXPECT_EQ(AnswerBox([&] { selection.OnCommand(1004); }), QStringLiteral("Protecting recording failed."));
}

TEST_F(Selection, ARefusedDeleteDeletesNothing)
{
    users.rights = kAll;
    manager.erase = true;
    // Only the start of the text is compared, as the times after it depend on the local date
    // format.
    const QString text = AnswerBox([&] { selection.OnCommand(1002); }, IDNO);
    EXPECT_TRUE(text.startsWith(QStringLiteral("All recordings from "))) << text.toStdString();
    EXPECT_TRUE(manager.calls.empty());
}

TEST_F(Selection, AFailedDeleteListsEveryErrorOnALineOfItsOwn)
{
    users.rights = kAll;
    manager.erase = true;
    manager.succeed = false;
    manager.errors = {QStringLiteral("One"), QStringLiteral("Two")};
    // Two answers for two boxes: Yes to the question, then OK to the error. With a single answer
    // the second box would be left standing, since AnswerBoxes stops pressing when its buttons are
    // used up.
    const std::vector<QString> texts = AnswerBoxes([&] { selection.OnCommand(1002); }, {IDYES, IDOK});
    ASSERT_EQ(manager.calls.size(), 1u);
    EXPECT_EQ(manager.calls[0], "delete 2");
    ASSERT_EQ(texts.size(), 2u);
    // The line break follows each error, the last one included, and a blank line sets the list off
    // from the heading.
    EXPECT_EQ(texts[1], QStringLiteral("Deleting recording failed.\n\nOne\nTwo\n"));
}

TEST_F(Selection, DeletingNamesTheTracksARecorderDeletesFromTheStart)
{
    users.rights = kAll;
    manager.erase = true;
    // The two records differ in the type code, 0x600 (1536) against 1537, and in the field after
    // it, so the tracks land in different parts of the question. The tracks are listed by the last
    // field, Gate and Hall, not by the device names.
    users.devices[QStringLiteral("dev1")] = {true, 0x600, true, QStringLiteral("Recorder"), QStringLiteral("Gate")};
    users.devices[QStringLiteral("dev2")] = {true, 1537, false, QStringLiteral("Encoder"), QStringLiteral("Hall")};
    const QString text = AnswerBox([&] { selection.OnCommand(1002); }, IDNO);
    const int note = text.indexOf(QStringLiteral("Note that tracks\nGate\n"));
    const int interval = text.indexOf(QStringLiteral("Deleting interval for the following tracks:\nHall\n"));
    // indexOf gives -1 for a missing text. The first line proves that the note is there, and the
    // second that the interval part is there too and comes after it.
    EXPECT_GE(note, 0) << text.toStdString();
    EXPECT_GT(interval, note);
}

// The status goes into the manager's checkStatus, so -1 stands for a check that ends at once with
// status 1.
struct VerdictCase {
    const char* name;
    bool canAuthenticate;
    int status;
    AuthenticityVerdict verdict;
    const char* text;
};

class Verdicts : public Selection, public ::testing::WithParamInterface<VerdictCase> {};

// Only a check that ran and ended with status 0 is told as authentic.
TEST_P(Verdicts, TheCheckOfTheRangeIsToldAsItEnded)
{
    const VerdictCase& c = GetParam();
    manager.authenticate = c.canAuthenticate;
    manager.checkStatus = c.status;
    // Starts at a value that no case expects, so a check that never gave its verdict cannot pass
    // by chance.
    AuthenticityVerdict verdict = AuthenticityVerdict::kNotRun;
    const QString text = AnswerBox([&] { verdict = selection.CheckAuthenticity(); });
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_TRUE(text.startsWith(QString::fromLatin1(c.text))) << text.toStdString();
    if (c.canAuthenticate) {
        EXPECT_EQ(manager.checked.first, kT0);
        EXPECT_EQ(manager.checked.second, kT0 + 60 * kSec);
    } else {
        EXPECT_TRUE(manager.calls.empty());
    }
    // The check has to take its observer off the manager by the time it returns, whichever way it
    // ended; otherwise the manager would go on notifying an object that is gone.
    EXPECT_TRUE(manager.observers.empty());
}

// Status 0 is authentic and 2 is not. The -1 case ends with status 1 and is told as not verified.
// The last case also has status 0, but the check never starts, so that 0 must not be read as a
// good result.
INSTANTIATE_TEST_SUITE_P(Status, Verdicts,
                         ::testing::Values(VerdictCase{"Authentic", true, 0, AuthenticityVerdict::kAuthentic,
                                                       "The video archive is authentic."},
                                           VerdictCase{"Failed", true, 2, AuthenticityVerdict::kNotAuthentic,
                                                       "The selected recording is not authentic."},
                                           VerdictCase{"NoMemberCouldCheck", true, -1, AuthenticityVerdict::kNotChecked,
                                                       "The authenticity of the selected recording cannot be verified"},
                                           VerdictCase{
                                               "ADatabaseThatCannotCheck", false, 0, AuthenticityVerdict::kNotChecked,
                                               "The authenticity of the selected recording cannot be verified"}),
                         [](const auto& p) { return std::string(p.param.name); });

// An empty text means that no message box is expected.
struct DialogCase {
    const char* name;
    bool cancel;
    int status;
    AuthenticityVerdict verdict;
    const char* text;
};

class ProgressDialogs : public Selection, public ::testing::WithParamInterface<DialogCase> {
protected:
    // The installed function holds references to the test's local variables, so it has to go
    // before another test asks for a check.
    void TearDown() override { SetAuthenticityProgress({}); }
};

// An installed dialog does the waiting: its IDOK gives the manager's verdict, anything else none.
TEST_P(ProgressDialogs, TheDialogsResultDecidesTheMessage)
{
    const DialogCase& c = GetParam();
    manager.authenticate = true;
    manager.checkStatus = c.status;
    int runs = 0;
    // The dialog is handed the manager and a function that starts the check. It decides itself
    // when to call start, so it can be ready to wait before the first progress arrives.
    SetAuthenticityProgress([&](mediadb::ISDKMediaDatabase& m, const std::function<void()>& start) -> INT_PTR {
        ++runs;
        // The cast brings the test's manager to the same base type, as the address of a base can
        // differ from that of the whole object.
        EXPECT_EQ(&m, static_cast<mediadb::ISDKMediaDatabase*>(&manager));
        start();
        if (c.cancel) {
            m.CancelAuthentication();
            return IDCANCEL;
        }
        // Waits 100 ms, longer than the 30 ms after which the manager ends the check, so the final
        // status is in place when IDOK is returned.
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
        return IDOK;
    });
    AuthenticityVerdict verdict = AuthenticityVerdict::kNotRun;
    const QString text = AnswerBox([&] { verdict = selection.CheckAuthenticity(); });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(verdict, c.verdict);
    // Told apart because each text starts with an empty string: startsWith alone would accept a
    // message box after a cancel.
    if (c.cancel)
        EXPECT_TRUE(text.isEmpty()) << text.toStdString();
    else
        EXPECT_TRUE(text.startsWith(QString::fromLatin1(c.text))) << text.toStdString();
    // Holds for the cancelled case as well, since the dialog starts the check before cancelling
    // it.
    EXPECT_EQ(manager.checked.second, kT0 + 60 * kSec);
}

INSTANTIATE_TEST_SUITE_P(Result, ProgressDialogs,
                         ::testing::Values(DialogCase{"OkAuthentic", false, 0, AuthenticityVerdict::kAuthentic,
                                                      "The video archive is authentic."},
                                           DialogCase{"OkFailed", false, 2, AuthenticityVerdict::kNotAuthentic,
                                                      "The selected recording is not authentic."},
                                           DialogCase{"Cancelled", true, 0, AuthenticityVerdict::kCancelled, ""}),
                         [](const auto& p) { return std::string(p.param.name); });

// 31 is shown first to prove that switching 30 on takes it away. The second command finds 30 shown
// and hides it.
TEST_F(Selection, TheToggleShowsOneSearchResultKindAndHidesTheOthers)
{
    cache.SetKindShown(31, true);
    selection.OnCommand(1008);
    EXPECT_TRUE(cache.IsKindShown(30));
    EXPECT_FALSE(cache.IsKindShown(31));
    selection.OnCommand(1008);
    EXPECT_FALSE(cache.IsKindShown(30));
}

// Works without any rights, as it changes the view's selection and not the recording.
TEST_F(Selection, ClearingLeavesNoRange)
{
    selection.OnCommand(1005);
    EXPECT_FALSE(cache.IsRangeSelected());
}

// The program's view of a camera's device: a model of records the system root keeps, without a
// connected device, so that names and controllers come from the records alone.
class RecordLayer : public IDeviceLayer {
public:
    IDevice* CreateDevice(IAttributeStore* store, const CUri& url, const QString& identifier, const QString& name,
                          const QString& mac, int typeCode, bool upgrade) override
    {
        return new CSystemDevice(store, url, identifier, name, mac, typeCode, upgrade);
    }
    // No name leads to a type here; the device in the tests gets its type code directly from
    // AddDevice.
    int TypeCodeOfName(const QString&) override { return 0; }
    void ForgetDevice(const QString&) override {}
    ISDKDeviceProxy* FindConnectedDevice(const QString&) override { return nullptr; }
    void CloseFinishedConnection(const QString&) override {}
    ISDKVideoOutput* FindWallOutput(const QString&, int) override { return nullptr; }
    bool OutputAcceptsCamera(ISDKVideoOutput*, const CameraId&) override { return true; }
    bool OutputAcceptsLayout(ISDKVideoOutput*, int) override { return true; }
};

// Tests the program's own user system instead of Users, against a device record made for each test
// and removed after it.
class ProgramUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before AddDevice, because the layer makes the device object; the cast below
        // depends on getting this layer's CSystemDevice.
        SetDeviceLayer(&layer);
        device = dynamic_cast<CSystemDevice*>(
            GetSystemSetup()->AddDevice(CUri(QStringLiteral("http://10.9.0.7")), QStringLiteral("yard"),
                                        QStringLiteral("Yard recorder"), QStringLiteral("00:11:22:33:44:55"), 0x600));
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        // The setup goes while the layer is still installed, and the layer is withdrawn before the
        // fixture that holds it is destroyed. The device pointer must not be used after this.
        DestroySystemSetup();
        SetDeviceLayer(nullptr);
    }
    // Takes the record's own path as the camera's device, so that FindDevice can lead back from
    // the camera to the record.
    CameraId Input(ULONG n) const { return CameraId(device->GetPath(), n, CameraId::typeVideo, 0); }

    RecordLayer layer;
    CSystemDevice* device = nullptr;
};

// Without a connected device a camera is named by its device's name for the input: the one kept
// for its number, else the device's name and the number.
TEST_F(ProgramUsers, NameACameraByItsDevicesNameForTheInput)
{
    // Only input 2 gets a name of its own. Input 3 has none and falls back to the device's name
    // with the number, "Yard recorder/3".
    device->SetItemName(kKindVideoInput, 2, QStringLiteral("Gate"));
    ITimelineUserSystem* users = GetSystemTimelineUserSystem();
    const SelectionDevice gate = users->FindDevice(Input(2));
    ASSERT_TRUE(gate.exists);
    EXPECT_EQ(gate.name, QStringLiteral("Yard recorder"));
    EXPECT_EQ(gate.cameraName, QStringLiteral("Gate"));
    EXPECT_EQ(users->FindDevice(Input(3)).cameraName, QStringLiteral("Yard recorder/3"));
}

// A camera input with a controller configured can be moved; one without cannot.
TEST_F(ProgramUsers, TellAControllableCameraApart)
{
    // The key is the input's number, so input 1 has a controller and input 2 has none.
    device->Links().controllers[1] = {QStringLiteral("Dome"), QString()};
    ITimelineUserSystem* users = GetSystemTimelineUserSystem();
    EXPECT_EQ(users->FindDevice(Input(1)).controllable, std::optional<bool>(true));
    // Compared with an optional that holds false: an empty one, which would mean that nothing is
    // known, does not pass.
    EXPECT_EQ(users->FindDevice(Input(2)).controllable, std::optional<bool>(false));
}

} // namespace
