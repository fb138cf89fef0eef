// The demo host: loads liborvane.so as a host does, runs a two-party call on
// the simulated devices (a far end of its own through Orvane_decodeAudio, the
// near end on the microphone, in a room that echoes the loudspeaker) and
// writes what there is to look at into the output folder: the encoded audio
// and video, the microphone's and the loudspeaker's audio, a plot of the
// call, a picture of each render window and of the self view, the engine's
// log and a summary.
#include "libs/hostdb/hostdb.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tools/demo/call.h"
#include "tools/demo/call_link.h"
#include "tools/demo/call_plot.h"
#include "tools/demo/echo_meter.h"
#include "tools/demo/engine_api.h"
#include "tools/demo/options.h"
#include "tools/demo/png_file.h"
#include "tools/demo/summary_table.h"
#include "tools/demo/turns.h"
#include "tools/demo/wav_file.h"
#include "winport/sim/audio_signal.h"
#include "winport/sim/microphone_filter.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

constexpr const char* kReadDelayKey = "//Speex/ECHO_CANCEL_DELAY_BUFFER_READ_DELAY_MS";
constexpr const char* kFilterLengthKey = "//Speex/ECHO_CANCEL_FILTER_LENGTH";
constexpr int kFrameMs = 20;
// The near end's speech-like signal peaks at this fraction of full scale: a
// talker at arm's length, about as loud in the microphone as the echo.
constexpr double kNearEndLevel = 0.15;

bool IsSet(const char* key) {
    char buffer[256];
    return DataBase_ReadSettingParam(key, buffer, sizeof buffer) == 0;
}

// The canceller's reference must never come later than the echo: the echo
// of a block handed to the loudspeaker reaches the canceller no sooner than
// the loudspeaker's latency, the room's direct sound and the microphone's
// latency (the block it waits in) after it. The delay counts whole frames.
int FitReadDelayMs(const DemoOptions& options, const std::vector<Reflection>& room) {
    const DWORD rate = options.codec == 1 ? 16000 : 32000;
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
    const int speakerMs = winport::sim::kSpeakerLatencyMs;
    const int microphoneMs = int(winport::sim::MicrophoneLatency(format, LONG(rate / 1000 * kFrameMs * 2)) / 10000);
    return std::max(kFrameMs, (speakerMs + int(room.front().delayMs) + microphoneMs) / kFrameMs * kFrameMs);
}

// The canceller's filter spans the room's longest path, in whole frames: a
// filter twice the room's length needs twice the far end's speech before it
// starts to converge, longer than the call's first two seconds.
int FitFilterLengthMs(const std::vector<Reflection>& room) {
    double longestMs = 0;
    for (const Reflection& r : room) longestMs = std::max(longestMs, r.delayMs);
    return std::max(1, int(std::ceil(longestMs / kFrameMs))) * kFrameMs;
}

// The canceller with noise suppression (its residual echo suppression works
// only with it) and no automatic gain (it would raise the residual echo
// again), the reference delay that fits the devices and the filter that fits
// the room; each only where the user's settings do not say otherwise.
void SetDemoSettings(int readDelayMs, int filterLengthMs) {
    const std::string readDelay = std::to_string(readDelayMs), filterLength = std::to_string(filterLengthMs);
    const char* defaults[][2] = {{"//GUI/EchoCanceller", "1"},
                                 {"//Speex/NoiseSuppress", "1"},
                                 {"//Speex/AutoGainControl", "0"},
                                 {"//Speex/VAD/VADControl", "0"},
                                 {kReadDelayKey, readDelay.c_str()},
                                 {kFilterLengthKey, filterLength.c_str()}};
    for (const auto& [key, value] : defaults)
        if (!IsSet(key)) hostdb::SetSetting(key, value);
}

std::string SettingText(const char* key) {
    char buffer[256] = {};
    if (DataBase_ReadSettingParam(key, buffer, sizeof buffer) != 0) return "unset";
    return buffer;
}

bool CheckWav(const char* whose, const std::string& path, std::string* error) {
    if (path.empty()) return true;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = std::string(whose) + " WAV file " + path + " does not exist";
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
    return Format("G.722.1 Annex C's frame geometry and interface, our own transform codec (not bitstream compatible), "
                  "32 kHz, %d bit/s",
                  options.bitRate);
}

std::string EchoText(const CallMeasurement& call) {
    if (!call.measured) return "not measured: " + call.why;
    return Format("%.1f dB where only the far end spoke, after %.0f s of convergence (echo in %.1f dBFS, sent %.1f dBFS, "
                  "over %.2f s)",
                  call.attenuationDb, kConvergenceSeconds, call.echoDbfs, call.residualDbfs, call.echoSeconds);
}

std::string DoubleTalkText(const CallMeasurement& call) {
    if (!call.doubleTalkMeasured) return "not measured: the near end never spoke over the far end";
    return Format("%+.1f dB of the near end's speech sent where both spoke (over %.2f s)", call.nearKeptDb,
                  call.doubleTalkSeconds);
}

std::string PerSecondText(const CallMeasurement& call) {
    std::string text;
    for (size_t s = 0; s < call.perSecondDb.size(); ++s)
        if (!std::isnan(call.perSecondDb[s])) text += Format("%s%zu: %.0f", text.empty() ? "" : ", ", s, call.perSecondDb[s]);
    return text.empty() ? "none" : text + " (second: dB)";
}

// The reference is what the loudspeaker played over each captured frame,
// a little ahead, found from its play cursor; the read delay now only sets
// the delay line's prefill.
std::string ReferenceText(int readDelayMs, const CallMeasurement& call) {
    const std::string value = SettingText(kReadDelayKey);
    std::string text = "what the loudspeaker played over each captured frame, 5 ms ahead (read delay " + value +
                       (value == std::to_string(readDelayMs) ? " ms, the delay line's prefill)" : " ms, from the settings file)");
    if (call.echoDelayMs >= 0) text += Format("; the echo arrives %d ms after Orvane_decodeAudio", call.echoDelayMs);
    return text;
}

std::string NetworkText(const DemoOptions& options) {
    std::string text = options.burst > 1 ? Format("the far end's frames %d at a time", options.burst)
                                         : std::string("a frame every 20 ms");
    if (options.jitterMs > 0) text += Format(", each hand-over up to %d ms late", 2 * options.jitterMs);
    return text;
}

std::string VideoText(const DemoOptions& options, const CallReport& report) {
    if (!report.cameraListed) return "no camera listed";
    if (report.cameraResult != 0) return Format("the camera choice answered %d", report.cameraResult);
    std::string source = options.desktop ? Format("the desktop for %d s (switch %d), then the camera (switch %d)",
                                                  std::max(1, options.seconds / 2), report.toDesktopResult,
                                                  report.toCameraResult)
                                         : "the camera";
    const LinkCounts& c = report.counts;
    return Format("%s: %d units sent (%ld bytes), %d handed to the main decoder, %d decoded", source.c_str(),
                  c.videoSent, c.videoBytes, c.videoDelivered, c.videoDecoded);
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

// The three files the engine reads from its working directory, and which are there.
std::string WorkingFilesText(const std::filesystem::path& dir) {
    std::string text = dir.string() + ":";
    std::error_code ec;
    for (const char* name : {"ring_normal.wav", "cam_mute.raw", "EncodedBlackFrame"})
        text += Format(" %s%s", name, std::filesystem::is_regular_file(dir / name, ec) ? "" : " (missing)");
    return text;
}

// What the loudspeaker played while it rang, before the call was answered.
struct Rung {
    double seconds = 0;
    double peakDbfs = -200;
    bool saved = false;
};

Rung TakeRing(winport::sim::SpeakerOutput& speaker, const std::filesystem::path& path) {
    Rung rung;
    const std::vector<winport::sim::PlayedAudio> played = speaker.Recording();
    if (!played.empty() && !played[0].samples.empty()) {
        const auto& format = played[0].format;
        rung.seconds = double(played[0].samples.size()) / double(format.samplesPerSec * format.channels);
        int peak = 0;
        for (int16_t s : played[0].samples) peak = std::max(peak, std::abs(int(s)));
        rung.peakDbfs = peak > 0 ? 20 * std::log10(peak / 32768.0) : -200;
        rung.saved = speaker.SaveRecordingWav(path.string());
    }
    speaker.ClearRecording();
    return rung;
}

std::string RingText(const CallReport& report, const Rung& rung) {
    if (report.ringMs == 0) return "not rung: no loudspeaker was chosen";
    std::string text = Format("Orvane_startRinging -> %d, %.1f s before the call was answered: ", report.ringResult,
                              report.ringMs / 1000.0);
    if (rung.seconds <= 0) return text + "the simulated loudspeaker played nothing";
    return text + Format("the loudspeaker played %.2f s of the ring tone, peak %.1f dBFS%s", rung.seconds,
                         rung.peakDbfs, rung.saved ? " (ringing.wav)" : "");
}

// How the devices and the network kept time: the canceller's figures are
// the engine's own only where both did.
std::string TimingText(const EchoMeter& meter, const CallLink& link) {
    // A frame handed over half a frame later than the one before it, beyond
    // what the network meant (its bursts and jitter are the network's), may
    // miss its cell of the loudspeaker's ring, which then runs dry; a
    // microphone that resyncs lost some of what it heard. Either marks a
    // machine too busy for the call's figures to be the engine's.
    const FarEndAudio far = link.FarEnd();
    const int64_t lateNs = int64_t(kFrameMs) / 2 * 1000000;
    int late = 0;
    for (size_t k = 1; k < far.frameNs.size() && k < far.dueNs.size(); ++k)
        late += (far.frameNs[k] - far.dueNs[k]) - (far.frameNs[k - 1] - far.dueNs[k - 1]) > lateNs;
    const bool onTime = meter.Resyncs() + late == 0;
    return Format("%d microphone resyncs, %d far-end frames late (more than %d ms later than the one before, beyond "
                  "the network's bursts and jitter)%s",
                  meter.Resyncs(), late, kFrameMs / 2, onTime ? ": on time" : ": a loaded machine");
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
    if (!CheckWav("the near end's", options.microphoneWav, &error) ||
        !CheckWav("the far end's", options.farEndWav, &error)) {
        std::fprintf(stderr, "orvane_demo: %s\n", error.c_str());
        return 1;
    }
    std::error_code ec;
    const std::filesystem::path out = std::filesystem::absolute(options.outputDir, ec);
    std::filesystem::create_directories(out, ec);
    if (!std::filesystem::is_directory(out, ec)) {
        std::fprintf(stderr, "orvane_demo: cannot create the output folder %s\n", options.outputDir.c_str());
        return 1;
    }
    // The engine reads its three files from the working directory: the host
    // runs in the folder that holds them, so every path given is made whole first.
    const std::filesystem::path filesDir = std::filesystem::absolute(options.filesDir, ec);
    if (!std::filesystem::is_directory(filesDir, ec)) {
        std::fprintf(stderr, "orvane_demo: the working folder %s does not exist\n", options.filesDir.c_str());
        return 1;
    }
    for (std::string* path : {&options.microphoneWav, &options.farEndWav})
        if (!path->empty()) *path = std::filesystem::absolute(*path, ec).string();
    if (options.libraryPath.find('/') != std::string::npos)
        options.libraryPath = std::filesystem::absolute(options.libraryPath, ec).string();
    std::filesystem::current_path(filesDir, ec);

    // The engine's log goes to the output folder: named before anything logs.
    const std::filesystem::path logPath = out / "orvane.log";
    std::filesystem::remove(logPath, ec);
    setenv("ORVANE_LOG", logPath.c_str(), 1);
    const std::vector<Reflection> room = DemoRoom(options.room);
    const int readDelayMs = FitReadDelayMs(options, room);
    SetDemoSettings(readDelayMs, FitFilterLengthMs(room));

    EngineLibrary engine;
    if (!engine.Load(options.libraryPath, &error)) {
        std::fprintf(stderr, "orvane_demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("loaded %s\n", options.libraryPath.c_str());

    // The devices are found when the engine starts: the world is set before.
    CallLink link(engine.Api(), options.codec, options.bitRate, options.farEndWav, options.burst, options.jitterMs);
    winport::sim::World world = winport::sim::DefaultWorld();
    const std::wstring loudspeaker = world.loudspeakers.at(0).endpointName;
    EchoMeter echoMeter(loudspeaker, room, [&link](int64_t clockNs) {
        int64_t start = link.StartNs();
        return start == 0 ? 0.0 : TalkGain(Talker::NearEnd, double(clockNs - start) / 1e9);
    });
    winport::sim::Microphone& microphone = world.microphones.at(0);
    microphone.level = kNearEndLevel;
    if (!options.microphoneWav.empty()) {
        microphone.signal = winport::sim::Signal::WavFile;
        microphone.wavFile = options.microphoneWav;
    }
    microphone.mixer = echoMeter.Mixer();
    world.loudspeakers.at(0).driftPpm = options.driftPpm;
    world.system = options.systemDevices;
    winport::sim::SetWorld(world);
    auto speaker = winport::sim::SpeakerOutputOf(loudspeaker);
    speaker->ClearRecording();

    const char* extension = options.codec == 1 ? "g722" : "g7221c";
    const std::filesystem::path encodedPath = out / (std::string("encoded-audio.") + extension);
    const std::filesystem::path videoPath = out / "encoded-video.h264";
    Rung rung;
    CallReport report = RunCall(engine.Api(), options, link, encodedPath.string(), videoPath.string(),
                                [&] { rung = TakeRing(*speaker, out / "ringing.wav"); });
    engine.Unload();
    winport::sim::SetWorld(winport::sim::DefaultWorld());  // the meter's mixer leaves the microphone

    const std::filesystem::path playedPath = out / "played.wav", capturedPath = out / "microphone.wav",
                                sentPath = out / "sent.wav", plotPath = out / "call.png";
    std::vector<winport::sim::PlayedAudio> played = speaker->Recording();
    bool playedSaved = !played.empty() && speaker->SaveRecordingWav(playedPath.string());
    bool capturedSaved = WriteWav(capturedPath.string(), echoMeter.Captured());
    const WavAudio sent = link.Sent();
    bool sentSaved = !sent.samples.empty() && WriteWav(sentPath.string(), sent);
    CallMeasurement call = echoMeter.Measure(*speaker, sent, link.FarEnd(), link.StartNs());
    bool plotSaved = WriteCallPlot(plotPath.string(), call);

    const LinkCounts& c = report.counts;
    SummaryTable table;
    table.Add("call", report.ran ? Format("%d s, two parties", options.seconds) : "did not run: " + report.failure);
    table.Add("far end", options.farEndWav.empty() ? "a voice of its own, encoded here, through Orvane_decodeAudio"
                                                   : options.farEndWav + ", encoded here, through Orvane_decodeAudio");
    table.Add("near end", options.systemDevices            ? "the machine's first microphone"
                          : options.microphoneWav.empty() ? "the microphone's speech-like signal"
                                                          : options.microphoneWav + " on the microphone");
    table.Add("working files", WorkingFilesText(filesDir));
    table.Add("ringing", RingText(report, rung));
    table.Add("turns", TurnsText());
    table.Add("room", DemoRoomText(options.room));
    table.Add("network", NetworkText(options));
    table.Add("loudspeaker clock", options.driftPpm == 0 ? std::string("the microphone's")
                                                         : Format("%+.0f ppm against the microphone's", options.driftPpm));
    table.Add("audio codec", CodecText(options));
    table.Add("audio frames sent", Format("%d (%ld bytes, %d per frame)", c.audioSent, c.audioBytes, c.audioFrameBytes));
    table.Add("audio frames received", Format("%d decoded, %d refused", c.audioReceived, c.audioRefused));
    table.Add("audio played",
              playedSaved ? Format("%.2f s", double(played[0].samples.size()) /
                                                 double(played[0].format.samplesPerSec * played[0].format.channels))
                          : "nothing");
    table.Add("echo canceller", Format("//GUI/EchoCanceller %s, //Speex/NoiseSuppress %s, //Speex/AutoGainControl %s, "
                                       "//Speex/ECHO_CANCEL_FILTER_LENGTH %s ms",
                                       SettingText("//GUI/EchoCanceller").c_str(),
                                       SettingText("//Speex/NoiseSuppress").c_str(),
                                       SettingText("//Speex/AutoGainControl").c_str(), SettingText(kFilterLengthKey).c_str()));
    table.Add("reference", ReferenceText(readDelayMs, call));
    table.Add("timing", TimingText(echoMeter, link));
    table.Add("echo attenuation", EchoText(call));
    table.Add("echo attenuation by second", PerSecondText(call));
    table.Add("near end in double talk", DoubleTalkText(call));
    table.Add("video", VideoText(options, report));
    table.Add("still picture",
              report.stillSeconds == 0
                  ? "not shown: the call is shorter than 4 s"
                  : Format("no camera for the last %d s (SetVideoDeviceSource(NULL) -> %d): %d units sent; main window %s",
                           report.stillSeconds, report.stillResult, report.stillUnits,
                           SavePicture(report.mainWindowStill, out / "main-window-still.png").c_str()));
    AddStatistics(table, report);
    table.Add("call plot", plotSaved ? plotPath.filename().string() : "none: nothing was captured");
    table.Add("encoded audio", encodedPath.filename().string());
    table.Add("encoded video", c.videoSent > 0 ? videoPath.filename().string() + " (H.264 elementary stream)" : "none");
    table.Add("played audio", playedSaved ? playedPath.filename().string() : "none");
    table.Add("microphone audio", capturedSaved ? capturedPath.filename().string() : "cannot write");
    table.Add("sent audio", sentSaved ? sentPath.filename().string() : "none");
    table.Add("main window", SavePicture(report.mainWindow, out / "main-window.png"));
    table.Add("sub window", SavePicture(report.subWindow, out / "sub-window.png"));
    table.Add("self view", SavePicture(report.selfView, out / "self-view.png"));
    if (options.desktop)
        table.Add("main window on the desktop", SavePicture(report.mainWindowOnDesktop, out / "main-window-desktop.png"));
    table.Add("log", logPath.filename().string());
    const std::string summary = table.Text();
    std::ofstream(out / "summary.txt") << summary;
    std::printf("\nsummary (%s):\n%s", (out / "summary.txt").c_str(), summary.c_str());
    return report.ran && c.audioSent > 0 && c.audioReceived > 0 ? 0 : 1;
}
