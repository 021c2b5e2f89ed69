// The export-folder watcher as its users see it: the files it lists per kind, its change
// notification, and the folders and media it is told of.
#pragma once

#include <QString>
#include <QStringList>

struct IFileManagerEvents {
    // The list of files of the kind (0 pictures, 1 exports) changed.
    virtual void OnFileManagerChanged(int what) = 0;

protected:
    ~IFileManagerEvents() = default;
};

inline constexpr int kFileListChanged = 1;

// Kinds of watched folders: 0 picture (capture) folders, 1 export folders.
inline constexpr int kCaptureFolders = 0;
inline constexpr int kExportFolders = 1;

// A removable medium came (1) or went (2); path is its mount point.
struct MediaChange {
    int kind = 0;
    QString path;
};
inline constexpr int kMediumInserted = 1;
inline constexpr int kMediumRemoved = 2;

struct IFileManager {
    virtual ~IFileManager() = default;
    // Kind 1: the export files and block-format folders ("blockformat://" and the folder).
    virtual QStringList GetFiles(int kind) = 0;
    virtual void AttachObserver(IFileManagerEvents* observer) = 0;
    virtual void DetachObserver(IFileManagerEvents* observer) = 0;
    // Kinds 0 and 1: the folder is watched from now on; a new one is scanned and, when its files
    // change the list, the observers hear it. Other kinds: nothing.
    virtual void AddFolder(const QString& /*folder*/, int /*kind*/) {}
    // The folder is no longer watched; the observers hear it.
    virtual void RemoveFolder(const QString& /*folder*/, int /*kind*/) {}
    // From any thread; the changes are handled on the watcher's thread in the order queued.
    virtual void QueueMediaChange(const MediaChange& /*change*/) {}
};
