// The diagnostic log of the VCA searches: a file in the configured log folder, written only
// when the level's switch (0x1000) and one of the message's bits are set.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace vca {

enum VcaLogBits : std::uint32_t {
    kLogErrors = 0x1,
    kLogSequence = 0x2,
    kLogCalls = 0x8,
    kLogDecoding = 0x10,
    kLogPackets = 0x20,
    kLogTiming = 0x80,
    kLogSwitch = 0x1000,
};

struct VcaLogSettings {
    bool hasFolder = false;
    std::string folder;
    std::uint32_t level = 0;
};

// The host says where the settings live (the machine registry); without a reader nothing is
// logged. The folder is read once per process, the level at every search start.
using VcaLogSettingsReader = VcaLogSettings (*)();
void SetVcaLogSettingsReader(VcaLogSettingsReader reader);

class VcaLog {
public:
    // Reads the settings; opens `fileName` in the log folder when it is not open yet (`reopen`:
    // closes an open one first).
    void Open(const std::string& fileName, bool reopen);
    void Close();
    bool Wants(std::uint32_t bits) const;
    void Write(std::uint32_t bits, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    mutable std::mutex m_lock;
    std::atomic<bool> m_active{false}; // a file is open and the switch is on: most searches log nothing
    std::FILE* m_file = nullptr;
    std::uint32_t m_level = 0;
};

// The configuration search's log ("searchConfig.txt") and the forensic search's.
VcaLog& ConfigSearchLog();
VcaLog& ForensicSearchLog();

} // namespace vca
