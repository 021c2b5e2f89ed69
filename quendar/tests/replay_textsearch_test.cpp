// The text search over the text records of an archive: matching with and without letter case,
// the identifier filter, progress, the result's times, and the session's fixed members.
#include "quendar/tests/replay_fixture.h"

#include "quendar/search/textsearch.h"

namespace replaytest {
namespace {

using connectortest::EventSink;
using connectortest::PumpUntil;

// A test calls Archive, then Make, sets any filters, and then calls Run, which starts the search
// and gathers its events. The member type must be set by the test as well, because Make uses its
// parameter and does not store it, while Run compares the reported type with the member.
class TextSearchTest : public ReplayTest {
protected:
    void TearDown() override
    {
        // The session was initialized with the wrapper, so the fixture lets go of it before the
        // base tears the archive down.
        session.Release();
        ReplayTest::TearDown();
        sink->Release();
    }

    // Tracks 1 to `tracks`, each with a video GOV and two text records.
    void Archive(int tracks)
    {
        std::vector<TrackSpec> specs;
        for (int t = 1; t <= tracks; ++t) {
            TrackSpec s;
            s.id = static_cast<std::uint32_t>(t);
            s.govs = {VideoGov(0, kStart), TextGov(kStart + 500 * kMs, QStringLiteral("Till %1 Receipt").arg(t), 1),
                      VideoGov(1, kStart + 1000 * kMs)};
            // Plain entries, without the ">raw=" part the delivered text comes from.
            GovSpec plain;
            plain.time = kStart + 1500 * kMs;
            plain.flags = Quendar::Format::kGovFlagText;
            // This record is still found by a search without a filter, but the text of its result
            // is empty.
            plain.units.push_back({4, kStart + 1500 * kMs, Quendar::TextPayload({u"no raw"}), 1});
            s.govs.push_back(plain);
            specs.push_back(s);
        }
        Open(specs);
    }

    void Make(LONG type)
    {
        CComObject<Quendar::CTextSearchSession>* p = nullptr;
        ASSERT_EQ(CComObject<Quendar::CTextSearchSession>::CreateInstance(&p), S_OK);
        // CreateInstance returns an object with a reference count of zero; this assignment takes
        // the first reference, before any call that could add and release one.
        session = p;
        ASSERT_EQ(p->Initialize(wrapper.get(), type), S_OK);
        ASSERT_EQ(AtlAdvise(session, static_cast<IDispatch*>(sink), vt::uuidof<TNX::_ISearchSessionEvents>(), &cookie),
                  S_OK);
    }

    struct Outcome {
        std::vector<CComPtr<TNX::ISearchResult>> results;
        std::vector<LONG> progress;
    };
    // Serves one search per session: it treats progress 100 as the end, sorts the recorded events
    // into results and progress values, and then disconnects the sink.
    Outcome Run()
    {
        Outcome o;
        EXPECT_EQ(session->Start(0), S_OK);
        EXPECT_TRUE(PumpUntil([&] {
            for (const auto& f : sink->Events())
                if (f.id == TNX::_ISearchSessionEvents::Dispid::Progress && f.args[0].lVal == 100)
                    return true;
            return false;
        }));
        for (const auto& f : sink->Events()) {
            if (f.id == TNX::_ISearchSessionEvents::Dispid::Progress)
                o.progress.push_back(f.args[0].lVal);
            else if (f.id == TNX::_ISearchSessionEvents::Dispid::ResultAvailable) {
                EXPECT_EQ(f.args[0].lVal, type);
                CComPtr<TNX::ISearchResult> r;
                // Takes a separate reference, so the result outlives the event arguments that
                // Clear discards below.
                f.args[1].pdispVal->QueryInterface(&r.p);
                o.results.push_back(r);
            }
        }
        sink->Clear();
        AtlUnadvise(session, vt::uuidof<TNX::_ISearchSessionEvents>(), cookie);
        return o;
    }

    static QString TextOf(TNX::ISearchResult* r)
    {
        CComBSTR text;
        r->get_Text(&text.m_str);
        // A null text becomes a null QString, which compares equal to the QString() entries in the
        // expected lists.
        return text.m_str ? QString::fromUtf16(text.m_str) : QString();
    }

    CComPtr<TNX::ISearchSession> session;
    EventSink* sink = new EventSink(vt::uuidof<TNX::_ISearchSessionEvents>());
    DWORD cookie = 0;
    LONG type = 0;
};

// Type 10000 compares letters exactly and 10001 ignores their case. A missing and an empty filter
// both let everything through, including the record without text. The filter looks at the
// delivered text, which is why "raw" misses the plain entry although its payload contains the
// word.
TEST_F(TextSearchTest, MatchesByFilterAndLetterCase)
{
    struct Case {
        LONG type;
        const char16_t* filter; // null: no filter
        std::vector<QString> texts;
    } const cases[] = {
        {10000, nullptr, {QStringLiteral("Till 1 Receipt"), QString()}},
        {10000, u"", {QStringLiteral("Till 1 Receipt"), QString()}},
        {10000, u"Receipt", {QStringLiteral("Till 1 Receipt")}},
        {10000, u"receipt", {}},
        {10001, u"rECEIPT", {QStringLiteral("Till 1 Receipt")}},
        {10001, u"raw", {}},
    };
    // One archive serves all cases, but each case gets a new session, so no filter carries over.
    Archive(1);
    for (const Case& c : cases) {
        type = c.type;
        Make(c.type);
        if (c.filter) {
            CComBSTR f(c.filter);
            ASSERT_EQ(session->put_StringFilter(f), S_OK);
        }
        const auto outcome = Run();
        std::vector<QString> texts;
        for (const auto& r : outcome.results)
            texts.push_back(TextOf(r));
        EXPECT_EQ(texts, c.texts) << c.type << " " << QString::fromUtf16(c.filter ? c.filter : u"(none)").toStdString();
        session.Release();
    }
}

TEST_F(TextSearchTest, OneTrackReportsItsStepThenTheEnd)
{
    Archive(1);
    type = 10000;
    Make(type);
    const auto outcome = Run();
    // The only track completes the whole search, yet its step is reported as 99. That keeps 100 as
    // the signal for the end, which Run waits for.
    EXPECT_EQ(outcome.progress, (std::vector<LONG>{99, 100}));
    ASSERT_EQ(outcome.results.size(), 2u);
    // Start and end are one object, reading as the time of the record holding the text.
    CComPtr<TNX::ITime64> start, end;
    outcome.results[0]->get_StartTime(&start.p);
    outcome.results[0]->get_EndTime(&end.p);
    EXPECT_TRUE(vt::IsSameObject(start, end));
    DATE t = 0;
    start->get_UTC(&t);
    EXPECT_TRUE(Near(t, Date(kStart + 500 * kMs)));
    LONG event = 0, track = 0;
    outcome.results[0]->get_EventType(&event);
    outcome.results[0]->get_TrackID(&track);
    EXPECT_EQ(event, 23);
    EXPECT_EQ(track, 1);
}

TEST_F(TextSearchTest, TheIdentifierFilterLimitsTheTracksAndProgressStillEnds)
{
    Archive(4);
    type = 10001;
    Make(type);
    ASSERT_EQ(session->AddIdentifierFilter(3), S_OK);
    CComBSTR f(u"receipt");
    session->put_StringFilter(f);
    const auto outcome = Run();
    ASSERT_EQ(outcome.results.size(), 1u);
    EXPECT_EQ(TextOf(outcome.results[0]), QStringLiteral("Till 3 Receipt"));
    // The share counts all four tracks, 100 / 4 = 25 for each, although three are filtered out.
    // Progress therefore reaches 100 however few tracks are searched.
    EXPECT_EQ(outcome.progress, (std::vector<LONG>{25, 50, 75, 100}));
}

TEST_F(TextSearchTest, FixedMembers)
{
    Archive(1);
    type = 10000;
    Make(type);
    // 23 is the event type that text results carry, so filtering for it changes nothing and is
    // accepted; the other type tried here is refused.
    EXPECT_EQ(session->AddEventFilter(23), S_OK);
    EXPECT_EQ(session->AddEventFilter(2), E_NOTIMPL);
    CComBSTR got;
    // An unset filter reads as S_OK with a null string.
    EXPECT_EQ(session->get_StringFilter(&got.m_str), S_OK);
    EXPECT_EQ(got.m_str, nullptr);
    EXPECT_EQ(session->get_StringFilter(nullptr), E_INVALIDARG);
    VARIANT_BOOL v = VARIANT_TRUE;
    EXPECT_EQ(session->put_FirstAndLastOnly(VARIANT_TRUE), S_OK);
    EXPECT_EQ(session->get_FirstAndLastOnly(&v), S_OK);
    EXPECT_EQ(v, VARIANT_TRUE);
    LONG t = 0;
    EXPECT_EQ(session->get_Type(&t), S_OK);
    EXPECT_EQ(t, 10000);
    // Stop before any start changes nothing.
    EXPECT_EQ(session->Stop(), S_OK);
    // Starts as true, so the false expected below has to be written by the getter.
    VARIANT_BOOL complete = VARIANT_TRUE;
    session->get_IsComplete(&complete);
    EXPECT_EQ(complete, VARIANT_FALSE);
    // Run does this for the other tests; this one never starts a search and must disconnect by
    // itself.
    AtlUnadvise(session, vt::uuidof<TNX::_ISearchSessionEvents>(), cookie);
}

} // namespace
} // namespace replaytest
