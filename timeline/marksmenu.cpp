/*
 * Answers the pointer over the timeline's rows: a hover becomes a tooltip text and a right click
 * becomes a menu whose chosen command is carried out here. The tooltip path turns x into a time
 * and y into a cache line, then reads which kinds of marks that line has at that time. The menu
 * path picks between the selection's menu and the rows' own, waits for the choice and hands it to
 * whichever owns the menu. The rows' own commands act only on the shared cache, moving its view
 * range or switching which search-result kind is shown.
 */
#include "timeline/marksmenu.h"

#include "common/timeutils.h"
#include "platform/ui/menu.h"
#include "timeline/marksstrings.h"
#include "timeline/rows.h"
#include "timeline/selectionstrings.h"
#include "ui/toolkit/language.h"

namespace timeline {
namespace {

// The word of the last kind of a group present at the time; empty when none is.
QString LastPresent(const CTNXTimelineCacheCamera* line, DATE time, std::initializer_list<std::pair<int, UINT>> group)
{
    // Each kind that is present overwrites the word before it, so a group is listed in rising
    // priority. With kinds 4 and 1 both at the time, the alarm group yields the word of kind 1.
    QString word;
    for (const auto& [kind, text] : group)
        if (const CTNXTimelineCacheCameraMarks* marks = line ? line->GetKindMarks(kind) : nullptr;
            marks && marks->HasMarkAt(time))
            word = LoadKivString(text);
    return word;
}

bool Present(const CTNXTimelineCacheCamera* line, int kind, DATE time)
{
    // A null line, as for a point below the last row, counts as having no marks.
    const CTNXTimelineCacheCameraMarks* marks = line ? line->GetKindMarks(kind) : nullptr;
    return marks && marks->HasMarkAt(time);
}

} // namespace

// At most one of the three kinds stays shown after a switch on: with 30 shown, toggling 32 shows
// 32 and hides 30 and 31. Toggling 32 again hides it and leaves the others hidden.
void ToggleSearchResultKind(CTNXTimelineCache& cache, int kind, int other1, int other2)
{
    if (cache.IsKindShown(kind)) {
        cache.SetKindShown(kind, false);
        return;
    }
    cache.SetKindShown(kind, true);
    cache.SetKindShown(other1, false);
    cache.SetKindShown(other2, false);
}

void CTNXTimelineMarksWnd::OnMouseHover(CPoint point)
{
    if (!m_cache || m_cache->empty())
        return;
    m_hover = point;
    const QString text = GetTooltipText(point);
    if (text.isEmpty())
        return;
    m_tooltip.SetText(text);
    m_tooltip.Show(point, true);
}

QString CTNXTimelineMarksWnd::GetTooltipText(POINT point)
{
    if (!m_cache)
        return {};
    const DATE t = TimeOf(point.x);
    const QString when =
        CTimeUtils::ConvertToLocalSettingsFormattedDateTime(CTimeUtils::Gmt2DisplayTime(COleDateTime(t)));
    const int row = (m_offset + point.y - static_cast<int>(m_client.top)) / kRowHeight;
    // The duration shows here only while the label is too narrow to show it.
    if (m_selection && SelectionHit(point) == CTNXTimelineSelection::kHitLabel)
        return m_selection->IsLabelTextShown() ? QString() : m_selection->GetDurationText();
    // The sign is tested before the cast, because a negative row would turn into a huge unsigned
    // line number.
    const CTNXTimelineCacheCamera* line = row >= 0 ? m_cache->GetLine(static_cast<unsigned int>(row)) : nullptr;
    const mediadb::CTNXTimeInterval at(t, t);
    // Kind 32 is tried first and its text replaces that of 30. Every mark adds at least a line
    // break, so texts stays empty only when GetMarks returned nothing, and the time ends up on the
    // last line.
    for (int kind : {32, 30}) {
        if (!Present(line, kind, t))
            continue;
        MarkSet marks;
        m_cache->GetMarks(static_cast<unsigned int>(row), kind, at, marks);
        QString texts;
        for (const mediadb::ISDKTimeInterval* mark : marks)
            texts += mark->GetText() + QLatin1Char('\n');
        if (!texts.isEmpty())
            return texts + when;
    }
    const QString alarm =
        LastPresent(line, t, {{4, IDS_MARK_MOTION_ALARM}, {23, IDS_MARK_TEXT_ALARM}, {1, IDS_MARK_ALARM_INPUT_ALARM}});
    const QString activity =
        LastPresent(line, t, {{21, IDS_MARK_MOTION}, {22, IDS_MARK_TEXT}, {20, IDS_MARK_ALARM_INPUT}});
    const QString state = LastPresent(
        line, t,
        {{8, IDS_MARK_VIDEO_LOSS}, {10, IDS_MARK_OFFLINE}, {9, IDS_MARK_PROTECTED}, {24, IDS_MARK_RESTRICTED}});
    // Stays empty without a line, which makes the whole tooltip empty there; with a line it always
    // gets a word.
    QString recording;
    if (line) {
        const bool video = Present(line, 6, t), audio = Present(line, 7, t);
        if (video && audio)
            recording = LoadKivString(IDS_MARK_VIDEO) + QStringLiteral(" + ") + LoadKivString(IDS_MARK_AUDIO);
        else if (video)
            recording = LoadKivString(IDS_MARK_VIDEO);
        else if (audio)
            recording = LoadKivString(IDS_MARK_AUDIO);
        else
            recording = LoadKivString(IDS_MARK_NO_RECORDING);
    }
    // With all three groups present the head reads "alarm, activity (state)"; a state alone stands
    // without brackets. The recording word is used only when all three are empty.
    QString head = alarm;
    if (!activity.isEmpty())
        head += (head.isEmpty() ? QString() : QStringLiteral(", ")) + activity;
    if (!state.isEmpty())
        head += head.isEmpty() ? state : QStringLiteral(" (") + state + QLatin1Char(')');
    if (head.isEmpty())
        head = recording;
    return head.isEmpty() ? QString() : head + QStringLiteral(": ") + when;
}

BOOL CTNXTimelineMarksWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The popup menu is tracked with this window as owner, so the menu's own messages arrive here
    // and are offered to the menu code first.
    if (RouteKivMenuMessage(this, message, wParam, lParam, result))
        return TRUE;
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

void CTNXTimelineMarksWnd::ShowContextMenu(POINT point, CWnd* source)
{
    if (!m_hasData || !m_cache || m_cache->empty() || !m_hWnd)
        return;
    // Both comparisons are strict, so a click exactly on either edge of the selection gets the
    // rows' own menu.
    const bool inSelection = m_selection && m_cache->IsRangeSelected() &&
                             XOf(m_cache->GetBeginSelectionRange()) < point.x &&
                             point.x < XOf(m_cache->GetEndSelectionRange());
    CKivMenu& menu = inSelection ? m_selection->GetMenu() : m_menu;
    if (inSelection)
        m_selection->BuildContextMenu();
    else
        BuildContextMenu();
    POINT screen = point;
    ::ClientToScreen(source ? source->GetSafeHwnd() : m_hWnd, &screen);
    // TPM_RETURNCMD makes the call wait and return the chosen id instead of posting WM_COMMAND; a
    // dismissed menu returns 0. The owner is this window even when the click came from the ruler.
    const UINT command = static_cast<UINT>(
        ::TrackPopupMenu(menu.m_hMenu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, m_hWnd, nullptr));
    Repaint();
    if (inSelection) {
        if (command != 0)
            m_selection->OnCommand(command);
    } else {
        OnContextCommand(command);
    }
}

void CTNXTimelineMarksWnd::BuildContextMenu()
{
    // The menu is rebuilt for each opening because its entries depend on the selection and on the
    // kinds shown. The old handle is detached and destroyed before a new one is attached.
    m_menu.DeleteItems();
    if (m_menu.m_hMenu)
        ::DestroyMenu(m_menu.Detach());
    m_menu.Attach(::CreatePopupMenu());
    m_menu.AppendMenu(LoadKivString(IDS_CENTER_PLAYBACK), MF_STRING, kCommandCenterPlayback);
    if (m_cache->IsRangeSelected())
        m_menu.AppendMenu(LoadKivString(IDS_CENTER_SELECTION), MF_STRING, kCommandCenterSelection);
    ITimelineUserSystem* users = m_users ? m_users : GetSystemTimelineUserSystem();
    if (m_instantMenu == 1 || !users || !users->HasTavikRecorder())
        return;
    m_menu.AppendMenu(QString(), MF_SEPARATOR, 0);
    // The command id is the same for both wordings. An entry in its "show" form is grayed while
    // its kind is empty.
    const auto toggle = [this](int kind, UINT command, UINT hide, UINT show) {
        if (m_cache->IsKindShown(kind) && !m_cache->GetOwnMarks().empty())
            m_menu.AppendMenu(LoadKivString(hide), MF_STRING, command);
        else
            m_menu.AppendMenu(LoadKivString(show), MF_STRING | (m_cache->IsKindEmpty(kind) ? MF_GRAYED : 0), command);
    };
    toggle(30, kCommandEventResults, IDS_HIDE_EVENTS, IDS_SHOW_EVENTS);
    if (users->HasTavikRecorder())
        toggle(32, kCommandTextResults, IDS_HIDE_TEXT, IDS_SHOW_TEXT);
    toggle(31, kCommandVcaResults, IDS_HIDE_VCA, IDS_SHOW_VCA);
}

void CTNXTimelineMarksWnd::OnContextCommand(UINT command)
{
    if (!m_cache)
        return;
    const auto toggle = [this](int kind, int other1, int other2) {
        ToggleSearchResultKind(*m_cache, kind, other1, other2);
    };
    switch (command) {
    case kCommandCenterPlayback:
        m_cache->SetCenterViewRange(m_cache->GetPlaybackTime(), true);
        break;
    case kCommandCenterSelection:
        // Dates are fractional days, so the mean is the middle of the range: 10.0 and 10.5 give
        // 10.25, six hours after the start.
        m_cache->SetCenterViewRange((m_cache->GetBeginSelectionRange() + m_cache->GetEndSelectionRange()) * 0.5, true);
        break;
    case kCommandEventResults:
        toggle(30, 31, 32);
        break;
    case kCommandVcaResults:
        toggle(31, 30, 32);
        break;
    case kCommandTextResults:
        toggle(32, 31, 30);
        break;
    default:
        break;
    }
}

} // namespace timeline
