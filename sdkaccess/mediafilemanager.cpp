/*
 * Connects the selected media files one at a time and keeps a proxy, a device and a media database
 * for each connected one. Init compares the selection with the known files, closes those that left
 * and queues new ones; a worker thread takes them from the queue and posts each to the
 * user-interface thread, which connects it and answers through OnConnectResult and FinishRequest.
 * A file waits in m_pending until a recorded range moves it to m_open, or until Fail drops it.
 * m_lock guards the file state and must be recursive, as methods holding it call others that take
 * it; m_requestLock guards the handshake with the worker and is taken after m_lock, not before it.
 */
#include "sdkaccess/mediafilemanager.h"

#include <algorithm>
#include <chrono>

#include "common/trace.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "platform/win32/message.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/filemediadatabase.h"
#include "sdkaccess/mediafilepath.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/archive.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/enums.h"

namespace {

std::atomic<CMediaFileManager*> g_pMediaFileManager{nullptr};

// The worker's posts and the hook map must use the same number, so both get it from here; it is
// registered by name once and then kept.
UINT ConnectRequestMessage()
{
    static const UINT message = RegisterWindowMessage(reinterpret_cast<LPCWSTR>(u"WM_MEDIAFILE_CONNECT_REQUEST"));
    return message;
}
UINT FailedFilesMessage()
{
    static const UINT message = RegisterWindowMessage(reinterpret_cast<LPCWSTR>(u"WM_MEDIAFILE_FAILED"));
    return message;
}

// wParam of a connect request: the worker gave up waiting for the request's result.
constexpr WPARAM kRequestTimedOut = 1;
// A file that connected but whose database reported no recordings.
constexpr int kNoRecordings = -1;

// The later of the two separators counts. With none, the index is -1 and the whole path is the
// name.
QString FileNameOf(const QString& path)
{
    const qsizetype sep = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(sep + 1);
}

} // namespace

// Files with the same result belong to one set. "/rec/Gate_%T1.qzt" has its mark at 9 and gives
// "/rec/Gate", as does "/rec/Gate_%T2.qzt". In "/rec/Gate_%T1_2.qzt" another underscore follows
// the mark, so the whole path is returned and the file is a set of its own.
QString MediaFileSetName(const QString& path)
{
    if (IsBlockFormatUrl(path))
        return path;
    QString stem = path;
    const qsizetype sep = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    // A dot before the last separator belongs to a folder name and must not cut the path there.
    if (const qsizetype dot = path.lastIndexOf(u'.'); dot > sep)
        stem.truncate(dot);
    const qsizetype mark = stem.indexOf(QStringLiteral("_%T"));
    if (mark < 0)
        return stem;
    return stem.indexOf(u'_', mark + 1) < 0 ? stem.left(mark) : path;
}

ISDKMediaDatabase* CreateFileDatabaseFor(const QString& path, TNX::IDeviceProxy* proxy)
{
    return CMediaFilePath(path).m_strExtension.compare(QStringLiteral(".qzt"), Qt::CaseInsensitive) == 0
               ? CreateTavikDFileMediaDatabase(path, proxy)
               : CreateHeskFileMediaDatabase(path, proxy);
}

namespace {

// The archive reader's answer as the manager's fault.
MediaFileFault FaultOf(const CComBSTR& file, TNX::MediaFileFaultEnum kind)
{
    MediaFileFault fault;
    fault.file = vt::FromBstr(file);
    switch (kind) {
    case TNX::mffMissing:
        fault.kind = MediaFileFault::Missing;
        break;
    case TNX::mffNotAFile:
        fault.kind = MediaFileFault::NotAFile;
        break;
    case TNX::mffUnreadable:
        fault.kind = MediaFileFault::Unreadable;
        break;
    case TNX::mffDamaged:
        fault.kind = MediaFileFault::Damaged;
        break;
    default:
        return {};
    }
    return fault;
}

// Opens an archive with the SDK's reader; `opened` or `failed` is asked for the fault.
template <class Opened, class Failed> MediaFileFault AskReader(const QString& path, Opened opened, Failed failed)
{
    if (!path.endsWith(QStringLiteral(".qzt"), Qt::CaseInsensitive))
        return {};
    CComPtr<TNX::IMediaFileReader> reader;
    if (FAILED(CoCreateInstance(TNX::CLSID_MediaFileReader, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IMediaFileReader>(),
                                reinterpret_cast<void**>(&reader.p))) ||
        !reader)
        return {};
    const CComBSTR name(path), options(QString{});
    const bool open = SUCCEEDED(reader->Open(name, options));
    CComPtr<TNX::IMediaFileOpenFault> why;
    CComBSTR file;
    TNX::MediaFileFaultEnum kind = TNX::mffNone;
    // The comparison is with S_OK itself, not SUCCEEDED: S_FALSE is how the callbacks below say
    // that they have nothing to tell.
    const bool told = SUCCEEDED(reader->QueryInterface(&why.p)) && why &&
                      (open ? opened(why.p, &file, &kind) : failed(why.p, &file, &kind)) == S_OK;
    // Only the set's files were asked about: a failed close leaves nothing to undo.
    if (open)
        reader->Close();
    return told ? FaultOf(file, kind) : MediaFileFault();
}

} // namespace

// Tells why an archive does not open. One that opens gives a default fault, even when a member of
// its set is faulty; ProbeMemberFault covers that case.
MediaFileFault ProbeFileFault(const QString& path)
{
    return AskReader(
        path, [](TNX::IMediaFileOpenFault*, BSTR*, TNX::MediaFileFaultEnum*) { return S_FALSE; },
        [](TNX::IMediaFileOpenFault* why, BSTR* file, TNX::MediaFileFaultEnum* kind) {
            return why->GetOpenFault(file, kind);
        });
}

// The counterpart of ProbeFileFault: it asks about the set's members once the archive is open, and
// gives a default fault when the open itself fails.
MediaFileFault ProbeMemberFault(const QString& path)
{
    return AskReader(
        path,
        [](TNX::IMediaFileOpenFault* why, BSTR* file, TNX::MediaFileFaultEnum* kind) {
            return why->GetMemberFault(file, kind);
        },
        [](TNX::IMediaFileOpenFault*, BSTR*, TNX::MediaFileFaultEnum*) { return S_FALSE; });
}

BEGIN_THREAD_HOOK_MAP(CMediaFileManager, CThreadHook)
ON_THREAD_HOOK_MESSAGE(ConnectRequestMessage(), OnConnectRequest)
ON_THREAD_HOOK_MESSAGE(WM_TIMER, OnRetryTimer)
ON_THREAD_HOOK_MESSAGE(FailedFilesMessage(), OnFailedFiles)
END_THREAD_HOOK_MAP()

CMediaFileManager::CMediaFileManager(IFileManager* files, IDeviceConnector* connector, FileDatabaseFactory factory,
                                     int resultWaitMs, FileFaultProbe probe)
    : m_files(files), m_connector(connector), m_factory(std::move(factory)), m_resultWaitMs(resultWaitMs),
      m_probe(std::move(probe))
{
    if (m_files)
        m_files->AttachObserver(this);
    // The first manager becomes the one FindMediaFileManager returns; a further one works but does
    // not replace it.
    CMediaFileManager* none = nullptr;
    g_pMediaFileManager.compare_exchange_strong(none, this);
    // Started last, when the members it uses are ready. It sleeps until Init queues something.
    m_worker = std::thread([this] { Work(); });
}

// The worker is stopped and joined before anything is closed, so no new request starts during the
// teardown. m_lock must not be held at the join, because the worker takes it to read the queue and
// to hand over failures.
CMediaFileManager::~CMediaFileManager()
{
    {
        std::lock_guard lock(m_requestLock);
        m_stop = true;
        m_work = true;
        m_done = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    if (m_retryTimer)
        KillTimer(m_retryTimer);
    CloseAll();
    if (m_files)
        m_files->DetachObserver(this);
    CMediaFileManager* self = this;
    g_pMediaFileManager.compare_exchange_strong(self, nullptr);
}

// Null and an observer already attached are ignored.
void CMediaFileManager::AttachObserver(IMediaFileEvents* observer)
{
    std::lock_guard lock(m_lock);
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CMediaFileManager::DetachObserver(IMediaFileEvents* observer)
{
    std::lock_guard lock(m_lock);
    std::erase(m_observers, observer);
}

// Callers hold m_lock, so observers run with it held. They may call back into the manager on the
// same thread, but should not wait for another thread that needs the lock.
void CMediaFileManager::Notify(const std::function<void(IMediaFileEvents*)>& call)
{
    // Over a copy: an observer may detach itself or another; one detached meanwhile is skipped.
    const std::vector<IMediaFileEvents*> observers = m_observers;
    for (IMediaFileEvents* o : observers) {
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            call(o);
    }
}

// Looks in the open sets alone: a file still pending gives null even when its database exists. The
// pointer stays the manager's and dies when the file is closed.
ISDKMediaDatabase* CMediaFileManager::GetMediaDatabase(const QString& url)
{
    std::lock_guard lock(m_lock);
    ISDKMediaDatabase* found = nullptr;
    for (const auto& [name, set] : m_open) {
        if (const auto it = set.find(url); it != set.end())
            found = it->second;
    }
    return found;
}

// The set is a copy, but the databases in it still belong to the manager. An unknown name gives an
// empty set.
MediaFileSet CMediaFileManager::GetFileSet(const QString& name)
{
    std::lock_guard lock(m_lock);
    const auto it = m_open.find(name);
    return it == m_open.end() ? MediaFileSet() : it->second;
}

QStringList CMediaFileManager::SelectFiles() const
{
    QStringList selected;
    if (!m_files)
        return selected;
    for (const QString& path : m_files->GetFiles(kFileListChanged)) {
        // The filter is compared with the file name up to its "_%T" mark, without the folder. For
        // the filter "Gate", "/rec/Gate_%T1.qzt" passes, while "/rec/Gate.qzt" has no mark, keeps
        // its extension and is left out.
        if (!m_filter.isEmpty()) {
            QString name = FileNameOf(path);
            if (const qsizetype mark = name.indexOf(QStringLiteral("_%T")); mark >= 0)
                name.truncate(mark);
            if (name != m_filter)
                continue;
        }
        // A path such as ".qzt" has nothing before its dot and thus an empty set name, which would
        // be no usable key.
        if (!MediaFileSetName(path).isEmpty())
            selected.append(path);
    }
    return selected;
}

// Searches by member, not by set name, and leaves *setName alone when the path is not pending.
bool CMediaFileManager::InPending(const QString& path, QString* setName) const
{
    for (const auto& [name, set] : m_pending) {
        if (set.contains(path)) {
            if (setName)
                *setName = name;
            return true;
        }
    }
    return false;
}

// Can be run again at any time: files already open, waiting or connecting are not queued twice. A
// file that failed is in neither map by then, so it is queued afresh and its old fault forgotten.
void CMediaFileManager::Init()
{
    std::lock_guard lock(m_lock);
    const QStringList selected = SelectFiles();
    const std::set<QString> chosen(selected.begin(), selected.end());

    // Walks a copy, because the observers told below may call back into Init, which replaces
    // m_known.
    for (const QString& path : std::vector<QString>(m_known.begin(), m_known.end())) {
        if (chosen.contains(path))
            continue;
        // The file left the folder or the filter: the observers hear it before its database goes.
        Notify([&](IMediaFileEvents* o) { o->OnMediaFileClosed(path); });
        for (MediaFileSets* sets : {&m_open, &m_pending}) {
            for (auto it = sets->begin(); it != sets->end();) {
                if (const auto f = it->second.find(path); f != it->second.end()) {
                    CloseDatabase(path, f->second);
                    it->second.erase(f);
                }
                it = it->second.empty() ? sets->erase(it) : std::next(it);
            }
        }
        // A connection under way is not cancelled here. OnConnectResult later finds the path no
        // longer pending and disconnects the proxy it was given.
        FreeProxy(path);
        std::erase(m_queue, path);
        std::erase(m_retry, path);
        m_attempts.erase(path);
        m_faults.erase(path);
    }

    bool queued = false;
    for (const QString& path : selected) {
        const QString name = MediaFileSetName(path);
        // A block-format URL whose database does not yet have recordings on all tracks is closed
        // and connected anew after the retry delay. CloseMediaFile deletes db and drops the
        // pending entry, so the entry must be put back, or the new connection's result would count
        // as closed. Assigning the whole set loses no other file, since such a URL is its own set
        // name.
        auto reconnectUnfinishedBlocks = [&](ISDKMediaDatabase* db) {
            if (!IsBlockFormatUrl(path) || (db && db->AllTracksHaveRecording()))
                return;
            CloseMediaFile(path);
            m_pending[name] = MediaFileSet{{path, nullptr}};
            Retry(path);
        };
        if (const auto open = m_open.find(name); open != m_open.end() && open->second.contains(path)) {
            reconnectUnfinishedBlocks(open->second[path]);
            continue;
        }
        const auto pending = m_pending.find(name);
        if (pending == m_pending.end() || !pending->second.contains(path)) {
            m_pending[name][path] = nullptr;
            m_queue.push_back(path);
            m_faults.erase(path);
            queued = true;
        } else if (ISDKMediaDatabase* db = pending->second[path]) {
            // A pending path without a database is still queued, connecting or awaiting its retry,
            // and is left alone.
            reconnectUnfinishedBlocks(db);
        }
    }
    m_known = chosen;
    if (queued) {
        {
            std::lock_guard request(m_requestLock);
            m_work = true;
        }
        m_wake.notify_all();
    }
}

void CMediaFileManager::SetFileFilter(const QString& name)
{
    {
        std::lock_guard lock(m_lock);
        m_filter = name;
    }
    Init();
}

void CMediaFileManager::OnFileManagerChanged(int what)
{
    if (what == kFileListChanged)
        Init();
}

// The worker's loop. It connects nothing itself: it publishes one path, posts it to the
// user-interface thread and waits, so that one request at a time is under way.
void CMediaFileManager::Work()
{
    for (;;) {
        {
            std::unique_lock request(m_requestLock);
            m_wake.wait(request, [&] { return m_work || m_stop; });
            // Cleared before the queue is emptied, so that work announced meanwhile leads to
            // another pass instead of being lost.
            m_work = false;
            if (m_stop)
                return;
        }
        for (;;) {
            QString path;
            {
                std::lock_guard lock(m_lock);
                if (m_queue.empty())
                    break;
                path = m_queue.front();
                m_queue.pop_front();
            }
            {
                std::lock_guard request(m_requestLock);
                if (m_stop)
                    return;
                m_currentPath = path;
                m_currentUrl = IsBlockFormatUrl(path) ? path : QStringLiteral("file://") + path;
                m_done = false;
            }
            // With the request cleared, a result for this path is refused. The failure goes
            // through m_failed, because closing files and telling observers is left to the
            // user-interface thread.
            if (!PostHookMessage(ConnectRequestMessage(), 0, 0)) {
                {
                    std::lock_guard request(m_requestLock);
                    m_currentPath.clear();
                    m_currentUrl.clear();
                }
                if (!HandOverFailure(path, TNX::creConnectionFailure))
                    return;
                continue;
            }
            std::unique_lock request(m_requestLock);
            const bool answered =
                m_wake.wait_for(request, std::chrono::milliseconds(m_resultWaitMs), [&] { return m_done || m_stop; });
            if (m_stop)
                return;
            if (!answered) {
                // No result came: the user-interface thread counts the request as failed.
                request.unlock();
                if (PostHookMessage(ConnectRequestMessage(), kRequestTimedOut, 0)) {
                    request.lock();
                    // This wait needs no time limit, because the handler of the timed-out message
                    // calls FinishRequest itself.
                    m_wake.wait(request, [&] { return m_done || m_stop; });
                    if (m_stop)
                        return;
                } else {
                    // A result that still comes is no longer awaited.
                    {
                        std::lock_guard cleared(m_requestLock);
                        m_currentPath.clear();
                        m_currentUrl.clear();
                    }
                    if (!HandOverFailure(path, TNX::creTimedOut))
                        return;
                }
            }
        }
    }
}

// Leaves a failure for the user-interface thread to report. It is final, as ReportFailures calls
// Fail without counting attempts. While the message cannot be posted, it tries again about every
// 50 ms; false means that the manager is ending and the worker must return.
bool CMediaFileManager::HandOverFailure(const QString& path, int result)
{
    {
        std::lock_guard lock(m_lock);
        m_failed.emplace_back(path, result);
    }
    // The user-interface thread takes no more messages for now (its queue is full): the report
    // waits for room, or for the manager's end.
    while (!PostHookMessage(FailedFilesMessage(), 0, 0)) {
        std::unique_lock request(m_requestLock);
        if (m_wake.wait_for(request, std::chrono::milliseconds(50), [&] { return m_stop; }))
            return false;
    }
    return true;
}

std::size_t CMediaFileManager::FailuresAwaitingReport() const
{
    std::lock_guard lock(m_lock);
    return m_failed.size();
}

QString CMediaFileManager::CurrentPath() const
{
    std::lock_guard request(m_requestLock);
    return m_currentPath;
}

// Ends the current request, whatever its outcome, and lets the worker take the next path. With the
// URL cleared, a result that comes later is no longer accepted.
void CMediaFileManager::FinishRequest()
{
    {
        std::lock_guard request(m_requestLock);
        m_currentPath.clear();
        m_currentUrl.clear();
        m_done = true;
    }
    m_wake.notify_all();
}

void CMediaFileManager::OnConnectRequest(WPARAM wParam, LPARAM, LRESULT*)
{
    QString path, url;
    {
        std::lock_guard request(m_requestLock);
        path = m_currentPath;
        url = m_currentUrl;
    }
    // The request was finished or withdrawn before its message was handled.
    if (path.isEmpty())
        return;
    if (wParam == kRequestTimedOut) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"CMediaFileManager::OnConnectRequest",
                        u"No connection result for %s", path);
        std::lock_guard lock(m_lock);
        ConnectionFailed(path, TNX::creTimedOut);
        FinishRequest();
        return;
    }
    // A connector given to the constructor goes before the program's own. No lock is held during
    // ConnectMediaFile, so its result may also arrive from within the call.
    IDeviceConnector* connector = m_connector ? m_connector : GetDeviceConnector();
    const HRESULT hr = connector ? connector->ConnectMediaFile(url) : E_POINTER;
    if (FAILED(hr)) {
        // No result will come for a refused request.
        std::lock_guard lock(m_lock);
        ConnectionFailed(path, TNX::creConnectionFailure);
        FinishRequest();
    }
}

// Returns false when the URL is not the one awaited, and true once the result was taken, even if
// the file failed or had been closed. Each path that returns true calls FinishRequest first;
// without it the worker would sit out its time limit.
bool CMediaFileManager::OnConnectResult(int result, const QString& url, IUnknown* object)
{
    QString path;
    {
        std::lock_guard request(m_requestLock);
        if (m_currentUrl.isEmpty() || url != m_currentUrl)
            return false;
        path = m_currentPath;
    }
    std::lock_guard lock(m_lock);
    CComPtr<TNX::IDeviceProxy> proxy;
    if (object)
        object->QueryInterface(&proxy.p); // an object that is no device proxy is a failed connection below
    if (result != TNX::creInitialized || !proxy) {
        if (proxy)
            VT_SDK_CALL(u"CMediaFileManager::OnConnectResult", proxy->Disconnect());
        // A failed or timed-out connection, or one without a usable proxy, may be tried again.
        // Other results would not change with another try and fail at once.
        if (result == TNX::creConnectionFailure || result == TNX::creTimedOut || result == TNX::creInitialized)
            ConnectionFailed(path, result);
        else
            Fail(path, result);
        FinishRequest();
        return true;
    }
    QString setName;
    if (!InPending(path, &setName)) {
        // Closed while it was connecting.
        VT_SDK_CALL(u"CMediaFileManager::OnConnectResult", proxy->Disconnect());
        FinishRequest();
        return true;
    }
    // An earlier proxy of this path is let go first. Detach then hands the new one's reference to
    // m_proxies, and FreeProxy gives it back.
    FreeProxy(path);
    m_proxies[path] = proxy.Detach();
    ISDKMediaDatabase* db = m_factory ? m_factory(path, m_proxies[path]) : nullptr;
    // Fail also disconnects and releases the proxy just stored.
    if (!db) {
        Fail(path, result);
    } else {
        m_pending[setName][path] = db;
        m_attempts.erase(path);
        FileDevice& file = m_fileDevices[path];
        // The device is built on the record, so the record is made first and outlives it.
        file.record = std::make_unique<CSystemDevice>(nullptr, CUri(url), QString(), path, QString(), 0);
        file.device = std::make_unique<CDevice>(*file.record);
        file.device->AttachFileConnection(m_proxies[path], db);
        db->AttachObserver(this);
        // A search that ended inside the factory gave its notice before this observer was
        // attached. If it found no tracks, the notice is made up for here, or the file would stay
        // pending.
        if (db->AreTracksKnown() && db->GetTrackCount() == 0)
            OnTracksKnown(db);
    }
    FinishRequest();
    return true;
}

// The first usable range moves the file from m_pending to m_open. A plain file is reported for
// each track that has a recording; a block-format URL is held back until all its tracks have one.
void CMediaFileManager::OnTrackRangeChanged(ISDKMediaDatabase* database, int track)
{
    const QString url = database->GetUrl();
    const QString name = database->GetFileSetName();
    const bool block = IsBlockFormatUrl(url);
    if (block ? !database->AllTracksHaveRecording() : database->IsTrackWithoutRecording(track))
        return;
    std::lock_guard lock(m_lock);
    auto tell = [&] {
        Notify([&](IMediaFileEvents* o) {
            if (block)
                o->OnBlockFormatOpened(database);
            else
                o->OnMediaFileOpened(database, track);
        });
    };
    if (const auto pending = m_pending.find(name); pending != m_pending.end() && pending->second.contains(url)) {
        // The move comes before the notice, so an observer that asks GetMediaDatabase finds the
        // file. The database itself changes maps without being closed.
        MediaFileSet& open = m_open[name];
        if (!open.contains(url))
            open[url] = database;
        pending->second.erase(url);
        if (pending->second.empty())
            m_pending.erase(pending);
        // Told once per report: the move itself is that report.
        tell();
        return;
    }
    if (const auto open = m_open.find(name); open != m_open.end() && open->second.contains(url))
        tell();
}

// Decides whether a finished search leaves a pending file with nothing to show. The pointer is
// compared as well, since the path may have been closed and connected again with another database.
void CMediaFileManager::OnTracksKnown(ISDKMediaDatabase* database)
{
    std::lock_guard lock(m_lock);
    const QString url = database->GetUrl();
    QString setName;
    if (!InPending(url, &setName) || m_pending[setName][url] != database)
        return;
    // A database that finds its tracks before their recorded ranges reports the ranges later:
    // a track with no range yet (0 to 0) is still to come.
    for (const int track : database->GetTrackNumbers()) {
        if (database->GetTrackStart(track) == 0 && database->GetTrackEnd(track) == 0)
            return;
    }
    // Connected, but nothing recorded to show: the file fails. The database is deleted later,
    // not inside its own notification.
    m_failed.emplace_back(url, kNoRecordings);
    // Without room for the message, the retry timer reports it.
    if (!PostHookMessage(FailedFilesMessage(), 0, 0))
        StartRetryTimer();
}

void CMediaFileManager::OnFailedFiles(WPARAM, LPARAM, LRESULT*)
{
    std::lock_guard lock(m_lock);
    ReportFailures();
}

// The list is emptied before the loop, since observers told by Fail may cause new entries. Paths
// closed in the meantime are skipped.
void CMediaFileManager::ReportFailures()
{
    const auto failed = std::exchange(m_failed, {});
    for (const auto& [path, result] : failed) {
        if (InPending(path))
            Fail(path, result);
    }
}

// Chooses between another try and giving up. A fault that the probe finds in the file itself ends
// it at once, as connecting again would not mend it. Otherwise the attempts are counted: with a
// kConnectAttempts of 3, the first and second failure lead to Retry and the third to Fail. The
// path stays pending between tries.
void CMediaFileManager::ConnectionFailed(const QString& path, int result)
{
    if (!InPending(path))
        return;
    if (const MediaFileFault fault = m_probe ? m_probe(path) : MediaFileFault(); fault.kind != MediaFileFault::None) {
        Fail(path, result, fault);
        return;
    }
    if (++m_attempts[path] < kConnectAttempts) {
        Retry(path);
        return;
    }
    Fail(path, result);
}

// Drops a pending file for good until a later Init queues it again. The observers are told last,
// when database and proxy are gone and the fault is stored, so they can call GetFileFault from
// OnMediaFileFailed.
void CMediaFileManager::Fail(const QString& path, int result, const MediaFileFault& fault)
{
    VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"CMediaFileManager::Fail", u"%s failed (%d) at %s", path,
                    result, fault.file);
    if (fault.kind == MediaFileFault::None)
        m_faults.erase(path);
    else
        m_faults[path] = fault;
    m_attempts.erase(path);
    std::erase(m_retry, path);
    std::erase(m_queue, path);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (const auto f = it->second.find(path); f != it->second.end()) {
            CloseDatabase(path, f->second);
            it->second.erase(f);
            if (it->second.empty())
                m_pending.erase(it);
            // Needed, because the iterator is no longer valid once its set is erased.
            break;
        }
    }
    FreeProxy(path);
    Notify([&](IMediaFileEvents* o) { o->OnMediaFileFailed(path, result); });
}

MediaFileFault CMediaFileManager::GetFileFault(const QString& path) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_faults.find(path);
    return it == m_faults.end() ? MediaFileFault() : it->second;
}

// The path goes back to m_queue when the timer fires, not at once, which leaves a pause between
// two tries.
void CMediaFileManager::Retry(const QString& path)
{
    m_retry.push_back(path);
    StartRetryTimer();
}

// One timer serves all waiting paths; a path added while it runs goes with the next tick.
void CMediaFileManager::StartRetryTimer()
{
    if (!m_retryTimer)
        m_retryTimer = SetTimer();
}

void CMediaFileManager::OnRetryTimer(WPARAM wParam, LPARAM, LRESULT*)
{
    if (wParam != THREAD_HOOK_TIMER_EVENT)
        return;
    // The timer is used once. Its id is set to 0 so that the next Retry starts a new one.
    KillTimer(m_retryTimer);
    m_retryTimer = 0;
    {
        std::lock_guard lock(m_lock);
        for (const QString& path : m_retry)
            m_queue.push_back(path);
        m_retry.clear();
        // Also reports failures whose own message found no room in the queue.
        ReportFailures();
    }
    {
        std::lock_guard request(m_requestLock);
        m_work = true;
    }
    m_wake.notify_all();
}

QString CMediaFileManager::GetTrackDeviceKey(const QString& path, int track)
{
    ISDKMediaDatabase* database = GetMediaDatabase(path);
    return database ? database->GetTrackDeviceKey(track) : QString();
}

// Passes on 12 and 16 and turns other codes into 0, so 9 gives 0, as does a file that is not open.
int CMediaFileManager::GetTrackAspect(const QString& path, int track)
{
    ISDKMediaDatabase* database = GetMediaDatabase(path);
    const int aspect = database ? database->GetTrackAspect(track) : 0;
    return aspect == 12 || aspect == 16 ? aspect : 0;
}

// Gives null until the file is open, although its record exists from the connection on;
// GetFileDevice answers for a pending file too.
IDevice* CMediaFileManager::GetFileRecord(const QString& path)
{
    std::lock_guard lock(m_lock);
    if (!GetMediaDatabase(path))
        return nullptr;
    const auto it = m_fileDevices.find(path);
    return it == m_fileDevices.end() ? nullptr : it->second.record.get();
}

// Asks the proxy for its state anew at each call. -1 stands for a file that is not open, has no
// proxy or whose proxy fails the query.
int CMediaFileManager::GetFileState(const QString& path)
{
    std::lock_guard lock(m_lock);
    const auto it = m_proxies.find(path);
    if (!GetMediaDatabase(path) || it == m_proxies.end())
        return -1;
    TNX::ConnectResultEnum state = TNX::creConnectionFailure;
    if (FAILED(VT_SDK_CALL(u"CMediaFileManager::GetFileState", it->second->get_ConnectionState(&state))))
        return -1;
    return state;
}

CMediaFileManager::FileDevice::~FileDevice()
{
    device.reset(); // before its record
}

ISDKDeviceProxy* CMediaFileManager::GetFileDevice(const QString& path) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_fileDevices.find(path);
    return it == m_fileDevices.end() ? nullptr : it->second.device.get();
}

// Deletes the database, so the caller must remove the map entry that holds it. Null is allowed,
// for a path not connected yet. The order matters: users of the database let go first, this
// manager stops listening, the database is deleted, and the proxy it was made with goes last.
void CMediaFileManager::CloseDatabase(const QString& path, ISDKMediaDatabase* database)
{
    // The file's device lets go of the database first.
    m_fileDevices.erase(path);
    if (database) {
        database->DetachObserver(this);
        // Every media-database manager forgets the database before it goes.
        if (ISDKFacade* facade = FindFacade())
            facade->FireDatabasesChanged(database);
        delete database;
    }
    FreeProxy(path);
}

void CMediaFileManager::FreeProxy(const QString& path)
{
    const auto it = m_proxies.find(path);
    if (it == m_proxies.end())
        return;
    VT_SDK_CALL(u"CMediaFileManager::FreeProxy", it->second->Disconnect());
    it->second->Release();
    // The last step, because path may refer to the key of this very entry, as it does when
    // CloseAll calls.
    m_proxies.erase(it);
}

// An open file's observers are told while its database still exists, a pending file's after it is
// gone. A closed path that is still selected is connected again by the next Init.
void CMediaFileManager::CloseMediaFile(const QString& path)
{
    std::lock_guard lock(m_lock);
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        if (const auto f = it->second.find(path); f != it->second.end()) {
            Notify([&](IMediaFileEvents* o) { o->OnMediaFileClosed(path); });
            CloseDatabase(path, f->second);
            it->second.erase(f);
            if (it->second.empty())
                m_open.erase(it);
            return;
        }
    }
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (const auto f = it->second.find(path); f != it->second.end()) {
            CloseDatabase(path, f->second);
            it->second.erase(f);
            if (it->second.empty())
                m_pending.erase(it);
            std::erase(m_queue, path);
            std::erase(m_retry, path);
            m_attempts.erase(path);
            Notify([&](IMediaFileEvents* o) { o->OnMediaFileClosed(path); });
            return;
        }
    }
}

// Closes everything without telling the file observers. The loop over m_proxies catches proxies
// whose path is in neither map.
void CMediaFileManager::CloseAll()
{
    std::lock_guard lock(m_lock);
    for (MediaFileSets* sets : {&m_open, &m_pending}) {
        for (auto& [name, set] : *sets) {
            for (auto& [path, db] : set)
                CloseDatabase(path, db);
        }
        sets->clear();
    }
    while (!m_proxies.empty())
        FreeProxy(m_proxies.begin()->first);
    m_queue.clear();
    m_retry.clear();
    m_attempts.clear();
    m_faults.clear();
}

// Does not create a manager, unlike GetMediaFileManager; null when there is none.
IMediaFileManager* FindMediaFileManager()
{
    return g_pMediaFileManager.load();
}

namespace {
FileDatabaseFactory& SingletonFactory()
{
    static FileDatabaseFactory factory = CreateFileDatabaseFor;
    return factory;
}
} // namespace

// Affects managers made by GetMediaFileManager from now on, as an existing one keeps its own copy.
// An empty factory restores the default.
void SetFileDatabaseFactory(FileDatabaseFactory factory)
{
    SingletonFactory() = factory ? std::move(factory) : FileDatabaseFactory(CreateFileDatabaseFor);
}

IMediaFileManager* GetMediaFileManager()
{
    if (CMediaFileManager* m = g_pMediaFileManager.load())
        return m;
    ISDKFacade* facade = GetFacade();
    // The constructor registers the manager, so later calls find it, and DeleteMediaFileManager
    // ends it. The null connector makes it use the program's connector; without a facade it has no
    // file list and selects nothing.
    auto* manager = new CMediaFileManager(facade ? facade->GetFileManager() : nullptr, nullptr, SingletonFactory());
    manager->Init();
    return manager;
}

void DeleteMediaFileManager()
{
    delete g_pMediaFileManager.load();
}
