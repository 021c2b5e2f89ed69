// The text view: the text data recorded with the video of the camera in the player's active tile,
// shown live as playback runs. Lines arrive as player events, wait in a queue and are moved into
// the list in batches by timer 100, whose period grows with the playback speed. The user can
// freeze the list, select, copy, save and clear lines, and double-click a line to make the player
// jump to its time. A child of the main window, created hidden. UI thread only.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "platform/ui/afxwin.h"
#include "sdkaccess/playerevents.h"
#include "ui/qthosted/listbox.h"
#include "ui/toolkit/bitmapbutton.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/notify.h"

class CTNXPlayerWnd;
class QObject;

// The face of the shell's panels and of the text view: the client area in 0x523E38 framed by one
// pixel of 0x362925.
void PaintPanelFace(CWnd& wnd);

class CTextView : public CWnd, public CComponent, public ISDKPlayerEvents {
public:
    static constexpr UINT kPollTimer = 100;
    static constexpr UINT kListId = 12398;
    // The list keeps fewer lines than this.
    static constexpr int kLineLimit = 1000;
    static constexpr COLORREF kBackColour = 0x523E38;
    static constexpr COLORREF kFrameColour = 0x362925;

    // What the save command asks for a file name: the start folder, the title and the default
    // extension; the chosen path, or empty when the user cancelled.
    using SaveDialog =
        std::function<QString(CWnd* parent, const QString& folder, const QString& title, const QString& extension)>;
    // The program's save dialog; without one the save command asks nothing and writes nothing.
    static void SetSaveDialog(SaveDialog dialog);

    CTextView();
    ~CTextView() override;

    // Puts the text on the clipboard as Unicode text; nothing when the clipboard cannot be had.
    static void CopyToClipboard(const QString& text);
    // The selected lines, or all lines when none is selected, in list order, joined by "\n".
    QString GetText() const;
    // Asks for a file name and writes the text there (UTF-16 LE with a byte-order mark).
    void SaveText(const QString& text);
    // Empties the list and the queue; the pause state stays.
    void Clear();

    // Called when the close button is pressed; not owned, null for none.
    void SetCloseCallback(INotifyEvent* callback) { m_pOnCloseCallback = callback; }

    // The period of timer 100 for a playback speed, in milliseconds.
    static UINT PollPeriod(int speed);
    // Writes the text file: 0 on success, otherwise the errno of the failure.
    static int WriteTextFile(const QString& path, const QString& text);

    // What tests read.
    CKivListBox& GetList() { return m_list; }
    bool IsPaused() const { return m_bPaused; }
    std::size_t GetPendingCount() const { return m_pending.size(); }
    UINT GetPollPeriod() const { return m_pollPeriod; }

    // ISDKPlayerEvents
    void PlaybackSpeedChanged(ISDKPlayer* player, int speed) override;
    void PlaybackTimeSet(ISDKPlayer* player, double time) override;
    void ActiveCameoChange(ISDKPlayer* player, const CameraId* camera) override;
    void TrickPlayModeChange(ISDKPlayer* player, int mode) override;
    void TextMessageReceived(ISDKPlayer* player, const CameraId* camera, double time, const QString& text) override;

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    void OnShowWindow(BOOL show, UINT status) override;
    void OnTimer(UINT_PTR id) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnClose() override;
    void OnDestroy() override;
    LRESULT OnListDoubleClicked(WPARAM, LPARAM item);
    LRESULT OnListClicked(WPARAM, LPARAM item);
    LRESULT OnListSelectionChanged(WPARAM, LPARAM);

private:
    // A line of the list with the time of its text.
    class CLine;
    class CKeyFilter;
    struct Pending {
        DATE time;
        QString text;
    };

    class COnSave final : public INotifyEvent {
    public:
        explicit COnSave(CTextView* view) : m_pView(view) {}
        void Notify(void*) override { m_pView->SaveText(m_pView->GetText()); }

    private:
        CTextView* m_pView;
    };
    class COnCopy final : public INotifyEvent {
    public:
        explicit COnCopy(CTextView* view) : m_pView(view) {}
        void Notify(void*) override { CTextView::CopyToClipboard(m_pView->GetText()); }

    private:
        CTextView* m_pView;
    };
    class COnClear final : public INotifyEvent {
    public:
        explicit COnClear(CTextView* view) : m_pView(view) {}
        void Notify(void*) override { m_pView->Clear(); }

    private:
        CTextView* m_pView;
    };
    class COnClose final : public INotifyEvent {
    public:
        explicit COnClose(CTextView* view) : m_pView(view) {}
        void Notify(void*) override;

    private:
        CTextView* m_pView;
    };
    class COnPause final : public INotifyCheckedStateEvent {
    public:
        explicit COnPause(CTextView* view) : m_pView(view) {}
        void Notify(void*, LONG state) override { m_pView->SetPaused(state == 1); }

    private:
        CTextView* m_pView;
    };

    CTNXPlayerWnd* Player() const;
    bool IsOwnPlayer(ISDKPlayer* player) const { return player && player == m_pPlayer; }
    void SetPaused(bool paused);
    void ActiveCameraIs(const CameraId& camera);
    void RestartPolling(int speed);
    void MovePendingLines();
    void RemoveLine(CLine* line);
    // Ctrl+C and Ctrl+S while paused; true when the key was taken.
    bool HandleKey(int key, bool control);
    void Layout(int width, int height);

    COnSave m_onSave{this};
    COnCopy m_onCopy{this};
    COnClear m_onClear{this};
    COnClose m_onClose{this};
    COnPause m_onPause{this};
    INotifyEvent* m_pOnCloseCallback = nullptr;

    CKivLabel m_title;
    CKivBitmapButton m_btnClose;
    CKivListBox m_list;
    CKivBitmapButton m_btnClear;
    CKivBitmapButton m_btnSave;
    CKivBitmapButton m_btnCopy;
    CKivBitmapButton m_btnPause;
    CKeyFilter* m_pKeyFilter = nullptr;

    int m_nPlayer = 1;
    ISDKPlayer* m_pPlayer = nullptr;
    CLine* m_pLastInserted = nullptr;
    CameraId m_camera;
    std::deque<Pending> m_pending;
    bool m_bJump = false;
    bool m_bSelectionChanged = false;
    bool m_bPaused = false;
    std::vector<CKivListItem*> m_selection;
    UINT m_pollPeriod = 0;
    bool m_bCreated = false;
};
