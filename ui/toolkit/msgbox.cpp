#include "ui/toolkit/msgbox.h"

#include "platform/ui/resource.h"
#include "ui/toolkit/dlgadapters.h"
#include "ui/toolkit/drawing.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/language.h"

namespace {

constexpr COLORREF kDialogBack = RGB(56, 62, 82);
// A button is at least as wide as the system's, and wide enough for its text.
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kGap = 4;
constexpr int kWrapWidth = 450;
// A box shows at most this much of its text, the rest cut with an ellipsis: more would not fit on
// a screen, and measuring it all would hold the user interface.
constexpr qsizetype kMostShownCharacters = 4096;
constexpr qsizetype kMostShownLines = 40;
constexpr char16_t kEllipsis = u'\u2026';

LOGFONTW ArialFont(int height, int weight)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    const std::u16string face = u"Arial";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    return lf;
}

int TextWidth(const QString& text, const LOGFONTW& lf)
{
    CFont font;
    font.CreateFontIndirect(&lf);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CFont* old = dc.SelectObject(&font);
    const int width = static_cast<int>(dc.GetTextExtent(text).cx);
    dc.SelectObject(old);
    return width;
}

// The text the label shows: at most so many characters and lines, the rest cut with an ellipsis;
// wrapped at the wrap width into lines of their own when it is too wide for one line or holds
// line feeds, so that what is painted is what was measured. Measured in the label's font.
QString ShownText(CKivLabel& label, QString text, bool* cutOff)
{
    bool& cut = *cutOff;
    cut = false;
    if (text.size() > kMostShownCharacters) {
        const QList<qsizetype> cuts = CharacterBoundaries(text.left(kMostShownCharacters + 1));
        text.truncate(cuts.size() > 1 ? cuts[cuts.size() - 2] : 0);
        cut = true;
    }
    if (label.GetTextSize(text, 0).cx <= kWrapWidth && !text.contains(QLatin1Char('\n')) && !cut)
        return text;
    CClientDC dc(&label);
    const HGDIOBJ old = dc.SelectObject(label.GetDrawingFont());
    QStringList lines;
    for (const QString& part : text.split(QLatin1Char('\n')))
        WrapText(part, &dc, kWrapWidth, lines);
    if (lines.size() > kMostShownLines) {
        lines.resize(kMostShownLines);
        cut = true;
    }
    if (cut && !lines.isEmpty()) {
        QString& last = lines.last();
        ElideTextToWidth(last, &dc, FALSE, kWrapWidth - dc.GetTextExtent(QString(kEllipsis)).cx, FALSE);
        last += kEllipsis;
    }
    dc.SelectObject(old);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

CKivMsgBox::CKivMsgBox(const QString& text, const QString& caption, UINT style, CWnd* parent)
    : CKivDialog(kTemplate, parent), m_strText(text), m_strCaption(caption), m_nStyle(style)
{
    m_dwStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    m_strCaption = caption;
    CDialog::m_strCaption = caption;
}

CKivMsgBox::~CKivMsgBox()
{
    for (CKivButton* b : m_pButtons)
        delete b;
    delete m_pLabel;
    if (m_hIcon)
        ::DeleteObject(m_hIcon);
}

UINT CKivMsgBox::IconFor(UINT style)
{
    switch (style & MB_ICONMASK) {
    case MB_ICONHAND:
        return 510;
    case MB_ICONQUESTION:
        return 513;
    case MB_ICONEXCLAMATION:
        return 511;
    case MB_ICONASTERISK:
        return 512;
    default:
        return 0;
    }
}

BOOL CKivMsgBox::OnInitDialog()
{
    CKivDialog::OnInitDialog();
    SetTitle(m_strCaption);

    // The message in white on the dialog's colour, no frame, no line, wrapped rather than shortened.
    m_pLabel = new CKivLabel;
    m_pLabel->Create(kLabelId, CRect(0, 0, 1, 1), this);
    m_pLabel->SetFont(16, 500);
    m_pLabel->SetUseAmbientForeColor(false);
    m_pLabel->SetForeColor(RGB(255, 255, 255));
    m_pLabel->SetUseAmbientBackColor(false);
    m_pLabel->SetBackColor(kDialogBack);
    m_pLabel->SetElideText(false);
    m_pLabel->m_bUseSunkenFrame = FALSE;
    m_pLabel->m_bUseLine = FALSE;

    struct Spec {
        int id;
        UINT text;
    };
    std::vector<Spec> shown;
    switch (m_nStyle & MB_TYPEMASK) {
    case MB_OKCANCEL:
        shown = {{IDOK, IDS_KIV_OK}, {IDCANCEL, IDS_KIV_CANCEL}};
        break;
    case MB_YESNOCANCEL:
        shown = {{IDOK, m_yesText}, {kNoId, m_noText}, {IDCANCEL, m_cancelText}};
        m_firstResult = IDYES;
        break;
    case MB_YESNO:
        shown = {{IDOK, m_yesText}, {kNoId, m_noText}};
        m_firstResult = IDYES;
        break;
    default:
        shown = {{IDOK, IDS_KIV_OK}};
    }
    RegisterKivControlClasses();
    const LOGFONTW buttonFont = ArialFont(16, 700);
    int buttonsWidth = 0;
    std::vector<CKivButton*> made;
    for (const Spec& s : shown) {
        const QString text = LoadKivString(s.text);
        // The template's button item, adopted by the skinned button (frame look, white bold
        // text); the item keeps the text as its window text.
        const int width = std::max(kButtonWidth, TextWidth(text, buttonFont) + 20);
        ::CreateWindowEx(0, u"Button", reinterpret_cast<LPCWSTR>(text.utf16()), WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0,
                         0, width, kButtonHeight, m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(s.id)), nullptr,
                         nullptr);
        auto* b = new CKivButton;
        b->SubclassDlgItem(static_cast<UINT>(s.id), this);
        b->SetText(text);
        CRect client;
        b->GetClientRect(&client);
        m_pButtons[s.id == IDOK ? 0 : s.id == kNoId ? 1 : 2] = b;
        made.push_back(b);
        buttonsWidth += client.Width() + (buttonsWidth ? kGap : 0);
    }

    if (const UINT icon = IconFor(m_nStyle))
        m_hIcon = ::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(icon)));

    bool cut = false;
    const QString message = ShownText(*m_pLabel, m_strText, &cut);
    m_pLabel->SetText(message);
    // The message is the label's window text too, so that what is shown can be read back; a text
    // too long to show whole reads back as what is shown of it.
    m_pLabel->SetWindowText(cut ? message : m_strText);
    CSize text = m_pLabel->GetTextSize(message, 0);
    if (text.cx > kWrapWidth)
        text = m_pLabel->GetTextSize(message, kWrapWidth);
    const int content = std::max(static_cast<int>(text.cx), buttonsWidth);
    int left = m_hIcon ? 4 + 50 + 4 : 4;
    int labelTop = 4;
    int band = static_cast<int>(text.cy);
    if (m_hIcon && text.cy < 50) {
        labelTop = (50 - static_cast<int>(text.cy)) / 2 + 4;
        band = 54;
    } else {
        band += 4;
    }
    m_pLabel->MoveWindow(left, labelTop, text.cx, text.cy);
    int x = left + content - buttonsWidth;
    const int y = std::max(band, labelTop + static_cast<int>(text.cy)) + 4;
    for (CKivButton* b : made) {
        CRect client;
        b->GetClientRect(&client);
        b->MoveWindow(x, y, client.Width(), client.Height());
        x += client.Width() + kGap;
    }
    if (!made.empty())
        FitToButton(made.back());
    // Centred on the main window, or on the desktop without one.
    CWnd* main = AfxGetMainWnd();
    CRect on;
    if (main && main->m_hWnd && main != this)
        main->GetWindowRect(&on);
    else
        on = CRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    CRect me;
    GetWindowRect(&me);
    SetWindowPos(nullptr, on.left + (on.Width() - me.Width()) / 2, on.top + (on.Height() - me.Height()) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (!made.empty())
        made.front()->SetFocus();
    return FALSE;
}

BOOL CKivMsgBox::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDOK:
        EndDialog(m_firstResult);
        return TRUE;
    case kNoId:
        EndDialog(m_noResult);
        return TRUE;
    case IDCANCEL:
        EndDialog(m_cancelResult);
        return TRUE;
    default:
        return CKivDialog::OnCommand(wParam, lParam);
    }
}

BOOL CKivMsgBox::OnEraseBkgnd(CDC* dc)
{
    CRect rc;
    GetClientRect(&rc);
    dc->FillSolidRect(&rc, kDialogBack);
    return TRUE;
}

void CKivMsgBox::OnPaint()
{
    CPaintDC dc(this);
    if (!m_hIcon)
        return;
    CRect rc;
    GetClientRect(&rc);
    const int y = rc.Height() <= 50 ? 4 : (rc.Height() - 50) / 2 + 4;
    const COLORREF key = RGB(0xFF, 0x00, 0xFF);
    DrawBitmapEx(dc, 4, y, 50, 50, m_hIcon, 0, 0, &key, nullptr, nullptr, nullptr);
}

int KivMessageBox(const QString& text, UINT captionId, UINT style)
{
    if (captionId == IDS_KIV_ERROR)
        style |= MB_ICONHAND;
    const HWND focus = ::GetFocus();
    CKivMsgBox box(text, LoadKivString(captionId), style);
    const auto result = static_cast<int>(box.DoModal());
    if (focus && ::IsWindow(focus))
        ::SetFocus(focus);
    return result;
}

QString KivFormat(const QString& format, std::initializer_list<QString> arguments)
{
    QString out;
    auto next = arguments.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const QChar k = format[i + 1];
        if (k == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
        } else if (k == QLatin1Char('s') || k == QLatin1Char('d') || k == QLatin1Char('u') || k == QLatin1Char('i')) {
            out += next != arguments.end() ? *next++ : QString();
            ++i;
        } else if (k == QLatin1Char('l') && i + 2 < format.size() && format[i + 2] == QLatin1Char('s')) {
            out += next != arguments.end() ? *next++ : QString();
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

int KivMessageBoxFormat(UINT formatId, UINT captionId, UINT style, std::initializer_list<QString> arguments)
{
    if (captionId == IDS_KIV_WARNING)
        style |= MB_ICONEXCLAMATION;
    if (captionId == IDS_KIV_ERROR)
        style |= MB_ICONHAND;
    return KivMessageBox(KivFormat(LoadKivString(formatId), arguments), captionId, style);
}
