// The system device world on a real PulseAudio server of the test's own (a
// null sink and a pipe source): the endpoints the engine lists, a sender
// start that captures what the test writes into the pipe and sends it as
// G.722, the volume of microphone and loudspeaker on the server, playback
// into the null sink recorded from its monitor, and a microphone that goes
// away during a call.
#include "api/orvane.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/codec/audio_signals.h"
#include "tests/support/module_locks.h"
#include "tests/support/pulse_server.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/audio/dsound.h"
#include "winport/com.h"
#include "winport/user.h"
#include "winport/sim/world.h"
#include "winport/system_devices.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <spandsp/telephony.h>
#include <spandsp/g722.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr int kFrameSamples = 320;  // 20 ms

std::mutex g_mutex;
std::vector<uint8_t> g_sent;  // G.722 of every frame sent, in order
size_t g_sentFrames = 0;

void ORVANE_CALL RecordEncoded(const void* data, int length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* bytes = static_cast<const uint8_t*>(data);
    g_sent.insert(g_sent.end(), bytes, bytes + length);
    ++g_sentFrames;
}

size_t SentFrames() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sentFrames;
}

int ORVANE_CALL IgnoreVideo(const void*, int) { return 0; }

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

std::wstring Wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

struct Listed {
    std::wstring name, id;
};

std::vector<Listed> List(int32_t (*list)(DeviceSource*, int*)) {
    DeviceSource records[8];
    wchar_t names[8][256], ids[8][256];
    for (int i = 0; i < 8; ++i) records[i] = {0, names[i], ids[i]};
    int count = 8;
    EXPECT_EQ(list(records, &count), 0);
    std::vector<Listed> found;
    for (int i = 0; i < count && i < 8; ++i) found.push_back({names[i], ids[i]});
    return found;
}

// The best alignment of `got` against `sent` over whole delays up to maxDelay, as an SNR.
double BestSnrDb(const std::vector<short>& sent, const std::vector<short>& got, size_t skip, size_t maxDelay) {
    double best = -1e9;
    size_t bestDelay = 0;
    for (size_t d = 0; d <= maxDelay && skip + d + 4000 <= got.size(); ++d) {
        double snr = audio_test::SnrDb(sent, got, d, skip, skip + 4000);
        if (snr > best) best = snr, bestDelay = d;
    }
    return audio_test::SnrDb(sent, got, bestDelay, skip, std::min(sent.size(), got.size() - bestDelay));
}

std::vector<short> DecodeG722(const std::vector<uint8_t>& data) {
    g722_decode_state_t* decoder = g722_decode_init(nullptr, 64000, 0);
    std::vector<short> decoded(data.size() * 2);
    decoded.resize(size_t(g722_decode(decoder, decoded.data(), data.data(), int(data.size()))));
    g722_decode_free(decoder);
    return decoded;
}

// One received frame: 20 ms of a 1 kHz tone in G.722 at 64 kbit/s.
std::vector<uint8_t> EncodedToneFrame() {
    const std::vector<short> tone = audio_test::Sine(kRate, 1000, 8000, kFrameSamples);
    std::vector<uint8_t> frame(kFrameSamples / 2);
    g722_encode_state_t* encoder = g722_encode_init(nullptr, 64000, 0);
    frame.resize(size_t(g722_encode(encoder, frame.data(), tone.data(), kFrameSamples)));
    g722_encode_free(encoder);
    return frame;
}

class PulseDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ORVANE_REQUIRE_RUNNING(pulse_);
        started_ = true;
        winport::sim::World world = winport::sim::DefaultWorld();
        world.system = true;
        winport::sim::SetWorld(world);
        CoInitialize(nullptr);
        ASSERT_EQ(StartDevCtl(1), 0);
        ASSERT_EQ(Orvane_init(1), 0);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_sent.clear();
        g_sentFrames = 0;
    }
    void TearDown() override {
        if (!started_) return;
        Orvane_stopSenderStream(1);
        Orvane_stopReceiverStream(1, 0);
        Orvane_uninit();
        StopDevCtl();
        hostdb::ClearAllSettings();
        CoUninitialize();
        winport::sim::ResetWorld();
    }

    // Starts the sender on the pipe source with G.722 at 64 kbit/s.
    void StartSending() {
        std::wstring name = Wide(PulseServer::kSourceDescription);
        DeviceSource mic{0, name.data(), nullptr};
        ASSERT_EQ(SetMicrophoneDeviceSource(&mic), 0);
        AudioCodecParams audio{};
        audio.codec = 1;
        audio.bitRate = 64000;
        audio.onEncodedAudio = RecordEncoded;
        VideoEncodeParams video{};
        video.fpsNum = 30;
        video.fpsDen = 1;
        video.bitRate = 1000000;
        video.profile = 66;
        video.level = 31;
        video.onEncodedVideo = IgnoreVideo;
        ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 512, 1), 0);
    }

    // Starts the receiver on the null sink with G.722 at 64 kbit/s.
    void StartReceiving() {
        std::wstring name = Wide(PulseServer::kSinkDescription);
        DeviceSource speaker{0, name.data(), nullptr};
        ASSERT_EQ(SetSpeakersDeviceSource(&speaker), 0);
        AudioCodecParams audio{};
        audio.codec = 1;
        audio.bitRate = 64000;
        int videoRecord = 0;
        ASSERT_EQ(Orvane_startReceiverStream(1, &audio, 0, &videoRecord), 0);
    }

    // Writes the signal into the pipe in real time, 20 ms at a time.
    void Speak(const std::vector<short>& signal) {
        auto due = std::chrono::steady_clock::now();
        for (size_t i = 0; i < signal.size(); i += kFrameSamples) {
            std::vector<int16_t> frame(signal.begin() + long(i),
                                       signal.begin() + long(std::min(signal.size(), i + kFrameSamples)));
            ASSERT_TRUE(pulse_.WriteMicrophone(frame));
            due += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(due);
        }
    }

    PulseServer pulse_;
    bool started_ = false;  // the engine was started on the server
    ScopedWorkDir dir_;
    hostdb::LogCapture log_;
};

TEST_F(PulseDevices, SwitchComesFromTheDeviceWorld) {
    EXPECT_TRUE(winport::sim::SystemDevices());
    winport::sim::World parsed;
    std::string error;
    ASSERT_TRUE(winport::sim::ParseWorld("system\n", &parsed, &error)) << error;
    EXPECT_TRUE(parsed.system);
    ASSERT_TRUE(winport::sim::ParseWorld("speaker name=\"A\"\n", &parsed, &error)) << error;
    EXPECT_FALSE(parsed.system);
}

TEST_F(PulseDevices, ListsTheServersSourceAndSinkWithStableIds) {
    const std::wregex guid(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    std::vector<Listed> microphones = List(Orvane_getAudioCaptureDeviceList);
    ASSERT_EQ(microphones.size(), 1u);  // the sink's monitor is no microphone
    EXPECT_EQ(microphones[0].name, Wide(PulseServer::kSourceDescription));
    EXPECT_TRUE(std::regex_match(microphones[0].id, guid)) << std::string(microphones[0].id.begin(), microphones[0].id.end());

    std::vector<Listed> speakers = List(Orvane_getAudioRenderDeviceList);
    ASSERT_EQ(speakers.size(), 1u);
    EXPECT_EQ(speakers[0].name, Wide(PulseServer::kSinkDescription));
    EXPECT_TRUE(std::regex_match(speakers[0].id, guid));
    EXPECT_NE(speakers[0].id, microphones[0].id);

    EXPECT_EQ(List(Orvane_getAudioCaptureDeviceList)[0].id, microphones[0].id);
    EXPECT_EQ(List(Orvane_getAudioRenderDeviceList)[0].id, speakers[0].id);
}

TEST_F(PulseDevices, SenderSendsG722OfWhatThePipeSourceCaptures) {
    StartSending();
    const std::vector<short> signal = audio_test::TonesAndNoise(kRate, 3 * kRate);
    Speak(signal);
    ASSERT_TRUE(WaitFor([] { return SentFrames() >= 150; }));
    std::vector<uint8_t> sent;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        sent = g_sent;
    }
    // The pipe's and the stream's latency put the signal somewhere in the first second.
    double snr = BestSnrDb(signal, DecodeG722(sent), 1600, kRate);
    // The yardstick: the same signal through the codec alone.
    std::vector<uint8_t> coded(signal.size() / 2);
    g722_encode_state_t* encoder = g722_encode_init(nullptr, 64000, 0);
    coded.resize(size_t(g722_encode(encoder, coded.data(), signal.data(), int(signal.size()))));
    g722_encode_free(encoder);
    double codecSnr = BestSnrDb(signal, DecodeG722(coded), 1600, 100);
    std::printf("captured and sent: %zu frames, SNR %.1f dB (the codec alone: %.1f dB)\n", sent.size() / 160, snr,
                codecSnr);
    EXPECT_GE(snr, 15.0);
    EXPECT_GE(snr, codecSnr - 1.0);  // the capture itself loses nothing
}

// The percent the desktop's mixer shows in pactl's report ("Volume: mono:
// 26214 /  40% / -23.88 dB"), or -1.
int MixerPercent(const std::string& report) {
    std::smatch match;
    if (!std::regex_search(report, match, std::regex("Volume: [^/]*/ *([0-9]+)%"))) return -1;
    return std::stoi(match[1]);
}

// The percents a host sets are the ones the desktop's mixer shows, on both
// devices, and read back the same.
constexpr int kPercents[] = {40, 30, 29, 1, 100, 0, 50};

TEST_F(PulseDevices, MicrophoneVolumeIsTheMixersPercent) {
    StartSending();
    const std::string query = std::string("pactl get-source-volume ") + PulseServer::kSourceName;
    for (int percent : kPercents) {
        SCOPED_TRACE(percent);
        ASSERT_EQ(SetMicrophoneVolume(percent), 0);
        int read = -1;
        ASSERT_EQ(GetMicrophoneVolume(&read), 0);
        EXPECT_EQ(read, percent);
        const std::string shown = pulse_.Run(query);
        EXPECT_EQ(MixerPercent(shown), percent) << shown;
    }
    // A level set in the mixer is what the engine reads.
    for (int percent : {35, 100, 7}) {
        pulse_.Run(std::string("pactl set-source-volume ") + PulseServer::kSourceName + " " + std::to_string(percent) +
                   "%");
        int read = -1;
        ASSERT_EQ(GetMicrophoneVolume(&read), 0);
        EXPECT_EQ(read, percent);
    }
}

// The level of `hz` in the signal, as an amplitude, by a Goertzel filter.
double ToneAmplitude(const std::vector<short>& signal, double hz, int rate) {
    double coefficient = 2 * std::cos(2 * M_PI * hz / rate), s1 = 0, s2 = 0;
    for (short x : signal) {
        double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(signal.size());
}

double Rms(const std::vector<short>& signal) {
    double sum = 0;
    for (short x : signal) sum += double(x) * x;
    return signal.empty() ? 0 : std::sqrt(sum / double(signal.size()));
}

TEST_F(PulseDevices, ReceiverPlaysDecodedAudioIntoTheSink) {
    StartReceiving();

    // What the sink plays, from its monitor, while 2 s of a 1 kHz tone arrive.
    std::string recorded;
    std::thread recorder([&] {
        recorded = pulse_.Run(std::string("timeout 5 parec --latency-msec=20 --raw --format=s16le --rate=16000 --channels=1 -d ") +
                              PulseServer::kSinkName + ".monitor | head -c 76800");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<short> tone = audio_test::Sine(kRate, 1000, 8000, 2 * kRate);
    g722_encode_state_t* encoder = g722_encode_init(nullptr, 64000, 0);
    auto due = std::chrono::steady_clock::now();
    for (size_t i = 0; i < tone.size(); i += kFrameSamples) {
        uint8_t frame[kFrameSamples / 2];
        int bytes = g722_encode(encoder, frame, tone.data() + i, kFrameSamples);
        Orvane_decodeAudio(frame, bytes);
        due += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(due);
    }
    g722_encode_free(encoder);
    recorder.join();
    std::vector<short> played(recorded.size() / 2);
    std::memcpy(played.data(), recorded.data(), played.size() * 2);
    ASSERT_GT(played.size(), size_t(kRate));
    // The loudest second of the recording holds the tone at its level.
    size_t best = 0;
    double bestRms = 0;
    for (size_t at = 0; at + kRate <= played.size(); at += kRate / 10) {
        double rms = Rms(std::vector<short>(played.begin() + long(at), played.begin() + long(at + kRate)));
        if (rms > bestRms) bestRms = rms, best = at;
    }
    std::vector<short> second(played.begin() + long(best), played.begin() + long(best + kRate));
    double amplitude = ToneAmplitude(second, 1000, kRate);
    std::printf("played: 1 kHz at amplitude %.0f of 8000, %.1f%% of the power\n", amplitude,
                100 * amplitude * amplitude / 2 / (bestRms * bestRms));
    EXPECT_NEAR(amplitude, 8000, 800);
    EXPECT_GT(amplitude * amplitude / 2, 0.9 * bestRms * bestRms);
}

TEST_F(PulseDevices, LoudspeakerVolumeIsTheMixersPercentForTheStream) {
    StartReceiving();
    for (int percent : kPercents) {
        SCOPED_TRACE(percent);
        ASSERT_EQ(SetSpeakersVolume(percent), 0);
        int read = -1;
        ASSERT_EQ(GetSpeakersVolume(&read), 0);
        EXPECT_EQ(read, percent);
        // The change reaches the server without a reply awaited: wait for it.
        std::string inputs;
        WaitFor([&] {
            inputs = pulse_.Run("pactl list sink-inputs");
            return MixerPercent(inputs) == percent;
        }, 5000);
        EXPECT_EQ(MixerPercent(inputs), percent) << inputs;
    }
}

TEST_F(PulseDevices, SoundBufferCursorsMoveWithWhatTheServerPlays) {
    std::vector<Listed> speakers = List(Orvane_getAudioRenderDeviceList);
    ASSERT_EQ(speakers.size(), 1u);
    GUID id;
    ASSERT_EQ(CLSIDFromString(speakers[0].id.c_str(), &id), S_OK);
    IDirectSound8* sound = nullptr;
    ASSERT_EQ(DirectSoundCreate8(&id, &sound, nullptr), DS_OK);
    ASSERT_EQ(sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
    const DWORD bytes = 6 * 640;
    DSBUFFERDESC description{sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME, bytes, 0, &format, {}};
    IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(sound->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
    DWORD play = 1, write = 1;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 0u);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // An idle null sink starts playing a new stream only when its long
    // block ends, up to a second or two later: until then the play cursor
    // stands where play started.
    DWORD last = 0;
    const auto startBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (last == 0 && std::chrono::steady_clock::now() < startBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(buffer->GetCurrentPosition(&last, nullptr), DS_OK);
    }
    ASSERT_NE(last, 0u) << "the server never played the buffer";
    // Over a second the play cursor goes round the 120 ms ring many times,
    // as fast as the server plays (16 kHz, 2 bytes a sample), the write
    // cursor a little ahead of it. Looks more than 100 ms apart (a loaded
    // machine) may have missed a turn of the ring: they are left out.
    double advanced = 0, seconds = 0;
    auto lastAt = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
        const auto at = std::chrono::steady_clock::now();
        const double apart = std::chrono::duration<double>(at - lastAt).count();
        if (apart <= 0.1) advanced += (play + bytes - last) % bytes, seconds += apart;
        last = play, lastAt = at;
        DWORD lead = (write + bytes - play) % bytes;
        EXPECT_LE(lead, bytes / 2) << i;
    }
    ASSERT_GT(seconds, 0.3);
    EXPECT_NEAR(advanced / seconds, kRate * 2, kRate * 2 * 0.2) << "bytes a second, over " << seconds << " s";
    ASSERT_EQ(buffer->Stop(), DS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DWORD stopped = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&stopped, nullptr), DS_OK);
    EXPECT_EQ(stopped, play);  // a stopped buffer's cursor stands
    buffer->Release();
    sound->Release();
}

TEST_F(PulseDevices, MicrophoneThatGoesAwayEndsItsStreamWithoutHanging) {
    StartSending();
    std::atomic<bool> speaking{true};
    std::thread speaker([&] {
        std::vector<int16_t> frame(kFrameSamples, 1000);
        while (speaking && pulse_.WriteMicrophone(frame)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    ASSERT_TRUE(WaitFor([] { return SentFrames() >= 10; }));
    ASSERT_TRUE(pulse_.PullMicrophone());
    speaking = false;
    // Nothing more is captured once the source is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t after = SentFrames();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(SentFrames(), after);
    auto stopStarted = std::chrono::steady_clock::now();
    EXPECT_EQ(Orvane_stopSenderStream(1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, std::chrono::seconds(3));
    pulse_.Stop();  // a writer still blocked on the pipe gets its error
    speaker.join();
    EXPECT_TRUE(List(Orvane_getAudioCaptureDeviceList).empty());
}

TEST_F(PulseDevices, LoudspeakerThatGoesAwayStopsPlayingWithoutHanging) {
    StartReceiving();
    const std::vector<uint8_t> frame = EncodedToneFrame();
    auto feed = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            Orvane_decodeAudio(frame.data(), int(frame.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    feed(10);
    int queued = -1, capacity = -1;
    ASSERT_EQ(Orvane_getAudioBuffer(&queued, &capacity), 0);
    EXPECT_GE(queued, 1);
    ASSERT_TRUE(pulse_.PullLoudspeaker());
    auto started = std::chrono::steady_clock::now();
    feed(10);  // the engine's writes now fail, and each is answered at once
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(Orvane_getAudioBuffer(&queued, &capacity), 0);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(Orvane_stopReceiverStream(1, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(List(Orvane_getAudioRenderDeviceList).empty());
}

// A server that dies mid-call closes the engine's connections under it. The
// process keeps SIGPIPE's default action, as a host does: a write into a
// dead socket that raised it would end this test.
TEST_F(PulseDevices, AServerThatDiesMidCallRaisesNoSignalAndTheCallStops) {
    struct sigaction action {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
    ASSERT_EQ(action.sa_handler, SIG_DFL);
    StartSending();
    StartReceiving();
    const std::vector<uint8_t> frame = EncodedToneFrame();
    std::atomic<bool> calling{true};
    std::thread network([&] {
        std::vector<int16_t> spoken(kFrameSamples, 1000);
        bool microphone = true;
        while (calling) {
            Orvane_decodeAudio(frame.data(), int(frame.size()));
            if (microphone) microphone = pulse_.WriteMicrophone(spoken);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ASSERT_TRUE(WaitFor([] { return SentFrames() >= 10; }));
    pulse_.Crash();
    // The call goes on a while against the dead server, then the host
    // changes volumes and stops both streams.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SetSpeakersVolume(40);
    SetMicrophoneVolume(40);
    int percent = -1;
    GetMicrophoneVolume(&percent);
    calling = false;
    network.join();
    EXPECT_EQ(Orvane_stopSenderStream(1), 0);
    EXPECT_EQ(Orvane_stopReceiverStream(1, 0), 0);
    EXPECT_TRUE(List(Orvane_getAudioCaptureDeviceList).empty());
    EXPECT_TRUE(List(Orvane_getAudioRenderDeviceList).empty());
}

// Without a server, or with one that never answers, the system world has no
// audio devices, and nothing waits long for it.
TEST(PulseWithoutServer, NoServerOrOneThatNeverAnswersListsNoDevices) {
    char folder[] = "/tmp/orvane-nopulse-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string silent = std::string(folder) + "/silent";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", silent.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);  // connections are queued, never answered

    winport::sim::World world = winport::sim::DefaultWorld();
    world.system = true;
    winport::sim::SetWorld(world);
    const char* previous = std::getenv("PULSE_SERVER");
    const std::string saved = previous ? previous : "";
    for (const std::string& server : {std::string(folder) + "/none", silent}) {
        SCOPED_TRACE(server);
        setenv("PULSE_SERVER", ("unix:" + server).c_str(), 1);
        auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(List(Orvane_getAudioCaptureDeviceList).empty());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
    if (previous) setenv("PULSE_SERVER", saved.c_str(), 1);
    else unsetenv("PULSE_SERVER");
    winport::sim::ResetWorld();
    close(listener);
    std::filesystem::remove_all(folder);
}

}  // namespace
