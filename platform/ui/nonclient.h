// The non-client area of top-level windows. Our top-level windows have no window-manager frame
// of their own when they draw one themselves: the window keeps margins around its client area,
// fills them with a picture of its own drawing, and answers WM_NCHITTEST for points there. The
// layer then turns the mouse over the margins into WM_NCMOUSEMOVE and WM_NCLBUTTONxxx with the
// hit code, and the default processing of a press on the caption or a border moves or sizes the
// window (with WM_SIZING on the way), as the system's frame would. docs/window-layer.md tells how.
#pragma once

#include <QImage>

#include "platform/ui/winuser.h"

// Hit-test codes.
constexpr LRESULT HTERROR = -2;
constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTCAPTION = 2;
constexpr LRESULT HTSYSMENU = 3;
constexpr LRESULT HTMENU = 5;
constexpr LRESULT HTMINBUTTON = 8;
constexpr LRESULT HTMAXBUTTON = 9;
constexpr LRESULT HTLEFT = 10;
constexpr LRESULT HTRIGHT = 11;
constexpr LRESULT HTTOP = 12;
constexpr LRESULT HTTOPLEFT = 13;
constexpr LRESULT HTTOPRIGHT = 14;
constexpr LRESULT HTBOTTOM = 15;
constexpr LRESULT HTBOTTOMLEFT = 16;
constexpr LRESULT HTBOTTOMRIGHT = 17;
constexpr LRESULT HTBORDER = 18;
constexpr LRESULT HTCLOSE = 20;
constexpr LRESULT HTHELP = 21;

// WM_SIZING's edges.
constexpr WPARAM WMSZ_LEFT = 1;
constexpr WPARAM WMSZ_RIGHT = 2;
constexpr WPARAM WMSZ_TOP = 3;
constexpr WPARAM WMSZ_TOPLEFT = 4;
constexpr WPARAM WMSZ_TOPRIGHT = 5;
constexpr WPARAM WMSZ_BOTTOM = 6;
constexpr WPARAM WMSZ_BOTTOMLEFT = 7;
constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;

constexpr DWORD TME_NONCLIENT = 0x00000010;
constexpr DWORD WS_EX_CONTEXTHELP = 0x00000400;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_WININICHANGE = 0x001A;

BOOL IsZoomed(HWND hwnd);
BOOL IsIconic(HWND hwnd);

namespace vt::ui {

// The margins (left, top, right, bottom) of a top-level window's non-client area; the window
// keeps its window rectangle, its client area shrinks (WM_SIZE follows). FALSE for a child.
// A window with a menu bar (menu.h) has the bar's band below the given top margin: the margins
// read back include it.
BOOL SetNonClientMargins(HWND hwnd, const RECT& margins);
RECT GetNonClientMargins(HWND hwnd);
// Inside the layer: the menu bar's band (0: none) and its picture (window coordinates of the
// band's top-left corner are the frame's left and top margins).
void SetMenuBarBand(HWND hwnd, int height);
void SetMenuBarImage(HWND hwnd, const QImage& picture);
// The band in window coordinates; empty without a menu bar.
RECT MenuBarBand(HWND hwnd);
// The picture of the whole window whose margins show (its client part is not used).
BOOL SetNonClientImage(HWND hwnd, const QImage& picture);
QImage GetNonClientImage(HWND hwnd);

// Inside the layer: the mouse over a margin or during a move or size; true when it was one.
class QtWindow;
bool NonClientMouse(HWND widgetWindow, int eventType, int button, QPoint global);
// The default processing of the non-client messages; false when the message is not one.
bool NonClientDefault(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

} // namespace vt::ui
