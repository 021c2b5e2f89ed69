// On a real X server: a window drawn with the layer's primitives in the toolkit's colours shows
// exactly those pixels on the screen. The test starts its own Xvfb (so no window manager or
// desktop setting interferes) and skips only when no X server can be started.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ui/afxwin.h"

namespace {

std::string g_skipReason;
pid_t g_server = 0;

// Starts Xvfb on a free display; the display name, or empty with the reason set.
std::string StartServer()
{
    int fds[2];
    if (::pipe(fds) != 0) {
        g_skipReason = "no pipe for Xvfb";
        return {};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        g_skipReason = "cannot fork Xvfb";
        return {};
    }
    if (pid == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    g_server = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000 && number.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buffer[16];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        g_skipReason = "Xvfb could not be started";
        return {};
    }
    number.erase(number.find('\n'));
    return ":" + number;
}

void StopServer()
{
    if (g_server > 0) {
        ::kill(g_server, SIGTERM);
        ::waitpid(g_server, nullptr, 0);
        g_server = 0;
    }
}

// The colours of the toolkit's skin.
constexpr COLORREF kBackground = 0x523E38;
constexpr COLORREF kOutline = 0x362925;
constexpr COLORREF kFrame = 0x6C5349;

class Panel : public CWnd {
public:
    bool painted = false;
    void OnPaint() override
    {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        dc.FillSolidRect(&client, kBackground);
        CBrush outline(kOutline);
        dc.FrameRect(&client, &outline);
        CPen pen(PS_SOLID, 1, kFrame);
        CPen* oldPen = dc.SelectObject(&pen);
        dc.MoveTo(10, 50);
        dc.LineTo(110, 50);
        dc.SelectObject(oldPen);
        // Double buffering: a block drawn in a memory context, then blitted.
        CDC mem;
        mem.CreateCompatibleDC(&dc);
        CBitmap bm;
        bm.CreateBitmap(40, 20, 1, 32, nullptr);
        CBitmap* old = mem.SelectObject(&bm);
        mem.FillSolidRect(0, 0, 40, 20, kFrame);
        mem.Draw3dRect(0, 0, 40, 20, kOutline, kOutline);
        dc.BitBlt(20, 70, 40, 20, &mem, 0, 0, SRCCOPY);
        mem.SelectObject(old);
        dc.SetTextColor(0xFFFFFF);
        dc.SetBkMode(TRANSPARENT);
        dc.TextOut(130, 10, QStringLiteral("Vantrel"));
        painted = true;
    }
};

class Pixels : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_skipReason.empty())
            GTEST_SKIP() << g_skipReason;
    }
};

TEST_F(Pixels, TheToolkitColoursReachTheScreen)
{
    Panel panel;
    ASSERT_TRUE(panel.CreateEx(0, nullptr, u"Pixels", WS_POPUP | WS_VISIBLE, 100, 120, 200, 120, nullptr, nullptr));
    QElapsedTimer clock;
    clock.start();
    while (!panel.painted && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(panel.painted);
    // Let the X server take the flushed picture.
    QImage shot;
    auto at = [&](int x, int y) {
        const QRgb p = shot.pixel(x, y);
        return static_cast<COLORREF>(RGB(qRed(p), qGreen(p), qBlue(p)));
    };
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        shot = QGuiApplication::primaryScreen()->grabWindow(0, 100, 120, 200, 120).toImage();
        if (!shot.isNull() && at(60, 30) == kBackground)
            break;
    }
    ASSERT_EQ(shot.size(), QSize(200, 120));
    EXPECT_EQ(at(60, 30), kBackground); // fill
    EXPECT_EQ(at(0, 0), kOutline); // frame corner
    EXPECT_EQ(at(199, 119), kOutline); // frame's last pixel
    EXPECT_EQ(at(50, 50), kFrame); // line
    EXPECT_EQ(at(110, 50), kBackground); // the line's end pixel is left out
    EXPECT_EQ(at(40, 80), kFrame); // blitted block
    EXPECT_EQ(at(20, 70), kOutline); // its edge
    EXPECT_EQ(at(19, 70), kBackground);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    QApplication* app = nullptr;
    if (!listing) {
        const std::string display = StartServer();
        if (!display.empty()) {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            static int qtArgc = 1;
            static char name[] = "vt_ui_gui_tests";
            static char* qtArgv[] = {name, nullptr};
            app = new QApplication(qtArgc, qtArgv);
            vt::EnsureMessageQueue();
        }
    }
    const int rc = RUN_ALL_TESTS();
    delete app;
    StopServer();
    return rc;
}
