// The acoustic path from a loudspeaker into a microphone: what the
// loudspeaker emitted `delayMs` earlier reaches the microphone scaled by
// `gain`, on top of the microphone's own signal.
//
//     winport::sim::World world = winport::sim::DefaultWorld();
//     world.microphones[0].mixer = winport::sim::EchoPath(L"Speakers (Sim Audio Device)", 60, 0.5);
//     winport::sim::SetWorld(world);
#pragma once

#include "winport/sim/world.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace winport::sim {

// The microphone's sample clock, on the winport clock: each block starts where
// the one before ended, so the capture thread's wake-up jitter does not move
// the echo within the block. No sample is taken before its time: the clock
// settles on the earliest of its first second's blocks, and later a block
// handed over more than a millisecond before the clock says it ended sets it
// back; a block far off the clock (the capture restarted or fell behind)
// resyncs it.
class MicrophoneClock {
public:
    // The start of a block of `frames` at `rate` that has just been captured.
    int64_t BlockStartNs(size_t frames, int rate);

private:
    std::optional<int64_t> next_start_ns_;
    int blocks_ = 0;  // since the clock was last set afresh
};

// A microphone mixer adding the echo of the named loudspeaker. Each block is
// taken as just captured, on the microphone's sample clock.
SignalMixer EchoPath(const std::wstring& loudspeakerName, int delayMs, double gain);

// Adds gain x what the loudspeaker emitted over the block's span, moved
// delayMs back, to a block of interleaved 16-bit samples that starts at
// clock time startNs; sums are clipped to the 16-bit range.
void MixEcho(const std::wstring& loudspeakerName, int delayMs, double gain, int16_t* samples, size_t frames,
             int channels, int rate, int64_t startNs);

}  // namespace winport::sim
