#include "vca/forensic.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bits.h"
#include "replay_source.h"
#include "testsupport/pump.h"
#include "vca/layerencoder.h"
#include "vca/object.h"
#include "vca/trajectory.h"

extern "C" {
struct FakePluginState {
    std::atomic<int> created, destroyed, data, ends, processing, destroyedWhileProcessing, objects;
};
struct SlotsPluginState {
    std::atomic<int> destroyed, lastDestroyFlags, unnamed;
    std::atomic<int> configures, configureA, configureB, configureC;
    std::atomic<int> data, ends, endMarkers;
    std::atomic<int> algorithms, lastConfigurationLength;
    std::atomic<unsigned> lastAlgorithm;
    std::atomic<int> callbacks, options;
};
}

namespace {

namespace fs = std::filesystem;
using vcatest::AppendUnit;
using vcatest::Packet;
using vcatest::ScriptPacket;
using vcatest::ScriptSource;

constexpr std::uint32_t kS0 = 757382400;
const std::uint8_t kFakeConfiguration[] = {0x00, 0xB1, 0x00, 0x01, 0, 0, 0, 0};

fs::path FakePlugin()
{
    return fs::read_symlink("/proc/self/exe").parent_path() / "vca_fake_plugins" / "pluginfake.so";
}

// The state of the copy at `path`, the one the engine loads.
FakePluginState* State(const fs::path& path)
{
    void* library = dlopen(path.c_str(), RTLD_NOW);
    auto get = library ? reinterpret_cast<FakePluginState* (*)()>(dlsym(library, "fakePluginState")) : nullptr;
    return get ? get() : nullptr;
}

bool WaitFor(const std::function<bool()>& done)
{
    return vt::testing::PumpUntil(done, std::chrono::seconds(5));
}

struct Reports {
    std::atomic<int> calls{0}, finals{0}, alarms{0};
    std::atomic<int> lastProgress{0};
    static void Callback(void* user, std::uint32_t, std::uint32_t, std::int32_t progress, std::int32_t alarm)
    {
        auto* r = static_cast<Reports*>(user);
        ++r->calls;
        if (alarm == 1)
            ++r->alarms;
        r->lastProgress.store(progress);
        if (progress == 100 || progress == -1)
            ++r->finals;
    }
};

// Forward packets one frame apart, each after its time reference.
std::vector<ScriptPacket> Frames(int count)
{
    std::vector<ScriptPacket> script;
    for (int i = 1; i <= count; ++i) {
        ScriptPacket p;
        p.bytes = Packet(static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i) * 18000u);
        AppendUnit(p.bytes, vca::ZLM_MotionMapTag, std::vector<std::uint8_t>(6, 0));
        p.seconds = kS0 + static_cast<std::uint32_t>(i) / 5;
        p.milliseconds = static_cast<std::uint32_t>(i % 5) * 200;
        script.push_back(p);
    }
    return script;
}

class ForensicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(FakePlugin()));
        m_root = fs::temp_directory_path() / ("vca-forensic-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "plugins");
        fs::copy_file(FakePlugin(), m_root / "plugins" / "pluginfake.so");
        vca::KERT_setPluginPath((m_root / "plugins").c_str());
        ASSERT_NE(State(m_root / "plugins" / "pluginfake.so"), nullptr);
    }
    void TearDown() override
    {
        EXPECT_TRUE(WaitFor([] { return !vca::KERT_teardownsPending(); }));
        fs::remove_all(m_root);
    }
    vca::KERT_SearchHandle* Start(std::vector<ScriptPacket> script, bool endStream, Reports& reports,
                                  ScriptSource::Shared& shared)
    {
        return vca::KERT_startSearch(std::make_unique<ScriptSource>(std::move(script), shared, endStream),
                                     kFakeConfiguration, sizeof kFakeConfiguration, kS0, kS0 + 3600, 0, &reports,
                                     &Reports::Callback);
    }
    fs::path m_root;
};

// The plug-in folder is the only place plug-ins come from: not a relative folder the loader
// would resolve against the working folder, not a link to a library elsewhere, and only the
// libraries named as plug-ins.
TEST_F(ForensicTest, PluginsLoadOnlyFromTheConfiguredFolder)
{
    fs::create_directories(m_root / "linked");
    fs::create_symlink(m_root / "plugins" / "pluginfake.so", m_root / "linked" / "pluginfake.so");
    fs::create_directories(m_root / "misnamed");
    fs::copy_file(FakePlugin(), m_root / "misnamed" / "fake.so");
    const fs::path previous = fs::current_path();
    fs::current_path(m_root);
    struct Case {
        std::string folder;
        bool loads;
    };
    const Case cases[] = {
        {(m_root / "plugins").string(), true},   {"plugins", false}, {(m_root / "linked").string(), false},
        {(m_root / "misnamed").string(), false}, {"", false},
    };
    for (const Case& c : cases) {
        vca::KERT_setPluginPath(c.folder.c_str());
        Reports reports;
        ScriptSource::Shared shared;
        vca::KERT_SearchHandle* h = Start({}, false, reports, shared);
        EXPECT_EQ(h != nullptr, c.loads) << c.folder;
        if (h) {
            vca::KERT_stopSearch(h);
            // The teardown runs on a thread of its own and ends by destroying the source, which
            // still writes to this iteration's state.
            EXPECT_TRUE(WaitFor([&] { return shared.destroyed.load(); })) << c.folder;
        } else {
            // A start that failed is not reported as a finished search.
            EXPECT_EQ(reports.calls.load(), 0) << c.folder;
            EXPECT_TRUE(WaitFor([&] { return shared.destroyed.load(); })) << c.folder;
        }
    }
    fs::current_path(previous);
}

TEST_F(ForensicTest, ForwardHandsPacketsOnFifteenBehindAndTheRestAtTheEnd)
{
    FakePluginState* state = State(m_root / "plugins" / "pluginfake.so");
    struct Case {
        bool endStream;
        int duringReplay, atEnd, ends;
    };
    for (const Case c : {Case{false, 5, 0, 0}, Case{true, 5, 15, 1}}) {
        const int data = state->data.load(), ends = state->ends.load();
        Reports reports;
        ScriptSource::Shared shared;
        vca::KERT_SearchHandle* h = Start(Frames(20), c.endStream, reports, shared);
        ASSERT_NE(h, nullptr);
        if (c.endStream) {
            ASSERT_TRUE(WaitFor([&] { return reports.finals.load() > 0; }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return state->data.load() - data >= c.duringReplay; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(state->data.load() - data, c.duringReplay + c.atEnd) << c.endStream;
        EXPECT_EQ(state->ends.load() - ends, c.ends) << c.endStream;
        if (c.endStream) {
            EXPECT_EQ(reports.lastProgress.load(), -1);
        }
        vca::KERT_stopSearch(h);
        ASSERT_TRUE(WaitFor([] { return !vca::KERT_teardownsPending(); }));
        // Stopped before the end of its data, a search gives no end call.
        EXPECT_EQ(state->ends.load() - ends, c.ends) << c.endStream;
    }
}

// The plug-in's option text always ends within the engine's buffer, whatever the plug-in wrote;
// once the search is torn down, its handle answers no more.
TEST_F(ForensicTest, OptionTextsAreTerminatedAndGoneHandlesAnswerMinusOne)
{
    Reports reports;
    ScriptSource::Shared shared;
    vca::KERT_SearchHandle* h = Start({}, false, reports, shared);
    ASSERT_NE(h, nullptr);
    std::vector<char16_t> out(4096, u'?');
    EXPECT_EQ(vca::KERT_getOption(h, "alarmStateInfo", out.data(), 4096), 2048);
    EXPECT_EQ(out[2046], u'x');
    EXPECT_EQ(out[2047], u'\0');
    EXPECT_EQ(vca::KERT_getOption(h, "alarmStateInfo", out.data(), 100), 0);
    vca::KERT_stopSearch(h);
    EXPECT_EQ(reports.lastProgress.load(), 100);
    ASSERT_TRUE(WaitFor([] { return !vca::KERT_teardownsPending(); }));
    EXPECT_EQ(vca::KERT_getOption(h, "alarmStateInfo", out.data(), 4096), -1);
    EXPECT_EQ(vca::KERT_getOption(nullptr, "alarmStateInfo", out.data(), 4096), -1);
}

// The teardown frees the plug-in only once the source, which calls into it, is gone.
TEST_F(ForensicTest, TeardownWaitsForTheThreadThatUsesThePlugin)
{
    FakePluginState* state = State(m_root / "plugins" / "pluginfake.so");
    const int destroyed = state->destroyed.load(), early = state->destroyedWhileProcessing.load();
    for (int round = 0; round < 5; ++round) {
        Reports reports;
        ScriptSource::Shared shared;
        vca::KERT_SearchHandle* h = Start(Frames(3000), false, reports, shared);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(WaitFor([&] { return state->processing.load() > 0; }));
        vca::KERT_stopSearch(h);
        ASSERT_TRUE(WaitFor([] { return !vca::KERT_teardownsPending(); }));
    }
    EXPECT_EQ(state->destroyed.load() - destroyed, 5);
    EXPECT_EQ(state->destroyedWhileProcessing.load() - early, 0);
}

// A plug-in whose table was laid out entry by entry is called in the entries it expects: the
// destructor in 0 with argument 1, Configure in 3, ProcessData in 4, SetAlgorithm in 5, the
// alarm callback in 9 and the options in 10, and never in the unnamed ones.
TEST_F(ForensicTest, APluginIsCalledInTheEntriesOfItsTable)
{
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path() / "vca_slots_plugins" / "pluginslots.so";
    ASSERT_TRUE(fs::exists(built));
    fs::create_directories(m_root / "slots");
    fs::copy_file(built, m_root / "slots" / "pluginslots.so");
    void* library = dlopen((m_root / "slots" / "pluginslots.so").c_str(), RTLD_NOW);
    auto get = library ? reinterpret_cast<SlotsPluginState* (*)()>(dlsym(library, "slotsPluginState")) : nullptr;
    ASSERT_NE(get, nullptr);
    SlotsPluginState* state = get();
    vca::KERT_setPluginPath((m_root / "slots").c_str());

    const std::uint8_t configuration[] = {0x00, 0xB3, 0x00, 0x01, 1, 2, 3, 4, 5};
    Reports reports;
    ScriptSource::Shared shared;
    vca::KERT_SearchHandle* h =
        vca::KERT_startSearch(std::make_unique<ScriptSource>(Frames(20), shared, true), configuration,
                              sizeof configuration, kS0, kS0 + 3600, 0, &reports, &Reports::Callback);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(WaitFor([&] { return reports.finals.load() > 0; }));
    EXPECT_EQ(state->algorithms.load(), 2);
    EXPECT_EQ(state->lastAlgorithm.load(), 0x00B30001u);
    EXPECT_EQ(state->lastConfigurationLength.load(), 9);
    EXPECT_EQ(state->callbacks.load(), 1);
    EXPECT_EQ(state->configures.load(), 1);
    EXPECT_EQ(state->configureA.load(), 2);
    EXPECT_EQ(state->configureB.load(), 4);
    EXPECT_EQ(state->configureC.load(), 0);
    EXPECT_EQ(state->data.load(), 20);
    EXPECT_EQ(state->ends.load(), 1);
    EXPECT_EQ(state->endMarkers.load(), 1);
    // The callback the plug-in was given in entry 9 reaches the caller.
    EXPECT_GT(reports.alarms.load(), 0);
    std::vector<char16_t> out(2048, u'?');
    EXPECT_EQ(vca::KERT_getOption(h, "alarmStateInfo", out.data(), 2048), 7);
    EXPECT_EQ(std::u16string(out.data()), u"slot10");
    EXPECT_EQ(state->destroyed.load(), 0);
    vca::KERT_stopSearch(h);
    ASSERT_TRUE(WaitFor([] { return !vca::KERT_teardownsPending(); }));
    EXPECT_EQ(state->destroyed.load(), 1);
    EXPECT_EQ(state->lastDestroyFlags.load(), 1);
    EXPECT_EQ(state->unnamed.load(), 0);
}

} // namespace

namespace {

fs::path Family0Plugin(const std::string& tag)
{
    return fs::read_symlink("/proc/self/exe").parent_path() / "vca_family0_plugins" / ("pluginalg_" + tag + ".so");
}

// The first of the named libraries in the order the folder lists them.
std::string FirstListed(const fs::path& folder, const std::vector<std::string>& tags)
{
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        for (const std::string& tag : tags)
            if (e.path().filename() == "pluginalg_" + tag + ".so")
                return tag;
    return {};
}

struct DistanceCase {
    const char* name;
    std::vector<std::string> libraries;
    std::string chosen; // "first" for the first listed of equal distances; empty for none
};

void PrintTo(const DistanceCase& c, std::ostream* os)
{
    *os << c.name;
}

class AlgorithmListChoice : public ForensicTest, public ::testing::WithParamInterface<DistanceCase> {
protected:
    // The search's teardown runs on a thread of its own and writes to these until it ends, which
    // TearDown waits for: they outlive the case's body.
    Reports reports;
    ScriptSource::Shared shared;
};

// Configuration algorithm id 0 picks by the algorithm list: among the ids of the same upper 16
// bits the one whose low byte is nearest; createUiPluginV2 before createUiPlugin.
TEST_P(AlgorithmListChoice, TheNearestLowByteOfTheFamilyWins)
{
    const DistanceCase& c = GetParam();
    const fs::path folder = m_root / c.name;
    fs::create_directories(folder);
    for (const std::string& tag : c.libraries) {
        ASSERT_TRUE(fs::exists(Family0Plugin(tag))) << tag;
        fs::copy_file(Family0Plugin(tag), folder / Family0Plugin(tag).filename());
    }
    vca::KERT_setPluginPath(folder.c_str());
    const std::uint8_t algorithmZero[] = {0, 0, 0, 0, 0, 0, 0, 0};
    vca::KERT_SearchHandle* h =
        vca::KERT_startSearch(std::make_unique<ScriptSource>(std::vector<ScriptPacket>{}, shared, false), algorithmZero,
                              sizeof algorithmZero, kS0, kS0 + 3600, 0, &reports, &Reports::Callback);
    if (c.chosen.empty()) {
        EXPECT_EQ(h, nullptr);
        return;
    }
    ASSERT_NE(h, nullptr);
    std::vector<char16_t> out(64, u'\0');
    EXPECT_GT(vca::KERT_getOption(h, "name", out.data(), 64), 0);
    const std::string expected = c.chosen == "first" ? FirstListed(folder, c.libraries) : c.chosen;
    std::string name;
    for (std::size_t i = 0; i < out.size() && out[i]; ++i)
        name += static_cast<char>(out[i]);
    EXPECT_EQ(name, expected);
    vca::KERT_stopSearch(h);
}

INSTANTIATE_TEST_SUITE_P(Ids, AlgorithmListChoice,
                         ::testing::Values(DistanceCase{"Nearest", {"three", "two", "ff"}, "two"},
                                           DistanceCase{"V2First", {"three", "one", "two"}, "one-v2"},
                                           DistanceCase{"OnlyFarOne", {"ff"}, "ff"},
                                           DistanceCase{"EqualDistancesFirstListed", {"fivea", "fiveb"}, "first"},
                                           DistanceCase{"OtherFamilyOnly", {"otherfamily"}, ""},
                                           DistanceCase{"OtherFamilyIgnored", {"otherfamily", "fivea"}, "fivea"}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace

namespace {

// A recorded trajectory of object 7 over three frames (0.2 s apart), the way a recorder writes
// it on `layer`: values and time reference, then the trajectory with the marker. Reverse
// replay brings the later packet first.
std::vector<ScriptPacket> RecordedTrajectory(std::uint8_t layer)
{
    using vcatest::Concat;
    using vcatest::Unit;
    vca::C_ZLMTrajectory t;
    t.objectId = 7;
    t.precision = 4;
    for (std::uint32_t i = 0; i < 3; ++i) {
        vca::C_ZLMTrajectoryControlPoint p;
        p.time = i * 18000;
        p.x = static_cast<std::int16_t>(100 + 40 * i);
        p.y = 150;
        p.left = static_cast<std::int16_t>(p.x - 4);
        p.right = static_cast<std::int16_t>(p.x + 4);
        p.top = 144;
        p.bottom = 156;
        p.objectFlags = vca::kObjectHasValue;
        t.points.push_back(p);
    }
    std::vector<std::uint8_t> work(4000);
    vca::C_ZLMLayerEncoder plain{vca::C_ZLMBitStream(work.data(), 4000)};
    EXPECT_TRUE(plain.WriteTrajectory(t));
    const std::vector<std::uint8_t> tag6(work.begin() + 4, work.begin() + plain.GetOutput().UsedBytes());
    const std::uint64_t ticks = std::uint64_t{kS0} * 90000;
    const std::vector<std::uint8_t> reference =
        Concat({vcatest::Be32(0), vcatest::Be32(static_cast<std::uint32_t>(ticks >> 32)),
                vcatest::Be32(static_cast<std::uint32_t>(ticks))});
    std::vector<std::uint8_t> first = Packet(1, 0u);
    const std::vector<std::uint8_t> units =
        Concat({Unit(vca::ZLM_Tag12, Concat({vcatest::Be32(0), vcatest::Be32(7), vcatest::Be32(41), vcatest::Be32(42)}),
                     false, false, layer),
                Unit(vca::ZLM_TimeReferenceTag, reference), Unit(vca::ZLM_ConfigInfoTag, {5})});
    first.insert(first.end(), units.begin(), units.end());
    std::vector<std::uint8_t> second = Packet(2, 0u);
    const std::vector<std::uint8_t> trajectory = Unit(vca::ZLM_TrajectoryTag, tag6, false, false, layer);
    second.insert(second.end(), trajectory.begin(), trajectory.end());
    ScriptPacket a, b;
    a.bytes = first;
    b.bytes = second;
    return {b, a};
}

// Layers 3 to 10 hold trajectories: the engine turns them into frame-by-frame objects of layer
// 0, which is what the plug-ins analyse; other layers reach the plug-in as recorded.
TEST_F(ForensicTest, TrajectoryLayersReachThePluginAsObjectsFrameByFrame)
{
    FakePluginState* state = State(m_root / "plugins" / "pluginfake.so");
    struct Case {
        std::int32_t layer;
        int objects;
    };
    for (const Case c : {Case{3, 3}, Case{10, 3}, Case{2, 0}}) {
        const int objects = state->objects.load(), data = state->data.load();
        Reports reports;
        ScriptSource::Shared shared;
        vca::KERT_SearchHandle* h = vca::KERT_startSearch(
            std::make_unique<ScriptSource>(RecordedTrajectory(static_cast<std::uint8_t>(c.layer)), shared, true),
            kFakeConfiguration, sizeof kFakeConfiguration, kS0 - 60, kS0 + 60, c.layer, &reports, &Reports::Callback);
        ASSERT_NE(h, nullptr) << c.layer;
        EXPECT_LT(shared.speed.load(), 0) << c.layer; // these layers replay backwards
        ASSERT_TRUE(WaitFor([&] { return reports.finals.load() > 0; })) << c.layer;
        EXPECT_EQ(state->objects.load() - objects, c.objects) << c.layer;
        EXPECT_GT(state->data.load() - data, 0) << c.layer;
        vca::KERT_stopSearch(h);
        ASSERT_TRUE(WaitFor([] { return !vca::KERT_teardownsPending(); }));
    }
}

} // namespace
