/*
 * Binds window, dialog, menu and application objects to Win32-style handles and routes messages to
 * them through MFC message maps. CreateEx arms a thread hook that attaches the object before its
 * window's first message; AfxWndProc then finds the object by handle, and the message maps pick a
 * handler, with DefWindowProc as fallback. The handle maps, the current message, the modal runs
 * and the held closes are thread-local, so an object is found only on the thread that bound it.
 * DoModal pumps messages while its run is listed, and a WM_CLOSE for a window above such a run
 * waits until the run has returned. The application's loop alternates messages with idle work
 * until WM_QUIT, which the main window's end posts.
 */
#include "platform/ui/afxwin.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/base/hresult.h"
#include "platform/text/format.h"
#include "platform/thread/thread.h"
#include "platform/ui/qtwindow.h"

namespace {

// Objects bound to handles; user-interface thread only, as MFC's handle maps are per thread.
struct HandleMaps {
    // Not owned: Attach enters an object and Detach takes it out, so an object must detach before
    // it dies.
    std::unordered_map<HWND, CWnd*> permanent;
    // Owned wrappers made by FromHandle for windows without a bound object. An entry goes when
    // Attach binds the handle, in OnNcDestroy, or in idle time once the window is gone, so callers
    // must not keep these pointers.
    std::unordered_map<HWND, std::unique_ptr<CWnd>> temporary;
    // Not owned, as with the permanent windows; a later Attach of the same handle replaces the
    // entry.
    std::unordered_map<HMENU, CMenu*> menus;
    // Owned wrappers from CMenu::FromHandle, one per handle, so asking again gives the same
    // object.
    std::unordered_map<HMENU, std::unique_ptr<CMenu>> tempMenus;
};

HandleMaps& Maps()
{
    static thread_local HandleMaps maps;
    return maps;
}

// The object whose window is about to be made: set by HookCreation, taken by CreationHook, and
// cleared by CreateEx in case the hook did not run.
thread_local CWnd* t_creating = nullptr;
// Set at the thread's first CreateEx and kept for the later ones.
thread_local HHOOK t_createHook = nullptr;
// The message AfxWndProc is dispatching; Default() repeats it from here.
thread_local MSG t_current{};

// The modal runs of this thread, innermost last; ended once EndDialog was called.
struct ModalRun {
    // Not owned; DoModal removes the entry when it leaves, so a listed dialog can be dereferenced.
    CDialog* dialog;
    // An ended run stays listed until its DoModal returns, because its calls are still on the
    // stack.
    bool ended;
};
thread_local std::vector<ModalRun> t_modalRuns;
// Windows asked to close while modal runs below them went on. Their close comes again, posted,
// once the last of those runs has returned: destroyed earlier, the window (and the handlers whose
// calls are still on the stack under the runs) would go while they are in use.
struct PendingClose {
    HWND window;
    // True once the close has been posted again, so that further returning runs do not post it
    // twice.
    bool posted;
};
thread_local std::vector<PendingClose> t_pendingCloses;

// Whether the window's chain of parents and owners reaches the other window.
bool IsBelow(HWND window, HWND above)
{
    // The walk starts at the parent, so a window does not count as below itself.
    for (HWND h = ::GetParent(window); h; h = ::GetParent(h))
        if (h == above)
            return true;
    return false;
}

// Ended runs count as well, as long as they are listed and their dialog has a window: their
// DoModal has not returned yet.
bool ModalRunBelow(HWND window)
{
    return std::any_of(t_modalRuns.begin(), t_modalRuns.end(),
                       [window](const ModalRun& r) { return r.dialog->m_hWnd && IsBelow(r.dialog->m_hWnd, window); });
}

// Whether a close waits at the window or above it.
bool ClosePendingAt(HWND window)
{
    // Windows destroyed in the meantime are dropped first, so a leftover entry cannot keep new
    // dialogs from opening.
    std::erase_if(t_pendingCloses, [](const PendingClose& p) { return !::IsWindow(p.window); });
    return std::any_of(t_pendingCloses.begin(), t_pendingCloses.end(),
                       [window](const PendingClose& p) { return p.window == window || IsBelow(window, p.window); });
}

// The pointer goes into the vector and holds only until a run is added or removed; look it up
// again after sending a message.
ModalRun* RunOf(CDialog* dialog)
{
    const auto it = std::find_if(t_modalRuns.begin(), t_modalRuns.end(),
                                 [dialog](const ModalRun& r) { return r.dialog == dialog; });
    return it == t_modalRuns.end() ? nullptr : &*it;
}

// A close asked of a window while modal runs below it (its dialogs, their boxes) go on: the runs
// are closed, innermost first, and the window's close comes again once the last has returned.
// True when the close waits so.
bool HoldCloseForModalRuns(HWND window)
{
    // Collected before anything is closed, because closing runs handlers that can change
    // t_modalRuns and invalidate its iterators.
    std::vector<CDialog*> below;
    for (auto it = t_modalRuns.rbegin(); it != t_modalRuns.rend(); ++it)
        if (it->dialog->m_hWnd && IsBelow(it->dialog->m_hWnd, window))
            below.push_back(it->dialog);
    const auto pending = std::find_if(t_pendingCloses.begin(), t_pendingCloses.end(),
                                      [window](const PendingClose& p) { return p.window == window; });
    // Nothing runs below, so the caller handles the close now. This is also how a close posted by
    // ResumePendingCloses gets through and loses its entry.
    if (below.empty()) {
        if (pending != t_pendingCloses.end())
            t_pendingCloses.erase(pending);
        return false;
    }
    // One entry per window is enough. A repeated request clears posted, so the last run to return
    // posts the close again.
    if (pending == t_pendingCloses.end())
        t_pendingCloses.push_back(PendingClose{window, false});
    else
        pending->posted = false;
    // Each run is closed as its own close box would (a cancel, or what the dialog makes of it)
    // unless a run below it waits to return; whatever it made of that, it ends.
    for (CDialog* d : below) {
        // Handlers of the dialogs closed before may have ended this run or destroyed its dialog,
        // so d is dereferenced only after RunOf has found it still listed.
        const ModalRun* run = RunOf(d);
        if (!run || run->ended || !d->m_hWnd)
            continue;
        // With dialog B opened from dialog A, B gets WM_CLOSE first. B's run is still listed when
        // A's turn comes, so A gets just EndDialog; a WM_CLOSE would be held for A in its turn.
        if (!ModalRunBelow(d->m_hWnd))
            ::SendMessage(d->m_hWnd, WM_CLOSE, 0, 0);
        // Looked up again because the WM_CLOSE handlers may have changed the list. A dialog that
        // declined to close is ended here, otherwise the window above would wait for it
        // indefinitely.
        if ((run = RunOf(d)) != nullptr && !run->ended)
            d->EndDialog(IDCANCEL);
    }
    return true;
}

// Called as a run leaves the list. The close is posted rather than sent, so the window is not
// destroyed while DoModal and its callers are still unwinding.
void ResumePendingCloses()
{
    std::erase_if(t_pendingCloses, [](const PendingClose& p) { return !::IsWindow(p.window); });
    for (PendingClose& p : t_pendingCloses) {
        if (!p.posted && !ModalRunBelow(p.window)) {
            // The entry stays until the close arrives in HoldCloseForModalRuns; until then
            // ClosePendingAt still turns away new modal runs.
            p.posted = true;
            ::PostMessage(p.window, WM_CLOSE, 0, 0);
        }
    }
}

// Shared by the whole process, unlike the thread-local state above.
CWinApp* g_app = nullptr;

// Binds the window being made by CreateEx before it sees its first message.
LRESULT CreationHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && t_creating) {
        // Cleared before the call, so windows made during PreSubclassWindow or WM_CREATE are not
        // bound to the same object.
        std::exchange(t_creating, nullptr)->SubclassWindow(reinterpret_cast<HWND>(wParam));
    }
    return CallNextHookEx(t_createHook, code, wParam, lParam);
}

void HookCreation(CWnd* wnd)
{
    // One hook serves the thread; later calls merely name the next object to bind.
    if (!t_createHook)
        t_createHook = SetWindowsHookEx(WH_CBT, &CreationHook, nullptr, GetCurrentThreadId());
    t_creating = wnd;
}

// Registers a built-in class and returns its name, ready for use as lpszClass. The first
// registration fixes style and background.
LPCWSTR RegisterNamed(const char16_t* name, UINT style, HBRUSH background)
{
    WNDCLASSEX wc;
    wc.style = style;
    // A plain class procedure: SubclassWindow puts AfxWndProc over it per window and keeps it as
    // m_pfnSuper.
    wc.lpfnWndProc = &::DefWindowProc;
    wc.lpszClassName = name;
    wc.hbrBackground = background;
    vt::RegisterWindowClass(wc, nullptr); // fails harmlessly when registered already
    return name;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CMenu

CMenu::~CMenu()
{
    // Only unbinds; the menu behind the handle is not destroyed here.
    Detach();
}

// Fails for a null handle and for an object that already has a menu; Detach it first.
BOOL CMenu::Attach(HMENU menu)
{
    if (!menu || m_hMenu)
        return FALSE;
    m_hMenu = menu;
    Maps().menus[menu] = this;
    return TRUE;
}

HMENU CMenu::Detach()
{
    HMENU h = std::exchange(m_hMenu, nullptr);
    if (h) {
        auto it = Maps().menus.find(h);
        // Another CMenu may have attached the same handle since; its entry must survive.
        if (it != Maps().menus.end() && it->second == this)
            Maps().menus.erase(it);
    }
    return h;
}

CMenu* CMenu::FromHandlePermanent(HMENU menu)
{
    auto it = Maps().menus.find(menu);
    return it == Maps().menus.end() ? nullptr : it->second;
}

CMenu* CMenu::FromHandle(HMENU menu)
{
    if (!menu)
        return nullptr;
    if (CMenu* m = FromHandlePermanent(menu))
        return m;
    // Indexing makes an empty slot on the first request and finds the wrapper on later ones. The
    // handle is set directly, since Attach would make the wrapper permanent.
    auto& slot = Maps().tempMenus[menu];
    if (!slot) {
        slot = std::make_unique<CMenu>();
        slot->m_hMenu = menu; // not in the permanent map
    }
    return slot.get();
}

// ---------------------------------------------------------------------------------------------
// CWnd: binding

CWnd::CWnd() = default;

// Destroys the window of a bound object. Temporary wrappers merely refer to a window, so deleting
// one leaves the window alone.
CWnd::~CWnd()
{
    if (!m_hWnd || m_temporary)
        return;
    // The derived parts are gone: the window goes without reaching this object again.
    const HWND hwnd = m_hWnd;
    if (::IsWindow(hwnd)) {
        // The former procedure is put back so that the destroy messages do not come through
        // AfxWndProc. When something else has subclassed the window since, its procedure is left
        // in place.
        if (reinterpret_cast<WNDPROC>(GetWindowLongPtr(hwnd, GWLP_WNDPROC)) == &AfxWndProc)
            SetWindowLongPtr(hwnd, GWLP_WNDPROC,
                             reinterpret_cast<LONG_PTR>(m_pfnSuper ? m_pfnSuper : &::DefWindowProc));
        // Before DestroyWindow: if AfxWndProc is still reached through another subclass, it finds
        // no object and uses the default procedure.
        Detach();
        ::DestroyWindow(hwnd);
    } else {
        Detach();
    }
}

// Finds only objects bound by Attach; gives null for a window that has at most a temporary
// wrapper.
CWnd* CWnd::FromHandlePermanent(HWND hwnd)
{
    auto it = Maps().permanent.find(hwnd);
    return it == Maps().permanent.end() ? nullptr : it->second;
}

// Gives null only for a null handle. Without a bound object the result is a temporary wrapper,
// which has no message handling of its own and may go in idle time after the window does.
CWnd* CWnd::FromHandle(HWND hwnd)
{
    if (!hwnd)
        return nullptr;
    if (CWnd* w = FromHandlePermanent(hwnd))
        return w;
    auto& temps = Maps().temporary;
    auto& slot = temps[hwnd];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = hwnd;
        slot->m_temporary = true;
    }
    return slot.get();
}

BOOL CWnd::Attach(HWND hwnd)
{
    // One window per object and one object per window; a dead handle is refused too.
    if (!hwnd || m_hWnd || !::IsWindow(hwnd) || FromHandlePermanent(hwnd))
        return FALSE;
    m_hWnd = hwnd;
    Maps().permanent[hwnd] = this;
    // A wrapper handed out earlier for this window is deleted here, and pointers to it end with
    // it.
    Maps().temporary.erase(hwnd);
    return TRUE;
}

// Breaks the binding but leaves the window's procedure as it is; UnsubclassWindow restores that
// too.
HWND CWnd::Detach()
{
    HWND h = std::exchange(m_hWnd, nullptr);
    if (h) {
        auto it = Maps().permanent.find(h);
        if (it != Maps().permanent.end() && it->second == this)
            Maps().permanent.erase(it);
    }
    return h;
}

BOOL CWnd::SubclassWindow(HWND hwnd)
{
    if (!Attach(hwnd))
        return FALSE;
    // The handle is already set, but messages still go to the old procedure, so messages sent from
    // here do not reach this object's map.
    PreSubclassWindow();
    const auto old =
        reinterpret_cast<WNDPROC>(SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    // Storing AfxWndProc as its own predecessor would make DefWindowProc call back into it without
    // end.
    if (old != &AfxWndProc)
        m_pfnSuper = old;
    return TRUE;
}

void CWnd::PreSubclassWindow()
{
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    HWND item = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
    return item ? SubclassWindow(item) : FALSE;
}

// Puts the former procedure back before unbinding and returns the handle; the window lives on.
HWND CWnd::UnsubclassWindow()
{
    if (!m_hWnd)
        return nullptr;
    SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper ? m_pfnSuper : &::DefWindowProc));
    m_pfnSuper = nullptr;
    return Detach();
}

// ---------------------------------------------------------------------------------------------
// CWnd: creation and the procedure

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs)
{
    // Applies only when the caller named no class.
    if (!cs.lpszClass)
        cs.lpszClass = RegisterNamed(u"AfxWnd", CS_DBLCLKS, nullptr);
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param)
{
    // The fields stand in Win32 order, with height before width and y before x.
    CREATESTRUCT cs{param, AfxGetInstanceHandle(),   idOrMenu,   parent,    height, width, y,
                    x,     static_cast<LONG>(style), windowName, className, exStyle};
    // An override may change cs or refuse, so the window is made from cs below and not from the
    // arguments.
    if (!PreCreateWindow(cs))
        return FALSE;
    HookCreation(this);
    HWND hwnd = ::CreateWindowEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y,
                                 cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // If creation failed before the hook ran, the object would still be waiting and would be bound
    // to the next window made on this thread.
    t_creating = nullptr;
    if (!hwnd) {
        // Creation can fail after the hook has bound the object; a handle that is already dead
        // must not stay in it.
        if (m_hWnd && !::IsWindow(m_hWnd))
            Detach();
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                    UINT id, LPVOID param)
{
    // A rectangle becomes position and size, and the control id travels in the menu parameter, as
    // Win32 does for child windows.
    return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), param);
}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  LPVOID param)
{
    return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, param);
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    // OnNcDestroy runs inside this call, so an object that deletes itself in PostNcDestroy, such
    // as a CFrameWnd, no longer exists when it returns.
    return ::DestroyWindow(m_hWnd);
}

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Checked before any handler sees the message, so a held close reaches neither OnClose nor a
    // dialog's HandleClose.
    if (message == WM_CLOSE && HoldCloseForModalRuns(hwnd))
        return 0;
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    if (!wnd)
        return ::DefWindowProc(hwnd, message, wParam, lParam);
    // Handlers send further messages, which nest here; the outer message must be back in place
    // before its handler calls Default(). The guard restores it without touching wnd, which the
    // handler may have deleted.
    const MSG saved = t_current;
    t_current = MSG{hwnd, message, wParam, lParam, 0, {}};
    struct Restore {
        MSG saved;
        ~Restore() { t_current = saved; }
    } restore{saved};
    return wnd->WindowProc(message, wParam, lParam);
}

// Points at the thread's slot, whose content changes while a nested message is handled; time and
// position are zero in messages set by AfxWndProc.
const MSG* AfxGetCurrentMessage()
{
    return &t_current;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // FALSE from the maps means nobody handled the message, and the default result replaces the
    // zero.
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

// Goes to the procedure the window had before it was subclassed, so a wrapped control keeps its
// own behaviour.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnSuper)
        return ::CallWindowProc(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProc(m_hWnd, message, wParam, lParam);
}

// Repeats the message as it arrived. Values a handler changed in its own parameters do not reach
// the default procedure.
LRESULT CWnd::Default()
{
    const MSG* m = AfxGetCurrentMessage();
    return DefWindowProc(m->message, m->wParam, m->lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    if (message == WM_COMMAND) {
        // A control's notification goes back to the control first.
        if (lParam)
            if (CWnd* child = FromHandlePermanent(reinterpret_cast<HWND>(lParam)))
                if (child != this && child->OnChildNotify(message, wParam, lParam, result))
                    return TRUE;
        // Reached when the control is not bound or its OnChildNotify declined.
        return OnCommand(wParam, lParam);
    }
    if (message == WM_NOTIFY) {
        const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
        if (nm && nm->hwndFrom)
            if (CWnd* child = FromHandlePermanent(nm->hwndFrom))
                if (child != this && child->OnChildNotify(message, wParam, lParam, result))
                    return TRUE;
        return OnNotify(wParam, lParam, result);
    }
    // Plain messages match by number alone, so code and id are unused.
    return DispatchToMessageMap(message, 0, 0, wParam, lParam, result);
}

// Searches this object's map and then its base maps. The first handler that returns nonzero ends
// the search, so derived classes come before their bases.
BOOL CWnd::DispatchToMessageMap(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const bool ranged = message == WM_COMMAND || message == WM_NOTIFY;
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e) {
            // Registered messages get their number at run time, so the entry points to it; zero is
            // skipped.
            const UINT entryMessage = e->pRegistered ? *e->pRegistered : e->nMessage;
            if (entryMessage != message || entryMessage == 0)
                continue;
            // The id range includes both ends: an entry from 100 to 105 takes 105 but not 106.
            if (ranged && (e->nCode != code || id < e->nID || id > e->nLastID))
                continue;
            // A handler returning FALSE passes the message on to later entries and the base maps.
            if (e->pfn(this, message, wParam, lParam, result))
                return TRUE;
        }
    }
    return FALSE;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const
{
    return GetThisMessageMap();
}

const AFX_MSGMAP* CWnd::GetThisMessageMap()
{
    using ThisClass = CWnd;
    static const AFX_MSGMAP_ENTRY entries[] = {
        ON_WM_CREATE() ON_WM_DESTROY() ON_WM_NCDESTROY() ON_WM_PAINT() ON_WM_ERASEBKGND() ON_WM_SIZE() ON_WM_MOVE()
            ON_WM_TIMER() ON_WM_CLOSE() ON_WM_SHOWWINDOW() ON_WM_SETFOCUS() ON_WM_KILLFOCUS() ON_WM_ACTIVATE()
                ON_WM_ENABLE() ON_WM_MOUSEMOVE() ON_WM_LBUTTONDOWN() ON_WM_LBUTTONUP() ON_WM_LBUTTONDBLCLK()
                    ON_WM_RBUTTONDOWN() ON_WM_RBUTTONUP() ON_WM_RBUTTONDBLCLK() ON_WM_MBUTTONDOWN() ON_WM_MBUTTONUP()
                        ON_WM_MOUSEWHEEL() ON_WM_MOUSELEAVE() ON_WM_KEYDOWN() ON_WM_KEYUP() ON_WM_CHAR()
                            ON_WM_SYSKEYDOWN() ON_WM_CAPTURECHANGED() ON_WM_SYSCOMMAND()
                                ON_WM_GETDLGCODE(){0, 0, 0, 0, nullptr, nullptr},
    };
    // The root of the chain: the null base map ends the search in DispatchToMessageMap.
    static const AFX_MSGMAP map{nullptr, entries};
    return &map;
}

BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

// Offers a message to the bound objects from its window upwards, up to and including stop. The
// first that returns TRUE consumes it; windows without a bound object are passed over.
BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg)
{
    for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
        CWnd* w = FromHandlePermanent(h);
        if (w && w->PreTranslateMessage(msg))
            return TRUE;
        if (h == stop)
            break;
        // Only child windows lead up: a top-level window ends the walk.
        if (!(GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD))
            break;
    }
    return FALSE;
}

// Called last in OnNcDestroy, with the handle already cleared, so an override may delete the
// object.
void CWnd::PostNcDestroy()
{
}
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Menus and accelerators (no control) all come as CN_COMMAND.
    const UINT code = lParam ? HIWORD(wParam) : CN_COMMAND;
    // The handler's result is dropped; whether the command was handled is what the caller learns.
    LRESULT ignored = 0;
    return DispatchToMessageMap(WM_COMMAND, code, LOWORD(wParam), wParam, lParam, &ignored);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
    if (!nm)
        return FALSE;
    return DispatchToMessageMap(WM_NOTIFY, nm->code, static_cast<UINT>(nm->idFrom), wParam, lParam, result);
}
BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*)
{
    return FALSE;
}

// This handler and those below forward to Default(), so an override that calls its base gets the
// behaviour of the window's former procedure.
int CWnd::OnCreate(LPCREATESTRUCT)
{
    return static_cast<int>(Default());
}
void CWnd::OnDestroy()
{
    Default();
}

void CWnd::OnNcDestroy()
{
    // The application's main window going away ends the program's message loop.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
        AfxPostQuitMessage(0);
        app->m_pMainWnd = nullptr;
    }
    // Must precede Detach and the clearing of m_pfnSuper, since the default procedure needs both
    // the handle and the former procedure.
    Default();
    const HWND gone = Detach();
    Maps().temporary.erase(gone);
    // Lets the object be bound to another window without carrying over this one's procedure.
    m_pfnSuper = nullptr;
    // Nothing may touch the object after this, since the override may have deleted it.
    PostNcDestroy();
}

void CWnd::OnPaint()
{
    Default();
}
BOOL CWnd::OnEraseBkgnd(CDC*)
{
    return static_cast<BOOL>(Default());
}
void CWnd::OnSize(UINT, int, int)
{
    Default();
}
void CWnd::OnMove(int, int)
{
    Default();
}
void CWnd::OnTimer(UINT_PTR)
{
    Default();
}
void CWnd::OnClose()
{
    Default();
}
void CWnd::OnShowWindow(BOOL, UINT)
{
    Default();
}
void CWnd::OnSetFocus(CWnd*)
{
    Default();
}
void CWnd::OnKillFocus(CWnd*)
{
    Default();
}
void CWnd::OnActivate(UINT, CWnd*, BOOL)
{
    Default();
}
void CWnd::OnEnable(BOOL)
{
    Default();
}
void CWnd::OnMouseMove(UINT, CPoint)
{
    Default();
}
void CWnd::OnLButtonDown(UINT, CPoint)
{
    Default();
}
void CWnd::OnLButtonUp(UINT, CPoint)
{
    Default();
}
void CWnd::OnLButtonDblClk(UINT, CPoint)
{
    Default();
}
void CWnd::OnRButtonDown(UINT, CPoint)
{
    Default();
}
void CWnd::OnRButtonUp(UINT, CPoint)
{
    Default();
}
void CWnd::OnRButtonDblClk(UINT, CPoint)
{
    Default();
}
void CWnd::OnMButtonDown(UINT, CPoint)
{
    Default();
}
void CWnd::OnMButtonUp(UINT, CPoint)
{
    Default();
}
BOOL CWnd::OnMouseWheel(UINT, short, CPoint)
{
    return static_cast<BOOL>(Default());
}
void CWnd::OnMouseLeave()
{
    Default();
}
void CWnd::OnKeyDown(UINT, UINT, UINT)
{
    Default();
}
void CWnd::OnKeyUp(UINT, UINT, UINT)
{
    Default();
}
void CWnd::OnChar(UINT, UINT, UINT)
{
    Default();
}
void CWnd::OnSysKeyDown(UINT, UINT, UINT)
{
    Default();
}
void CWnd::OnCaptureChanged(CWnd*)
{
    Default();
}
void CWnd::OnSysCommand(UINT, LPARAM)
{
    Default();
}
UINT CWnd::OnGetDlgCode()
{
    return static_cast<UINT>(Default());
}

// ---------------------------------------------------------------------------------------------
// CWnd: wrappers

BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags)
{
    HWND a = nullptr;
    // These are small handle constants cast to CWnd pointers, so they are compared and must not be
    // dereferenced. A null pointer stays null, which is HWND_TOP.
    if (after == reinterpret_cast<const CWnd*>(HWND_TOPMOST) ||
        after == reinterpret_cast<const CWnd*>(HWND_NOTOPMOST) || after == reinterpret_cast<const CWnd*>(HWND_BOTTOM))
        a = reinterpret_cast<HWND>(const_cast<CWnd*>(after));
    else if (after)
        a = after->m_hWnd;
    return ::SetWindowPos(m_hWnd, a, x, y, cx, cy, flags);
}

// Treats the rectangle as two adjacent points, left-top and right-bottom, and converts both in
// place.
void CWnd::ClientToScreen(LPRECT rc) const
{
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(rc));
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(rc) + 1);
}

void CWnd::ScreenToClient(LPRECT rc) const
{
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(rc));
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(rc) + 1);
}

void CWnd::CenterWindow(CWnd* alternateOwner)
{
    CRect self;
    GetWindowRect(&self);
    CRect around;
    HWND owner = alternateOwner ? alternateOwner->m_hWnd : ::GetParent(m_hWnd);
    // A child is placed in its parent's client coordinates and is not limited to the work area.
    if (GetStyle() & WS_CHILD) {
        ::GetClientRect(owner, &around);
    } else {
        MONITORINFO mi;
        ::GetMonitorInfo(owner ? MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST)
                               : MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY),
                         &mi);
        const CRect work(mi.rcWork);
        // A hidden owner gives no useful place, so the window is centred on the work area.
        if (owner && ::IsWindowVisible(owner))
            ::GetWindowRect(owner, &around);
        else
            around = work;
        // Around a centre at x 300, a window 200 wide gets its left edge at 200.
        CRect placed(CPoint(around.CenterPoint().x - self.Width() / 2, around.CenterPoint().y - self.Height() / 2),
                     self.Size());
        // Kept on the work area.
        if (placed.right > work.right)
            placed.OffsetRect(work.right - placed.right, 0);
        if (placed.bottom > work.bottom)
            placed.OffsetRect(0, work.bottom - placed.bottom);
        // Left and top are corrected last, so an oversized window keeps its top-left corner in
        // view. With a work area of 0 to 800 and a width of 1000, left goes from -100 to -200 and
        // then to 0.
        if (placed.left < work.left)
            placed.OffsetRect(work.left - placed.left, 0);
        if (placed.top < work.top)
            placed.OffsetRect(0, work.top - placed.top);
        ::SetWindowPos(m_hWnd, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    ::SetWindowPos(m_hWnd, nullptr, around.CenterPoint().x - self.Width() / 2,
                   around.CenterPoint().y - self.Height() / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWnd::GetWindowText(QString& text) const
{
    text = GetWindowText();
}

QString CWnd::GetWindowText() const
{
    const int n = GetWindowTextLength();
    // One more than the length, for the terminating zero.
    std::u16string buffer(static_cast<std::size_t>(n) + 1, u'\0');
    const int got = ::GetWindowText(m_hWnd, buffer.data(), n + 1);
    // Uses the count actually copied, not the length asked for before.
    return QString::fromUtf16(buffer.data(), got);
}

namespace {
// The style or extended style (index) changed; with flags, SetWindowPos tells the window.
BOOL ModifyStyleAt(HWND hwnd, int index, DWORD remove, DWORD add, UINT flags)
{
    const auto style = static_cast<DWORD>(GetWindowLongPtr(hwnd, index));
    // A bit in both remove and add ends up set.
    const DWORD next = (style & ~remove) | add;
    // FALSE means that no bit changed; the window is then not notified either.
    if (next == style)
        return FALSE;
    SetWindowLongPtr(hwnd, index, static_cast<LONG_PTR>(next));
    if (flags)
        ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}
} // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags)
{
    return ModifyStyleAt(m_hWnd, GWL_STYLE, remove, add, flags);
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags)
{
    return ModifyStyleAt(m_hWnd, GWL_EXSTYLE, remove, add, flags);
}

LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon)
{
    static std::mutex mutex;
    // Not destroyed at exit, so names handed out stay valid as long as the process runs. Map nodes
    // do not move, so adding classes leaves earlier pointers intact.
    static auto* names = new std::map<QString, std::u16string>;
    // The name is built from the four arguments, so equal arguments share one class.
    const QString name = vt::FormatW(u"Afx:%x:%p:%p:%p", classStyle, cursor, background, icon);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = names->find(name);
    if (it == names->end()) {
        it = names->emplace(name, name.toStdU16String()).first;
        WNDCLASSEX wc;
        wc.style = classStyle;
        wc.lpfnWndProc = &::DefWindowProc;
        wc.hCursor = cursor;
        wc.hbrBackground = background;
        wc.hIcon = icon;
        wc.lpszClassName = it->second.c_str();
        // Done under the lock, so another thread asking for the same class gets the name after the
        // registration call.
        vt::RegisterWindowClass(wc, nullptr);
    }
    return it->second.c_str();
}

// ---------------------------------------------------------------------------------------------
// CPaintDC, CClientDC, CWindowDC

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd)
{
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
    // EndPaint has already released the context, so the handle must not be used or freed again.
    m_hDC = nullptr;
}

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr)
{
    // With a null window this is the context of the whole screen.
    m_hDC = ::GetDC(m_hWnd);
}

CClientDC::~CClientDC()
{
    ::ReleaseDC(m_hWnd, std::exchange(m_hDC, nullptr));
}

CWindowDC::CWindowDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr)
{
    // Covers the frame and caption as well as the client area.
    m_hDC = ::GetWindowDC(m_hWnd);
}

CWindowDC::~CWindowDC()
{
    ::ReleaseDC(m_hWnd, std::exchange(m_hDC, nullptr));
}

// ---------------------------------------------------------------------------------------------
// CDialog

CDialog::CDialog() = default;

// Only stores its arguments; the window is made by DoModal or Create.
CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDHelp(templateId), m_pParentWnd(parent)
{
}

CDialog::~CDialog() = default;

// Shared by modal and modeless dialogs: makes the window hidden, centres it, runs OnInitDialog and
// sets the focus. Showing it is left to the caller.
BOOL CDialog::CreateDialogWindow(CWnd* parent)
{
    HWND owner = parent ? parent->m_hWnd : nullptr;
    // A popup without a parent is owned by the main window.
    if (!owner && !(m_dwStyle & WS_CHILD))
        if (CWnd* main = AfxGetMainWnd())
            owner = main->m_hWnd;
    // Made without WS_VISIBLE, so it is not seen before it is centred and initialised.
    if (!CreateEx(m_dwExStyle, u"#32770", reinterpret_cast<LPCWSTR>(m_strCaption.utf16()), m_dwStyle & ~WS_VISIBLE,
                  m_rcDialog.left, m_rcDialog.top, m_rcDialog.Width(), m_rcDialog.Height(), owner, nullptr))
        return FALSE;
    if (m_bCenter && !(m_dwStyle & WS_CHILD))
        CenterWindow();
    const LRESULT focusDefault = SendMessage(WM_INITDIALOG, 0, 0);
    // OnInitDialog may have destroyed the window.
    if (!m_hWnd)
        return FALSE;
    // Nonzero asks for the focus on the first tab stop; zero means OnInitDialog has placed it.
    if (focusDefault)
        if (CWnd* first = GetNextDlgTabItem(nullptr))
            first->SetFocus();
    return TRUE;
}

// Runs the dialog until EndDialog or the loss of its window and returns the result: IDCANCEL when
// a close is waiting above it, -1 when the window cannot be made or goes without EndDialog.
INT_PTR CDialog::DoModal()
{
    CWnd* parent = m_pParentWnd;
    HWND owner = parent ? parent->m_hWnd : (AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr);
    // A window waiting to close starts no new modal run below it: the run would only be ended.
    if (owner && ClosePendingAt(owner))
        return IDCANCEL;
    m_bModal = true;
    m_nModalResult = -1;
    // Set before the window exists, so an EndDialog during OnInitDialog clears it and the dialog
    // is neither shown nor pumped.
    m_bContinueModal = true;
    // An owner that was already disabled, perhaps by another dialog, must not be enabled on
    // return.
    const bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
    // Listed before creation, so RunOf finds the run if OnInitDialog already calls EndDialog.
    t_modalRuns.push_back(ModalRun{this, false});
    // Runs on each return below, after the window has been destroyed, and may set a held close
    // going.
    struct Leave {
        CDialog* dialog;
        ~Leave()
        {
            std::erase_if(t_modalRuns, [this](const ModalRun& r) { return r.dialog == dialog; });
            ResumePendingCloses();
        }
    } leave{this};
    if (!CreateDialogWindow(parent)) {
        m_bModal = false;
        return -1;
    }
    if (owner)
        ::EnableWindow(owner, FALSE);
    if (m_bContinueModal && m_hWnd)
        ShowWindow(SW_SHOWNORMAL);
    if (m_bContinueModal && m_hWnd) {
        if (AfxGetApp()) {
            while (m_bContinueModal && m_hWnd) {
                if (!AfxPumpMessage()) {
                    // WM_QUIT was taken by this inner loop; it is posted again with its exit code
                    // so that the outer loops end too.
                    AfxPostQuitMessage(static_cast<int>(AfxGetApp()->m_msgCur.wParam));
                    break;
                }
            }
        } else {
            // Without an application object Qt's own loop waits, and EndDialog ends it through
            // m_loop.
            QEventLoop loop;
            m_loop = &loop;
            loop.exec();
            m_loop = nullptr;
        }
    }
    // Enabled before the dialog is destroyed; otherwise activation could pass to some other
    // window, as the owner could not take it.
    if (owner && ownerWasEnabled)
        ::EnableWindow(owner, TRUE);
    if (owner && ::IsWindow(owner))
        ::SetActiveWindow(owner);
    if (m_hWnd)
        DestroyWindow();
    m_bModal = false;
    return m_nModalResult;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    m_nIDHelp = templateId;
    // A null parent keeps the one given to the constructor.
    if (parent)
        m_pParentWnd = parent;
    return CreateIndirect(m_pParentWnd);
}

BOOL CDialog::CreateIndirect(CWnd* parent)
{
    // Makes EndDialog hide the window instead of ending a modal loop.
    m_bModal = false;
    if (!CreateDialogWindow(parent))
        return FALSE;
    // CreateDialogWindow left the style's WS_VISIBLE out, so it is honoured here.
    if (m_dwStyle & WS_VISIBLE)
        ShowWindow(SW_SHOWNORMAL);
    return TRUE;
}

// For a modal dialog it records the result and stops the loop; DoModal then destroys the window. A
// modeless dialog is merely hidden, and destroying it is left to its owner.
void CDialog::EndDialog(int result)
{
    m_nModalResult = result;
    if (m_bModal) {
        m_bContinueModal = false;
        if (ModalRun* run = RunOf(this))
            run->ended = true;
        if (m_loop)
            m_loop->exit(0);
        ::PostMessage(m_hWnd, WM_NULL, 0, 0); // wakes the pump
    } else if (m_hWnd) {
        ShowWindow(SW_HIDE);
    }
}

BOOL CDialog::OnInitDialog()
{
    return TRUE;
}
void CDialog::OnOK()
{
    EndDialog(IDOK);
}
void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// These entries are searched before CWnd's, so WM_CLOSE reaches HandleClose and not CWnd::OnClose.
BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
ON_MESSAGE(DM_GETDEFID, HandleGetDefID)
ON_MESSAGE(DM_SETDEFID, HandleSetDefID)
ON_MESSAGE(WM_CLOSE, HandleClose)
END_MESSAGE_MAP()

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM)
{
    return OnInitDialog();
}
LRESULT CDialog::HandleGetDefID(WPARAM, LPARAM)
{
    return static_cast<LRESULT>(GetDefID());
}

LRESULT CDialog::HandleSetDefID(WPARAM wParam, LPARAM)
{
    m_nDefID = static_cast<UINT>(wParam);
    return TRUE;
}

LRESULT CDialog::HandleClose(WPARAM, LPARAM)
{
    // Closing a dialog is cancelling it.
    ::SendMessage(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    return 0;
}

BOOL CDialog::PreTranslateMessage(MSG* msg)
{
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST)
        return IsDialogMessage(msg);
    return FALSE;
}

// Handles Escape, Return and Tab for the dialog and its children; TRUE means the key is consumed
// and must not be dispatched.
BOOL CDialog::IsDialogMessage(MSG* msg)
{
    if (!m_hWnd || (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd)))
        return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_CHAR)
        return FALSE;
    const UINT key = static_cast<UINT>(msg->wParam);
    if (key != VK_ESCAPE && key != VK_RETURN && key != VK_TAB)
        return FALSE;
    // The focused control is asked first whether it wants the key, as a multi-line edit may want
    // Return or Tab; the dialog itself is not asked.
    const LRESULT code =
        msg->hwnd != m_hWnd ? ::SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
    if (code & DLGC_WANTALLKEYS)
        return FALSE;
    if (key == VK_TAB && (code & DLGC_WANTTAB))
        return FALSE;
    if (msg->message == WM_CHAR)
        return TRUE; // the key itself was handled
    switch (key) {
    // Works without a cancel button too: lParam is then zero and the command counts as coming from
    // a menu.
    case VK_ESCAPE:
        ::SendMessage(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0),
                      reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, IDCANCEL)));
        return TRUE;
    case VK_RETURN: {
        // The high word tells whether the low word holds a default id. With a default button 1001
        // Return sends command 1001; without one it sends IDOK.
        const LRESULT def = ::SendMessage(m_hWnd, DM_GETDEFID, 0, 0);
        const WORD id =
            HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID ? LOWORD(static_cast<std::uintptr_t>(def)) : IDOK;
        ::SendMessage(m_hWnd, WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, id)));
        return TRUE;
    }
    case VK_TAB: {
        const bool back = (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
        if (CWnd* next = GetNextDlgTabItem(CWnd::FromHandle(msg->hwnd), back))
            next->SetFocus();
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Gives the next or previous control that can take the focus, in the order of ChildWindows,
// wrapping at the ends: with stops A, B and C, C is followed by A. The result may be a temporary
// wrapper, or null without stops.
CWnd* CDialog::GetNextDlgTabItem(CWnd* control, BOOL previous) const
{
    std::vector<HWND> stops;
    for (HWND c : vt::ChildWindows(m_hWnd)) {
        const DWORD s = static_cast<DWORD>(GetWindowLongPtr(c, GWL_STYLE));
        if ((s & WS_CHILD) && (s & WS_TABSTOP) && (s & WS_VISIBLE) && !(s & WS_DISABLED))
            stops.push_back(c);
    }
    if (stops.empty())
        return nullptr;
    const HWND from = control ? control->m_hWnd : nullptr;
    auto it = std::find(stops.begin(), stops.end(), from);
    // No control, or one that is not a stop, starts from the matching end of the list.
    if (it == stops.end())
        return FromHandle(previous ? stops.back() : stops.front());
    if (previous)
        return FromHandle(it == stops.begin() ? stops.back() : *(it - 1));
    return FromHandle(it + 1 == stops.end() ? stops.front() : *(it + 1));
}

void CDialog::NextDlgCtrl() const
{
    if (CWnd* n = GetNextDlgTabItem(CWnd::GetFocus(), FALSE))
        n->SetFocus();
}

void CDialog::PrevDlgCtrl() const
{
    if (CWnd* n = GetNextDlgTabItem(CWnd::GetFocus(), TRUE))
        n->SetFocus();
}

void CDialog::GotoDlgCtrl(CWnd* control)
{
    if (control)
        control->SetFocus();
}

// ---------------------------------------------------------------------------------------------
// CFrameWnd

const CRect CFrameWnd::rectDefault(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);

CFrameWnd::CFrameWnd() = default;
CFrameWnd::~CFrameWnd() = default;

BOOL CFrameWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, LPCWSTR,
                       DWORD exStyle)
{
    if (!className)
        className =
            RegisterNamed(u"AfxFrameOrView", CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, GetSysColorBrush(COLOR_WINDOW));
    int x = rect.left, y = rect.top, cx = rect.right - rect.left, cy = rect.bottom - rect.top;
    // CW_USEDEFAULT in left, as in rectDefault, leaves both place and size to the system; the
    // other three fields are ignored.
    if (rect.left == CW_USEDEFAULT) {
        x = y = CW_USEDEFAULT;
        cx = cy = CW_USEDEFAULT;
    }
    return CreateEx(exStyle, className, windowName, style, x, y, cx, cy, parent ? parent->m_hWnd : nullptr, nullptr);
}

void CFrameWnd::PostNcDestroy()
{
    // Frames must therefore be made with new, and not be used or deleted after their window is
    // destroyed.
    delete this;
}

void CFrameWnd::OnClose()
{
    DestroyWindow();
}

void CFrameWnd::ActivateFrame(int command)
{
    ShowWindow(command == -1 ? SW_SHOW : command);
    BringWindowToTop();
}

// ---------------------------------------------------------------------------------------------
// CWinApp

CWinApp::CWinApp(LPCWSTR appName) : m_pszAppName(appName)
{
    // The first application object stays the current one; further ones do not replace it.
    if (!g_app)
        g_app = this;
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

// Alternates idle work with messages and returns the exit code on WM_QUIT.
int CWinApp::Run()
{
    BOOL idle = TRUE;
    LONG idleCount = 0;
    for (;;) {
        // Idle calls go on while the queue is empty and OnIdle wants more. The base OnIdle returns
        // TRUE for count 0 and FALSE for count 1, after which PumpMessage blocks until a message
        // comes.
        while (idle && !::PeekMessage(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE))
            if (!OnIdle(idleCount++))
                idle = FALSE;
        do {
            if (!PumpMessage())
                return ExitInstance();
            // A message that counts as activity starts idle work over from 0 once the queue is
            // empty.
            if (IsIdleMessage(&m_msgCur)) {
                idle = TRUE;
                idleCount = 0;
            }
        } while (::PeekMessage(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWinApp::PumpMessage()
{
    // FALSE on WM_QUIT, whose exit code stays in m_msgCur for ExitInstance and DoModal.
    if (!::GetMessage(&m_msgCur, nullptr, 0, 0))
        return FALSE;
    // WM_NULL merely wakes the loop, as EndDialog does, so no object needs to see it first.
    if (m_msgCur.message != WM_NULL && PreTranslateMessage(&m_msgCur))
        return TRUE;
    ::TranslateMessage(&m_msgCur);
    ::DispatchMessage(&m_msgCur);
    return TRUE;
}

BOOL CWinApp::OnIdle(LONG count)
{
    // The clean-up waits for the second idle call; overrides that do not call the base for it
    // leave the dead wrappers in place.
    if (count >= 1) {
        // Temporary objects of windows that are gone.
        std::erase_if(Maps().temporary, [](const auto& entry) { return !::IsWindow(entry.first); });
    }
    return count < 1;
}

BOOL CWinApp::IsIdleMessage(MSG* msg)
{
    if (msg->message == WM_MOUSEMOVE || msg->message == WM_NCMOUSEMOVE) {
        // A move to the same place again does not restart idle processing.
        if (m_ptCursorLast.x == msg->pt.x && m_ptCursorLast.y == msg->pt.y && msg->message == m_nMsgLast)
            return FALSE;
        m_ptCursorLast = msg->pt;
        m_nMsgLast = msg->message;
        return TRUE;
    }
    // Paint and system timer messages do not count as activity, so they do not start idle work
    // over.
    return msg->message != WM_PAINT && msg->message != WM_SYSTIMER;
}

int CWinApp::ExitInstance()
{
    return static_cast<int>(m_msgCur.wParam);
}

BOOL CWinApp::PreTranslateMessage(MSG* msg)
{
    CWnd* main = GetMainWnd();
    // The objects on the way up from the target window get the message before the main window
    // does.
    if (CWnd::WalkPreTranslateTree(main ? main->m_hWnd : nullptr, msg))
        return TRUE;
    if (main && msg->hwnd) {
        // The walk does not reach the main window from another top-level window, so it is asked
        // separately, for instance for its accelerators.
        const HWND top = ::GetAncestor(msg->hwnd, GA_ROOT);
        if (top != main->m_hWnd)
            return main->PreTranslateMessage(msg);
    }
    return FALSE;
}

CWinApp* AfxGetApp()
{
    return g_app;
}

CWnd* AfxGetMainWnd()
{
    return g_app ? g_app->GetMainWnd() : nullptr;
}

void AfxPostQuitMessage(int exitCode)
{
    ::PostQuitMessage(exitCode);
}

BOOL AfxPumpMessage()
{
    // The application's pump also lets objects pre-translate messages; without an application
    // object they are dispatched directly.
    CWinApp* app = AfxGetApp();
    if (app)
        return app->PumpMessage();
    MSG msg;
    if (!::GetMessage(&msg, nullptr, 0, 0))
        return FALSE;
    ::TranslateMessage(&msg);
    ::DispatchMessage(&msg);
    return TRUE;
}

HINSTANCE AfxGetInstanceHandle()
{
    return g_app ? g_app->m_hInstance : nullptr;
}
HINSTANCE AfxGetResourceHandle()
{
    return AfxGetInstanceHandle();
}

// Starts the one global application object and returns the process's exit code, or -1 when there
// is no such object.
int AfxWinMain()
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    // A failed start skips the message loop but still destroys a main window made so far and calls
    // ExitInstance.
    if (!app->InitInstance()) {
        if (app->m_pMainWnd)
            app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}
