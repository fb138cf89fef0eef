// The demo host: loads liborvane.so as a host does, runs a call in loopback on
// the simulated devices and writes what there is to look at into the output
// folder: the encoded audio, the microphone's and the loudspeaker's audio, a
// picture of each render window, the engine's log and a summary.
#include "libs/hostdb/hostdb.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tools/demo/echo_meter.h"
#include "tools/demo/engine_api.h"
#include "tools/demo/loopback_call.h"
#include "tools/demo/options.h"
#include "tools/demo/png_file.h"
#include "tools/demo/summary_table.h"
#include "tools/demo/wav_file.h"
#include "winport/sim/audio_signal.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The loudspeaker's sound reaches the microphone 40 ms later at 0.4 of its level.
constexpr int kEchoDelayMs = 40;
constexpr double kEchoGain = 0.4;

// Echo cancellation and noise suppression on, unless the host's settings say
// otherwise. The canceller's default reference delay (200 ms) suits devices
// that play far later than the simulated loudspeaker, whose sound reaches the
// microphone some 100 ms after the engine wrote it.
void SetDemoSettings() {
    const char* defaults[][2] = {{"//GUI/EchoCanceller", "1"},
                                 {"//Speex/NoiseSuppress", "1"},
                                 {"//Speex/AutoGainControl", "0"},
                                 {"//Speex/VAD/VADControl", "0"},
                                 {"//Speex/ECHO_CANCEL_DELAY_BUFFER_READ_DELAY_MS", "60"}};
    for (const auto& [key, value] : defaults) {
        char buffer[256];
        if (DataBase_ReadSettingParam(key, buffer, sizeof buffer) != 0) hostdb::SetSetting(key, value);
    }
}

bool CheckMicrophoneWav(const std::string& path, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = "the microphone's WAV file " + path + " does not exist";
        return false;
    }
    winport::sim::WavData wav;
    if (!winport::sim::ReadWavFile(path, &wav)) {
        *error = path + " is not a PCM WAV file of 8 or 16 bits with audio in it";
        return false;
    }
    return true;
}

std::string CodecText(const DemoOptions& options) {
    if (options.codec == 1) return "G.722, 16 kHz, 64000 bit/s";
    return Format("G.722.1 Annex C frame geometry (own codec), 32 kHz, %d bit/s", options.bitRate);
}

std::string EchoText(const EchoMeasurement& echo) {
    if (!echo.measured) return "not measured: " + echo.why;
    return Format("%.1f dB (echo in %.1f dBFS, let through %.1f dBFS, over %.2f s; loop delay %d ms)",
                  echo.attenuationDb, echo.echoDbfs, echo.residualDbfs, echo.echoSeconds, echo.loopDelayMs);
}

std::string VideoText(const CallReport& report) {
    std::string camera = !report.cameraListed ? "no camera listed"
                                              : Format("camera choice answered %d", report.cameraResult);
    if (report.counts.videoSent == 0)
        return "none sent: the engine has no camera capture yet (" + camera + "); the decoders ran without input";
    return Format("%d units sent, %d handed to the main decoder", report.counts.videoSent,
                  report.counts.videoDelivered);
}

void AddStatistics(SummaryTable& table, const CallReport& report) {
    if (report.statisticsResult != 0) {
        table.Add("Orvane_getStatistics", Format("not available (result %d)", report.statisticsResult));
        return;
    }
    const MediaStatistics& s = report.statistics;
    table.Add("statistics: audio codec", Format("%d", s.audioCodec));
    table.Add("statistics: video profile", Format("%d", s.videoProfile));
    table.Add("statistics: sent video", Format("%dx%d at %.1f (tenths of fps)", s.sentWidth, s.sentHeight, s.sentFps));
    table.Add("statistics: main decoder", Format("%dx%d at %.1f (tenths of fps)", s.mainWidth, s.mainHeight, s.mainFps));
    table.Add("statistics: sub decoder", Format("%dx%d at %.1f (tenths of fps)", s.subWidth, s.subHeight, s.subFps));
}

// Writes one render window's picture; the file's name, or why there is none.
std::string SavePicture(const winport::WindowPixels& window, const std::filesystem::path& path) {
    if (window.pixels.empty()) return "no picture: the window was never read";
    if (!WritePng(path.string(), window.width, window.height, window.pixels)) return "cannot write " + path.string();
    size_t lit = 0;
    for (uint32_t p : window.pixels) lit += (p & 0xFFFFFF) != 0;
    return Format("%s (%dx%d, %.0f%% of pixels not black)", path.filename().c_str(), window.width, window.height,
                  100.0 * double(lit) / double(window.pixels.size()));
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    DemoOptions options;
    std::string error;
    if (!ParseDemoOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "orvane_demo: %s\n%s", error.c_str(), DemoUsage());
        return 2;
    }
    if (options.help) {
        std::printf("%s", DemoUsage());
        return 0;
    }
    if (!options.microphoneWav.empty() && !CheckMicrophoneWav(options.microphoneWav, &error)) {
        std::fprintf(stderr, "orvane_demo: %s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path out = options.outputDir;
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (!std::filesystem::is_directory(out, ec)) {
        std::fprintf(stderr, "orvane_demo: cannot create the output folder %s\n", out.c_str());
        return 1;
    }

    // The engine's log goes to the output folder: named before anything logs.
    const std::filesystem::path logPath = out / "orvane.log";
    std::filesystem::remove(logPath, ec);
    setenv("ORVANE_LOG", logPath.c_str(), 1);
    SetDemoSettings();

    winport::sim::World world = winport::sim::DefaultWorld();
    const std::wstring loudspeaker = world.loudspeakers.at(0).endpointName;
    EchoMeter echoMeter(loudspeaker, kEchoDelayMs, kEchoGain);
    winport::sim::Microphone& microphone = world.microphones.at(0);
    if (!options.microphoneWav.empty()) {
        microphone.signal = winport::sim::Signal::WavFile;
        microphone.wavFile = options.microphoneWav;
    }
    microphone.mixer = echoMeter.Mixer();
    winport::sim::SetWorld(world);
    winport::sim::SpeakerOutputOf(loudspeaker)->ClearRecording();

    EngineLibrary engine;
    if (!engine.Load(options.libraryPath, &error)) {
        std::fprintf(stderr, "orvane_demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("loaded %s\n", options.libraryPath.c_str());
    const char* extension = options.codec == 1 ? "g722" : "g7221c";
    const std::filesystem::path encodedPath = out / (std::string("encoded-audio.") + extension);
    CallReport report = RunLoopbackCall(engine.Api(), options, encodedPath.string());
    engine.Unload();
    winport::sim::SetWorld(winport::sim::DefaultWorld());  // the meter's mixer leaves the microphone

    auto speaker = winport::sim::SpeakerOutputOf(loudspeaker);
    const std::filesystem::path playedPath = out / "played.wav", capturedPath = out / "microphone.wav";
    std::vector<winport::sim::PlayedAudio> played = speaker->Recording();
    bool playedSaved = !played.empty() && speaker->SaveRecordingWav(playedPath.string());
    bool capturedSaved = WriteWav(capturedPath.string(), echoMeter.Captured());
    EchoMeasurement echo = echoMeter.Measure(*speaker);

    const LinkCounts& c = report.counts;
    SummaryTable table;
    table.Add("call", report.ran ? Format("%d s in loopback", options.seconds) : "did not run: " + report.failure);
    table.Add("audio codec", CodecText(options));
    table.Add("audio frames sent", Format("%d (%ld bytes, %d per frame)", c.audioSent, c.audioBytes, c.audioFrameBytes));
    table.Add("audio frames received", Format("%d decoded, %d refused, %d left in the queue", c.audioReceived,
                                              c.audioRefused, c.audioQueued));
    table.Add("audio played",
              playedSaved ? Format("%.2f s", double(played[0].samples.size()) /
                                                 double(played[0].format.samplesPerSec * played[0].format.channels))
                          : "nothing");
    table.Add("echo attenuation", EchoText(echo));
    table.Add("video", VideoText(report));
    AddStatistics(table, report);
    table.Add("encoded audio", encodedPath.filename().string());
    table.Add("played audio", playedSaved ? playedPath.filename().string() : "none");
    table.Add("microphone audio", capturedSaved ? capturedPath.filename().string() : "cannot write");
    table.Add("main window", SavePicture(report.mainWindow, out / "main-window.png"));
    table.Add("sub window", SavePicture(report.subWindow, out / "sub-window.png"));
    table.Add("log", logPath.filename().string());
    const std::string summary = table.Text();
    std::ofstream(out / "summary.txt") << summary;
    std::printf("\nsummary (%s):\n%s", (out / "summary.txt").c_str(), summary.c_str());
    return report.ran && c.audioSent > 0 && c.audioReceived > 0 ? 0 : 1;
}
