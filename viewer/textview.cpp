/*
 * Shows the text lines of one player's active camera as a list that can be frozen, copied and
 * saved. The view observes the player: text that arrives is queued, and a poll timer, whose period
 * follows the playback speed, moves the queue into the list, dropping duplicates and the oldest
 * lines. Seeks, reverse play and a change of camera empty both queue and list, except for the seek
 * that a double-click on a line causes. Pausing stops the intake and enables Save and Copy, whose
 * keys share one handler with the list's key filter. The view listens and polls only while it is
 * shown.
 */
#include "viewer/textview.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QObject>

#include "model/userprofile.h"
#include "model/usersetup.h"
#include "platform/base/nativepath.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/msgmap.h"
#include "player/playerwnd.h"
#include "player/playmode.h"
#include "sdkaccess/facade.h"
#include "ui/toolkit/idcounter.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/menu.h"
#include "ui/toolkit/msgbox.h"
#include "ui/toolkit/toolkitstrings.h"
#include "viewer/viewerstrings.h"

namespace {

// One hook serves all views. It is empty until SetSaveDialog fills it, and SaveText then does
// nothing.
CTextView::SaveDialog& SaveDialogHook()
{
    static CTextView::SaveDialog dialog;
    return dialog;
}

struct ButtonLook {
    UINT up, down, disabled;
};

// Spreads three pictures over seven states. Pressed and checked share one picture, so a
// switched-on Pause button keeps looking pressed.
void SetButtonLook(CKivBitmapButton& button, const ButtonLook& look)
{
    button.SetPictureUp(look.up);
    button.SetPictureRollover(look.up);
    button.SetPictureDown(look.down);
    button.SetPictureSelected(look.down);
    button.SetPictureDownAndSelected(look.down);
    button.SetPictureDisabled(look.disabled);
    button.SetPictureDisabledAndSelected(look.disabled);
}

} // namespace

// A line of the list with the time of its text.
class CTextView::CLine final : public CKivListItem {
public:
    // Constructing the line also inserts it into the list behind the given item; no separate call
    // adds it.
    CLine(CKivListBox* list, CKivListItem* after, DATE time) : CKivListItem(list, after), m_time(time) {}
    DATE Time() const { return m_time; }

private:
    DATE m_time;
};

// Keys typed while the list has Qt's focus reach the view's shortcuts first; Qt's own copy of
// the current row would otherwise copy one line even while the view runs.
class CTextView::CKeyFilter final : public QObject {
public:
    explicit CKeyFilter(CTextView* view) : m_pView(view) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool control = key->modifiers().testFlag(Qt::ControlModifier);
            if (control && (key->key() == Qt::Key_C || key->key() == Qt::Key_S)) {
                // Qt sends ShortcutOverride before KeyPress for the same key. Acting on both would
                // copy or save twice, so the first is just claimed.
                if (event->type() == QEvent::KeyPress)
                    m_pView->HandleKey(key->key(), true);
                event->accept();
                // The key is swallowed even if HandleKey refuses it because the view is running;
                // passing it on would let Qt's own copy act.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CTextView* m_pView;
};

// Passes the click on with the view as the sender. The view does not hide itself here; that is
// left to the callback.
void CTextView::COnClose::Notify(void*)
{
    if (m_pView->m_pOnCloseCallback)
        m_pView->m_pOnCloseCallback->Notify(m_pView);
}

BEGIN_MESSAGE_MAP(CTextView, CWnd)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_PAINT()
ON_WM_SHOWWINDOW()
ON_WM_TIMER()
ON_WM_KEYDOWN()
ON_WM_CLOSE()
ON_WM_DESTROY()
ON_MESSAGE(WM_KIVLIST_DBLCLK, OnListDoubleClicked)
ON_MESSAGE(WM_KIVLIST_CLICKED, OnListClicked)
ON_MESSAGE(WM_KIVLIST_SELCHANGED, OnListSelectionChanged)
END_MESSAGE_MAP()

void CTextView::SetSaveDialog(SaveDialog dialog)
{
    SaveDialogHook() = std::move(dialog);
}

CTextView::CTextView() : CComponent(this)
{
}

CTextView::~CTextView()
{
    // Needed when the window was never destroyed through OnDestroy, which otherwise has already
    // detached and cleared the pointer.
    if (m_pPlayer)
        m_pPlayer->DetachObserver(this);
    m_pPlayer = nullptr;
    // The filter has no Qt parent, so the view has to delete it. The list is a member and still
    // exists at this point.
    delete m_pKeyFilter;
}

// Faster play polls less often: speed 3 gives 100 ms, 5 gives 250 and 7 gives 500. Negative speeds
// get 100.
UINT CTextView::PollPeriod(int speed)
{
    if (speed >= 6)
        return 500;
    if (speed >= 4)
        return 250;
    return 100;
}

// Gives null if there is no player or it is of another class, so callers check the result.
CTNXPlayerWnd* CTextView::Player() const
{
    return dynamic_cast<CTNXPlayerWnd*>(m_pPlayer);
}

int CTextView::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    if (ISDKFacade* facade = GetFacade())
        m_pPlayer = facade->GetPlayer(m_nPlayer);
    if (m_pPlayer)
        m_pPlayer->AttachObserver(this);

    CRect client;
    GetClientRect(&client);
    const int w = client.Width(), h = client.Height();

    // At a width of 300 the title ends at 282, one pixel before the close button at 283. The max
    // calls here and below keep rectangles from turning inside out in a very small window.
    m_title.Create(vt::TakeGeneratedId(), CRect(4, 4, 4 + std::max(0, w - 22), 20), this);
    m_title.SetText(LoadKivString(IDS_TEXT_VIEWER));
    m_title.SetFont(16, 500);
    m_title.SetUseAmbientForeColor(false);
    m_title.SetUseAmbientBackColor(false);
    m_title.SetForeColor(0xFFFFFF);
    m_title.SetBackColor(kBackColour);

    m_btnClose.Create(vt::TakeGeneratedId(), CRect(w - 17, 5, w - 4, 18), this);
    m_btnClose.SetUseDrawFrame(FALSE);
    m_btnClose.SetUseAmbientBackColor(false);
    m_btnClose.SetBackColor(kBackColour);
    m_btnClose.SetPictureUp(1163);
    m_btnClose.SetPictureDisabled(1163);
    m_btnClose.SetPictureRollover(1164);
    m_btnClose.SetPictureDown(1165);
    m_btnClose.SetPictureSelected(1165);
    m_btnClose.SetToolTip(LoadKivString(IDS_SYSMENU_CLOSE));
    m_btnClose.m_pOnClick = &m_onClose;

    m_list.Create(kListId, CRect(4, 24, std::max(4, w - 4), std::max(24, h - 32)), this);
    m_list.CKivControl::SetFont(10, 400);
    m_list.SetMultiSelection(this);
    m_list.setColumnWidth(0, std::max(0, w - 8));
    m_pKeyFilter = new CKeyFilter(this);
    // Key events can arrive at the list or at its viewport, so the filter watches both.
    m_list.installEventFilter(m_pKeyFilter);
    m_list.viewport()->installEventFilter(m_pKeyFilter);

    struct Made {
        CKivBitmapButton& button;
        int x;
        const char16_t* name;
        ButtonLook look;
        UINT tooltip;
        INotifyEvent* click;
    };
    // Pause has no click handler because it is a toggle; it reports through m_pOnCheck, set after
    // the loop.
    const Made buttons[] = {
        {m_btnPause, 4, u"TextView.btnPause", {3244, 3246, 3247}, IDS_FREEZE, nullptr},
        {m_btnSave, 40, u"TextView.btnSave", {3248, 3250, 3251}, IDS_SAVE_TEXT, &m_onSave},
        {m_btnCopy, 76, u"TextView.btnCopy", {3236, 3238, 3239}, IDS_COPY_TEXT, &m_onCopy},
        {m_btnClear, 112, u"TextView.btnClear", {3240, 3242, 3243}, IDS_CLEAR_TEXT, &m_onClear},
    };
    for (const Made& b : buttons) {
        b.button.Create(vt::TakeGeneratedId(), CRect(b.x, h - 28, b.x + 32, h - 4), this);
        b.button.SetWindowText(reinterpret_cast<LPCWSTR>(b.name));
        b.button.SetUseDrawFrame(FALSE);
        b.button.SetUseAmbientBackColor(false);
        b.button.SetBackColor(kBackColour);
        SetButtonLook(b.button, b.look);
        b.button.SetToolTip(LoadKivString(b.tooltip));
        b.button.m_pOnClick = b.click;
    }
    m_btnPause.SetButtonStyle(1);
    m_btnPause.UpdateLayout();
    m_btnPause.m_pOnCheck = &m_onPause;
    m_btnSave.EnableWindow(FALSE);
    m_btnCopy.EnableWindow(FALSE);
    // Set last: OnSize and Clear test it before they touch the child controls, so a size message
    // during creation is ignored.
    m_bCreated = true;
    return 0;
}

// Uses the same numbers as OnCreate, which places the controls first; a change to one has to be
// made in the other.
void CTextView::Layout(int w, int h)
{
    m_title.MoveWindow(CRect(4, 4, 4 + std::max(0, w - 22), 20));
    m_btnClose.MoveWindow(CRect(w - 17, 5, w - 4, 18));
    m_list.CKivControl::MoveWindow(CRect(4, 24, std::max(4, w - 4), std::max(24, h - 32)));
    m_list.setColumnWidth(0, std::max(0, w - 8));
    CKivBitmapButton* const row[] = {&m_btnPause, &m_btnSave, &m_btnCopy, &m_btnClear};
    // Gives the left edges 4, 40, 76 and 112; the last button ends at 144.
    for (int i = 0; i < 4; ++i)
        row[i]->MoveWindow(CRect(4 + 36 * i, h - 28, 36 + 36 * i, h - 4));
}

void CTextView::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    if (!m_bCreated)
        return;
    Layout(cx, cy);
    // The frame follows the window's edge, so the whole face is painted again after a resize.
    Invalidate();
}

void PaintPanelFace(CWnd& wnd)
{
    CPaintDC dc(&wnd);
    CRect client;
    wnd.GetClientRect(&client);
    dc.FillSolidRect(&client, CTextView::kBackColour);
    CBrush frame(CTextView::kFrameColour);
    // Drawn after the fill, which would otherwise cover it.
    dc.FrameRect(&client, &frame);
}

void CTextView::OnPaint()
{
    PaintPanelFace(*this);
}

void CTextView::OnShowWindow(BOOL show, UINT status)
{
    CWnd::OnShowWindow(show, status);
    if (!show) {
        KillTimer(kPollTimer);
        // Zero means that no timer is running.
        m_pollPeriod = 0;
        if (m_pPlayer)
            m_pPlayer->DetachObserver(this);
        return;
    }
    if (!m_pPlayer)
        return;
    m_pPlayer->AttachObserver(this);
    if (CTNXPlayerWnd* player = Player()) {
        CameraId active;
        player->GetActiveCamera(&active);
        // Camera changes were missed while the view was hidden, so the camera is compared now. If
        // it is still the same, the lines are kept. The speed is read again for the same reason.
        ActiveCameraIs(active);
        RestartPolling(player->GetPlaybackSpeed());
    }
}

void CTextView::RestartPolling(int speed)
{
    KillTimer(kPollTimer);
    m_pollPeriod = PollPeriod(speed);
    SetTimer(kPollTimer, m_pollPeriod);
}

void CTextView::PlaybackSpeedChanged(ISDKPlayer* player, int speed)
{
    if (IsOwnPlayer(player))
        RestartPolling(speed);
}

void CTextView::PlaybackTimeSet(ISDKPlayer* player, double)
{
    if (!IsOwnPlayer(player))
        return;
    // A seek makes the listed lines stale, unless a double-click in the list caused it. The flag
    // excuses one seek and is then reset.
    if (!m_bJump)
        Clear();
    m_bJump = false;
}

void CTextView::ActiveCameoChange(ISDKPlayer* player, const CameraId* camera)
{
    // No camera is turned into an empty id, which differs from that of a shown camera and so
    // clears the list.
    if (IsOwnPlayer(player))
        ActiveCameraIs(camera ? *camera : CameraId());
}

void CTextView::ActiveCameraIs(const CameraId& camera)
{
    if (camera == m_camera)
        return;
    // Clearing also drops queued lines, which still belong to the previous camera.
    Clear();
    m_camera = camera;
}

// In reverse, times run backwards, while MovePendingLines appends at the end and would list such
// lines out of order.
void CTextView::TrickPlayModeChange(ISDKPlayer* player, int mode)
{
    if (IsOwnPlayer(player) && (mode == PlayModeReverse || mode == PlayModeShuttleReverse))
        Clear();
}

// Only queues the line. Text is dropped, not kept for later, while the view is paused or if it
// comes from another camera.
void CTextView::TextMessageReceived(ISDKPlayer*, const CameraId* camera, double time, const QString& text)
{
    if (m_bPaused || !camera || *camera != m_camera)
        return;
    m_pending.push_back({time, text});
}

void CTextView::OnTimer(UINT_PTR id)
{
    if (id != kPollTimer) {
        CWnd::OnTimer(id);
        return;
    }
    MovePendingLines();
}

void CTextView::MovePendingLines()
{
    // Lines queued before a pause stay in the queue and are moved after it ends.
    if (m_bPaused || m_pending.empty())
        return;
    bool inserted = false;
    while (!m_pending.empty()) {
        const Pending entry = std::move(m_pending.front());
        // Removed before the duplicate check, so that the continue below cannot meet the same
        // entry again.
        m_pending.pop_front();
        const int count = m_list.topLevelItemCount();
        if (count > 0) {
            const auto* first = static_cast<const CLine*>(m_list.topLevelItem(0));
            const auto* last = static_cast<const CLine*>(m_list.topLevelItem(count - 1));
            // With lines from 10 s to 20 s, one at 15 s counts as already listed. One at 20 s is
            // dropped only if its text equals the last line's, as several lines can share a time.
            // With a single line in the list the range is empty and just the second test applies.
            const bool duplicate = (first->Time() <= entry.time && entry.time < last->Time()) ||
                                   (entry.time == last->Time() && entry.text == last->GetText(0));
            if (duplicate)
                continue;
        }
        auto* line = new CLine(&m_list, m_pLastInserted, entry.time);
        line->setText(0, entry.text);
        m_pLastInserted = line;
        inserted = true;
    }
    // Trimming waits until the queue is empty, so the list can be longer for a moment. The >=
    // leaves one line fewer than kLineLimit.
    while (m_list.topLevelItemCount() >= kLineLimit)
        RemoveLine(static_cast<CLine*>(m_list.topLevelItem(0)));
    if (inserted)
        m_list.EnsureItemVisible(m_pLastInserted);
}

// Forgets the bare pointers to the line before deleting it, as m_pLastInserted and m_selection
// would otherwise dangle.
void CTextView::RemoveLine(CLine* line)
{
    if (line == m_pLastInserted)
        m_pLastInserted = nullptr;
    std::erase(m_selection, static_cast<CKivListItem*>(line));
    delete line;
}

void CTextView::Clear()
{
    // The queue goes too, or lines from before a seek would appear after it.
    m_pending.clear();
    m_selection.clear();
    m_pLastInserted = nullptr;
    while (m_list.topLevelItemCount() > 0)
        delete m_list.topLevelItem(0);
    if (m_bCreated) {
        // Disabled even during a pause, since nothing is left to save. The pause itself stays on,
        // and the next pause enables the buttons again.
        m_btnSave.EnableWindow(FALSE);
        m_btnCopy.EnableWindow(FALSE);
    }
}

void CTextView::SetPaused(bool paused)
{
    m_bPaused = paused;
    m_btnSave.EnableWindow(paused ? TRUE : FALSE);
    m_btnCopy.EnableWindow(paused ? TRUE : FALSE);
}

// Takes the selected lines, or the whole list if none is selected. Feeds stand between lines, so
// there is none after the last.
QString CTextView::GetText() const
{
    std::vector<CKivListItem*> selected;
    m_list.GetSelectedItems(selected);
    QStringList lines;
    if (selected.empty()) {
        for (int i = 0; i < m_list.topLevelItemCount(); ++i)
            lines.push_back(m_list.topLevelItem(i)->text(0));
    } else {
        for (const CKivListItem* item : selected)
            lines.push_back(item->GetText(0));
    }
    return lines.join(QLatin1Char('\n'));
}

void CTextView::CopyToClipboard(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

// Returns 0 or the errno value of the step that failed, from which SaveText picks its message.
int CTextView::WriteTextFile(const QString& path, const QString& text)
{
    const QByteArray name = vt::NativePath(path);
    struct stat st {};
    // A read-only file is made writable for its owner first, as the overwrite was confirmed.
    if (::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        ::chmod(name.constData(), st.st_mode | S_IWUSR);
    // O_TRUNC matters when a longer file is overwritten, as its tail would otherwise remain.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    // Writes UTF-16 units, low byte first: U+20AC becomes AC 20. A character beyond U+FFFF is
    // already two units in a QString and so takes four bytes.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes.append(static_cast<char>(u & 0xFF));
        bytes.append(static_cast<char>(u >> 8));
    }
    int error = 0;
    // write may take fewer bytes than offered. If it takes 20 of 28, the next round offers the
    // remaining 8.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in for it; otherwise a failure could be
            // returned as 0.
            error = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    // close can report a write error that came late. An earlier error is kept, as it is the first
    // cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

void CTextView::SaveText(const QString& text)
{
    // Stays empty if there is no user setup, profile or capture location; the dialog is asked all
    // the same.
    QString folder;
    if (IUserSetup* users = GetUserSetup())
        if (IUserProfile* profile = users->GetCurrentProfile())
            if (!profile->GetCaptureLocations().empty())
                folder = profile->GetCaptureLocations().front();
    const SaveDialog& dialog = SaveDialogHook();
    if (!dialog)
        return;
    const QString path = dialog(this, folder, LoadKivString(IDS_SAVE_TEXT_TITLE), QStringLiteral(".txt"));
    // An empty path means that no file was chosen, so nothing is written or reported.
    if (path.isEmpty())
        return;
    const int error = WriteTextFile(path, text);
    if (error == 0)
        return;
    // Errors of rights, memory or space get their own message. Others, such as ENOENT for a
    // missing folder, are reported as unknown.
    const bool rights =
        error == EACCES || error == EPERM || error == EROFS || error == ENOMEM || error == ENOSPC || error == EDQUOT;
    KivMessageBoxFormat(rights ? IDS_CREATE_FAILED : IDS_UNKNOWN_ERROR, IDS_KIV_ERROR, MB_ICONHAND, {});
}

// Serves both the key filter and OnKeyDown. It returns true if the key was used, even if saving
// was cancelled or failed; false lets OnKeyDown pass the key on.
bool CTextView::HandleKey(int key, bool control)
{
    if (!m_bPaused || !control)
        return false;
    if (key == Qt::Key_C || key == 'C') {
        CopyToClipboard(GetText());
        return true;
    }
    if (key == Qt::Key_S || key == 'S') {
        SaveText(GetText());
        return true;
    }
    return false;
}

void CTextView::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    // The message carries just the key, so the state of Ctrl is asked from Qt.
    const bool control = QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
    if (!HandleKey(static_cast<int>(key), control))
        CWnd::OnKeyDown(key, repeat, flags);
}

void CTextView::OnClose()
{
    ShowWindow(SW_HIDE);
}

void CTextView::OnDestroy()
{
    KillTimer(kPollTimer);
    if (m_pPlayer)
        m_pPlayer->DetachObserver(this);
    // Cleared so that the destructor does not detach a second time.
    m_pPlayer = nullptr;
    CWnd::OnDestroy();
}

LRESULT CTextView::OnListDoubleClicked(WPARAM, LPARAM item)
{
    auto* line = dynamic_cast<CLine*>(reinterpret_cast<CKivListItem*>(item));
    CTNXPlayerWnd* player = Player();
    if (!line || !player)
        return 0;
    // Set before the seek, because PlaybackTimeSet reads it when the player reports the new time.
    m_bJump = true;
    player->SetPlaybackTime(line->Time());
    return 0;
}

LRESULT CTextView::OnListSelectionChanged(WPARAM, LPARAM)
{
    std::vector<CKivListItem*> now;
    m_list.GetSelectedItems(now);
    // Noted for OnListClicked, which must tell a click that changed the selection from one that
    // did not.
    if (now != m_selection)
        m_bSelectionChanged = true;
    m_selection = std::move(now);
    return 0;
}

// Lets a second click deselect a line. The first click on b changes the selection and leaves it
// selected; the next finds b selected and nothing changed, so it is deselected.
LRESULT CTextView::OnListClicked(WPARAM, LPARAM item)
{
    auto* line = reinterpret_cast<CKivListItem*>(item);
    if (line && line->isSelected() && !m_bSelectionChanged) {
        m_list.SetSelected(line, FALSE);
        m_selection.clear();
        m_list.GetSelectedItems(m_selection);
    }
    // Reset at the end, so that a change noted during this click, even by the deselection above,
    // does not count for the next one.
    m_bSelectionChanged = false;
    return 0;
}
