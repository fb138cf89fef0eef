#include "tools/demo/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseInt(const char* text, int low, int high, int* out) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
    *out = int(value);
    return true;
}

}  // namespace

const char* DemoUsage() {
    return "usage: orvane_demo [options]\n"
           "  --codec g722|g7221c   audio codec (default g722)\n"
           "  --bitrate N           G.722.1 Annex C bit rate: 24000, 32000 or 48000 (default 32000)\n"
           "  --seconds N           length of the call, 1 to 600 (default 12)\n"
           "  --source camera|desktop  the video sent: the camera, or the desktop for the first half\n"
           "                        of the call and the camera after it (default camera)\n"
           "  --devices sim|system  the simulated devices, or the machine's own (PulseAudio) (default sim)\n"
           "  --mic-wav FILE        PCM WAV file (8 or 16 bits): the near end's voice (default: speech-like signal)\n"
           "  --far-wav FILE        PCM WAV file (8 or 16 bits): the far end's voice (default: a voice of its own)\n"
           "  --out DIR             output folder (default demo-out)\n"
           "  --library PATH        the engine library (default liborvane.so)\n"
           "  --files DIR           the engine's working directory, with ring_normal.wav, cam_mute.raw and\n"
           "                        EncodedBlackFrame (default: the ones the build made)\n"
           "  --help                this text\n";
}

bool ParseDemoOptions(int argc, char** argv, DemoOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options->help = true;
            continue;
        }
        const bool takesValue = arg == "--codec" || arg == "--bitrate" || arg == "--seconds" || arg == "--source" ||
                                arg == "--devices" || arg == "--mic-wav" || arg == "--far-wav" || arg == "--out" ||
                                arg == "--library" || arg == "--files";
        if (!takesValue) {
            *error = "unknown argument: " + arg;
            return false;
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            *error = "missing value after " + arg;
            return false;
        }
        const char* value = argv[++i];
        if (arg == "--codec") {
            if (std::strcmp(value, "g722") == 0)
                options->codec = 1;
            else if (std::strcmp(value, "g7221c") == 0)
                options->codec = 2;
            else {
                *error = std::string("unknown codec: ") + value + " (g722 or g7221c)";
                return false;
            }
        } else if (arg == "--bitrate") {
            options->bitRateGiven = true;
            if (!ParseInt(value, 0, 1000000, &options->bitRate) ||
                (options->bitRate != 24000 && options->bitRate != 32000 && options->bitRate != 48000)) {
                *error = std::string("bad bit rate: ") + value + " (24000, 32000 or 48000)";
                return false;
            }
        } else if (arg == "--seconds") {
            if (!ParseInt(value, 1, 600, &options->seconds)) {
                *error = std::string("bad duration: ") + value + " (1 to 600 seconds)";
                return false;
            }
        } else if (arg == "--source") {
            if (std::strcmp(value, "camera") == 0 || std::strcmp(value, "desktop") == 0) {
                options->desktop = std::strcmp(value, "desktop") == 0;
            } else {
                *error = std::string("unknown source: ") + value + " (camera or desktop)";
                return false;
            }
        } else if (arg == "--devices") {
            if (std::strcmp(value, "sim") == 0 || std::strcmp(value, "system") == 0) {
                options->systemDevices = std::strcmp(value, "system") == 0;
            } else {
                *error = std::string("unknown devices: ") + value + " (sim or system)";
                return false;
            }
        } else if (arg == "--mic-wav") {
            options->microphoneWav = value;
        } else if (arg == "--far-wav") {
            options->farEndWav = value;
        } else if (arg == "--out") {
            options->outputDir = value;
        } else if (arg == "--files") {
            options->filesDir = value;
        } else {
            options->libraryPath = value;
        }
    }
    if (options->bitRateGiven && options->codec != 2) {
        *error = "--bitrate applies to --codec g7221c only (G.722 runs at 64000 bit/s)";
        return false;
    }
    return true;
}
