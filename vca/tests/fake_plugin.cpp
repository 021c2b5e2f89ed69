// A VCA plug-in for the engine's tests (algorithm family 0x00B1): counts the data it is given
// and the layer-0 object units in it, notes whether it was destroyed while data was being
// processed, and answers "alarmStateInfo"
// with a text that fills the whole buffer without a terminator.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "vca/vcaplugin.h"
#include "vca/zlm.h"

extern "C" {
// The forensic tests declare this struct again and read it through a pointer from dlsym, so the
// order and types of the members must agree in both places. The counters run on across searches;
// tests compare differences.
struct FakePluginState {
    std::atomic<int> created{0}, destroyed{0}, data{0}, ends{0}, processing{0}, destroyedWhileProcessing{0}, objects{0};
};
}

namespace {

FakePluginState g_state;
const std::uint32_t kAlgorithms[] = {0x00B10001, 0};
const char kName[] = "fake";
const vca::VcaPluginEntry kPlugins[] = {{kName, 0x00B10001, 1, nullptr}, {nullptr, 0, 0, nullptr}};

class Fake final : public vca::VcaUiPlugin {
public:
    Fake() { ++g_state.created; }
    ~Fake()
    {
        // A count above zero means a ProcessData call is still running on this object or another
        // one, as the state is shared by the whole library.
        if (g_state.processing.load() > 0)
            ++g_state.destroyedWhileProcessing;
        ++g_state.destroyed;
    }
    void Destroy(std::int32_t flags) override
    {
        // Bit 0 asks for the memory to be freed too; without it only the destructor runs and the
        // storage stays with the caller.
        if (flags & 1)
            delete this;
        else
            this->~Fake();
    }
    std::int32_t Configure(std::int32_t, std::int32_t, std::int32_t) override { return 1; }
    std::int32_t ProcessData(std::uint32_t, std::uint32_t, const std::uint8_t* payload, std::uint32_t size,
                             const std::uint8_t*) override
    {
        ++g_state.processing;
        if (payload) {
            ++g_state.data;
            // Steps from unit to unit by header plus length: a lone motion map unit of 4 + 6 bytes
            // moves `at` to 10 and ends the walk. Continuations are skipped so that a split object
            // counts once.
            for (std::uint32_t at = 0; at + vca::kUnitHeaderLength <= size;) {
                const vca::ZlmUnitHeader unit = vca::ZlmUnitHeader::Parse(payload + at);
                if (unit.tag == vca::ZLM_ObjectTag && unit.layer == 0 && !unit.continuation)
                    ++g_state.objects;
                at += vca::kUnitHeaderLength + unit.length;
            }
            // Keeps `processing` raised long enough for a test to stop the search in the middle of
            // a call.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            // A null payload marks the end of the data.
            ++g_state.ends;
        }
        --g_state.processing;
        return 1;
    }
    std::int32_t SetAlgorithm(std::uint32_t, const std::uint8_t*, std::uint32_t) override { return 1; }
    std::int32_t SetAlarmCallback(vca::VcaAlarmCallback, void*) override { return 1; }
    std::int32_t GetOption(const char*, char* buffer, std::int32_t size) override
    {
        std::memset(buffer, 'x', static_cast<std::size_t>(size));
        return size;
    }
};

} // namespace

extern "C" {
__attribute__((visibility("default"))) FakePluginState* fakePluginState()
{
    return &g_state;
}
__attribute__((visibility("default"))) const std::uint32_t* getSupportedAlgorithms()
{
    return kAlgorithms;
}
__attribute__((visibility("default"))) const vca::VcaPluginEntry* getSupportedPlugins(std::int32_t)
{
    return kPlugins;
}
__attribute__((visibility("default"))) vca::VcaUiPlugin* createUiPlugin(const char*, const char*, std::int32_t, void*)
{
    return new Fake;
}
}
