// Microphone and loudspeaker choice, volume and mute through the exports, with
// the simulated devices, and the silence thread that runs while the
// microphone is muted during a call.
#include "api/orvane.h"
#include "codec/audio_path.h"
#include "device/capture/audio_capture.h"
#include "device/render/audio_render.h"
#include "engine/audio_devices.h"
#include "engine/module.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "platform/host_callback.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Writable arrays, because DeviceSource holds non-const pointers.
wchar_t kMicName[] = L"Microphone (Sim Audio Device)";
wchar_t kSpeakerName[] = L"Speakers (Sim Audio Device)";
wchar_t kNoName[] = L"No Such Device";

// Atomic because the callback runs on the silence thread while the test thread reads the counters
// and sets the hold flag.
std::atomic<int> g_encodedFrames{0};
std::atomic<int> g_otherLengthFrames{0};
std::atomic<bool> g_holdCallback{false};
std::atomic<bool> g_inCallback{false};

void ORVANE_CALL CountEncoded(const void* data, int length) {
    // Counted before g_encodedFrames, so a test that has seen n frames has also seen every wrong
    // length among them. Null data counts as wrong too.
    if (!data || length != 160) ++g_otherLengthFrames;  // one 20 ms G.722 frame
    ++g_encodedFrames;
    // Set before the hold loop, so a test can wait until the thread is certainly stuck in here.
    g_inCallback = true;
    while (g_holdCallback) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_inCallback = false;
}

// The limit counts the requested sleeps, not real time, so a busy machine may wait longer than ms.
// The last check after the loop catches a condition that came true during the final sleep.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class AudioDevices : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        ASSERT_EQ(StartDevCtl(1), 0);
        ASSERT_EQ(Orvane_init(1), 0);
        g_encodedFrames = 0;
        g_otherLengthFrames = 0;
    }
    void TearDown() override {
        // Unmuting ends the silence thread, and it has to come before the encoder that thread
        // feeds is closed. The explicit stop after it covers a thread that is still registered.
        UnMuteMicrophone();
        DeviceCont_stopSendZeroValueThread();
        CodecCont_closeAudioEncoder();
        Orvane_uninit();
        StopDevCtl();
        // Mute flags and volumes are process globals, so they go back to their defaults for the
        // next test.
        g_MicrophoneMuted = 0;
        g_SpeakersMuted = 0;
        g_MicrophoneVolume = 100;
        g_SpeakersVolume = 100;
        CoUninitialize();
    }
    void MakeCapture() {
        // The pointer is published under the lock that guards it, because other threads may be
        // using the global. Captured sound goes to CodecCont_encodeAudio in 640-byte blocks, 20 ms
        // at 16000 Hz mono.
        EnterCriticalSection(&g_AudioCaptureLock);
        g_AudioCapture = new CAudioCapture(CodecCont_encodeAudio, 1, 16, 16000, 640, nullptr);
        LeaveCriticalSection(&g_AudioCaptureLock);
    }
    void MakeRender() {
        EnterCriticalSection(&g_AudioRenderLock);
        g_AudioRender = new CAudioRender(1, 16, 16000, 640, 1, nullptr);
        LeaveCriticalSection(&g_AudioRenderLock);
    }
    void OpenEncoder() {
        // Zeroed first so that fields not set here hold no random values.
        AudioCodecParams params{};
        params.codec = 1;
        params.onEncodedAudio = CountEncoded;
        ASSERT_EQ(CodecCont_openAudioEncoder(&params), 0);
    }
    ScopedWorkDir dir_;
};

// Inside a host callback the setters are queued and answer at once; what
// always fails is still refused there, not answered as done.
TEST_F(AudioDevices, ArgumentsThatAlwaysFailAreRefusedInsideACallbackToo) {
    {
        // The scope makes the exports believe they run inside a host callback until the closing
        // brace. A queued call answers 0 before it is carried out, so a bad argument has to be
        // refused at once or the caller would never learn of it.
        platform::HostCallbackScope inCallback;
        EXPECT_EQ(SetMicrophoneVolume(101), -1);
        EXPECT_EQ(SetMicrophoneVolume(-5), -1);
        EXPECT_EQ(SetSpeakersVolume(101), -1);
        DeviceSource unnamed{};
        EXPECT_EQ(SetSpeakersDeviceSource(&unnamed), -1);
        EXPECT_EQ(SetSpeakersVolume(35), 0);  // queued
    }
    int percent = -7;
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);  // carries out what was queued first
    EXPECT_EQ(percent, 35);
}

TEST_F(AudioDevices, VolumesWithoutDevicesAreStoredAndRangeChecked) {
    int percent = -7;
    EXPECT_EQ(SetMicrophoneVolume(101), -1);
    EXPECT_EQ(SetMicrophoneVolume(-1), -1);
    // The two refused values must leave the default of 100 in place.
    EXPECT_EQ(GetMicrophoneVolume(&percent), 0);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(SetMicrophoneVolume(50), 0);
    EXPECT_EQ(GetMicrophoneVolume(&percent), 0);
    EXPECT_EQ(percent, 50);

    EXPECT_EQ(SetSpeakersVolume(101), -1);
    EXPECT_EQ(SetSpeakersVolume(35), 0);
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);
    EXPECT_EQ(percent, 35);
    EXPECT_EQ(GetSpeakersVolume(nullptr), -22);
    EXPECT_EQ(GetMicrophoneVolume(nullptr), -22);

    EXPECT_EQ(MuteSpeaker(), 0);  // no render: only the flag
    EXPECT_EQ(g_SpeakersMuted, 1);
    EXPECT_EQ(MuteMicrophone(), 0);
    EXPECT_EQ(g_MicrophoneMuted, 1);
    // Without a capture device, muting sets only the flag and starts no silence thread.
    EXPECT_EQ(g_SendZeroValueThread, nullptr);
}

TEST_F(AudioDevices, VolumeRoundTripsOnBothDevices) {
    DeviceSource mic{0, kMicName, nullptr};
    DeviceSource speaker{0, kSpeakerName, nullptr};
    MakeCapture();
    MakeRender();
    // Both devices are chosen first, so the volumes below pass through each device's own scale and
    // must come back exact for all 101 values.
    ASSERT_EQ(SetMicrophoneDeviceSource(&mic), 0);
    ASSERT_EQ(SetSpeakersDeviceSource(&speaker), 0);
    for (int p = 0; p <= 100; ++p) {
        int mp = -1, sp = -1;
        ASSERT_EQ(SetMicrophoneVolume(p), 0) << p;
        ASSERT_EQ(GetMicrophoneVolume(&mp), 0) << p;
        EXPECT_EQ(mp, p);
        ASSERT_EQ(SetSpeakersVolume(p), 0) << p;
        ASSERT_EQ(GetSpeakersVolume(&sp), 0) << p;
        EXPECT_EQ(sp, p);
    }
}

TEST_F(AudioDevices, SpeakerMuteKeepsTheStoredVolume) {
    DeviceSource speaker{0, kSpeakerName, nullptr};
    MakeRender();
    ASSERT_EQ(SetSpeakersDeviceSource(&speaker), 0);
    ASSERT_EQ(SetSpeakersVolume(70), 0);
    int percent = -1;
    hostdb::LogCapture log;
    ASSERT_EQ(MuteSpeaker(), 0);
    EXPECT_TRUE(log.Contains("[DevCtrl] MuteSpeaker called."));
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);
    // With a device open the getter reports what is applied, 0 while muted, and g_SpeakersVolume
    // keeps the value to return to.
    EXPECT_EQ(percent, 0);  // the volume applied
    EXPECT_EQ(g_SpeakersVolume, 70);

    ASSERT_EQ(SetSpeakersVolume(40), 0);  // plays at 40, still counted as muted
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);
    EXPECT_EQ(percent, 40);
    EXPECT_EQ(g_SpeakersMuted, 1);

    ASSERT_EQ(UnMuteSpeaker(), 0);
    EXPECT_TRUE(log.Contains("[DevCtrl] UnMuteSpeaker called."));
    EXPECT_EQ(g_SpeakersMuted, 0);
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);
    // Unmuting restores the last value set, 40, not the 70 from before the mute.
    EXPECT_EQ(percent, 40);
}

TEST_F(AudioDevices, SelectionRules) {
    // Only the id is filled in, and it doesn't stand in for a missing name.
    DeviceSource noNameSpeaker{0, nullptr, kSpeakerName};
    EXPECT_EQ(SetSpeakersDeviceSource(&noNameSpeaker), -1);
    EXPECT_EQ(g_SpeakersSource, nullptr);

    // The microphone is more lenient than the loudspeaker: with no capture a null name is accepted
    // and stored as an empty string. Once a capture exists the same record is refused with -1.
    DeviceSource noNameMic{2, nullptr, nullptr};
    EXPECT_EQ(SetMicrophoneDeviceSource(&noNameMic), 0);  // no capture: stored
    ASSERT_NE(g_MicrophoneSource, nullptr);
    EXPECT_EQ(g_MicrophoneSource->index, 2);
    EXPECT_STREQ(g_MicrophoneSource->name, L"");
    MakeCapture();
    EXPECT_EQ(SetMicrophoneDeviceSource(&noNameMic), -1);  // with a capture: refused

    DeviceSource unknown{0, kNoName, nullptr};
    // A name that no device has gives -5, distinct from -1 for a bad record, and the earlier
    // choice stays stored.
    EXPECT_EQ(SetMicrophoneDeviceSource(&unknown), -5);
    EXPECT_STREQ(g_MicrophoneSource->name, L"");  // nothing stored

    MakeRender();
    EXPECT_EQ(SetSpeakersDeviceSource(&unknown), -5);
    EXPECT_EQ(g_SpeakersSource, nullptr);

    DeviceSource mic{0, kMicName, nullptr};
    DeviceSource speaker{0, kSpeakerName, nullptr};
    // Set directly, so that only the device choice below can clear them.
    g_MicrophoneMuted = 1;
    g_SpeakersMuted = 1;
    EXPECT_EQ(SetMicrophoneDeviceSource(&mic), 0);
    EXPECT_EQ(SetSpeakersDeviceSource(&speaker), 0);
    EXPECT_EQ(g_MicrophoneMuted, 0);  // choosing a device unmutes it
    EXPECT_EQ(g_SpeakersMuted, 0);
    EXPECT_STREQ(g_SpeakersSource->name, kSpeakerName);

    EXPECT_EQ(SetMicrophoneDeviceSource(nullptr), 0);  // choosing none mutes
    EXPECT_EQ(SetSpeakersDeviceSource(nullptr), 0);
    EXPECT_EQ(g_MicrophoneMuted, 1);
    EXPECT_EQ(g_SpeakersMuted, 1);
    EXPECT_EQ(g_MicrophoneSource, nullptr);
    EXPECT_EQ(g_SpeakersSource, nullptr);
}

TEST_F(AudioDevices, OverlongNamesAreCutAndTerminated) {
    // No capture exists, so the name is stored without being looked up. 400 characters are cut to
    // 255 plus the terminator, and the comparison as a C string would fail if the terminator were
    // missing.
    std::wstring longName(400, L'x');
    DeviceSource mic{0, longName.data(), longName.data()};
    ASSERT_EQ(SetMicrophoneDeviceSource(&mic), 0);
    ASSERT_NE(g_MicrophoneSource, nullptr);
    EXPECT_EQ(std::wstring(g_MicrophoneSource->name), std::wstring(255, L'x'));
    EXPECT_EQ(std::wstring(g_MicrophoneSource->id), std::wstring(255, L'x'));
}

TEST_F(AudioDevices, MutedMicrophoneSendsEncodedSilenceUntilUnmuted) {
    MakeCapture();
    OpenEncoder();
    // Silence needs both a capture and an open encoder, which is why the two are set up first.
    ASSERT_EQ(SetMicrophoneDeviceSource(nullptr), 0);  // none chosen: muted, silence starts
    HANDLE thread = g_SendZeroValueThread;
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(MuteMicrophone(), 0);
    // Muting again while already muted must keep the same handle; a second thread would double the
    // frame rate.
    EXPECT_EQ(g_SendZeroValueThread, thread);  // still one thread

    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([] { return g_encodedFrames >= 25; }));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // 25 frames take 500 ms, and the bound is 400 ms because frames may already have been sent
    // before the clock was read. There is no upper bound, since a loaded machine may be slower.
    EXPECT_GT(ms, 25 * 20 * 0.8);  // one frame per 20 ms, not a burst
    EXPECT_EQ(g_otherLengthFrames, 0);

    ASSERT_EQ(UnMuteMicrophone(), 0);
    EXPECT_EQ(g_SendZeroValueThread, nullptr);
    // The thread has ended by now, so the count is final; the 100 ms pause would show about five
    // more frames otherwise.
    int after = g_encodedFrames;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_encodedFrames, after);
}

TEST_F(AudioDevices, SilenceThreadThatMissesItsJoinIsLeftToFinish) {
    MakeCapture();
    OpenEncoder();
    // Raised before muting so that the very first frame is held.
    g_holdCallback = true;
    ASSERT_EQ(MuteMicrophone(), 0);
    // The thread must be inside the encoder before unmuting, or it could end in time and the
    // timeout would not be reached.
    ASSERT_TRUE(WaitFor([] { return g_inCallback.load(); }));
    hostdb::LogCapture log;
    ASSERT_EQ(UnMuteMicrophone(), 0);  // waits 5000 ms, then gives up on the thread
    EXPECT_TRUE(log.Contains("[DevCtrl] - Forcefully closed SendZeroValue Thread."));
    // The handle is dropped although the thread still runs, so a later mute can start a new one.
    EXPECT_EQ(g_SendZeroValueThread, nullptr);
    // A thread killed here would leave the encoder's lock owned for good, and closing the encoder
    // below would never return.
    EXPECT_TRUE(g_inCallback);  // not killed inside the encoder's lock
    g_holdCallback = false;
    // The flag drops just before the callback returns, so the close may still wait briefly for the
    // lock.
    ASSERT_TRUE(WaitFor([] { return !g_inCallback.load(); }));
    EXPECT_EQ(CodecCont_closeAudioEncoder(), 0);  // the lock was given back
}

}  // namespace
