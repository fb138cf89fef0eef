// The acoustic path from a loudspeaker into a microphone: what the
// loudspeaker emitted `delayMs` earlier reaches the microphone scaled by
// `gain`, on top of the microphone's own signal.
//
//     winport::sim::World world = winport::sim::DefaultWorld();
//     world.microphones[0].mixer = winport::sim::EchoPath(L"Speakers (Sim Audio Device)", 60, 0.5);
//     winport::sim::SetWorld(world);
#pragma once

#include "winport/sim/world.h"

#include <cstdint>
#include <string>

namespace winport::sim {

// A microphone mixer adding the echo of the named loudspeaker. Each block is
// taken as just captured: it ends at the winport clock's present.
SignalMixer EchoPath(const std::wstring& loudspeakerName, int delayMs, double gain);

// Adds gain x what the loudspeaker emitted over the block's span, moved
// delayMs back, to a block of interleaved 16-bit samples that starts at
// clock time startNs; sums are clipped to the 16-bit range.
void MixEcho(const std::wstring& loudspeakerName, int delayMs, double gain, int16_t* samples, size_t frames,
             int channels, int rate, int64_t startNs);

}  // namespace winport::sim
