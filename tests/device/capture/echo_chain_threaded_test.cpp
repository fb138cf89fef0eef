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

#include <speex/speex_resampler.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <condition_variable>
#include <mutex>

namespace {

const wchar_t* kSpeaker = L"Speakers (Chain)";
const wchar_t* kMicrophone = L"Microphone (Chain)";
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
int g_blockSamples = 320;  // one 20 ms far-end block at the loudspeaker's rate

int ORVANE_CALL ChainSink(short* pcm, int bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_frames >= kFrames) return 0;
    g_captured.insert(g_captured.end(), pcm, pcm + bytes / 2);
    const short* block = g_far.data() + size_t(g_frames) * size_t(g_blockSamples);
    g_AudioRender->WriteSound(&block);
    g_AudioRender->Play();
    g_clock.AdvanceMs(20);
    if (++g_frames == kFrames) g_done.notify_all();
    return 0;
}

// The microphone's rate is the canceller's; the loudspeaker may play another
// codec's rate, whose blocks reach the canceller through its resampler.
struct Rates {
    const char* name;
    int microphone;
    int loudspeaker;
    double minimumDb;  // measured: 15.2 dB each (the room is 180 ms away)
};

class EchoChain : public ::testing::TestWithParam<Rates> {};

TEST_P(EchoChain, LoudspeakerEchoInTheMicrophoneIsAttenuatedByTheCanceller) {
    const int kRate = GetParam().microphone;
    const int kFrameSamples = kRate / 50;
    const int kSpeakerRate = GetParam().loudspeaker;
    g_blockSamples = kSpeakerRate / 50;
    g_far.clear();
    g_captured.clear();
    g_frames = 0;
    const int64_t startMs = g_clock.NowMs();  // the clock runs on from case to case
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

    // The far end stays in the band both rates carry: the simulated room
    // samples the loudspeaker without a low-pass, so sound above the
    // microphone's half rate would fold back as echo no reference holds.
    const int speechRate = std::min(kRate, kSpeakerRate);
    std::vector<float> speech = echo_scene::SpeechLike(speechRate, kFrames * speechRate / 50, 120.0, 11);
    std::vector<short> band;
    for (float v : speech) band.push_back(echo_scene::ToSample(6000.0 * v));
    g_far.assign(size_t(kFrames) * size_t(g_blockSamples), 0);
    int error = 0;
    SpeexResamplerState* up =
        speex_resampler_init(1, spx_uint32_t(speechRate), spx_uint32_t(kSpeakerRate), 8, &error);
    ASSERT_NE(up, nullptr);
    spx_uint32_t in = spx_uint32_t(band.size()), out = spx_uint32_t(g_far.size());
    speex_resampler_process_int(up, 0, band.data(), &in, g_far.data(), &out);
    speex_resampler_destroy(up);

    {
        CSpeexProcessor processor(kSpeexEchoCancel, kFrameSamples, kFrameSamples * 20, kRate);
        CAudioRender render(1, 16, kSpeakerRate, g_blockSamples * 2, 1, &processor);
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
                              kFrameSamples, 1, kRate, (startMs + int64_t(k) * 20 - 20) * 1000000);
    size_t from = size_t(kConvergedFrame) * kFrameSamples, to = echo.size();
    ASSERT_EQ(g_captured.size(), echo.size());
    double echoEnergy = echo_scene::Energy(echo, from, to);
    double leftEnergy = echo_scene::Energy(g_captured, from, to);
    // The loudspeaker played the far end, and its echo reached the microphone.
    EXPECT_GT(echoEnergy, 1e6 * double(to - from));
    double attenuationDb = echo_scene::Db(echoEnergy / leftEnergy);
    RecordProperty("attenuation_db", std::to_string(attenuationDb));
    std::printf("echo attenuation, microphone %d Hz, loudspeaker %d Hz: %.1f dB\n", kRate, kSpeakerRate,
                attenuationDb);
    EXPECT_GE(attenuationDb, GetParam().minimumDb);

    winport::sim::ResetWorld();
    winport::SetClock(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rates, EchoChain,
                         ::testing::Values(Rates{"SameRate", 16000, 16000, 10.0},
                                           Rates{"G722SenderG7221cReceiver", 16000, 32000, 10.0},
                                           Rates{"G7221cSenderG722Receiver", 32000, 16000, 8.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
