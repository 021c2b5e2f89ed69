// The export-folder watcher: keeps, per kind, the watched folders and the files they hold (0
// pictures, 1 exports with their block-format folders), follows the folders with inotify on a
// thread of its own and tells its observers on the user-interface thread when a list changed.
// Folders come from the active user's monitor locations and from AddFolder; media that come and
// go (QueueMediaChange) add their folder or take their folders and tiles away.
//
// A file is listed only when it is complete: not beside a ".lck" of its name, not open for
// writing by any process, not created in a watched folder and still unclosed.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <QString>
#include <QStringList>

#include "common/objecttracker.h"
#include "common/threadhook.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "sdkaccess/filemanager.h"
#include "ui/toolkit/notify.h"

class CTimer;
struct ISDKView;

class CFileManager : public CObjectTracker,
                     public IFileManager,
                     public IUserEvents,
                     public IUserProfileEvents,
                     public CThreadHook {
    DECLARE_THREAD_HOOK_MAP()

public:
    // How often folders that could not be read are tried again.
    static constexpr int kRescanMs = 10000;
    // The pause after a change before the watcher reports, so that a burst is one report.
    static constexpr int kSettleMs = 100;

    // Registers with the user setup (none: folders come only from AddFolder).
    explicit CFileManager(IUserSetup* users);
    ~CFileManager() override;

    // Starts the rescan timer and the watch thread; false when the thread cannot watch.
    bool Start();
    // Ends the watch thread and waits for it; the lists stay.
    void Stop();

    QStringList GetFiles(int kind) override;
    void AttachObserver(IFileManagerEvents* observer) override;
    void DetachObserver(IFileManagerEvents* observer) override;
    void AddFolder(const QString& path, int kind) override;
    void RemoveFolder(const QString& path, int kind) override;
    void QueueMediaChange(const MediaChange& change) override;

    void OnUserLoggedOn(IUserProfile* profile) override;
    void OnUserLoggedOff(IUserProfile* profile) override;
    void OnCaptureMonitorLocationAdded(const QString& folder) override { AddFolder(folder, 0); }
    void OnExportMonitorLocationAdded(const QString& folder) override { AddFolder(folder, 1); }
    void OnCaptureMonitorLocationsChanged(const LocationList& folders) override { ResetFolders(0, folders); }
    void OnExportMonitorLocationsChanged(const LocationList& folders) override { ResetFolders(1, folders); }

    // The timer's work: when a folder could not be read, every kind is scanned again.
    void OnRescanTimer();
    bool IsScanComplete() const;
    std::set<QString> GetFolders(int kind) const;

    // The view with every camera of a track or device on the medium (or whose file is gone)
    // left out; null when nothing was left out. The caller owns it.
    static ISDKView* ViewWithoutMedium(const ISDKView& view, const QString& root);

private:
    struct Entry {
        std::set<QString> folders;
        std::set<QString> files;
    };
    struct Outgoing {
        int message; // 0 files of a kind changed, 1 medium inserted, 2 medium removed
        int kind;
        QString path;
    };

    void ResetFolders(int kind, const LocationList& folders);
    // Under the lock: the entry's files anew; true when they changed.
    bool Rescan(int kind);
    void Notify(int kind);
    void Wake(int reason);
    void Watch();
    void Post(Outgoing out);
    void OnOutgoing(WPARAM, LPARAM, LRESULT*);
    void OnMediumInserted(const QString& path);
    void OnMediumRemoved(const QString& path);
    bool IsBeingWritten(const QString& path);

    IUserSetup* m_users;
    IUserProfile* m_profile = nullptr;
    std::vector<IFileManagerEvents*> m_observers;

    mutable std::recursive_mutex m_lock;
    std::map<int, Entry> m_entries;
    std::deque<MediaChange> m_media;
    std::deque<Outgoing> m_outgoing;
    // Files created in a watched folder and not yet closed.
    std::set<QString> m_unclosed;
    bool m_scanComplete = true;
    bool m_refresh = false;
    bool m_stop = false;

    int m_wakeFd = -1;
    std::thread m_worker;
    CNotifyCall<CFileManager, &CFileManager::OnRescanTimer> m_onTimer{this};
    CTimer* m_timer = nullptr;
};

// The watcher the program's facade hands out, started.
IFileManager* CreateExportFolderWatcher();
