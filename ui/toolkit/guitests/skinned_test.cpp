// The dialog base as the main window and the user meet it: its life announced to the main
// window, its title after the main window's prefix, a saved position restored, the end message,
// the build tag at the right of its caption, and the control colours the skin answers.
#include <gtest/gtest.h>

#include <QTimer>

#include <functional>

#include "common/appfolders.h"
#include "platform/ui/nonclient.h"
#include "platform/ui/resource.h"
#include "ui/toolkit/guitests/controlhost.h"
#include "ui/toolkit/guitests/pictures.h"
#include "ui/toolkit/skinned.h"

// This program reads as a beta build: the fourth number of its file version is 3.
VT_VERSION_RESOURCE({.fileVersion = {1, 4, 0, 3},
                     .productVersion = {1, 4, 0, 3},
                     .companyName = u"X",
                     .fileDescription = u"toolkit gui tests",
                     .legalCopyright = u"(C) 2014",
                     .productName = u"Vantrel"});

namespace {

// The count from GetWindowText leaves out the closing zero, so an empty title gives an empty
// string; a title over 255 characters would come back cut.
QString Title(HWND h)
{
    char16_t buffer[256];
    const int n = GetWindowText(h, buffer, 256);
    return QString::fromUtf16(buffer, n);
}

// A main window that records the dialog stack message and answers the title prefix.
class MainWindow : public tkhost::Host {
public:
    QString prefix;
    struct Announcement {
        WPARAM dialog;
        LPARAM alive;
    };
    // Kept in order of arrival, so index 0 is the announcement of birth and index 1 that of the
    // end.
    std::vector<Announcement> announced;
    // Has to run before the dialog under test is constructed: the dialog's constructor already
    // announces itself, and it finds this window through m_pMainWnd.
    MainWindow()
    {
        EXPECT_TRUE(Open(200, 150));
        AfxGetApp()->m_pMainWnd = this;
    }
    ~MainWindow() override
    {
        // The pointer is cleared before the window goes, so that nothing reaches a half-destroyed
        // main window through the application object.
        AfxGetApp()->m_pMainWnd = nullptr;
        DestroyWindow();
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == GetDialogStackMessage()) {
            announced.push_back({wParam, lParam});
            return 0;
        }
        if (message == WM_KIV_GETTITLEPREFIXLENGTH)
            return prefix.size();
        if (message == WM_KIV_GETTITLEPREFIX) {
            auto* out = reinterpret_cast<char16_t*>(lParam);
            // wParam is the room in characters with the closing zero counted in, so one less is
            // copied. With "Viewer" and room for 4, "Vie" and a zero are written and 3 is
            // returned.
            const qsizetype n = std::min<qsizetype>(prefix.size(), qsizetype(wParam) - 1);
            std::copy_n(reinterpret_cast<const char16_t*>(prefix.utf16()), n, out);
            out[n] = 0;
            return n;
        }
        return tkhost::Host::WindowProc(message, wParam, lParam);
    }
};

// A dialog whose test steps run inside its own modal loop. Set act before DoModal; act has to
// bring the dialog to an end itself, or DoModal does not return.
class Probe : public CKivDialog {
public:
    explicit Probe(CWnd* parent = nullptr) : CKivDialog(4000, parent)
    {
        m_dwStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        // The width of 240 is what the centring check in the saved position test counts on.
        m_rcDialog = CRect(0, 0, 240, 120);
    }
    std::function<void(Probe&)> act;
    BOOL OnInitDialog() override
    {
        const BOOL r = CKivDialog::OnInitDialog();
        // The delay lets OnInitDialog return first, so act meets a dialog that is fully set up and
        // already in its modal loop. The lambda holds a bare this, so the probe must still exist
        // when the timer fires.
        QTimer::singleShot(20, [this] {
            if (act)
                act(*this);
        });
        return r;
    }
};

// DoModal is not called here: construction and destruction alone send the two messages, with the
// dialog's address in wParam and 1 or 0 in lParam.
TEST(SkinnedDialog, AnnouncesItsLifeToTheMainWindow)
{
    MainWindow main;
    WPARAM self = 0;
    {
        Probe dialog;
        // Noted while the dialog lives, because the second announcement is compared with it after
        // the dialog is gone.
        self = reinterpret_cast<WPARAM>(&dialog);
        ASSERT_EQ(main.announced.size(), 1u);
        EXPECT_EQ(main.announced[0].dialog, self);
        EXPECT_EQ(main.announced[0].alive, 1);
    }
    ASSERT_EQ(main.announced.size(), 2u);
    EXPECT_EQ(main.announced[1].dialog, self);
    EXPECT_EQ(main.announced[1].alive, 0);
}

TEST(SkinnedDialog, TheTitleFollowsTheMainWindowsPrefix)
{
    MainWindow main;
    const struct {
        const char* prefix;
        // The separator " - " belongs to the prefix: with an empty prefix the title stands alone,
        // without a leading dash.
        const char* title;
    } cases[] = {{"Viewer", "Viewer - Export"}, {"", "Export"}};
    for (const auto& c : cases) {
        main.prefix = QString::fromLatin1(c.prefix);
        Probe dialog;
        QString title;
        dialog.act = [&](Probe& d) {
            d.SetTitle(QStringLiteral("Export"));
            // Read inside act, since the window that carries the title exists only while DoModal
            // runs.
            title = Title(d.m_hWnd);
            d.EndDialog(IDOK);
        };
        dialog.DoModal();
        EXPECT_EQ(title, QString::fromLatin1(c.title)) << c.prefix;
    }
}

TEST(SkinnedDialog, ASavedPositionIsRestoredAndHeldOnTheScreen)
{
    const int screenW = GetSystemMetrics(SM_CXSCREEN);
    const int screenH = GetSystemMetrics(SM_CYSCREEN);
    const struct {
        int x, y;
        int expectedX, expectedY; // -1: wherever the centring put it
    } cases[] = {
        {70, 90, 70, 90},
        {screenW + 500, screenH + 500, -2, -2}, // pulled back so that the client area fits
        {0, 90, -1, -1}, // a coordinate of 0 does not move it
    };
    for (const auto& c : cases) {
        Probe dialog;
        // Set before DoModal, because the position is applied while the dialog is being opened.
        dialog.m_nSavedX = c.x;
        dialog.m_nSavedY = c.y;
        CRect at;
        CRect client;
        dialog.act = [&](Probe& d) {
            d.GetWindowRect(&at);
            d.GetClientRect(&client);
            d.EndDialog(IDOK);
        };
        dialog.DoModal();
        SCOPED_TRACE(c.x);
        if (c.expectedX >= 0) {
            EXPECT_EQ(at.TopLeft(), CPoint(c.expectedX, c.expectedY));
        } else if (c.expectedX == -2) {
            // The client size, not the window size, is taken from the screen size. On a screen
            // 1920 wide, a client width of 230 would put the left edge at 1690, and the frame may
            // reach past the screen.
            EXPECT_EQ(at.left, screenW - client.Width());
            EXPECT_EQ(at.top, screenH - client.Height());
        } else {
            // Only the horizontal place is checked: on a screen 1920 wide, (1920 - 240) / 2 = 840.
            EXPECT_EQ(at.left, (screenW - 240) / 2);
        }
    }
}

TEST(SkinnedDialog, ItsCaptionIconOpensTheSystemMenuOnlyWhenItHasOne)
{
    const struct {
        bool icon;
        LRESULT hit;
    } cases[] = {{true, HTSYSMENU}, {false, HTCAPTION}};
    const HICON icon = LoadAppIcon(128, 16);
    ASSERT_NE(icon, nullptr);
    for (const auto& c : cases) {
        Probe dialog;
        // Neither case expects -1, so the test also fails if act never ran.
        LRESULT hit = -1;
        dialog.act = [&](Probe& d) {
            if (c.icon)
                ::SendMessage(d.m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
            CRect window;
            d.GetWindowRect(&window);
            const int x = window.left + 6, y = window.top + 8; // over the caption icon
            // WM_NCHITTEST takes screen coordinates, which is why the offsets are added to the
            // window rectangle and not to the client area.
            hit = ::SendMessage(d.m_hWnd, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
            d.EndDialog(IDOK);
        };
        dialog.DoModal();
        EXPECT_EQ(hit, c.hit) << c.icon;
    }
}

// act does not call EndDialog here, so DoModal returns only if the dialog handles the message, and
// 1195 has to come from the dialog itself.
TEST(SkinnedDialog, TheEndMessageEndsItWithItsResult)
{
    Probe dialog;
    // Posted, not sent, so that the modal loop fetches the message after act has returned.
    dialog.act = [](Probe& d) { ::PostMessage(d.m_hWnd, 0x4AA, 0, 0); };
    EXPECT_EQ(dialog.DoModal(), 1195);
}

TEST(SkinnedDialog, ABetaBuildShowsBetaAtTheRightOfTheCaption)
{
    Probe dialog;
    QString suffix;
    QImage shot;
    dialog.act = [&](Probe& d) {
        d.GetSuffix(suffix);
        // The window must be on the screen before its frame is grabbed, as the caption is part of
        // the picture examined below.
        EXPECT_TRUE(guitest::Show(d.m_hWnd));
        shot = guitest::GrabWindow(d.m_hWnd);
        d.EndDialog(IDOK);
    };
    dialog.DoModal();
    EXPECT_EQ(suffix, QStringLiteral("BETA"));
    // White text just left of the close button, none in the middle of the empty caption.
    const RECT close = dialog.FrameSkin().CloseRect();
    ASSERT_GT(close.left, 60);
    // Counts pure white pixels in rows 6 to 21. Blended edge pixels of the letters do not count,
    // so the check below asks for more than 10 and not for an exact number.
    auto whiteIn = [&](int left, int right) {
        int n = 0;
        for (int y = 6; y < 22; ++y)
            for (int x = left; x < right; ++x)
                n += guitest::ColourAt(shot, x, y) == RGB(255, 255, 255);
        return n;
    };
    EXPECT_GT(whiteIn(close.left - 46, close.left - 6), 10);
    // Without this strip, a caption that is white all over would pass the check above.
    EXPECT_EQ(whiteIn(close.left - 110, close.left - 60), 0);
}

struct ColourCase {
    const char* name;
    UINT message;
    COLORREF brush;
    COLORREF text; // CLR_INVALID: left as it was
    int mode; // 0: left as it was
};

class ControlColours : public ::testing::TestWithParam<ColourCase> {};

// A brush handle says nothing about its colour, so the test paints with the returned brush and
// reads a pixel back. Text colour and background mode are read from the same device context.
TEST_P(ControlColours, AreTheSkinsForEachKindOfControl)
{
    const ColourCase& c = GetParam();
    Probe dialog;
    HBRUSH brush = nullptr;
    // The fill, the text colour and the opaque mode set here match no colour or mode the skin is
    // expected to set, so an untouched value can be told from one that was set.
    tkpics::Surface surface(4, 4, RGB(1, 2, 3));
    surface.dc.SetTextColor(RGB(9, 9, 9));
    surface.dc.SetBkMode(OPAQUE);
    dialog.act = [&](Probe& d) {
        brush =
            reinterpret_cast<HBRUSH>(::SendMessage(d.m_hWnd, c.message, reinterpret_cast<WPARAM>(surface.dc.m_hDC), 0));
        d.EndDialog(IDOK);
    };
    dialog.DoModal();
    // The brush is used after DoModal has returned, so it has to outlive the dialog's window; the
    // dialog object itself is still alive here.
    ASSERT_NE(brush, nullptr);
    RECT all{0, 0, 4, 4};
    ::FillRect(surface.dc.m_hDC, &all, brush);
    EXPECT_EQ(guitest::ColourAt(surface.Image(), 1, 1), c.brush);
    EXPECT_EQ(surface.dc.GetTextColor(), c.text == CLR_INVALID ? RGB(9, 9, 9) : c.text);
    // Mode 0 in a case means the OPAQUE set above must have survived.
    EXPECT_EQ(surface.dc.GetBkMode(), c.mode ? c.mode : OPAQUE);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ControlColours,
    ::testing::Values(ColourCase{"MessageBox", WM_CTLCOLORMSGBOX, RGB(73, 83, 108), CLR_INVALID, TRANSPARENT},
                      ColourCase{"Edit", WM_CTLCOLOREDIT, RGB(73, 83, 108), CLR_INVALID, TRANSPARENT},
                      ColourCase{"ListBox", WM_CTLCOLORLISTBOX, RGB(73, 83, 108), CLR_INVALID, 0},
                      ColourCase{"ScrollBar", WM_CTLCOLORSCROLLBAR, RGB(73, 83, 108), CLR_INVALID, 0},
                      ColourCase{"Button", WM_CTLCOLORBTN, RGB(120, 139, 169), RGB(0, 0, 0), TRANSPARENT},
                      ColourCase{"Dialog", WM_CTLCOLORDLG, RGB(56, 62, 82), RGB(255, 255, 255), TRANSPARENT},
                      ColourCase{"Static", WM_CTLCOLORSTATIC, RGB(56, 62, 82), RGB(255, 255, 255), TRANSPARENT}),
    [](const auto& p) { return std::string(p.param.name); });

// The window layer asks a dialog for its background while erasing it, as the system does.
TEST(SkinnedDialog, ItsBackgroundIsTheDialogColour)
{
    Probe dialog;
    QImage shot;
    dialog.act = [&](Probe& d) {
        EXPECT_TRUE(guitest::Show(d.m_hWnd));
        shot = guitest::Grab(d.m_hWnd);
        d.EndDialog(IDOK);
    };
    dialog.DoModal();
    ASSERT_FALSE(shot.isNull());
    // The probe has no controls, so the centre pixel shows nothing but the erased background.
    EXPECT_EQ(guitest::ColourAt(shot, shot.width() / 2, shot.height() / 2), RGB(56, 62, 82));
}

} // namespace
