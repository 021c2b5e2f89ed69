// Message maps: entries of a window class for messages, registered messages, commands, control
// notifications and ranges, looked up from the most derived class to CWnd's own.
#include <algorithm>
#include <string>
#include <vector>

#include "testsupport/uitest.h"

using namespace uitest;

namespace {

constexpr UINT ID_PLAY = 100;
constexpr UINT ID_ZOOM_FIRST = 200;
constexpr UINT ID_ZOOM_LAST = 203;
constexpr UINT ID_NAME = 300;
constexpr UINT ID_LIST_FIRST = 400;
constexpr UINT ID_LIST_LAST = 409;
constexpr UINT WM_APP_PING = WM_APP + 1;
constexpr UINT WM_APP_BASEONLY = WM_APP + 2;

// A hit-test and a scroll code as the platform would pass them.
constexpr WORD kHitClient = 1;
constexpr WORD kThumbTrack = 5;

UINT WM_FRAME_READY = RegisterWindowMessage(u"Vantrel.Test.FrameReady");

class CBaseWnd : public CWnd {
public:
    std::vector<std::string> calls;

protected:
    LRESULT OnPing(WPARAM, LPARAM)
    {
        calls.push_back("base ping");
        return 1;
    }
    LRESULT OnBaseOnly(WPARAM w, LPARAM)
    {
        calls.push_back("base only " + std::to_string(w));
        return 2;
    }
    void OnPlay() { calls.push_back("base play"); }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
ON_MESSAGE(WM_APP_PING, OnPing)
ON_MESSAGE(WM_APP_BASEONLY, OnBaseOnly)
ON_COMMAND(ID_PLAY, OnPlay)
END_MESSAGE_MAP()

class CPlayerWnd : public CBaseWnd {
public:
    CPoint contextAt{-100, -100};
    CPoint downAt{-100, -100};

protected:
    LRESULT OnPing(WPARAM, LPARAM)
    {
        calls.push_back("player ping");
        return 10;
    }
    LRESULT OnFrameReady(WPARAM w, LPARAM l)
    {
        calls.push_back("frame " + std::to_string(w) + "," + std::to_string(l));
        return 33;
    }
    void OnPlay() { calls.push_back("play"); }
    void OnZoom(UINT id) { calls.push_back("zoom " + std::to_string(id)); }
    void OnNameChange() { calls.push_back("name changed"); }
    void OnListClick(NMHDR* nm, LRESULT* result)
    {
        calls.push_back("list click " + std::to_string(nm->idFrom));
        *result = 5;
    }
    void OnListRightClick(UINT id, NMHDR*, LRESULT* result)
    {
        calls.push_back("list rclick " + std::to_string(id));
        *result = 6;
    }
    void OnContextMenu(CWnd* wnd, CPoint point)
    {
        calls.push_back(wnd == this ? "context here" : "context elsewhere");
        contextAt = point;
    }
    BOOL OnSetCursor(CWnd*, UINT hitTest, UINT message)
    {
        calls.push_back("cursor " + std::to_string(hitTest) + "," + std::to_string(message));
        return TRUE;
    }
    void OnHScroll(UINT code, UINT position, CWnd* bar)
    {
        calls.push_back("hscroll " + std::to_string(code) + "," + std::to_string(position) + (bar ? ",bar" : ""));
    }
    void OnDrawItem(int id, LPDRAWITEMSTRUCT item)
    {
        calls.push_back("draw " + std::to_string(id) + "," + std::to_string(item->itemID));
    }
    void OnDropFiles(HDROP drop) { calls.push_back(drop ? "drop" : "drop nothing"); }
    // Real input through an entry of the class, ahead of CWnd's route to its virtual handler.
    LRESULT OnLeftDown(WPARAM, LPARAM l)
    {
        calls.push_back("down");
        downAt = CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        return 0;
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPlayerWnd, CBaseWnd)
ON_MESSAGE(WM_APP_PING, OnPing)
ON_REGISTERED_MESSAGE(WM_FRAME_READY, OnFrameReady)
ON_COMMAND(ID_PLAY, OnPlay)
ON_COMMAND_RANGE(ID_ZOOM_FIRST, ID_ZOOM_LAST, OnZoom)
ON_EN_CHANGE(ID_NAME, OnNameChange)
ON_NOTIFY(NM_CLICK, ID_LIST_FIRST, OnListClick)
ON_NOTIFY_RANGE(NM_RCLICK, ID_LIST_FIRST, ID_LIST_LAST, OnListRightClick)
ON_WM_CONTEXTMENU()
ON_WM_SETCURSOR()
ON_WM_HSCROLL()
ON_WM_DRAWITEM()
ON_WM_DROPFILES()
ON_MESSAGE(WM_LBUTTONDOWN, OnLeftDown)
END_MESSAGE_MAP()

// No map of its own: its base class's serves it.
class CQuietPlayerWnd : public CPlayerWnd {};

class MessageMap : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AppEnvironment().SetUp(); }
    void SetUp() override
    {
        ASSERT_TRUE(wnd.CreateEx(0, nullptr, u"player", WS_POPUP | WS_VISIBLE, 50, 50, 120, 90, nullptr, nullptr));
        control = MakeChild(wnd.m_hWnd, ID_NAME, 0, 0, 20, 20);
        ASSERT_NE(control, nullptr);
        wnd.calls.clear();
    }
    void TearDown() override { wnd.DestroyWindow(); }
    CQuietPlayerWnd wnd;
    HWND control = nullptr;
};

TEST_F(MessageMap, WindowMessagesReachTheEntriesOfTheMostDerivedMap)
{
    struct Case {
        UINT message;
        WPARAM w;
        LPARAM l;
        LRESULT result;
        std::string call;
    };
    const Case cases[] = {
        // The player's entry replaces its base class's for the same message.
        {WM_APP_PING, 0, 0, 10, "player ping"},
        // A message only the base class maps still reaches the base handler.
        {WM_APP_BASEONLY, 7, 0, 2, "base only 7"},
        {WM_FRAME_READY, 4, 9, 33, "frame 4,9"},
        {WM_SETCURSOR, 0, MAKELPARAM(kHitClient, WM_MOUSEMOVE), TRUE, "cursor 1," + std::to_string(WM_MOUSEMOVE)},
        {WM_HSCROLL, MAKEWPARAM(kThumbTrack, 42), 0, 0, "hscroll 5,42"},
        {WM_DROPFILES, 0, 0, 0, "drop nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        wnd.calls.clear();
        EXPECT_EQ(wnd.SendMessage(c.message, c.w, c.l), c.result);
        EXPECT_EQ(wnd.calls, std::vector<std::string>{c.call});
    }
}

TEST_F(MessageMap, CommandsAndNotificationsMatchTheirIdRangeAndCode)
{
    NMHDR click{control, ID_LIST_FIRST, NM_CLICK};
    NMHDR clickOther{control, ID_LIST_FIRST + 1, NM_CLICK};
    NMHDR rclick{control, ID_LIST_FIRST + 3, NM_RCLICK};
    NMHDR rclickOutside{control, ID_LIST_LAST + 1, NM_RCLICK};
    const auto from = reinterpret_cast<LPARAM>(control);
    struct Case {
        const char* what;
        UINT message;
        WPARAM w;
        LPARAM l;
        LRESULT result;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"menu command", WM_COMMAND, MAKEWPARAM(ID_PLAY, 0), 0, 0, {"play"}},
        {"accelerator", WM_COMMAND, MAKEWPARAM(ID_PLAY, 1), 0, 0, {"play"}},
        {"button click", WM_COMMAND, MAKEWPARAM(ID_PLAY, BN_CLICKED), from, 0, {"play"}},
        {"other notification of the button", WM_COMMAND, MAKEWPARAM(ID_PLAY, BN_DOUBLECLICKED), from, 0, {}},
        {"first of the range", WM_COMMAND, MAKEWPARAM(ID_ZOOM_FIRST, 0), 0, 0, {"zoom 200"}},
        {"last of the range", WM_COMMAND, MAKEWPARAM(ID_ZOOM_LAST, 0), 0, 0, {"zoom 203"}},
        {"past the range", WM_COMMAND, MAKEWPARAM(ID_ZOOM_LAST + 1, 0), 0, 0, {}},
        {"edit change", WM_COMMAND, MAKEWPARAM(ID_NAME, EN_CHANGE), from, 0, {"name changed"}},
        {"notify", WM_NOTIFY, ID_LIST_FIRST, reinterpret_cast<LPARAM>(&click), 5, {"list click 400"}},
        {"notify of another id", WM_NOTIFY, ID_LIST_FIRST + 1, reinterpret_cast<LPARAM>(&clickOther), 0, {}},
        {"notify in the range",
         WM_NOTIFY,
         ID_LIST_FIRST + 3,
         reinterpret_cast<LPARAM>(&rclick),
         6,
         {"list rclick 403"}},
        {"notify past the range", WM_NOTIFY, ID_LIST_LAST + 1, reinterpret_cast<LPARAM>(&rclickOutside), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wnd.calls.clear();
        EXPECT_EQ(wnd.SendMessage(c.message, c.w, c.l), c.result);
        EXPECT_EQ(wnd.calls, c.calls);
    }
}

TEST_F(MessageMap, MouseInputReachesTheEntryOfTheClass)
{
    // Beside the child control in the top left corner.
    Mouse(wnd.m_hWnd, QEvent::MouseButtonPress, 61, 43, Qt::LeftButton, Qt::LeftButton);
    Drain();
    EXPECT_EQ(wnd.downAt, CPoint(61, 43));
    EXPECT_EQ(std::count(wnd.calls.begin(), wnd.calls.end(), "down"), 1);
}

TEST_F(MessageMap, ContextMenuAndOwnerDrawGetTheirParametersCracked)
{
    EXPECT_EQ(wnd.SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(wnd.m_hWnd), MAKELPARAM(300, 200)), 0);
    EXPECT_EQ(wnd.contextAt, CPoint(300, 200));
    // From the keyboard the point is (-1, -1).
    wnd.SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control), MAKELPARAM(0xFFFF, 0xFFFF));
    EXPECT_EQ(wnd.contextAt, CPoint(-1, -1));
    DRAWITEMSTRUCT item;
    item.CtlType = ODT_BUTTON;
    item.CtlID = ID_PLAY;
    item.itemID = 3;
    EXPECT_EQ(wnd.SendMessage(WM_DRAWITEM, ID_PLAY, reinterpret_cast<LPARAM>(&item)), TRUE);
    EXPECT_EQ(wnd.calls, (std::vector<std::string>{"context here", "context elsewhere", "draw 100,3"}));
}

TEST_F(MessageMap, AMessageNoEntryTakesGetsDefaultProcessing)
{
    // WM_GETTEXTLENGTH is in no map: the window's default answers it.
    EXPECT_EQ(wnd.SendMessage(WM_GETTEXTLENGTH), 6);
    EXPECT_TRUE(wnd.calls.empty());
}

// CWnd's own map routes to the virtual handlers, so overriding them still works beside maps.
class CSizeProbe : public CBaseWnd {
public:
    CSize size;
    void OnSize(UINT, int cx, int cy) override { size = CSize(cx, cy); }
};

TEST_F(MessageMap, VirtualHandlersStillServeClassesWithMaps)
{
    CSizeProbe probe;
    ASSERT_TRUE(probe.CreateEx(0, nullptr, u"", WS_POPUP | WS_VISIBLE, 10, 10, 40, 30, nullptr, nullptr));
    probe.MoveWindow(10, 10, 64, 48);
    EXPECT_EQ(probe.size, CSize(64, 48));
    EXPECT_EQ(probe.SendMessage(WM_APP_PING), 1);
    EXPECT_EQ(probe.calls, std::vector<std::string>{"base ping"});
    probe.DestroyWindow();
}

} // namespace
