// What a tile shows over its video, as the tile owns it: the title bar or the title overlay,
// the drag point with its alarm icon, the status icon, the actions, the message, the device
// time and the backup stream's notice. The tile creates the set with its window and places and
// shows its members (cameooverlays.cpp).
#pragma once

#include <memory>

#include "player/cameoactions.h"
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
    bool statusShown = false;
};
