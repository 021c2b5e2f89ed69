// What the media-file manager needs of the export-folder watcher: the files it lists and its
// change notification.
#pragma once

#include <QStringList>

struct IFileManagerEvents {
    // 1: the list of files changed.
    virtual void OnFileManagerChanged(int what) = 0;

protected:
    ~IFileManagerEvents() = default;
};

inline constexpr int kFileListChanged = 1;

struct IFileManager {
    virtual ~IFileManager() = default;
    // Kind 1: the export files and block-format folders ("blockformat://" and the folder).
    virtual QStringList GetFiles(int kind) = 0;
    virtual void AttachObserver(IFileManagerEvents* observer) = 0;
    virtual void DetachObserver(IFileManagerEvents* observer) = 0;
    // Kind 1: watches the folder for export files too.
    virtual void AddFolder(const QString& /*folder*/, int /*kind*/) {}
};
