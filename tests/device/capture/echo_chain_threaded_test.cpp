// The whole echo chain on the simulated devices: far-end speech is written to
// the loudspeaker output 20 ms at a time, the loudspeaker's sound reaches the
// microphone through the simulated room (delay and gain), and the frames the
// microphone capture hands to the PCM sink have that echo cancelled.
//
// The sink itself paces the loudspeaker: each captured frame writes the next
// far-end block and moves the DirectSound clock on by 20 ms, so the chain's
// timing is exact whatever the machine's load.
#include "device/capture/audio_capture.h"
#include "device/render/audio_render.h"
#include "tests/device/audio/echo_scene.h"
#include "tests/support/stepped_clock.h"
#include "winport/kernel.h"
#include "winport/sim/echo_path.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

const wchar_t* kSpeaker = L"Speakers (Chain)";
const wchar_t* kMicrophone = L"Microphone (Chain)";
constexpr int kRate = 16000;
constexpr int kFrameSamples = 320;
constexpr int kFrames = 200;           // 4 s
constexpr int kConvergedFrame = 125;   // measured from 2.5 s on
constexpr int kRoomDelayMs = 180;
constexpr double kRoomGain = 0.5;

SteppedClock g_clock;
std::vector<short> g_far;
std::vector<short> g_captured;
std::mutex g_mutex;
std::condition_variable g_done;
int g_frames = 0;

int ORVANE_CALL ChainSink(short* pcm, int bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_frames >= kFrames) return 0;
    g_captured.insert(g_captured.end(), pcm, pcm + bytes / 2);
    const short* block = g_far.data() + size_t(g_frames) * kFrameSamples;
    g_AudioRender->WriteSound(&block);
    g_AudioRender->Play();
    g_clock.AdvanceMs(20);
    if (++g_frames == kFrames) g_done.notify_all();
    return 0;
}

TEST(EchoChain, LoudspeakerEchoInTheMicrophoneIsAttenuatedByTheCanceller) {
    winport::SetClock(&g_clock);
    winport::sim::World world;
    winport::sim::Microphone mic;
    mic.endpointName = kMicrophone;
    mic.endpointId = L"{CCCCCCCC-0000-0000-0000-000000000001}";
    mic.signal = winport::sim::Signal::Silence;
    mic.mixer = winport::sim::EchoPath(kSpeaker, kRoomDelayMs, kRoomGain);
    world.microphones.push_back(mic);
    world.loudspeakers.push_back({kSpeaker, L"{CCCCCCCC-0000-0000-0000-000000000002}"});
    winport::sim::SetWorld(world);
    winport::sim::ResetSpeakerOutputs();

    std::vector<float> speech = echo_scene::SpeechLike(kRate, kFrames * kFrameSamples, 120.0, 11);
    for (float v : speech) g_far.push_back(echo_scene::ToSample(6000.0 * v));

    {
        CSpeexProcessor processor(kSpeexEchoCancel, kFrameSamples, kFrameSamples * 20, kRate);
        CAudioRender render(1, 16, kRate, kFrameSamples * 2, 1, &processor);
        CAudioCapture capture(ChainSink, 1, 16, kRate, kFrameSamples * 2, &processor);
        std::wstring speaker(kSpeaker), microphone(kMicrophone);
        DeviceSource speakerRecord{0, speaker.data(), nullptr};
        DeviceSource microphoneRecord{0, microphone.data(), nullptr};
        g_AudioRender = &render;
        g_AudioCapture = &capture;
        ASSERT_EQ(render.SetDeviceSource(&speakerRecord), 0);
        ASSERT_EQ(capture.SetDeviceSource(&microphoneRecord), 0);
        ASSERT_GE(capture.Start(), 0);
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            ASSERT_TRUE(g_done.wait_for(lock, std::chrono::seconds(30), [] { return g_frames == kFrames; }));
        }
        capture.Stop();
        render.Stop();
        g_AudioCapture = nullptr;
        g_AudioRender = nullptr;
    }

    // What the room put into each captured frame: the echo of what the
    // loudspeaker played, frame k having been captured at clock time k x 20 ms.
    std::vector<short> echo(size_t(kFrames) * kFrameSamples, 0);
    for (int k = 0; k < kFrames; ++k)
        winport::sim::MixEcho(kSpeaker, kRoomDelayMs, kRoomGain, echo.data() + size_t(k) * kFrameSamples,
                              kFrameSamples, 1, kRate, (int64_t(k) * 20 - 20) * 1000000);
    size_t from = size_t(kConvergedFrame) * kFrameSamples, to = echo.size();
    ASSERT_EQ(g_captured.size(), echo.size());
    double echoEnergy = echo_scene::Energy(echo, from, to);
    double leftEnergy = echo_scene::Energy(g_captured, from, to);
    // The loudspeaker played the far end, and its echo reached the microphone.
    EXPECT_GT(echoEnergy, 1e6 * double(to - from));
    EXPECT_GE(echo_scene::Db(echoEnergy / leftEnergy), 10.0);

    winport::sim::ResetWorld();
    winport::SetClock(nullptr);
}

}  // namespace
