// The control host window: a window of class "AtlAxWin120" whose text names a control by class
// id ("{...}") or ProgID. On WM_CREATE it creates that control, makes one child window covering
// its client area (class "AtlAxWin120.Site", sized with the host) and hands it to the control,
// which draws into it and takes its input. No native control sites exist here: a hostable
// control answers vt::IHostedControl.
//
// AtlAxWinInit registers the class (once; later calls do nothing). A text that names no class,
// or a control that cannot be created, leaves the host without a control: the window exists and
// AtlAxGetControl answers E_FAIL, as ATL's host does.
#pragma once

#include "platform/com/unknwn.h"
#include "platform/ui/winuser.h"

namespace vt {

struct IHostedControl : IUnknown {
    // The window to draw into and take input from, or null when the host lets go of it (before
    // the window is destroyed). The control must not destroy the window itself.
    virtual HRESULT SetSite(HWND site) = 0;

protected:
    ~IHostedControl() = default;
};

} // namespace vt

VT_DEFINE_IID(vt::IHostedControl, "{E0B6F3A1-54C2-4D9B-8E7F-2A61C0D9B347}");

inline constexpr LPCWSTR kAtlAxWinClass = u"AtlAxWin120";

BOOL AtlAxWinInit();
// The hosted control's IUnknown (counted). E_POINTER for a null out; E_FAIL when hwnd is not a
// host window or hosts no control.
HRESULT AtlAxGetControl(HWND hwnd, IUnknown** ppControl);
// The site window the host gave its control (null when none).
HWND AtlAxGetSite(HWND hwnd);
