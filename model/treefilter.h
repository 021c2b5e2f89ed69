// The tree filter: which devices, video inputs, sites and groups match the text an operator
// types into a filter field, evaluated on a worker thread while the interface stays live.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <QString>

#include "model/system.h"

class QTimer;
class CThreadHook;
class CGroupsTree;
struct IDevice;
struct ISite;

struct ITreeFilterUIEvent {
    virtual ~ITreeFilterUIEvent() = default;
    virtual void OnFilterChanged(const QString& text) = 0;
};

// A filter field, or the system as the source of its trees.
struct ITreeFilterUI {
    virtual ~ITreeFilterUI() = default;
    // False when the observer was attached already.
    virtual bool AttachFilterObserver(ITreeFilterUIEvent* observer) = 0;
    virtual bool DetachFilterObserver(ITreeFilterUIEvent* observer) = 0;
    virtual QString GetFilterText() = 0;
};

// The filter text parsed: the whole text, and "key=value" split at the first '='; all trimmed
// and lower-cased.
struct CParsedFilter {
    QString whole;
    QString key;
    QString value;

    void Parse(const QString& text);
    bool ContainsNoCase(QStringView text) const;
    bool MatchesAttribute(const std::map<QString, QString>& attributes) const;
};

// What the worker reads of the model.
struct IFilterHost {
    virtual ~IFilterHost() = default;
    virtual std::vector<IDevice*> FilterDevices() = 0;
    virtual void ForEachFilterSite(const std::function<void(ISite*)>& visit) = 0;
    // Kinds 0 contacts, 1 relays, 2 video inputs; null when there are no trees.
    virtual CGroupsTree* FilterTree(int kind) = 0;
    // Null: the Qt event loop's queue is used.
    virtual ISystemDispatcher* FilterDispatcher() = 0;
};

class CTreeFilter : public ISystemFilter, public ITreeFilterUI, public ITreeFilterUIEvent {
public:
    // Devices from this count on are evaluated in parts.
    static constexpr int kPartSize = 500;
    static constexpr int kNotifyDelayMs = 192;

    explicit CTreeFilter(IFilterHost& host);
    ~CTreeFilter() override;
    CTreeFilter(const CTreeFilter&) = delete;
    CTreeFilter& operator=(const CTreeFilter&) = delete;

    // ISystemFilter
    bool Cancel() override;
    void Restart() override;
    void Stop() override;
    bool IsFilterActive() const override { return m_bActive; }
    bool ContainsNoCase(QStringView text) const override { return m_parsed.ContainsNoCase(text); }

    // ITreeFilterUI: the trees observe the system.
    bool AttachFilterObserver(ITreeFilterUIEvent* observer) override { return m_observers.insert(observer).second; }
    bool DetachFilterObserver(ITreeFilterUIEvent* observer) override { return m_observers.erase(observer) != 0; }
    QString GetFilterText() override;

    // ITreeFilterUIEvent: the source's text changed.
    void OnFilterChanged(const QString& text) override;

    bool SetFilterSource(ITreeFilterUI* source);
    ITreeFilterUI* GetFilterSource() const { return m_pSource; }
    const CParsedFilter& Parsed() const { return m_parsed; }
    bool IsWorkerStarted() const { return m_worker.joinable(); }

    // The number of parts an evaluation of count devices runs in; hardware 0 means unknown.
    static int PartsFor(int count, unsigned hardware);
    // Evaluations finished and not cancelled, for the tests.
    int CompletedEvaluations() const { return m_nCompleted.load(); }

private:
    void Run();
    void Evaluate();
    void EvaluateDevices(const std::vector<IDevice*>& devices, std::size_t from, std::size_t to);
    void EvaluateTree(int kind);
    void ApplyTo(IDevice& device);
    void WaitIdle();
    void Post();
    void Finish();
    bool Cancelled() const { return m_bCancel.load(std::memory_order_acquire); }

    IFilterHost& m_host;
    CParsedFilter m_parsed;
    bool m_bActive = false;
    ITreeFilterUI* m_pSource = nullptr;
    std::unordered_set<ITreeFilterUIEvent*> m_observers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_worker;
    std::atomic<bool> m_bWorkRequested{false};
    std::atomic<bool> m_bCancel{false};
    bool m_bQuit = false;
    std::atomic<int> m_nCompleted{0};
    std::unique_ptr<QTimer> m_pTimer;
    // Without a dispatcher, the worker's results reach the application's thread through its
    // thread hook; one reference.
    CThreadHook* m_pUiHook = nullptr;
    // Lets posted tasks find out that the filter is gone.
    std::shared_ptr<CTreeFilter*> m_pAlive;
};
