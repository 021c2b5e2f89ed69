#include "vca/forensic.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "replay_source.h"

extern "C" {
struct FakePluginState {
    std::atomic<int> created, destroyed, data, ends, processing, destroyedWhileProcessing;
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
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

struct Reports {
    std::atomic<int> calls{0}, finals{0};
    std::atomic<int> lastProgress{0};
    static void Callback(void* user, std::uint32_t, std::uint32_t, std::int32_t progress, std::int32_t)
    {
        auto* r = static_cast<Reports*>(user);
        ++r->calls;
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

} // namespace
