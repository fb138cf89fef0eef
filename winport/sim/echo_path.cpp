#include "winport/sim/echo_path.h"

#include "winport/sim/speaker_output.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace winport::sim {

void MixEcho(const std::wstring& loudspeakerName, int delayMs, double gain, int16_t* samples, size_t frames,
             int channels, int rate, int64_t startNs) {
    if (!samples || frames == 0 || channels <= 0 || rate <= 0) return;
    std::vector<float> echo(frames);
    SpeakerOutputOf(loudspeakerName)
        ->ReadEmitted(startNs - int64_t(delayMs) * 1000000, rate, int(frames), echo.data());
    for (size_t n = 0; n < frames; ++n) {
        double add = double(echo[n]) * gain;
        for (int c = 0; c < channels; ++c) {
            int16_t& s = samples[n * size_t(channels) + size_t(c)];
            s = int16_t(std::clamp(std::lround(s + add), -32768L, 32767L));
        }
    }
}

int64_t MicrophoneClock::BlockStartNs(size_t frames, int rate) {
    constexpr int64_t kResyncNs = 100000000;
    // The clock settles on the earliest of a resync's first blocks; later, a
    // block sooner by less than this reads no sound the room has not carried
    // yet, and the clock is left alone, so the echo stays put.
    constexpr int kSettleBlocks = 50;
    constexpr int64_t kEarlyNs = 1000000;
    int64_t span = rate > 0 ? int64_t(frames) * 1000000000 / rate : 0;
    int64_t observed = ClockNanoseconds() - span;
    if (!next_start_ns_ || std::llabs(observed - *next_start_ns_) > kResyncNs) {
        next_start_ns_ = observed;
        blocks_ = 0;
    } else if (observed < *next_start_ns_ - (blocks_ < kSettleBlocks ? 0 : kEarlyNs)) {
        // A block is complete before it is handed over.
        next_start_ns_ = observed;
    }
    blocks_ = std::min(blocks_ + 1, kSettleBlocks);
    int64_t start = *next_start_ns_;
    next_start_ns_ = start + span;
    return start;
}

SignalMixer EchoPath(const std::wstring& loudspeakerName, int delayMs, double gain) {
    auto clock = std::make_shared<MicrophoneClock>();
    return [=](int16_t* samples, size_t frames, const WAVEFORMATEX& format) {
        if (format.nSamplesPerSec == 0) return;
        int rate = int(format.nSamplesPerSec);
        MixEcho(loudspeakerName, delayMs, gain, samples, frames, format.nChannels, rate,
                clock->BlockStartNs(frames, rate));
    };
}

}  // namespace winport::sim
