// The menu window hook: a thread hook on sent messages that subclasses every pop-up menu window
// ("#32768") as it is created or sized for showing, keeps its previous procedure in the window
// property "OldMenuProc", and lets the current menu theme paint its frame and background, size
// its border and nudge its place. When the pop-up goes, procedure and styles are put back.
#pragma once

#include <map>

#include "platform/ui/menu.h"
#include "platform/win32/message.h"

class CKivMenuHook {
public:
    struct CMenuHookData {
        LONG style = 0;
        LONG exStyle = 0;
        int x = 0;
        int y = 0;
        UINT flags = 0; // 1: visible when subclassed; 2: the theme changed the styles; 4: Escape
        BOOL paintFrame = TRUE;
        HMENU menu = nullptr;
    };
    static constexpr UINT kVisible = 1;
    static constexpr UINT kStylesChanged = 2;
    static constexpr UINT kEscape = 4;

    CMenuHookData* Record(HWND hwnd);

    HMENU m_hCurrentPopup = nullptr;
    DWORD m_dwLastKeyPos = 0;
    HHOOK m_hHook = nullptr;
    std::map<HWND, CMenuHookData*> m_windows;
};

// Creates the themes (the XP look current) and hooks the calling thread once.
CKivMenuHook* InstallMenuHook();
void RemoveMenuHook();
// The calling thread's hook, or null.
CKivMenuHook* GetMenuHook();
BOOL SubclassMenuWindow(HWND hwnd, BOOL visible);
void UnsubclassMenuWindow(HWND hwnd);
LRESULT MenuWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The error text of the calling thread's last error in a box without owner; nothing when there
// is none. The result is the box's.
int ShowLastErrorBox();
// The class of the running system: 1 on this platform (no Windows family applies).
int GetWindowsVersionClass();
// Whether the menus run on Windows XP (class 7), which moves three system-menu ids.
bool RunsOnWindowsXP();
