// The monitor-wall player: a small window standing for one decoder output (a monitor of the
// wall). It shows no video: it draws the output's layout as a grid of cells, each with the latest
// snapshot of the camera the output shows there, and lets the operator put cameras, stored views
// and sequences on the output by drag and drop or by its context menu, choose the output's layout
// and stop the output's sequencer.
//
// It works in one of two modes, fixed before the window is made. In monitor mode it stands for
// the whole monitor in a wall overview: framed, selectable, with the "Select layout" menu, the
// output's name as tooltip and notifications of clicks, hovers and layout changes to its owner;
// it follows the output's layout and its device's connection. In cell mode it edits the cells of
// one monitor: the cell under a dragged object is highlighted with the camera's name, and the
// "Select video input" menu works on the clicked cell. UI thread only.
#pragma once

#include <vector>

#include "common/cameraid.h"
#include "player/layout.h"
#include "player/playerwnd.h"
#include "sdkaccess/captureserver.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/sdkdevice.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/menu.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/timer.h"

struct IMonitorWallEnvironment;

struct IMonitorWallPlayer {
    virtual void SetSelected(bool on) = 0;
    virtual bool IsSelected() const = 0;
    // Once, before the window is made.
    virtual void SetMonitorMode(bool on) = 0;
    // An unrestricted window may be operated whatever the current user's rights.
    virtual void SetUnrestricted(bool on) = 0;
    virtual bool IsUnrestricted() const = 0;
    virtual ISDKVideoOutput* GetVideoOutput() const = 0;
    // Not owned. In monitor mode the window follows the output and its device until another
    // output (or none) is set or the window goes.
    virtual void SetVideoOutput(ISDKVideoOutput* output) = 0;
    // Not owned.
    virtual void SetSequencer(ISDKMonitorWallSequencer* sequencer) = 0;
    virtual ISDKMonitorWallSequencer* GetSequencer() const = 0;

protected:
    ~IMonitorWallPlayer() = default;
};

class CTNXMonitorWallPlayerWnd : public CTNXPlayerWnd,
                                 public CComponent,
                                 public IMonitorWallPlayer,
                                 public ISDKVideoOutputEvents,
                                 public ISDKDeviceProxyEvents,
                                 public ICaptureEvents {
public:
    // Menu commands.
    static constexpr UINT kCommandClearCameo = 1002;
    static constexpr UINT kCommandStopSequencing = 1003;
    static constexpr UINT kCommandFirstLayout = 1100;
    static constexpr UINT kCommandFirstCamera = 1200;

    // A player of kind 0 that makes no video tiles. environment: null for the system's;
    // captures: where the cells' snapshots come from (null for the process's capture server).
    CTNXMonitorWallPlayerWnd(const CameoColourScheme& colours, int tileCount,
                             IMonitorWallEnvironment* environment = nullptr, ICaptureServer* captures = nullptr);
    ~CTNXMonitorWallPlayerWnd() override;

    // Creates the child window "MonitorWallPlayer".
    BOOL Create(const RECT& rect, CWnd* parent, UINT id);

    // IMonitorWallPlayer
    void SetSelected(bool on) override;
    bool IsSelected() const override { return m_bSelected; }
    void SetMonitorMode(bool on) override { m_bMonitorMode = on; }
    void SetUnrestricted(bool on) override;
    bool IsUnrestricted() const override { return m_bUnrestricted; }
    ISDKVideoOutput* GetVideoOutput() const override { return m_pOutput; }
    void SetVideoOutput(ISDKVideoOutput* output) override;
    void SetSequencer(ISDKMonitorWallSequencer* sequencer) override { m_pSequencer = sequencer; }
    ISDKMonitorWallSequencer* GetSequencer() const override { return m_pSequencer; }

    // The owner's notifications (monitor mode), called with the window; not owned.
    void SetLayoutNotification(INotifyEvent* notify) { m_pOnLayout = notify; }
    void SetClickNotification(INotifyEvent* notify) { m_pOnClick = notify; }
    void SetHoverNotification(INotifyEvent* notify) { m_pOnHover = notify; }

    bool IsMonitorMode() const { return m_bMonitorMode; }
    // The layout the window shows (0: none, nothing drawn); the force flag is not used.
    int GetDisplayMode() const override { return m_nLayout; }
    void SetDisplayMode(int mode, bool force) override;
    // 1-based cells of the layout in client coordinates; 0 or an empty rectangle outside it.
    int GetCellCount() const;
    CRect GetCellRect(int cell) const;
    int CellAt(CPoint point) const;
    int GetHoveredCell() const { return m_nHoveredCell; }
    const CKivMenu& GetMenu() const { return m_menu; }
    const CKivMenu& GetSubMenu() const { return m_subMenu; }

    // The player's drop target over the cells.
    DWORD DragOver(CPoint point) override;
    // A drag that leaves or ends takes the cell's highlight and the camera's name with it.
    void DragLeave() override;
    void Drop(CPoint point) override;

    // CComponent
    void OnMouseEnter() override;
    void OnMouseLeave() override;

    // ISDKVideoOutputEvents: the output's view changed, its layout among it.
    void OnViewChanged(ISDKView* view) override;
    // ISDKDeviceProxyEvents
    void OnConnectionStateChanged(ISDKDeviceProxy* device, int state) override;
    // ICaptureEvents
    void OnCaptureUpdated(const CaptureSource& source) override;

protected:
    BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnRButtonUp(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;

private:
    void OnHoverTimer();
    using COnTimer = CNotifyCall<CTNXMonitorWallPlayerWnd, &CTNXMonitorWallPlayerWnd::OnHoverTimer>;

    // Unrestricted, or the current user holds the monitor right.
    bool MayOperate();
    // What the monitor's hover timer needs: not selected, a layout, and the right to operate.
    bool HoverCounts();
    void ObserveOutput(ISDKVideoOutput* output);
    void StopObservingOutput();
    // The layout's cells and their bounding rectangle, each grown by 2 pixels.
    CRect CellFrame(int cell) const;
    CRect BoundingFrame() const;
    void Repaint(const CRect& rect);
    void DrawCellSnapshot(CDC& dc, int cell);
    // The output shows the camera: its device is no recorder or recording server, and a 16:9
    // camera is not put on a decoder of type 3.
    bool CanShowCamera(const CameraId& camera);
    // The output's view with the layout and, for a positive cell, the camera on that cell is
    // put on the output.
    void AssignCell(int layout, const CameraId& camera, int cell);
    void RunLayoutMenu(CPoint point);
    void RunCellMenu(CPoint point);
    UINT TrackMenu(CPoint point);
    void ClearMenus();
    void TrackHoveredCell(CPoint point);
    QString CameraNameOf(const CameraId& camera);

    IMonitorWallEnvironment* m_env;
    ICaptureServer* m_pCaptures;
    CameoColourScheme m_colours;
    INotifyEvent* m_pOnLayout = nullptr;
    INotifyEvent* m_pOnClick = nullptr;
    INotifyEvent* m_pOnHover = nullptr;
    bool m_bHovering = false;
    bool m_bUnrestricted = true;
    bool m_bSelected = false;
    bool m_bMonitorMode = false;
    int m_nLayout = 0;
    int m_nHoveredCell = 0;
    int m_nPreviousHoveredCell = 0;
    CViewLayout m_cells;
    COnTimer m_onHoverTimer{this};
    CTimer m_hoverTimer;
    ISDKVideoOutput* m_pOutput = nullptr;
    // What the window is attached to; the output's device is kept as it was when attached.
    ISDKVideoOutput* m_pObservedOutput = nullptr;
    ISDKDeviceProxy* m_pObservedDevice = nullptr;
    ISDKMonitorWallSequencer* m_pSequencer = nullptr;
    CKivMenu m_menu;
    CKivMenu m_subMenu;
    std::vector<CameraId> m_offeredCameras;
};

// The facade's monitor-wall player: made with the colours and the player's further value, in
// monitor or cell mode, as the child window of the placement; null when the window cannot be
// made.
ISDKPlayer* CreateMonitorWallPlayerWindow(const WindowPlacement& where, const PlayerColours& colours, int value,
                                          bool monitorMode);
