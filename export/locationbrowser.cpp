/*
 * Adds the export dialog's own labels, a check box and a hint to the base browser, and places
 * these and the base's combo, name edit and file list by hand. CreateChildren lets the base make
 * its children first, makes the additions once and then runs the first layout; WindowProc repeats
 * the layout on every WM_SIZE. m_childrenMade links the two, since a size message that comes
 * before the additions exist must not place anything. The number of monitor locations is read anew
 * in each layout, so the hint appears or goes only when a layout runs.
 */
#include "export/locationbrowser.h"

#include <algorithm>

#include "export/exportlocationstrings.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "ui/toolkit/language.h"

namespace {

// The program's text (viewer.strings): its header lies above this layer.
constexpr UINT IDS_LOCATION = 1527;
// The toolkit's check-box pictures, as the export dialog's camera boxes use them.
constexpr UINT kBoxUp = 709;
constexpr UINT kBoxChecked = 710;
constexpr UINT kBoxDisabled = 711;
constexpr UINT kBoxDisabledChecked = 712;
constexpr int kBoxSize = 13;
constexpr int kCheckStyle = 1; // a check box of pictures alone: its text is the label beside it
constexpr COLORREF kWhite = 0xFFFFFF;
// The export dialog's row labels.
constexpr int kFieldLabelHeight = 14;
constexpr int kFieldLabelWeight = 500;

// Takes edges rather than a size. In a client area narrower than the label column the right edge
// falls left of the left one, and the size is then held at 0: left 58 and right 40 give width 0,
// not -18.
void Place(CWnd& child, int left, int top, int right, int bottom)
{
    if (child.m_hWnd)
        ::MoveWindow(child.m_hWnd, left, top, std::max(0, right - left), std::max(0, bottom - top), TRUE);
}

// The child's present window height, so that a layout keeps the height a control already has; the
// fallback serves a child without a window or with an empty rectangle.
int HeightOf(CWnd& child, int fallback)
{
    RECT r{};
    if (!child.m_hWnd || !::GetWindowRect(child.m_hWnd, &r) || r.bottom <= r.top)
        return fallback;
    return r.bottom - r.top;
}

} // namespace

CAppBrowser::CAppBrowser() = default;

CAppBrowser::~CAppBrowser() = default;

// A repeated call runs the base again and lays out again, but makes no second set of labels.
int CAppBrowser::CreateChildren(int rootKind, const QString& rootPath, bool deferFill)
{
    const int made = CKivBrowser::CreateChildren(rootKind, rootPath, deferFill);
    if (!made)
        return 0;
    if (!m_childrenMade) {
        // A placeholder: LayoutChildren below gives every control its real place.
        const RECT none{0, 0, 10, 10};
        for (auto [label, id, text] : {std::tuple{&m_locationLabel, kFieldLabelId, IDS_LOCATION},
                                       std::tuple{&m_nameLabel, kFieldLabelId, IDS_NAME},
                                       std::tuple{&m_monitorLabel, kMonitorLabelId, IDS_ADD_LOCATION},
                                       std::tuple{&m_limitHint, kLimitHintId, IDS_LAST_ENTRY_REMOVED}}) {
            label->Create(id, none, this);
            label->SetBackColor(kBackground);
            label->SetForeColor(kWhite);
            label->SetText(LoadKivString(text));
        }
        // The field labels read as the dialog's row labels beside them ("From", "To", "Camera").
        for (CKivLabel* label : {&m_locationLabel, &m_nameLabel}) {
            label->SetFont(kFieldLabelHeight, kFieldLabelWeight);
            label->SetVerAlignment(1);
        }
        m_limitHint.SetFont(12, 500);
        m_addToMonitor.Create(u"Archive.btnAddToMonitor", WS_CHILD | WS_VISIBLE | WS_TABSTOP, none, this,
                              kAddToMonitorId);
        m_addToMonitor.SetUseDrawFrame(FALSE);
        m_addToMonitor.SetButtonStyle(kCheckStyle);
        m_addToMonitor.SetPictureUp(kBoxUp);
        m_addToMonitor.SetPictureRollover(kBoxUp);
        m_addToMonitor.SetPictureDown(kBoxChecked);
        m_addToMonitor.SetPictureSelected(kBoxChecked);
        m_addToMonitor.SetPictureDownAndSelected(kBoxChecked);
        m_addToMonitor.SetPictureDisabled(kBoxDisabled);
        m_addToMonitor.SetPictureDisabledAndSelected(kBoxDisabledChecked);
        m_addToMonitor.SetBackColor(kBackground);
        // Set only when the box is made, so a later call leaves the user's choice alone.
        m_addToMonitor.SetCheck(1);
        m_childrenMade = true;
    }
    // Laid out here explicitly, because size messages that came before the flag was set were
    // ignored.
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    LayoutChildren(client.right - client.left, client.bottom - client.top);
    return made;
}

// A count function that was set takes precedence over the profile. Without a user setup or a
// current profile the count is 0, which keeps the hint hidden.
std::size_t CAppBrowser::MonitorLocationCount() const
{
    if (m_locationCount)
        return m_locationCount();
    IUserSetup* setup = GetExistingUserSetup();
    IUserProfile* profile = setup ? setup->GetCurrentProfile() : nullptr;
    return profile ? profile->GetExportMonitorLocations().size() : 0;
}

void CAppBrowser::LayoutChildren(int W, int H)
{
    if (!m_childrenMade)
        return;
    // T is the taller and L the wider of the two field labels, so both rows share one label column
    // whatever the language; the fields start 8 pixels right of it.
    const SIZE location = m_locationLabel.GetTextSize(m_locationLabel.GetText(), 0);
    const SIZE name = m_nameLabel.GetTextSize(m_nameLabel.GetText(), 0);
    const int T = std::max(location.cy, name.cy);
    const int L = std::max(location.cx, name.cx);
    const int field = L + 8;

    Place(m_locationLabel, 0, 4, L + 4, T + 12);
    Place(Combo(), field, 4, W, 4 + HeightOf(Combo(), 25));
    const int boxTop = T + 21;
    Place(m_addToMonitor, field, boxTop, field + kBoxSize, boxTop + kBoxSize);
    const int monitorLeft = field + kBoxSize + 8;
    Place(m_monitorLabel, monitorLeft, boxTop, W, boxTop + T);

    // The hint takes one more text line and narrows the gap. With T = 14, boxTop is 35: the name
    // row starts at 35 + 14 + 16 = 65 without the hint and at 49 + 14 + 8 = 71 with it.
    int gap = 16;
    int baseLine = boxTop;
    if (MonitorLocationCount() > kLocationsWithoutHint) {
        Place(m_limitHint, monitorLeft, boxTop + T, W, boxTop + 2 * T);
        m_limitHint.ShowWindow(SW_SHOW);
        gap = 8;
        baseLine = boxTop + T;
    } else {
        m_limitHint.ShowWindow(SW_HIDE);
    }
    const int nameTop = baseLine + T + gap;
    Place(m_nameLabel, 0, nameTop, L + 4, nameTop + T + 12);
    const int editBottom = nameTop + HeightOf(NameEdit(), 25);
    Place(NameEdit(), field, nameTop, W, editBottom);
    // In view mode 0 the file list takes the rest of the area; in mode 1 it stays hidden.
    Place(FileList(), field, editBottom + 4, W, H);

    // The hint is left out here, as its visibility was decided above.
    for (CKivLabel* label : {&m_locationLabel, &m_nameLabel, &m_monitorLabel})
        label->ShowWindow(SW_SHOW);
    m_addToMonitor.ShowWindow(SW_SHOW);
}

LRESULT CAppBrowser::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The base handles the message first, so on WM_SIZE the placement made here is the last one.
    const LRESULT result = CKivBrowser::WindowProc(message, wParam, lParam);
    if (message == WM_SIZE)
        LayoutChildren(LOWORD(static_cast<std::uintptr_t>(lParam)), HIWORD(static_cast<std::uintptr_t>(lParam)));
    return result;
}
