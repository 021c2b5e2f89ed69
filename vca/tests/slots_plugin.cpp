// A VCA plug-in (algorithm family 0x00B3) whose virtual table is laid out by hand, entry by
// entry as the plug-ins' side of the contract numbers them, instead of by a compiler from the
// host's class. Each entry records its calls; the unnamed entries count calls that should not
// happen. On its first data packet it raises an alarm through the callback it was given.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <typeinfo>

#include "vca/vcaplugin.h"

extern "C" {
struct SlotsPluginState {
    std::atomic<int> destroyed{0}, lastDestroyFlags{-1}, unnamed{0};
    std::atomic<int> configures{0}, configureA{0}, configureB{0}, configureC{-1};
    std::atomic<int> data{0}, ends{0}, endMarkers{0};
    std::atomic<int> algorithms{0}, lastConfigurationLength{-1};
    std::atomic<unsigned> lastAlgorithm{0};
    std::atomic<int> callbacks{0}, options{0};
};
}

namespace {

SlotsPluginState g_state;
const std::uint32_t kAlgorithms[] = {0x00B30001, 0};
const char kName[] = "slots";
const vca::VcaPluginEntry kPlugins[] = {{kName, 0x00B30001, 1, nullptr}, {nullptr, 0, 0, nullptr}};

// The object: a pointer to its table, then its own fields.
struct Object {
    const void* table;
    vca::VcaAlarmCallback callback = nullptr;
    void* context = nullptr;
};

// Entry n is called as a plain function with the object first.
void Destroy(Object* self, std::int32_t flags)
{
    ++g_state.destroyed;
    g_state.lastDestroyFlags.store(flags);
    if (flags & 1)
        delete self;
}
std::int32_t Unnamed(Object*)
{
    ++g_state.unnamed;
    return 0;
}
std::int32_t Configure(Object*, std::int32_t a, std::int32_t b, std::int32_t c)
{
    g_state.configureA.store(a);
    g_state.configureB.store(b);
    g_state.configureC.store(c);
    ++g_state.configures;
    return 1;
}
std::int32_t ProcessData(Object* self, std::uint32_t timeLow, std::uint32_t timeHigh, const std::uint8_t* payload,
                         std::uint32_t length, const std::uint8_t* packet)
{
    if (payload) {
        if (++g_state.data == 1 && self->callback)
            self->callback(self->context, timeLow, timeHigh, 1);
    } else {
        ++g_state.ends;
        if (length == 0 && packet && std::memcmp(packet, vca::kVcaEndMarker, sizeof vca::kVcaEndMarker) == 0)
            ++g_state.endMarkers;
    }
    return 1;
}
std::int32_t SetAlgorithm(Object*, std::uint32_t algorithm, const std::uint8_t* configuration, std::uint32_t length)
{
    g_state.lastAlgorithm.store(algorithm);
    g_state.lastConfigurationLength.store(configuration ? static_cast<int>(length) : -1);
    ++g_state.algorithms;
    return 1;
}
std::int32_t SetAlarmCallback(Object* self, vca::VcaAlarmCallback callback, void* context)
{
    self->callback = callback;
    self->context = context;
    ++g_state.callbacks;
    return 1;
}
std::int32_t GetOption(Object*, const char* name, char* buffer, std::int32_t size)
{
    ++g_state.options;
    if (std::strcmp(name, "alarmStateInfo") != 0 || size < 7)
        return 0;
    std::memcpy(buffer, "slot10", 7);
    return 7;
}

using Entry = void (*)();
template <class F> Entry E(F f)
{
    return reinterpret_cast<Entry>(f);
}

// Only there to give the table a run-time type the host's checks accept as a plug-in.
struct TypeOnly : vca::VcaUiPlugin {};

// The table as the ABI expects it around the entries: the offset to the object's top and the
// type before entry 0.
struct Table {
    std::ptrdiff_t offsetToTop;
    const std::type_info* type;
    Entry entries[11];
};

const Table kTable{0,
                   &typeid(TypeOnly),
                   {
                       E(&Destroy), // 0
                       E(&Unnamed), // 1
                       E(&Unnamed), // 2
                       E(&Configure), // 3
                       E(&ProcessData), // 4
                       E(&SetAlgorithm), // 5
                       E(&Unnamed), // 6
                       E(&Unnamed), // 7
                       E(&Unnamed), // 8
                       E(&SetAlarmCallback), // 9
                       E(&GetOption), // 10
                   }};

} // namespace

extern "C" {
__attribute__((visibility("default"))) SlotsPluginState* slotsPluginState()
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
    auto* object = new Object{kTable.entries};
    return reinterpret_cast<vca::VcaUiPlugin*>(object);
}
}
