/*
 * Keeps one still picture for each camera source and has loader threads fetch them in the
 * background. GetCapture and OnTimer decide under m_lock what has to be fetched and queue the jobs
 * after the lock is released. A loader answers through OnCaptureDone, which parks the image in
 * m_done and posts a thread message. OnCaptureNotify takes that message on the user-interface
 * thread, turns the images into bitmaps, tells the observers and wakes loaders that still have
 * work. m_pending spans the whole trip, so a source under way is not queued twice.
 */
#include "sdkaccess/captureserver.h"

#include <exception>
#include <tuple>

#include "model/system.h"
#include "platform/ui/gdiobject.h"
#include "platform/win32/message.h"
#include "sdkaccess/httploader.h"
#include "sdkaccess/systemdevice.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/timer.h"

namespace {

CCaptureServer* g_pCaptureServer = nullptr;

UINT CaptureNotifyMessage()
{
    // Registered once, on first use. The hook map below and OnCaptureDone must both use this
    // number, or the posted message would not reach OnCaptureNotify.
    static const UINT message = RegisterWindowMessage(reinterpret_cast<LPCWSTR>(u"MSG_CAPTURE_NOTIFY"));
    return message;
}

CUri ModelAddress(const CUri& source)
{
    ISystem* system = GetSystemSetup();
    return CaptureAddressOf(source, system ? system->FindDevice(source.GetBaseUrl()) : nullptr);
}

} // namespace

bool operator<(const CaptureSource& a, const CaptureSource& b)
{
    const CUri& x = a.url;
    const CUri& y = b.url;
    return std::tie(x.m_strScheme, x.m_strUser, x.m_strPassword, x.m_strAuthority, x.m_strPort, x.m_strQuery,
                    a.camera) <
           std::tie(y.m_strScheme, y.m_strUser, y.m_strPassword, y.m_strAuthority, y.m_strPort, y.m_strQuery, b.camera);
}

bool operator==(const CaptureSource& a, const CaptureSource& b)
{
    return a.url == b.url && a.camera == b.camera;
}

QString CaptureSourceText(const CaptureSource& source)
{
    return source.url.GetBaseUrl() + u'_' + QString::number(source.camera);
}

CUri CaptureAddressOf(const CUri& source, const IDevice* device)
{
    const auto* record = dynamic_cast<const CSystemDevice*>(device);
    if (!record)
        return source;
    CUri web = record->GetHttpUrl();
    // The scheme of the address record decides; it is trimmed and compared without case, so "
    // HTTPS " selects https as well.
    if (record->GetAddressRecord().m_strScheme.trimmed().compare(u"https", Qt::CaseInsensitive) == 0)
        web.m_strScheme = QStringLiteral("https");
    return web;
}

class CCaptureServer::COnTimer final : public INotifyEvent {
public:
    explicit COnTimer(CCaptureServer* owner) : m_pOwner(owner) {}
    void Notify(void*) override { m_pOwner->OnTimer(); }

private:
    CCaptureServer* m_pOwner;
};

BEGIN_THREAD_HOOK_MAP(CCaptureServer, CThreadHook)
ON_THREAD_HOOK_MESSAGE(CaptureNotifyMessage(), OnCaptureNotify)
END_THREAD_HOOK_MAP()

CCaptureServer::CCaptureServer(CaptureServerOptions options) : m_options(std::move(options))
{
    if (!m_options.makeLoader)
        m_options.makeLoader = [](int index, CCaptureServer* server) {
            return std::make_unique<CHttpLoader>(index, server);
        };
    if (!m_options.resolveAddress)
        m_options.resolveAddress = &ModelAddress;
    if (!m_options.clock)
        m_options.clock = [] { return std::chrono::steady_clock::now(); };
    m_loaders.reserve(kLoaderCount);
    for (int i = 0; i < kLoaderCount; ++i)
        m_loaders.push_back(m_options.makeLoader(i, this));
    m_onTimer = std::make_unique<COnTimer>(this);
    m_timer = std::make_unique<CTimer>();
    // A period of 0 or less leaves the timer off, and OnTimer then runs only when it is called
    // directly.
    if (m_options.timerPeriodMs > 0)
        m_timer->Start(m_options.timerPeriodMs, m_onTimer.get());
}

CCaptureServer::~CCaptureServer()
{
    m_timer->Stop();
    // Loaders first: none reports into a server that is going.
    for (auto& loader : m_loaders)
        loader->RequestStop();
    // The loaders have their stop flags by now, so they wind down side by side while each
    // destructor waits for its worker. This must come before m_lock is taken: a loader that ends a
    // fetch needs the lock in OnCaptureDone, and waiting for it under the lock would never end.
    m_loaders.clear();
    std::lock_guard lock(m_lock);
    for (auto& [source, entry] : m_captures) {
        if (entry.bitmap)
            ::DeleteObject(entry.bitmap);
    }
    m_captures.clear();
    m_done.clear();
    m_observers.clear();
    m_timer.reset();
}

void CCaptureServer::AttachObserver(ICaptureEvents* observer)
{
    if (observer)
        m_observers.insert(observer);
}

void CCaptureServer::DetachObserver(ICaptureEvents* observer)
{
    m_observers.erase(observer);
}

HBITMAP CCaptureServer::GetCapture(const CaptureSource& source)
{
    std::vector<std::pair<int, CaptureSource>> toQueue;
    HBITMAP bitmap = nullptr;
    {
        std::lock_guard lock(m_lock);
        // An entry with a null bitmap is a stored failure: it answers null without a new fetch
        // until OnTimer finds its deadline passed.
        if (const auto it = m_captures.find(source); it != m_captures.end())
            bitmap = it->second.bitmap;
        else
            RequestCapture(source, toQueue);
    }
    QueueJobs(toQueue);
    return bitmap;
}

void CCaptureServer::ReleaseCapture(const CaptureSource& source)
{
    std::lock_guard lock(m_lock);
    if (const auto it = m_captures.find(source); it != m_captures.end()) {
        // Released at 100 s, the entry falls due at 115 s; with ticks at 110 s and 125 s it goes
        // at the second one.
        it->second.deadline = m_options.clock() + kDropAfter;
        it->second.released = true;
    }
}

void CCaptureServer::RequestCapture(const CaptureSource& source, std::vector<std::pair<int, CaptureSource>>& toQueue)
{
    // insert tells whether the text is new; OnCaptureNotify erases it once the result is stored.
    if (!m_pending.insert(CaptureSourceText(source)).second)
        return;
    toQueue.emplace_back(m_nextLoader, source);
    // Loader 19 is followed by (19 + 1) % 20 = 0.
    m_nextLoader = (m_nextLoader + 1) % kLoaderCount;
}

void CCaptureServer::QueueJobs(const std::vector<std::pair<int, CaptureSource>>& toQueue)
{
    // The address is read here, on the user-interface thread, where the system model changes.
    for (const auto& [index, source] : toQueue)
        m_loaders[static_cast<size_t>(index)]->Queue(MakeJob(source, m_options.resolveAddress(source.url)));
}

CaptureJob CCaptureServer::MakeJob(const CaptureSource& source, const CUri& address)
{
    CaptureJob job;
    job.source = source;
    const QString base = address.GetBaseUrl();
    // Without an address the job keeps an empty url but is queued all the same, so that the loader
    // reports back and the pending mark is cleared.
    if (base.isEmpty())
        return job;
    job.url = QStringLiteral("%1/snap.jpg?JpegSize=M&JpegCam=%2").arg(base).arg(source.camera);
    if (!address.m_strUser.isEmpty()) {
        job.user = address.m_strUser;
        job.password = address.m_strPassword;
    }
    return job;
}

void CCaptureServer::OnCaptureDone(const CaptureSource& source, QImage image)
{
    bool post = false;
    {
        std::lock_guard lock(m_lock);
        m_done.emplace_back(source, std::move(image));
        // The first result since the last pickup posts the message; those that follow while it is
        // on its way join m_done and are taken with it.
        post = !m_notifyPosted;
        m_notifyPosted = true;
    }
    // When the post fails the result stays in m_done, and clearing the flag lets the next
    // completed fetch try to post again.
    if (post && !PostHookMessage(CaptureNotifyMessage(), 0, 0)) {
        std::lock_guard lock(m_lock);
        m_notifyPosted = false;
    }
}

void CCaptureServer::OnCaptureNotify(WPARAM, LPARAM, LRESULT*)
{
    std::vector<std::pair<CaptureSource, QImage>> done;
    std::vector<HBITMAP> replaced;
    {
        std::lock_guard lock(m_lock);
        // The batch is taken and the flag cleared under one lock, so a result that arrives later
        // finds the flag down and posts its own message.
        done.swap(m_done);
        m_notifyPosted = false;
        const auto now = m_options.clock();
        for (auto& [source, image] : done) {
            m_pending.erase(CaptureSourceText(source));
            Entry& entry = m_captures[source];
            if (entry.bitmap)
                replaced.push_back(entry.bitmap);
            entry.bitmap = image.isNull() ? nullptr : vt::ui::CreateBitmapFromImage(image);
            // A released entry keeps its drop time; a refresh that ends late must not give it
            // another 60 s.
            if (!entry.released)
                entry.deadline = now + kRefreshAfter;
        }
    }
    for (HBITMAP bitmap : replaced)
        ::DeleteObject(bitmap);
    for (const auto& [source, image] : done) {
        // Over a copy: an observer may detach itself or another; one detached meanwhile is skipped.
        const std::unordered_set<ICaptureEvents*> observers = m_observers;
        for (ICaptureEvents* observer : observers) {
            if (m_observers.count(observer))
                observer->OnCaptureUpdated(source);
        }
    }
    for (auto& loader : m_loaders) {
        if (loader->HasQueued())
            loader->Wake();
    }
}

void CCaptureServer::OnTimer()
{
    std::vector<std::pair<int, CaptureSource>> toQueue;
    std::vector<HBITMAP> dropped;
    {
        std::lock_guard lock(m_lock);
        const auto now = m_options.clock();
        for (auto it = m_captures.begin(); it != m_captures.end();) {
            // A picture in use falls due 60 s after it was stored. While its new fetch is under
            // way, later ticks ask for it again and m_pending turns them away.
            if (now < it->second.deadline) {
                ++it;
            } else if (it->second.released) {
                if (it->second.bitmap)
                    dropped.push_back(it->second.bitmap);
                it = m_captures.erase(it);
            } else {
                // The old picture stays until the new one arrives.
                RequestCapture(it->first, toQueue);
                ++it;
            }
        }
    }
    for (HBITMAP bitmap : dropped)
        ::DeleteObject(bitmap);
    QueueJobs(toQueue);
}

ICaptureServer* GetCaptureServer()
{
    if (!g_pCaptureServer) {
        try {
            g_pCaptureServer = new CCaptureServer();
        } catch (const std::exception&) {
            // No memory or no threads: a later call tries again.
            g_pCaptureServer = nullptr;
        }
    }
    return g_pCaptureServer;
}

ICaptureServer* FindCaptureServer()
{
    return g_pCaptureServer;
}

void DeleteCaptureServer()
{
    CCaptureServer* server = g_pCaptureServer;
    g_pCaptureServer = nullptr;
    delete server;
}
