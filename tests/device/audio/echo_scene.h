// A deterministic loudspeaker-to-microphone scene for measuring the echo
// canceller: a speech-like far-end signal, played through a room path of a
// known delay and a decaying tail into the microphone, optionally with
// near-end speech on top (double talk).
#pragma once

#include "device/audio/speex_processor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace echo_scene {

// Voiced harmonics over a gliding pitch, with seeded breath noise, under a
// syllable-rate envelope: close enough to speech to exercise the canceller.
inline std::vector<float> SpeechLike(int rate, int samples, double pitchHz, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> out(static_cast<size_t>(samples));
    double phase = 0.0;
    for (int n = 0; n < samples; ++n) {
        double t = double(n) / rate;
        double f0 = pitchHz * (1.0 + 0.15 * std::sin(2.0 * M_PI * 0.7 * t));
        phase += 2.0 * M_PI * f0 / rate;
        double voiced = 0.0;
        for (int h = 1; h <= 12; ++h) voiced += std::sin(h * phase) / h;
        double envelope = 0.35 + 0.65 * std::pow(std::sin(M_PI * 3.1 * t), 2.0);
        out[size_t(n)] = float(envelope * (0.6 * voiced + 0.4 * noise(random)));
    }
    return out;
}

// The room: silence for `delayMs`, then the direct sound and 48 seeded
// reflections spread over `tailMs`, decaying by 40 dB over that span, scaled
// to `gain` overall.
inline std::vector<float> RoomPath(int rate, int delayMs, int tailMs, double gain, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> amplitude(0.0f, 1.0f);
    int delay = rate / 1000 * delayMs;
    int tail = rate / 1000 * tailMs;
    std::uniform_int_distribution<int> position(1, tail - 1);
    std::vector<float> path(size_t(delay + tail), 0.0f);
    path[size_t(delay)] = 1.0f;
    for (int r = 0; r < 48; ++r) {
        int k = position(random);
        path[size_t(delay + k)] += float(amplitude(random) * std::pow(10.0, -2.0 * k / tail));
    }
    double energy = 0.0;
    for (float v : path) energy += double(v) * v;
    for (float& v : path) v *= float(gain / std::sqrt(energy));
    return path;
}

inline std::vector<float> Convolve(const std::vector<float>& signal, const std::vector<float>& path) {
    std::vector<float> out(signal.size(), 0.0f);
    for (size_t k = 0; k < path.size(); ++k) {
        if (path[k] == 0.0f) continue;
        for (size_t n = k; n < signal.size(); ++n) out[n] += path[k] * signal[n - k];
    }
    return out;
}

inline short ToSample(double v) { return short(std::clamp(std::lround(v), -32768L, 32767L)); }

// A voice brought to the given peak.
inline std::vector<short> Scaled(std::vector<short> voice, double peak) {
    int top = 1;
    for (short v : voice) top = std::max(top, std::abs(int(v)));
    for (short& v : voice) v = ToSample(double(v) * peak / top);
    return voice;
}

inline double Energy(const std::vector<short>& s, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t n = from; n < to; ++n) sum += double(s[n]) * s[n];
    return sum;
}

inline double Db(double ratio) { return 10.0 * std::log10(ratio); }

struct Scene {
    int rate = 16000;
    int frameSamples = 320;
    std::vector<short> farEnd;      // what the loudspeaker plays
    std::vector<short> echo;        // what of it reaches the microphone
    std::vector<short> nearSpeech;  // the local talker, zero outside double talk
    std::vector<short> microphone;  // echo + near speech + a little room noise
};

// `seconds` of far-end speech; near-end speech from `doubleTalkFromS` on.
// `roomDelayMs` stands for all that lies between handing a block to the
// render and hearing it in the microphone.
inline Scene Make(int rate, double seconds, double doubleTalkFromS, int roomDelayMs) {
    Scene scene;
    scene.rate = rate;
    scene.frameSamples = rate / 1000 * 20;
    int samples = int(seconds * rate) / scene.frameSamples * scene.frameSamples;
    std::vector<float> far = SpeechLike(rate, samples, 120.0, 11);
    std::vector<float> near = SpeechLike(rate, samples, 210.0, 23);
    std::vector<float> echo = Convolve(far, RoomPath(rate, roomDelayMs, 80, 0.5, 37));
    std::mt19937 random(41);
    std::normal_distribution<float> roomNoise(0.0f, 20.0f);
    int doubleTalkFrom = int(doubleTalkFromS * rate);
    scene.farEnd.resize(size_t(samples));
    scene.echo.resize(size_t(samples));
    scene.nearSpeech.resize(size_t(samples));
    scene.microphone.resize(size_t(samples));
    for (int n = 0; n < samples; ++n) {
        size_t i = size_t(n);
        scene.farEnd[i] = ToSample(6000.0 * far[i]);
        scene.echo[i] = ToSample(6000.0 * echo[i]);
        scene.nearSpeech[i] = n >= doubleTalkFrom ? ToSample(3000.0 * near[i]) : short(0);
        scene.microphone[i] = ToSample(double(scene.echo[i]) + scene.nearSpeech[i] + roomNoise(random));
    }
    return scene;
}

// Plays the scene through the processor as the engine does: each 20 ms the
// render hands the played block over, then the capture cancels one frame.
inline std::vector<short> Run(CSpeexProcessor& processor, const Scene& scene) {
    std::vector<short> out = scene.microphone;
    std::vector<short> cell(size_t(scene.frameSamples));
    int bytes = scene.frameSamples * 2;
    for (size_t at = 0; at + size_t(scene.frameSamples) <= out.size(); at += size_t(scene.frameSamples)) {
        processor.PutPlayback(cell.data(), scene.farEnd.data() + at, bytes);
        processor.ProcessCapture(out.data() + at, bytes);
    }
    return out;
}

}  // namespace echo_scene
