/*
 * Keeps a process-wide table of window classes and another that maps HWND values to shared window
 * objects, and builds the Win32 class, window and window-data calls on the two. Creation finds the
 * class and counts the window against it, gets an object from a factory or makes a plain one,
 * fills it in, gives it a handle and then runs hooks and creation messages. Destruction runs on
 * the owner thread and ends in Unregister, which drops the handle and gives the count back. The
 * class table's mutex is released before factories, hooks or procedures run, so these may register
 * classes or create windows themselves.
 */
#include "platform/win32/window.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/base/hresult.h"
#include "platform/thread/thread.h"
#include "platform/win32/internal.h"
#include "platform/win32/message.h"

namespace vt {

// Fills in what creation decides; the object is not shared with other threads yet.
struct WindowAccess {
    // Has to run before Register: once the object is in the handle table other threads can find
    // it, and className_, instance_ and ownerThread_ are plain fields without a lock.
    static void init(WindowBase& w, DWORD owner, std::u16string className, HINSTANCE instance, HWND parent,
                     WNDPROC proc, DWORD style, DWORD exStyle, LONG_PTR id)
    {
        w.ownerThread_ = owner;
        w.className_ = std::move(className);
        w.instance_ = instance;
        w.parent_ = parent;
        w.proc_ = proc;
        // Kept as a signed value: WS_POPUP (0x80000000) is stored as -2147483648, and style()
        // casts it back to 0x80000000.
        w.style_ = static_cast<LONG>(style);
        w.exStyle_ = static_cast<LONG>(exStyle);
        w.id_ = id;
    }
    static void setHandle(WindowBase& w, HWND h) { w.handle_ = h; }
    static HWND setParent(WindowBase& w, HWND p) { return w.parent_.exchange(p); }
    // A plain bool handed out by reference, so DestroyWindow checks the thread before it asks for
    // it.
    static bool& destroying(WindowBase& w) { return w.destroying_; }
};

namespace {

// Shared by both maps and by a CreateWindowEx in progress. Apart from windows, the fields are set
// before the record enters the table and stay as they are, so creation can read factory and proc
// after unlocking.
struct ClassRecord {
    ATOM atom = 0;
    std::u16string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HBRUSH background = nullptr;
    HCURSOR cursor = nullptr;
    WindowFactory factory;
    // Guarded by the table's mutex. Counts windows in the handle table and those still being made;
    // above zero it blocks UnregisterClass.
    int windows = 0;
};

// Two indexes over the same records, changed together under the mutex so that a class is found by
// name and by atom or by neither.
struct ClassTable {
    std::mutex mutex;
    std::map<QString, std::shared_ptr<ClassRecord>> byKey;
    std::map<ATOM, std::shared_ptr<ClassRecord>> byAtom;
};

std::mutex g_defaultFactoryMutex;
WindowFactory g_defaultFactory;

// Returns a copy, so the factory is called without the lock and may itself call
// SetDefaultWindowFactory without a deadlock.
WindowFactory DefaultFactory()
{
    std::lock_guard<std::mutex> lock(g_defaultFactoryMutex);
    return g_defaultFactory;
}

ClassTable& Classes()
{
    // Not deleted at exit, so windows destroyed while other statics are going away can still reach
    // it.
    static auto* table = new ClassTable;
    return *table;
}

// Even values, as Win32 hands out.
vt::detail::HandleTable<WindowBase>& Windows()
{
    static auto* table = new vt::detail::HandleTable<WindowBase>(0x10000, 2);
    return *table;
}

// An atom travels as a pointer value below 0x10000: 0xC001 is an atom, a real string address is
// not. Null passes this test too, which is why callers check for null first.
bool IsAtom(LPCWSTR name)
{
    return reinterpret_cast<std::uintptr_t>(name) < 0x10000;
}

// The one place where names lose their case: "Button" and "BUTTON" both become "button". Lookups
// in byKey have to go through it.
QString KeyOf(const std::u16string& name)
{
    return QString::fromStdU16String(name).toCaseFolded();
}

// The class named by a name or an atom; with the class table locked.
std::shared_ptr<ClassRecord> FindClassLocked(ClassTable& t, LPCWSTR className)
{
    if (!className)
        return nullptr;
    if (IsAtom(className)) {
        auto it = t.byAtom.find(static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(className)));
        return it == t.byAtom.end() ? nullptr : it->second;
    }
    auto it = t.byKey.find(KeyOf(className));
    return it == t.byKey.end() ? nullptr : it->second;
}

// Locks the table itself, so it must not be called with the mutex held; std::mutex is not
// recursive.
void CountWindow(const std::u16string& className, int delta)
{
    ClassTable& t = Classes();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byKey.find(KeyOf(className));
    if (it != t.byKey.end())
        it->second->windows += delta;
}

HWND Register(const std::shared_ptr<WindowBase>& window)
{
    const std::uintptr_t key = Windows().add(
        window, [](WindowBase& w, std::uintptr_t value) { WindowAccess::setHandle(w, reinterpret_cast<HWND>(value)); });
    return reinterpret_cast<HWND>(key);
}

// Takes the window out of the table and tells it; no more messages reach it.
void Unregister(const std::shared_ptr<WindowBase>& window)
{
    // A handle already out of the table ends here, so the class count is not lowered twice and
    // destroyed() does not run again.
    if (!Windows().take(reinterpret_cast<std::uintptr_t>(window->handle())))
        return;
    CountWindow(window->className(), -1);
    window->destroyed();
}

// Collects handles rather than objects, so a caller that then runs procedures has to expect some
// of them to be gone when it gets to them.
std::vector<HWND> Select(bool (*pick)(const WindowBase&, HWND, DWORD), HWND hwnd, DWORD threadId)
{
    std::vector<HWND> result;
    Windows().forEach([&](const WindowBase& w) {
        if (pick(w, hwnd, threadId))
            result.push_back(w.handle());
    });
    std::sort(result.begin(), result.end()); // creation order
    return result;
}

// Ignores the style, so owned popups match as well as WS_CHILD windows. The thread is compared
// because DestroyWindow refuses windows of another thread.
bool IsChildOf(const WindowBase& w, HWND parent, DWORD threadId)
{
    return w.parent() == parent && w.ownerThreadId() == threadId;
}
// Ownership here is the thread's, not that of an owner window; the handle is ignored.
bool IsOwnedBy(const WindowBase& w, HWND, DWORD threadId)
{
    return w.ownerThreadId() == threadId;
}
bool HasParent(const WindowBase& w, HWND parent, DWORD)
{
    return w.parent() == parent;
}
bool IsChildWindowOf(const WindowBase& w, HWND parent, DWORD)
{
    return w.parent() == parent && (w.style() & WS_CHILD) != 0;
}

} // namespace

WindowBase::WindowBase() = default;
WindowBase::~WindowBase() = default;

LRESULT WindowBase::defaultProc(UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_NCCREATE:
        // CreateWindowEx gives up on a zero answer, so a procedure that forwards WM_NCCREATE to
        // DefWindowProc depends on this TRUE.
        return TRUE;
    case WM_CLOSE:
        // The handle is gone afterwards, but the shared_ptr held by DefWindowProc keeps this
        // object alive until the call returns.
        DestroyWindow(handle_);
        return 0;
    default:
        return 0;
    }
}

bool WindowBase::readLong(int index, LONG_PTR* value) const
{
    switch (index) {
    case GWLP_WNDPROC:
        *value = reinterpret_cast<LONG_PTR>(proc_.load());
        return true;
    case GWLP_USERDATA:
        *value = userData_.load();
        return true;
    // Serves GWL_ID too, since both names have the value -12.
    case GWLP_ID:
        *value = id_.load();
        return true;
    case GWL_STYLE:
        *value = style_.load();
        return true;
    case GWL_EXSTYLE:
        *value = exStyle_.load();
        return true;
    case GWLP_HINSTANCE:
        *value = reinterpret_cast<LONG_PTR>(instance_);
        return true;
    case GWLP_HWNDPARENT:
        *value = reinterpret_cast<LONG_PTR>(parent_.load());
        return true;
    default:
        return false;
    }
}

// Each exchange stores the new value and yields the old one in a single atomic step, so two
// threads writing the same index each get the value they really replaced.
bool WindowBase::writeLong(int index, LONG_PTR value, LONG_PTR* previous)
{
    switch (index) {
    case GWLP_WNDPROC:
        *previous = reinterpret_cast<LONG_PTR>(proc_.exchange(reinterpret_cast<WNDPROC>(value)));
        return true;
    case GWLP_USERDATA:
        *previous = userData_.exchange(value);
        return true;
    case GWLP_ID:
        *previous = id_.exchange(value);
        return true;
    case GWL_STYLE:
        *previous = style_.exchange(static_cast<LONG>(value));
        return true;
    case GWL_EXSTYLE:
        *previous = exStyle_.exchange(static_cast<LONG>(value));
        return true;
    // GWLP_HINSTANCE and GWLP_HWNDPARENT end up here although they can be read. A parent is
    // changed through SetWindowParent, which checks for cycles.
    default:
        return false;
    }
}

void WindowBase::attached()
{
}
void WindowBase::created()
{
}
void WindowBase::destroyed()
{
}

ATOM RegisterWindowClass(const WNDCLASSEX& wc, WindowFactory factory)
{
    // The order matters: the name is dereferenced only after null and atom values are ruled out,
    // as an atom is not a readable address.
    if (!wc.lpszClassName || IsAtom(wc.lpszClassName) || !*wc.lpszClassName || !wc.lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto rec = std::make_shared<ClassRecord>();
    rec->name = wc.lpszClassName;
    rec->style = wc.style;
    rec->proc = wc.lpfnWndProc;
    rec->instance = wc.hInstance;
    rec->background = wc.hbrBackground;
    rec->cursor = wc.hCursor;
    rec->factory = std::move(factory);
    const QString key = KeyOf(rec->name);

    ClassTable& t = Classes();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The test and the inserts below share one lock, so two threads registering the same name
    // cannot both succeed.
    if (t.byKey.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    rec->atom = detail::AddAtom(key);
    // Leaves before either map is touched, so a failed registration leaves no half-entered class.
    if (!rec->atom) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    t.byKey.emplace(key, rec);
    t.byAtom.emplace(rec->atom, rec);
    return rec->atom;
}

std::shared_ptr<WindowBase> FindWindowObject(HWND hwnd)
{
    return detail::LookupWindow(hwnd);
}

std::vector<HWND> ChildWindows(HWND parent)
{
    // Without the null test, a null parent would match the windows that have no parent.
    return parent ? Select(&HasParent, parent, 0) : std::vector<HWND>{};
}

std::vector<HWND> ChildControls(HWND parent)
{
    return parent ? Select(&IsChildWindowOf, parent, 0) : std::vector<HWND>{};
}

// Walks depth first over a sorted snapshot. If A has children B and C, and B has D, the result for
// A is B, D, C. A window without WS_CHILD is left out, and so is what lies below it.
std::vector<HWND> DescendantWindows(HWND parent)
{
    std::vector<std::pair<HWND, HWND>> links; // parent and child window, from one look at the table
    Windows().forEach([&](const WindowBase& w) {
        if (w.style() & WS_CHILD)
            links.emplace_back(w.parent(), w.handle());
    });
    std::sort(links.begin(), links.end()); // by parent, then creation order
    std::vector<HWND> result;
    // A lambda cannot name itself, so it receives itself as self in order to recurse.
    auto below = [&](auto& self, HWND p) -> void {
        // Binary search for the first link of this parent; its other links follow directly because
        // the list is sorted by parent.
        auto it = std::lower_bound(links.begin(), links.end(), p, [](const auto& l, HWND v) { return l.first < v; });
        for (; it != links.end() && it->first == p; ++it) {
            result.push_back(it->second);
            self(self, it->second);
        }
    };
    if (parent)
        below(below, parent);
    return result;
}

HWND SetWindowParent(HWND hwnd, HWND parent)
{
    auto window = detail::LookupWindow(hwnd);
    if (!window || (parent && !detail::LookupWindow(parent))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Climbs from the new parent to the top. With A above B above C, putting A under C visits C,
    // B, then A, which is hwnd, and is refused; a window as its own parent is caught on the first
    // step.
    for (HWND p = parent; p;) {
        if (p == hwnd) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const auto up = detail::LookupWindow(p);
        p = up ? up->parent() : nullptr;
    }
    // Null is also the answer for a window that had no parent; the last error is not touched in
    // that case.
    return WindowAccess::setParent(*window, parent);
}

WindowFactory SetDefaultWindowFactory(WindowFactory factory)
{
    std::lock_guard<std::mutex> lock(g_defaultFactoryMutex);
    return std::exchange(g_defaultFactory, std::move(factory));
}

namespace detail {

std::shared_ptr<WindowBase> LookupWindow(HWND hwnd)
{
    if (!hwnd)
        return nullptr;
    return Windows().find(reinterpret_cast<std::uintptr_t>(hwnd));
}

// Has to run on the thread in question, since DestroyWindow refuses other callers. The list is
// taken afresh each round because procedures may create windows while others are destroyed.
void DestroyWindowsOfThread(DWORD threadId)
{
    // Parents first (their children go with them); bounded in case procedures keep creating.
    for (int round = 0; round < 1000; ++round) {
        const std::vector<HWND> owned = Select(&IsOwnedBy, nullptr, threadId);
        if (owned.empty())
            return;
        bool any = false;
        for (HWND hwnd : owned) {
            auto w = LookupWindow(hwnd);
            if (!w)
                continue;
            auto parent = LookupWindow(w->parent());
            // Skipped because destroying the parent takes this window along. A parent on another
            // thread does not count: its destruction selects only children of its own thread.
            if (parent && parent->ownerThreadId() == threadId)
                continue;
            DestroyWindow(hwnd);
            any = true;
        }
        // No window was found to start from, so each is tried directly instead of repeating the
        // same round.
        if (!any)
            for (HWND hwnd : owned)
                DestroyWindow(hwnd);
    }
}

} // namespace detail
} // namespace vt

using vt::WindowAccess;
using vt::WindowBase;

ATOM RegisterClass(const WNDCLASS* wc)
{
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // cbSize and hIconSm keep their defaults. The null factory below leaves the choice of object
    // to the default factory.
    WNDCLASSEX ex;
    ex.style = wc->style;
    ex.lpfnWndProc = wc->lpfnWndProc;
    ex.cbClsExtra = wc->cbClsExtra;
    ex.cbWndExtra = wc->cbWndExtra;
    ex.hInstance = wc->hInstance;
    ex.hIcon = wc->hIcon;
    ex.hCursor = wc->hCursor;
    ex.hbrBackground = wc->hbrBackground;
    ex.lpszMenuName = wc->lpszMenuName;
    ex.lpszClassName = wc->lpszClassName;
    return vt::RegisterWindowClass(ex, nullptr);
}

ATOM RegisterClassEx(const WNDCLASSEX* wc)
{
    if (!wc || wc->cbSize != sizeof(WNDCLASSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return vt::RegisterWindowClass(*wc, nullptr);
}

BOOL UnregisterClass(LPCWSTR className, HINSTANCE)
{
    vt::ClassTable& t = vt::Classes();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto rec = vt::FindClassLocked(t, className);
    if (!rec) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (rec->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // className may have been an atom, so the key comes from the record's own name; rec keeps the
    // record alive across both erases.
    t.byKey.erase(vt::KeyOf(rec->name));
    t.byAtom.erase(rec->atom);
    return TRUE;
}

HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    std::shared_ptr<vt::ClassRecord> cls;
    {
        vt::ClassTable& t = vt::Classes();
        std::lock_guard<std::mutex> lock(t.mutex);
        cls = vt::FindClassLocked(t, className);
        if (cls)
            ++cls->windows; // keeps the class registered while the window is made
    }
    if (!cls) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // Gives the class count back on an early return or when a factory throws, until the window is
    // registered and the count becomes its own.
    struct ClassHold {
        std::u16string name;
        bool release = true;
        ~ClassHold()
        {
            if (release)
                vt::CountWindow(name, -1);
        }
    } hold{cls->name};

    // HWND_MESSAGE is a marker, not a handle in the table. The object stores a null parent, while
    // cs below still carries the marker for factories and procedures.
    const HWND realParent = parent == HWND_MESSAGE ? nullptr : parent;
    if (realParent && !vt::detail::LookupWindow(realParent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!vt::detail::EnsureCurrentQueue()) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return nullptr;
    }

    // Filled by position, so the order must follow CREATESTRUCT: height before width and y before
    // x.
    CREATESTRUCT cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                    windowName, className, exStyle};
    std::shared_ptr<WindowBase> window;
    if (cls->factory) {
        window = cls->factory(cs);
    } else {
        if (parent != HWND_MESSAGE)
            if (vt::WindowFactory fallback = vt::DefaultFactory())
                window = fallback(cs);
        if (!window)
            window = std::make_shared<WindowBase>();
    }
    // Reached when the class's own factory returned null; a null from the default factory was
    // replaced by a plain window above.
    if (!window) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // For a child, menu carries the control id: a menu value of 100 reads back as GWLP_ID 100.
    // Other windows start with 0.
    const LONG_PTR id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
    WindowAccess::init(*window, GetCurrentThreadId(), cls->name, instance, realParent, cls->proc, style, exStyle, id);
    const HWND hwnd = vt::Register(window);
    hold.release = false; // the window's count now; Unregister gives it back

    bool created = false;
    // Holds references, so it sees the final value of created. It also covers a hook or procedure
    // that throws, and as it is declared after window it runs while that is still valid.
    struct Undo {
        const std::shared_ptr<WindowBase>& window;
        const bool& created;
        ~Undo()
        {
            if (!created)
                vt::Unregister(window);
        }
    } undo{window, created};

    window->attached();
    // Hooks get the same cs as the messages: what they change in it reaches WM_NCCREATE and
    // WM_CREATE, but not the object, which is already filled in.
    CBT_CREATEWND cbt{&cs, nullptr};
    if (vt::detail::CallCbtHooks(HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&cbt))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!vt::detail::DeliverSent(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs), true)) {
        vt::detail::DeliverSent(window, WM_NCDESTROY, 0, 0, true);
        return nullptr;
    }
    if (vt::detail::DeliverSent(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs), true) == -1) {
        // Set first so that Undo stays out of it; DestroyWindow sends the destruction messages and
        // unregisters the window.
        created = true; // DestroyWindow takes over
        DestroyWindow(hwnd);
        return nullptr;
    }
    created = true;
    window->created();
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd)
{
    auto window = vt::detail::LookupWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window->ownerThreadId() != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    bool& destroying = WindowAccess::destroying(*window);
    // A procedure may call DestroyWindow again from WM_DESTROY. That inner call reports success
    // and the outer one finishes the work.
    if (destroying)
        return TRUE;
    destroying = true;
    // Whatever a procedure throws, the window leaves the table.
    struct Finish {
        const std::shared_ptr<WindowBase>& window;
        ~Finish() { vt::Unregister(window); }
    } finish{window};

    vt::detail::CallCbtHooks(HCBT_DESTROYWND, reinterpret_cast<WPARAM>(hwnd), 0);
    vt::detail::KillWindowTimers(hwnd);
    vt::detail::DeliverSent(window, WM_DESTROY, 0, 0, true);
    // Selected after WM_DESTROY, so children the procedure has just destroyed or added are
    // accounted for. For parent P and child C the order is P WM_DESTROY, C WM_DESTROY, C
    // WM_NCDESTROY, P WM_NCDESTROY.
    for (HWND child : vt::Select(&vt::IsChildOf, hwnd, window->ownerThreadId()))
        DestroyWindow(child);
    vt::detail::DeliverSent(window, WM_NCDESTROY, 0, 0, true);
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    return vt::detail::LookupWindow(hwnd) ? TRUE : FALSE;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto window = vt::detail::LookupWindow(hwnd);
    return window ? window->defaultProc(message, wParam, lParam) : 0;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index)
{
    auto window = vt::detail::LookupWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR value = 0;
    if (!window->readLong(index, &value)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return value;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value)
{
    auto window = vt::detail::LookupWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    if (!window->writeLong(index, value, &previous)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return previous;
}

namespace {
// Indexes whose values are pointers have no 32-bit form.
bool PointerIndex(int index)
{
    return index == GWLP_WNDPROC || index == GWLP_USERDATA || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT;
}
} // namespace

LONG GetWindowLong(HWND hwnd, int index)
{
    if (PointerIndex(index)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return static_cast<LONG>(GetWindowLongPtr(hwnd, index));
}

LONG SetWindowLong(HWND hwnd, int index, LONG value)
{
    if (PointerIndex(index)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return static_cast<LONG>(SetWindowLongPtr(hwnd, index, value));
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId)
{
    auto window = vt::detail::LookupWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = static_cast<DWORD>(::getpid());
    return window->ownerThreadId();
}

ULONG_PTR GetClassLongPtr(HWND hwnd, int index)
{
    auto window = vt::detail::LookupWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    vt::ClassTable& t = vt::Classes();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byKey.find(vt::KeyOf(window->className()));
    // Possible when another thread destroys the window and unregisters its class after the lookup
    // above.
    if (it == t.byKey.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GCL_STYLE:
        return it->second->style;
    case GCLP_HBRBACKGROUND:
        return reinterpret_cast<ULONG_PTR>(it->second->background);
    case GCLP_HCURSOR:
        return reinterpret_cast<ULONG_PTR>(it->second->cursor);
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

int GetClassName(HWND hwnd, LPWSTR buffer, int size)
{
    auto window = vt::detail::LookupWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string& name = window->className();
    // size includes the terminator: with size 4, "Button" gives min(6, 3) = 3, so "But" and a zero
    // are written and 3 is returned. A size of 1 gives an empty string and 0.
    const int n = static_cast<int>(std::min<std::size_t>(name.size(), static_cast<std::size_t>(size - 1)));
    std::copy_n(name.data(), n, buffer);
    buffer[n] = 0;
    return n;
}
