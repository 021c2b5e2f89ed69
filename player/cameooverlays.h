// What a tile shows over its video, as the tile owns it: the title bar or the title overlay,
// the drag point with its alarm icon, the status icon, the actions, the message, the device
// time and the backup stream's notice. The tile creates the set with its window and places and
// shows its members (cameooverlays.cpp).
#pragma once

#include <memory>

#include "player/cameoactions.h"
#include "player/cameocontrols.h"
#include "player/tileoverlays.h"

// The overlays' rectangles in a tile's client area.
struct CameoOverlayRects {
    static constexpr int kBand = 18;
    static RECT DragPoint(const RECT& c) { return RECT{c.left + 4, c.top + 1, c.left + 27, c.top + 16}; }
    static RECT Status(const RECT& c) { return RECT{c.left + 31, c.top + 1, c.left + 50, c.top + 17}; }
    static RECT Actions(const RECT& c) { return RECT{c.right - 30, 2, c.right - 4, 15}; }
    static RECT Title(const RECT& c, bool status)
    {
        return RECT{(status ? Status(c).right : DragPoint(c).right) + 4, c.top, Actions(c).left - 4, c.top + kBand};
    }
    static RECT DeviceTime(const RECT& c) { return RECT{c.left + 4, c.top + kBand, c.right - 4, c.top + 2 * kBand}; }
    static RECT Backup(const RECT& c) { return RECT{c.left, c.bottom - 50, c.right, c.bottom}; }
    static RECT TitleBar(const RECT& c) { return RECT{c.left, c.top, c.right, c.top + kBand}; }
    static RECT BottomPanel(const RECT& c) { return RECT{c.left, c.bottom - 30, c.right, c.bottom}; }
    static RECT Record(const RECT& c) { return RECT{c.left + 4, c.bottom - 28, c.left + 28, c.bottom - 4}; }
    static RECT BandwidthCheck(const RECT& c) { return RECT{c.right - 28, c.bottom - 25, c.right - 8, c.bottom - 5}; }
    static RECT BandwidthSlider(const RECT& c) { return RECT{c.right - 194, c.bottom - 30, c.right - 34, c.bottom}; }
    // The narrowest tile that shows the bandwidth controls.
    static constexpr int kBandwidthWidth = 248;
};

struct CCameoOverlaySet {
    explicit CCameoOverlaySet(CWnd* tile);
    ~CCameoOverlaySet();

    std::unique_ptr<CCameoTitleBar> titleBar;
    CCameoTitleOverlay title;
    CCameoMessagesOverlay messages;
    CCameoTextOverlay deviceTime;
    std::unique_ptr<CDragPointOverlay> dragPoint;
    // Over the drag point, which passes its input on to the tile.
    CCameoAction alarm;
    std::unique_ptr<CCameoActions> actions;
    CCameoAction status;
    // Made the first time the tile shows its backup stream.
    std::unique_ptr<CCameoBackupStreamOverlay> backup;
    // Along the bottom edge; the record button only when there is a recorder.
    CCameoBottomPanelOverlay bottomPanel;
    std::unique_ptr<CRecordOverlay> record;
    CCameoBandwidthCheckOverlay bandwidthCheck;
    CCameoBandwidthSliderOverlay bandwidthSlider;
    bool statusShown = false;
};
