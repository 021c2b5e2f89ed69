#include "viewer/gotopanel.h"

#include <algorithm>
#include <cmath>

#include "common/timeutils.h"
#include "platform/ui/msgmap.h"
#include "ui/toolkit/language.h"
#include "viewer/textview.h"
#include "viewer/viewerstrings.h"

namespace {

// Half a second in days.
constexpr double kHalfSecond = 0.5 / 86400.0;

COleDateTime Unset()
{
    COleDateTime t(0.0);
    t.SetStatus(COleDateTime::invalid);
    return t;
}

} // namespace

BEGIN_MESSAGE_MAP(CPnlGoTo, CWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_DESTROY()
END_MESSAGE_MAP()

CPnlGoTo::CPnlGoTo(IMediaFileManager* manager)
    : m_pGivenManager(manager), m_pManager(manager ? manager : GetMediaFileManager()), m_earliest(Unset()),
      m_latest(Unset())
{
    if (m_pManager)
        m_pManager->AttachObserver(this);
}

CPnlGoTo::~CPnlGoTo()
{
    // A database the panel still observes would otherwise call a panel that is gone.
    for (::ISDKMediaDatabase* database : m_followed)
        database->DetachObserver(this);
    if (IMediaFileManager* manager = m_pGivenManager ? m_pGivenManager : FindMediaFileManager())
        manager->DetachObserver(this);
}

int CPnlGoTo::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    CRect client;
    GetClientRect(&client);
    const int w = client.Width();
    struct Made {
        CKivLabel& label;
        RECT rect;
        UINT text;
        bool title;
    };
    const Made labels[] = {
        {m_earliestTitle, {4, 2, w - 4, 18}, IDS_EARLIEST, true},
        {m_earliestValue, {8, 22, w - 4, 38}, IDS_UNKNOWN, false},
        {m_latestTitle, {4, 42, w - 4, 58}, IDS_LATEST, true},
        {m_latestValue, {8, 62, w - 4, 78}, IDS_UNKNOWN, false},
    };
    for (const Made& m : labels) {
        m.label.Create(kLabelId, m.rect, this);
        m.label.SetText(LoadKivString(m.text));
        if (m.title)
            m.label.SetFont(16, 700);
        m.label.SetUseAmbientForeColor(false);
        m.label.SetUseAmbientBackColor(false);
        m.label.SetForeColor(kTextColour);
        m.label.SetBackColor(kBackColour);
    }
    return 0;
}

void CPnlGoTo::OnPaint()
{
    PaintPanelFace(*this);
}

void CPnlGoTo::OnDestroy()
{
    CWnd::OnDestroy();
}

void CPnlGoTo::ShowRange(const COleDateTime& earliest, const COleDateTime& latest)
{
    m_earliest = earliest;
    m_latest = latest;
    const auto se = earliest.GetStatus();
    const bool unknown =
        se == latest.GetStatus() &&
        (se == COleDateTime::null || (se == COleDateTime::valid &&
                                      std::abs(static_cast<DATE>(latest) - static_cast<DATE>(earliest)) < kHalfSecond));
    if (unknown) {
        const QString text = LoadKivString(IDS_UNKNOWN);
        m_earliestValue.SetText(text);
        m_latestValue.SetText(text);
        return;
    }
    m_earliestValue.SetText(CTimeUtils::ConvertToLocalSettingsFormattedDateTime(earliest));
    m_latestValue.SetText(CTimeUtils::ConvertToLocalSettingsFormattedDateTime(latest));
}

void CPnlGoTo::ShowRangeOf(::ISDKMediaDatabase* database)
{
    DATE first = 0, last = 0;
    if (auto* db = dynamic_cast<mediadb::ISDKMediaDatabase*>(database)) {
        db->GetRecordingRange(first, last);
    } else if (database) {
        // A plain file database keeps ranges per track only: the range is the span over them.
        for (const int t : database->GetTrackNumbers()) {
            if (database->IsTrackWithoutRecording(t))
                continue;
            const DATE start = database->GetTrackStart(t), end = database->GetTrackEnd(t);
            first = first == 0 ? start : std::min(first, start);
            last = std::max(last, end);
        }
    }
    // The database keeps UTC like its range reports: both roads show local time.
    OnRecordingRangeChanged(database, first, last);
}

void CPnlGoTo::FollowDatabase(::ISDKMediaDatabase* database)
{
    if (!database)
        return;
    database->AttachObserver(this);
    m_followed.insert(database);
    ShowRangeOf(database);
}

void CPnlGoTo::OnBlockFormatOpened(::ISDKMediaDatabase* database)
{
    FollowDatabase(database);
}

// A single export file becomes available track by track, never as a block-format set: without
// this the panel would not show the range of an opened .qzt at all.
void CPnlGoTo::OnMediaFileOpened(::ISDKMediaDatabase* database, int)
{
    FollowDatabase(database);
}

void CPnlGoTo::OnMediaFileClosed(const QString& path)
{
    ::ISDKMediaDatabase* database = m_pManager ? m_pManager->GetMediaDatabase(path) : nullptr;
    if (!database) {
        ShowRange(COleDateTime(0.0), COleDateTime(0.0));
        return;
    }
    database->DetachObserver(this);
    m_followed.erase(database);
    ShowRangeOf(database);
}

void CPnlGoTo::OnTrackRangeChanged(::ISDKMediaDatabase* database, int)
{
    // Only a plain file database tells its range this way; the others report it whole.
    if (database && !dynamic_cast<mediadb::ISDKMediaDatabase*>(database))
        ShowRangeOf(database);
}

void CPnlGoTo::OnRecordingRangeChanged(::ISDKMediaDatabase*, DATE first, DATE last)
{
    ShowRange(CTimeUtils::Gmt2Local(COleDateTime(first)), CTimeUtils::Gmt2Local(COleDateTime(last)));
}
