/*
 * Gives each thread a Win32 message queue and lets either a GetMessage loop or the thread's Qt
 * event loop empty it. Posting and sending look up the target's queue in a registry, add to it
 * under its mutex and wake the owner by condition variable and, where a pump is live, by a Qt
 * event. Retrieve takes work in a fixed order: sent messages, posted ones, quit, then due timers.
 * Window procedures, hooks, filters and timer callbacks run with the queue mutex released, because
 * they may call back into any function here. Lock order is queue before registry, and two queue
 * mutexes are not held together.
 */
#include "platform/win32/message.h"
#include "platform/win32/postedcursor.h"

#include <atomic>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimerEvent>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/base/diagnostics.h"
#include "platform/base/hresult.h"
#include "platform/thread/thread.h"
#include "platform/win32/internal.h"

namespace vt::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Counts posted messages only. Sent messages, timers and the quit flag are kept elsewhere in the
// queue, so a full queue still takes them.
constexpr std::size_t kPostedLimit = 10000;
// Steps one drain takes before it returns to Qt, so that a handler which keeps posting to itself
// cannot starve Qt's own events.
constexpr int kDrainBudget = 256;
// A filter value, not a window: GetMessage and PeekMessage with it take only messages whose hwnd
// is null.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// ---------------------------------------------------------------------------------------------
// Atoms

struct AtomTable {
    std::mutex mutex;
    // Keyed by case-folded name, so a lookup must fold its name first.
    std::map<QString, ATOM> byKey;
    // Runs from 0xC000 to 0xFFFF, which makes 16384 atoms, and then wraps to 0, the mark of a full
    // table.
    ATOM next = 0xC000;
};

AtomTable& Atoms()
{
    // Allocated once and not freed, so threads and static destructors that run late in process
    // exit still find it. The queue registry and the hook table below do the same.
    static auto* table = new AtomTable;
    return *table;
}

// ---------------------------------------------------------------------------------------------
// Queues, hooks, timers

struct HookRecord {
    HHOOK handle = nullptr;
    int kind = 0;
    HOOKPROC proc = nullptr;
    DWORD threadId = 0;
    // Cleared on unhooking. A chain already being walked is a snapshot that still lists the
    // record, and this flag makes the walk skip it.
    std::atomic<bool> alive{true};
};
using HookChain = std::vector<std::shared_ptr<HookRecord>>;
using HookChainPtr = std::shared_ptr<const HookChain>;

// The values index MessageQueue::hooks, and kHookKinds, being last, is the size of that array.
enum HookKind { kGetMessage, kCallWndProc, kCallWndProcRet, kCbt, kHookKinds };

// Maps a WH_ constant to its index, or to -1 for a hook type this layer does not run.
int KindOf(int idHook)
{
    switch (idHook) {
    case WH_GETMESSAGE:
        return kGetMessage;
    case WH_CALLWNDPROC:
        return kCallWndProc;
    case WH_CALLWNDPROCRET:
        return kCallWndProcRet;
    case WH_CBT:
        return kCbt;
    default:
        return -1;
    }
}

// One timer of a queue. No WM_TIMER is stored for it: Retrieve makes the message when the timer is
// due, so a slow reader finds one message and not a backlog.
struct TimerRecord {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT interval = 0;
    TIMERPROC proc = nullptr;
    Clock::time_point due;
};

class MessageQueue;
class QueuePump;

// One cross-thread SendMessage in flight. Sender and receiver share it by shared_ptr, and it holds
// the sender's queue so that the receiver can lock and notify that queue even if its thread has
// left the registry.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false; // under the sender's mutex
    std::shared_ptr<MessageQueue> sender;
};

int WakeEventType()
{
    static const int type = QEvent::registerEventType();
    return type;
}

// The state of one thread's queue. Other threads reach it through shared_ptr and may hold it after
// the thread has ended, so whoever adds to it must check closed under the mutex.
class MessageQueue {
public:
    explicit MessageQueue(DWORD id) : threadId(id) {}

    const DWORD threadId;
    std::mutex mutex;
    // Only the owner thread waits here, in Retrieve for anything to take or in SendMessage for its
    // answer.
    std::condition_variable cv;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    // A flag and not an entry in posted, so the quit comes out after the posted messages that
    // match, and repeated quits merge into one.
    bool quitPosted = false;
    int quitCode = 0;
    // Each chain is immutable once stored. Hooking and unhooking replace the pointer, so a reader
    // can copy it under the mutex and walk it without.
    HookChainPtr hooks[kHookKinds];
    std::vector<TimerRecord> timers;
    // Set once, when the owner ends. From then on posting, sending and hooking are refused.
    bool closed = false;
    // The Qt side: the pump object (owner thread) and whether a Qt dispatcher serves it now.
    QueuePump* pump = nullptr;
    bool pumpLive = false;
    int selfPumpLevel = -1; // owner thread only: the Qt loop level the thread pumps itself at
    std::atomic<bool> wakePending{false}; // a wake event is on its way (no lock: see WakeEvent)

    // With the mutex held: wakes the owner wherever it waits.
    void wakeLocked();
};

// Qt frees a posted event after delivery or when it discards it; either way another wake may
// be posted from then on (a discarded one would otherwise leave the queue without wake-ups).
// The owner is carried in an atomic: Qt hands the event over with locks of its own, which
// thread checkers cannot see, so the release/acquire pair orders construction before use.
class WakeEvent final : public QEvent {
public:
    explicit WakeEvent(DWORD owner) : QEvent(static_cast<QEvent::Type>(WakeEventType()))
    {
        owner_.store(owner, std::memory_order_release);
    }
    ~WakeEvent() override;

private:
    std::atomic<DWORD> owner_{0};
};

// Where the running hook stands in its chain. CallNextHookEx goes on from index + 1, and the
// shared pointer keeps that chain alive if hooks change meanwhile.
struct HookFrame {
    HookChainPtr chain;
    std::size_t index;
};

struct ThreadState {
    std::shared_ptr<MessageQueue> queue;
    std::vector<HookFrame> hookFrames;
    MessageFilter filter = nullptr;
    ~ThreadState();
};

thread_local ThreadState t_state;
// A plain bool without a destructor, so it can still be read after t_state is destroyed. Check it
// before touching t_state in code that may run while the thread ends.
thread_local bool t_stateGone = false;

struct QueueRegistry {
    std::mutex mutex;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

QueueRegistry& Queues()
{
    static auto* registry = new QueueRegistry;
    return *registry;
}

vt::detail::HandleTable<HookRecord>& Hooks()
{
    // Handles run 0x2000, 0x2004, 0x2008 and so on, and a freed value is not handed out again.
    static auto* table = new vt::detail::HandleTable<HookRecord>(0x2000, 4);
    return *table;
}

// Shared by all threads, so ids of thread timers seldom coincide even between queues.
std::atomic<UINT_PTR> g_nextThreadTimerId{0x7000};

// Null for a thread without a queue. The pointer may outlive the registry entry, hence the closed
// check by those who add to the queue.
std::shared_ptr<MessageQueue> QueueOf(DWORD threadId)
{
    QueueRegistry& r = Queues();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.queues.find(threadId);
    return it == r.queues.end() ? nullptr : it->second;
}

// Needs the queue mutex held. Empty when the thread has no timers.
std::optional<Clock::time_point> EarliestTimer(const MessageQueue& q)
{
    std::optional<Clock::time_point> next;
    for (const TimerRecord& t : q.timers)
        if (!next || t.due < *next)
            next = t.due;
    return next;
}

// Must not take the queue mutex, which the posting thread may hold already. Taking the registry
// lock here fixes the order queue, then registry, so nothing may lock a queue while it holds the
// registry.
WakeEvent::~WakeEvent()
{
    // Qt may delete an event inside postEvent, where the poster holds the queue lock.
    if (auto q = QueueOf(owner_.load(std::memory_order_acquire)))
        q->wakePending.store(false);
}

// The main thread's loop ends through the application, any other thread's through its QThread.
void QuitEventLoop(int code)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::exit(code);
    else
        QThread::currentThread()->exit(code);
}

std::shared_ptr<MessageQueue> CurrentQueue();
bool ProcessOneIncoming(const std::shared_ptr<MessageQueue>& q);
bool Retrieve(const std::shared_ptr<MessageQueue>& q, MSG* out, HWND filter, UINT filterMin, UINT filterMax, UINT flags,
              bool wait);

// Delivers the queue of its thread from that thread's Qt event loop.
class QueuePump final : public QObject {
public:
    explicit QueuePump(MessageQueue* queue) : queue_(queue) {}

    bool event(QEvent* e) override
    {
        // Wake events are made by posting threads under the queue lock; taking it here orders
        // their construction before this thread reads them.
        {
            std::lock_guard<std::mutex> lock(queue_->mutex);
        }
        if (e->type() == WakeEventType()) {
            drain();
            return true;
        }
        return QObject::event(e);
    }

    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() != timerId_)
            return;
        // Qt timers repeat. Killing this one makes it a single shot, and the reschedule at the end
        // of drain starts the next.
        killTimer(timerId_);
        timerId_ = 0;
        drain();
    }

    // The application object went away: its dispatcher, and our timer with it, are gone.
    void forgetDispatcher()
    {
        timerId_ = 0;
        app_ = nullptr;
        // With pumpLive off, wakeLocked still notifies the condition variable but posts no Qt
        // events.
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->pumpLive = false;
    }

    // Owner thread: follow a new application object on the main thread.
    void attachTo(QCoreApplication* app)
    {
        // CurrentQueue comes through here on each call once a pump exists, so the usual case has
        // to be cheap.
        if (app_ == app)
            return;
        app_ = app;
        timerId_ = 0;
        // Only the pump on the application's own thread listens. The direct connection runs in the
        // thread that destroys the application, and forgetDispatcher changes members that belong
        // to the pump's thread.
        if (app && app->thread() == thread())
            QObject::connect(
                app, &QObject::destroyed, this, [this] { forgetDispatcher(); }, Qt::DirectConnection);
        {
            std::lock_guard<std::mutex> lock(queue_->mutex);
            queue_->pumpLive = true;
            // Messages that came before the pump was live posted no wake event, so one is made up
            // for them here.
            if (!queue_->posted.empty() || !queue_->incoming.empty() || queue_->quitPosted)
                queue_->wakeLocked();
        }
        reschedule();
    }

    // Owner thread: the Qt timer follows the earliest thread or window timer.
    void reschedule()
    {
        std::optional<Clock::time_point> next;
        {
            std::lock_guard<std::mutex> lock(queue_->mutex);
            // Without a live dispatcher there is nothing to start a timer on; attachTo calls again
            // once there is.
            if (!queue_->pumpLive)
                return;
            next = EarliestTimer(*queue_);
        }
        if (timerId_) {
            killTimer(timerId_);
            timerId_ = 0;
        }
        if (!next)
            return;
        // Rounded up, since an early wake would find the timer not yet due: 2.3 ms left becomes 3.
        // An overdue timer gives a negative wait, clamped to 0 so that it fires at the next turn
        // of the loop.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        timerId_ = startTimer(static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX)), Qt::PreciseTimer);
    }

private:
    // Empties the queue from inside Qt's event delivery: sent messages first, then what Retrieve
    // yields, through the thread's filter to DispatchMessage. Handlers may start nested loops, so
    // it can be entered again while it runs.
    void drain()
    {
        std::shared_ptr<MessageQueue> q = CurrentQueue();
        if (!q || q.get() != queue_)
            return;
        // Cleared before the queue is read. A message that arrives from here on posts a new wake
        // event, where clearing it afterwards could lose one.
        q->wakePending.store(false);
        // With a self-pump level of 1, a drain at loop level 1 leaves the messages to the thread,
        // while one in a nested loop at level 2 delivers them, because the thread's own code is
        // blocked under that loop.
        if (q->selfPumpLevel >= 0 && QThread::currentThread()->loopLevel() <= q->selfPumpLevel) {
            // The thread takes its messages itself: waking Qt's processing was all. The Qt
            // timer follows the next due timer, so that its wait ends in time.
            reschedule();
            return;
        }
        bool more = false;
        // Each pass, including one ended by continue, uses up one unit: after 256 of them the
        // drain stops and asks for another wake.
        for (int budget = kDrainBudget;; --budget) {
            if (budget == 0) {
                more = true;
                break;
            }
            // Qt's event delivery must not see exceptions; a throwing handler loses only its own message.
            try {
                if (ProcessOneIncoming(q))
                    continue;
                MSG msg;
                if (!Retrieve(q, &msg, nullptr, 0, 0, PM_REMOVE, false))
                    break;
                if (msg.message == WM_QUIT) {
                    // Retrieve has already cleared the quit flag, so it is set again for the outer
                    // loop to find.
                    if (q->selfPumpLevel >= 0) {
                        // A nested Qt loop ends; the thread's own loop must see the quit too.
                        std::lock_guard<std::mutex> lock(q->mutex);
                        q->quitPosted = true;
                        q->quitCode = static_cast<int>(msg.wParam);
                    }
                    QuitEventLoop(static_cast<int>(msg.wParam));
                    break;
                }
                if (t_state.filter && t_state.filter(&msg))
                    continue;
                DispatchMessage(&msg);
            } catch (const std::exception& e) {
                vt::Diagnostic("DispatchMessage",
                               QStringLiteral("a message handler threw: %1").arg(QString::fromUtf8(e.what())));
            } catch (...) {
                vt::Diagnostic("DispatchMessage", QStringLiteral("a message handler threw"));
            }
        }
        // Messages may be left with no wake event on its way, so the drain posts its own.
        if (more) {
            std::lock_guard<std::mutex> lock(q->mutex);
            q->wakeLocked();
        }
        reschedule();
    }

    // Not owning. The thread state deletes the pump before it lets go of the queue.
    MessageQueue* const queue_;
    QCoreApplication* app_ = nullptr;
    int timerId_ = 0;
};

// Reaches the owner in both of its waits: the condition variable for a blocking GetMessage or
// SendMessage, a posted event for a Qt loop. The exchange merges wakes, so three posts before the
// next drain cost one event.
void MessageQueue::wakeLocked()
{
    cv.notify_all();
    if (pump && pumpLive && !wakePending.exchange(true)) {
        // Posted under the queue lock: the pump cannot be deleted meanwhile, and the event's
        // allocation is ordered before the owner's drain, which takes the same lock.
        QCoreApplication::postEvent(pump, new WakeEvent(threadId));
    }
}

// On the owner thread: hook the queue to the thread's Qt dispatcher once there is one.
void AttachPumpIfQtLoop(MessageQueue& q)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (q.pump) {
        q.pump->attachTo(app);
        return;
    }
    // The pump needs a dispatcher for its timer and its events. A thread without one is served by
    // its own GetMessage loop, and the next CurrentQueue call tries again.
    if (!QAbstractEventDispatcher::instance(QThread::currentThread()))
        return;
    // Made on the owner thread, so Qt delivers its events there.
    auto* pump = new QueuePump(&q);
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.pump = pump;
    }
    pump->attachTo(app);
}

// The calling thread's queue, made and registered on first use. Each call also retries the link to
// Qt, so an application object created after the queue is still picked up.
std::shared_ptr<MessageQueue> CurrentQueue()
{
    // Once the thread's state is destroyed no new queue may be made, as nothing would take it down
    // again.
    if (t_stateGone)
        return nullptr;
    ThreadState& state = t_state;
    if (!state.queue) {
        auto q = std::make_shared<MessageQueue>(GetCurrentThreadId());
        {
            QueueRegistry& r = Queues();
            std::lock_guard<std::mutex> lock(r.mutex);
            r.queues[q->threadId] = q;
        }
        state.queue = std::move(q);
    }
    AttachPumpIfQtLoop(*state.queue);
    return state.queue;
}

// Takes the queue down in steps: windows go while messages and hooks still work, then the registry
// entry, then the contents under the mutex, and last the blocked senders are released and the pump
// is deleted.
ThreadState::~ThreadState()
{
    if (queue) {
        try {
            DestroyWindowsOfThread(queue->threadId);
        } catch (...) {
            // A window procedure threw while the thread ends; the rest still goes away.
        }
        {
            QueueRegistry& r = Queues();
            std::lock_guard<std::mutex> lock(r.mutex);
            auto it = r.queues.find(queue->threadId);
            // Erases the entry only if it is still this queue, so a queue registered later under
            // the same id stays.
            if (it != r.queues.end() && it->second == queue)
                r.queues.erase(it);
        }
        std::deque<std::shared_ptr<SentMessage>> pending;
        std::vector<HHOOK> hooks;
        QueuePump* pump = nullptr;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->closed = true;
            // Moved out so that the senders are answered after this mutex is released. Completing
            // them locks their own queues, and holding both could deadlock two threads that end
            // while sending to each other.
            pending.swap(queue->incoming);
            queue->posted.clear();
            queue->timers.clear();
            for (HookChainPtr& chain : queue->hooks) {
                if (chain)
                    for (const auto& rec : *chain) {
                        rec->alive = false;
                        hooks.push_back(rec->handle);
                    }
                chain.reset();
            }
            pump = queue->pump;
            // Cleared under the mutex before the delete, so a thread in wakeLocked cannot post to
            // a pump that is gone.
            queue->pump = nullptr;
            queue->pumpLive = false;
        }
        for (HHOOK h : hooks)
            Hooks().take(reinterpret_cast<std::uintptr_t>(h));
        // These senders are blocked in SendMessage and no one else will answer them; they get 0.
        for (const auto& rec : pending) {
            std::lock_guard<std::mutex> lock(rec->sender->mutex);
            rec->result = 0;
            rec->done = true;
            rec->sender->cv.notify_all();
        }
        delete pump;
        queue.reset();
    }
    t_stateGone = true;
}

// Runs the first live hook at or after the given position and returns its answer. Later hooks run
// only if that one calls CallNextHookEx; with no live hook left the answer is 0.
LRESULT RunChain(const HookChainPtr& chain, std::size_t from, int code, WPARAM wParam, LPARAM lParam)
{
    if (t_stateGone)
        return 0;
    for (std::size_t i = from; i < chain->size(); ++i) {
        const auto& rec = (*chain)[i];
        if (!rec->alive)
            continue;
        auto& frames = t_state.hookFrames;
        frames.push_back({chain, i});
        // Pops the frame even when the hook throws; a stale one would send later CallNextHookEx
        // calls into the wrong chain.
        struct Pop {
            std::vector<HookFrame>& frames;
            ~Pop() { frames.pop_back(); }
        } pop{frames};
        return rec->proc(code, wParam, lParam);
    }
    return 0;
}

HookChainPtr ChainOf(MessageQueue& q, int kind)
{
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.hooks[kind];
}

LRESULT CallHooks(MessageQueue& q, int kind, int code, WPARAM wParam, LPARAM lParam)
{
    // A snapshot taken under the mutex, so hooks run unlocked and may hook or unhook while they
    // do.
    HookChainPtr chain = ChainOf(q, kind);
    if (!chain || chain->empty())
        return 0;
    return RunChain(chain, 0, code, wParam, lParam);
}

// Runs on the receiving thread. Result and done are written under the sender's mutex, the one its
// wait holds while testing done, so the wake-up cannot be missed.
void Complete(SentMessage& rec, LRESULT result)
{
    std::lock_guard<std::mutex> lock(rec.sender->mutex);
    rec.result = result;
    rec.done = true;
    rec.sender->cv.notify_all();
}

// Handles one message another thread sent to this one; false when none waits.
bool ProcessOneIncoming(const std::shared_ptr<MessageQueue>& q)
{
    std::shared_ptr<SentMessage> rec;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (q->incoming.empty())
            return false;
        // Taken out before it is handled, because the procedure may itself retrieve or send and so
        // come back here.
        rec = std::move(q->incoming.front());
        q->incoming.pop_front();
    }
    // The sender is released even when the procedure throws.
    struct Guard {
        SentMessage& rec;
        LRESULT result = 0;
        ~Guard() { Complete(rec, result); }
    } guard{*rec};
    auto window = LookupWindow(rec->hwnd);
    // The window may have been destroyed since the send; the sender then gets the guard's 0.
    if (window && window->ownerThreadId() == q->threadId)
        guard.result = DeliverSent(window, rec->message, rec->wParam, rec->lParam, false);
    // Also true when the window was gone: an entry was used up, and callers loop until none is
    // left.
    return true;
}

bool MatchesWindow(HWND hwnd, HWND filter)
{
    if (filter == kThreadMessagesOnly)
        return hwnd == nullptr;
    // A window filter matches that exact handle; a null filter takes thread messages too.
    return !filter || hwnd == filter;
}

bool MatchesNumber(UINT message, UINT filterMin, UINT filterMax)
{
    // A range of 0 to 0 means no filter, and WM_QUIT passes any range. With WM_KEYFIRST to
    // WM_KEYLAST, 0x0106 passes and 0x0200 does not.
    if (message == WM_QUIT || (filterMin == 0 && filterMax == 0))
        return true;
    return message >= filterMin && message <= filterMax;
}

// The common core of GetMessage, PeekMessage and the pump, for the owner thread only. It returns
// false only when wait is false and nothing matches. Sent messages are handled on the way whatever
// the filters say.
bool Retrieve(const std::shared_ptr<MessageQueue>& q, MSG* out, HWND filter, UINT filterMin, UINT filterMax, UINT flags,
              bool wait)
{
    const bool remove = (flags & PM_REMOVE) != 0;
    bool timerTaken = false;
    for (;;) {
        if (ProcessOneIncoming(q))
            continue;
        std::unique_lock<std::mutex> lock(q->mutex);
        // One may have arrived between the check above and the lock. Waiting now would leave its
        // sender blocked, so start over; continue also releases the lock.
        if (!q->incoming.empty())
            continue;
        bool found = false;
        for (auto it = q->posted.begin(); it != q->posted.end();) {
            if (it->hwnd && !LookupWindow(it->hwnd)) {
                it = q->posted.erase(it); // its window is gone
                continue;
            }
            if (MatchesWindow(it->hwnd, filter) && MatchesNumber(it->message, filterMin, filterMax)) {
                *out = *it;
                if (remove)
                    q->posted.erase(it);
                found = true;
                break;
            }
            ++it;
        }
        // Reached only when no posted message matches, so messages posted before the quit are seen
        // first.
        if (!found && q->quitPosted) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, TickCount(), {}};
            if (remove)
                q->quitPosted = false;
            found = true;
        }
        std::optional<Clock::time_point> nextDue;
        if (!found && MatchesNumber(WM_TIMER, filterMin, filterMax)) {
            const auto now = Clock::now();
            TimerRecord* due = nullptr;
            for (TimerRecord& t : q->timers) {
                if (!MatchesWindow(t.hwnd, filter))
                    continue;
                // Among overdue timers the one due longest goes first: of two that are 5 ms and 20
                // ms late, the second is taken.
                if (t.due <= now && (!due || t.due < due->due))
                    due = &t;
                if (!nextDue || t.due < *nextDue)
                    nextDue = t.due;
            }
            if (due) {
                *out = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), TickCount(), {}};
                if (remove) {
                    // Counted from now and not from the old due time: a 100 ms timer read 350 ms
                    // late gives one message and is next due 100 ms from now, with no burst to
                    // catch up.
                    due->due = now + std::chrono::milliseconds(due->interval);
                    timerTaken = true;
                }
                found = true;
            }
        }
        if (found) {
            // Both calls below need the mutex free: reschedule locks it, and a hook may post to
            // this queue. The timer found above must not be touched after this.
            lock.unlock();
            if (timerTaken && q->pump)
                q->pump->reschedule(); // the Qt timer follows the next due one
            // Hooks get the caller's own MSG, so what they change in it is what the caller sees.
            CallHooks(*q, kGetMessage, HC_ACTION, remove ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(out));
            return true;
        }
        if (!wait)
            return false;
        // Sleeps until notified or until the next matching timer is due; either way, and after a
        // spurious wake, the loop looks at everything again.
        if (nextDue)
            q->cv.wait_until(lock, *nextDue);
        else
            q->cv.wait(lock);
    }
}

BOOL PostTo(const std::shared_ptr<MessageQueue>& q, const MSG& msg)
{
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(q->mutex);
    if (q->closed) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    // The 10001st waiting message is refused, and the caller must cope with the FALSE.
    if (q->posted.size() >= kPostedLimit) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    q->posted.push_back(msg);
    q->wakeLocked();
    return TRUE;
}

// A window the calling thread may filter on.
bool ValidFilter(HWND hwnd)
{
    if (!hwnd || hwnd == kThreadMessagesOnly)
        return true;
    auto window = LookupWindow(hwnd);
    return window && window->ownerThreadId() == GetCurrentThreadId();
}

void RescheduleQtTimer(MessageQueue& q)
{
    // Without a pump nothing needs doing, since Retrieve works out its own deadline from the
    // timers.
    if (q.pump)
        q.pump->reschedule();
}

} // namespace

DWORD TickCount()
{
    // Cut to 32 bits. Differences taken as DWORD stay right across the wrap: 5 - 4294967290 gives
    // 11.
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

ATOM AddAtom(const QString& name)
{
    // Folded, so "Refresh" and "REFRESH" share one atom.
    const QString key = name.toCaseFolded();
    AtomTable& t = Atoms();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byKey.find(key);
    if (it != t.byKey.end())
        return it->second;
    if (t.next == 0)
        return 0; // past 0xFFFF
    const ATOM atom = t.next++;
    t.byKey.emplace(key, atom);
    return atom;
}

bool EnsureCurrentQueue()
{
    return CurrentQueue() != nullptr;
}

LRESULT CallCbtHooks(int code, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<MessageQueue> q = CurrentQueue();
    // 0 also stands for no hook installed and for a thread that is ending.
    return q ? CallHooks(*q, kCbt, code, wParam, lParam) : 0;
}

LRESULT DeliverSent(const std::shared_ptr<WindowBase>& window, UINT message, WPARAM wParam, LPARAM lParam,
                    bool fromCurrentThread)
{
    // Null while the thread's state is gone; the procedure is then still called, only without
    // hooks.
    std::shared_ptr<MessageQueue> q = CurrentQueue();
    const HWND hwnd = window->handle();
    if (q) {
        // The hooks get a copy of the message, so what they change in it does not reach the
        // procedure, which is called with the original arguments.
        CWPSTRUCT before{lParam, wParam, message, hwnd};
        CallHooks(*q, kCallWndProc, HC_ACTION, fromCurrentThread ? 1 : 0, reinterpret_cast<LPARAM>(&before));
    }
    // Read after the hooks have run, so a procedure that a hook has just replaced is already the
    // new one.
    const WNDPROC proc = window->windowProc();
    const LRESULT result = proc ? proc(hwnd, message, wParam, lParam) : 0;
    if (q) {
        CWPRETSTRUCT after{result, lParam, wParam, message, hwnd};
        CallHooks(*q, kCallWndProcRet, HC_ACTION, fromCurrentThread ? 1 : 0, reinterpret_cast<LPARAM>(&after));
    }
    return result;
}

void KillWindowTimers(HWND hwnd)
{
    std::shared_ptr<MessageQueue> q = CurrentQueue();
    if (!q)
        return;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        // Removing the records is enough, since no WM_TIMER waits in the posted messages on their
        // behalf.
        std::erase_if(q->timers, [hwnd](const TimerRecord& t) { return t.hwnd == hwnd; });
    }
    RescheduleQtTimer(*q);
}

} // namespace vt::detail

using namespace vt::detail;

UINT RegisterWindowMessage(LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Message numbers come from the same table as class names, so equal names, whatever their
    // case, give every caller in the process the same number.
    const ATOM atom = AddAtom(QString::fromUtf16(name));
    if (!atom)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return atom;
}

namespace {
std::atomic<bool (*)(POINT*)> g_postedCursor{nullptr};

POINT PostedCursor()
{
    POINT p{};
    // Without a source, or when it fails, the position is (0, 0); the reset drops whatever a
    // failing source wrote.
    if (auto* source = g_postedCursor.load(); source && !source(&p))
        p = POINT{};
    return p;
}
} // namespace

void SetPostedCursorSource(bool (*source)(POINT* point))
{
    g_postedCursor = source;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Fails with ERROR_INVALID_THREAD_ID for a thread that has no queue yet. Such a thread has to
    // call EnsureMessageQueue, or any function that makes one, first.
    return PostTo(QueueOf(threadId), MSG{nullptr, message, wParam, lParam, TickCount(), PostedCursor()});
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // With no window this posts to the calling thread itself.
    if (!hwnd)
        return PostTo(CurrentQueue(), MSG{nullptr, message, wParam, lParam, TickCount(), PostedCursor()});
    auto window = LookupWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!PostTo(QueueOf(window->ownerThreadId()), MSG{hwnd, message, wParam, lParam, TickCount(), PostedCursor()})) {
        // The caller named a window, not a thread, so an ended owner is reported as a bad window
        // handle.
        if (GetLastError() == ERROR_INVALID_THREAD_ID)
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// On the window's own thread this is a direct call. Otherwise the message goes to the owner's
// queue and the caller blocks until it is answered, with no time limit. 0 may be the answer or a
// failure.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto window = LookupWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::shared_ptr<MessageQueue> self = CurrentQueue();
    if (!self)
        return 0;
    if (window->ownerThreadId() == self->threadId)
        return DeliverSent(window, message, wParam, lParam, true);

    std::shared_ptr<MessageQueue> target = QueueOf(window->ownerThreadId());
    auto rec = std::make_shared<SentMessage>();
    rec->hwnd = hwnd;
    rec->message = message;
    rec->wParam = wParam;
    rec->lParam = lParam;
    rec->sender = self;
    {
        if (!target) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        std::lock_guard<std::mutex> lock(target->mutex);
        if (target->closed) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        target->incoming.push_back(rec);
        target->wakeLocked();
    }
    // While it waits, the thread keeps handling messages sent to it. Without that, two threads
    // sending to each other would both block for good. Posted messages stay in the queue.
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(self->mutex);
            self->cv.wait(lock, [&] { return rec->done || !self->incoming.empty(); });
            if (rec->done)
                return rec->result;
        }
        // Called with the mutex released, as it locks the queue again and runs a window procedure.
        ProcessOneIncoming(self);
    }
}

// Answers 1 for a message, 0 for WM_QUIT and -1 for an error, so a loop has to test for more than
// 0.
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!ValidFilter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    std::shared_ptr<MessageQueue> q = CurrentQueue();
    if (!q)
        return -1;
    Retrieve(q, msg, hwnd, filterMin, filterMax, PM_REMOVE, true);
    return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ValidFilter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::shared_ptr<MessageQueue> q = CurrentQueue();
    if (!q)
        return FALSE;
    // WM_QUIT counts as a message here and gives TRUE, so the caller must look for it. Sent
    // messages may have been handled even when the answer is FALSE.
    return Retrieve(q, msg, hwnd, filterMin, filterMax, removeFlags, false) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*)
{
    // No character message is made from key messages here.
    return FALSE;
}

LRESULT DispatchMessage(const MSG* msg)
{
    if (!msg)
        return 0;
    // A timer with a callback goes to it and not to the window procedure. The address in lParam is
    // matched against the live timers first, so a timer killed after its message was retrieved
    // does not run.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        TIMERPROC proc = nullptr;
        if (std::shared_ptr<MessageQueue> q = CurrentQueue()) {
            std::lock_guard<std::mutex> lock(q->mutex);
            for (const TimerRecord& t : q->timers)
                if (t.hwnd == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
                    proc = t.proc;
        }
        // Called outside the lock, so the callback may set or kill timers, its own included.
        if (proc)
            proc(msg->hwnd, WM_TIMER, msg->wParam, TickCount());
        return 0;
    }
    // Thread messages have no procedure to go to; a loop that expects them must handle them before
    // dispatching.
    if (!msg->hwnd)
        return 0;
    auto window = LookupWindow(msg->hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (window->ownerThreadId() != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    const WNDPROC proc = window->windowProc();
    return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

void PostQuitMessage(int exitCode)
{
    std::shared_ptr<MessageQueue> q = CurrentQueue();
    if (!q)
        return;
    std::lock_guard<std::mutex> lock(q->mutex);
    q->quitPosted = true;
    // A second call before the quit is read replaces the exit code.
    q->quitCode = exitCode;
    q->wakeLocked();
}

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId)
{
    const int kind = KindOf(idHook);
    if (kind < 0) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (!proc) {
        SetLastError(ERROR_INVALID_FILTER_PROC);
        return nullptr;
    }
    if (threadId == 0) {
        // Hooks for all threads are not offered; the error tells whether a module was given.
        SetLastError(module ? ERROR_NOT_SUPPORTED : ERROR_HOOK_NEEDS_HMOD);
        return nullptr;
    }
    // The calling thread gets a queue if it has none, while another thread must already have one.
    std::shared_ptr<MessageQueue> q = threadId == GetCurrentThreadId() ? CurrentQueue() : QueueOf(threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto rec = std::make_shared<HookRecord>();
    rec->kind = kind;
    rec->proc = proc;
    rec->threadId = threadId;
    Hooks().add(rec, [](HookRecord& r, std::uintptr_t value) { r.handle = reinterpret_cast<HHOOK>(value); });
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (q->closed) {
            rec->alive = false;
        } else {
            auto chain = std::make_shared<HookChain>();
            // The newest hook goes first, so it runs before the older ones and decides whether
            // they run at all.
            chain->push_back(rec);
            if (q->hooks[kind])
                chain->insert(chain->end(), q->hooks[kind]->begin(), q->hooks[kind]->end());
            q->hooks[kind] = std::move(chain);
        }
    }
    // The thread ended after its queue was looked up. The handle is already in the table and must
    // come out; the error is set last so that the cleanup cannot overwrite it.
    if (!rec->alive) {
        UnhookWindowsHookEx(rec->handle);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return rec->handle;
}

LRESULT CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam)
{
    // As on current Windows the handle is not needed: the chain position is the running hook's.
    if (t_stateGone || t_state.hookFrames.empty())
        return 0;
    // A copy, because a nested hook call may grow the vector and move its frames while this chain
    // is still in use.
    const HookFrame top = t_state.hookFrames.back();
    return RunChain(top.chain, top.index + 1, code, wParam, lParam);
}

BOOL UnhookWindowsHookEx(HHOOK hook)
{
    // Taking the record out makes a second call with the same handle fail here.
    const std::shared_ptr<HookRecord> rec = Hooks().take(reinterpret_cast<std::uintptr_t>(hook));
    if (!rec) {
        SetLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    rec->alive = false;
    if (std::shared_ptr<MessageQueue> q = QueueOf(rec->threadId)) {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (const HookChainPtr& old = q->hooks[rec->kind]) {
            // Edits a copy, since a thread may be walking the old chain; the alive flag cleared
            // above stops that walk from calling this hook.
            auto chain = std::make_shared<HookChain>(*old);
            std::erase(*chain, rec);
            q->hooks[rec->kind] = std::move(chain);
        }
    }
    return TRUE;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapse, TIMERPROC proc)
{
    if (hwnd) {
        auto window = LookupWindow(hwnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (window->ownerThreadId() != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    std::shared_ptr<MessageQueue> q = CurrentQueue();
    if (!q)
        return 0;
    // Out-of-range intervals are brought to the nearest limit, not refused.
    const UINT interval = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    const auto due = Clock::now() + std::chrono::milliseconds(interval);
    UINT_PTR result = 0;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        auto existing = std::find_if(q->timers.begin(), q->timers.end(), [&](const TimerRecord& t) {
            // Window timers match on window and id, id 0 included. A thread timer with id 0
            // matches none, so each such call makes a new timer.
            return t.hwnd == hwnd && t.id == idEvent && (hwnd || idEvent != 0);
        });
        if (existing != q->timers.end()) {
            // Setting an existing timer again restarts its wait with the new interval and
            // callback.
            existing->interval = interval;
            existing->proc = proc;
            existing->due = due;
            // 0 would read as failure, so a window timer with id 0 returns 1. Its id remains 0,
            // which is what WM_TIMER carries and KillTimer expects.
            result = hwnd ? (idEvent ? idEvent : 1) : idEvent;
        } else {
            UINT_PTR id = idEvent;
            if (!hwnd) {
                // A fresh thread-timer id, never 0 and not in use on this thread.
                do {
                    id = g_nextThreadTimerId.fetch_add(1, std::memory_order_relaxed);
                } while (id == 0 || std::any_of(q->timers.begin(), q->timers.end(),
                                                [id](const TimerRecord& t) { return !t.hwnd && t.id == id; }));
            }
            q->timers.push_back(TimerRecord{hwnd, id, interval, proc, due});
            result = hwnd ? (id ? id : 1) : id;
        }
    }
    // After the block above, because reschedule takes the same mutex.
    RescheduleQtTimer(*q);
    return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR idEvent)
{
    if (hwnd) {
        auto window = LookupWindow(hwnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (window->ownerThreadId() != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    std::shared_ptr<MessageQueue> q = CurrentQueue();
    if (!q)
        return FALSE;
    std::size_t removed = 0;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        // A thread timer must be named by the id SetTimer returned, which differs from the one
        // passed in when a new timer was made.
        removed = std::erase_if(q->timers, [&](const TimerRecord& t) { return t.hwnd == hwnd && t.id == idEvent; });
    }
    if (!removed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RescheduleQtTimer(*q);
    return TRUE;
}

namespace vt {

void EnsureMessageQueue()
{
    EnsureCurrentQueue();
}

MessageFilter SetThreadMessageFilter(MessageFilter filter)
{
    if (t_stateGone)
        return nullptr;
    // Returns the filter it replaces, so a caller can put that one back afterwards.
    return std::exchange(t_state.filter, filter);
}

MessageFilter ThreadMessageFilter()
{
    return t_stateGone ? nullptr : t_state.filter;
}

// For messages that did not come through Retrieve: runs the same hooks and then the filter, in the
// order the drain uses. True means the filter consumed the message and it must not be dispatched.
bool PreprocessMessage(MSG* msg)
{
    std::shared_ptr<MessageQueue> q = CurrentQueue();
    if (!q || !msg)
        return false;
    CallHooks(*q, kGetMessage, HC_ACTION, PM_REMOVE, reinterpret_cast<LPARAM>(msg));
    return t_state.filter && t_state.filter(msg);
}

bool SetQueueSelfPumped(bool selfPumped, int loopLevel)
{
    std::shared_ptr<MessageQueue> q = CurrentQueue();
    if (!q)
        return false;
    // A negative loopLevel means the current one. Off is stored as -1, so level 0 still counts as
    // on.
    const int level = !selfPumped ? -1 : loopLevel >= 0 ? loopLevel : QThread::currentThread()->loopLevel();
    const bool previous = std::exchange(q->selfPumpLevel, level) >= 0;
    // Drains at this level returned without taking messages and used up their wake events, so a
    // new one is needed or the messages would wait for the next post.
    if (previous && !selfPumped) {
        // What arrived meanwhile is the Qt loop's again.
        std::lock_guard<std::mutex> lock(q->mutex);
        q->wakeLocked();
    }
    return previous;
}

bool HasMessageQueue(DWORD threadId)
{
    // True only for the moment of the call: the thread may end right after, so a later post can
    // still fail.
    return QueueOf(threadId) != nullptr;
}

} // namespace vt
