/*
 * Produces the far end's voice as 16-bit mono blocks, from a source chosen once in the
 * constructor: the WAV file if a path was given, else the built-in formula. Time and phase carry
 * over between Render calls, so the block size does not change the built-in sound.
 */
#include "tools/demo/far_voice.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPitchHz = 120.0;
constexpr double kPeak = 0.3;  // of full scale, as the simulated microphone's speech

}  // namespace

FarVoice::FarVoice(const std::string& wavPath, int sampleRate) : rate_(sampleRate) {
    if (wavPath.empty()) return;
    winport::sim::Microphone source;
    source.signal = winport::sim::Signal::WavFile;
    source.wavFile = wavPath;
    wav_ = std::make_unique<winport::sim::SignalSource>(source);
}

double FarVoice::NextBuiltIn() {
    double pitch = kPitchHz * (1.0 + 0.12 * std::sin(kTwoPi * 0.45 * time_));
    // Wrapping at 64 whole turns keeps the phase small without a click, since each harmonic is a
    // whole multiple of it.
    phase_ = std::fmod(phase_ + kTwoPi * pitch / rate_, kTwoPi * 64);
    double voiced = 0;
    for (int h = 1; h <= 16; ++h) voiced += std::sin(h * phase_) / h;
    // The squared sine gives 2.3 syllables a second, swinging between 0.3 and 1.0.
    double syllables = 0.3 + 0.7 * std::pow(std::sin(kTwoPi * 2.3 * time_ / 2.0), 2.0);
    time_ += 1.0 / rate_;
    return syllables * (0.5 * voiced + 0.35 * breath_(random_));
}

void FarVoice::Render(int16_t* out, int count) {
    if (wav_) {
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, DWORD(rate_), DWORD(rate_) * 2, 2, 16, 0};
        wav_->Render(out, size_t(count), format);
        return;
    }
    // The breath noise has no upper bound, hence the clamp before narrowing.
    for (int n = 0; n < count; ++n)
        out[n] = int16_t(std::clamp(std::lround(NextBuiltIn() * kPeak * 32767.0), -32768L, 32767L));
}
