// Menu themes: how owner-drawn menu items are measured and painted and how the pop-up windows
// of menus are framed. The XP look (the toolkit's dark, flat look) is current from start-up on.
#pragma once

#include "platform/ui/dc.h"
#include "platform/ui/menu.h"
#include "platform/ui/msgmap.h"

class CKivMenu;

namespace kivmenu {
constexpr COLORREF kMenuBar = 0x523E38;
constexpr COLORREF kItemBack = 0x685047;
constexpr COLORREF kPictureColumn = 0x56413A;
constexpr COLORREF kHighlight = 0x7D6356;
constexpr COLORREF kOutline = 0x362925;
constexpr COLORREF kOpenedOutline = 0x291F1C;
constexpr COLORREF kText = 0xFFFFFF;
constexpr COLORREF kGreyText = 0xA59E9B;
constexpr COLORREF kClassicBack = 0xE5DBD5;

// a * b / c rounded to the nearest, as Win32's MulDiv.
int MulDiv(int a, int b, int c);
// Red and green times 7/10, blue plus 55 times 7/10, each rounded and kept to 8 bits.
COLORREF Darken(COLORREF colour);
// Per channel 86 % of a plus 14 % of b, each product rounded.
COLORREF Blend86(COLORREF a, COLORREF b);
// Each channel scaled by n/255, rounded.
COLORREF Scale(COLORREF colour, int n);
// The glyph of a system command (masked with 0xFFF0), 0 for none.
wchar_t SystemCommandGlyph(UINT_PTR command);
// Draws a symbol glyph (0x62 check, 0x69 bullet, 0x68 larger bullet, 0x6E disc, 0x72 close,
// 0x30 minimise, 0x31 maximise, 0x32 restore) in the rectangle less 2 pixels on every side, in
// the context's text colour.
void DrawMarlettGlyph(CDC* dc, const RECT& rect, wchar_t glyph, bool bold);
// The menu font: Arial of height -11 in the given weight, from the font cache.
HFONT MenuFont(LONG weight);
} // namespace kivmenu

using MenuMeasureRoutine = void (*)(CKivMenu* menu, LPMEASUREITEMSTRUCT mis, BOOL menuBarItem);
using MenuDrawRoutine = void (*)(CKivMenu* menu, LPDRAWITEMSTRUCT dis, BOOL menuBarItem);

class CKivMenuTheme {
public:
    CKivMenuTheme(int id, MenuMeasureRoutine measure, MenuDrawRoutine draw);
    virtual ~CKivMenuTheme();
    CKivMenuTheme(const CKivMenuTheme&) = delete;
    CKivMenuTheme& operator=(const CKivMenuTheme&) = delete;

    virtual BOOL PrepareWindow(HWND hwnd);
    virtual BOOL RestoreWindow(HWND hwnd);
    virtual BOOL PaintNonClient(HWND hwnd, HDC dc);
    virtual BOOL EraseBackground(HWND hwnd, HDC dc);
    virtual BOOL AdjustNonClientRect(HWND hwnd, RECT* rect);
    virtual BOOL AdjustWindowPos(HWND hwnd, WINDOWPOS* pos);

    int m_nId;
    MenuMeasureRoutine m_measure;
    MenuDrawRoutine m_draw;
    int m_nBorderLeft = 2;
    int m_nBorderTop = 2;
    int m_nBorderRight = 2;
    int m_nBorderBottom = 2;
};

class CKivMenuThemeXP : public CKivMenuTheme {
public:
    CKivMenuThemeXP();
    BOOL PaintNonClient(HWND hwnd, HDC dc) override;
};

void MeasureMenuItemXP(CKivMenu* menu, LPMEASUREITEMSTRUCT mis, BOOL menuBarItem);
void DrawMenuItemXP(CKivMenu* menu, LPDRAWITEMSTRUCT dis, BOOL menuBarItem);
// The classic look (theme 0): items 19 pixels high on 0xE5DBD5 with the system's 3D edges, an
// etched separator, embossed grayed text, check marks in a sunken cell. The flat menu bar
// (theme 4): bar items on 0x523E38, 0xE5DBD5 while selected or hot; pop-up items as classic.
void MeasureMenuItemClassic(CKivMenu* menu, LPMEASUREITEMSTRUCT mis, BOOL menuBarItem);
void DrawMenuItemClassic(CKivMenu* menu, LPDRAWITEMSTRUCT dis, BOOL menuBarItem);
void DrawMenuItemFlat(CKivMenu* menu, LPDRAWITEMSTRUCT dis, BOOL menuBarItem);

// The registry: false when the theme is in it already; found by id; the current one.
BOOL RegisterMenuTheme(CKivMenuTheme* theme);
CKivMenuTheme* FindMenuTheme(int id);
CKivMenuTheme* CurrentMenuTheme();
void SetCurrentMenuTheme(CKivMenuTheme* theme);
// Registers the themes and makes the XP look current (once); DeleteMenuThemes undoes it.
void CreateMenuThemes();
void DeleteMenuThemes();
