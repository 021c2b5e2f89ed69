// The reader wrapper: which file it opens, readers of their own for every party, and the
// announcements of opening and closing to its observers.
#include "quendar/tests/proxy_support.h"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "quendar/readerwrapper.h"

using namespace proxytest;
using Quendar::CMediaFileReaderInternal;
using Quendar::RefPtr;

namespace {

struct Recorder : Quendar::IMediaFileReaderStateObserver {
    std::vector<LONG> states;
    std::function<void()> onCall;
    void OnStateChanged(LONG state) override
    {
        states.push_back(state);
        if (onCall)
            onCall();
    }
};

class Wrapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        archive = WriteArchive(dir);
        wrapper->AddObserver(&first);
    }
    QTemporaryDir dir;
    QString archive;
    RefPtr<CMediaFileReaderInternal> wrapper = RefPtr<CMediaFileReaderInternal>::Adopt(new CMediaFileReaderInternal);
    Recorder first;
};

TEST_F(Wrapper, OpensThePathOrTheFileUrlItNames)
{
    const QString cases[] = {archive, QStringLiteral("file://") + archive, QStringLiteral("FILE://localhost") + archive,
                             QStringLiteral("file:") + archive};
    for (const QString& given : cases) {
        SCOPED_TRACE(given.toStdString());
        ASSERT_EQ(wrapper->Open(given, QString()), S_OK);
        EXPECT_EQ(wrapper->FileName(), archive); // "/" stays "/"
        EXPECT_EQ(wrapper->State(), Quendar::kReaderOpen);
        ASSERT_EQ(wrapper->Close(), S_OK);
        EXPECT_TRUE(wrapper->FileName().isEmpty());
    }
    EXPECT_EQ(first.states, (std::vector<LONG>{1, 2, 1, 2, 1, 2, 1, 2}));
}

TEST_F(Wrapper, RefusesFailsAndAnnouncesNothingWhenOpeningDoesNotHappen)
{
    EXPECT_EQ(wrapper->Open(QStringLiteral("file://server/share/a.qzt"), QString()), E_INVALIDARG);
    EXPECT_TRUE(FAILED(wrapper->Open(dir.filePath(QStringLiteral("missing.qzt")), QString())));
    EXPECT_EQ(wrapper->State(), Quendar::kReaderNew);
    EXPECT_EQ(wrapper->Close(), E_FAIL);
    EXPECT_TRUE(first.states.empty());

    ASSERT_EQ(wrapper->Open(archive, QString()), S_OK);
    EXPECT_EQ(wrapper->Open(archive, QString()), E_FAIL); // already open
    ASSERT_EQ(wrapper->Close(), S_OK);
    EXPECT_EQ(wrapper->Close(), E_FAIL); // already closed
    EXPECT_EQ(first.states, (std::vector<LONG>{1, 2}));
}

TEST_F(Wrapper, HandsEveryPartyAReaderOfItsOwn)
{
    ASSERT_EQ(wrapper->Open(archive, QString()), S_OK);
    CComPtr<TNX::IMediaFileReader> a, b;
    ASSERT_EQ(wrapper->GetReader(&a.p), S_OK);
    ASSERT_EQ(wrapper->GetReader(&b.p), S_OK);
    EXPECT_NE(a.p, b.p);
    // Positions are per reader: b starts at the first sample although a moved on.
    std::vector<LONGLONG> times;
    for (TNX::IMediaFileReader* r : {a.p, b.p, a.p}) {
        CComPtr<TNX::IMediaFileSample> sample;
        ASSERT_EQ(r->GetNextSample(1, &sample.p), S_OK);
        LONGLONG time = -1;
        ASSERT_EQ(sample->get_Time(&time), S_OK);
        times.push_back(time);
    }
    EXPECT_EQ(times, (std::vector<LONGLONG>{0, 0, 10'000'000}));

    // An existing reader is opened and handed back.
    CComPtr<TNX::IMediaFileReader> existing;
    ASSERT_EQ(Quendar::CreateMediaFileReader(&existing.p), S_OK);
    CComPtr<TNX::IMediaFileReader> handed;
    ASSERT_EQ(wrapper->GetReader(&handed.p, existing), S_OK);
    EXPECT_EQ(handed.p, existing.p);
    SAFEARRAY* ids = nullptr;
    ASSERT_EQ(existing->GetTrackIds(&ids), S_OK);
    LONG upper = -1;
    SafeArrayGetUBound(ids, 1, &upper);
    EXPECT_EQ(upper, 1); // two tracks
    SafeArrayDestroy(ids);

    // Once closed there is nothing to open, and the out value stays as it was.
    ASSERT_EQ(wrapper->Close(), S_OK);
    TNX::IMediaFileReader* untouched = reinterpret_cast<TNX::IMediaFileReader*>(0x1);
    EXPECT_TRUE(FAILED(wrapper->GetReader(&untouched)));
    EXPECT_EQ(untouched, reinterpret_cast<TNX::IMediaFileReader*>(0x1));
}

TEST_F(Wrapper, ObserversHearOnlyWhatHappensWhileTheyAreRegistered)
{
    Recorder late, removed, remover;
    ASSERT_EQ(wrapper->Open(archive, QString()), S_OK);
    wrapper->AddObserver(&late); // after the announcement of state 1
    wrapper->AddObserver(&remover);
    wrapper->AddObserver(&removed);
    Recorder added;
    remover.onCall = [&] {
        wrapper->RemoveObserver(&removed); // during the same announcement
        wrapper->AddObserver(&added);
    };
    ASSERT_EQ(wrapper->Close(), S_OK);
    EXPECT_EQ(first.states, (std::vector<LONG>{1, 2}));
    EXPECT_EQ(late.states, std::vector<LONG>{2});
    EXPECT_EQ(remover.states, std::vector<LONG>{2});
    EXPECT_TRUE(removed.states.empty());
    EXPECT_TRUE(added.states.empty()); // joined after this announcement began

    wrapper->RemoveObserver(&remover);
    remover.onCall = nullptr;
    wrapper->RemoveObserver(&remover); // unknown observers are ignored
    ASSERT_EQ(wrapper->Open(archive, QString()), S_OK);
    EXPECT_EQ(added.states, std::vector<LONG>{1});
    EXPECT_EQ(remover.states, std::vector<LONG>{2});
}

// A media session takes its own lock in its callback, and registers its streams with the
// wrapper while holding that lock: announcing under the wrapper's lock would deadlock the two.
TEST_F(Wrapper, AnnouncesWithoutItsLockSoAnObserverMayTakeItsOwnAndCallBackIn)
{
    struct Shared {
        std::mutex observerLock;
        std::promise<void> entered;
        Recorder observer, stream;
    };
    auto* shared = new Shared;
    shared->observer.onCall = [shared] {
        if (shared->observer.states.size() == 1)
            shared->entered.set_value();
        std::lock_guard held(shared->observerLock);
    };
    wrapper->AddObserver(&shared->observer);
    RefPtr<CMediaFileReaderInternal> w = wrapper;
    auto registering = std::async(std::launch::async, [shared, w] {
        std::lock_guard held(shared->observerLock);
        shared->entered.get_future().wait();
        w->AddObserver(&shared->stream);
    });
    auto announcing = std::async(std::launch::async, [this] { return wrapper->Open(archive, QString()); });
    const bool finished = registering.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                          announcing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!finished) {
        // Deadlocked threads cannot be joined: leave them and what they use behind.
        new auto(std::move(registering));
        new auto(std::move(announcing));
        new auto(wrapper);
        FAIL() << "the announcement and the registration deadlocked";
    }
    EXPECT_EQ(announcing.get(), S_OK);
    EXPECT_EQ(shared->observer.states, std::vector<LONG>{1});
    ASSERT_EQ(wrapper->Close(), S_OK);
    EXPECT_EQ(shared->stream.states, std::vector<LONG>{2});
    wrapper->RemoveObserver(&shared->observer);
    wrapper->RemoveObserver(&shared->stream);
    delete shared;
}

// An observer leaves on its way to destruction: while a call to it runs on another thread,
// leaving waits for that call to end.
TEST_F(Wrapper, RemovingAnObserverWaitsForItsCallOnAnotherThread)
{
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    Recorder observer;
    observer.onCall = [&] {
        if (observer.states.size() == 1) {
            entered.set_value();
            released.wait();
        }
    };
    wrapper->AddObserver(&observer);
    auto announcing = std::async(std::launch::async, [this] { return wrapper->Open(archive, QString()); });
    entered.get_future().wait();
    std::atomic<bool> removed{false};
    auto removing = std::async(std::launch::async, [&] {
        wrapper->RemoveObserver(&observer);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(removed.load());
    release.set_value();
    removing.get();
    EXPECT_EQ(announcing.get(), S_OK);
    EXPECT_TRUE(removed.load());
    ASSERT_EQ(wrapper->Close(), S_OK);
    EXPECT_EQ(observer.states, std::vector<LONG>{1});
}

} // namespace
