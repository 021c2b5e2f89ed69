/*
 * Takes over pop-up menu windows on a thread so that the current menu theme can size and paint
 * them. MenuHookProc sees the thread's sent messages and hands candidate windows to
 * SubclassMenuWindow, which saves the old procedure and a record of the styles. From then on
 * MenuWindowProc receives the window's messages, consults the theme and forwards what the theme
 * did not finish. UnsubclassMenuWindow undoes this when the window is hidden, destroyed or placed
 * anew. InstallMenuHook has to run on the thread first, because SubclassMenuWindow does nothing
 * without a hook filed for it.
 */
#include "ui/toolkit/menuhook.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/base/hresult.h"
#include "platform/thread/thread.h"
#include "platform/ui/dc.h"
#include "platform/ui/nonclient.h"
#include "ui/toolkit/menu.h"
#include "ui/toolkit/menutheme.h"
#include "ui/toolkit/msgbox.h"

namespace {

constexpr const char16_t* kOldMenuProc = u"OldMenuProc";

// Guards the map and is not recursive. It must not be held across calls that can send messages,
// since MenuHookProc would enter GetMenuHook and wait for it on the same thread.
std::mutex g_hooksLock;
// Never destroyed: a thread's hook may outlive static destruction (an application object held
// for the process's life), and must stay reachable until then.
std::unordered_map<DWORD, CKivMenuHook*>& g_hooks = *new std::unordered_map<DWORD, CKivMenuHook*>;

LRESULT MenuHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && lParam) {
        const auto* cwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (cwp->message == WM_CREATE || cwp->message == MN_SIZEWINDOW)
            SubclassMenuWindow(cwp->hwnd, cwp->message == MN_SIZEWINDOW);
    }
    // Null while InstallMenuHook has not yet filed the new hook and after RemoveMenuHook has taken
    // it out; the chain is continued either way.
    CKivMenuHook* hook = GetMenuHook();
    return ::CallNextHookEx(hook ? hook->m_hHook : nullptr, code, wParam, lParam);
}

WNDPROC SavedProc(HWND hwnd)
{
    return reinterpret_cast<WNDPROC>(::GetPropW(hwnd, kOldMenuProc));
}

} // namespace

CKivMenuHook::CMenuHookData* CKivMenuHook::Record(HWND hwnd)
{
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : it->second;
}

CKivMenuHook* InstallMenuHook()
{
    CreateMenuThemes();
    if (CKivMenuHook* existing = GetMenuHook())
        return existing;
    auto* hook = new CKivMenuHook;
    hook->m_hHook = ::SetWindowsHookEx(WH_CALLWNDPROC, MenuHookProc, nullptr, ::GetCurrentThreadId());
    if (!hook->m_hHook) {
        ShowLastErrorBox();
        delete hook;
        throw std::bad_alloc();
    }
    // Filed only after the hook is set, so a failure above leaves no entry. The key is the calling
    // thread's id, so no other thread can file under it between the check and this point.
    std::lock_guard<std::mutex> lock(g_hooksLock);
    g_hooks[::GetCurrentThreadId()] = hook;
    return hook;
}

void RemoveMenuHook()
{
    CKivMenuHook* hook = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_hooksLock);
        auto it = g_hooks.find(::GetCurrentThreadId());
        if (it != g_hooks.end()) {
            hook = it->second;
            // The entry goes first, under the lock; unhooking and the error box follow after its
            // release because they may cause messages that look the hook up again.
            g_hooks.erase(it);
        }
    }
    if (hook) {
        if (!::UnhookWindowsHookEx(hook->m_hHook))
            ShowLastErrorBox();
        for (auto& [hwnd, record] : hook->m_windows)
            delete record;
        hook->m_windows.clear();
        delete hook;
    }
    DeleteMenuThemes();
}

CKivMenuHook* GetMenuHook()
{
    std::lock_guard<std::mutex> lock(g_hooksLock);
    auto it = g_hooks.find(::GetCurrentThreadId());
    return it == g_hooks.end() ? nullptr : it->second;
}

BOOL SubclassMenuWindow(HWND hwnd, BOOL visible)
{
    WCHAR name[20]{};
    const int length = ::GetClassName(hwnd, name, 20);
    if (length != 6 || QString::fromUtf16(name, 6) != QString::fromUtf16(kPopupMenuClass))
        return FALSE;
    CKivMenuHook* hook = GetMenuHook();
    if (!hook)
        return FALSE;
    BOOL result = FALSE;
    if (!hook->Record(hwnd)) {
        const auto proc = reinterpret_cast<WNDPROC>(::GetWindowLongPtr(hwnd, GWLP_WNDPROC));
        // The property must exist before the procedure is switched, since MenuWindowProc finds the
        // procedure to forward to there.
        if (!::GetPropW(hwnd, kOldMenuProc) && !::SetPropW(hwnd, kOldMenuProc, reinterpret_cast<HANDLE>(proc)))
            ShowLastErrorBox();
        if (SavedProc(hwnd) == proc) {
            auto* record = new CKivMenuHook::CMenuHookData;
            // Recorded before PrepareWindow strips border styles below, so that RestoreWindow can
            // put these values back.
            record->style = static_cast<LONG>(::GetWindowLongPtr(hwnd, GWL_STYLE));
            record->exStyle = static_cast<LONG>(::GetWindowLongPtr(hwnd, GWL_EXSTYLE));
            record->flags = visible ? CKivMenuHook::kVisible : 0;
            record->menu = hook->m_hCurrentPopup;
            // The pending pop-up is handed over once; clearing it keeps the next menu window from
            // being tied to the same menu.
            hook->m_hCurrentPopup = nullptr;
            hook->m_windows[hwnd] = record;
            ::SetLastError(0);
            if (!::SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MenuWindowProc)))
                ShowLastErrorBox();
            if (CKivMenuTheme* theme = CurrentMenuTheme())
                theme->PrepareWindow(hwnd);
            result = TRUE;
        }
    }
    // Reached with a pending pop-up when the window already had its record, as when it was
    // subclassed at WM_CREATE and is now sized for showing: the record then takes the newer menu.
    if (hook->m_hCurrentPopup)
        if (CKivMenuHook::CMenuHookData* record = hook->Record(hwnd)) {
            record->menu = hook->m_hCurrentPopup;
            hook->m_hCurrentPopup = nullptr;
        }
    return result;
}

void UnsubclassMenuWindow(HWND hwnd)
{
    if (WNDPROC saved = SavedProc(hwnd)) {
        ::SetLastError(0);
        if (!::SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(saved)) && ::GetLastError())
            ShowLastErrorBox();
    }
    ::RemovePropW(hwnd, kOldMenuProc);
    CKivMenuHook* hook = GetMenuHook();
    CKivMenuHook::CMenuHookData* record = hook ? hook->Record(hwnd) : nullptr;
    if (!record)
        return;
    // RestoreWindow looks the record up for the old styles and the menu, so it has to run before
    // the record is erased.
    if (CKivMenuTheme* theme = CurrentMenuTheme())
        theme->RestoreWindow(hwnd);
    hook->m_windows.erase(hwnd);
    delete record;
}

LRESULT MenuWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Read up front because UnsubclassMenuWindow removes the property; the message that triggers
    // it can still be forwarded through this copy. The record pointer, by contrast, is dead after
    // that call.
    const WNDPROC saved = SavedProc(hwnd);
    CKivMenuHook* hook = GetMenuHook();
    CKivMenuHook::CMenuHookData* record = hook ? hook->Record(hwnd) : nullptr;
    CKivMenuTheme* theme = CurrentMenuTheme();
    auto pass = [&] { return saved ? ::CallWindowProc(saved, hwnd, message, wParam, lParam) : 0; };
    switch (message) {
    case WM_ERASEBKGND:
        if (theme && theme->EraseBackground(hwnd, reinterpret_cast<HDC>(wParam)))
            return 1;
        return pass();
    case WM_SHOWWINDOW:
        if (!wParam)
            UnsubclassMenuWindow(hwnd);
        return pass();
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED: {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        if (message == WM_WINDOWPOSCHANGING && theme && pos)
            theme->AdjustWindowPos(hwnd, pos);
        if (record && pos && !(pos->flags & SWP_NOMOVE)) {
            // A recorded 0,0 counts as not yet placed. The theme has already adjusted the position
            // here: with 1 taken off y, a proposed 100 is stored as 99, which the following
            // WM_WINDOWPOSCHANGED then matches. A later move without resizing is followed; a move
            // that also resizes ends the subclassing.
            if (record->x == 0 && record->y == 0) {
                record->x = pos->x;
                record->y = pos->y;
            } else if (record->x != pos->x || record->y != pos->y) {
                if (pos->flags & SWP_NOSIZE) {
                    record->x = pos->x;
                    record->y = pos->y;
                } else {
                    UnsubclassMenuWindow(hwnd);
                }
            }
        }
        return pass();
    }
    case WM_NCCALCSIZE:
        // The cast holds for both forms of the message, since NCCALCSIZE_PARAMS begins with the
        // proposed window rectangle. On FALSE the saved procedure still runs, on the rectangle as
        // the theme left it.
        if (theme && lParam && theme->AdjustNonClientRect(hwnd, reinterpret_cast<RECT*>(lParam)))
            return 0;
        return pass();
    case WM_NCPAINT:
        // After WM_PRINT has painted the frame, paintFrame is FALSE and one WM_NCPAINT goes to the
        // saved procedure; the branch below then turns theme painting on again.
        if (record && record->paintFrame && theme) {
            HDC dc = vt::ui::BeginNonClientPaint(hwnd);
            const BOOL painted = theme->PaintNonClient(hwnd, dc);
            vt::ui::EndNonClientPaint(hwnd, dc);
            record->paintFrame = TRUE;
            if (painted)
                return 0;
        } else if (record) {
            record->paintFrame = TRUE;
        }
        return pass();
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE && record)
            record->flags |= CKivMenuHook::kEscape;
        if (hook)
            hook->m_dwLastKeyPos = ::GetMessagePos();
        return pass();
    case WM_PRINT: {
        HDC target = reinterpret_cast<HDC>(wParam);
        if (!record || !theme || !target || !theme->PaintNonClient(hwnd, target))
            return pass();
        record->paintFrame = FALSE;
        RECT client{};
        ::GetClientRect(hwnd, &client);
        const RECT margins = vt::ui::GetNonClientMargins(hwnd);
        // The client area is composed in a bitmap and copied inside the frame just painted. The
        // erase message comes back through this procedure to the theme, which leaves out the last
        // column, as the copy does.
        HDC memory = ::CreateCompatibleDC(target);
        HBITMAP bitmap = ::CreateCompatibleBitmap(target, client.right, client.bottom);
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ::SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
        ::SendMessage(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), lParam);
        ::BitBlt(target, margins.left, margins.top, client.right - 1, client.bottom, memory, 0, 0, SRCCOPY);
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        return 0;
    }
    case WM_NCDESTROY:
        UnsubclassMenuWindow(hwnd);
        return saved ? ::CallWindowProc(saved, hwnd, message, wParam, lParam) : 0;
    default:
        return pass();
    }
}

int ShowLastErrorBox()
{
    // Read before anything else, as later calls may overwrite it. Zero shows no box, so callers
    // may come here after an ambiguous zero return. An error of 1400 without a text would read
    // 0x578.
    const DWORD error = ::GetLastError();
    if (error == 0)
        return 0;
    QString text = vt::HResultText(HRESULT_FROM_WIN32(error));
    if (text.isEmpty())
        text = QStringLiteral("Error message 0x%1 not found").arg(error, 0, 16);
    CKivMsgBox box(text, QStringLiteral("Error"), MB_ICONASTERISK);
    return static_cast<int>(box.DoModal());
}

int GetWindowsVersionClass()
{
    return 1;
}

bool RunsOnWindowsXP()
{
    // Compares 1 with 7, so the result is false on this platform and the Windows XP id handling
    // stays off.
    static const bool xp = GetWindowsVersionClass() == 7;
    return xp;
}
