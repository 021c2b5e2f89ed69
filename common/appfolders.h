// The program's folders: its own folder, the per-user and shared application-data folders,
// the documents folder of the product and its sub-folders. Every folder text ends with "/".
// The cached ones are built on first use and created on disk when missing (unless g_bNoWrite).
//
// And the application icon: icons are Qt resources of this library,
// ":/vantrel/icons/<id>-<size>.png", loaded once and shared for the whole run.
#pragma once

#include <atomic>

#include <QImage>
#include <QString>

#include "common/objecttracker.h"
#include "platform/base/types.h"
#include "platform/win32/wintypes.h"

// When set, no folder, settings file or model store is created. Never set by the program.
extern std::atomic<bool> g_bNoWrite;

inline constexpr const char16_t* kMakerFolderName = u"Zolvo/";
inline constexpr const char16_t* kProductFolderName = u"Orvane/";
inline constexpr const char16_t* kSdkCoreFolderName = u"Zolvo.Tarnix5.Core/";

// The shell folder of the CSIDL followed by "Zolvo/"; empty when the shell gives none.
QString GetMakerFolder(int csidl);
// GetMakerFolder followed by "Orvane/"; empty when that is empty.
QString GetProductFolder(int csidl);
QString GetUserDataFolder(); // CSIDL_APPDATA: session.ini lives here
QString GetCommonDataFolder(); // CSIDL_COMMON_APPDATA
QString GetDocumentsFolder(); // CSIDL_PERSONAL
// Not cached: the documents folder, the name and a "/" (added when missing), created when
// missing. The documents folder unchanged when that is empty.
QString GetDataSubFolder(const QString& name);
QString GetProgramFolder();
QString GetSdkCoreFolder();

constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

// A shared icon of the program's resources in the given square size, or null when there is
// none. Never destroyed.
HICON LoadAppIcon(UINT resourceId, int size);

namespace vt {
// The picture behind an icon of LoadAppIcon; null image for a null or foreign handle.
QImage IconImage(HICON icon);
} // namespace vt

// Sets a window's small (16) and large (32) icon from one icon resource.
class CAppIcon : public CObjectTracker {
public:
    explicit CAppIcon(UINT resourceId) : m_nIconId(resourceId & 0xFFFF) {}
    // The icons are shared: forgetting them is all there is to do.
    ~CAppIcon() override = default;

    // Sends WM_SETICON (ICON_SMALL, then ICON_BIG) to the window; nothing for id 0.
    void SetIcon(HWND window);
    HICON SmallIcon() const { return m_hSmallIcon; }
    HICON LargeIcon() const { return m_hLargeIcon; }

private:
    UINT m_nIconId;
    HICON m_hSmallIcon = nullptr;
    HICON m_hLargeIcon = nullptr;
};
