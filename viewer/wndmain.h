// The main window: it makes the player and the main timeline through the facade and places them
// beside the text view (the timeline, when shown, below the player), and it opens an export file: what was open is
// closed, the media-file manager and the export-folder watcher follow the new file, the tiles are cleared, and once the
// file's database reports in, its first track goes into the active tile and plays from the start.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "mediadb/mediadatabase.h"
#include "platform/ui/afxwin.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/playerevents.h"
#include "ui/toolkit/notify.h"
#include "viewer/panelslot.h"
#include "viewer/textview.h"

class CTNXPlayerWnd;
class CFrmMain;
namespace timeline {
class CTNXTimelineWnd;
}

inline constexpr UINT kIdPlayerWindow = 1001;
inline constexpr int kPlayerNumber = 1;
inline constexpr int kPlayerTiles = 12;
inline constexpr UINT kIdTimelineWindow = 1002;
// The timeline below the player: its scale strip (30), ruler (25), four rows of 21 and its
// bottom band (25), so that the four tiles of a 2x2 view fit without scrolling; a gap of 4
// to the player as beside the text view.
inline constexpr int kTimelineWindowHeight = 30 + 25 + 4 * 21 + 25;
inline constexpr int kTimelineWindowGap = 4;

class CWndMain : public CWnd, public IMediaFileEvents, public mediadb::ISDKMediaDatabaseEvents {
public:
    CWndMain();
    ~CWndMain() override;

    // False when nothing was opened: the player plays no recordings, or a tile shows the file.
    bool OpenFile(const QString& path);
    // The snapshot command of the browser bar.
    void TakeSnapshot();
    // Places the player and, when shown, the text view and the timeline in the part of the
    // window that can be seen.
    void Layout();
    virtual void Layout(int, int) { Layout(); }
    // The visible rectangle's split for a text view: the player's right edge and the text
    // view's left edge, for a visible width d starting at x0.
    static std::pair<int, int> SplitForTextView(int x0, int d);

    // The file's display name: its file name cut before "_%T".
    static QString DisplayName(const QString& path);

    // The browser bar's timeline button: shows the timeline below the player, or hides it.
    void ToggleTimeline();
    bool IsTimelineShown() const { return m_bTimelineShown; }
    // The facade's main timeline of the player; null when it could not be made.
    timeline::CTNXTimelineWnd* GetTimeline() const { return m_pTimeline; }
    // The cameras of the player's tiles, in tile order; the timeline shows them.
    std::vector<CameraId> ShownCameras() const;

    CTNXPlayerWnd* GetPlayer() const { return m_pPlayer; }
    const QString& GetPath() const { return m_strPath; }
    bool IsTextViewShown() const { return m_bTextViewShown; }
    CWnd& GetTextView() { return m_textView; }
    INotifyEvent* GetShowTextViewHandler() { return &m_onShowTextView; }
    INotifyEvent* GetHideTextViewHandler() { return &m_onHideTextView; }
    // The message the opened file's failure left (the first one of each open), empty when none.
    const QString& GetLastError() const { return m_strLastError; }
    // A notice shown in a box of its own, later: of the program's own, or of an opened file that
    // plays all the same.
    void TellNotice(const QString& text);

    // IMediaFileEvents
    void OnBlockFormatOpened(::ISDKMediaDatabase*) override {}
    void OnMediaFileOpened(::ISDKMediaDatabase* database, int track) override;
    void OnMediaFileClosed(const QString& path) override;
    void OnMediaFileFailed(const QString& path, int result) override;
    // ISDKMediaDatabaseEvents
    // The first report of a range after an open starts playback at its beginning.
    void OnTrackRangeChanged(::ISDKMediaDatabase* database, int track) override;
    void OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last) override;

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnDestroy() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Hands the timeline the tiles' cameras when they changed.
    void ShowTilesOnTimeline();
    struct CTilesWatch final : ISDKPlayerEvents {
        explicit CTilesWatch(CWndMain* owner) : m_owner(owner) {}
        void CameoAssignmentChanged(ISDKPlayer*, int, const CameraId*, const CameraId*) override
        {
            m_owner->ShowTilesOnTimeline();
        }
        void DisplayModeChange(ISDKPlayer*, int) override { m_owner->ShowTilesOnTimeline(); }
        CWndMain* m_owner;
    };

    void ShowTextView();
    void HideTextView();
    void ReportFailure(const QString& text);
    // Once per open of an archive: the data file of its set that it is played without.
    void TellMemberFault(const QString& path);

    CNotifyCall<CWndMain, &CWndMain::HideTextView> m_onHideTextView{this};
    CNotifyCall<CWndMain, &CWndMain::ShowTextView> m_onShowTextView{this};
    QString m_strPath;
    CTNXPlayerWnd* m_pPlayer = nullptr;
    CFrmMain* m_pMainFrame = nullptr;
    CTextView m_textView;
    bool m_bTextViewShown = false;
    timeline::CTNXTimelineWnd* m_pTimeline = nullptr;
    bool m_bTimelineShown = false;
    std::vector<CameraId> m_timelineCameras;
    CTilesWatch m_tilesWatch{this};
    bool m_bRangeSeen = false;
    QString m_strLastError;
    QStringList m_notices;
    bool m_bFailureTold = false;
    bool m_bMemberTold = false;
};
