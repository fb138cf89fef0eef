// Measures how much of the loudspeaker's echo the engine keeps out of what it
// sends. It stands in the microphone's echo path: it adds the loudspeaker's
// echo to each captured block, keeping the microphone's own signal and the
// echo apart. After the call it finds the loop's delay (the microphone's own
// signal reappears on the loudspeaker) and, over the stretches where only
// echo reached the microphone, compares the echo with what was sent on, as
// heard back on the loudspeaker.
#pragma once

#include "tools/demo/wav_file.h"
#include "winport/sim/echo_path.h"
#include "winport/sim/world.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace winport::sim {
class SpeakerOutput;
}

struct EchoMeasurement {
    bool measured = false;
    std::string why;          // when not measured
    double attenuationDb = 0;  // echo into the microphone over echo sent on
    double echoDbfs = 0;       // level of the echo into the microphone
    double residualDbfs = 0;   // level of what the engine let through
    double echoSeconds = 0;    // length of the stretches measured
    int loopDelayMs = 0;       // microphone to loudspeaker
};

class EchoMeter {
public:
    EchoMeter(std::wstring loudspeakerName, int delayMs, double gain);

    // The microphone's mixer; the meter must outlive the capture.
    winport::sim::SignalMixer Mixer();

    EchoMeasurement Measure(winport::sim::SpeakerOutput& loudspeaker) const;
    // What the microphone captured: its own signal and the echo.
    WavAudio Captured() const;

private:
    void Mix(int16_t* samples, size_t frames, const WAVEFORMATEX& format);

    const std::wstring loudspeaker_;
    const int delay_ms_;
    const double gain_;
    mutable std::mutex mutex_;
    winport::sim::MicrophoneClock clock_;
    int rate_ = 0;
    int64_t start_ns_ = 0;  // of the first block
    std::vector<int16_t> own_;   // mono, from start_ns_ on
    std::vector<int16_t> echo_;
};
