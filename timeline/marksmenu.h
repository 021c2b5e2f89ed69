// The context menus of a timeline's rows and ruler: whoever shows them for a right click. The rows
// implement it; the ruler hands its own right clicks to the rows' implementation, so both windows
// show the same menus. UI thread only.
#pragma once

#include "platform/ui/afxwin.h"

namespace timeline {

struct ITNXContextMenuProvider {
    // point in the client coordinates of source, the window where the right button was released.
    virtual void ShowContextMenu(POINT point, CWnd* source) = 0;

protected:
    ~ITNXContextMenuProvider() = default;
};

// Commands of the rows' own menu.
inline constexpr UINT kCommandCenterPlayback = 1001;
inline constexpr UINT kCommandCenterSelection = 1002;
inline constexpr UINT kCommandEventResults = 1003;
inline constexpr UINT kCommandVcaResults = 1004;
inline constexpr UINT kCommandTextResults = 1005;

} // namespace timeline
