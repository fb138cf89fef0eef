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
    bool help = false;
};

// Parses argv; false with a message in *error for a bad argument.
bool ParseDemoOptions(int argc, char** argv, DemoOptions* options, std::string* error);

const char* DemoUsage();
