// A search session over a scripted SDK session: the filters it sets, where results go, and how
// its end reaches the callback (completed only when the SDK itself reached 100).
#include <gtest/gtest.h>

#include <memory>

#include "mediadb/searchsession.h"
#include "recorders.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/vcaapi.h"
#include "tarnix/vca.h"
#include "testsupport/mediadb/sdkfakes.h"
#include "testsupport/vcamanagerstub.h"

using namespace mediadb;
using mdbtest::Finished;

namespace {

// Sessions are built without an owning database, so the source in each recorded end is null.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override { db.Attach(new mdbfakes::Database); }
    // Builds a session without starting it. The defaults give every search both tracks and event
    // types, which lets a test see which of them a type leaves out.
    std::unique_ptr<CTNXSearchSession> Make(LONG type, const TrackSet& tracks = {1, 3},
                                            const EventTypeSet& events = {4, 6}, bool interval = false)
    {
        const CTNXSearchCommand command(type, &callback, 40000.0, 40001.0, 0, tracks, events, 60, interval);
        return std::make_unique<CTNXSearchSession>(nullptr, db, command);
    }
    CComPtr<mdbfakes::Database> db;
    mdbtest::Callback callback;
};

TEST_F(Sessions, SetTheCommandsFiltersOnTheSdkSession)
{
    // Tracks and types are given out of order and expected in ascending order, so the checks do
    // not depend on how the caller listed them.
    auto session = Make(kTypeEvent, {3, 1}, {6, 4}, true);
    mdbfakes::Session* sdk = db->Last();
    ASSERT_NE(sdk, nullptr);
    EXPECT_EQ(sdk->tracks, (std::vector<LONG>{1, 3}));
    EXPECT_EQ(sdk->eventTypes, (std::vector<LONG>{4, 6}));
    EXPECT_TRUE(sdk->firstAndLast);
    EXPECT_DOUBLE_EQ(sdk->start, 40000.0);
    EXPECT_DOUBLE_EQ(sdk->end, 40001.0);
    // Building the session sets the filters only; the search begins with StartSearch.
    EXPECT_EQ(sdk->starts, 0);
    session->StartSearch();
    EXPECT_EQ(sdk->starts, 1);

    auto track = Make(kTypeTrack);
    // The command carries the types 4 and 6, yet a track search must not pass them on.
    EXPECT_TRUE(db->Last()->eventTypes.empty());
    auto timeline = Make(kTypeTimeline);
    EXPECT_EQ(db->Last()->granularity, 60);
}

TEST_F(Sessions, AFailingEventFilterLeavesTheOthers)
{
    // Makes the SDK session refuse type 4. It is the middle one of three, so the check covers the
    // types before and after it.
    db->failingEventType = 4;
    auto session = Make(kTypeEvent, {}, {1, 4, 8});
    EXPECT_EQ(db->Last()->eventTypes, (std::vector<LONG>{1, 8}));
}

TEST_F(Sessions, ATextCommandSetsItsText)
{
    const CTNXTextSearchCommand command(kTypeText, &callback, 0, 0, {}, QStringLiteral("gate"));
    CTNXSearchSession session(nullptr, db, command);
    EXPECT_EQ(db->Last()->text, QStringLiteral("gate"));
}

TEST_F(Sessions, ARefusedSdkSessionIsAComError)
{
    db->createResult = E_NOTIMPL;
    // Thrown while the session is built, so the caller never holds one that has no SDK session
    // behind it.
    EXPECT_THROW(Make(kTypeVca), _com_error);
}

TEST_F(Sessions, EndCompletedWhenTheSdkReportsItsHundred)
{
    auto session = Make(kTypeTimeline);
    session->StartSearch();
    db->Last()->Progress(40);
    EXPECT_FALSE(session->IsSearchComplete());
    db->Last()->Progress(100);
    EXPECT_TRUE(session->IsSearchComplete());
    // Each step is passed on as it comes, the final 100 included, and one end follows.
    EXPECT_EQ(callback.progress, (std::vector<LONG>{40, 100}));
    EXPECT_EQ(callback.finished, (std::vector<Finished>{{nullptr, kKindTimeline, true}}));
}

// The start result matters only with a database; without one there is no SDK session to give it
// to.
struct EndCase {
    const char* name;
    bool withDatabase;
    HRESULT start;
    bool stopAt40;
};

class NotCompleted : public ::testing::TestWithParam<EndCase> {};

// Neither a stopped search, nor one that could not start, nor one without an SDK database may
// pass for a completed one.
TEST_P(NotCompleted, EndsWithTheCompletedFlagCleared)
{
    CComPtr<mdbfakes::Database> db;
    db.Attach(new mdbfakes::Database);
    mdbtest::Callback callback;
    const CTNXSearchCommand command(kTypeTimeline, &callback, 0, 0, 0, {}, {}, 60, false);
    CTNXSearchSession session(nullptr, GetParam().withDatabase ? db.p : nullptr, command);
    // The SDK session exists as soon as the session is built, so its start result can be set
    // before the start. Without a database Last() must not be used.
    if (GetParam().withDatabase)
        db->Last()->startResult = GetParam().start;
    session.StartSearch();
    // The other two cases have already ended inside StartSearch and are not stopped here.
    if (GetParam().stopAt40) {
        db->Last()->Progress(40);
        session.StopSearch();
        // Stopping also disconnects the session from the SDK's events, so late ones cannot reach
        // it.
        EXPECT_FALSE(db->Last()->Advised());
        EXPECT_EQ(db->Last()->stops, 1);
    }
    // Progress runs to 100 in failed and stopped searches too, so that whoever shows it sees it
    // finish. Only the completed flag tells such an end from a real one.
    EXPECT_EQ(callback.progress.back(), 100);
    EXPECT_EQ(callback.finished, (std::vector<Finished>{{nullptr, kKindTimeline, false}}));
    // Stopping again must not report a second end.
    session.StopSearch();
    EXPECT_EQ(callback.finished.size(), 1u);
}

// The function turns each name into the suffix of its test; googletest wants these to be unique
// and without blanks.
INSTANTIATE_TEST_SUITE_P(Ends, NotCompleted,
                         ::testing::Values(EndCase{"NoDatabase", false, S_OK, false},
                                           EndCase{"StartFails", true, E_FAIL, false},
                                           EndCase{"StoppedAt40", true, S_OK, true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Sessions, StoppingAfterTheCallbackIsGoneCallsNothing)
{
    auto gone = std::make_unique<mdbtest::Callback>();
    const CTNXSearchCommand command(kTypeEvent, gone.get(), 0, 0, 0, {}, {}, 0, false);
    CTNXSearchSession session(nullptr, db, command);
    session.StartSearch();
    db->Last()->Progress(40);
    gone.reset();
    session.StopSearch(); // would reach freed memory if it called
    // The SDK session is stopped all the same, though no one is left to hear of it.
    EXPECT_EQ(db->Last()->stops, 1);
}

// Neither the SDK's 100 nor a stop counts as an end here, since such a search goes on following
// new recordings. Progress is still passed on.
TEST_F(Sessions, AContinuousTimelineNeverReportsAnEnd)
{
    auto session = Make(kTypeContinuousTimeline);
    session->StartSearch();
    db->Last()->Progress(100);
    auto stopped = Make(kTypeContinuousTimeline);
    stopped->StartSearch();
    stopped->StopSearch();
    EXPECT_TRUE(callback.finished.empty());
    EXPECT_FALSE(callback.progress.empty());
}

TEST_F(Sessions, ResultsReachTheirOwnCallbackOperation)
{
    auto text = Make(kTypeText);
    text->StartSearch();
    CComPtr<mdbfakes::Result> hit;
    hit.Attach(new mdbfakes::Result(0, 70000, 40000.25, 40000.25));
    // Arrives once as a text hit. Fired again with kType9, the same hit adds nothing, so the
    // expected list has a single entry. The track number 70000 must come through uncut.
    db->Last()->Fire(TNX::_ISearchSessionEvents::Dispid::ResultAvailable, hit);
    db->Last()->Fire(TNX::_ISearchSessionEvents::Dispid::ResultAvailable, hit, kType9);
    EXPECT_EQ(callback.texts, (std::vector<std::pair<ULONG, DATE>>{{70000u, 40000.25}}));
    EXPECT_TRUE(callback.events.empty());

    auto tracks = Make(kTypeTrackWithRecording);
    CComPtr<mdbfakes::Track> track;
    track.Attach(new mdbfakes::Track(2, 2, QStringLiteral("two"), 40000, 40001));
    db->Last()->Fire(TNX::_ISearchSessionEvents::Dispid::TrackAvailable, track, kTypeTrack);
    // Last() is the newest session, so from here on events are fired at the plain track search.
    // The track and the event are the same as before; whether it counts as having a recording
    // depends on the type of the search.
    auto plain = Make(kTypeTrack);
    db->Last()->Fire(TNX::_ISearchSessionEvents::Dispid::TrackAvailable, track, kTypeTrack);
    EXPECT_EQ(callback.trackHasRecording, (std::vector<bool>{true, false}));

    // A result that comes after the stop is dropped, so the count stays at the two from before.
    plain->StopSearch();
    db->Last()->Fire(TNX::_ISearchSessionEvents::Dispid::TrackAvailable, track, kTypeTrack);
    EXPECT_EQ(callback.tracks.size(), 2u);
}

// ---- The VCA search's configuration filter ----------------------------------------------

class ConfigData final : public vt::UnknownImpl<TNX::IVcaConfigData, vt::Via<IDispatch, TNX::IVcaConfigData>> {
public:
    VT_FAKE_NO_DISPATCH
    HRESULT get_ID(ULONG* v) override { return *v = 7, S_OK; }
    HRESULT get_BufferSize(LONG* v) override { return *v = 0, S_OK; }
    // The buffer cannot be read or written: the tests compare only which object becomes the
    // filter.
    HRESULT get_Buffer(SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT put_Buffer(SAFEARRAY*) override { return E_NOTIMPL; }
};

// An object that is no configuration data, or one whose query fails outright.
class Other final : public vt::UnknownImpl<IDispatch> {
public:
    explicit Other(HRESULT query) : m_query(query) {}
    VT_FAKE_NO_DISPATCH
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // Only the query for configuration data gets the chosen result; other interfaces are
        // answered as usual. E_NOINTERFACE means a different kind of object, another code a query
        // that failed.
        if (riid == vt::uuidof<TNX::IVcaConfigData>()) {
            *ppv = nullptr;
            return m_query;
        }
        return vt::UnknownImpl<IDispatch>::QueryInterface(riid, ppv);
    }

private:
    HRESULT m_query;
};

// The VCA manager the facade makes: the active tile's configuration data is what it is given.
class VcaManager final : public vt::testing::VcaManagerStub {
public:
    explicit VcaManager(IUnknown* data) : m_data(data) {}
    IUnknown* GetVcaConfigData() override
    {
        // The caller gets a reference of its own and has to release it, as is the rule for
        // interfaces returned in COM. The reference counts in the test below check that it does.
        if (m_data)
            m_data->AddRef();
        return m_data;
    }

private:
    // Borrowed: the test's smart pointers keep the object alive.
    IUnknown* m_data;
};

struct VcaServices final : IFacadeServices {
    bool withManager = true;
    IUnknown* data = nullptr;
    IMediaDatabaseManager* CreateMediaDatabaseManager(int) override { return nullptr; }
    IFileManager* CreateFileManager() override { return nullptr; }
    ICommentator* CreateCommentator() override { return nullptr; }
    // A new manager for each call, or none, which stands for a facade that has no VCA manager to
    // offer.
    IVcaManager* CreateVcaManager() override { return withManager ? new VcaManager(data) : nullptr; }
};

enum class Given { NoManager, NoData, ConfigData, NoConfigData };

struct VcaCase {
    const char* name;
    Given given;
    bool filtered; // the SDK session's filter is the configuration data itself
};

class VcaFilter : public ::testing::TestWithParam<VcaCase> {
protected:
    void SetUp() override
    {
        db.Attach(new mdbfakes::Database);
        // A facade left from earlier could still hold a manager made by other services, so it goes
        // before the new ones are set.
        DeleteFacade();
        SetFacadeServices(&services);
    }
    void TearDown() override
    {
        // The facade goes first, while the services that made its parts are still set. The pointer
        // is then cleared because services is a member of this fixture and dies with it.
        DeleteFacade();
        SetFacadeServices(nullptr);
    }
    std::unique_ptr<CTNXSearchSession> Make()
    {
        const CTNXSearchCommand command(kTypeVca, &callback, 40000.0, 40001.0, 0, {1}, {}, 60, false);
        return std::make_unique<CTNXSearchSession>(nullptr, db, command);
    }
    CComPtr<mdbfakes::Database> db;
    mdbtest::Callback callback;
    VcaServices services;
};

// The search takes the active tile's configuration from the facade's VCA manager, and gives it
// back: the SDK session holds what it needs.
TEST_P(VcaFilter, IsTheActiveTilesConfiguration)
{
    CComPtr<ConfigData> config;
    config.Attach(new ConfigData);
    CComPtr<Other> other;
    other.Attach(new Other(E_NOINTERFACE));
    services.withManager = GetParam().given != Given::NoManager;
    // The casts bring both classes to IUnknown, the type the conditional needs in common. The
    // smart pointers above keep the references.
    services.data = GetParam().given == Given::ConfigData     ? static_cast<IUnknown*>(config.p)
                    : GetParam().given == Given::NoConfigData ? static_cast<IUnknown*>(other.p)
                                                              : nullptr;
    // Reads a reference count: Release returns what is left, and the AddRef before it keeps the
    // count as it was.
    const auto references = [](IUnknown* o) {
        o->AddRef();
        return o->Release();
    };
    // Taken before the session is built. Equal counts afterwards show that the reference got from
    // the manager, and any taken by a query, were given back.
    const ULONG configRefs = references(config), otherRefs = references(other);
    auto session = Make();
    mdbfakes::Session* sdk = db->Last();
    ASSERT_NE(sdk, nullptr);
    // The filter is set exactly once in each case, also without a configuration; it is null then.
    EXPECT_EQ(sdk->vcaFilterPuts, 1);
    EXPECT_EQ(sdk->vcaFilter, GetParam().filtered ? static_cast<TNX::IVcaConfigData*>(config.p) : nullptr);
    EXPECT_EQ(references(config), configRefs);
    EXPECT_EQ(references(other), otherRefs);
}

INSTANTIATE_TEST_SUITE_P(Given, VcaFilter,
                         ::testing::Values(VcaCase{"NoVcaManager", Given::NoManager, false},
                                           VcaCase{"NoActiveConfiguration", Given::NoData, false},
                                           VcaCase{"ConfigurationData", Given::ConfigData, true},
                                           VcaCase{"NoConfigurationData", Given::NoConfigData, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(VcaFilter, AFailingQueryOfTheConfigurationIsAComError)
{
    CComPtr<Other> failing;
    // Unlike E_NOINTERFACE, which leads to a null filter, this code means that the query itself
    // failed, and it must not pass as a search without a configuration.
    failing.Attach(new Other(E_UNEXPECTED));
    services.data = failing;
    EXPECT_THROW(Make(), _com_error);
}

} // namespace
