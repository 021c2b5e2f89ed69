// The common model of the search sessions: what each class answers, the filters, Start and Stop,
// the time-out, progress, and results reaching the creating thread (or not, once it is gone).
#include "quendar/tests/search_fixture.h"

#include <thread>

#include "quendar/module.h"
#include "quendar/search/searchresult.h"
#include "quendar/search/searchsession.h"
#include "tarnix/vca.h"

using namespace searchtest;

namespace {

// Runs search sessions through their COM interface and checks what callers see: return codes,
// state, progress and results. A test sets filters, starts a session and pumps this thread's
// messages, which is when events reach the sink; it then reads hits and progress from the sink and
// the state from the session. Tests that need to catch a search midway install a HeldReaderClass,
// whose gate blocks the worker at a named reader call until it is released. The sink gathers
// events across runs, so a test that runs a session again clears it first.
class SessionTest : public SearchTest {
protected:
    void SetUp() override
    {
        SearchTest::SetUp();
        // Both tracks cover the same thirty seconds from 10:00:00. Two tracks make an event search
        // report 50 and then 100, and identical samples mean that only an identifier filter can
        // tell the cameras apart.
        Open(WriteSet(dir, QStringLiteral("s.qzt"),
                      {{1, QStringLiteral("Camera 1"), Seconds(kTen, 30, 0x1)},
                       {2, QStringLiteral("Camera 2"), Seconds(kTen, 30, 0x1)}}));
    }
};

TEST_F(SessionTest, EachClassAnswersTheMembersItUses)
{
    struct Case {
        LONG create;
        LONG type;
        HRESULT stringFilter, granularity, firstAndLast, clearEvents;
        HRESULT event10, event23, event5;
    };
    // S_FALSE marks a member the class accepts but does not use, and E_NOTIMPL an event kind it
    // does not take. Since S_FALSE also passes SUCCEEDED, the codes are compared exactly. Kind 5,
    // for example, is taken by the event search, refused by both timelines and ignored by both
    // track searches.
    const Case cases[] = {
        {TNX::steEvent, 2, S_FALSE, S_FALSE, S_OK, S_OK, E_NOTIMPL, S_OK, S_OK},
        {TNX::steTrack, 4, S_OK, S_FALSE, S_FALSE, S_FALSE, S_FALSE, S_FALSE, S_FALSE},
        {TNX::steTrackWithRecording, 8, S_OK, S_FALSE, S_FALSE, S_FALSE, S_FALSE, S_FALSE, S_FALSE},
        {TNX::steTimeline, 0, S_FALSE, S_OK, S_FALSE, S_OK, E_NOTIMPL, S_OK, E_NOTIMPL},
        {TNX::steContinuousTimeline, 1, S_FALSE, S_OK, S_FALSE, S_OK, E_NOTIMPL, S_OK, E_NOTIMPL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.create);
        CComPtr<TNX::ISearchSession> s = Session(c.create);
        ASSERT_TRUE(s);
        // No row expects -1, so a getter that succeeds without writing is caught.
        LONG type = -1;
        ASSERT_EQ(s->get_Type(&type), S_OK);
        EXPECT_EQ(type, c.type);
        CComBSTR text(u"cam");
        EXPECT_EQ(s->put_StringFilter(text), c.stringFilter);
        EXPECT_EQ(s->put_TimelineGranularity(10), c.granularity);
        EXPECT_EQ(s->put_FirstAndLastOnly(VARIANT_TRUE), c.firstAndLast);
        EXPECT_EQ(s->AddEventFilter(10), c.event10);
        EXPECT_EQ(s->AddEventFilter(23), c.event23);
        EXPECT_EQ(s->AddEventFilter(5), c.event5);
        EXPECT_EQ(s->ClearEventFilter(), c.clearEvents);
        // Unlike the event filter, the identifier filter is in use in all five classes, so it has
        // no column in the table.
        EXPECT_EQ(s->AddIdentifierFilter(3), S_OK);
        EXPECT_EQ(s->ClearIdentifierFilter(), S_OK);
        EXPECT_EQ(s->put_VcaConfigDataFilter(nullptr), CO_E_NOT_SUPPORTED);
        CComPtr<TNX::IVcaConfigData> vca;
        EXPECT_EQ(s->get_VcaConfigDataFilter(&vca.p), CO_E_NOT_SUPPORTED);
        EXPECT_EQ(s->get_Type(nullptr), E_INVALIDARG);
        EXPECT_EQ(s->get_StartTimeFilter(nullptr), E_INVALIDARG);
        // A null object is refused, so it cannot serve to reset the filter to its default.
        EXPECT_EQ(s->put_StartTimeFilter(nullptr), E_INVALIDARG);
        VARIANT_BOOL complete = VARIANT_TRUE;
        ASSERT_EQ(s->get_IsComplete(&complete), S_OK);
        EXPECT_EQ(complete, VARIANT_FALSE);
        // None of the calls above, accepted or refused, moves the session out of its initial
        // state.
        EXPECT_EQ(StateOf(s), Quendar::kSessionInitialised);
    }
}

TEST_F(SessionTest, FiltersStartAtTheDefaultsAndKeepTheObjectGiven)
{
    CComPtr<TNX::ISearchSession> s = Session(TNX::steEvent);
    CComPtr<TNX::ITime64> start, end;
    ASSERT_EQ(s->get_StartTimeFilter(&start.p), S_OK);
    ASSERT_EQ(s->get_EndTimeFilter(&end.p), S_OK);
    DATE from = 0, to = 0;
    start->get_UTC(&from);
    end->get_UTC(&to);
    // A DATE counts days from 1899-12-30, so -36522 is 1800-01-01 and 73051 is 2100-01-01. Unset
    // filters therefore span three hundred years.
    EXPECT_EQ(from, -36522.0);
    EXPECT_EQ(to, 73051.0);

    // The session keeps the very object: a later change of its UTC moves the filter.
    CComPtr<TNX::ITime64> mine;
    // 10:00:40 lies after the last sample at 10:00:29. Had the session copied this time, the
    // search below would find nothing.
    ASSERT_EQ(Quendar::DateToTime64(Quendar::UnitsToDate(At(0, 40)), &mine.p), S_OK);
    ASSERT_EQ(s->put_StartTimeFilter(mine), S_OK);
    // Setting the object the session already holds must succeed and leave it in place.
    ASSERT_EQ(s->put_StartTimeFilter(mine), S_OK);
    CComPtr<TNX::ITime64> kept;
    ASSERT_EQ(s->get_StartTimeFilter(&kept.p), S_OK);
    EXPECT_TRUE(vt::IsSameObject(kept, mine));
    mine->put_UTC(Quendar::UnitsToDate(At(0, 25)));
    ASSERT_EQ(s->AddEventFilter(6), S_OK);
    // Camera 2 has the same samples, so without this filter there would be a second hit.
    ASSERT_EQ(s->AddIdentifierFilter(1), S_OK);
    Run(s);
    const std::vector<Hit> hits = Hits(s);
    ASSERT_EQ(hits.size(), 1u);
    // The recording runs from 10:00:00, so a start of 10:00:25 can only come from the moved
    // filter.
    EXPECT_EQ(hits[0].start, At(0, 25));
}

TEST_F(SessionTest, StopBeforeStartOrAfterTheEndPostsNothing)
{
    CComPtr<TNX::ISearchSession> s = Session(TNX::steTrack);
    EXPECT_EQ(s->Stop(), S_OK);
    // Events wait in the queue until pumped; without this the sink would be empty even if Stop had
    // posted something.
    PumpPending();
    EXPECT_TRUE(Progress(s).empty());
    Run(s);
    EXPECT_EQ(StateOf(s), Quendar::kSessionComplete);
    // Removes the first run's progress, so that anything found below comes from the second Stop.
    sink->Clear();
    EXPECT_EQ(s->Stop(), S_OK);
    PumpPending();
    EXPECT_TRUE(Progress(s).empty());
    EXPECT_EQ(StateOf(s), Quendar::kSessionComplete);
    // A finished session can run again: a fresh search with the same results.
    Run(s);
    EXPECT_EQ(EventsOf(s).size(), 3u); // two tracks and progress 100
}

TEST_F(SessionTest, EventsArriveOnTheCreatingThreadOnly)
{
    CComPtr<TNX::ISearchSession> s = Session(TNX::steEvent);
    ASSERT_EQ(s->Start(0), S_OK);
    // Nothing is delivered until the creating thread retrieves its messages.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(EventsOf(s).empty());
    ASSERT_TRUE(WaitForEnd(s));
    const DWORD self = GetCurrentThreadId();
    for (const Fired& f : EventsOf(s))
        EXPECT_EQ(f.thread, self);
    // One of two tracks done gives 50. The end of the second shows only as the final 100, not as a
    // 100 of its own.
    EXPECT_EQ(Progress(s), (std::vector<LONG>{50, 100}));
}

TEST_F(SessionTest, StartWhileRunningIsRefused)
{
    HeldReaderClass held;
    // Wrapping the name in a string_view compares its characters; == on two char pointers would
    // compare addresses. Holding the worker here keeps the search running for certain, whatever
    // the machine's speed.
    held.gate.holds = [](const char* op) { return std::string_view(op) == "GetTrackIds"; };
    CComPtr<TNX::ISearchSession> s = Session(TNX::steTrack);
    ASSERT_EQ(s->Start(0), S_OK);
    ASSERT_TRUE(held.gate.WaitUntilHeld());
    Logged();
    EXPECT_EQ(s->Start(0), E_FAIL);
    EXPECT_TRUE(Contains(Logged(), QStringLiteral("Track search already started!")));
    held.gate.Release();
    ASSERT_TRUE(WaitForEnd(s));
    // The refused Start leaves the running search alone: it still ends as complete, not stopped or
    // failed.
    EXPECT_EQ(StateOf(s), Quendar::kSessionComplete);
}

TEST_F(SessionTest, StopEndsARunningSearchWithOneProgress100)
{
    HeldReaderClass held;
    held.gate.holds = [](const char* op) { return std::string_view(op) == "GetNextSample"; };
    CComPtr<TNX::ISearchSession> s = Session(TNX::steEvent);
    ASSERT_EQ(s->Start(0), S_OK);
    ASSERT_TRUE(held.gate.WaitUntilHeld());
    // Stop blocks this thread until the worker ends, so another thread has to open the gate. The
    // delay gives Stop time to be under way first; opened too early, the gate could let the search
    // run to its normal end.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        held.gate.Release();
    });
    EXPECT_EQ(s->Stop(), S_OK); // waits for the worker, which the opener lets go
    // The thread uses the gate by reference, and destroying a std::thread that is still joinable
    // ends the program.
    opener.join();
    EXPECT_EQ(StateOf(s), Quendar::kSessionStopped);
    PumpPending();
    // The track being searched is reported done; then the one 100.
    EXPECT_EQ(Progress(s), (std::vector<LONG>{50, 100}));
    // Results open when the stop came are dropped.
    EXPECT_TRUE(Hits(s).empty());
    VARIANT_BOOL complete = VARIANT_TRUE;
    s->get_IsComplete(&complete);
    // A stopped search does not count as complete, whereas a failed one does.
    EXPECT_EQ(complete, VARIANT_FALSE);
}

// The session's worker outlives its runs: a run stopped midway leaves nothing to the next one,
// which finds what the first found.
TEST_F(SessionTest, ARunAfterAStoppedOneFindsWhatTheFirstFound)
{
    CComPtr<TNX::ISearchSession> s = Session(TNX::steEvent);
    ASSERT_EQ(s->Start(0), S_OK);
    ASSERT_TRUE(WaitForEnd(s));
    const std::vector<Hit> first = Hits(s);
    // Two empty lists would be equal too, and the comparison at the end would prove nothing.
    ASSERT_FALSE(first.empty());
    {
        // The inner block confines the held reader to the second run, so the first and last runs
        // read the set in the same way.
        HeldReaderClass held;
        held.gate.holds = [](const char* op) { return std::string_view(op) == "GetNextSample"; };
        sink->Clear();
        ASSERT_EQ(s->Start(0), S_OK);
        ASSERT_TRUE(held.gate.WaitUntilHeld());
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            held.gate.Release();
        });
        EXPECT_EQ(s->Stop(), S_OK);
        opener.join();
        EXPECT_EQ(StateOf(s), Quendar::kSessionStopped);
        // Brings the stopped run's remaining events into the sink now, so the Clear below removes
        // them. Left in the queue, they would be counted with the last run.
        PumpPending();
    }
    sink->Clear();
    ASSERT_EQ(s->Start(0), S_OK);
    ASSERT_TRUE(WaitForEnd(s));
    EXPECT_EQ(StateOf(s), Quendar::kSessionComplete);
    EXPECT_EQ(Hits(s), first);
}

TEST_F(SessionTest, TheTimeOutStopsTheSearchWithoutWaitingForIt)
{
    HeldReaderClass held;
    held.gate.holds = [](const char* op) { return std::string_view(op) == "GetTrackIds"; };
    CComPtr<TNX::ISearchSession> s = Session(TNX::steTimeline);
    ASSERT_EQ(s->Start(50), S_OK);
    ASSERT_TRUE(held.gate.WaitUntilHeld());
    // The handler logs and returns while the worker is still held.
    ASSERT_TRUE(PumpUntil([&] { return Contains(Logged(), QStringLiteral("Timeout exceeded for TIMELINE search")); }));
    // The time-out only asks for the stop. The state changes when the worker ends, and it is still
    // blocked in GetTrackIds.
    EXPECT_EQ(StateOf(s), Quendar::kSessionRunning);
    held.gate.Release();
    ASSERT_TRUE(WaitForEnd(s));
    EXPECT_EQ(StateOf(s), Quendar::kSessionStopped);
    // The worker was held before it had the track ids, so no track is reported and only the
    // closing 100 arrives.
    EXPECT_EQ(Progress(s), (std::vector<LONG>{100}));
    for (const Fired& f : EventsOf(s))
        EXPECT_NE(f.id, TNX::_ISearchSessionEvents::Dispid::TimelineAvailable);
}

// Time-outs that fire as the worker ends, over and over: neither side waits for the other, so
// every run ends.
TEST_F(SessionTest, ATimeOutAsTheSearchEndsNeverHangs)
{
    CComPtr<TNX::ISearchSession> s = Session(TNX::steEvent);
    for (int i = 0; i < 60; ++i) {
        sink->Clear();
        // The limits cycle through 1, 2 and 3 ms (i = 0, 1, 2, then 1 ms again at i = 3), so that
        // the expiry falls at varying points around the end of the search.
        ASSERT_EQ(s->Start(1 + i % 3), S_OK);
        ASSERT_TRUE(WaitForEnd(s)) << "run " << i;
        const LONG state = StateOf(s);
        // Either side may win the race, so both end states are right; a failed or still running
        // search is not.
        EXPECT_TRUE(state == Quendar::kSessionComplete || state == Quendar::kSessionStopped) << state;
        EXPECT_EQ(Progress(s).back(), 100);
        // Odd runs add a Stop on a session that has already ended; even ones go straight on to the
        // next Start.
        if (i % 2)
            s->Stop();
    }
}

TEST_F(SessionTest, ASessionReleasedWithResultsQueuedIsNeverReached)
{
    // Taken before the session exists. Live objects hold the module's lock count up, so a track
    // left in a dropped message would show as a higher count at the end.
    const long before = Quendar::g_module.LockCount();
    {
        CComPtr<TNX::ISearchSession> s = Session(TNX::steTrack);
        ASSERT_EQ(s->Start(0), S_OK);
        // The worker ends without the creating thread looking at its queue.
        while (StateOf(s) == Quendar::kSessionRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Emptying the fixture's list as well as disconnecting the sink makes the release of s at
        // the end of the block the final one.
        for (auto& [session, cookie] : advised)
            AtlUnadvise(session, vt::uuidof<TNX::_ISearchSessionEvents>(), cookie);
        advised.clear();
    }
    // The queued tracks and progress go nowhere; the tracks they carried are released.
    PumpPending();
    EXPECT_EQ(sink->Count(), 0u);
    EXPECT_EQ(Quendar::g_module.LockCount(), before);
}

TEST_F(SessionTest, ReleasingARunningSessionStopsIt)
{
    HeldReaderClass held;
    held.gate.holds = [](const char* op) { return std::string_view(op) == "GetNextSample"; };
    const long before = Quendar::g_module.LockCount();
    {
        CComPtr<TNX::ISearchSession> s = Session(TNX::steEvent);
        ASSERT_EQ(s->Start(0), S_OK);
        ASSERT_TRUE(held.gate.WaitUntilHeld());
        for (auto& [session, cookie] : advised)
            AtlUnadvise(session, vt::uuidof<TNX::_ISearchSessionEvents>(), cookie);
        advised.clear();
        // The final release below blocks as Stop does, so the gate has to be opened from a second
        // thread.
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            held.gate.Release();
        });
        s.Release(); // the final release stops the search and waits for its worker
        opener.join();
    }
    PumpPending();
    EXPECT_EQ(Quendar::g_module.LockCount(), before);
}

TEST_F(SessionTest, ResultTextIsACopyAndNullBeforeFilling)
{
    CComObject<Quendar::CSearchResult>* result = nullptr;
    ASSERT_EQ(Quendar::CSearchResult::Create(&result), S_OK);
    // Holds the reference that keeps the object alive; the raw pointer stays in use for Fill and
    // SetEnd, which are called on the class itself.
    CComPtr<TNX::ISearchResult> held(result);
    // A bogus non-null value shows that the getter really writes null. It must never be passed to
    // SysFreeString.
    BSTR text = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(held->get_Text(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    CComPtr<TNX::ITime64> start, end;
    ASSERT_EQ(Quendar::DateToTime64(45000.0, &start.p), S_OK);
    ASSERT_EQ(Quendar::DateToTime64(45000.5, &end.p), S_OK);
    ASSERT_EQ(result->Fill(1, 6, start, end, QString(), 0), S_OK);
    BSTR first = nullptr, second = nullptr;
    ASSERT_EQ(held->get_Text(&first), S_OK);
    ASSERT_EQ(held->get_Text(&second), S_OK);
    // SysStringLen gives 0 for a null BSTR as well, so the length alone could not tell an empty
    // text from none.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SysStringLen(first), 0u);
    // Each call hands out a string of its own, which the caller must free.
    EXPECT_NE(first, second);
    SysFreeString(first);
    SysFreeString(second);
    // SetEnd writes into the end object the result was given.
    ASSERT_EQ(result->SetEnd(At(0, 5)), S_OK);
    CComPtr<TNX::ITime64> got;
    ASSERT_EQ(held->get_EndTime(&got.p), S_OK);
    EXPECT_TRUE(vt::IsSameObject(got, end));
    // The end was filled in as 45000.5, twelve hours after the start. Reading 10:00:05 through the
    // test's own pointer shows the shared object was changed, not replaced.
    EXPECT_EQ(UnitsOf(end), At(0, 5));
}

} // namespace
