/*
 * Evaluates the filter text against devices, video inputs and groups on a worker thread and tells
 * the observers on the interface thread. OnFilterChanged waits out a running evaluation, replaces
 * the parsed text and raises the request flag that wakes Run. The flag stays up until the
 * evaluation is over, which is why the worker and its helper tasks can read m_parsed without a
 * lock. Post then starts a short timer on the interface thread, and Finish calls the observers
 * when it expires.
 */
#include "model/treefilter.h"

#include <algorithm>
#include <future>

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include "common/threadhook.h"
#include "model/device.h"
#include "model/site.h"
#include "model/systemitems.h"

// " Name = Cam 1" gives whole "name = cam 1", key "name" and value "cam 1". Without an equals sign
// value keeps its old content, which has no effect because MatchesAttribute tests the key first.
void CParsedFilter::Parse(const QString& text)
{
    whole = text.trimmed().toLower();
    const qsizetype equals = whole.indexOf(u'=');
    if (!whole.isEmpty() && equals >= 0) {
        key = whole.left(equals).trimmed();
        value = whole.mid(equals + 1).trimmed();
    } else {
        key.clear();
    }
}

bool CParsedFilter::ContainsNoCase(QStringView text) const
{
    return text.trimmed().toString().toLower().contains(whole);
}

bool CParsedFilter::MatchesAttribute(const std::map<QString, QString>& attributes) const
{
    if (key.isEmpty())
        return false;
    // The lookup is exact and the key is lower-cased, so attributes are found by lower-case names.
    // An empty value, as in "name=", matches whenever the attribute exists.
    const auto it = attributes.find(key);
    if (it == attributes.end())
        return false;
    // Both sides lower-cased: a value typed in any case finds the attribute as stored.
    return value.isEmpty() || it->second.toLower().contains(value);
}

CTreeFilter::CTreeFilter(IFilterHost& host) : m_host(host), m_pAlive(std::make_shared<CTreeFilter*>(this))
{
}

CTreeFilter::~CTreeFilter()
{
    // The worker uses the members, so it must have ended before they are destroyed.
    Stop();
    *m_pAlive = nullptr;
    if (m_pUiHook)
        m_pUiHook->Release();
}

// Setting a source parses its text but starts no evaluation; that takes a later OnFilterChanged or
// Restart. Null detaches the current source and switches the filter off.
bool CTreeFilter::SetFilterSource(ITreeFilterUI* source)
{
    if (!source) {
        const bool result = m_pSource ? m_pSource->DetachFilterObserver(this) : false;
        m_bActive = false;
        m_pSource = nullptr;
        return result;
    }
    m_pSource = source;
    WaitIdle();
    m_parsed.Parse(source->GetFilterText());
    m_bActive = !m_parsed.whole.isEmpty();
    return source->AttachFilterObserver(this);
}

QString CTreeFilter::GetFilterText()
{
    return m_pSource ? m_pSource->GetFilterText() : QString();
}

// Blocks until the worker has dropped the request. The cancel flag may be lowered only after that,
// or the loops that poll it could miss it. Calling this on the worker would wait forever.
void CTreeFilter::WaitIdle()
{
    if (!m_bWorkRequested.load(std::memory_order_acquire))
        return;
    m_bCancel.store(true, std::memory_order_release);
    while (m_bWorkRequested.load(std::memory_order_acquire))
        std::this_thread::yield();
    m_bCancel.store(false, std::memory_order_release);
}

void CTreeFilter::OnFilterChanged(const QString& text)
{
    WaitIdle();
    m_parsed.Parse(text);
    m_bActive = !m_parsed.whole.isEmpty();
    // An empty text needs no evaluation, so the observers are told at once, on the calling thread.
    if (!m_bActive) {
        Finish();
        return;
    }
    if (!m_worker.joinable()) {
        if (!m_pUiHook)
            if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread())
                m_pUiHook = new CThreadHook();
        m_worker = std::thread(&CTreeFilter::Run, this);
    }
    {
        // Under the lock, so a worker between its test and its wait cannot miss the request.
        std::lock_guard lock(m_mutex);
        m_bWorkRequested.store(true, std::memory_order_release);
    }
    m_wake.notify_one();
}

bool CTreeFilter::Cancel()
{
    const bool running = m_bWorkRequested.load(std::memory_order_acquire);
    WaitIdle();
    return running;
}

void CTreeFilter::Restart()
{
    // Parse may be given its own whole: the trimmed, lower-cased copy is complete before it is
    // assigned, and repeating both steps changes nothing.
    if (m_bActive)
        OnFilterChanged(m_parsed.whole);
}

void CTreeFilter::Stop()
{
    if (!m_worker.joinable())
        return;
    WaitIdle();
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void CTreeFilter::Run()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_bWorkRequested.load(std::memory_order_acquire) || m_bQuit; });
            if (m_bQuit) {
                // Reset so that a worker started after Stop does not quit at once.
                m_bQuit = false;
                return;
            }
        }
        Evaluate();
        if (!Cancelled()) {
            ++m_nCompleted;
            Post();
        }
        // Lowered last: once WaitIdle sees it, the worker no longer touches the parsed text or the
        // model.
        m_bWorkRequested.store(false, std::memory_order_release);
    }
}

// Rounds up to parts of 500, capped by the thread count: 500 devices give 1 part, 501 give 2, and
// 1200 give 3 on 8 threads but 2 on 2.
int CTreeFilter::PartsFor(int count, unsigned hardware)
{
    if (count < kPartSize)
        return 1;
    const int threads = hardware == 0 ? 2 : static_cast<int>(hardware);
    return std::min(threads, (count + kPartSize - 1) / kPartSize);
}

void CTreeFilter::Evaluate()
{
    // ApplyFilter only ever raises the site flag, so the flags of the last evaluation are cleared
    // before any part starts.
    m_host.ForEachFilterSite([](ISite* site) { site->SetFlagC(false); });
    const std::vector<IDevice*> devices = m_host.FilterDevices();
    const int count = static_cast<int>(devices.size());
    const int parts = PartsFor(count, std::thread::hardware_concurrency());
    if (parts <= 1) {
        EvaluateDevices(devices, 0, devices.size());
        for (const int kind : {kItemVideoInput, kItemContact, kItemRelay})
            EvaluateTree(kind);
        return;
    }
    const std::size_t chunk = devices.size() / static_cast<std::size_t>(parts);
    std::vector<std::future<void>> tasks;
    for (int part = 0; part + 1 < parts; ++part) {
        const std::size_t from = chunk * static_cast<std::size_t>(part);
        tasks.push_back(std::async(std::launch::async,
                                   [this, &devices, from, chunk] { EvaluateDevices(devices, from, from + chunk); }));
    }
    // The calling thread takes the last part and the remainder of the division: 1201 devices in 3
    // parts make chunks of 400, and this call covers 800 to 1200.
    EvaluateDevices(devices, chunk * static_cast<std::size_t>(parts - 1), devices.size());
    // The first part's place goes to the video-input tree once it is done.
    tasks.front().wait();
    tasks.front() = std::async(std::launch::async, [this] { EvaluateTree(kItemVideoInput); });
    EvaluateTree(kItemContact);
    EvaluateTree(kItemRelay);
    // The tasks refer to the local device list, so they must finish before it goes out of scope,
    // also after a cancel.
    for (auto& task : tasks)
        task.wait();
}

void CTreeFilter::EvaluateDevices(const std::vector<IDevice*>& devices, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to && !Cancelled(); ++i)
        ApplyTo(*devices[i]);
}

void CTreeFilter::ApplyTo(IDevice& device)
{
    device.ApplyFilter(m_parsed);
}

// A matching attribute marks the device and its placed inputs. Otherwise an input matches by its
// name, and one such input is enough to mark the device, but not its site.
void IDevice::ApplyFilter(const CParsedFilter& filter)
{
    DeviceModelLinks& links = Links();
    const bool matches = filter.MatchesAttribute(links.attributes);
    bool any = matches;
    for (const auto& [number, item] : links.items[kItemVideoInput]) {
        if (!item || !item->IsPlaced())
            continue;
        const bool input = matches || filter.ContainsNoCase(item->GetName());
        item->SetMatches(input);
        any = any || input;
    }
    links.matches.store(any, std::memory_order_relaxed);
    if (matches)
        if (ISite* site = GetSite(); site && !site->GetFlagC())
            site->SetFlagC(true);
}

void CTreeFilter::EvaluateTree(int kind)
{
    CGroupsTree* tree = m_host.FilterTree(kind);
    if (!tree)
        return;
    tree->Walk([&](CTreeLeaf& node) {
        if (Cancelled())
            return false;
        // Groups are compared with the whole text, so "key=value" is looked for literally in their
        // names.
        node.Group().matches.store(m_parsed.ContainsNoCase(node.Group().name), std::memory_order_relaxed);
        return true;
    });
}

void CTreeFilter::Post()
{
    std::weak_ptr<CTreeFilter*> alive = m_pAlive;
    auto task = [alive] {
        const auto self = alive.lock();
        if (!self || !*self)
            return;
        CTreeFilter* filter = *self;
        // Created inside the task because a QTimer must be started in the thread it belongs to.
        if (!filter->m_pTimer) {
            filter->m_pTimer = std::make_unique<QTimer>();
            filter->m_pTimer->setSingleShot(true);
            QObject::connect(filter->m_pTimer.get(), &QTimer::timeout, [filter] { filter->Finish(); });
        }
        // Starting a running timer begins the delay anew, so results at 0 and 100 ms lead to one
        // Finish, at 292 ms.
        filter->m_pTimer->start(kNotifyDelayMs);
    };
    if (ISystemDispatcher* dispatcher = m_host.FilterDispatcher())
        dispatcher->RunOnUiThread(std::move(task));
    else if (m_pUiHook)
        m_pUiHook->PostHookWork(std::move(task));
}

void CTreeFilter::Finish()
{
    // Finish may also come straight from OnFilterChanged; a pending timer would then tell the
    // observers a second time.
    if (m_pTimer)
        m_pTimer->stop();
    // The override cursor needs a QGuiApplication; a process with just a QCoreApplication goes
    // without it.
    const bool cursor = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (cursor)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const QString text = GetFilterText();
    // Iterates over a copy, since an observer that attaches or detaches during its call would
    // invalidate the iteration.
    const std::unordered_set<ITreeFilterUIEvent*> observers = m_observers;
    for (ITreeFilterUIEvent* observer : observers)
        observer->OnFilterChanged(text);
    if (cursor)
        QGuiApplication::restoreOverrideCursor();
}
