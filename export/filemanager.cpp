/*
 * Keeps lists of complete files in watched folders and reports changes to them. Calls such as
 * AddFolder change the folder sets and rescan at once, then wake the watch thread to rebuild its
 * inotify watches. That thread rescans when a folder changes and, since it must not call observers
 * itself, queues its results for OnOutgoing through a hook message. Media changes take the same
 * road, from QueueMediaChange through the thread to the handlers. m_lock guards the lists, queues
 * and flags the threads share, but not the observers. A timer retries folders that could not be
 * scanned or watched.
 */
#include "export/filemanager.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/cameraid.h"
#include "common/trace.h"
#include "export/folderscan.h"
#include "model/system.h"
#include "model/systemapplication.h"
#include "model/systemsetup.h"
#include "platform/base/nativepath.h"
#include "platform/win32/message.h"
#include "player/playerwnd.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/mediafilepath.h"
#include "ui/toolkit/timer.h"
#include "view/tnxview.h"

using namespace exportwatch;

namespace {

// Registering the same text gives the same number for the whole session, so one call, kept in the
// static, serves both the hook map and Post.
UINT OutgoingMessage()
{
    static const UINT message = RegisterWindowMessage(reinterpret_cast<LPCWSTR>(u"WM_FILESET_UPDATED"));
    return message;
}

constexpr int kOutFiles = 0;

QString NormalFolder(QString path)
{
    // "/a/b//" and "/a/b" must be one entry in the folder set, and later removal compares the text
    // exactly. A lone "/" is kept, and so is a block-format URL, whatever it ends in.
    while (path.size() > 1 && path.endsWith(u'/') && !IsBlockFormatUrl(path))
        path.chop(1);
    return path;
}

// Names a file or folder that exists; texts that are not paths (device URLs) always do.
bool StillThere(const QString& device)
{
    QString path = device;
    if (IsBlockFormatUrl(path))
        path = path.mid(QStringView(kBlockFormatPrefix).size());
    if (!path.startsWith(u'/'))
        return true;
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be queried counts as gone.
    return std::filesystem::exists(vt::FsPath(path), ec);
}

// Writes in progress are not asked for, only the close that ends them, so a long export does not
// wake the thread with every block. IN_ONLYDIR makes the watch fail on anything that is not a
// folder.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

BEGIN_THREAD_HOOK_MAP(CFileManager, CThreadHook)
ON_THREAD_HOOK_MESSAGE(OutgoingMessage(), OnOutgoing)
END_THREAD_HOOK_MAP()

CFileManager::CFileManager(IUserSetup* users) : m_users(users)
{
    // The descriptor lives as long as the object, so Wake works before Start and between a Stop
    // and a new Start.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_users)
        m_users->AttachObserver(this);
}

CFileManager::~CFileManager()
{
    // The thread has to be gone before the descriptor it polls is closed and the entries it scans
    // are cleared.
    Stop();
    if (m_users)
        m_users->DetachObserver(this);
    if (m_profile)
        m_profile->DetachObserver(this);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    std::lock_guard lock(m_lock);
    m_entries.clear();
}

bool CFileManager::Start()
{
    if (m_worker.joinable())
        return true;
    if (m_wakeFd < 0)
        return false;
    if (!m_timer)
        m_timer = new CTimer;
    m_timer->Start(kRescanMs, &m_onTimer);
    {
        // Cleared before the thread exists; after an earlier Stop the flag is still set and would
        // end the new thread at its first look.
        std::lock_guard lock(m_lock);
        m_stop = false;
    }
    m_worker = std::thread([this] { Watch(); });
    return true;
}

void CFileManager::Stop()
{
    // The timer goes even when no thread runs, so that no rescan is started on a stopped watcher.
    if (m_timer) {
        m_timer->Stop();
        delete std::exchange(m_timer, nullptr);
    }
    if (!m_worker.joinable())
        return;
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    // The thread waits in poll without a timeout and would not see m_stop unless woken. The lock
    // is released by now, because the thread needs it to read the flag and join would otherwise
    // never return.
    Wake(0);
    m_worker.join();
}

// Any reason but 0 also asks for the watches to be rebuilt, which is needed whenever the folder
// sets changed; 0 only makes the thread look at its flags and the media queue. Several wakes
// before the thread reads add up in the eventfd and are taken as one.
void CFileManager::Wake(int reason)
{
    if (reason) {
        std::lock_guard lock(m_lock);
        m_refresh = true;
    }
    const uint64_t one = 1;
    if (m_wakeFd >= 0)
        (void)!::write(m_wakeFd, &one, sizeof one);
}

QStringList CFileManager::GetFiles(int kind)
{
    std::lock_guard lock(m_lock);
    const Entry& entry = m_entries[kind];
    return QStringList(entry.files.begin(), entry.files.end());
}

std::set<QString> CFileManager::GetFolders(int kind) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_entries.find(kind);
    return it == m_entries.end() ? std::set<QString>() : it->second.folders;
}

bool CFileManager::IsScanComplete() const
{
    std::lock_guard lock(m_lock);
    return m_scanComplete;
}

void CFileManager::AttachObserver(IFileManagerEvents* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CFileManager::DetachObserver(IFileManagerEvents* observer)
{
    std::erase(m_observers, observer);
}

// Not for the watch thread: m_observers has no lock, so the thread goes through Post. Callers here
// release m_lock first, so an observer runs without holding up the thread.
void CFileManager::Notify(int kind)
{
    // Over a copy: an observer may detach itself or another; one detached meanwhile is skipped.
    const std::vector<IFileManagerEvents*> observers = m_observers;
    for (IFileManagerEvents* o : observers) {
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->OnFileManagerChanged(kind);
    }
}

// Called from Rescan with m_lock held, as it may change m_unclosed, which the watch thread fills
// from inotify events.
bool CFileManager::IsBeingWritten(const QString& path)
{
    // What the probe can tell decides, and ends the file's unclosed mark: a close that inotify
    // never reported (a watch rebuilt meanwhile, a file made by a link or opened only for reading,
    // a full event queue) would otherwise hide the file for the watcher's life. Only a file that
    // cannot be probed waits for its close.
    if (const std::optional<bool> open = ProbeOpenForWriting(path)) {
        if (!*open)
            m_unclosed.erase(path);
        return *open;
    }
    return m_unclosed.contains(path);
}

bool CFileManager::Rescan(int kind)
{
    Entry& entry = m_entries[kind];
    bool complete = true;
    std::set<QString> files =
        ScanFolders(kind, entry.folders, complete, [this](const QString& path) { return IsBeingWritten(path); });
    AddFolderEntries(kind, entry.folders, files);
    // A scan only ever clears this flag. OnRescanTimer alone sets it, since a good scan of one
    // kind says nothing about a folder of the other that failed.
    if (!complete)
        m_scanComplete = false;
    if (files == entry.files)
        return false;
    entry.files = std::move(files);
    return true;
}

void CFileManager::AddFolder(const QString& path, int kind)
{
    if ((kind != 0 && kind != 1) || path.isEmpty())
        return;
    const QString folder = NormalFolder(path);
    bool changed = false;
    {
        std::lock_guard lock(m_lock);
        Entry& entry = m_entries[kind];
        if (entry.folders.contains(folder))
            return;
        // The folder is kept even if it cannot be read now; the failed scan or watch clears
        // m_scanComplete and the timer tries it again.
        entry.folders.insert(folder);
        changed = Rescan(kind);
    }
    Wake(1);
    if (changed)
        Notify(kind);
}

void CFileManager::RemoveFolder(const QString& path, int kind)
{
    const QString folder = NormalFolder(path);
    {
        std::lock_guard lock(m_lock);
        Entry& entry = m_entries[kind];
        if (!entry.folders.erase(folder))
            return;
        // Scanning the remaining folders again drops the removed one's files but keeps those
        // another watched folder still yields. The result is not needed, as observers are told in
        // either case.
        Rescan(kind);
    }
    Wake(1);
    Notify(kind);
}

void CFileManager::ResetFolders(int kind, const LocationList& folders)
{
    {
        std::lock_guard lock(m_lock);
        Entry& entry = m_entries[kind];
        // The new list replaces everything, folders from AddFolder included. With no user logged
        // on the set stays empty.
        entry.folders.clear();
        if (m_profile) {
            for (const QString& folder : folders) {
                if (!folder.isEmpty())
                    entry.folders.insert(NormalFolder(folder));
            }
            // The application's recording folder is always watched for exports, on top of the
            // locations the user chose.
            if (kind == 1) {
                IApplication* application = GetSystemSetup() ? GetSystemSetup()->GetApplication() : nullptr;
                const QString recordings = application ? application->GetRecordingFolder() : QString();
                if (!recordings.isEmpty())
                    entry.folders.insert(NormalFolder(recordings));
            }
        }
        Rescan(kind);
    }
    Notify(kind);
    Wake(1);
}

void CFileManager::OnUserLoggedOn(IUserProfile* profile)
{
    if (!profile)
        return;
    if (m_profile && m_profile != profile)
        m_profile->DetachObserver(this);
    // Has to be set before the two resets, which leave their sets empty while there is no profile.
    m_profile = profile;
    ResetFolders(0, profile->GetCaptureMonitorLocations());
    ResetFolders(1, profile->GetExportMonitorLocations());
    profile->AttachObserver(this);
}

void CFileManager::OnUserLoggedOff(IUserProfile* /*profile*/)
{
    if (m_profile)
        m_profile->DetachObserver(this);
    m_profile = nullptr;
    {
        std::lock_guard lock(m_lock);
        m_entries.clear();
    }
    // The rebuild that follows finds no entries and so drops every watch.
    Wake(1);
}

// Does no more than queue the change under the lock and wake the thread, so the caller need not be
// on the user-interface thread. The handlers run there later, in the order of the calls.
void CFileManager::QueueMediaChange(const MediaChange& change)
{
    if (change.path.isEmpty() || (change.kind != kMediumInserted && change.kind != kMediumRemoved))
        return;
    {
        std::lock_guard lock(m_lock);
        m_media.push_back(change);
    }
    Wake(0);
}

void CFileManager::OnRescanTimer()
{
    bool exports = false;
    bool pictures = false;
    {
        std::lock_guard lock(m_lock);
        if (m_scanComplete)
            return;
        // Set before the scans, not after: each Rescan clears it again if a folder still fails,
        // and the next tick then repeats the work.
        m_scanComplete = true;
        exports = Rescan(1);
        pictures = Rescan(0);
    }
    // The folders that can be read now are watched too.
    Wake(1);
    if (exports)
        Notify(1);
    if (pictures)
        Notify(0);
}

void CFileManager::Post(Outgoing out)
{
    {
        std::lock_guard lock(m_lock);
        m_outgoing.push_back(std::move(out));
    }
    // The queue, not the message, carries the work: one message may take several, in order.
    PostHookMessage(OutgoingMessage(), 0, 0);
}

void CFileManager::OnOutgoing(WPARAM, LPARAM, LRESULT*)
{
    // Empties the queue, so the messages of entries already taken find nothing and return. The
    // lock is held only while an entry is taken out; the handlers run without it and may lock,
    // notify or queue more.
    for (;;) {
        Outgoing out;
        {
            std::lock_guard lock(m_lock);
            if (m_outgoing.empty())
                return;
            out = std::move(m_outgoing.front());
            m_outgoing.pop_front();
        }
        switch (out.message) {
        case kOutFiles:
            Notify(out.kind);
            break;
        case kMediumInserted:
            OnMediumInserted(out.path);
            break;
        case kMediumRemoved:
            OnMediumRemoved(out.path);
            break;
        default:
            break;
        }
    }
}

void CFileManager::OnMediumInserted(const QString& path)
{
    std::error_code ec;
    // The medium may have gone again while the change was queued; then nothing is added.
    if (std::filesystem::exists(vt::FsPath(path), ec))
        AddFolder(path, 1);
}

ISDKView* CFileManager::ViewWithoutMedium(const ISDKView& view, const QString& root)
{
    auto fresh = std::make_unique<CTNXView>(view.GetLayout());
    bool dropped = false;
    const int count = view.GetCameoCount();
    // Tiles count from 1 and keep their places: if tile 2 of 4 is on the medium, the new view has
    // tiles 1, 3 and 4 filled and 2 empty. Cameras that are neither device nor track are copied
    // unchecked.
    for (int tile = 1; tile <= count; ++tile) {
        const CameraId camera = view.GetCamera(tile);
        const LONG type = camera.GetType();
        if (type == CameraId::typeNone)
            continue;
        if (type == CameraId::typeDevice || type == CameraId::typeTrack) {
            const QString& device = camera.DeviceText();
            if (IsOnMedium(device, root) || !StillThere(device)) {
                dropped = true;
                continue;
            }
        }
        fresh->SetCamera(tile, camera);
    }
    if (!dropped)
        return nullptr;
    fresh->SetActiveCameo(view.GetActiveCameo());
    return fresh.release();
}

void CFileManager::OnMediumRemoved(const QString& root)
{
    // The player is dealt with first, so it has left the medium's files before the folders go and
    // observers hear of it.
    if (ISDKFacade* facade = FindFacade()) {
        auto* player = dynamic_cast<CTNXPlayerWnd*>(facade->GetPlayer(1));
        ISDKView* view = player ? player->GetCurrentView() : nullptr;
        if (view) {
            if (std::unique_ptr<ISDKView> fresh{ViewWithoutMedium(*view, root)}) {
                view->SetObject(nullptr);
                player->SetView(fresh.get(), false);
                player->SetPlayMode(player->GetPlaybackMode());
            }
        }
    }
    std::vector<QString> gone;
    for (const QString& folder : GetFolders(1)) {
        if (IsOnMedium(folder, root))
            gone.push_back(folder);
    }
    for (const QString& folder : gone)
        RemoveFolder(folder, 1);
    // RemoveFolder wakes the thread itself; without a folder to remove, the watches are still
    // rebuilt once.
    if (gone.empty())
        Wake(1);
}

// The thread's loop: rebuild the watches if asked, wait, take flags and media changes, then turn
// folder events into rescans. Without inotify it still runs, to pass on media changes and to obey
// Stop.
void CFileManager::Watch()
{
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0)
        Trace(TRACE_ERROR, u"CFileManager::WatchThread", u"inotify is not available");
    struct Watched {
        QString folder;
        // inotify gives one descriptor per folder, so a folder watched as pictures and as exports
        // shares an entry, and an event there concerns both kinds.
        std::set<int> kinds;
    };
    std::map<int, Watched> watches;
    bool rebuild = true;
    // Events are read in place through a cast pointer, hence the alignment.
    alignas(inotify_event) char buffer[16384];

    // Reads what inotify has; the kinds whose folders changed go to changed.
    auto readEvents = [&](std::set<int>& changed) {
        if (notify < 0)
            return;
        for (;;) {
            const ssize_t n = ::read(notify, buffer, sizeof buffer);
            // The descriptor does not block, so the loop ends once the queue is drained.
            if (n <= 0)
                return;
            std::lock_guard lock(m_lock);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Moved on before any continue below, which would otherwise meet the same event
                // again. The length counts the padding after the name, which is why the name
                // itself is measured with strlen.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // Events were lost, and this one belongs to no watch, so both kinds are scanned
                // again.
                if (event->mask & IN_Q_OVERFLOW) {
                    changed.insert({0, 1});
                    continue;
                }
                const auto it = watches.find(event->wd);
                // Removing a watch leaves an event of its own in the queue; after a rebuild its
                // descriptor is no longer known.
                if (it == watches.end())
                    continue;
                changed.insert(it->second.kinds.begin(), it->second.kinds.end());
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    // The folder itself went: the timer looks for it again.
                    m_scanComplete = false;
                    continue;
                }
                if (!event->len)
                    continue;
                const QString path =
                    JoinPath(it->second.folder, vt::PathFromNative(event->name, std::strlen(event->name)));
                // A created file is held back until it is closed, deleted or moved. One renamed
                // into the folder arrives finished, so the move clears the mark. Folders are left
                // out, as no close after writing would ever come for them.
                if ((event->mask & IN_CREATE) && !(event->mask & IN_ISDIR))
                    m_unclosed.insert(path);
                else if (event->mask & (IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
                    m_unclosed.erase(path);
            }
        }
    };

    for (;;) {
        if (rebuild && notify >= 0) {
            for (const auto& [wd, watched] : watches)
                ::inotify_rm_watch(notify, wd);
            watches.clear();
            // Held to the end of the block, so that the folders cannot change between watching and
            // scanning. Post locks again below, which works because the mutex is recursive.
            std::lock_guard lock(m_lock);
            for (const auto& [kind, entry] : m_entries) {
                for (const QString& folder : entry.folders) {
                    if (folder.isEmpty() || IsBlockFormatUrl(folder))
                        continue;
                    const int wd = ::inotify_add_watch(notify, vt::NativePath(folder).constData(), kWatchMask);
                    if (wd < 0) {
                        m_scanComplete = false;
                        continue;
                    }
                    watches[wd].folder = folder;
                    watches[wd].kinds.insert(kind);
                }
            }
            rebuild = false;
            // What changed between the last scan and the watch being set would go unseen.
            for (const int kind : {1, 0}) {
                if (Rescan(kind))
                    Post({kOutFiles, kind, QString()});
            }
        }

        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {notify, POLLIN, 0}};
        // Without inotify only the wake descriptor is polled, and the second entry's revents stays
        // 0. A poll broken off by a signal is simply repeated.
        if (::poll(fds, notify >= 0 ? 2 : 1, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            // Reading sets the counter back to 0; otherwise the next poll would return at once,
            // again and again.
            uint64_t count = 0;
            (void)!::read(m_wakeFd, &count, sizeof count);
        }
        std::deque<MediaChange> media;
        {
            std::lock_guard lock(m_lock);
            if (m_stop)
                break;
            if (m_refresh) {
                m_refresh = false;
                // Takes effect at the top of the next pass, after the media changes and events of
                // this one.
                rebuild = true;
            }
            // Every change queued so far, oldest first.
            media.swap(m_media);
        }
        for (MediaChange& change : media)
            Post({change.kind, 0, std::move(change.path)});

        std::set<int> changed;
        if (fds[1].revents & POLLIN)
            readEvents(changed);
        if (changed.empty())
            continue;
        // A burst of changes settles into one report.
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        // Collects what arrived during the pause into the same set: fifty files copied within
        // those 100 ms cost one rescan per kind. The lock is free while the thread sleeps.
        readEvents(changed);
        for (int kind : changed) {
            bool report = false;
            {
                std::lock_guard lock(m_lock);
                report = Rescan(kind);
            }
            // A new file that is still being written triggers a scan but leaves the list as it
            // was, so nothing is posted until its close brings it in.
            if (report)
                Post({kOutFiles, kind, QString()});
        }
    }
    if (notify >= 0)
        ::close(notify);
}

IFileManager* CreateExportFolderWatcher()
{
    // Nothing here keeps the pointer, so the object belongs to the caller. It is returned even
    // when Start fails; AddFolder still scans on its own then.
    auto* watcher = new CFileManager(GetUserSetup());
    watcher->Start();
    return watcher;
}
