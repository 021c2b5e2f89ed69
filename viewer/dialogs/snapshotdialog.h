// The snapshot dialog: a reduced preview of the snapshot image of the active tile's frame, the
// toolkit's folder browser, a file-name box proposing the frame's time and camera name, and the
// image type (BMP, JPEG, PNG). Save writes the image; the folder of the last Save is read back
// by the caller after the run.
#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

#include "platform/ui/afxwin.h"
#include "ui/qthosted/browser.h"
#include "ui/qthosted/combobox.h"
#include "ui/qthosted/editbox.h"
#include "ui/toolkit/dlgadapters.h"
#include "ui/toolkit/skinned.h"
#include "viewer/dialogs/snapshotcomposer.h"

// Shows one image centred on the dialog's background.
class CSnapshotPreview : public CWnd {
public:
    BOOL Create(UINT id, const RECT& rect, CWnd* parent);
    void SetImage(const QImage& image);
    const QImage& GetImage() const { return m_image; }

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }

private:
    QImage m_image;
};

class CDlgFrameShot : public CKivDialog {
public:
    static constexpr UINT kTemplate = 12150;
    static constexpr UINT kPreviewId = 0xFFFF;
    static constexpr UINT kBrowserId = 12152;
    static constexpr UINT kNameId = 12153;
    static constexpr UINT kTypeId = 12154;
    static constexpr int kWidth = 368;
    // Makes the composer of the frame on display; null when there is nothing to compose.
    using ComposerSource = std::function<std::unique_ptr<CSnapshotComposer>()>;

    // name: the proposed name (replaced once the preview is built); folder: where the browser
    // starts, the program's folder when empty. Without a source the composer comes from the
    // active tile of player 1.
    CDlgFrameShot(const QString& name, const QString& folder, ComposerSource source = {});
    ~CDlgFrameShot() override;

    BOOL OnInitDialog() override;
    void OnOK() override;

    // The folder part of the path of the last Save, or the starting folder.
    const QString& GetFolder() const { return m_strFolder; }
    const QString& GetProposedName() const { return m_strName; }

    CSnapshotPreview& Preview() { return m_preview; }
    CKivBrowser& Browser() { return m_browser; }
    CKivEditBox& NameBox() { return m_edtName; }
    CKivComboBox& TypeList() { return m_cmbType; }
    CKivButton& SaveButton() { return m_btnSave; }
    CKivButton& CancelButton() { return m_btnCancel; }
    CSnapshotComposer* GetComposer() const { return m_pComposer.get(); }

    // The composer of the active tile of player 1, null without a player or a control there.
    static std::unique_ptr<CSnapshotComposer> ComposerOfPlayer();
    // The name box's text without its last extension, trimmed: what Save needs to be enabled.
    static QString NamePart(const QString& text);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void BuildPreview();
    void UpdateSaveButton();
    void OnNameChanged();

    ComposerSource m_source;
    QString m_strName;
    QString m_strFolder;
    std::unique_ptr<CSnapshotComposer> m_pComposer;
    CSnapshotPreview m_preview;
    CKivStatic m_lblFolder;
    CKivBrowser m_browser;
    CKivStatic m_lblName;
    CKivEditBox m_edtName;
    CKivComboBox m_cmbType;
    CKivButton m_btnSave;
    CKivButton m_btnCancel;
};
