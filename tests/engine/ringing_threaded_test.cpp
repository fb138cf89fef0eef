// Ringing and the loudspeaker test through the exports, with the simulated
// loudspeakers on a clock that moves only when a test moves it: what is
// rung, on which device, at which volume, and that starts and stops on any
// host threads leave exactly the ring they promise and no thread behind.
#include "api/orvane.h"
#include "device/render/audio_render.h"
#include "engine/audio_devices.h"
#include "engine/module.h"
#include "engine/receiver_stream.h"
#include "engine/ringing.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/thread_count.h"
#include "winport/com.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace {

wchar_t kSpeakerName[] = L"Speakers (Sim Audio Device)";
wchar_t kHeadsetName[] = L"Headset (Sim Audio Device)";
constexpr size_t kHeaderBytes = 44;
constexpr int kRingRate = 12000;

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 2) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// The sample the counting pattern of ScopedWorkDir::WriteFile puts at
// sample index `i` of the sound after the header.
int16_t PatternSample(size_t i) {
    size_t at = kHeaderBytes + 2 * i;
    return int16_t(uint16_t((at & 0xFF) | (((at + 1) & 0xFF) << 8)));
}

class Ringing : public ::testing::Test {
protected:
    void SetUp() override {
        winport::SetClock(&clock_);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        winport::sim::World world = winport::sim::DefaultWorld();
        world.loudspeakers.push_back({kHeadsetName, L"{5C1E2A10-7B3D-4E8F-9A61-2D4B8C0E1F03}"});
        winport::sim::SetWorld(world);
        winport::sim::ResetSpeakerOutputs();
        threads_ = ThreadsAtRest();
    }
    void TearDown() override {
        Orvane_stopRinging();
        Orvane_stopReceiverStream(1, 0);
        Orvane_uninit();
        StopDevCtl();
        g_SpeakersMuted = 0;
        g_SpeakersVolume = 100;
        winport::sim::SetWorld(winport::sim::DefaultWorld());
        CoUninitialize();
        winport::SetClock(nullptr);
    }
    void Start() {
        ASSERT_EQ(StartDevCtl(1), 0);
        ASSERT_EQ(Orvane_init(1), 0);
    }
    static void Choose(wchar_t* name) {
        DeviceSource speaker{0, name, nullptr};
        ASSERT_EQ(SetSpeakersDeviceSource(&speaker), 0);
    }
    static std::vector<int16_t> Played(const wchar_t* name) {
        return winport::sim::SpeakerOutputOf(name)->RecordedSamples();
    }
    // Moves the clock a millisecond at a time until the loudspeaker plays
    // the ring's sound, whose samples are never zero: on a move to another
    // loudspeaker the new buffer may play silence for a moment before the
    // ringing thread has written the sound into it.
    bool WaitUntilPlaying(const wchar_t* name) {
        return WaitFor([&] {
            clock_.AdvanceMs(1);
            const std::vector<int16_t> played = Played(name);
            return std::any_of(played.begin(), played.end(), [](int16_t s) { return s != 0; });
        });
    }

    SteppedClock clock_;  // read by the ring thread too
    ScopedWorkDir dir_;
    hostdb::LogCapture log_;
    size_t threads_ = 0;
};

TEST_F(Ringing, TheWholeLoadedSoundLoopsOnTheChosenLoudspeaker) {
    dir_.WriteFile("ring_normal.wav", kHeaderBytes + kRingSoundBytes);
    Start();
    Choose(kSpeakerName);
    ASSERT_EQ(Orvane_startRinging(), 0);
    EXPECT_NE(g_RingingThread, nullptr);
    ASSERT_TRUE(WaitUntilPlaying(kSpeakerName));
    winport::sim::SpeakerOutputOf(kSpeakerName)->ClearRecording();
    clock_.AdvanceMs(10000);  // longer than the sound: it comes round again
    std::vector<int16_t> played = Played(kSpeakerName);
    const size_t soundSamples = kRingSoundBytes / 2;
    ASSERT_GE(played.size(), soundSamples + 1000);
    // The recording starts somewhere in the loop: find where, then every
    // later sample follows the file, past the first quarter of the sound too.
    size_t offset = 0;
    while (offset < soundSamples && PatternSample(offset) != played[0]) ++offset;
    size_t mismatches = 0;
    for (size_t i = 0; i < played.size(); i += 7)
        if (played[i] != PatternSample((offset + i) % soundSamples)) ++mismatches;
    EXPECT_EQ(mismatches, 0u);
    EXPECT_TRUE(Played(kHeadsetName).empty());

    EXPECT_EQ(Orvane_stopRinging(), 0);
    EXPECT_EQ(g_RingingThread, nullptr);
    EXPECT_EQ(ThreadCount(), threads_);
}

TEST_F(Ringing, MovingToAnotherLoudspeakerRingsThereOnly) {
    dir_.WriteFile("ring_normal.wav", kHeaderBytes + 4000);
    Start();
    Choose(kSpeakerName);
    ASSERT_EQ(Orvane_startRinging(), 0);
    ASSERT_TRUE(WaitUntilPlaying(kSpeakerName));
    Choose(kHeadsetName);
    EXPECT_NE(g_RingingThread, nullptr);
    ASSERT_TRUE(WaitUntilPlaying(kHeadsetName));
    size_t before = Played(kSpeakerName).size();
    clock_.AdvanceMs(200);
    EXPECT_EQ(Played(kSpeakerName).size(), before);
    EXPECT_GE(Played(kHeadsetName).size(), size_t(200 * kRingRate / 1000 * 2));
    EXPECT_EQ(ThreadCount(), threads_ + 1);
}

TEST_F(Ringing, MutedLoudspeakerRingsAtVolumeZeroAndKeepsTheStoredVolume) {
    dir_.WriteFile("ring_normal.wav", kHeaderBytes + 4000);
    Start();
    Choose(kSpeakerName);
    ASSERT_EQ(SetSpeakersVolume(60), 0);
    ASSERT_EQ(MuteSpeaker(), 0);
    ASSERT_EQ(Orvane_startRinging(), 0);
    int percent = -1;
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(g_SpeakersVolume, 60);
    EXPECT_EQ(g_SpeakersMuted, 1);
    // The loudspeaker test plays at the stored volume and leaves the mute flag.
    DeviceSource speaker{0, kSpeakerName, nullptr};
    ASSERT_EQ(StartAudioTestEx(&speaker, 0), 0);
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);
    EXPECT_EQ(percent, 60);
    EXPECT_EQ(g_SpeakersMuted, 1);
}

TEST_F(Ringing, RefusedLoudspeakerAnswersMinusFiveAndLeavesVolumeAndMuteWorking) {
    Start();
    ASSERT_EQ(Orvane_startRinging(), -5);  // nothing stored
    EXPECT_EQ(log_.Count("[DevCtrl] AudioRender[L.1016] SetDeviceSource failed."), 1);
    EXPECT_EQ(g_RingingThread, nullptr);
    wchar_t unknown[] = L"No Such Loudspeaker";
    DeviceSource missing{0, unknown, nullptr};
    EXPECT_EQ(StartAudioTestEx(&missing, 0), -5);
    EXPECT_EQ(log_.Count("[DevCtrl] AudioRender[L.1016] SetDeviceSource failed."), 2);
    // No render without a device is left behind to refuse them.
    EXPECT_EQ(SetSpeakersVolume(40), 0);
    EXPECT_EQ(MuteSpeaker(), 0);
    EXPECT_EQ(UnMuteSpeaker(), 0);
    EXPECT_EQ(ThreadCount(), threads_);
}

TEST_F(Ringing, RepeatedStartsLeaveOneThread) {
    Start();
    Choose(kSpeakerName);
    ASSERT_EQ(Orvane_startRinging(), 0);
    ASSERT_EQ(Orvane_startRinging(), 0);
    DeviceSource speaker{0, kSpeakerName, nullptr};
    ASSERT_EQ(StartAudioTestEx(&speaker, 0), 0);
    ASSERT_EQ(StartAudioTestEx(&speaker, 0), 0);
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads_ + 1; }));
    StopAudioTest();
    EXPECT_EQ(ThreadCount(), threads_);
    EXPECT_EQ(log_.Count("Forcefully closed Ringing Thread"), 0);
}

TEST_F(Ringing, StartsAndStopsOnTwoHostThreadsLeaveNoRingBehind) {
    Start();
    Choose(kSpeakerName);
    std::thread starter([] {
        for (int i = 0; i < 30; ++i) Orvane_startRinging();
    });
    std::thread stopper([] {
        for (int i = 0; i < 30; ++i) Orvane_stopRinging();
    });
    starter.join();
    stopper.join();
    EXPECT_EQ(Orvane_stopRinging(), 0);
    EXPECT_EQ(g_RingingThread, nullptr);
    EXPECT_EQ(ThreadCount(), threads_);
    EXPECT_EQ(log_.Count("Forcefully closed Ringing Thread"), 0);
}

TEST_F(Ringing, ReceiverStartEndsTheRingAndTheCallKeepsItsLoudspeaker) {
    dir_.WriteFile("ring_normal.wav", kHeaderBytes + 4000);
    Start();
    Choose(kSpeakerName);
    ASSERT_EQ(Orvane_startRinging(), 0);
    AudioCodecParams audio{};
    audio.codec = 1;
    audio.bitRate = 64000;
    int video = 0;
    ASSERT_EQ(Orvane_startReceiverStream(1, &audio, 0, &video), 0);
    EXPECT_EQ(g_RingingThread, nullptr);
    EXPECT_EQ(ThreadCount(), threads_);

    // A later ring stop, and a loudspeaker change, leave the call's render
    // playing the call and nothing else.
    EXPECT_EQ(Orvane_stopRinging(), 0);
    Choose(kHeadsetName);
    std::vector<short> cell(320, 777);
    for (int i = 0; i < 3; ++i) DeviceCont_renderDecodedAudio(cell.data(), 640);
    clock_.AdvanceMs(60);
    std::vector<int16_t> expected(3 * 320, 777);
    EXPECT_EQ(Played(kHeadsetName), expected);
}

// The join is bounded in real time, whatever the replaced clock says: a ring
// thread held at its start misses it, is logged and left to finish on its own.
TEST_F(Ringing, ThreadThatMissesItsJoinIsLoggedAndLeftToFinish) {
#if defined(__SANITIZE_THREAD__)
    // Holding the render lock across the start takes the two ring locks in
    // the reverse of the engine's order, which ThreadSanitizer reports.
    GTEST_SKIP() << "the hold is a lock-order inversion of the test's own making";
#endif
    Start();
    Choose(kSpeakerName);
    EnterCriticalSection(&g_AudioRenderLock);  // the ring thread waits for it at its start
    DeviceSource speaker{0, kSpeakerName, nullptr};
    ASSERT_EQ(StartAudioTestEx(&speaker, 0), 0);
    int before = winport::ThreadsLeftRunning();
    StopAudioTest();
    EXPECT_EQ(log_.Count("[DevCtrl] - Forcefully closed Ringing Thread."), 1);
    EXPECT_EQ(g_RingingThread, nullptr);
    EXPECT_EQ(winport::ThreadsLeftRunning(), before + 1);
    LeaveCriticalSection(&g_AudioRenderLock);
    EXPECT_TRUE(WaitFor([before] { return winport::ThreadsLeftRunning() == before; }));
    EXPECT_TRUE(WaitFor([this] { return ThreadCount() == threads_; }));
}

}  // namespace
