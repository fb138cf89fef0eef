// The demo's command line.
#pragma once

#include <string>

struct DemoOptions {
    int codec = 1;          // 1 G.722, 2 G.722.1 Annex C
    int bitRate = 32000;    // G.722.1 Annex C only
    bool bitRateGiven = false;
    int seconds = 12;
    bool desktop = false;  // --source desktop: the desktop is sent in the first half of the call
    bool systemDevices = false;  // --devices system: the machine's microphone and loudspeaker
    std::string microphoneWav;  // empty: the built-in speech-like signal
    std::string farEndWav;      // empty: the built-in far-end voice
    std::string outputDir = "demo-out";
    std::string libraryPath = "liborvane.so";
    // The engine's working directory: ring_normal.wav, cam_mute.raw, EncodedBlackFrame.
    std::string filesDir = ORVANE_WORKING_FILES_DIR;
    // The network and the room: far-end frames handed over in bursts of this
    // many, each hand-over up to this many ms early or late; the room's
    // echo; the loudspeaker's clock against the microphone's.
    int burst = 1;
    int jitterMs = 0;
    std::string room = "office";  // office, reverb or direct
    double driftPpm = 0.0;
    bool help = false;
};

// Parses argv; false with a message in *error for a bad argument.
bool ParseDemoOptions(int argc, char** argv, DemoOptions* options, std::string* error);

const char* DemoUsage();
