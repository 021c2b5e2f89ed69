/*
 * Creates the frame's child windows, places them by plain rectangle arithmetic, and moves the same
 * windows between the normal layout and full screen. OnCreate builds the children from
 * ComputeLayout; later sizes arrive in OnSize, which recomputes m_layout or, in full screen, hands
 * over to PlaceFullScreenChildren and leaves m_layout alone. That choice hangs on m_bFullScreen,
 * so MaximiseSwitch sets it before it touches the window. The hover strip, the menu hooks and the
 * full-screen methods share m_bToolBarShown, m_bMenuOpen and m_rcClient to decide when the browser
 * bar may appear or go.
 */
#include "viewer/frmmain.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "platform/ui/nonclient.h"
#include "platform/ui/winuser.h"
#include "sdkaccess/facade.h"
#include "ui/toolkit/component.h"
#include "viewer/appmain.h"

namespace {

constexpr UINT kVkF4 = 0x73;
constexpr DWORD kExClientEdge = 0x200;
// MaximiseSwitch removes these style bits on entering full screen and adds the same ones back on
// leaving.
constexpr DWORD kBorderStyles = 0xF0000;
constexpr int kBrowserHeight = 38;
// The main window ends 40 pixels above the client's bottom, so a timeline of this height leaves a
// gap of 4 between them.
constexpr int kTimelineHeight = 36;
// The strip keeps some height even while the bar is hidden, because the cursor entering it is what
// brings the bar back.
constexpr int kHiddenStripHeight = 5;

// The restore rectangle the maximise switch keeps for the program's run.
CRect g_rcRestore;

} // namespace

// Qt's drag and drop of file URLs onto the frame's window: local files only, the first decides.
class CFrmMain::DropFilter final : public QObject {
public:
    explicit DropFilter(CFrmMain& frame) : m_frame(frame) {}

    // Returning true ends the event here, so the widget itself does not see the drags and drops;
    // other events go on to it.
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Qt derives the drag-enter and drag-move events from QDropEvent, so one cast serves
            // both cases.
            auto* e = static_cast<QDropEvent*>(event);
            if (e->mimeData()->hasUrls()) {
                // A copy action tells the drag's source to keep its files; a move could let it
                // delete them after the drop.
                e->setDropAction(Qt::CopyAction);
                e->accept();
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            QStringList paths;
            // A URL that is not local leaves an empty text in its place, so a local file behind it
            // does not move up to be the first.
            for (const QUrl& url : e->mimeData()->urls())
                paths.append(url.isLocalFile() ? url.toLocalFile() : QString());
            e->setDropAction(Qt::CopyAction);
            e->accept();
            m_frame.OnFilesDropped(paths);
            return true;
        }
        default:
            return false;
        }
    }

private:
    CFrmMain& m_frame;
};

// The toolkit's menu hooks tell the frame when a popup menu opens and closes.
class CFrmMain::MenuHandlers final {
public:
    explicit MenuHandlers(CFrmMain& frame) : m_open(frame), m_close(frame) { SetMenuPopupHandlers(&m_open, &m_close); }
    // The toolkit holds the addresses of m_open and m_close, so they are withdrawn before these
    // members are destroyed.
    ~MenuHandlers() { SetMenuPopupHandlers(nullptr, nullptr); }

private:
    struct Open final : INotifySystemMenu {
        explicit Open(CFrmMain& f) : frame(f) {}
        void Notify(void*, CMenu*, LONG, bool) override { frame.OnMenuPopup(); }
        CFrmMain& frame;
    };
    struct Close final : INotifySystemMenu {
        explicit Close(CFrmMain& f) : frame(f) {}
        void Notify(void*, CMenu*, LONG, bool) override { frame.OnMenuUnpopup(); }
        CFrmMain& frame;
    };
    Open m_open;
    Close m_close;
};

// Assumes a client rectangle that starts at 0, 0. The left column is 173 wide with gaps of 4, and
// the export list takes the height the fixed panels leave. For 1280x1024 and margin 0 the main
// window is (177, 38)-(1280, 984), the export list ends at 715, the play control spans 719 to 938,
// the go-to panel 942 to 1024, and the timeline starts at 988.
CFrmMain::Layout CFrmMain::ComputeLayout(const CRect& client, int m)
{
    const int w = client.Width();
    const int r = client.right;
    const int b = client.bottom;
    Layout out;
    out.mainWindow = CRect(m + 177, kBrowserHeight, r - m, b - 40);
    out.browser = CRect(m, 0, w - m, kBrowserHeight);
    out.exportList = CRect(m, kBrowserHeight, m + 173, b - 309);
    out.playControl = CRect(m, b - 305, m + 173, b - 86);
    out.goTo = CRect(m, b - 82, m + 173, b);
    out.timeline = CRect(m + 177, b - kTimelineHeight, r - m, b);
    return out;
}

// Each direction is centred or cut on its own. A 1920x1080 screen with a 1920x1040 work area gives
// 320 to 1600 across and 8 to 1032 down. A 1366x768 screen with 728 usable rows gives 171 to 1195
// across, but 0 to 728 down, since 768 does not fit.
CRect CFrmMain::ComputeInitialRect(const CSize& screen, const CSize& work)
{
    // Both directions must reach the large size: 1366x768 is wide enough but too low, so it takes
    // 1024x768.
    const bool large = screen.cx >= 1280 && screen.cy >= 1024;
    const int t = large ? 1280 : 1024;
    const int u = large ? 1024 : 768;
    CRect rect;
    if (work.cx >= t) {
        rect.left = (work.cx - t) / 2;
        rect.right = rect.left + t;
    } else {
        rect.left = 0;
        rect.right = work.cx;
    }
    if (work.cy >= u) {
        rect.top = (work.cy - u) / 2;
        rect.bottom = rect.top + u;
    } else {
        rect.top = 0;
        rect.bottom = work.cy;
    }
    return rect;
}

CRect CFrmMain::ComputeInitialRect()
{
    const CSize screen(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    MONITORINFO info;
    CSize work = screen;
    if (GetMonitorInfo(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info))
        work = CSize(info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top);
    return ComputeInitialRect(screen, work);
}

// Only the text from the last dot counts: "clip.tar.QZT" is accepted, "clip.qzt.bak" is not. The
// folder test looks for forward slashes, so the path must be in Qt's form.
bool CFrmMain::IsAcceptedDropFile(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot in a folder name is no extension.
    if (dot < 0 || path.indexOf(u'/', dot) >= 0)
        return false;
    const QString extension = path.mid(dot);
    for (const char* accepted : {".qzt", ".qnt", ".dvr", ".mp4"}) {
        if (extension.compare(QLatin1String(accepted), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

CRect CFrmMain::TopStripRect(const CRect& client, bool toolBarShown)
{
    CRect strip = client;
    strip.bottom = strip.top + (toolBarShown ? kBrowserHeight : kHiddenStripHeight);
    return strip;
}

namespace {
// Runs in the frame's initialiser list and gives an empty folder when there is no application
// object.
QString HelpFolder()
{
    const CAppMain* app = CAppMain::Instance();
    return app ? app->ProgramFolder() : QString();
}
} // namespace

CFrmMain::CFrmMain() : m_pnlBrowser(HelpFolder())
{
    m_pMenuHandlers = new MenuHandlers(*this);
    const CRect initial = ComputeInitialRect();
    // The minimum never exceeds the initial size: with only 728 usable rows the minimum height is
    // 728, not 768, so the frame does not start below its own limit.
    m_nMinWidth = std::min(initial.Width(), 1024);
    m_nMinHeight = std::min(initial.Height(), 768);
    m_frameSkin.LoadCaptionBitmap();
}

CFrmMain::~CFrmMain()
{
    // The header only declares these two classes, so they are deleted here, where their
    // definitions are known. The drop filter may be null, which delete accepts.
    delete m_pMenuHandlers;
    delete m_pDropFilter;
}

BOOL CFrmMain::CreateFrame(const QString& title, const RECT& rect)
{
    return Create(u"Vantrel", reinterpret_cast<LPCWSTR>(title.utf16()), 0x80CF0000, rect);
}

BOOL CFrmMain::PreCreateWindow(CREATESTRUCT& cs)
{
    // The base goes first, so that the edge style and window class set below are the values that
    // stand.
    if (!CKivFrameWnd::PreCreateWindow(cs))
        return FALSE;
    cs.dwExStyle &= ~kExClientEdge;
    cs.lpszClass = AfxRegisterWndClass(0);
    return TRUE;
}

// A return of -1 makes the window's creation fail. The client rectangle has to be read before
// ComputeLayout, since the children are created straight at their places.
int CFrmMain::OnCreate(LPCREATESTRUCT cs)
{
    GetClientRect(&m_rcClient);
    if (CKivFrameWnd::OnCreate(cs) == -1)
        return -1;
    AttachSystemMenu();
    // Full screen pushes the browser bar this far past the client's right side, and the main
    // window past both sides while the bar is shown.
    m_nBorder = GetSystemMetrics(SM_CXFRAME);
    m_layout = ComputeLayout(m_rcClient, 0);
    // OnSize widens the browser bar by the difference from this width, so it must match the layout
    // just made.
    m_nLayoutWidth = m_rcClient.Width();
    if (!m_wndMain.Create(nullptr, u"CWndMain", WS_CHILD | WS_VISIBLE, m_layout.mainWindow, this, kIdMainWindow))
        return -1;
    constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
    if (!m_pnlBrowser.CWnd::Create(nullptr, u"CPnlBrowser", kChild, m_layout.browser, this, kIdBrowserBar))
        return -1;
    m_pnlBrowser.SetTextViewerCallback(&m_onShowTextView);
    if (!m_pnlExportList.Create(u"CPnlExportList", m_layout.exportList, this, kIdExportList))
        return -1;
    if (!m_pnlPlayControl.Create(m_layout.playControl, this, kIdPlayControl))
        return -1;
    if (!m_pnlTimeline.CWnd::Create(nullptr, u"CPnlTimeline", kChild, m_layout.timeline, this, kIdTimelinePanel))
        return -1;
    if (!m_pnlGoTo.CWnd::Create(nullptr, u"CPnlGoTo", kChild, m_layout.goTo, this, kIdGoToPanel))
        return -1;
    InstallDropFilter();
    // The strip also exists in the normal layout, at its low height; ShowToolBar and HideToolBar
    // return at once outside full screen, so it has no effect there.
    if (!m_hoverStrip.Create(QStringLiteral("ShowToolBarArea"), this, TopStripRect(m_rcClient, false)))
        return -1;
    m_hoverStrip.m_pOnEnter = &m_onShowToolBar;
    m_hoverStrip.m_pOnLeave = &m_onHideToolBar;
    return 0;
}

// Without a widget the frame works without drops, and m_pDropFilter stays null, which OnDestroy
// checks.
void CFrmMain::InstallDropFilter()
{
    QWidget* widget = vt::ui::WidgetOf(m_hWnd);
    if (!widget)
        return;
    m_pDropFilter = new DropFilter(*this);
    widget->installEventFilter(m_pDropFilter);
    widget->setAcceptDrops(true);
}

void CFrmMain::OnFilesDropped(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    const QString first = CAppMain::AbsolutePath(paths.front());
    if (!first.isEmpty() && IsAcceptedDropFile(first))
        OpenFile(first);
}

// The browser bar's views are dropped only after a successful open; a failed one leaves them as
// they were.
void CFrmMain::OpenFile(const QString& path)
{
    // Every road in passes here: the media-file manager knows a file by the absolute, clean
    // path its folder watcher lists, and the main window matches the opened file by that text.
    // The layouts the browser bar keeps showed the files that the open has just closed.
    if (m_wndMain.OpenFile(CAppMain::AbsolutePath(path)))
        m_pnlBrowser.ForgetViews();
}

// OnEraseBkgnd reports success without drawing, so this fill is what colours the gaps between the
// children.
void CFrmMain::OnPaint()
{
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kFrameBackColour);
}

void CFrmMain::OnSize(UINT type, int cx, int cy)
{
    CKivFrameWnd::OnSize(type, cx, cy);
    // Sizes can arrive before OnCreate has made the children; there is nothing to place yet.
    if (!m_wndMain.GetSafeHwnd())
        return;
    m_rcClient.right = m_rcClient.left + cx;
    m_rcClient.bottom = m_rcClient.top + cy;
    if (m_bFullScreen) {
        // The left column stays hidden where it was; what full screen shows follows the frame.
        PlaceFullScreenChildren();
        return;
    }
    // The browser bar keeps its left and top and follows the width change.
    CRect browser = m_layout.browser;
    // From a layout width of 1280 to a new width of 1600 the bar's right side moves by 320. The
    // rectangle is copied before ComputeLayout and put back after it, so the maximised margin does
    // not shift the bar.
    browser.right += cx - m_nLayoutWidth;
    // Full screen returns before this line, so on the way back the difference is measured from the
    // last normal width and not from the screen's.
    m_nLayoutWidth = cx;
    const int m = type == SIZE_MAXIMIZED ? 2 : 0;
    m_layout = ComputeLayout(m_rcClient, m);
    m_layout.browser = browser;
    m_pnlBrowser.MoveWindow(&browser);
    m_wndMain.MoveWindow(&m_layout.mainWindow);
    m_pnlExportList.MoveWindow(&m_layout.exportList);
    m_pnlPlayControl.MoveWindow(&m_layout.playControl);
    m_pnlGoTo.MoveWindow(&m_layout.goTo);
    m_pnlTimeline.MoveWindow(&m_layout.timeline);
    m_wndMain.Layout();
    m_hoverStrip.SetArea(TopStripRect(m_rcClient, m_bToolBarShown));
    Invalidate();
}

// Takes m_rcClient, m_nBorder and m_bToolBarShown as they stand, so these must be up to date
// first. The browser bar is moved even while hidden, which lets ShowToolBar simply show it, and
// m_layout keeps the normal rectangles for the return.
void CFrmMain::PlaceFullScreenChildren()
{
    CRect browser = m_layout.browser;
    browser.right = m_rcClient.right + m_nBorder;
    m_pnlBrowser.MoveWindow(&browser);
    if (m_bToolBarShown)
        MoveMainWindow(CRect(m_rcClient.left - m_nBorder, m_rcClient.top + kBrowserHeight, m_rcClient.right + m_nBorder,
                             m_rcClient.bottom - 40));
    else
        MoveMainWindow(CRect(m_rcClient.left, m_rcClient.top, m_rcClient.right, m_rcClient.bottom - 40));
    m_pnlTimeline.MoveWindow(m_rcClient.left, m_rcClient.bottom - kTimelineHeight, m_rcClient.Width(), kTimelineHeight);
    m_hoverStrip.SetArea(TopStripRect(m_rcClient, m_bToolBarShown));
}

void CFrmMain::OnMove(int x, int y)
{
    CKivFrameWnd::OnMove(x, y);
    if (ISDKAppl* appl = GetAppl())
        appl->OnAppWindowMoved(x, y);
}

void CFrmMain::OnClose()
{
    // The window vanishes before the players and panels are torn down.
    ShowWindow(SW_MINIMIZE);
    CKivFrameWnd::OnClose();
}

void CFrmMain::OnDestroy()
{
    // The filter comes off while the handle still leads to the widget; the object itself lives
    // until the destructor.
    if (m_pDropFilter) {
        if (QWidget* widget = vt::ui::WidgetOf(m_hWnd))
            widget->removeEventFilter(m_pDropFilter);
    }
    // The panels go before the main window, and all of them before the base handles the message. A
    // child that was never created has no handle and is skipped.
    for (CWnd* child : {static_cast<CWnd*>(&m_pnlBrowser), static_cast<CWnd*>(&m_pnlExportList),
                        static_cast<CWnd*>(&m_pnlPlayControl), static_cast<CWnd*>(&m_pnlTimeline),
                        static_cast<CWnd*>(&m_pnlGoTo), static_cast<CWnd*>(&m_wndMain)}) {
        if (child->GetSafeHwnd())
            child->DestroyWindow();
    }
    if (m_hoverStrip.GetSafeHwnd())
        m_hoverStrip.DestroyWindow();
    CKivFrameWnd::OnDestroy();
}

void CFrmMain::OnSysCommand(UINT id, LPARAM lParam)
{
    // Windows uses the low four bits of a system command itself, so they are masked off: 0xE143
    // also counts as 0xE140. The private command has bits there and above the low word, so it is
    // compared whole.
    if ((id & 0xFFF0) == kIdAboutCommand || id == kIdAboutPrivate) {
        if (CAppMain* app = CAppMain::Instance())
            app->ShowAbout(QStringLiteral("Kardo Vantrel"));
        return;
    }
    CKivFrameWnd::OnSysCommand(id, lParam);
}

BOOL CFrmMain::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (CKivFrameWnd::OnCommand(wParam, lParam))
        return TRUE;
    CAppMain* app = CAppMain::Instance();
    // A control's notification carries its window handle in lParam; only menu and shortcut
    // commands, where it is zero, go on to the application.
    return !lParam && app && app->OnAppCommand(LOWORD(wParam));
}

// Escape and F1 act and still go on to the base, while F10 is consumed.
BOOL CFrmMain::PreTranslateMessage(MSG* msg)
{
    if (msg->message == WM_KEYDOWN) {
        if (msg->wParam == VK_ESCAPE) {
            LeaveFullScreen();
            RefreshFullScreenButton();
        } else if (msg->wParam == VK_F1) {
            m_pnlBrowser.ShowHelp();
        } else if (msg->wParam == VK_F10) {
            // F10 arrives without Alt here.
            m_bFullScreen ? LeaveFullScreen() : EnterFullScreen();
            RefreshFullScreenButton();
            return TRUE;
        }
    } else if (msg->message == WM_SYSKEYDOWN) {
        if (msg->wParam == kVkF4) {
            SendMessage(WM_CLOSE);
        } else if (msg->wParam == VK_F10) {
            m_bFullScreen ? LeaveFullScreen() : EnterFullScreen();
            RefreshFullScreenButton();
        }
        // Every key pressed with Alt stops here, handled or not, which is why Alt+F4 has to send
        // WM_CLOSE itself.
        return TRUE;
    }
    return CKivFrameWnd::PreTranslateMessage(msg);
}

void CFrmMain::RefreshFullScreenButton()
{
    if (m_pnlBrowser.GetSafeHwnd())
        m_pnlBrowser.UpdateFullScreenButton();
}

// The main window arranges its contents after the move, so that it works with the new size.
void CFrmMain::MoveMainWindow(const CRect& rect)
{
    m_wndMain.MoveWindow(&rect);
    m_wndMain.Layout();
}

// Toggles between the two states. Each branch sets m_bFullScreen before changing the window,
// because the size messages this causes reach OnSize, which picks the layout by that flag.
void CFrmMain::MaximiseSwitch()
{
    if (g_rcRestore.IsRectEmpty() && GetSystemMetrics(SM_CXSCREEN) >= 1280 && GetSystemMetrics(SM_CYSCREEN) >= 1024)
        g_rcRestore = ComputeInitialRect();
    if (m_bFullScreen) {
        m_bFullScreen = false;
        ModifyStyle(0, kBorderStyles);
        if (m_bWasMaximised) {
            // The window is shown normal and moved before being maximised again, so that a later
            // restore by the user returns it to g_rcRestore.
            ShowWindow(SW_SHOWNORMAL);
            MoveWindow(&g_rcRestore);
            ShowWindow(SW_SHOWMAXIMIZED);
            ClipRegionToMonitor(true);
        } else {
            SendMessage(WM_SYSCOMMAND, SC_RESTORE);
            // A window the layer did not maximise itself goes back to where it was.
            if (!m_rcBeforeFullScreen.IsRectEmpty())
                MoveWindow(&m_rcBeforeFullScreen);
        }
        return;
    }
    m_bFullScreen = true;
    ModifyStyle(kBorderStyles, 0);
    // The state and rectangle are taken before the window is enlarged below; afterwards they would
    // describe full screen itself.
    m_bWasMaximised = IsZoomed(m_hWnd) != FALSE;
    GetWindowRect(&m_rcBeforeFullScreen);
    if (!m_bWasMaximised) {
        ShowWindow(SW_SHOWMAXIMIZED);
        return;
    }
    // A window that is already maximised would not change by being maximised again, so it is sized
    // to the whole monitor by hand.
    MONITORINFO info;
    if (GetMonitorInfo(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &info)) {
        const CRect monitor(info.rcMonitor);
        // Only a rectangle smaller than the monitor both ways is worth restoring to: on 1920x1080,
        // one of 1928x1048 is not kept, because its width is not smaller.
        if (m_rcBeforeFullScreen.Width() < monitor.Width() && m_rcBeforeFullScreen.Height() < monitor.Height() &&
            m_rcBeforeFullScreen != g_rcRestore)
            g_rcRestore = m_rcBeforeFullScreen;
        SetWindowPos(nullptr, monitor.left, monitor.top, monitor.Width(), monitor.Height(),
                     SWP_FRAMECHANGED | SWP_NOZORDER);
        // Removes the window's clip region so that the whole monitor area is drawn; leaving full
        // screen sets one again through ClipRegionToMonitor.
        SetWindowRgn(nullptr, TRUE);
    }
}

void CFrmMain::EnterFullScreen()
{
    if (m_bFullScreen)
        return;
    FrameSkin().ModifyFrameStyle(WS_CAPTION, 0);
    MaximiseSwitch();
    // Read after the switch, because PlaceFullScreenChildren below works from the new client size.
    // The main window and the timeline are not hidden; they share the screen.
    GetClientRect(&m_rcClient);
    m_bToolBarShown = false;
    for (CWnd* panel : {static_cast<CWnd*>(&m_pnlBrowser), static_cast<CWnd*>(&m_pnlExportList),
                        static_cast<CWnd*>(&m_pnlGoTo), static_cast<CWnd*>(&m_pnlPlayControl)})
        panel->ShowWindow(SW_HIDE);
    PlaceFullScreenChildren();
}

void CFrmMain::LeaveFullScreen()
{
    if (!m_bFullScreen)
        return;
    FrameSkin().ModifyFrameStyle(0, WS_CAPTION);
    // Cleared before the switch, since OnSize runs during it and takes the hover strip's height
    // from this flag.
    m_bToolBarShown = false;
    MaximiseSwitch();
    for (CWnd* panel : {static_cast<CWnd*>(&m_pnlBrowser), static_cast<CWnd*>(&m_pnlExportList),
                        static_cast<CWnd*>(&m_pnlGoTo), static_cast<CWnd*>(&m_pnlPlayControl)})
        panel->ShowWindow(SW_SHOW);
    m_wndMain.ShowWindow(SW_RESTORE);
    // The frame's own size change has put the children back; this covers a size that did not change.
    CRect client;
    GetClientRect(&client);
    // The state is passed on because it selects the margin, 2 when maximised. If OnSize has
    // already run for this width, the browser bar's difference is 0 and the second call does not
    // widen it again.
    OnSize(IsZoomed(m_hWnd) ? SIZE_MAXIMIZED : SIZE_RESTORED, client.Width(), client.Height());
}

void CFrmMain::ShowToolBar()
{
    if (!m_bFullScreen || m_bToolBarShown)
        return;
    m_bToolBarShown = true;
    m_pnlBrowser.ShowWindow(SW_SHOW);
    // The strip grows from 5 to 38 pixels to cover the whole bar, so the cursor can move over the
    // buttons without counting as having left.
    m_hoverStrip.SetArea(TopStripRect(m_rcClient, true));
    MoveMainWindow(CRect(m_rcClient.left - m_nBorder, m_rcClient.top + kBrowserHeight, m_rcClient.right + m_nBorder,
                         m_rcClient.bottom - 40));
    Invalidate();
}

void CFrmMain::HideToolBar()
{
    // While a popup menu is open the cursor may be on the menu and outside the strip, so the bar
    // stays; OnMenuUnpopup tries again later.
    if (!m_bFullScreen || m_hoverStrip.IsCursorInside() || m_bMenuOpen || !m_bToolBarShown)
        return;
    m_bToolBarShown = false;
    m_pnlBrowser.ShowWindow(SW_HIDE);
    m_hoverStrip.SetArea(TopStripRect(m_rcClient, false));
    MoveMainWindow(
        CRect(m_rcClient.left - m_nBorder, m_rcClient.top, m_rcClient.right + m_nBorder, m_rcClient.bottom - 40));
}

void CFrmMain::OnMenuPopup()
{
    m_bMenuOpen = true;
}

void CFrmMain::OnMenuUnpopup()
{
    // Cleared before the call, because HideToolBar does nothing while it is set. With the cursor
    // still in the strip the bar stays until the strip reports that it has left.
    m_bMenuOpen = false;
    HideToolBar();
}

// Does nothing until a handler is set; the handler receives the frame as the sender.
void CFrmMain::ShowTextView()
{
    if (m_pTextViewHandler)
        m_pTextViewHandler->Notify(this);
}
