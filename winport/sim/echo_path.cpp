#include "winport/sim/echo_path.h"

#include "winport/sim/speaker_output.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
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

SignalMixer EchoPath(const std::wstring& loudspeakerName, int delayMs, double gain) {
    // The microphone's blocks follow its own sample clock: each starts where the
    // one before ended, so the thread's wake-up jitter does not smear the echo.
    // A block far off the clock (the capture restarted or fell behind) resyncs it.
    auto nextStartNs = std::make_shared<std::optional<int64_t>>();
    return [=](int16_t* samples, size_t frames, const WAVEFORMATEX& format) {
        if (format.nSamplesPerSec == 0) return;
        int64_t span = int64_t(frames) * 1000000000 / format.nSamplesPerSec;
        int64_t observed = ClockNanoseconds() - span;
        constexpr int64_t kResyncNs = 100000000;
        if (!*nextStartNs || std::llabs(observed - **nextStartNs) > kResyncNs) *nextStartNs = observed;
        int64_t start = **nextStartNs;
        *nextStartNs = start + span;
        MixEcho(loudspeakerName, delayMs, gain, samples, frames, format.nChannels, int(format.nSamplesPerSec), start);
    };
}

}  // namespace winport::sim
