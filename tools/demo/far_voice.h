// The far end's voice: a WAV file the user names (looped and resampled), or
// a built-in voice of its own, higher than the microphone's speech-like
// signal: harmonics over a gliding pitch with a little breath, in syllables.
#pragma once

#include "winport/sim/audio_signal.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>

class FarVoice {
public:
    // wavPath empty: the built-in voice.
    FarVoice(const std::string& wavPath, int sampleRate);

    // The next `count` samples of the voice.
    void Render(int16_t* out, int count);

private:
    double NextBuiltIn();

    const int rate_;
    std::unique_ptr<winport::sim::SignalSource> wav_;
    std::mt19937 random_{7};
    std::normal_distribution<double> breath_{0.0, 1.0};
    double time_ = 0;
    double phase_ = 0;
};
