// The audio receiver (class AudioReceiver): plays the audio streams added to it, mixed, each at
// the volume its data stream holds (0 silent, 50 as decoded, 100 twice as loud).
#pragma once

#include <memory>

#include "audio/mixer.h"
#include "tarnix/playback.h"

namespace TNX::Audio {

// What CoCreateInstance answers for the receiver, and for the audio renderer the program probes
// for, when the machine has no audio output.
inline constexpr HRESULT kNoAudioOutput = static_cast<HRESULT>(0x80040256);

// A receiver writing to output (tests give a capture).
HRESULT CreateAudioReceiver(std::shared_ptr<Output> output, IAudioReceiver** ppReceiver);

} // namespace TNX::Audio
