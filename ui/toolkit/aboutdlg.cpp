/*
 * Shows a box that is exactly as large as its picture, with the texts drawn over it. OnInitDialog
 * hands the title, subtitle and close rule to the picture control, so the subtitle, m_bOpenOnClick
 * and the picture's m_bShowVersion must be set before the dialog starts. Keys are caught in the
 * dialog's PreTranslateMessage and clicks in the picture, and both end in a posted WM_CLOSE, which
 * is handled only after the current message is done.
 */
#include "ui/toolkit/aboutdlg.h"

#include <QGuiApplication>

#include "platform/ui/nonclient.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/version.h"

namespace {

HFONT AboutFont(int height)
{
    LOGFONTW lf{};
    // A positive height asks for the cell height; a negative one would mean the character height
    // and give larger letters.
    lf.lfHeight = height;
    lf.lfWeight = FW_LIGHT;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    const std::u16string face = u"Arial";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    return GetCachedFont(lf);
}

constexpr UINT kVkSubtract = 0x6D;

} // namespace

CKivAboutDlg::CKivAboutDlg(const QString& title, CWnd* parent) : CKivDialog(kTemplate, parent), m_strTitle(title)
{
    // Borderless: the picture is the whole box.
    m_dwStyle = WS_POPUP;
    m_dwExStyle = 0;
}

CKivAboutDlg::~CKivAboutDlg() = default;

BOOL CKivAboutDlg::OnInitDialog()
{
    CKivDialog::OnInitDialog();
    // The 1 by 1 rectangle only gets the control created. SetTexts sets the bitmap, and the client
    // size read back after it decides the size of the dialog, so this order matters.
    m_picture.Create(kPictureId, CRect(0, 0, 1, 1), this);
    m_picture.SetTexts(m_strTitle, m_strSubtitle, !m_bOpenOnClick);
    CRect picture;
    m_picture.GetClientRect(&picture);
    const RECT m = vt::ui::GetNonClientMargins(m_hWnd);
    SetWindowPos(nullptr, 0, 0, picture.Width() + m.left + m.right, picture.Height() + m.top + m.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CenterWindow();
    m_picture.SetFocus();
    // FALSE tells the dialog code that the focus was already set here; TRUE would move it to the
    // first control.
    return FALSE;
}

BOOL CKivAboutDlg::PreTranslateMessage(MSG* msg)
{
    if (m_picture.m_bCloseOnInput && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) &&
        (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd))) {
        const bool control = (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) != 0;
        if (CAboutBitmap::KeyCloses(static_cast<UINT>(msg->wParam), control))
            PostMessage(WM_CLOSE);
        // A key that does not close the box is swallowed as well, so it never reaches the dialog's
        // usual key handling.
        return TRUE;
    }
    return CKivDialog::PreTranslateMessage(msg);
}

bool CKivAboutDlg::CAboutBitmap::KeyCloses(UINT key, bool control)
{
    if (key == VK_CONTROL)
        return false;
    // With Ctrl held, M gives false and C gives true; M without Ctrl gives true.
    return !(control && (key == 'M' || key == kVkSubtract));
}

void CKivAboutDlg::CAboutBitmap::SetTexts(const QString& title, const QString& subtitle, bool closeOnInput)
{
    CVersionInfo version;
    m_strTitle = title;
    if (m_bShowVersion)
        m_strTitle += QLatin1Char(' ') + version.GetVersionString(0);
    m_strSubtitle = subtitle;
    m_strCopyright = version.GetCopyright();
    m_bCloseOnInput = closeOnInput;
    SetBitmap(kPicture);
}

void CKivAboutDlg::CAboutBitmap::OnPaint()
{
    CKivStaticBitmap::OnPaint();
    CClientDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(255, 255, 255));
    CFont* old = dc.SelectObject(CFont::FromHandle(AboutFont(24)));
    CRect title(18, 62, rc.right, 86);
    dc.DrawText(m_strTitle, &title, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    // The width must be measured while the title's font is still selected. A title 100 pixels wide
    // puts the subtitle at 18 + 100 + 4 = 122.
    const int titleWidth = dc.GetTextExtent(m_strTitle).cx;
    dc.SelectObject(CFont::FromHandle(AboutFont(16)));
    CRect sub(18 + titleWidth + 4, 62, rc.right, 86);
    dc.DrawText(m_strSubtitle, &sub, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    CRect copyright(18, rc.bottom - 20, rc.right, rc.bottom + 4);
    dc.DrawText(m_strCopyright, &copyright, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    // The old font goes back in before the DC is released, so the cached font is not left selected
    // in it.
    dc.SelectObject(old);
}

void CKivAboutDlg::CAboutBitmap::CloseBox()
{
    if (m_bCloseOnInput)
        GetParent()->PostMessage(WM_CLOSE);
}

void CKivAboutDlg::CAboutBitmap::OnLButtonDown(UINT flags, CPoint point)
{
    CKivStaticBitmap::OnLButtonDown(flags, point);
    CloseBox();
}

void CKivAboutDlg::CAboutBitmap::OnRButtonDown(UINT, CPoint)
{
    CloseBox();
}
void CKivAboutDlg::CAboutBitmap::OnMButtonDown(UINT, CPoint)
{
    CloseBox();
}
