/*
 * Produces the samples of a simulated microphone: silence, a tone, a synthetic voice or a looped
 * WAV file. The constructor loads the file once, and Render fills interleaved 16-bit frames in the
 * caller's format. Generated signals go through NextSample, which advances phase and time by one
 * frame, while a file is resampled from a fractional position. Both carry on from one Render to
 * the next, so consecutive blocks join without a break.
 */
#include "winport/sim/audio_signal.h"

#include "winport/kernel.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace winport::sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Starts from the last byte, the highest: 34 12 gives 0x1234.
uint32_t ReadLE(const char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// The voice: a pitch between 100 and 180 Hz, ten harmonics falling off, in
// syllables of 250 ms, in phrases of 2.4 s with 0.8 s of silence between.
double SpeechEnvelope(double t) {
    double phrase = std::fmod(t, 3.2);
    if (phrase >= 2.4) return 0.0;
    // The square has twice the sine's 2 Hz, hence a syllable each 250 ms; the first peaks at 0.125
    // s.
    double syllable = std::sin(kTwoPi * 2.0 * phrase);
    return syllable * syllable;
}

}  // namespace

bool ReadWavFile(const std::string& path, WavData* wav) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    int bits = 0;
    bool haveFormat = false;
    for (size_t pos = 12; pos + 8 <= bytes.size();) {
        uint32_t size = ReadLE(&bytes[pos + 4], 4);
        size_t body = pos + 8;
        // A size beyond the end of the file is cut to the bytes there, so a truncated recording
        // still gives its samples.
        if (size > bytes.size() - body) size = static_cast<uint32_t>(bytes.size() - body);
        // Sixteen bytes reach just past the bit depth at offset 14. A data chunk met before a
        // usable format is skipped.
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16) {
            if (ReadLE(&bytes[body], 2) != WAVE_FORMAT_PCM) return false;
            wav->channels = static_cast<int>(ReadLE(&bytes[body + 2], 2));
            wav->sampleRate = static_cast<int>(ReadLE(&bytes[body + 4], 4));
            bits = static_cast<int>(ReadLE(&bytes[body + 14], 2));
            haveFormat = wav->channels > 0 && wav->sampleRate > 0 && (bits == 8 || bits == 16);
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0 && haveFormat) {
            // Eight-bit samples are unsigned around 128: 128 becomes 0, 0 becomes -32768 and 255
            // becomes 32512.
            size_t count = bits == 16 ? size / 2 : size;
            wav->samples.resize(count);
            for (size_t i = 0; i < count; ++i)
                wav->samples[i] = bits == 16 ? static_cast<int16_t>(ReadLE(&bytes[body + i * 2], 2))
                                             : static_cast<int16_t>((static_cast<unsigned char>(bytes[body + i]) - 128) << 8);
            // At least one whole frame is required, so a file that loads never has a frame count
            // of 0 in Render.
            return wav->samples.size() >= static_cast<size_t>(wav->channels);
        }
        // Chunks are padded to even sizes: after a body of 5 bytes the next header starts 6 on.
        pos = body + size + (size & 1);
    }
    return false;
}

SignalSource::SignalSource(const Microphone& microphone) : config_(microphone) {
    if (config_.signal != Signal::WavFile) return;
    auto wav = std::make_shared<WavData>();
    if (ReadWavFile(config_.wavFile, wav.get()))
        wav_ = wav;
    else
        OutputDebugStringA(("[sim] microphone WAV file '" + config_.wavFile + "' cannot be read; it stays silent\n").c_str());
}

double SignalSource::NextSample(double sampleRate) {
    double dt = 1.0 / sampleRate;
    double value = 0.0;
    switch (config_.signal) {
        case Signal::Silence:
        case Signal::WavFile:
            break;
        case Signal::Tone:
            value = std::sin(phase_);
            phase_ += kTwoPi * config_.frequency * dt;
            break;
        case Signal::Speech: {
            double pitch = 140.0 + 40.0 * std::sin(kTwoPi * 0.7 * time_);
            for (int k = 1; k <= 10; ++k) value += std::sin(k * phase_) / k;
            // The ten harmonics together stay below 2 in size, so halving keeps the voice within
            // -1 to 1.
            value *= SpeechEnvelope(time_) / 2.0;
            // The phase is summed step by step because the pitch moves; pitch times time would
            // make it jump.
            phase_ += kTwoPi * pitch * dt;
            break;
        }
    }
    // Taking off whole turns changes no harmonic, as each multiplies the phase by a whole number.
    if (phase_ > kTwoPi * 1000) phase_ = std::fmod(phase_, kTwoPi);
    time_ += dt;
    return value;
}

void SignalSource::Render(int16_t* out, size_t frames, const WAVEFORMATEX& format) {
    const int channels = format.nChannels;
    const double rate = format.nSamplesPerSec;
    if (config_.signal == Signal::WavFile) {
        const size_t fileFrames = wav_ ? wav_->samples.size() / static_cast<size_t>(wav_->channels) : 0;
        for (size_t f = 0; f < frames; ++f) {
            for (int c = 0; c < channels; ++c) {
                double value = 0;
                if (fileFrames > 0) {
                    // Output channels beyond the file's repeat its last one, so a mono file sounds
                    // on all of them.
                    int source = std::min(c, wav_->channels - 1);
                    // Blends two neighbouring frames: position 2.25 takes 0.75 of frame 2 and 0.25
                    // of frame 3. The last frame blends into the first, which closes the loop.
                    size_t i0 = static_cast<size_t>(wav_position_) % fileFrames;
                    size_t i1 = (i0 + 1) % fileFrames;
                    double frac = wav_position_ - std::floor(wav_position_);
                    value = (1 - frac) * wav_->samples[i0 * wav_->channels + source] +
                            frac * wav_->samples[i1 * wav_->channels + source];
                }
                out[f * channels + c] = static_cast<int16_t>(std::lround(value));
            }
            // A 16000 Hz file rendered at 48000 Hz moves a third of a frame each time.
            if (fileFrames > 0) wav_position_ = std::fmod(wav_position_ + wav_->sampleRate / rate, static_cast<double>(fileFrames));
        }
        return;
    }
    for (size_t f = 0; f < frames; ++f) {
        auto sample = static_cast<int16_t>(std::lround(NextSample(rate) * config_.level * 32767.0));
        for (int c = 0; c < channels; ++c) out[f * channels + c] = sample;
    }
}

}  // namespace winport::sim
