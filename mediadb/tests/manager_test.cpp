// The manager over the databases of the cameras a player shows: membership, the merged range,
// requests split by database whose end is heard once, the merged verdict of a check, and what a
// request that no member can serve answers.
#include <gtest/gtest.h>

#include <memory>

#include "mediadb/devicemediadb.h"
#include "mediadb/manager.h"
#include "recorders.h"
#include "sdkaccess/device.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/results.h"
#include "testsupport/mediadb/sdkfakes.h"
#include "view/tnxview.h"

using namespace mediadb;
using mdbtest::Finished;

namespace {

constexpr DATE kDay = 40000.0;
constexpr DATE kHour = 1.0 / 24;

struct Player : IManagedPlayer {
    CTNXView view{2}; // four tiles
    std::vector<IManagedPlayerEvents*> observers;
    void AttachObserver(IManagedPlayerEvents* o) override { observers.push_back(o); }
    void DetachObserver(IManagedPlayerEvents* o) override { std::erase(observers, o); }
    ISDKView* GetCurrentView() override { return &view; }
};

// One export file: a URL-bound database over a scripted SDK database, one recorded track.
struct File {
    File(const QString& path, DATE first, DATE last, LONG capabilities = 8)
    {
        sdk.Attach(new mdbfakes::Database);
        sdk->capabilities = capabilities;
        proxy.Attach(new mdbfakes::Proxy(sdk));
        db = std::make_unique<CTNXDeviceMediaDB>(path, proxy, 7);
        for (LONG t : {1, 2}) {
            CComPtr<mdbfakes::Track> track;
            track.Attach(new mdbfakes::Track(t, t, QStringLiteral("t"), first, last));
            CTNXSearchResultTrack result(track, true);
            db->OnSearchTrackResultAvailable(&result);
        }
    }
    void Publish() { db->OnSearchFinished(db.get(), kKindTrackWithRecording, true); }
    CameraId Cam(ULONG track) const { return CameraId(db->GetUrl(), track, CameraId::typeTrack, 0); }
    CComPtr<mdbfakes::Database> sdk;
    CComPtr<mdbfakes::Proxy> proxy;
    std::unique_ptr<CTNXDeviceMediaDB> db;
};

class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory.databases[a.db->GetUrl()] = a.db.get();
        directory.databases[b.db->GetUrl()] = b.db.get();
    }
    void Show(std::initializer_list<CameraId> cameras)
    {
        int tile = 1;
        for (const CameraId& c : cameras)
            player.view.SetCamera(tile++, c);
        for (IManagedPlayerEvents* o : player.observers)
            o->OnCameoAssignmentChanged();
    }
    std::unique_ptr<CMediaDatabaseManager> Make()
    {
        auto m = std::make_unique<CMediaDatabaseManager>(1, &player, nullptr);
        m->AttachObserver(&observer);
        return m;
    }
    mdbtest::Directory directory;
    Player player;
    File a{QStringLiteral("/x/a.qzt"), kDay + 10 * kHour, kDay + 11 * kHour};
    File b{QStringLiteral("/x/b.qzt"), kDay + 9 * kHour, kDay + 10.5 * kHour, 0};
    mdbtest::Observer observer;
    mdbtest::Callback requester;
};

TEST_F(Manager, MergesTheMembersRanges)
{
    auto m = Make();
    Show({a.Cam(1), b.Cam(1), a.Cam(2)});
    EXPECT_EQ(m->GetMemberDatabases(), (std::vector<mediadb::ISDKMediaDatabase*>{a.db.get(), b.db.get()}));
    a.Publish();
    b.Publish();
    ASSERT_FALSE(observer.ranges.empty());
    EXPECT_DOUBLE_EQ(observer.ranges.back().first, kDay + 9 * kHour);
    EXPECT_DOUBLE_EQ(observer.ranges.back().second, kDay + 11 * kHour);
    DATE first = 0, last = 0;
    m->GetCamerasRecordingRange({a.Cam(2)}, first, last);
    EXPECT_DOUBLE_EQ(first, kDay + 10 * kHour);
    EXPECT_DOUBLE_EQ(last, kDay + 11 * kHour);
}

TEST_F(Manager, AnEmptyViewHasNoRange)
{
    auto m = Make();
    DATE first = -1, last = -1;
    m->GetRecordingRange(first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    EXPECT_FALSE(m->CanAuthenticate());
}

TEST_F(Manager, AnEventSearchOverTwoDatabasesEndsOnce)
{
    auto m = Make();
    Show({a.Cam(1), b.Cam(1)});
    m->QueueEventSearch(&requester, 0, 1, 0, {a.Cam(1), b.Cam(1)}, {4}, false);
    ASSERT_EQ(a.sdk->sessions.size(), 1u);
    ASSERT_EQ(b.sdk->sessions.size(), 1u);
    CComPtr<mdbfakes::Result> hit;
    hit.Attach(new mdbfakes::Result(4, 1, kDay, kDay + kHour));
    a.sdk->Last()->Fire(TNX::_ISearchSessionEvents::Dispid::ResultAvailable, hit);
    EXPECT_EQ(requester.sources, std::vector<mediadb::ISDKMediaDatabase*>{m.get()});
    a.sdk->Last()->Progress(100);
    EXPECT_TRUE(requester.finished.empty());
    b.sdk->Last()->Progress(100);
    EXPECT_EQ(requester.finished, (std::vector<Finished>{{m.get(), kKindEvent, true}}));
}

TEST_F(Manager, ADataSizeSearchMergesItsResults)
{
    auto m = Make();
    Show({a.Cam(1), a.Cam(2)});
    EXPECT_TRUE(m->QueueDataSizeSearch(&requester, 0, 1, {a.Cam(1), a.Cam(2)}));
    for (LONG t : {1, 2}) {
        CComPtr<mdbfakes::DataSize> size;
        size.Attach(new mdbfakes::DataSize(t, 10 * t));
        a.sdk->Last()->Fire(TNX::_ISearchSessionEvents::Dispid::DataSizeResultAvailable, size);
    }
    EXPECT_EQ(requester.dataSizes, std::vector<LONG>{30});
    EXPECT_EQ(requester.finished, (std::vector<Finished>{{m.get(), kKindDataSize, true}}));
}

// A member that ends its part before all its cameras were answered ends the request when it is
// the last one pending: the requester hears the end, and no merged result.
TEST_F(Manager, ADataSizeSearchEndedByItsLastMemberGivesOnlyTheEnd)
{
    File c{QStringLiteral("/x/c.qzt"), kDay, kDay + kHour};
    directory.databases[c.db->GetUrl()] = c.db.get();
    auto m = Make();
    Show({a.Cam(1), a.Cam(2), c.Cam(1)});
    EXPECT_TRUE(m->QueueDataSizeSearch(&requester, 0, 1, {a.Cam(1), a.Cam(2), c.Cam(1)}));
    CComPtr<mdbfakes::DataSize> size;
    size.Attach(new mdbfakes::DataSize(1, 5));
    c.sdk->Last()->Fire(TNX::_ISearchSessionEvents::Dispid::DataSizeResultAvailable, size);
    size.Attach(new mdbfakes::DataSize(1, 10));
    a.sdk->Last()->Fire(TNX::_ISearchSessionEvents::Dispid::DataSizeResultAvailable, size);
    EXPECT_TRUE(requester.dataSizes.empty());
    EXPECT_TRUE(requester.finished.empty());
    a.sdk->Last()->Progress(100);
    EXPECT_TRUE(requester.dataSizes.empty());
    EXPECT_EQ(requester.finished, (std::vector<Finished>{{m.get(), kKindDataSize, true}}));
    // The request is over: a late result of a member reaches nobody.
    size.Attach(new mdbfakes::DataSize(2, 20));
    a.sdk->Last()->Fire(TNX::_ISearchSessionEvents::Dispid::DataSizeResultAvailable, size);
    EXPECT_TRUE(requester.dataSizes.empty());
    EXPECT_EQ(requester.finished.size(), 1u);
}

// A request split over members is complete only when every member's part was: one member
// stopped early makes the whole end incomplete, whichever member ends last.
TEST_F(Manager, AnEndIsCompleteOnlyWhenEveryMembersPartWas)
{
    File c{QStringLiteral("/x/c.qzt"), kDay, kDay + kHour};
    directory.databases[c.db->GetUrl()] = c.db.get();
    auto m = Make();
    Show({a.Cam(1), b.Cam(1)});
    for (bool stopFirst : {true, false}) {
        requester.finished.clear();
        m->QueueEventSearch(&requester, 0, 1, 0, {a.Cam(1), b.Cam(1)}, {4}, false);
        if (stopFirst) {
            a.db->CancelSearches(kKindEvent);
            b.sdk->Last()->Progress(100);
        } else {
            a.sdk->Last()->Progress(100);
            b.db->CancelSearches(kKindEvent);
        }
        EXPECT_EQ(requester.finished, (std::vector<Finished>{{m.get(), kKindEvent, false}})) << stopFirst;
    }

    // A data-size search whose last member answers all its cameras after another one stopped.
    Show({a.Cam(1), c.Cam(1)});
    requester.finished.clear();
    EXPECT_TRUE(m->QueueDataSizeSearch(&requester, 0, 1, {a.Cam(1), c.Cam(1)}));
    a.db->CancelSearches(kKindDataSize);
    EXPECT_TRUE(requester.finished.empty());
    CComPtr<mdbfakes::DataSize> size;
    size.Attach(new mdbfakes::DataSize(1, 5));
    c.sdk->Last()->Fire(TNX::_ISearchSessionEvents::Dispid::DataSizeResultAvailable, size);
    EXPECT_EQ(requester.dataSizes, std::vector<LONG>{5});
    EXPECT_EQ(requester.finished, (std::vector<Finished>{{m.get(), kKindDataSize, false}}));
}

TEST_F(Manager, ARequestNoMemberTakesPartInEndsAtOnce)
{
    auto m = Make();
    // a is not shown: no member takes part in a request for its cameras.
    Show({b.Cam(1)});
    EXPECT_TRUE(m->QueueDataSizeSearch(&requester, 0, 1, {a.Cam(1)}));
    EXPECT_EQ(requester.dataSizes, std::vector<LONG>{0});
    EXPECT_EQ(requester.finished, (std::vector<Finished>{{m.get(), kKindDataSize, true}}));
    m->StartAuthentication(0, 1, 0); // b cannot authenticate
    EXPECT_EQ(m->GetAuthenticationStatus(), kAuthNotSupported);
    EXPECT_EQ(observer.authentication, (std::vector<std::pair<int, int>>{{100, kAuthNotSupported}}));
    m->QueueTimelineSearch(&requester, 0, 1, {a.Cam(2)}, {6}, 60);
    EXPECT_EQ(requester.finished.back(), (Finished{m.get(), kKindTimeline, true}));
}

TEST_F(Manager, TheMergedVerdictKeepsTheWorstMembers)
{
    File c{QStringLiteral("/x/c.qzt"), kDay, kDay + kHour};
    directory.databases[c.db->GetUrl()] = c.db.get();
    auto m = Make();
    Show({a.Cam(1), c.Cam(1)});
    m->StartAuthentication(0, 1, 0);
    ASSERT_EQ(a.sdk->calls.size(), 1u);
    ASSERT_EQ(c.sdk->calls.size(), 1u);
    a.sdk->Progress(a.sdk->lastTransaction, 100, TNX::hrAuthenticationFailed);
    c.sdk->Progress(c.sdk->lastTransaction, 100, 0);
    EXPECT_EQ(m->GetAuthenticationStatus(), kAuthFailed);
    EXPECT_EQ(observer.authentication.back(), (std::pair<int, int>{100, kAuthFailed}));
}

TEST_F(Manager, ReorderingTheSameCamerasChangesNothing)
{
    auto m = Make();
    Show({a.Cam(1), b.Cam(1)});
    m->QueueTimelineSearch(&requester, 0, 1, {a.Cam(1)}, {6}, 60);
    m->QueueTimelineSearch(&requester, 0, 1, {a.Cam(1)}, {6}, 60);
    EXPECT_EQ(a.db->GetQueuedSearchCount(), 1);
    Show({b.Cam(1), a.Cam(1)});
    EXPECT_EQ(a.db->GetQueuedSearchCount(), 1);
    Show({b.Cam(1), CameraId()});
    EXPECT_EQ(a.db->GetQueuedSearchCount(), 0); // a left: its searches for the manager are cancelled
}

// The databases outlive the manager (the facade deletes the managers first): nothing of theirs
// may reach it afterwards.
TEST_F(Manager, DestroyingLeavesThePlayerAndEveryMember)
{
    auto m = Make();
    Show({a.Cam(1), b.Cam(1)});
    m->QueueTimelineSearch(&requester, 0, 1, {a.Cam(1)}, {6}, 60);
    m->QueueTimelineSearch(&requester, 0, 1, {a.Cam(1)}, {6}, 60);
    m.reset();
    EXPECT_TRUE(player.observers.empty());
    EXPECT_EQ(a.db->GetQueuedSearchCount(), 0);
    a.Publish(); // would reach the freed manager if it were still an observer
}

TEST_F(Manager, AConnectionChangeTheDeviceManagerReportsDropsTheDevicesCameras)
{
    CSystemDevice recorder(nullptr, CUri(QStringLiteral("tavik://10.4.0.1")), {}, {}, QStringLiteral("m"), 0x600);
    DeviceManagerModel model;
    CDeviceManager devices(model);
    SetDeviceManager(&devices);
    ISDKDeviceProxy* device = devices.AddDevice(&recorder, false);
    const CameraId live(recorder.GetPath(), 1, CameraId::typeVideo, 0);
    directory.databases[recorder.GetPath()] = a.db.get();
    auto m = Make();
    Show({live, b.Cam(1)});
    ASSERT_EQ(m->GetMemberDatabases(), (std::vector<mediadb::ISDKMediaDatabase*>{a.db.get(), b.db.get()}));
    directory.databases.erase(recorder.GetPath()); // the device's database goes with its connection
    device->ResetConnection();
    EXPECT_EQ(m->GetMemberDatabases(), std::vector<mediadb::ISDKMediaDatabase*>{b.db.get()});
    m.reset();
    devices.RemoveAllDevices();
    SetDeviceManager(nullptr);
}

} // namespace
