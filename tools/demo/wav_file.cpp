/*
 * Writes a 44-byte header and then the samples, as they are interleaved, straight to the file.
 */
#include "tools/demo/wav_file.h"

#include <fstream>

namespace {

// Shifting fixes the order at low byte first, whatever the host's own order.
void Put32(std::ofstream& out, uint32_t v) {
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}
void Put16(std::ofstream& out, uint16_t v) {
    char b[2] = {char(v), char(v >> 8)};
    out.write(b, 2);
}

}  // namespace

bool WriteWav(const std::string& path, const WavAudio& audio) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    uint32_t dataBytes = uint32_t(audio.samples.size() * 2);
    out.write("RIFF", 4);
    // Counts everything after this field: 10 samples give 56, in a file of 64 bytes.
    Put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, uint16_t(audio.channels));
    Put32(out, uint32_t(audio.sampleRate));
    Put32(out, uint32_t(audio.sampleRate * audio.channels * 2));
    Put16(out, uint16_t(audio.channels * 2));
    Put16(out, 16);
    out.write("data", 4);
    Put32(out, dataBytes);
    for (int16_t s : audio.samples) Put16(out, uint16_t(s));
    return bool(out);
}
