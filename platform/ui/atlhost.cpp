/*
 * Hosts COM controls inside ordinary windows. AtlAxWinInit registers a host class and a child
 * class; when a host is created, its window text is turned into a class id, the control is created
 * and a child window is handed to it through SetSite. The control and the child are kept in one
 * map keyed by host window, which WM_SIZE and the public lookups read and WM_DESTROY empties. A
 * mutex guards the map and is held only for the map access itself, not while controls or windows
 * are called.
 */
#include "platform/ui/atlhost.h"

#include <map>
#include <mutex>

#include "platform/com/activation.h"
#include "platform/com/ptr.h"

namespace {

constexpr LPCWSTR kSiteClass = u"AtlAxWin120.Site";

struct Hosted {
    CComPtr<IUnknown> control;
    HWND site = nullptr;
};

// Host windows live on the UI thread, but AtlAxGetControl may be asked from anywhere.
std::mutex& HostsMutex()
{
    static std::mutex m;
    return m;
}
std::map<HWND, Hosted>& Hosts()
{
    static std::map<HWND, Hosted> hosts;
    return hosts;
}

// Failure at the class id or at creation returns before the map is touched, so a host without a
// control simply has no entry.
void CreateControl(HWND host, LPCWSTR text)
{
    CLSID clsid{};
    if (!text || FAILED(CLSIDFromString(text, &clsid)))
        return;
    CComPtr<IUnknown> control;
    if (FAILED(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&control.p))))
        return;
    RECT rc{};
    GetClientRect(host, &rc);
    HWND site = CreateWindowEx(0, kSiteClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, rc.right, rc.bottom, host, nullptr,
                               nullptr, nullptr);
    CComPtr<vt::IHostedControl> hosted;
    if (site &&
        SUCCEEDED(control->QueryInterface(vt::uuidof<vt::IHostedControl>(), reinterpret_cast<void**>(&hosted.p))))
        hosted->SetSite(site);
    // The lock is taken only now because creating the child and calling SetSite can run foreign
    // code, and std::mutex must not be locked twice by one thread.
    std::lock_guard lock(HostsMutex());
    Hosts()[host] = Hosted{control, site};
}

void ReleaseControl(HWND host)
{
    // The entry is copied out and erased under the lock; the copy keeps the control alive until
    // SetSite(nullptr) has been called outside it.
    Hosted h;
    {
        std::lock_guard lock(HostsMutex());
        auto it = Hosts().find(host);
        if (it == Hosts().end())
            return;
        h = it->second;
        Hosts().erase(it);
    }
    CComPtr<vt::IHostedControl> hosted;
    if (h.control &&
        SUCCEEDED(h.control->QueryInterface(vt::uuidof<vt::IHostedControl>(), reinterpret_cast<void**>(&hosted.p))))
        hosted->SetSite(nullptr);
}

LRESULT HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        CreateControl(hwnd, reinterpret_cast<LPCREATESTRUCT>(lParam)->lpszName);
        return 0;
    case WM_SIZE:
        if (HWND site = AtlAxGetSite(hwnd))
            MoveWindow(site, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_ERASEBKGND:
        // The site covers the whole client area.
        return 1;
    case WM_DESTROY:
        ReleaseControl(hwnd);
        return 0;
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

} // namespace

BOOL AtlAxWinInit()
{
    // A static local runs the registration once, even with concurrent callers, and its result is
    // kept for later calls.
    static const BOOL registered = [] {
        WNDCLASSEX host;
        host.lpfnWndProc = HostProc;
        host.lpszClassName = kAtlAxWinClass;
        WNDCLASSEX site;
        site.lpfnWndProc = DefWindowProc;
        site.lpszClassName = kSiteClass;
        site.style = CS_DBLCLKS;
        return RegisterClassEx(&host) != 0 && RegisterClassEx(&site) != 0 ? TRUE : FALSE;
    }();
    return registered;
}

HRESULT AtlAxGetControl(HWND hwnd, IUnknown** ppControl)
{
    if (!ppControl)
        return E_POINTER;
    *ppControl = nullptr;
    std::lock_guard lock(HostsMutex());
    auto it = Hosts().find(hwnd);
    if (it == Hosts().end() || !it->second.control)
        return E_FAIL;
    *ppControl = it->second.control;
    (*ppControl)->AddRef();
    return S_OK;
}

HWND AtlAxGetSite(HWND hwnd)
{
    std::lock_guard lock(HostsMutex());
    auto it = Hosts().find(hwnd);
    return it == Hosts().end() ? nullptr : it->second.site;
}
