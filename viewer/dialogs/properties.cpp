#include "viewer/dialogs/properties.h"

#include <algorithm>

#include "branwel/branwel.h"
#include "common/cameraid.h"
#include "common/invariant.h"
#include "common/timeutils.h"
#include "platform/com/atlbase.h"
#include "platform/com/comerror.h"
#include "platform/ui/nonclient.h"
#include "sdkaccess/mediafilemanager.h"
#include "ui/qthosted/editbox.h"
#include "ui/toolkit/language.h"
#include "viewer/viewerstrings.h"

namespace {

// The taskbar's edge value for the bottom of the screen.
constexpr UINT kBottomEdge = 3;

// Dialog units of the template's font (6 x 13 pixels per 4 x 8 units) as pixels.
constexpr int UnitsX(int u)
{
    return (u * 6 + 2) / 4;
}
constexpr int UnitsY(int u)
{
    return (u * 13 + 4) / 8;
}

QString Format(UINT id, const QString& argument)
{
    QString text = LoadKivString(id);
    text.replace(QStringLiteral("%s"), argument);
    return text;
}

QString Format(UINT id, int number)
{
    QString text = LoadKivString(id);
    text.replace(QStringLiteral("%d"), QString::number(number));
    return text;
}

QString Checked(HRESULT hr, const CComBSTR& text)
{
    if (FAILED(hr))
        _com_issue_error(hr);
    return text.ToQString();
}

// The last component of a path, and the path before it.
QString FileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}
QString FolderOf(const QString& path, bool withSeparator)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    return path.left(slash + (withSeparator || slash == 0 ? 1 : 0));
}

IMediaFileManager* Files(IMediaFileManager* given)
{
    return given ? given : GetMediaFileManager();
}

RECT MonitorRectOf(HMONITOR monitor, bool work = false)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfo(monitor, &info))
        return RECT{0, 0, 0, 0};
    return work ? info.rcWork : info.rcMonitor;
}

bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

// ---- CDlgProperties ----

CDlgProperties::CDlgProperties(CWnd* parent) : CKivDialog(kTemplate, parent)
{
    m_dwStyle = 0x80C800C0; // popup, caption, system menu, modal frame
    m_rcDialog = CRect(0, 0, UnitsX(263), UnitsY(202));
}

CDlgProperties::~CDlgProperties() = default;

void CDlgProperties::CreateTable(UINT rows)
{
    VT_ASSERT(!m_table);
    m_table = std::make_unique<CTextPropertyTable>(rows);
}

BOOL CDlgProperties::OnInitDialog()
{
    VT_ASSERT(m_table);
    RegisterKivControlClasses();
    ::CreateWindowEx(0, u"Button", u"OK", WS_CHILD | WS_TABSTOP, UnitsX(197), UnitsY(180), UnitsX(62), UnitsY(18),
                     m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDOK)), nullptr, nullptr);
    CKivDialog::OnInitDialog();
    SetTitle(m_title);
    m_btnOK.SubclassDlgItem(IDOK, this);
    m_btnOK.ShowWindow(SW_HIDE);

    m_table->Attach(this);
    {
        CClientDC dc(this);
        m_table->GetTable()->Layout(&dc);
        const CSize size = m_table->GetTable()->GetSize();
        m_contentWidth = size.cx;
        m_contentHeight = size.cy;
        m_minTrackWidth = 2 * dc.GetTextExtent(m_title).cx + 40;
    }
    m_minTrackHeight = GetSystemMetrics(SM_CYSMCAPTION) + 2 * GetSystemMetrics(SM_CXFRAME);
    // Sized to the table from the start: at the stored place, or centred where the placement
    // centred the template's size.
    if (m_nSavedX == -1 || m_nSavedY == -1) {
        CRect now;
        GetWindowRect(&now);
        const CSize size = FittedWindowSize();
        SetWindowPos(nullptr, now.CenterPoint().x - size.cx / 2, now.CenterPoint().y - size.cy / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    FitToContent();
    return TRUE;
}

void CDlgProperties::OnPaint()
{
    CPaintDC dc(this);
    VT_ASSERT(m_table);
    CTextTable& table = *m_table->GetTable();
    table.Layout(&dc);
    const CSize size = table.GetSize();
    if (size.cx != m_contentWidth || size.cy != m_contentHeight) {
        // Only ever grows: a value that gets shorter leaves the window as it is.
        m_contentWidth = std::max<int>(m_contentWidth, size.cx);
        m_contentHeight = std::max<int>(m_contentHeight, size.cy);
        FitToContent();
    }
    dc.SetBkColor(kBackColour);
    dc.SetTextColor(kTextColour);
    m_table->Draw(&dc, kTableOrigin, kTableOrigin);
}

CSize CDlgProperties::FittedWindowSize() const
{
    // The frame the window layer really draws around the client area.
    const RECT margins = vt::ui::GetNonClientMargins(m_hWnd);
    return CSize(m_contentWidth + 8 + margins.left + margins.right,
                 m_contentHeight + 12 + margins.top + margins.bottom);
}

void CDlgProperties::FitToContent()
{
    if (!m_hWnd)
        return;
    const CSize size = FittedWindowSize();
    const int w = m_contentWidth + 8;
    const int h = m_contentHeight + 12;
    const int frameX = size.cx - w;
    const int frameY = size.cy - h;

    int x = m_nSavedX;
    int y = m_nSavedY;
    if (x == -1 || y == -1) {
        // Never placed by the user: the window stays where it is, corrected like a stored place.
        CRect now;
        GetWindowRect(&now);
        x = now.left;
        y = now.top;
    }
    const POINT at{x, y};
    RECT bounds{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    HMONITOR monitor = MonitorFromPoint(at, MONITOR_DEFAULTTONULL);
    if (monitor && monitor != MonitorFromRect(&bounds, MONITOR_DEFAULTTONEAREST)) {
        const RECT m = MonitorRectOf(monitor);
        if (!(m == bounds))
            bounds = RECT{0, 0, m.right, m.bottom};
    }
    if (bounds.bottom - bounds.top < y + frameY + h)
        y = static_cast<int>(bounds.bottom - bounds.top) - frameY - h;
    if (bounds.right - bounds.left < x + frameX + w)
        x = static_cast<int>(bounds.right - bounds.left) - frameX - w;

    // A panel along the bottom of the monitor (the work area ends above the monitor's edge)
    // stands for the taskbar: the window is kept above it.
    CWnd* main = AfxGetMainWnd();
    if (!(main && main->m_hWnd && IsZoomed(main->m_hWnd))) {
        HMONITOR here = MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST);
        const RECT m = MonitorRectOf(here);
        const RECT work = MonitorRectOf(here, true);
        const UINT edge = work.bottom < m.bottom ? kBottomEdge : 0;
        if (edge == kBottomEdge && work.bottom < y + frameY + h)
            y = static_cast<int>(work.bottom) - frameY - h;
    }
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (x == 0 || y == 0)
        flags |= SWP_NOMOVE;
    SetWindowPos(nullptr, x, y, size.cx, size.cy, flags);
}

LRESULT CDlgProperties::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND: {
        // The dialog's colour is the text's background, so the cells show no boxes.
        CRect client;
        GetClientRect(&client);
        CDC::FromHandle(reinterpret_cast<HDC>(wParam))->FillSolidRect(&client, kBackColour);
        return 1;
    }
    case WM_KIVEDIT_RETURN:
        // Return in a value box is Return in the dialog: the hidden OK.
        PostMessage(WM_COMMAND, IDOK, 0);
        return 0;
    default:
        break;
    }
    // The minimum tracking size: the window layer asks through WM_SIZING.
    if (message == WM_SIZING && m_hWnd && m_minTrackWidth >= 0)
        if (auto* rect = reinterpret_cast<RECT*>(lParam)) {
            rect->right = std::max<LONG>(rect->right, rect->left + m_minTrackWidth);
            rect->bottom = std::max<LONG>(rect->bottom, rect->top + m_minTrackHeight);
            return TRUE;
        }
    return CKivDialog::WindowProc(message, wParam, lParam);
}

// ---- CDlgExportFileInfo ----

CDlgExportFileInfo::CDlgExportFileInfo(branwel::IFileNode* node, IMediaFileManager* files)
{
    m_title = Format(IDS_PROPERTIES_TITLE, LoadKivString(IDS_FILE_SET));
    CComBSTR location;
    const QString name = Checked(node->get_Location(&location), location);
    const MediaFileSet set = Files(files)->GetFileSet(name);
    // A set whose files have all gone still shows its name and folder.
    CreateTable(static_cast<UINT>(set.size()) + 2);
    CTextPropertyTable& table = *GetTable();
    table.SetProperty(0, 0, LoadKivString(IDS_FILE_SET_NAME), FileNameOf(name));
    table.SetProperty(1, 0, LoadKivString(IDS_FILE_SET_LOCATION),
                      FolderOf(set.empty() ? name : set.begin()->first, false));
    UINT row = 2;
    for (const auto& [path, database] : set) {
        table.SetProperty(row, 0, Format(IDS_TRACK_NUMBER, static_cast<int>(row - 1)), FileNameOf(path));
        ++row;
    }
}

// ---- CDlgArchiveTrackInfo ----

CDlgArchiveTrackInfo::CDlgArchiveTrackInfo(branwel::ITrackNode* node, IMediaFileManager* files)
{
    CComBSTR identifier;
    const QString path = Checked(node->get_TrackIdentifier(&identifier), identifier);
    LONG index = 0;
    if (const HRESULT hr = node->get_Index(&index); FAILED(hr))
        _com_issue_error(hr);
    const CameraId camera(path, static_cast<ULONG>(index), CameraId::typeTrack, 0);

    m_title = Format(IDS_PROPERTIES_TITLE, LoadKivString(IDS_TRACK));
    CreateTable(5);
    CTextPropertyTable& table = *GetTable();
    table.SetProperty(0, 0, LoadKivString(IDS_FILE_NAME), FileNameOf(path));
    table.SetProperty(1, 0, LoadKivString(IDS_PROPERTIES_LOCATION), FolderOf(path, true));
    QString trackName;
    QString start;
    QString end;
    if (ISDKMediaDatabase* database = Files(files)->GetMediaDatabase(path)) {
        const auto local = [&](double gmt) {
            return CTimeUtils::ConvertToLocalSettingsFormattedDateTime(CTimeUtils::Gmt2Local(COleDateTime(gmt)));
        };
        const int track = static_cast<int>(camera.GetTrackNumber());
        trackName = database->GetTrackName(track);
        start = local(database->GetTrackStart(track));
        end = local(database->GetTrackEnd(track));
    }
    table.SetProperty(2, 0, LoadKivString(IDS_TRACK_NAME), trackName);
    table.SetProperty(3, 0, LoadKivString(IDS_START_TIME), start);
    table.SetProperty(4, 0, LoadKivString(IDS_END_TIME), end);
}
