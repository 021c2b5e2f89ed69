// The viewer's top-level window: the main window and the five panels at fixed places, the drop
// of export files, the system menu's about entry, the keyboard shortcuts, and the full-screen
// layout in which the browser bar slides in while the cursor is at the top edge.
#pragma once

#include <QString>

#include "platform/ui/afxwin.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/skinned.h"
#include "viewer/gotopanel.h"
#include "viewer/panels/pnlbrowser.h"
#include "viewer/panels/pnlexportlist.h"
#include "viewer/panels/pnlplaycontrol.h"
#include "viewer/panels/pnltimeline.h"
#include "viewer/panelslot.h"
#include "viewer/sensitivearea.h"
#include "viewer/wndmain.h"

inline constexpr UINT kIdBrowserBar = 1005;
inline constexpr UINT kIdMainWindow = 1006;
inline constexpr UINT kIdExportList = 1007;
inline constexpr UINT kIdPlayControl = 1008;
inline constexpr UINT kIdGoToPanel = 1009;
inline constexpr UINT kIdTimelinePanel = 1010;
// The about command of the system menu; the frame also answers the private command after it.
inline constexpr UINT kIdAboutCommand = 0xE140;
inline constexpr UINT kIdAboutPrivate = 0x34622BA9;

class CFrmMain : public CKivFrameWnd {
public:
    // Rectangles of the six children for a client rectangle and margin.
    struct Layout {
        CRect browser, mainWindow, exportList, playControl, goTo, timeline;
    };
    static Layout ComputeLayout(const CRect& client, int margin);
    // The initial frame rectangle: 1280x1024 (1024x768 on a smaller screen) centred on the work
    // area's size and cut to it, from the screen's origin.
    static CRect ComputeInitialRect(const CSize& screen, const CSize& workArea);
    static CRect ComputeInitialRect();
    // Whether a dropped file is one the frame opens (by its extension, in any case).
    static bool IsAcceptedDropFile(const QString& path);
    // The hover strip's rectangle for a client rectangle: 38 pixels high while the tool bar is
    // shown, else 5.
    static CRect TopStripRect(const CRect& client, bool toolBarShown);

    CFrmMain();
    ~CFrmMain() override;

    BOOL CreateFrame(const QString& title, const RECT& rect);

    void OpenFile(const QString& path);
    void EnterFullScreen();
    void LeaveFullScreen();
    bool IsFullScreen() const { return m_bFullScreen; }
    bool IsToolBarShown() const { return m_bToolBarShown; }
    bool IsMenuOpen() const { return m_bMenuOpen; }

    CWndMain& GetMainWindow() { return m_wndMain; }
    CPnlBrowser& GetBrowserBar() { return m_pnlBrowser; }
    CWnd& GetExportList() { return m_pnlExportList; }
    CWnd& GetPlayControl() { return m_pnlPlayControl; }
    CWnd& GetTimelinePanel() { return m_pnlTimeline; }
    CWnd& GetGoToPanel() { return m_pnlGoTo; }
    CSensitiveArea& GetHoverStrip() { return m_hoverStrip; }

    // The browser bar's text button calls this; it calls the main window's handler.
    INotifyEvent* GetShowTextViewCallback() { return &m_onShowTextView; }
    void SetTextViewHandler(INotifyEvent* handler) { m_pTextViewHandler = handler; }

    // The drop's first file, when its kind is accepted, opens.
    void OnFilesDropped(const QStringList& paths);

    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnSize(UINT type, int cx, int cy) override;
    void OnMove(int x, int y) override;
    void OnClose() override;
    void OnDestroy() override;
    void OnSysCommand(UINT id, LPARAM lParam) override;
    // Commands the frame does not handle go on to the application (its about command).
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void ShowToolBar();
    void HideToolBar();
    void OnMenuPopup();
    void OnMenuUnpopup();
    void ShowTextView();
    void MaximiseSwitch();
    void RefreshFullScreenButton();
    void MoveMainWindow(const CRect& rect);
    void PlaceFullScreenChildren();
    void InstallDropFilter();

    CNotifyCall<CFrmMain, &CFrmMain::ShowToolBar> m_onShowToolBar{this};
    CNotifyCall<CFrmMain, &CFrmMain::HideToolBar> m_onHideToolBar{this};
    CNotifyCall<CFrmMain, &CFrmMain::ShowTextView> m_onShowTextView{this};
    bool m_bMenuOpen = false;
    bool m_bFullScreen = false;
    bool m_bWasMaximised = false;
    CRect m_rcBeforeFullScreen;
    INotifyEvent* m_pTextViewHandler = nullptr;

    CWndMain m_wndMain;
    CPnlBrowser m_pnlBrowser;
    CPnlExportList m_pnlExportList;
    CPnlPlayControl m_pnlPlayControl;
    CPnlTimeline m_pnlTimeline;
    CPnlGoTo m_pnlGoTo;
    Layout m_layout;
    // The client width the normal layout was made for.
    int m_nLayoutWidth = 0;
    CRect m_rcClient;
    CSensitiveArea m_hoverStrip;
    bool m_bToolBarShown = false;
    int m_nBorder = 0;
    class DropFilter;
    DropFilter* m_pDropFilter = nullptr;
    class MenuHandlers;
    MenuHandlers* m_pMenuHandlers = nullptr;
};
