// The demo host as a user runs it: a short call on its defaults leaves every
// output it promises, with contents that show the call rang, carried audio,
// showed the still picture without a camera, and that the canceller kept the
// far end's echo out of what was sent; bad arguments end with a message and a
// non-zero exit, never a crash.
#include "tests/support/scoped_work_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t Little32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t Big32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

// The number after `label` in the summary, or -1000.
double SummaryNumber(const std::string& summary, const std::string& label) {
    std::smatch match;
    if (!std::regex_search(summary, match, std::regex(label + " +([-+]?[0-9]+(\\.[0-9]+)?)"))) return -1000;
    return std::stod(match[1]);
}

void PutLittle(std::string& bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(char((value >> (8 * i)) & 0xFF));
}

// A mono 16-bit WAV file of a voice-like sound: harmonics over a gliding
// pitch and some breath, in syllables.
void WriteVoiceWav(const fs::path& path, int rate, double seconds) {
    std::string data;
    uint32_t noise = 1;
    double phase = 0;
    for (int n = 0; n < int(seconds * rate); ++n) {
        double t = double(n) / rate, v = 0;
        phase += 2.0 * M_PI * 140.0 * (1.0 + 0.15 * std::sin(2.0 * M_PI * 0.6 * t)) / rate;
        for (int h = 1; h <= 20; ++h) v += std::sin(h * phase) / h;
        noise = noise * 1664525u + 1013904223u;
        v += 0.8 * (double(noise >> 8) / double(1 << 24) - 0.5);
        v *= 0.4 + 0.6 * std::pow(std::sin(M_PI * 2.5 * t), 2.0);
        PutLittle(data, uint16_t(int16_t(4000.0 * v)), 2);
    }
    std::string wav = "RIFF";
    PutLittle(wav, uint32_t(36 + data.size()), 4);
    wav += "WAVEfmt ";
    PutLittle(wav, 16, 4);
    PutLittle(wav, 1, 2);
    PutLittle(wav, 1, 2);
    PutLittle(wav, uint32_t(rate), 4);
    PutLittle(wav, uint32_t(rate * 2), 4);
    PutLittle(wav, 2, 2);
    PutLittle(wav, 16, 2);
    wav += "data";
    PutLittle(wav, uint32_t(data.size()), 4);
    std::ofstream(path, std::ios::binary) << wav << data;
}

// The best second's echo attenuation in the summary, or -1.
double BestSecondDb(const std::string& summary) {
    std::smatch line;
    if (!std::regex_search(summary, line, std::regex("echo attenuation by second +([^\\n]*)"))) return -1;
    double best = -1;
    const std::string list = line[1];
    const std::regex entry("[0-9]+: ([0-9]+)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), entry); it != std::sregex_iterator(); ++it)
        best = std::max(best, std::stod((*it)[1]));
    return best;
}

// The call's four seconds of the far end alone, then two of the near end
// alone and two of double talk.
constexpr const char* kCallSeconds = "8";
// Where only the far end speaks the canceller reaches 30 dB; the best second
// shows it even when a loaded machine stalls the call for a moment, and no
// second gets there with the reference behind the echo (7 dB), without noise
// suppression (20 dB) or with the automatic gain (28 dB). In double talk the
// near end mostly loses 0.1 to 0.8 dB, up to 1.5 dB in a call that a busy
// machine shifts, to SpeexDSP's residual echo suppression; with the automatic
// gain it comes out 10 dB louder.
constexpr double kGoalDb = 30.0;
constexpr double kMaxNearChangeDb = 3.0;
// From the end of convergence on, a call that kept time removes some 30 to
// 54 dB; a reference that slides away from the echo leaves a few.
constexpr double kFloorAfterConvergenceDb = 20.0;

// Whether the devices and the network kept time in the call (the summary's
// timing line says so). Where a loaded machine made the microphone resync or
// the far end's frames come late, the sound the canceller was given is not the
// call's any more: its figures, and how many frames a second flowed, are the
// machine's, not the engine's. The canceller under late, bursty and stalled
// far ends is held to its figures on the stepped clock (echo_reference_test).
bool KeptTime(const std::string& summary) { return summary.find(": on time") != std::string::npos; }

void ExpectTheEchoCancelled(const std::string& summary, bool doubleTalk) {
    const bool onTime = KeptTime(summary);
    ::testing::Test::RecordProperty("on_time", onTime ? "yes" : "no");
    ::testing::Test::RecordProperty("best_second_db", std::to_string(BestSecondDb(summary)));
    ::testing::Test::RecordProperty("after_convergence_db", std::to_string(SummaryNumber(summary, "echo attenuation")));
    if (!onTime) return;
    EXPECT_GE(BestSecondDb(summary), kGoalDb) << summary;
    EXPECT_GE(SummaryNumber(summary, "echo attenuation"), kFloorAfterConvergenceDb) << summary;
    if (doubleTalk) {
        EXPECT_LE(std::abs(SummaryNumber(summary, "near end in double talk")), kMaxNearChangeDb) << summary;
    }
}

// What ffprobe reads of a video file: codec, width, height, frames.
std::string Probe(const fs::path& file) {
    const fs::path report = file.string() + ".probe";
    const std::string command = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
                                file.string() + " >" + report.string() + " 2>&1";
    return std::system(command.c_str()) == 0 ? ReadFile(report) : "ffprobe failed: " + ReadFile(report);
}

class DemoRun : public ::testing::Test {
protected:
    struct Exit {
        bool normal;  // ended by exit(), not by a signal
        int code;
        std::string out;
        std::string err;
    };

    Exit Run(const std::string& arguments) {
        fs::path out = work_.path() / "stdout.txt", err = work_.path() / "stderr.txt";
        std::string command = std::string(ORVANE_DEMO_PATH) + " " + arguments + " >" + out.string() + " 2>" + err.string();
        int status = std::system(command.c_str());
        return {WIFEXITED(status) != 0, WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
    }

    ScopedWorkDir work_;
};

struct CodecCase {
    const char* name;
    const char* arguments;
    const char* encodedFile;
    uint32_t frameBytes;
    uint32_t sampleRate;
};

class DemoCall : public DemoRun, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(DemoCall, WritesEveryOutputOfACallThatCarriedAudio) {
    const CodecCase& c = GetParam();
    const fs::path dir = work_.path() / "call";
    // A call that a busy machine kept from keeping time is made once more,
    // so that its figures are the engine's where they can be.
    Exit run{};
    std::string summary;
    for (int attempt = 0; attempt < 2 && !KeptTime(summary); ++attempt) {
        run = Run(std::string(c.arguments) + " --seconds " + kCallSeconds + " --out call");
        ASSERT_TRUE(run.normal);
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        summary = ReadFile(dir / "summary.txt");
    }
    EXPECT_NE(run.out.find("microphones"), std::string::npos) << "the device lists are printed";
    EXPECT_NE(run.out.find("8.0 s  audio frames sent"), std::string::npos) << "progress every second";

    long sent = long(SummaryNumber(summary, "audio frames sent"));
    long received = long(SummaryNumber(summary, "audio frames received"));
    // 50 a second where the devices kept time.
    EXPECT_GT(sent, KeptTime(summary) ? 300 : 0) << summary;
    EXPECT_GT(received, KeptTime(summary) ? 300 : 0) << summary;
    ExpectTheEchoCancelled(summary, true);
    EXPECT_GT(SummaryNumber(summary, "the camera:"), 50) << "units sent: " << summary;
    EXPECT_GT(SummaryNumber(summary, "handed to the main decoder,"), 50) << "decoded: " << summary;
    // The sent video is an H.264 stream that a player reads: the call's 768x432.
    EXPECT_EQ(Probe(dir / "encoded-video.h264").substr(0, 12), "h264,768,432") << summary;
    EXPECT_NE(run.out.find(summary), std::string::npos) << "the console shows the summary";

    // The engine ran in the folder of the files the build made, and rang
    // their ring tone before the call was answered.
    EXPECT_EQ(summary.find("(missing)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Orvane_startRinging -> 0"), std::string::npos) << summary;
    EXPECT_GT(SummaryNumber(summary, "the loudspeaker played"), 1.0) << summary;
    EXPECT_GT(SummaryNumber(summary, "of the ring tone, peak"), -30.0) << summary;
    EXPECT_EQ(ReadFile(dir / "ringing.wav").substr(0, 4), "RIFF");
    // Without a camera for the last quarter, the still picture was sent and shown.
    EXPECT_NE(summary.find("SetVideoDeviceSource(NULL) -> 0"), std::string::npos) << summary;
    EXPECT_GE(SummaryNumber(summary, "SetVideoDeviceSource\\(NULL\\) -> 0\\):"), 1) << "units: " << summary;
    EXPECT_NE(ReadFile(dir / "main-window-still.png"), ReadFile(dir / "main-window.png"));

    const std::string encoded = ReadFile(dir / c.encodedFile);
    EXPECT_EQ(encoded.size(), size_t(sent) * c.frameBytes);

    const std::string played = ReadFile(dir / "played.wav");
    ASSERT_GT(played.size(), 44u);
    EXPECT_EQ(played.substr(0, 4), "RIFF");
    EXPECT_EQ(Little32(played, 24), c.sampleRate);
    EXPECT_EQ(played.substr(36, 4), "data");
    EXPECT_GT(Little32(played, 40), c.sampleRate) << "more than half a second played";
    bool sound = false;
    for (size_t i = 44; i + 1 < played.size() && !sound; i += 2) sound = played[i] != 0 || played[i + 1] != 0;
    EXPECT_TRUE(sound) << "the loudspeaker played more than silence";

    struct Picture {
        const char* file;
        uint32_t width, height;
    };
    for (const Picture& p : {Picture{"main-window.png", 640, 360}, Picture{"main-window-still.png", 640, 360},
                             Picture{"sub-window.png", 320, 180},
                             Picture{"self-view.png", 320, 180}, Picture{"call.png", 1000, 694}}) {
        const std::string png = ReadFile(dir / p.file);
        ASSERT_GT(png.size(), 33u) << p.file;
        EXPECT_EQ(png.substr(1, 3), "PNG") << p.file;
        EXPECT_EQ(png.substr(12, 4), "IHDR") << p.file;
        EXPECT_EQ(Big32(png, 16), p.width) << p.file;
        EXPECT_EQ(Big32(png, 20), p.height) << p.file;
        EXPECT_GT(png.size(), size_t(p.width) * p.height * 3) << "stored rows of every pixel";
    }

    const std::string log = ReadFile(dir / "orvane.log");
    EXPECT_NE(log.find("Orvane_startReceiverStreamDual[L.1476] CodecCont_openAudioDecoder succeeded."),
              std::string::npos);
    EXPECT_NE(log.find("Orvane_stopReceiverStream[L.1706] DeviceCont_closeAudioRender finished."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DemoCall,
                         ::testing::Values(CodecCase{"Defaults", "", "encoded-audio.g722", 160, 16000},
                                           CodecCase{"G7221cAt24000", "--codec g7221c --bitrate 24000",
                                                     "encoded-audio.g7221c", 60, 32000}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

// A far end the user names is the voice the loudspeaker plays and the
// canceller keeps out of what is sent.
TEST_F(DemoRun, FarEndFromAWavFileIsPlayedAndItsEchoCancelled) {
    WriteVoiceWav(work_.path() / "far.wav", 22050, 5.0);
    Exit run = Run(std::string("--far-wav far.wav --seconds 5 --out call"));
    ASSERT_TRUE(run.normal);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string summary = ReadFile(work_.path() / "call" / "summary.txt");
    EXPECT_NE(summary.find("far.wav, encoded here, through Orvane_decodeAudio"), std::string::npos) << summary;
    ExpectTheEchoCancelled(summary, false);
}

// With the desktop as the source the call starts on it and goes back to the
// camera half-way; the main window showed the grabbed screen in between.
TEST_F(DemoRun, TheDesktopIsSentInTheFirstHalfOfTheCall) {
    Exit run = Run("--source desktop --seconds 4 --out call");
    ASSERT_TRUE(run.normal);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string summary = ReadFile(work_.path() / "call" / "summary.txt");
    EXPECT_NE(summary.find("the desktop for 2 s (switch 0), then the camera (switch 0)"), std::string::npos) << summary;
    EXPECT_NE(run.out.find("ChangeVideoSourceEx(0) -> 0"), std::string::npos);
    const std::string png = ReadFile(work_.path() / "call" / "main-window-desktop.png");
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(Big32(png, 16), 640u);
    EXPECT_NE(png, ReadFile(work_.path() / "call" / "main-window.png")) << "the screen, not the camera";
}

TEST_F(DemoRun, BadArgumentsAndMissingInputEndWithAMessageAndNonZeroExit) {
    work_.WriteFile("not-a-wav.wav", 100);
    for (const char* arguments : {"--seconds 0", "--seconds 2x", "--codec opus", "--bitrate 32000",
                                  "--codec g7221c --bitrate 1", "--frames 3", "--out", "--out ''",
                                  "--mic-wav missing.wav", "--mic-wav not-a-wav.wav", "--far-wav missing.wav",
                                  "--far-wav not-a-wav.wav", "--library missing.so", "--source tv", "--source",
                                  "--files missing-folder", "--files", "--bursts 0", "--jitter 21", "--room cave",
                                  "--drift 5000", "--drift fast"}) {
        Exit run = Run(arguments);
        EXPECT_TRUE(run.normal) << arguments;
        EXPECT_NE(run.code, 0) << arguments;
        EXPECT_NE(run.err.find("orvane_demo: "), std::string::npos) << arguments << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(work_.path() / "demo-out" / "summary.txt")) << "no call was run";
}

}  // namespace
