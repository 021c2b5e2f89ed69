/*
 * Joins folder texts from the paths the shell and the program give, and turns icon resources into
 * shared handles. Each longer folder is built on a shorter one, and an empty base gives an empty
 * result. Icons sit in one locked table, which LoadAppIcon fills and IconImage searches; CAppIcon
 * passes two of them to a window.
 */
#include "common/appfolders.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <QFileInfo>

#include "platform/system/module.h"
#include "platform/system/shell.h"
#include "platform/win32/message.h"

std::atomic<bool> g_bNoWrite{false};

namespace {

// An empty path stays empty, because a slash added to it would turn "no folder" into the root
// folder.
QString WithSlash(QString path)
{
    if (!path.isEmpty() && !path.endsWith(u'/'))
        path += u'/';
    return path;
}

void CreateFolder(const QString& path)
{
    if (g_bNoWrite.load())
        return;
    if (!path.isEmpty() && QFileInfo(path).isDir())
        return;
    // An empty path fails there and creates nothing; the result is not needed: the first file
    // operation in the folder reports the problem.
    SHCreateDirectoryEx(nullptr, reinterpret_cast<LPCWSTR>(path.utf16()), nullptr);
}

// A cached folder: built on the first call that finds it empty, so that a folder the shell
// could not give is tried again.
class CachedFolder {
public:
    // Holds the lock while build runs, so a second thread arriving meanwhile waits and finds the
    // stored text. A build must not ask its own cache again, as std::mutex is not recursive.
    // Folders are created inside the build, so once a text is stored later calls do not look at
    // the disk.
    template <class Build> QString get(Build build)
    {
        std::lock_guard guard(m_lock);
        if (m_value.isEmpty())
            m_value = build();
        return m_value;
    }

private:
    std::mutex m_lock;
    QString m_value;
};

QString CreatedProductFolder(int csidl)
{
    const QString folder = GetProductFolder(csidl);
    CreateFolder(folder);
    return folder;
}

} // namespace

QString GetMakerFolder(int csidl)
{
    char16_t buffer[MAX_PATH] = {};
    // A call that succeeds but leaves no text counts as failure too; otherwise the maker name
    // alone would come back as a relative path.
    if (FAILED(SHGetFolderPath(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer)) || buffer[0] == 0)
        return {};
    return WithSlash(QString::fromUtf16(buffer)) + QString::fromUtf16(kMakerFolderName);
}

QString GetProductFolder(int csidl)
{
    const QString maker = GetMakerFolder(csidl);
    return maker.isEmpty() ? QString() : maker + QString::fromUtf16(kProductFolderName);
}

QString GetUserDataFolder()
{
    static CachedFolder cache;
    return cache.get([] { return CreatedProductFolder(CSIDL_APPDATA); });
}

QString GetCommonDataFolder()
{
    static CachedFolder cache;
    return cache.get([] { return CreatedProductFolder(CSIDL_COMMON_APPDATA); });
}

QString GetDocumentsFolder()
{
    static CachedFolder cache;
    return cache.get([] { return CreatedProductFolder(CSIDL_PERSONAL); });
}

QString GetDataSubFolder(const QString& name)
{
    const QString documents = GetDocumentsFolder();
    // Without this stop the name alone would become a path relative to the current directory.
    if (documents.isEmpty())
        return documents;
    const QString folder = WithSlash(documents + name);
    CreateFolder(folder);
    return folder;
}

QString GetProgramFolder()
{
    static CachedFolder cache;
    // The full path without a length limit (a fixed buffer would cut deep install paths).
    return cache.get([] {
        const std::filesystem::path program = vt::ProgramPath();
        return program.empty() ? QString() : WithSlash(QString::fromStdString(program.parent_path().string()));
    });
}

QString GetSdkCoreFolder()
{
    static CachedFolder cache;
    return cache.get([] {
        const QString program = GetProgramFolder();
        return program.isEmpty() ? QString() : program + QString::fromUtf16(kSdkCoreFolderName);
    });
}

// ---- icons ---------------------------------------------------------------------------------

namespace {

struct IconEntry {
    QImage image;
};

struct IconTable {
    std::mutex lock;
    // The handle given out is the entry's address, so a loaded entry must not be replaced or
    // erased.
    std::map<std::pair<UINT, int>, std::unique_ptr<IconEntry>> icons;
};

IconTable& Icons()
{
    // Never destroyed: handles stay valid for windows that outlive static destruction.
    static IconTable* table = new IconTable();
    return *table;
}

} // namespace

HICON LoadAppIcon(UINT resourceId, int size)
{
    if (resourceId == 0 || size <= 0)
        return nullptr;
    IconTable& t = Icons();
    std::lock_guard guard(t.lock);
    // The first request makes a null slot, which stays null when no picture is found, so a later
    // call looks again. Id 128 in size 16 looks for "128-16.png"; size 32 has a slot of its own.
    auto& slot = t.icons[{resourceId, size}];
    if (!slot) {
        QImage image(QStringLiteral(":/vantrel/icons/%1-%2.png").arg(resourceId).arg(size));
        if (image.isNull())
            return nullptr;
        if (image.width() != size || image.height() != size)
            image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        slot = std::make_unique<IconEntry>(IconEntry{std::move(image)});
    }
    return reinterpret_cast<HICON>(slot.get());
}

QImage vt::IconImage(HICON icon)
{
    if (!icon)
        return {};
    IconTable& t = Icons();
    std::lock_guard guard(t.lock);
    // Compares addresses instead of dereferencing the handle, so an unknown one is simply not
    // found. Null slots cannot match, as icon is not null here.
    for (const auto& [key, entry] : t.icons)
        if (reinterpret_cast<HICON>(entry.get()) == icon)
            return entry->image;
    return {};
}

void CAppIcon::SetIcon(HWND window)
{
    if (m_nIconId == 0)
        return;
    m_hSmallIcon = LoadAppIcon(m_nIconId, 16);
    m_hLargeIcon = LoadAppIcon(m_nIconId, 32);
    SendMessage(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
    SendMessage(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hLargeIcon));
}
