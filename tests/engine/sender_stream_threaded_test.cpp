// The sender start and stop through the exports, with the simulated
// microphone, the real audio codecs and the real H.264 encoder component.
#include "api/orvane.h"
#include "codec/audio_path.h"
#include "codec/video_encoding_path.h"
#include "components/h264_encoder_interfaces.h"
#include "device/capture/audio_capture.h"
#include "engine/audio_devices.h"
#include "engine/echo_canceller.h"
#include "engine/module.h"
#include "engine/receiver_stream.h"
#include "engine/sender_stream.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/com.h"
#include "winport/sim/world.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

wchar_t kMicName[] = L"Microphone (Sim Audio Device)";
wchar_t kNoName[] = L"No Such Microphone";

// Guards g_frameLengths, which the encoder callback appends to while the test thread polls it.
std::mutex g_framesMutex;
std::vector<int> g_frameLengths;

// Stored in every record that Audio() builds. It keeps the length alone and does not hold on to
// the buffer, so tests can count frames and check their sizes but not their content.
void ORVANE_CALL RecordEncoded(const void*, int length) {
    std::lock_guard<std::mutex> lock(g_framesMutex);
    g_frameLengths.push_back(length);
}

size_t FrameCount() {
    std::lock_guard<std::mutex> lock(g_framesMutex);
    return g_frameLengths.size();
}

// Returns a copy, so callers loop over it without holding the lock. The index must not exceed the
// current count, or the iterator range is invalid; callers first wait until enough frames have
// come.
std::vector<int> FramesSince(size_t first) {
    std::lock_guard<std::mutex> lock(g_framesMutex);
    return std::vector<int>(g_frameLengths.begin() + long(first), g_frameLengths.end());
}

int ORVANE_CALL IgnoreVideo(const void*, int) { return 0; }

// Polls every 5 ms and adds up the sleeps, not measured time, so the real limit can run somewhat
// over the given one. The condition is tested once more after the last sleep, so a limit of 0
// still checks it once.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Gives each test a running device control and engine and an empty frame list. Most of what it
// touches is process-wide, so TearDown has to put back whatever a test may leave changed.
class SenderStream : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        ASSERT_EQ(StartDevCtl(1), 0);
        ASSERT_EQ(Orvane_init(1), 0);
        // The list is global, so lengths from an earlier test would otherwise satisfy the frame
        // counts of this one.
        std::lock_guard<std::mutex> lock(g_framesMutex);
        g_frameLengths.clear();
    }
    // Runs after a failed ASSERT as well, when the sender may still be sending, so the stream is
    // stopped before the engine and device control go. For a test that has stopped it already, the
    // second stop is harmless: it answers 0.
    void TearDown() override {
        Orvane_stopSenderStream(1);
        Orvane_uninit();
        StopDevCtl();
        // A start without a microphone sets the mute flag, which would carry over into the next
        // test and make its sender send silence.
        g_MicrophoneMuted = 0;
        g_MicrophoneVolume = 100;
        hostdb::ClearAllSettings();
        CoUninitialize();
    }
    // Codec 1 yields 160 bytes per 20 ms frame, which is 64 kbit/s, even with the default of 32000
    // here; for codec 2 the tests see the bit rate take effect, with 80 bytes at 32000.
    // decodedSink stays null until a start writes it.
    static AudioCodecParams Audio(int codec, int bitRate = 32000) {
        AudioCodecParams audio{};
        audio.codec = codec;
        audio.bitRate = bitRate;
        audio.onEncodedAudio = RecordEncoded;
        return audio;
    }
    // Width, height, fps and sourceKind are left at zero, since the start fills them in; a test
    // can thus tell a record that was written from one refused untouched.
    static VideoEncodeParams Video(uint32_t fpsNum = 30, uint32_t fpsDen = 1) {
        VideoEncodeParams video{};
        video.fpsNum = fpsNum;
        video.fpsDen = fpsDen;
        video.bitRate = 1000000;
        video.profile = 66;
        video.level = 31;
        video.onEncodedVideo = IgnoreVideo;
        return video;
    }
    // True when neither capture nor encoder is open and the echo canceller is gone with its user
    // count at zero. The count is checked besides the pointer, because a leaked user would keep a
    // later canceller alive. The capture pointer is read under the lock that guards it.
    static bool NothingOpen() {
        EnterCriticalSection(&g_AudioCaptureLock);
        bool capture = g_AudioCapture != nullptr;
        LeaveCriticalSection(&g_AudioCaptureLock);
        return !capture && !CodecCont_isAudioEncoderOpen() && !CodecCont_isVideoEncoderOpen() &&
               g_SpeexProcessor == nullptr && g_SpeexProcessorUsers == 0;
    }
    ScopedWorkDir dir_;
    hostdb::LogCapture log_;
};

TEST_F(SenderStream, PictureSizeAndFrameRateWrittenIntoTheRecord) {
    struct Case {
        // An empty optional leaves the setting unset, which is a different case from storing "0".
        std::optional<std::string> hd;
        unsigned bandwidth;
        uint32_t fpsNum, fpsDen;
        std::optional<std::string> maxFps;
        int width, height, fps;
    };
    // 720p needs the setting "1" and a bandwidth above 384: 385 gives 1280x720, 384 gives 768x432.
    // Bandwidth is unsigned, so -1 arrives as 4294967295 and counts as plenty. The rate is a
    // whole-number division, 30000 / 1001 = 29. MaxFps only lowers: "30" cuts 60 to 30, while "60"
    // leaves 30 alone.
    const Case cases[] = {
        {"1", 385, 30, 1, std::nullopt, 1280, 720, 30},
        {"1", 384, 30, 1, std::nullopt, 768, 432, 30},
        {"0", 100000, 30, 1, std::nullopt, 768, 432, 30},
        {std::nullopt, 100000, 30, 1, std::nullopt, 768, 432, 30},
        {"1", unsigned(-1), 30, 1, std::nullopt, 1280, 720, 30},
        {"1", 2000, 30000, 1001, std::nullopt, 1280, 720, 29},
        {"1", 2000, 60, 1, "30", 1280, 720, 30},
        {"1", 2000, 30, 1, "60", 1280, 720, 30},
        {"1", 2000, 60, 1, "0", 1280, 720, 60},   // no ceiling: nothing capped
        {"1", 2000, 60, 1, "-5", 1280, 720, 60},
    };
    // The encoder is made to fail: the record keeps what the start wrote.
    winport::ScopedClass failing(CLSID_H264EncoderFilter, winport::FailingFactory(E_OUTOFMEMORY));
    // Settings and log are cleared in each round, so a value stored by one case cannot reach a
    // case that leaves it unset, and the log count of 1 belongs to this start.
    for (const Case& c : cases) {
        hostdb::ClearAllSettings();
        if (c.hd) hostdb::SetSetting("//GUI/Zelvo720p", *c.hd);
        if (c.maxFps) hostdb::SetSetting("//Device/Video/MaxFps", *c.maxFps);
        AudioCodecParams audio = Audio(1);
        VideoEncodeParams video = Video(c.fpsNum, c.fpsDen);
        log_.Clear();
        EXPECT_EQ(Orvane_startSenderStream(&audio, &video, c.bandwidth, 0), -1);
        EXPECT_EQ(log_.Count("Orvane_startSenderStream[L.1239] CodecCont_openVideoEncoder failed (ret "), 1);
        EXPECT_EQ(video.width, c.width) << c.bandwidth;
        EXPECT_EQ(video.height, c.height) << c.bandwidth;
        EXPECT_EQ(video.fps, c.fps) << c.fpsNum << "/" << c.fpsDen;
        EXPECT_EQ(video.sourceKind, 1);
        // The chosen size and rate reach the capture globals too, even though the encoder then
        // fails to open.
        EXPECT_EQ(g_CaptureWidth, c.width);
        EXPECT_EQ(g_CaptureFps, c.fps);
    }
}

TEST_F(SenderStream, RefusalsBeforeAnythingOpens) {
    AudioCodecParams audio = Audio(1);
    VideoEncodeParams video = Video();
    EXPECT_EQ(Orvane_startSenderStream(nullptr, &video, 512, 1), -1);
    EXPECT_EQ(Orvane_startSenderStream(&audio, nullptr, 512, 1), -1);
    EXPECT_EQ(log_.Count("Orvane_startSenderStream[L.1169] argument error."), 2);

    // The frame rate is numerator over denominator, so a zero denominator has no value to divide
    // by. It is refused with the same log line as a null record, which brings the count to 3.
    VideoEncodeParams zeroDen = Video(30, 0);
    EXPECT_EQ(Orvane_startSenderStream(&audio, &zeroDen, 512, 1), -1);
    EXPECT_EQ(log_.Count("Orvane_startSenderStream[L.1169] argument error."), 3);
    EXPECT_EQ(zeroDen.width, 0);  // refused before anything was written

    // The Orvane_init(1) of SetUp does not keep the engine ready on its own: once device control
    // stops, a start with good arguments is refused.
    StopDevCtl();
    EXPECT_EQ(Orvane_startSenderStream(&audio, &video, 512, 1), -1);
    EXPECT_TRUE(log_.Contains("Orvane_startSenderStream[L.1173] Orvane is not ready."));
    EXPECT_EQ(StartDevCtl(1), 0);
    EXPECT_TRUE(NothingOpen());
}

TEST_F(SenderStream, WithoutAudioTheAudioRecordIsNotTouched) {
    AudioCodecParams audio = Audio(1);
    VideoEncodeParams video = Video();
    ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 512, 0), 0);
    EXPECT_EQ(audio.decodedSink, nullptr);
    EXPECT_TRUE(CodecCont_isVideoEncoderOpen());
    EXPECT_FALSE(CodecCont_isAudioEncoderOpen());
    // The start wrote size and rate into the caller's record, so byte equality shows that the
    // saved copy was taken from the filled-in record and not from the one passed in.
    EXPECT_EQ(std::memcmp(&g_SavedVideoParams, &video, sizeof video), 0);
    EXPECT_EQ(Orvane_stopSenderStream(0), 0);
    EXPECT_FALSE(CodecCont_isVideoEncoderOpen());
    EXPECT_TRUE(log_.Contains("Orvane_stopSenderStream[L.1581] CodecCont_closeVideoEncoder succeeded ."));
}

// Makes the start fail at three different steps, the audio encoder, the microphone and the video
// encoder, and checks after each that nothing stays open.
TEST_F(SenderStream, FailuresUndoWhatTheStartOpened) {
    AudioCodecParams badCodec = Audio(7);
    VideoEncodeParams video = Video();
    EXPECT_EQ(Orvane_startSenderStream(&badCodec, &video, 512, 1), -1);
    // Return values are logged as 32-bit hex: ffffffff is -1, and the fffffffb further down is -5.
    EXPECT_TRUE(log_.Contains("Orvane_startSenderStream[L.1251] CodecCont_openAudioEncoder failed (ret ffffffff)."));
    EXPECT_NE(badCodec.decodedSink, nullptr);  // stays written
    EXPECT_TRUE(NothingOpen());

    DeviceSource unknown{0, kNoName, nullptr};
    ASSERT_EQ(SetMicrophoneDeviceSource(&unknown), 0);  // stored while no capture exists
    AudioCodecParams audio = Audio(1);
    // The audio encoder opens this time, so this failure has more to undo: both encoders and the
    // canceller are up when the microphone is refused.
    EXPECT_EQ(Orvane_startSenderStream(&audio, &video, 512, 1), -5);
    EXPECT_TRUE(log_.Contains(
        "Orvane_startSenderStream[L.1291] g_AudioCapture->SetDeviceSource failed (ret fffffffb)."));
    EXPECT_TRUE(NothingOpen());  // the canceller went with its only user

    winport::ScopedClass failing(CLSID_H264EncoderFilter, winport::FailingFactory(E_OUTOFMEMORY));
    // The unknown microphone is still stored, yet the answer is -1 and not -5: the video encoder
    // is opened before the microphone is bound.
    EXPECT_EQ(Orvane_startSenderStream(&audio, &video, 512, 1), -1);
    EXPECT_TRUE(NothingOpen());
}

TEST_F(SenderStream, StoredMicrophoneSendsFramesEvery20ms) {
    DeviceSource mic{0, kMicName, nullptr};
    ASSERT_EQ(SetMicrophoneDeviceSource(&mic), 0);
    AudioCodecParams audio = Audio(1);
    VideoEncodeParams video = Video();
    ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 512, 1), 0);
    EXPECT_EQ(audio.decodedSink, DeviceCont_renderDecodedAudio);
    EXPECT_EQ(g_SpeexProcessorUsers, 1);
    // One 20 ms frame of 16-bit samples at 16000 Hz: 320 samples, 640 bytes.
    EXPECT_EQ(g_AudioFrameBytes, 640);
    // With a microphone bound and not muted, capture supplies the frames and the silence thread
    // must not run beside it.
    EXPECT_EQ(g_SendZeroValueThread, nullptr);

    ASSERT_TRUE(WaitFor([] { return FrameCount() >= 5; }));
    // Timing starts once frames are flowing, so the opening delay is left out. 25 frames of 20 ms
    // last 500 ms; anything over 350 ms passes, which allows for jitter but catches frames sent in
    // a burst.
    size_t first = FrameCount();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([first] { return FrameCount() >= first + 25; }));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(ms, 25 * 20 * 0.7);
    for (int length : FramesSince(0)) EXPECT_EQ(length, 160);

    EXPECT_EQ(Orvane_stopSenderStream(1), 0);
    EXPECT_TRUE(NothingOpen());
    // 100 ms is five frame periods, enough for a capture still running after the stop to show
    // itself.
    size_t after = FrameCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(FrameCount(), after);
    EXPECT_TRUE(log_.Contains("Orvane_stopSenderStream[L.1598] DeviceCont_closeAudioCapture() calling."));
    EXPECT_TRUE(log_.Contains("Orvane_stopSenderStream[L.1623] CodecCont_closeAudioEncoder succeeded (ret 0)."));
    EXPECT_NE(g_MicrophoneSource, nullptr);  // the choice survives the stop
}

TEST_F(SenderStream, NoMicrophoneSendsSilenceUntilUnmuteAndStop) {
    AudioCodecParams audio = Audio(1);
    VideoEncodeParams video = Video();
    ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 512, 1), 0);
    // The start itself sets the mute flag when no microphone is stored, and the silence thread
    // then feeds the encoder so that the far end keeps getting frames.
    EXPECT_EQ(g_MicrophoneMuted, 1);
    EXPECT_NE(g_SendZeroValueThread, nullptr);
    ASSERT_TRUE(WaitFor([] { return FrameCount() >= 10; }));

    ASSERT_EQ(UnMuteMicrophone(), 0);
    EXPECT_EQ(g_SendZeroValueThread, nullptr);
    // The unmute has ended the silence thread by the time it returns, so this count is final and
    // can be compared for equality.
    size_t unmuted = FrameCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(FrameCount(), unmuted);  // no microphone bound: nothing flows

    // Muting during a call starts the silence again, even with no microphone bound.
    ASSERT_EQ(MuteMicrophone(), 0);
    ASSERT_TRUE(WaitFor([unmuted] { return FrameCount() >= unmuted + 5; }));
    EXPECT_EQ(Orvane_stopSenderStream(1), 0);
    EXPECT_EQ(g_SendZeroValueThread, nullptr);
    EXPECT_EQ(g_MicrophoneMuted, 0);  // the stop that ended the silence unmutes
    size_t stopped = FrameCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(FrameCount(), stopped);
}

TEST_F(SenderStream, SecondStartWithTheOtherCodecFeedsFramesOfItsOwnSize) {
    DeviceSource mic{0, kMicName, nullptr};
    ASSERT_EQ(SetMicrophoneDeviceSource(&mic), 0);
    AudioCodecParams g722 = Audio(1);
    VideoEncodeParams video = Video();
    ASSERT_EQ(Orvane_startSenderStream(&g722, &video, 512, 1), 0);
    ASSERT_TRUE(WaitFor([] { return FrameCount() >= 3; }));

    AudioCodecParams wideband = Audio(2, 32000);
    // Started again without a stop in between: the new start has to replace the encoder and the
    // frame size. The user count stays at 1, because the sender remains a single user of the
    // canceller.
    ASSERT_EQ(Orvane_startSenderStream(&wideband, &video, 512, 1), 0);
    // 20 ms at 32000 Hz is 640 samples of 16 bits, 1280 bytes, twice the frame of codec 1. Feeding
    // the old size would give the new encoder half frames.
    EXPECT_EQ(g_AudioFrameBytes, 1280);
    EXPECT_EQ(g_SpeexProcessorUsers, 1);
    size_t switched = FrameCount();
    ASSERT_TRUE(WaitFor([switched] { return FrameCount() >= switched + 10; }));
    // Skipping two frames cannot run past the end, since at least ten have arrived since the
    // switch.
    std::vector<int> after = FramesSince(switched + 2);  // frames in flight at the switch
    ASSERT_FALSE(after.empty());
    for (int length : after) EXPECT_EQ(length, 80);  // 32 kbit/s: 40 words a frame
}

TEST_F(SenderStream, RefusedMicrophoneChoiceKeepsTheCallSending) {
    DeviceSource mic{0, kMicName, nullptr};
    ASSERT_EQ(SetMicrophoneDeviceSource(&mic), 0);
    AudioCodecParams audio = Audio(1);
    VideoEncodeParams video = Video();
    ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 512, 1), 0);
    ASSERT_TRUE(WaitFor([] { return FrameCount() >= 3; }));
    DeviceSource unknown{0, kNoName, nullptr};
    // With a capture running the name is tried at once and refused with -5; with none, as in
    // FailuresUndoWhatTheStartOpened, the same name is stored and answered with 0.
    EXPECT_EQ(SetMicrophoneDeviceSource(&unknown), -5);
    EXPECT_STREQ(g_MicrophoneSource->name, kMicName);  // nothing stored
    size_t refused = FrameCount();
    // The refusal must leave the old microphone bound, not just stored, so frames have to keep
    // coming.
    EXPECT_TRUE(WaitFor([refused] { return FrameCount() >= refused + 10; }));
}

// Sender and receiver share one canceller but may run different codecs. The receiver starts first
// and creates it, then the sender's start has to bring it to the microphone's rate.
TEST_F(SenderStream, SharedCancellerWorksAtTheMicrophoneRateWhateverTheReceiverPlays) {
    struct Case {
        // The expected rate follows the sender's codec: 16000 for codec 1 and 32000 for codec 2.
        int sender, receiver, rate;
        int cellSamples;  // one decoded 20 ms block of the receiver's codec
    };
    wchar_t speakerName[] = L"Speakers (Sim Audio Device)";
    DeviceSource speaker{0, speakerName, nullptr};
    ASSERT_EQ(SetSpeakersDeviceSource(&speaker), 0);
    DeviceSource mic{0, kMicName, nullptr};
    ASSERT_EQ(SetMicrophoneDeviceSource(&mic), 0);
    hostdb::SetSetting("//GUI/EchoCanceller", "1");
    // The receiver's codec sets the block size, 20 ms at 32000 Hz being 640 samples and at 16000
    // Hz 320, so the played blocks are at a different rate from the canceller in both cases.
    for (const Case& c : {Case{1, 2, 16000, 640}, Case{2, 1, 32000, 320}}) {
        SCOPED_TRACE(c.sender);
        AudioCodecParams received = Audio(c.receiver);
        int videoRecord = 0;
        ASSERT_EQ(Orvane_startReceiverStream(1, &received, 0, &videoRecord), 0);  // makes the canceller
        AudioCodecParams sent = Audio(c.sender);
        VideoEncodeParams video = Video();
        log_.Clear();
        ASSERT_EQ(Orvane_startSenderStream(&sent, &video, 512, 1), 0);
        EXPECT_EQ(g_SpeexProcessorUsers, 2);
        ASSERT_NE(g_SpeexProcessor, nullptr);
        EXPECT_EQ(g_SpeexProcessor->SamplingRate(), c.rate);
        std::vector<short> block(size_t(c.cellSamples), 100);
        // The length is passed in bytes, two per sample. Five blocks make 100 ms of played sound
        // for the canceller to take as reference.
        for (int i = 0; i < 5; ++i) DeviceCont_renderDecodedAudio(block.data(), c.cellSamples * 2);
        size_t first = FrameCount();
        ASSERT_TRUE(WaitFor([first] { return FrameCount() >= first + 5; }));
        // Every capture frame and every played block served the canceller.
        EXPECT_EQ(log_.Count("left unprocessed"), 0);
        EXPECT_EQ(log_.Count("not used as reference"), 0);
        EXPECT_EQ(Orvane_stopSenderStream(1), 0);
        EXPECT_EQ(Orvane_stopReceiverStream(1, 0), 0);
        // Both users have to be gone before the next round, or its receiver would find the old
        // canceller instead of making a new one.
        EXPECT_TRUE(NothingOpen());
    }
}

TEST_F(SenderStream, HostThreadsKeepTheirOwnComState) {
    // The audio objects made on one host thread without COM, used, and
    // closed on another: each thread's COM state is what it was before.
    wchar_t speakerName[] = L"Speakers (Sim Audio Device)";
    // Filled from two threads without a lock; that works because the first is joined before the
    // second starts.
    std::vector<int> depths;
    std::thread starter([&] {
        depths.push_back(winport::CoInitializeDepth());
        DeviceSource speaker{0, speakerName, nullptr};
        EXPECT_EQ(SetSpeakersDeviceSource(&speaker), 0);
        // Leaves a ring running on purpose, so that the receiver start below also has to end it on
        // this thread.
        EXPECT_EQ(Orvane_startRinging(), 0);
        AudioCodecParams audio = Audio(1);
        int videoRecord = 0;
        EXPECT_EQ(Orvane_startReceiverStream(1, &audio, 0, &videoRecord), 0);
        EXPECT_EQ(SetSpeakersDeviceSource(&speaker), 0);  // a rebind on a thread without COM
        DeviceSource list[4] = {};
        wchar_t names[4][256], ids[4][256];
        // Each entry gets its own name and id buffers to be filled, and count goes in as the
        // number of entries, 4.
        for (int i = 0; i < 4; ++i) list[i] = {0, names[i], ids[i]};
        int count = 4;
        EXPECT_EQ(Orvane_getAudioCaptureDeviceList(list, &count), 0);
        // The video road too: a camera, the sender's encoder, a decoder.
        winport::sim::World world = winport::sim::DefaultWorld();
        DeviceSource camera{0, world.cameras[0].friendlyName.data(), world.cameras[0].devicePath.data()};
        EXPECT_EQ(SetVideoDeviceSource(&camera), 0);
        VideoEncodeParams video = Video();
        EXPECT_EQ(Orvane_startSenderStream(&audio, &video, 256, 0), 0);
        // A decoder opens into the window it finds, so the window is set before the receiver is
        // started again with video.
        HWND window = winport::CreateHostWindow(320, 180);
        SetRenderWindowParent(window);
        EXPECT_EQ(Orvane_stopReceiverStream(1, 0), 0);
        EXPECT_EQ(Orvane_startReceiverStream(1, &audio, 1, &videoRecord), 0);
        depths.push_back(winport::CoInitializeDepth());
    });
    starter.join();
    // A fresh thread closes what the other one made. An uninitialize without a matching
    // initialize, or the reverse, would show as a changed depth.
    std::thread stopper([&] {
        depths.push_back(winport::CoInitializeDepth());
        EXPECT_EQ(Orvane_stopSenderStream(0), 0);
        EXPECT_EQ(Orvane_stopReceiverStream(1, 1), 0);
        StopDevCtl();
        depths.push_back(winport::CoInitializeDepth());
    });
    stopper.join();
    // Two readings from each thread, before and after its work, and all four have to be zero.
    EXPECT_EQ(depths, std::vector<int>(4, 0));
}

// Switches codec while the silence thread is the source of frames, once with a muted microphone
// and once with none; the silence has to change its frame size along with the encoder.
TEST_F(SenderStream, MutedCodecSwitchSendsWholeFramesOfTheNewCodec) {
    struct Case {
        const char* name;
        bool microphone;  // stored and muted, or none at all
    };
    for (const Case& c : {Case{"muted", true}, Case{"absent", false}}) {
        SCOPED_TRACE(c.name);
        DeviceSource mic{0, kMicName, nullptr};
        // A null source clears the stored choice, so the second round does not inherit the
        // microphone of the first.
        ASSERT_EQ(SetMicrophoneDeviceSource(c.microphone ? &mic : nullptr), 0);
        if (c.microphone) {
            ASSERT_EQ(MuteMicrophone(), 0);
        }
        AudioCodecParams g722 = Audio(1);
        VideoEncodeParams video = Video();
        ASSERT_EQ(Orvane_startSenderStream(&g722, &video, 512, 1), 0);
        // Either way the start ends up muted, by the call above or by itself for want of a
        // microphone, so the silence thread has to be running.
        ASSERT_NE(g_SendZeroValueThread, nullptr);
        size_t first = FrameCount();
        ASSERT_TRUE(WaitFor([first] { return FrameCount() >= first + 3; }));
        for (int length : FramesSince(first)) EXPECT_EQ(length, 160);

        AudioCodecParams wideband = Audio(2, 32000);
        ASSERT_EQ(Orvane_startSenderStream(&wideband, &video, 512, 1), 0);
        size_t switched = FrameCount();
        ASSERT_TRUE(WaitFor([switched] { return FrameCount() >= switched + 10; }));
        // Only one frame is skipped here. The rest must be exactly 80 bytes: a block cut to the
        // old codec's size would come out as a partial frame.
        std::vector<int> after = FramesSince(switched + 1);  // a frame in flight at the switch
        for (int length : after) EXPECT_EQ(length, 80);  // one whole 20 ms frame at 32 kbit/s
        EXPECT_EQ(Orvane_stopSenderStream(1), 0);
        EXPECT_EQ(g_SendZeroValueThread, nullptr);
    }
}

TEST_F(SenderStream, ReadyByInitAloneSendsAndStopsWithoutDeviceControl) {
    // Takes away the device control that SetUp started, so that the Orvane_init(5) below is all
    // that makes the engine ready.
    StopDevCtl();
    ASSERT_EQ(Orvane_init(5), 0);  // the only ready token
    AudioCodecParams audio = Audio(1);
    VideoEncodeParams video = Video();
    ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 512, 1), 0);
    EXPECT_NE(g_SendZeroValueThread, nullptr);  // no microphone: encoded silence
    ASSERT_TRUE(WaitFor([] { return FrameCount() >= 3; }));
    EXPECT_EQ(Orvane_stopSenderStream(1), 0);
    EXPECT_EQ(g_SendZeroValueThread, nullptr);
    EXPECT_TRUE(NothingOpen());
}

TEST_F(SenderStream, StopWithoutStartLogsItsLinesAndAnswersZero) {
    // The order of the rounds matters: device control is stopped for the second and not started
    // again. The log is cleared each time so that its lines cannot be those of the first round.
    for (bool deviceControl : {true, false}) {
        if (!deviceControl) StopDevCtl();
        log_.Clear();
        EXPECT_EQ(Orvane_stopSenderStream(1), 0);
        EXPECT_TRUE(log_.Contains("Orvane_stopSenderStream[L.1575] CodecCont_closeVideoEncoder calling."));
        EXPECT_TRUE(log_.Contains("Orvane_stopSenderStream[L.1598] DeviceCont_closeAudioCapture() calling."));
        EXPECT_TRUE(log_.Contains("Orvane_stopSenderStream[L.1623] CodecCont_closeAudioEncoder succeeded (ret 0)."));
    }
}

TEST_F(SenderStream, StopDevCtlEndsTheSilenceThreadOfARunningSender) {
    AudioCodecParams audio = Audio(1);
    VideoEncodeParams video = Video();
    ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 512, 1), 0);
    ASSERT_NE(g_SendZeroValueThread, nullptr);
    ASSERT_TRUE(WaitFor([] { return FrameCount() >= 2; }));
    // Device control goes away under a running sender. The silence thread has to be ended here, as
    // no sender stop has been called yet; TearDown makes that call later.
    StopDevCtl();
    EXPECT_EQ(g_SendZeroValueThread, nullptr);
    // Differs from Orvane_stopSenderStream, which clears the flag when it ends the silence.
    EXPECT_EQ(g_MicrophoneMuted, 1);  // the mute state is not the thread's to change
    size_t stopped = FrameCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(FrameCount(), stopped);
}

}  // namespace
