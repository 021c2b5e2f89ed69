#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "quendar/runtime/threadhook.h"
#include "testsupport/pump.h"

using namespace Quendar;

namespace {
struct Call {
    const char* handler;
    DWORD thread;
    WPARAM first;
    LPARAM second;
};

// A reference-counted object with a base table and a table of its own.
class BaseProbe : public CThreadHook {
public:
    explicit BaseProbe(DWORD thread) : CThreadHook(thread) {}

    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG Refs() const { return m_refs; }

    std::vector<Call> calls;
    std::atomic<int>* destroyed = nullptr;

    static const HookMap* Map()
    {
        static const HookMapEntry entries[] = {
            {HookMessage::SearchSessionProgress, HookHandlerOf(&BaseProbe::OnBaseProgress)},
            {HookMessage::DataStreamDisconnected, HookHandlerOf(&BaseProbe::OnBaseOnly)},
            {HookMessage::None, nullptr},
        };
        static const HookMap map{nullptr, entries};
        return &map;
    }

protected:
    ~BaseProbe() override
    {
        if (destroyed)
            ++*destroyed;
    }
    void Record(const char* handler, WPARAM first, LPARAM second)
    {
        calls.push_back({handler, GetCurrentThreadId(), first, second});
    }

private:
    void OnBaseProgress(WPARAM first, LPARAM second, LRESULT*) { Record("base progress", first, second); }
    void OnBaseOnly(WPARAM first, LPARAM second, LRESULT*) { Record("base only", first, second); }

    std::atomic<ULONG> m_refs{1};
};

class Probe : public BaseProbe {
public:
    explicit Probe(DWORD thread) : BaseProbe(thread) {}
    const HookMap* GetHookMap() const override
    {
        static const HookMapEntry entries[] = {
            {HookMessage::SearchSessionProgress, HookHandlerOf(&Probe::OnProgress)},
            {HookMessage::SearchSessionTrackAvailable, HookHandlerOf(&Probe::OnTrack)},
            {HookMessage::SearchSessionResultAvailable, HookHandlerOf(&Probe::OnThrow)},
            {HookMessage::None, nullptr},
        };
        static const HookMap map{&BaseProbe::Map, entries};
        return &map;
    }

private:
    void OnProgress(WPARAM first, LPARAM second, LRESULT* result)
    {
        Record("progress", first, second);
        *result = 7;
    }
    void OnTrack(WPARAM first, LPARAM second, LRESULT*) { Record("track", first, second); }
    void OnThrow(WPARAM, LPARAM, LRESULT*) { throw std::runtime_error("handler failed"); }
};

using vt::testing::PumpPending;

// The posts of a worker thread, made and finished before the owner looks at its queue.
void FromWorker(const std::function<void()>& work)
{
    std::thread worker(work);
    worker.join();
}
} // namespace

TEST(ThreadHook, ObjectsOfOneThreadShareOneHook)
{
    const DWORD self = GetCurrentThreadId();
    Probe* a = new Probe(self);
    Probe* b = new Probe(self);
    ASSERT_NE(a->Hook(), nullptr);
    EXPECT_EQ(a->Hook(), b->Hook());
    EXPECT_EQ(CHook::LiveCount(self), 1u);
    EXPECT_EQ(a->Hook()->OwnerThread(), self);
    EXPECT_NE(a->Hook()->HookHandle(), nullptr);
    EXPECT_TRUE(a->Hook()->MessageName().startsWith(QString::asprintf("THREAD:%08X::HOOK:", self)));
    a->Release();
    EXPECT_EQ(CHook::LiveCount(self), 1u);
    b->Release();
    EXPECT_EQ(CHook::LiveCount(self), 0u);

    // A later object hooks the thread again, and the new hook works.
    Probe* c = new Probe(self);
    EXPECT_EQ(CHook::LiveCount(self), 1u);
    ASSERT_TRUE(c->PostHookMessage(HookMessage::SearchSessionTrackAvailable, 1, 2));
    PumpPending();
    ASSERT_EQ(c->calls.size(), 1u);
    EXPECT_STREQ(c->calls[0].handler, "track");
    c->Release();
    EXPECT_EQ(CHook::LiveCount(self), 0u);
}

TEST(ThreadHook, WorkFromAWorkerRunsOnTheOwnerWhenItRetrievesMessages)
{
    const DWORD self = GetCurrentThreadId();
    Probe* probe = new Probe(self);
    // Full 64-bit values: pointers must survive the trip.
    const WPARAM first = static_cast<WPARAM>(0x1122334455667788ull);
    const LPARAM second = reinterpret_cast<LPARAM>(probe);
    DWORD workerId = 0;
    BOOL posted = FALSE;
    FromWorker([&] {
        workerId = GetCurrentThreadId();
        posted = probe->PostHookMessage(HookMessage::SearchSessionTrackAvailable, first, second);
    });
    ASSERT_TRUE(posted);
    EXPECT_TRUE(probe->calls.empty()) << "nothing runs before the owner retrieves its messages";
    EXPECT_EQ(probe->Refs(), 2u) << "the queued record holds the object";

    EXPECT_EQ(PumpPending(), 1);
    ASSERT_EQ(probe->calls.size(), 1u);
    EXPECT_EQ(probe->calls[0].thread, self);
    EXPECT_NE(probe->calls[0].thread, workerId);
    EXPECT_EQ(probe->calls[0].first, first);
    EXPECT_EQ(probe->calls[0].second, second);
    EXPECT_EQ(probe->Refs(), 1u);
    probe->Release();
}

TEST(ThreadHook, BaseTableRunsFirstThenTheClassTable)
{
    Probe* probe = new Probe(GetCurrentThreadId());
    EXPECT_EQ(probe->DispatchHookMessage({HookMessageId(HookMessage::SearchSessionProgress), 5, 6}), 1);
    ASSERT_EQ(probe->calls.size(), 2u);
    EXPECT_STREQ(probe->calls[0].handler, "base progress");
    EXPECT_STREQ(probe->calls[1].handler, "progress");

    probe->calls.clear();
    // Only the base table knows it: the base runs, the class table reports nothing handled.
    EXPECT_EQ(probe->DispatchHookMessage({HookMessageId(HookMessage::DataStreamDisconnected), 0, 0}), 0);
    ASSERT_EQ(probe->calls.size(), 1u);
    EXPECT_STREQ(probe->calls[0].handler, "base only");

    probe->calls.clear();
    EXPECT_EQ(probe->DispatchHookMessage({HookMessageId(HookMessage::MediaDatabaseProgress), 0, 0}), 0);
    EXPECT_TRUE(probe->calls.empty());
    probe->Release();
}

TEST(ThreadHook, EveryRecordDropsItsReference)
{
    Probe* probe = new Probe(GetCurrentThreadId());
    ASSERT_TRUE(probe->PostHookMessage(HookMessage::SearchSessionTrackAvailable, 0, 0)); // handled
    ASSERT_TRUE(probe->PostHookMessage(HookMessage::MediaDatabaseProgress, 0, 0)); // no handler
    ASSERT_TRUE(probe->PostHookMessage(HookMessage::SearchSessionResultAvailable, 0, 0)); // throws
    ASSERT_TRUE(probe->PostHookMessage(HookMessage::SearchSessionTrackAvailable, 3, 4)); // after it
    EXPECT_EQ(probe->Refs(), 5u);
    EXPECT_EQ(PumpPending(), 4);
    EXPECT_EQ(probe->Refs(), 1u);
    ASSERT_EQ(probe->calls.size(), 2u);
    EXPECT_EQ(probe->calls[1].first, 3u);
    probe->Release();
}

TEST(ThreadHook, AQueuedRecordKeepsItsObjectAlive)
{
    std::atomic<int> destroyed{0};
    Probe* probe = new Probe(GetCurrentThreadId());
    probe->destroyed = &destroyed;
    FromWorker([&] { probe->PostHookMessage(HookMessage::SearchSessionTrackAvailable, 9, 9); });
    probe->Release(); // the owner lets go while the record is queued
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(CHook::LiveCount(GetCurrentThreadId()), 1u);
    PumpPending();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(CHook::LiveCount(GetCurrentThreadId()), 0u);
}

TEST(ThreadHook, LookingWithoutRemovingDispatchesNothing)
{
    Probe* probe = new Probe(GetCurrentThreadId());
    ASSERT_TRUE(probe->PostHookMessage(HookMessage::SearchSessionTrackAvailable, 1, 1));
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(probe->calls.empty());
    EXPECT_EQ(probe->Refs(), 2u);
    EXPECT_EQ(PumpPending(), 1);
    EXPECT_EQ(probe->calls.size(), 1u);
    EXPECT_EQ(probe->Refs(), 1u);
    probe->Release();
}

TEST(ThreadHook, AnObjectWithoutOwnerThreadPostsNothing)
{
    Probe* probe = new Probe(0);
    EXPECT_EQ(probe->Hook(), nullptr);
    EXPECT_EQ(probe->PostHookMessage(HookMessage::SearchSessionTrackAvailable, 1, 1), FALSE);
    EXPECT_EQ(probe->Refs(), 1u);
    probe->Release();
}

TEST(ThreadHook, NoHookIsMadeForAnotherThread)
{
    // Asked for a thread that has none, the lookup does not hook the calling thread instead.
    DWORD other = 0;
    FromWorker([&] { other = GetCurrentThreadId(); });
    EXPECT_EQ(CHook::GetThreadHookObject(other), nullptr);
    EXPECT_EQ(CHook::LiveCount(GetCurrentThreadId()), 0u);
}

TEST(ThreadHook, EachThreadDispatchesOnlyItsOwnObjects)
{
    // Two owner threads, each pumping until it has seen its record.
    struct Owner {
        Probe* probe = nullptr;
        DWORD thread = 0;
        std::vector<Call> calls;
    };
    Owner owners[2];
    std::mutex mutex;
    std::condition_variable cv;
    int ready = 0;
    bool posted = false;
    std::vector<std::thread> threads;
    for (Owner& o : owners)
        threads.emplace_back([&] {
            o.thread = GetCurrentThreadId();
            o.probe = new Probe(o.thread);
            {
                std::unique_lock lock(mutex);
                ++ready;
                cv.notify_all();
                cv.wait(lock, [&] { return posted; });
            }
            MSG msg;
            while (o.probe->calls.empty() && GetMessage(&msg, nullptr, 0, 0) > 0) {}
            o.calls = o.probe->calls;
            o.probe->Release();
        });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return ready == 2; });
        for (int i = 0; i < 2; ++i)
            owners[i].probe->PostHookMessage(HookMessage::SearchSessionTrackAvailable, static_cast<WPARAM>(i), 0);
        posted = true;
        cv.notify_all();
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(owners[i].calls.size(), 1u) << i;
        EXPECT_EQ(owners[i].calls[0].thread, owners[i].thread);
        EXPECT_EQ(owners[i].calls[0].first, static_cast<WPARAM>(i));
    }
    EXPECT_NE(owners[0].thread, owners[1].thread);
}

TEST(HookMessages, NamesAndIds)
{
    EXPECT_EQ(HookMessageName(HookMessage::None), nullptr);
    EXPECT_EQ(HookMessageId(HookMessage::None), 0u);
    EXPECT_EQ(QString::fromUtf16(HookMessageName(HookMessage::SearchSessionProgress)),
              QStringLiteral("WM_SEARCHSESSION_PROGRESS"));
    // Registered by name: anyone registering the name gets the same id.
    EXPECT_EQ(HookMessageId(HookMessage::SearchSessionProgress), RegisterWindowMessage(u"WM_SEARCHSESSION_PROGRESS"));
    EXPECT_EQ(HookMessageId(HookMessage::ArchiveWriterSizeEstimation),
              RegisterWindowMessage(u"WM_AW_SIZEESTIMATIONEVENT"));
    std::vector<UINT> ids;
    for (int m = 1; m <= static_cast<int>(HookMessage::SearchSessionVcaConfigAvailable); ++m) {
        const UINT id = HookMessageId(static_cast<HookMessage>(m));
        EXPECT_GE(id, 0xC000u);
        for (UINT other : ids)
            EXPECT_NE(id, other);
        ids.push_back(id);
    }
    EXPECT_EQ(ids.size(), 14u);
}

TEST(ThreadHook, PostingToAThreadThatHasEndedFailsAndKeepsNoReference)
{
    Probe* probe = nullptr;
    DWORD owner = 0;
    FromWorker([&] {
        owner = GetCurrentThreadId();
        probe = new Probe(owner);
    });
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(probe->Hook(), nullptr);
    EXPECT_EQ(probe->PostHookMessage(HookMessage::SearchSessionTrackAvailable, 1, 1), FALSE);
    EXPECT_EQ(probe->Refs(), 1u);
    probe->Release(); // unhooks a thread that is gone
    EXPECT_EQ(CHook::LiveCount(owner), 0u);
}

TEST(ThreadHook, ARecordLeftForAThreadThatEndsUnpumpedReleasesItsObject)
{
    std::atomic<int> destroyed{0};
    std::atomic<bool> posted{false};
    std::thread owner([&] {
        Probe* probe = new Probe(GetCurrentThreadId());
        probe->destroyed = &destroyed;
        FromWorker([&] { posted = probe->PostHookMessage(HookMessage::SearchSessionTrackAvailable, 1, 2) != FALSE; });
        probe->Release(); // only the queued record holds it now
        // The thread ends without retrieving its messages.
    });
    owner.join();
    EXPECT_TRUE(posted);
    EXPECT_EQ(destroyed, 1);
}

TEST(ThreadHook, RecordsStillQueuedWhenTheOwnerThreadEndsAreReleased)
{
    std::atomic<int> destroyed{0};
    DWORD owner = 0;
    FromWorker([&] {
        owner = GetCurrentThreadId();
        Probe* probe = new Probe(owner);
        probe->destroyed = &destroyed;
        ASSERT_TRUE(probe->PostHookMessage(HookMessage::SearchSessionTrackAvailable, 1, 1));
        ASSERT_TRUE(probe->PostHookMessage(HookMessage::MediaDatabaseProgress, 2, 2));
        probe->Release(); // the queued records hold the last references
        EXPECT_EQ(destroyed, 0);
    }); // ends without retrieving its messages
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(CHook::LiveCount(owner), 0u);
}
