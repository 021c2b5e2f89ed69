// The main frame as a user meets it: its children at their places, dropped files, full screen
// with the sliding tool bar, and the keyboard.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "apphost.h"
#include "platform/ui/resource.h"
#include "platform/ui/winuser.h"
#include "testsupport/files.h"
#include "ui/toolkit/aboutdlg.h"
#include "ui/toolkit/version.h"

using namespace viewertest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Gives the child's rectangle in the frame's client coordinates, so it can be compared with the
// layout numbers directly. A child that is not found gives a default rectangle instead of a call
// on a null window.
CRect ChildRect(CFrmMain& frame, UINT id)
{
    const HWND child = guitest::FindById(frame.GetSafeHwnd(), static_cast<int>(id));
    if (!child)
        return {};
    CRect rect;
    ::GetWindowRect(child, &rect);
    // GetWindowRect answers in screen coordinates; without this step the result would depend on
    // where the frame stands on the desktop.
    frame.ScreenToClient(&rect);
    return rect;
}

// Each test gets a freshly started program without arguments. A fatal failure in SetUp keeps the
// test body from running, so the bodies use F() and Hwnd() without checking app again.
class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // App() outlives the single test, so an answer left there by an earlier one would still be
        // in force.
        App().dialogAnswer.clear();
        app = std::make_unique<Started>(QStringList{});
        ASSERT_TRUE(app->started);
    }
    // The members are destroyed in reverse order, which would remove the folder of files before
    // the program. Resetting here ends the program while its dropped files still exist.
    void TearDown() override { app.reset(); }
    CFrmMain& F() { return app->Frame(); }
    HWND Hwnd() { return F().GetSafeHwnd(); }
    CRect Client()
    {
        CRect client;
        F().GetClientRect(&client);
        return client;
    }
    // Files dropped on the frame as a file manager drops them.
    void Drop(const QStringList& paths)
    {
        // Both events are sent synchronously to the frame's widget, so the mime data on the stack
        // lives long enough for them. The drop follows only an accepted drag. A failed ASSERT
        // leaves just this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        QWidget* widget = vt::ui::WidgetOf(Hwnd());
        ASSERT_NE(widget, nullptr);
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data.setUrls(urls);
        const QPoint at(200, 200);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &drop);
        guitest::Drain();
    }
    // Makes a small file that is no real archive; only its name matters to the tests here. The
    // check is an EXPECT because ASSERT cannot be used in a function that returns a value. The
    // file is closed, and so flushed, when it goes out of scope.
    QString Touch(const QString& name)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not empty");
        return path;
    }
    std::unique_ptr<Started> app;
    QTemporaryDir files;
};

TEST_F(Frame, HasItsSixChildrenAtTheirPlaces)
{
    const CRect c = Client();
    const int r = c.right, b = c.bottom;
    // The left column is 173 wide and a gap of 4 separates neighbours. The lower panes hang from
    // the bottom edge: with a client height of 700, 1007 ends at 391, 1008 runs from 395 to 614
    // and 1009 from 618 to 700, while 1006 ends at 660 and 1010 starts at 664.
    const std::pair<UINT, CRect> expected[] = {
        {1006, CRect(177, 38, r, b - 40)},      {1005, CRect(0, 0, c.Width(), 38)}, {1007, CRect(0, 38, 173, b - 309)},
        {1008, CRect(0, b - 305, 173, b - 86)}, {1009, CRect(0, b - 82, 173, b)},   {1010, CRect(177, b - 36, r, b)},
    };
    for (const auto& [id, rect] : expected)
        EXPECT_EQ(Text(ChildRect(F(), id)), Text(rect)) << "child " << id;
    // The player fills the main window.
    const HWND player = guitest::FindById(guitest::FindById(Hwnd(), 1006), 1001);
    ASSERT_NE(player, nullptr);
    CRect p;
    ::GetClientRect(player, &p);
    EXPECT_EQ(p.Width(), r - 177);
    // Child 1006 runs from 38 to b - 40, which leaves b - 78.
    EXPECT_EQ(p.Height(), b - 78);
}

TEST_F(Frame, ChildrenFollowASizeChange)
{
    CRect window;
    F().GetWindowRect(&window);
    F().MoveWindow(window.left, window.top, window.Width() - 100, window.Height() - 60);
    guitest::Drain();
    // The expected places come from the new client area, so the test checks which edges the
    // children are tied to and not a fixed size.
    const CRect c = Client();
    EXPECT_EQ(Text(ChildRect(F(), 1006)), Text(CRect(177, 38, c.right, c.bottom - 40)));
    EXPECT_EQ(Text(ChildRect(F(), 1005)), Text(CRect(0, 0, c.Width(), 38)));
    EXPECT_EQ(Text(ChildRect(F(), 1009)), Text(CRect(0, c.bottom - 82, 173, c.bottom)));
    EXPECT_EQ(Text(ChildRect(F(), 1010)), Text(CRect(177, c.bottom - 36, c.right, c.bottom)));
}

struct DropCase {
    QStringList names;
    int opened; // index of the name that opens, -1 none
};

class Drops : public Frame, public ::testing::WithParamInterface<DropCase> {};

// The first name alone decides: notes.txt before a.qzt opens nothing, and three archives open only
// the first. The case of the extension does not matter, as upper.MP4 and Archive.Qzt show. Drop
// also asserts that the drag is accepted for names that open nothing.
TEST_P(Drops, OnlyTheFirstFileOpensAndOnlyWhenItIsAnExport)
{
    QStringList paths;
    for (const QString& name : GetParam().names)
        paths.append(Touch(name));
    ASSERT_NO_FATAL_FAILURE(Drop(paths));
    const QString expected = GetParam().opened < 0 ? QString() : paths[GetParam().opened];
    EXPECT_EQ(F().GetMainWindow().GetPath(), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, Drops,
                         ::testing::Values(DropCase{{u"upper.MP4"_s}, 0},
                                           DropCase{{u"a.qzt"_s, u"b.qzt"_s, u"c.qzt"_s}, 0},
                                           DropCase{{u"notes.txt"_s, u"a.qzt"_s}, -1}, DropCase{{u"noextension"_s}, -1},
                                           DropCase{{u"Archive.Qzt"_s}, 0}));

TEST_F(Frame, F10SwitchesFullScreenAndEscapeLeavesIt)
{
    const CRect normal = Client();
    // The key is meant for the frame, so the frame needs the focus first.
    F().SetFocus();
    guitest::Key(Qt::Key_F10);
    guitest::Drain();
    ASSERT_TRUE(F().IsFullScreen());
    for (UINT id : {1005u, 1007u, 1008u, 1009u})
        EXPECT_FALSE(::IsWindowVisible(guitest::FindById(Hwnd(), static_cast<int>(id)))) << id;
    const CRect full = Client();
    // The two children that stay take over the room of the hidden ones: 1006 starts at the top
    // left corner and 1010 spans the full width, still 36 high with the gap of 4 above it.
    EXPECT_EQ(Text(ChildRect(F(), 1006)), Text(CRect(0, 0, full.right, full.bottom - 40)));
    EXPECT_EQ(Text(ChildRect(F(), 1010)), Text(CRect(0, full.bottom - 36, full.right, full.bottom)));

    guitest::Key(Qt::Key_Escape);
    guitest::Drain();
    ASSERT_FALSE(F().IsFullScreen());
    for (UINT id : {1005u, 1007u, 1008u, 1009u})
        EXPECT_TRUE(::IsWindowVisible(guitest::FindById(Hwnd(), static_cast<int>(id)))) << id;
    const CRect back = Client();
    EXPECT_EQ(back.Size(), normal.Size());
    EXPECT_EQ(Text(ChildRect(F(), 1006)), Text(CRect(177, 38, back.right, back.bottom - 40)));
    EXPECT_EQ(Text(ChildRect(F(), 1005)), Text(CRect(0, 0, back.right, 38)));
}

TEST_F(Frame, InFullScreenTheToolBarSlidesInAtTheTopEdgeAndOutBelowTheStrip)
{
    F().EnterFullScreen();
    guitest::Drain();
    const HWND browser = guitest::FindById(Hwnd(), 1005);
    ASSERT_FALSE(::IsWindowVisible(browser));
    CPoint top(300, 2);
    // SetCursorPos takes screen coordinates, so each client point is converted before the pointer
    // moves.
    F().ClientToScreen(&top);
    ::SetCursorPos(top.x, top.y);
    ASSERT_TRUE(guitest::WaitFor([&] { return ::IsWindowVisible(browser) != FALSE; }));
    // The bar does not cover the main window but pushes it down by its own height.
    EXPECT_EQ(ChildRect(F(), 1006).top, 38);
    // Inside the 38-pixel strip it stays.
    CPoint strip(300, 30);
    F().ClientToScreen(&strip);
    ::SetCursorPos(strip.x, strip.y);
    // The condition is never true, so this just runs the message loop for 200 ms and gives a wrong
    // hiding the time to happen. The result is ignored for that reason.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(::IsWindowVisible(browser));
    CPoint below(300, 200);
    F().ClientToScreen(&below);
    ::SetCursorPos(below.x, below.y);
    ASSERT_TRUE(guitest::WaitFor([&] { return ::IsWindowVisible(browser) == FALSE; }));
    EXPECT_EQ(ChildRect(F(), 1006).top, 0);
    F().LeaveFullScreen();
}

TEST_F(Frame, AltF4ClosesIt)
{
    F().SetFocus();
    guitest::Key(Qt::Key_F4, Qt::AltModifier);
    // The order matters: Hwnd() goes through the frame, so it is asked only while the application
    // still has one.
    ASSERT_TRUE(guitest::WaitFor([&] { return App().GetMainFrame() == nullptr || !::IsWindow(Hwnd()); }));
}

TEST_F(Frame, TheSystemMenusAboutEntryShowsTheAboutBox)
{
    const HWND frame = Hwnd();
    HWND box = nullptr;
    // The box is modal: it is found and closed from inside its own loop.
    QTimer::singleShot(0, [&] {
        guitest::WaitFor([&] {
            box = guitest::Find(nullptr, [&](HWND h) {
                return h != frame && ::IsWindowVisible(h) &&
                       dynamic_cast<CKivAboutDlg*>(CWnd::FromHandlePermanent(h)) != nullptr;
            });
            return box != nullptr;
        });
        if (box)
            ::PostMessage(box, WM_CLOSE, 0, 0);
    });
    // SendMessage returns only after the modal box has closed, so the timer that closes it has to
    // be set beforehand. The handle kept in box then only tells that the box was seen; its window
    // may be gone.
    F().SendMessage(WM_SYSCOMMAND, kIdAboutCommand);
    EXPECT_NE(box, nullptr);
}

// The application's about command (the standard command id) shows the about box with the
// program's name and its version with 5 as the third number.
TEST_F(Frame, TheApplicationsAboutCommandShowsTheProgramAndItsVersion)
{
    const HWND frame = Hwnd();
    QString text;
    QTimer::singleShot(0, [&] {
        HWND box = nullptr;
        guitest::WaitFor([&] {
            box = guitest::Find(nullptr, [&](HWND h) {
                return h != frame && ::IsWindowVisible(h) &&
                       dynamic_cast<CKivAboutDlg*>(CWnd::FromHandlePermanent(h)) != nullptr;
            });
            return box != nullptr;
        });
        if (!box)
            return;
        // The title is read before the close is posted, while the dialog object still exists.
        text = dynamic_cast<CKivAboutDlg*>(CWnd::FromHandlePermanent(box))->m_strTitle;
        ::PostMessage(box, WM_CLOSE, 0, 0);
    });
    F().SendMessage(WM_COMMAND, MAKEWPARAM(0xE140, 0), 0);
    EXPECT_EQ(text, u"Vantrel "_s + CVersionInfo().GetVersionString(5));
    EXPECT_TRUE(text.contains(u".5."_s)) << text.toStdString();
}

// The main frame's caption shows bitmap 3900 after its title.
TEST_F(Frame, TheCaptionShowsTheCaptionBitmap)
{
    const QImage mark = vt::LoadResourceBitmap(3900);
    ASSERT_FALSE(mark.isNull());
    const QImage shot = guitest::GrabWindow(Hwnd());
    // Every pixel of the mark that is not the key colour appears in the caption band.
    QColor colour;
    // Takes the first pixel, row by row, that is not the key colour; the mask drops the alpha byte
    // before comparing. The break leaves only the inner loop, and the valid colour then ends the
    // outer one.
    for (int y = 0; y < mark.height() && !colour.isValid(); ++y)
        for (int x = 0; x < mark.width(); ++x)
            if ((mark.pixel(x, y) & 0xFFFFFF) != 0xFF00FF) {
                colour = QColor(mark.pixel(x, y));
                break;
            }
    // Only the one colour picked above is counted, first in the mark and then in rows 4 to 25 and
    // columns 0 to 399 of the window. The counts must be equal, so a clipped mark fails, and so
    // does the same colour elsewhere in that band.
    int expected = 0;
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x)
            expected += QColor(mark.pixel(x, y)) == colour;
    int found = 0;
    for (int y = 4; y < 26; ++y)
        for (int x = 0; x < 400; ++x)
            found += shot.pixelColor(x, y) == colour;
    EXPECT_EQ(found, expected);
}

// A stand-in for the desktop's opener of web pages: it writes each path it is given to a file.
class DesktopOpener {
public:
    // Puts a script named xdg-open in a folder that comes first in PATH, so a lookup by name finds
    // it before the system's own. The script appends its first argument as one line to the file
    // Seen() names. m_folder is already set here, as members are initialised before the
    // constructor's body.
    DesktopOpener()
    {
        const std::filesystem::path bin = m_folder / "bin";
        std::filesystem::create_directories(bin);
        vt::testing::WriteAll(bin / "xdg-open",
                              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + Seen().toStdString() + "\"\n");
        ::chmod((bin / "xdg-open").c_str(), 0755);
        // Copied into a string, because the setenv that follows may invalidate what getenv
        // returned.
        m_savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    ~DesktopOpener() { ::setenv("PATH", m_savedPath.c_str(), 1); }
    QString Seen() const { return QString::fromStdString((m_folder / "seen").string()); }
    // The paths opened so far, in order. The file does not exist until the script first runs,
    // which gives an empty list, and the newline after the last path adds no empty entry.
    QStringList Opened() const
    {
        QFile f(Seen());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    std::filesystem::path m_folder = vt::testing::FreshFolder();
    std::string m_savedPath;
};

TEST(Help, F1AndTheHelpButtonOpenTheEnglishHelpDocument)
{
    const QString document = QStringLiteral(VANTREL_STAGE_DIR "/bin") + u"/lang/Vantrel_EN.html"_s;
    // The size is 0 for a missing file too, so this covers both a missing and an empty document.
    ASSERT_TRUE(QFileInfo(document).size() > 0);
    // Declared before the program, so it is destroyed after it and PATH stays changed for the
    // program's whole life.
    DesktopOpener opener;
    App().dialogAnswer.clear();
    CAppMain::Options options = Options({});
    options.programFolder = QStringLiteral(VANTREL_STAGE_DIR "/bin");
    Started app(options);
    ASSERT_TRUE(app.started);
    const HWND help = guitest::FindByText(app.Frame().GetSafeHwnd(), u"CPnlBrowser.btnHelp"_s);
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(::IsWindowEnabled(help));
    app.Frame().SetFocus();
    guitest::Key(Qt::Key_F1);
    // The script runs as a process of its own and writes its line some time later, hence the wait.
    // Seeing exactly one line before the click keeps the key's opening apart from the button's.
    ASSERT_TRUE(guitest::WaitFor([&] { return opener.Opened().size() == 1; }));
    CRect r;
    ::GetClientRect(help, &r);
    guitest::Click(help, QPoint(r.Width() / 2, r.Height() / 2));
    ASSERT_TRUE(guitest::WaitFor([&] { return opener.Opened().size() == 2; }));
    EXPECT_EQ(opener.Opened(), (QStringList{document, document}));
}

} // namespace
