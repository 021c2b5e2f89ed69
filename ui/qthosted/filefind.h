// The browser's file finder: a folder listing with wildcard patterns (the file-system mode) and
// the three special folders of the desktop shell with their child folders (the shell modes).
//
// Linux has no shell namespace, so the special folders are: the desktop and documents folders of
// the XDG user directories, and "Computer", a virtual folder whose children are "/" and the
// mounted volumes the user may browse. A shell folder is a small value that names one of them or
// a real directory; an item identifier names an entry so that its icon can be found again.
#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "platform/base/nativepath.h"

// What an entry of the shell is; decides its icon.
struct CKivItemId {
    enum Kind { Computer, Desktop, Documents, Volume, Folder };
    Kind kind = Folder;
    QString path; // empty for the computer
};

// A folder whose children the shell modes enumerate.
struct CKivShellFolder {
    CKivItemId id;
};

class CKivFileFind {
public:
    // Kinds of FindFile.
    enum { FileSystem = 0, Desktop = 1, Drives = 2, Documents = 3 };

    CKivFileFind() = default;
    virtual ~CKivFileFind();
    CKivFileFind(const CKivFileFind&) = delete;
    CKivFileFind& operator=(const CKivFileFind&) = delete;

    virtual QString GetFileName() const;
    virtual QString GetFilePath() const;
    virtual bool IsDots() const;
    // Kind 0: a path whose last component may hold the wildcards * and ? (Windows' rules: "*.*"
    // is every name, a pattern ending in "." matches names without an extension). Kinds 1-3 look
    // up a special folder (any other kind is the computer).
    virtual bool FindFile(const QString& name, int kind = FileSystem);
    virtual bool FindNextFile();
    virtual const QString& GetParsingPath() const { return m_parsingPath; }
    virtual bool FindChildFolders(const std::shared_ptr<CKivShellFolder>& folder);
    // The current entry's identifier (owned by the finder); null when there is none.
    virtual const CKivItemId* GetItemIDList() const;
    virtual const QString& GetDisplayName() const { return m_displayName; }
    virtual std::shared_ptr<CKivShellFolder> GetShellFolder() const { return m_itemFolder; }
    virtual int GetRemovableFlag() const { return m_removable; }

    bool IsDirectory() const;
    bool IsHidden() const;
    void Close();
    // Shell modes: always. File-system mode: a folder other than "." and "..", not hidden, not a
    // symbolic link, that the user may list and enter.
    bool IsBrowsableFolder() const;

    // The special folders' directories (a test may move them).
    static QString DesktopPath();
    static QString DocumentsPath();
    // "/" and the mounted volumes below the folders that hold user mounts, readable ones only.
    static QStringList BrowsableVolumes();
    static void SetVolumeFolders(const QStringList& mountParents);

private:
    struct Entry {
        QString name;
        vt::PathStatus info;
        bool dots = false;
    };
    void TakeNames(const CKivItemId& id);
    void ReleaseShell();
    std::vector<CKivItemId> ChildrenOf(const CKivShellFolder& folder) const;

    int m_shellMode = 0;
    int m_endReached = 0;
    // File-system mode: the listing and the position of the current entry (-1 before the first).
    std::vector<Entry> m_entries;
    int m_current = -1;
    int m_next = 0;
    QString m_root;
    // Shell modes: the children of the folder being enumerated, the one ahead and the current.
    std::vector<CKivItemId> m_children;
    int m_lookahead = -1;
    CKivItemId m_currentId;
    CKivItemId m_lookaheadId;
    bool m_hasCurrentId = false;
    bool m_hasLookaheadId = false;
    std::shared_ptr<CKivShellFolder> m_itemFolder;
    std::shared_ptr<CKivShellFolder> m_parentFolder;
    QString m_displayName;
    QString m_parsingPath;
    int m_removable = 0;
};

// Whether a file name matches a Windows-style pattern ("*.*", "*.", "*.mp4", "a?c"), ignoring case.
bool KivMatchesPattern(const QString& name, const QString& pattern);

// Moves the desktop and documents folders (empty: the user's XDG folders again).
void KivSetSpecialFolderPaths(const QString& desktop, const QString& documents);
