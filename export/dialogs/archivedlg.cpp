/*
 * Drives a dialog that gathers a time range, cameras, a format and a target name for an export,
 * and then hands the job to the recorder. OnInitDialog builds and lays out the child windows and
 * starts the first size estimate; later input arrives through WindowProc, is read back into the
 * members and judged again by EnableOk. Times are kept as display time, split into date and time
 * members, and converted to GMT for comparing, estimating and exporting. The estimate is
 * asynchronous: a change arms a timer, the timer starts a database search, and the search's
 * callback brings the size that the free-space test needs. Archive works from the same members and
 * button states once the choice is made.
 */
#include "export/dialogs/archivedlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>

#include "common/timeutils.h"
#include "common/trace.h"
#include "export/dialogs/archiveenv.h"
#include "export/dialogs/archivenames.h"
#include "export/dialogs/archivestrings.h"
#include "mediadb/results.h"
#include "platform/ui/nonclient.h"
#include "sdkaccess/mediafilepath.h"
#include "sdkaccess/systemdevice.h"
#include "ui/qthosted/qtcontrol.h"
#include "ui/toolkit/calendar.h"
#include "ui/toolkit/idcounter.h"
#include "ui/toolkit/kivcontrol.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/msgbox.h"

namespace {

constexpr UINT kCheckUp = 709, kCheckSelected = 710, kCheckDisabled = 711, kCheckDisabledSelected = 712;
constexpr UINT kRadioUp = 705, kRadioSelected = 706, kRadioDisabled = 707, kRadioDisabledSelected = 708;
constexpr UINT kCalendarUp = 12431, kCalendarDown = 12432, kCalendarRollover = 12433, kCalendarDisabled = 12434;
constexpr UINT kWarningPicture = 12435;
// These are the two results of the browser's GetFullName that EnableOk accepts as a target; any
// other result is refused as no target.
constexpr int kExistingFile = 3;
constexpr int kExistingFolder = 4;
constexpr int kRowHeight = 24;
constexpr int kRowGap = 6;
constexpr int kClientWidth = 440;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 25;
constexpr UINT kQuestionStyle = MB_YESNO | MB_ICONEXCLAMATION;
// COleDateTime counts in days, so one second is 1/86400 of a day. AdjustTimes adds and subtracts
// it on m_dt directly.
constexpr double kSecond = 1.0 / 86400.0;

// Creates a bare child window that the caller then binds to its control object with
// SubclassDlgItem. For a child window CreateWindowEx takes the control id in the menu parameter,
// hence the cast.
HWND Item(CWnd* parent, const char16_t* className, UINT id, const CRect& rect, const char16_t* text = u"")
{
    return ::CreateWindowEx(0, className, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect.left, rect.top, rect.Width(),
                            rect.Height(), parent->m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr,
                            nullptr);
}

// A null window is skipped, so the layout code can pass controls that were not created. The
// z-order is left alone because it also decides the tab order.
void Place(HWND window, int x, int y, int cx, int cy)
{
    if (window)
        ::SetWindowPos(window, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

QString WithSeparator(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// A missing or unreadable file counts as 0 bytes, so the free-space sum treats it as occupying
// nothing.
int64_t FileSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.size();
}

// The date at midnight and the time of day on 30 December 1899.
void Split(const COleDateTime& t, COleDateTime& date, COleDateTime& time)
{
    date.SetDate(t.GetYear(), t.GetMonth(), t.GetDay());
    time.SetTime(t.GetHour(), t.GetMinute(), t.GetSecond());
    // The fields of an invalid time mean nothing, so whatever was set above is overruled on both
    // halves. Join then yields an invalid time again instead of a plausible wrong one.
    if (t.GetStatus() != COleDateTime::valid) {
        date.SetStatus(COleDateTime::invalid);
        time.SetStatus(COleDateTime::invalid);
    }
}

// Reverses Split. One invalid half makes the whole invalid, and callers test the status before
// they compare or convert. Only whole seconds survive the round trip, because the value is rebuilt
// from its calendar fields.
COleDateTime Join(const COleDateTime& date, const COleDateTime& time)
{
    if (date.GetStatus() != COleDateTime::valid || time.GetStatus() != COleDateTime::valid) {
        COleDateTime none;
        none.SetStatus(COleDateTime::invalid);
        return none;
    }
    COleDateTime joined;
    joined.SetDateTime(date.GetYear(), date.GetMonth(), date.GetDay(), time.GetHour(), time.GetMinute(),
                       time.GetSecond());
    return joined;
}

// Shared look of the camera boxes (style 3) and the format buttons (style 4). Rollover repeats the
// up picture, so hovering shows no change, while pressing already shows the selected picture.
void SetupStateButton(CKivBitmapButton& button, int style, UINT up, UINT selected, UINT disabled, UINT disabledSelected)
{
    button.SetUseDrawFrame(FALSE);
    button.SetButtonStyle(style);
    button.SetPictureUp(up);
    button.SetPictureRollover(up);
    button.SetPictureDown(selected);
    button.SetPictureSelected(selected);
    button.SetPictureDownAndSelected(selected);
    button.SetPictureDisabled(disabled);
    button.SetPictureDisabledAndSelected(disabledSelected);
    button.SetUseAmbientBackColor(false);
    button.SetBackColor(CDlgArchive::kBack);
    button.SetUseAmbientForeColor(false);
    button.SetForeColor(CDlgArchive::kWhite);
}

} // namespace

// Begin and end arrive in GMT and are stored as display time. The camera list is fetched here, and
// the row numbers used throughout are indices into it, so its order must not change while the
// dialog lives.
CDlgArchive::CDlgArchive(const QString& location, const COleDateTime& begin, const COleDateTime& end, CWnd* parent)
    : CKivDialog(kTemplate, parent), m_env(GetArchiveEnvironment()), m_strLocation(location)
{
    m_dwStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    m_rcDialog = CRect(0, 0, kClientWidth, 480);
    m_cameras = m_env->GetViewCameras();
    Split(CTimeUtils::Gmt2DisplayTime(begin), m_fromDate, m_fromTime);
    Split(CTimeUtils::Gmt2DisplayTime(end), m_toDate, m_toTime);
    // The recording's limits stay invalid until OnInitDialog has asked for them; m_rangeKnown
    // tells whether they may be used.
    m_rangeBegin.SetStatus(COleDateTime::invalid);
    m_rangeEnd.SetStatus(COleDateTime::invalid);
}

// A search is started with this object as its receiver, so one that may still answer has to be
// cancelled before the object goes. That is the case while the timer is armed, or when a search
// was started and no result has marked the estimate finished.
CDlgArchive::~CDlgArchive()
{
    if (m_estimateTimer || (!m_estimateFinished && m_searches > 0))
        m_env->CancelDataSizeSearches();
}

COleDateTime CDlgArchive::GetStart() const
{
    return Join(m_fromDate, m_fromTime);
}

COleDateTime CDlgArchive::GetEnd() const
{
    return Join(m_toDate, m_toTime);
}

bool CDlgArchive::IsOkEnabled() const
{
    return m_btnOk.m_hWnd && m_btnOk.IsWindowEnabled();
}

CKivBitmapButton& CDlgArchive::FormatButton(int format)
{
    switch (format) {
    case EXPORT_FORMAT_ASF:
        return m_btnAsf;
    case EXPORT_FORMAT_MP4:
        return m_btnMp4;
    default:
        return m_btnNative;
    }
}

// Cameras beyond kMaxCameras get no row, so they are neither estimated nor exported. The bound
// also keeps row numbers inside the per-row button and edit arrays.
int CDlgArchive::CameraRows() const
{
    return std::min<int>(static_cast<int>(m_cameras.size()), kMaxCameras);
}

// The box test comes first because a row without a created button has no check state to ask for.
bool CDlgArchive::IsChecked(int row) const
{
    const auto i = static_cast<size_t>(row);
    return m_hasBox[i] && m_btnCam[i].GetCheck() == 1;
}

// The order of the steps matters. Controls must exist before they are laid out or filled, the
// camera boxes must be checked before the recording range is asked for, and the range must be
// known before EnableOk judges the times.
BOOL CDlgArchive::OnInitDialog()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const ArchiveDialogParts& parts = GetArchiveDialogParts();
    m_playerSize = parts.playerBytes ? parts.playerBytes() : FileSize(QCoreApplication::applicationFilePath());

    CKivDialog::OnInitDialog();
    SetTitle(LoadKivString(IDS_EXPORT));

    // Where the browser starts: a folder as given, or the folder part of a file's path.
    QString location = m_strLocation;
    // isDir is also false for a path that does not exist, so a missing folder /a/b starts the
    // browser in /a.
    if (!QFileInfo(location).isDir())
        location = QFileInfo(location).path();
    location = QFileInfo(location).absoluteFilePath();
    // The closing slash is dropped for the browser and put back by WithSeparator for m_strFolder.
    // The length test keeps the root "/" from becoming empty.
    if (location.size() > 1 && location.endsWith(u'/'))
        location.chop(1);
    m_strLocation = location;
    m_strFolder = WithSeparator(location);

    CreateControls();
    LayoutRows();

    UpdateControlsFromData();
    m_controlsReady = true;
    ShowDefaultName();

    std::vector<CameraId> checked;
    for (int row = 0; row < CameraRows(); ++row)
        if (IsChecked(row))
            checked.push_back(m_cameras[static_cast<size_t>(row)].first);
    // The values start as an empty range, first after last, so if the call leaves them untouched
    // the test below finds no known range.
    DATE first = 1, last = 0;
    m_env->GetRecordingRange(checked, first, last);
    // A range no database knows bounds nothing.
    m_rangeKnown = first > 0 && last > 0 && first < last;
    // The limits are converted to display time because they are compared with GetStart and GetEnd,
    // which are display time too.
    if (m_rangeKnown) {
        m_rangeBegin = CTimeUtils::Gmt2DisplayTime(COleDateTime(first));
        m_rangeEnd = CTimeUtils::Gmt2DisplayTime(COleDateTime(last));
    }

    // EstimateSize returns early on invalid times without reaching EnableOk, so the OK state and
    // its refusal text are settled here first.
    EnableOk();
    UpdateCameras();
    EstimateSize();
    QGuiApplication::restoreOverrideCursor();
    return TRUE;
}

// Creates the windows with placeholder rectangles; LayoutRows gives them their real places once
// the texts, and so the label widths, are known.
void CDlgArchive::CreateControls()
{
    RegisterKivControlClasses();
    RegisterKivQtPlaceholderClasses();
    CRect client;
    GetClientRect(&client);
    const int W = client.Width();

    // The hidden items of the template.
    Item(this, u"msctls_progress32", kProgressId, CRect(0, 0, 10, 13));
    m_progress.SubclassDlgItem(kProgressId, this);
    m_progress.ShowWindow(SW_HIDE);
    Item(this, u"Edit", kNameEditId, CRect(0, 0, 10, 20));
    m_edtName.SubclassDlgItem(kNameEditId, this);
    m_edtName.ShowWindow(SW_HIDE);

    const ArchiveDialogParts& parts = GetArchiveDialogParts();
    // The dialog parts may supply their own location control. Without a factory, or when the
    // factory returns null, the standard browser is used, so m_location is set from here on.
    m_location = parts.makeLocation ? parts.makeLocation() : nullptr;
    if (!m_location)
        m_location = std::make_unique<CKivBrowser>();
    Item(this, u"SysTreeView32", kLocationId, CRect(4, 4, W - 4, 140));
    m_location->m_strControlName = QStringLiteral("Archive.ctlLocation");
    m_location->SubclassDlgItem(kLocationId, this);
    m_location->SetViewMode(1);
    m_location->SetSpacing(4);
    m_location->SetTreeHeight(150);
    // The tree is filled when it is first opened; the folder is the dialog's until the user
    // chooses another.
    m_location->CreateChildren(CKivBrowser::RootComputer, QStringLiteral("/"), true);
    m_location->SelectPath(m_strLocation, false);
    m_location->ClearHistory();
    static_cast<CKivControl&>(*m_location).SetFont(10, 500);
    const std::vector<QString> recent = m_env->GetRecentFolders();
    // The list keeps the newest first; each entry added goes to the front.
    for (auto it = recent.rbegin(); it != recent.rend(); ++it)
        if (!it->isEmpty())
            m_location->AddHistory(*it, 5);

    for (auto [label, id, text] :
         {std::tuple{&m_lblFrom, kFromLabelId, UINT(IDS_FROM)}, std::tuple{&m_lblTo, kToLabelId, UINT(IDS_TO)},
          std::tuple{&m_lblCamera, kCameraLabelId, UINT(IDS_CAMERA)},
          std::tuple{&m_lblFormat, kFormatLabelId, UINT(IDS_EXPORT_FORMAT)},
          std::tuple{&m_lblSize, kSizeLabelId, UINT(IDS_ESTIMATED_SIZE)},
          std::tuple{&m_lblSizeValue, kSizeValueId, UINT(0)}}) {
        Item(this, u"Static", id, CRect(0, 0, 10, kRowHeight));
        label->SubclassDlgItem(id, this);
        label->SetFont(14, 500);
        label->SetUseAmbientBackColor(false);
        label->SetBackColor(kBack);
        // Text id 0 marks the size value, whose text changes with the estimate and is written by
        // SetSizeText.
        if (text)
            label->SetText(LoadKivString(text));
    }
    // SetSizeColour chooses this label's colour to show whether the export fits, so the ambient
    // colour is switched off.
    m_lblSizeValue.SetUseAmbientForeColor(false);

    m_warning.Create(kWarningId, CRect(0, 0, 16, 16), this);
    m_warning.SetBitmap(kWarningPicture);
    m_warning.SetTooltipText(LoadKivString(IDS_SIZE_WARNING));
    m_warning.ShowWindow(SW_HIDE);

    for (auto [spin, id, name] : {std::tuple{&m_spinFrom, kFromSpinId, u"Archive.ctlFromDateTime"},
                                  std::tuple{&m_spinTo, kToSpinId, u"Archive.ctlToDateTime"}}) {
        spin->Create(id, CRect(0, 0, 170, kRowHeight), this);
        // The arguments run day, month, year, hour, minute, second, first for the lowest value and
        // then for the highest: 1 January 1900 00:00:00 to 31 December 2099 23:59:59.
        spin->SetRange(1, 1, 1900, 0, 0, 0, 31, 12, 2099, 23, 59, 59);
        spin->SetDateTime(1, 1, 2000, 0, 0, 0);
        spin->SetObjectName(name);
        static_cast<CKivControl&>(*spin).SetFont(10, 500);
    }
    for (auto [button, id] : {std::pair{&m_btnCalFrom, kCalendarFromId}, std::pair{&m_btnCalTo, kCalendarToId}}) {
        button->Create(u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(0, 0, 22, 22), this, id);
        button->SetUseDrawFrame(FALSE);
        button->SetButtonStyle(0);
        button->SetPictureUp(kCalendarUp);
        button->SetPictureDown(kCalendarDown);
        button->SetPictureRollover(kCalendarRollover);
        button->SetPictureDisabled(kCalendarDisabled);
        button->SetToolTip(LoadKivString(IDS_PICK_DATE));
    }

    const int rows = CameraRows();
    for (int i = 0; i < rows; ++i) {
        const auto k = static_cast<size_t>(i);
        m_btnCam[k].Create(u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(0, 0, 16, 16), this,
                           kCameraBoxId + static_cast<UINT>(i));
        SetupStateButton(m_btnCam[k], 3, kCheckUp, kCheckSelected, kCheckDisabled, kCheckDisabledSelected);
        // Each camera starts checked, so the first range query and the first estimate cover all
        // rows.
        m_btnCam[k].SetCheck(1);
        m_btnCam[k].SetWindowText(QStringLiteral("Archive.m_btnCam") + QString::number(i));
        m_hasBox[k] = true;
        Item(this, u"Edit", kCameraNameId + static_cast<UINT>(i), CRect(0, 0, 10, 22));
        m_edtCam[k].SubclassDlgItem(kCameraNameId + static_cast<UINT>(i), this);
    }
    // With no cameras the first row shows a disabled message instead of a name. No box is made for
    // it, so nothing counts as checked and EnableOk refuses the export.
    if (rows == 0) {
        Item(this, u"Edit", kCameraNameId, CRect(0, 0, 10, 22));
        m_edtCam[0].SubclassDlgItem(kCameraNameId, this);
        m_edtCam[0].SetText(LoadKivString(IDS_NO_CAMERAS));
        ::EnableWindow(m_edtCam[0].m_hWnd, FALSE);
    }

    for (auto [button, id, text, name] :
         {std::tuple{&m_btnAsf, kAsfId, UINT(IDS_ASF), u"Archive.ctlFormatAsf"},
          std::tuple{&m_btnNative, kNativeId, UINT(IDS_NATIVE), u"Archive.ctlFormatMpegx"},
          std::tuple{&m_btnMp4, kMp4Id, UINT(IDS_MP4), u"Archive.ctlFormatMp4"}}) {
        // The window text is the control's name; the shown text is the toolkit's own.
        button->Create(name, WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(0, 0, 50, 18), this, id);
        SetupStateButton(*button, 4, kRadioUp, kRadioSelected, kRadioDisabled, kRadioDisabledSelected);
        button->SetText(LoadKivString(text));
    }
    m_btnNative.SetCheck(1);
    // Availability is asked for once and remembered; EnableOk applies it again each time it resets
    // the format buttons.
    m_asfAvailable = m_env->IsAsfAvailable();
    m_btnAsf.EnableWindow(m_asfAvailable ? TRUE : FALSE);

    Item(this, u"Button", IDCANCEL, CRect(0, 0, kButtonWidth, kButtonHeight));
    Item(this, u"Button", IDOK, CRect(0, 0, kButtonWidth, kButtonHeight));
    m_btnCancel.SubclassDlgItem(IDCANCEL, this);
    m_btnCancel.SetText(LoadKivString(IDS_KIV_CANCEL));
    m_btnOk.SubclassDlgItem(IDOK, this);
    m_btnOk.SetText(LoadKivString(IDS_EXPORT));
}

// Stacks the rows from the top and sizes the dialog to fit. With a location height of 64 and two
// cameras, y starts at 4 + 64 + 8 = 76, six rows of 30 bring it to 256, the buttons sit at 260,
// and the client area ends at 260 + 25 + 8 = 293.
void CDlgArchive::LayoutRows()
{
    CRect client;
    GetClientRect(&client);
    const int W = client.Width();

    // The location control as high as the bottom of its name editor.
    int locationHeight = 64;
    if (const HWND editor = ::GetDlgItem(m_location->m_hWnd, CKivBrowser::kNameEditId)) {
        RECT r{};
        ::GetWindowRect(editor, &r);
        // The editor's rectangle is in screen coordinates, so its bottom edge is converted to the
        // location control's own before it can serve as a height. The preset 64 stays when there
        // is no editor or its bottom is not below the control's top.
        POINT bottom{r.left, r.bottom};
        ::ScreenToClient(m_location->m_hWnd, &bottom);
        if (bottom.y > 0)
            locationHeight = bottom.y + 4;
    }
    Place(m_location->m_hWnd, 4, 4, W - 8, locationHeight);

    int labelWidth = 0;
    // The widest label in the current language sets the column width, so the controls to its right
    // line up whatever the texts are.
    for (CKivStatic* label : {&m_lblFrom, &m_lblTo, &m_lblCamera, &m_lblFormat, &m_lblSize})
        labelWidth = std::max<int>(labelWidth, static_cast<int>(label->GetTextSize(label->GetText(), 1000).cx));
    labelWidth += 4;
    const int x0 = 4 + labelWidth + 8;
    int y = 4 + locationHeight + 8;
    // Returns the top of the next row and moves y on by height plus gap. A null label still takes
    // up a row, which is how the second and later cameras sit under a single caption.
    const auto row = [&](CKivStatic* label) {
        if (label)
            Place(label->m_hWnd, 4, y, labelWidth, kRowHeight);
        const int top = y;
        y += kRowHeight + kRowGap;
        return top;
    };
    int top = row(&m_lblFrom);
    Place(m_spinFrom.m_hWnd, x0, top, 170, kRowHeight);
    Place(m_btnCalFrom.m_hWnd, x0 + 174, top + 1, 22, 22);
    top = row(&m_lblTo);
    Place(m_spinTo.m_hWnd, x0, top, 170, kRowHeight);
    Place(m_btnCalTo.m_hWnd, x0 + 174, top + 1, 22, 22);
    // At least one row is laid out, since an empty camera list still shows its message there.
    const int rows = std::max(CameraRows(), 1);
    for (int i = 0; i < rows; ++i) {
        const auto k = static_cast<size_t>(i);
        top = row(i == 0 ? &m_lblCamera : nullptr);
        if (m_hasBox[k])
            Place(m_btnCam[k].m_hWnd, x0, top + 4, 16, 16);
        if (m_edtCam[k].m_hWnd)
            Place(m_edtCam[k].m_hWnd, x0 + 22, top + 1, W - x0 - 26, 22);
    }
    top = row(&m_lblFormat);
    Place(m_btnAsf.m_hWnd, x0, top + 3, 50, 18);
    Place(m_btnNative.m_hWnd, x0 + 54, top + 3, 75, 18);
    Place(m_btnMp4.m_hWnd, x0 + 133, top + 3, 85, 18);
    top = row(&m_lblSize);
    Place(m_lblSizeValue.m_hWnd, x0, top, 140, kRowHeight);
    Place(m_warning.m_hWnd, x0 + 144, top + 4, 16, 16);

    const int buttons = y + 4;
    Place(m_btnCancel.m_hWnd, W - 4 - kButtonWidth, buttons, kButtonWidth, kButtonHeight);
    Place(m_btnOk.m_hWnd, W - 8 - 2 * kButtonWidth, buttons, kButtonWidth, kButtonHeight);
    // The layout is computed in client coordinates while SetWindowPos takes the size of the whole
    // window, so the frame and caption margins are added.
    const RECT margins = vt::ui::GetNonClientMargins(m_hWnd);
    SetWindowPos(nullptr, 0, 0, W + margins.left + margins.right,
                 buttons + kButtonHeight + 8 + margins.top + margins.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Data exchange ----

void CDlgArchive::UpdateDataFromControls()
{
    // The controls overrule the members here. Code that changes a time or name member must
    // therefore also write it to its control, or the next call brings the old value back.
    for (auto [spin, date, time] :
         {std::tuple{&m_spinFrom, &m_fromDate, &m_fromTime}, std::tuple{&m_spinTo, &m_toDate, &m_toTime}}) {
        // A part that the spin leaves at -1 makes the date or time invalid, which the status
        // checks of the callers then catch.
        int day = -1, month = -1, year = -1, hour = -1, minute = -1, second = -1;
        spin->GetDateTime(&day, &month, &year, &hour, &minute, &second);
        date->SetDate(year, month, day);
        time->SetTime(hour, minute, second);
    }
    QString path;
    m_location->GetFullName(path);
    const qsizetype slash = path.lastIndexOf(u'/');
    // Without a slash in the path, the folder and name keep their previous values. The folder
    // keeps its closing slash, so TargetPath and TestFreeSpace can simply append the name.
    if (slash >= 0) {
        m_strFolder = path.left(slash + 1);
        m_strName = archivenames::Stem(path.mid(slash + 1));
    }
}

// Shows a value without acting on it: while m_settingSpin is set, OnTimeChange ignores the change
// message. An invalid value is not shown and returns false, leaving the spin as it was.
bool CDlgArchive::SetSpin(CKivSpinDateTime& spin, const COleDateTime& value)
{
    if (value.GetStatus() != COleDateTime::valid)
        return false;
    m_settingSpin = true;
    const BOOL shown = spin.SetDateTime(value.GetDay(), value.GetMonth(), value.GetYear(), value.GetHour(),
                                        value.GetMinute(), value.GetSecond());
    m_settingSpin = false;
    return shown != FALSE;
}

void CDlgArchive::UpdateControlsFromData()
{
    SetSpin(m_spinFrom, GetStart());
    SetSpin(m_spinTo, GetEnd());
    m_location->SelectPath(m_strFolder, false);
    m_settingName = true;
    m_location->SetFileName(m_strName);
    m_settingName = false;
    m_controlsReady = true;
}

// The name is built from the times as displayed. The m_settingName flag keeps OnChangeEditBox from
// taking this for typing, which would set m_nameEdited and stop the name from following the times.
void CDlgArchive::ShowDefaultName()
{
    m_strName = archivenames::DefaultName(GetStart(), GetEnd());
    m_settingName = true;
    m_location->SetFileName(m_strName);
    m_settingName = false;
}

void CDlgArchive::UpdateCameras()
{
    for (int row = 0; row < CameraRows(); ++row) {
        const auto k = static_cast<size_t>(row);
        if (!m_hasBox[k] || !m_edtCam[k].m_hWnd)
            continue;
        m_btnCam[k].EnableWindow(TRUE);
        m_edtCam[k].ShowWindow(SW_SHOW);
        QString name = m_env->GetCameraName(m_cameras[k].first);
        if (name.isEmpty())
            name = LoadKivString(IDS_UNKNOWN);
        m_edtCam[k].SetText(name);
    }
}

// ---- Times ----

void CDlgArchive::OnTimeChange(UINT item)
{
    // The change comes from SetSpin, not from the user; answering it would run the correction
    // again from inside itself.
    if (m_settingSpin)
        return;
    if (item != kFromSpinId && item != kToSpinId) {
        CommonChange();
        return;
    }
    UpdateDataFromControls();
    COleDateTime start = GetStart(), end = GetEnd();
    if (start.GetStatus() == COleDateTime::valid && end.GetStatus() == COleDateTime::valid) {
        // One pass: the changed end is brought into the recording, then the other end follows it.
        // Values set here tell nothing, so nothing can set them back.
        COleDateTime& changed = item == kFromSpinId ? start : end;
        if (m_rangeKnown) {
            if (changed > m_rangeEnd)
                changed = m_rangeEnd;
            else if (changed < m_rangeBegin)
                changed = m_rangeBegin;
        }
        // With 10:00 to 11:00 shown, moving the start to 11:30 moves the end to 11:30 as well.
        // ValidTimes wants an end later than the start, so OK stays refused until one of them is
        // moved.
        if (item == kFromSpinId && start >= end)
            end = start;
        else if (item == kToSpinId && end <= start)
            start = end;
        // Only an end that differs from the stored time is written back, so the spin being edited
        // is left alone when nothing had to be corrected.
        if (start != GetStart())
            SetSpin(m_spinFrom, start);
        if (end != GetEnd())
            SetSpin(m_spinTo, end);
    }
    CommonChange();
}

void CDlgArchive::CommonChange()
{
    // Reading the spins again picks up what OnTimeChange just corrected, so the estimate and the
    // OK test below use the times on display.
    UpdateDataFromControls();
    ScheduleSizeEstimate();
    EnableOk();
}

void CDlgArchive::OnPersistBtnClick(bool from)
{
    CKivSpinDateTime& spin = from ? m_spinFrom : m_spinTo;
    COleDateTime& date = from ? m_fromDate : m_toDate;
    // Edits still in the spins are read first, so the calendar opens on the current date and the
    // later comparison starts from it.
    UpdateDataFromControls();
    const COleDateTime before = date;
    CRect where;
    ::GetWindowRect(spin.m_hWnd, &where);
    CKivCalendarDlg calendar(date, this, where.left, where.bottom + 1);
    if (calendar.DoModal() != IDOK)
        return;
    COleDateTime chosen;
    chosen.SetDate(calendar.m_date.GetYear(), calendar.m_date.GetMonth(), calendar.m_date.GetDay());
    if (chosen.GetStatus() != COleDateTime::valid)
        return;
    // Only the date half is replaced; the time of day stays as it was. SetSpin silences the change
    // message, so OnTimeChange does not run for a picked date, and the estimate and OK are
    // refreshed here instead.
    date = chosen;
    SetSpin(m_spinFrom, GetStart());
    SetSpin(m_spinTo, GetEnd());
    if (date != before) {
        ScheduleSizeEstimate();
        EnableOk();
    }
}

bool CDlgArchive::ValidTimes() const
{
    // Before the controls are filled there is nothing worth judging, so the times count as not
    // valid.
    if (!m_controlsReady)
        return false;
    const COleDateTime start = GetStart(), end = GetEnd();
    if (start.GetStatus() != COleDateTime::valid || end.GetStatus() != COleDateTime::valid)
        return false;
    // Order is judged in GMT, the form in which the times are later handed to the recorder, and
    // equal times are refused.
    if (!(CTimeUtils::DisplayTime2Gmt(end) > CTimeUtils::DisplayTime2Gmt(start)))
        return false;
    // Overlap is enough; the range need not lie inside the recording. With a recording from 08:00
    // to 12:00, 07:00 to 09:00 passes, while 12:00 to 13:00 does not because its start is not
    // before the recording's end.
    if (m_rangeKnown && !(start < m_rangeEnd && end > m_rangeBegin))
        return false;
    return true;
}

// Trims the times to the recording and returns whether anything changed. False therefore also
// covers invalid times, which are left as they are.
bool CDlgArchive::AdjustTimes()
{
    UpdateDataFromControls();
    COleDateTime start = GetStart(), end = GetEnd();
    if (start.GetStatus() != COleDateTime::valid || end.GetStatus() != COleDateTime::valid)
        return false;
    const COleDateTime oldStart = start, oldEnd = end;
    // With a recording from 08:00 to 12:00, a request for 07:30 to 12:30 becomes 08:00 to 12:00. A
    // start at or after 12:00:00 becomes 11:59:59, which leaves room for a range of one second.
    if (m_rangeKnown) {
        if (start < m_rangeBegin)
            start = m_rangeBegin;
        else if (start >= m_rangeEnd)
            start = COleDateTime(m_rangeEnd.m_dt - kSecond);
    }
    // The end follows the corrected start, one second later at the least, and is held to the
    // recording's end only after that.
    if (end <= start)
        end = COleDateTime(start.m_dt + kSecond);
    if (m_rangeKnown && end > m_rangeEnd)
        end = m_rangeEnd;
    const bool changed = start != oldStart || end != oldEnd;
    // Members and spins are updated together, because the next UpdateDataFromControls reads the
    // spins and would otherwise restore the old times.
    if (changed) {
        Split(start, m_fromDate, m_fromTime);
        Split(end, m_toDate, m_toTime);
        SetSpin(m_spinFrom, start);
        SetSpin(m_spinTo, end);
    }
    return changed;
}

// ---- Cameras, formats and OK ----

void CDlgArchive::OnStateButtonClick(UINT item)
{
    // The format buttons are separate controls, so clearing the other two is done by hand. The
    // size search does not depend on the format, so no new estimate is scheduled, unlike for a
    // camera box below.
    if (item == kAsfId || item == kNativeId || item == kMp4Id) {
        for (CKivBitmapButton* button : {&m_btnAsf, &m_btnNative, &m_btnMp4})
            button->SetCheck(static_cast<UINT>(button->GetDlgCtrlID()) == item ? 1 : 0);
        EnableOk();
        return;
    }
    UpdateDataFromControls();
    ScheduleSizeEstimate();
    EnableOk();
}

// Native is the fallback, so a state with no button checked still gives a usable format.
int CDlgArchive::SelectedFormat() const
{
    if (m_btnAsf.GetCheck() == 1)
        return EXPORT_FORMAT_ASF;
    if (m_btnMp4.GetCheck() == 1)
        return EXPORT_FORMAT_MP4;
    return EXPORT_FORMAT_NATIVE;
}

// Works out the whole state afresh. The format buttons are reset first, so that limits set by a
// camera that is no longer checked fall away. The first reason found against the export is kept in
// m_refusal, which OnOK shows to the user.
void CDlgArchive::EnableOk()
{
    m_btnAsf.EnableWindow(m_asfAvailable ? TRUE : FALSE);
    m_btnNative.EnableWindow(TRUE);
    m_btnMp4.EnableWindow(TRUE);

    QString refusal;
    bool possible = false;
    if (!ValidTimes()) {
        // ValidTimes only says no; this tells its reasons apart. Times in proper order must have
        // missed the recording, while invalid or reversed ones get the text about order.
        const COleDateTime start = GetStart(), end = GetEnd();
        const bool ordered = start.GetStatus() == COleDateTime::valid && end.GetStatus() == COleDateTime::valid &&
                             CTimeUtils::DisplayTime2Gmt(end) > CTimeUtils::DisplayTime2Gmt(start);
        refusal = LoadKivString(ordered ? IDS_TIMES_RANGE : IDS_TIMES_ORDER);
    } else {
        bool any = false, nativeAllowed = true, mp4Allowed = true;
        for (int row = 0; row < CameraRows(); ++row) {
            if (!IsChecked(row))
                continue;
            any = true;
            const int type = m_env->GetDeviceType(m_cameras[static_cast<size_t>(row)].first);
            // An unknown device type, given as a negative number, and the Kelta family put no
            // limit on the formats.
            if (type < 0 || devicefamily::IsKelta(type))
                continue;
            // This family leaves ASF as the only format. If ASF is not available either, no format
            // remains and the refusal below says so.
            if (devicefamily::IsFenwo(type)) {
                if (m_asfAvailable)
                    m_btnAsf.SetCheck(1);
                m_btnNative.SetCheck(0);
                m_btnMp4.SetCheck(0);
                m_btnNative.EnableWindow(FALSE);
                m_btnMp4.EnableWindow(FALSE);
                nativeAllowed = false;
                mp4Allowed = false;
            } else {
                // The remaining families rule out MP4 but allow ASF and native, so a checked MP4
                // moves to native. An ASF choice is kept, including one that an earlier row has
                // just forced.
                if (m_btnAsf.GetCheck() != 1)
                    m_btnNative.SetCheck(1);
                m_btnMp4.SetCheck(0);
                m_btnMp4.EnableWindow(FALSE);
                mp4Allowed = false;
            }
        }
        if (!any)
            refusal = LoadKivString(IDS_NO_CAMERA_CHECKED);
        else if (!(nativeAllowed || m_asfAvailable || mp4Allowed))
            refusal = LoadKivString(IDS_NO_FORMAT);
        else
            possible = true;
    }
    // A format button left checked while disabled would be exported all the same.
    if (!m_btnAsf.GetCheck() && !m_btnNative.GetCheck() && !m_btnMp4.GetCheck() && m_btnNative.IsWindowEnabled())
        m_btnNative.SetCheck(1);

    // Called even when a refusal is already known, because it also colours the size text.
    const bool sufficient = TestFreeSpace();

    QString path;
    const int kind = m_location->GetFullName(path);
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    QString checked = name;
    // The order decides which reason is shown: the target first, then the name, then the space. A
    // finished estimate that does not fit refuses the export; one still pending does so only when
    // m_estimateRequired is set.
    if (refusal.isEmpty()) {
        if ((kind != kExistingFile && kind != kExistingFolder) || archivenames::Stem(name).trimmed().isEmpty())
            refusal = LoadKivString(IDS_NO_TARGET);
        else if (!ValidateFileName(checked, false))
            refusal = LoadKivString(IDS_BAD_NAME);
        else if (m_estimateFinished && !sufficient)
            refusal = LoadKivString(IDS_NO_SPACE);
        else if (!m_estimateFinished && m_estimateRequired)
            refusal = LoadKivString(IDS_ESTIMATE_PENDING);
    }
    m_okPossible = possible && refusal.isEmpty();
    m_refusal = refusal;
    m_btnOk.EnableWindow(m_okPossible ? TRUE : FALSE);
}

void CDlgArchive::OnChangeEditBox()
{
    if (m_settingName)
        return;
    // From the first edit by the user on, EstimateSize no longer replaces the name with the
    // default one.
    m_nameEdited = true;
    UpdateDataFromControls();
    EnableOk();
}

void CDlgArchive::Refuse(const QString& reason)
{
    KivMessageBox(reason, IDS_KIV_WARNING, MB_OK | MB_ICONEXCLAMATION);
}

void CDlgArchive::OnOK()
{
    Trace(TRACE_INFO, u"CDlgArchive::OnOK", u"User clicked <Start %s>", m_btnOk.GetText());
    // The controls are read and judged once more, so the decision rests on what they hold now and
    // not on the last change message.
    UpdateDataFromControls();
    EnableOk();
    // Return reaches here with OK disabled too: the operator learns why nothing starts.
    if (!m_okPossible) {
        Refuse(m_refusal);
        return;
    }
    // The times have just passed ValidTimes, so they overlap any known recording range and are
    // only trimmed to it. Whether something changed makes no difference here.
    AdjustTimes();
    // Earlier files of the name are settled while the dialog is still open: an operator who keeps
    // them comes back here to choose another name instead of losing the dialog.
    if (!HandleFilesExists(TargetPath(), SelectedFormat())) {
        ::SetFocus(::GetDlgItem(m_location->m_hWnd, CKivBrowser::kNameEditId));
        return;
    }
    EndDialog(IDOK);
}

void CDlgArchive::OnCancel()
{
    Trace(TRACE_INFO, u"CDlgArchive::OnCancel", u"User clicked <Cancel>");
    // Cancelling also writes to the size label and the warning, so it comes before the dialog is
    // ended.
    CancelVideoSizeEstimation();
    EndDialog(IDCANCEL);
}

BOOL CDlgArchive::PreTranslateMessage(MSG* msg)
{
    // Return in a spin commits its edit there instead of starting the export.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN)
        for (CKivSpinDateTime* spin : {&m_spinFrom, &m_spinTo})
            if (spin->m_hWnd && (msg->hwnd == spin->m_hWnd || ::IsChild(spin->m_hWnd, msg->hwnd)))
                return FALSE;
    return CKivDialog::PreTranslateMessage(msg);
}

// ---- Archive ----

QString CDlgArchive::TargetPath() const
{
    return m_strFolder + m_strName;
}

bool CDlgArchive::Archive()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor on each of the return paths below; a new early return needs no extra
    // code.
    struct Restore {
        ~Restore() { QGuiApplication::restoreOverrideCursor(); }
    } restore;
    const COleDateTime start = CTimeUtils::DisplayTime2Gmt(GetStart());
    const COleDateTime end = CTimeUtils::DisplayTime2Gmt(GetEnd());
    const QString path = TargetPath();
    Trace(TRACE_INFO, u"CDlgArchive::Archive", u"Archiving video, name=%s, from=%s, to=%s (GMT)", path,
          CTimeUtils::ConvertToLocalSettingsFormattedDateTime(start),
          CTimeUtils::ConvertToLocalSettingsFormattedDateTime(end));
    // This stops the search but leaves m_estimateFinished false, so the check after the loop still
    // sees that no size was obtained.
    if (!m_estimateFinished)
        CancelVideoSizeEstimation();

    std::vector<CameraPair> checked;
    bool needsEstimate = false;
    for (int row = 0; row < CameraRows(); ++row) {
        if (!IsChecked(row))
            continue;
        checked.push_back(m_cameras[static_cast<size_t>(row)]);
        // The same family rule by which EstimateSize sets m_estimateRequired, applied here to the
        // cameras that are really exported.
        needsEstimate = needsEstimate || devicefamily::IsTavikB(m_env->GetDeviceType(checked.back().first));
    }
    if (!m_estimateFinished && needsEstimate) {
        Refuse(LoadKivString(IDS_ESTIMATE_PENDING));
        return false;
    }
    if (checked.empty()) {
        Refuse(LoadKivString(IDS_NO_CAMERA_CHECKED));
        return false;
    }
    IRecorder* recorder = m_env->GetRecorder();
    if (!recorder) {
        KivMessageBox(LoadKivString(IDS_NO_RECORDER), IDS_KIV_ERROR, MB_OK | MB_ICONHAND);
        return false;
    }
    const int format = SelectedFormat();
    // After OnOK has settled the earlier files, this finds something only if a matching file has
    // appeared since.
    if (!HandleFilesExists(path, format))
        return false;

    QString remembered = m_strFolder;
    m_env->AddRecentFolder(remembered);
    const ArchiveDialogParts& parts = GetArchiveDialogParts();
    // The folder is added unless a supplied callback says no. It goes in without its closing
    // slash, "/video/out/" as "/video/out", except for the root "/", which would become empty.
    if (!parts.addToMonitor || parts.addToMonitor(*m_location))
        m_env->AddMonitorLocation(m_strFolder.size() > 1 ? m_strFolder.left(m_strFolder.size() - 1) : m_strFolder);
    if (format == EXPORT_FORMAT_NATIVE && parts.copyPlayer)
        parts.copyPlayer(m_strFolder);

    ISDKMediaFileWriter* writer = nullptr;
    const DATE gmtStart = start.m_dt, gmtEnd = end.m_dt;
    // A job that reports success but hands back no writer is treated as a failure too, since there
    // would be nothing to start.
    if (!recorder->AddExportJob(checked, &gmtStart, &gmtEnd, path, format, &writer) || !writer) {
        KivMessageBox(LoadKivString(IDS_ARCHIVE_CREATE_FAILED), IDS_KIV_ERROR, MB_OK | MB_ICONHAND);
        return false;
    }
    // The writer is released right after the start, so this function keeps no hold on the running
    // export.
    writer->Start();
    writer->Release();
    return true;
}

// Returns true when the name is free, either from the start or because the earlier files were
// removed. False means that the caller must not write: a file is in use, the operator declined, or
// a removal failed.
bool CDlgArchive::HandleFilesExists(const QString& checkPath, int format)
{
    const QFileInfo check(checkPath);
    const QString title = check.fileName();
    const std::vector<QString> extensions = archivenames::FormatExtensions(format);
    // The folder is listed and matched by name because an export may have left more than one file.
    // Hidden and system files are included, so that they are found as well.
    const QDir folder(check.path());
    QStringList matches;
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (archivenames::IsFileOfExport(entry.fileName(), title, extensions))
            matches << entry.absoluteFilePath();
    if (matches.isEmpty())
        return true;
    // Deleting a file a running export still writes would lose that export.
    for (const QString& file : matches)
        if (m_env->IsFileBeingWritten(file)) {
            KivMessageBox(KivFormat(LoadKivString(IDS_BEING_WRITTEN), {checkPath}), IDS_KIV_WARNING,
                          MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
    // Reached only once none of the matches is being written, so a refusal for that reason comes
    // before anything has been deleted.
    if (KivMessageBoxFormat(IDS_FILES_EXIST, IDS_KIV_WARNING, kQuestionStyle, {checkPath}) != IDYES)
        return false;
    for (const QString& file : matches) {
        // The application may have the file open itself, so it is closed before it is removed.
        m_env->CloseMediaFile(file);
        // The first failure ends the loop. Files earlier in the list are already gone by then, and
        // the name does not count as free.
        if (!QFile::remove(file)) {
            KivMessageBoxFormat(IDS_NOT_REMOVED, IDS_KIV_ERROR, MB_OK | MB_ICONEXCLAMATION, {file});
            return false;
        }
    }
    return true;
}

// ---- Size estimate ----

void CDlgArchive::SetSizeText(const QString& text, bool calculatingName)
{
    m_lblSizeValue.SetText(text);
    // The window text serves as the control's name, apart from the text shown: a shown "12 MB"
    // gives the name "ExportSize12 MB". Texts that are no result share the one calculating name.
    const QString name =
        calculatingName ? QStringLiteral("ExportSizeCalculating...") : QStringLiteral("ExportSize") + text;
    m_lblSizeValue.SetWindowText(name);
}

void CDlgArchive::SetSizeColour(COLORREF colour)
{
    m_sizeColour = colour;
    m_lblSizeValue.SetForeColor(colour);
}

// Each call cancels the previous timer and searches, so a burst of changes leads to one search,
// kEstimateDelay after the last of them. The calculating text is set after the cancel, which
// writes its own text to the label.
void CDlgArchive::ScheduleSizeEstimate()
{
    m_estimateFinished = false;
    CancelVideoSizeEstimation();
    SetSizeText(LoadKivString(IDS_CALCULATING), true);
    m_warning.ShowWindow(SW_HIDE);
    m_estimateTimer = SetTimer(kEstimateTimer, kEstimateDelay);
}

void CDlgArchive::OnTimer(UINT_PTR id)
{
    // The timer is used as a one-shot. Comparing with m_estimateTimer ignores a tick that was
    // already queued when the timer was cancelled, since the member is then 0.
    if (id == kEstimateTimer && m_estimateTimer == id) {
        KillTimer(m_estimateTimer);
        m_estimateTimer = 0;
        EstimateSize();
        return;
    }
    CKivDialog::OnTimer(id);
}

void CDlgArchive::EstimateSize()
{
    UpdateDataFromControls();
    const COleDateTime startShown = GetStart(), endShown = GetEnd();
    if (startShown.GetStatus() != COleDateTime::valid || endShown.GetStatus() != COleDateTime::valid)
        return;
    // A negative size means unknown. TestFreeSpace never finds room for it, so a size left over
    // from earlier times cannot pass for the new one.
    m_estimatedSize = -1;
    const COleDateTime start = CTimeUtils::DisplayTime2Gmt(startShown);
    const COleDateTime end = CTimeUtils::DisplayTime2Gmt(endShown);
    CancelVideoSizeEstimation();
    SetSizeText(LoadKivString(IDS_CALCULATING), true);
    m_warning.ShowWindow(SW_HIDE);

    bool available = true;
    m_estimateRequired = false;
    bool any = false;
    std::vector<CameraId> cameras;
    for (int row = 0; row < CameraRows(); ++row) {
        if (!IsChecked(row))
            continue;
        any = true;
        const CameraPair& pair = m_cameras[static_cast<size_t>(row)];
        const int type = m_env->GetDeviceType(pair.first);
        // One such camera makes the total unknown, so the loop stops and no search is started.
        if (devicefamily::IsFenwo(type)) {
            available = false;
            break;
        }
        if (devicefamily::IsTavikB(type))
            m_estimateRequired = true;
        cameras.push_back(pair.first);
        // The second id of a pair is optional; when it is valid, its data counts towards the size
        // as well.
        if (pair.second.IsValid())
            cameras.push_back(pair.second);
    }
    if (end > start && any) {
        if (!m_nameEdited)
            ShowDefaultName();
        if (available) {
            // Tells the destructor that a search holding this object may be outstanding. The
            // answer comes through OnSearchDataSizeResultAvailable, and nothing in this branch
            // marks the estimate finished.
            ++m_searches;
            if (!m_env->StartDataSizeSearch(this, start.m_dt, end.m_dt, cameras))
                SetSizeText(LoadKivString(IDS_NOT_AVAILABLE), true);
        } else {
            SetSizeText(LoadKivString(IDS_UNKNOWN), true);
        }
    } else {
        // An empty range or no checked camera needs no search, so the estimate is complete at
        // once. EnableOk refuses such a choice because of its times or cameras.
        m_estimateFinished = true;
        SetSizeText(KivFormat(QStringLiteral("0 %s"), {LoadKivString(IDS_MB)}), false);
        SetSizeColour(kRed);
        m_warning.ShowWindow(SW_HIDE);
    }
    EnableOk();
}

// Stops both stages, the waiting timer and the running searches. It leaves m_estimateFinished to
// the callers and resets the label, so a caller that wants another text has to set it afterwards.
void CDlgArchive::CancelVideoSizeEstimation()
{
    if (m_estimateTimer) {
        KillTimer(m_estimateTimer);
        m_estimateTimer = 0;
    }
    m_env->CancelDataSizeSearches();
    SetSizeText(LoadKivString(IDS_UNKNOWN), true);
    SetSizeColour(kBlack);
    if (m_warning.m_hWnd)
        m_warning.ShowWindow(SW_HIDE);
}

void CDlgArchive::OnSearchDataSizeResultAvailable(mediadb::ISDKMediaDatabase*,
                                                  mediadb::ISDKSearchResultDataSize* result)
{
    // A result that comes without data, or after the window has gone, is dropped before any
    // control is touched.
    if (!result || !m_hWnd)
        return;
    m_estimatedSize = result->GetDataSize();
    // Set before EnableOk runs, because both the refusal texts and TestFreeSpace depend on it.
    m_estimateFinished = true;
    const QString mb = LoadKivString(IDS_MB);
    QString text;
    // The size is in whole megabytes, so 0 stands for less than one and is shown as "< 1", while a
    // negative value is shown as unknown.
    if (m_estimatedSize > 0)
        text = KivFormat(QStringLiteral("%d %s"), {QString::number(m_estimatedSize), mb});
    else if (m_estimatedSize == 0)
        text = KivFormat(QStringLiteral("< 1 %s"), {mb});
    else
        text = LoadKivString(IDS_UNKNOWN);
    SetSizeText(text, false);
    m_warning.ShowWindow(m_estimatedSize >= kWarningMegabytes ? SW_SHOW : SW_HIDE);
    EnableOk();
    m_btnOk.SetFocus();
}

bool CDlgArchive::TestFreeSpace()
{
    // Until a size is known there is nothing to compare, so the text stays neutral. EnableOk looks
    // at m_estimateFinished before it takes this false for a lack of space.
    if (!m_estimateFinished) {
        SetSizeColour(kWhite);
        return false;
    }
    const QString folder = m_strFolder;
    const int64_t existingTarget = FileSize(folder + m_strName);
    const ArchiveDialogParts& parts = GetArchiveDialogParts();
    const int64_t existingPlayer =
        parts.existingPlayerBytes ? parts.existingPlayerBytes(folder)
                                  : FileSize(folder + QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // A player already in the folder is offset against the new one. If the existing one is larger,
    // the need turns negative and counts as extra room.
    const int64_t playerNeed = m_playerSize - existingPlayer;
    const std::optional<int64_t> free = m_env->GetFreeBytes(folder);
    bool sufficient = false;
    // When the free space cannot be determined or the size is unknown, the export counts as not
    // fitting.
    if (free && m_estimatedSize >= 0) {
        // Shifting by 20 turns bytes into whole megabytes. With 5000 MB free, a 50 MB player still
        // to be copied and no existing target, the room is 4950 MB: an estimate of 4949 fits, one
        // of 4950 does not.
        const int64_t room = *free - playerNeed + existingTarget;
        sufficient = room >= 0 && (room >> 20) > m_estimatedSize;
    }
    SetSizeColour(sufficient ? kWhite : kRed);
    return sufficient;
}

LRESULT CDlgArchive::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The toolkit's messages carry the bare control id in wParam. WM_COMMAND packs the id into the
    // low word and the notification code into the high word, so that case takes wParam apart
    // itself.
    const UINT item = static_cast<UINT>(wParam);
    switch (message) {
    case WM_KIVDATETIME_CHANGED:
        OnTimeChange(item);
        return 0;
    case WM_KIVBUTTON_CHECKED:
        OnStateButtonClick(item);
        return 0;
    case WM_KIVBUTTON_CLICKED:
        if (item == kCalendarFromId || item == kCalendarToId) {
            OnPersistBtnClick(item == kCalendarFromId);
            return 0;
        }
        break;
    case WM_COMMAND:
        // The calendar buttons are served by WM_KIVBUTTON_CLICKED above, so their WM_COMMAND is
        // consumed here and not passed on.
        if (LOWORD(wParam) == kCalendarFromId || LOWORD(wParam) == kCalendarToId)
            return 0;
        if (LOWORD(wParam) == kNameEditId && HIWORD(wParam) == EN_CHANGE) {
            EnableOk();
            return 0;
        }
        break;
    // Consumed for any edit field, but only the name field leads to an action; the camera name
    // fields merely display text.
    case WM_KIVEDIT_CHANGE:
        if (item == kNameEditId)
            OnChangeEditBox();
        return 0;
    case WM_BROWSE_CHANGEEDITBOX:
        if (item == kLocationId)
            OnChangeEditBox();
        return 0;
    case WM_BROWSE_FILESAVE:
    case WM_BROWSE_FILESELECTED:
    case WM_BROWSE_FILEOPEN:
        UpdateDataFromControls();
        EnableOk();
        return 0;
    case WM_BROWSE_NEWFOLDERSELECTED:
        UpdateDataFromControls();
        EnableOk();
        return 0;
    default:
        break;
    }
    return CKivDialog::WindowProc(message, wParam, lParam);
}
