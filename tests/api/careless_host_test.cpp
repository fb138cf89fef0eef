// A careless host: liborvane.so loaded with dlopen and driven through its
// exports in wrong orders and with bad arguments, unloaded while its threads
// run, and left by exit with streams open. Each scenario runs in a child
// process of its own, which must end normally: no crash, no hang, and under
// the address sanitizer's build no leak (LeakSanitizer runs at the child's exit).
#include "api/orvane.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

wchar_t kMicName[] = L"Microphone (Sim Audio Device)";
wchar_t kSpeakerName[] = L"Speakers (Sim Audio Device)";

size_t ThreadCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

bool LibraryMapped() {
    void* handle = dlopen(ORVANE_SO_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// The exports, looked up by name as a host would.
struct Engine {
    void* handle = dlopen(ORVANE_SO_PATH, RTLD_NOW | RTLD_LOCAL);
#define ORVANE_EXPORT(name) decltype(&::name) name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name))
    ORVANE_EXPORT(StartDevCtl);
    ORVANE_EXPORT(StopDevCtl);
    ORVANE_EXPORT(Orvane_init);
    ORVANE_EXPORT(Orvane_uninit);
    ORVANE_EXPORT(Orvane_startSenderStream);
    ORVANE_EXPORT(Orvane_stopSenderStream);
    ORVANE_EXPORT(Orvane_startReceiverStream);
    ORVANE_EXPORT(Orvane_startReceiverStreamDual);
    ORVANE_EXPORT(Orvane_stopReceiverStream);
    ORVANE_EXPORT(Orvane_stopReceiverStreamDual);
    ORVANE_EXPORT(Orvane_decodeAudio);
    ORVANE_EXPORT(Orvane_getStatistics);
    ORVANE_EXPORT(Orvane_getAudioBuffer);
    ORVANE_EXPORT(Orvane_getAudioCaptureDeviceList);
    ORVANE_EXPORT(Orvane_getAudioRenderDeviceList);
    ORVANE_EXPORT(SetMicrophoneDeviceSource);
    ORVANE_EXPORT(SetSpeakersDeviceSource);
    ORVANE_EXPORT(GetMicrophoneVolume);
    ORVANE_EXPORT(GetSpeakersVolume);
    ORVANE_EXPORT(MuteMicrophone);
    ORVANE_EXPORT(UnMuteMicrophone);
    ORVANE_EXPORT(MuteSpeaker);
    ORVANE_EXPORT(Orvane_startRinging);
    ORVANE_EXPORT(Orvane_stopRinging);
    ORVANE_EXPORT(StartAudioTestEx);
    ORVANE_EXPORT(StopAudioTest);
    ORVANE_EXPORT(GetChar);
    ORVANE_EXPORT(FreeCharBuf);
#undef ORVANE_EXPORT

    bool Loaded() const { return handle && StartDevCtl && FreeCharBuf; }
    void Unload() {
        dlclose(handle);
        handle = nullptr;
    }
};

std::atomic<bool> g_holdCallback{false};
std::atomic<int> g_inCallback{0};
std::atomic<int> g_encoded{0};

void ORVANE_CALL OnEncodedAudio(const void*, int) {
    ++g_encoded;
    ++g_inCallback;
    while (g_holdCallback) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --g_inCallback;
}

int ORVANE_CALL IgnoreVideo(const void*, int) { return 0; }

AudioCodecParams Audio(int codec = 1) {
    AudioCodecParams audio{};
    audio.codec = codec;
    audio.bitRate = codec == 1 ? 64000 : 32000;
    audio.onEncodedAudio = OnEncodedAudio;
    return audio;
}

VideoEncodeParams Video() {
    VideoEncodeParams video{};
    video.fpsNum = 30;
    video.fpsDen = 1;
    video.bitRate = 500000;
    video.profile = 66;
    video.level = 31;
    video.onEncodedVideo = IgnoreVideo;
    return video;
}

bool WaitFor(bool (*done)(), int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 2) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// A step that must hold; the child says which one did not.
#define REQUIRE(condition)                                                \
    do {                                                                  \
        if (!(condition)) {                                               \
            std::fprintf(stderr, "%d: failed: %s\n", __LINE__, #condition); \
            return false;                                                 \
        }                                                                 \
    } while (0)

// Runs a scenario in a child and checks that it ends with status 0.
#define EXPECT_SURVIVES(scenario) EXPECT_EXIT({ std::exit((scenario)() ? 0 : 1); }, ::testing::ExitedWithCode(0), "")

bool NullPointersEverywhere() {
    Engine e;
    REQUIRE(e.Loaded() && e.StartDevCtl(1) == 0 && e.Orvane_init(1) == 0);
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = Video();
    REQUIRE(e.Orvane_startSenderStream(nullptr, nullptr, 512, 1) == -1);
    REQUIRE(e.Orvane_startSenderStream(&audio, nullptr, 512, 1) == -1);
    REQUIRE(e.Orvane_startSenderStream(nullptr, &video, 512, 1) == -1);
    REQUIRE(e.Orvane_startReceiverStream(1, nullptr, 1, nullptr) == -1);
    REQUIRE(e.Orvane_startReceiverStreamDual(1, nullptr, 1, nullptr, 1, nullptr) == -1);
    REQUIRE(e.Orvane_decodeAudio(nullptr, 0) == -3);
    REQUIRE(e.Orvane_decodeAudio(nullptr, 4000) == -3);
    REQUIRE(e.Orvane_getStatistics(nullptr) == -1);
    REQUIRE(e.Orvane_getAudioBuffer(nullptr, nullptr) == -1);
    REQUIRE(e.Orvane_getAudioCaptureDeviceList(nullptr, nullptr) != 0);
    REQUIRE(e.Orvane_getAudioRenderDeviceList(nullptr, nullptr) != 0);
    REQUIRE(e.GetMicrophoneVolume(nullptr) == -22);
    REQUIRE(e.GetSpeakersVolume(nullptr) == -22);
    REQUIRE(e.SetMicrophoneDeviceSource(nullptr) == 0);
    REQUIRE(e.SetSpeakersDeviceSource(nullptr) == 0);
    REQUIRE(e.StartAudioTestEx(nullptr, 0) == -5);
    REQUIRE(e.GetChar(nullptr, 8) == nullptr);
    e.FreeCharBuf(nullptr);
    // A device record whose strings are null, and a list with a null count.
    DeviceSource blank{0, nullptr, nullptr};
    REQUIRE(e.SetMicrophoneDeviceSource(&blank) == 0);
    REQUIRE(e.SetSpeakersDeviceSource(&blank) == -1);
    DeviceSource list[4] = {};
    REQUIRE(e.Orvane_getAudioCaptureDeviceList(list, nullptr) != 0);
    e.StopAudioTest();
    e.Orvane_uninit();
    e.StopDevCtl();
    e.Unload();
    REQUIRE(!LibraryMapped());
    return true;
}

bool WrongOrders() {
    Engine e;
    REQUIRE(e.Loaded());
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = Video();
    int videoRecord = 0;
    // Stops and teardown before anything started.
    REQUIRE(e.Orvane_stopSenderStream(1) == 0);
    REQUIRE(e.Orvane_stopReceiverStream(1, 1) == 0);
    REQUIRE(e.Orvane_stopReceiverStreamDual(1, 1, 1) == 0);
    REQUIRE(e.Orvane_stopRinging() == 0);
    e.StopAudioTest();
    e.StopDevCtl();
    e.StopDevCtl();
    REQUIRE(e.Orvane_uninit() == 0);
    REQUIRE(e.MuteMicrophone() == 0);
    REQUIRE(e.UnMuteMicrophone() == 0);
    // Ready by Orvane_init alone, a muted sender started twice and stopped twice.
    REQUIRE(e.Orvane_init(3) == 0);
    REQUIRE(e.MuteMicrophone() == 0);
    REQUIRE(e.Orvane_startSenderStream(&audio, &video, 512, 1) == 0);
    AudioCodecParams wideband = Audio(2);
    REQUIRE(e.Orvane_startSenderStream(&wideband, &video, 512, 1) == 0);
    REQUIRE(e.Orvane_stopSenderStream(1) == 0);
    REQUIRE(e.Orvane_stopSenderStream(1) == 0);
    // Device control with every stream running, then uninit and StopDevCtl
    // before the stops, and decoding after them.
    REQUIRE(e.StartDevCtl(1) == 0);
    DeviceSource mic{0, kMicName, nullptr};
    DeviceSource speaker{0, kSpeakerName, nullptr};
    REQUIRE(e.SetMicrophoneDeviceSource(&mic) == 0);
    REQUIRE(e.SetSpeakersDeviceSource(&speaker) == 0);
    REQUIRE(e.Orvane_startRinging() == 0);
    REQUIRE(e.Orvane_startRinging() == 0);
    REQUIRE(e.Orvane_startSenderStream(&audio, &video, 512, 1) == 0);
    REQUIRE(e.Orvane_startReceiverStream(1, &audio, 0, &videoRecord) == 0);
    REQUIRE(e.Orvane_startReceiverStream(1, &audio, 0, &videoRecord) == 0);
    REQUIRE(WaitFor([] { return g_encoded > 5; }));
    char unit[160] = {};
    REQUIRE(e.Orvane_decodeAudio(unit, sizeof unit) == 0);
    e.Orvane_uninit();
    e.Orvane_decodeAudio(unit, sizeof unit);  // no buffer: refused, not written
    e.StopDevCtl();
    REQUIRE(e.Orvane_stopSenderStream(1) == 0);
    REQUIRE(e.Orvane_stopReceiverStream(1, 1) == 0);
    REQUIRE(e.Orvane_decodeAudio(unit, sizeof unit) == -2);
    REQUIRE(e.Orvane_stopSenderStream(1) == 0);
    REQUIRE(e.Orvane_stopReceiverStream(1, 1) == 0);
    e.Unload();
    REQUIRE(!LibraryMapped());
    return true;
}

// The silence thread runs when the host unloads: the unload stops it.
bool UnloadWithAMutedMicrophone() {
    size_t threads = ThreadCount();
    Engine e;
    REQUIRE(e.Loaded() && e.StartDevCtl(1) == 0 && e.Orvane_init(1) == 0);
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = Video();
    REQUIRE(e.Orvane_startSenderStream(&audio, &video, 512, 1) == 0);  // no microphone: muted
    REQUIRE(WaitFor([] { return g_encoded > 3; }));
    e.Unload();
    int after = g_encoded;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    REQUIRE(!LibraryMapped());
    REQUIRE(g_encoded == after);
    REQUIRE(ThreadCount() <= threads);
    return true;
}

// The microphone's capture thread runs when the host exits.
bool ExitWithTheSenderRunning() {
    Engine e;
    REQUIRE(e.Loaded() && e.StartDevCtl(1) == 0 && e.Orvane_init(1) == 0);
    DeviceSource mic{0, kMicName, nullptr};
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = Video();
    int videoRecord = 0;
    REQUIRE(e.SetMicrophoneDeviceSource(&mic) == 0);
    REQUIRE(e.Orvane_startSenderStream(&audio, &video, 512, 1) == 0);
    REQUIRE(e.Orvane_startReceiverStream(1, &audio, 0, &videoRecord) == 0);
    REQUIRE(WaitFor([] { return g_encoded > 3; }));
    return true;
}

// The host unloads while its own callback holds the silence thread: the
// unload waits for the callback to return before the code goes.
bool UnloadWithABlockedCallback() {
    Engine e;
    REQUIRE(e.Loaded() && e.StartDevCtl(1) == 0 && e.Orvane_init(1) == 0);
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = Video();
    g_holdCallback = true;
    REQUIRE(e.Orvane_startSenderStream(&audio, &video, 512, 1) == 0);
    REQUIRE(WaitFor([] { return g_inCallback > 0; }));
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_holdCallback = false;
    });
    e.Unload();
    release.join();
    REQUIRE(!LibraryMapped());
    REQUIRE(g_inCallback == 0);
    return true;
}

// An unmute that gives up on the silence thread after 5000 ms leaves it running:
// from then on the library stays loaded, whatever the host unloads.
bool StopThatLeavesAThreadRunningPinsTheLibrary() {
    Engine e;
    REQUIRE(e.Loaded() && e.StartDevCtl(1) == 0 && e.Orvane_init(1) == 0);
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = Video();
    g_holdCallback = true;
    REQUIRE(e.Orvane_startSenderStream(&audio, &video, 512, 1) == 0);
    REQUIRE(WaitFor([] { return g_inCallback > 0; }));
    REQUIRE(e.UnMuteMicrophone() == 0);  // gives the thread 5000 ms
    REQUIRE(g_inCallback > 0);
    e.StopDevCtl();
    e.Unload();
    REQUIRE(LibraryMapped());
    g_holdCallback = false;  // the thread now returns into code still mapped
    REQUIRE(WaitFor([] { return g_inCallback == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

TEST(CarelessHost, EveryPointerNull) { EXPECT_SURVIVES(NullPointersEverywhere); }
TEST(CarelessHost, WrongOrders) { EXPECT_SURVIVES(WrongOrders); }
TEST(CarelessHost, UnloadWithAMutedMicrophone) { EXPECT_SURVIVES(UnloadWithAMutedMicrophone); }
TEST(CarelessHost, ExitWithTheSenderRunning) { EXPECT_SURVIVES(ExitWithTheSenderRunning); }
TEST(CarelessHost, UnloadWithABlockedCallback) { EXPECT_SURVIVES(UnloadWithABlockedCallback); }
TEST(CarelessHost, StopThatLeavesAThreadRunningPinsTheLibrary) {
    EXPECT_SURVIVES(StopThatLeavesAThreadRunningPinsTheLibrary);
}

}  // namespace
