// Test signals and the signal-to-noise measure of the audio codec tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace audio_test {

inline short Clip(double value) {
    if (value > 32767.0) return 32767;
    if (value < -32768.0) return -32768;
    return short(std::lround(value));
}

inline std::vector<short> Sine(int sampleRate, double hz, double amplitude, int samples) {
    std::vector<short> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) out[size_t(i)] = Clip(amplitude * std::sin(2 * std::numbers::pi * hz * i / sampleRate));
    return out;
}

// A linear sweep from fromHz to toHz over the whole length.
inline std::vector<short> Chirp(int sampleRate, double fromHz, double toHz, double amplitude, int samples) {
    std::vector<short> out(static_cast<size_t>(samples));
    double seconds = double(samples) / sampleRate;
    for (int i = 0; i < samples; ++i) {
        double t = double(i) / sampleRate;
        double phase = 2 * std::numbers::pi * (fromHz * t + (toHz - fromHz) * t * t / (2 * seconds));
        out[size_t(i)] = Clip(amplitude * std::sin(phase));
    }
    return out;
}

// Tones spread over 50 Hz to 14 kHz with white noise beneath them.
inline std::vector<short> TonesAndNoise(int sampleRate, int samples) {
    const double tones[] = {50, 180, 440, 1000, 2300, 4100, 7000, 9500, 12000, 14000};
    std::vector<short> out(static_cast<size_t>(samples));
    uint32_t noise = 12345;
    for (int i = 0; i < samples; ++i) {
        double value = 0;
        for (double hz : tones) value += 1500 * std::sin(2 * std::numbers::pi * hz * i / sampleRate);
        noise = noise * 1664525u + 1013904223u;
        value += (double(noise >> 16) / 65536.0 - 0.5) * 1200;
        out[size_t(i)] = Clip(value);
    }
    return out;
}

// Voiced syllables: harmonics of a gliding pitch shaped by three formants,
// four syllables a second.
inline std::vector<short> SpeechLike(int sampleRate, int samples) {
    const double formants[] = {600, 1400, 2600};
    std::vector<short> out(static_cast<size_t>(samples));
    double phase = 0;
    for (int i = 0; i < samples; ++i) {
        double t = double(i) / sampleRate;
        double pitch = 140 + 40 * std::sin(2 * std::numbers::pi * 1.3 * t);
        phase += 2 * std::numbers::pi * pitch / sampleRate;
        double value = 0;
        for (int h = 1; pitch * h < 7000; ++h) {
            double gain = 0;
            for (double f : formants) gain += 1.0 / (1.0 + std::pow((pitch * h - f) / 200.0, 2));
            value += gain * std::sin(h * phase) / std::sqrt(double(h));
        }
        double envelope = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4 * t);
        out[size_t(i)] = Clip(4000 * envelope * value);
    }
    return out;
}

inline double SnrDb(const std::vector<short>& reference, const std::vector<short>& decoded, size_t delay, size_t from,
                    size_t to) {
    double signal = 0, noise = 0;
    for (size_t i = from; i < to && i < reference.size() && i + delay < decoded.size(); ++i) {
        double error = double(decoded[i + delay]) - reference[i];
        signal += double(reference[i]) * reference[i];
        noise += error * error;
    }
    return signal > 0 ? 10 * std::log10(signal / std::max(noise, 1.0)) : -std::numeric_limits<double>::infinity();
}

// SNR in dB of decoded against reference, ignoring the first `skip` reference
// samples, at the codec delay (0 to maxDelay samples) that fits a 4000-sample
// stretch best.
inline double AlignedSnrDb(const std::vector<short>& reference, const std::vector<short>& decoded, int maxDelay,
                           int skip) {
    size_t from = size_t(skip);
    size_t delay = 0;
    double best = -std::numeric_limits<double>::infinity();
    for (size_t d = 0; d <= size_t(maxDelay); ++d) {
        double snr = SnrDb(reference, decoded, d, from, from + 4000);
        if (snr > best) best = snr, delay = d;
    }
    return SnrDb(reference, decoded, delay, from, reference.size());
}

}  // namespace audio_test
