// A careless host: liborvane.so loaded with dlopen and driven through its
// exports in wrong orders and with bad arguments, from several threads at
// once and from inside its own callbacks, unloaded while its threads run, and
// left by exit with streams open. Each scenario runs in a child process of its
// own, which must end normally within a deadline: no crash, no hang, no thread
// left behind, and under the address sanitizer's build no leak (LeakSanitizer
// runs at the child's exit).
#include "api/orvane.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/support/thread_count.h"
#include "winport/orvane_window.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

wchar_t kMicName[] = L"Microphone (Sim Audio Device)";
wchar_t kSpeakerName[] = L"Speakers (Sim Audio Device)";
wchar_t kCameraName[] = L"Sim Camera";
wchar_t kCameraPath[] = L"\\\\?\\sim#vid_0000&pid_0001#0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";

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
    ORVANE_EXPORT(SetVideoDeviceSource);
    ORVANE_EXPORT(SetVideoDeviceSourceWithHWND);
    ORVANE_EXPORT(ChangeVideoSource);
    ORVANE_EXPORT(ChangeVideoSourceEx);
    ORVANE_EXPORT(GetSelfViewRatio);
    ORVANE_EXPORT(ResizeSelfViewWindow);
    ORVANE_EXPORT(SetRenderWindowParent);
    ORVANE_EXPORT(SetMicrophoneVolume);
    ORVANE_EXPORT(SetSpeakersVolume);
    ORVANE_EXPORT(UnMuteSpeaker);
    ORVANE_EXPORT(Orvane_decodeVideo);
    ORVANE_EXPORT(Orvane_changeESRate);
    ORVANE_EXPORT(Orvane_insertVideoIntraRefresh);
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
std::atomic<int> g_videoUnits{0};

// What the host does from inside its next callback, once; the engine the
// callbacks call into.
using HostAction = void (*)();
std::atomic<HostAction> g_audioAction{nullptr};
std::atomic<HostAction> g_videoAction{nullptr};
std::atomic<bool> g_actionDone{false};
std::atomic<bool> g_actionStarted{false};
Engine* g_engine = nullptr;
// What the host does inside every callback: 0 from the audio one, 1 from the video one.
std::atomic<void (*)(int)> g_eachCallback{nullptr};

void RunAction(std::atomic<HostAction>& action) {
    if (HostAction todo = action.exchange(nullptr)) {
        g_actionStarted = true;
        todo();
        g_actionDone = true;
    }
}

void ORVANE_CALL OnEncodedAudio(const void*, int) {
    ++g_encoded;
    ++g_inCallback;
    while (g_holdCallback) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RunAction(g_audioAction);
    if (auto each = g_eachCallback.load()) each(0);
    --g_inCallback;
}

int ORVANE_CALL IgnoreVideo(const void*, int) { return 0; }

int ORVANE_CALL OnEncodedVideo(const void*, int) {
    ++g_videoUnits;
    RunAction(g_videoAction);
    if (auto each = g_eachCallback.load()) each(1);
    return 0;
}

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

VideoEncodeParams CountedVideo() {
    VideoEncodeParams video = Video();
    video.onEncodedVideo = OnEncodedVideo;
    return video;
}

template <class Done>
bool WaitFor(Done done, int ms = 10000) {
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

// A scenario that hangs (a deadlock, an exit that never ends) fails here
// rather than holding the suite.
constexpr unsigned kDeadlineSeconds = 300;

void OnDeadline(int) {
    const char line[] = "deadline passed: the scenario hangs\n";
    ssize_t written = write(2, line, sizeof line - 1);
    (void)written;
    _exit(3);
}

// Runs a scenario in a child and checks that it ends with status 0.
#define EXPECT_SURVIVES(scenario)                   \
    EXPECT_EXIT(                                    \
        {                                           \
            signal(SIGALRM, OnDeadline);            \
            alarm(kDeadlineSeconds);                \
            std::exit((scenario)() ? 0 : 1);        \
        },                                          \
        ::testing::ExitedWithCode(0), "")

// The threads of this process once the engine's are gone: those it had
// before it loaded the engine.
bool ThreadsBackTo(size_t threads) {
    for (int waited = 0; waited < 10000; waited += 5) {
        if (ThreadCount() <= threads) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "%zu threads, %zu before the engine:", ThreadCount(), threads);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::fprintf(stderr, " %s", name.c_str());
    }
    std::fprintf(stderr, "\n");
    return false;
}

// Nothing reaches the host's callbacks any more.
bool CallbacksEnded() {
    const int audio = g_encoded, video = g_videoUnits;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return g_encoded == audio && g_videoUnits == video;
}

void RunOnThreads(int count, const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
    for (std::thread& t : threads) t.join();
}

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
    size_t threads = ThreadsAtRest();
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

// A sender whose audio callback the host holds, once the callback is held.
bool StartSenderWithItsCallbackHeld(Engine& e) {
    REQUIRE(e.Loaded() && e.StartDevCtl(1) == 0 && e.Orvane_init(1) == 0);
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = Video();
    g_holdCallback = true;
    REQUIRE(e.Orvane_startSenderStream(&audio, &video, 512, 1) == 0);
    REQUIRE(WaitFor([] { return g_inCallback > 0; }));
    return true;
}

// The host unloads while its own callback holds the silence thread: the
// unload waits for the callback to return before the code goes.
bool UnloadWithABlockedCallback() {
    Engine e;
    REQUIRE(StartSenderWithItsCallbackHeld(e));
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_holdCallback = false;
    });
    e.Unload();
    REQUIRE(!g_holdCallback.load());  // the unload waited for the callback
    release.join();
    REQUIRE(!LibraryMapped());
    REQUIRE(g_inCallback == 0);
    return true;
}

// An unmute that gives up on the silence thread after 5000 ms leaves it running:
// from then on the library stays loaded, whatever the host unloads.
bool StopThatLeavesAThreadRunningPinsTheLibrary() {
    Engine e;
    REQUIRE(StartSenderWithItsCallbackHeld(e));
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

DeviceSource g_camera{0, kCameraName, kCameraPath};
DeviceSource g_mic{0, kMicName, nullptr};
DeviceSource g_speaker{0, kSpeakerName, nullptr};

// The engine made ready, the sim camera chosen and the sender started.
bool StartCameraSender(Engine& e, VideoEncodeParams* video, AudioCodecParams* audio, int withAudio) {
    g_engine = &e;
    REQUIRE(e.Loaded() && e.StartDevCtl(1) == 0 && e.Orvane_init(1) == 0);
    REQUIRE(e.SetVideoDeviceSource(&g_camera) == 0);
    REQUIRE(e.Orvane_startSenderStream(audio, video, 512, withAudio) == 0);
    return true;
}

// Stops what runs, takes the engine down and unloads it: nothing of it stays.
// Requests still queued from inside callbacks may start something after the
// host's StopDevCtl; the unload drops them.
bool TakeDown(Engine& e, size_t threads, bool queuedRequests = false) {
    REQUIRE(e.Orvane_stopSenderStream(1) == 0);
    REQUIRE(e.Orvane_stopReceiverStream(1, 1) == 0);
    REQUIRE(e.Orvane_uninit() == 0);
    e.StopDevCtl();
    REQUIRE(queuedRequests || ThreadsBackTo(threads));
    e.Unload();
    REQUIRE(!LibraryMapped());
    REQUIRE(ThreadsBackTo(threads));
    return true;
}

// A source switch or a stop asked inside onEncodedVideo while a host thread
// stops the sender or switches the source: the callback's request waits for
// the callback to return, the host's call finishes.
struct CrossedCalls {
    const char* name;
    HostAction inCallback;
    void (*onHostThread)();
};

void Linger() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

const CrossedCalls kCrossedCalls[] = {
    {"switch to the desktop in the callback, stop on the host",
     [] {
         Linger();
         g_engine->ChangeVideoSourceEx(0);
     },
     [] { g_engine->Orvane_stopSenderStream(1); }},
    {"toggle the source in the callback, stop on the host",
     [] {
         Linger();
         g_engine->ChangeVideoSource();
     },
     [] { g_engine->Orvane_stopSenderStream(1); }},
    {"stop in the callback, toggle the source on the host",
     [] {
         Linger();
         g_engine->Orvane_stopSenderStream(0);
     },
     [] { g_engine->ChangeVideoSource(); }},
};

bool CrossedCallsFinish() {
    for (const CrossedCalls& c : kCrossedCalls) {
        std::fprintf(stderr, "%s\n", c.name);
        size_t threads = ThreadsAtRest();
        Engine e;
        AudioCodecParams audio = Audio();
        VideoEncodeParams video = CountedVideo();
        REQUIRE(StartCameraSender(e, &video, &audio, 1));
        REQUIRE(WaitFor([] { return g_videoUnits > 3; }));
        g_actionStarted = g_actionDone = false;
        g_videoAction = c.inCallback;
        REQUIRE(WaitFor([] { return g_actionStarted.load(); }));
        c.onHostThread();
        REQUIRE(WaitFor([] { return g_actionDone.load(); }));
        REQUIRE(TakeDown(e, threads));
    }
    return true;
}

// On the desktop source, a switch to the camera inside onEncodedVideo: the
// desktop capture whose thread runs the callback goes only after it returned.
bool SwitchToTheCameraInsideTheDesktopsCallback() {
    size_t threads = ThreadsAtRest();
    Engine e;
    g_engine = &e;
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = CountedVideo();
    REQUIRE(e.Loaded() && e.StartDevCtl(1) == 0 && e.Orvane_init(1) == 0);
    REQUIRE(e.SetVideoDeviceSource(&g_camera) == 0);
    REQUIRE(e.ChangeVideoSourceEx(0) == 0);
    REQUIRE(e.Orvane_startSenderStream(&audio, &video, 512, 0) == 0);
    REQUIRE(WaitFor([] { return g_videoUnits > 3; }));
    g_videoAction = [] { g_engine->ChangeVideoSourceEx(1); };
    REQUIRE(WaitFor([] { return g_actionDone.load(); }));
    // The camera sends from then on.
    const int units = g_videoUnits;
    REQUIRE(WaitFor([units] { return g_videoUnits > units + 5; }));
    return TakeDown(e, threads);
}

// Two host threads switch the source back and forth during a call.
bool SourceSwitchesOnTwoThreads() {
    size_t threads = ThreadsAtRest();
    Engine e;
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = CountedVideo();
    REQUIRE(e.SetMicrophoneDeviceSource(&g_mic) == 0);
    REQUIRE(StartCameraSender(e, &video, &audio, 1));
    RunOnThreads(2, [&e](int thread) {
        for (int round = 0; round < 6; ++round) {
            e.ChangeVideoSource();
            e.ChangeVideoSourceEx((round + thread) % 2);
        }
    });
    return TakeDown(e, threads);
}

// Two host threads start and stop the sender, then the receiver, at once.
bool StreamStartsAndStopsOnTwoThreads() {
    size_t threads = ThreadsAtRest();
    Engine e;
    AudioCodecParams audio[2] = {Audio(), Audio(2)};
    VideoEncodeParams video[2] = {CountedVideo(), CountedVideo()};
    REQUIRE(e.SetMicrophoneDeviceSource(&g_mic) == 0);
    REQUIRE(StartCameraSender(e, &video[0], &audio[0], 1));
    RunOnThreads(2, [&](int thread) {
        for (int round = 0; round < 4; ++round) {
            e.Orvane_startSenderStream(&audio[thread], &video[thread], 512, 1);
            e.Orvane_stopSenderStream(1);
        }
    });
    REQUIRE(e.Orvane_uninit() == 0);
    e.StopDevCtl();
    REQUIRE(ThreadsBackTo(threads));

    REQUIRE(e.StartDevCtl(1) == 0 && e.Orvane_init(1) == 0);
    REQUIRE(e.SetSpeakersDeviceSource(&g_speaker) == 0);
    HWND window = OrvaneWindow_Create(320, 180);
    e.SetRenderWindowParent(window);
    static const int kVideoRecord = 0;
    RunOnThreads(2, [&](int thread) {
        for (int round = 0; round < 10; ++round) {
            e.Orvane_startReceiverStream(1, &audio[thread], 1, const_cast<int*>(&kVideoRecord));
            e.Orvane_stopReceiverStream(1, 1);
        }
    });
    bool down = TakeDown(e, threads);
    OrvaneWindow_Destroy(window);
    return down;
}

// Every export, as a host may call it from any thread: `thread` picks
// which record and which argument variant the call uses.
AudioCodecParams g_mixAudio[3] = {Audio(), Audio(2), Audio()};
VideoEncodeParams g_mixVideo[3] = {CountedVideo(), CountedVideo(), CountedVideo()};
const int kMixVideoRecord = 0;
using Call = void (*)(int thread);
const Call kCalls[] = {
    [](int) { g_engine->StartDevCtl(1); },
    [](int) { g_engine->StopDevCtl(); },
    [](int) { g_engine->Orvane_init(1); },
    [](int) { g_engine->Orvane_uninit(); },
    [](int t) { g_engine->Orvane_startSenderStream(&g_mixAudio[t], &g_mixVideo[t], 512, 1); },
    [](int t) { g_engine->Orvane_stopSenderStream(t); },
    [](int t) { g_engine->Orvane_startReceiverStream(1, &g_mixAudio[t], t, const_cast<int*>(&kMixVideoRecord)); },
    [](int) { g_engine->Orvane_stopReceiverStream(1, 1); },
    [](int) {
        char unit[160] = {};
        g_engine->Orvane_decodeAudio(unit, sizeof unit);
    },
    [](int t) { g_engine->SetMicrophoneDeviceSource(t ? &g_mic : nullptr); },
    [](int) { g_engine->SetMicrophoneDeviceSource(&g_mic); },
    [](int t) { g_engine->SetSpeakersDeviceSource(t ? &g_speaker : nullptr); },
    [](int) { g_engine->MuteMicrophone(); },
    [](int) { g_engine->UnMuteMicrophone(); },
    [](int) { g_engine->MuteSpeaker(); },
    [](int) { g_engine->UnMuteSpeaker(); },
    [](int t) { g_engine->SetMicrophoneVolume(40 + t); },
    [](int t) { g_engine->SetSpeakersVolume(60 + t); },
    [](int) { g_engine->Orvane_startRinging(); },
    [](int) { g_engine->Orvane_stopRinging(); },
    [](int) { g_engine->StartAudioTestEx(&g_speaker, 0); },
    [](int) { g_engine->StopAudioTest(); },
    [](int t) { g_engine->SetVideoDeviceSource(t ? &g_camera : nullptr); },
    [](int) { g_engine->SetVideoDeviceSource(&g_camera); },
    [](int) { g_engine->ChangeVideoSource(); },
    [](int t) { g_engine->ChangeVideoSourceEx(t); },
    [](int) { g_engine->ResizeSelfViewWindow(); },
    [](int) {
        MediaStatistics stats{};
        g_engine->Orvane_getStatistics(&stats);
    },
    [](int) {
        int queued = 0, capacity = 0;
        g_engine->Orvane_getAudioBuffer(&queued, &capacity);
    },
    [](int) {
        int percent = 0;
        g_engine->GetMicrophoneVolume(&percent);
        g_engine->GetSpeakersVolume(&percent);
    },
    [](int) { g_engine->GetSelfViewRatio(); },
    [](int) { g_engine->Orvane_changeESRate(300); },
    [](int) { g_engine->Orvane_insertVideoIntraRefresh(0); },
};

// Three host threads call every export in their own random order.
bool EveryExportOnThreeThreads() {
    size_t threads = ThreadsAtRest();
    Engine e;
    REQUIRE(e.Loaded());
    g_engine = &e;
    HWND window = OrvaneWindow_Create(160, 90);
    e.SetRenderWindowParent(window);
    RunOnThreads(3, [](int thread) {
        uint32_t state = 12345u + 7919u * uint32_t(thread);
        for (int step = 0; step < 150; ++step) {
            state = state * 1103515245u + 12345u;
            kCalls[(state >> 16) % std::size(kCalls)](thread);
        }
    });
    bool down = TakeDown(e, threads);
    OrvaneWindow_Destroy(window);
    return down;
}

// Every export from inside the callbacks, one per callback in a random
// order, while the host keeps a call going: the callbacks never wait for what
// the host's thread holds, and nothing is left once the host takes it down.
constexpr uint32_t kInsideCalls = 200;
std::atomic<uint32_t> g_insideCalls{0};

void CallAnExport(int thread) {
    const uint32_t n = ++g_insideCalls;
    if (n > kInsideCalls) return;
    kCalls[(n * 2654435761u >> 16) % std::size(kCalls)](thread);
}

bool EveryExportInsideTheCallbacks() {
    size_t threads = ThreadsAtRest();
    Engine e;
    REQUIRE(e.Loaded());
    g_engine = &e;
    static AudioCodecParams audio = Audio();
    static VideoEncodeParams video = CountedVideo();
    g_eachCallback = CallAnExport;
    // Whatever the callbacks stopped is started again, until they made their calls.
    for (int round = 0; round < 12 && g_insideCalls < kInsideCalls; ++round) {
        e.StartDevCtl(1);
        e.Orvane_init(1);
        e.SetMicrophoneDeviceSource(&g_mic);
        e.SetVideoDeviceSource(&g_camera);
        e.Orvane_startSenderStream(&audio, &video, 512, 1);
        const uint32_t calls = g_insideCalls;
        WaitFor([calls] { return g_insideCalls >= calls + 40 || CallbacksEnded(); }, 3000);
    }
    g_eachCallback = nullptr;
    return TakeDown(e, threads, true);
}

// A call with everything running: the camera with its self view, the
// microphone, and a receiver with audio and video.
bool StartWholeCall(Engine& e, HWND selfView, HWND mainWindow) {
    static AudioCodecParams audio = Audio();
    static VideoEncodeParams video = CountedVideo();
    static const int kVideoRecord = 0;
    REQUIRE(e.Loaded() && e.StartDevCtl(1) == 0 && e.Orvane_init(1) == 0);
    REQUIRE(e.SetMicrophoneDeviceSource(&g_mic) == 0);
    REQUIRE(e.SetSpeakersDeviceSource(&g_speaker) == 0);
    REQUIRE(e.SetVideoDeviceSourceWithHWND(selfView, &g_camera) == 0);
    e.SetRenderWindowParent(mainWindow);
    REQUIRE(e.Orvane_startSenderStream(&audio, &video, 512, 1) == 0);
    REQUIRE(e.Orvane_startReceiverStream(1, &audio, 1, const_cast<int*>(&kVideoRecord)) == 0);
    REQUIRE(WaitFor([] { return g_encoded > 3 && g_videoUnits > 3; }));
    return true;
}

size_t g_threadsBeforeTheEngine = 0;

// Runs after the engine's own exit handler and before those of the libraries
// below it: by then the engine's streams have ended.
void CheckNothingRunsAtExit() {
    if (!CallbacksEnded() || !ThreadsBackTo(g_threadsBeforeTheEngine)) {
        std::fprintf(stderr, "the engine still runs at exit\n");
        _exit(1);
    }
}

// The host returns from main with the whole call running. Its own exit
// handler, registered before it loaded the engine or once it made the engine
// ready and before it started the call, runs after the engine stopped.
bool ExitWithTheWholeCallRunning(bool handlerOnceReady) {
    g_threadsBeforeTheEngine = ThreadsAtRest();
    if (!handlerOnceReady) std::atexit(CheckNothingRunsAtExit);
    static Engine e;
    REQUIRE(e.Loaded() && e.StartDevCtl(1) == 0);
    if (handlerOnceReady) std::atexit(CheckNothingRunsAtExit);
    static HWND selfView = OrvaneWindow_Create(320, 180);
    static HWND mainWindow = OrvaneWindow_Create(320, 180);
    return StartWholeCall(e, selfView, mainWindow);
}

// The threads the process had before it loaded the engine.
std::set<std::string> g_hostThreads;

std::set<std::string> Threads() {
    std::set<std::string> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        threads.insert(entry.path().filename().string());
    return threads;
}

// How often each thread of the engine but the calling one has been switched
// to so far.
std::map<std::string, std::string> EngineThreadSwitches() {
    const std::string me = std::to_string(gettid());
    std::map<std::string, std::string> switches;
    for (const std::string& thread : Threads()) {
        if (thread == me || g_hostThreads.count(thread)) continue;
        std::ifstream status("/proc/self/task/" + thread + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches") != std::string::npos) switches[thread] += line;
    }
    return switches;
}

// At exit inside a callback: no thread of the engine but the exiting one
// wakes any more. Those of the encoder whose unit the callback handles may
// stay, idle: the unit's frame is on the exiting thread, which never returns.
// One of them may yet take its last step into its wait (it handed in its
// slice, and a loaded core ran the exiting thread first), so the check
// passes once a whole window goes by with no thread waking.
void CheckNothingWakesAtExit() {
    if (CallbacksEnded()) {
        auto before = EngineThreadSwitches();
        for (int window = 0; window < 4; ++window) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            auto after = EngineThreadSwitches();
            if (after == before) return;
            before = std::move(after);
        }
    }
    std::fprintf(stderr, "the engine still runs at exit\n");
    _exit(1);
}

// The host exits from inside a callback with the whole call running: the
// teardown runs there at once, without waiting for the callback's own thread,
// and nothing else of the engine runs by the time the exit handlers below it do.
// The teardown there takes some locks in the other order from their own
// threads', which the thread sanitizer reports though they cannot deadlock
// there; those rows do not run under it:
// - on the camera's thread, holding its frame handler's lock, it deletes the
//   camera, taking the camera's lock: every other holder of that lock holds
//   stream control's, which a teardown inside a callback only tries for;
// - on the silence thread, holding the audio encoder's lock, it stops the
//   microphone's graph, taking the pin lock its thread holds while it encodes:
//   a muted microphone's thread does not encode.
struct ExitInside {
    const char* name;
    bool audio;
    bool muted;
    bool underThreadSanitizer;
};

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

const ExitInside kExitsInside[] = {
    {"onEncodedVideo, on the camera's thread", false, false, false},
    {"onEncodedAudio, on the microphone's thread", true, false, true},
    {"onEncodedAudio, on the silence thread", true, true, false},
};

// LeakSanitizer's exit check cannot read the silence thread's dynamic TLS
// (its guess of the block's start fails, "Can't guess glibc version", and its
// tracer faults): it is off in the child that exits there.
std::atomic<bool> g_noLeakCheck{false};

}  // namespace

extern "C" int __lsan_is_turned_off() { return g_noLeakCheck ? 1 : 0; }

namespace {

bool ExitInsideACallback(const ExitInside& c) {
    ThreadsAtRest();
    g_hostThreads = Threads();
    std::atexit(CheckNothingWakesAtExit);
    static Engine e;
    static HWND selfView = OrvaneWindow_Create(320, 180);
    static HWND mainWindow = OrvaneWindow_Create(320, 180);
    REQUIRE(StartWholeCall(e, selfView, mainWindow));
    if (c.muted) {
        g_noLeakCheck = true;
        REQUIRE(e.MuteMicrophone() == 0);
        const int frames = g_encoded;
        REQUIRE(WaitFor([frames] { return g_encoded > frames + 5; }));
    }
    (c.audio ? g_audioAction : g_videoAction) = [] { std::exit(0); };
    WaitFor([] { return false; }, 60000);
    std::fprintf(stderr, "the callback did not exit\n");
    return false;
}

hostdb::LogCapture* g_exitLog = nullptr;

void CheckTheTeardownGaveUp() {
    if (!g_exitLog->Contains("[StreamControl] the teardown inside a callback of the engine found stream control "
                             "busy: nothing stopped.")) {
        std::fprintf(stderr, "the teardown did not give up\n");
        _exit(1);
    }
}

// The host exits inside onEncodedAudio while one of its threads is inside a
// stop that waits for this very callback: the teardown gives up on stream
// control within its bound and says so, and the exit ends.
bool ExitInsideACallbackThatAStopWaitsFor() {
    g_noLeakCheck = true;  // the exit is on the silence thread
    g_exitLog = new hostdb::LogCapture;
    std::atexit(CheckTheTeardownGaveUp);
    static Engine e;
    REQUIRE(StartSenderWithItsCallbackHeld(e));
    g_engine = &e;
    g_audioAction = [] { std::exit(0); };
    std::thread([] { g_engine->Orvane_stopSenderStream(1); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_holdCallback = false;
    WaitFor([] { return false; }, 60000);
    std::fprintf(stderr, "the callback did not exit\n");
    return false;
}

// The camera sender with audio, sending, and the threads before the engine.
struct SendingCamera {
    size_t threads = ThreadsAtRest();
    Engine e;
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = CountedVideo();

    bool Start() { return StartCameraSender(e, &video, &audio, 1) && Sends(); }
    static bool Sends() {
        const int units = g_videoUnits;
        return WaitFor([units] { return g_videoUnits > units + 3; });
    }
};

// A stop asked inside onEncodedVideo, then a start the host makes once the
// callback returned: the stop is carried out first, so the sender sends.
bool AStopInTheCallbackComesBeforeTheHostsNextStart() {
    SendingCamera call;
    REQUIRE(call.Start());
    for (int round = 0; round < 5; ++round) {
        g_actionDone = false;
        g_videoAction = [] { g_engine->Orvane_stopSenderStream(1); };
        while (!g_actionDone) std::this_thread::yield();
        REQUIRE(call.e.Orvane_startSenderStream(&call.audio, &call.video, 512, 1) == 0);
        REQUIRE(call.Sends());
    }
    return TakeDown(call.e, call.threads);
}

// A stop asked inside onEncodedVideo with no host call after it: the
// control thread carries it out.
bool AStopInTheCallbackIsCarriedOutWithoutAnotherCall() {
    SendingCamera call;
    REQUIRE(call.Start());
    g_videoAction = [] { g_engine->Orvane_stopSenderStream(1); };
    REQUIRE(WaitFor([] { return g_actionDone.load(); }));
    REQUIRE(WaitFor(CallbacksEnded, 100));
    return TakeDown(call.e, call.threads);
}

// The host unloads with the whole call running: once dlclose returns, the
// library is gone and nothing calls the host any more.
bool UnloadWithTheWholeCallRunning() {
    size_t threads = ThreadsAtRest();
    Engine e;
    HWND selfView = OrvaneWindow_Create(320, 180);
    HWND mainWindow = OrvaneWindow_Create(320, 180);
    REQUIRE(StartWholeCall(e, selfView, mainWindow));
    e.Unload();
    REQUIRE(!LibraryMapped());
    REQUIRE(CallbacksEnded());
    REQUIRE(ThreadsBackTo(threads));
    OrvaneWindow_Destroy(selfView);
    OrvaneWindow_Destroy(mainWindow);
    return true;
}

// Mute and unmute inside onEncodedAudio: the silence thread that the mute
// starts ends in time, since the unmute does not wait for it there.
bool MuteAndUnmuteInsideTheAudioCallback() {
    size_t threads = ThreadsAtRest();
    Engine e;
    g_engine = &e;
    hostdb::LogCapture log;
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = CountedVideo();
    REQUIRE(e.Loaded() && e.StartDevCtl(1) == 0 && e.Orvane_init(1) == 0);
    REQUIRE(e.SetMicrophoneDeviceSource(&g_mic) == 0);
    REQUIRE(e.Orvane_startSenderStream(&audio, &video, 512, 1) == 0);
    REQUIRE(WaitFor([] { return g_encoded > 3; }));
    g_audioAction = [] {
        if (g_engine->MuteMicrophone() != 0 || g_engine->UnMuteMicrophone() != 0) std::abort();
    };
    REQUIRE(WaitFor([] { return g_actionDone.load(); }));
    const int frames = g_encoded;
    REQUIRE(WaitFor([frames] { return g_encoded > frames + 10; }));
    const bool down = TakeDown(e, threads);
    const bool joined = !log.Contains("Forcefully closed SendZeroValue Thread.");
    if (!down || !joined)
        for (const std::string& line : log.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
    REQUIRE(down && joined);
    return true;
}

// Orvane_uninit and StopDevCtl inside onEncodedVideo: both are carried out
// once the callback has returned; the host then stops the sender.
bool TeardownInsideTheVideoCallback() {
    size_t threads = ThreadsAtRest();
    Engine e;
    AudioCodecParams audio = Audio();
    VideoEncodeParams video = CountedVideo();
    REQUIRE(StartCameraSender(e, &video, &audio, 1));
    REQUIRE(WaitFor([] { return g_videoUnits > 3; }));
    g_videoAction = [] {
        g_engine->Orvane_uninit();
        g_engine->StopDevCtl();
    };
    REQUIRE(WaitFor([] { return g_actionDone.load(); }));
    REQUIRE(WaitFor([] { return g_engine->GetSelfViewRatio() == 0.0; }));  // the camera went
    return TakeDown(e, threads);
}

TEST(CarelessHost, EveryPointerNull) { EXPECT_SURVIVES(NullPointersEverywhere); }
TEST(CarelessHost, WrongOrders) { EXPECT_SURVIVES(WrongOrders); }
TEST(CarelessHost, UnloadWithAMutedMicrophone) { EXPECT_SURVIVES(UnloadWithAMutedMicrophone); }
TEST(CarelessHost, ExitWithTheSenderRunning) { EXPECT_SURVIVES(ExitWithTheSenderRunning); }
TEST(CarelessHost, UnloadWithABlockedCallback) { EXPECT_SURVIVES(UnloadWithABlockedCallback); }
TEST(CarelessHost, StopThatLeavesAThreadRunningPinsTheLibrary) {
    EXPECT_SURVIVES(StopThatLeavesAThreadRunningPinsTheLibrary);
}

TEST(CarelessHost, StopsAndSwitchesCrossingACallback) { EXPECT_SURVIVES(CrossedCallsFinish); }
TEST(CarelessHost, SwitchToTheCameraInsideTheDesktopsCallback) {
    EXPECT_SURVIVES(SwitchToTheCameraInsideTheDesktopsCallback);
}
TEST(CarelessHost, SourceSwitchesOnTwoThreads) { EXPECT_SURVIVES(SourceSwitchesOnTwoThreads); }
TEST(CarelessHost, StreamStartsAndStopsOnTwoThreads) { EXPECT_SURVIVES(StreamStartsAndStopsOnTwoThreads); }
TEST(CarelessHost, EveryExportOnThreeThreads) { EXPECT_SURVIVES(EveryExportOnThreeThreads); }
TEST(CarelessHost, EveryExportInsideTheCallbacks) { EXPECT_SURVIVES(EveryExportInsideTheCallbacks); }
TEST(CarelessHost, ExitWithTheWholeCallRunning) {
    EXPECT_SURVIVES([] { return ExitWithTheWholeCallRunning(false); });
    EXPECT_SURVIVES([] { return ExitWithTheWholeCallRunning(true); });
}
TEST(CarelessHost, ExitInsideACallback) {
    for (const ExitInside& c : kExitsInside) {
        if (kThreadSanitizer && !c.underThreadSanitizer) continue;
        SCOPED_TRACE(c.name);
        EXPECT_SURVIVES([&c] { return ExitInsideACallback(c); });
    }
}
TEST(CarelessHost, ExitInsideACallbackThatAStopWaitsFor) { EXPECT_SURVIVES(ExitInsideACallbackThatAStopWaitsFor); }
TEST(CarelessHost, AStopInTheCallbackComesBeforeTheHostsNextStart) {
    EXPECT_SURVIVES(AStopInTheCallbackComesBeforeTheHostsNextStart);
}
TEST(CarelessHost, AStopInTheCallbackIsCarriedOutWithoutAnotherCall) {
    EXPECT_SURVIVES(AStopInTheCallbackIsCarriedOutWithoutAnotherCall);
}
TEST(CarelessHost, UnloadWithTheWholeCallRunning) { EXPECT_SURVIVES(UnloadWithTheWholeCallRunning); }
TEST(CarelessHost, MuteAndUnmuteInsideTheAudioCallback) { EXPECT_SURVIVES(MuteAndUnmuteInsideTheAudioCallback); }
TEST(CarelessHost, TeardownInsideTheVideoCallback) { EXPECT_SURVIVES(TeardownInsideTheVideoCallback); }

}  // namespace
