// The about box: a borderless picture with the product name, version and copyright line drawn
// on it, closed by any click or key.
#pragma once

#include <QString>

#include "ui/toolkit/skinned.h"
#include "ui/toolkit/staticbitmap.h"

class CKivAboutDlg : public CKivDialog {
public:
    explicit CKivAboutDlg(const QString& title, CWnd* parent = nullptr);
    ~CKivAboutDlg() override;

    class CAboutBitmap : public CKivStaticBitmap {
    public:
        // Title (with a blank and the version when show version is set), subtitle, copyright
        // line; the picture becomes bitmap 2045.
        void SetTexts(const QString& title, const QString& subtitle, bool closeOnInput);
        // Whether a key closes the box: not Ctrl by itself, Ctrl+M or Ctrl with the keypad minus.
        static bool KeyCloses(UINT key, bool control);

        bool m_bCloseOnInput = true;
        bool m_bShowVersion = false;
        QString m_strTitle;
        QString m_strSubtitle;
        QString m_strCopyright;

    protected:
        void OnPaint() override;
        void OnLButtonDown(UINT flags, CPoint point) override;
        void OnRButtonDown(UINT flags, CPoint point) override;
        void OnMButtonDown(UINT flags, CPoint point) override;

    private:
        void CloseBox();
    };

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    CAboutBitmap& Picture() { return m_picture; }

    static constexpr UINT kTemplate = 1550;
    static constexpr int kPictureId = 1564;
    static constexpr UINT kPicture = 2045;

    QString m_strTitle;
    QString m_strSubtitle;
    bool m_bOpenOnClick = false;

private:
    CAboutBitmap m_picture;
};
