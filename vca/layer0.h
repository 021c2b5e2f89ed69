// Turns a recorded trajectory layer (whole trajectories, toggle lists, per-object values and
// time-stamped compressed maps) into the frame-by-frame layer 0 the VCA analysis reads: the
// input packets are decoded, turned into time-ordered events and re-encoded frame by frame
// into layer-0 RTP packets that the consumer pulls.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "vca/bitstream.h"
#include "vca/layerencoder.h"
#include "vca/trajectory.h"

namespace vca {

// A pull source of RTP packets: the current packet stays valid until it is released.
class C_RTPSource {
public:
    virtual ~C_RTPSource() = default;
    virtual bool HasPacket() = 0;
    virtual void ReleasePacket() = 0;
    virtual C_ZLMBitStream GetCurrentPacket() const = 0;
};

// A packet sink that keeps what it is given until someone takes it.
class C_BufferedViProcOstream : public C_ViProcOstream {};

class C_ZLMTrajectoriesToLayer0 : public C_BufferedViProcOstream, public C_RTPSource {
public:
    static constexpr std::uint32_t kMaxOutputPacket = 1500;
    static constexpr std::uint32_t kFrameSpan = 451; // ticks one layer-0 frame gathers
    static constexpr std::uint32_t kKeepAliveStep = 180000;

    ~C_ZLMTrajectoriesToLayer0() override = default;
    // The sink of its own encoder: keeps a finished packet (longer ones are dropped).
    void Write(const std::uint8_t* bytes, std::uint32_t length) override = 0;
    virtual void ProcessPacket(const C_ZLMBitStream& packet) = 0;
    virtual void ProcessSource(C_RTPSource& source) = 0;
    // End of input: emits what is pending and closes the open frame.
    virtual void Flush() = 0;
    // Takes records as if decoded from the input (times in ticks), then converts them.
    virtual void AddTrajectories(const std::vector<C_ZLMTrajectory>& records) = 0;
    virtual void Reset() = 0;
    // The tag-7 values last attached to an emitted event: (second, third) and the first.
    virtual std::pair<std::uint32_t, std::uint32_t> GetLastTag7Pair() const = 0;
    virtual std::uint32_t GetLastTag7First() const = 0;
};

// False when there is no memory for it.
bool CreateTrajectoriesToLayer0(std::unique_ptr<C_ZLMTrajectoriesToLayer0>* out);

// Fills in the `gap` points left out before each point by linear interpolation; times must be
// in ticks.
void RestoreLeftOutPoints(C_ZLMTrajectory* record);

} // namespace vca
