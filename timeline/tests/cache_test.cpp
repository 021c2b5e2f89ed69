// The timeline's cache: lines from a camera list, the view range under zoom and playback, the
// selection, the timeline searches it asks of the manager and the marks their results and the
// client's own results leave in the lines.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/timeline/fakes.h"
#include "timeline/cache.h"

using namespace timeline;
using namespace timeline::testing;

namespace {

// Drives a timeline cache against a fake database, system and player, then checks the state it
// holds, the searches it asks for and the events it raises. The fixture builds the cache over the
// fakes and attaches a recorder that turns callbacks into texts. Tests usually set cameras first,
// then a view, then ask for an update, because without a view no search starts. No real search
// runs: a test plays the database's part by calling the cache's result, progress and finish
// callbacks itself. Times are in days, so a minute is 1/1440.
constexpr DATE kMinute = 1.0 / 1440;
// A whole number of days is midnight, so kT0 + 0.5 is noon of that day and kT0 + 1 the next
// midnight.
constexpr DATE kT0 = 46000.0; // a day in 2025

// Keeps the events in the order they arrive, so that a test can compare the whole sequence at once
// and notice an extra or misplaced one. Events with a value carry it in the text, such as "zoom 2"
// or "progress 100".
struct Recorder : ITNXTimelineCacheEvents {
    std::vector<std::string> events;
    void OnSelectionRangeChanged() override { events.push_back("selection"); }
    void OnViewRangeChanged() override { events.push_back("view"); }
    void OnZoomLevelChanged(int level) override { events.push_back("zoom " + std::to_string(level)); }
    void OnPlaybackTimeChanged() override { events.push_back("playback"); }
    void OnNumberOfLinesChanged() override { events.push_back("lines"); }
    void OnMarkDataChanged() override { events.push_back("marks"); }
    void OnProgressChanged(int percent) override { events.push_back("progress " + std::to_string(percent)); }
    void OnSearchStarted() override { events.push_back("started"); }
    void OnSearchCompleted() override { events.push_back("completed"); }
    // Matches the whole text: counting "progress" finds nothing when "progress 50" was recorded.
    size_t Count(const std::string& e) const { return std::count(events.begin(), events.end(), e); }
};

// The cache is declared last and therefore destroyed first, while the fakes and the recorder it
// was given still exist.
class Cache : public ::testing::Test {
protected:
    // The fakes are filled before the cache is constructed over them. The cache starts at zoom
    // level 2, whose view spans 15 minutes; many expected values below are computed from that
    // span.
    void SetUp() override
    {
        for (ULONG t = 1; t <= 3; ++t)
            db.tracks[t] = {Track(t), QStringLiteral("Track %1").arg(t), QString()};
        // The second database is known to the system but is not its manager, and no line is made
        // from it. It serves as the source of foreign results.
        other.url = QStringLiteral("file:///other.qzt");
        // The recording lasts exactly one day. Clamping of the selection and of the moving view is
        // checked against these two ends.
        db.first = kT0;
        db.last = kT0 + 1;
        system.manager = &db;
        system.databases = {&db, &other};
        cache = std::make_unique<CTNXTimelineCache>(&player, 2, &system);
        cache->AttachObserver(&recorder);
    }
    void TearDown() override
    {
        // A test may already have destroyed the cache to see what its destructor does, so the
        // pointer can be null here.
        if (cache)
            cache->DetachObserver(&recorder);
    }
    CameraId Track(ULONG t) const { return CameraId(db.url, t, CameraId::typeTrack, 0); }
    // Sets the lines and a centred view, then drops the events this caused, so that a test sees
    // only what its own steps raise. The default centre is noon, far from both ends of the
    // recording.
    void ShowTracks(std::initializer_list<ULONG> tracks, DATE centre = kT0 + 0.5)
    {
        std::vector<CameraId> cams;
        for (ULONG t : tracks)
            cams.push_back(Track(t));
        cache->SetCameras(cams);
        cache->SetCenterViewRange(centre, true);
        recorder.events.clear();
    }
    // The line must exist: GetLine gives null past the last one, and the result is not checked
    // here.
    size_t MarksOf(unsigned line, int kind) const { return cache->GetLine(line)->GetKindMarks(kind)->Marks().size(); }

    FakeDatabase db, other;
    FakeSystem system;
    FakePlayer player;
    Recorder recorder;
    std::unique_ptr<CTNXTimelineCache> cache;
};

TEST_F(Cache, LinesAreNumberedOverTheCamerasThatCanHaveRecordings)
{
    cache->SetCameras({Track(1), CameraId(db.url), Track(2), CameraId()});
    ASSERT_EQ(cache->size(), 2u);
    EXPECT_EQ(cache->GetCamID(0), Track(1));
    EXPECT_EQ(cache->GetCamID(1), Track(2));
    EXPECT_EQ(cache->GetLineLabel(1), u"Track 2");
    // Asking past the last line is allowed: the label is "Invalid", the camera id is an empty one
    // and the line is null.
    EXPECT_EQ(cache->GetLineLabel(2), u"Invalid");
    EXPECT_EQ(cache->GetCamID(5), CameraId());
    EXPECT_EQ(cache->GetLine(2), nullptr);
    EXPECT_EQ(recorder.Count("lines"), 1u);
}

TEST_F(Cache, SettingTheSameCamerasAgainKeepsMarksAndFlags)
{
    ShowTracks({1, 2});
    cache->GetLine(1)->GetKindMarks(6)->Marks().insert(new mediadb::CTimelineMarkData(1, 2, 0, QString()));
    cache->GetLine(1)->SetShown(4, false);
    cache->SetCameras({Track(1), Track(2)});
    EXPECT_EQ(MarksOf(1, 6), 1u);
    EXPECT_FALSE(cache->GetLine(1)->IsShown(4));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"lines"}));

    cache->ClearCameras(true);
    EXPECT_TRUE(cache->empty());
    recorder.events.clear();
    // Clearing a cache that has no lines left changes nothing and must raise no event.
    cache->ClearCameras(true);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(Cache, ViewEndsMoveTheWholeSpan)
{
    const DATE span = 15 * kMinute;
    // Before any view is set both ends are 0, and setting the end to 0 leaves them there silently.
    cache->SetEndViewRange(0);
    EXPECT_EQ(cache->GetEndViewRange(), 0);
    EXPECT_TRUE(recorder.events.empty());
    cache->SetBeginViewRange(0);
    EXPECT_TRUE(recorder.events.empty()); // already 0
    cache->SetBeginViewRange(kT0);
    EXPECT_DOUBLE_EQ(cache->GetEndViewRange(), kT0 + span);
    EXPECT_DOUBLE_EQ(cache->GetCenterViewRange(), kT0 + span / 2);
    // Once a view exists, 0 is an ordinary begin: the view becomes 0 to 15 minutes. Together with
    // the move to kT0 that makes the two view events counted below.
    cache->SetBeginViewRange(0);
    EXPECT_EQ(cache->GetBeginViewRange(), 0);
    EXPECT_DOUBLE_EQ(cache->GetEndViewRange(), span);
    EXPECT_EQ(recorder.Count("view"), 2u);
}

// One recording length in seconds, with the view span in days and the search cell in seconds
// expected for it.
struct WholeRecordingCase {
    double seconds;
    DATE span;
    int granularity;
};
class WholeRecording : public Cache, public ::testing::WithParamInterface<WholeRecordingCase> {};

TEST_P(WholeRecording, SpanAndGranularityFollowTheRecording)
{
    const WholeRecordingCase c = GetParam();
    // The length is changed after the cache was built, so the zoom call has to use the database's
    // present range and not one remembered from construction.
    db.last = db.first + c.seconds * kSecond;
    cache->SetZoomLevelViewRange(kWholeRecording, kT0);
    EXPECT_NEAR(cache->GetTimeSpanViewRange(), c.span, 1e-9);
    EXPECT_EQ(cache->GetGranularityInSeconds(kWholeRecording), c.granularity);
}

// Recordings of 0 and 0.4 seconds fall back to a 31-day view. In these cases the cell is a
// thousandth of the span in whole seconds, but at least 1: 31 days are 2678400 s and give 2678,
// one day is 86400 s and gives 86, and 10 s give 1.
INSTANTIATE_TEST_SUITE_P(Cases, WholeRecording,
                         ::testing::Values(WholeRecordingCase{0, 31, 2678}, WholeRecordingCase{0.4, 31, 2678},
                                           WholeRecordingCase{10, 10 * kSecond, 1}, WholeRecordingCase{86400, 1, 86},
                                           // Decades: the seconds do not fit 32 bits once in milliseconds.
                                           WholeRecordingCase{3.0e9, 3.0e9 * kSecond, 3000000}));

TEST_F(Cache, ZoomTableAndLevelsOutsideIt)
{
    // One entry per fixed zoom level. The loop takes its bound from kWholeRecording and not from
    // the array, so a level added there needs an entry here or the loop reads past the end.
    const int expected[] = {1, 1, 1, 2, 4, 8, 12, 24, 48, 86, 172, 604, 1208, 2678};
    for (int level = 0; level < kWholeRecording; ++level)
        EXPECT_EQ(cache->GetGranularityInSeconds(level), expected[level]) << level;
    EXPECT_EQ(cache->GetGranularityInSeconds(15), 0);
    EXPECT_EQ(cache->SpanOfLevel(15), 0);
}

TEST_F(Cache, ZoomingKeepsTheAnchorWhereItWasInTheView)
{
    cache->SetZoomLevelViewRange(3, kT0);
    cache->SetBeginViewRange(kT0);
    // The anchor lies 7.5 minutes into a 30-minute view, a quarter of the way. At 15 minutes a
    // quarter is 3.75 minutes, so the new view has to begin 3.75 minutes after kT0.
    const DATE anchor = kT0 + 0.25 * 30 * kMinute;
    recorder.events.clear();
    // Zooming in lowers the level number. The zoom event must be the last one raised.
    EXPECT_TRUE(cache->IncreaseZoom(anchor));
    EXPECT_EQ(cache->GetZoomLevel(), 2);
    EXPECT_NEAR((anchor - cache->GetBeginViewRange()) / (15 * kMinute), 0.25, 1e-9);
    EXPECT_NEAR(cache->GetEndViewRange() - cache->GetBeginViewRange(), 15 * kMinute, 1e-9);
    EXPECT_EQ(recorder.events.back(), "zoom 2");

    // An anchor outside the view: the new view is centred on it.
    cache->SetZoomLevelViewRange(4, kT0 + 0.5);
    EXPECT_NEAR(cache->GetCenterViewRange(), kT0 + 0.5, 1e-9);

    cache->SetZoomLevelViewRange(0, kT0);
    recorder.events.clear();
    // Level 0 is the narrowest view: the call returns false and neither the level changes nor an
    // event is raised.
    EXPECT_FALSE(cache->IncreaseZoom(kT0));
    EXPECT_EQ(cache->GetZoomLevel(), 0);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(Cache, SelectionIsOrderedAndHeldInsideTheRecording)
{
    // The ends are given in reverse and come back ordered. Giving the same range again the right
    // way round is no change, so the event count stays at 1.
    cache->SetSelectionRange(kT0 + 0.6, kT0 + 0.2);
    EXPECT_EQ(cache->GetBeginSelectionRange(), kT0 + 0.2);
    EXPECT_EQ(cache->GetEndSelectionRange(), kT0 + 0.6);
    EXPECT_TRUE(cache->IsRangeSelected());
    EXPECT_EQ(recorder.Count("selection"), 1u);
    cache->SetSelectionRange(kT0 + 0.2, kT0 + 0.6);
    EXPECT_EQ(recorder.Count("selection"), 1u);

    // Both ends lie after the recording and are pulled back to its last moment. The range is then
    // empty, which counts as nothing selected.
    cache->SetSelectionRange(kT0 + 2, kT0 + 3);
    EXPECT_EQ(cache->GetBeginSelectionRange(), db.last);
    EXPECT_EQ(cache->GetEndSelectionRange(), db.last);
    EXPECT_FALSE(cache->IsRangeSelected());
}

// The playback time is held between 10 % and 90 % of the view, unless that would push the view
// beyond the recording. Each step updates twice, because the view follows only when the previously
// read time was already inside it.
TEST_F(Cache, PlaybackIsKeptInsideTheInnerPartOfTheView)
{
    const DATE span = 15 * kMinute;
    cache->SetBeginViewRange(kT0 + 0.5);
    player.mode = 5;
    player.time = kT0 + 0.5 + 0.95 * span;
    cache->Update(); // reads the time; it was not inside the view before
    // Playback now stands at 96 % of the view. The view moves on by 6 % of its span, which puts
    // the time at 90 %, a tenth of a span before the end.
    player.time += 0.01 * span;
    cache->Update();
    EXPECT_NEAR(cache->GetEndViewRange(), player.time + 0.1 * span, 1e-9);

    // Never past the last recording.
    cache->SetEndViewRange(db.last - 0.02 * span);
    // The time is 0.07 spans before the last recording, so a margin of a tenth would end the view
    // 0.03 spans after it. The view stops at the last recording instead.
    player.time = db.last - 0.02 * span - 0.05 * span;
    cache->Update();
    cache->Update();
    EXPECT_NEAR(cache->GetEndViewRange(), db.last, 1e-9);

    // Before the first 10 %: begins a tenth of a span before it, not before the first recording.
    cache->SetBeginViewRange(db.first + 0.02 * span);
    // The mirrored case: a begin a tenth of a span before the time would lie 0.03 spans before the
    // first recording, so the view begins at the first recording.
    player.time = db.first + 0.02 * span + 0.05 * span;
    cache->Update();
    cache->Update();
    EXPECT_NEAR(cache->GetBeginViewRange(), db.first, 1e-9);
    cache->SetBeginViewRange(db.first + 0.5);
    // In the middle of the recording nothing limits the move: the time stands at 5 % and the view
    // goes back by 5 % of its span.
    player.time = db.first + 0.5 + 0.05 * span;
    cache->Update();
    cache->Update();
    EXPECT_NEAR(cache->GetBeginViewRange(), player.time - 0.1 * span, 1e-9);
}

TEST_F(Cache, OutsideTheMovingModesTheViewStaysButTheCacheIsRefreshed)
{
    ShowTracks({1}, kT0 + 0.5);
    cache->UpdateCache();
    const size_t searches = db.timelineSearches.size();
    player.mode = 1;
    // 14 of 15 minutes is past the 90 % mark, where a moving mode would shift the view. In mode 1
    // it must stay, though each update still reports the playback.
    player.time = cache->GetBeginViewRange() + 14 * kMinute;
    cache->Update();
    const DATE begin = cache->GetBeginViewRange();
    cache->Update();
    EXPECT_EQ(cache->GetBeginViewRange(), begin);
    EXPECT_EQ(recorder.Count("playback"), 2u);
    EXPECT_EQ(db.timelineSearches.size(), searches);

    // Near the cached range's end.
    cache->SetCenterViewRange(cache->GetEndCacheRange() - 10 * kMinute, true);
    cache->Update();
    EXPECT_EQ(db.timelineSearches.size(), searches + 1);
}

// With false as second argument the playback near the recording's start wins over the wanted
// centre 7.2 hours in, and the view begins at the first recording. With true the centre is taken
// as given.
TEST_F(Cache, CentringNearTheRecordingsStartIsPinnedByThePlayback)
{
    player.mode = 3;
    player.time = db.first + kMinute;
    cache->Update();
    cache->SetBeginViewRange(db.first + 5 * kMinute);
    cache->SetCenterViewRange(db.first + 0.3, false);
    EXPECT_NEAR(cache->GetBeginViewRange(), db.first, 1e-9);
    cache->SetCenterViewRange(db.first + 0.3, true);
    EXPECT_NEAR(cache->GetCenterViewRange(), db.first + 0.3, 1e-9);
}

TEST_F(Cache, SearchesTheCachedRangeForDistinctActiveCameras)
{
    // Track 1 stands on two lines but must appear once in the request, while its result has to
    // reach both lines.
    cache->SetCameras({Track(1), Track(2), Track(1)});
    cache->SetCenterViewRange(kT0 + 0.5, true);
    recorder.events.clear();
    cache->UpdateCache();
    ASSERT_EQ(db.timelineSearches.size(), 1u);
    const TimelineRequest& r = db.timelineSearches[0];
    const DATE w = 15 * kMinute;
    // The cached range adds one and a half view spans on each side: 22.5 minutes before and after
    // a view of 15, an hour in all.
    EXPECT_NEAR(r.start, cache->GetBeginViewRange() - 1.5 * w, 1e-9);
    EXPECT_NEAR(r.end, cache->GetEndViewRange() + 1.5 * w, 1e-9);
    EXPECT_EQ(r.cameras, (mediadb::CameraList{Track(1), Track(2)}));
    EXPECT_EQ(r.kinds, (mediadb::EventTypeSet{1, 4, 6, 7, 8, 9, 10, 20, 21, 22, 23, 24}));
    EXPECT_EQ(r.granularity, 1);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"started"}));

    // Both lines of track 1 receive the result's marks.
    const FakeTimelineResult result(&db, r.start, r.end, {{6, 1, {{kT0 + 0.4, kT0 + 0.45}}}});
    cache->OnSearchTimelineResultAvailable(&db, const_cast<FakeTimelineResult*>(&result));
    EXPECT_EQ(MarksOf(0, 6), 1u);
    EXPECT_EQ(MarksOf(2, 6), 1u);
    EXPECT_EQ(MarksOf(1, 6), 0u);
    EXPECT_EQ(cache->GetBeginResultRange(), r.start);

    // The second request cancels the first.
    recorder.events.clear();
    // A direct request searches again although the cached range has not moved. The earlier search
    // is cancelled and the progress goes back to 0 before the new start is reported.
    cache->RequestTimelineSearch();
    EXPECT_EQ(db.cancelled, (std::vector<int>{kTimelineSearchKind}));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"progress 0", "started"}));
}

TEST_F(Cache, ALineWhoseFirstLineIsInactiveIsNotSearched)
{
    ShowTracks({1, 2, 1});
    // Activity is set by camera id. Track 1 is also on the third line, yet it drops out of the
    // request altogether and only track 2 is searched.
    cache->SetLineActive(Track(1), false);
    EXPECT_FALSE(cache->IsLineActive(Track(1)));
    cache->UpdateCache();
    ASSERT_EQ(db.timelineSearches.size(), 1u);
    EXPECT_EQ(db.timelineSearches[0].cameras, (mediadb::CameraList{Track(2)}));

    // No active line at all: nothing is searched, but the request counts, and ends at once.
    cache->SetLineActive(Track(2), false);
    recorder.events.clear();
    cache->RequestTimelineSearch();
    EXPECT_EQ(db.timelineSearches.size(), 1u);
    EXPECT_TRUE(cache->IsSearchRequested());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"progress 0", "started", "marks", "completed"}));
}

// Cameras alone are not enough. UpdateCache must return without an event and without marking a
// search as requested, so that a later change of the recording range can still start the first
// one.
TEST_F(Cache, WithoutAViewNoSearchStarts)
{
    cache->SetCameras({Track(1)});
    recorder.events.clear();
    cache->UpdateCache();
    EXPECT_TRUE(db.timelineSearches.empty());
    EXPECT_FALSE(cache->IsSearchRequested());
    EXPECT_TRUE(recorder.events.empty());
    // A recording-range change asks again while nothing was requested.
    cache->SetCenterViewRange(kT0 + 0.5, true);
    // Sets the cached range without searching. The first range change then starts a search, and
    // the second starts none because one is already requested.
    cache->UpdateCacheRange();
    cache->OnRecordingRangeChanged(&db, 0, 0);
    EXPECT_EQ(db.timelineSearches.size(), 1u);
    cache->OnRecordingRangeChanged(&db, 0, 0);
    EXPECT_EQ(db.timelineSearches.size(), 1u);
}

// Every request that starts ends once, whether a search ran to its end, failed before its first
// result or could not run at all: an information column animates from the start to the end.
struct EndCase {
    const char* name;
    // Runs after the lines and view are set and before the update, to create the condition under
    // test. Both members are plain function pointers, so the lambdas given for them cannot capture
    // anything.
    void (*arrange)(FakeDatabase& db, FakeSystem& system, CTNXTimelineCache& cache);
    // Plays what the database reports after the update; empty where the request has to end by
    // itself.
    void (*act)(CTNXTimelineCache& cache);
};
class SearchEnd : public Cache, public ::testing::WithParamInterface<EndCase> {};

// The act step runs twice, so a repeated last progress report must not complete the request a
// second time. Even a request that found nothing to search reports "marks" once.
TEST_P(SearchEnd, EveryRequestEndsOnce)
{
    ShowTracks({1, 2});
    GetParam().arrange(db, system, *cache);
    EXPECT_NO_THROW(cache->UpdateCache());
    GetParam().act(*cache);
    GetParam().act(*cache);
    EXPECT_EQ(recorder.Count("started"), 1u);
    EXPECT_EQ(recorder.Count("completed"), 1u);
    EXPECT_EQ(recorder.Count("marks"), 1u);
    const auto started = std::find(recorder.events.begin(), recorder.events.end(), "started");
    EXPECT_LT(started, std::find(recorder.events.begin(), recorder.events.end(), "completed"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchEnd,
    ::testing::Values(EndCase{"LastProgressStepWithoutResult", [](FakeDatabase&, FakeSystem&, CTNXTimelineCache&) {},
                              [](CTNXTimelineCache& c) {
                                  // Half way is not an end; only the step to 100 completes the
                                  // request, even though no result was ever delivered.
                                  c.OnSearchProgress(50, 0);
                                  c.OnSearchProgress(100, 0);
                              }},
                      EndCase{"NoActiveLine",
                              [](FakeDatabase&, FakeSystem&, CTNXTimelineCache& c) {
                                  c.SetLineActive(c.GetCamID(0), false);
                                  c.SetLineActive(c.GetCamID(1), false);
                              },
                              [](CTNXTimelineCache&) {}},
                      EndCase{"DatabaseRefusesTheSearch",
                              [](FakeDatabase& db, FakeSystem&, CTNXTimelineCache&) { db.refuseSearches = true; },
                              [](CTNXTimelineCache&) {}},
                      EndCase{"NoManager",
                              [](FakeDatabase&, FakeSystem& s, CTNXTimelineCache&) { s.manager = nullptr; },
                              [](CTNXTimelineCache&) {}}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

TEST_F(Cache, TheStoppedSearchsEndIsNotTheNextRequestsEnd)
{
    // Makes the fake report progress 100 for a search that is being cancelled, which arrives in
    // the middle of the new request.
    db.reportStops = true;
    ShowTracks({1});
    cache->UpdateCache();
    recorder.events.clear();
    cache->RequestTimelineSearch();
    // The 100 belongs to the stopped search, so no "completed" may follow it. Only the 100 sent
    // after "started" ends the new request.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"progress 100", "progress 0", "started"}));
    cache->OnSearchProgress(100, 0);
    EXPECT_EQ(recorder.Count("completed"), 1u);
}

TEST_F(Cache, AResultReplacesOnlyTheKindsItHasRowsFor)
{
    ShowTracks({1});
    cache->GetLine(0)->GetKindMarks(4)->Marks().insert(new mediadb::CTimelineMarkData(1, 2, 0, QString()));
    cache->GetLine(0)->GetKindMarks(6)->Marks().insert(new mediadb::CTimelineMarkData(1, 2, 0, QString()));
    // The result has rows for kind 6 only. Its two spans replace the one mark there, while the
    // mark of kind 4 stays.
    FakeTimelineResult result(&db, kT0, kT0 + 1, {{6, 1, {{kT0, kT0 + 0.1}, {kT0 + 0.2, kT0 + 0.3}}}});
    cache->OnSearchTimelineResultAvailable(&db, &result);
    EXPECT_EQ(MarksOf(0, 6), 2u);
    EXPECT_EQ(MarksOf(0, 4), 1u);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"completed"}));

    // From a database no line belongs to: no marks change, the range and the report still do.
    FakeTimelineResult foreign(&other, kT0 + 5, kT0 + 6, {{6, 1, {{kT0 + 5, kT0 + 6}}}});
    cache->OnSearchTimelineResultAvailable(&other, &foreign);
    EXPECT_EQ(MarksOf(0, 6), 2u);
    EXPECT_EQ(cache->GetBeginResultRange(), kT0 + 5);
    EXPECT_EQ(cache->GetEndResultRange(), kT0 + 6);
    EXPECT_EQ(recorder.Count("completed"), 2u);

    recorder.events.clear();
    // The finish of another kind of search is ignored; only the timeline's own kind raises events.
    cache->OnSearchFinished(&db, 3, true);
    EXPECT_TRUE(recorder.events.empty());
    cache->OnSearchFinished(&db, kTimelineSearchKind, true);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"marks", "completed"}));

    cache->ClearCache();
    EXPECT_EQ(MarksOf(0, 6), 0u);
    EXPECT_EQ(cache->GetBeginResultRange(), 0);
}

TEST_F(Cache, OwnMarksGoToTheLinesAndOutliveThem)
{
    ShowTracks({1, 2});
    const FakeSearchResult event(Track(1), kT0 + 0.1, kT0 + 0.2, 4, QStringLiteral("motion"));
    // The same event added twice is not merged: one own-marks object holds two marks, and so does
    // the line of its camera.
    cache->AddSearchResultMark(30, &event);
    cache->AddSearchResultMark(30, &event);
    ASSERT_EQ(cache->GetOwnMarks().size(), 1u);
    EXPECT_EQ((*cache->GetOwnMarks().begin())->Marks().size(), 2u);
    EXPECT_EQ(MarksOf(0, 30), 2u);
    EXPECT_EQ(MarksOf(1, 30), 0u);

    // Lines rebuilt get them back; the remembered shown state goes to new lines.
    cache->SetKindShown(30, true);
    cache->SetCameras({Track(2), Track(1)});
    EXPECT_EQ(MarksOf(1, 30), 2u);
    EXPECT_TRUE(cache->IsKindShown(30));
    EXPECT_FALSE(cache->IsKindEmpty(30));
    EXPECT_TRUE(cache->IsKindEmpty(32));

    // A selection of no length still hits a mark that spans it: 0.15 lies between 0.1 and 0.2.
    cache->SetSelectionRange(kT0 + 0.15, kT0 + 0.15);
    EXPECT_TRUE(cache->IsKindInSelection(30));
    cache->SetSelectionRange(kT0 + 0.3, kT0 + 0.4);
    EXPECT_FALSE(cache->IsKindInSelection(30));

    // Removal: the whole own object, but on the lines only what lies inside the range.
    const FakeSearchResult late(Track(1), kT0 + 0.5, kT0 + 0.6, 4, QString());
    cache->AddSearchResultMark(30, &late);
    // The range covers the two marks from 0.1 to 0.2 but not the late one from 0.5 to 0.6, which
    // is the one left on the line.
    cache->RemoveMarks(30, Track(1), kT0 + 0.05, kT0 + 0.25);
    EXPECT_TRUE(cache->GetOwnMarks().empty());
    EXPECT_EQ(MarksOf(1, 30), 1u);
}

TEST_F(Cache, ShownStateWithoutLinesIsRememberedForLaterLines)
{
    // With no line to ask, the kind still reads as not shown. The setting takes effect when a line
    // is made, and only for the kind it was given for.
    cache->SetKindShown(30, true);
    EXPECT_FALSE(cache->IsKindShown(30));
    EXPECT_TRUE(cache->IsKindEmpty(4));
    cache->SetCameras({Track(3)});
    EXPECT_TRUE(cache->IsKindShown(30));
    EXPECT_FALSE(cache->IsKindShown(32));
}

TEST_F(Cache, PlaybackTimesAreKeptPerLine)
{
    ShowTracks({1, 2});
    // A time reported for one camera is stored on its line without an event. A time for a camera
    // that has no line is dropped.
    cache->OnPlaybackTime(Track(2), kT0 + 0.3);
    cache->OnPlaybackTime(CameraId(u"elsewhere", 1, CameraId::typeTrack, 0), kT0);
    EXPECT_EQ(cache->GetLinePlaybackTime(1), kT0 + 0.3);
    EXPECT_EQ(cache->GetLinePlaybackTime(0), 0);
    EXPECT_TRUE(recorder.events.empty());

    // Setting the time passes it on to the player and raises one event. The same time again must
    // not reach the player a second time.
    cache->SetPlaybackTime(kT0 + 0.4);
    EXPECT_EQ(player.set, (std::vector<DATE>{kT0 + 0.4}));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"playback"}));
    cache->SetPlaybackTime(kT0 + 0.4);
    EXPECT_EQ(player.set.size(), 1u);
}

TEST_F(Cache, FollowsTheManagerWhileItLives)
{
    EXPECT_EQ(db.observers.size(), 1u);
    // The cache registers itself with the manager when constructed. Its destructor must deregister
    // it, or the manager would go on calling a destroyed object.
    cache.reset();
    EXPECT_TRUE(db.observers.empty());
}

} // namespace
