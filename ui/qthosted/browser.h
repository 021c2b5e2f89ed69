// The file and folder chooser of the open, save and export dialogs: a path combo on top, below it
// the current folder's file list (view mode 0, for opening) or a file-name edit (view mode 1, for
// saving), and two pop-ups in place of the lower child: the folder tree and the recent folders.
// It reports the user's choices to its parent with five messages whose text (valid during the
// call) is the full name or the current folder.
//
// The tree is filled lazily: a folder gets at most one child (its first subfolder, or the
// placeholder "TEMPORARY_CHILD_DIRECTORY") until it is opened. A folder watch marks the tree dirty
// when a folder below a shown one is created, renamed or removed; it is refilled before it is next
// shown.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "ui/qthosted/combobox.h"
#include "ui/qthosted/editbox.h"
#include "ui/qthosted/filefind.h"
#include "ui/qthosted/folderwatch.h"
#include "ui/qthosted/listbox.h"
#include "ui/qthosted/treeview.h"

constexpr UINT WM_BROWSE_FILESELECTED = WM_USER + 160;
constexpr UINT WM_BROWSE_FILESAVE = WM_USER + 161;
constexpr UINT WM_BROWSE_FILEOPEN = WM_USER + 162;
constexpr UINT WM_BROWSE_CHANGEEDITBOX = WM_USER + 163;
constexpr UINT WM_BROWSE_NEWFOLDERSELECTED = WM_USER + 164;

class CKivBrowser;

// The wait cursor while the browser lists folders.
class CKivWaitCursor {
public:
    CKivWaitCursor();
    ~CKivWaitCursor();
    CKivWaitCursor(const CKivWaitCursor&) = delete;
    CKivWaitCursor& operator=(const CKivWaitCursor&) = delete;
};

// The path combo: its arrow only tells the browser; taking the focus closes an open drop-down.
class CKivBrowserCombo : public CKivComboBox {
public:
    void SetBrowser(CKivBrowser* browser) { m_pBrowser = browser; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CKivBrowser* m_pBrowser = nullptr;
};

class CKivBrowser : public CWnd, public CKivControl {
public:
    // Root kinds.
    enum { RootPath = 0, RootDesktop = 1, RootComputer = 2, RootDocuments = 3 };
    static constexpr UINT kComboId = 1111;
    static constexpr UINT kFileListId = 2222;
    static constexpr UINT kNameEditId = 3333;
    static constexpr UINT kHistoryId = 4444;
    static inline const QString kPlaceholder = QStringLiteral("TEMPORARY_CHILD_DIRECTORY");

    CKivBrowser();
    ~CKivBrowser() override;

    bool Create(UINT id, const RECT& rect, CWnd* parent) override;
    bool SubclassDlgItem(UINT id, CWnd* parent) override;

    // Makes or moves the children and fills the tree; 0 when a root folder does not exist.
    virtual int CreateChildren(int rootKind, const QString& rootPath, bool deferFill);
    virtual void SetViewMode(int mode) { m_viewMode = mode; }
    virtual int GetViewMode() const { return m_viewMode; }
    virtual void SetFilters(const QStringList& filters) { m_filters = filters; }
    virtual void ClearAll();
    virtual void SetTreeHeight(int height);
    virtual int SelectPath(const QString& path, bool selectInTree);
    virtual void SetSpacing(int spacing) { m_spacing = spacing; }
    virtual void SetComboHeight(int height) { m_comboHeight = height; }
    virtual void SetEditHeight(int height) { m_editHeight = height; }
    // 2 no usable name, 3 an existing file, 4 an existing folder (or a new name in one), 0 a
    // folder path ending with the separator.
    virtual int GetFullName(QString& out) const;
    virtual void SetFileName(const QString& name);
    virtual void SetChildrenFrameShadow(int kind);
    virtual void AddHistory(const QString& path, int maximum);
    virtual void RemoveHistory(const QString& path);
    virtual void ClearHistory() { m_history.clear(); }
    virtual UINT GetDlgCode() { return DLGC_WANTARROWS | DLGC_WANTCHARS; }
    // Each passes the value to all five children, keeps it as the browser's own and redraws.
    virtual void SetAllUsePalette(bool on);
    virtual void SetAllBuildInactiveFromActivePalette(bool on);
    virtual void SetAllBuildDisabledFromActivePalette(bool on);
    // Only a changed value is passed on.
    virtual void SetAllRedrawControl(bool on);
    // Passed to each child; the browser keeps nothing itself.
    void SetPalette(int kind, const std::vector<COLORREF>& colours) override;
    // The browser's font (the ambient one when asked for) goes to its window and every child
    // before the repaint; nested calls return at once.
    void Redraw() override;

    // The folder tree.
    virtual void RefreshItem(CKivListItem* item);
    virtual bool HasSubfolders(const QString& path);
    virtual QString GetItemPath(CKivListItem* item) const;
    virtual QString GetFirstSubfolder(const QString& path);
    virtual QString GetNextFolder(const QString& path);
    virtual bool ResolvePlaceholder(CKivListItem* item, CKivListItem* placeholder);
    virtual bool ExpandItem(CKivListItem* item);
    virtual void SetItemIcons(CKivListItem* item, const CKivItemId* id);
    virtual void SetItem(CKivListItem* item, const QString& text, const CKivItemId* id);
    virtual bool IsSelectableFolder(const QString& path);
    virtual bool SelectPathBelow(CKivListItem* item, const QString& path);
    virtual bool FindPathFrom(CKivListItem* item, const QString& path);
    virtual bool PathExists(const QString& path);
    // A volume's root ("/" or a mounted volume's folder) for a shell entry's path.
    virtual bool GetDriveRoot(const QString& path, QString& out) const;

    virtual void ShowFileList();
    virtual void OpenDropDown();
    virtual void ShowTree();
    virtual void ShowNameEdit();
    virtual int GetDropDownClosed() const { return m_dropDownClosed; }
    virtual void SetDropDownClosed(int closed) { m_dropDownClosed = closed; }
    virtual void SetCurrentFolder(const QString& path);
    virtual void GetItemFileName(CKivListItem* item, QString& out) const;
    virtual void SetIgnoreArrow(int on) { m_ignoreArrow = on; }
    virtual void FillHistoryList();

    const QString& GetCurrentFolder() const { return m_currentFolder; }
    const QStringList& GetHistory() const { return m_history; }
    int GetOpenDropDown() const { return m_openDropDown; }
    bool IsDropDownOpen() const { return m_openDropDown != 0 || !m_dropDownClosed; }
    bool IsTreeDirty() const { return m_watch && m_watch->IsDirty(); }
    bool IsWatching(const QString& path) const { return m_watch && m_watch->IsWatching(path); }
    int IconCacheSize() const { return int(m_iconCache.size()); }
    CKivTreeView& Tree() { return m_tree; }
    CKivListBox& FileList() { return m_fileList; }
    CKivListBox& HistoryList() { return m_historyList; }
    CKivEditBox& NameEdit() { return m_nameEdit; }
    CKivBrowserCombo& Combo() { return m_combo; }
    // Shows the lower child of the view mode, which closes an open drop-down.
    void ShowLowerChild();

    // The dotted name the children are named from.
    QString m_strControlName;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    class DropDownInput;
    // Qt's focus and activation back from a hidden drop-down to where the window layer's is.
    void HandBackKeys();
    int FillTree(bool setCurrentFolder);
    void AddFolderWatch(const QString& path);
    void Layout();
    QRect ScreenTreeRect() const;
    // Repaints now, erasing, without the erase closing an open drop-down.
    void RedrawOwn();
    bool m_redrawingOwn = false;
    void Notify(UINT message, const QString& text);
    QString JoinFolder(const QString& folder, const QString& name) const;
    void OnSelectionChanged(WPARAM from, LPARAM item);
    void OnDoubleClicked(WPARAM from, LPARAM item);
    void OnNameEdit(UINT message, WPARAM from, LPARAM text);
    void OnTreeExpanded(CKivListItem* item);
    template <typename Setter> void ForEachChild(Setter set);
    QPixmap Cached(const QPixmap& picture);

    // Stopped first when the browser goes, before the tree it marks.
    std::unique_ptr<CKivFolderWatch> m_watch;
    std::unique_ptr<DropDownInput> m_dropDownInput;
    CKivBrowserCombo m_combo;
    CKivTreeView m_tree;
    CKivListBox m_fileList;
    CKivEditBox m_nameEdit;
    bool m_created[5] = {};
    QString m_rootParentPath;
    QStringList m_filters;
    int m_viewMode = 0;
    QString m_fullName;
    QString m_currentFolder;
    QString m_rootPath;
    int m_rootKind = RootPath;
    QString m_rootPathArg;
    int m_elisionWidth = 0;
    bool m_deferFill = false;
    QRect m_treeRect;
    // Where on the screen the open drop-down was placed.
    QRect m_dropDownPlace;
    int m_treeHeight = -1;
    int m_comboHeight = 25;
    int m_spacing = 25;
    int m_editHeight = 25;
    int m_dropDownClosed = 1;
    QString m_fileName;
    int m_confirmOnLeave = 0;
    // Set when a loss of the edit's focus has already reported the name.
    bool m_savedThisLeave = false;
    int m_ignoreArrow = 0;
    int m_reselect = 0;
    std::vector<QPixmap> m_iconCache;
    QStringList m_history;
    int m_openDropDown = 0;
    // Set while the browser goes: its children report focus changes as they are destroyed.
    bool m_dying = false;
    CKivListBox m_historyList;
    std::u16string m_sentText;
};
