// Notices that folders were created, renamed or removed below the folders the browser's tree
// shows, and marks the tree dirty so that it is refilled before it is next shown.
//
// inotify (through QFileSystemWatcher) is not recursive: each folder whose children the tree
// lists is watched on its own. Qt delivers the changes on the thread that owns the watch, yet the
// dirty flag is atomic so that any thread may read it. A change of files alone leaves it clear.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>

class QFileSystemWatcher;

class CKivFolderWatch {
public:
    CKivFolderWatch();
    ~CKivFolderWatch();
    CKivFolderWatch(const CKivFolderWatch&) = delete;
    CKivFolderWatch& operator=(const CKivFolderWatch&) = delete;

    // Watches the folder (once per path); false when it cannot be watched or the watch stopped.
    bool AddFolder(const QString& path);
    bool IsWatching(const QString& path) const;
    // Ends every watch; nothing marks the tree dirty afterwards. Also done by the destructor.
    void Stop();
    bool IsStopped() const { return !m_watcher; }

    bool IsDirty() const { return m_dirty.load(); }
    void SetDirty() { m_dirty.store(true); }
    // Reads and clears the flag in one step.
    bool TakeDirty() { return m_dirty.exchange(false); }

private:
    void OnChanged(const QString& path);
    static QStringList SubfolderNames(const QString& path);

    std::atomic<bool> m_dirty{false};
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    // The subfolders each watched folder held when last looked at.
    std::map<QString, QStringList> m_known;
};
