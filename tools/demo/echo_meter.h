// The demo's room and its measure. The meter stands in the microphone's echo
// path: each captured block gets the loudspeaker's sound through the room's
// reflections, on the microphone's sample clock, on top of the microphone's
// own signal (the near end, at its turns); the two are kept apart. After the
// call it lines up what the sender sent (decoded) with the microphone and
// compares, where only the far end spoke, the echo that went in with what
// was sent; and, where both spoke, the near end's speech with what was sent.
#pragma once

#include "tools/demo/call_link.h"
#include "tools/demo/room.h"
#include "tools/demo/wav_file.h"
#include "winport/sim/echo_path.h"
#include "winport/sim/world.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace winport::sim {
class SpeakerOutput;
}

// The demo's rooms: "office", a loudspeaker half a metre from the microphone
// (the direct sound after 1.5 ms, then reflections over 200 ms dying away by
// 40 dB, the echo as a whole at half the loudspeaker's level); "reverb", a
// hall (reflections over 400 ms, the echo at full level); "direct", the
// direct sound alone at half the level. Any other name is the office.
std::vector<Reflection> DemoRoom(const std::string& name);
std::string DemoRoomText(const std::string& name);

enum class Stretch : uint8_t { Other, FarEndAlone, DoubleTalk };

struct CallMeasurement {
    bool measured = false;
    std::string why;           // when not measured
    double attenuationDb = 0;  // where only the far end spoke, after convergence
    double echoDbfs = 0;       // level of the echo into the microphone there
    double residualDbfs = 0;   // level of what was sent there
    double echoSeconds = 0;
    bool doubleTalkMeasured = false;
    double nearKeptDb = 0;  // what was sent over the near end's speech, in double talk
    double doubleTalkSeconds = 0;
    int sentLagMs = 0;     // what was sent follows the microphone by this much
    int echoDelayMs = -1;  // from Orvane_decodeAudio to the echo's arrival; -1 not found
    // For the plot, on the microphone's timeline from the call's start.
    int sampleRate = 16000;
    std::vector<float> farEnd;  // what the loudspeaker played
    std::vector<float> microphone;
    std::vector<float> sent;
    std::vector<Stretch> stretches;     // per 10 ms
    std::vector<double> perSecondDb;    // NaN where the far end never spoke alone
};

class EchoMeter {
public:
    // The near end's level at a clock time (winport clock, ns); empty: 1.
    using NearGate = std::function<double(int64_t clockNs)>;

    EchoMeter(std::wstring loudspeakerName, std::vector<Reflection> room, NearGate nearGate = {});

    // The microphone's mixer; the meter must outlive the capture.
    winport::sim::SignalMixer Mixer();

    // callStartNs: when the far end started (the turns count from there).
    CallMeasurement Measure(winport::sim::SpeakerOutput& loudspeaker, const WavAudio& sent, const FarEndAudio& far,
                            int64_t callStartNs) const;
    // What the microphone captured: its own signal and the echo.
    WavAudio Captured() const;
    // Blocks that did not follow on from the one before: the capture fell
    // behind the clock (a loaded machine) and started afresh.
    int Resyncs() const;

private:
    void Mix(int16_t* samples, size_t frames, const WAVEFORMATEX& format);
    std::vector<float> RoomEcho(int64_t startNs, size_t frames, int rate) const;

    const std::wstring loudspeaker_;
    const std::vector<Reflection> room_;
    const NearGate near_gate_;
    mutable std::mutex mutex_;
    winport::sim::MicrophoneClock clock_;
    int rate_ = 0;
    int64_t start_ns_ = 0;      // of the first block
    int resyncs_ = 0;
    std::vector<int16_t> own_;  // mono, from start_ns_ on
    std::vector<int16_t> echo_;
};
