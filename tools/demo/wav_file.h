// Writing 16-bit PCM WAV files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavAudio {
    int channels = 1;
    int sampleRate = 16000;
    std::vector<int16_t> samples;  // interleaved
};

bool WriteWav(const std::string& path, const WavAudio& audio);
