// The dialog that chooses an export file to open: the toolkit's file and folder browser over the
// ".mp4" and ".qzt" files, Open enabled only while the browser names an existing file, and the
// chosen path read after the run. Resizable; the browser grows with it.
#pragma once

#include <QString>

#include "common/appfolders.h"
#include "ui/qthosted/browser.h"
#include "ui/toolkit/dlgadapters.h"
#include "ui/toolkit/skinned.h"

class CDlgOpen : public CKivDialog {
public:
    static constexpr UINT kTemplate = 11901;
    static constexpr UINT kLocationLabelId = 11901;
    static constexpr UINT kBrowserId = 11902;
    static constexpr UINT kVideoLabelId = 11903;
    static constexpr int kMinWidth = 330;
    static constexpr int kMinHeight = 220;

    // startFolder: where the browser starts (a file's name is dropped); empty: the program's
    // folder. The second argument is not used.
    explicit CDlgOpen(const QString& startFolder, CWnd* unused = nullptr);
    ~CDlgOpen() override;

    BOOL OnInitDialog() override;
    void OnOK() override;

    // Filled when the dialog ended with IDOK.
    const QString& GetSelectedPath() const { return m_strSelectedPath; }
    const QString& GetStartFolder() const { return m_strStartFolder; }
    // The folder the browser is given for a start text: the text when it names a folder, else
    // its folder part; without a trailing "/" unless it is the root.
    static QString StartFolderOf(const QString& text);
    // The window rectangle kept at least kMinWidth x kMinHeight, the edge not dragged kept.
    static void KeepMinimumSize(UINT edge, RECT& rect);

    CKivBrowser& Browser() { return m_browser; }
    CKivButton& OpenButton() { return m_btnOpen; }
    CKivButton& CancelButton() { return m_btnCancel; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void UpdateOpenButton();
    // Whether the path names an entry of the file list (which lists files only).
    bool IsListedFile(const QString& path);
    void OnSizeChanged(int width, int height);

    CKivBrowser m_browser;
    CKivButton m_btnCancel;
    CKivButton m_btnOpen;
    CKivStatic m_lblLocation;
    CKivStatic m_lblVideo;
    QString m_strStartFolder;
    QString m_strSelectedPath;
    CAppIcon m_icon{128};
    int m_cx = 0;
    int m_cy = 0;
};
