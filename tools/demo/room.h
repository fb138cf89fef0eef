// A room's echo paths from the loudspeaker into the microphone, shared by the
// demo's rooms and the echo tests' calls.
#pragma once

#include <cmath>
#include <random>
#include <vector>

// One path from the loudspeaker into the microphone.
struct Reflection {
    double delayMs;
    double gain;
};

// The direct sound after 1.5 ms, then 60 reflections over `tailMs` dying
// away by 40 dB; the echo as a whole at `gain` of the loudspeaker's level.
inline std::vector<Reflection> Reverberant(double tailMs, double gain) {
    constexpr double kDirectMs = 1.5;
    std::mt19937 random(37);
    std::uniform_real_distribution<double> position(3.0, tailMs);
    std::normal_distribution<double> amplitude(0.0, 0.3);
    std::vector<Reflection> room{{kDirectMs, 1.0}};
    for (int r = 0; r < 60; ++r) {
        double at = position(random);
        room.push_back({at, amplitude(random) * std::pow(10.0, -2.0 * at / tailMs)});
    }
    double energy = 0;
    for (const Reflection& r : room) energy += r.gain * r.gain;
    for (Reflection& r : room) r.gain *= gain / std::sqrt(energy);
    return room;
}
