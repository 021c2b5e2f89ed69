// The viewer's information dialogs: CDlgProperties shows one property table of label/value rows
// on the dialog's dark background, sized to the table and only ever growing with it; the values
// sit under read-only edit boxes so that they can be selected and copied. CDlgExportFileInfo
// shows a file set (its name, folder and files), CDlgArchiveTrackInfo a recorded track (file,
// folder, camera name, first and last recording time).
#pragma once

#include <QString>

#include <memory>

#include "common/objecttracker.h"
#include "ui/toolkit/dlgadapters.h"
#include "ui/toolkit/skinned.h"
#include "viewer/dialogs/texttable.h"

namespace branwel {
struct IFileNode;
struct ITrackNode;
} // namespace branwel
struct IMediaFileManager;

class CDlgProperties : public CKivDialog, public CObjectTracker {
public:
    static constexpr UINT kTemplate = 12101;
    static constexpr COLORREF kBackColour = 0x523E38;
    static constexpr COLORREF kTextColour = 0xFFFFFF;
    // Where the table is drawn in the client area.
    static constexpr int kTableOrigin = 4;

    explicit CDlgProperties(CWnd* parent = nullptr);
    ~CDlgProperties() override;

    // One pair per row; once only.
    void CreateTable(UINT rows);
    BOOL OnInitDialog() override;
    // Sizes the window to the content and keeps it on its monitor, above a bottom panel.
    void FitToContent();

    CTextPropertyTable* GetTable() const { return m_table.get(); }
    const QString& GetDialogTitle() const { return m_title; }
    CSize GetContentSize() const { return CSize(m_contentWidth, m_contentHeight); }
    CSize GetMinTrackSize() const { return CSize(m_minTrackWidth, m_minTrackHeight); }
    CKivButton& OkButton() { return m_btnOK; }

protected:
    void OnPaint() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    QString m_title;

private:
    // The window around the content and its margins.
    CSize FittedWindowSize() const;

    CKivButton m_btnOK;
    std::unique_ptr<CTextPropertyTable> m_table;
    int m_contentWidth = 0;
    int m_contentHeight = 0;
    int m_minTrackWidth = -1;
    int m_minTrackHeight = -1;
};

class CDlgExportFileInfo : public CDlgProperties {
public:
    // files: where the set's files are looked up; null: the program's media-file manager. A
    // failed query of the node throws _com_error.
    explicit CDlgExportFileInfo(branwel::IFileNode* node, IMediaFileManager* files = nullptr);
};

class CDlgArchiveTrackInfo : public CDlgProperties {
public:
    explicit CDlgArchiveTrackInfo(branwel::ITrackNode* node, IMediaFileManager* files = nullptr);
};
