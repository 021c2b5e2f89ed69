// The contract between the forensic search and its VCA analysis plug-ins: shared libraries named
// "plugin*.so" in the plug-in folder that export the four functions below. The entries of
// VcaUiPlugin's virtual table are part of the contract.
#pragma once

#include <cstdint>

namespace vca {

// (context, time low word, time high word, value): the plug-in's alarm state changed at that
// time (1 raised, 0 ended). May be called from inside ProcessData.
using VcaAlarmCallback = void (*)(void* context, std::uint32_t timeLow, std::uint32_t timeHigh, std::int32_t value);

// The virtual table is laid out slot by slot as the plug-ins expect it (entries counted from 0);
// the unnamed entries keep the named ones in their places and are never called. Plug-ins are
// destroyed through entry 0 only, so the class has no virtual destructor of its own (that would
// take two entries).
class VcaUiPlugin {
public:
    // 0: destroys the object; with bit 0 of `flags` set (the host always passes 1) it is freed too.
    virtual void Destroy(std::int32_t flags) = 0;
    virtual std::int32_t Unnamed1() { return 0; }
    virtual std::int32_t Unnamed2() { return 0; }
    // 3: called once, after the alarm callback is set.
    virtual std::int32_t Configure(std::int32_t a, std::int32_t b, std::int32_t c) = 0;
    // 4: one metadata packet: `payload` is what follows its RTP header. A null payload with
    // length 0 and the end marker as packet ends the data.
    virtual std::int32_t ProcessData(std::uint32_t timeLow, std::uint32_t timeHigh, const std::uint8_t* payload,
                                     std::uint32_t length, const std::uint8_t* packet) = 0;
    // 5
    virtual std::int32_t SetAlgorithm(std::uint32_t algorithm, const std::uint8_t* configuration,
                                      std::uint32_t length) = 0;
    virtual std::int32_t Unnamed6() { return 0; }
    virtual std::int32_t Unnamed7() { return 0; }
    virtual std::int32_t Unnamed8() { return 0; }
    // 9
    virtual std::int32_t SetAlarmCallback(VcaAlarmCallback callback, void* context) = 0;
    // 10: writes the option's value as null-terminated UTF-8 into `buffer`; a positive result
    // when it did, 0 or less otherwise.
    virtual std::int32_t GetOption(const char* name, char* buffer, std::int32_t size) = 0;

protected:
    ~VcaUiPlugin() = default;
};

struct VcaPluginEntry {
    const void* first; // never null in an entry; null ends the array
    std::uint32_t algorithm;
    std::uint32_t value;
    const void* reserved;
};

// The end of the data: version 2, marker, payload type 98, sequence 0, stamp 0, SSRC all ones.
inline constexpr std::uint8_t kVcaEndMarker[12] = {0x80, 0xE2, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

extern "C" {
using VcaGetSupportedAlgorithms = const std::uint32_t* (*)();
using VcaGetSupportedPlugins = const VcaPluginEntry* (*)(std::int32_t);
using VcaCreateUiPluginV2 = VcaUiPlugin* (*)(const char* folder, const char* language, std::int32_t, void* context,
                                             std::int32_t flag);
using VcaCreateUiPlugin = VcaUiPlugin* (*)(const char* folder, const char* language, std::int32_t, void* context);
}

} // namespace vca
