// Still pictures of cameras fetched from the cameras' own web servers, kept for the monitor-wall
// player, which paints what a decoder output shows without decoding video.
//
// A picture is asked for by its source (device URL record and camera number). The first request
// starts a background fetch; observers learn on the user-interface thread when a picture (or a
// failed fetch) has been stored. Pictures in use are fetched again every minute; a released one
// is dropped 15 s after its release. Twenty loader threads fetch in parallel, fed round-robin.
//
// Only the user-interface thread (the thread that made the server) touches the capture map and
// the bitmaps: the loaders hand decoded pictures over through the server's thread hook, so a
// bitmap that GetCapture returned stays valid until the next OnCaptureUpdated or release.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>
#include <vector>

#include <QImage>
#include <QString>

#include "common/objecttracker.h"
#include "common/threadhook.h"
#include "model/uri.h"
#include "platform/ui/gdi.h"

class CTimer;
struct INotifyEvent;
struct IDevice;

// A camera of a device: the device's URL record and the 1-based video input number.
struct CaptureSource {
    CUri url;
    UINT camera = 0;
};
// By scheme, user, password, authority, port and query (code unit by code unit), then number.
bool operator<(const CaptureSource& a, const CaptureSource& b);
bool operator==(const CaptureSource& a, const CaptureSource& b);
// "base URL_number": names a fetch under way.
QString CaptureSourceText(const CaptureSource& source);

struct ICaptureEvents {
    // A new picture, or a failed fetch, has been stored for the source. User-interface thread.
    virtual void OnCaptureUpdated(const CaptureSource& source) = 0;

protected:
    ~ICaptureEvents() = default;
};

struct ICaptureServer {
    virtual void AttachObserver(ICaptureEvents* observer) = 0;
    virtual void DetachObserver(ICaptureEvents* observer) = 0;
    // The stored picture (owned by the server; null when the fetch failed); without an entry a
    // fetch starts and the answer is null. User-interface thread.
    virtual HBITMAP GetCapture(const CaptureSource& source) = 0;
    // The entry is dropped at the first timer tick 15 s or more from now; nothing for an
    // unknown source.
    virtual void ReleaseCapture(const CaptureSource& source) = 0;

protected:
    ~ICaptureServer() = default;
};

// What a loader fetches, built on the user-interface thread when the fetch is asked for, so the
// loader reads nothing of the system model. An empty url: the source has no address.
struct CaptureJob {
    CaptureSource source;
    QString url;
    QString user;
    QString password;
};

class CCaptureServer;

// One worker of the server: fetches its jobs in order, each completed with OnCaptureDone.
struct ICaptureLoader {
    // Stops the worker and waits for it; a fetch under way is cut short.
    virtual ~ICaptureLoader() = default;
    // Any thread.
    virtual void Queue(CaptureJob job) = 0;
    // Sets the stop flag and wakes the worker; it takes no further job.
    virtual void RequestStop() = 0;
    // After each completed fetch the server wakes every loader that still has jobs waiting.
    virtual bool HasQueued() = 0;
    virtual void Wake() = 0;
};

// The server's collaborators; the defaults are the program's.
struct CaptureServerOptions {
    // Loader index (0 to 19) and the server it reports to.
    std::function<std::unique_ptr<ICaptureLoader>(int, CCaptureServer*)> makeLoader;
    // The web address (scheme, authority, credentials) a source's pictures come from.
    std::function<CUri(const CUri&)> resolveAddress;
    std::function<std::chrono::steady_clock::time_point()> clock;
    int timerPeriodMs = 15000;
};

class CCaptureServer : public CObjectTracker, public CThreadHook, public ICaptureServer {
    DECLARE_THREAD_HOOK_MAP()
public:
    static constexpr int kLoaderCount = 20;
    static constexpr std::chrono::milliseconds kRefreshAfter{60000};
    static constexpr std::chrono::milliseconds kDropAfter{15000};

    explicit CCaptureServer(CaptureServerOptions options = {});
    ~CCaptureServer() override;

    void AttachObserver(ICaptureEvents* observer) override;
    void DetachObserver(ICaptureEvents* observer) override;
    HBITMAP GetCapture(const CaptureSource& source) override;
    void ReleaseCapture(const CaptureSource& source) override;

    // From a loader thread: the fetch of the source ended (a null image when it failed). The
    // picture is stored and announced on the user-interface thread.
    void OnCaptureDone(const CaptureSource& source, QImage image);
    // The timer's work: refreshes entries in use and drops released ones whose time has come.
    void OnTimer();

    // The job a fetch of the source runs, from the address the resolver gives.
    static CaptureJob MakeJob(const CaptureSource& source, const CUri& address);

private:
    struct Entry {
        HBITMAP bitmap = nullptr;
        std::chrono::steady_clock::time_point deadline;
        bool released = false;
    };
    class COnTimer;

    // Under m_lock: when the source is not pending, marks it and picks its loader.
    void RequestCapture(const CaptureSource& source, std::vector<std::pair<int, CaptureSource>>& toQueue);
    void QueueJobs(const std::vector<std::pair<int, CaptureSource>>& toQueue);
    void OnCaptureNotify(WPARAM, LPARAM, LRESULT*);

    CaptureServerOptions m_options;
    std::vector<std::unique_ptr<ICaptureLoader>> m_loaders;
    int m_nextLoader = 0;
    std::mutex m_lock;
    std::set<QString> m_pending;
    std::map<CaptureSource, Entry> m_captures;
    // Completed fetches waiting for the user-interface thread, and whether a notification is
    // on its way there.
    std::vector<std::pair<CaptureSource, QImage>> m_done;
    bool m_notifyPosted = false;
    std::unique_ptr<CTimer> m_timer;
    std::unique_ptr<COnTimer> m_onTimer;
    std::unordered_set<ICaptureEvents*> m_observers;
};

// The web address of a source: the device's HTTP address when the system model knows the device
// (https when the device is reached over https), else the source's own record.
CUri CaptureAddressOf(const CUri& source, const IDevice* device);

// The process's server, made on first use (null when it cannot be made; a later call tries
// again). Find does not make it; Delete stops its loaders and is for the program's exit.
ICaptureServer* GetCaptureServer();
ICaptureServer* FindCaptureServer();
void DeleteCaptureServer();
