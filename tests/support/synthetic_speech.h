// Real speech for the echo tests: a synthetic voice from Debian's espeak-ng
// or flite, spoken into a scratch folder, read back and taken to the rate
// asked for, looped to the length asked for.
#pragma once

#include "winport/sim/audio_signal.h"

#include <speex/speex_resampler.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace synthetic_speech {

inline const char* kFarText =
    "Good morning everyone. Thank you for joining the call today. Let us start with the numbers from last week, "
    "which look better than we expected. The new build went out on Tuesday, and the first reports are in.";
inline const char* kNearText =
    "Sorry to interrupt, but could you say that again? The line dropped for a moment on my side, "
    "and I missed the part about the reports.";

// The tool's command for speaking `text` into `wav`.
inline std::string Command(const std::string& tool, const std::string& text, const std::string& wav) {
    if (tool == "flite") return "flite -t '" + text + "' -o '" + wav + "' 2>/dev/null";
    return tool + " -s 150 -w '" + wav + "' '" + text + "' 2>/dev/null";
}

// `samples` of `tool` (espeak-ng or flite) speaking `text` at `rate`, looped;
// false when the tool is missing or said nothing.
inline bool Speak(const std::string& tool, const std::string& text, int rate, size_t samples,
                  std::vector<short>* out) {
    char pattern[] = "/tmp/orvane-speech-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    const std::filesystem::path dir = pattern, wav = dir / "speech.wav";
    winport::sim::WavData data;
    bool spoken = std::system(Command(tool, text, wav.string()).c_str()) == 0 &&
                  winport::sim::ReadWavFile(wav.string(), &data) && data.channels == 1 && !data.samples.empty();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!spoken) return false;
    std::vector<short> resampled(size_t(double(data.samples.size()) * rate / data.sampleRate) + 64);
    int error = 0;
    SpeexResamplerState* resampler =
        speex_resampler_init(1, spx_uint32_t(data.sampleRate), spx_uint32_t(rate), 8, &error);
    if (!resampler) return false;
    speex_resampler_skip_zeros(resampler);
    spx_uint32_t in = spx_uint32_t(data.samples.size()), made = spx_uint32_t(resampled.size());
    speex_resampler_process_int(resampler, 0, data.samples.data(), &in, resampled.data(), &made);
    speex_resampler_destroy(resampler);
    resampled.resize(made);
    if (resampled.empty()) return false;
    out->resize(samples);
    for (size_t i = 0; i < samples; ++i) (*out)[i] = resampled[i % resampled.size()];
    return true;
}

}  // namespace synthetic_speech
