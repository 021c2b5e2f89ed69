// The track search and its track objects.
#include "quendar/tests/search_fixture.h"

#include <set>

#include "quendar/search/tracksearch.h"
#include "tarnix/playback.h"

using namespace searchtest;

namespace {

// Checks which tracks a track search raises under name, time and identifier filters, what each
// track object then tells about itself, and how a missing reader shows. SetUp writes one set of
// four tracks that differ in name, time range and media, so that each filter picks a different
// group. A test runs a session, then Tracks turns the sink's events into a map by id and Ids
// reduces that to the ids alone. Both read everything the sink holds, so tests that search in a
// loop clear it before each round.
class TrackSearchTest : public SearchTest {
protected:
    void SetUp() override
    {
        SearchTest::SetUp();
        std::vector<Gov> late = Seconds(At(1, 0), 10);
        // Halving the last GOV puts the end of the track at 10:01:09.5, since it starts at
        // 10:01:09. This shows that the end follows the GOV's own length and not a fixed step.
        late.back().length = kSecond / 2;
        // The two flags after the samples decide the media types a track lists: true and false
        // give 1, both true give 1 and 2, false and true give 2, and both false give a single -1.
        path =
            WriteSet(dir, QStringLiteral("t.qzt"),
                     {{1, QStringLiteral("Camera 1"), Seconds(kTen, 30), true, false, QStringLiteral("rtsp://cam/1")},
                      {2, QStringLiteral("WEBCAM"), late, true, true},
                      {3, QStringLiteral("Door"), Seconds(kTen, 5), false, true},
                      {4, QStringLiteral("Panel"), Seconds(kTen, 2), false, false}});
        Open(path);
    }

    // The tracks a search delivered, by id.
    std::map<LONG, CComPtr<TNX::ITrack>> Tracks(TNX::ISearchSession* s)
    {
        std::map<LONG, CComPtr<TNX::ITrack>> tracks;
        for (const Fired& f : EventsOf(s)) {
            if (f.id != TNX::_ISearchSessionEvents::Dispid::TrackAvailable)
                continue;
            // The event carries steTrack even when the session was created as
            // steTrackWithRecording.
            EXPECT_EQ(f.args.at(0).lVal, TNX::steTrack);
            CComQIPtr<TNX::ITrack> track(f.args.at(1).pdispVal);
            LONG id = 0;
            track->get_TrackID(&id);
            // Checked before the map is written, because the assignment below would silently
            // replace the first track.
            EXPECT_EQ(tracks.count(id), 0u) << "track " << id << " raised twice";
            tracks[id] = track;
        }
        return tracks;
    }
    std::set<LONG> Ids(TNX::ISearchSession* s)
    {
        std::set<LONG> ids;
        for (const auto& [id, track] : Tracks(s))
            ids.insert(id);
        return ids;
    }

    QString path;
};

TEST_F(TrackSearchTest, TheNameFilterIsAPartOfTheNameInAnyCase)
{
    // An empty filter lets all four through. "cam" is found at the start of "Camera 1" and at the
    // end of "WEBCAM", so a match on the beginning alone would lose track 2.
    const std::pair<const char16_t*, std::set<LONG>> cases[] = {
        {u"", {1, 2, 3, 4}}, {u"cam", {1, 2}}, {u"CAM", {1, 2}}, {u"door", {3}}, {u"x", {}},
    };
    for (const auto& [filter, expected] : cases) {
        sink->Clear();
        CComPtr<TNX::ISearchSession> s = Session(TNX::steTrack);
        CComBSTR text(filter);
        ASSERT_EQ(s->put_StringFilter(text), S_OK);
        Run(s);
        EXPECT_EQ(Ids(s), expected) << QString::fromUtf16(filter).toStdString();
        // A filter that matches no track still ends as complete, not as failed.
        EXPECT_EQ(StateOf(s), Quendar::kSessionComplete);
    }
    // Case folding has to reach beyond ASCII: Ü and ü must match.
    EXPECT_TRUE(Quendar::CTrackSearchSession::NameMatches(QStringLiteral("ÜBERWACHUNG Nord"), QStringLiteral("überw")));
}

TEST_F(TrackSearchTest, TheTimeFilterIncludesBothEnds)
{
    // Track 1 has samples 10:00:00 to 10:00:29, track 2 from 10:01:00.
    const struct {
        std::int64_t from, to;
        std::set<LONG> expected;
    } cases[] = {
        {At(0, 29), At(0, 59.999), {1}}, // track 1 ends at the filter's start
        {At(0, 29.001), At(0, 59.999), {}}, // track 2 starts a millisecond after its end
        {At(0, 29.001), At(1, 0), {2}},
        {At(2, 0), At(3, 0), {}},
    };
    // The filter is compared with the start of a track's last sample, not with the end of that
    // sample. Track 1 lasts until 10:00:29.96, yet a filter from 10:00:29.001 does not find it.
    for (const auto& c : cases) {
        sink->Clear();
        CComPtr<TNX::ISearchSession> s = Session(TNX::steTrack);
        SetFilters(s, c.from, c.to);
        Run(s);
        // There are 10000 time units to a millisecond, so the message names a row by its filter
        // start counted from 10:00:00, such as 29000 ms for the first.
        EXPECT_EQ(Ids(s), c.expected) << (c.from - kTen) / 10000 << " ms";
    }
}

TEST_F(TrackSearchTest, AnIdListedTwiceIsRaisedOnce)
{
    CComPtr<TNX::ISearchSession> s = Session(TNX::steTrack);
    s->AddIdentifierFilter(3);
    s->AddIdentifierFilter(3);
    Run(s);
    // Tracks fails on an id raised twice, so this covers the duplicate as well; a set alone would
    // hide it.
    EXPECT_EQ(Ids(s), (std::set<LONG>{3}));
    EXPECT_EQ(Progress(s), (std::vector<LONG>{100}));
    const std::vector<QString> logged = Logged();
    EXPECT_TRUE(Contains(logged, QStringLiteral("Found track id 3, in file ") + path));
    EXPECT_TRUE(Contains(logged, QStringLiteral("Track available with id 3, start 2024-01-01T10:00:00:000")));
}

TEST_F(TrackSearchTest, TracksTellTheirDescriptionAndRange)
{
    CComPtr<TNX::ISearchSession> s = Session(TNX::steTrackWithRecording);
    Run(s);
    LONG type = 0;
    s->get_Type(&type);
    EXPECT_EQ(type, 8); // while the events carry 4
    auto tracks = Tracks(s);
    ASSERT_EQ(tracks.size(), 4u);

    // Each end is the start of the last GOV plus its length: 29 + 0.96 s for track 1, 4 + 0.96 s
    // for track 3 and 1 + 0.96 s for track 4.
    const struct {
        LONG id;
        std::vector<LONG> media;
        const char16_t* name;
        const char16_t* url;
        std::int64_t start, end;
    } cases[] = {
        {1, {1}, u"Camera 1", u"rtsp://cam/1", kTen, At(0, 29.96)},
        {2, {1, 2}, u"WEBCAM", u"", At(1, 0), At(1, 9.5)}, // its last GOV is half a second long
        {3, {2}, u"Door", u"", kTen, At(0, 4.96)},
        {4, {-1}, u"Panel", u"", kTen, At(0, 1.96)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TNX::ITrack* t = tracks.at(c.id);
        for (std::size_t i = 0; i < c.media.size(); ++i) {
            TNX::MediaTypeEnum m{};
            ASSERT_EQ(t->get_MediaType(static_cast<LONG>(i), &m), S_OK);
            EXPECT_EQ(m, c.media[i]);
        }
        TNX::MediaTypeEnum m{};
        // Media indexes count from 0, so the size of the list is the first one refused. Panel has
        // one entry, the -1, and index 0 is therefore valid even there.
        EXPECT_EQ(t->get_MediaType(static_cast<LONG>(c.media.size()), &m), E_INVALIDARG);
        EXPECT_EQ(t->get_MediaType(-1, &m), E_INVALIDARG);
        CComBSTR name, url;
        ASSERT_EQ(t->get_Name(&name), S_OK);
        EXPECT_EQ(name.ToQString(), QString::fromUtf16(c.name));
        ASSERT_EQ(t->get_SourceURL(&url), S_OK);
        ASSERT_TRUE(url.m_str != nullptr); // none from the reader is an empty text
        EXPECT_EQ(url.ToQString(), QString::fromUtf16(c.url));
        CComPtr<TNX::ITime64> start, end;
        ASSERT_EQ(t->get_StartTime(&start.p), S_OK);
        ASSERT_EQ(t->get_EndTime(&end.p), S_OK);
        EXPECT_EQ(UnitsOf(start), c.start);
        EXPECT_EQ(UnitsOf(end), c.end);
        LONG id = 0;
        ASSERT_EQ(t->get_SourceID(&id), S_OK);
        // The source id is the track's own id.
        EXPECT_EQ(id, c.id);
        CComPtr<TNX::IMediaSession> session;
        EXPECT_EQ(t->GetMediaSession(nullptr, &session.p), E_INVALIDARG);
    }
}

TEST_F(TrackSearchTest, AFailedSearchCountsAsComplete)
{
    CComPtr<TNX::ISearchSession> s = Session(TNX::steTrack);
    // The order matters: a session created after the close would stay new and refuse Start with
    // E_UNEXPECTED. This one was set up while the set was open, so it starts and fails in the
    // search itself.
    ASSERT_EQ(wrapper->Close(), S_OK); // no reader can be opened any more
    Run(s);
    EXPECT_EQ(StateOf(s), Quendar::kSessionFailed);
    VARIANT_BOOL complete = VARIANT_FALSE;
    ASSERT_EQ(s->get_IsComplete(&complete), S_OK);
    // IsComplete tells that the search ran to an end, not that it succeeded; only the state tells
    // the two apart.
    EXPECT_EQ(complete, VARIANT_TRUE);
    EXPECT_TRUE(Ids(s).empty());
}

TEST_F(TrackSearchTest, ATrackWithoutAReaderStillTellsItsId)
{
    CComObject<Quendar::CTrack>* object = nullptr;
    ASSERT_EQ(CComObject<Quendar::CTrack>::CreateInstance(&object), S_OK);
    CComPtr<TNX::ITrack> track(object);
    // This reader object is created but never given a file, which makes Initialize fail below.
    Quendar::RefPtr<Quendar::CMediaFileReaderInternal> closed = Quendar::MakeRef<Quendar::CMediaFileReaderInternal>();
    EXPECT_TRUE(FAILED(object->Initialize(7, closed.get(), db)));
    LONG id = 0;
    ASSERT_EQ(track->get_TrackID(&id), S_OK);
    // The id is kept although Initialize failed, while the name and media type answer E_POINTER.
    EXPECT_EQ(id, 7);
    CComBSTR name;
    EXPECT_EQ(track->get_Name(&name), E_POINTER);
    TNX::MediaTypeEnum m{};
    EXPECT_EQ(track->get_MediaType(0, &m), E_POINTER);
}

} // namespace
