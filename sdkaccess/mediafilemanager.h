// The media-file manager: turns the export files the export-folder watcher lists into open media
// databases. It selects the files of what the user opened, groups them into file sets by name,
// has each connected through the device connector (one request at a time, by a worker thread
// that hands every request to the user-interface thread), makes each file's media database once
// its connection is initialised, and tells its observers when files open, fail and close.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <QString>
#include <QStringList>

#include "common/objecttracker.h"
#include "common/threadhook.h"
#include "platform/com/unknwn.h"
#include "sdkaccess/filemanager.h"
#include "sdkaccess/mediadatabase.h"

namespace TNX {
struct IDeviceProxy;
}
struct IDeviceConnector;
struct ISDKDeviceProxy;
struct IDevice;
class CDevice;
class CSystemDevice;

// Why a file could not be opened, when one file of its file set is to blame: the file named by
// the user, or a member beside it (a data file of an archive).
struct MediaFileFault {
    enum Kind { None, Missing, NotAFile, Unreadable, Damaged };
    Kind kind = None;
    QString file; // the full path of the file at fault
    bool operator==(const MediaFileFault&) const = default;
};

// Finds why a file that failed to connect cannot be opened; Kind None when nothing lies with one
// of its files (the connection may then succeed later).
using FileFaultProbe = std::function<MediaFileFault(const QString& path)>;
// For an archive (".qzt" in any case): the SDK's archive reader opens it and names the file at
// fault; None for every other file and for an archive that opens.
MediaFileFault ProbeFileFault(const QString& path);
// For an archive that opens: the first data file of its set that the reader cannot read, which
// the set is played without; None when every one is read, and for every other file.
MediaFileFault ProbeMemberFault(const QString& path);

struct IMediaFileEvents {
    virtual void OnBlockFormatOpened(ISDKMediaDatabase* database) = 0;
    virtual void OnMediaFileOpened(ISDKMediaDatabase* database, int track) = 0;
    virtual void OnMediaFileClosed(const QString& path) = 0;
    // The file could not be opened (result: the last connect result, or -1 when the file was
    // connected but reported no recordings); it has left its file set. The manager's
    // GetFileFault tells which file of the set was to blame, when one was.
    virtual void OnMediaFileFailed(const QString& path, int result) = 0;

protected:
    ~IMediaFileEvents() = default;
};

// path -> database (owned by the manager; null while connecting)
using MediaFileSet = std::map<QString, ISDKMediaDatabase*>;
using MediaFileSets = std::map<QString, MediaFileSet>;

struct IMediaFileManager {
    virtual ~IMediaFileManager() = default;
    virtual void AttachObserver(IMediaFileEvents* observer) = 0;
    virtual void DetachObserver(IMediaFileEvents* observer) = 0;
    virtual ISDKMediaDatabase* GetMediaDatabase(const QString& url) = 0;
    virtual MediaFileSet GetFileSet(const QString& name) = 0;
    // User-interface thread only.
    virtual const MediaFileSets& GetFileSets() const = 0;
    virtual QString GetFileSetName(const QString& path) const = 0;
    virtual void Init() = 0;
    virtual void SetFileFilter(const QString& name) = 0;
    virtual void CloseMediaFile(const QString& path) = 0;
    virtual void CloseAll() = 0;
    // The result of a connection the device connector was asked for; true when it was the
    // awaited one.
    virtual bool OnConnectResult(int result, const QString& url, IUnknown* object) = 0;
    // The file at fault in the last failure of the path (OnMediaFileFailed); Kind None when no
    // file was to blame or the path has not failed since it was last selected.
    virtual MediaFileFault GetFileFault(const QString&) const { return {}; }

    // Of an opened file (empty, 0, null or -1 when the path is not open): the key of the device
    // that recorded a track, as the file's database names it in the model (empty when it names
    // none); the track's aspect code (12 or 16; 0 when the file tells neither); the file's own
    // device record, which stands for the devices the model does not know; the file's state,
    // the connection state its SDK device reports (7: initialised; its stream names its
    // cameras).
    virtual QString GetTrackDeviceKey(const QString& /*path*/, int /*track*/) { return {}; }
    virtual int GetTrackAspect(const QString& /*path*/, int /*track*/) { return 0; }
    virtual IDevice* GetFileRecord(const QString& /*path*/) { return nullptr; }
    virtual int GetFileState(const QString& /*path*/) { return -1; }
};

// The set a path belongs to: a block-format URL is its own; else the stem (path without its
// extension) cut before "_%T" when nothing but the number follows, or the whole path when more
// follows; the stem when it has no "_%T".
QString MediaFileSetName(const QString& path);

// Makes the database of a connected file; null when the file has none.
using FileDatabaseFactory = std::function<ISDKMediaDatabase*(const QString& path, TNX::IDeviceProxy* proxy)>;
// ".qzt" in any case: the archive's database, else the generic file database.
ISDKMediaDatabase* CreateFileDatabaseFor(const QString& path, TNX::IDeviceProxy* proxy);

class CMediaFileManager : public CObjectTracker,
                          public IMediaFileManager,
                          public IFileManagerEvents,
                          public ISDKMediaDatabaseEvents,
                          public CThreadHook {
    DECLARE_THREAD_HOOK_MAP()

public:
    // Failed connections are retried this often before the file counts as failed.
    static constexpr int kConnectAttempts = 3;
    // The longest wait for a connection's result before it counts as failed (beyond the SDK's
    // own time-out).
    static constexpr int kResultWaitMs = 90000;

    // files: the watcher (not owned, may be null: no files); connector: null uses the device
    // connector singleton; probe: asked after a failed connection, a fault it names ends the
    // file at once (null: every failure is retried).
    CMediaFileManager(IFileManager* files, IDeviceConnector* connector = nullptr,
                      FileDatabaseFactory factory = CreateFileDatabaseFor, int resultWaitMs = kResultWaitMs,
                      FileFaultProbe probe = ProbeFileFault);
    ~CMediaFileManager() override;

    void AttachObserver(IMediaFileEvents* observer) override;
    void DetachObserver(IMediaFileEvents* observer) override;
    ISDKMediaDatabase* GetMediaDatabase(const QString& url) override;
    MediaFileSet GetFileSet(const QString& name) override;
    const MediaFileSets& GetFileSets() const override { return m_open; }
    QString GetFileSetName(const QString& path) const override { return MediaFileSetName(path); }
    void Init() override;
    void SetFileFilter(const QString& name) override;
    void CloseMediaFile(const QString& path) override;
    void CloseAll() override;
    bool OnConnectResult(int result, const QString& url, IUnknown* object) override;
    MediaFileFault GetFileFault(const QString& path) const override;
    QString GetTrackDeviceKey(const QString& path, int track) override;
    int GetTrackAspect(const QString& path, int track) override;
    IDevice* GetFileRecord(const QString& path) override;
    int GetFileState(const QString& path) override;

    void OnFileManagerChanged(int what) override;
    void OnTrackRangeChanged(ISDKMediaDatabase* database, int track) override;
    void OnTracksKnown(ISDKMediaDatabase* database) override;

    // The connected device of an opened (or opening) file; null when none.
    ISDKDeviceProxy* GetFileDevice(const QString& path) const;

    // What the manager waits for (tests): the path of the request in flight, empty when none.
    QString CurrentPath() const;
    // Failures handed to the user-interface thread and not yet reported there.
    std::size_t FailuresAwaitingReport() const;

private:
    void OnConnectRequest(WPARAM, LPARAM, LRESULT*);
    void OnRetryTimer(WPARAM, LPARAM, LRESULT*);
    void OnFailedFiles(WPARAM, LPARAM, LRESULT*);
    // Under the lock: the files handed over as failed fail, when still pending.
    void ReportFailures();
    // On the worker: the request could not reach the user-interface thread; the file fails there.
    // False when the manager stopped while the report waited.
    bool HandOverFailure(const QString& path, int result);

    void Work();
    QStringList SelectFiles() const;
    void Notify(const std::function<void(IMediaFileEvents*)>& call);
    void CloseDatabase(const QString& path, ISDKMediaDatabase* database);
    void FreeProxy(const QString& path);
    void Retry(const QString& path);
    void StartRetryTimer();
    // A connection attempt that came to nothing; retried until kConnectAttempts, unless the
    // probe names a file at fault: that does not mend itself, so the file fails at once.
    void ConnectionFailed(const QString& path, int result);
    // The file is given up: out of its set, its connection freed, the fault kept, the observers
    // told.
    void Fail(const QString& path, int result, const MediaFileFault& fault = {});
    void FinishRequest();
    bool InPending(const QString& path, QString* set = nullptr) const;

    IFileManager* m_files;
    IDeviceConnector* m_connector;
    FileDatabaseFactory m_factory;
    int m_resultWaitMs;
    FileFaultProbe m_probe;

    mutable std::recursive_mutex m_lock;
    QString m_filter;
    std::set<QString> m_known;
    MediaFileSets m_open;
    MediaFileSets m_pending;
    std::map<QString, TNX::IDeviceProxy*> m_proxies; // one reference each
    // The connected device of each file with a database, over a record of the file.
    struct FileDevice {
        std::unique_ptr<CSystemDevice> record;
        std::unique_ptr<CDevice> device;
        ~FileDevice();
    };
    std::map<QString, FileDevice> m_fileDevices;
    std::deque<QString> m_queue;
    std::vector<QString> m_retry;
    std::map<QString, int> m_attempts;
    std::map<QString, MediaFileFault> m_faults; // of the files that failed since selected
    std::vector<std::pair<QString, int>> m_failed; // handed to the user-interface thread
    UINT_PTR m_retryTimer = 0;
    std::vector<IMediaFileEvents*> m_observers;

    // The request in flight, shared with the worker.
    mutable std::mutex m_requestLock;
    std::condition_variable m_wake;
    QString m_currentPath;
    QString m_currentUrl;
    bool m_work = false;
    bool m_done = false;
    bool m_stop = false;
    std::thread m_worker;
};

// What the singleton makes the databases of connected files with (null: CreateFileDatabaseFor);
// before its first use. A program whose players play the files gives the media databases'.
void SetFileDatabaseFactory(FileDatabaseFactory factory);
// The singleton; created (with the facade's export-folder watcher) and initialised on first
// use; null when it cannot be created. Find does not create.
IMediaFileManager* GetMediaFileManager();
IMediaFileManager* FindMediaFileManager();
void DeleteMediaFileManager();
