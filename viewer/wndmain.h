// The main window: it makes the player through the facade and places it beside the text view,
// and it opens an export file: what was open is closed, the media-file manager and the
// export-folder watcher follow the new file, the tiles are cleared, and once the file's
// database reports in, its first track goes into the active tile and plays from the start.
#pragma once

#include <QString>

#include <utility>

#include "mediadb/mediadatabase.h"
#include "platform/ui/afxwin.h"
#include "sdkaccess/mediafilemanager.h"
#include "ui/toolkit/notify.h"
#include "viewer/panelslot.h"
#include "viewer/textview.h"

class CTNXPlayerWnd;
class CFrmMain;

inline constexpr UINT kIdPlayerWindow = 1001;
inline constexpr int kPlayerNumber = 1;
inline constexpr int kPlayerTiles = 12;

class CWndMain : public CWnd, public IMediaFileEvents, public mediadb::ISDKMediaDatabaseEvents {
public:
    CWndMain();
    ~CWndMain() override;

    void OpenFile(const QString& path);
    // The snapshot command of the browser bar.
    void TakeSnapshot();
    // Places the player and, when shown, the text view in the part of the window that can be
    // seen.
    void Layout();
    virtual void Layout(int, int) { Layout(); }
    // The visible rectangle's split for a text view: the player's right edge and the text
    // view's left edge, for a visible width d starting at x0.
    static std::pair<int, int> SplitForTextView(int x0, int d);

    // The file's display name: its file name cut before "_%T".
    static QString DisplayName(const QString& path);

    CTNXPlayerWnd* GetPlayer() const { return m_pPlayer; }
    const QString& GetPath() const { return m_strPath; }
    bool IsTextViewShown() const { return m_bTextViewShown; }
    CWnd& GetTextView() { return m_textView; }
    INotifyEvent* GetShowTextViewHandler() { return &m_onShowTextView; }
    INotifyEvent* GetHideTextViewHandler() { return &m_onHideTextView; }
    // The message the opened file's failure left (the first one of each open), empty when none.
    const QString& GetLastError() const { return m_strLastError; }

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
    void ShowTextView();
    void HideTextView();
    void ReportFailure(const QString& text);

    CNotifyCall<CWndMain, &CWndMain::HideTextView> m_onHideTextView{this};
    CNotifyCall<CWndMain, &CWndMain::ShowTextView> m_onShowTextView{this};
    QString m_strPath;
    CTNXPlayerWnd* m_pPlayer = nullptr;
    CFrmMain* m_pMainFrame = nullptr;
    CTextView m_textView;
    bool m_bTextViewShown = false;
    bool m_bRangeSeen = false;
    QString m_strLastError;
    bool m_bFailureTold = false;
};
