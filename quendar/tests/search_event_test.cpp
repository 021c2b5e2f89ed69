// The event search: spans of GOV flags per track and event kind.
#include "quendar/tests/search_fixture.h"

#include "quendar/search/eventsearch.h"

using namespace searchtest;

namespace {

// GOVs a second apart from 10:00:00, with the given flags; kText marks a text GOV.
constexpr std::uint32_t kText = 0x80000000;
std::vector<Gov> Flagged(const std::vector<std::uint32_t>& flags)
{
    std::vector<Gov> govs;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        Gov g{kTen + static_cast<std::int64_t>(i) * kSecond, flags[i] & ~kText};
        g.text = (flags[i] & kText) != 0;
        govs.push_back(g);
    }
    return govs;
}
std::int64_t T(double seconds)
{
    return At(0, seconds);
}
// The end of a GOV at `seconds`: its last frame.
std::int64_t End(double seconds)
{
    return At(0, seconds + 0.96);
}

class EventSearchTest : public SearchTest {
protected:
    std::vector<Hit> Search(const std::vector<std::uint32_t>& flags,
                            const std::function<void(TNX::ISearchSession*)>& setUp = {})
    {
        Open(WriteSet(dir, QStringLiteral("e%1.qzt").arg(++m_sets), {{1, QStringLiteral("Camera 1"), Flagged(flags)}}));
        CComPtr<TNX::ISearchSession> s = Session(TNX::steEvent);
        if (setUp)
            setUp(s);
        Run(s);
        EXPECT_EQ(StateOf(s), Quendar::kSessionComplete);
        last = s;
        return Hits(s);
    }
    CComPtr<TNX::ISearchSession> last;

private:
    int m_sets = 0;
};

TEST_F(EventSearchTest, SpansOfEachKindWithTheirTexts)
{
    const struct {
        std::uint32_t mask;
        LONG type;
        const char16_t* text;
    } kinds[] = {
        {0x4, 1, u"Alarm"},    {0x10, 4, u"Alarm"},    {0x1, 6, u""},           {0x2, 7, u""},         {0x40, 8, u""},
        {0x8, 20, u"Trigger"}, {0x20, 21, u"Trigger"}, {0x400, 22, u"Trigger"}, {0x200, 23, u"Alarm"},
    };
    for (const auto& k : kinds) {
        const std::vector<Hit> hits = Search({0, k.mask, k.mask, 0});
        EXPECT_EQ(hits, (std::vector<Hit>{{1, k.type, T(1), T(2), QString::fromUtf16(k.text)}})) << k.mask;
    }
}

TEST_F(EventSearchTest, SpansOpenCloseAndOverlap)
{
    const struct {
        std::vector<std::uint32_t> flags;
        std::vector<Hit> expected;
    } cases[] = {
        // Three samples with 0x1 then one without: one span, delivered at the fourth.
        {{0x1, 0x1, 0x1, 0x0}, {{1, 6, T(0), T(2), {}}}},
        // Text GOVs neither open nor close a span, whatever else they carry.
        {{0x1, kText, 0x1, kText | 0x4, 0}, {{1, 6, T(0), T(2), {}}}},
        // A gap in the flag closes the span; the last is delivered at the end of the track.
        {{0x10, 0, 0x10, 0x10},
         {{1, 4, T(0), T(0), QStringLiteral("Alarm")}, {1, 4, T(2), T(3), QStringLiteral("Alarm")}}},
        // Kinds overlap; each span is delivered when its own flag ends.
        {{0x5, 0x1, 0x4},
         {{1, 1, T(0), T(0), QStringLiteral("Alarm")},
          {1, 6, T(0), T(1), {}},
          {1, 1, T(2), T(2), QStringLiteral("Alarm")}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Search(c.flags), c.expected);
    EXPECT_TRUE(Contains(Logged(), QStringLiteral("Event result found for track 1 type 1, from 2024-01-01T10:00:02:000 "
                                                  "to 2024-01-01T10:00:02:000")));
}

TEST_F(EventSearchTest, TheEventFilterChoosesTheKinds)
{
    EXPECT_TRUE(Search({0x5, 0x5}, [](TNX::ISearchSession* s) { EXPECT_EQ(s->AddEventFilter(5), S_OK); }).empty());
    // A refused type leaves the filter as it was: empty, so every kind is searched.
    const std::vector<Hit> all =
        Search({0x5, 0x5}, [](TNX::ISearchSession* s) { EXPECT_EQ(s->AddEventFilter(2), E_NOTIMPL); });
    EXPECT_EQ(all.size(), 2u);
    const std::vector<Hit> one = Search({0x5, 0x5}, [](TNX::ISearchSession* s) {
        s->AddEventFilter(6);
        s->AddEventFilter(6);
    });
    EXPECT_EQ(one, (std::vector<Hit>{{1, 6, T(0), T(1), {}}}));
}

TEST_F(EventSearchTest, TheWindowCutsTheTrack)
{
    const std::vector<std::uint32_t> flags(10, 0x1);
    // The sample before the window's start is passed over.
    EXPECT_EQ(Search(flags, [](TNX::ISearchSession* s) { SetFilters(s, T(3.5), T(6.2)); }),
              (std::vector<Hit>{{1, 6, T(4), T(6), {}}}));
    // From a sample's own time the walk takes the records in runs of equal flags: the window's end
    // still cuts the run.
    EXPECT_EQ(Search(flags, [](TNX::ISearchSession* s) { SetFilters(s, T(3), T(6.2)); }),
              (std::vector<Hit>{{1, 6, T(3), T(6), {}}}));
    EXPECT_TRUE(Search(flags, [](TNX::ISearchSession* s) { SetFilters(s, T(20), T(30)); }).empty());
    EXPECT_TRUE(Search(flags, [](TNX::ISearchSession* s) { SetFilters(s, T(6), T(3)); }).empty());
    EXPECT_EQ(Progress(last), (std::vector<LONG>{99, 100}));
}

TEST_F(EventSearchTest, FirstAndLastGivesOneSpanPerKindToTheEndOfItsLastGov)
{
    const auto firstAndLast = [](TNX::ISearchSession* s) { ASSERT_EQ(s->put_FirstAndLastOnly(VARIANT_TRUE), S_OK); };
    // Recorded to the window's end.
    EXPECT_EQ(Search({0, 0x1, 0x1, 0x1, 0x1}, firstAndLast), (std::vector<Hit>{{1, 6, T(1), End(4), {}}}));
    // The window ends after the last occurrence; the gaps inside do not split the span.
    EXPECT_EQ(Search({0, 0, 0x1, 0, 0x1, 0, 0, 0}, firstAndLast), (std::vector<Hit>{{1, 6, T(2), End(4), {}}}));
    // A single occurrence spans its own GOV; kinds are delivered in type order.
    EXPECT_EQ(Search({0, 0x1, 0x1, 0, 0, 0x10, 0, kText | 0x1}, firstAndLast),
              (std::vector<Hit>{{1, 4, T(5), End(5), QStringLiteral("Alarm")}, {1, 6, T(1), End(2), {}}}));
    VARIANT_BOOL value = VARIANT_FALSE;
    ASSERT_EQ(last->get_FirstAndLastOnly(&value), S_OK);
    EXPECT_EQ(value, VARIANT_TRUE);
}

TEST_F(EventSearchTest, ATrackWithoutSamplesIsPassedOver)
{
    Open(WriteSet(dir, QStringLiteral("empty.qzt"),
                  {{1, QStringLiteral("Camera 1"), {}}, {2, QStringLiteral("Camera 2"), Flagged({0x4, 0})}}));
    CComPtr<TNX::ISearchSession> s = Session(TNX::steEvent);
    Run(s);
    EXPECT_EQ(StateOf(s), Quendar::kSessionComplete);
    EXPECT_EQ(Hits(s), (std::vector<Hit>{{2, 1, T(0), T(0), QStringLiteral("Alarm")}}));
}

TEST_F(EventSearchTest, ARecordThatDoesNotReadFailsTheSearchAfterEarlierTracks)
{
    Open(WriteSet(dir, QStringLiteral("bad.qzt"),
                  {{1, QStringLiteral("Camera 1"), Flagged({0x1, 0x1, 0})},
                   {2, QStringLiteral("Camera 2"), Flagged({0x1, 0x1, 0})}},
                  true, [](std::uint32_t track, std::size_t i, Quendar::ByteVector& r) {
                      if (track == 2 && i == 1)
                          r[4] ^= 0xFF; // the GOV magic
                  }));
    CComPtr<TNX::ISearchSession> s = Session(TNX::steEvent);
    Run(s);
    EXPECT_EQ(StateOf(s), Quendar::kSessionFailed);
    EXPECT_EQ(Hits(s), (std::vector<Hit>{{1, 6, T(0), T(1), {}}}));
    VARIANT_BOOL complete = VARIANT_TRUE;
    s->get_IsComplete(&complete);
    EXPECT_EQ(complete, VARIANT_FALSE);
}

} // namespace
