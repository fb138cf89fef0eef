// The signals of the simulated microphones: silence, a tone, a speech-like
// signal (a voiced sound with a wandering pitch, in syllables and pauses) or
// a WAV file, looped and resampled. Each source keeps its own time, so
// consecutive blocks join without a step.
#pragma once

#include "winport/sim/world.h"

#include <memory>
#include <vector>

namespace winport::sim {

// 16-bit PCM read from a WAV file.
struct WavData {
    int channels = 0;
    int sampleRate = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Reads a PCM WAV file of 8 or 16 bits; false when it cannot be read.
bool ReadWavFile(const std::string& path, WavData* wav);

class SignalSource {
public:
    explicit SignalSource(const Microphone& microphone);
    // Writes `frames` interleaved frames of `format` (16-bit samples).
    void Render(int16_t* out, size_t frames, const WAVEFORMATEX& format);

private:
    double NextSample(double sampleRate);

    Microphone config_;
    std::shared_ptr<const WavData> wav_;
    double time_ = 0;       // seconds since the first block
    double phase_ = 0;      // of the tone or the voice's fundamental
    double wav_position_ = 0;  // in frames of the file
};

}  // namespace winport::sim
