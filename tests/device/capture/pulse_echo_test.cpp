// The echo canceller on a real PulseAudio server of the test's own: the
// loudspeaker output plays into a null sink, and the microphone is a remap
// of that sink's monitor, so the echo is exactly what the server played,
// with the server's own latencies on both sides. Real speech (espeak-ng),
// handed to the loudspeaker 20 ms at a time in real time, as a network
// would; the default settings.
#include "device/capture/audio_capture.h"
#include "device/render/audio_render.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/device/audio/echo_scene.h"
#include "tests/support/pulse_server.h"
#include "tests/support/synthetic_speech.h"
#include "winport/com.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 320;
constexpr int kSeconds = 10;
const char* kEchoSource = "orvane_echo";
const wchar_t* kEchoDescription = L"OrvaneEchoMicrophone";

std::mutex g_mutex;
std::vector<short> g_sent;

int ORVANE_CALL KeepSent(short* pcm, int bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sent.insert(g_sent.end(), pcm, pcm + bytes / 2);
    return 0;
}

bool InCi() { return std::getenv("CI") && std::strcmp(std::getenv("CI"), "true") == 0; }

double MeanPower(const std::vector<short>& s, size_t from, size_t to) {
    return to > from ? echo_scene::Energy(s, from, to) / double(to - from) : 0.0;
}

// The server's clock runs some 190 to 230 ppm fast against the machine's;
// the microphone is timed through the loudspeaker's line, so the reference
// keeps step with the echo to a fraction of a sample, through the
// loudspeaker's underflow stops too. Measured 26 to 48 dB (median 36):
// SpeexDSP alone, with the engine's reference, gives the same on the same
// signals; its 400 ms filter is still converging on this voice in the
// call's fourth second, and the server's resampling (the null sink runs at
// its own rate) leaves some 40 dB of the echo that no linear filter takes.
// Under AddressSanitizer 26 to 35 dB. A reference that slides (the capture
// clock at the nominal frame length) gives 11 to 12 dB: the test holds 15.
TEST(PulseEcho, EchoOfWhatTheServerPlayedIsCancelledWithTheDefaultSettings) {
    PulseServer pulse;
    if (!pulse.Running() && InCi()) FAIL() << "no PulseAudio server: " << pulse.Failure();
    if (!pulse.Running()) GTEST_SKIP() << "no PulseAudio server: " << pulse.Failure();
    const std::string loaded =
        pulse.Run(std::string("pactl load-module module-remap-source source_name=") + kEchoSource + " master=" +
                  PulseServer::kSinkName + ".monitor source_properties=device.description=OrvaneEchoMicrophone");
    ASSERT_FALSE(loaded.empty()) << "the remap source could not be loaded";
    std::vector<short> far;
    const bool spoken = synthetic_speech::Speak("espeak-ng", synthetic_speech::kFarText, kRate, size_t(kSeconds * kRate), &far);
    if (!spoken && InCi()) FAIL() << "espeak-ng is needed (scripts/setup.sh installs it)";
    if (!spoken) GTEST_SKIP() << "espeak-ng is not installed";
    far = echo_scene::Scaled(std::move(far), 12000.0);

    hostdb::LogCapture log;
    hostdb::ClearAllSettings();
    winport::sim::World world = winport::sim::DefaultWorld();
    world.system = true;
    winport::sim::SetWorld(world);
    CoInitialize(nullptr);
    g_sent.clear();
    {
        CSpeexProcessor processor(kSpeexEchoCancel | kSpeexNoiseSuppress, kFrame, kFrame * 10, kRate);
        CAudioRender render(1, 16, kRate, kFrame * 2, 1, &processor);
        CAudioCapture capture(KeepSent, 1, 16, kRate, kFrame * 2, &processor);
        std::wstring speaker = L"Orvane Test Speaker", microphone = kEchoDescription;
        DeviceSource speakerRecord{0, speaker.data(), nullptr}, microphoneRecord{0, microphone.data(), nullptr};
        g_AudioRender = &render;
        g_AudioCapture = &capture;
        ASSERT_EQ(render.SetDeviceSource(&speakerRecord), 0);
        ASSERT_EQ(capture.SetDeviceSource(&microphoneRecord), 0);
        ASSERT_GE(capture.Start(), 0);
        // The call's far end speaks once the microphone delivers: the null
        // sink's monitor takes a second or two to start.
        const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < waitUntil) {
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                if (!g_sent.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            ASSERT_FALSE(g_sent.empty()) << "the microphone delivered nothing";
            g_sent.clear();
        }
        // The far end's frames, on the machine's clock.
        auto due = std::chrono::steady_clock::now();
        for (size_t at = 0; at + kFrame <= far.size(); at += kFrame) {
            const short* block = far.data() + at;
            render.WriteSound(&block);
            render.Play();
            due += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(due);
        }
        capture.Stop();
        render.Stop();
        g_AudioCapture = nullptr;
        g_AudioRender = nullptr;
    }
    CoUninitialize();
    winport::sim::ResetWorld();

    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_GT(g_sent.size(), size_t(6 * kRate)) << "the microphone captured too little";
    // Past the canceller's first 2 s (and the stream's start) to the end of the far end's voice.
    const size_t from = size_t(3 * kRate), to = std::min(g_sent.size(), size_t(kSeconds - 1) * kRate);
    const double echo = MeanPower(far, from, to), left = MeanPower(g_sent, from, to);
    const double attenuationDb = echo_scene::Db(echo / std::max(left, 1.0));
    RecordProperty("attenuation_db", std::to_string(attenuationDb));
    std::printf("echo attenuation on the PulseAudio server: %.1f dB\n", attenuationDb);
    EXPECT_GE(attenuationDb, 15.0);
}

}  // namespace
