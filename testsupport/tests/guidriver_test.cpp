// The driver itself: its input arrives as the window's messages at the right points, it finds
// windows the ways it promises, and its pictures and comparisons are what the screen shows.
#include "testsupport/guidriver.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <memory>
#include <vector>

namespace {

class Env : public ::testing::Environment {
public:
    void SetUp() override { guitest::EnsureApplication(); }
};
// The initialiser registers the environment during static initialisation, before main reaches
// RUN_ALL_TESTS, so the application exists before the first Panel is created. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

constexpr COLORREF kBack = RGB(0x20, 0x30, 0x40);
constexpr COLORREF kPanel = RGB(0xC0, 0x10, 0x10);

// One received message. key holds the virtual key, the character or the wheel delta, and is 0 for
// buttons and moves; at stays default for key messages, which carry no point.
struct Input {
    UINT message;
    CPoint at;
    UINT key;
};

// A window of one flat colour that records its input in order of arrival, so tests can compare
// both what it received and how it looks.
class Panel : public CWnd {
public:
    explicit Panel(COLORREF colour) : m_colour(colour) {}
    std::vector<Input> seen;
    void OnPaint() override
    {
        CPaintDC dc(this);
        CRect rc;
        GetClientRect(&rc);
        dc.FillSolidRect(&rc, m_colour);
    }
    void OnLButtonDown(UINT, CPoint p) override
    {
        seen.push_back({WM_LBUTTONDOWN, p, 0});
        // The capture keeps moves and the release coming to this panel after the cursor leaves it;
        // the drag test relies on that.
        SetCapture();
    }
    void OnLButtonUp(UINT, CPoint p) override
    {
        seen.push_back({WM_LBUTTONUP, p, 0});
        ReleaseCapture();
    }
    void OnRButtonDown(UINT, CPoint p) override { seen.push_back({WM_RBUTTONDOWN, p, 0}); }
    void OnMouseMove(UINT, CPoint p) override { seen.push_back({WM_MOUSEMOVE, p, 0}); }
    BOOL OnMouseWheel(UINT, short delta, CPoint p) override
    {
        // The cast sign-extends the negative delta, so expected values must go through short and
        // UINT in the same way.
        seen.push_back({WM_MOUSEWHEEL, p, static_cast<UINT>(delta)});
        return TRUE;
    }
    void OnKeyDown(UINT key, UINT, UINT) override { seen.push_back({WM_KEYDOWN, {}, key}); }
    void OnChar(UINT ch, UINT, UINT) override { seen.push_back({WM_CHAR, {}, ch}); }
    // Moves are left out so that tests can compare exact sequences without depending on how many
    // moves the driver sends.
    std::vector<UINT> messages() const
    {
        std::vector<UINT> out;
        for (const Input& i : seen)
            if (i.message != WM_MOUSEMOVE)
                out.push_back(i.message);
        return out;
    }

private:
    COLORREF m_colour;
};

class Driver : public ::testing::Test {
protected:
    void SetUp() override
    {
        top = std::make_unique<Panel>(kBack);
        ASSERT_TRUE(top->CreateEx(0, nullptr, u"Driver top", WS_POPUP | WS_VISIBLE, 50, 60, 120, 80, nullptr, nullptr));
        child = std::make_unique<Panel>(kPanel);
        // The rectangle is in the top window's client coordinates: the child's origin is (20, 10)
        // and its size 50 by 30. The tests' points and pictures are worked out from these numbers.
        ASSERT_TRUE(
            child->CreateEx(0, nullptr, u"Driver child", WS_CHILD | WS_VISIBLE, CRect(20, 10, 70, 40), top.get(), 77));
        ASSERT_TRUE(guitest::Show(*top));
    }
    void TearDown() override
    {
        // The child goes first, while its parent window still exists.
        child.reset();
        top.reset();
    }
    std::unique_ptr<Panel> top;
    std::unique_ptr<Panel> child;
};

TEST_F(Driver, FindsWindowsByIdClassAndText)
{
    EXPECT_EQ(guitest::FindById(*top, 77), child->m_hWnd);
    EXPECT_EQ(guitest::FindById(nullptr, 77), child->m_hWnd);
    EXPECT_EQ(guitest::FindById(*top, 78), nullptr);
    EXPECT_EQ(guitest::FindByText(nullptr, QStringLiteral("Driver child")), child->m_hWnd);
    EXPECT_EQ(guitest::FindByText(nullptr, QStringLiteral("Driver top")), top->m_hWnd);
    EXPECT_EQ(guitest::FindByText(nullptr, QStringLiteral("nobody")), nullptr);
    // Both panels are created with a null class name, so getting the child shows that the search
    // looks below its root.
    EXPECT_EQ(guitest::FindByClass(*top, QStringLiteral("AfxWnd")), child->m_hWnd);
    EXPECT_EQ(guitest::FindByClass(*top, QStringLiteral("Button")), nullptr);
}

TEST_F(Driver, MouseInputArrivesAtTheClientPointOfTheWindowUnderIt)
{
    guitest::Click(*child, QPoint(5, 7));
    guitest::Press(*top, QPoint(2, 3), Qt::RightButton);
    guitest::Release(*top, QPoint(2, 3), Qt::RightButton);
    ASSERT_EQ(child->messages(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    EXPECT_EQ(child->seen.back().at, CPoint(5, 7));
    ASSERT_EQ(top->messages(), std::vector<UINT>{WM_RBUTTONDOWN});
    EXPECT_EQ(top->seen.back().at, CPoint(2, 3));
    // A click on the top window's client point that the child covers goes to the child.
    child->seen.clear();
    guitest::Click(*top, QPoint(25, 15));
    ASSERT_FALSE(child->seen.empty());
    // The child's origin is taken off: 25 - 20 = 5 and 15 - 10 = 5.
    EXPECT_EQ(child->seen.front().at, CPoint(5, 5));
}

TEST_F(Driver, ADragKeepsTheButtonDownAndFollowsTheCapture)
{
    // The end point lies outside the 50 by 30 child, so only the capture can bring the last
    // messages to it.
    guitest::Drag(*child, QPoint(10, 10), QPoint(90, 60), 4);
    EXPECT_EQ(child->messages(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    ASSERT_FALSE(child->seen.empty());
    // Outside the child, the captured moves still reach it, in its client coordinates.
    EXPECT_EQ(child->seen.back().at, CPoint(90, 60));
    int moves = 0;
    for (const Input& i : child->seen)
        moves += i.message == WM_MOUSEMOVE;
    EXPECT_GE(moves, 4);
    // Nothing of the drag reached the window under the cursor; once the capture went, one move
    // told it the cursor was there, as on Windows.
    CPoint end(90, 60);
    child->ClientToScreen(&end);
    // Through the screen, (90, 60) in the child becomes (110, 70) in the top window, still inside
    // its 120 by 80 area.
    top->ScreenToClient(&end);
    ASSERT_EQ(top->seen.size(), 1u);
    EXPECT_EQ(top->seen.front().message, static_cast<UINT>(WM_MOUSEMOVE));
    EXPECT_EQ(top->seen.front().at, end);
}

TEST_F(Driver, WheelAndKeysReachTheFocusWindow)
{
    child->SetFocus();
    guitest::Wheel(*child, QPoint(10, 10), -120);
    guitest::Key(Qt::Key_Home);
    guitest::Type(QStringLiteral("ok"));
    std::vector<UINT> keys;
    for (const Input& i : child->seen)
        if (i.message != WM_MOUSEMOVE)
            keys.push_back(i.key);
    EXPECT_EQ(child->messages(),
              (std::vector<UINT>{WM_MOUSEWHEEL, WM_KEYDOWN, WM_KEYDOWN, WM_CHAR, WM_KEYDOWN, WM_CHAR}));
    // The values follow the order of the messages above, as both lists skip moves. A typed "o"
    // gives a key-down with the virtual key 'O', then the character 'o'; Home gives no character.
    EXPECT_EQ(keys, (std::vector<UINT>{static_cast<UINT>(static_cast<short>(-120)), VK_HOME, 'O', 'o', 'K', 'k'}));
}

TEST_F(Driver, GrabShowsTheWindowWithItsChildren)
{
    QImage expected = guitest::Canvas(120, 80, kBack);
    // Width 70 - 20 = 50 and height 40 - 10 = 30, the child's rectangle from SetUp.
    QPainter(&expected).fillRect(QRect(20, 10, 50, 30), QColor(guitest::Pixel(kPanel)));
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(*top), expected));
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(*child), guitest::Canvas(50, 30, kPanel)));
}

TEST(DriverTools, SameImageHoldsToItsTolerance)
{
    const QImage a = guitest::Canvas(4, 3, RGB(100, 100, 100));
    QImage b = a;
    // Writing detaches b from the shared pixels, so a keeps its colour. Green alone is now off by
    // 3, which passes at tolerance 3 and fails at 2: the limit is inclusive.
    b.setPixel(2, 1, qRgb(100, 103, 100));
    EXPECT_TRUE(guitest::SameImage(a, b, 3));
    const auto off = guitest::SameImage(a, b, 2);
    EXPECT_FALSE(off);
    EXPECT_NE(std::string(off.message()).find("(2, 1)"), std::string::npos) << off.message();
    // The colour is the same, so the differing height alone must make this fail.
    EXPECT_FALSE(guitest::SameImage(a, guitest::Canvas(4, 4, RGB(100, 100, 100))));
}

TEST(DriverTools, WaitForEndsOnTheConditionOrTheTimeOut)
{
    int polls = 0;
    // The condition is false on the first two polls and true on the third, so passing shows that
    // it is asked repeatedly.
    EXPECT_TRUE(guitest::WaitFor([&] { return ++polls >= 3; }));
    EXPECT_FALSE(guitest::WaitFor([] { return false; }, std::chrono::milliseconds(50)));
}

} // namespace
