// The VCA searches over generated archives with metadata tracks: the configuration search
// (through the session, and through the codec in both directions) and the forensic search with
// the line-crossing plug-in of the stage tree.
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "metadata.h"
#include "platform/system/module.h"
#include "platform/system/registry.h"
#include "quendar/search/vcaconfigsearch.h"
#include "quendar/search/vcareplay.h"
#include "quendar/search/vcasearch.h"
#include "quendar/tests/search_fixture.h"
#include "qztgen.h"
#include "testsupport/generatedarchives.h"
#include "vca/config.h"
#include "vca/configsearch.h"
#include "vca/forensic.h"

namespace {

using namespace searchtest;

// Runs VCA searches over one generated two-track archive and compares what they report with
// results worked out here from the generator's own settings. The suite makes the archive once and
// SetUp opens it for each test; the session tests then run a search, pump messages until it ends
// and read the recorded events back as spans or hits. Two tests go below the session, to the
// replay client and the codec, whose callbacks fill a local struct through a user pointer. Times
// are 100 ns units counted from 2000-01-01, compared after rounding to milliseconds.
constexpr int kFps = 5;
constexpr int kWidth = 352, kHeight = 288;
constexpr double kDuration = 32;
constexpr double kConfigEvery = 10;
constexpr std::int64_t kStart = 756'864'000'000'000; // the generator's start: 2002-05-26 00:00 UTC
constexpr std::int64_t kFrame = kSecond / kFps;
// Used both for the configured line and for the crossings worked out from the generator, so the
// two cannot drift apart. It has to lie inside the path of the object, or no alarm is expected at
// all.
constexpr std::uint16_t kLineX = 170;

std::int64_t Ms(std::int64_t units)
{
    // Adding half a millisecond first rounds to the nearest instead of down: 14,999 units give 1
    // ms, 15,000 give 2. Expected and reported times both pass through here, so differences below
    // a millisecond mostly vanish.
    return (units + 5000) / 10000;
}

// The stage tree's plug-in folder, as the SDK installs it beside this library.
QString StagePlugins()
{
    return QString::fromStdString(
        (vt::ProgramFolder().parent_path() / "stage" / "bin" / "Zolvo.Tarnix5.Core" / "vca_plugins").string());
}

// Has to return void, because the ASSERT macros leave the function with a plain return.
void SetMachineString(const char16_t* name, const QString& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Zolvo\\Tarnix5", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string text = value.toStdU16String();
    // The size is in bytes and counts the terminating null, as REG_SZ data should: a two-character
    // value is stored as 6 bytes.
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The line-crossing configuration: one vertical line at `x` over the whole picture.
std::vector<std::uint8_t> LineConfiguration(std::uint32_t algorithm, std::uint16_t x)
{
    // The encoder writes straight into this buffer, so the vector must keep its size and storage
    // until EndWrite is done. It is cut to the used length only afterwards.
    std::vector<std::uint8_t> bytes(256);
    vca::C_VCAConfigEncoder e(vca::C_ZLMBitStream(bytes.data(), 256));
    vca::VcaLine line;
    line.id = 7;
    line.x[0] = line.x[1] = x;
    line.y[0] = 0;
    line.y[1] = kHeight;
    // The && chain keeps the order begin, record, end and skips the rest after the first step that
    // fails.
    EXPECT_TRUE(e.BeginWrite(algorithm) && e.WriteRecord20(line) && e.EndWrite());
    bytes.resize(e.GetOutput().UsedBytes());
    return bytes;
}

// Where the generator's object crosses the line on `track`: the frames whose centre lies on
// the other side from the frame before.
std::vector<long> CrossingFrames(int track, long frames)
{
    // These settings have to match the ones SetUpTestSuite gives the archive (one object, same
    // picture size, frame rate and GOP). Otherwise the reference object moves on another path than
    // the recorded one, and the expected crossings are wrong.
    qztgen::MetadataOptions mo;
    mo.objects = 1;
    mo.width = kWidth;
    mo.height = kHeight;
    mo.fps = kFps;
    mo.gop = kFps;
    const qztgen::MetadataTrack reference(mo, track);
    std::vector<long> crossings;
    int previous = 0, y = 0;
    reference.Position(0, 0, &previous, &y);
    for (long f = 1; f < frames; ++f) {
        int x = 0;
        reference.Position(0, f, &x, &y);
        // A centre exactly on the line counts as the left side. Moving from 168 to 170 is
        // therefore no crossing, while 170 to 172 is one, reported at the later frame. The same
        // holds on the way back: 172 to 170 crosses.
        if ((previous <= kLineX) != (x <= kLineX))
            crossings.push_back(f);
        previous = x;
    }
    return crossings;
}

// One reported configuration with the time it was in force, in milliseconds. The defaulted
// comparison includes the bytes, which lets the forward and backward reports be compared whole;
// expected spans leave the bytes empty and are compared field by field.
struct Span {
    std::int64_t fromMs, toMs;
    std::vector<std::uint8_t> configuration;
    bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Span& s)
{
    return os << "{" << s.fromMs << " to " << s.toMs << ", " << s.configuration.size() << " bytes}";
}

// The configuration number whose name the reported bytes carry (UTF-16 big-endian), 0 for none.
int NameNumber(const std::vector<std::uint8_t>& bytes)
{
    // Stops at 9 because the match is a plain substring search: "Configuration 1" would also be
    // found inside "Configuration 10". The archive needs just 1 to 4, with changes at 0, 10, 20
    // and 30 s.
    for (int n = 1; n < 10; ++n) {
        const std::string name = "Configuration " + std::to_string(n);
        std::vector<std::uint8_t> wide;
        for (char c : name) {
            wide.push_back(0);
            wide.push_back(static_cast<std::uint8_t>(c));
        }
        if (std::search(bytes.begin(), bytes.end(), wide.begin(), wide.end()) != bytes.end())
            return n;
    }
    return 0;
}

// Fixture for the whole file: it owns the shared archive, turns session events into comparable
// values and works out what a correct search has to report.
class VcaSearchTest : public vt::testing::ArchiveSuite<SearchTest> {
protected:
    static void SetUpTestSuite()
    {
        ArchiveSuite::SetUpTestSuite();
        // Whatever is changed here must be changed in CrossingFrames too, and the expectations
        // follow kDuration and kConfigEvery. With 32 s at 5 frames a second, each track has 160
        // frames.
        qztgen::Options o = Archives().Options(QStringLiteral("vca.qzt"));
        o.tracks = 2;
        o.duration = kDuration;
        o.fps = kFps;
        o.gop = kFps;
        o.width = kWidth;
        o.height = kHeight;
        o.distinctGops = 2;
        o.vcaObjects = 1;
        o.vcaConfigEvery = kConfigEvery;
        Archives().Generate(o);
    }
    static void TearDownTestSuite() { ArchiveSuite::TearDownTestSuite(); }
    void SetUp() override
    {
        SearchTest::SetUp();
        ASSERT_TRUE(Archives().Made());
        // The plug-in folder is set before any session of the test exists, so that a forensic
        // search finds the folder in place when it starts.
        SetMachineString(u"VcaPluginPathOverride", StagePlugins());
        // Checked up front so that a missing plug-in is reported as such, and not as a forensic
        // search that fails for no visible reason.
        ASSERT_TRUE(std::filesystem::exists((StagePlugins() + QStringLiteral("/pluginlinecross.so")).toStdString()));
        Open(Archives().Path(QStringLiteral("vca.qzt")));
    }
    void TearDown() override
    {
        // The base class cleans up first, and the wait follows, so that searches let go during
        // that clean-up are waited for too. Without it, a search still being freed could overlap
        // the next test.
        SearchTest::TearDown();
        // The engine frees a search on a thread of its own.
        PumpUntil([] { return !vca::KERT_teardownsPending(); });
    }

    static long Frames() { return static_cast<long>(kDuration * kFps); }
    static std::int64_t FrameTime(long f) { return kStart + f * kFrame; }

    // The spans a forward search reports for one track, with the configuration numbers.
    static std::vector<std::pair<Span, int>> ExpectedForward()
    {
        // The end of a configuration that no later one replaces: 4,294,967,295 s, or
        // 4,294,967,295,000 ms. The cast comes before the multiplication because the product does
        // not fit in 32 bits.
        const std::int64_t open = (std::int64_t(0xFFFFFFFFu) * 1000) + 0;
        std::vector<std::int64_t> changes;
        for (double t = 0; t < kDuration; t += kConfigEvery)
            changes.push_back(Ms(FrameTime(static_cast<long>(t * kFps)) - kTwoThousand()));
        std::vector<std::pair<Span, int>> spans;
        // The first configuration is expected twice, once from time 0 to its own start and once
        // with its real span. Four changes therefore give five spans, numbered 1, 1, 2, 3, 4, the
        // last with the open end.
        spans.push_back({{0, changes[0], {}}, 1});
        for (std::size_t i = 0; i < changes.size(); ++i)
            spans.push_back({{changes[i], i + 1 < changes.size() ? changes[i + 1] : open, {}}, int(i) + 1});
        return spans;
    }
    static constexpr std::int64_t kTwoThousand() { return 0; }

    // Keeps the order in which the events fired, which the tests rely on. Each result's number
    // comes from the name inside its bytes, so a right span with the wrong configuration is still
    // noticed.
    std::vector<std::pair<Span, int>> ConfigResults(TNX::ISearchSession* session)
    {
        std::vector<std::pair<Span, int>> spans;
        for (const Fired& f : EventsOf(session)) {
            if (f.id != TNX::_ISearchSessionEvents::Dispid::VcaConfigResultAvailable)
                continue;
            EXPECT_EQ(f.args.at(0).lVal, Quendar::kVcaConfigSearchType);
            CComQIPtr<TNX::IVcaConfigSearchResult> r(f.args.at(1).pdispVal);
            CComPtr<TNX::ITime64> start, end;
            CComPtr<TNX::IVcaConfigData> data;
            EXPECT_EQ(r->get_ConfigStartTime(&start.p), S_OK);
            EXPECT_EQ(r->get_ConfigEndTime(&end.p), S_OK);
            EXPECT_EQ(r->get_Configuration(&data.p), S_OK);
            Span s{Ms(UnitsOf(start)), Ms(UnitsOf(end)), {}};
            EXPECT_EQ(Quendar::ReadVcaConfigBytes(data, &s.configuration), S_OK);
            spans.push_back({s, NameNumber(s.configuration)});
        }
        return spans;
    }

    // Checks the algorithm id of each alarm against 0x00A10001, so it suits searches configured
    // with that algorithm, or ones expected to raise no alarm.
    std::vector<Hit> Alarms(TNX::ISearchSession* session)
    {
        std::vector<Hit> hits;
        for (const Fired& f : EventsOf(session)) {
            if (f.id != TNX::_ISearchSessionEvents::Dispid::ResultAvailable)
                continue;
            EXPECT_EQ(f.args.at(0).lVal, Quendar::kVcaSearchType);
            CComQIPtr<TNX::ISearchResult> r(f.args.at(1).pdispVal);
            Hit h;
            CComPtr<TNX::ITime64> start, end;
            CComBSTR text;
            LONG algorithm = 0;
            r->get_TrackID(&h.track);
            r->get_EventType(&h.type);
            r->get_StartTime(&start.p);
            r->get_EndTime(&end.p);
            r->get_Text(&text);
            r->get_AlgorithmID(&algorithm);
            EXPECT_EQ(static_cast<std::uint32_t>(algorithm), 0x00A10001u);
            h.start = Ms(UnitsOf(start));
            h.end = Ms(UnitsOf(end));
            h.text = text.ToQString();
            hits.push_back(h);
        }
        return hits;
    }

    // The alarms the plug-in must raise on `track`: at every crossing frame, until the next.
    std::vector<Hit> ExpectedAlarms(LONG track)
    {
        std::vector<Hit> hits;
        for (long f : CrossingFrames(static_cast<int>(track), Frames())) {
            // An alarm lasts one frame: a crossing at frame 10 runs from 2.0 s to 2.2 s after the
            // start. The last frame, 159, has no successor, so its alarm would be closed by the
            // end of the filter range instead.
            const std::int64_t end = f + 1 < Frames() ? FrameTime(f + 1) : FilterEnd();
            hits.push_back({track, Quendar::kVcaAlarmEventType, Ms(FrameTime(f)), Ms(end),
                            QStringLiteral("object 1 crossed line 7")});
        }
        return hits;
    }

    static std::int64_t FilterEnd() { return kStart + 3600 * kSecond; }

    // Builds a forensic session that is ready to run but not started. The range, from a minute
    // before the recording to an hour after its start, covers all 32 s. With no tracks given, no
    // identifier filter is set and both tracks are searched.
    CComPtr<TNX::ISearchSession> Forensic(std::uint32_t algorithm, std::vector<LONG> tracks = {})
    {
        CComPtr<TNX::ISearchSession> session = Session(Quendar::kVcaSearchType);
        SetFilters(session, kStart - 60 * kSecond, FilterEnd());
        for (LONG t : tracks)
            EXPECT_EQ(session->AddIdentifierFilter(t), S_OK);
        const std::vector<std::uint8_t> bytes = LineConfiguration(algorithm, kLineX);
        CComPtr<TNX::IVcaConfigData> data;
        EXPECT_EQ(Quendar::MakeVcaConfigData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &data.p), S_OK);
        EXPECT_EQ(session->put_VcaConfigDataFilter(data), S_OK);
        return session;
    }
};

TEST_F(VcaSearchTest, ConfigurationSearchReportsEveryChangeOfEveryTrack)
{
    CComPtr<TNX::ISearchSession> session = Session(Quendar::kVcaConfigSearchType);
    ASSERT_TRUE(session);
    Run(session);
    EXPECT_EQ(StateOf(session), Quendar::kSessionComplete);

    const auto results = ConfigResults(session);
    const auto one = ExpectedForward();
    // Five spans for each of the two tracks. The modulo below expects all results of one track
    // before those of the other, not mixed by time.
    ASSERT_EQ(results.size(), 2 * one.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& [span, number] = results[i];
        const auto& [want, wantNumber] = one[i % one.size()];
        EXPECT_EQ(span.fromMs, want.fromMs) << i;
        EXPECT_EQ(span.toMs, want.toMs) << i;
        EXPECT_EQ(number, wantNumber) << i;
        // The configuration keeps the recorded one's algorithm, the generator's format id.
        ASSERT_GE(span.configuration.size(), 4u);
        EXPECT_EQ(vca::LoadBe32(span.configuration.data()), 0x04000001u);
    }
    // A configuration reported twice (first found, then with its whole span) is the same.
    EXPECT_EQ(results[0].first.configuration, results[1].first.configuration);
    // Results 1 and 2 are configurations 1 and 2, so their bytes must differ. This shows that the
    // equality above is not met by a search that repeats the same bytes each time.
    EXPECT_NE(results[1].first.configuration, results[2].first.configuration);
}

// The replay source ends every replay it was not stopped in with one end signal (-1), also for a
// track the archive does not have; each ZLM unit gives its time reference first.
TEST_F(VcaSearchTest, ReplaySourceSignalsTheEndOfEveryReplayOnce)
{
    CComPtr<TNX::IMediaFileReader> reader;
    ASSERT_EQ(wrapper->GetReader(&reader.p), S_OK);
    // Atomic because the replay's callbacks may run on another thread while the test pumps.
    // Declared before the client in the loop, the instance also outlives it.
    struct Seen {
        std::atomic<int> packets{0}, ends{0}, syncs{0}, packetsBeforeSync{0};
        std::atomic<std::uint32_t> firstSecond{0};
    };
    struct Case {
        ULONG track;
        std::int32_t speed;
        bool hasData;
    };
    // The third track id has 2 in its low 16 bits. A source that cut the id to 16 bits would find
    // track 2 and deliver data where none is expected.
    for (const Case c : {Case{2, 9999, true}, Case{2, -9999, true}, Case{0x00010002, 9999, false}}) {
        Seen seen;
        auto client = Quendar::CKERTProxyReplayClient::Create(reader, c.track, std::make_shared<Quendar::CVcaWakeUp>());
        client->registerSyncInfoCallback(
            [](void* user, std::uint32_t seconds, std::uint32_t, std::uint32_t) {
                auto* s = static_cast<Seen*>(user);
                if (s->syncs++ == 0)
                    s->firstSecond.store(seconds);
            },
            &seen);
        // Starts outside the recording on the side the replay comes from: second 75,686,300
        // forward, 100 s before the data, or 75,686,500 backward, 68 s after its end.
        const std::int32_t position = static_cast<std::int32_t>(kStart / kSecond) + (c.speed > 0 ? -100 : 100);
        client->start(
            5000, c.speed, 0, position,
            [](void* user, const std::uint8_t* packet, std::int32_t length) {
                auto* s = static_cast<Seen*>(user);
                if (!packet && length == -1)
                    ++s->ends;
                else if (s->packets++ >= 0 && s->syncs.load() == 0)
                    ++s->packetsBeforeSync;
            },
            &seen);
        // The client has to have stopped by itself before Shutdown, since a replay that is stopped
        // from outside need not give the end signal counted below.
        ASSERT_TRUE(PumpUntil([&] { return !client->Running(); }));
        client->Shutdown();
        EXPECT_EQ(seen.ends.load(), 1) << c.track;
        EXPECT_EQ(seen.packetsBeforeSync.load(), 0) << c.track;
        EXPECT_EQ(client->UnitCount(), c.hasData ? static_cast<std::uint64_t>(Frames()) : 0u) << c.track;
        EXPECT_EQ(seen.packets.load() > 0, c.hasData) << c.track;
        if (c.hasData) {
            EXPECT_EQ(client->CurrentTrack(), c.track);
            // Forward from before the track begins at its first record; backward at its last
            // (a record of one second, its frames in order).
            const std::int64_t first = c.speed > 0 ? FrameTime(0) : FrameTime(Frames() - kFps);
            // Backward, the first frame seen is 160 - 5 = 155, which is 31 s into the recording:
            // second 75,686,431. Forward it is second 75,686,400.
            EXPECT_EQ(seen.firstSecond.load(), static_cast<std::uint32_t>(first / kSecond)) << c.speed;
        }
    }
}

// The codec's configuration search over the archive's replay source, forward and backward.
TEST_F(VcaSearchTest, ConfigurationReplayFindsTheSameSpansInBothDirections)
{
    CComPtr<TNX::IMediaFileReader> reader;
    ASSERT_EQ(wrapper->GetReader(&reader.p), S_OK);
    // The lock guards the spans, which the search's callback appends while the test thread waits.
    // The end flag is a separate atomic, so the waiting loop can poll it without the lock.
    struct Collected {
        std::mutex lock;
        std::vector<Span> spans;
        std::atomic<bool> ended{false};
    };
    const auto run = [&](std::int32_t layer) {
        Collected c;
        auto wake = std::make_shared<Quendar::CVcaWakeUp>();
        auto client = Quendar::CKERTProxyReplayClient::Create(reader, 2, wake);
        const auto callback = [](void* user, std::uint32_t s0, std::uint32_t ms0, std::uint32_t s1, std::uint32_t ms1,
                                 const std::uint8_t* bytes, std::uint32_t length) {
            auto* into = static_cast<Collected*>(user);
            // A call without bytes marks the end of the search and carries no span, so it must be
            // handled before the bytes are used.
            if (!bytes) {
                into->ended.store(true);
                return;
            }
            std::lock_guard lock(into->lock);
            into->spans.push_back(
                {std::int64_t(s0) * 1000 + ms0, std::int64_t(s1) * 1000 + ms1, {bytes, bytes + length}});
        };
        // Five seconds of margin on both sides, 75,686,395 to 75,686,437, keep the first and the
        // last configuration well inside the range.
        const std::int32_t from = static_cast<std::int32_t>(kStart / kSecond) - 5;
        const std::int32_t to = static_cast<std::int32_t>(kStart / kSecond + kDuration) + 5;
        vca::SEARCH_Handle h = vca::SEARCH_start(client->MakeWrapper(), from, to, layer, &c, callback);
        EXPECT_TRUE(h);
        EXPECT_TRUE(PumpUntil([&] { return c.ended.load(); }));
        client->Shutdown();
        // Stopping a search that released itself changes nothing.
        vca::SEARCH_stop(h);
        std::lock_guard lock(c.lock);
        return c.spans;
    };
    // The layer argument picks the direction: 0 searches forward, 1 backward.
    const std::vector<Span> forward = run(0);
    std::vector<Span> backward = run(1);
    const auto expected = ExpectedForward();
    ASSERT_EQ(forward.size(), expected.size());
    for (std::size_t i = 0; i < forward.size(); ++i) {
        EXPECT_EQ(forward[i].fromMs, expected[i].first.fromMs) << i;
        EXPECT_EQ(forward[i].toMs, expected[i].first.toMs) << i;
        EXPECT_EQ(NameNumber(forward[i].configuration), expected[i].second) << i;
    }
    // Backward, the latest comes first; read back to front, it is the forward report.
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);
}

TEST_F(VcaSearchTest, ForensicSearchReportsEveryLineCrossingOfEverySelectedTrack)
{
    CComPtr<TNX::ISearchSession> session = Forensic(0x00A10001);
    Run(session);
    EXPECT_EQ(StateOf(session), Quendar::kSessionComplete);
    std::vector<Hit> expected = ExpectedAlarms(1);
    const std::vector<Hit> second = ExpectedAlarms(2);
    expected.insert(expected.end(), second.begin(), second.end());
    // Guards against an empty pass: if the object never crossed the line, a search that found
    // nothing would match the expectation.
    ASSERT_FALSE(ExpectedAlarms(1).empty());
    EXPECT_EQ(Alarms(session), expected);
}

// Tracks are chosen by their full id: 33 is not track 1, and an archive without the track gives
// a search that ends by itself without results.
TEST_F(VcaSearchTest, TracksAreSelectedByTheirFullIds)
{
    struct Case {
        std::vector<LONG> filter;
        std::vector<LONG> analysed;
    };
    // The last case filters for 2 before 1 but expects track 1 first: the results follow the track
    // order, not the order in which filters were added.
    const Case cases[] = {{{2}, {2}}, {{33}, {}}, {{2, 1}, {1, 2}}};
    for (const Case& c : cases) {
        CComPtr<TNX::ISearchSession> session = Forensic(0x00A10001, c.filter);
        Run(session);
        EXPECT_EQ(StateOf(session), Quendar::kSessionComplete);
        std::vector<Hit> expected;
        for (LONG t : c.analysed) {
            const std::vector<Hit> more = ExpectedAlarms(t);
            expected.insert(expected.end(), more.begin(), more.end());
        }
        EXPECT_EQ(Alarms(session), expected) << c.filter.front();
    }
}

// The end of the range ends the search by itself: the alarms up to it, the last one ended there.
TEST_F(VcaSearchTest, ForensicSearchEndsAtTheEndOfItsRange)
{
    const std::int64_t end = kStart + 20 * kSecond;
    CComPtr<TNX::ISearchSession> session = Forensic(0x00A10001, {1});
    // Replaces the wide range that Forensic has set.
    SetFilters(session, kStart, end);
    Run(session);
    EXPECT_EQ(StateOf(session), Quendar::kSessionComplete);
    std::vector<Hit> expected;
    // The end is inclusive. An alarm at frame 99 (19.8 s) ends at 20.0 s and stays as it is; one
    // at frame 100 starts exactly at the end, is still expected, and is cut from 20.2 s to zero
    // length.
    for (Hit h : ExpectedAlarms(1))
        if (h.start <= Ms(end)) {
            h.end = std::min(h.end, Ms(end));
            expected.push_back(h);
        }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Alarms(session), expected);
}

// Two searches at once keep their own alarm state: each reports what it would alone.
TEST_F(VcaSearchTest, ConcurrentForensicSearchesDoNotShareTheirAlarmState)
{
    CComPtr<TNX::ISearchSession> one = Forensic(0x00A10001, {1});
    CComPtr<TNX::ISearchSession> two = Forensic(0x00A10001, {2});
    // Both are started before either is waited for, so that they can overlap. Different tracks
    // make any alarm that strays into the other search visible.
    ASSERT_EQ(one->Start(0), S_OK);
    ASSERT_EQ(two->Start(0), S_OK);
    ASSERT_TRUE(WaitForEnd(one));
    ASSERT_TRUE(WaitForEnd(two));
    EXPECT_EQ(Alarms(one), ExpectedAlarms(1));
    EXPECT_EQ(Alarms(two), ExpectedAlarms(2));
}

// A search that cannot run says so at once instead of waiting for its time-out.
TEST_F(VcaSearchTest, ForensicSearchWithoutPluginOrConfigurationFailsAtOnce)
{
    CComPtr<TNX::ISearchSession> noPlugin = Forensic(0x00770001);
    Run(noPlugin);
    EXPECT_EQ(StateOf(noPlugin), Quendar::kSessionFailed);
    // Preset to true, so the check below also fails if the call succeeds without writing its
    // result.
    VARIANT_BOOL complete = VARIANT_TRUE;
    EXPECT_EQ(noPlugin->get_IsComplete(&complete), S_OK);
    EXPECT_EQ(complete, VARIANT_FALSE);
    EXPECT_TRUE(Alarms(noPlugin).empty());

    CComPtr<TNX::ISearchSession> noConfiguration = Session(Quendar::kVcaSearchType);
    // The refused null leaves the session without a configuration, which is the state the run
    // below needs.
    EXPECT_EQ(noConfiguration->put_VcaConfigDataFilter(nullptr), E_INVALIDARG);
    Run(noConfiguration);
    EXPECT_EQ(StateOf(noConfiguration), Quendar::kSessionFailed);
    EXPECT_TRUE(Contains(Logged(), QStringLiteral("No Vca Config Data available for search")));
}

// Stop and the time-out end a running search at once, in state 3, long before its data ends.
TEST_F(VcaSearchTest, StopAndTimeoutEndARunningSearchPromptly)
{
    for (const LONG type : {Quendar::kVcaSearchType, Quendar::kVcaConfigSearchType}) {
        for (const bool timeout : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (timeout ? " time-out" : " stop"));
            HeldReaderClass held;
            std::atomic<int> steps{0};
            // Returning false lets the read go on, so the gate is used here just to count and slow
            // the reads. At 40 ms each, a time-out of 300 ms falls after about seven of them, well
            // below the limit of 16 checked later.
            held.gate.holds = [&](const char* operation) {
                if (std::strcmp(operation, "GetNextSample") == 0) {
                    ++steps;
                    std::this_thread::sleep_for(std::chrono::milliseconds(40));
                }
                return false;
            };
            CComPtr<TNX::ISearchSession> session =
                type == Quendar::kVcaSearchType ? Forensic(0x00A10001) : Session(Quendar::kVcaConfigSearchType);
            ASSERT_EQ(session->Start(timeout ? 300 : 0), S_OK);
            // Waits until the search is really reading; a stop before that would not show that a
            // running search can be interrupted.
            ASSERT_TRUE(PumpUntil([&] { return steps.load() >= 3; }));
            if (!timeout) {
                ASSERT_EQ(session->Stop(), S_OK);
            }
            ASSERT_TRUE(WaitForEnd(session));
            EXPECT_EQ(StateOf(session), Quendar::kSessionStopped);
            // Each track has one record a second: the search had most of them still to read.
            EXPECT_LT(steps.load(), static_cast<int>(kDuration) / 2);
            // A further Stop on a session that has already ended must do no harm; its return value
            // is not looked at.
            session->Stop();
        }
    }
}

// What the codec's configuration calls give: a result per configuration with an algorithm, at
// the instants given (2024-01-01 is day 45292); the ending call without bytes only when both
// times are 0.
TEST_F(VcaSearchTest, ConfigurationCallsBecomeResults)
{
    CComPtr<TNX::ISearchSession> session = Session(Quendar::kVcaConfigSearchType);
    auto* self = static_cast<Quendar::CVcaConfigSearchSession*>(session.p);
    const std::uint8_t config[] = {0x04, 0x00, 0x00, 0x01, 9, 9};
    const std::uint8_t none[] = {0, 0, 0, 0, 9, 9};
    // Of the three calls, the first alone may give a result. The second has algorithm 0 and is
    // logged instead; the third has no bytes, but its end time of 5 s means it is not the ending
    // call either.
    Quendar::CVcaConfigSearchSession::OnConfiguration(self, 757382400, 0, 757382460, 250, config, sizeof config);
    Quendar::CVcaConfigSearchSession::OnConfiguration(self, 757382400, 0, 757382460, 250, none, sizeof none);
    Quendar::CVcaConfigSearchSession::OnConfiguration(self, 0, 0, 5, 0, nullptr, 0);
    PumpPending();
    std::vector<DATE> starts;
    for (const Fired& f : EventsOf(session))
        if (f.id == TNX::_ISearchSessionEvents::Dispid::VcaConfigResultAvailable) {
            CComQIPtr<TNX::IVcaConfigSearchResult> r(f.args.at(1).pdispVal);
            CComPtr<TNX::ITime64> start;
            DATE utc = 0;
            ASSERT_EQ(r->get_ConfigStartTime(&start.p), S_OK);
            start->get_UTC(&utc);
            starts.push_back(utc);
        }
    ASSERT_EQ(starts.size(), 1u);
    // 757,382,400 s are 8,766 days after 2000-01-01, which is day 36,526 as a DATE: together
    // 45,292.
    EXPECT_DOUBLE_EQ(starts[0], 45292.0);
    EXPECT_TRUE(Contains(Logged(), QStringLiteral("Detected data with viproc id 0x00000000, 0")));
}

TEST_F(VcaSearchTest, AlarmInformationIsReadFromItsElements)
{
    struct Case {
        const char16_t* text;
        std::optional<std::int64_t> start, end;
        const char16_t* words;
    };
    // Times are seconds in the text and 100 ns units in the result, so 100.5 becomes
    // 1,005,000,000. A start of 0 takes the value of the end. An end of 0 keeps both times but
    // drops the text. If the end element is missing or cut off, neither time is set, even though a
    // start could be read.
    const Case cases[] = {
        {u"<a><start>100.5</start><end>160</end><text>word</text></a>", 1'005'000'000, 1'600'000'000, u"word"},
        {u"<start>0</start><end>160</end><text>word</text>", 1'600'000'000, 1'600'000'000, u"word"},
        {u"<start>12</start><end>0</end><text>word</text>", 120'000'000, 0, u""},
        {u"<start>100</start><text>word</text>", std::nullopt, std::nullopt, u""},
        {u"<start>100</start><end", std::nullopt, std::nullopt, u""},
    };
    for (const Case& c : cases) {
        const Quendar::VcaAlarmInfo info = Quendar::ParseVcaAlarmInfo(QString::fromUtf16(c.text));
        EXPECT_EQ(info.start, c.start) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(info.end, c.end) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(info.text, QString::fromUtf16(c.words));
    }
}

TEST_F(VcaSearchTest, VcaSessionMembers)
{
    for (const LONG type : {Quendar::kVcaSearchType, Quendar::kVcaConfigSearchType}) {
        CComPtr<TNX::ISearchSession> session = Session(type);
        LONG got = 0;
        EXPECT_EQ(session->get_Type(&got), S_OK);
        EXPECT_EQ(got, type);
        // Event filter 0 is accepted and others are refused as not implemented, for both session
        // types.
        EXPECT_EQ(session->AddEventFilter(0), S_OK);
        EXPECT_EQ(session->AddEventFilter(4), E_NOTIMPL);
        EXPECT_EQ(session->AddEventFilter(23), E_NOTIMPL);
        // Stopping a session that was never started succeeds.
        EXPECT_EQ(session->Stop(), S_OK);
    }
    CComPtr<TNX::ISearchSession> config = Session(Quendar::kVcaConfigSearchType);
    CComPtr<TNX::IVcaConfigData> data;
    // The two types refuse differently: the configuration search does not support this filter at
    // all, while the forensic search supports it but has none set yet, and reports E_POINTER
    // although the pointer passed in is valid.
    EXPECT_EQ(config->get_VcaConfigDataFilter(&data.p), CO_E_NOT_SUPPORTED);
    CComPtr<TNX::ISearchSession> forensic = Session(Quendar::kVcaSearchType);
    EXPECT_EQ(forensic->get_VcaConfigDataFilter(&data.p), E_POINTER);
}

} // namespace
