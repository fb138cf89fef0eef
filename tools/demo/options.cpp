/*
 * Turns the command line into a DemoOptions, or into a message about the first argument that is
 * wrong. ParseDemoOptions walks the arguments once, takes a value after every option but help, and
 * checks numbers through ParseInt and names against fixed lists. One rule that spans two options,
 * bit rate and codec, is checked after the walk. Fields are written as the walk goes, so after a
 * failure the options hold what was read up to there.
 */
#include "tools/demo/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Accepts a whole decimal number within low to high, both included, and leaves *out untouched
// otherwise.
bool ParseInt(const char* text, int low, int high, int* out) {
    // strtol sets errno on overflow but never clears it, so a value left from an earlier call
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // end == text means no digits at all; a character left at end refuses input such as "12s". The
    // range is checked while the value is still a long, before it is narrowed to int.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
    *out = int(value);
    return true;
}

}  // namespace

// The names and ranges in this text are written out again as checks in ParseDemoOptions, so a
// change to one needs the other.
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
           "  --bursts N            the network hands the far end's frames over N at a time, 1 to 10 (default 1)\n"
           "  --jitter MS           each hand-over up to MS ms early or late, 0 to 20 (default 0)\n"
           "  --room office|reverb|direct  the echo: an office (200 ms of reflections at half level), a hall\n"
           "                        (400 ms at full level) or the direct sound alone (default office)\n"
           "  --drift PPM           the loudspeaker plays PPM parts per million faster than the microphone's\n"
           "                        clock, -1000 to 1000 (default 0)\n"
           "  --help                this text\n";
}

// An option given twice keeps its last value. *error is written only when the result is false.
bool ParseDemoOptions(int argc, char** argv, DemoOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            // The walk goes on, so a bad argument after --help still makes the call fail, with
            // help already set.
            options->help = true;
            continue;
        }
        // Decides whether the next argument is consumed as a value. A new option belongs both here
        // and in the chain below: named only here, it would fall through to the last branch and be
        // stored as the library path.
        const bool takesValue = arg == "--codec" || arg == "--bitrate" || arg == "--seconds" || arg == "--source" ||
                                arg == "--devices" || arg == "--mic-wav" || arg == "--far-wav" || arg == "--out" ||
                                arg == "--library" || arg == "--files" || arg == "--bursts" || arg == "--jitter" ||
                                arg == "--room" || arg == "--drift";
        if (!takesValue) {
            *error = "unknown argument: " + arg;
            return false;
        }
        // The count is tested first, because argv[argc] is null. An empty value counts as missing,
        // but one that starts with dashes is taken as it stands: "--out --help" names a folder
        // "--help".
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            *error = "missing value after " + arg;
            return false;
        }
        const char* value = argv[++i];
        if (arg == "--codec") {
            // The check after the loop relies on 2 standing for g7221c.
            if (std::strcmp(value, "g722") == 0)
                options->codec = 1;
            else if (std::strcmp(value, "g7221c") == 0)
                options->codec = 2;
            else {
                *error = std::string("unknown codec: ") + value + " (g722 or g7221c)";
                return false;
            }
        } else if (arg == "--bitrate") {
            // Recorded apart from the rate, since the rate alone cannot show whether the user
            // chose it or it is the default.
            options->bitRateGiven = true;
            // ParseInt's wide range only turns the text into a number; the three comparisons do
            // the choosing. 28000 passes the first and is refused by the second, by then already
            // stored in bitRate.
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
            // Both names are tested before the flag is set, so a later "--source camera" undoes an
            // earlier "--source desktop".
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
        } else if (arg == "--bursts") {
            if (!ParseInt(value, 1, 10, &options->burst)) {
                *error = std::string("bad burst: ") + value + " (1 to 10 frames)";
                return false;
            }
        } else if (arg == "--jitter") {
            if (!ParseInt(value, 0, 20, &options->jitterMs)) {
                *error = std::string("bad jitter: ") + value + " (0 to 20 ms)";
                return false;
            }
        } else if (arg == "--room") {
            // Refused here because DemoRoom takes any unknown name as the office, so a misspelt
            // room would otherwise go unnoticed.
            if (std::strcmp(value, "office") != 0 && std::strcmp(value, "reverb") != 0 && std::strcmp(value, "direct") != 0) {
                *error = std::string("unknown room: ") + value + " (office, reverb or direct)";
                return false;
            }
            options->room = value;
        } else if (arg == "--drift") {
            int ppm = 0;
            // A leading minus is part of the value: "--drift -250" gives -250, a loudspeaker
            // slower than the microphone's clock.
            if (!ParseInt(value, -1000, 1000, &ppm)) {
                *error = std::string("bad drift: ") + value + " (-1000 to 1000 ppm)";
                return false;
            }
            options->driftPpm = ppm;
        } else {
            // Reached by --library alone, as takesValue has already turned away every name without
            // a branch above.
            options->libraryPath = value;
        }
    }
    // Waits until the loop is done so that the order of the two options does not matter:
    // "--bitrate 24000 --codec g7221c" passes, while any valid rate together with g722 is refused.
    if (options->bitRateGiven && options->codec != 2) {
        *error = "--bitrate applies to --codec g7221c only (G.722 runs at 64000 bit/s)";
        return false;
    }
    return true;
}
