// The recorded-configuration cache over a scripted media database: the search window and its
// fourfold widening, clamped results, answers from memory, pending and finished requests, waiting
// for recordings, the alarm-search probe, errors that must not leave the message handler, and the
// running search cancelled before a camera's information goes, for every camera type.
#include <gtest/gtest.h>

#include <cmath>

#include "sdkvca/vcaconfigcache.h"
#include "testsupport/pump.h"
#include "vca_fakes.h"

using namespace vcafakes;
using vca::CVcaConfigCameraInfo;
using vca::CVcaConfigDataCache;
using vt::testing::PumpUntil;

namespace {

// Times are counted in days, with the time of day as the fraction: .5 is noon. One minute is
// 1/1440 of a day, so a window of 10 minutes is about 0.0069 wide.
constexpr double kNoon = 45000.5; // 12:00
constexpr double kMinute = 1.0 / 1440.0;

// Three outcomes have to be told apart: a configuration, recorded with its id in hexadecimal;
// "none", a null answer saying that there is no configuration at that time; and no event at all,
// when nothing was answered.
struct Requester : vca::IVcaConfigDataCacheEvents {
    QStringList events;
    void OnConfigDataChanged(IUnknown* data) override
    {
        ULONG id = 0;
        // QueryInterface writes a counted reference straight into the smart pointer, which
        // releases it at the end of the callback. If the object lacks the interface, the id stays
        // 0.
        CComPtr<TNX::IVcaConfigData> d;
        if (data)
            data->QueryInterface(vt::uuidof<TNX::IVcaConfigData>(), reinterpret_cast<void**>(&d.p));
        if (d)
            d->get_ID(&id);
        events << (data ? QStringLiteral("data %1").arg(id, 0, 16) : QStringLiteral("none"));
    }
    void OnConfigDataRequestDone() override { events << QStringLiteral("done"); }
    void SetAlarmSearchSupported(bool s) override { events << QStringLiteral("alarm %1").arg(s); }
};

class FakeDevice final : public ISDKDeviceProxy {
public:
    explicit FakeDevice(::ISDKMediaDatabase* db) : db(db) {}
    IDevice* GetDevice() override { return nullptr; }
    const QString& GetPath() const override { return path; }
    int GetType() const override { return 0x601; }
    QString GetConnString() const override { return path; }
    void ResetConnection() override {}
    bool SetDeviceProxy(TNX::IDeviceProxy*, int) override { return false; }
    ISDKMediaDatabase* GetMediaDatabase() override { return db; }
    int GetConnectionState() const override { return state; }
    ::ISDKMediaDatabase* db;
    QString path = QStringLiteral("tavik://h");
    // Of the two values the tests use, 7 counts as connected and 8 as lost.
    int state = 7;
};

// The input and the source share one device text, the track has another. Closing by device text
// can therefore drop the track and leave the input. The one fake database serves all three.
const CameraId kTrack(u"file:///x/cam.qzt", 1, CameraId::typeTrack, 0);
const CameraId kInput(u"tavik://h", 2, CameraId::typeVideo, 0);
const CameraId kSource(u"tavik://h", 3, CameraId::typeSource, 0);

class Cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A hundred days on either side is more than the widest window needs, which is about 14
        // days each way. A search that stops widening here does so at its own limit and not at an
        // end of the recording. Tests about the ends set closer ones.
        db.first = kNoon - 100;
        db.last = kNoon + 100;
        vca::VcaServices& s = vca::GetVcaServices();
        // The services are global, so hooks from an earlier test are dropped first. The new ones
        // capture this fixture and must not outlive it, which is why TearDown resets them.
        s = {};
        s.cameraDatabase = [this](const CameraId&) -> ::ISDKMediaDatabase* { return &db; };
        s.cameraDevice = [this](const CameraId&) -> ISDKDeviceProxy* { return &device; };
        cache = std::make_unique<CVcaConfigDataCache>();
    }
    void TearDown() override
    {
        // The cache goes first, while the database, the device and the requester it points to
        // still exist and the hooks are still set.
        cache.reset();
        vca::ResetVcaServices();
    }
    // Runs the posted start of the camera's next search.
    bool NextSearch()
    {
        // The count is taken before pumping, so a search that was already listed is not mistaken
        // for the next one.
        const std::size_t before = db.searches.size();
        // A search is started by a posted message, so nothing happens until messages are pumped.
        // The list also counts the alarm probe, a search of type 9. Asking for a running search as
        // well means that there is one to report on or finish.
        return PumpUntil([&] { return db.running != nullptr && db.searches.size() > before; }, 10);
    }
    bool Done() const { return requester.events.contains(QStringLiteral("done")); }
    double LastWindowMinutes() const
    {
        const auto& s = db.searches.back();
        // Window ends are fractions of a day and their difference is not exact, so it is rounded
        // to whole minutes before being compared.
        return std::round((s.end - s.start) / kMinute);
    }

    FakeDatabase db;
    FakeDevice device{&db};
    std::unique_ptr<CVcaConfigDataCache> cache;
    Requester requester;
};

TEST_F(Cache, ASearchThatFindsNothingWidensFourfoldThenFinishesWithoutData)
{
    cache->AddCamera(kTrack);
    cache->RequestConfigData(&requester, kTrack, false, kNoon);
    std::vector<double> widths;
    // Done is asked first, so no time is spent pumping for a search that will not come. The limit
    // of ten ends the loop if the widening never stops.
    while (!Done() && widths.size() < 10 && NextSearch()) {
        widths.push_back(LastWindowMinutes());
        db.Finish();
    }
    // Each width is four times the one before: 10, 40, 160 and so on up to 40960 minutes, about 28
    // days. Another step would be 163840 minutes, about 57 days each way. That still fits the
    // recording, so the end after seven searches is the cache's own limit.
    EXPECT_EQ(widths, (std::vector<double>{10, 40, 160, 640, 2560, 10240, 40960}));
    EXPECT_EQ(requester.events, (QStringList{QStringLiteral("alarm 1"), QStringLiteral("done")}));
}

TEST_F(Cache, AWindowCoveringTheWholeRecordingIsTheLastSearch)
{
    // The recording is 60 minutes long, 30 on each side of noon. Windows of 10 and 40 minutes
    // reach 5 and 20 minutes out and stay inside. The one of 160 would reach 80 and is cut to the
    // recording, after which there is nothing left to widen into.
    db.first = kNoon - 30 * kMinute;
    db.last = kNoon + 30 * kMinute;
    cache->AddCamera(kTrack);
    cache->RequestConfigData(&requester, kTrack, false, kNoon);
    int searches = 0;
    while (!Done() && searches < 10 && NextSearch()) {
        ++searches;
        db.Finish();
    }
    // 10 and 40 minutes fit inside; 160 reaches both ends.
    EXPECT_EQ(searches, 3);
    EXPECT_DOUBLE_EQ(db.searches.back().start, db.first);
    EXPECT_DOUBLE_EQ(db.searches.back().end, db.last);
    EXPECT_TRUE(requester.events.endsWith(QStringLiteral("done")));
}

struct WindowCase {
    double firstMinutes; // recording start, minutes from noon
    double startMinutes;
    double endMinutes;
};
class FirstWindow : public Cache, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(FirstWindow, LiesAroundTheTimeInsideTheRecording)
{
    // With a start 2 minutes before noon, the window of 5 minutes each way is cut to 11:58 at the
    // front. Its end stays at 12:05: the lost minutes are not added there. With a start 600
    // minutes before noon, nothing is cut.
    db.first = kNoon + GetParam().firstMinutes * kMinute;
    cache->AddCamera(kTrack);
    cache->RequestConfigData(&requester, kTrack, false, kNoon);
    ASSERT_TRUE(NextSearch());
    const auto& config = db.searches.back();
    EXPECT_EQ(config.type, 6);
    // The tolerance is in days: 1e-9 is less than a tenth of a millisecond.
    EXPECT_NEAR(config.start, kNoon + GetParam().startMinutes * kMinute, 1e-9);
    EXPECT_NEAR(config.end, kNoon + GetParam().endMinutes * kMinute, 1e-9);
}
INSTANTIATE_TEST_SUITE_P(Recordings, FirstWindow, ::testing::Values(WindowCase{-600, -5, 5}, WindowCase{-2, -2, 5}));

TEST_F(Cache, AResultIsClampedDeliveredAndAnsweredFromMemoryLater)
{
    cache->AddCamera(kTrack);
    cache->RequestConfigData(&requester, kTrack, false, kNoon);
    ASSERT_TRUE(NextSearch());
    // The result runs from 11:00 to 12:01, while the searched window runs from 11:55 to 12:05.
    // Only the part inside the window is known from this search.
    db.Report(kNoon - 60 * kMinute, kNoon + 1 * kMinute, MakeData(0x00120010));
    db.Finish();
    EXPECT_EQ(requester.events,
              (QStringList{QStringLiteral("alarm 1"), QStringLiteral("data 120010"), QStringLiteral("done")}));

    // Inside the searched window, from memory: no search.
    const std::size_t searches = db.searches.size();
    Requester second;
    // 11:56 lies both in the window and in the result. The answer comes inside the call, with no
    // messages pumped.
    cache->RequestConfigData(&second, kTrack, false, kNoon - 4 * kMinute);
    EXPECT_EQ(second.events, (QStringList{QStringLiteral("data 120010"), QStringLiteral("done")}));
    // After the result's end, inside the searched window: nothing was found there.
    Requester outside;
    // 12:03 was searched, but the result ended at 12:01. The cache knows that nothing is there and
    // says so with a null configuration instead of searching again.
    cache->RequestConfigData(&outside, kTrack, false, kNoon + 3 * kMinute);
    EXPECT_EQ(outside.events, (QStringList{QStringLiteral("none"), QStringLiteral("done")}));
    EXPECT_EQ(db.searches.size(), searches);
}

TEST_F(Cache, AnUnknownCameraGetsNoAnswerAndEarlierRequestsStay)
{
    cache->AddCamera(kTrack);
    cache->RequestConfigData(&requester, kTrack, false, kNoon);
    Requester other;
    // This camera was never added. The request is dropped without even a "done", so a caller must
    // not wait for one. The pending count stays at the earlier request.
    cache->RequestConfigData(&other, kInput, false, kNoon);
    EXPECT_TRUE(other.events.isEmpty());
    EXPECT_TRUE(requester.events.isEmpty());
    EXPECT_EQ(cache->GetPendingRequestCount(), 1u);
}

TEST_F(Cache, ASecondRequestFinishesTheFirstAndCancelsItsSearch)
{
    cache->AddCamera(kTrack);
    cache->RequestConfigData(&requester, kTrack, false, kNoon);
    ASSERT_TRUE(NextSearch());
    // The cancel count is compared with its value just before the second request, so cancels from
    // the set-up do not matter.
    const int cancels = db.cancels;
    Requester second;
    // A newer request for the same camera replaces the older one within this call: the first
    // requester gets its "done" and its search is cancelled. The new search is only posted, so
    // nothing is running until messages are pumped.
    cache->RequestConfigData(&second, kTrack, false, kNoon + 1);
    EXPECT_EQ(requester.events.last(), QStringLiteral("done"));
    EXPECT_EQ(db.cancels, cancels + 1);
    EXPECT_EQ(db.running, nullptr);
    // The new request's own search follows.
    ASSERT_TRUE(NextSearch());
    EXPECT_NEAR(db.searches.back().start, kNoon + 1 - 5 * kMinute, 1e-9);
}

// Tiles of two cameras of one archive ask at once: each waits for its own camera's search.
TEST_F(Cache, RequestsForAnotherCameraDoNotFinishEachOther)
{
    const CameraId other(u"file:///x/cam.qzt", 2, CameraId::typeTrack, 0);
    cache->AddCamera(kTrack);
    cache->AddCamera(other);
    Requester second;
    cache->RequestConfigData(&requester, kTrack, false, kNoon);
    cache->RequestConfigData(&second, other, false, kNoon);
    EXPECT_FALSE(Done());
    EXPECT_EQ(cache->GetPendingRequestCount(), 2u);
    // The database keeps the callback of its running search, and the camera's information is that
    // callback. Converting to the same interface makes the two pointers comparable.
    mediadb::ISDKSearchSessionCallback* const first = cache->FindCamera(kTrack);
    for (int i = 0; i < 10 && cache->GetPendingRequestCount() > 0 && NextSearch(); ++i) {
        // Which camera searches first is left open. The result is chosen by the running search's
        // owner, so an answer handed to the wrong requester shows up as the wrong id.
        db.Report(kNoon - kMinute, kNoon + kMinute, MakeData(db.running == first ? 0x00090001 : 0x00090002));
        db.Finish();
    }
    EXPECT_EQ(requester.events.filter(QStringLiteral("data")), QStringList{QStringLiteral("data 90001")});
    EXPECT_EQ(second.events.filter(QStringLiteral("data")), QStringList{QStringLiteral("data 90002")});
    EXPECT_EQ(requester.events.last(), QStringLiteral("done"));
    EXPECT_EQ(second.events.last(), QStringLiteral("done"));
}

TEST_F(Cache, ARequestWaitsForRecordingsAndTheirArrivalStartsTheSearch)
{
    db.first = db.last = 0;
    cache->AddCamera(kTrack);
    cache->RequestConfigData(&requester, kTrack, false, kNoon);
    // A search start would be a posted message. Pumping for a while gives it the chance to run, so
    // the empty list means that none was started.
    vt::testing::PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(db.searches.empty());
    EXPECT_EQ(cache->GetPendingRequestCount(), 1u);

    // A track camera does not observe its database; the information is told all the same.
    db.first = kNoon - 1;
    db.last = kNoon + 1;
    cache->FindCamera(kTrack)->OnRecordingRangeChanged(&db, db.first, db.last);
    ASSERT_TRUE(NextSearch());
    db.Report(kNoon - kMinute, kNoon + kMinute, MakeData(0x00090002));
    db.Finish();
    EXPECT_TRUE(requester.events.contains(QStringLiteral("data 90002")));
    EXPECT_EQ(requester.events.last(), QStringLiteral("done"));
}

struct ProbeCase {
    HRESULT type9;
    HRESULT config;
    const char* alarm;
    bool searched; // a configuration search ran
};
class SearchErrors : public Cache, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(SearchErrors, StayInsideTheHandlerAndEndTheRequest)
{
    // The two errors are set separately: one for the alarm probe, one for the configuration search
    // itself.
    db.type9Error = GetParam().type9;
    db.configError = GetParam().config;
    cache->AddCamera(kTrack);
    cache->RequestConfigData(&requester, kTrack, false, kNoon);
    CVcaConfigCameraInfo* info = cache->FindCamera(kTrack);
    ASSERT_NE(info, nullptr);
    // The dispatcher would only trace an escaping error and leave the request waiting forever.
    for (int round = 0; round < 10 && !requester.events.contains(QStringLiteral("done")); ++round) {
        MSG msg{};
        // The start message is handed directly to the camera's information, past the dispatcher,
        // so that an escaping error reaches EXPECT_NO_THROW. A search without results goes through
        // seven windows, which fits in the ten rounds.
        msg.message = vca::StartSearchMessage();
        EXPECT_NO_THROW(info->DispatchHookMessage(msg));
        if (db.running)
            db.Finish();
    }
    EXPECT_EQ(requester.events.value(0), QString::fromUtf8(GetParam().alarm));
    EXPECT_EQ(requester.events.last(), QStringLiteral("done"));
    EXPECT_EQ(!db.searches.empty() && db.searches.back().type == 6, GetParam().searched);
}
// A probe refused with E_NOTIMPL or E_INVALIDARG only means that alarm search is not supported,
// and the configuration search still runs. E_FAIL from the probe ends the request before that
// search. An error from the configuration search ends the request after the alarm answer was
// already "alarm 1".
INSTANTIATE_TEST_SUITE_P(Errors, SearchErrors,
                         ::testing::Values(ProbeCase{E_NOTIMPL, S_OK, "alarm 0", true},
                                           ProbeCase{E_INVALIDARG, S_OK, "alarm 0", true},
                                           ProbeCase{E_FAIL, S_OK, "alarm 0", false},
                                           ProbeCase{S_OK, E_FAIL, "alarm 1", false},
                                           ProbeCase{S_OK, E_NOTIMPL, "alarm 1", false}));

struct GoneCase {
    const char* name;
    CameraId camera;
};
class CameraGone : public Cache, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(CameraGone, CancelsItsRunningSearchFirst)
{
    const CameraId& camera = GetParam().camera;
    cache->AddCamera(camera);
    cache->RequestConfigData(&requester, camera, false, kNoon);
    // The search has to be running at this point. Without one, the check after Clear would hold
    // for a cache that cancels nothing.
    ASSERT_TRUE(NextSearch());
    ASSERT_NE(db.running, nullptr);
    cache->Clear();
    // A search left running would hand its next result to the freed information.
    EXPECT_EQ(db.running, nullptr);
    EXPECT_TRUE(db.observers.empty());
}
// The types take up the database in different ways. A track does not observe it, for instance, so
// the check for left observers cannot fail on its account and matters for the types that do.
INSTANTIATE_TEST_SUITE_P(Types, CameraGone,
                         ::testing::Values(GoneCase{"Input", kInput}, GoneCase{"Track", kTrack},
                                           GoneCase{"Source", kSource}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Cache, ClosingAFileSetDropsItsCameras)
{
    cache->AddCamera(kTrack);
    cache->AddCamera(kInput);
    // Cameras are dropped by device text, not by one id. A later request for such a camera is
    // treated like one for a camera never added.
    cache->OnMediaFileClosed(kTrack.DeviceText());
    EXPECT_EQ(cache->FindCamera(kTrack), nullptr);
    EXPECT_NE(cache->FindCamera(kInput), nullptr);
    cache->RequestConfigData(&requester, kTrack, false, kNoon);
    EXPECT_TRUE(requester.events.isEmpty());
}

TEST_F(Cache, OnlyCamerasOfInputsTracksAndSourcesAreKept)
{
    // This id has a device text only, without a camera of one of the three types, and adding it is
    // ignored.
    cache->AddCamera(CameraId(u"tavik://h"));
    EXPECT_EQ(cache->FindCamera(CameraId(u"tavik://h")), nullptr);
    cache->AddCamera(kSource);
    EXPECT_NE(cache->FindCamera(kSource), nullptr);
}

TEST_F(Cache, ALostConnectionCancelsTheSearchAndLeavesTheDatabase)
{
    cache->AddCamera(kInput);
    cache->RequestConfigData(&requester, kInput, false, kNoon);
    ASSERT_TRUE(NextSearch());
    // The state is changed before the call, because the callback brings only the device and the
    // new state has to be read from it.
    device.state = 8;
    cache->FindCamera(kInput)->OnDeviceConnectionChanged(&device);
    EXPECT_EQ(db.running, nullptr);
    EXPECT_EQ(cache->FindCamera(kInput)->GetDatabase(), nullptr);
    EXPECT_TRUE(db.observers.empty());
    // Connected again: the database is taken up once more.
    device.state = 7;
    // The camera's information stays in the cache while the connection is lost. Only its database
    // is given up, so the same entry can take it up again.
    cache->FindCamera(kInput)->OnDeviceConnectionChanged(&device);
    EXPECT_EQ(cache->FindCamera(kInput)->GetDatabase(), &db);
}

} // namespace
