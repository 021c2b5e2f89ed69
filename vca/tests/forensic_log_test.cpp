// The forensic search's diagnostic log with the packet and object bits on. A program of its own:
// the log folder is read once per process, at the first search.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "replay_source.h"
#include "testsupport/pump.h"
#include "vca/forensic.h"
#include "vca/object.h"
#include "vca/vcalog.h"
#include "vca/vcatime.h"

namespace {

namespace fs = std::filesystem;
using vcatest::ScriptPacket;
using vcatest::ScriptSource;

constexpr std::uint32_t kS0 = 757382400;
const std::uint8_t kFakeConfiguration[] = {0x00, 0xB1, 0x00, 0x01, 0, 0, 0, 0};

fs::path Root()
{
    static const fs::path root = fs::temp_directory_path() / ("vca-forensic-log-" + std::to_string(getpid()));
    return root;
}

vca::VcaLogSettings Settings()
{
    vca::VcaLogSettings s;
    s.hasFolder = true;
    s.folder = (Root() / "log").string();
    s.level = vca::kLogSwitch | vca::kLogCalls | vca::kLogDecoding;
    return s;
}

// An object unit of layer 0: object 7 with a box around (x, 30).
std::vector<std::uint8_t> ObjectPayload(std::int32_t x)
{
    vca::C_ZLMShape s;
    s.left = x - 2;
    s.right = x + 2;
    s.top = 28;
    s.bottom = 32;
    s.centerX = x;
    s.centerY = 30;
    s.startX = s.left;
    s.startY = s.bottom;
    s.area = 16;
    std::vector<std::uint8_t> buffer(400);
    vca::C_ZLMObjectEncoder e(vca::C_ZLMBitStream(buffer.data(), 400));
    EXPECT_TRUE(e.BeginObject(7, 0, 0));
    EXPECT_TRUE(e.WriteShape(s));
    buffer.resize(e.GetOutput().UsedBytes());
    return buffer;
}

std::string ReadLog()
{
    std::string all;
    for (const fs::directory_entry& e : fs::directory_iterator(Root() / "log"))
        if (e.path().filename().string().rfind("vpsearch-", 0) == 0) {
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
    return all;
}

TEST(ForensicLog, PacketsTimeReferencesAndObjectsAreLogged)
{
    fs::remove_all(Root());
    fs::create_directories(Root() / "log");
    fs::create_directories(Root() / "plugins");
    fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "vca_fake_plugins" / "pluginfake.so",
                  Root() / "plugins" / "pluginfake.so");
    vca::SetVcaLogSettingsReader(&Settings);
    vca::KERT_setPluginPath((Root() / "plugins").c_str());

    // Packet 1 carries the time reference of its own stamp; every packet an object.
    std::vector<ScriptPacket> script;
    for (std::uint16_t i = 1; i <= 20; ++i) {
        ScriptPacket p;
        p.bytes = vcatest::Packet(i, i * 18000u);
        if (i == 1)
            vcatest::AppendTimeReference(p.bytes, 18000u, std::uint64_t{kS0} * 90000);
        vcatest::AppendUnit(p.bytes, vca::ZLM_ObjectTag, ObjectPayload(20 + i));
        if (i == 1)
            p.seconds = kS0;
        script.push_back(p);
    }
    std::atomic<int> finals{0};
    ScriptSource::Shared shared;
    vca::KERT_SearchHandle* h = vca::KERT_startSearch(
        std::make_unique<ScriptSource>(std::move(script), shared, true), kFakeConfiguration, sizeof kFakeConfiguration,
        kS0, kS0 + 3600, 0, &finals, [](void* user, std::uint32_t, std::uint32_t, std::int32_t progress, std::int32_t) {
            if (progress == -1 || progress == 100)
                ++*static_cast<std::atomic<int>*>(user);
        });
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return finals.load() > 0; }, std::chrono::seconds(5)));
    vca::KERT_stopSearch(h);
    ASSERT_TRUE(vt::testing::PumpUntil([] { return !vca::KERT_teardownsPending(); }, std::chrono::seconds(5)));

    const std::string log = ReadLog();
    const std::string time = vca::VcaTime::FromReferenceSeconds(kS0, 0).Text();
    const std::string expected[] = {
        // each packet as it arrives: layer, first unit's tag, sequence, length, stamp
        "get   0 0007  seq 1 l",
        "get   0 0004  seq 20 l",
        " ts 360000\n",
        // the time reference with the progress so far
        "\t\t" + time + " 0\n",
        // every pass over the list, with the records ready; everything at the end
        "processPackets 0\n",
        "processPackets 15\n",
        // each record handed on: its first bytes, sequence, unit tags and time
        "\t\t\t\tproc 80e2 0001 seq 00000001 tags: 7 4 Time = " + time + "\n",
        "\t\t\t\tproc 80e2 0014 seq 00000014 tags: 4 Time = ",
        // its objects
        "timestamp 18000\n   objid 7 center 21 30\n",
        "timestamp 360000\n   objid 7 center 40 30\n",
    };
    for (const std::string& part : expected)
        EXPECT_NE(log.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << log;
    fs::remove_all(Root());
}

} // namespace
