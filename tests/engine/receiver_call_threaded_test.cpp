// A whole audio call in loopback in one process, through the exports: the
// sender's encoded frames go over a "network" (a host thread that hands one
// to Orvane_decodeAudio every 20 ms) back into the receiver, the loudspeaker
// plays them, and its sound reaches the microphone again through the
// simulated room.
//
// The call's clock (the winport clock, which the loudspeaker plays by and the
// room reads) moves on 20 ms with each frame the sender sends, so the echo's
// timing is exact whatever the machine's load; the microphone itself keeps
// real time. The microphone speaks in bursts with pauses; in the pauses
// only the echo is left in what the sender sends, and the shared canceller
// must take it out. The same call without the canceller is the yardstick.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "api/orvane.h"
#include "codec/audio_path.h"
#include "components/component_classes.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/device/audio/echo_scene.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/stepped_clock.h"
#include "winport/com.h"
#include "winport/sim/echo_path.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"

namespace {

wchar_t kMicName[] = L"Microphone (Sim Audio Device)";
wchar_t kSpeakerName[] = L"Speakers (Sim Audio Device)";
constexpr int kRate = 16000;
constexpr int kFrameSamples = 320;
constexpr int kPeriodFrames = 60;  // the near end speaks 400 ms of every 1.2 s
constexpr int kBurstFrames = 20;
constexpr int kGuardFrames = 5;  // left out after each burst: codec and canceller delay
constexpr int kRoomDelayMs = 200;
constexpr double kRoomGain = 0.5;

using Unit = std::vector<uint8_t>;

struct InFlight {
    int64_t dueMs;
    Unit unit;
};

constexpr int kNetworkDelayMs = 40;

SteppedClock g_clock;
std::mutex g_mutex;
std::condition_variable g_sentMore;
std::deque<InFlight> g_network;
std::vector<Unit> g_sent;
std::vector<short> g_decoded;

void ORVANE_CALL OnEncodedAudio(const void* data, int length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_network.push_back({g_clock.NowMs() + kNetworkDelayMs, Unit(bytes, bytes + length)});
    g_sent.emplace_back(bytes, bytes + length);
    g_clock.AdvanceMs(20);
    g_sentMore.notify_all();
}

int ORVANE_CALL OnEncodedVideo(const void*, int) { return 0; }

int ORVANE_CALL CollectDecoded(const void* pcm, int bytes) {
    const auto* samples = static_cast<const short*>(pcm);
    g_decoded.insert(g_decoded.end(), samples, samples + bytes / 2);
    return 0;
}

// The near end's voice, by sample count since the capture began: speech in
// the first kBurstFrames frames of each period.
const std::vector<short>& NearEnd() {
    static const std::vector<short> voice = [] {
        std::vector<float> speech = echo_scene::SpeechLike(kRate, 3 * kPeriodFrames * kFrameSamples, 130.0, 5);
        std::vector<short> out(speech.size());
        for (size_t n = 0; n < speech.size(); ++n) {
            bool talking = (n / kFrameSamples) % kPeriodFrames < kBurstFrames;
            out[n] = talking ? echo_scene::ToSample(6000.0 * speech[n]) : 0;
        }
        return out;
    }();
    return voice;
}

winport::sim::SignalMixer NearEndAndRoom() {
    auto echo = winport::sim::EchoPath(kSpeakerName, kRoomDelayMs, kRoomGain);
    auto position = std::make_shared<size_t>(0);  // used by the capture thread only
    return [echo, position](int16_t* samples, size_t frames, const WAVEFORMATEX& format) {
        const std::vector<short>& voice = NearEnd();
        for (size_t i = 0; i < frames; ++i) samples[i] = voice[(*position + i) % voice.size()];
        *position += frames;
        echo(samples, frames, format);
    };
}

struct Call {
    std::vector<short> sent;      // the sender's frames, decoded
    std::vector<int16_t> played;  // what the loudspeaker played
};

Call RunCall(bool canceller, int frames) {
    winport::SetClock(&g_clock);
    hostdb::SetSetting("//GUI/EchoCanceller", canceller ? "1" : "0");
    winport::sim::World world = winport::sim::DefaultWorld();
    world.microphones[0].signal = winport::sim::Signal::Silence;
    world.microphones[0].mixer = NearEndAndRoom();
    winport::sim::SetWorld(world);
    winport::sim::ResetSpeakerOutputs();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_network.clear();
        g_sent.clear();
    }

    Call call;
    EXPECT_EQ(StartDevCtl(1), 0);
    EXPECT_EQ(Orvane_init(1), 0);
    DeviceSource microphone{0, kMicName, nullptr}, speaker{0, kSpeakerName, nullptr};
    EXPECT_EQ(SetMicrophoneDeviceSource(&microphone), 0);
    EXPECT_EQ(SetSpeakersDeviceSource(&speaker), 0);

    const int videoArgument = 0;
    AudioCodecParams received{1, 0, 0, 64000, nullptr, nullptr};
    EXPECT_EQ(Orvane_startReceiverStream(1, &received, 0, const_cast<int*>(&videoArgument)), 0);

    std::atomic<bool> hosting{true};
    // On each 20 ms tick of the call's clock the host hands over what has
    // arrived, or lets the loudspeaker check its ring when nothing has.
    std::thread network([&] {
        int64_t tick = g_clock.NowMs();
        while (hosting) {
            std::vector<Unit> arrived;
            {
                std::unique_lock<std::mutex> lock(g_mutex);
                if (!g_sentMore.wait_for(lock, std::chrono::milliseconds(50), [&] { return g_clock.NowMs() > tick; }))
                    continue;
                tick = g_clock.NowMs();
                while (!g_network.empty() && g_network.front().dueMs <= tick) {
                    arrived.push_back(std::move(g_network.front().unit));
                    g_network.pop_front();
                }
            }
            if (arrived.empty()) Orvane_decodeAudio(nullptr, 0);
            for (const Unit& unit : arrived) Orvane_decodeAudio(unit.data(), int(unit.size()));
        }
    });

    AudioCodecParams sent{1, 0, 0, 64000, OnEncodedAudio, nullptr};
    VideoEncodeParams video{};
    video.fpsNum = 30;
    video.fpsDen = 1;
    video.bitRate = 500000;
    video.level = 31;
    video.profile = 66;
    video.onEncodedVideo = OnEncodedVideo;
    EXPECT_EQ(Orvane_startSenderStream(&sent, &video, 256, 1), 0);
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        EXPECT_TRUE(g_sentMore.wait_for(lock, std::chrono::seconds(60), [&] { return int(g_sent.size()) >= frames; }));
    }
    Orvane_stopSenderStream(1);
    hosting = false;
    network.join();
    Orvane_stopReceiverStream(1, 0);
    call.played = winport::sim::SpeakerOutputOf(kSpeakerName)->RecordedSamples();

    // What was sent, decoded afresh from the first frame.
    g_decoded.clear();
    AudioCodecParams replay{1, 0, 0, 64000, nullptr, CollectDecoded};
    EXPECT_EQ(CodecCont_openAudioDecoder(&replay), 0);
    for (int k = 0; k < frames; ++k) CodecCont_decodeAudio(g_sent[size_t(k)].data(), int(g_sent[size_t(k)].size()));
    CodecCont_closeAudioDecoder();
    call.sent = g_decoded;

    Orvane_uninit();
    StopDevCtl();
    winport::sim::ResetWorld();
    winport::SetClock(nullptr);
    return call;
}

double Energy(const std::vector<short>& pcm, size_t from, size_t to) {
    double sum = 0;
    for (size_t n = from; n < to && n < pcm.size(); ++n) sum += double(pcm[n]) * pcm[n];
    return sum / double(to - from);
}

// Mean power of the sent audio in the near end's bursts and in its pauses,
// over the periods from `fromFrame` on.
struct Powers {
    double talking = 0, pausing = 0;
    double EchoDb() const { return 10 * std::log10(pausing / talking); }
};

Powers Measure(const std::vector<short>& sent, int fromFrame) {
    Powers p;
    int periods = 0;
    for (int start = fromFrame; (start + kPeriodFrames) * kFrameSamples <= int(sent.size()); start += kPeriodFrames) {
        size_t base = size_t(start) * kFrameSamples;
        p.talking += Energy(sent, base, base + size_t(kBurstFrames) * kFrameSamples);
        p.pausing += Energy(sent, base + size_t(kBurstFrames + kGuardFrames) * kFrameSamples,
                            base + size_t(kPeriodFrames) * kFrameSamples);
        ++periods;
    }
    EXPECT_GT(periods, 0);
    return p;
}

TEST(ReceiverCall, LoopbackCallPlaysTheFarEndAndTheCancellerTakesTheEchoOut) {
    RegisterComponentClasses();  // statically linked: no load hook ran
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ScopedWorkDir dir;
    constexpr int kFrames = 4 * kPeriodFrames;  // 4.8 s; the canceller is judged over the last period
    Call withCanceller = RunCall(true, kFrames);
    Call without = RunCall(false, 2 * kPeriodFrames);
    ASSERT_EQ(withCanceller.sent.size(), size_t(kFrames) * kFrameSamples);

    // The loudspeaker played the far end: as much sound as was sent.
    double sentEnergy = Energy(withCanceller.sent, 0, withCanceller.sent.size());
    double playedEnergy = Energy(withCanceller.played, 0, withCanceller.played.size());
    EXPECT_GT(withCanceller.played.size(), withCanceller.sent.size() * 8 / 10);
    EXPECT_NEAR(10 * std::log10(playedEnergy / sentEnergy), 0.0, 3.0);

    // Without the canceller the pauses carry the echo of the call; with it
    // the echo is far below that.
    Powers open = Measure(without.sent, kPeriodFrames);
    Powers cancelled = Measure(withCanceller.sent, 3 * kPeriodFrames);
    EXPECT_GT(open.EchoDb(), -15.0) << "the room's echo did not reach the microphone";
    // Measured 9 to 12 dB below; the bound leaves room for the run-to-run spread.
    EXPECT_LT(cancelled.EchoDb(), open.EchoDb() - 6.0);
    EXPECT_NEAR(10 * std::log10(cancelled.talking / open.talking), 0.0, 3.0) << "the near end itself was cut";
    RecordProperty("echo_open_db", std::to_string(open.EchoDb()));
    RecordProperty("echo_cancelled_db", std::to_string(cancelled.EchoDb()));
    CoUninitialize();
}

}  // namespace
