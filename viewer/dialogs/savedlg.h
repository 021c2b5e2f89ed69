// The viewer's save-as dialog: the toolkit's file and folder browser in which the user picks a
// folder and types a name. The default extension is appended where the name lacks it, an
// existing file is overwritten only after the user agrees, and the full path is returned. The
// dialog never creates or writes a file itself.
#pragma once

#include <QString>

#include "common/objecttracker.h"
#include "ui/qthosted/browser.h"
#include "ui/qthosted/editbox.h"
#include "ui/toolkit/dlgadapters.h"
#include "ui/toolkit/skinned.h"

class CDlgSave : public CKivDialog, public CObjectTracker {
public:
    static constexpr UINT kTemplate = 12120;
    static constexpr UINT kLocationLabelId = 12121;
    static constexpr UINT kBrowserId = 12122;
    static constexpr UINT kNameLabelId = 12123;
    static constexpr UINT kNameBoxId = 12124;

    // folder: where the browser starts; null: the program's folder. The first argument is not used.
    CDlgSave(int unused, const QString* folder, CWnd* parent = nullptr);
    ~CDlgSave() override;

    void SetDialogTitle(const QString& title) { m_strTitle = title; }
    void SetDefaultExtension(const QString& extension) { m_strDefaultExtension = extension; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    // Loading (false) puts the folder and the name into the browser; saving (true) takes them
    // back from the browser's path, the default extension appended.
    BOOL UpdateData(BOOL save = TRUE);
    // Save is enabled while the browser names an existing file or a name in an existing folder.
    virtual void EnableOk();
    // True when nothing exists at the path or the user agrees to overwrite it.
    bool CheckFileNameOk(const QString& path);

    // The chosen full path, after IDOK.
    const QString& GetResultPath() const { return m_strResultPath; }
    const QString& GetFolder() const { return m_strFolder; }
    const QString& GetName() const { return m_strName; }

    // The name a typed file name is saved under (title and extension of the name as typed).
    static QString NameWithExtension(const QString& typed, const QString& defaultExtension);
    // The folder the browser starts in for a folder text: its folder part without the trailing
    // separator (the root stays "/").
    static QString StartFolderOf(const QString& folder);

    CKivBrowser& Browser() { return m_browser; }
    CKivButton& SaveButton() { return m_btnSave; }
    CKivButton& CancelButton() { return m_btnCancel; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    QString m_strResultPath;
    QString m_strFolder;
    QString m_strName;
    QString m_strTitle;
    QString m_strDefaultExtension;
    CKivBrowser m_browser;
    CKivEditBox m_nameBox;
    CKivStatic m_lblLocation;
    CKivStatic m_lblName;
    CKivButton m_btnCancel;
    CKivButton m_btnSave;
    QString m_extension;
};

// The text view's save dialog as the program installs it: the path chosen, or empty.
QString RunSaveDialog(CWnd* parent, const QString& folder, const QString& title, const QString& extension);
